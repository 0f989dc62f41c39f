// The query markers of the maps: an answer finds its entry again by position, a failure leaves the entry
// askable, and the refresh asks for one place at a time, the weather first.
#include "weather/query_markers.h"

#include "platform/async/errors.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <memory>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// The three positions differ from one another because entries are looked up by position. Their
// latitudes also appear as text in the refresh log, so 43.5 reads there as "43.5".
const GeoPosition kQueryA{43.5, 16.4};
const GeoPosition kQueryB{43.6, 16.5};
const GeoPosition kQueryC{43.7, 16.6};

// What happens to the list (or the map) while the request waits.
enum class QueryMeanwhile { nothing, removeEntry, replaceList, closeMap };

// How the request ends.
enum class QueryEnd { answer, empty, error, slow };

struct QueryFetchCase {
    const char *name;
    QList<GeoPosition> entries;
    GeoPosition asked;
    QueryMeanwhile meanwhile;
    QueryEnd end;
    std::optional<int> expectedAnswer; // what fetchQueryMarker gives
    // Compared whole, in the order loading flag, position, answer, so a stray change to a
    // neighbouring entry fails the case too.
    QList<QueryMarker<int>> expectedList;
    // 0 when no entry matches, 1 when just the loading mark was drawn, 2 when the end of the
    // request was drawn as well.
    int expectedRebuilds;
    bool expectedFailure;
};

TEST(QueryMarkers, OneFetchStoresItsAnswerOnlyWhereItsEntryStillIs)
{
    const QList<QueryFetchCase> cases{
        {"answer stored in the entry of that position, the others untouched",
         {kQueryA, kQueryB},
         kQueryB,
         QueryMeanwhile::nothing,
         QueryEnd::answer,
         7,
         {{false, kQueryA, std::nullopt}, {false, kQueryB, 7}},
         2,
         false},
        {"an empty answer leaves the entry without data, not loading",
         {kQueryA},
         kQueryA,
         QueryMeanwhile::nothing,
         QueryEnd::empty,
         std::nullopt,
         {{false, kQueryA, std::nullopt}},
         2,
         false},
        {"no entry at the position: nothing asked, nothing drawn",
         {kQueryA},
         kQueryC,
         QueryMeanwhile::nothing,
         QueryEnd::answer,
         std::nullopt,
         {{false, kQueryA, std::nullopt}},
         0,
         false},
        {"entry removed while waiting: the answer is dropped",
         {kQueryA, kQueryB},
         kQueryA,
         QueryMeanwhile::removeEntry,
         QueryEnd::answer,
         std::nullopt,
         {{false, kQueryB, std::nullopt}},
         1,
         false},
        {"list replaced while waiting: the answer finds the same position in the new list",
         {kQueryA},
         kQueryA,
         QueryMeanwhile::replaceList,
         QueryEnd::answer,
         7,
         {{false, kQueryC, std::nullopt}, {false, kQueryA, 7}},
         2,
         false},
        {"map closed while waiting: nothing touched after the wait",
         {kQueryA},
         kQueryA,
         QueryMeanwhile::closeMap,
         QueryEnd::answer,
         std::nullopt,
         {{true, kQueryA, std::nullopt}},
         1,
         false},
        {"a failing request: reported, the entry back to no data",
         {kQueryA},
         kQueryA,
         QueryMeanwhile::nothing,
         QueryEnd::error,
         std::nullopt,
         {{false, kQueryA, std::nullopt}},
         2,
         true},
        {"a request slower than the limit: reported as a failure",
         {kQueryA},
         kQueryA,
         QueryMeanwhile::nothing,
         QueryEnd::slow,
         std::nullopt,
         {{false, kQueryA, std::nullopt}},
         2,
         true},
    };
    for (const QueryFetchCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto map = std::make_unique<QObject>();
        // Entries start not loading and without data, so a loading flag or a 7 in the final list
        // comes from the fetch.
        QList<QueryMarker<int>> markers = queryMarkersAt<int>(c.entries);
        int rebuilds = 0;
        QStringList failures;
        int requests = 0;
        // No case expects -1, so a task that ends without assigning its result cannot pass for an
        // empty answer.
        std::optional<int> result = -1;

        QueryMarkerFetch<int> job;
        job.screen = map.get();
        // The spelled-out reference type keeps the lambda from returning a copy. The fetch thus
        // works on this very list, including what the request changes in it during the wait.
        job.markers = [&markers]() -> QList<QueryMarker<int>> & {
            return markers;
        };
        job.rebuild = [&rebuilds] {
            ++rebuilds;
        };
        job.failed = [&failures](const QString &error) {
            failures.append(error);
        };
        // Lies between the two request durations below: 10ms finishes well inside the limit, 400ms
        // runs past it.
        job.timeout = 200ms;
        const QueryMeanwhile meanwhile = c.meanwhile;
        const QueryEnd end = c.end;
        // A coroutine lambda reads its captures from the lambda object even after a wait, and the
        // references here point at locals of this loop pass. Both must therefore outlive the
        // request, including one that the fetch has already given up on.
        job.request = [&, meanwhile, end](GeoPosition) -> QCoro::Task<std::optional<int>> {
            ++requests;
            // The entry shows as loading while its request runs.
            EXPECT_EQ(markers.at(queryMarkerIndex(markers, c.asked)).loading, true);
            co_await QCoro::sleepFor(end == QueryEnd::slow ? 400ms : 10ms);
            switch (meanwhile) {
            case QueryMeanwhile::nothing:
                break;
            case QueryMeanwhile::removeEntry:
                // With A removed, B moves to index 0. A fetch that had kept A's old index would
                // write 7 into B, which the expected list rules out.
                markers.removeAt(queryMarkerIndex(markers, c.asked));
                break;
            case QueryMeanwhile::replaceList: {
                // The asked position moves from index 0 to index 1 behind a new entry, so the
                // answer lands correctly only if the position is looked up again after the wait.
                QList<GeoPosition> positions{kQueryC, c.asked};
                markers = queryMarkersAt<int>(positions);
                break;
            }
            case QueryMeanwhile::closeMap:
                // Destroys the screen object before the fetch resumes. The entry then keeps its
                // loading flag and the rebuild count stays at 1, since both belong to a map that
                // is gone.
                map.reset();
                break;
            }
            if (end == QueryEnd::error) {
                throw AppError(QStringLiteral("service broke"));
            }
            if (end == QueryEnd::empty) {
                // An empty optional is a normal end, unlike the exception above: the entry loses
                // its loading mark and no failure is reported.
                co_return std::nullopt;
            }
            co_return 7;
        };

        // The temporary lambda lives to the end of this statement, so its captures hold only
        // because the task completes inside runTask.
        test::runTask([&]() -> QCoro::Task<> {
            result = co_await fetchQueryMarker(job, c.asked);
        }());
        // The limit strikes at 200ms and the request ends at about 400ms, so 600ms more covers it.
        // The wait also keeps the captured locals alive until then, and the checks below see the
        // state after the late answer.
        if (end == QueryEnd::slow) {
            QTest::qWait(600); // the late answer comes and must change nothing
        }

        EXPECT_EQ(result, c.expectedAnswer);
        EXPECT_EQ(markers, c.expectedList);
        EXPECT_EQ(rebuilds, c.expectedRebuilds);
        EXPECT_EQ(!failures.isEmpty(), c.expectedFailure) << failures.join(u'|').toStdString();
        // One request when the position is in the list, none otherwise; a second attempt after a
        // failure would be caught here as well.
        EXPECT_EQ(requests, c.entries.contains(c.asked) ? 1 : 0);
    }
}

// A refresh over a weather list and a tide list whose requests are logged as "w:<lat>" / "t:<lat>" begin
// and "end" marks.
struct QueryRefreshRig {
    // Owned through a pointer so that a test can destroy the map in the middle of a refresh.
    std::unique_ptr<QObject> map = std::make_unique<QObject>();
    // The functions made by kind() refer to these lists and to the rig itself, so the rig must
    // stay in place and outlive them.
    QList<QueryMarker<int>> weather;
    QList<QueryMarker<int>> tides;
    QStringList log;
    int running = 0;
    // Highest value that running reached; it stays at 1 as long as no request starts before the
    // previous one has finished its wait.
    int mostRunning = 0;
    // Runs after the wait but before the answer is returned, so its changes happen while the fetch
    // is still waiting for that answer.
    std::function<void(const QString &)> afterRequest;

    // Bundles a list into the two functions a refresh needs: one names the positions still lacking
    // data, the other fetches a single position. No rebuild or failure function is set, so the
    // fetch has to work without them.
    QueryMarkerKind kind(QList<QueryMarker<int>> &list, const QString &tag)
    {
        QueryMarkerFetch<int> job;
        job.screen = map.get();
        job.markers = [&list]() -> QList<QueryMarker<int>> & {
            return list;
        };
        job.request = [this, tag](GeoPosition position) -> QCoro::Task<std::optional<int>> {
            const QString entry = tag + u':' + QString::number(position.latitude);
            log.append(entry);
            mostRunning = std::max(mostRunning, ++running);
            co_await QCoro::sleepFor(5ms);
            --running;
            if (afterRequest) {
                afterRequest(entry);
            }
            co_return 1;
        };
        // The list is read at the moment of the call, not when the kind is built. The job is
        // captured by value because the local one ends with this method.
        return QueryMarkerKind{[&list] {
                                   return queryMarkersWithoutData(list);
                               },
                               [job](GeoPosition position) -> QCoro::Task<> {
                                   co_await fetchQueryMarker(job, position);
                               }};
    }
};

// Weather B already holds 3 and is skipped, so weather asks A and C. The end of C adds a second
// tide entry, which gives tides B and C.
TEST(QueryMarkers, RefreshAsksOneAtATimeWeatherFirstOnlyForWhatLacksData)
{
    QueryRefreshRig rig;
    rig.weather = {{false, kQueryA, std::nullopt}, {false, kQueryB, 3}, {false, kQueryC, std::nullopt}};
    rig.tides = {{false, kQueryB, std::nullopt}};
    // The tide list is read when its turn comes: an entry added during the weather requests is asked too.
    rig.afterRequest = [&rig](const QString &entry) {
        if (entry == QStringLiteral("w:43.7")) {
            rig.tides.append({false, kQueryC, std::nullopt});
        }
    };

    test::runTask(refreshQueryMarkers(
        rig.map.get(), rig.kind(rig.weather, QStringLiteral("w")), rig.kind(rig.tides, QStringLiteral("t"))));

    EXPECT_EQ(
        rig.log,
        (QStringList{
            QStringLiteral("w:43.5"), QStringLiteral("w:43.7"), QStringLiteral("t:43.6"), QStringLiteral("t:43.7")}));
    EXPECT_EQ(rig.mostRunning, 1);
    EXPECT_TRUE(queryMarkersWithoutData(rig.weather).isEmpty());
    EXPECT_TRUE(queryMarkersWithoutData(rig.tides).isEmpty());
}

TEST(QueryMarkers, RefreshStopsWhenTheMapCloses)
{
    QueryRefreshRig rig;
    rig.weather = queryMarkersAt<int>({kQueryA, kQueryB});
    rig.tides = queryMarkersAt<int>({kQueryC});
    // Built while the map still exists, because kind() takes the screen pointer at this moment.
    QueryMarkerKind weather = rig.kind(rig.weather, QStringLiteral("w"));
    QueryMarkerKind tides = rig.kind(rig.tides, QStringLiteral("t"));
    // Closes the map during the first request, leaving weather B and tide C unasked.
    rig.afterRequest = [&rig](const QString &) {
        rig.map.reset();
    };

    test::runTask(refreshQueryMarkers(rig.map.get(), weather, tides));

    // The single entry was logged before the map went away; nothing may follow it, from the same
    // list or from the next.
    EXPECT_EQ(rig.log, QStringList{QStringLiteral("w:43.5")});
}

TEST(QueryMarkers, RefreshSkipsAKindWithoutFunctions)
{
    QueryRefreshRig rig;
    rig.tides = queryMarkersAt<int>({kQueryA});

    // A default-made kind has no function to call, so the refresh must pass over it and still
    // reach the tides.
    test::runTask(refreshQueryMarkers(rig.map.get(), QueryMarkerKind{}, rig.kind(rig.tides, QStringLiteral("t"))));

    EXPECT_EQ(rig.log, QStringList{QStringLiteral("t:43.5")});
}

} // namespace
} // namespace velmar
