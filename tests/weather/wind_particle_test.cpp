/*
 * Checks the particle system that drifts points over a wind field, the painter that draws them,
 * the layer that paces them and the colour scale they use. Most tests build a made-up field, hand
 * it to the system through update() with a camera, a view size and an hour, then call step() or
 * buildMesh() and read the public buffers. Nothing can move before update() has given the system a
 * view with an area and a field. Seeds are fixed and placeForTests() pins single particles, so
 * exact positions can be expected. The picture tests paint into an image and read pixels back.
 */
#include "weather/wind/wind_particle_layer.h"
#include "weather/wind/wind_particle_system.h"
#include "wind_fixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace velmar
{
namespace
{

const MapCameraState kWindParticleCamera{{54.0, 10.0}, 8.0, 0.0};
// The centre is (600, 400), where tests put a particle that must stay well away from the edges.
const QSizeF kWindParticleSize(1200, 800);

// A system seeded over the test view with `field`.
struct WindParticleSetup {
    // The body passes the member, not the parameter, because the parameter has been moved from by
    // then. The seed of 7 is fixed so that a failure repeats.
    explicit WindParticleSetup(std::shared_ptr<const WindField> windField,
                               MapCameraState camera = kWindParticleCamera,
                               QSizeF size = kWindParticleSize)
        : field(std::move(windField))
        , system(7)
    {
        system.update(camera, field, size, 0);
    }

    // Kept so that a test can pass the very same field to a later update() and change only the
    // camera, size or hour.
    std::shared_ptr<const WindField> field;
    WindParticleSystem system;
};

// The field covers the area of the standard view size, also when a test then uses another size. A
// test with a turned camera must pass that camera here too, or the field would cover the wrong
// area.
std::shared_ptr<const WindField>
windParticleUniform(double speedKn, double directionDeg, MapCameraState camera = kWindParticleCamera)
{
    return test::windFixtureUniform(test::windFixtureAreaOf(camera, kWindParticleSize), speedKn, directionDeg);
}

struct WindCountCase {
    QSizeF size;
    int count;
};

TEST(WindParticleSystem, SeedsOneParticlePerSevenHundredSquarePixelsWithinBounds)
{
    // 960000 / 700 is 1371.4 and gives 1371, and 1000000 / 700 is 1428.6 and gives 1429, so the
    // count is rounded. The last two cases meet the limits: 90000 / 700 is about 129, raised to
    // 200, and 3686400 / 700 is about 5266, cut to 1800.
    const WindCountCase cases[] = {{{1200, 800}, 1371}, {{1000, 1000}, 1429}, {{300, 300}, 200}, {{2560, 1440}, 1800}};
    for (const WindCountCase &c : cases) {
        WindParticleSetup setup(windParticleUniform(10, 270), kWindParticleCamera, c.size);
        const WindParticleSystem &system = setup.system;
        EXPECT_EQ(system.count(), c.count) << c.size.width() << "x" << c.size.height();
        ASSERT_EQ(system.x().size(), std::size_t(c.count));
        // Each particle owns 14 consecutive trail slots, so slot k of particle i is at i * 14 + k.
        EXPECT_EQ(system.trailX().size(), std::size_t(c.count) * 14);
        EXPECT_TRUE(system.isReady());
        for (int i = 0; i < c.count; ++i) {
            const auto p = std::size_t(i);
            ASSERT_GE(system.x()[p], 0.0F);
            ASSERT_LT(system.x()[p], float(c.size.width()));
            ASSERT_GE(system.lifetime()[p], 60.0F);
            ASSERT_LT(system.lifetime()[p], 160.0F);
            ASSERT_LE(system.age()[p], system.lifetime()[p]);
        }
    }
}

TEST(WindParticleSystem, EmptyLayersAndMissingFieldsAreNotReady)
{
    WindParticleSystem system(1);
    // Before the first update() there is neither a view nor a field, and step() reports that by
    // returning false.
    EXPECT_FALSE(system.isReady());
    EXPECT_FALSE(system.step());
    // A view without area gets no particles at all; the lower limit of 200 does not apply to it.
    system.update(kWindParticleCamera, windParticleUniform(10, 270), QSizeF(0, 600), 0);
    EXPECT_EQ(system.count(), 0);
    EXPECT_FALSE(system.step());
    WindParticleSystem noField(1);
    // Particles depend on the view alone, so they are counted without a field, but neither
    // readiness nor a mesh is possible until one arrives.
    noField.update(kWindParticleCamera, nullptr, kWindParticleSize, 0);
    EXPECT_EQ(noField.count(), 1371);
    EXPECT_FALSE(noField.isReady());
    EXPECT_FALSE(noField.buildMesh());
}

TEST(WindParticleSystem, ANewCountTakesNewBuffersAndTheSameCountKeepsThem)
{
    WindParticleSetup setup(windParticleUniform(10, 270));
    WindParticleSystem &system = setup.system;
    // The address shows whether the buffer was replaced: equal sizes alone would not tell a kept
    // buffer from a new one.
    const float *before = system.x().data();
    const float firstX = system.x().front();
    // 800 by 1200 has the same area as 1200 by 800, so the count stays 1371 while the shape of the
    // view changes.
    system.update(kWindParticleCamera, setup.field, QSizeF(800, 1200), 0);
    EXPECT_EQ(system.count(), 1371);
    EXPECT_EQ(system.x().data(), before);
    EXPECT_NE(system.x().front(), firstX); // reseeded
    // 1200 * 801 / 700 is 1373.1, two particles more, so each per-particle buffer has to follow,
    // and the trails with 14 slots for each.
    system.update(kWindParticleCamera, setup.field, QSizeF(1200, 801), 0);
    EXPECT_EQ(system.count(), 1373);
    EXPECT_EQ(system.x().size(), 1373U);
    EXPECT_EQ(system.age().size(), 1373U);
    EXPECT_EQ(system.trailY().size(), 1373U * 14);
    for (const auto &batch : system.trailSegments()) {
        EXPECT_TRUE(batch.empty()); // all freshly placed
    }
}

struct WindSpeedCase {
    double speedKn;
    double pixels;
};

TEST(WindParticleSystem, ParticlesMoveWithTheWindUpToAFewPixelsPerStep)
{
    // 10 knots give 1.7 px, which is 0.17 px per knot. At that rate 33.4 knots would give 5.7 px
    // and 60 knots 10.2 px, but both stop at 4.5. 0.005 knots would give 0.00085 px, which the
    // tolerance counts as no movement.
    const WindSpeedCase cases[] = {{10, 1.7}, {33.4, 4.5}, {60, 4.5}, {0.005, 0.0}};
    for (const WindSpeedCase &c : cases) {
        // From the west: towards the east, along +x.
        WindParticleSetup setup(windParticleUniform(c.speedKn, 270));
        WindParticleSystem &system = setup.system;
        // Placed in the middle, the particle cannot leave the view in this step, so the movement
        // seen is the wind's alone.
        system.placeForTests(0, 600, 400);
        ASSERT_TRUE(system.step());
        EXPECT_NEAR(system.x()[0] - 600.0F, c.pixels, 1e-3) << c.speedKn;
        EXPECT_NEAR(system.y()[0], 400.0F, 1e-3) << c.speedKn;
        // An age of 1 after one step also shows that placing a particle starts its age at 0.
        EXPECT_EQ(system.age()[0], 1.0F);
        // The new position heads the trail.
        EXPECT_EQ(system.trailX()[std::size_t(system.head())], system.x()[0]);
    }
}

TEST(WindParticleSystem, OnATurnedMapParticlesDriftAsTheMapShowsTheWind)
{
    // The field is rebuilt for each rotation, since a turned view shows another area.
    for (const double rotation : {0.0, 90.0, -90.0, 30.0}) {
        for (const double from : {0.0, 270.0, 135.0}) {
            const MapCameraState camera{kWindParticleCamera.center, kWindParticleCamera.zoom, rotation};
            WindParticleSetup setup(windParticleUniform(10, from, camera), camera);
            WindParticleSystem &system = setup.system;
            const QPointF start(600, 400);
            system.placeForTests(0, float(start.x()), float(start.y()));
            ASSERT_TRUE(system.step());
            const QPointF moved(system.x()[0] - start.x(), system.y()[0] - start.y());
            // Where the map shows a short way downwind (the projection keeps directions).
            const MapViewport view(camera, kWindParticleSize);
            const LatLng here = view.toMap(start);
            // Wind directions name where the wind comes from, so half a turn is added: 270 becomes
            // 450, the same as 90, which has a cosine of 0 (no way north) and a sine of 1 (all the
            // way east).
            const double towards = (from + 180.0) * M_PI / 180.0;
            // A degree of longitude is shorter than one of latitude by the cosine of the latitude,
            // about 0.59 at 54 degrees. Dividing by it makes both parts the same scale on the
            // ground; without it the expected direction would be skewed.
            const LatLng downwind{here.latitude + 0.001 * std::cos(towards),
                                  here.longitude + 0.001 * std::sin(towards) / std::cos(here.latitude * M_PI / 180.0)};
            QPointF direction = view.toScreen(downwind) - start;
            // Reduced to length 1, so that multiplying by the 1.7 px of a 10 knot step gives the
            // expected movement.
            direction /= std::hypot(direction.x(), direction.y());
            EXPECT_NEAR(moved.x(), 1.7 * direction.x(), 1e-2) << rotation << " from " << from;
            EXPECT_NEAR(moved.y(), 1.7 * direction.y(), 1e-2) << rotation << " from " << from;
            if (rotation == 90.0 && from == 0.0) {
                // A north wind on a map turned by 90° runs along the screen's x axis.
                EXPECT_NEAR(std::abs(moved.x()), 1.7, 1e-3);
                EXPECT_NEAR(moved.y(), 0.0, 1e-3);
            }
        }
    }
}

TEST(WindParticleSystem, ParticlesOffTheLayerOrPastTheirLifetimeRespawn)
{
    WindParticleSetup setup(windParticleUniform(10, 270));
    WindParticleSystem &system = setup.system;
    // Already off the layer, so the first step replaces this particle instead of moving it.
    system.placeForTests(0, -5, 400);
    system.placeForTests(1, 1199.5F, 400); // blown off the east edge by the first step
    // A respawned particle has age 0, lies inside the view and has its whole trail on its new
    // position. Old trail points left in place would draw a line across the view from where it
    // vanished.
    const auto expectRespawned = [&system](std::size_t i) {
        EXPECT_EQ(system.age()[i], 0.0F) << i;
        EXPECT_GE(system.x()[i], 0.0F) << i;
        EXPECT_LT(system.x()[i], 1200.0F) << i;
        for (int k = 0; k < WindParticleSystem::kTrailLength; ++k) {
            ASSERT_EQ(system.trailX()[i * WindParticleSystem::kTrailLength + std::size_t(k)], system.x()[i]);
        }
    };
    system.step();
    expectRespawned(0);
    // 1199.5 + 1.7 is 1201.2: a step moves the particle out and leaves it there, and the next step
    // finds it outside and respawns it.
    EXPECT_GT(system.x()[1], 1200.0F);
    system.step();
    expectRespawned(1);
    // No particle outlives its lifetime by more than the step that finds it too old.
    for (int i = 0; i < 300; ++i) {
        // Lifetimes are below 160 steps, so 300 steps take every particle past its end at least
        // once.
        system.step();
    }
    for (std::size_t i = 0; i < std::size_t(system.count()); ++i) {
        ASSERT_LE(system.age()[i], system.lifetime()[i] + 1.0F);
    }
}

TEST(WindParticleSystem, APanShiftsParticlesAndTrailsWithTheWater)
{
    WindParticleSetup setup(windParticleUniform(10, 270));
    WindParticleSystem &system = setup.system;
    // Two steps spread the trails out, so the check below covers trail points that differ from the
    // particle's position.
    system.step();
    system.step();
    (void)system.buildMesh();
    // The mesh has to exist here, or its absence after the pan would prove nothing.
    ASSERT_TRUE(system.hasCachedMesh());
    // Copies, because update() changes the system's own buffers.
    const std::vector<float> x = system.x();
    const std::vector<float> y = system.y();
    const std::vector<float> trail = system.trailX();
    // Dragging the content 100 px to the right puts the point 100 px left of the centre in the middle.
    const MapViewport view(kWindParticleCamera, kWindParticleSize);
    const MapCameraState panned{view.toMap(QPointF(500, 400)), kWindParticleCamera.zoom, 0.0};
    system.update(panned, setup.field, kWindParticleSize, 0);
    // Every particle is shifted, also one that the pan carries out of the view; respawning is left
    // to step().
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(system.x()[i], x[i] + 100.0F, 1e-2);
        ASSERT_NEAR(system.y()[i], y[i], 1e-2);
    }
    for (std::size_t i = 0; i < trail.size(); ++i) {
        ASSERT_NEAR(system.trailX()[i], trail[i] + 100.0F, 1e-2);
    }
    // The cached mesh belongs to the old camera, so a pan has to drop it.
    EXPECT_FALSE(system.hasCachedMesh());
    // A zoom places them anew.
    system.update({panned.center, 9.0, 0.0}, setup.field, kWindParticleSize, 0);
    // Newly drawn positions can match by chance. Among 1371 particles over 1200 px, a window of
    // 0.02 px gives about 0.02 matches on average, so fewer than five is a wide margin.
    int kept = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        kept += std::abs(system.x()[i] - (x[i] + 100.0F)) < 1e-2 ? 1 : 0;
    }
    EXPECT_LT(kept, 5);
}

TEST(WindParticleSystem, AnotherHourKeepsPositionsAndRebuildsVectorsAndMesh)
{
    // Only the speed differs between the two hours, so the change must show in the eastward part
    // of the vectors.
    auto field = test::windFixtureField(
        test::windFixtureAreaOf(kWindParticleCamera, kWindParticleSize), 2, [](std::size_t, int hour) {
            return std::optional<WindFieldPoint>(WindFieldPoint{hour == 0 ? 10.0 : 30.0, 270, std::nullopt});
        });
    WindParticleSetup setup(field);
    WindParticleSystem &system = setup.system;
    const std::vector<float> x = system.x();
    const float u = system.vectorU().front();
    const WindMesh *mesh = system.buildMesh();
    ASSERT_TRUE(mesh);
    // 10 knots is force 4 and 30 knots at least force 7, which have different colours, so one
    // vertex is enough to see the rebuild.
    const QRgb before = mesh->vertexColours.pixel(0, 0);
    const int generation = system.meshGeneration();
    system.update(kWindParticleCamera, field, kWindParticleSize, 1);
    // Compared exactly: a change of hour must not move a particle even slightly.
    EXPECT_EQ(system.x(), x);
    EXPECT_NEAR(u, 10.0F, 1e-4);
    EXPECT_NEAR(system.vectorU().front(), 30.0F, 1e-4);
    mesh = system.buildMesh();
    // The generation counts mesh builds, so exactly one more means that the new hour caused a
    // single rebuild.
    EXPECT_EQ(system.meshGeneration(), generation + 1);
    EXPECT_NE(mesh->vertexColours.pixel(0, 0), before);
    // Unchanged frames reuse the mesh.
    system.update(kWindParticleCamera, field, kWindParticleSize, 1);
    (void)system.buildMesh();
    EXPECT_EQ(system.meshGeneration(), generation + 1);
}

TEST(WindParticleSystem, ParticlesNextToAPointWithoutSampleFindNoWind)
{
    const LatLngBounds area = test::windFixtureAreaOf(kWindParticleCamera, kWindParticleSize);
    const WindFieldGrid grid = windFieldGrid(area);
    // Points are stored row by row, so this is the third point of the third row, with neighbours
    // on all sides.
    const std::size_t hole = std::size_t(grid.columns) * 2 + 2;
    auto field = test::windFixtureField(area, 1, [hole](std::size_t point, int) {
        return point == hole ? std::nullopt : std::optional<WindFieldPoint>(WindFieldPoint{10, 270, std::nullopt});
    });
    WindParticleSetup setup(field);
    const LatLng missing = grid.points[hole];
    const double dLat = field->latitudeSpacing();
    const double dLon = field->longitudeSpacing();
    // NaN marks a grid point without a sample, which keeps it apart from a calm of 0 knots.
    EXPECT_TRUE(std::isnan(setup.system.vectorU()[hole]));
    // The four cells around the point have no wind; the cells beyond them do.
    for (const double sLat : {-0.5, 0.5}) {
        // Half a spacing away in both directions is the middle of each of the four cells that have
        // the point as a corner.
        for (const double sLon : {-0.5, 0.5}) {
            EXPECT_FALSE(setup.system.sampleVector({missing.latitude + sLat * dLat, missing.longitude + sLon * dLon}));
        }
    }
    // One and a half spacings along the latitude lies in the next cell, none of whose corners is
    // the missing point. Wind from 270 blows east, hence (10, 0) in knots.
    const auto beyond = setup.system.sampleVector({missing.latitude + 1.5 * dLat, missing.longitude + 0.5 * dLon});
    ASSERT_TRUE(beyond);
    EXPECT_NEAR(beyond->x(), 10.0, 1e-4);
    EXPECT_NEAR(beyond->y(), 0.0, 1e-4);
}

TEST(WindParticleSystem, TrailSegmentsComeNewestFirstAndSkipStillParticles)
{
    WindParticleSetup setup(windParticleUniform(10, 270));
    WindParticleSystem &system = setup.system;
    system.placeForTests(0, 600, 400);
    system.step();
    auto batches = system.trailSegments();
    ASSERT_FALSE(batches[0].empty());
    // After one step only the newest two trail points differ; the older ones still share the
    // starting position and give no segment.
    for (std::size_t k = 1; k < batches.size(); ++k) {
        EXPECT_TRUE(batches[k].empty()) << k;
    }
    system.step();
    batches = system.trailSegments();
    // Batch 0 ends at the particles' newest positions, batch 1 ends where batch 0 starts.
    bool found = false;
    // The segments do not say whose they are, so particle 0 is found by its position. It went from
    // 600 over 601.7 to 603.4, so its newest segment must start at 601.7.
    for (const QLineF &line : batches[0]) {
        if (std::abs(line.p2().x() - system.x()[0]) < 1e-4 && std::abs(line.p2().y() - system.y()[0]) < 1e-4) {
            found = true;
            EXPECT_NEAR(line.p1().x(), 601.7, 1e-3);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(batches[1].empty());
    // A particle adds at most one segment to a batch, and one that has just respawned adds none.
    EXPECT_LE(batches[0].size(), std::size_t(system.count()));
}

struct WindForceCase {
    double knots;
    int force;
};

TEST(WindBeaufort, ForcesFollowTheLimitsInKnots)
{
    // Each limit belongs to the higher force: 2.99 knots is still 1 and 3.0 is 2. From 63 knots on
    // the force stays at 12.
    const WindForceCase cases[] = {{0.0, 0},
                                   {0.9, 0},
                                   {1.0, 1},
                                   {2.99, 1},
                                   {3.0, 2},
                                   {9.9, 3},
                                   {10.0, 4},
                                   {27.0, 7},
                                   {47.0, 10},
                                   {62.9, 11},
                                   {63.0, 12},
                                   {120.0, 12}};
    for (const WindForceCase &c : cases) {
        EXPECT_EQ(beaufortFromKnots(c.knots), c.force) << c.knots;
    }
}

TEST(WindBeaufort, ColoursOfTheForces)
{
    // Opaque colours, alpha first. Forces 0 and 1 share one colour, and so do 9 and 12.
    const std::pair<int, QRgb> cases[] = {{0, 0xFF78909C},
                                          {1, 0xFF78909C},
                                          {2, 0xFF039BE5},
                                          {3, 0xFF43A047},
                                          {4, 0xFF9E9D24},
                                          {5, 0xFFFF8F00},
                                          {6, 0xFFEF6C00},
                                          {7, 0xFFE64A19},
                                          {8, 0xFFD32F2F},
                                          {9, 0xFF7B1FA2},
                                          {12, 0xFF7B1FA2}};
    for (const auto &[force, colour] : cases) {
        EXPECT_EQ(windBeaufortColor(force).rgba(), colour) << force;
    }
}

// The picture ---------------------------------------------------------------------------------------------------

TEST(WindParticlePicture, TheMeshIsTranslucentAndFadesTowardsAPointWithoutSample)
{
    const QSizeF size(400, 300);
    const LatLngBounds area = test::windFixtureAreaOf(kWindParticleCamera, size);
    const WindFieldGrid grid = windFieldGrid(area);
    // A point in the middle of the grid has no sample.
    const std::size_t hole = std::size_t(grid.rows / 2) * std::size_t(grid.columns) + std::size_t(grid.columns / 2);
    auto field = test::windFixtureField(area, 1, [hole](std::size_t point, int) {
        return point == hole ? std::nullopt : std::optional<WindFieldPoint>(WindFieldPoint{12, 270, std::nullopt});
    });
    WindParticleSystem system(3);
    // One update and no step, so no trail can cover the mesh pixels read below.
    system.update(kWindParticleCamera, field, size, 0);
    WindParticlePainter painter(system);
    QImage picture(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent, the alpha read back is exactly what the painter added.
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the picture is read.
        QPainter canvas(&picture);
        painter.paint(canvas, size);
    }
    const MapViewport view(kWindParticleCamera, size);
    const QPointF holeAt = view.toScreen(grid.points[hole]);
    // The second point of the second row. The grid reaches beyond the view, so this may lie
    // outside the picture, and the reads below clamp it to the nearest pixel inside.
    const QPointF farAt = view.toScreen(grid.points[std::size_t(grid.columns) + 1]);
    ASSERT_TRUE(QRectF(QPointF(0, 0), size).contains(holeAt));
    const auto alphaAt = [&picture](QPointF point) {
        return qAlpha(picture.pixel(point.toPoint()));
    };
    // Force 4 (lime) at 0.28 away from the hole; no particle has moved yet, so only the mesh shows.
    const int far = alphaAt(QPointF(std::clamp(farAt.x(), 2.0, 397.0), std::clamp(farAt.y(), 2.0, 297.0)));
    // 0.28 * 255 is 71.4.
    EXPECT_NEAR(far, 0.28 * 255, 3);
    const QRgb colour =
        picture.pixel(QPointF(std::clamp(farAt.x(), 2.0, 397.0), std::clamp(farAt.y(), 2.0, 297.0)).toPoint());
    // The picture is premultiplied, so the red read back is already scaled by the alpha: 158 *
    // 0.28 is about 44.
    EXPECT_NEAR(qRed(colour), 0x9E * 0.28, 4);
    // Not exactly 0, because the point is rounded to a whole pixel that lies slightly beside it.
    EXPECT_LE(alphaAt(holeAt), 6);
    // Half way to the next point the alpha is about half.
    const QPointF next = view.toScreen(grid.points[hole + 1]);
    // The alpha falls evenly from one grid point to the next, so half way it is 0.14 * 255, about
    // 36.
    EXPECT_NEAR(alphaAt((holeAt + next) / 2.0), 0.14 * 255, 8);
    EXPECT_EQ(painter.meshRenders(), 1);
    {
        QPainter canvas(&picture);
        painter.paint(canvas, size);
    }
    EXPECT_EQ(painter.meshRenders(), 1); // the mesh picture is kept
}

TEST(WindParticlePicture, TrailsAreWhiteOverTheMesh)
{
    const QSizeF size(400, 300);
    WindParticleSystem system(5);
    system.update(kWindParticleCamera,
                  test::windFixtureUniform(test::windFixtureAreaOf(kWindParticleCamera, size), 40, 270),
                  size,
                  0);
    // 40 knots is above the speed limit, so ten steps draw trails of up to 45 px.
    for (int i = 0; i < 10; ++i) {
        system.step();
    }
    WindParticlePainter painter(system);
    QImage picture(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    {
        QPainter canvas(&picture);
        painter.paint(canvas, size);
    }
    // A mesh at 0.28 over black stays at or below 71 in each channel, so only the white trails can
    // pass 150 in all three.
    int bright = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            bright += (qRed(pixel) > 150 && qGreen(pixel) > 150 && qBlue(pixel) > 150) ? 1 : 0;
        }
    }
    EXPECT_GT(bright, 200);
}

TEST(WindParticleLayer, StepsAtMostEveryThirtyTwoMillisecondsAndLetsPointersThrough)
{
    WindParticleLayer layer(windParticleUniform(10, 270), 0, 9);
    EXPECT_TRUE(layer.letsPointerThrough());
    QImage picture(1200, 800, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter canvas(&picture);
        // The layer gets its view only when it is painted, so one frame must come before the beats
        // can move anything.
        layer.paint(canvas, MapViewport(kWindParticleCamera, kWindParticleSize));
    }
    ASSERT_TRUE(layer.system().isReady());
    // Microseconds. 32000 is due, 48000 and 63999 come less than 32000 after it, and 64000 is due
    // again. The long gap before 200000 brings one step, not one for each interval missed.
    const qint64 beats[] = {16000, 31999, 32000, 48000, 63999, 64000, 200000};
    int steps = 0;
    for (const qint64 beat : beats) {
        layer.tick(beat);
        steps = layer.repaintCount();
    }
    EXPECT_EQ(steps, 3); // at 32000, 64000 and 200000
    // Another hour reaches the system at the next frame.
    layer.setField(layer.field(), 2);
    {
        QPainter canvas(&picture);
        layer.paint(canvas, MapViewport(kWindParticleCamera, kWindParticleSize));
    }
    // The uniform field has three hours, so 2 is its last index.
    EXPECT_EQ(layer.hourIndex(), 2);
}

} // namespace
} // namespace velmar
