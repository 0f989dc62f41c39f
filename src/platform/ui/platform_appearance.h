#pragma once

#include <QCoroTask>

#include <QDBusVariant>
#include <QObject>
#include <QRgb>

#include <functional>
#include <optional>

namespace velmar
{

// What the desktop says about its appearance: light or dark preference and the accent colour. Reads the
// desktop portal's appearance settings over D-Bus when present, else the preference the platform theme
// reports (never the application's own palette, which follows the chosen appearance). GUI thread only.
class PlatformAppearance : public QObject
{
    Q_OBJECT

public:
    static PlatformAppearance &instance();

    [[nodiscard]] bool prefersDark() const;

    // The desktop's accent colour, or nothing when the desktop has none or the query failed.
    QCoro::Task<std::optional<QRgb>> readAccentColor();

    // Tests replace the desktop: a fixed brightness (nullopt: back to the desktop) and an accent reader.
    void setPrefersDarkOverride(std::optional<bool> dark);
    void setAccentReaderOverride(std::function<std::optional<QRgb>()> reader);

Q_SIGNALS:
    void brightnessChanged();

private:
    PlatformAppearance();
    void queryPortalColorScheme();
    bool eventFilter(QObject *watched, QEvent *event) override;
    Q_SLOT void onPortalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
    void setPortalDark(std::optional<bool> dark);

    std::optional<bool> m_override;
    std::optional<bool> m_portalDark;
    // What the platform theme said last.
    bool m_desktopDark = false;
    std::function<std::optional<QRgb>()> m_accentOverride;
};

// Keeps the display awake while the application runs (screen-saver inhibition). Returns whether the
// desktop accepted the request; a desktop without the service simply does not inhibit.
QCoro::Task<bool> keepScreenAwake(bool enable);

} // namespace velmar
