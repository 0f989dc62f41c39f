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
#include <QSet>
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
    // The user ids of the members the user took out of the crew; the save removes these and no others.
    QStringList removedCrewUserIds;
};

// Options of the reload of the global cruise list.
struct CruiseListLoadOptions {
    bool showLoader = true;
    // The cruise list's search mode: all of the user's cruises together with the active ones, each once.
    bool bothScopes = false;
    // Only the cruises not yet over and not excluded; none: unless the app state shows all cruises.
    std::optional<bool> onlyActive;
};

// Options of the whole-cruise save.
struct CruiseSaveOptions {
    bool showLoader = true;
    bool withImage = false;  // send the cover picture
    bool withRoutes = false; // send the route list
    // The recipes this save means to change; every other recipe is taken from the backend first, so that a
    // save does not overwrite what others changed meanwhile.
    QSet<QString> changedRecipeIds;
    // The user ids of the members the user took out of the crew since the cruise was last saved. The save
    // removes these; a member the copy does not hold (who joined meanwhile) stays in the stored crew.
    QStringList removedCrewUserIds;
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

    // The global cruise list, the active cruise and the route operations that keep every copy of a cruise in
    // step are in global_cruise_list.h; these are the operations of the record on them.

    // Replaces the global cruise list with the user's cruises and selects the active cruise; the overlay
    // covers `context` while it runs. Routes loaded before stay with their cruises when the new rows carry
    // none. A failed load keeps the previous list and active cruise. Returns the global list.
    static QCoro::Task<QList<CruisesData>> cruisesDataLoad(QPointer<QWidget> context,
                                                           CruiseListLoadOptions options = CruiseListLoadOptions());

    // One cruise with all its parts (DatabaseBackendSupabase::cruisesDataLoadWithId): none when the user may
    // not see it (unless `asSupport`), when there is none, or when it or any of its parts failed to load.
    static QCoro::Task<std::optional<CruisesData>>
    cruisesDataLoadWithId(QPointer<QWidget> context, QString cruiseId, bool asSupport = false);

    // Chooses the active cruise: the last cruise of the list (in list order) that has started at `now` and
    // whose end lies less than 24 hours (86,400 s) before `now`, on which the user has skipper rights, which
    // is not excluded and not deactivated by hand; then a cruise activated by hand wins (see
    // activeCruiseFromRemembered).
    static void selectActiveCruise(const QDateTime &now = QDateTime::currentDateTime());
    // Sets the routes of `cruise` and of every copy (list elements and active cruise with its id).
    static void setRoutes(CruisesData &cruise, const QList<RoutePolyline> &routes);
    // Inserts `route` into `cruise` and every copy, replacing the first route with its id or appending it;
    // copies whose routes were not loaded start from an empty list. Each copy is changed once, also when
    // `cruise` is itself an element of the list or the active cruise.
    static void updateCopies(CruisesData &cruise, const RoutePolyline &route);

    // Puts `cruise` into the global list (replacing every element with its id, or appending it) and as the
    // active cruise when that has its id, merges its recipes with the stored ones, saves it whole and, online
    // and when the user is its creator, writes its co-skipper list. Returns the cruise as saved (with the
    // merged recipes). Raises the save's failure; the global list then already holds the cruise.
    static QCoro::Task<CruisesData> cruisesDataSaveAndChange(QPointer<QWidget> context,
                                                             CruisesData cruise,
                                                             CruiseSaveOptions options = CruiseSaveOptions());
    // The cruise whose recipes are the stored recipes not named in `changedRecipeIds` (in stored order),
    // followed by its own recipes named there; unchanged when it has no recipes or none are stored.
    static QCoro::Task<CruisesData>
    mergeRecipesWithStored(QPointer<QWidget> context, CruisesData cruise, QSet<QString> changedRecipeIds);
    // Writes route changes that the caller has already applied to `cruise`: more than one write in one
    // transaction (replace_cruise_routes, which puts routes new to the cruise where `cruise` has them), else,
    // or when the backend lacks it, each changed route, then each removed id, through the route procedures,
    // one after the other; the last answer becomes the routes of every copy. A missing procedure or a refusal
    // as not owner (42501) stops the calls and saves the whole cruise with its routes instead. Any other
    // failure is raised. Returns the cruise as it stands after.
    static QCoro::Task<CruisesData> routesPersist(QPointer<QWidget> context,
                                                  CruisesData cruise,
                                                  QList<RoutePolyline> changedRoutes = QList<RoutePolyline>(),
                                                  QStringList removedRouteIds = QStringList());
    // Adds (or replaces) one route: loads the routes first when needed, updates every copy, and writes it
    // through upsert, else append, else the whole-cruise save with routes. A refusal is raised.
    static QCoro::Task<CruisesData> routeAppend(QPointer<QWidget> context, CruisesData cruise, RoutePolyline route);
    // Loads the cruise's routes into it and every copy when they are not loaded and the application is
    // online; waits at most 30 s. A failure is logged as a warning and leaves the routes not loaded.
    static QCoro::Task<CruisesData> ensureRoutesLoaded(CruisesData cruise);
    // The change handler of the crew-list language selector: a choice of none is ignored; otherwise the
    // language of the code becomes the crew-list language of `cruise` and of its copies at once, and the
    // returned task writes it to the cruise's row (overlay over `context`; a failure is only logged).
    static QCoro::Task<>
    setCrewListLanguage(QPointer<QWidget> context, CruisesData &cruise, std::optional<QString> languageCode);

    // Forwarders to the backend's methods of the same name.
    static QCoro::Task<QString> cruisesDataLoadCoverPictureId(QString cruiseId);
    [[nodiscard]] static QCoro::Task<bool> cruisesDataSetCoverPictureId(QString cruiseId, QString pictureId);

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
    // places, crew, shopping lists, recipes, ship (null without one), ship's cash and its movements. The crew
    // list ends with {"userId", "removed": true} for each removed member (`removedCrewUserIds`) who is not
    // in the crew again.
    [[nodiscard]] JsonFields syncPayload(CruisePayloadOptions options = {}) const;

    // The cover picture decoded from its Base64 text, or the brand logo when there is none.
    [[nodiscard]] QImage coverImage() const;

    // The cruise's routes that started on the local calendar day of `date`, in list order; empty when the
    // routes are not loaded (nothing is loaded).
    [[nodiscard]] static QList<RoutePolyline> routesOfDay(const CruisesData &cruise, const QDateTime &date);
};

// A copy of `cruises` sorted by start date, earliest first (equal starts keep their order).
[[nodiscard]] QList<CruisesData> cruisesSortedByStart(QList<CruisesData> cruises);

} // namespace velmar
