/*
 * Adds up the sailing routes of a cruise and shows the totals as a panel of icons with text.
 * routeStatistics() yields the figures, and setStatistics() turns them into m_items, which the
 * rest of the panel works from. itemPositions() is the one place where items are laid out; the
 * size hint, the height for a width and the painting all call it, so measured and painted lines
 * agree. Font and item width are shared in the same way, and a change to one of them has to hold
 * for measuring and painting alike.
 */
#include "routes/route_statistics.h"

#include "platform/map/marker_painting.h"
#include "platform/ui/icon_font.h"
#include "routes/full_screen_map_screen.h"
#include "utils/geo_utils.h"
#include "utils/time_utils.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace velmar
{

namespace
{

// Turns the kilometres of polylineLengthKm() into the distance shown as sm, on which the speed in
// kn is based.
constexpr double kStatisticsKmPerSm = 1.852;
constexpr qint64 kStatisticsMicrosPerSecond = 1000 * 1000;

// The panel's box and its items.
constexpr int kStatisticsPadX = 14;     // inside the box, left and right
constexpr int kStatisticsPadY = 10;     // inside the box, top and bottom
constexpr int kStatisticsItemGap = 14;  // between items of a line
constexpr int kStatisticsLineGap = 4;   // between lines
constexpr int kStatisticsIconSize = 18; // white icon before each text
constexpr int kStatisticsIconGap = 4;
constexpr double kStatisticsRadius = 16.0;
const QColor kStatisticsBox(0, 0, 0, 138); // black at 54 %

qint64 statisticsInstantMicros(const RouteDateTime &value)
{
    return value.toMSecsSinceEpoch() * 1000 + value.microseconds;
}

} // namespace

// Null `routes` counts as no routes: the figures stay at 0, except for engine hours passed in
// directly.
RouteStatistics routeStatistics(const QList<RoutePolyline> *routes,
                                const QSet<int> &selectedRouteIndices,
                                std::optional<double> engineHours,
                                const QHash<QString, double> &engineHoursByDay)
{
    RouteStatistics statistics;
    double kilometres = 0.0;
    QSet<QString> days;
    if (routes != nullptr) {
        for (int i = 0; i < routes->size(); ++i) {
            // An empty selection means no filter, so all routes are considered; otherwise the set
            // holds positions in `routes`.
            if (!selectedRouteIndices.isEmpty() && !selectedRouteIndices.contains(i)) {
                continue;
            }
            const RoutePolyline &route = routes->at(i);
            if (route.routeType != RouteType::sailing) {
                continue;
            }
            kilometres += polylineLengthKm(route.positions());
            // The integer division drops fractions of a second: 1 h 30 min 0.9 s counts as 5400 s,
            // or 1.5 h.
            const qint64 seconds = (statisticsInstantMicros(route.end) - statisticsInstantMicros(route.start))
                                   / kStatisticsMicrosPerSecond;
            statistics.hoursUnderWay += double(seconds) / 3600.0;
            // Engine hours belong to a day, not a route: two routes starting on a day with 3.0
            // hours add 3.0, not 6.0. A route that runs past midnight counts for its starting day
            // only.
            const QString day = cruiseMapDayKey(route.start.toDateTime());
            if (!days.contains(day)) {
                days.insert(day);
                statistics.engineRunningHours += engineHoursByDay.value(day, 0.0);
            }
            ++statistics.count;
        }
    }
    // A given value replaces the sum by days, even when it is 0.
    if (engineHours.has_value()) {
        statistics.engineRunningHours = *engineHours;
    }
    statistics.distanceSm = kilometres / kStatisticsKmPerSm;
    // Total distance over total time, not the mean of the routes' speeds: 10 sm in 2 h and 2 sm in
    // 1 h give 4 kn. Without time under way it stays 0 instead of dividing by zero.
    statistics.averageSpeedKn = statistics.hoursUnderWay > 0.0 ? statistics.distanceSm / statistics.hoursUnderWay : 0.0;
    return statistics;
}

// The order is tied to the icon list in setStatistics(), which pairs the two by index.
QStringList routeStatisticsTexts(const RouteStatistics &statistics)
{
    return {QString::number(statistics.distanceSm, 'f', 1) + QStringLiteral(" sm"),
            QString::number(statistics.averageSpeedKn, 'f', 1) + QStringLiteral(" kn"),
            formatDecimalHours(statistics.hoursUnderWay) + QStringLiteral(" h"),
            formatDecimalHours(statistics.engineRunningHours) + QStringLiteral(" h")};
}

RouteStatisticsPanel::RouteStatisticsPanel(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Stays hidden until setStatistics() has something to show.
    hide();
}

void RouteStatisticsPanel::setStatistics(const RouteStatistics &statistics)
{
    m_statistics = statistics;
    m_items.clear();
    if (statistics.count > 0) {
        const QStringList texts = routeStatisticsTexts(statistics);
        // Needs one icon for each text, in the same order; with fewer, the lookup by index below
        // would run past the end.
        static const QStringList icons{QStringLiteral("mapMarkerDistance"),
                                       QStringLiteral("speedometer"),
                                       QStringLiteral("timerOutline"),
                                       QStringLiteral("engine")};
        for (int i = 0; i < texts.size(); ++i) {
            m_items.append({icons.at(i), texts.at(i)});
        }
    }
    // The figures are only painted, so assistive tools can read them through this name alone.
    setAccessibleName(texts().join(QStringLiteral(" · ")));
    // With a count of 0 there are no items and the panel disappears rather than showing zeros.
    setVisible(!m_items.isEmpty());
    // Takes the size of the unwrapped line at once, for a parent without a layout;
    // updateGeometry() below tells a layout that the hint has changed.
    resize(sizeHint());
    updateGeometry();
    update();
}

QStringList RouteStatisticsPanel::texts() const
{
    QStringList texts;
    for (const Item &item : m_items) {
        texts.append(item.text);
    }
    return texts;
}

QSize RouteStatisticsPanel::sizeHint() const
{
    QSize content;
    // The largest possible width keeps the items on one line, so the hint is the panel's widest
    // useful form.
    itemPositions(QWIDGETSIZE_MAX, &content);
    return {content.width() + 2 * kStatisticsPadX, content.height() + 2 * kStatisticsPadY};
}

// A narrower panel wraps and grows: two lines of 18 px make 18 + 4 + 18, plus 20 of padding, so
// 60.
int RouteStatisticsPanel::heightForWidth(int width) const
{
    QSize content;
    itemPositions(width - 2 * kStatisticsPadX, &content);
    return content.height() + 2 * kStatisticsPadY;
}

QFont RouteStatisticsPanel::itemFont() const
{
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    return bold;
}

int RouteStatisticsPanel::itemWidth(const Item &item) const
{
    return kStatisticsIconSize + kStatisticsIconGap + QFontMetrics(itemFont()).horizontalAdvance(item.text);
}

// Places items from left to right, relative to the inside of the padding. At a width of 200, three
// items of 80 land at (0, 0), (94, 0) and, as 174 + 14 + 80 is too wide, at (0, 22) for 18 px
// lines; the content is then 174 by 40.
QList<QPoint> RouteStatisticsPanel::itemPositions(int contentWidth, QSize *contentSize) const
{
    // A small font must not make lines lower than the icon.
    const int lineHeight = std::max(kStatisticsIconSize, QFontMetrics(itemFont()).height());
    QList<QPoint> positions;
    int x = 0;
    int y = 0;
    int widest = 0;
    for (const Item &item : m_items) {
        const int width = itemWidth(item);
        // An item that does not fit after others opens a new line; one alone on its line stays however
        // wide it is.
        if (x > 0 && x + kStatisticsItemGap + width > contentWidth) {
            x = 0;
            y += lineHeight + kStatisticsLineGap;
        }
        // After a wrap x is 0 again, so the first item of a line gets no gap before it.
        if (x > 0) {
            x += kStatisticsItemGap;
        }
        positions.append({x, y});
        x += width;
        widest = std::max(widest, x);
    }
    if (contentSize != nullptr) {
        *contentSize = m_items.isEmpty() ? QSize() : QSize(widest, y + lineHeight);
    }
    return positions;
}

void RouteStatisticsPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    mapPaintBox(painter, QRectF(rect()), kStatisticsRadius, kStatisticsBox);
    const QFont bold = itemFont();
    painter.setFont(bold);
    painter.setPen(Qt::white);
    const int lineHeight = std::max(kStatisticsIconSize, QFontMetrics(bold).height());
    // Uses the current width, so the lines break as heightForWidth() reckoned for that width.
    const QList<QPoint> positions = itemPositions(width() - 2 * kStatisticsPadX, nullptr);
    for (int i = 0; i < m_items.size(); ++i) {
        // The positions leave out the padding, so it is added here.
        const QPoint at = positions.at(i) + QPoint(kStatisticsPadX, kStatisticsPadY);
        const Item &item = m_items.at(i);
        mapPaintGlyph(painter,
                      MapIconFont::mdi,
                      item.icon,
                      Qt::white,
                      kStatisticsIconSize,
                      QPointF(at.x() + kStatisticsIconSize / 2.0, at.y() + lineHeight / 2.0));
        // Taking icon and gap off the item's width leaves the measured width of the text.
        const QRect textBox(at.x() + kStatisticsIconSize + kStatisticsIconGap,
                            at.y(),
                            itemWidth(item) - kStatisticsIconSize - kStatisticsIconGap,
                            lineHeight);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }
}

void RouteStatisticsPanel::changeEvent(QEvent *event)
{
    // The base class handles the event first, for all kinds of change.
    QWidget::changeEvent(event);
    // Item widths and line height follow the font, so both the size hint and the painted picture
    // are out of date after a change.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
}

} // namespace velmar
