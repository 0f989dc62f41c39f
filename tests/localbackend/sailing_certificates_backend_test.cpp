// Sailing certificates against the shared stand-in: the rows the data access writes and reads back, and the
// row rules that keep a user's certificates to that user.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "logbook/sailing_certificate.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const QString kCertificates = QStringLiteral("sailingCertificates");

QList<SailingCertificate> certificatesLoadedFor(const QString &userId)
{
    QList<SailingCertificate> loaded;
    test::runTask([](QString userId, QList<SailingCertificate> *out) -> QCoro::Task<> {
        *out = co_await SailingCertificate::sailingCertificatesLoad(nullptr, userId);
    }(userId, &loaded));
    return loaded;
}

// Whether the data access's save went through.
bool certificateSaved(const SailingCertificate &certificate)
{
    bool saved = false;
    test::runTask([](SailingCertificate certificate, bool *out) -> QCoro::Task<> {
        try {
            co_await SailingCertificate::sailingCertificateSaveAndChange(certificate, nullptr);
            *out = true;
        } catch (...) {
            *out = false;
        }
    }(certificate, &saved));
    return saved;
}

enum class CertificateWrite { insert, upsert, update, remove };

// The refusal code of a direct write as `caller`; empty when the server took it (a change or delete may then
// still have reached no row).
QString certificateWriteAs(const Account &caller, CertificateWrite kind, const QString &id, const QJsonObject &row)
{
    QString code = QStringLiteral("none");
    test::runTask(
        [](SupabaseClient *client, CertificateWrite kind, QString id, QJsonObject row, QString *code) -> QCoro::Task<> {
            try {
                const QString idColumn = QStringLiteral("id");
                PostgrestQueryBuilder query = client->from(kCertificates);
                switch (kind) {
                case CertificateWrite::insert:
                    query.insert(row);
                    break;
                case CertificateWrite::upsert:
                    query.upsert(row, idColumn);
                    break;
                case CertificateWrite::update:
                    query.update(row).eq(idColumn, id);
                    break;
                case CertificateWrite::remove:
                    query.delete_().eq(idColumn, id);
                    break;
                }
                co_await query.execute();
                *code = QString();
            } catch (const PostgrestException &error) {
                *code = error.code();
            }
        }(caller.client.get(), kind, id, row, &code));
    return code;
}

class SailingCertificatesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        owner = signUp("certificate-owner", QStringLiteral("Olga"));
        outsider = signUp("certificate-outsider", QStringLiteral("Otto"));
        // A plain crew member of a cruise the owner created: sharing a cruise opens no certificate.
        crewMate = signUp("certificate-crew-mate", QStringLiteral("Cleo"));
        save(owner, cruiseOf(owner, QStringLiteral("Certificate cruise"), {&crewMate}));
    }

    Account owner;
    Account outsider;
    Account crewMate;
};

TEST_F(SailingCertificatesBackend, TheOwnersCertificatesRoundTripInPositionOrder)
{
    actAs(owner);
    EXPECT_TRUE(certificatesLoadedFor(owner.id).isEmpty());

    SailingCertificate licence = SailingCertificate::empty(owner.id, 1);
    licence.name = QStringLiteral("Radio operator");
    licence.issueDate = QDateTime(QDate(2019, 4, 2), QTime(0, 0), Qt::LocalTime);
    licence.documentImages = {QStringLiteral("QUJD"), QStringLiteral("REVG"), QStringLiteral("R0hJ")};
    SailingCertificate skipper = SailingCertificate::empty(owner.id, 0);
    skipper.name = QStringLiteral("Coastal skipper");
    skipper.issueDate = QDateTime(QDate(2021, 5, 3), QTime(0, 0), Qt::LocalTime);
    skipper.expiryDate = QDateTime(QDate(2031, 5, 3), QTime(0, 0), Qt::LocalTime);
    ASSERT_TRUE(certificateSaved(licence));
    ASSERT_TRUE(certificateSaved(skipper));

    const QJsonObject stored =
        cruise_fixture::stored(kCertificates, QStringLiteral("id=eq.") + licence.id).first().toObject();
    EXPECT_TRUE(stored[QStringLiteral("expiryDate")].isNull());
    EXPECT_EQ(stored[QStringLiteral("documentImageString")].toString(), QStringLiteral("QUJD,REVG,R0hJ"));

    EXPECT_EQ(certificatesLoadedFor(owner.id), (QList<SailingCertificate>{skipper, licence}));

    // A change is written over the same row; a cleared date and removed pictures are stored as null and "".
    licence.issueDate.reset();
    licence.documentImages.clear();
    ASSERT_TRUE(certificateSaved(licence));
    const QJsonObject changed =
        cruise_fixture::stored(kCertificates, QStringLiteral("id=eq.") + licence.id).first().toObject();
    EXPECT_TRUE(changed[QStringLiteral("issueDate")].isNull());
    EXPECT_EQ(changed[QStringLiteral("documentImageString")].toString(), QString());

    // A row without a place is listed last, at its index in the result.
    superuserExec(QStringLiteral(R"(INSERT INTO public."sailingCertificates" (id, "userId", name, position)
                                    VALUES ($1, $2::uuid, 'Unplaced', NULL))"),
                  {newId(), owner.id});
    const QList<SailingCertificate> listed = certificatesLoadedFor(owner.id);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed.at(2).name, QStringLiteral("Unplaced"));
    EXPECT_EQ(listed.at(2).position, 2);

    test::runTask([](QString id) -> QCoro::Task<> {
        co_await SailingCertificate::sailingCertificateDelete(nullptr, id);
    }(skipper.id));
    EXPECT_EQ(certificatesLoadedFor(owner.id).size(), 2);
}

TEST_F(SailingCertificatesBackend, NobodyElseReadsOrWritesAUsersCertificates)
{
    actAs(owner);
    SailingCertificate mine = SailingCertificate::empty(owner.id, 0);
    mine.name = QStringLiteral("Coastal skipper");
    ASSERT_TRUE(certificateSaved(mine));

    for (const Account *other : {&outsider, &crewMate}) {
        SCOPED_TRACE(other->name.toStdString());
        EXPECT_TRUE(readAs(*other, kCertificates, QStringLiteral("userId"), owner.id).isEmpty());
        EXPECT_TRUE(readAs(*other, kCertificates, QStringLiteral("id"), mine.id).isEmpty());
    }

    // A new row in the owner's name becomes the outsider's own; the owner's list does not grow.
    SailingCertificate planted = SailingCertificate::empty(owner.id, 5);
    planted.name = QStringLiteral("Planted");
    EXPECT_EQ(certificateWriteAs(outsider, CertificateWrite::insert, {}, planted.toJson()), QString());
    const QJsonArray plantedRow = stored(kCertificates, QStringLiteral("id=eq.") + planted.id);
    ASSERT_EQ(plantedRow.size(), 1);
    EXPECT_EQ(plantedRow.first()[QStringLiteral("userId")].toString(), outsider.id);
    EXPECT_EQ(idsOf(readAs(owner, kCertificates, QStringLiteral("userId"), owner.id)), QStringList{mine.id});

    // The owner's row taken over by an upsert of its id, changed or deleted: refused or reaching nothing.
    SailingCertificate takeover = mine;
    takeover.name = QStringLiteral("Taken over");
    const QJsonObject rename{{QStringLiteral("name"), QStringLiteral("Taken over")}};
    for (const Account *other : {&outsider, &crewMate}) {
        SCOPED_TRACE(other->name.toStdString());
        EXPECT_EQ(certificateWriteAs(*other, CertificateWrite::upsert, {}, takeover.toJson()), QStringLiteral("42501"));
        EXPECT_EQ(certificateWriteAs(*other, CertificateWrite::update, mine.id, rename), QString());
        EXPECT_EQ(certificateWriteAs(*other, CertificateWrite::remove, mine.id, {}), QString());
    }
    // Nor can the owner hand a row to somebody else.
    const QJsonObject handOver{{QStringLiteral("userId"), outsider.id}};
    EXPECT_EQ(certificateWriteAs(owner, CertificateWrite::update, mine.id, handOver), QString());

    const QJsonArray after = stored(kCertificates, QStringLiteral("id=eq.") + mine.id);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first()[QStringLiteral("name")].toString(), QStringLiteral("Coastal skipper"));
    EXPECT_EQ(after.first()[QStringLiteral("userId")].toString(), owner.id);

    // The data access's own load of another user's id lists nothing.
    actAs(outsider);
    EXPECT_TRUE(certificatesLoadedFor(owner.id).isEmpty());
}

} // namespace
} // namespace velmar
