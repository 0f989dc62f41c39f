/*
 * Delivers map tiles from the first source that has them: the memory cache, the tile store, then a
 * download. A tile in progress has one entry in m_entries, whose stage moves from reading through
 * queued and downloading to decoding, with a wait before a repeated download. Callbacks carry the
 * entry's ticket and act on the entry only if tile, ticket and stage still match, so cancelling
 * mostly means removing the entry. Decoding runs on a worker thread; its result fills the caches
 * and ends in tileReady or tileFailed. m_inFlight counts the running downloads, and pump() starts
 * queued ones as slots come free.
 */
#include "platform/map/caching_tile_provider.h"

#include "platform/http/http_client.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/tile_cache.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtConcurrent>

namespace velmar
{
namespace
{

// Tiles are 256 or 512 pixels wide; anything far beyond that is not a tile and is not decoded.
constexpr int kLargestTileSide = 4096;

} // namespace

QImage decodeTileImage(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The size is asked for before the pixels are decoded, so an oversized image is turned down
    // without allocating memory for it. Some formats cannot tell their size in advance, which is
    // why it is checked again after reading. A side of 4096 passes, 4097 does not.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kLargestTileSide || size.height() > kLargestTileSide)) {
        return {};
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() > kLargestTileSide || image.height() > kLargestTileSide) {
        return {};
    }
    // Made ready to draw here, on the decoding thread, not when it arrives on the GUI thread.
    return paintReadyTileImage(image);
}

struct CachingTileProvider::Entry {
    // Tells this entry from a later one of the same tile, so that late answers are recognised.
    quint64 ticket = 0;
    // How many requestTile() calls share this entry. One signal answers them all, and the work is
    // dropped only when cancelTile() has brought the count down to zero.
    int requests = 0;
    Stage stage = Stage::Reading;
    // Downloads started so far, compared with maxAttempts after a failure.
    int attempts = 0;
    QPointer<QNetworkReply> reply;
};

CachingTileProvider::CachingTileProvider(CachingTileProviderOptions options, QObject *parent)
    : TileProvider(parent)
    , m_options(std::move(options))
{
    // With a limit below one, pump() would never start a download and queued tiles would wait for
    // ever.
    m_options.maxDownloadsPerHost = qMax(1, m_options.maxDownloadsPerHost);
    m_options.maxAttempts = qMax(1, m_options.maxAttempts);
    // The cost unit is bytes, matching the sizeInBytes() given on insertion.
    m_memory.setMaxCost(qsizetype(qMax<qint64>(0, m_options.memoryCacheBytes)));
}

CachingTileProvider::~CachingTileProvider()
{
    m_entries.clear();
    m_queue.clear();
    if (m_network != nullptr) {
        // Aborting emits `finished`; this object must not hear it any more.
        for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>()) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

// Created at the first download, so a provider served from its caches alone never makes one.
QNetworkAccessManager &CachingTileProvider::network()
{
    if (m_network == nullptr) {
        m_network = new QNetworkAccessManager(this);
    }
    return *m_network;
}

QUrl CachingTileProvider::tileUrl(const TileId &tile) const
{
    QString text = m_options.urlTemplate;
    text.replace(QStringLiteral("{z}"), QString::number(tile.z));
    text.replace(QStringLiteral("{x}"), QString::number(tile.x));
    text.replace(QStringLiteral("{y}"), QString::number(tile.y));
    return QUrl(text);
}

// The prefix keeps apart the tiles of providers that share a store name.
QString CachingTileProvider::storeKey(const TileId &tile) const
{
    return m_options.keyPrefix.isEmpty() ? tile.path() : m_options.keyPrefix + QLatin1Char('/') + tile.path();
}

// Runs the action from the event loop, after the caller has returned. If this object is destroyed
// first, the action is dropped.
void CachingTileProvider::post(std::function<void()> action)
{
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

// An invalid tile or a memory hit is answered through post(), so the caller never gets the signal
// inside this call. Such answers make no entry, so cancelTile() cannot call them back.
void CachingTileProvider::requestTile(const TileId &tile)
{
    if (!tile.isValid()) {
        post([this, tile] {
            emit tileFailed(tile);
        });
        return;
    }
    if (const QImage *image = m_memory.object(tile)) {
        // The image is captured by value because the cache may evict its own copy before the
        // action runs.
        post([this, tile, image = *image] {
            emit tileReady(tile, image);
        });
        return;
    }
    if (const auto it = m_entries.constFind(tile); it != m_entries.constEnd()) {
        // The tile is already under way; this request joins it and shares its result.
        ++(*it)->requests;
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->ticket = m_nextTicket++;
    entry->requests = 1;
    entry->stage = Stage::Reading;
    m_entries.insert(tile, entry);
    const quint64 ticket = entry->ticket;
    TileCacheBackend::instance().readTileAsync(
        m_options.storeName, storeKey(tile), this, [this, tile, ticket](const std::optional<QByteArray> &bytes) {
            onStoreRead(tile, ticket, bytes);
        });
}

void CachingTileProvider::cancelTile(const TileId &tile)
{
    const auto it = m_entries.find(tile);
    if (it == m_entries.end()) {
        return;
    }
    // This copy keeps the entry alive after it is erased from the map below.
    const std::shared_ptr<Entry> entry = *it;
    if (--entry->requests > 0) {
        return;
    }
    // Must come before the abort: aborting emits `finished`, and with the entry still in place
    // that would count as a failed download and be retried.
    m_entries.erase(it);
    switch (entry->stage) {
    case Stage::Queued:
        m_queue.removeOne(tile);
        break;
    case Stage::Downloading:
        if (entry->reply) {
            entry->reply->abort(); // its `finished` finds no entry and only frees the slot
        }
        break;
    case Stage::Reading:
    case Stage::WaitingToRetry:
    case Stage::Decoding:
        // The answer, when it comes, finds no entry; a decoded image still goes into the memory cache.
        break;
    }
}

QImage CachingTileProvider::cachedImage(const TileId &tile) const
{
    const QImage *image = m_memory.object(tile);
    return image != nullptr ? *image : QImage();
}

// If a tile is requested with ticket 5, cancelled and requested again with ticket 6, the late
// answer for 5 finds ticket 6 here and is ignored.
void CachingTileProvider::onStoreRead(const TileId &tile, quint64 ticket, const std::optional<QByteArray> &bytes)
{
    const auto it = m_entries.constFind(tile);
    if (it == m_entries.constEnd() || (*it)->ticket != ticket || (*it)->stage != Stage::Reading) {
        return;
    }
    if (bytes) {
        (*it)->stage = Stage::Decoding;
        decode(tile, *bytes, true);
    } else {
        enqueue(tile);
    }
}

void CachingTileProvider::enqueue(const TileId &tile)
{
    const auto it = m_entries.constFind(tile);
    if (it == m_entries.constEnd()) {
        return;
    }
    (*it)->stage = Stage::Queued;
    m_queue.append(tile);
    pump();
}

void CachingTileProvider::pump()
{
    // With a limit of 2, one download running and three tiles queued, one tile starts and two stay
    // queued. The limit covers all downloads of this provider together.
    while (m_inFlight < m_options.maxDownloadsPerHost && !m_queue.isEmpty()) {
        const TileId tile = m_queue.takeFirst();
        const auto it = m_entries.constFind(tile);
        if (it != m_entries.constEnd() && (*it)->stage == Stage::Queued) {
            startDownload(tile);
        }
    }
}

// Needs an existing entry for the tile, which pump() has checked.
void CachingTileProvider::startDownload(const TileId &tile)
{
    const std::shared_ptr<Entry> entry = m_entries.value(tile);
    QNetworkRequest request(tileUrl(tile));
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(m_options.transferTimeout.count()));
    if (!m_options.userAgent.isEmpty()) {
        request.setHeader(QNetworkRequest::UserAgentHeader, m_options.userAgent);
    }
    entry->stage = Stage::Downloading;
    ++entry->attempts;
    // Takes a slot, which onDownloadFinished() gives back, also after an abort.
    ++m_inFlight;
    QNetworkReply *reply = network().get(request);
    entry->reply = reply;
    const quint64 ticket = entry->ticket;
    connect(reply, &QNetworkReply::finished, this, [this, tile, ticket, reply] {
        onDownloadFinished(tile, ticket, reply);
    });
}

void CachingTileProvider::onDownloadFinished(const TileId &tile, quint64 ticket, QNetworkReply *reply)
{
    reply->deleteLater();
    // The slot is freed before any branch, so that the pump() calls below can use it. Decoding and
    // waiting for a retry hold no slot.
    --m_inFlight;
    const auto it = m_entries.constFind(tile);
    const bool current = it != m_entries.constEnd() && (*it)->ticket == ticket && (*it)->stage == Stage::Downloading;
    if (!current) {
        pump(); // cancelled: the slot is free again
        return;
    }
    (*it)->reply = nullptr;
    // Without an HTTP answer the attribute is missing and the status becomes 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && reply->error() == QNetworkReply::NoError) {
        (*it)->stage = Stage::Decoding;
        decode(tile, reply->readAll(), false);
    } else if (status == 0 || status == 200 || status == 408 || status == 429 || status >= 500) {
        // No answer, an answer cut off, or a service that is busy: worth another try.
        const QString reason = status == 0 || status == 200 ? redactedText(reply->errorString(), reply->request().url())
                                                            : QStringLiteral("HTTP %1").arg(status);
        retryOrFail(tile, reason);
    } else {
        // Refused or not there; trying again would not change it. A 404 is how overlays say "nothing here",
        // too common to be worth a log line.
        fail(tile, status == 404 ? QString() : QStringLiteral("HTTP %1").arg(status));
    }
    pump();
}

void CachingTileProvider::retryOrFail(const TileId &tile, const QString &reason)
{
    const std::shared_ptr<Entry> entry = m_entries.value(tile);
    if (entry->attempts >= m_options.maxAttempts) {
        fail(tile, reason);
        return;
    }
    entry->stage = Stage::WaitingToRetry;
    // The delay doubles with each attempt: a first delay of 500 ms gives 500, 1000, then 2000 ms.
    // The cap on the shift keeps the factor within an int.
    const auto delay = m_options.firstRetryDelay * (1 << qMin(entry->attempts - 1, 16));
    const quint64 ticket = entry->ticket;
    QTimer::singleShot(delay, this, [this, tile, ticket] {
        const auto it = m_entries.constFind(tile);
        if (it == m_entries.constEnd() || (*it)->ticket != ticket || (*it)->stage != Stage::WaitingToRetry) {
            return;
        }
        (*it)->stage = Stage::Queued;
        // A retry goes to the front of the queue, ahead of tiles that have not been tried yet.
        m_queue.prepend(tile);
        pump();
    });
}

void CachingTileProvider::fail(const TileId &tile, const QString &reason)
{
    if (!reason.isEmpty() && m_options.logWarning) {
        m_options.logWarning(QStringLiteral("CachingTileProvider: tile %1 failed: %2").arg(storeKey(tile), reason));
    }
    // The entry goes before the signal, so a slot that requests the tile again starts a new entry
    // instead of joining the finished one.
    dropEntry(tile);
    emit tileFailed(tile);
}

void CachingTileProvider::dropEntry(const TileId &tile)
{
    m_entries.remove(tile);
    m_queue.removeOne(tile);
}

// The bytes travel along with the job because onDecoded() may still have to write them to the
// store. The continuation runs on this object's thread, so it can touch the entries without a
// lock.
void CachingTileProvider::decode(const TileId &tile, const QByteArray &bytes, bool fromStore)
{
    const quint64 ticket = m_entries.value(tile)->ticket;
    QtConcurrent::run([bytes] {
        return decodeTileImage(bytes);
    }).then(this, [this, tile, ticket, bytes, fromStore](const QImage &image) {
        onDecoded(tile, ticket, image, bytes, fromStore);
    });
}

void CachingTileProvider::onDecoded(
    const TileId &tile, quint64 ticket, const QImage &image, const QByteArray &bytes, bool fromStore)
{
    if (!image.isNull()) {
        // The cache takes ownership and deletes the new image at once if it exceeds the whole
        // budget; the signal below uses the parameter, not the cached copy.
        m_memory.insert(tile, new QImage(image), image.sizeInBytes());
        // Only downloaded bytes that decoded are written, so a broken answer does not end up in
        // the store.
        if (!fromStore) {
            TileCacheBackend::instance().writeTile(m_options.storeName, storeKey(tile), bytes);
        }
    }
    const auto it = m_entries.constFind(tile);
    if (it == m_entries.constEnd() || (*it)->ticket != ticket || (*it)->stage != Stage::Decoding) {
        return;
    }
    if (image.isNull()) {
        if (fromStore) {
            (*it)->attempts = 0;
            enqueue(tile); // a damaged copy in the store: the service has a good one
        } else {
            fail(tile, QStringLiteral("the image does not decode"));
        }
        return;
    }
    dropEntry(tile);
    emit tileReady(tile, image);
}

} // namespace velmar
