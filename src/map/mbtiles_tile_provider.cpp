/*
 * Serves the tiles of an MBTiles file to the map, as decoded images or as vector tile bytes.
 * Lookups are handed to the file's connection, whose worker reads, inflates or decodes; results
 * and warnings then return to the GUI thread. The raster provider merges requests for one tile,
 * keeps decoded images in memory and answers by signal, whereas the vector provider answers each
 * call through its own task or an exception. Missing tiles differ too: raster maps draw a
 * transparent pixel, vector maps report an error. A provider must be opened before use, and its
 * connection is shared with the images it hands out.
 */
#include "map/mbtiles_tile_provider.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/gzip_inflate.h"
#include "platform/map/mbtiles_file.h"

#include <QCoroFuture>

#include <QPointer>

namespace velmar
{
namespace
{

// The MBTiles row of a tile whose row `y` counts from the north.
qint64 tmsRow(int z, int y)
{
    // At zoom 3 there are 8 rows, so y = 2 becomes 8 - 1 - 2 = 5. The shift is done in 64 bits;
    // callers narrow the result to int.
    return (qint64(1) << z) - 1 - y;
}

QString tilePlace(const TileId &tile)
{
    return QStringLiteral("z=%1 x=%2 y=%3").arg(tile.z).arg(tile.x).arg(tile.y);
}

void logWarning(const QString &message)
{
    AppState::instance().logger().warning(message);
}

// A raster tile made on the file's thread, with the warning to log on the GUI thread.
struct MBTilesRasterTile {
    QImage image;
    QString warning;
};

// A missing tile and a failed lookup both end as the transparent pixel, the latter with a warning.
// The warning travels in the result because this runs on the file's thread.
MBTilesRasterTile readRasterTile(MBTilesFile &file, const TileId &tile)
{
    MBTilesRasterTile result;
    std::optional<QByteArray> data;
    try {
        data = file.tileData(tile.z, tile.x, int(tmsRow(tile.z, tile.y)));
    } catch (...) {
        result.warning = QStringLiteral("MBTilesTileProvider - tile lookup ") + tilePlace(tile) + QStringLiteral(": ")
                         + errorText(std::current_exception());
        data.reset();
    }
    // Bytes that are no image, or one larger than an online tile may be, give a null image: the tile fails.
    result.image = decodeTileImage(data ? *data : transparentTilePng());
    return result;
}

// A vector tile read on the file's thread: its bytes, none (no tile), or why the lookup failed.
struct MBTilesVectorTile {
    std::optional<QByteArray> bytes;
    QString error;
};

// A tile that is not there is no error: both fields stay empty, and provide tells the two cases
// apart.
MBTilesVectorTile readVectorTile(MBTilesFile &file, const TileId &tile)
{
    MBTilesVectorTile result;
    try {
        std::optional<QByteArray> data = file.tileData(tile.z, tile.x, int(tmsRow(tile.z, tile.y)));
        // Compression is recognised from the bytes themselves, so one file may mix compressed and
        // plain tiles; plain ones pass through unchanged.
        if (data && isGzip(*data)) {
            GzipInflateResult inflated = gzipInflate(*data);
            if (!inflated.bytes) {
                result.error = inflated.error;
                return result;
            }
            data = std::move(inflated.bytes);
        }
        result.bytes = std::move(data);
    } catch (...) {
        result.error = errorText(std::current_exception());
    }
    return result;
}

} // namespace

// Shared by all requests for one tile until it is answered or cancelled. The flag has its own
// shared pointer because the worker may read it after this entry, or the provider, is gone; it is
// atomic because two threads use it.
struct MBTilesTileProvider::Pending {
    int requests = 0;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

const QByteArray &transparentTilePng()
{
    // 1 × 1, 8-bit RGBA, the pixel (0, 0, 0, 0).
    static const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                                      "1f15c4890000000a49444154789c6300010000050001"
                                                      "0d0a2db40000000049454e44ae426082");
    return png;
}

QString MBTilesTileImage::debugLabel() const
{
    return QStringLiteral("mbtiles ") + tilePlace(TileId{z, x, y});
}

QCoro::Task<QImage> MBTilesTileImage::load() const
{
    // Copied into the coroutine, since this image object may be gone before the lookup finishes;
    // the connection copy keeps the file object alive meanwhile.
    const TileId tile{z, x, y};
    const std::shared_ptr<MBTilesConnection> connection = database;
    MBTilesRasterTile result;
    try {
        QFuture<MBTilesRasterTile> reading = connection->run([tile](MBTilesFile &file) {
            return readRasterTile(file, tile);
        });
        result = co_await reading;
    } catch (...) {
        // Reached when the connection itself fails, as readRasterTile catches its own errors. The
        // caller still gets the transparent tile, whereas requestTile reports such a failure with
        // tileFailed.
        result.warning = QStringLiteral("MBTilesTileProvider - tile lookup ") + tilePlace(tile) + QStringLiteral(": ")
                         + errorText(std::current_exception());
        result.image = decodeTileImage(transparentTilePng());
    }
    if (!result.warning.isEmpty()) {
        logWarning(result.warning);
    }
    co_return result.image;
}

// ---------------------------------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<MBTilesTileProvider>> MBTilesTileProvider::open(QString path)
{
    const std::function<void(const QString &)> warn = logWarning;
    auto database = co_await MBTilesConnection::open(path, warn);
    // The constructor is private, which rules out std::make_shared.
    co_return std::shared_ptr<MBTilesTileProvider>(new MBTilesTileProvider(std::move(database)));
}

// The cache limit is in bytes, so finished must give the byte size of each image as its cost.
MBTilesTileProvider::MBTilesTileProvider(std::shared_ptr<MBTilesConnection> database)
    : m_database(std::move(database))
    , m_cache(qsizetype(CachingTileProviderOptions().memoryCacheBytes))
{
}

MBTilesTileProvider::~MBTilesTileProvider()
{
    // Readings still waiting on the worker see the flag and return without a lookup.
    for (const std::shared_ptr<Pending> &pending : std::as_const(m_pending)) {
        *pending->cancelled = true;
    }
}

QCoro::Task<> MBTilesTileProvider::dispose()
{
    const std::shared_ptr<MBTilesConnection> database = m_database;
    try {
        co_await database->close();
    } catch (...) {
        // Closing errors do not matter: the file is no longer used.
    }
}

MBTilesTileImage MBTilesTileProvider::imageFor(const TileId &tile) const
{
    return MBTilesTileImage{m_database, tile.z, tile.x, tile.y};
}

// Three requests for one tile lead to one reading and one signal, and it takes three cancels to
// drop it.
void MBTilesTileProvider::requestTile(const TileId &tile)
{
    auto &pending = m_pending[tile];
    if (pending) {
        ++pending->requests;
        return;
    }
    pending = std::make_shared<Pending>();
    pending->requests = 1;
    // The pending entry is kept on this path too, so a cancel before the queued call runs still
    // suppresses the signal. The image is copied because the cache may evict its own before then.
    if (const QImage *image = m_cache.object(tile)) {
        // Answered from memory, yet never from inside this call.
        const QImage copy = *image;
        QMetaObject::invokeMethod(
            this,
            [this, tile, copy] {
                finished(tile, copy);
            },
            Qt::QueuedConnection);
        return;
    }
    const std::shared_ptr<std::atomic<bool>> cancelled = pending->cancelled;
    QFuture<MBTilesRasterTile> future = m_database->run([tile, cancelled](MBTilesFile &file) {
        if (*cancelled) {
            return MBTilesRasterTile();
        }
        // Decoded ready to draw, off the GUI thread.
        return readRasterTile(file, tile);
    });
    // The continuations run on this object's thread, where the cache and the pending table may be
    // touched.
    QPointer<MBTilesTileProvider> self(this);
    future
        .then(this,
              [self, tile](const MBTilesRasterTile &result) {
                  if (!result.warning.isEmpty()) {
                      logWarning(result.warning);
                  }
                  if (self) {
                      self->finished(tile, result.image);
                  }
              })
        .onFailed(this, [self, tile] {
            // The file was closed: the tile cannot be had.
            if (self) {
                self->finished(tile, QImage());
            }
        });
}

void MBTilesTileProvider::cancelTile(const TileId &tile)
{
    // A tile that was already answered has no entry, so a late cancel does nothing.
    const auto found = m_pending.find(tile);
    if (found == m_pending.end()) {
        return;
    }
    // With two requests, the first cancel leaves one and the reading goes on; the second sets the
    // flag and forgets the tile.
    if (--(*found)->requests <= 0) {
        *(*found)->cancelled = true;
        m_pending.erase(found);
    }
}

QImage MBTilesTileProvider::cachedImage(const TileId &tile) const
{
    // The lookup also marks the image as recently used, which delays its eviction. The returned
    // QImage shares its pixels and stays valid after eviction.
    const QImage *image = m_cache.object(tile);
    return image != nullptr ? *image : QImage();
}

void MBTilesTileProvider::finished(const TileId &tile, const QImage &image)
{
    // Cached before the check for waiting requests, so an image arriving after its cancel is still
    // kept for later. QCache owns the new QImage and deletes it at once if it alone exceeds the
    // limit.
    if (!image.isNull() && !m_cache.contains(tile)) {
        m_cache.insert(tile, new QImage(image), image.sizeInBytes());
    }
    const std::shared_ptr<Pending> pending = m_pending.value(tile);
    if (!pending || *pending->cancelled) {
        return;
    }
    // Removed before the signal, so that a slot asking for the same tile again starts a new
    // request instead of joining the answered one.
    m_pending.remove(tile);
    if (image.isNull()) {
        emit tileFailed(tile);
    } else {
        emit tileReady(tile, image);
    }
}

// ---------------------------------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<VectorMBTilesTileProvider>>
VectorMBTilesTileProvider::open(QString path, int maxZoom, int minZoom)
{
    const std::function<void(const QString &)> warn = logWarning;
    auto database = co_await MBTilesConnection::open(path, warn);
    // The order of the zooms differs: open takes the maximum first, the constructor the minimum.
    // Both are int, so the compiler would not notice a mix-up.
    co_return std::shared_ptr<VectorMBTilesTileProvider>(
        new VectorMBTilesTileProvider(std::move(database), minZoom, maxZoom));
}

VectorMBTilesTileProvider::VectorMBTilesTileProvider(std::shared_ptr<MBTilesConnection> database,
                                                     int minZoom,
                                                     int maxZoom)
    : VectorTileProvider(minZoom, maxZoom)
    , m_database(std::move(database))
{
}

VectorMBTilesTileProvider::~VectorMBTilesTileProvider() = default;

QCoro::Task<> VectorMBTilesTileProvider::close()
{
    // This copy keeps the connection alive until closing is done, even if the provider is
    // destroyed meanwhile.
    const std::shared_ptr<MBTilesConnection> database = m_database;
    try {
        co_await database->close();
    } catch (...) {
        // Closing errors do not matter: the file is no longer used.
    }
}

QCoro::Task<QByteArray> VectorMBTilesTileProvider::provide(TileId tile)
{
    // Held for the lookup, which may outlive this provider's last other owner.
    const std::shared_ptr<MBTilesConnection> database = m_database;
    MBTilesVectorTile result;
    try {
        QFuture<MBTilesVectorTile> reading = database->run([tile](MBTilesFile &file) {
            return readVectorTile(file, tile);
        });
        result = co_await reading;
    } catch (...) {
        result.error = errorText(std::current_exception());
    }
    // Tested before the bytes, which are also empty after a failure: otherwise a broken lookup
    // would be reported as 404 instead of 500.
    if (!result.error.isEmpty()) {
        logWarning(QStringLiteral("VectorMBTilesTileProvider - tile lookup ") + tilePlace(tile) + QStringLiteral(": ")
                   + result.error);
        throw VectorTileProviderError(QStringLiteral("tile lookup failed: ") + result.error, 500);
    }
    if (!result.bytes) {
        throw VectorTileProviderError(QStringLiteral("no tile at ") + tilePlace(tile), 404);
    }
    // A stored tile of zero length counts as present and is returned empty.
    co_return *result.bytes;
}

} // namespace velmar
