#include "logbook/engine_hours_service.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

class EngineHours : public test::AppFixture
{
};

TEST_F(EngineHours, RestoreFromSettings)
{
    const struct {
        bool storeRunning;
        const char *startedAt;
        bool expectRunning;
        bool expectKeysKept;
    } cases[] = {
        {true, "2026-07-02T08:30:00.000Z", true, true},
        {true, "yesterday morning", false, false},
        {true, nullptr, false, false},
        {false, "2026-07-02T08:30:00.000Z", false, true},
    };

    for (const auto &c : cases) {
        test::resetApplicationState();
        SettingsStore &settings = AppState::instance().preferences();
        (void)settings.setBool(QStringLiteral("engine.running"), c.storeRunning);
        if (c.startedAt != nullptr) {
            (void)settings.setString(QStringLiteral("engine.startedAt"), QString::fromLatin1(c.startedAt));
        }
        (void)settings.setString(QStringLiteral("engine.cruisesId"), QStringLiteral("cruise-7"));
        test::runTask(EngineHoursService::instance().restore());
        const auto &state = EngineHoursService::instance().state();
        EXPECT_EQ(state.running, c.expectRunning) << (c.startedAt ? c.startedAt : "(none)");
        EXPECT_EQ(settings.containsKey(QStringLiteral("engine.cruisesId")), c.expectKeysKept);
        if (c.expectRunning) {
            EXPECT_EQ(state.cruisesId, QStringLiteral("cruise-7"));
            EXPECT_EQ(state.startedAt.toUTC().time().hour(), 8);
        }
    }
}

} // namespace
} // namespace velmar
