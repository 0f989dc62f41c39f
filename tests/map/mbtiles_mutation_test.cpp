// Seeded mutations of an MBTiles file (hostile metadata numbers, flipped bytes in its pages): every reading
// is either refused or a record whose zooms lie within the maps' range and in order and whose bounds are
// finite numbers that the catalogue stores; a map opened on such a file answers every tile, never crashes.
#include "app/app_state.h"
#include "map/mbtiles_map_data.h"
#include "map/mbtiles_tile_provider.h"
#include "platform/map/web_mercator.h"
#include "support/app_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <random>

namespace velmar
{
namespace
{

constexpr int kMBTilesMutationRounds = 150;

// Texts a file may hold where numbers belong.
const char *const kMBTilesHostileNumbers[] = {
    "nan",
    "-nan",
    "inf",
    "-inf",
    "1e309",
    "-1e309",
    "40",
    "-5",
    "99999999999",
    "2147483648",
    "0x10",
    " 7 ",
    "",
    "1.5",
    "1e2",
    "+3",
    "NaN",
    "Infinity",
    "\xc2\xa0"
    "5",
    "12,13",
};

QString mbtilesHostileNumber(std::mt19937 &random)
{
    if (random() % 4 == 0) {
        return QString::number(std::uniform_real_distribution<double>(-1e6, 1e6)(random), 'g', 17);
    }
    return QString::fromUtf8(kMBTilesHostileNumbers[random() % std::size(kMBTilesHostileNumbers)]);
}

// Flips a few bytes after the file header, where the pages of the schema, metadata and tiles lie.
void mbtilesFlipBytes(const QString &path, std::mt19937 &random)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int flips = 1 + int(random() % 6);
    for (int i = 0; i < flips && bytes.size() > 100; ++i) {
        const auto at = qsizetype(100 + random() % std::uint32_t(bytes.size() - 100));
        bytes[at] = char(bytes[at] ^ char(1U << (random() % 8)));
    }
    file.seek(0);
    file.write(bytes);
}

class MBTilesMutation : public test::AppFixture
{
};

TEST_F(MBTilesMutation, MutatedFilesAreRefusedOrReadWithinRange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(20261218);
    int readable = 0;
    int refused = 0;
    for (int round = 0; round < kMBTilesMutationRounds; ++round) {
        test::MBTilesFixture fixture;
        const QString bounds = QStringList{mbtilesHostileNumber(random),
                                           mbtilesHostileNumber(random),
                                           mbtilesHostileNumber(random),
                                           mbtilesHostileNumber(random)}
                                   .join(QLatin1Char(','));
        fixture.metadata = {{"name", "Chart"},
                            {"bounds", bounds},
                            {"minzoom", mbtilesHostileNumber(random)},
                            {"maxzoom", mbtilesHostileNumber(random)}};
        fixture.tiles << test::MBTilesFixtureTile{0, 0, 0, test::solidTilePng(Qt::blue)}
                      << test::MBTilesFixtureTile{3, 4, 3, QByteArray("no image")};
        const QString path = dir.filePath(QStringLiteral("round%1.mbtiles").arg(round));
        test::writeMBTilesFile(path, fixture);
        if (round % 2 == 1) {
            mbtilesFlipBytes(path, random);
        }

        std::optional<MBTilesMapData> record;
        test::runTask([](QString path, std::optional<MBTilesMapData> *out) -> QCoro::Task<> {
            *out = (co_await MBTilesMapData::readFile(path)).record;
        }(path, &record));
        if (!record) {
            ++refused;
            continue;
        }
        ++readable;
        SCOPED_TRACE(testing::Message() << "round " << round << " bounds " << bounds.toStdString());
        EXPECT_LE(kMapMinZoom, record->minZoom);
        EXPECT_LE(record->minZoom, record->maxZoom);
        EXPECT_LE(record->maxZoom, kMapMaxZoom);
        for (const double bound : {record->minLat, record->maxLat, record->minLng, record->maxLng}) {
            EXPECT_TRUE(std::isfinite(bound));
        }
        test::runTask([](MBTilesMapData record) -> QCoro::Task<> {
            co_await MBTilesMapData::save(record);
            const std::optional<MBTilesMapData> stored = co_await MBTilesMapData::loadById(record.id);
            EXPECT_TRUE(stored.has_value());
            auto provider = co_await MBTilesTileProvider::open(record.filePath);
            for (const TileId tile : {TileId{0, 0, 0}, TileId{3, 4, 4}, TileId{record.maxZoom, 0, 0}}) {
                (void)co_await provider->imageFor(tile).load();
            }
            co_await provider->dispose();
        }(*record));
    }
    // Both outcomes occur: hostile numbers are read within range, flipped pages often break the file.
    EXPECT_GT(readable, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace velmar
