/*
 * Checks both directions between a picture record and its JSON row. Reading fills missing or null
 * columns with defaults, accepts coordinates written as text and throws on values of the wrong
 * kind. Writing puts in the owner it is given, stores the date in UTC, and must read back as an
 * equal record.
 */
#include "cruises/pictures_data.h"

#include "platform/async/errors.h"
#include "ships_cash/ships_cash_data.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <limits>

namespace velmar
{
namespace
{

// Text that isn't valid JSON would become an empty object here and read as a row of defaults, so a
// typing error in a test row doesn't show up as a parse error.
PicturesData read(const char *json)
{
    return PicturesData::fromJson(QJsonDocument::fromJson(json).object());
}

class Pictures : public test::AppFixture
{
};

TEST_F(Pictures, RowsWithMissingAndTextualColumns)
{
    const struct {
        const char *row;
        double latitude;
        double longitude;
        int rotationTurn;
        QDateTime taken;
    } cases[] = {
        {R"({"latitude":"54.5","longitude":"-3.25","rotationTurn":3,"pictureGetDate":"2025-06-01T08:30:00Z"})",
         54.5,
         -3.25,
         3,
         QDateTime(QDate(2025, 6, 1), QTime(8, 30), QTimeZone::utc())},
        {R"({"latitude":54.5,"longitude":10})", 54.5, 10.0, 0, defaultDate()},
        {R"({"latitude":null,"rotationTurn":null,"pictureGetDate":null})", 0.0, 0.0, 0, defaultDate()},
        {R"({})", 0.0, 0.0, 0, defaultDate()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const PicturesData picture = read(c.row);
        // Exact comparison works because 54.5, -3.25 and 10 have exact binary forms. Keep to such
        // values when adding rows.
        EXPECT_EQ(picture.latitude, c.latitude);
        EXPECT_EQ(picture.longitude, c.longitude);
        EXPECT_EQ(picture.rotationTurn, c.rotationTurn);
        // Compares moments, so the UTC time expected in the first row equals the local time that
        // was read. The next line checks separately that the result is held in local time.
        EXPECT_EQ(picture.pictureGetDate, c.taken);
        EXPECT_EQ(picture.pictureGetDate.timeSpec(), Qt::LocalTime);
        EXPECT_TRUE(picture.id.isEmpty());
    }
    // A decimal comma is refused rather than cut to 54, and a boolean is not taken as a number.
    // Only a missing or null coordinate becomes 0.
    EXPECT_THROW((void)read(R"({"latitude":"54,5"})"), InvalidDoubleError);
    EXPECT_THROW((void)read(R"({"longitude":true})"), InvalidDoubleError);
    for (const char *bad : {R"({"pictureGetDate":"yesterday"})", R"({"name":3})", R"({"rotationTurn":1.5})"}) {
        EXPECT_THROW((void)read(bad), AppError) << bad;
    }
}

TEST_F(Pictures, TheRowFormCarriesTheGivenOwnerAndReadsBack)
{
    PicturesData picture = PicturesData::empty();
    picture.userId = QStringLiteral("u1");
    picture.userName = QStringLiteral("Cap");
    // Differs from the owner passed to payload and toJson below, which shows that the argument
    // takes precedence over the stored value.
    picture.storageId = QStringLiteral("old-owner");
    picture.name = QStringLiteral("IMG_0001.JPG");
    picture.nameUuid = QStringLiteral("8f1e.JPG");
    picture.storageName = QStringLiteral("cruisesPictures");
    picture.rotationTurn = 2;
    picture.latitude = 43.508;
    picture.longitude = 16.44;
    // The 250 milliseconds make the comparison after reading back fail if the written date loses
    // its fraction of a second.
    picture.pictureGetDate = QDateTime(QDate(2025, 6, 1), QTime(10, 15, 30, 250), Qt::LocalTime);

    QStringList keys;
    for (const auto &[key, value] : picture.payload(QStringLiteral("k1"))) {
        keys << key;
    }
    // The lists are compared in order, so moving a column in payload fails here just as adding or
    // dropping one does.
    EXPECT_EQ(keys,
              (QStringList{"id",
                           "userId",
                           "userName",
                           "name",
                           "nameUuid",
                           "storageId",
                           "storageName",
                           "rotationTurn",
                           "latitude",
                           "longitude",
                           "pictureGetDate"}));
    const QJsonObject row = picture.toJson(QStringLiteral("k1"));
    EXPECT_EQ(row.value(QStringLiteral("storageId")).toString(), QStringLiteral("k1"));
    EXPECT_TRUE(row.value(QStringLiteral("pictureGetDate")).toString().endsWith(QLatin1Char('Z')));

    PicturesData expected = picture;
    expected.storageId = QStringLiteral("k1");
    EXPECT_EQ(PicturesData::fromJson(row), expected);

    // JSON has no form for NaN or infinity, so both are written as 0.
    picture.latitude = std::numeric_limits<double>::quiet_NaN();
    picture.longitude = std::numeric_limits<double>::infinity();
    const QJsonObject unplaced = picture.toJson();
    // The fallback of -1 keeps a missing or null column from passing as the expected 0.
    EXPECT_EQ(unplaced.value(QStringLiteral("latitude")).toDouble(-1), 0.0);
    EXPECT_EQ(unplaced.value(QStringLiteral("longitude")).toDouble(-1), 0.0);
    EXPECT_EQ(unplaced.value(QStringLiteral("storageId")).toString(), QStringLiteral("old-owner"));

    const PicturesData first = PicturesData::empty();
    // Each new picture gets an id of its own, whereas a row read without an id keeps an empty one.
    EXPECT_NE(first.id, PicturesData::empty().id);
    EXPECT_EQ(first.pictureGetDate, defaultDate());
    EXPECT_TRUE(first.nameUuid.isEmpty());
}

} // namespace
} // namespace velmar
