// The creator's signature against the shared stand-in: who reads it through the crew mates' view and the
// application's load of another user's record, and what of that record stays hidden.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const QString kSignatureColumn = QStringLiteral("signatureUint8ListString");

class CreatorSignatureBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        creator = signUp("sig-creator", QStringLiteral("Cara"));
        crew = signUp("sig-crew", QStringLiteral("Crispin"));
        outsider = signUp("sig-outsider", QStringLiteral("Otto"));
        cruise = cruiseOf(creator, QStringLiteral("Signed cruise"), {&crew});
        save(creator, cruise);
        for (const Account *account : {&creator, &crew, &outsider}) {
            superuserExec(QStringLiteral(R"(UPDATE public."userData" SET "signatureUint8ListString" = $2,
                                             "anthropicKeyOverride" = 'sk-private', "sessionId" = 'session-private'
                                             WHERE id = $1::uuid)"),
                          QVariantList{account->id, QString(QStringLiteral("c2lnbmF0dXJl-") + account->name)});
        }
    }

    // The signature `caller` reads of `owner` through the view: none when the row is not shown at all, an
    // empty text when it is shown without the signature.
    static std::optional<QString> signatureSeen(const Account &caller, const Account &owner)
    {
        const QJsonArray rows = readAs(caller, QStringLiteral("crewMateUserData"), QStringLiteral("id"), owner.id);
        if (rows.isEmpty())
            return std::nullopt;
        return rows.first()[kSignatureColumn].toString();
    }

    static UserData loadedBy(const Account &caller, const QString &id)
    {
        actAs(caller);
        UserData user;
        test::runTask([](QString id, UserData *out) -> QCoro::Task<> {
            *out = co_await UserData::userDataLoadWithId(DataAccessCall{}, id);
        }(id, &user));
        return user;
    }

    Account creator;
    Account crew;
    Account outsider;
    CruisesData cruise;
};

TEST_F(CreatorSignatureBackend, TheCrewReadsTheCreatorsSignatureAndNothingPrivate)
{
    struct Case {
        const char *label;
        const Account *caller;
        const Account *owner;
        std::optional<QString> seen;
    };

    const QString carasSignature = QStringLiteral("c2lnbmF0dXJl-Cara");
    for (const Case &c : {Case{"a crew member reads the creator's", &crew, &creator, carasSignature},
                          Case{"the creator does not read a crew member's", &creator, &crew, QString()},
                          Case{"an outsider reads no row", &outsider, &creator, std::nullopt},
                          Case{"everybody reads their own", &crew, &crew, QStringLiteral("c2lnbmF0dXJl-Crispin")}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(signatureSeen(*c.caller, *c.owner), c.seen);
    }

    // The view never carries the key overrides or the session, and the row itself stays the owner's.
    const QJsonObject row =
        readAs(crew, QStringLiteral("crewMateUserData"), QStringLiteral("id"), creator.id).first().toObject();
    for (const char *hidden : {"anthropicKeyOverride", "openaiKeyOverride", "geminiKeyOverride", "sessionId"})
        EXPECT_FALSE(row.contains(QLatin1String(hidden))) << hidden;
    EXPECT_TRUE(readAs(crew, QStringLiteral("userData"), QStringLiteral("id"), creator.id).isEmpty());
}

TEST_F(CreatorSignatureBackend, TheApplicationLoadsAnotherUsersRecordThroughTheView)
{
    const UserData seenByCrew = loadedBy(crew, creator.id);
    EXPECT_EQ(seenByCrew.state, UserDataState::filled);
    EXPECT_EQ(seenByCrew.name, QStringLiteral("Cara"));
    EXPECT_EQ(seenByCrew.signatureUint8ListString, QStringLiteral("c2lnbmF0dXJl-Cara"));
    EXPECT_TRUE(seenByCrew.anthropicKeyOverride.isEmpty());
    EXPECT_TRUE(seenByCrew.sessionId.isEmpty());

    const UserData seenByOutsider = loadedBy(outsider, creator.id);
    EXPECT_EQ(seenByOutsider.state, UserDataState::empty);
    EXPECT_TRUE(seenByOutsider.signatureUint8ListString.isEmpty());
    EXPECT_TRUE(seenByOutsider.name.isEmpty());

    // The own record still comes whole.
    const UserData own = loadedBy(creator, creator.id);
    EXPECT_EQ(own.anthropicKeyOverride, QStringLiteral("sk-private"));
    EXPECT_EQ(own.signatureUint8ListString, QStringLiteral("c2lnbmF0dXJl-Cara"));
}

} // namespace
} // namespace velmar
