#include "weather/query_markers.h"

namespace velmar
{

namespace
{

// Asks for the positions of one kind, in order, while the map is there.
QCoro::Task<bool> queryMarkersRefreshKind(QPointer<QObject> screen, QueryMarkerKind kind)
{
    if (!kind.withoutData || !kind.fetch) {
        co_return !screen.isNull();
    }
    const QList<GeoPosition> positions = kind.withoutData();
    for (const GeoPosition &position : positions) {
        if (screen.isNull()) {
            co_return false;
        }
        co_await kind.fetch(position);
    }
    co_return !screen.isNull();
}

} // namespace

QCoro::Task<> refreshQueryMarkers(QPointer<QObject> screen, QueryMarkerKind weather, QueryMarkerKind tides)
{
    if (!co_await queryMarkersRefreshKind(screen, std::move(weather))) {
        co_return;
    }
    co_await queryMarkersRefreshKind(screen, std::move(tides));
}

} // namespace velmar
