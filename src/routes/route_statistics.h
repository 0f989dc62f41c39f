#pragma once

#include "routes/route_polyline.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

// What the routes drawn on the cruise map add up to.
struct RouteStatistics {
    int count = 0;                   // sailing routes counted
    double engineRunningHours = 0.0; // decimal hours
    double hoursUnderWay = 0.0;      // decimal hours
    double averageSpeedKn = 0.0;
    double distanceSm = 0.0; // nautical miles

    friend bool operator==(const RouteStatistics &, const RouteStatistics &) = default;
};

// Sums up the sailing routes of `routes` that are drawn (all when `selectedRouteIndices` is empty, else
// those whose index it holds); anchor swings never count. Distance: the haversine length of the points;
// time: end − start of each route in whole seconds (truncated). Engine hours: the value of each route's
// local start day in `engineHoursByDay` (keyed by cruiseMapDayKey; 0 when missing), counted once per day
// however many routes start on it; `engineHours`, when given, replaces that sum (also when 0). No routes
// (null) give all zeros.
[[nodiscard]] RouteStatistics routeStatistics(const QList<RoutePolyline> *routes,
                                              const QSet<int> &selectedRouteIndices,
                                              std::optional<double> engineHours,
                                              const QHash<QString, double> &engineHoursByDay);

// The panel's four texts: distance ("6.7 sm"), average speed ("4.5 kn"), time under way ("01:30 h") and
// engine time ("02:30 h").
[[nodiscard]] QStringList routeStatisticsTexts(const RouteStatistics &statistics);

// The small dark box of the drawn routes' figures at the lower left of the cruise map: four items of a
// white icon and a bold white text, wrapping onto further lines where the width given to it runs out (its
// size hint is one line; heightForWidth tells the height at a narrower width). Hidden while no route counts.
// It keeps nothing but the figures it was last given.
class RouteStatisticsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RouteStatisticsPanel(QWidget *parent = nullptr);

    void setStatistics(const RouteStatistics &statistics);

    [[nodiscard]] const RouteStatistics &statistics() const { return m_statistics; }

    // The texts shown, in order; empty while the panel is hidden.
    [[nodiscard]] QStringList texts() const;

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }

    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Item {
        QString icon;
        QString text;
    };

    // Where each item stands (top left of its icon) when the content may be `contentWidth` wide, and the
    // size of the whole content.
    [[nodiscard]] QList<QPoint> itemPositions(int contentWidth, QSize *contentSize) const;
    [[nodiscard]] int itemWidth(const Item &item) const;
    [[nodiscard]] QFont itemFont() const;

    RouteStatistics m_statistics;
    QList<Item> m_items;
};

} // namespace velmar
