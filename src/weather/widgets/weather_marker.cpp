/*
 * Turns a weather point into a map marker and paints it. weatherMarker() picks one of three faces
 * from the record and stores a paint callback that holds the face and the current hour by value.
 * On each paint the callback passes them to paintWeatherMarker(), which draws a spinner, a box
 * with two icons, or a wind box with an arrow and two lines of text. The text helpers format those
 * lines, and the Beaufort force also sets the colour of the wind box.
 */
#include "weather/widgets/weather_marker.h"

#include "platform/map/marker_painting.h"
#include "weather/widgets/weather_scales.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace velmar
{
namespace
{

const QColor kWeatherMarkerAmber(0xFF, 0xC1, 0x07);
const QColor kWeatherMarkerBlueGrey(0x45, 0x5A, 0x64); // blue-grey 700
constexpr double kWeatherMarkerBorder = 1.5;
constexpr double kWeatherMarkerRadius = 8.0;
constexpr double kWeatherMarkerIcon = 16.0;

// Sizes are in pixels, so the measured text adds up directly with the icon size and the margins of
// the box.
QFont weatherMarkerFont(int pixelSize, bool bold)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

// Current conditions win over everything, even while a fetch runs, so a refresh does not replace
// known weather with a spinner. A record without conditions counts like no record, and only
// `loading` then decides.
WeatherMarkerFace weatherMarkerFace(const std::optional<WeatherData> &weather, bool loading)
{
    if (weather.has_value() && weather->currentWeather.has_value()) {
        return WeatherMarkerFace::conditions;
    }
    return loading ? WeatherMarkerFace::loading : WeatherMarkerFace::fetchable;
}

// Knots are rounded to whole numbers for the text, but the force comes from the raw speed, as does
// the box colour, so the two agree.
QString weatherMarkerWindLine(const WeatherHour &hour)
{
    return weatherKnots(hour.windSpeed10m, 0) + QStringLiteral(" kn  Bft ")
           + QString::number(beaufortFromMs(hour.windSpeed10m));
}

QString weatherMarkerAirLine(const WeatherHour &hour)
{
    QString line = QString::number(hour.temperature2m, 'f', 0) + QStringLiteral(" °C");
    // The test is on the raw height, before rounding to one decimal: 0.62 adds "0.6 m", and 0 adds
    // nothing.
    if (hour.waveHeight > 0.0) {
        line += QStringLiteral("  ") + QString::number(hour.waveHeight, 'f', 1) + QStringLiteral(" m");
    }
    return line;
}

void paintWeatherMarker(QPainter &painter,
                        const QSizeF &size,
                        WeatherMarkerFace face,
                        const std::optional<WeatherHour> &hour,
                        qint64 elapsedMs)
{
    // Each way out of this function needs its own restore(), or the changed painter state would
    // leak into whatever is painted next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // The wind box reads `hour` without a further test, so a conditions face without an hour is
    // caught here and drawn as a spinner. In a marker of 100 by 40 the centre is (50, 20) and the
    // ring covers 38 to 62 across and 8 to 32 down.
    if (face == WeatherMarkerFace::loading || (face == WeatherMarkerFace::conditions && !hour.has_value())) {
        const QRectF ring(centre - QPointF(12.0, 12.0), QSizeF(24.0, 24.0));
        mapPaintSpinner(painter, ring, kWeatherMarkerAmber, 2.0, elapsedMs);
        painter.restore();
        return;
    }
    if (face == WeatherMarkerFace::fetchable) {
        // Two icons 2 apart, 6 to the sides and 4 above and below.
        const QSizeF box(6.0 + kWeatherMarkerIcon + 2.0 + kWeatherMarkerIcon + 6.0, 4.0 + kWeatherMarkerIcon + 4.0);
        // The box is 6 + 16 + 2 + 16 + 6 = 46 wide and 24 high. In a marker of 100 by 40 it runs
        // from x = 27 to 73, which puts the icon centres at 41 and 59 and leaves the gap of 2
        // between them.
        const QRectF rect(centre - QPointF(box.width() / 2.0, box.height() / 2.0), box);
        QColor fill = kWeatherMarkerBlueGrey;
        fill.setAlphaF(0.6);
        mapPaintBox(painter, rect, kWeatherMarkerRadius, fill, Qt::white, kWeatherMarkerBorder);
        const double y = rect.center().y();
        mapPaintGlyph(painter,
                      MapIconFont::mdi,
                      u"weatherPartlyCloudy",
                      Qt::white,
                      kWeatherMarkerIcon,
                      QPointF(rect.left() + 6.0 + kWeatherMarkerIcon / 2.0, y));
        mapPaintGlyph(painter,
                      MapIconFont::mdi,
                      u"refresh",
                      Qt::white,
                      kWeatherMarkerIcon,
                      QPointF(rect.right() - 6.0 - kWeatherMarkerIcon / 2.0, y));
        painter.restore();
        return;
    }

    const WeatherHour &now = *hour;
    const QFont windFont = weatherMarkerFont(11, true);
    const QFont airFont = weatherMarkerFont(10, false);
    const QString wind = weatherMarkerWindLine(now);
    const QString air = weatherMarkerAirLine(now);
    const QFontMetricsF windMetrics(windFont);
    const QFontMetricsF airMetrics(airFont);
    // The wider of the two lines sets the box width, and both heights together set the text block,
    // so the box fits its content until the marker size caps it.
    const double textWidth = std::max(windMetrics.horizontalAdvance(wind), airMetrics.horizontalAdvance(air));
    const double textHeight = windMetrics.height() + airMetrics.height();
    // 4 to the sides, 2 above and below; never wider or higher than the marker.
    const double width = std::min(size.width(), 4.0 + kWeatherMarkerIcon + 2.0 + textWidth + 4.0);
    const double height = std::min(size.height(), 2.0 + std::max(kWeatherMarkerIcon, textHeight) + 2.0);
    const QRectF rect(centre - QPointF(width / 2.0, height / 2.0), QSizeF(width, height));
    mapPaintBox(painter,
                rect,
                kWeatherMarkerRadius,
                beaufortColor(beaufortFromMs(now.windSpeed10m)),
                Qt::white,
                kWeatherMarkerBorder);
    // The arrow points where the wind blows to.
    const QPointF arrowCentre(rect.left() + 4.0 + kWeatherMarkerIcon / 2.0, rect.center().y());
    // Moving the origin to the arrow's centre makes it turn on the spot. The direction is where
    // the wind comes from: at 0 the arrow points down, to the south, and at 90 it turns clockwise
    // to point left, to the west. The inner restore() undoes this before the text is placed.
    painter.save();
    painter.translate(arrowCentre);
    painter.rotate(now.windDirection10m);
    mapPaintGlyph(painter, MapIconFont::mdi, u"arrowDown", Qt::white, kWeatherMarkerIcon, QPointF(0.0, 0.0));
    painter.restore();
    const double left = rect.left() + 4.0 + kWeatherMarkerIcon + 2.0;
    // The box reserves 4 on the right but the text may use 1 of it, so an uncapped line has its
    // measured width plus 1 and is not cut by rounding. In a box capped at 100 the text gets 100 -
    // 22 - 3 = 75 and is elided beyond that.
    const double textRight = rect.right() - 3.0;
    // The two lines are centred as one block, with the air line starting where the height of the
    // wind line ends.
    const double top = rect.center().y() - textHeight / 2.0;
    mapPaintElidedText(painter,
                       QRectF(left, top, textRight - left, windMetrics.height()),
                       wind,
                       windFont,
                       Qt::white,
                       Qt::AlignLeft | Qt::AlignVCenter);
    mapPaintElidedText(painter,
                       QRectF(left, top + windMetrics.height(), textRight - left, airMetrics.height()),
                       air,
                       airFont,
                       Qt::white,
                       Qt::AlignLeft | Qt::AlignVCenter);
    painter.restore();
}

MapMarker
weatherMarker(const WeatherMarkerEntry &entry, int index, std::function<void()> tap, std::function<void()> longPress)
{
    MapMarker marker;
    // The key follows the position in the list, so it is unique only within one list and passes to
    // another point when an earlier one is removed.
    marker.key = QStringLiteral("weather_%1").arg(index);
    marker.position = LatLng{entry.position.latitude, entry.position.longitude};
    marker.size = kWeatherMarkerSize;
    marker.alignment = MapMarkerAlignment::center;
    // A spinner while the record is on its way. A record that came without current conditions (the service
    // had none) shows the quiet box rather than spinning for ever; a tap on it says that there is no data.
    const WeatherMarkerFace face = weatherMarkerFace(entry.weather, !entry.weather.has_value());
    // The conditions face implies that both the record and its current hour exist, which makes
    // this access valid.
    const std::optional<WeatherHour> hour =
        face == WeatherMarkerFace::conditions ? entry.weather->currentWeather : std::nullopt;
    // Only the spinner depends on the elapsed time; the other faces stay the same from one paint
    // to the next.
    marker.animated = face == WeatherMarkerFace::loading;
    // Face and hour are captured by value because painting happens later, when `entry` may no
    // longer exist.
    marker.paint = [face, hour](QPainter &painter, const QSizeF &size, qint64 elapsedMs) {
        paintWeatherMarker(painter, size, face, hour, elapsedMs);
    };
    marker.gestures.tap = std::move(tap);
    // The wrapper drops the press position, which the host does not need. It is set only for a
    // callable that exists: a lambda around an empty function would look like a handler and throw
    // when called.
    if (longPress) {
        marker.gestures.longPressStart = [longPress = std::move(longPress)](QPointF) {
            longPress();
        };
    }
    return marker;
}

} // namespace velmar
