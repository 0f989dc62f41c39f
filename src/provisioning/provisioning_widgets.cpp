/*
 * Supplies the look of the provisioning screens' small parts and the user feedback around an
 * editor's save. The card and the divider ask for the theme colour while painting, so a repaint is
 * enough for them; buttons and labels carry colours in a style sheet and must be styled again
 * after a theme change. The two save coroutines get the save itself and a `shown` test from the
 * screen, and they guard the screen with a QPointer because it may be deleted while they wait.
 */
#include "provisioning/provisioning_widgets.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace velmar
{
namespace
{

constexpr int kProvisioningCardRadius = 10;

} // namespace

ProvisioningCard::ProvisioningCard(QWidget *parent)
    : QWidget(parent)
{
}

void ProvisioningCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeSurfaceColor());
    painter.drawRoundedRect(QRectF(rect()), kProvisioningCardRadius, kProvisioningCardRadius);
}

ProvisioningDivider::ProvisioningDivider(int thickness, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(thickness);
}

void ProvisioningDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeTextColor());
}

QToolButton *provisioningIconButton(const QString &objectName, int iconSize)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(iconSize, iconSize));
    // Leaves 7 px around the icon on each side: a 24 px icon gives a 38 px square.
    button->setFixedSize(iconSize + 14, iconSize + 14);
    return button;
}

void styleProvisioningIconButton(QToolButton *button, QStringView icon, const QColor &color, int iconSize)
{
    const QStringView mdiPrefix = u"mdi:";
    // The prefix is cut off before the lookup: "mdi:cart" asks the MDI font for "cart", while
    // "cart" alone goes to the Material font.
    button->setIcon(icon.startsWith(mdiPrefix) ? mdiIcon(icon.mid(mdiPrefix.size()), color, iconSize)
                                               : materialIcon(icon, color, iconSize));
    const QColor text = themeTextColor();
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:pressed { background: %2; }"
                       "QToolButton:focus { border: 2px solid %3; }")
            .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(withAlpha(text, 140))));
}

QLabel *provisioningLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void styleProvisioningLabel(QLabel *label, const TextStyle &style, std::optional<QColor> color)
{
    QString css = QStringLiteral("QLabel { %1 background: transparent; ").arg(style.css());
    if (color) {
        // Placed after the style's own rules, because in a style sheet the later of two colour
        // declarations wins.
        css += QStringLiteral("color: %1; ").arg(cssRgba(*color));
    }
    label->setStyleSheet(css + QLatin1Char('}'));
}

QCoro::Task<bool>
saveWithReport(QWidget *screen, std::function<bool()> shown, std::function<QCoro::Task<bool>()> save, QString savedText)
{
    QPointer<QWidget> guard(screen);
    // A screen that is not shown gets no overlay, but its save still runs.
    if (shown()) {
        SafeLoaderOverlay::forContext(screen).show();
    }
    auto running = save();
    const bool saved = co_await std::move(running);
    if (!guard) {
        co_return saved;
    }
    // Hidden before `shown` is asked, so the overlay also goes away when the screen was closed or
    // covered during the save.
    SafeLoaderOverlay::forContext(screen).hide();
    if (!shown()) {
        co_return saved;
    }
    const AppTexts &texts = AppState::instance().texts;
    SnackBar::hideCurrent(screen);
    if (!saved) {
        co_await showInfoDialog(screen, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return false;
    }
    SnackBar::show(screen, savedText, std::chrono::seconds(4));
    co_return true;
}

// Unlike saveWithReport() it shows no overlay and no success message, since the page is about to
// close. False means "don't close", which also covers a screen that is already gone or no longer
// shown.
QCoro::Task<bool>
saveBeforeLeaving(QWidget *screen, std::function<bool()> shown, std::function<QCoro::Task<bool>()> save)
{
    QPointer<QWidget> guard(screen);
    auto running = save();
    const bool saved = co_await std::move(running);
    if (!guard) {
        co_return false;
    }
    if (saved) {
        co_return true;
    }
    if (!shown()) {
        co_return false;
    }
    const bool discard = co_await confirmDiscardAfterSaveFailure(screen);
    // The question may stay open for long, so the state is tested again. The guard comes before
    // `shown`, which calls into the screen.
    co_return guard &&discard &&shown();
}

} // namespace velmar
