/*
 * Checks the tile cache through its single shared backend, with a real SQLite file in a temporary
 * folder for each test. SetUp clears the backend, then sets the root and creates the store, and
 * createStore is expected to fail when no root is set. Tests write tiles, read them back directly
 * or through the event loop, and use a reset followed by open() to stand for a restart of the
 * program.
 */
#include "platform/async/errors.h"
#include "platform/map/tile_cache.h"
#include "platform/sqlite/sqlite.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

class TileStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The backend instance outlives each test, so whatever an earlier test left in it is
        // dropped before open() points it at the new folder.
        TileCacheBackend::instance().resetForTests();
        ASSERT_TRUE(m_folder.isValid());
        open();
    }

    void TearDown() override { TileCacheBackend::instance().resetForTests(); }

    // Opens the folder as start-up does: root, then the store "mapCache".
    void open()
    {
        // The root is a parameter, not a capture, so the coroutine frame holds its own copy; a
        // capture would live in the lambda object instead.
        test::runTask([](QString root) -> QCoro::Task<> {
            co_await TileCacheBackend::instance().initialise(root);
            co_await TileCacheBackend::instance().createStore(QStringLiteral("mapCache"));
        }(m_folder.path()));
    }

    // The answer of an asynchronous read, waited for.
    std::optional<QByteArray> readLater(const QString &key)
    {
        bool answered = false;
        std::optional<QByteArray> bytes;
        // Declared after answered and bytes, so it is destroyed before them. An answer arriving
        // after a timed-out wait then finds its context gone and does not write to dead locals.
        QObject context;
        TileCacheBackend::instance().readTileAsync(
            QStringLiteral("mapCache"), key, &context, [&](const std::optional<QByteArray> &result) {
                answered = true;
                bytes = result;
            });
        EXPECT_FALSE(answered) << "answered from inside the call";
        // Waiting runs the event loop, which delivers the answer. A timeout also returns nullopt,
        // like a missing tile, so only this check tells the two apart.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return answered;
        }));
        return bytes;
    }

    QTemporaryDir m_folder;
};

TEST_F(TileStore, KeepsTilesAcrossRuns)
{
    TileCacheBackend &cache = TileCacheBackend::instance();
    const QString store = QStringLiteral("mapCache");
    cache.writeTile(store, QStringLiteral("osm/1/0/0"), "first");
    cache.writeTile(store, QStringLiteral("osm/1/0/1"), "second");
    // The same key again replaces the tile, so three writes leave a count of 2.
    cache.writeTile(store, QStringLiteral("osm/1/0/0"), "replaced");
    // Queued writes are seen before their batch is written.
    EXPECT_EQ(readLater(QStringLiteral("osm/1/0/0")), QByteArray("replaced"));
    EXPECT_EQ(cache.readTile(store, QStringLiteral("osm/1/0/1")), QByteArray("second"));
    EXPECT_EQ(cache.tileCount(store), 2);

    // Clearing the backend leaves the file on disk, and the reads after open() must find their
    // tiles there.
    cache.resetForTests();
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("mapCache.sqlite"))));
    open();
    EXPECT_EQ(readLater(QStringLiteral("osm/1/0/0")), QByteArray("replaced"));
    EXPECT_EQ(readLater(QStringLiteral("osm/1/0/1")), QByteArray("second"));
    EXPECT_EQ(readLater(QStringLiteral("osm/1/1/1")), std::nullopt);
    EXPECT_EQ(cache.tileCount(store), 2);
}

TEST_F(TileStore, WritesWithoutBeingAskedToFlush)
{
    TileCacheBackend &cache = TileCacheBackend::instance();
    cache.writeTile(QStringLiteral("mapCache"), QStringLiteral("osm/2/1/1"), "tile");
    // A second connection sees the row once the batch has been written on its own.
    const QString path = m_folder.filePath(QStringLiteral("mapCache.sqlite"));
    // Nothing else is asked of the cache while polling, so no read or reset can be what brings the
    // row to disk.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            sqlite::Database other(path, sqlite::OpenOptions{.readOnly = true});
            return !other.rawQuery(QStringLiteral("SELECT 1 FROM tiles WHERE key = 'osm/2/1/1'")).isEmpty();
        },
        2000));
}

TEST_F(TileStore, UnknownStoresAndGoneReadersAreHarmless)
{
    TileCacheBackend &cache = TileCacheBackend::instance();
    EXPECT_EQ(cache.readTile(QStringLiteral("other"), QStringLiteral("k")), std::nullopt);
    cache.writeTile(QStringLiteral("other"), QStringLiteral("k"), "x");
    // The write to a store that was never created is dropped and does not create one.
    EXPECT_EQ(cache.tileCount(QStringLiteral("other")), 0);

    bool unknownAnswered = false;
    QObject context;
    cache.readTileAsync(
        QStringLiteral("other"), QStringLiteral("k"), &context, [&](const std::optional<QByteArray> &bytes) {
            unknownAnswered = true;
            EXPECT_EQ(bytes, std::nullopt);
        });
    // Even with no store to look in, the answer comes later and not from inside the call.
    EXPECT_FALSE(unknownAnswered);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return unknownAnswered;
    }));

    bool goneAnswered = false;
    auto gone = std::make_unique<QObject>();
    cache.readTileAsync(QStringLiteral("mapCache"), QStringLiteral("k"), gone.get(), [&](const auto &) {
        goneAnswered = true;
    });
    // The context dies before the event loop has run, so the pending answer has no receiver left.
    gone.reset();
    EXPECT_EQ(readLater(QStringLiteral("k")), std::nullopt); // the earlier read has been answered by now
    EXPECT_FALSE(goneAnswered);
}

TEST_F(TileStore, RefusesBadNamesAndAMissingRoot)
{
    const auto raises = [](QCoro::Task<> task) {
        bool raised = false;
        // The flag is a reference to a local of raises, which stays alive while runTask runs the
        // coroutine. Only AppError counts as a refusal.
        test::runTask([](QCoro::Task<> t, bool &flag) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (const AppError &) {
                flag = true;
            }
        }(std::move(task), raised));
        return raised;
    };
    EXPECT_TRUE(raises(TileCacheBackend::instance().createStore(QStringLiteral("../escape"))));
    EXPECT_TRUE(raises(TileCacheBackend::instance().createStore(QString())));
    // The name is valid this time, so the refusal can only come from the root that the reset has
    // cleared.
    TileCacheBackend::instance().resetForTests();
    EXPECT_TRUE(raises(TileCacheBackend::instance().createStore(QStringLiteral("mapCache"))));
}

} // namespace
} // namespace velmar
