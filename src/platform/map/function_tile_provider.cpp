#include "platform/map/function_tile_provider.h"

#include "platform/map/raster_tile_layer.h"

#include <QThread>

#include <algorithm>
#include <atomic>

namespace velmar
{

// The requests for one tile: how many layers wait for it, and whether the last of them withdrew.
struct FunctionTileProvider::Job {
    int requests = 0;
    std::atomic<bool> cancelled = false;
};

FunctionTileProvider::FunctionTileProvider(TileFunction function, int cachedTiles, QObject *parent)
    : TileProvider(parent)
    , m_function(std::move(function))
    , m_cache(std::max(1, cachedTiles))
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

FunctionTileProvider::~FunctionTileProvider()
{
    for (const auto &job : std::as_const(m_jobs)) {
        job->cancelled = true;
    }
    m_pool.clear();
    m_pool.waitForDone();
}

void FunctionTileProvider::requestTile(const TileId &tile)
{
    auto &job = m_jobs[tile];
    if (job) {
        ++job->requests;
        return;
    }
    job = std::make_shared<Job>();
    job->requests = 1;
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
    const std::shared_ptr<Job> shared = job;
    const TileFunction function = m_function;
    m_pool.start([this, shared, function, tile] {
        if (shared->cancelled) {
            return;
        }
        QImage image;
        try {
            // Made ready to draw here, off the GUI thread.
            image = paintReadyTileImage(function(tile));
        } catch (...) {
            image = QImage(); // a tile the function cannot make is a failed tile
        }
        // The pool is drained in the destructor, so the provider outlives this call.
        QMetaObject::invokeMethod(
            this,
            [this, tile, image] {
                finished(tile, image);
            },
            Qt::QueuedConnection);
    });
}

void FunctionTileProvider::cancelTile(const TileId &tile)
{
    const auto found = m_jobs.find(tile);
    if (found == m_jobs.end()) {
        return;
    }
    if (--(*found)->requests <= 0) {
        (*found)->cancelled = true;
        m_jobs.erase(found);
    }
}

QImage FunctionTileProvider::cachedImage(const TileId &tile) const
{
    const QImage *image = m_cache.object(tile);
    return image != nullptr ? *image : QImage();
}

void FunctionTileProvider::waitForIdle()
{
    m_pool.waitForDone();
}

void FunctionTileProvider::finished(const TileId &tile, const QImage &image)
{
    if (!image.isNull() && !m_cache.contains(tile)) {
        m_cache.insert(tile, new QImage(image));
    }
    const std::shared_ptr<Job> job = m_jobs.take(tile);
    if (!job || job->cancelled) {
        return;
    }
    if (image.isNull()) {
        emit tileFailed(tile);
    } else {
        emit tileReady(tile, image);
    }
}

} // namespace velmar
