#pragma once

#include "platform/map/web_mercator.h"

#include <QImage>
#include <QObject>

namespace velmar
{

// Where a raster layer's tile images come from. Lives on the GUI thread and answers asynchronously (never
// from inside requestTile). One provider may serve several layers and maps at once: requests are counted
// per tile, and a tile is dropped only when every request for it has been cancelled.
class TileProvider : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Asks for the image of `tile`; the answer comes as tileReady or tileFailed.
    virtual void requestTile(const TileId &tile) = 0;
    // Withdraws one request for `tile` (the layer no longer shows it). A request waiting for its turn is
    // dropped, a download in flight is aborted, once no request for the tile is left.
    virtual void cancelTile(const TileId &tile) = 0;
    // The decoded image of `tile` when it is at hand in memory right now; a null image otherwise.
    [[nodiscard]] virtual QImage cachedImage(const TileId &tile) const = 0;

signals:
    void tileReady(const velmar::TileId &tile, const QImage &image);
    // The tile cannot be had (after the provider's own retries); a later request may try again.
    void tileFailed(const velmar::TileId &tile);
};

} // namespace velmar
