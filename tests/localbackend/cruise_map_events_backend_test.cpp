// Events placed on the cruise map against the stand-in: the skipper taps beside a recorded route and places an
// event onto it, which lands in a new "Automatic logbook entry" of the route's day; then drags it onto the
// next day's route, and it leaves the first day's entry for a new entry of the second day.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "cruise_map_backend.h"
#include "logbook/logbook_data.h"
#include "logbook/special_event_dialog.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "routes/cruise_map_event_actions.h"
#include "routes/full_screen_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

constexpr double kPlacingMetreNorth = 1.0 / 111'320.0;

RoutePolyline placingRoute(const QString &id, int day, double latitude)
{
    RoutePolyline route;
    route.polylineId = id;
    const QDateTime start(QDate(2025, 6, day), QTime(10, 0));
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(3600));
    route.points = {TrackPoint{{latitude, 15.80}, RouteDateTime::fromDateTime(start), std::nullopt},
                    TrackPoint{{latitude, 15.84}, RouteDateTime::fromDateTime(start.addSecs(3600)), std::nullopt}};
    return route;
}

class CruiseMapEventsBackend : public CruiseMapBackend
{
protected:
    void SetUp() override
    {
        CruiseMapBackend::SetUp();
        cruiseMapLogbookStore() = CruiseMapLogbookStore::standard();
        storeSkipperCruise("event-placer", {placingRoute(newId(), 1, 43.70), placingRoute(newId(), 2, 43.74)});
        AppState::instance().user.customEventTypes.clear();
        showMapRoot();
    }

    QList<LogbookData> storedEntries() const
    {
        QList<LogbookData> entries;
        for (const QJsonValue &row :
             stored(QStringLiteral("logbookData"),
                    QStringLiteral("cruisesId=eq.%1&order=logbookDateTime.asc").arg(cruise.id))) {
            entries.append(LogbookData::fromJson(row.toObject()));
        }
        return entries;
    }

    static void press(const QString &title, const char *button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr);
        auto *pressed = dialog->findChild<QPushButton *>(QLatin1String(button));
        ASSERT_NE(pressed, nullptr);
        pressed->click();
    }
};

TEST_F(CruiseMapEventsBackend, AnEventPlacedOnARouteAndMovedToTheNextDayIsFiledByDay)
{
    FullScreenMapScreen *screen = openCruiseMap(true);
    ASSERT_NE(screen, nullptr);
    screen->state().showRoutes = true;
    screen->rebuildRouteLayers();

    // A tap 200 m north of the first day's route; the chooser offers its point, switched on.
    screen->onMapTap({43.70 + 200 * kPlacingMetreNorth, 15.82});
    AppDialog *chooser = test::waitForDialog();
    ASSERT_NE(chooser, nullptr);
    auto *special = chooser->findChild<QWidget *>(QStringLiteral("cruiseMapKindSpecial"));
    ASSERT_NE(special, nullptr);
    QTest::mouseClick(special, Qt::LeftButton);
    SpecialEventDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&dialog] {
            dialog = qobject_cast<SpecialEventDialog *>(test::shownDialog());
            return dialog != nullptr;
        },
        test::scaledMs()));
    dialog->saveButton()->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return storedEntries().size() == 1;
        },
        20000));
    LogbookData first = storedEntries().first();
    EXPECT_EQ(first.name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(first.logbookDateTime.dateTime.toLocalTime().date(), QDate(2025, 6, 1));
    ASSERT_EQ(first.specialEvents.size(), 1);
    const LogbookSpecialEvent placed = first.specialEvents.first();
    EXPECT_NEAR(placed.latitude, 43.70, 1e-9);
    EXPECT_EQ(placed.eventDateTime.dateTime.toLocalTime(), QDateTime(QDate(2025, 6, 1), QTime(10, 30)));
    // The backend has the entry before the screen has read the answer of its save.
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return screen->state().eventMarkers.size() == 1;
    }));

    // Dragged next to the second day's route and placed onto it.
    startMovingEvent(screen, placed);
    screen->state().movingPosition = GeoPosition{43.74 - 150 * kPlacingMetreNorth, 15.81};
    startDetached(finishEventMove(QPointer<FullScreenMapScreen>(screen), placed.id));
    press(QStringLiteral("Place on the route"), "confirmButton");

    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const QList<LogbookData> entries = storedEntries();
            return entries.size() == 2 && entries.first().specialEvents.isEmpty();
        },
        20000));
    const QList<LogbookData> entries = storedEntries();
    EXPECT_EQ(entries.at(0).id, first.id);
    EXPECT_EQ(entries.at(1).name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(entries.at(1).logbookDateTime.dateTime.toLocalTime().date(), QDate(2025, 6, 2));
    ASSERT_EQ(entries.at(1).specialEvents.size(), 1);
    const LogbookSpecialEvent moved = entries.at(1).specialEvents.first();
    EXPECT_EQ(moved.id, placed.id);
    EXPECT_NEAR(moved.latitude, 43.74, 1e-9);
    EXPECT_EQ(moved.eventDateTime.dateTime.toLocalTime(), QDateTime(QDate(2025, 6, 2), QTime(10, 15)));
}

} // namespace
} // namespace velmar
