#pragma once

#include "platform/position/position_capture.h"
#include "reference/places/place_data.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmar
{

// The weather the diary keeps with an entry; each value may be missing.
struct DiaryWeather {
    std::optional<double> temperatureC;
    std::optional<double> windSpeedKnots;
    std::optional<double> windGustKnots;
    std::optional<double> windDirectionDegrees;
    std::optional<QString> conditionCode;

    // Whether the answer holds a temperature or a wind speed, the values an entry shows.
    [[nodiscard]] bool hasMainValues() const { return temperatureC.has_value() || windSpeedKnots.has_value(); }
};

// Where the trip diary reaches services of other features. A member left empty switches its part off: without
// weather lookups entries carry no weather, without a position picker the editor shows no map button.
struct DiaryJoins {
    // The current weather at a position; none when there is no answer. Raises on failure.
    std::function<QCoro::Task<std::optional<DiaryWeather>>(GeoPosition position)> fetchCurrentForPoint;
    // The weather at a position on the day and time of `date`; none when there is no answer. Raises on failure.
    std::function<QCoro::Task<std::optional<DiaryWeather>>(QDateTime date, GeoPosition position)> fetchPointForDate;
    // A full-screen map on which the user marks one position: opened at `centre` with `picked` already marked
    // (when given) under `title`; the confirmed position, or none when the user left without one.
    std::function<QCoro::Task<std::optional<GeoPosition>>(
        QWidget *context, GeoPosition centre, std::optional<GeoPosition> picked, QString title)>
        pickPosition;
    // The places near a position, nearest first (default: the places service's nearby search). Raises on failure.
    std::function<QCoro::Task<QList<PlaceData>>(GeoPosition position)> searchNearby;
    // One current position (default: captureCurrentPosition with the app's settings). Raises a
    // PositionCaptureError (or any error of the platform).
    std::function<QCoro::Task<PositionFix>()> capturePosition;

    [[nodiscard]] static DiaryJoins defaults();
};

// The joins in use; features fill their member at start-up, tests replace what they observe.
[[nodiscard]] DiaryJoins &diaryJoins();

// The text of the position failure in the current language: the texts of a refused permission and of a
// service that is off, the platform's own message otherwise.
[[nodiscard]] QString positionFailureText(const std::exception_ptr &error);

} // namespace velmar
