/*
 * Checks that CrewInvitation::fromJson gives the same record for complete rows and sparse answers,
 * and throws AppError for values of the wrong type.
 */
#include "cruises/crew_invitation.h"

#include "platform/async/errors.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

class CrewInvitationRecord : public test::AppFixture
{
};

TEST_F(CrewInvitationRecord, ReadsRowsAndFunctionAnswersAlike)
{
    // The e-mail is lowercased, while the name keeps its case. A missing key and a null both read
    // as empty, and the further keys of the first row do not affect the comparison.
    const struct {
        const char *json;
        CrewInvitation expected;
    } cases[] = {
        {R"({"id":"i1","cruisesId":"k1","email":"Ann.Smith@Example.ORG","name":"Ann","status":"pending",
             "createdAt":"2025-01-01T10:00:00Z","expiresAt":"2025-02-01T10:00:00Z"})",
         {QStringLiteral("i1"), QStringLiteral("ann.smith@example.org"), QStringLiteral("Ann")}},
        {R"({})", {}},
        {R"({"id":null,"email":null,"name":null})", {}},
        // The e-mail is taken in its text form, whatever the function put there.
        {R"({"id":"i2","email":12345})", {QStringLiteral("i2"), QStringLiteral("12345"), QString()}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(CrewInvitation::fromJson(QJsonDocument::fromJson(c.json).object()), c.expected);
    }
    // A number is accepted for the e-mail but not for the id, and an object has no text form to
    // fall back on.
    for (const char *bad : {R"({"id":7})", R"({"name":["Ann"]})", R"({"email":{"a":"b"}})"}) {
        EXPECT_THROW((void)CrewInvitation::fromJson(QJsonDocument::fromJson(bad).object()), AppError) << bad;
    }
}

} // namespace
} // namespace velmar
