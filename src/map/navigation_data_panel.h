#pragma once

#include "routes/planned_route.h"
#include "routes/route_recorder.h"
#include "utils/geo_utils.h"

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace velmar
{

// Below this speed over ground (m/s) the course is not trusted: no course and speed are shown and no
// course line is drawn.
inline constexpr double kNavigationMinimumSpeedMs = 0.3;
// Metres per second to knots.
inline constexpr double kMetersPerSecondToKnots = 1.94384;
// How far ahead of the boat the course line reaches, in metres.
inline constexpr double kCourseLineLengthMeters = 5000.0;

// What the navigation map knows of the boat and its route when it draws the data panel and the course line.
struct NavigationDataInputs {
    std::optional<GeoPosition> lastFix;           // the last accepted fix; none before the first one
    double speedMs = 0.0;                         // speed over ground
    std::optional<double> lastHeading;            // course over ground in degrees; none when unknown
    std::optional<GeoPosition> displayedPosition; // where the own-boat marker is drawn now (it glides)
    std::optional<double> displayedHeading;       // how the own-boat marker is turned now
    std::optional<PlannedRoute> activePlannedRoute;
    std::optional<RecordingStatistics> recordingStatistics;
};

// The boat's position for the route figures: the last fix, else where the marker is drawn; none before both.
[[nodiscard]] std::optional<GeoPosition> navigationOwnPosition(const NavigationDataInputs &inputs);

// Distance in metres from P to the leg A→B, on a flat earth around A (111,320 m per degree of latitude, that
// times cos(latitude of A) per degree of longitude). A leg of length 0 gives the distance to A.
[[nodiscard]] double crossTrackDistanceMeters(const GeoPosition &p, const GeoPosition &a, const GeoPosition &b);

// The index of the waypoint the boat is heading for: the end of the leg nearest to the boat (ties keep the
// earlier leg; 1 when no distance can be computed), 0 for a route of one waypoint. None without an active
// route, without waypoints or without an own position.
[[nodiscard]] std::optional<int> activeLegIndex(const NavigationDataInputs &inputs);

// The waypoint at activeLegIndex; none when there is no index.
[[nodiscard]] std::optional<PlannedRoutePoint> activeLegTarget(const NavigationDataInputs &inputs);

// The distance still to sail along the route in nautical miles: from the own position to the active waypoint
// and on through the remaining ones, each stretch the geodesic distance on the WGS 84 ellipsoid rounded to
// whole metres. None without an active leg.
[[nodiscard]] std::optional<double> distanceToGoNm(const NavigationDataInputs &inputs);

// The position 5 km from `start` along `courseDegrees` on a sphere of radius 6,371 km. The longitude is not
// brought back into −180…180.
[[nodiscard]] GeoPosition destinationPoint(const GeoPosition &start, double courseDegrees);

// The far end of the course line: 5 km ahead of the drawn marker (else the last fix) along the marker's
// heading (else the last course). None while either is unknown or the boat moves slower than 0.3 m/s.
[[nodiscard]] std::optional<GeoPosition> cogProjectionEnd(const NavigationDataInputs &inputs);

// One figure of the panel: a small label above a large value drawn in `color`.
struct NavDataField {
    QString label;
    QString value;
    QColor color;

    friend bool operator==(const NavDataField &, const NavDataField &) = default;
};

[[nodiscard]] NavDataField navDataField(const QString &label, const QString &value, const QColor &color);

// The dark panel of live figures over the navigation map: COG, then BTW and DTG while the active route has a
// waypoint, then SOG; below them, while a recording runs, its distance, average and highest speed and time
// under way. Keeps nothing of its own: every setInputs derives all texts anew. The box stands centred at the
// top of the widget at its natural size, scaled down when the widget is narrower; it takes no input, so the
// map under it stays draggable.
class NavigationDataPanel : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationDataPanel(const NavigationDataInputs &inputs = {}, QWidget *parent = nullptr);

    void setInputs(const NavigationDataInputs &inputs);

    // The figures of the first line, in order.
    [[nodiscard]] const QList<NavDataField> &fields() const { return m_fields; }

    // The texts of the statistics line (distance, average speed, highest speed, time under way); empty while
    // the line is not shown.
    [[nodiscard]] const QStringList &statisticsTexts() const { return m_statisticsTexts; }

    // The size of the box unscaled, and the factor it is drawn at in the current width (at most 1).
    [[nodiscard]] QSize naturalSize() const;
    [[nodiscard]] double scale() const;

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }

    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<NavDataField> m_fields;
    QStringList m_statisticsTexts;
};

} // namespace velmar
