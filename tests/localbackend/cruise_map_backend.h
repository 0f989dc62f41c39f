#pragma once
// The cruise map of a skipper's cruise on the shared stand-in: the app in English without transitions or base
// map layers, a signed-up skipper whose cruise of recorded routes is stored through the whole-cruise save, the
// singleton signed in as the skipper, and the map shown in a root window.
#include "app/assets.h"
#include "app/navigator.h"
#include "cruise_fixture.h"
#include "map/base_map_layers.h"
#include "routes/full_screen_map_screen.h"
#include "support/shown_root.h"

#include <QTest>

namespace velmar::cruise_fixture
{

class CruiseMapBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        cruiseMapJoins() = CruiseMapJoins::defaults();
    }

    void TearDown() override
    {
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        cruiseMapJoins() = CruiseMapJoins::defaults();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Signs up the skipper "Ana" (`tag` in the address), stores the cruise "Kornati" with `routes` and signs the
    // singleton in as the skipper.
    void storeSkipperCruise(const char *tag, const QList<RoutePolyline> &routes)
    {
        skipper = signUp(tag, QStringLiteral("Ana"));
        cruise = cruiseOf(skipper, QStringLiteral("Kornati"));
        cruise.polylineRoutes = routes;
        CruisePayloadOptions options;
        options.withRoutes = true;
        save(skipper, cruise, options);
        cruise.hasSkipperRights = true;
        actAs(skipper);
    }

    // Shows the root window the map opens in.
    void showMapRoot() { root = test::showRoot(QSize(900, 900)); }

    // Makes the cruise map of the cruise the only page and waits until it has set up and, with
    // `logbookLoaded`, has loaded the cruise's logbook; nullptr when that does not happen within 20 s.
    [[nodiscard]] FullScreenMapScreen *openCruiseMap(bool logbookLoaded = false)
    {
        CruiseMapParameters parameters;
        parameters.cruise = cruise;
        auto *screen = new FullScreenMapScreen(parameters);
        root->navigator()->replaceAll(screen);
        const bool ready = QTest::qWaitFor(
            [screen, logbookLoaded] {
                return screen->setUpDone() && (!logbookLoaded || screen->state().logbookLoaded);
            },
            20000);
        return ready ? screen : nullptr;
    }

    Account skipper;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

} // namespace velmar::cruise_fixture
