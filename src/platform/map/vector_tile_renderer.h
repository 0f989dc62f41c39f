#pragma once

#include "platform/map/vector_style.h"
#include "platform/map/vector_tile.h"
#include "platform/map/web_mercator.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmar
{

// A provider's failure to give the bytes of a tile: a message and an HTTP-like status (404 no such tile,
// 500 the lookup failed).
class VectorTileProviderError : public std::runtime_error
{
public:
    VectorTileProviderError(const QString &message, int statusCode);

    [[nodiscard]] const QString &message() const { return m_message; }

    [[nodiscard]] int statusCode() const { return m_statusCode; }

private:
    QString m_message;
    int m_statusCode;
};

// Where the bytes of the vector tiles of one source come from, for the tiles of its zoom range. GUI
// thread. Tiles above the range are drawn from the tile of the highest zoom, tiles below it not at all.
class VectorTileProvider
{
public:
    VectorTileProvider(int minimumZoom, int maximumZoom);
    virtual ~VectorTileProvider();

    VectorTileProvider(const VectorTileProvider &) = delete;
    VectorTileProvider &operator=(const VectorTileProvider &) = delete;

    [[nodiscard]] int minimumZoom() const { return m_minimumZoom; }

    [[nodiscard]] int maximumZoom() const { return m_maximumZoom; }

    // Tells this provider's tiles from those of any other in the rendered-image cache.
    [[nodiscard]] quint64 cacheId() const { return m_cacheId; }

    // The uncompressed bytes of `tile`; raises VectorTileProviderError when there are none.
    virtual QCoro::Task<QByteArray> provide(TileId tile) = 0;

private:
    int m_minimumZoom;
    int m_maximumZoom;
    quint64 m_cacheId;
};

using VectorTileProviders = QHash<QString, std::shared_ptr<VectorTileProvider>>;

// The decoded data of one source for one rendered tile. When the tile is drawn from a tile of a lower zoom
// (above the provider's range), `zoomShift` is the difference of the zooms and `column`/`row` the place
// of the drawn tile inside the data tile, in drawn-tile units.
struct VectorTileSourceData {
    QString source;
    VectorTile tile;
    int zoomShift = 0;
    int column = 0;
    int row = 0;
};

// The most drawing one tile may cost, in microseconds of one core as estimated from its geometry before each
// call of the painter: a few frames' time, so that no tile keeps a worker for seconds. The tiles of the test
// chart come to at most 2,500 at a pixel ratio of 2 (and take 1 to 4 ms).
inline constexpr double kVectorTileDrawBudget = 50000.0;
// The longest label drawn, in characters; the test chart's longest is 17.
inline constexpr qsizetype kVectorTileMaxLabelLength = 1024;

struct VectorTileRenderResult {
    // Null when nothing was drawn or the tile was refused.
    QImage image;
    // Why the tile was refused (a label longer than kVectorTileMaxLabelLength, drawing beyond
    // kVectorTileDrawBudget); empty when it was drawn.
    QString error;
};

// Draws the tile at `zoom` with `style` into a transparent image of 256 × `pixelRatio` pixels. Any thread.
[[nodiscard]] VectorTileRenderResult renderVectorTile(const VectorStyle &style,
                                                      const std::vector<VectorTileSourceData> &sources,
                                                      int zoom,
                                                      qreal pixelRatio);

// Renders the vector tiles of one style and its providers on a pool of worker threads and keeps the
// images in a cache shared by all renderers, keyed by provider, tile, style and pixel ratio. Lives on the
// GUI thread, which only receives finished images. A tile without data, a failed lookup and a tile that
// does not decode or is refused give a null image: nothing is drawn for it. Refused tiles and left-out
// features are logged as warnings.
class VectorTileRenderer : public QObject
{
    Q_OBJECT

public:
    VectorTileRenderer(std::shared_ptr<const VectorStyle> style,
                       VectorTileProviders providers,
                       QObject *parent = nullptr);
    ~VectorTileRenderer() override;

    [[nodiscard]] const std::shared_ptr<const VectorStyle> &style() const { return m_style; }

    [[nodiscard]] const VectorTileProviders &providers() const { return m_providers; }

    // Asks for the image of `tile`; the answer comes later as tileRendered, once per request that is not
    // cancelled before (a second request while one is running joins it).
    void requestTile(const TileId &tile, qreal pixelRatio);
    // Withdraws the request; work not yet started on a worker thread is skipped.
    void cancelTile(const TileId &tile, qreal pixelRatio);
    // The image of `tile` when the cache has it (a null image for a tile with nothing to draw); nullopt
    // when it has to be rendered.
    [[nodiscard]] std::optional<QImage> cachedImage(const TileId &tile, qreal pixelRatio) const;
    // Whether `tile` lies below every provider's zoom range (nothing would ever be drawn).
    [[nodiscard]] bool isBelowMinimumZoom(int zoom) const;

    // Tests and benchmarks: empties the image cache shared by all renderers.
    static void clearImageCache();

signals:
    void tileRendered(const velmar::TileId &tile, qreal pixelRatio, const QImage &image);

private:
    struct Pending;
    struct Token;

    [[nodiscard]] QString cacheKey(const TileId &tile, qreal pixelRatio) const;
    static QCoro::Task<> load(std::shared_ptr<Token> token,
                              std::shared_ptr<Pending> pending,
                              std::shared_ptr<const VectorStyle> style,
                              VectorTileProviders providers);
    void finish(const std::shared_ptr<Pending> &pending, const QImage &image, bool cacheable);

    std::shared_ptr<const VectorStyle> m_style;
    VectorTileProviders m_providers;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    std::shared_ptr<Token> m_token;
};

} // namespace velmar
