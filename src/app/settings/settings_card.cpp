/*
 * Builds and paints the common frame of the settings cards: a header row, a painted rule and a
 * scrolling column that derived cards fill. The constructor reserves the room for the rule and
 * paintEvent() finds its place from the header's geometry, so the two must use the same gaps.
 * Language changes reach derived cards through the virtual retranslate(), and restyle() reads the
 * theme again. A separate coroutine awaits the storing of a setting and turns a write error into a
 * log entry, a dialog and a false result.
 */
#include "app/settings/settings_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "utils/color_utils.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCornerRadius = 16;
constexpr int kHeaderGap = 10;
// The room between header and content is 14 px: 6 above the rule, 3 for the rule and 5 below it.
constexpr int kRuleTopGap = 6;
constexpr int kBodyTopGap = 5;

} // namespace

SettingsCard::SettingsCard(const QString &title, QWidget *parent)
    : QFrame(parent)
    , m_title(new QLabel())
    , m_header(new QHBoxLayout())
    , m_scroll(new QScrollArea())
    , m_body(new QVBoxLayout())
{
    setObjectName(QStringLiteral("settingsCard"));
    // The width is fixed from outside, while the height takes what the row offers.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 55));
    setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(this);
    // The content keeps a little more room inside the rounded corners than the card's own padding.
    column->setContentsMargins(kPadding + 8, kPadding + 6, kPadding + 8, kPadding + 8);
    column->setSpacing(0);

    m_header->setContentsMargins(0, 0, 0, 0);
    // As high as a header with an action button, so that the rules of neighbouring cards line up.
    m_header->addStrut(42);
    m_header->setSpacing(kHeaderGap);
    m_title->setObjectName(QStringLiteral("settingsCardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    setTitle(title);
    m_header->addWidget(m_title, 0, Qt::AlignVCenter);
    m_header->addStretch(1);
    column->addLayout(m_header);
    // The rule is painted; this keeps its room.
    column->addSpacing(kRuleTopGap + kRuleThickness + kBodyTopGap);

    m_scroll->setObjectName(QStringLiteral("settingsCardScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With the content resized to the viewport's width, the card scrolls vertically and has no
    // horizontal bar.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("settingsCardContent"));
    content->setLayout(m_body);
    // The 4 px on the right keep the content clear of the scroll bar.
    m_body->setContentsMargins(0, 0, 4, 0);
    m_body->setSpacing(0);
    // The content already has its layout here, as QScrollArea requires: a layout added after
    // setWidget() would leave the content invisible.
    m_scroll->setWidget(content);
    // The scroll area fills its widget with the window colour; the card or page below shows through instead.
    content->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    // Inside this constructor the call reaches the base version, not an override, so a derived
    // card has to call its own restyle() once its widgets exist.
    restyle();
}

void SettingsCard::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void SettingsCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// The stretch is the header's last item. With title and stretch (count 2) the first action goes to
// index 1, the next (count 3) to index 2, so actions stand in the order they were added.
void SettingsCard::addHeaderAction(QWidget *action)
{
    // Before the stretch that keeps the row at the left.
    m_header->insertWidget(m_header->count() - 1, action, 0, Qt::AlignVCenter);
}

// An override should call this version too, as it styles the title and the scroll bar.
void SettingsCard::restyle()
{
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitle().css()));
    const QColor text = themeTextColor();
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px;"
                       " margin: 0 1px; }"
                       "QScrollBar::handle:vertical:hover { background: %2; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(cssRgba(withAlpha(text, 60)), cssRgba(withAlpha(text, 110))));
    // The surface and the rule take their colours in paintEvent(), so new colours show only after
    // a repaint.
    update();
}

void SettingsCard::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const AppColors &colors = AppState::instance().colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.surface.isValid() ? colors.surface : QColor(Qt::white));
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);

    const QMargins margins = layout()->contentsMargins();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the top margin of
    // 14 and a header 42 high, bottom() is 55 and the rule starts at 62; it ends at 65, and the
    // content starts 5 px further down at 70.
    const int top = m_header->geometry().bottom() + 1 + kRuleTopGap;
    // In a card 400 wide the left margin is 16 and the rule 334 long, so it ends at 350, 50 before
    // the edge.
    const QRectF rule(margins.left(), top, width() - margins.left() - kRuleEndGap, kRuleThickness);
    painter.setBrush(themeTextColor());
    painter.drawRoundedRect(rule, kRuleThickness / 2.0, kRuleThickness / 2.0);
}

QCoro::Task<bool> storeSettingOrSay(QWidget *context, QString logName, QCoro::Task<> store)
{
    // The widget may be deleted while the store is awaited; the guard then turns null and the
    // dialog is skipped, but the failure is still logged and returned.
    const QPointer<QWidget> guard(context);
    QString failure;
    try {
        co_await std::move(store);
    } catch (const SettingsWriteError &error) {
        // The text is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the dialog below is awaited.
        failure = error.text();
    }
    if (failure.isEmpty()) {
        co_return true;
    }
    // A warning: the dialog tells the user, no alert needs to repeat it.
    AppState::instance().logger().warning(logName + QStringLiteral(" - save: ") + failure);
    if (guard) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(guard.data(), texts.settingsNotSavedOnDevice, texts.saveFailed);
    }
    co_return false;
}

} // namespace velmar
