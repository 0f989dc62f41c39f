#pragma once

#include <QColor>
#include <QString>
#include <QToolButton>

#include <functional>

namespace velmar
{

struct ToggleIconButtonOptions {
    bool isOn = false;
    QString iconOn;  // Material icon name, shown while the flag is set
    QString iconOff; // shown while it is not
    QColor highlightColor = QColor(0xFFFFC107);
    QColor color = QColor(Qt::black);
    int size = 30;
    std::function<void()> onPressed;
};

// An icon button that shows one of two icons by a flag and draws attention while the flag is set: the
// highlight colour, and the normal colour while the pointer rests on it. Its hover and press feedback is
// amber. The home screen's notifications button.
class ToggleIconButton : public QToolButton
{
    Q_OBJECT

public:
    explicit ToggleIconButton(ToggleIconButtonOptions options, QWidget *parent = nullptr);

    void setOn(bool on);

    [[nodiscard]] bool isOn() const { return m_options.isOn; }

    void setColor(const QColor &color);

    [[nodiscard]] bool isHovered() const { return m_hovered; }

    // The icon's name and colour as drawn now.
    [[nodiscard]] QString shownIconName() const;
    [[nodiscard]] QColor shownColor() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void redraw();

    ToggleIconButtonOptions m_options;
    bool m_hovered = false;
};

} // namespace velmar
