#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmar
{

struct MBTilesFileReading;

// One imported offline map: an MBTiles file copied into the application's own folder ("mbtiles" of the
// application-data folder). Records live in the local table mbtiles_maps.
//
// Thread: the GUI thread (the local database's handle lives there); reading a file runs on a worker.
struct MBTilesMapData {
    QString id; // random UUID given at import
    QString name;
    QString filePath; // absolute path of the application's copy
    QString attribution;
    double minLat = 0.0;
    double maxLat = 0.0;
    double minLng = 0.0;
    double maxLng = 0.0;
    int minZoom = 0;
    int maxZoom = 0;
    // The tile format named by the file; "pbf" marks vector tiles, anything else raster images.
    QString format = QStringLiteral("png");
    qint64 sizeBytes = 0;
    QDateTime importedAt;
    // Drawn instead of the online base map (true) or over it (false).
    bool isBaseLayer = true;

    // The settings key of a cruise's active offline map, followed by the cruise id.
    static constexpr auto kActiveMapKeyPrefix = "mbtiles.activeMapId.";

    // A row of mbtiles_maps by column name, and back (all fourteen columns).
    [[nodiscard]] static MBTilesMapData fromMap(const QVariantMap &row);
    [[nodiscard]] QVariantMap toMap() const;

    // All records, newest import first.
    static QCoro::Task<QList<MBTilesMapData>> loadAll();
    static QCoro::Task<std::optional<MBTilesMapData>> loadById(QString id);
    // Updates the row of the record's id, or inserts it.
    static QCoro::Task<> save(MBTilesMapData record);
    // Deletes the map's file, its row and every cruise's choice of it. Named deleteById because `delete`
    // is a C++ keyword.
    static QCoro::Task<> deleteById(QString id);

    // The active offline map of a cruise ("mbtiles.activeMapId.<cruise>"); a choice naming a map that no
    // longer exists is removed.
    static QCoro::Task<std::optional<MBTilesMapData>> activeFor(QString cruiseId);
    // Stores the choice, or removes it for nothing or an empty id; raises SettingsWriteError when the
    // settings file could not be written (the choice holds for this run all the same).
    static QCoro::Task<> setActive(QString cruiseId, std::optional<QString> id);

    // A new record describing the MBTiles file at `path` (read on a worker thread), or nothing when it is
    // no usable MBTiles file (logged as an error).
    static QCoro::Task<std::optional<MBTilesMapData>> mbTilesMapDataFromFile(QString path);
    // The same, with the reason of a refusal.
    static QCoro::Task<MBTilesFileReading> readFile(QString path);

    // The lines shown after a successful import, in the current language.
    [[nodiscard]] static QString importSummary(const MBTilesMapData &record);
};

// What reading an MBTiles file gives: its record, or nothing and why.
struct MBTilesFileReading {
    std::optional<MBTilesMapData> record;
    // Refused because a sample tile lookup did not answer within its deadline (the file may be built so that
    // its lookups never finish); otherwise a refusal means no usable MBTiles file.
    bool tooSlow = false;
};

// A byte count as a short text: "1023 B", "1.0 KB", "1.0 MB", "1.00 GB" (1 KB = 1024 bytes).
[[nodiscard]] QString formatByteSize(qint64 bytes);

} // namespace velmar
