#pragma once

// Query markers: the places on a map where the crew asked for weather or tides. The navigation map (the
// query points of the active planned route) and the route-planning map (the points placed on the route) keep
// them in the same way:
//
//  - a list of `QueryMarker<Data>` entries, each with its position, whether a request for it runs, and its
//    answer once it came;
//  - an answer finds its entry again by the exact position it was asked for (`queryMarkerIndex`), since the
//    list may have changed while the request ran (entries added, removed, the route switched);
//  - `fetchQueryMarker` runs one request for one entry: loading, the request (bounded in time when asked),
//    the answer stored, or on failure the entry back to "no answer" so that it can be asked again;
//  - `refreshQueryMarkers` asks for what the lists lack, one request at a time, the weather entries first.
//
// Entries are values: a change replaces the list element by a new entry. GUI thread only.

#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "utils/geo_utils.h"
#include "weather/tide_data.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace velmar
{

// One query place: `loading` while its request runs, `data` once an answer came (none before, and again
// after a failed request).
template <typename Data>
struct QueryMarker {
    bool loading = false;
    GeoPosition position;
    std::optional<Data> data;

    friend bool operator==(const QueryMarker &, const QueryMarker &) = default;
};

using PlannedWeatherMarker = QueryMarker<WeatherData>;
using PlannedTideMarker = QueryMarker<TideData>;

// The index of the first entry at exactly `position`; -1 when there is none.
template <typename Data>
[[nodiscard]] int queryMarkerIndex(const QList<QueryMarker<Data>> &markers, GeoPosition position)
{
    for (int i = 0; i < markers.size(); ++i) {
        if (markers.at(i).position == position) {
            return i;
        }
    }
    return -1;
}

// The positions of the entries that have no answer, in list order (loading ones included: their answer is
// not there either).
template <typename Data>
[[nodiscard]] QList<GeoPosition> queryMarkersWithoutData(const QList<QueryMarker<Data>> &markers)
{
    QList<GeoPosition> positions;
    for (const QueryMarker<Data> &marker : markers) {
        if (!marker.data.has_value()) {
            positions.append(marker.position);
        }
    }
    return positions;
}

// New entries for the positions of a planned route: not loading, no answer.
template <typename Data>
[[nodiscard]] QList<QueryMarker<Data>> queryMarkersAt(const QList<GeoPosition> &positions, bool loading = false)
{
    QList<QueryMarker<Data>> markers;
    markers.reserve(positions.size());
    for (const GeoPosition &position : positions) {
        markers.append(QueryMarker<Data>{loading, position, std::nullopt});
    }
    return markers;
}

// What one request for one entry needs from its map.
template <typename Data>
struct QueryMarkerFetch {
    // The map; once it is gone nothing more is touched and the answer is dropped.
    QPointer<QObject> screen;
    // The map's live list, asked for again after every wait (the list may have been replaced meanwhile).
    std::function<QList<QueryMarker<Data>> &()> markers;
    // The request. It may throw; an empty optional is an answer too (the entry stays without data).
    std::function<QCoro::Task<std::optional<Data>>(GeoPosition position)> request;
    // Draws the map again after the entry changed.
    std::function<void()> rebuild;
    // The longest wait for the answer; zero waits as long as the request takes.
    std::chrono::milliseconds timeout{0};
    // Told the error text when the request threw or timed out (while the map still exists or not).
    std::function<void(const QString &error)> failed;
};

// Asks for the entry at exactly `position`: nothing when there is none; else it is replaced by a loading
// entry and the map rebuilt, the request awaited, and (map still there, entry still there) replaced by the
// answer and the map rebuilt. On an error or the time-out the entry goes back to "no answer" (when map and
// entry are still there). Gives the answer stored, or none when there was no entry, the map went away, the
// entry was removed meanwhile, or the request failed.
template <typename Data>
QCoro::Task<std::optional<Data>> fetchQueryMarker(QueryMarkerFetch<Data> job, GeoPosition position)
{
    {
        QList<QueryMarker<Data>> &markers = job.markers();
        const int index = queryMarkerIndex(markers, position);
        if (index < 0) {
            co_return std::nullopt;
        }
        markers[index] = QueryMarker<Data>{true, position, std::nullopt};
    }
    if (job.rebuild) {
        job.rebuild();
    }

    std::optional<Data> answer;
    QString error;
    bool threw = false;
    try {
        QCoro::Task<std::optional<Data>> request = job.request(position);
        if (job.timeout.count() > 0) {
            answer = co_await withTimeout<std::optional<Data>>(
                std::move(request), job.timeout, QStringLiteral("query marker"));
        } else {
            answer = co_await std::move(request);
        }
    } catch (...) {
        threw = true;
        error = errorText(std::current_exception());
    }

    if (threw && job.failed) {
        job.failed(error);
    }
    if (job.screen.isNull()) {
        co_return std::nullopt;
    }
    QList<QueryMarker<Data>> &markers = job.markers();
    const int index = queryMarkerIndex(markers, position);
    if (index < 0) {
        co_return std::nullopt;
    }
    markers[index] = QueryMarker<Data>{false, position, threw ? std::nullopt : answer};
    if (job.rebuild) {
        job.rebuild();
    }
    co_return threw ? std::nullopt : answer;
}

// One kind of query entries for `refreshQueryMarkers`.
struct QueryMarkerKind {
    // The positions of the entries without an answer, read when this kind's turn comes.
    std::function<QList<GeoPosition>()> withoutData;
    // Asks for one position (e.g. a `fetchQueryMarker` without showing the answer).
    std::function<QCoro::Task<>(GeoPosition position)> fetch;
};

// Asks for what the query entries lack, one request at a time: every weather position without an answer,
// then every tide position without one (the tide list is read after the weather requests finished). Stops
// as soon as `screen` is gone. A kind with empty functions is skipped.
QCoro::Task<> refreshQueryMarkers(QPointer<QObject> screen, QueryMarkerKind weather, QueryMarkerKind tides);

} // namespace velmar
