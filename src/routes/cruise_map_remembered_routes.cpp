/*
 * Turns the routes a cruise map draws into a small JSON text and back into a selection. On
 * leaving, lastShownRoutes fills a record and lastShownRoutesText writes it out; on opening,
 * lastShownRoutesFromText reads it and the two restore functions match its ids against the lists
 * loaded now. The record holds route ids while the selection holds list indices, so a remembered
 * route is found again after its place in the list has changed. The functions keep no state, and
 * storing the text is left to the caller.
 */
#include "routes/cruise_map_remembered_routes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace velmar
{

namespace
{

// A missing value or one that is not an array becomes an empty array in toArray, so it gives an
// empty list and no error. Elements of other types are dropped: ["a", 3, "b"] gives a and b.
QStringList rememberedTexts(const QJsonValue &value)
{
    QStringList texts;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (element.isString()) {
            texts.append(element.toString());
        }
    }
    return texts;
}

} // namespace

bool rememberLastRoutes(bool explicitRoutes, const UserData &user)
{
    return !explicitRoutes && user.mapRememberLastRoutes;
}

QString lastShownRoutesKey(const QString &cruiseId)
{
    return QStringLiteral("cruiseMap.lastRoutes.") + cruiseId;
}

LastShownRoutes lastShownRoutes(const QList<RoutePolyline> *routes,
                                bool showRoutes,
                                const QSet<int> &selectedRouteIndices,
                                const QSet<QString> &shownPlannedRouteIds)
{
    LastShownRoutes record;
    if (showRoutes) {
        // Does not depend on the route list, so `all` can be true while `routes` stays empty
        // because the list is null.
        record.all = selectedRouteIndices.isEmpty();
        if (routes != nullptr) {
            for (int i = 0; i < routes->size(); ++i) {
                if (selectedRouteIndices.isEmpty() || selectedRouteIndices.contains(i)) {
                    record.routes.append(routes->at(i).polylineId);
                }
            }
        }
    }
    record.planned = QStringList(shownPlannedRouteIds.cbegin(), shownPlannedRouteIds.cend());
    // A QSet has no fixed iteration order; unsorted, two records of the same ids could also
    // compare unequal.
    std::sort(record.planned.begin(), record.planned.end());
    return record;
}

QString lastShownRoutesText(const LastShownRoutes &record)
{
    QJsonObject object;
    object.insert(QStringLiteral("all"), record.all);
    object.insert(QStringLiteral("routes"), QJsonArray::fromStringList(record.routes));
    object.insert(QStringLiteral("planned"), QJsonArray::fromStringList(record.planned));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<LastShownRoutes> lastShownRoutesFromText(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A JSON array parses without an error, so the object check is needed as well; errorString
    // would then have nothing to report, hence the fixed message.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error != nullptr) {
            *error = parseError.error != QJsonParseError::NoError
                         ? parseError.errorString()
                         : QStringLiteral("the remembered routes are not a JSON object");
        }
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    LastShownRoutes record;
    record.all = object.value(QStringLiteral("all")).toBool(false);
    record.routes = rememberedTexts(object.value(QStringLiteral("routes")));
    record.planned = rememberedTexts(object.value(QStringLiteral("planned")));
    return record;
}

std::optional<QSet<int>> restoredRouteSelection(const QList<RoutePolyline> *routes, const LastShownRoutes &record)
{
    if (routes == nullptr || routes->isEmpty() || (!record.all && record.routes.isEmpty())) {
        return std::nullopt;
    }
    QSet<int> indices;
    if (!record.all) {
        const QSet<QString> remembered(record.routes.cbegin(), record.routes.cend());
        for (int i = 0; i < routes->size(); ++i) {
            if (remembered.contains(routes->at(i).polylineId)) {
                indices.insert(i);
            }
        }
        // An empty set would mean every route, the opposite of no remembered route being left.
        if (indices.isEmpty()) {
            return std::nullopt;
        }
    }
    // Three matches among three routes become the empty set, the form for all. With `all` set,
    // indices is empty already and cannot equal the non-zero route count.
    if (indices.size() == routes->size()) {
        indices.clear();
    }
    return indices;
}

QSet<QString> restoredPlannedRouteIds(const LastShownRoutes &record, const QList<PlannedRoute> &plannedRoutes)
{
    QSet<QString> loaded;
    for (const PlannedRoute &route : plannedRoutes) {
        loaded.insert(route.id);
    }
    QSet<QString> ids;
    for (const QString &id : record.planned) {
        if (loaded.contains(id)) {
            ids.insert(id);
        }
    }
    return ids;
}

} // namespace velmar
