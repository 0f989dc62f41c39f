/*
 * Connects the trip diary with the app's weather, places and position services. defaults() fills
 * the members, mostly with small coroutines that call a service and, for weather, reduce its
 * answer to the values a diary entry keeps. Callers reach them through the one shared set of
 * diaryJoins(), and positionFailureText() turns a failed position capture into a message.
 */
#include "logbook/diary_joins.h"

#include "app/app_state.h"
#include "cruises/position_picker_screen.h"
#include "reference/places/places_source_google.h"
#include "weather/weather_source_open_meteo.h"

namespace velmar
{
namespace
{

QCoro::Task<QList<PlaceData>> diarySearchNearby(GeoPosition position)
{
    auto search = PlacesSourceGoogle::instance().searchNearby(position);
    co_return co_await std::move(search);
}

// No point stays no weather rather than becoming a DiaryWeather without values, so a caller can
// tell a missing answer from an incomplete one.
std::optional<DiaryWeather> diaryWeatherOf(const std::optional<WeatherPoint> &point)
{
    if (!point) {
        return std::nullopt;
    }
    DiaryWeather weather;
    weather.temperatureC = point->temperature;
    weather.windSpeedKnots = point->windSpeed;
    weather.windGustKnots = point->windGusts;
    weather.windDirectionDegrees = point->windDirection;
    weather.conditionCode = point->weatherCode;
    return weather;
}

QCoro::Task<std::optional<DiaryWeather>> diaryCurrentWeather(GeoPosition position)
{
    auto fetch = WeatherSourceOpenMeteo::create().fetchCurrentForPoint(position);
    const std::optional<WeatherPoint> point = co_await std::move(fetch);
    co_return diaryWeatherOf(point);
}

QCoro::Task<std::optional<DiaryWeather>> diaryWeatherForDate(QDateTime date, GeoPosition position)
{
    auto fetch = WeatherSourceOpenMeteo::create().fetchPointForDate(std::move(date), position);
    const std::optional<WeatherPoint> point = co_await std::move(fetch);
    co_return diaryWeatherOf(point);
}

QCoro::Task<PositionFix> diaryCapturePosition()
{
    auto capture = captureCurrentPosition(AppState::instance().preferences());
    co_return co_await std::move(capture);
}

} // namespace

DiaryJoins DiaryJoins::defaults()
{
    DiaryJoins joins;
    joins.fetchCurrentForPoint = &diaryCurrentWeather;
    joins.fetchPointForDate = &diaryWeatherForDate;
    joins.pickPosition = &pickPositionOnMap;
    joins.searchNearby = &diarySearchNearby;
    joins.capturePosition = &diaryCapturePosition;
    return joins;
}

// Built on the first call and handed out by reference, so a member replaced through it is what
// later callers get.
DiaryJoins &diaryJoins()
{
    static DiaryJoins joins = DiaryJoins::defaults();
    return joins;
}

// Rethrows the stored error to learn its type, so `error` must not be null. Errors of other types
// end in the second handler and get errorText().
QString positionFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PositionCaptureError &failure) {
        const AppTexts &texts = AppState::instance().texts;
        switch (failure.failure()) {
        case PositionFailure::permissionDenied:
            return texts.noPermissionLocationService;
        case PositionFailure::permissionDeniedForever:
            return texts.locationPermissionsPermanentlyDisabled;
        case PositionFailure::serviceDisabled:
            return texts.locationServiceNotEnabled;
        case PositionFailure::platformError:
            return failure.text();
        }
    } catch (...) {
    }
    return errorText(error);
}

} // namespace velmar
