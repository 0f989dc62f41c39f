// Reading a tide curve: high and low waters, the height and direction at a moment, the prefetch, and what the
// panel, the sheet and the markers show of it.
#include "weather/tide_curve.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/dialogs.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/tide_markers.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Midnight UTC is hour 0 of every curve in these tests, so the expected times do not shift with
// the zone of the machine.
const QDateTime kTideCurveStart(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());

QDateTime tideCurveAt(int hours, int minutes = 0, double seconds = 0.0)
{
    // Hours and minutes are widened before they are multiplied, and the last cast drops fractions
    // of a millisecond. Negative parts are allowed: (0, 0, -1) is one second before the curve
    // starts.
    return kTideCurveStart.addMSecs(qint64(hours) * 3'600'000 + qint64(minutes) * 60'000 + qint64(seconds * 1000));
}

// Hourly samples of `heights` from kTideCurveStart.
TideData tideCurveHourly(const QList<double> &heights,
                         const char *source = kTideSourceOpenMeteo,
                         QDateTime fetchedAt = kTideCurveStart)
{
    QList<TideSample> samples;
    for (int i = 0; i < heights.size(); ++i) {
        samples.append({tideCurveAt(i), heights.at(i)});
    }
    // makeTideData also works out the high and low waters, which the tests read back from
    // extremes.
    return makeTideData({54.3, 10.1}, fetchedAt, samples, QString::fromLatin1(source));
}

// Three days of a semidiurnal tide, hourly.
TideData tideCurveDays(QDateTime fetchedAt = kTideCurveStart, const char *source = kTideSourceOpenMeteo)
{
    // Heights run between -0.6 and 1.0 m with a high water every 12.42 h. The peak at hour 0 has
    // no sample before it and is not listed, so the extremes start with the low water near 6.2 h,
    // followed by the high near 12.4 h. The last sample is at hour 71.
    QList<double> heights;
    for (int i = 0; i < 72; ++i) {
        heights.append(0.2 + 0.8 * std::cos(i * 2.0 * M_PI / 12.42));
    }
    return tideCurveHourly(heights, source, fetchedAt);
}

// Loads the assets and sets the English texts once the base set-up is done, because the tests
// compare whole strings such as "LW" and "Data from: ".
class TideCurve : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(TideCurve, HighAndLowWatersLieOnTheParabolaThroughThreeSamples)
{
    // The vertex lies (1.0 - 1.5) / (2 * (1.0 - 4.0 + 1.5)) = 1/6 h after the middle sample, so at
    // 01:10, and stands at 2.0 + 0.5 / 24 = 2.0208 m.
    const QList<TideExtreme> high = tideExtremes(tideCurveHourly({1.0, 2.0, 1.5}).samples);
    ASSERT_EQ(high.size(), 1);
    EXPECT_TRUE(high.first().isHigh);
    EXPECT_EQ(high.first().time, tideCurveAt(1, 10));
    EXPECT_NEAR(high.first().height, 2.0208, 5e-5);

    // A flat bottom counts once, at its last sample, moved back by the whole half step.
    const QList<TideExtreme> low = tideExtremes(tideCurveHourly({0.4, 0.1, 0.1, 0.4}).samples);
    // The sample at 2 h has the neighbours 0.1 and 0.4. Its offset is -0.3 / 0.6 = -0.5 h, hence
    // 01:30, and the height is 0.1 - 0.3 * 0.5 / 4 = 0.0625 m.
    ASSERT_EQ(low.size(), 1);
    EXPECT_FALSE(low.first().isHigh);
    EXPECT_EQ(low.first().time, tideCurveAt(1, 30));
    EXPECT_NEAR(low.first().height, 0.0625, 1e-12);

    // A level curve has no turn, and of two samples neither has a neighbour on both sides.
    EXPECT_TRUE(tideExtremes(tideCurveHourly({0.5, 0.5, 0.5, 0.5}).samples).isEmpty());
    EXPECT_TRUE(tideExtremes(tideCurveHourly({0.5, 1.0}).samples).isEmpty());
    // High and low in turn, in sample order.
    const QList<TideExtreme> both = tideExtremes(tideCurveHourly({0.0, 1.0, 0.0, -1.0, 0.0}).samples);
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(both.at(0).isHigh);
    EXPECT_FALSE(both.at(1).isHigh);
    // Neighbours of equal height leave the vertex on the sample itself, so there is no shift from
    // 3 h.
    EXPECT_EQ(both.at(1).time, tideCurveAt(3));
}

TEST_F(TideCurve, HeightDirectionAndNextExtremeAtAMoment)
{
    // Heights between samples are interpolated linearly. Both ends of the curve belong to it,
    // while a second beyond either end has no height.
    const TideData tide = tideCurveHourly({1.0, 2.0, 1.5, 3.0});

    const struct {
        const char *what;
        QDateTime time;
        std::optional<double> height;
    } heights[] = {
        {"at the first sample", tideCurveAt(0), 1.0},
        {"at a middle sample", tideCurveAt(2), 1.5},
        {"halfway", tideCurveAt(0, 30), 1.5},
        {"12:59.9 counts 779 s", tideCurveAt(0, 12, 59.9), 1.0 + 779.0 / 3600.0},
        {"at the last sample", tideCurveAt(3), 3.0},
        {"a second after the last", tideCurveAt(3, 0, 1), std::nullopt},
        {"before the first", tideCurveAt(0, 0, -1), std::nullopt},
    };

    for (const auto &c : heights) {
        const std::optional<double> height = tideHeightAt(tide, c.time);
        // Presence has to agree first, since reading an empty optional in the comparison below
        // would be undefined.
        ASSERT_EQ(height.has_value(), c.height.has_value()) << c.what;
        if (height.has_value()) {
            EXPECT_DOUBLE_EQ(*height, *c.height) << c.what;
        }
    }
    // A single sample spans no interval, so even its own time has no height.
    EXPECT_EQ(tideHeightAt(tideCurveHourly({1.0}), tideCurveAt(0)), std::nullopt);

    // Equal heights 15 minutes either side count as rising.
    const TideData even = tideCurveHourly({1.0, 2.0, 1.0});
    // The curve stands at 1.75 both at 00:45 and at 01:15, which is the tie.
    EXPECT_EQ(tideRising(even, tideCurveAt(1)), true);
    EXPECT_EQ(tideRising(even, tideCurveAt(1, 30)), false);
    // Fifteen minutes before 00:10 lies ahead of the first sample, and without both heights there
    // is no direction.
    EXPECT_EQ(tideRising(even, tideCurveAt(0, 10)), std::nullopt);

    const TideData days = tideCurveDays();
    ASSERT_GE(days.extremes.size(), 3);
    const TideExtreme &first = days.extremes.at(0);
    EXPECT_EQ(nextTideExtreme(days, first.time.addSecs(-1)), first);
    // Now exactly at a high water: the next is the low water after it.
    ASSERT_TRUE(days.extremes.at(1).isHigh);
    // Only a strictly later extreme counts, otherwise the display would name a high water that is
    // already reached.
    EXPECT_EQ(nextTideExtreme(days, days.extremes.at(1).time), days.extremes.at(2));
    EXPECT_FALSE(days.extremes.at(2).isHigh);
    // The last turn is near 68.3 h. The samples go on to hour 71 but hold no further one.
    EXPECT_EQ(nextTideExtreme(days, days.extremes.constLast().time), std::nullopt);
}

TEST_F(TideCurve, APrefetchAsksEachOfTheFirstTwelveCellsOnceAndInTurn)
{
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    // Each request notes its arrival and is answered with a 500 after 40 ms. The failure leaves no
    // curve behind that could answer a later case.
    test::ScriptedHttpServer server([&arrivals, &clock](const Request &) {
        arrivals.append(clock.elapsed());
        return Answer{500, "", {}, 40};
    });
    (void)AppState::instance().preferences().setString(QStringLiteral("weather.marineUrl"),
                                                       server.baseUrl().toString());
    QList<GeoPosition> fiveCells;
    QList<GeoPosition> thirtyCells;
    for (int i = 0; i < 30; ++i) {
        // These are thirty different positions in only five cells: i = 4 gives latitude 54.404 and
        // i = 29 gives 54.429, and both round to 54.4.
        fiveCells.append({54.0 + (i % 5) * 0.1 + 0.001 * i, 10.02});
        thirtyCells.append({40.0 + i, 10.0});
    }

    const struct {
        const char *what;
        TideMode mode;
        bool offline;
        QList<GeoPosition> positions;
        qsizetype requests;
    } cases[] = {
        {"5 cells", TideMode::openMeteo, false, fiveCells, 5},
        {"30 cells", TideMode::openMeteo, false, thirtyCells, 12},
        {"tides off", TideMode::off, false, thirtyCells, 0},
        {"offline", TideMode::openMeteo, true, thirtyCells, 0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        arrivals.clear();
        AppState::instance().offlineMode = c.offline;
        test::runTask(TideService::setMode(c.mode));
        test::runTask(tidesPrefetchForPoints(c.positions));
        EXPECT_EQ(arrivals.size(), c.requests);
        // A gap below 40 ms would mean that a request left while the one before it was still
        // unanswered. With no arrivals the loop does not run.
        for (qsizetype i = 1; i < arrivals.size(); ++i) {
            EXPECT_GE(arrivals.at(i) - arrivals.at(i - 1), 40) << "request " << i << " came before the answer";
        }
    }
    // The last two cases send nothing, so the newest request is the final one of the 30 cells:
    // latitude 40 + 11 = 51.
    const QByteArray twelfth = server.requests().constLast().target;
    EXPECT_TRUE(twelfth.contains("latitude=51.0000")) << twelfth.constData();
}

TEST_F(TideCurve, TheFinderMatchesExactPositions)
{
    // The longitudes differ by a millionth of a degree, far less than a cell, so the finder must
    // compare positions and not cell keys.
    const QList<PlannedTideMarker> markers{{false, {54.3, 10.1}, std::nullopt},
                                           {true, {54.3, 10.100001}, std::nullopt}};
    const auto finder = tideMarkerFinder({54.3, 10.100001});
    EXPECT_FALSE(finder(markers.at(0)));
    EXPECT_TRUE(finder(markers.at(1)));
    EXPECT_EQ(std::find_if(markers.cbegin(), markers.cend(), tideMarkerFinder({54.3, 10.1})), markers.cbegin());
}

TEST_F(TideCurve, PanelAndMarkerTextsFollowTheCurveAtNow)
{
    const TideData days = tideCurveDays();
    const QDateTime now = tideCurveAt(2);
    // Two hours after the peak the tide is falling towards the low water near 6.2 h. Reading the
    // optional unchecked holds only while now lies before the last extreme of the curve.
    const TideExtreme next = *nextTideExtreme(days, now);
    const QString nextText = QStringLiteral("LW ") + next.time.toLocalTime().toString(QStringLiteral("HH:mm"));
    ASSERT_FALSE(next.isHigh);
    // The height is 0.2 + 0.8 * cos(4 pi / 12.42) = 0.624, shown as "0.62 m".
    const QString height = QString::number(*tideHeightAt(days, now), 'f', 2) + QStringLiteral(" m");

    EXPECT_EQ(tidePanelTexts(days, now), (TidePanelTexts{height, false, nextText}));
    EXPECT_EQ(tideMarkerTexts(days, now), (TideMarkerTexts{false, height, nextText}));
    // Past the curve's end: no height, no arrow on the panel, the upward arrow on the marker.
    const QDateTime after = tideCurveAt(100);
    EXPECT_EQ(tidePanelTexts(days, after), (TidePanelTexts{QStringLiteral("---"), std::nullopt, QString()}));
    EXPECT_EQ(tideMarkerTexts(days, after), (TideMarkerTexts{true, QStringLiteral("—"), QString()}));
    // Before its start the next high or low water still shows.
    EXPECT_EQ(tidePanelTexts(days, tideCurveAt(-5)).next, tideExtremeShortText(days.extremes.first()));

    // The flag matters only without a curve, where true means loading and false unanswered. With a
    // curve the tide face wins even though the flag is still true.
    EXPECT_EQ(tideMarkerFace({true, {1, 1}, std::nullopt}), TideMarkerFace::loading);
    EXPECT_EQ(tideMarkerFace({false, {1, 1}, std::nullopt}), TideMarkerFace::unanswered);
    EXPECT_EQ(tideMarkerFace({true, {1, 1}, days}), TideMarkerFace::tide);

    // The texts are looked up at the call, so the same curve reads in German without being
    // rebuilt.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_TRUE(tidePanelTexts(days, now).next.startsWith(QStringLiteral("NW ")));
}

TEST_F(TideCurve, MarkersCarryTheirIndexToTapAndLongPress)
{
    QList<PlannedTideMarker> points{{true, {43.1, 16.2}, std::nullopt},
                                    {false, {43.2, 16.3}, std::nullopt},
                                    {false, {43.3, 16.4}, tideCurveDays()}};
    QList<int> tapped;
    QList<int> pressed;
    const QList<MapMarker> navigation = tideMarkers(
        points,
        [&tapped](int index) {
            tapped << index;
        },
        tideCurveAt(3));
    ASSERT_EQ(navigation.size(), 3);
    EXPECT_EQ(navigation.at(1).position, (LatLng{43.2, 16.3}));
    EXPECT_EQ(navigation.at(1).size, kTideMarkerSize);
    EXPECT_TRUE(navigation.at(0).animated);
    EXPECT_FALSE(navigation.at(2).animated);
    EXPECT_FALSE(navigation.at(2).gestures.handlesLongPress());
    // The callback receives the marker's place in the list, 2 for the third point.
    navigation.at(2).gestures.tap();
    EXPECT_EQ(tapped, QList<int>{2});

    QList<MapMarker> routing = routingTideMarkers(
        points,
        [&tapped](int index) {
            tapped << index;
        },
        [&pressed](int index) {
            pressed << index;
        },
        tideCurveAt(3));
    ASSERT_EQ(routing.size(), 3);
    // An empty point is enough, because the index comes from the marker and not from the place
    // pressed.
    routing.at(1).gestures.longPressStart(QPointF());
    EXPECT_EQ(pressed, QList<int>{1});

    int persisted = 0;
    int redrawn = 0;
    const auto persist = [&persisted] {
        ++persisted;
    };
    // At the moment of the redraw, persisted must be exactly one ahead of redrawn. Drawing before
    // saving, or without saving, fails here.
    const auto redraw = [&redrawn, &persisted] {
        EXPECT_EQ(persisted, redrawn + 1) << "saved before the redraw";
        ++redrawn;
    };
    routingTideMarkerRemove(points, 1, persist, redraw);
    // The point at 43.3, 16.4 moves down from index 2 to 1, so indices handed out before a removal
    // no longer fit the list.
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points.at(1).position, (GeoPosition{43.3, 16.4}));
    // With two points left, 2 is one past the end and -1 lies before the start. Both calls must
    // leave the list alone and neither save nor redraw.
    routingTideMarkerRemove(points, 2, persist, redraw);
    routingTideMarkerRemove(points, -1, persist, redraw);
    EXPECT_EQ(points.size(), 2);
    EXPECT_EQ(persisted, 1);
    EXPECT_EQ(redrawn, 1);

    // Every face paints without fault.
    QImage image(kTideMarkerSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    // These markers were built from all three points before the removal, so the loading,
    // unanswered and tide faces each get painted.
    for (const MapMarker &marker : routing) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        marker.paint(painter, marker.size, 250);
    }
}

TEST_F(TideCurve, TheChartKeepsThirtySixHoursAroundNow)
{
    const TideData days = tideCurveDays();
    const QDateTime now = tideCurveAt(30, 0, 30.0);
    const TideCurveGeometry geometry = tideCurveGeometry(days, now);
    // Samples 18 … 54 h lie within −12 … +24 h: x counts whole minutes, truncated towards now, so the sample
    // 12 h 0.5 min before now stands at −12 h and the one 23 h 59.5 min after at 23 h 59 min.
    ASSERT_EQ(geometry.points.size(), 37);
    EXPECT_DOUBLE_EQ(geometry.points.first().x(), -12.0);
    EXPECT_DOUBLE_EQ(geometry.points.constLast().x(), 1439.0 / 60.0);
    EXPECT_DOUBLE_EQ(geometry.points.first().y(), days.samples.at(18).height);
    // Both start values lie outside the curve's -0.6 to 1.0 m, so the first point replaces them.
    double lowest = 10.0;
    double highest = -10.0;
    for (const QPointF &point : geometry.points) {
        lowest = std::min(lowest, point.y());
        highest = std::max(highest, point.y());
    }
    EXPECT_DOUBLE_EQ(geometry.minY, lowest - (highest - lowest) * 0.15);
    EXPECT_DOUBLE_EQ(geometry.maxY, highest + (highest - lowest) * 0.15);

    // A level curve has no span to take 15 % of, and minY would equal maxY. It gets 0.05 m on
    // either side instead.
    const TideCurveGeometry flat = tideCurveGeometry(tideCurveHourly({0.7, 0.7, 0.7}), tideCurveAt(1));
    EXPECT_TRUE(flat.drawable());
    EXPECT_DOUBLE_EQ(flat.minY, 0.65);
    EXPECT_DOUBLE_EQ(flat.maxY, 0.75);
    // The window would open at 83.5 h, well after the last sample at 71 h, so no point is left to
    // draw.
    EXPECT_FALSE(tideCurveGeometry(days, tideCurveAt(95, 30)).drawable());
}

TEST_F(TideCurve, TheSheetShowsNowTheNextFourAndTheAgeOfAnOldCurve)
{
    const QDateTime now = tideCurveAt(6);

    // The age line depends on more than six hours since the fetch: exactly six hours show none,
    // one second more shows it. In the last case now is hour 80, past the samples, so the line for
    // the present height is missing too.
    const struct {
        const char *what;
        TideData tide;
        QDateTime now;
        bool nowLine;
        bool dataFrom;
        const char *note;
    } cases[] = {
        {"fresh",
         tideCurveDays(now.addSecs(-6 * 3600)),
         now,
         true,
         false,
         "Model data (Open-Meteo) – not an official tide table"},
        {"fetched 6 h and a second ago",
         tideCurveDays(now.addSecs(-6 * 3600 - 1), kTideSourceWorldTides),
         now,
         true,
         true,
         "Station-based prediction – data by WorldTides (worldtides.info)"},
        {"3 days old, now past the end",
         tideCurveDays(now.addDays(-3)),
         tideCurveAt(80),
         false,
         true,
         "Model data (Open-Meteo) – not an official tide table"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The view is built without a parent, so the unique_ptr has to delete it.
        std::unique_ptr<TideDetailsView> view(buildTideDetails(c.tide, c.now));
        EXPECT_EQ(!view->nowLine().isEmpty(), c.nowLine);
        EXPECT_EQ(view->sourceNote(), QString::fromUtf8(c.note));
        const QDateTime fetched = c.tide.fetchedAt.toLocalTime();
        EXPECT_EQ(view->dataFromLine(),
                  c.dataFrom ? QStringLiteral("Data from: ") + fetched.toString(QStringLiteral("dd.MM. HH:mm"))
                             : QString());
        QList<TideExtreme> coming;
        // The expected list is worked out separately: strictly later than now, at most four, in
        // the order of the curve. At hour 80 it is empty.
        for (const TideExtreme &extreme : c.tide.extremes) {
            if (extreme.time > c.now && coming.size() < 4) {
                coming << extreme;
            }
        }
        EXPECT_EQ(view->listedExtremes(), coming);
    }

    const TideData days = tideCurveDays();
    std::unique_ptr<TideDetailsView> view(buildTideDetails(days, now));
    const TideExtreme next = *nextTideExtreme(days, now);
    // At 6 h the curve still falls, from -0.56 at 05:45 to -0.58 at 06:15, with low water about
    // twelve minutes after now.
    EXPECT_EQ(view->nowLine(),
              QStringLiteral("Now: ") + tideHeightText(*tideHeightAt(days, now))
                  + (*tideRising(days, now) ? QStringLiteral(" · rising") : QStringLiteral(" · falling"))
                  + QStringLiteral(" · ") + tideExtremeShortText(next));
    EXPECT_EQ(view->listedExtremes().size(), 4);
}

TEST_F(TideCurve, TheSheetClosesWithItsButtonAndThePanelOpensIt)
{
    auto root = test::showRoot(QSize(800, 700));
    // This sheet serves only to read its placement. It is deleted before the tap, so the dialog
    // found later is the one the panel opened.
    AppDialog *built = buildTidePanelSheet(root.get(), tideCurveDays(), tideCurveAt(6));
    EXPECT_EQ(built->placement(), AppDialog::Placement::bottomSheet);
    delete built;

    auto *panel = new TidePanel(root.get());
    panel->setGeometry(0, 100, 800, 40);
    panel->show();
    EXPECT_EQ(panel->texts().height, QString());
    panel->setTide(tideCurveDays(), tideCurveAt(6));
    EXPECT_FALSE(panel->texts().height.isEmpty());
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->pillRect().center());
    AppDialog *opened = nullptr;
    // The sheet need not be up when the click returns. Each poll reads the open dialogs afresh and
    // ends the wait once the last of them is visible.
    ASSERT_TRUE(QTest::qWaitFor(
        [&opened] {
            const QList<AppDialog *> dialogs = openDialogs();
            opened = dialogs.isEmpty() ? nullptr : dialogs.constLast();
            return opened != nullptr && opened->isVisible();
        },
        test::scaledMs()));
    EXPECT_EQ(opened->objectName(), QStringLiteral("tideSheet"));
    auto *view = opened->findChild<TideDetailsView *>();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    // Once the close button is pressed the sheet may be destroyed, so neither opened nor view is
    // used from here on.
    EXPECT_TRUE(test::waitForNoDialog());
    test::closeRoot(root);
}

} // namespace
} // namespace velmar
