/*
 * Turns one snapshot of position, speed, heading, route and recording into the texts of a panel,
 * and paints them in a rounded, half-transparent box. The route figures build on each other: the
 * own position picks the nearest leg, the leg gives the active waypoint, and from there come the
 * bearing and the distance to go. setInputs runs that chain and keeps only the finished texts.
 * navDataLayout then places these texts for measuring and for painting alike, so the reported size
 * and the drawn box agree. cogProjectionEnd computes the end of the course line from the same
 * snapshot, apart from the panel.
 */
#include "map/navigation_data_panel.h"

#include "app/app_colors.h"
#include "platform/ui/icon_font.h"
#include "utils/time_utils.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{

namespace
{

// 5,000 m on a sphere of radius 6,371 km, in radians.
constexpr double kNavDataCourseLineAngle = 0.0007848061528802386;
constexpr double kNavDataMetersPerNauticalMile = 1852.0;

// These lengths are unscaled pixels. paintEvent shrinks the whole drawing through the painter, so
// none of them is multiplied by the scale factor where it is used.
constexpr double kNavDataBoxRadius = 12.0;
constexpr double kNavDataPaddingX = 24.0;
constexpr double kNavDataPaddingY = 10.0;
constexpr double kNavDataFieldGap = 28.0;
constexpr double kNavDataLabelSize = 12.0;
constexpr double kNavDataLabelSpacing = 1.5;
constexpr double kNavDataValueSize = 36.0;
constexpr double kNavDataStatisticsHeight = 26.0;
constexpr double kNavDataStatisticsTextSize = 16.0;
constexpr int kNavDataStatisticsIconSize = 16;
constexpr double kNavDataStatisticsGap = 14.0;
constexpr double kNavDataPathIconGap = 6.0;
constexpr double kNavDataTimerIconGap = 4.0;

// The speed is trusted from 0.3 m/s on; a speed that is not a number is not.
bool navDataMoving(double speedMs)
{
    return speedMs >= kNavigationMinimumSpeedMs;
}

double navDataRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double navDataDegrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// A course as at least three whole digits and "°" ("007°", "360°"); "---°" for none.
QString navDataCourseText(std::optional<double> degrees)
{
    // The finite check must come before the rounding, because std::llround has no defined result
    // for NaN or infinity.
    if (!degrees || !std::isfinite(*degrees)) {
        return QStringLiteral("---°");
    }
    // Rounding comes before padding and nothing is wrapped: 6.7 becomes "007°" and 359.6 becomes
    // "360°", not "000°".
    return QStringLiteral("%1°").arg(std::llround(*degrees), 3, 10, QLatin1Char('0'));
}

QString navDataOneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// Derives a font from the widget's own, so family and style carry over and only size, weight and
// spacing change. A letterSpacing of 0 leaves the spacing of the base font as it is rather than
// resetting it.
QFont navDataFont(const QFont &base, double pixelSize, int weight, double letterSpacing = 0.0)
{
    QFont font = base;
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0.0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    }
    return font;
}

// The three fonts of the panel, from the widget's own.
struct NavDataFonts {
    QFont label;
    QFont value;
    QFont statistics;

    explicit NavDataFonts(const QFont &base)
        : label(navDataFont(base, kNavDataLabelSize, QFont::Normal, kNavDataLabelSpacing))
        , value(navDataFont(base, kNavDataValueSize, QFont::Bold))
        , statistics(navDataFont(base, kNavDataStatisticsTextSize, QFont::Bold))
    {
    }
};

// Where everything of the panel goes, in unscaled pixels with the box's top left at 0, 0.
struct NavDataLayout {
    struct Field {
        QRectF label;
        QRectF value;
    };

    QSizeF box;
    QList<Field> fields;
    // The statistics line: two icons and four texts, in the order they are drawn.
    QRectF pathIcon;
    QRectF timerIcon;
    // One rectangle per statistics text, at the same index as the text; the list stays empty when
    // there is no statistics line.
    QList<QRectF> statistics;
};

// Measures the texts first, sizes the box to the wider of the two lines, then places both lines
// inside it. The result depends only on the arguments, so equal texts and fonts give equal
// rectangles. `statistics` must be empty or hold at least four texts, because the placement below
// reads indexes 0 to 3.
NavDataLayout navDataLayout(const NavDataFonts &fonts, const QList<NavDataField> &fields, const QStringList &statistics)
{
    const QFontMetricsF labelMetrics(fonts.label);
    const QFontMetricsF valueMetrics(fonts.value);
    const QFontMetricsF statisticsMetrics(fonts.statistics);

    NavDataLayout layout;
    QList<double> widths;
    double rowWidth = 0.0;
    for (const NavDataField &field : fields) {
        // A column is as wide as the wider of its label and value, so neither is cut off when both
        // are centred in it.
        const double width =
            std::max(labelMetrics.horizontalAdvance(field.label), valueMetrics.horizontalAdvance(field.value));
        widths.append(width);
        rowWidth += width;
    }
    // Gaps lie only between columns: four fields add 3 × 28 = 84 pixels, a single field adds none.
    if (fields.size() > 1) {
        rowWidth += kNavDataFieldGap * double(fields.size() - 1);
    }
    const double rowHeight = labelMetrics.height() + valueMetrics.height();

    double statisticsWidth = 0.0;
    QList<double> statisticsWidths;
    if (!statistics.isEmpty()) {
        for (const QString &text : statistics) {
            statisticsWidths.append(statisticsMetrics.horizontalAdvance(text));
        }
        // The fixed part is 2 × 16 for the icons, 6 + 4 between each icon and its text, and 3 × 14
        // between the groups, 84 pixels in all. It must match the steps of x in the placement
        // below, or the line would no longer end at the right padding.
        statisticsWidth =
            2.0 * kNavDataStatisticsIconSize + kNavDataPathIconGap + kNavDataTimerIconGap + 3.0 * kNavDataStatisticsGap;
        for (double width : statisticsWidths) {
            statisticsWidth += width;
        }
    }

    const double contentWidth = std::max(rowWidth, statisticsWidth);
    const double contentHeight = rowHeight + (statistics.isEmpty() ? 0.0 : kNavDataStatisticsHeight);
    layout.box = QSizeF(contentWidth + 2.0 * kNavDataPaddingX, contentHeight + 2.0 * kNavDataPaddingY);

    // Centres the row of fields when the statistics line is the wider one: a row of 300 in a
    // content width of 400 starts at 24 + 50 = 74.
    double x = kNavDataPaddingX + (contentWidth - rowWidth) / 2.0;
    for (double width : std::as_const(widths)) {
        NavDataLayout::Field field;
        field.label = QRectF(x, kNavDataPaddingY, width, labelMetrics.height());
        field.value = QRectF(x, field.label.bottom(), width, valueMetrics.height());
        layout.fields.append(field);
        x += width + kNavDataFieldGap;
    }

    if (!statistics.isEmpty()) {
        const double top = kNavDataPaddingY + rowHeight;
        // Centres the 16 pixel icon in the 26 pixel line, 5 pixels below its top.
        const double iconTop = top + (kNavDataStatisticsHeight - kNavDataStatisticsIconSize) / 2.0;
        const auto textRect = [&](double left, double width) {
            return QRectF(left, top, width, kNavDataStatisticsHeight);
        };
        // The statistics line ends at the right padding; when it is the wider line, this start
        // equals the left padding.
        x = kNavDataPaddingX + contentWidth - statisticsWidth;
        layout.pathIcon = QRectF(x, iconTop, kNavDataStatisticsIconSize, kNavDataStatisticsIconSize);
        x += kNavDataStatisticsIconSize + kNavDataPathIconGap;
        // The first three texts follow the path icon. The gap added after the third one separates
        // it from the timer icon, which stands before the fourth text.
        for (int i = 0; i < 3; ++i) {
            layout.statistics.append(textRect(x, statisticsWidths.at(i)));
            x += statisticsWidths.at(i) + kNavDataStatisticsGap;
        }
        layout.timerIcon = QRectF(x, iconTop, kNavDataStatisticsIconSize, kNavDataStatisticsIconSize);
        x += kNavDataStatisticsIconSize + kNavDataTimerIconGap;
        layout.statistics.append(textRect(x, statisticsWidths.at(3)));
    }
    return layout;
}

} // namespace

std::optional<GeoPosition> navigationOwnPosition(const NavigationDataInputs &inputs)
{
    // The fix comes first here, whereas cogProjectionEnd prefers the drawn marker: the figures
    // follow the measured position, the line follows what is seen on the map.
    return inputs.lastFix ? inputs.lastFix : inputs.displayedPosition;
}

double crossTrackDistanceMeters(const GeoPosition &p, const GeoPosition &a, const GeoPosition &b)
{
    return projectOntoLeg(p, a, b).distanceMeters;
}

std::optional<int> activeLegIndex(const NavigationDataInputs &inputs)
{
    const std::optional<GeoPosition> own = navigationOwnPosition(inputs);
    if (!inputs.activePlannedRoute || !own || inputs.activePlannedRoute->points.isEmpty()) {
        return std::nullopt;
    }
    const QList<PlannedRoutePoint> &points = inputs.activePlannedRoute->points;
    if (points.size() == 1) {
        return 0;
    }
    // Leg i runs from point i to point i + 1 and is reported by its end, so with three points the
    // answer is 1 or 2. Point 0 is the answer only for a route of one point.
    int best = 1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const double distance = crossTrackDistanceMeters(*own, points.at(i).position, points.at(i + 1).position);
        // Strictly nearer only: a tie keeps the earlier leg, and a distance that is not a number never wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(i + 1);
        }
    }
    return best;
}

std::optional<PlannedRoutePoint> activeLegTarget(const NavigationDataInputs &inputs)
{
    const std::optional<int> index = activeLegIndex(inputs);
    if (!index) {
        return std::nullopt;
    }
    // No further check is needed: an index exists only when there is an active route, and it lies
    // within its points.
    return inputs.activePlannedRoute->points.at(*index);
}

std::optional<double> distanceToGoNm(const NavigationDataInputs &inputs)
{
    const std::optional<int> index = activeLegIndex(inputs);
    const std::optional<GeoPosition> own = navigationOwnPosition(inputs);
    if (!index || !own) {
        return std::nullopt;
    }
    const QList<PlannedRoutePoint> &points = inputs.activePlannedRoute->points;
    double totalNm = 0.0;
    GeoPosition from = *own;
    // The first stretch starts at the boat and each later one at the waypoint before it. With
    // index 2 of four points the sum is boat to point 2 plus point 2 to point 3; stretches before
    // the active waypoint do not count.
    for (qsizetype i = *index; i < points.size(); ++i) {
        const GeoPosition &to = points.at(i).position;
        // vincentyDistanceMeters gives 0 for a length that is not a finite number.
        totalNm += std::round(vincentyDistanceMeters(from, to)) / kNavDataMetersPerNauticalMile;
        from = to;
    }
    return totalNm;
}

GeoPosition destinationPoint(const GeoPosition &start, double courseDegrees)
{
    const double phi1 = navDataRadians(start.latitude);
    const double lambda1 = navDataRadians(start.longitude);
    const double theta = navDataRadians(courseDegrees);
    const double delta = kNavDataCourseLineAngle;
    // Solves the spherical triangle for the end point, with all angles in radians. From latitude
    // 0, longitude 0 on course 90 the latitude stays at about 0 and the longitude grows by the
    // angle itself, about 0.045 degrees.
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    const double lambda2 = lambda1
                           + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                        std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    // A start close to the date line can give a longitude beyond 180, for example about 180.035
    // from 179.99 on course 90 at the equator.
    return GeoPosition{navDataDegrees(phi2), navDataDegrees(lambda2)};
}

std::optional<GeoPosition> cogProjectionEnd(const NavigationDataInputs &inputs)
{
    // Position and heading fall back independently, so a drawn position may be combined with the
    // last known course.
    const std::optional<GeoPosition> start = inputs.displayedPosition ? inputs.displayedPosition : inputs.lastFix;
    const std::optional<double> course = inputs.displayedHeading ? inputs.displayedHeading : inputs.lastHeading;
    if (!start || !course || !navDataMoving(inputs.speedMs)) {
        return std::nullopt;
    }
    return destinationPoint(*start, *course);
}

NavDataField navDataField(const QString &label, const QString &value, const QColor &color)
{
    return NavDataField{label, value, color};
}

NavigationDataPanel::NavigationDataPanel(const NavigationDataInputs &inputs, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setInputs(inputs);
}

// Derives all texts from the snapshot, then compares the box size before and after storing them,
// so the surrounding layout is only asked to run again when the size changed.
void NavigationDataPanel::setInputs(const NavigationDataInputs &inputs)
{
    // One test decides for both COG and SOG, so the two turn to dashes together. The slowest speed
    // shown is 0.3 m/s, which reads "0.6 kn".
    const bool moving = navDataMoving(inputs.speedMs);
    const QColor white(Qt::white);
    const QColor amber = swatches::amber().primary;

    QList<NavDataField> fields;
    fields.append(
        navDataField(QStringLiteral("COG"), navDataCourseText(moving ? inputs.lastHeading : std::nullopt), white));
    // Without waypoints the BTW and DTG fields are left out; with waypoints but no own position
    // they stay and show dashes.
    if (inputs.activePlannedRoute && !inputs.activePlannedRoute->points.isEmpty()) {
        const std::optional<GeoPosition> own = navigationOwnPosition(inputs);
        const std::optional<PlannedRoutePoint> target = activeLegTarget(inputs);
        std::optional<double> bearing;
        if (own && target) {
            bearing = initialBearingDegrees(*own, target->position);
        }
        const std::optional<double> toGo = distanceToGoNm(inputs);
        fields.append(navDataField(QStringLiteral("BTW"), navDataCourseText(bearing), amber));
        fields.append(navDataField(QStringLiteral("DTG"),
                                   toGo ? navDataOneDecimal(*toGo) + QStringLiteral(" nm") : QStringLiteral("--- nm"),
                                   amber));
    }
    fields.append(navDataField(QStringLiteral("SOG"),
                               moving
                                   ? navDataOneDecimal(inputs.speedMs * kMetersPerSecondToKnots) + QStringLiteral(" kn")
                                   : QStringLiteral("--- kn"),
                               white));

    QStringList statistics;
    if (inputs.recordingStatistics) {
        const RecordingStatistics &figures = *inputs.recordingStatistics;
        statistics << navDataOneDecimal(figures.distanceNm) + QStringLiteral(" nm")
                   << QStringLiteral("Ø ") + navDataOneDecimal(figures.averageSpeedKn) + QStringLiteral(" kn")
                   << QStringLiteral("max ") + navDataOneDecimal(figures.maxSpeedKn) + QStringLiteral(" kn")
                   << formatDecimalHours(figures.hoursUnderWay);
    }

    // Must be taken before the members below are replaced, since naturalSize measures the stored
    // texts.
    const QSize before = naturalSize();
    m_fields = fields;
    m_statisticsTexts = statistics;
    // Wider texts or another line change the box, and with it the height the panel needs when scaled down.
    if (naturalSize() != before) {
        updateGeometry();
    }
    update();
}

QSize NavigationDataPanel::naturalSize() const
{
    const NavDataLayout layout = navDataLayout(NavDataFonts(font()), m_fields, m_statisticsTexts);
    // Rounds up, so the box fits into the whole pixels that are reported.
    return QSize(int(std::ceil(layout.box.width())), int(std::ceil(layout.box.height())));
}

// Gives 1 when there is room enough, otherwise the share of the width available: a widget of 300
// pixels with a natural width of 400 draws at 0.75.
double NavigationDataPanel::scale() const
{
    const QSize natural = naturalSize();
    if (natural.width() <= 0 || width() >= natural.width()) {
        return 1.0;
    }
    return std::max(0.0, double(width()) / natural.width());
}

QSize NavigationDataPanel::sizeHint() const
{
    return naturalSize();
}

int NavigationDataPanel::heightForWidth(int width) const
{
    const QSize natural = naturalSize();
    if (natural.width() <= 0 || width >= natural.width()) {
        return natural.height();
    }
    // Height shrinks in the same proportion as width: a natural size of 400 × 80 at width 300
    // needs 60 pixels. A negative width counts as 0.
    return int(std::ceil(natural.height() * std::max(0, width) / double(natural.width())));
}

void NavigationDataPanel::paintEvent(QPaintEvent *)
{
    const NavDataFonts fonts(font());
    const NavDataLayout layout = navDataLayout(fonts, m_fields, m_statisticsTexts);
    const double factor = scale();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The shift comes before the scaling, so it counts in widget pixels while everything drawn
    // later uses the unscaled coordinates of the layout. A box of 400 in a widget of 600 starts at
    // 100.
    painter.translate((width() - layout.box.width() * factor) / 2.0, 0.0);
    painter.scale(factor, factor);

    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(0.0, 0.0), layout.box), kNavDataBoxRadius, kNavDataBoxRadius);
    QColor fill(Qt::black);
    fill.setAlphaF(0.55);
    painter.fillPath(box, fill);

    QColor labelColor(Qt::white);
    labelColor.setAlphaF(0.7);
    for (qsizetype i = 0; i < m_fields.size() && i < layout.fields.size(); ++i) {
        const NavDataField &field = m_fields.at(i);
        painter.setFont(fonts.label);
        painter.setPen(labelColor);
        painter.drawText(layout.fields.at(i).label, Qt::AlignCenter, field.label);
        painter.setFont(fonts.value);
        painter.setPen(field.color);
        painter.drawText(layout.fields.at(i).value, Qt::AlignCenter, field.value);
    }

    // Icons and texts are drawn only when each text has its rectangle, which keeps the index below
    // within both lists.
    if (!m_statisticsTexts.isEmpty() && layout.statistics.size() == m_statisticsTexts.size()) {
        const QColor iconColor = swatches::grey().shade(400);
        mdiIcon(u"mapMarkerPath", iconColor, kNavDataStatisticsIconSize)
            .paint(&painter, layout.pathIcon.toAlignedRect());
        mdiIcon(u"timerOutline", iconColor, kNavDataStatisticsIconSize)
            .paint(&painter, layout.timerIcon.toAlignedRect());
        painter.setFont(fonts.statistics);
        painter.setPen(swatches::grey().shade(300));
        for (qsizetype i = 0; i < m_statisticsTexts.size(); ++i) {
            painter.drawText(layout.statistics.at(i), Qt::AlignLeft | Qt::AlignVCenter, m_statisticsTexts.at(i));
        }
    }
}

} // namespace velmar
