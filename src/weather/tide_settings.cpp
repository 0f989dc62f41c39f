#include "weather/tide_settings.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmar
{
namespace
{

constexpr auto kTideSavedNoticeTime = std::chrono::seconds(4);
constexpr int kTidePageMaxWidth = 640;
const QList<TideMode> kTideModes{TideMode::off, TideMode::openMeteo, TideMode::worldTides};

QLabel *tideSettingsLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The accent colour, or the text colour where a dark accent would hardly show on a dark theme.
QColor tideSettingsAccent()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
    return colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? themeTextColor() : accent;
}

} // namespace

QString tideSourceLabel(TideMode mode)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (mode) {
    case TideMode::off:
        return texts.weatherSourceOff;
    case TideMode::openMeteo:
        return texts.openMeteoFreeNoKey;
    case TideMode::worldTides:
        return texts.worldtidesStationBased;
    }
    return texts.weatherSourceOff;
}

TideSettingsCard::TideSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.tides, parent)
    , m_mode(TideService::mode())
    , m_intro(tideSettingsLabel(QStringLiteral("tideCardIntro")))
    , m_source(tideSettingsLabel(QStringLiteral("tideCardSource")))
    , m_setUp(new QPushButton())
{
    setObjectName(QStringLiteral("tideSettingsCard"));
    body()->addSpacing(8);
    body()->addWidget(m_intro);
    body()->addSpacing(12);
    body()->addWidget(m_source);
    body()->addSpacing(12);
    m_setUp->setObjectName(QStringLiteral("tideCardSetUp"));
    m_setUp->setCursor(Qt::PointingHandCursor);
    connect(m_setUp, &QPushButton::clicked, this, [this] {
        startDetached(openSettings());
    });
    body()->addWidget(m_setUp, 0, Qt::AlignLeft);
    body()->addStretch(1);
    retranslate();
    restyle();
}

QCoro::Task<> TideSettingsCard::openSettings()
{
    const QPointer<TideSettingsCard> self(this);
    co_await pushPage(this, new TideSourceSettings());
    if (self.isNull()) {
        co_return;
    }
    m_mode = TideService::mode();
    showMode();
}

void TideSettingsCard::showMode()
{
    m_source->setText(AppState::instance().texts.tideSource + QStringLiteral(": ") + tideSourceLabel(m_mode));
}

void TideSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.tides);
    m_intro->setText(texts.showsTideCurveHighLow);
    m_setUp->setText(texts.setUpTideSource);
    showMode();
}

void TideSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    m_intro->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_source->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    const QColor accent =
        AppState::instance().colors.accent.isValid() ? AppState::instance().colors.accent : QColor(0xFF1A2E52);
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const int iconSize = qRound(20 * iconScale());
    m_setUp->setIcon(mdiIcon(u"waves", onAccent, iconSize));
    m_setUp->setIconSize(QSize(iconSize, iconSize));
    m_setUp->setStyleSheet(
        QStringLiteral("QPushButton { %1 color: %2; background: %3; border: none; border-radius: 18px;"
                       " padding: 8px 18px; min-height: 20px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(textStyleBodyBold().css(),
                 cssRgba(onAccent),
                 cssRgba(accent),
                 cssRgba(accent.lighter(115)),
                 cssRgba(withAlpha(text, 160))));
}

TideSourceSettings::TideSourceSettings(QWidget *parent)
    : QWidget(parent)
    , m_mode(TideService::mode())
    , m_appBar(new AppBar())
    , m_save(new QToolButton())
    , m_help(new HelpButton(HelpTopic::weatherTides))
    , m_heading(tideSettingsLabel(QStringLiteral("tideSourceHeading")))
    , m_note(tideSettingsLabel(QStringLiteral("tideSourceNote")))
{
    setObjectName(QStringLiteral("tideSourceSettings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_save->setObjectName(QStringLiteral("tideSettingsSave"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setFocusPolicy(Qt::StrongFocus);
    m_save->setFixedSize(48, 48);
    m_save->setIconSize(QSize(30, 30));
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("tideSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#tideSettingsScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("tideSettingsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#tideSettingsContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kTidePageMaxWidth);
    centred->addStretch(1);
    centred->addWidget(formWidget, 100);
    centred->addStretch(1);
    auto *form = new QVBoxLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    form->addWidget(m_heading);
    form->addSpacing(4);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (TideMode mode : kTideModes) {
        auto *button = new QRadioButton();
        button->setObjectName(QStringLiteral("tideMode_") + tideModeName(mode));
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
        m_buttons.insert(mode, button);
        connect(button, &QRadioButton::clicked, this, [this, mode] {
            setMode(mode);
        });
        form->addWidget(button);
    }
    form->addSpacing(12);
    form->addWidget(m_note);
    form->addStretch(1);

    setMode(m_mode);
    retranslate();
    restyle();
}

void TideSourceSettings::setMode(TideMode mode)
{
    m_mode = mode;
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setChecked(it.key() == mode);
    }
    showNote();
}

void TideSourceSettings::showNote()
{
    m_note->setText(tideSourceNote(
        QString::fromLatin1(m_mode == TideMode::worldTides ? kTideSourceWorldTides : kTideSourceOpenMeteo)));
}

QCoro::Task<> TideSourceSettings::save()
{
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<TideSourceSettings> self(this);
    co_await TideService::setMode(m_mode);
    if (!self) {
        co_return;
    }
    m_saving = false;
    SnackBar::show(this, AppState::instance().texts.tideSettingsSaved, kTideSavedNoticeTime);
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

void TideSourceSettings::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.tides);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_heading->setText(texts.tideSource);
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setText(tideSourceLabel(it.key()));
    }
    showNote();
    m_help->retranslate();
}

void TideSourceSettings::restyle()
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    m_save->setIcon(materialIcon(u"check_circle_outline", Qt::white, 30));
    m_save->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 60); }"
                       "QToolButton:focus { border: 2px solid white; }"));
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    const QString radio =
        QStringLiteral("QRadioButton { %1 background: transparent; padding: 8px 0; spacing: 12px; }"
                       "QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                       " border: 2px solid %2; background: transparent; }"
                       "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient(cx: 0.5,"
                       " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.55 %3, stop: 0.65 transparent); }"
                       "QRadioButton:focus { text-decoration: underline; }")
            .arg(textStyleBody().css(), cssRgba(withAlpha(text, 150)), cssRgba(tideSettingsAccent()));
    for (QRadioButton *button : std::as_const(m_buttons)) {
        button->setStyleSheet(radio);
    }
    m_note->setStyleSheet(QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                              .arg(textStyleBodyItalic().css(), cssRgba(withAlpha(text, 170))));
    update();
}

void TideSourceSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void TideSourceSettings::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
