/*
 * Turns an MBTiles file into a record of an offline map, keeps such records in a local table and
 * remembers which map each cruise shows. Reading runs on a worker thread and only fills a record;
 * a row exists once save has been called with it. Rows come back through fromMap, whose keys must
 * match those of toMap. The choice of a cruise lives in the settings rather than in the table, so
 * deleteById and activeFor clear choices whose map is gone. Database, settings and log are used
 * outside the worker function, which hands its failures back as text.
 */
#include "map/mbtiles_map_data.h"

#include "app/app_state.h"
#include "backend/local_database.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/mbtiles_file.h"
#include "platform/map/web_mercator.h"
#include "platform/settings/settings_store.h"

#include <QCoroFuture>

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmar
{
namespace
{

const QString kTable = QStringLiteral("mbtiles_maps");

// setActive and activeFor both build their key here, and deleteById finds the choices of all
// cruises by the same prefix, so the cruise id must stay at the end.
QString activeKey(const QString &cruiseId)
{
    return QLatin1String(MBTilesMapData::kActiveMapKeyPrefix) + cruiseId;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A zoom level named by the file ("minzoom", "maxzoom"), within the maps' zoom range; `fallback` when the
// text is no integer.
int mbtilesZoomLevel(const QString &text, int fallback)
{
    // A key missing from the metadata arrives as empty text, which toInt rejects, so it takes the
    // fallback too. The fallback itself is not clamped.
    bool ok = false;
    const int zoom = text.toInt(&ok);
    return ok ? std::clamp(zoom, kMapMinZoom, kMapMaxZoom) : fallback;
}

// The tile at the map's lowest zoom that holds the middle of its bounds: one a real file has, or at least
// one that its lookup must look for. Its row counts from the south, as the file stores it.
struct MBTilesSampleTile {
    int zoom = 0;
    int column = 0;
    int tmsRow = 0;
};

// The row is flipped because the projection counts from the north. At zoom 2 the last index is 3,
// so row 1 from the north becomes 3 - 1 = 2 in the file.
MBTilesSampleTile mbtilesSampleTile(const MBTilesMapData &record)
{
    // Halving before adding keeps two huge finite bounds from overflowing to infinity; the clamp
    // then brings the centre into the range that the projection is given.
    const auto middle = [](double a, double b, double limit) {
        return std::clamp(a / 2.0 + b / 2.0, -limit, limit);
    };
    const LatLng centre{middle(record.minLat, record.maxLat, kMapMaxLatitude),
                        middle(record.minLng, record.maxLng, 180.0)};
    const QPointF pixel = mapProject(centre, record.minZoom);
    // Highest column and row index at this zoom: 0 at zoom 0, 7 at zoom 3.
    const double last = std::exp2(record.minZoom) - 1.0;
    MBTilesSampleTile tile;
    tile.zoom = record.minZoom;
    // Clamped while still a double, since converting an out-of-range double to int is undefined.
    // It also pulls a centre on the eastern edge, which would land one column past the end, back
    // onto the last one.
    tile.column = int(std::clamp(std::floor(pixel.x() / kMapTileSize), 0.0, last));
    tile.tmsRow = int(last - std::clamp(std::floor(pixel.y() / kMapTileSize), 0.0, last));
    return tile;
}

// What reading a file gives back to the GUI thread: the reading, and the text of a failure.
struct MBTilesFileAttempt {
    MBTilesFileReading reading;
    QString error;
};

// Runs on a worker thread and lets no exception out: a failure comes back as an empty record plus
// its text, so that the caller can log it on its own thread.
MBTilesFileAttempt readMBTilesFile(const QString &path)
{
    MBTilesFileAttempt attempt;
    try {
        MBTilesFile file(path);
        const QHash<QString, QString> metadata = file.metadata();
        MBTilesMapData record;
        record.name = metadata.value(QStringLiteral("name"));
        // Covers a missing and an empty name alike. Only the last suffix is dropped:
        // "coast.v2.mbtiles" becomes "coast.v2".
        if (record.name.isEmpty()) {
            record.name = QFileInfo(path).completeBaseName();
        }
        record.attribution = metadata.value(QStringLiteral("attribution"));
        // The default applies only when the key is absent; an empty format in the file stays
        // empty.
        record.format = metadata.value(QStringLiteral("format"), QStringLiteral("png"));
        // West, south, east, north.
        std::array<double, 4> bounds{-180.0, -85.0, 180.0, 85.0};
        // Without exactly four parts the world bounds above stay. A part that is no number keeps
        // its own default: "4,50,x,54" gives west 4, south 50, east 180, north 54.
        if (metadata.contains(QStringLiteral("bounds"))) {
            const QStringList parts = metadata.value(QStringLiteral("bounds")).split(QLatin1Char(','));
            if (parts.size() == 4) {
                std::array<double, 4> parsed = bounds;
                bool finite = true;
                for (size_t i = 0; i < parsed.size(); ++i) {
                    bool ok = false;
                    const double value = parts.at(qsizetype(i)).trimmed().toDouble(&ok);
                    if (ok) {
                        parsed[i] = value;
                        finite = finite && std::isfinite(value);
                    }
                }
                // "nan" and "inf" read as numbers, yet are no bounds (nor can they be stored).
                if (finite) {
                    bounds = parsed;
                }
            }
        }
        record.minLng = bounds[0];
        record.minLat = bounds[1];
        record.maxLng = bounds[2];
        record.maxLat = bounds[3];
        const int minZoom = mbtilesZoomLevel(metadata.value(QStringLiteral("minzoom")), 0);
        const int maxZoom = mbtilesZoomLevel(metadata.value(QStringLiteral("maxzoom")), 20);
        // Puts a swapped pair in order, so minZoom never exceeds maxZoom: a file naming 12 and 8
        // gives 8 to 12.
        record.minZoom = std::min(minZoom, maxZoom);
        record.maxZoom = std::max(minZoom, maxZoom);
        record.sizeBytes = QFileInfo(path).size();
        // Drawn anew at each reading, so reading the same file twice describes two separate maps.
        record.id = newUuid();
        record.importedAt = QDateTime::currentDateTime();
        record.isBaseLayer = true;
        record.filePath = path;
        // One lookup as the map will make them: a file whose lookups never finish is refused here rather
        // than keeping the map's reader busy for ever.
        const MBTilesSampleTile sample = mbtilesSampleTile(record);
        (void)file.tileData(sample.zoom, sample.column, sample.tmsRow);
        // Set last, after the sample lookup: a throw in any step above leaves the record empty,
        // which is how readFile recognises a refusal. A sample tile that is merely absent does not
        // refuse the file.
        attempt.reading.record = record;
    } catch (const sqlite::Error &failure) {
        // Only an interrupted lookup counts as too slow; other SQLite errors, and the exceptions
        // caught below, leave the flag false.
        attempt.reading.tooSlow = failure.wasInterrupted();
        attempt.error = failure.text();
    } catch (...) {
        attempt.error = errorText(std::current_exception());
    }
    return attempt;
}

// A null or non-numeric value gives 0.0, as QVariant converts it.
double numberOf(const QVariant &value)
{
    return value.toDouble();
}

} // namespace

MBTilesMapData MBTilesMapData::fromMap(const QVariantMap &row)
{
    MBTilesMapData record;
    record.id = row.value(QStringLiteral("id")).toString();
    record.name = row.value(QStringLiteral("name")).toString();
    record.filePath = row.value(QStringLiteral("filePath")).toString();
    record.attribution = row.value(QStringLiteral("attribution")).toString();
    record.minLat = numberOf(row.value(QStringLiteral("minLat")));
    record.maxLat = numberOf(row.value(QStringLiteral("maxLat")));
    record.minLng = numberOf(row.value(QStringLiteral("minLng")));
    record.maxLng = numberOf(row.value(QStringLiteral("maxLng")));
    record.minZoom = row.value(QStringLiteral("minZoom")).toInt();
    record.maxZoom = row.value(QStringLiteral("maxZoom")).toInt();
    record.format = row.value(QStringLiteral("format")).toString();
    // Goes through double, which holds whole byte counts exactly up to 2^53.
    record.sizeBytes = qint64(row.value(QStringLiteral("sizeBytes")).toDouble());
    record.importedAt = QDateTime::fromString(row.value(QStringLiteral("imported_at")).toString(), Qt::ISODateWithMs);
    // Keeps importedAt valid for a row whose date is missing or unreadable. Only the record
    // changes; the stored text stays until the record is saved.
    if (!record.importedAt.isValid()) {
        record.importedAt = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    }
    record.isBaseLayer = row.value(QStringLiteral("is_base_layer")).toLongLong() != 0;
    return record;
}

// The date is written as ISO text from the year down to the milliseconds, so the text sort in
// loadAll follows the date. The flag is stored as 1 or 0, and fromMap takes any non-zero number as
// true.
QVariantMap MBTilesMapData::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("filePath"), filePath},
        {QStringLiteral("attribution"), attribution},
        {QStringLiteral("minLat"), minLat},
        {QStringLiteral("maxLat"), maxLat},
        {QStringLiteral("minLng"), minLng},
        {QStringLiteral("maxLng"), maxLng},
        {QStringLiteral("minZoom"), minZoom},
        {QStringLiteral("maxZoom"), maxZoom},
        {QStringLiteral("format"), format},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("imported_at"), importedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("is_base_layer"), isBaseLayer ? 1 : 0},
    };
}

QCoro::Task<QList<MBTilesMapData>> MBTilesMapData::loadAll()
{
    QList<MBTilesMapData> records;
    // The query runs at once on the calling thread; nothing is awaited here, although the result
    // is a task.
    const sqlite::Rows rows =
        LocalDatabase::instance().database().query(kTable, {}, {}, {}, QStringLiteral("imported_at DESC"));
    for (const sqlite::Row &row : rows) {
        records << fromMap(row);
    }
    co_return records;
}

QCoro::Task<std::optional<MBTilesMapData>> MBTilesMapData::loadById(QString id)
{
    const sqlite::Rows rows = LocalDatabase::instance().database().query(kTable, {}, QStringLiteral("id = ?"), {id});
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return fromMap(rows.first());
}

QCoro::Task<> MBTilesMapData::save(MBTilesMapData record)
{
    sqlite::Database &database = LocalDatabase::instance().database();
    const QVariantMap values = record.toMap();
    // Zero updated rows means that the id is new. SQLite also counts a matched row whose values
    // stay the same, so saving an unchanged record again does not fall through to the insert.
    if (database.update(kTable, values, QStringLiteral("id = ?"), {record.id}) == 0) {
        database.insert(kTable, values);
    }
    co_return;
}

QCoro::Task<> MBTilesMapData::deleteById(QString id)
{
    // Loaded before the row goes, because only the row knows the path of the file. With an unknown
    // id the file step is skipped, yet the settings are still cleared below.
    const std::optional<MBTilesMapData> record = co_await loadById(id);
    if (record) {
        QFile file(record->filePath);
        // A file already gone is passed over silently, and one that cannot be removed is only
        // logged: the row is deleted in either case.
        if (file.exists() && !file.remove()) {
            AppState::instance().logger().warning(QStringLiteral("MBTilesMapData - delete file: ")
                                                  + file.errorString());
        }
    }
    LocalDatabase::instance().deleteRows(kTable, QStringLiteral("id = ?"), {id});
    SettingsStore &preferences = AppState::instance().preferences();
    // A list taken beforehand, since the loop removes keys from the store while walking through
    // them.
    const QStringList keys = preferences.keys();
    for (const QString &key : keys) {
        // Other settings, and cruises that chose another map, are left alone. A key without a
        // value compares unequal to the id.
        if (key.startsWith(QLatin1String(kActiveMapKeyPrefix)) && preferences.getString(key) == id) {
            warnUnlessSettingWritten(AppState::instance().logger(), co_await preferences.remove(key), key);
        }
    }
}

QCoro::Task<std::optional<MBTilesMapData>> MBTilesMapData::activeFor(QString cruiseId)
{
    const QString key = activeKey(cruiseId);
    const QString id = AppState::instance().preferences().getString(key).value_or(QString());
    if (id.isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<MBTilesMapData> record = co_await loadById(id);
    // A failed removal is only logged, and the caller gets no map all the same; the next call then
    // meets the stale choice again.
    if (!record) {
        warnUnlessSettingWritten(
            AppState::instance().logger(), co_await AppState::instance().preferences().remove(key), key);
    }
    co_return record;
}

// The id is not checked against the table; activeFor does that when the choice is read. Unlike the
// clean-up there, a failed write is raised here, because the caller asked for this change.
QCoro::Task<> MBTilesMapData::setActive(QString cruiseId, std::optional<QString> id)
{
    const QString key = activeKey(cruiseId);
    SettingsStore &preferences = AppState::instance().preferences();
    const bool written =
        id && !id->isEmpty() ? co_await preferences.setString(key, *id) : co_await preferences.remove(key);
    requireSettingWritten(written, key);
}

// Drops the tooSlow flag, so a caller that must tell a slow file from an unusable one needs
// readFile.
QCoro::Task<std::optional<MBTilesMapData>> MBTilesMapData::mbTilesMapDataFromFile(QString path)
{
    const MBTilesFileReading reading = co_await readFile(path);
    co_return reading.record;
}

QCoro::Task<MBTilesFileReading> MBTilesMapData::readFile(QString path)
{
    // The path is copied into the worker's call. The coroutine waits without blocking its thread
    // and resumes there to write the log.
    QFuture<MBTilesFileAttempt> future = QtConcurrent::run(readMBTilesFile, path);
    const MBTilesFileAttempt attempt = co_await future;
    // A file that cannot be read is the file's fault, and the importer says so in plain words; the raw cause
    // only goes to the log.
    if (!attempt.reading.record) {
        AppState::instance().logger().warning(QStringLiteral("MBTilesMapData - mbTilesMapDataFromFile: ")
                                              + attempt.error);
    }
    co_return attempt.reading;
}

// Name, size, zoom and area are given for each record; source and style lines only where they
// apply. The area runs from the south-west to the north-east corner, latitude first, as in
// "54.100,7.500 → 55.000,9.250".
QString MBTilesMapData::importSummary(const MBTilesMapData &record)
{
    const AppTexts &texts = AppState::instance().texts;
    const auto coordinate = [](double value) {
        return QString::number(value, 'f', 3);
    };
    QStringList lines;
    lines << record.name;
    lines << texts.size + QStringLiteral(": ") + formatByteSize(record.sizeBytes);
    lines << texts.zoom + QStringLiteral(": ") + QString::number(record.minZoom) + QChar(0x2013)
                 + QString::number(record.maxZoom);
    lines << texts.area + QStringLiteral(": ") + coordinate(record.minLat) + QLatin1Char(',')
                 + coordinate(record.minLng) + QStringLiteral(" \u2192 ") + coordinate(record.maxLat) + QLatin1Char(',')
                 + coordinate(record.maxLng);
    if (!record.attribution.isEmpty()) {
        lines << texts.source + QStringLiteral(": ") + record.attribution;
    }
    if (record.format == QLatin1String("pbf")) {
        lines << texts.renderedBuiltS52Style;
    }
    return lines.join(QLatin1Char('\n'));
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575, one byte short of a
// megabyte, still shows as "1024.0 KB".
QString formatByteSize(qint64 bytes)
{
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = kKilo * 1024;
    constexpr qint64 kGiga = kMega * 1024;
    if (bytes < kKilo) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMega) {
        return QString::number(double(bytes) / double(kKilo), 'f', 1) + QStringLiteral(" KB");
    }
    if (bytes < kGiga) {
        return QString::number(double(bytes) / double(kMega), 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(double(bytes) / double(kGiga), 'f', 2) + QStringLiteral(" GB");
}

} // namespace velmar
