// The sailing certificates' load against a scripted server: what reaches the server, and rows a real schema
// could not hold.
#include "logbook/sailing_certificate.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

using test::awaited;

class SailingCertificatesAccess : public test::ScriptedBackend
{
};

// One bad row does not cost the user the rest: the row with a number as its name and the bare
// string are dropped and logged, and the rows around them are kept in the order of the answer.
TEST_F(SailingCertificatesAccess, AsksForTheUsersRowsByPositionAndSkipsOneUnreadableRow)
{
    answer("GET /rest/v1/sailingCertificates",
           200,
           R"([{"id": "a", "name": "Coastal skipper", "position": 0},
               {"id": "b", "name": 42, "position": 1},
               "not a row",
               {"id": "c", "name": "Radio operator", "position": null}])");
    const QList<SailingCertificate> loaded =
        awaited(SailingCertificate::sailingCertificatesLoad(nullptr, QStringLiteral("u1")));

    ASSERT_EQ(requests().size(), 1);
    const QByteArray target = requests().first().target;
    // Checked on the raw target, so the filter and the sort order are compared in the form in
    // which they were sent.
    EXPECT_TRUE(target.contains("userId=eq.u1")) << target.constData();
    EXPECT_TRUE(target.contains("order=position.asc.nullslast")) << target.constData();

    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.at(0).name, QStringLiteral("Coastal skipper"));
    EXPECT_EQ(loaded.at(1).name, QStringLiteral("Radio operator"));
    // The null position is the row's index in the answer, the skipped rows counted.
    EXPECT_EQ(loaded.at(1).position, 3);
    const QStringList errors = errorLines();
    // One line for each skipped row. The first names the row by its id, b; the bare string has no
    // id to name.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - sailingCertificatesLoad: ")));
    EXPECT_TRUE(errors.at(0).endsWith(QStringLiteral("(row b skipped)"))) << errors.at(0).toStdString();
}

// A failed load ends in an empty list, while a failed save or delete reaches the caller as an
// exception. All three write to the log.
TEST_F(SailingCertificatesAccess, AFailedLoadListsNothingAndAFailedSaveOrDeleteRaises)
{
    answer("GET /rest/v1/sailingCertificates", 500, R"({"message": "down"})");
    answer("POST /rest/v1/sailingCertificates", 500, R"({"message": "down"})");
    answer("DELETE /rest/v1/sailingCertificates", 500, R"({"message": "down"})");
    EXPECT_TRUE(awaited(SailingCertificate::sailingCertificatesLoad(nullptr, QStringLiteral("u1"))).isEmpty());

    const SailingCertificate certificate = SailingCertificate::empty(QStringLiteral("u1"), 0);
    bool saveRaised = false;
    bool deleteRaised = false;
    // Each call has its own try block, so the delete still runs after the save has raised, and
    // each flag stands for one call.
    test::runTask([](SailingCertificate certificate, bool *saveRaised, bool *deleteRaised) -> QCoro::Task<> {
        try {
            co_await SailingCertificate::sailingCertificateSaveAndChange(certificate, nullptr);
        } catch (...) {
            *saveRaised = true;
        }
        try {
            co_await SailingCertificate::sailingCertificateDelete(nullptr, certificate.id);
        } catch (...) {
            *deleteRaised = true;
        }
    }(certificate, &saveRaised, &deleteRaised));
    EXPECT_TRUE(saveRaised);
    EXPECT_TRUE(deleteRaised);
    const QStringList errors = errorLines();
    // The colon at the end of the prefix keeps a method from matching a longer name that begins
    // the same way.
    for (const char *method :
         {"sailingCertificatesLoad", "sailingCertificateSaveAndChange", "sailingCertificateDelete"}) {
        const QString prefix = QStringLiteral("DatabaseBackendSupabase - %1: ").arg(QLatin1String(method));
        // The error and the stack trace, each with the method's prefix.
        EXPECT_EQ(errors.filter(prefix).size(), 2) << method;
    }
}

} // namespace
} // namespace velmar
