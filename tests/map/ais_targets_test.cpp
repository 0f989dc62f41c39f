// AIS targets on the map: the vessel markers and their layer, the closest approach, the text forms and the
// details sheet.
#include "map/ais_targets.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/dialogs.h"
#include "map/ais_target_details.h"
#include "platform/map/slippy_map_widget.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

// The own boat of the approach cases.
const LatLng kAisOwn{54.0, 10.0};
// A fixed moment that the ages in the table tests are counted from, so their results do not depend
// on when the test runs.
const QDateTime kAisNow(QDate(2025, 7, 14), QTime(12, 0, 0));

// A position `north` and `east` metres from the own boat, on the flat earth of the approach.
LatLng aisTargetsOffset(double north, double east)
{
    // A degree of latitude is taken as 111320 m, and a degree of longitude shrinks with the cosine
    // of the latitude. At 54° that is about 65432 m, so 500 m east is about 0.00764° while 1000 m
    // north is about 0.00898°.
    return {kAisOwn.latitude + north / 111320.0,
            kAisOwn.longitude + east / (111320.0 * std::cos(kAisOwn.latitude * std::numbers::pi / 180.0))};
}

// A vessel 1000 m due north of the own boat, last heard 20 s before kAisNow. Name, type, speed,
// course and heading stay unset, so a test sets just those it depends on.
AisVessel aisTargetsVessel(quint32 mmsi = 211000001)
{
    AisVessel vessel;
    vessel.mmsi = mmsi;
    vessel.position = aisTargetsOffset(1000, 0);
    vessel.lastSeen = kAisNow.addSecs(-20);
    return vessel;
}

class AisTargets : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
    }

    // The manager is a single shared instance, so vessels reported in one test would turn up in
    // the next without this reset.
    void TearDown() override
    {
        AisManager::instance().resetForTests();
        test::AppFixture::TearDown();
    }
};

TEST_F(AisTargets, MarkersTurnByCourseElseHeadingAndFadeAfterThreeMinutes)
{
    // The first row gives course and heading different values to show that the course wins. The
    // last two sit on either side of the age limit: 180 s is still opaque, 181 s is not.
    const struct {
        const char *what;
        std::optional<double> cog;
        std::optional<double> heading;
        qint64 silentSeconds;
        double rotation;
        double opacity;
    } cases[] = {
        {"course 90 points east", 90.0, 200.0, 10, 90.0, 1.0},
        {"only heading 180 points south", std::nullopt, 180.0, 10, 180.0, 1.0},
        {"neither points north", std::nullopt, std::nullopt, 10, 0.0, 1.0},
        {"silent 180 s is opaque", 45.0, std::nullopt, 180, 45.0, 1.0},
        {"silent 181 s is faded", 45.0, std::nullopt, 181, 45.0, 0.5},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AisVessel vessel = aisTargetsVessel();
        vessel.cog = c.cog;
        vessel.heading = c.heading;
        vessel.lastSeen = kAisNow.addSecs(-c.silentSeconds);
        const std::optional<MapMarker> marker = aisVesselMarker(vessel, kAisNow, {});
        // Stops the test here when there is no marker, because the lines below dereference it.
        ASSERT_TRUE(marker.has_value());
        EXPECT_DOUBLE_EQ(marker->rotation, c.rotation);
        EXPECT_DOUBLE_EQ(marker->opacity, c.opacity);
        EXPECT_EQ(marker->size, QSizeF(32, 32));
        EXPECT_EQ(marker->alignment, MapMarkerAlignment::center);
        EXPECT_EQ(marker->position, vessel.position);
    }
}

TEST_F(AisTargets, ShipTypesReadTheirRowsInOrder)
{
    // The rows probe the edges of the ranges. 30 and 35 are both fishing, 36 and 37 have entries
    // of their own, and 38 and 39 fall through to "Other" although 40 starts the next group. Zero
    // counts as unknown, just like a missing type, but 1 does not.
    const struct {
        std::optional<int> type;
        QRgb colour;
        QString label;
    } cases[] = {
        {std::nullopt, 0xFF616161, QStringLiteral("Unknown")},
        {0, 0xFF616161, QStringLiteral("Unknown")},
        {36, 0xFF388E3C, QStringLiteral("Sailing vessel")},
        {37, 0xFF689F38, QStringLiteral("Pleasure craft")},
        {30, 0xFF00796B, QStringLiteral("Fishing")},
        {35, 0xFF00796B, QStringLiteral("Fishing")},
        {40, 0xFFFF8F00, QStringLiteral("High-speed craft")},
        {49, 0xFFFF8F00, QStringLiteral("High-speed craft")},
        {60, 0xFF1976D2, QStringLiteral("Passenger")},
        {79, 0xFFEF6C00, QStringLiteral("Cargo")},
        {84, 0xFFC62828, QStringLiteral("Tanker")},
        {52, 0xFF616161, QStringLiteral("Other")},
        {1, 0xFF616161, QStringLiteral("Other")},
        {38, 0xFF616161, QStringLiteral("Other")},
        {39, 0xFF616161, QStringLiteral("Other")},
        {90, 0xFF616161, QStringLiteral("Other")},
    };

    for (const auto &c : cases) {
        // The -1 merely labels a failure in the row without a type. The functions under test
        // receive the empty optional itself.
        SCOPED_TRACE(c.type.value_or(-1));
        EXPECT_EQ(aisShipTypeColor(c.type).rgba(), c.colour);
        EXPECT_EQ(aisShipTypeLabel(c.type), c.label);
    }
    // The label is looked up at the time of the call, so a switch of language shows in the next
    // call.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(aisShipTypeLabel(36), QStringLiteral("Segelfahrzeug"));
}

TEST_F(AisTargets, VesselsKnownOnlyFromStaticReportsHaveNoMarkerAndNoDistance)
{
    AisVessel staticOnly = aisTargetsVessel(211000002);
    // Latitude and longitude zero stand for "no position received yet". Speed and course are set
    // all the same, so that the missing position is the one reason for the rows left out below.
    staticOnly.position = LatLng{0.0, 0.0};
    staticOnly.name = QStringLiteral("HARBOUR PILOT");
    staticOnly.sog = 10.0;
    staticOnly.cog = 180.0;
    EXPECT_FALSE(aisVesselMarker(staticOnly, kAisNow, {}).has_value());

    AisState state;
    // The vessel without a position stands between two others, so the test also shows that
    // skipping it does not end the list or disturb the order.
    state.vessels = AisVesselMap::fromVessels({aisTargetsVessel(211000001), staticOnly, aisTargetsVessel(211000003)});
    const QList<MapMarker> markers = aisVesselMarkers(state, kAisNow, {});
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers.at(0).key, QStringLiteral("211000001"));
    EXPECT_EQ(markers.at(1).key, QStringLiteral("211000003"));

    // Not measured either: the placeholder lies thousands of miles off.
    AisTargetDetails details{staticOnly, kAisOwn, 0.0, std::nullopt};
    QStringList labels;
    for (const AisDetailLine &line : aisDetailLines(details, kAisNow)) {
        labels << line.label;
    }
    EXPECT_FALSE(labels.contains(QStringLiteral("Distance")));
    EXPECT_FALSE(labels.contains(QStringLiteral("CPA / TCPA")));
}

TEST_F(AisTargets, WithTheReceiverLostEveryVesselShowsAsStale)
{
    // The vessel is just 20 s old, so its age alone would leave it opaque. A missing connection
    // fades it in TCP mode, but with AIS off there is no receiver to lose and the opacity stays at
    // 1.0.
    const struct {
        const char *name;
        AisMode mode;
        bool connected;
        double opacity;
    } cases[] = {
        {"receiving", AisMode::nmeaTcp, true, 1.0},
        {"receiver lost", AisMode::nmeaTcp, false, 0.5},
        {"switched off", AisMode::off, false, 1.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AisState state;
        state.mode = c.mode;
        state.connected = c.connected;
        state.vessels = AisVesselMap::fromVessels({aisTargetsVessel(211000001)});
        const QList<MapMarker> markers = aisVesselMarkers(state, kAisNow, {});
        ASSERT_EQ(markers.size(), 1);
        EXPECT_EQ(markers.first().opacity, c.opacity);
    }
}

TEST_F(AisTargets, ApproachRowByCourseSpeedAndTiming)
{
    // The own boat at 54° N, 10° E; the target 500 m east of its track, closing at 10 kn in all but the
    // stated cases.
    const double closing = 10.0 * kAisKnotsToMs;

    // A warning needs an approach that is both near and soon: 500 m in 10 min warns, but neither
    // 500 m in 20 min nor 1 km in 10 min does. Equal courses and speeds have no closest point, and
    // for boats moving apart it lies in the past, so both get no row. An own boat without a course
    // counts as still at 0.5 kn, but at 5 kn its movement is unknown and no row appears.
    const struct {
        const char *what;
        LatLng target;
        std::optional<double> targetSog;
        std::optional<double> targetCog;
        double ownSogKn;
        std::optional<double> ownCog;
        bool row;
        bool warning;
    } cases[] = {
        {"parallel courses at equal speed", aisTargetsOffset(2000, 500), 6.0, 45.0, 6.0, 45.0, false, false},
        {"moving away", aisTargetsOffset(2000, 500), 10.0, 0.0, 5.0, 0.0, false, false},
        {"500 m in 10 min", aisTargetsOffset(600 * closing, 500), 5.0, 180.0, 5.0, 0.0, true, true},
        {"500 m in 20 min", aisTargetsOffset(1200 * closing, 500), 5.0, 180.0, 5.0, 0.0, true, false},
        {"1 km in 10 min", aisTargetsOffset(600 * closing, 1000), 5.0, 180.0, 5.0, 0.0, true, false},
        {"at anchor, a ship heading straight at it",
         aisTargetsOffset(2000, 0),
         10.0,
         180.0,
         0.0,
         std::nullopt,
         true,
         true},
        {"drifting slowly without a course", aisTargetsOffset(2000, 0), 10.0, 180.0, 0.5, std::nullopt, true, true},
        {"moving without a course", aisTargetsOffset(2000, 0), 10.0, 180.0, 5.0, std::nullopt, false, false},
        {"target without speed", aisTargetsOffset(2000, 0), std::nullopt, 180.0, 5.0, 0.0, false, false},
        {"target without course", aisTargetsOffset(2000, 0), 10.0, std::nullopt, 5.0, 0.0, false, false},
        {"both still", aisTargetsOffset(2000, 0), 0.0, 180.0, 0.0, std::nullopt, false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AisVessel vessel = aisTargetsVessel();
        vessel.position = c.target;
        vessel.sog = c.targetSog;
        vessel.cog = c.targetCog;
        const AisTargetDetails details{vessel, kAisOwn, c.ownSogKn, c.ownCog};
        // The details and the sheet's lines are checked against the same expectation, so the two
        // cannot disagree about whether there is an approach to show.
        EXPECT_EQ(details.shownCpa().has_value(), c.row);
        const QList<AisDetailLine> lines = aisDetailLines(details, kAisNow);
        const auto cpaLine = std::find_if(lines.begin(), lines.end(), [](const AisDetailLine &line) {
            return line.label == QStringLiteral("CPA / TCPA");
        });
        // An assertion and not an expectation, because cpaLine is dereferenced next and must not
        // be the end iterator.
        ASSERT_EQ(cpaLine != lines.end(), c.row);
        if (c.row) {
            EXPECT_EQ(cpaLine->warning, c.warning);
        }
    }
}

TEST_F(AisTargets, ApproachValuesOnTheFlatEarth)
{
    AisVessel vessel = aisTargetsVessel();
    const double closing = 10.0 * kAisKnotsToMs;
    vessel.position = aisTargetsOffset(600 * closing, 500);
    vessel.sog = 5.0;
    vessel.cog = 180.0;
    // The order of the last two arguments matters: here the course comes before the speed, while
    // AisTargetDetails below takes the speed first. Swapped, the own boat would lie still and the
    // time would double to 1200 s.
    const std::optional<AisCpa> cpa = aisCpaTcpa(vessel, kAisOwn, 0.0, 5.0);
    ASSERT_TRUE(cpa.has_value());
    // Both boats move along the north-south line, so the 500 m between their tracks never change
    // and are the closest distance. The 3087 m along the track close at 5.14 m/s in 600 s.
    EXPECT_NEAR(cpa->cpaMeters, 500.0, 0.5);
    EXPECT_NEAR(cpa->tcpaSeconds, 600.0, 0.5);
    const AisTargetDetails details{vessel, kAisOwn, 5.0, 0.0};
    const QList<AisDetailLine> lines = aisDetailLines(details, kAisNow);
    EXPECT_TRUE(lines.contains(AisDetailLine{QStringLiteral("CPA / TCPA"), QStringLiteral("500 m / 10 min"), true}));
}

TEST_F(AisTargets, TextForms)
{
    // Distances change to nautical miles at 1852 m, and 9260 m is five of them. Durations round to
    // the nearest minute before they are split into hours: 3570 s is 59.5 min, becomes 60 and
    // reads "1h 0m". Ages are cut off instead, so 119.999 s is still "1 min", and a time in the
    // future counts as zero.
    const struct {
        QString shown;
        QString expected;
    } cases[] = {
        {aisDistanceText(1851), QStringLiteral("1851 m")},
        {aisDistanceText(1852), QStringLiteral("1.00 nm")},
        {aisDistanceText(0.4), QStringLiteral("0 m")},
        {aisDistanceText(9260), QStringLiteral("5.00 nm")},
        {aisDurationText(29), QStringLiteral("0 min")},
        {aisDurationText(30), QStringLiteral("1 min")},
        {aisDurationText(3569), QStringLiteral("59 min")},
        {aisDurationText(3570), QStringLiteral("1h 0m")},
        {aisDurationText(3900), QStringLiteral("1h 5m")},
        {aisAgeText(kAisNow.addSecs(-59), kAisNow), QStringLiteral("59s")},
        {aisAgeText(kAisNow.addSecs(-75), kAisNow), QStringLiteral("1 min")},
        {aisAgeText(kAisNow.addMSecs(-119'999), kAisNow), QStringLiteral("1 min")},
        {aisAgeText(kAisNow.addSecs(-(2 * 3600 + 3 * 60)), kAisNow), QStringLiteral("2h 3m")},
        {aisAgeText(kAisNow.addSecs(5), kAisNow), QStringLiteral("0s")},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(c.shown, c.expected);
    }
}

TEST_F(AisTargets, SheetRowsFollowWhatIsKnown)
{
    // The values are chosen so that rounding shows: 6.26 kn becomes 6.3, a course of 271.6°
    // becomes 272° and an age of 75 s becomes "1 min".
    AisVessel full = aisTargetsVessel();
    full.name = QStringLiteral("NORDWIND");
    full.shipType = 36;
    full.callsign = QStringLiteral("DK1234");
    full.destination = QStringLiteral("KIEL");
    full.sog = 6.26;
    full.cog = 271.6;
    full.heading = 270.0;
    full.lastSeen = kAisNow.addSecs(-75);
    // With little known, the rows for call sign, destination and heading vanish, while speed and
    // course stay with a dash. The distance reads 999 m and not 1000 m because it is not measured
    // on the flat-earth scale that placed the vessel: on a sphere of 6371 km radius the same
    // offset is about 998.9 m.
    AisVessel bare = aisTargetsVessel();
    bare.lastSeen = kAisNow.addSecs(-5);

    const struct {
        const char *what;
        AisTargetDetails details;
        QString title;
        QStringList lines;
    } cases[] = {
        {"everything without own position",
         {full, std::nullopt, 0.0, std::nullopt},
         QStringLiteral("NORDWIND"),
         {QStringLiteral("Ship type: Sailing vessel"),
          QStringLiteral("MMSI: 211000001"),
          QStringLiteral("Call sign: DK1234"),
          QStringLiteral("Destination: KIEL"),
          QStringLiteral("Speed: 6.3 kn"),
          QStringLiteral("Course (COG): 272°"),
          QStringLiteral("Heading: 270°"),
          QStringLiteral("Last update: 1 min")}},
        {"nothing but the MMSI, own boat moving without a course",
         {bare, kAisOwn, 5.0, std::nullopt},
         QStringLiteral("Unknown"),
         {QStringLiteral("Ship type: Unknown"),
          QStringLiteral("MMSI: 211000001"),
          QStringLiteral("Speed: —"),
          QStringLiteral("Course (COG): —"),
          QStringLiteral("Distance: 999 m"),
          QStringLiteral("Last update: 5s")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AisTargetDetailsView view(c.details, kAisNow);
        EXPECT_EQ(view.title(), c.title);
        QStringList shown;
        for (const AisDetailLine &line : view.shownLines()) {
            // Joins label and value, so that one comparison covers the rows, their texts and their
            // order.
            shown << line.label + QStringLiteral(": ") + line.value;
        }
        EXPECT_EQ(shown, c.lines);
    }
}

TEST_F(AisTargets, MmsiAndApproachLabelsAreTheSameInEveryLanguage)
{
    AisVessel vessel = aisTargetsVessel();
    vessel.position = aisTargetsOffset(2000, 0);
    vessel.sog = 10.0;
    vessel.cog = 180.0;
    // The own boat lies still and the target heads straight for it from 2000 m away, so the
    // approach row is there to be found in all six languages.
    const AisTargetDetails details{vessel, kAisOwn, 0.0, std::nullopt};
    for (AppLanguages language :
         {AppLanguages::en, AppLanguages::de, AppLanguages::hr, AppLanguages::it, AppLanguages::es, AppLanguages::fr}) {
        AppState::instance().texts.fill(language);
        AisTargetDetailsView view(details, kAisNow);
        EXPECT_NE(view.row(QStringLiteral("MMSI")), nullptr);
        EXPECT_NE(view.row(QStringLiteral("CPA / TCPA")), nullptr);
    }
    // An open sheet follows a switch of language.
    AppState::instance().texts.fill(AppLanguages::en);
    // This view stays open across the switch. Rows are found by the label they show at the moment,
    // so afterwards the English word must find nothing and the French one must find the row.
    AisTargetDetailsView view(details, kAisNow);
    EXPECT_NE(view.row(QStringLiteral("Speed")), nullptr);
    AppState::instance().texts.fill(AppLanguages::fr);
    EXPECT_EQ(view.row(QStringLiteral("Speed")), nullptr);
    EXPECT_NE(view.row(QStringLiteral("Vitesse")), nullptr);
}

TEST_F(AisTargets, CloseApproachIsDrawnRedWithABoldValue)
{
    AisVessel vessel = aisTargetsVessel();
    const double closing = 10.0 * kAisKnotsToMs;
    vessel.sog = 5.0;
    vessel.cog = 180.0;
    const QColor red(0xFFF44336);
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close);
        // Both rounds pass at 500 m and differ only in time: 600 s, or 10 min, warns and 1200 s,
        // or 20 min, does not.
        vessel.position = aisTargetsOffset((close ? 600 : 1200) * closing, 500);
        AisTargetDetailsView view(AisTargetDetails{vessel, kAisOwn, 5.0, 0.0}, kAisNow);
        QWidget *row = view.row(QStringLiteral("CPA / TCPA"));
        ASSERT_NE(row, nullptr);
        auto *label = row->findChild<QLabel *>(QStringLiteral("aisDetailLabel"));
        auto *value = row->findChild<QLabel *>(QStringLiteral("aisDetailValue"));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(value, nullptr);
        // The view is never shown, and Qt applies a style to a widget no later than its first
        // showing. Polishing by hand makes sure that the palette and font read below are the final
        // ones.
        label->ensurePolished();
        value->ensurePolished();
        // Compares against the flag, so the same lines demand red in the first round and forbid it
        // in the second.
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == red, close);
        EXPECT_EQ(value->palette().color(QPalette::WindowText) == red, close);
        EXPECT_EQ(value->font().bold(), close);
        // The other rows keep their look.
        auto *speed = view.row(QStringLiteral("Speed"))->findChild<QLabel *>(QStringLiteral("aisDetailValue"));
        speed->ensurePolished();
        EXPECT_NE(speed->palette().color(QPalette::WindowText), red);
    }
}

TEST_F(AisTargets, SheetIsAModalBottomSheetWithTheValuesOfTheTap)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    AisVessel vessel = aisTargetsVessel();
    vessel.name = QStringLiteral("SEESCHWALBE");
    AppDialog *sheet = buildAisTargetDetailsSheet(&window, AisTargetDetails{vessel, kAisOwn, 0.0, std::nullopt});
    EXPECT_EQ(sheet->placement(), AppDialog::Placement::bottomSheet);
    auto *view = sheet->findChild<AisTargetDetailsView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), QStringLiteral("SEESCHWALBE"));

    // The manager's later reports do not reach an open sheet.
    AisVessel moved = vessel;
    moved.name = QStringLiteral("RENAMED");
    moved.lastSeen = kAisNow;
    // Has the same MMSI as the vessel in the sheet, so it is a newer report of that vessel and not
    // a second one.
    AisManager::instance().onVessel(moved);
    EXPECT_EQ(view->title(), QStringLiteral("SEESCHWALBE"));
    delete sheet;
}

// ---- The layer ----

class AisTargetsLayer : public AisTargets
{
protected:
    // The camera is centred on the own boat, so offsets of a few hundred metres fall inside the
    // map. The wait for exposure is needed because the tests count drawn frames and a window is
    // not painted before it is exposed.
    void SetUp() override
    {
        AisTargets::SetUp();
        map = std::make_unique<SlippyMapWidget>();
        map->resize(600, 400);
        map->setInitialCamera({kAisOwn, 13.0, 0.0});
        map->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(map.get()));
    }

    // The map is destroyed first, before the base fixture resets the manager whose vessels it
    // shows.
    void TearDown() override
    {
        map.reset();
        AisTargets::TearDown();
    }

    static AisVessel moving(quint32 mmsi, double north, double east)
    {
        AisVessel vessel = aisTargetsVessel(mmsi);
        vessel.position = aisTargetsOffset(north, east);
        // Uses the real time and not kAisNow, because these vessels go through the manager and a
        // layer that runs on the current clock. With the fixed date they would already be stale.
        vessel.lastSeen = aisLocalNow();
        vessel.sog = 8.0;
        vessel.cog = 90.0;
        return vessel;
    }

    std::unique_ptr<SlippyMapWidget> map;
};

// Counts the frames the map draws.
class AisTargetsFrameCounter : public MapLayer
{
public:
    // Draws nothing and counts the calls, so the number follows the repaints of the map whatever
    // caused them.
    void paint(QPainter &, const MapViewport &) override { ++frames; }

    int frames = 0;
};

TEST_F(AisTargetsLayer, PublishesWithinOneFrameGiveOneRebuildAndOneRepaint)
{
    auto *layer = new AisTargetLayer({});
    auto *counter = new AisTargetsFrameCounter();
    map->addLayer(layer);
    map->addLayer(counter);
    // Lets the rebuild and the repaints caused by adding the layers and showing the map finish, so
    // that they are not counted below.
    QTest::qWait(50);
    const int rebuilds = layer->rebuildCount();
    const int frames = counter->frames;

    // The loop never returns to the event loop, so all 40 reports arrive before a timer or a
    // repaint can run.
    for (int i = 0; i < 40; ++i) {
        AisManager::instance().onVessel(moving(211000100 + quint32(i), 10.0 * i, 20.0 * i));
    }
    EXPECT_EQ(layer->rebuildCount(), rebuilds); // not yet: within the frame
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return layer->rebuildCount() > rebuilds && counter->frames > frames;
    }));
    // Waits three more frame periods, in which a second rebuild or repaint would show up and break
    // the exact counts below.
    QTest::qWait(3 * AisTargetLayer::kFrameMs);
    EXPECT_EQ(layer->rebuildCount(), rebuilds + 1);
    EXPECT_EQ(counter->frames, frames + 1);
    EXPECT_EQ(layer->markers().size(), 40);
}

TEST_F(AisTargetsLayer, ShowsTheManagersVesselsAndHandsATappedOneOver)
{
    QList<quint32> tapped;
    auto *layer = new AisTargetLayer([&tapped](const AisVessel &vessel) {
        tapped.append(vessel.mmsi);
    });
    map->addLayer(layer);
    AisManager::instance().onVessel(moving(211000201, 0, 300));
    // A vessel without a position, but heard just now, so that its age cannot be what keeps it off
    // the map.
    AisVessel staticOnly = aisTargetsVessel(211000202);
    staticOnly.position = LatLng{0.0, 0.0};
    staticOnly.lastSeen = aisLocalNow();
    AisManager::instance().onVessel(staticOnly);
    ASSERT_TRUE(QTest::qWaitFor([layer] {
        return layer->markers().size() == 1;
    }));
    // One marker was already enough to end the wait above. Two more frames give a wrongly added
    // second marker time to appear.
    QTest::qWait(2 * AisTargetLayer::kFrameMs);
    EXPECT_EQ(layer->markers().size(), 1);

    // Turns the vessel's own offset into a screen point, so the click lands on its marker whatever
    // the scale of the map is.
    const QPoint at = map->toScreen(aisTargetsOffset(0, 300)).toPoint();
    QTest::mouseClick(map.get(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(QTest::qWaitFor([&tapped] {
        return !tapped.isEmpty();
    }));
    EXPECT_EQ(tapped, QList<quint32>{211000201});

    // The manager stops: the layer empties.
    test::runTask(AisManager::instance().stop());
    EXPECT_TRUE(QTest::qWaitFor([layer] {
        return layer->markers().isEmpty();
    }));
}

TEST_F(AisTargetsLayer, FadesASilentVesselWithoutFurtherTraffic)
{
    QDateTime clock = aisLocalNow();
    auto *layer = new AisTargetLayer({});
    // The clock is captured by reference, so moving the variable forward moves the time the layer
    // sees.
    layer->setClockForTests([&clock] {
        return clock;
    });
    map->addLayer(layer);
    AisVessel vessel = moving(211000301, 0, 0);
    // Silent for 180 s less 40 ms: it turns stale 40 ms from now.
    vessel.lastSeen = clock.addMSecs(-180'000 + 40);
    AisManager::instance().onVessel(vessel);
    ASSERT_TRUE(QTest::qWaitFor([layer] {
        return layer->markers().size() == 1;
    }));
    // At this point the layer's clock makes the vessel 179.96 s old, just under the limit of 180
    // s.
    EXPECT_DOUBLE_EQ(layer->markers().at(0).opacity, 1.0);
    // 60 ms later the age is 180.02 s and past the limit. No further report is sent, so the layer
    // has to notice the change by itself.
    clock = clock.addMSecs(60);
    EXPECT_TRUE(QTest::qWaitFor([layer] {
        return layer->markers().at(0).opacity == 0.5;
    }));
}

} // namespace
} // namespace velmar
