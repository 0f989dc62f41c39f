// The anchor alarm in the running application: start-up restores a watch whose positions come from a
// replayed NMEA log, the boat drifts out of its circle, and the alarm page comes up on the main navigator.
#include "app/global_parameter.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "auth/login_screen.h"
#include "map/anchor_alarm_screen.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/position/position_capture.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

class AnchorAlarmInTheApp : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // Positions come from the NMEA log named in the settings, as on a machine without a receiver.
        setPositionSourceFactory(nullptr);
        DesktopNotifications::instance().setSinkForTests({[this](int id, const QString &, const QString &body) {
                                                              shownIds << id;
                                                              shownBodies << body;
                                                              return true;
                                                          },
                                                          [](int) {}});
        LoginScreen::hooks().probe = []() -> QCoro::Task<bool> {
            co_return false;
        };
        options.settingsFilePath = dir.filePath(QStringLiteral("settings.json"));
        options.showRootWidget = false;
    }

    void seedSettings(const QJsonObject &values)
    {
        QFile file(options.settingsFilePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    std::unique_ptr<MainApp> run()
    {
        std::unique_ptr<MainApp> root;
        test::runTask([](StartupOptions o, std::unique_ptr<MainApp> *out) -> QCoro::Task<> {
            *out = co_await runStartup(o);
        }(options, &root));
        return root;
    }

    QTemporaryDir dir;
    StartupOptions options;
    QList<int> shownIds;
    QStringList shownBodies;
};

TEST_F(AnchorAlarmInTheApp, AReplayedDriftRaisesTheAlarmPage)
{
    // The log: five fixes 3 to 6 m north of the anchor, then twelve from 35 m on, a quarter second apart.
    const QString log = test::sourceDir() + QStringLiteral("/tests/map/fixtures/anchor_drift.nmea");
    ASSERT_TRUE(QFile::exists(log));
    globalParameters().anchorWatchAlarmDelay = 1;
    seedSettings({{QStringLiteral("geolocation.url"), QStringLiteral("http://127.0.0.1:9")},
                  {QString(kPositionNmeaLogKey), log},
                  {QStringLiteral("anchorWatch.active"), true},
                  {QStringLiteral("anchorWatch.lat"), 43.5081},
                  {QStringLiteral("anchorWatch.lng"), 16.4402},
                  {QStringLiteral("anchorWatch.radiusM"), 10},
                  {QStringLiteral("anchorWatch.startedAt"), QStringLiteral("2026-07-01T21:00:00.000")}});

    auto root = run();
    ASSERT_TRUE(root);
    Navigator *navigator = root->navigator();
    ASSERT_NE(navigator, nullptr);
    const AnchorWatchState &state = AnchorWatchService::instance().serviceStateValue();
    ASSERT_TRUE(state.active);
    EXPECT_FALSE(state.alarming);
    EXPECT_EQ(state.radiusM, 10);

    ASSERT_TRUE(QTest::qWaitFor(
        [navigator] {
            return qobject_cast<AnchorAlarmScreen *>(navigator->top()) != nullptr;
        },
        int(test::scaled(10s).count())));
    const AnchorWatchState &alarmed = AnchorWatchService::instance().serviceStateValue();
    EXPECT_TRUE(alarmed.alarming);
    EXPECT_TRUE(alarmed.alarmTriggered);
    EXPECT_GT(alarmed.currentDrift, 30.0);
    EXPECT_GE(alarmed.track.size(), 7);
    EXPECT_TRUE(anchorWatchAlarmScreenOpen());
    EXPECT_EQ(shownIds.value(0), AnchorWatchNotifications::kAlarmNotificationId);
    EXPECT_TRUE(shownBodies.value(0).endsWith(QStringLiteral(" m outside the anchor radius")))
        << shownBodies.value(0).toStdString();

    // The rest of the drift does not push a second page.
    auto *page = qobject_cast<AnchorAlarmScreen *>(navigator->top());
    const int depth = navigator->depth();
    QTest::qWait(int(test::scaled(1500ms).count()));
    EXPECT_EQ(navigator->top(), page);
    EXPECT_EQ(navigator->depth(), depth);
    EXPECT_TRUE(page->mainLineLabel()->text().startsWith(QStringLiteral("Outside: ")));
}

} // namespace
} // namespace velmar
