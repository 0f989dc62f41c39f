/*
 * Checks the row built for the remote log: 7:05:03 and 42 ms local time becomes 07:05:03.042,
 * padded with zeros and without an offset or a Z.
 */
#include "backend/database_backend_supabase_logging.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

TEST(RemoteLog, RowCarriesLocalTimeWithoutZoneAndThePlatform)
{
    const QDateTime when(QDate(2026, 3, 9), QTime(7, 5, 3, 42), Qt::LocalTime);
    const QJsonObject row = DatabaseBackendSupabaseLogging::logRow(QStringLiteral("main - start"), when);
    EXPECT_EQ(row.value(QStringLiteral("created_at")).toString(), QStringLiteral("2026-03-09T07:05:03.042"));
    EXPECT_EQ(row.value(QStringLiteral("logData")).toString(), QStringLiteral("main - start"));
    EXPECT_EQ(row.value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
    // No further key may be sent along with these three.
    EXPECT_EQ(row.size(), 3);
}

} // namespace
} // namespace velmar
