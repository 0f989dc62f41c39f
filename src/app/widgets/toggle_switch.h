#pragma once

#include <QAbstractButton>
#include <QColor>

namespace velmar
{

// An on/off switch: a rounded track with a round thumb that sits on the right, on the accent colour, while
// the switch is on. It is a checkable button, so `toggled` reports every change, by the user or by
// setChecked(); the user's clicks alone come with `clicked`. Space toggles it while it has focus.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &pos) const override;
};

} // namespace velmar
