/*
 * Puts AIS vessels on the map as coloured arrows and supplies the reckoning and texts used to
 * describe them. AisTargetLayer reads the manager's state and replaces its whole marker list
 * through aisVesselMarkers(); each marker's paint callback then copies an arrow from a cache of
 * ready-turned images. State changes are bunched by a frame timer, while a second timer wakes the
 * layer when the next vessel turns stale, since no state change announces that. Colours and labels
 * both come from one ship-type table.
 */
#include "map/ais_targets.h"

#include "app/app_state.h"
#include "platform/map/marker_painting.h"
#include "utils/geo_utils.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{
namespace
{

// One row of the ship-type table: the types from `first` to `last`, their colour and their name.
struct AisShipTypeRow {
    int first;
    int last;
    QRgb colour;
    // A pointer to the member rather than the text itself, so aisShipTypeLabel() reads it from the
    // current texts at each call.
    QString AppTexts::*label;
};

// Read top to bottom; the first row that holds the type wins. Colours are the material palette's.
const std::array<AisShipTypeRow, 8> kAisShipTypeRows{{
    {0, 0, 0xFF616161, &AppTexts::unknownMap},       // grey 700
    {36, 36, 0xFF388E3C, &AppTexts::sailingVessel},  // green 700
    {37, 37, 0xFF689F38, &AppTexts::pleasureCraft},  // light green 700
    {30, 35, 0xFF00796B, &AppTexts::fishing},        // teal 700
    {40, 49, 0xFFFF8F00, &AppTexts::highSpeedCraft}, // amber 800
    {60, 69, 0xFF1976D2, &AppTexts::passenger},      // blue 700
    {70, 79, 0xFFEF6C00, &AppTexts::cargo},          // orange 800
    {80, 89, 0xFFC62828, &AppTexts::tanker},         // red 800
}};
constexpr QRgb kAisOtherColour = 0xFF616161; // grey 700

// A missing type counts as 0 and gets the first row. Null means that no row holds the type, as for
// 52 or 90; callers then use the "other" colour and label.
const AisShipTypeRow *aisShipTypeRow(std::optional<int> shipType)
{
    const int type = shipType.value_or(0);
    for (const AisShipTypeRow &row : kAisShipTypeRows) {
        if (type >= row.first && type <= row.last) {
            return &row;
        }
    }
    return nullptr;
}

constexpr double kAisMarkerSide = 32.0;
// The black arrow is painted first and larger, so its rim remains visible as an outline around the
// coloured one. Both sizes are in the units of the marker's side.
constexpr double kAisArrowUnder = 28.0;
constexpr double kAisArrowOver = 22.0;
constexpr double kAisMetresPerDegree = 111320.0;
// The turned glyphs are kept in steps of this many degrees (at most a degree off, well below a pixel at the
// arrow's tip).
constexpr int kAisGlyphStep = 2;

double aisRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

struct AisGlyphKey {
    QRgb colour;
    int pixels;
    int degrees; // -1: upright, not turned within a larger square

    friend bool operator==(const AisGlyphKey &, const AisGlyphKey &) = default;
};

// Has to use the same fields as operator==; hashing one that the comparison ignores would make
// equal keys miss each other in the cache.
size_t qHash(const AisGlyphKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.colour, key.pixels, key.degrees);
}

// How many device pixels one of the painter's pixels covers (dense screens, zoomed painters).
int aisDevicePixels(const QPainter &painter)
{
    // The root of the determinant is the scale along one axis, whatever the rotation: doubling
    // both axes gives 4, hence 2 and a glyph of 64 pixels. A collapsed transform counts as 1, and
    // the clamp keeps glyphs between 32 and 128 pixels.
    const double scale = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    return int(std::ceil(kAisMarkerSide * std::clamp(scale > 0.0 ? scale : 1.0, 1.0, 4.0)));
}

} // namespace

QColor aisShipTypeColor(std::optional<int> shipType)
{
    const AisShipTypeRow *row = aisShipTypeRow(shipType);
    return QColor::fromRgba(row != nullptr ? row->colour : kAisOtherColour);
}

QString aisShipTypeLabel(std::optional<int> shipType)
{
    const AppTexts &texts = AppState::instance().texts;
    const AisShipTypeRow *row = aisShipTypeRow(shipType);
    return row != nullptr ? texts.*(row->label) : texts.otherMap;
}

bool aisTargetIsStale(const AisVessel &vessel, const QDateTime &now)
{
    // A vessel exactly at the limit is still fresh; the extra millisecond in
    // AisTargetLayer::rebuild() relies on that. A report stamped ahead of `now` gives a negative
    // age and is fresh too.
    return vessel.lastSeen.msecsTo(now) > kAisStaleSeconds * 1000;
}

// Works on a flat plane with the own boat at the origin and the target moving at the relative
// velocity. For a target 300 m east and 1000 m north, heading south at 5 m/s past a still boat, vy
// is -5 and s is 25, so the time is 200 s and the distance then 300 m.
std::optional<AisCpa>
aisCpaTcpa(const AisVessel &vessel, const LatLng &ownPosition, double ownCogDegrees, double ownSogKnots)
{
    if (!vessel.sog.has_value() || !vessel.cog.has_value()) {
        return std::nullopt;
    }
    if (ownSogKnots <= 0.0 && *vessel.sog <= 0.0) {
        return std::nullopt;
    }
    const double ownSpeed = ownSogKnots * kAisKnotsToMs;
    const double targetSpeed = *vessel.sog * kAisKnotsToMs;
    const double ownCourse = aisRadians(ownCogDegrees);
    const double targetCourse = aisRadians(*vessel.cog);
    // Courses run clockwise from north, so the sine gives the eastward part and the cosine the
    // northward one.
    const double vx = std::sin(targetCourse) * targetSpeed - std::sin(ownCourse) * ownSpeed;
    const double vy = std::cos(targetCourse) * targetSpeed - std::cos(ownCourse) * ownSpeed;
    const double s = vx * vx + vy * vy;
    // With nearly equal velocities the distance hardly changes and the division below would blow
    // up. The limit applies to the square, so it means 0.001 m/s.
    if (s < 0.000001) {
        return std::nullopt;
    }
    // A degree of longitude shrinks with latitude: at 60° it is half of 111320 m, or 55660 m.
    const double dx = (vessel.position.longitude - ownPosition.longitude) * kAisMetresPerDegree
                      * std::cos(aisRadians(ownPosition.latitude));
    const double dy = (vessel.position.latitude - ownPosition.latitude) * kAisMetresPerDegree;
    // Negative when the nearest point already lies behind; it is returned as it is, and callers
    // such as shownCpa() sort it out.
    const double tcpa = -(dx * vx + dy * vy) / s;
    const double cpa = std::hypot(dx + vx * tcpa, dy + vy * tcpa);
    return AisCpa{cpa, tcpa};
}

double aisDistanceToTarget(const LatLng &ownPosition, const AisVessel &vessel)
{
    return haversineDistanceMeters({ownPosition.latitude, ownPosition.longitude},
                                   {vessel.position.latitude, vessel.position.longitude});
}

QString aisDistanceText(double meters)
{
    // One nautical mile is 1852 m. Just below it the rounded metres still show: 1851.6 reads "1852
    // m", and 1852 reads "1.00 nm".
    if (meters >= 1852.0) {
        return QString::number(meters / 1852.0, 'f', 2) + QStringLiteral(" nm");
    }
    return QString::number(meters, 'f', 0) + QStringLiteral(" m");
}

QString aisDurationText(double seconds)
{
    // Rounds before choosing the form, so "60 min" cannot appear: 3570 s is 59.5 minutes, becomes
    // 60 and reads "1h 0m".
    const qint64 minutes = std::llround(seconds / 60.0);
    if (minutes < 60) {
        return QString::number(minutes) + QStringLiteral(" min");
    }
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

QString aisAgeText(const QDateTime &past, const QDateTime &now)
{
    // A report stamped a moment ahead of this clock is just in.
    const qint64 seconds = std::max<qint64>(0, past.msecsTo(now) / 1000);
    if (seconds < 60) {
        return QString::number(seconds) + QStringLiteral("s");
    }
    // Ages are cut off, not rounded as in aisDurationText(): 119 s reads "1 min".
    const qint64 minutes = seconds / 60;
    if (minutes < 60) {
        return QString::number(minutes) + QStringLiteral(" min");
    }
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

QImage aisVesselGlyph(const QColor &colour, int devicePixels, std::optional<int> degrees)
{
    // A handful of colours and screen densities, turned in steps of kAisGlyphStep degrees; the bound only
    // guards against a flood of new looks.
    static QHash<AisGlyphKey, QImage> cache;
    // -1 marks the upright glyph. It cannot clash with a turned one from aisPaintVesselGlyph(),
    // whose angles run from 0 to 358. The cache has no lock, so calls must not overlap between
    // threads.
    const AisGlyphKey key{colour.rgba(), devicePixels, degrees.value_or(-1)};
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    QImage image;
    if (!degrees.has_value()) {
        image = QImage(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // From here on drawing is in marker units, 32 to a side, whatever the pixel size.
        const double scale = devicePixels / kAisMarkerSide;
        painter.scale(scale, scale);
        const QPointF centre(kAisMarkerSide / 2.0, kAisMarkerSide / 2.0);
        mapPaintGlyph(painter, MapIconFont::material, u"navigation", Qt::black, kAisArrowUnder, centre);
        mapPaintGlyph(painter, MapIconFont::material, u"navigation", colour, kAisArrowOver, centre);
    } else {
        // Turning an image while drawing it costs far more than copying one turned beforehand.
        const QImage upright = aisVesselGlyph(colour, devicePixels, std::nullopt);
        // The square's diagonal, so no turn cuts off a corner, made odd: 32 pixels give 46, then
        // 47. aisPaintVesselGlyph() repeats this formula to place the image, so the two must
        // change together.
        const int side = int(std::ceil(devicePixels * std::numbers::sqrt2)) | 1;
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(side / 2.0, side / 2.0);
        painter.rotate(*degrees);
        painter.drawImage(QPointF(-devicePixels / 2.0, -devicePixels / 2.0), upright);
        // The pixels are read and the image replaced below, which must not happen while a painter
        // is still active on it.
        painter.end();
        // Only the part that holds the arrow: the less there is to copy, the quicker a frame of many.
        QRect used;
        // Grows a rectangle around every pixel that is not fully transparent. This slow scan runs
        // only when a look is missing from the cache.
        for (int y = 0; y < side; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < side; ++x) {
                if (qAlpha(line[x]) != 0) {
                    used |= QRect(x, y, 1, 1);
                }
            }
        }
        if (!used.isEmpty()) {
            image = image.copy(used);
            // Remembers where the cut-out sat in the full square; without it the trimmed arrow
            // would be drawn off its spot.
            image.setOffset(used.topLeft());
        }
    }
    // The table's eight colours, each with 180 turned steps and the upright image, make 1448
    // glyphs per pixel size. At the bound everything goes, and glyphs are painted again as needed.
    if (cache.size() >= 4096) {
        cache.clear();
    }
    cache.insert(key, image);
    return image;
}

void aisPaintVesselGlyph(QPainter &painter, const QColor &colour, const QSizeF &size)
{
    const int pixels = aisDevicePixels(painter);
    const QTransform world = painter.worldTransform();
    // Turned and moved only: copy the glyph turned beforehand to whole device pixels; anything else draws
    // the upright glyph through the painter.
    const bool rigid = world.type() <= QTransform::TxRotate && std::abs(std::abs(world.determinant()) - 1.0) < 1e-6;
    if (!rigid) {
        painter.drawImage(QRectF(QPointF(0, 0), size), aisVesselGlyph(colour, pixels, std::nullopt));
        return;
    }
    const double angle = std::atan2(world.m12(), world.m11()) * 180.0 / std::numbers::pi;
    // Rounds to the nearest step and wraps into 0 to 358: -45.3 becomes -46, then 314. Wrapping
    // lets equal directions share one cache entry.
    const int degrees = ((int(std::lround(angle / kAisGlyphStep)) * kAisGlyphStep) % 360 + 360) % 360;
    const QImage image = aisVesselGlyph(colour, pixels, degrees);
    const double scale = pixels / size.width();
    // The marker turns about its centre, so the centre is mapped and the square laid around it.
    const QPointF spot = world.map(QPointF(size.width() / 2.0, size.height() / 2.0));
    const double side = (int(std::ceil(pixels * std::numbers::sqrt2)) | 1) / scale;
    // Goes to device pixels, rounds there and comes back, so that the image's pixels fall on the
    // screen's and are copied without smoothing.
    const QPointF corner(std::round((spot.x() - side / 2.0) * scale) / scale,
                         std::round((spot.y() - side / 2.0) * scale) / scale);
    // The image already contains the rotation, so drawing it under the old transform would turn it
    // twice. The transform is put back afterwards for the caller's further painting.
    painter.setWorldTransform(QTransform());
    painter.drawImage(QRectF(corner + QPointF(image.offset()) / scale, QSizeF(image.size()) / scale), image);
    painter.setWorldTransform(world);
}

std::optional<MapMarker> aisVesselMarker(const AisVessel &vessel, const QDateTime &now, AisTargetTap onTap)
{
    // Known only from static reports: no position yet.
    if (vessel.hasPlaceholderPosition()) {
        return std::nullopt;
    }
    MapMarker marker;
    marker.key = QString::number(vessel.mmsi);
    marker.position = vessel.position;
    marker.size = QSizeF(kAisMarkerSide, kAisMarkerSide);
    // The course over ground comes first, then the heading; with neither the arrow points north.
    marker.rotation = vessel.cog.value_or(vessel.heading.value_or(0.0));
    marker.opacity = aisTargetIsStale(vessel, now) ? 0.5 : 1.0;
    const QColor colour = aisShipTypeColor(vessel.shipType);
    marker.paint = [colour](QPainter &painter, const QSizeF &size, qint64) {
        aisPaintVesselGlyph(painter, colour, size);
    };
    if (onTap) {
        // Keeps a copy of the vessel, so a tap reports it as it was when this marker was made.
        marker.gestures.tap = [onTap = std::move(onTap), vessel] {
            onTap(vessel);
        };
    }
    return marker;
}

QList<MapMarker> aisVesselMarkers(const AisState &state, const QDateTime &now, const AisTargetTap &onTap)
{
    // With the receiver lost every vessel shown is stale, however recent its last report.
    const bool receiverLost = state.mode != AisMode::off && !state.connected;
    QList<MapMarker> markers;
    markers.reserve(state.vessels.size());
    for (const AisVessel &vessel : state.vessels.values()) {
        if (std::optional<MapMarker> marker = aisVesselMarker(vessel, now, onTap)) {
            if (receiverLost) {
                marker->opacity = 0.5;
            }
            markers.append(std::move(*marker));
        }
    }
    return markers;
}

QList<MapMarker> aisVesselMarkers(const AisTargetTap &onTap)
{
    return aisVesselMarkers(AisManager::instance().state().value(), aisLocalNow(), onTap);
}

AisTargetLayer::AisTargetLayer(AisTargetTap onTap, QObject *parent)
    : MarkerLayer(parent)
    , m_onTap(std::move(onTap))
{
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &AisTargetLayer::rebuild);
    m_staleTimer.setSingleShot(true);
    connect(&m_staleTimer, &QTimer::timeout, this, &AisTargetLayer::rebuild);
    // Changes go through scheduleRebuild(), but the first build below is direct, so the layer
    // starts with the vessels already known.
    connect(&AisManager::instance().state(), &ValueNotifierSignals::changed, this, &AisTargetLayer::scheduleRebuild);
    rebuild();
}

AisTargetLayer::~AisTargetLayer() = default;

void AisTargetLayer::setClockForTests(std::function<QDateTime()> now)
{
    m_clock = std::move(now);
    // Rebuilds at once, because both the opacities and the stale timer were worked out with the
    // previous clock.
    rebuild();
}

QDateTime AisTargetLayer::now() const
{
    return m_clock ? m_clock() : aisLocalNow();
}

void AisTargetLayer::scheduleRebuild()
{
    // A running timer is left alone. Restarting it with every report would put the rebuild off for
    // as long as reports keep coming.
    if (!m_frameTimer.isActive()) {
        m_frameTimer.start();
    }
}

void AisTargetLayer::rebuild()
{
    // This run covers whatever either timer was waiting for, so both are stopped; the stale timer
    // is set again below.
    m_frameTimer.stop();
    m_staleTimer.stop();
    const AisState &state = AisManager::instance().state().value();
    // One reading of the clock serves both the opacities and the wait, so no vessel can turn stale
    // between the two.
    const QDateTime at = now();
    setMarkers(aisVesselMarkers(state, at, m_onTap));
    ++m_rebuilds;
    // The next moment a vessel still shown opaque turns stale.
    std::optional<qint64> soonest;
    for (const AisVessel &vessel : state.vessels.values()) {
        // Vessels without a marker and those already faded will not change by the mere passing of
        // time.
        if (vessel.hasPlaceholderPosition() || aisTargetIsStale(vessel, at)) {
            continue;
        }
        // For a report 10000 ms old this is the stale limit less 10000, plus 1 ms because the
        // limit itself still counts as fresh.
        const qint64 due = at.msecsTo(vessel.lastSeen) + kAisStaleSeconds * 1000 + 1;
        soonest = soonest.has_value() ? std::min(*soonest, due) : due;
    }
    if (soonest.has_value()) {
        // QTimer takes an int, hence the clamp. With no fresh vessel on the map the timer stays
        // off until a state change brings the next rebuild.
        m_staleTimer.start(int(std::clamp<qint64>(*soonest, 0, std::numeric_limits<int>::max())));
    }
}

} // namespace velmar
