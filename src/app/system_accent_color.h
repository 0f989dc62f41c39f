#pragma once

#include <QCoroTask>

#include <QObject>
#include <QRgb>

#include <optional>

namespace velmar
{

// The operating system's accent colour, re-read whenever the application becomes active again.
// Created on first use; lives for the whole run. Listeners connect to `changed`.
class SystemAccentColor : public QObject
{
    Q_OBJECT

public:
    static SystemAccentColor &instance();

    [[nodiscard]] std::optional<QRgb> color() const { return m_color; }

    // Reads the colour when none is known yet, then starts observing the application's activation.
    QCoro::Task<> start();
    // Asks the platform again; a changed answer (nothing included) is stored and announced.
    QCoro::Task<> refresh();
    void dispose();

    // Tests only: forget the colour and the observation.
    void resetForTests();

Q_SIGNALS:
    void changed();

private:
    SystemAccentColor() = default;

    std::optional<QRgb> m_color;
    QMetaObject::Connection m_observer;
};

} // namespace velmar
