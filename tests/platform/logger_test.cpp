/*
 * Drives loggers with small histories and checks what reaches their three outlets: the stored
 * entries, the viewer's list and the error overlay. Each test logs through its own logger with
 * console output off, then reads the result directly, without running an event loop. The viewer
 * and the overlay take the logger by constructor and are declared after it, so they are destroyed
 * first.
 */
#include "platform/log/logger.h"

#include "platform/async/errors.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/log/log_viewer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QListView>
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
    // Four lines into a history of three push out "one", while the signal still fires for all
    // four.
    ASSERT_EQ(logger.history().size(), 3u);
    EXPECT_EQ(logger.history().front().message, QStringLiteral("two"));
    EXPECT_EQ(logger.history().back().level, LogLevel::Debug);
    EXPECT_EQ(spy.count(), 4);
}

// The viewer's list follows the logger: it drops the oldest entry when the history is full, shows the
// newest at the end and starts over when the history is cleared. The item model checks run throughout.
TEST(LogViewer, TheListFollowsTheBoundedHistory)
{
    Logger logger(3);
    logger.setConsoleEnabled(false);
    // Logged before the viewer exists, so the viewer has to pick up earlier entries as well as new
    // ones.
    logger.info(QStringLiteral("one"));
    LogViewerWidget viewer(logger);
    // Attached before the list changes, so the removals, insertions and the later clearing are all
    // checked. Fatal mode aborts on the first inconsistency.
    QAbstractItemModelTester tester(viewer.listView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const char *message : {"two", "three", "four", "five"}) {
        logger.warning(QString::fromLatin1(message));
    }
    ASSERT_EQ(viewer.totalCount(), 3);
    // "one", "two" and "three" fill the history, then "four" and "five" each drop the oldest,
    // which leaves "three" in row 0.
    EXPECT_EQ(viewer.shownEntry(0).message, QStringLiteral("three"));
    EXPECT_EQ(viewer.shownEntry(2).message, QStringLiteral("five"));
    EXPECT_EQ(viewer.countLabel()->text(), QStringLiteral("3 of 3 entries"));

    logger.clearHistory();
    EXPECT_EQ(viewer.totalCount(), 0);
    EXPECT_EQ(viewer.countLabel()->text(), QStringLiteral("0 of 0 entries"));
    logger.error(QStringLiteral("six"));
    EXPECT_EQ(viewer.shownCount(), 1);
}

TEST(Logger, HandledFailuresCarryMessageTextAndStack)
{
    Logger logger;
    logger.setConsoleEnabled(false);
    // The exception is wrapped without being thrown. The label is put before its text with a space
    // between, and a stack trace must be present even so.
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
    // The warning goes first, while nothing is shown yet, so an empty text proves that it was
    // ignored.
    logger.warning(QStringLiteral("only a warning"));
    EXPECT_TRUE(overlay.shownText().isEmpty());
    logger.error(QStringLiteral("DatabaseBackendSupabase - cruisesDataLoad: timeout"));
    EXPECT_EQ(overlay.shownText(), QStringLiteral("DatabaseBackendSupabase - cruisesDataLoad: timeout"));
}

} // namespace
} // namespace velmar
