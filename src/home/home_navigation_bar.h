#pragma once

#include "home/home_rules.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace velmar
{

// The bottom navigation of the home screen: one item per destination on the primary colour, the icon white
// (30 px) or, on the highlighted item, amber (32 px). A click, Enter or Space on an item, or its hint key
// with Alt ("t" cruises, "n" navigation, "e" settings), reports the item's position.
class HomeNavigationBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 64;

    explicit HomeNavigationBar(QWidget *parent = nullptr);

    void setItems(const QList<HomeDestination> &destinations, int highlighted);

    [[nodiscard]] QList<HomeDestination> destinations() const { return m_destinations; }

    [[nodiscard]] int highlighted() const { return m_highlighted; }

    // The item widgets in order (for tests and the gallery).
    [[nodiscard]] QList<QWidget *> items() const { return m_items; }

    // The hint key of a destination ("t", "n", "e").
    [[nodiscard]] static QString hintKey(HomeDestination destination);

    void restyle();

Q_SIGNALS:
    void itemSelected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildItems();

    QList<HomeDestination> m_destinations;
    int m_highlighted = 0;
    QList<QWidget *> m_items;
};

} // namespace velmar
