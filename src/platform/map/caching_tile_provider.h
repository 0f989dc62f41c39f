#pragma once

#include "platform/map/tile_provider.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmar
{

// The image of a downloaded or stored tile, ready to paint (RGB32 when opaque, else premultiplied ARGB); a
// null image when the bytes are no image or an implausibly large one. Safe to call from any thread.
[[nodiscard]] QImage decodeTileImage(const QByteArray &bytes);

struct CachingTileProviderOptions {
    // The address of a tile: "{z}", "{x}" and "{y}" stand for zoom, column and row (from the north).
    QString urlTemplate;
    // Sent as the User-Agent header; empty sends none of ours.
    QString userAgent;
    // The store of TileCacheBackend that keeps the tiles between runs.
    QString storeName = QStringLiteral("mapCache");
    // Names the service in the store keys: a tile is kept as "<keyPrefix>/z/x/y", never under its address,
    // which may carry a key or token.
    QString keyPrefix;
    // Downloads in flight at once to the service's host (a provider serves one template, so one host);
    // further tiles wait in line.
    int maxDownloadsPerHost = 6;
    // Tries per tile for failures that may pass (no answer, 5xx, 429); the waits between them double.
    int maxAttempts = 3;
    std::chrono::milliseconds firstRetryDelay{500};
    // A download that receives nothing for this long fails (and is tried again).
    std::chrono::milliseconds transferTimeout{20000};
    // Bytes of decoded images kept in memory for cachedImage; the least recently used go first.
    qint64 memoryCacheBytes = 64LL * 1024 * 1024;
    // Where download failures are reported (warning level, address redacted). None: not reported.
    std::function<void(const QString &message)> logWarning;
};

// A tile provider for an online tile service in front of the persistent tile store: a tile held by the
// store is shown from it; a missing one is downloaded with the provider's own network access manager, shown
// and written to the store. Images are decoded on a thread pool into a bounded memory cache. GUI thread.
class CachingTileProvider : public TileProvider
{
    Q_OBJECT

public:
    explicit CachingTileProvider(CachingTileProviderOptions options, QObject *parent = nullptr);
    ~CachingTileProvider() override;

    void requestTile(const TileId &tile) override;
    void cancelTile(const TileId &tile) override;
    [[nodiscard]] QImage cachedImage(const TileId &tile) const override;

    [[nodiscard]] const CachingTileProviderOptions &options() const { return m_options; }

    // The tile's address ("{z}" … filled in).
    [[nodiscard]] QUrl tileUrl(const TileId &tile) const;
    // The tile's key in the store.
    [[nodiscard]] QString storeKey(const TileId &tile) const;

    // Tiles asked for and not yet answered (waiting, reading, downloading or decoding).
    [[nodiscard]] int pendingCount() const { return int(m_entries.size()); }

    // Downloads in flight right now.
    [[nodiscard]] int downloadsInFlight() const { return m_inFlight; }

private:
    enum class Stage { Reading, Queued, Downloading, WaitingToRetry, Decoding };
    struct Entry;

    void post(std::function<void()> action);
    void onStoreRead(const TileId &tile, quint64 ticket, const std::optional<QByteArray> &bytes);
    void enqueue(const TileId &tile);
    void pump();
    void startDownload(const TileId &tile);
    void onDownloadFinished(const TileId &tile, quint64 ticket, QNetworkReply *reply);
    void retryOrFail(const TileId &tile, const QString &reason);
    void fail(const TileId &tile, const QString &reason);
    void decode(const TileId &tile, const QByteArray &bytes, bool fromStore);
    void onDecoded(const TileId &tile, quint64 ticket, const QImage &image, const QByteArray &bytes, bool fromStore);
    void dropEntry(const TileId &tile);
    QNetworkAccessManager &network();

    CachingTileProviderOptions m_options;
    QNetworkAccessManager *m_network = nullptr;
    QHash<TileId, std::shared_ptr<Entry>> m_entries;
    QList<TileId> m_queue;
    int m_inFlight = 0;
    quint64 m_nextTicket = 1;
    mutable QCache<TileId, QImage> m_memory;
};

} // namespace velmar
