#pragma once

#include "auth/user_data.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QWidget>

#include <functional>

namespace velmar
{

// Where the cruise hub reaches the screens of other features. Each member opens one tile's screen over
// `context` for the hub's cruise and completes when that screen has closed; `onChanged` is the hub opener's
// change callback, for the screens that take it. A tile whose member is empty is not shown: a feature joins
// by assigning its member once, at start-up.
struct CruiseHubJoins {
    using OpenScreen =
        std::function<QCoro::Task<>(QWidget *context, CruisesData cruise, std::function<void()> onChanged)>;

    // On board.
    OpenScreen openPictures;
    OpenScreen openCruiseMap;
    OpenScreen openShipsCash; // the hub reloads the cruise's cash first
    OpenScreen openShoppingLists;
    OpenScreen openRecipes;
    OpenScreen openChatOverview;
    OpenScreen openSeamarkCatalog;
    OpenScreen openPackingList; // for the signed-in user
    OpenScreen openTripDiary;   // for the signed-in user
    // The mileage certificate's bytes for the cruise, the signed-in user and the cruise's creator.
    std::function<QCoro::Task<QByteArray>(CruisesData cruise, UserData user, UserData creator)> buildMileageCertificate;

    // Skipper.
    OpenScreen openPlanning;
    OpenScreen openNavigation;
    OpenScreen openLogbook;
    OpenScreen openSkipperShipsCash;
    OpenScreen openProvisioning;
    OpenScreen openSkipperPackingList;
    OpenScreen openRoutesSync;
    // Whether routes of the cruise wait to be sent; the "Routes sync" tile shows only then.
    std::function<bool(const QString &cruiseId)> routesWaitingForSync;

    [[nodiscard]] static CruiseHubJoins defaults();
};

// The joins in use; the features replace their member at start-up, tests replace what they observe.
[[nodiscard]] CruiseHubJoins &cruiseHubJoins();

} // namespace velmar
