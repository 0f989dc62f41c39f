/*
 * Builds the web address of a route picture and downloads the picture. certificateRouteMapUrl
 * takes the point limit that staticMapAddressWithinLength lowers from build to build, and the
 * finished address goes to fetchStaticMapImage. The key is part of the address, so the address has
 * to be handled like the key itself.
 */
#include "logbook/static_route_maps.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "logbook/encoded_polyline.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "utils/decimal_text.h"

#include <QUrl>

namespace velmar
{

QString staticMapEndpoint()
{
    QString service = deployment::value(deployment::googleStaticMapsUrl);
    // A setting that ends in two slashes loses both, so exactly one slash stands before the path.
    while (service.endsWith(QLatin1Char('/'))) {
        service.chop(1);
    }
    return service + QStringLiteral("/maps/api/staticmap");
}

QString staticMapPositionText(const GeoPosition &position)
{
    return shortestDoubleText(position.latitude) + QLatin1Char(',') + shortestDoubleText(position.longitude);
}

QString staticMapAddressWithinLength(const std::function<QString(int limit)> &build)
{
    QString address;
    for (const int limit : kStaticMapPointLimits) {
        address = build(limit);
        if (address.size() <= kStaticMapMaxAddressLength) {
            break;
        }
    }
    return address;
}

QString
certificateRouteMapUrl(const QString &endpoint, const QList<RoutePolyline> &routes, const QString &key, int limit)
{
    QString address = endpoint + QStringLiteral("?size=640x360&maptype=terrain");
    // The emptiness checks must come first, since first() and last() need an element. With a
    // single route both markers come from that route.
    if (!routes.isEmpty() && !routes.first().points.isEmpty() && !routes.last().points.isEmpty()) {
        address +=
            QStringLiteral("&markers=color:green|") + staticMapPositionText(routes.first().points.first().position)
            + QStringLiteral("&markers=color:red|") + staticMapPositionText(routes.last().points.last().position);
    }
    QByteArray paths;
    for (const RoutePolyline &route : routes) {
        paths += "&path=color:0x0000FFCC|weight:3|enc:";
        // The limit applies to each route separately, so three routes at limit 100 can still bring
        // 300 points into the address.
        appendEncodedPolyline(paths, downsamplePoints(route.positions(), limit));
    }
    return address + QString::fromLatin1(paths) + QStringLiteral("&key=") + key;
}

// The arguments are taken by value because the coroutine outlives the call: references could
// dangle once it suspends at the request.
QCoro::Task<std::optional<QByteArray>> fetchStaticMapImage(QString address, StaticMapFetchOptions options)
{
    const HttpResponse response = co_await httpGet(QUrl(address), options.timeout);
    Logger &logger = AppState::instance().logger();
    if (!response.answered()) {
        logger.error(options.logPrefix + response.errorText);
        co_return std::nullopt;
    }
    const std::optional<QByteArray> contentType = response.header("content-type");
    if (response.status == 200 && contentType && contentType->contains("image")) {
        co_return response.body;
    }
    QString warning = options.logPrefix + QStringLiteral("status=") + QString::number(response.status)
                      + QStringLiteral(", content-type=")
                      + (contentType ? QString::fromUtf8(*contentType) : QStringLiteral("null"));
    if (options.bodyInWarning) {
        // The cut comes after decoding, so it cannot split a UTF-8 sequence.
        warning += QStringLiteral(", body=") + QString::fromUtf8(response.body).left(200);
    }
    logger.warning(redactedText(warning, QUrl(address)));
    co_return std::nullopt;
}

} // namespace velmar
