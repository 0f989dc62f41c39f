#pragma once

#include "cruises/crew_data.h"
#include "cruises/ship_data.h"
#include "l10n/app_languages.h"
#include "provisioning/shopping_list_data.h"
#include "reference/places/place_data.h"
#include "routes/route_polyline.h"
#include "ships_cash/ships_cash_data.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

// The kind of a realtime change notice about a cruise row.
enum class CruisesChangeEvent { insert, update, delete_ };

// What the cruise save sends besides the always-present columns.
struct CruisePayloadOptions {
    bool withImage = false;  // the cover picture
    bool withRoutes = false; // the route-list text
};

// One cruise: a trip of a crew on one ship between a start and an end place and date. The one cruise format
// of the application: the rows of `load_cruises_full`, the rows of the table `cruisesData` and the `p_cruise`
// object of `sync_cruises_data` share its keys. A plain value; copies of the same cruise are matched by id.
struct CruisesData {
    QString cruisesImageUint8ListString; // the cover picture as Base64; empty: the brand logo
    QString id;
    QString name;
    QString description;
    PlaceData startPlace;
    PlaceData endPlace;
    // Local time; 1 January 1900, 00:00 stands for a date that was never set.
    QDateTime cruisesStartDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    QDateTime cruisesEndDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    // Not stored: the signed-in user is the creator or a co-skipper. Set when read; true for a new cruise.
    bool hasSkipperRights = false;
    double totalDistance = 0.0;    // nautical miles
    double avgSpeed = 0.0;         // knots
    double totalEngineHours = 0.0; // hours
    bool excludeFromActive = false;
    std::optional<ShipData> ship;
    // Entries at the same position describe the same document: storage path and display name.
    QStringList documentPath;
    QStringList documentName;
    QList<CrewData> crew; // in crew order (sortCrewByRank)
    AppLanguages crewListLanguage = AppLanguages::en;
    // The id of the cruise's ship's cash (the `id` of the row's `shipsCash` object, or its `shipsCashId`).
    QString shipsCashId;
    // The cruise's ship's cash (the row's `shipsCash` object; a new cash when the row has none) and its
    // shopping lists (sorted by name) and recipes.
    ShipsCashData shipsCash = ShipsCashData::newDefault();
    QList<ShoppingListData> shoppingLists;
    QList<RecipeData> recipes;
    // None: the routes are not loaded yet; an empty list: loaded, and there are none.
    std::optional<QList<RoutePolyline>> polylineRoutes;

    // A new cruise starting at `now` and ending 8 days (691,200 s) later: a new random UUID, default places,
    // the brand logo as cover, skipper rights, a new ship's-cash id, English crew list, an empty crew and
    // routes loaded and empty.
    [[nodiscard]] static CruisesData newDefault(const QDateTime &now = QDateTime::currentDateTime());

    // Replaces the global cruise list with the user's cruises (active ones only unless the app state shows
    // all) and selects the active cruise; overlay over `context` while `showLoader` is set; reports no failure.
    static QCoro::Task<> cruisesDataLoad(QPointer<QWidget> context, bool showLoader = true);
    // One cruise with all its parts (DatabaseBackendSupabase::cruisesDataLoadWithId): none when the user may
    // not see it (unless `asSupport`), when there is none, or when it or any of its parts failed to load.
    static QCoro::Task<std::optional<CruisesData>>
    cruisesDataLoadWithId(QPointer<QWidget> context, QString cruiseId, bool asSupport = false);

    // One cruise row. Raises an AppError for a value of the wrong type, a date that is not ISO-8601, a colour
    // column that is not hexadecimal, a `crewListLanguage` that names no language, a `polylineRoutes` text
    // that is not a JSON array, and an unreadable place or ship. A crew member or route that cannot be read
    // is left out with an error line in the log.
    [[nodiscard]] static CruisesData fromJson(const QJsonObject &row);
    // The rows of `load_cruises_full`, sorted by start date (earliest first). A row that cannot be read is
    // left out with an error line in the log, and the others are read.
    [[nodiscard]] static QList<CruisesData> listFromJson(const QJsonArray &rows);

    // The cruise object of the save (`p_cruise`), keys in order: id, userId, name, description, startPlaceId,
    // endPlaceId, both dates (UTC, ISO-8601), cruisesCardColor and cruisesFontColor (from the current colour
    // set, never the stored ones), the cover (withImage), polylineRoutes (withRoutes; the empty text when
    // not loaded), shipDataId, shipsCashId, documentPath, documentName, crewListLanguage, creatorId,
    // crewMemberIdList. Raises an AppError when the crew has no creator, who names the cruise's owner.
    [[nodiscard]] JsonFields payload(CruisePayloadOptions options = {}) const;

    [[nodiscard]] QJsonObject toJson(CruisePayloadOptions options = {}) const { return jsonObjectOf(payload(options)); }

    // The argument of the whole-cruise save procedure `sync_cruises_data`, keys in order: the cruise, its
    // places, crew, shopping lists, recipes, ship (null without one), ship's cash and its movements.
    [[nodiscard]] JsonFields syncPayload(CruisePayloadOptions options = {}) const;

    // The cover picture decoded from its Base64 text, or the brand logo when there is none.
    [[nodiscard]] QImage coverImage() const;

    // The cruise's routes that started on the local calendar day of `date`, in list order; empty when the
    // routes are not loaded (nothing is loaded).
    [[nodiscard]] static QList<RoutePolyline> routesOfDay(const CruisesData &cruise, const QDateTime &date);
};

} // namespace velmar
