/*
 * Answers whether the desktop prefers dark, reads its accent colour and holds a screen-saver
 * inhibition, the last two on request over the session bus. Brightness has three sources, which
 * count in this order: the override, the portal's answer, the platform theme's answer. After
 * construction, a change to one of them takes the effective answer, stores the new value and emits
 * brightnessChanged only if the effective answer differs. The portal is asked once at construction
 * and followed through its signal from then on. The accent colour is not stored, so a caller gets
 * it by asking again.
 */
#include "platform/ui/platform_appearance.h"

#include <QCoroDBusPendingCall>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace velmar
{
namespace
{

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

bool sessionBusHas(const QString &service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    // Asks the bus whether the name has an owner right now. A service that the bus could start on
    // demand but that is not running counts as absent.
    return bus.interface()->isServiceRegistered(service).value();
}

// Portal answers arrive wrapped in one or two variants.
QVariant unwrap(QVariant value)
{
    // The depth is not fixed, so the same parsers serve both the reply to Read and the value of
    // the change signal, which may be wrapped differently.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// Gives true for 1, false for 2 and nothing for other numbers or a value that is no number.
// Nothing is not the same as light: a portal value of 0 leaves the decision to the platform theme
// in prefersDark().
std::optional<bool> darkFromColorScheme(const QVariant &value)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    if (scheme == 1) {
        return true;
    }
    if (scheme == 2) {
        return false;
    }
    return std::nullopt; // no preference
}

std::optional<QRgb> accentFromPortal(const QVariant &value)
{
    const QVariant inner = unwrap(value);
    // A D-Bus structure without a registered Qt type arrives still marshalled, as a QDBusArgument,
    // and has to be read member by member in order.
    if (inner.userType() != qMetaTypeId<QDBusArgument>()) {
        return std::nullopt;
    }
    // Must stay const: the const overload of beginStructure() reads a structure, the non-const one
    // starts writing one.
    const QDBusArgument arg = inner.value<QDBusArgument>();
    double r = -1, g = -1, b = -1;
    arg.beginStructure();
    arg >> r >> g >> b;
    arg.endStructure();
    // Out-of-range components mean "no accent colour set".
    if (r < 0 || r > 1 || g < 0 || g > 1 || b < 0 || b > 1) {
        return std::nullopt;
    }
    // Scales 0..1 to 8 bits per component, so 0.2, 0.4, 1.0 becomes 51, 102, 255. qRgb makes the
    // result opaque.
    return qRgb(qRound(r * 255), qRound(g * 255), qRound(b * 255));
}

// The desktop's preference as the platform theme hands it to the toolkit. The application sets a palette of
// its own, so the application palette says nothing about the desktop.
bool desktopPrefersDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (const QStyleHints *hints = QGuiApplication::styleHints()) {
        const Qt::ColorScheme scheme = hints->colorScheme();
        if (scheme != Qt::ColorScheme::Unknown) {
            return scheme == Qt::ColorScheme::Dark;
        }
    }
#endif
    if (const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme()) {
        if (const QPalette *palette = theme->palette(QPlatformTheme::SystemPalette)) {
            // Judges by the HSL lightness of the window background: #303030 gives about 0.19 and
            // counts as dark, #f0f0f0 gives about 0.94 and counts as light. Reached with an older
            // Qt or when the style hints report Unknown.
            return palette->color(QPalette::Window).lightnessF() < 0.5;
        }
    }
    return false;
}

} // namespace

PlatformAppearance &PlatformAppearance::instance()
{
    // Built at first use. The application object has to exist by then, because the constructor
    // installs its event filter just once.
    static PlatformAppearance appearance;
    return appearance;
}

PlatformAppearance::PlatformAppearance()
{
    if (auto *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Subscribed before the first query goes out, so a change made while the reply is under
        // way is still heard. The slot is looked up by its signature text at run time: renaming it
        // or changing its parameters still compiles but breaks the connection.
        bus.connect(kPortalService,
                    kPortalPath,
                    kPortalSettings,
                    QStringLiteral("SettingChanged"),
                    this,
                    SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    }
    m_desktopDark = desktopPrefersDark();
    queryPortalColorScheme();
}

bool PlatformAppearance::prefersDark() const
{
    if (m_override) {
        return *m_override;
    }
    if (m_portalDark) {
        return *m_portalDark;
    }
    return m_desktopDark;
}

// An override equal to the answer already in force is stored without a signal. Passing nullopt
// brings back the portal or theme value, which was kept up to date meanwhile.
void PlatformAppearance::setPrefersDarkOverride(std::optional<bool> dark)
{
    const bool before = prefersDark();
    m_override = dark;
    if (before != prefersDark()) {
        Q_EMIT brightnessChanged();
    }
}

// An empty function leads readAccentColor() back to the portal. No signal tells of the change.
void PlatformAppearance::setAccentReaderOverride(std::function<std::optional<QRgb>()> reader)
{
    m_accentOverride = std::move(reader);
}

void PlatformAppearance::setPortalDark(std::optional<bool> dark)
{
    const bool before = prefersDark();
    m_portalDark = dark;
    if (before != prefersDark()) {
        Q_EMIT brightnessChanged();
    }
}

void PlatformAppearance::queryPortalColorScheme()
{
    // Without the portal m_portalDark stays unset and the platform theme decides.
    if (!sessionBusHas(kPortalService)) {
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    message << kAppearance << QStringLiteral("color-scheme");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // Deferred, because the watcher is still emitting finished() here.
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // An error or a timeout after 3 seconds leaves the stored portal value as it is.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            setPortalDark(darkFromColorScheme(reply.arguments().constFirst()));
        }
    });
}

void PlatformAppearance::onPortalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal reports changes to other settings as well, so both group and key have to match.
    if (group == kAppearance && key == QLatin1String("color-scheme")) {
        setPortalDark(darkFromColorScheme(value.variant()));
    }
}

bool PlatformAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // The desktop's theme changed: every window hears of it, the first one reads the new preference.
    if (event->type() == QEvent::ThemeChange && watched->isWindowType()) {
        // Later windows find the preference already updated, see no difference and emit nothing.
        // While an override or a portal answer is in force the theme value is only stored, ready
        // for when it counts again.
        const bool before = prefersDark();
        m_desktopDark = desktopPrefersDark();
        if (before != prefersDark()) {
            Q_EMIT brightnessChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<std::optional<QRgb>> PlatformAppearance::readAccentColor()
{
    if (m_accentOverride) {
        co_return m_accentOverride();
    }
    if (!sessionBusHas(kPortalService)) {
        co_return std::nullopt;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    message << kAppearance << QStringLiteral("accent-color");
    // Suspends the caller without blocking the event loop. Nothing after this point touches the
    // object's members.
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(message, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    co_return accentFromPortal(reply.arguments().constFirst());
}

// The inhibition belongs to the process, not to a caller: enabling twice is undone by disabling
// once.
QCoro::Task<bool> keepScreenAwake(bool enable)
{
    // The service's handle for the running inhibition, kept between calls; 0 means none is held.
    static uint cookie = 0;
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    if (!sessionBusHas(service)) {
        co_return false;
    }
    QDBusMessage message;
    if (enable) {
        // A second Inhibit would overwrite the first cookie, and that inhibition could then no
        // longer be released by its number.
        if (cookie != 0) {
            co_return true;
        }
        message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/ScreenSaver"), service, QStringLiteral("Inhibit"));
        message << QCoreApplication::applicationName() << QStringLiteral("Navigation and anchor watch");
    } else {
        if (cookie == 0) {
            co_return true;
        }
        message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/ScreenSaver"), service, QStringLiteral("UnInhibit"));
        message << cookie;
    }
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(message, 3000);
    // The cookie is left alone on failure, so after a failed UnInhibit a later call can try again
    // with the same number.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return false;
    }
    // Enabling stores the number from the reply, say 42; disabling sends 42 back and then stores
    // 0.
    cookie = enable && !reply.arguments().isEmpty() ? reply.arguments().constFirst().toUInt() : 0;
    co_return true;
}

} // namespace velmar
