#pragma once

#include <QWidget>

namespace velmar
{

// The ground of a page's body: the theme's page colour with the colour set's translucent veil over it.
class PageBackground : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmar
