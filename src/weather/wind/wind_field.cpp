/*
 * Lays a grid of points over a map area, asks the Open-Meteo forecast for the wind at those points
 * in one request and interpolates between them. fetchWindField drives the path: windFieldGrid
 * makes the points, requestUrl writes them into the query, and parse turns the answer into a
 * WindField. Points, answered locations and series are matched by index alone, so the order set by
 * windFieldGrid must survive every step. The WindField methods rely on that same order to find
 * neighbouring points and to work out the spacing.
 */
#include "weather/wind/wind_field.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmar
{

namespace
{

// Guards the floor of a division that should come out whole (8 steps over a width of 8 steps) against the
// rounding of the steps.
constexpr double kWindGridSlack = 1e-9;

// Counts grid lines, not gaps: an extent of 8 with step 1 has 8 gaps and 9 lines. Without the
// slack, a quotient rounded to 7.9999999999 would lose the last line.
int windGridCount(double extent, double step)
{
    return int(std::floor(extent / step + kWindGridSlack)) + 1;
}

// A value of the answer as a number: numbers as they are, texts read as decimals; anything else, and
// values that are not finite, give none.
std::optional<double> windNumber(const QJsonValue &value)
{
    double number = 0.0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// The text of a value for reading it as a time: texts as they are, numbers written out.
QString windValueText(const QJsonValue &value)
{
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble());
    }
    // QJsonDocument holds only arrays and objects, so the value is wrapped in a one-element array
    // and the brackets are cut off again: [true] becomes true.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A member of "hourly" that must be a list: a missing or null one is empty; anything else fails the reading.
QJsonArray windHourlyList(const QJsonObject &hourly, const QString &key)
{
    const QJsonValue value = hourly.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        // Caught in parse, where the message becomes the reason of the failure.
        throw std::runtime_error(QStringLiteral("\"%1\" is not a list").arg(key).toStdString());
    }
    return value.toArray();
}

Logger &windLog()
{
    return AppState::instance().logger();
}

} // namespace

// Starts with 8 gaps across the width, thins both steps by one factor if that gives too many
// points, then centres the lines in the area. The points are pushed row by row, which the index
// arithmetic in WindField depends on.
WindFieldGrid windFieldGrid(const LatLngBounds &bounds)
{
    const double north = bounds.northEast.latitude;
    const double south = bounds.southWest.latitude;
    const double east = bounds.northEast.longitude;
    const double west = bounds.southWest.longitude;
    const double width = east - west;
    const double height = north - south;
    WindFieldGrid grid;
    // Written as negated comparisons so that NaN bounds also give the empty grid.
    if (!(width > 0.0) || !(height > 0.0)) {
        return grid;
    }
    // A degree of longitude shrinks with the cosine of the latitude, so at 60° the rows lie half
    // as many degrees apart as the columns. The lower limit of 0.2 stops the row step from
    // shrinking towards zero near the poles, which would multiply the rows.
    const double c = std::clamp(std::cos((north + south) / 2.0 * std::numbers::pi / 180.0), 0.2, 1.0);
    double lonStep = width / 8.0;
    double latStep = c * lonStep;
    int columns = windGridCount(width, lonStep);
    int rows = windGridCount(height, latStep);
    // Both steps grow by the square root because the number of points falls with its square.
    // Example around the equator, 8° wide and 16° high: 9 × 17 = 153 points, g is about 1.26, and
    // 7 × 13 = 91 points remain.
    if (columns * rows > 96) {
        // Thinned once; the result may still hold a few more than 96 points.
        const double g = std::sqrt(double(columns * rows) / 96.0);
        lonStep *= g;
        latStep *= g;
        columns = windGridCount(width, lonStep);
        rows = windGridCount(height, latStep);
    }
    // After thinning, the lines seldom fill the area exactly; half of the remainder goes on each
    // side. In the example of 8° with 7 columns about 1.262° apart, the first column lies about
    // 0.21° inside the western edge.
    const double firstLatitude = south + (height - (rows - 1) * latStep) / 2.0;
    const double firstLongitude = west + (width - (columns - 1) * lonStep) / 2.0;
    grid.columns = columns;
    grid.rows = rows;
    grid.points.reserve(std::size_t(columns) * std::size_t(rows));
    for (int j = 0; j < rows; ++j) {
        for (int l = 0; l < columns; ++l) {
            grid.points.push_back({firstLatitude + j * latStep, firstLongitude + l * lonStep});
        }
    }
    return grid;
}

double WindField::originLatitude() const
{
    return points.empty() ? 0.0 : points.front().latitude;
}

double WindField::originLongitude() const
{
    return points.empty() ? 0.0 : points.front().longitude;
}

// The point at index `columns` is the first of the second row, so its distance from point 0 is the
// row step. A result of 0 means that there is no second row to measure, and contains() tests for
// it before dividing.
double WindField::latitudeSpacing() const
{
    if (rows < 2 || std::size_t(columns) >= points.size()) {
        return 0.0;
    }
    return points.at(std::size_t(columns)).latitude - points.front().latitude;
}

double WindField::longitudeSpacing() const
{
    if (columns < 2 || points.size() < 2) {
        return 0.0;
    }
    return points.at(1).longitude - points.front().longitude;
}

// Converts the position to grid units, where whole numbers are points. A grid of one row or one
// column contains nothing, since it has no cell to interpolate in; sampleAt relies on this for its
// divisions and for its `- 2` limits.
bool WindField::contains(const LatLng &position) const
{
    const double latSpacing = latitudeSpacing();
    const double lonSpacing = longitudeSpacing();
    if (columns <= 1 || rows <= 1 || latSpacing == 0.0 || lonSpacing == 0.0) {
        return false;
    }
    const double gx = (position.longitude - originLongitude()) / lonSpacing;
    const double gy = (position.latitude - originLatitude()) / latSpacing;
    return gx >= 0.0 && gx <= columns - 1 && gy >= 0.0 && gy <= rows - 1;
}

std::optional<WindFieldPoint> WindField::pointValue(qsizetype point, qsizetype hour) const
{
    if (point < 0 || std::size_t(point) >= series.size()) {
        return std::nullopt;
    }
    const auto &samples = series[std::size_t(point)];
    if (hour < 0 || std::size_t(hour) >= samples.size()) {
        return std::nullopt;
    }
    return samples[std::size_t(hour)];
}

// Bilinear interpolation in the cell around the position. Speed and direction are blended as a
// vector, gusts as plain numbers.
std::optional<WindFieldPoint> WindField::sampleAt(const LatLng &position, int hour) const
{
    if (!contains(position)) {
        return std::nullopt;
    }
    const double gx = (position.longitude - originLongitude()) / longitudeSpacing();
    const double gy = (position.latitude - originLatitude()) / latitudeSpacing();
    // On the last column or row the floor would name a cell beyond the grid. With 9 columns, gx =
    // 8 is held at cell 7, and dx = 1 then puts the full weight on that cell's eastern points.
    const int ix = std::min(int(std::floor(gx)), columns - 2);
    const int iy = std::min(int(std::floor(gy)), rows - 2);
    const qsizetype base = qsizetype(ix) + qsizetype(columns) * iy;
    // South-west, south-east, north-west, north-east; the weights below must keep this order.
    const std::optional<WindFieldPoint> corners[4] = {
        pointValue(base, hour),
        pointValue(base + 1, hour),
        pointValue(base + columns, hour),
        pointValue(base + columns + 1, hour),
    };
    // One missing corner rules out the whole sample, even if its weight would be 0.
    for (const auto &corner : corners) {
        if (!corner) {
            return std::nullopt;
        }
    }
    const double dx = gx - ix;
    const double dy = gy - iy;
    const double weights[4] = {(1 - dx) * (1 - dy), dx * (1 - dy), (1 - dx) * dy, dx * dy};
    double x = 0.0;
    double y = 0.0;
    double gust = 0.0;
    bool allGusts = true;
    for (int k = 0; k < 4; ++k) {
        const WindFieldPoint &corner = *corners[k];
        // Angles cannot be averaged directly: 350° and 10° would give 180°. As vectors, two equal
        // winds of 10 kn from there blend to about 9.85 kn from the north, and opposite winds
        // cancel out.
        const double radians = corner.directionDeg * std::numbers::pi / 180.0;
        x += weights[k] * corner.speedKn * std::cos(radians);
        y += weights[k] * corner.speedKn * std::sin(radians);
        if (corner.gustKn) {
            gust += weights[k] * *corner.gustKn;
        } else {
            // A gust is given only when all four corners have one; a partial sum would come out
            // too low.
            allGusts = false;
        }
    }
    // atan2 answers from -180 to 180, so a west wind arrives as -90 and becomes 270.
    double direction = std::atan2(y, x) * 180.0 / std::numbers::pi;
    if (direction < 0.0) {
        direction += 360.0;
    }
    return WindFieldPoint{std::sqrt(x * x + y * y), direction, allGusts ? std::optional<double>(gust) : std::nullopt};
}

int WindField::nearestHourIndex(const QDateTime &instant) const
{
    if (times.empty()) {
        return 0;
    }
    const qint64 reference = instant.toMSecsSinceEpoch();
    int best = 0;
    qint64 bestDifference = std::abs(times.front().toMSecsSinceEpoch() - reference);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const qint64 difference = std::abs(times[i].toMSecsSinceEpoch() - reference);
        // The strict comparison keeps the first of two equally near times: 10:30 between 10:00 and
        // 11:00 picks 10:00.
        if (difference < bestDifference) {
            best = int(i);
            bestDifference = difference;
        }
    }
    return best;
}

QUrl WindFieldSourceOpenMeteo::requestUrl(const QString &service, const WindFieldGrid &grid)
{
    QStringList latitudes;
    QStringList longitudes;
    latitudes.reserve(qsizetype(grid.points.size()));
    longitudes.reserve(qsizetype(grid.points.size()));
    for (const LatLng &point : grid.points) {
        // Fixed notation avoids exponents in the query; three decimals are about 110 m of
        // latitude, far finer than the grid of a usual view.
        latitudes << QString::number(point.latitude, 'f', 3);
        longitudes << QString::number(point.longitude, 'f', 3);
    }
    QUrl url(service);
    QString path = url.path();
    // A service address may end in slashes or carry a path of its own: "/api/" becomes
    // "/api/v1/forecast", not "/api//v1/forecast".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/v1/forecast"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("latitude"), latitudes.join(u','));
    query.addQueryItem(QStringLiteral("longitude"), longitudes.join(u','));
    query.addQueryItem(QStringLiteral("hourly"), QStringLiteral("wind_speed_10m,wind_direction_10m,wind_gusts_10m"));
    // parse stores speeds and gusts without converting them, so this unit must match speedKn and
    // gustKn.
    query.addQueryItem(QStringLiteral("wind_speed_unit"), QStringLiteral("kn"));
    query.addQueryItem(QStringLiteral("forecast_days"), QStringLiteral("7"));
    // The answer's times carry no zone; parse appends the "Z" on the strength of this parameter.
    query.addQueryItem(QStringLiteral("timezone"), QStringLiteral("UTC"));
    url.setQuery(query);
    return url;
}

// Builds the field from the answer by position: location i belongs to grid point i, entry k to
// hour k. Unusable locations or values leave gaps, whereas a member that is not a list or an
// unreadable time fails the whole answer.
std::shared_ptr<const WindField> WindFieldSourceOpenMeteo::parse(
    const QByteArray &body, const LatLngBounds &bounds, double zoom, const WindFieldGrid &grid, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return std::shared_ptr<const WindField>();
    };
    // Checked before parsing, so that an oversized body is never expanded into a JSON tree.
    if (body.size() > kMaxAnswerBytes) {
        return fail(QStringLiteral("answer of %1 bytes is too large").arg(body.size()));
    }
    QJsonParseError jsonError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &jsonError);
    if (jsonError.error != QJsonParseError::NoError) {
        return fail(jsonError.errorString() + QStringLiteral(" at offset ") + QString::number(jsonError.offset));
    }
    // One location comes as one object, several as a list of objects in the order of the coordinates.
    QJsonArray locations;
    if (document.isArray()) {
        locations = document.array();
    } else {
        locations.append(document.object());
    }

    auto field = std::make_shared<WindField>();
    field->bounds = bounds;
    field->zoom = zoom;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    // Every point gets its list up front, so a point without an answer keeps an empty one and
    // pointValue reports it as missing.
    field->series.resize(grid.points.size());
    bool timesTaken = false;
    try {
        for (std::size_t i = 0; i < grid.points.size(); ++i) {
            // Fewer locations than points is no failure; the remaining points stay without
            // samples.
            if (qsizetype(i) >= locations.size()) {
                break;
            }
            const QJsonValue location = locations.at(qsizetype(i));
            if (!location.isObject() || !location.toObject().value(QStringLiteral("hourly")).isObject()) {
                continue;
            }
            const QJsonObject hourly = location.toObject().value(QStringLiteral("hourly")).toObject();
            const QJsonArray time = windHourlyList(hourly, QStringLiteral("time"));
            const QJsonArray speed = windHourlyList(hourly, QStringLiteral("wind_speed_10m"));
            const QJsonArray direction = windHourlyList(hourly, QStringLiteral("wind_direction_10m"));
            const QJsonArray gust = windHourlyList(hourly, QStringLiteral("wind_gusts_10m"));
            // The first location with a non-empty time list sets the times for the whole field;
            // the lists of later locations only set how many samples their points get.
            if (!timesTaken && !time.isEmpty()) {
                field->times.reserve(std::size_t(time.size()));
                for (const QJsonValue &entry : time) {
                    const QString text = windValueText(entry);
                    QDateTime instant = QDateTime::fromString(text + u'Z', Qt::ISODate);
                    if (!instant.isValid()) {
                        throw std::runtime_error(QStringLiteral("unreadable time \"%1\"").arg(text).toStdString());
                    }
                    field->times.push_back(instant.toUTC());
                }
                timesTaken = true;
            }
            auto &samples = field->series[i];
            samples.reserve(std::size_t(time.size()));
            for (qsizetype k = 0; k < time.size(); ++k) {
                // The value lists may be shorter than the time list; hours beyond their end count
                // as missing.
                const auto speedKn = k < speed.size() ? windNumber(speed.at(k)) : std::nullopt;
                const auto directionDeg = k < direction.size() ? windNumber(direction.at(k)) : std::nullopt;
                const auto gustKn = k < gust.size() ? windNumber(gust.at(k)) : std::nullopt;
                if (!speedKn || !directionDeg) {
                    // The empty entry holds the place of the hour; skipping it would shift all
                    // later samples of this point to earlier times.
                    samples.emplace_back(std::nullopt);
                } else {
                    samples.emplace_back(WindFieldPoint{*speedKn, *directionDeg, gustKn});
                }
            }
        }
    } catch (const std::exception &failure) {
        return fail(QString::fromUtf8(failure.what()));
    }
    return field;
}

// The bounds come by value because a coroutine keeps only its own copies across co_await; a
// reference could outlive the caller's object. Each failure ends in a null field, which is how the
// caller recognises it.
QCoro::Task<std::shared_ptr<const WindField>> WindFieldSourceOpenMeteo::fetchWindField(LatLngBounds bounds, double zoom)
{
    // The same grid serves the request and parse, since the answer is matched to it by index.
    const WindFieldGrid grid = windFieldGrid(bounds);
    if (grid.points.empty()) {
        co_return std::shared_ptr<const WindField>();
    }
    const QUrl url = requestUrl(deployment::value(deployment::weatherForecastUrl), grid);
    const HttpResponse response = co_await httpGet(url, std::chrono::milliseconds(kTimeout));
    if (!response.answered()) {
        windLog().warning(QStringLiteral("WindFieldSourceOpenMeteo transport: ") + response.errorText);
        co_return std::shared_ptr<const WindField>();
    }
    if (response.status != 200) {
        windLog().warning(QStringLiteral("WindFieldSourceOpenMeteo HTTP ") + QString::number(response.status)
                          + QStringLiteral(": ") + QString::fromUtf8(response.body));
        co_return std::shared_ptr<const WindField>();
    }
    QString error;
    auto field = parse(response.body, bounds, zoom, grid, &error);
    if (!field) {
        windLog().warning(QStringLiteral("WindFieldSourceOpenMeteo parse: ") + error);
    }
    co_return field;
}

} // namespace velmar
