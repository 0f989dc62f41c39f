#include "platform/log/logger.h"

#include "platform/async/errors.h"
#include "platform/log/error_alert_overlay.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

namespace velmar
{
namespace
{

TEST(Logger, KeepsTheNewestEntriesOfTheRun)
{
    Logger logger(3);
    logger.setConsoleEnabled(false);
    QSignalSpy spy(&logger, &Logger::entryAdded);
    logger.info(QStringLiteral("one"));
    logger.warning(QStringLiteral("two"));
    logger.error(QStringLiteral("three"));
    logger.debug(QStringLiteral("four"));
    ASSERT_EQ(logger.history().size(), 3u);
    EXPECT_EQ(logger.history().front().message, QStringLiteral("two"));
    EXPECT_EQ(logger.history().back().level, LogLevel::Debug);
    EXPECT_EQ(spy.count(), 4);
}

TEST(Logger, HandledFailuresCarryMessageTextAndStack)
{
    Logger logger;
    logger.setConsoleEnabled(false);
    logger.handle(std::make_exception_ptr(AppError(QStringLiteral("disk full"))),
                  QString(),
                  QStringLiteral("Exception Zone Error:"));
    ASSERT_EQ(logger.history().size(), 1u);
    const LogEntry &entry = logger.history().back();
    EXPECT_EQ(entry.level, LogLevel::Error);
    EXPECT_TRUE(entry.isException);
    EXPECT_EQ(entry.message, QStringLiteral("Exception Zone Error: disk full"));
    EXPECT_FALSE(entry.stackTrace.isEmpty());
}

TEST(ErrorAlertOverlay, ShowsErrorsButNotLesserLines)
{
    Logger logger;
    logger.setConsoleEnabled(false);
    QWidget host;
    host.resize(800, 600);
    host.show();
    ErrorAlertOverlay overlay(logger, {QStringLiteral("Error occurred"), true, true, 5000}, &host);
    logger.warning(QStringLiteral("only a warning"));
    EXPECT_TRUE(overlay.shownText().isEmpty());
    logger.error(QStringLiteral("DatabaseBackendSupabase - cruisesDataLoad: timeout"));
    EXPECT_EQ(overlay.shownText(), QStringLiteral("DatabaseBackendSupabase - cruisesDataLoad: timeout"));
}

} // namespace
} // namespace velmar
