/*
 * Passes four subscribe statuses to the static logStatus and reads the result back from the
 * logger's history. A successful subscription is logged at Info and the other three as warnings,
 * with the error text added behind the status name. No channel or server is needed, because the
 * status and the error are plain arguments.
 */
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "platform/supabase/realtime_client.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

class ChannelStatusLog : public test::AppFixture
{
};

TEST_F(ChannelStatusLog, EachStatusWritesOneLineWithItsNameAndError)
{
    const struct {
        RealtimeSubscribeStatus status;
        std::optional<QString> error;
        LogLevel level;
        const char *line;
    } cases[] = {
        {RealtimeSubscribeStatus::subscribed,
         std::nullopt,
         LogLevel::Info,
         "DatabaseBackendSupabase - realtime cruisesData: subscribed"},
        {RealtimeSubscribeStatus::timedOut,
         std::nullopt,
         LogLevel::Warning,
         "DatabaseBackendSupabase - realtime cruisesData: timedOut"},
        {RealtimeSubscribeStatus::channelError,
         QStringLiteral("Unauthorized: no access"),
         LogLevel::Warning,
         "DatabaseBackendSupabase - realtime cruisesData: channelError — Unauthorized: no access"},
        {RealtimeSubscribeStatus::closed,
         QString(),
         LogLevel::Warning,
         "DatabaseBackendSupabase - realtime cruisesData: closed"},
    };

    // The closed case has an error that is present but empty, and its line ends after the name
    // just as if there were none.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The logger is shared and keeps its history from one pass to the next; without clearing
        // it the count of one would fail in the second pass.
        AppState::instance().logger().clearHistory();
        DatabaseBackendSupabase::logStatus(QStringLiteral("cruisesData"), c.status, c.error);
        const auto history = AppState::instance().logger().history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history.front().level, c.level);
        EXPECT_EQ(history.front().message, QString::fromUtf8(c.line));
    }
}

} // namespace
} // namespace velmar
