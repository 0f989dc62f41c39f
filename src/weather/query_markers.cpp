#include "weather/query_markers.h"

namespace velmar
{

QCoro::Task<> refreshQueryMarkers(QPointer<QObject> screen, QueryMarkerKind weather, QueryMarkerKind tides)
{
    // One kind after the other; each kind's positions are read when its turn comes.
    for (QueryMarkerKind *kind : {&weather, &tides}) {
        if (!kind->withoutData || !kind->fetch) {
            continue;
        }
        const QList<GeoPosition> positions = kind->withoutData();
        for (const GeoPosition &position : positions) {
            if (screen.isNull()) {
                co_return;
            }
            QCoro::Task<> fetch = kind->fetch(position);
            co_await std::move(fetch);
        }
    }
}

} // namespace velmar
