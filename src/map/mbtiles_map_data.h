#pragma once

#include <QDateTime>
#include <QString>

namespace velmar
{

// One imported offline map: an MBTiles file copied into the application's own folder.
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
};

} // namespace velmar
