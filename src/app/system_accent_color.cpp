/*
 * Keeps the last accent colour the platform reported and emits changed() when a fresh answer
 * differs from it, asking first in start() and again on each activation.
 */
#include "app/system_accent_color.h"

#include "platform/async/async.h"
#include "platform/ui/platform_appearance.h"

#include <QGuiApplication>

namespace velmar
{

SystemAccentColor &SystemAccentColor::instance()
{
    static SystemAccentColor accent;
    return accent;
}

QCoro::Task<> SystemAccentColor::start()
{
    if (!m_color) {
        co_await refresh();
    }
    if (!m_observer) {
        m_observer =
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    startDetached(refresh());
                }
            });
    }
}

QCoro::Task<> SystemAccentColor::refresh()
{
    std::optional<QRgb> answer;
    try {
        answer = co_await PlatformAppearance::instance().readAccentColor();
    } catch (...) {
        // A failed read counts as no colour, so it clears a known one and announces that.
        answer = std::nullopt;
    }
    if (answer != m_color) {
        m_color = answer;
        Q_EMIT changed();
    }
}

void SystemAccentColor::dispose()
{
    disconnect(m_observer);
    // With the handle cleared, a later start() connects again.
    m_observer = {};
}

void SystemAccentColor::resetForTests()
{
    dispose();
    m_color.reset();
}

} // namespace velmar
