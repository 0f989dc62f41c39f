// The sailing certificate's backend row both ways, and the position a new certificate takes in the list.
#include "logbook/sailing_certificate.h"

#include "platform/async/errors.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUuid>

namespace velmar
{
namespace
{

// Checks how a certificate turns into the backend's JSON and back, what a new one contains and
// which position comes next in a list. The row tests either write a certificate and read it back,
// or parse literal JSON with certificateRow and hand it to fromJson(), whose second argument is
// the position for a row that has none. Dates depend on the time zone, so the test that writes
// them fixes the zone first.
QJsonObject certificateRow(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// Keeps the names in field order. That order has to be checked on row(), because a QJsonObject
// sorts its keys and toJson() could not show it.
QStringList certificateKeys(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &[name, value] : fields) {
        keys << name;
    }
    return keys;
}

TEST(SailingCertificateRow, IsWrittenInColumnOrderWithUtcDatesAndJoinedPictures)
{
    // In POSIX notation the sign is reversed: "-2" means two hours ahead of UTC. The guard must
    // stand before the local date below is made, or the expected UTC text would depend on the
    // machine.
    const test::ZoneGuard zone("<+02>-2");
    SailingCertificate certificate = SailingCertificate::empty(QStringLiteral("user-1"), 4);
    certificate.name = QStringLiteral("Coastal skipper");
    certificate.issueDate = QDateTime(QDate(2021, 5, 3), QTime(0, 0), Qt::LocalTime);
    certificate.documentImages = {QStringLiteral("QUJD"), QStringLiteral("REVG"), QStringLiteral("R0hJ")};

    const JsonFields row = certificate.row();
    EXPECT_EQ(certificateKeys(row),
              QStringList({"id",
                           "userId",
                           "name",
                           "number",
                           "issuingAuthority",
                           "issueDate",
                           "expiryDate",
                           "documentImageString",
                           "position"}));
    const QJsonObject json = certificate.toJson();
    // Local midnight on 3 May, less two hours, is 22:00 on 2 May: the UTC text carries the
    // previous day.
    EXPECT_EQ(json[QStringLiteral("issueDate")].toString(), QStringLiteral("2021-05-02T22:00:00.000Z"));
    // No expiry date travels as null, not as an empty text or a placeholder date.
    EXPECT_TRUE(json[QStringLiteral("expiryDate")].isNull());
    EXPECT_EQ(json[QStringLiteral("documentImageString")].toString(), QStringLiteral("QUJD,REVG,R0hJ"));
    EXPECT_EQ(json[QStringLiteral("position")].toInt(), 4);

    // Read back: the same certificate, the dates in local time, the three pictures apart again.
    const SailingCertificate back = SailingCertificate::fromJson(json, 0);
    // The fallback position passed above is 0, so equality also shows that the stored 4 wins over
    // it.
    EXPECT_EQ(back, certificate);
    // QDateTime compares moments, so a date left in UTC would pass the comparison above; the time
    // spec needs its own check.
    EXPECT_EQ(back.issueDate->timeSpec(), Qt::LocalTime);

    // Without pictures: an empty text, read as no pictures (not as one empty picture).
    certificate.documentImages.clear();
    EXPECT_EQ(certificate.toJson()[QStringLiteral("documentImageString")].toString(), QString());
    EXPECT_TRUE(SailingCertificate::fromJson(certificate.toJson(), 0).documentImages.isEmpty());
}

TEST(SailingCertificateRow, ReadsMissingAndNullColumnsAsTheirDefaults)
{
    // Mixes columns that are null (name, issueDate, position) with columns that are absent
    // (userId, issuingAuthority, expiryDate); both kinds must read alike.
    const SailingCertificate read = SailingCertificate::fromJson(
        certificateRow(R"({"id": "c1", "name": null, "issueDate": null, "documentImageString": ",QUJD,,",
                          "position": null})"),
        7);
    EXPECT_EQ(read.id, QStringLiteral("c1"));
    EXPECT_EQ(read.userId, QString());
    EXPECT_EQ(read.name, QString());
    EXPECT_EQ(read.issuingAuthority, QString());
    EXPECT_FALSE(read.issueDate.has_value());
    EXPECT_FALSE(read.expiryDate.has_value());
    // Split at its commas, ",QUJD,,” has four parts, three of them empty; the empty ones are
    // dropped.
    EXPECT_EQ(read.documentImages, QStringList({"QUJD"}));
    // A row without a place takes its place in the result.
    EXPECT_EQ(read.position, 7);
    EXPECT_EQ(SailingCertificate::fromJson(certificateRow(R"({"position": 2})"), 7).position, 2);
}

TEST(SailingCertificateRow, RefusesValuesOfTheWrongType)
{
    // Absent columns are accepted, so a row with a single column can fail for that column alone.
    // 4294967296 is 2^32, which would become 0 if it were cut to 32 bits.
    const char *rows[] = {
        R"({"name": 12})",
        R"({"documentImageString": ["a"]})",
        R"({"position": 1.5})",
        R"({"position": "2"})",
        R"({"position": 4294967296})",
        R"({"issueDate": "03.05.2021"})",
        R"({"expiryDate": 20210503})",
    };
    for (const char *row : rows) {
        EXPECT_THROW(static_cast<void>(SailingCertificate::fromJson(certificateRow(row), 0)), AppError) << row;
    }
}

TEST(SailingCertificateRow, ANewCertificateHasAFreshIdAndNothingElse)
{
    const SailingCertificate first = SailingCertificate::empty(QStringLiteral("user-1"), 2);
    const SailingCertificate second = SailingCertificate::empty(QStringLiteral("user-1"), 2);
    EXPECT_NE(first.id, second.id);
    // A text that is no UUID parses to the null UUID, whose version is not Random, so this checks
    // the form of the id as well.
    EXPECT_EQ(QUuid::fromString(first.id).version(), QUuid::Random);
    EXPECT_EQ(first.userId, QStringLiteral("user-1"));
    EXPECT_EQ(first.position, 2);
    EXPECT_TRUE(first.name.isEmpty() && first.number.isEmpty() && first.issuingAuthority.isEmpty());
    EXPECT_FALSE(first.issueDate || first.expiryDate);
    EXPECT_TRUE(first.documentImages.isEmpty());
}

TEST(SailingCertificatePosition, IsOneMoreThanTheHighestListed)
{
    // The next position is the maximum plus one, or 0 for an empty list. {5, 1} shows that the
    // order of the list does not matter, {0, 0} that duplicates count once.
    const struct {
        QList<int> listed;
        int next;
    } cases[] = {
        {{}, 0},
        {{0, 1, 2}, 3},
        // The second of three deleted: counting would give 2, which the third still holds.
        {{0, 2}, 3},
        {{5, 1}, 6},
        {{0, 0}, 1},
    };

    for (const auto &c : cases) {
        QList<SailingCertificate> listed;
        for (int position : c.listed) {
            listed.append(SailingCertificate::empty(QStringLiteral("user-1"), position));
        }
        EXPECT_EQ(nextCertificatePosition(listed), c.next) << c.listed.size();
    }
}

} // namespace
} // namespace velmar
