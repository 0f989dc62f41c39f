// Loading and saving cruises through the backend, and keeping the global list and the active cruise in step
// with what was loaded or saved.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruises_data.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_errors.h"

#include <QHash>

#include <algorithm>
#include <chrono>

namespace velmar
{
namespace
{

// How long a cruise screen waits for the routes of one cruise.
constexpr std::chrono::seconds kRoutesLoadBound{30};

// The most route ids the route replacement takes as the order of a cruise's routes.
constexpr qsizetype kRouteOrderLimit = 5000;

// The ids of the cruise's routes in its order, which the route replacement keeps for routes it adds; none when
// the routes are not loaded or are more than the procedure takes (new routes then go to the end).
std::optional<QStringList> routeOrderOf(const CruisesData &cruise)
{
    if (!cruise.polylineRoutes || cruise.polylineRoutes->size() > kRouteOrderLimit) {
        return std::nullopt;
    }
    QStringList ids;
    ids.reserve(cruise.polylineRoutes->size());
    for (const RoutePolyline &route : *cruise.polylineRoutes) {
        ids.append(route.polylineId);
    }
    return ids;
}

// The cruise list's search mode shows every cruise of both loads once: the entry of the all-cruises load
// wins, then the list is sorted by start date.
QList<CruisesData> bothScopesList(const QList<CruisesData> &all, const QList<CruisesData> &active)
{
    QList<CruisesData> cruises;
    cruises.reserve(all.size() + active.size());
    QSet<QString> ids;
    for (const QList<CruisesData> *part : {&all, &active}) {
        for (const CruisesData &cruise : *part) {
            if (!ids.contains(cruise.id)) {
                ids.insert(cruise.id);
                cruises.append(cruise);
            }
        }
    }
    return cruisesSortedByStart(std::move(cruises));
}

// Every copy of the cruise in the list takes its place, and so does the active cruise; a cruise that is
// not in the list is appended.
void putIntoGlobalList(const CruisesData &cruise)
{
    // A copy first: `cruise` may be one of the copies replaced here.
    const CruisesData saved = cruise;
    const qsizetype inList = forEachCopyOf(saved.id, [&saved](CruisesData &copy) {
        copy = saved;
    });
    if (inList == 0) {
        globalCruiseList().append(saved);
    }
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
}

void setRecipesOfCopies(const QString &cruiseId, const QList<RecipeData> &recipes)
{
    // A copy first: `recipes` may be the recipe list of one of the copies changed here.
    const QList<RecipeData> list = recipes;
    forEachCopyOf(cruiseId, [&list](CruisesData &copy) {
        copy.recipes = list;
    });
}

// A copy to hand out of a coroutine: QCoro moves from an lvalue given to co_return, which would empty the
// global list itself.
QList<CruisesData> copyOfGlobalList()
{
    return globalCruiseList();
}

QString debugNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

bool isNotOwnerRefusal(const PostgrestException &refusal)
{
    return refusal.status() != 0 && refusal.code() == QLatin1String("42501");
}

CruiseSaveOptions fullSaveWithRoutes()
{
    CruiseSaveOptions options;
    options.showLoader = false;
    options.withRoutes = true;
    return options;
}

QCoro::Task<> writeCrewListLanguage(QPointer<QWidget> context, AppLanguages language, QString cruiseId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().cruisesDataChangeCrewLisLanguage(call, language, cruiseId);
    co_await std::move(task);
}

QCoro::Task<> nothingToWrite()
{
    co_return;
}

} // namespace

QCoro::Task<QList<CruisesData>> CruisesData::cruisesDataLoad(QPointer<QWidget> context, CruiseListLoadOptions options)
{
    const bool onlyActive = options.onlyActive.value_or(!AppState::instance().showAllCruises);
    const DataAccessCall call{context, options.showLoader};
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    std::optional<QList<CruisesData>> loaded;
    if (options.bothScopes) {
        auto activeLoad = backend.cruisesDataLoad(call, true);
        const std::optional<QList<CruisesData>> active = co_await std::move(activeLoad);
        if (active) {
            auto allLoad = backend.cruisesDataLoad(call, false);
            const std::optional<QList<CruisesData>> all = co_await std::move(allLoad);
            if (all) {
                loaded = bothScopesList(*all, *active);
            }
        }
    } else {
        auto load = backend.cruisesDataLoad(call, onlyActive);
        loaded = co_await std::move(load);
    }
    if (!loaded) {
        // The load has logged its failure; the user keeps working with the cruises loaded before.
        co_return copyOfGlobalList();
    }

    // The list rows carry no routes: routes fetched since the last load stay with their cruises. They are
    // taken from the list as it is now, so that routes loaded while this load ran are kept as well.
    QHash<QString, QList<RoutePolyline>> rememberedRoutes;
    for (const CruisesData &cruise : std::as_const(globalCruiseList())) {
        if (cruise.polylineRoutes) {
            rememberedRoutes.insert(cruise.id, *cruise.polylineRoutes);
        }
    }
    for (CruisesData &cruise : *loaded) {
        const auto remembered = rememberedRoutes.constFind(cruise.id);
        if (!cruise.polylineRoutes && remembered != rememberedRoutes.constEnd()) {
            cruise.polylineRoutes = *remembered;
        }
    }
    replaceGlobalCruiseListWithLoaded(std::move(*loaded));
    selectActiveCruise();
    co_return copyOfGlobalList();
}

QCoro::Task<CruisesData>
CruisesData::cruisesDataSaveAndChange(QPointer<QWidget> context, CruisesData cruise, CruiseSaveOptions options)
{
    putIntoGlobalList(cruise);
    auto merge = mergeRecipesWithStored(context, cruise, options.changedRecipeIds);
    cruise = co_await std::move(merge);
    setRecipesOfCopies(cruise.id, cruise.recipes);

    Logger &logger = AppState::instance().logger();
    logger.debug(QStringLiteral("debugPrint start save cruises: ") + debugNow());
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    const DataAccessCall call{context, options.showLoader};
    CruisePayloadOptions payload;
    payload.withImage = options.withImage;
    payload.withRoutes = options.withRoutes;
    payload.removedCrewUserIds = options.removedCrewUserIds;
    auto save = backend.cruisesDataSaveAndChange(call, cruise, payload);
    co_await std::move(save);
    logger.debug(QStringLiteral("debugPrint complete save cruises: ") + debugNow());

    // Only the creator writes the co-skipper list; offline there is nobody to write it to.
    if (!AppState::instance().offlineMode && isCurrentUserCreator(cruise.crew)) {
        auto coSkippers = backend.cruisesCoSkippersSet(cruise.id, coSkipperIdsText(cruise.crew));
        (void)co_await std::move(coSkippers);
    }
    co_return cruise;
}

QCoro::Task<CruisesData>
CruisesData::mergeRecipesWithStored(QPointer<QWidget>, CruisesData cruise, QSet<QString> changedRecipeIds)
{
    if (cruise.recipes.isEmpty()) {
        co_return cruise;
    }
    const auto loadStoredRecipes = DatabaseBackendSupabase::cruiseDataJoins().loadStoredRecipes;
    auto load = loadStoredRecipes(cruise.id);
    const QList<RecipeData> stored = co_await std::move(load);
    if (stored.isEmpty()) {
        co_return cruise;
    }
    QList<RecipeData> kept;
    QSet<QString> keptIds;
    for (const RecipeData &recipe : std::as_const(cruise.recipes)) {
        if (changedRecipeIds.contains(recipe.id)) {
            kept.append(recipe);
            keptIds.insert(recipe.id);
        }
    }
    QList<RecipeData> merged;
    merged.reserve(stored.size() + kept.size());
    for (const RecipeData &recipe : stored) {
        if (!keptIds.contains(recipe.id)) {
            merged.append(recipe);
        }
    }
    merged.append(kept);
    cruise.recipes = merged;
    co_return cruise;
}

QCoro::Task<CruisesData> CruisesData::routesPersist(QPointer<QWidget> context,
                                                    CruisesData cruise,
                                                    QList<RoutePolyline> changedRoutes,
                                                    QStringList removedRouteIds)
{
    if (changedRoutes.isEmpty() && removedRouteIds.isEmpty()) {
        co_return cruise;
    }
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    bool fullSave = false;
    std::optional<QList<RoutePolyline>> lastAnswer;
    try {
        // Several writes go together in one transaction, so that a failure in between can neither leave a
        // merge's joined route next to its sources nor the first part of a split without the second; an older
        // backend does them one by one.
        bool replaced = false;
        if (changedRoutes.size() + removedRouteIds.size() > 1) {
            auto replace =
                backend.cruisesRoutesReplace(cruise.id, changedRoutes, removedRouteIds, routeOrderOf(cruise));
            lastAnswer = co_await std::move(replace);
            replaced = lastAnswer.has_value();
        }
        // Nothing is left to store one by one once the transaction took it all.
        const QList<RoutePolyline> upserts = replaced ? QList<RoutePolyline>() : changedRoutes;
        for (const RoutePolyline &route : upserts) {
            auto upsert = backend.cruisesRouteUpsert(cruise.id, route);
            std::optional<QList<RoutePolyline>> answer = co_await std::move(upsert);
            if (!answer) {
                fullSave = true;
                break;
            }
            lastAnswer = std::move(answer);
        }
        if (!fullSave && !replaced) {
            for (const QString &routeId : std::as_const(removedRouteIds)) {
                auto removal = backend.cruisesRouteDelete(cruise.id, routeId);
                std::optional<QList<RoutePolyline>> answer = co_await std::move(removal);
                if (!answer) {
                    fullSave = true;
                    break;
                }
                lastAnswer = std::move(answer);
            }
        }
    } catch (const PostgrestException &refusal) {
        if (!isNotOwnerRefusal(refusal)) {
            throw;
        }
        // A co-skipper may not own the row's route procedures; the whole-cruise save has its own rules.
        AppState::instance().logger().warning(
            QStringLiteral("CruisesData.routesPersist: not owner (42501) — falling back to full save"));
        fullSave = true;
    }
    if (fullSave) {
        auto save = cruisesDataSaveAndChange(context, cruise, fullSaveWithRoutes());
        co_return co_await std::move(save);
    }
    if (lastAnswer) {
        setRoutes(cruise, *lastAnswer);
    }
    co_return cruise;
}

QCoro::Task<CruisesData> CruisesData::routeAppend(QPointer<QWidget> context, CruisesData cruise, RoutePolyline route)
{
    // Loaded first, so that the route joins the full list and not an empty one.
    auto ensure = ensureRoutesLoaded(cruise);
    cruise = co_await std::move(ensure);
    updateCopies(cruise, route);

    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    auto upsert = backend.cruisesRouteUpsert(cruise.id, route);
    std::optional<QList<RoutePolyline>> answer = co_await std::move(upsert);
    if (!answer) {
        auto append = backend.cruisesRouteAppend(cruise.id, route);
        answer = co_await std::move(append);
    }
    if (!answer) {
        auto save = cruisesDataSaveAndChange(context, cruise, fullSaveWithRoutes());
        co_return co_await std::move(save);
    }
    setRoutes(cruise, *answer);
    co_return cruise;
}

QCoro::Task<CruisesData> CruisesData::ensureRoutesLoaded(CruisesData cruise)
{
    if (cruise.polylineRoutes || AppState::instance().offlineMode) {
        co_return cruise;
    }
    try {
        auto load = withTimeout<std::optional<QList<RoutePolyline>>>(
            DatabaseBackendSupabase::instance().cruisesRoutesLoad(cruise.id),
            kRoutesLoadBound,
            QStringLiteral("the routes did not load within 30 s"));
        const std::optional<QList<RoutePolyline>> routes = co_await std::move(load);
        if (routes) {
            setRoutes(cruise, *routes);
        }
    } catch (...) {
        // Left not loaded: the next call tries again.
        AppState::instance().logger().warning(QStringLiteral("CruisesData.ensureRoutesLoaded: ")
                                              + errorText(std::current_exception()));
    }
    co_return cruise;
}

QCoro::Task<>
CruisesData::setCrewListLanguage(QPointer<QWidget> context, CruisesData &cruise, std::optional<QString> languageCode)
{
    if (!languageCode) {
        return nothingToWrite();
    }
    const AppLanguages language = appLanguageFromCode(*languageCode);
    cruise.crewListLanguage = language;
    const QString id = cruise.id;
    forEachCopyOf(id, [language](CruisesData &copy) {
        copy.crewListLanguage = language;
    });
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    return writeCrewListLanguage(context, language, id);
}

QCoro::Task<QString> CruisesData::cruisesDataLoadCoverPictureId(QString cruiseId)
{
    auto task = DatabaseBackendSupabase::instance().cruisesDataLoadCoverPictureId(cruiseId);
    co_return co_await std::move(task);
}

QCoro::Task<bool> CruisesData::cruisesDataSetCoverPictureId(QString cruiseId, QString pictureId)
{
    auto task = DatabaseBackendSupabase::instance().cruisesDataSetCoverPictureId(cruiseId, pictureId);
    co_return co_await std::move(task);
}

QCoro::Task<> ShipData::shipDataLoad(QPointer<QWidget> context, bool showLoader)
{
    const DataAccessCall call{context, showLoader};
    auto load = DatabaseBackendSupabase::instance().shipDataLoad(call);
    const std::optional<QList<ShipData>> ships = co_await std::move(load);
    if (!ships) {
        // Logged by the load; the ship editor keeps the ships it had.
        co_return;
    }
    globalShipList() = *ships;
    Q_EMIT CruiseListNotifier::instance().globalShipListChanged();
}

} // namespace velmar
