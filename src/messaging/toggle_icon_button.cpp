/*
 * Draws a round button whose icon follows a flag and whose colour follows both the flag and the
 * pointer. Each change of flag, colour or hover ends in redraw, which builds the icon anew. A
 * click only calls onPressed; the flag changes through setOn alone, so the owner decides whether a
 * press toggles it.
 */
#include "messaging/toggle_icon_button.h"

#include "platform/ui/icon_font.h"

namespace velmar
{

ToggleIconButton::ToggleIconButton(ToggleIconButtonOptions options, QWidget *parent)
    : QToolButton(parent)
    , m_options(std::move(options))
{
    setAutoRaise(true);
    // At the default size of 30 the button measures 48 by 48, and the radius below is 48 / 2 = 24,
    // which makes the background a circle.
    setFixedSize(m_options.size + 18, m_options.size + 18);
    setIconSize(QSize(m_options.size, m_options.size));
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                 "QToolButton:hover, QToolButton:pressed, QToolButton:focus { background: "
                                 "rgba(255, 193, 7, 70); }")
                      .arg((m_options.size + 18) / 2));
    connect(this, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw, and onPressed is empty by default.
        if (m_options.onPressed) {
            m_options.onPressed();
        }
    });
    redraw();
}

void ToggleIconButton::setOn(bool on)
{
    if (m_options.isOn == on) {
        return;
    }
    m_options.isOn = on;
    redraw();
}

void ToggleIconButton::setColor(const QColor &color)
{
    m_options.color = color;
    redraw();
}

QString ToggleIconButton::shownIconName() const
{
    return m_options.isOn ? m_options.iconOn : m_options.iconOff;
}

QColor ToggleIconButton::shownColor() const
{
    return m_options.isOn && !m_hovered ? m_options.highlightColor : m_options.color;
}

void ToggleIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    redraw();
    QToolButton::enterEvent(event);
}

void ToggleIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    redraw();
    QToolButton::leaveEvent(event);
}

void ToggleIconButton::redraw()
{
    setIcon(materialIcon(shownIconName(), shownColor(), m_options.size));
}

} // namespace velmar
