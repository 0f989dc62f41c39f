/*
 * Runs CachingTileProvider against a scripted HTTP server and a fresh tile store, and follows a
 * tile from memory, store or download to its tileReady or tileFailed signal. The fixture's
 * provider() builds the provider with its two signal spies, serve() decides what the server
 * answers, and answers() runs the event loop until enough signals have come in. Tests steer the
 * server through m_override and m_delayMs, which are looked up anew for each request. The tests at
 * the end hand damaged, transparent and oversized pictures straight to decodeTileImage().
 */
#include "platform/map/caching_tile_provider.h"

#include "platform/map/tile_cache.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/tile_fixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

using Server = test::ScriptedHttpServer;

// Zoom, column, row: the server sees it as /14/8653/5235.png, and the store keeps it under
// test/14/8653/5235.
constexpr TileId kProviderTile{14, 8653, 5235};

// A provider over the scripted server, on the store "mapCache" of a fresh folder.
class ProviderFixture : public ::testing::Test
{
protected:
    // The backend is one instance shared by the tests, so what an earlier test left is dropped
    // first. The store can be created only after initialise() has been given the folder.
    void SetUp() override
    {
        TileCacheBackend::instance().resetForTests();
        // The folder is passed as a parameter, not captured: parameters are copied into the
        // coroutine frame, while captures would live in the lambda, a temporary that ends with
        // this statement.
        test::runTask([](QString root) -> QCoro::Task<> {
            co_await TileCacheBackend::instance().initialise(root);
            co_await TileCacheBackend::instance().createStore(QStringLiteral("mapCache"));
        }(m_folder.path()));
    }

    // The provider goes before the backend it uses is reset. It also has to go before the
    // fixture's members do: its logWarning writes to m_warnings, which is declared after
    // m_provider and would be destroyed first.
    void TearDown() override
    {
        m_provider.reset();
        TileCacheBackend::instance().resetForTests();
    }

    // Builds a new provider with new spies, so a second call within a test starts again with zero
    // signals and an empty memory cache, and leaves references from the first call dangling. The
    // server's request list, m_warnings and the store carry over. `adjust` runs after the defaults
    // are set and can replace them.
    CachingTileProvider &provider(const std::function<void(CachingTileProviderOptions &)> &adjust = {})
    {
        CachingTileProviderOptions options;
        options.urlTemplate = m_server.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
        options.userAgent = QStringLiteral("agent");
        options.keyPrefix = QStringLiteral("test");
        // Short, so that the retries fit easily into the 5 s that answers() waits.
        options.firstRetryDelay = 20ms;
        options.logWarning = [this](const QString &message) {
            m_warnings << message;
        };
        if (adjust) {
            adjust(options);
        }
        m_provider = std::make_unique<CachingTileProvider>(std::move(options));
        // Attached before the provider is handed out, so no signal can be missed.
        m_ready = std::make_unique<QSignalSpy>(m_provider.get(), &TileProvider::tileReady);
        m_failed = std::make_unique<QSignalSpy>(m_provider.get(), &TileProvider::tileFailed);
        return *m_provider;
    }

    // Waits until `count` answers (ready or failed) have come in.
    bool answers(qsizetype count, int timeoutMs = 5000)
    {
        // Both outcomes count, so a tile that fails where it should be ready ends the wait at once
        // and shows up in the test's own checks. Gives false when the time runs out.
        return QTest::qWaitFor(
            [&] {
                return m_ready->count() + m_failed->count() >= count;
            },
            timeoutMs);
    }

    // The tiles in the order their tileReady signals came in; a tile answered twice is listed
    // twice. Argument 0 of the signal is the tile, argument 1 the image.
    [[nodiscard]] QList<TileId> readyTiles() const
    {
        QList<TileId> tiles;
        for (const QList<QVariant> &signal : *m_ready) {
            tiles << signal.at(0).value<TileId>();
        }
        return tiles;
    }

    // Serves generated tiles, or what `override` answers for a request.
    Server::Answer serve(const Server::Request &request)
    {
        // An override that gives nullopt falls through to the normal tile. Tests use this to fail
        // just the first request, or to watch requests without changing the answers.
        if (m_override) {
            if (auto answer = m_override(request)) {
                return *answer;
            }
        }
        const auto tile = test::tileOfPath(request.path());
        if (!tile) {
            return {404, {}, {}, m_delayMs};
        }
        return {200, test::generatedTileBytes(*tile), {{"Content-Type", "image/png"}}, m_delayMs};
    }

    QTemporaryDir m_folder;
    int m_delayMs = 0;
    std::function<std::optional<Server::Answer>(const Server::Request &)> m_override;
    // Declared after m_delayMs and m_override, which its handler reads, so the server is destroyed
    // before them.
    Server m_server{[this](const Server::Request &request) {
        return serve(request);
    }};
    std::unique_ptr<CachingTileProvider> m_provider;
    std::unique_ptr<QSignalSpy> m_ready;
    std::unique_ptr<QSignalSpy> m_failed;
    QStringList m_warnings;
};

using CachingTileProviderTest = ProviderFixture;

TEST_F(CachingTileProviderTest, FetchesShowsAndStoresAMissingTile)
{
    CachingTileProvider &p = provider();
    p.requestTile(kProviderTile);
    // requestTile() has only just returned: the answer has to come later, through the event loop.
    EXPECT_EQ(m_ready->count(), 0);
    ASSERT_TRUE(answers(1));
    ASSERT_EQ(m_ready->count(), 1);
    const QImage image = m_ready->at(0).at(1).value<QImage>();
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_EQ(image.pixel(10, 10), test::generatedTileColour(kProviderTile).rgb());
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests().at(0).path(), QByteArray("/14/8653/5235.png"));
    EXPECT_EQ(m_server.requests().at(0).header("User-Agent"), QByteArray("agent"));
    EXPECT_EQ(p.cachedImage(kProviderTile), image);

    // The tile may be shown before its write is done, so the writes are flushed before the store
    // is read. The comparison is with the bytes the server sent, so the file is stored as received
    // and not encoded again.
    TileCacheBackend::instance().flushWrites();
    EXPECT_EQ(TileCacheBackend::instance().readTile(QStringLiteral("mapCache"), QStringLiteral("test/14/8653/5235")),
              test::generatedTileBytes(kProviderTile));
}

TEST_F(CachingTileProviderTest, AnswersFromMemoryAndStoreWithoutTheNetwork)
{
    // Uses the key the provider looks up: keyPrefix, zoom, column and row joined by slashes.
    TileCacheBackend::instance().writeTile(
        QStringLiteral("mapCache"), QStringLiteral("test/3/1/2"), test::generatedTileBytes({3, 1, 2}));
    CachingTileProvider &p = provider();
    p.requestTile({3, 1, 2});
    ASSERT_TRUE(answers(1));
    EXPECT_EQ(m_ready->count(), 1);
    EXPECT_TRUE(m_server.requests().isEmpty());

    // Held in memory now: still answered later, never from inside the call.
    p.requestTile({3, 1, 2});
    EXPECT_EQ(m_ready->count(), 1);
    ASSERT_TRUE(answers(2));
    EXPECT_EQ(readyTiles(), (QList<TileId>{{3, 1, 2}, {3, 1, 2}}));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(CachingTileProviderTest, ADamagedStoredCopyIsDownloadedAgain)
{
    // The store finds an entry, but it does not decode. That has to count as missing: one request
    // goes out and the tile is ready, with no tileFailed.
    TileCacheBackend::instance().writeTile(QStringLiteral("mapCache"), QStringLiteral("test/3/1/2"), "not a png");
    CachingTileProvider &p = provider();
    p.requestTile({3, 1, 2});
    ASSERT_TRUE(answers(1));
    EXPECT_EQ(m_ready->count(), 1);
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(CachingTileProviderTest, FailuresThatMayPassAreRetried)
{
    const struct {
        const char *name;
        Server::Answer first;
    } cases[] = {
        {"500", {500, "busy", {}, 0}},
        {"429", {429, "slow down", {}, 0}},
        {"dropped connection", {200, {}, {}, 0, true}},
    };

    int column = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A column of its own for each case (8000, 8001, 8002). The store outlives the provider
        // made per case, so with one shared tile the second case would be answered from the store
        // and send no request.
        const TileId tile{14, 8000 + column++, 5235};
        bool answeredOnce = false;
        // std::exchange gives false on the first call and true from then on, so the first request
        // gets the case's failure and the retry gets the real tile: two requests in all. A failure
        // that a retry makes good leaves no warning.
        m_override = [&](const Server::Request &) -> std::optional<Server::Answer> {
            if (std::exchange(answeredOnce, true)) {
                return std::nullopt;
            }
            return c.first;
        };
        // The server keeps its requests across the cases, so the case counts from here.
        const qsizetype before = m_server.requests().size();
        CachingTileProvider &p = provider();
        p.requestTile(tile);
        ASSERT_TRUE(answers(1));
        EXPECT_EQ(readyTiles(), QList<TileId>{tile});
        EXPECT_EQ(m_server.requests().size() - before, 2);
        EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join('\n').toStdString();
    }
}

TEST_F(CachingTileProviderTest, GivesUpAfterItsTriesAndWarns)
{
    // Fails each time, so the provider uses up its tries: three requests, then one tileFailed and
    // one warning that names the last error, not one warning per try.
    m_override = [](const Server::Request &) -> std::optional<Server::Answer> {
        return Server::Answer{503, "down", {}, 0};
    };
    CachingTileProvider &p = provider();
    p.requestTile(kProviderTile);
    ASSERT_TRUE(answers(1));
    EXPECT_EQ(m_failed->count(), 1);
    EXPECT_EQ(m_server.requests().size(), 3);
    EXPECT_EQ(m_warnings, QStringList{QStringLiteral("CachingTileProvider: tile test/14/8653/5235 failed: HTTP 503")});
    EXPECT_EQ(p.pendingCount(), 0);
}

TEST_F(CachingTileProviderTest, FailsAtOnceWhenRetryingCannotHelp)
{
    // One request and no retry for each of these. A 404 stays silent, while the others warn once.
    // The last two arrive with status 200 and fail because their bytes do not decode; the cut
    // image is the first 60 bytes of a good one.
    const struct {
        const char *name;
        Server::Answer answer;
        bool warned;
    } cases[] = {
        {"not found", {404, {}, {}, 0}, false},
        {"forbidden", {403, "no", {}, 0}, true},
        {"no image", {200, "<html>maintenance</html>", {{"Content-Type", "text/html"}}, 0}, true},
        {"cut image", {200, test::generatedTileBytes(kProviderTile).left(60), {}, 0}, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_warnings.clear();
        m_override = [&](const Server::Request &) -> std::optional<Server::Answer> {
            return c.answer;
        };
        const qsizetype before = m_server.requests().size();
        CachingTileProvider &p = provider();
        p.requestTile(kProviderTile);
        ASSERT_TRUE(answers(1));
        EXPECT_EQ(m_failed->count(), 1);
        EXPECT_EQ(m_server.requests().size() - before, 1);
        EXPECT_EQ(m_warnings.size(), c.warned ? 1 : 0);
        // Flushed first, so that a write still under way would be counted. Nothing may be stored
        // after a failure, which is also why the same tile can serve all the cases.
        TileCacheBackend::instance().flushWrites();
        EXPECT_EQ(TileCacheBackend::instance().tileCount(QStringLiteral("mapCache")), 0);
    }
}

TEST_F(CachingTileProviderTest, NeverAsksForAnInvalidTile)
{
    CachingTileProvider &p = provider();
    // At zoom 2 the columns and rows run from 0 to 3, so column 4 is one too far; the other two
    // have a negative row and a negative zoom.
    for (const TileId tile : {TileId{2, 4, 0}, TileId{2, 0, -1}, TileId{-1, 0, 0}}) {
        p.requestTile(tile);
    }
    EXPECT_EQ(m_failed->count(), 0);
    ASSERT_TRUE(answers(3));
    EXPECT_EQ(m_failed->count(), 3);
    // Leaves time for a request sent by mistake to reach the server.
    QTest::qWait(50);
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(CachingTileProviderTest, CancelledTilesAreNotDownloaded)
{
    // With one slot and slow answers, the first tile holds the slot while the others are still
    // waiting and can be cancelled.
    m_delayMs = 200;
    CachingTileProvider &p = provider([](CachingTileProviderOptions &options) {
        options.maxDownloadsPerHost = 1;
    });
    const TileId first{5, 1, 1};
    const TileId queued{5, 1, 2};
    const TileId twice{5, 1, 3};
    p.requestTile(first);
    p.requestTile(queued);
    p.requestTile(twice);
    p.requestTile(twice);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return p.downloadsInFlight() == 1;
    }));
    // `queued` was asked for once, so this removes it. `twice` was asked for two times, so after
    // one cancel it is still downloaded, once, and answered once.
    p.cancelTile(queued);
    p.cancelTile(twice); // one of its two requests is left
    ASSERT_TRUE(answers(2));
    // Longer than the 200 ms delay, so a download of `queued` started by mistake would still show
    // up.
    QTest::qWait(300);
    EXPECT_EQ(readyTiles(), (QList<TileId>{first, twice}));
    QList<QByteArray> paths;
    for (const auto &request : m_server.requests()) {
        paths << request.path();
    }
    EXPECT_EQ(paths, (QList<QByteArray>{"/5/1/1.png", "/5/1/3.png"}));
}

TEST_F(CachingTileProviderTest, ACancelledDownloadIsAbortedAndFreesItsSlot)
{
    // Holds the answer back long enough for the cancel to come in the middle of the download.
    m_delayMs = 3000;
    CachingTileProvider &p = provider([](CachingTileProviderOptions &options) {
        options.maxDownloadsPerHost = 1;
    });
    p.requestTile({6, 1, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return m_server.requests().size() == 1;
    }));
    p.cancelTile({6, 1, 1});
    // Read straight after cancelTile() with no event loop turn between, so the slot has to be free
    // when the call returns.
    EXPECT_EQ(p.downloadsInFlight(), 0);
    EXPECT_EQ(p.pendingCount(), 0);
    m_delayMs = 0;
    p.requestTile({6, 1, 2});
    ASSERT_TRUE(answers(1));
    EXPECT_EQ(readyTiles(), (QList<TileId>{TileId{6, 1, 2}}));
    EXPECT_EQ(m_failed->count(), 0);
}

TEST_F(CachingTileProviderTest, KeepsToItsDownloadsPerHost)
{
    constexpr int kDelayMs = 150;
    m_delayMs = kDelayMs;
    QList<qint64> received;
    QElapsedTimer clock;
    clock.start();
    // Notes when the request came in and leaves the answer to serve(), delay included.
    m_override = [&](const Server::Request &) -> std::optional<Server::Answer> {
        received << clock.nsecsElapsed();
        return std::nullopt;
    };
    CachingTileProvider &p = provider();
    int busiest = 0;
    for (int i = 0; i < 20; ++i) {
        p.requestTile({6, i, 7});
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The wait condition is evaluated over and over, so it also samples the downloads in
            // flight and keeps the peak.
            busiest = qMax(busiest, p.downloadsInFlight());
            return m_ready->count() == 20;
        },
        10000));
    EXPECT_EQ(busiest, 6);
    // On the server's side: no request arrived while six others were still being answered.
    int overlap = 0;
    for (qsizetype i = 0; i < received.size(); ++i) {
        int open = 0;
        for (qsizetype j = 0; j < i; ++j) {
            // An earlier request counts as still open if it came in less than 130 ms before this
            // one: the 150 ms delay less 20 ms of tolerance for timing. With arrivals at 0, 1, 2,
            // 3, 4 and 5 ms the sixth finds five open, so the overlap is 6; one at 151 ms finds
            // none, as even the gap to the last is 146 ms.
            open += received[i] - received[j] < (kDelayMs - 20) * 1000000LL ? 1 : 0;
        }
        overlap = qMax(overlap, open + 1);
    }
    EXPECT_LE(overlap, 6);
    EXPECT_GE(overlap, 2);
}

TEST_F(CachingTileProviderTest, TheMemoryCacheDropsTheLeastRecentlyUsed)
{
    // A decoded tile takes 256 * 256 * 4 = 262144 bytes, so the limit set below holds exactly
    // three.
    const qint64 tileBytes = 256 * 256 * 4;
    CachingTileProvider &p = provider([&](CachingTileProviderOptions &options) {
        options.memoryCacheBytes = 3 * tileBytes;
    });
    for (int x = 0; x < 3; ++x) { // one after the other: decodes finish in any order
        p.requestTile({4, x, 0});
        ASSERT_TRUE(answers(x + 1));
    }
    EXPECT_FALSE(p.cachedImage({4, 0, 0}).isNull()); // used: now the most recent
    // From oldest to newest use the cache now holds columns 1, 2, 0, so the fourth tile pushes out
    // column 1. Without the look at column 0 above, that one would have gone.
    p.requestTile({4, 3, 0});
    ASSERT_TRUE(answers(4));
    EXPECT_FALSE(p.cachedImage({4, 0, 0}).isNull());
    EXPECT_TRUE(p.cachedImage({4, 1, 0}).isNull());
    EXPECT_FALSE(p.cachedImage({4, 2, 0}).isNull());
    EXPECT_FALSE(p.cachedImage({4, 3, 0}).isNull());
}

TEST_F(CachingTileProviderTest, WorksWithoutAStore)
{
    // Undoes the fixture's setup: there is no store "mapCache" now, and the tile still has to come
    // from the network.
    TileCacheBackend::instance().resetForTests();
    CachingTileProvider &p = provider();
    p.requestTile(kProviderTile);
    ASSERT_TRUE(answers(1));
    EXPECT_EQ(m_ready->count(), 1);
}

// Damaged copies of real tiles: flipped bytes, cuts, and runs of 0x00 or 0xFF.
QByteArray tileMutant(const QByteArray &original, std::mt19937 &random)
{
    QByteArray bytes = original;
    // A position from 0 to size - 1. For an empty array the divisor is raised to 1, so there is no
    // division by zero.
    const auto position = [&](qsizetype size) {
        return qsizetype(random() % quint32(qMax<qsizetype>(1, size)));
    };
    switch (random() % 3) {
    case 0:
        for (int flips = 1 + int(random() % 8); flips > 0; --flips) {
            bytes[position(bytes.size())] = char(random());
        }
        break;
    case 1:
        // Keeps 0 to size - 1 bytes, so a file that is not empty loses at least its last byte.
        bytes.truncate(position(bytes.size()));
        break;
    default: {
        const char fill = random() % 2 == 0 ? char(0xFF) : char(0x00);
        const qsizetype start = position(bytes.size());
        // 1 to 64 bytes, clipped at the end of the file: from position 995 of 1000 at most 5 are
        // filled.
        const qsizetype length = qMin<qsizetype>(1 + random() % 64, bytes.size() - start);
        std::fill_n(bytes.begin() + start, length, fill);
        break;
    }
    }
    return bytes;
}

TEST(TileImageDecoding, DamagedTilesNeverCrash)
{
    // The image readers complain about every damaged file; hundreds of those lines would bury the result.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    // Static because a message handler is a plain function pointer: only a lambda without captures
    // converts to one, and a static can be used without capturing it.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (!text.startsWith(QLatin1String("libpng"))) {
            previous(type, context, text);
        }
    });
    // Puts the handler back on each way out, including an ASSERT that returns early.
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(previous);
    });
    // A fixed seed gives the same mutants on each run, so a failure can be repeated.
    std::mt19937 random(3857);
    for (const char *format : {"PNG", "JPEG"}) {
        SCOPED_TRACE(format);
        const QByteArray original = test::generatedTileBytes({9, 270, 167}, format);
        ASSERT_FALSE(decodeTileImage(original).isNull());
        for (int i = 0; i < 400; ++i) {
            const QImage image = decodeTileImage(tileMutant(original, random));
            // A mutant may decode or not; either is fine. What does decode has to keep to the size
            // limit and to one of the two drawing formats.
            if (!image.isNull()) {
                EXPECT_LE(image.width(), 4096);
                EXPECT_TRUE(image.format() == QImage::Format_RGB32
                            || image.format() == QImage::Format_ARGB32_Premultiplied);
            }
        }
    }
    EXPECT_TRUE(decodeTileImage(QByteArray()).isNull());
}

// Tiles come out in the format they draw fastest in: opaque ones without alpha (copied, not blended), even
// when the file carries an alpha channel; others premultiplied.
TEST(TileImageDecoding, OpaqueTilesComeWithoutAlpha)
{
    struct Case {
        const char *name;
        QImage::Format sourceFormat;
        QColor fill;
        const char *fileFormat;
        QImage::Format expected;
    };

    const Case cases[] = {
        {"opaque PNG", QImage::Format_RGB32, QColor(20, 120, 200), "PNG", QImage::Format_RGB32},
        {"opaque JPEG", QImage::Format_RGB32, QColor(20, 120, 200), "JPEG", QImage::Format_RGB32},
        {"PNG with alpha, all opaque", QImage::Format_ARGB32, QColor(20, 120, 200), "PNG", QImage::Format_RGB32},
        {"PNG half transparent",
         QImage::Format_ARGB32,
         QColor(20, 120, 200, 128),
         "PNG",
         QImage::Format_ARGB32_Premultiplied},
        {"PNG empty", QImage::Format_ARGB32, QColor(0, 0, 0, 0), "PNG", QImage::Format_ARGB32_Premultiplied},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage source(256, 256, c.sourceFormat);
        source.fill(c.fill);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(source.save(&buffer, c.fileFormat));
        const QImage image = decodeTileImage(bytes);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), c.expected);
        // Half transparent has to stay at alpha 128 and empty at 0. The opaque formats have no
        // alpha to compare.
        if (c.expected == QImage::Format_ARGB32_Premultiplied) {
            EXPECT_EQ(qAlpha(image.pixel(5, 5)), c.fill.alpha());
        }
    }
}

TEST(TileImageDecoding, RefusesPicturesFarLargerThanATile)
{
    // 5000 * 8 is 40000 pixels, fewer than the 65536 of a normal tile, so it is the length of the
    // side that gets the picture refused, not its area.
    QImage huge(5000, 8, QImage::Format_RGB32);
    huge.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    EXPECT_TRUE(decodeTileImage(bytes).isNull());
}

} // namespace
} // namespace velmar
