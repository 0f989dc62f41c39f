/*
 * Checks how a picture's metadata and bytes become what the app shows: EXIF tags turn into a
 * position or a creation date, encoded images into small upright JPEGs, and a list of pictures
 * into sorted thumbnail views. The EXIF cases build their tags by hand, while the cover cases send
 * real image bytes through the coroutine and decode what comes back. The log history and the
 * user's sort order live in the shared AppState, so a test sets or clears them before it relies on
 * them.
 */
#include "cruises/pdf_image_service.h"

#include "app/app_state.h"
#include "cruises/storage_image_view.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/picture_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace velmar
{
namespace
{

// The last field marks the value as a ratio. The integer case in the GPS table builds its value
// directly and passes false.
ExifValue rational(qint64 numerator, qint64 denominator = 1)
{
    return ExifValue{numerator, denominator, true};
}

// Fills only the value list and leaves the printable text empty; text() below does the opposite.
// GPS angles are given in the first form, references and dates in the second.
ExifTag degrees(QList<ExifValue> values)
{
    return ExifTag{QString(), std::move(values)};
}

ExifTag text(const char *printable)
{
    return ExifTag{QString::fromLatin1(printable), {}};
}

// Searches the whole history by prefix, so an older message matches as well. Clear the history
// first when the question is whether one particular call logged something.
bool logged(const QString &start)
{
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.startsWith(start))
            return true;
    }
    return false;
}

class PictureService : public test::AppFixture
{
};

TEST_F(PictureService, GpsPositionFromDegreesMinutesSecondsAndReferences)
{
    // 48 degrees, 30 minutes and 36 seconds make 48 + 30/60 + 36/3600 = 48.51; the longitude below
    // is 16 + 15/60 = 16.25.
    const ExifTag dms = degrees({rational(48), rational(30), rational(36)});
    const ExifTag east = degrees({rational(16), rational(15), rational(0)});

    const struct {
        const char *label;
        ExifTags tags;
        // Empty when either angle is missing or lies outside ±90 or ±180: the limits themselves
        // pass, but 90 degrees and one second is about 90.0003 and is refused. A tag with an empty
        // value list counts as 0 degrees instead. A missing reference leaves the angle positive,
        // meaning north or east.
        std::optional<GeoPosition> expected;
    } cases[] = {
        {"north and east",
         {{"GPS GPSLatitude", dms}, {"GPS GPSLatitudeRef", text("N")}, {"GPS GPSLongitude", east}},
         GeoPosition{48.51, 16.25}},
        {"south",
         {{"GPS GPSLatitude", dms}, {"GPS GPSLatitudeRef", text("S")}, {"GPS GPSLongitude", east}},
         GeoPosition{-48.51, 16.25}},
        {"west",
         {{"GPS GPSLatitude", dms}, {"GPS GPSLongitude", east}, {"GPS GPSLongitudeRef", text("W")}},
         GeoPosition{48.51, -16.25}},
        {"latitude without longitude", {{"GPS GPSLatitude", dms}, {"GPS GPSLatitudeRef", text("N")}}, std::nullopt},
        {"no tags", {}, std::nullopt},
        {"degrees only, as integers",
         {{"GPS GPSLatitude", degrees({ExifValue{43, 1, false}})}, {"GPS GPSLongitude", degrees({rational(33, 2)})}},
         GeoPosition{43.0, 16.5}},
        {"empty value lists", {{"GPS GPSLatitude", degrees({})}, {"GPS GPSLongitude", degrees({})}}, GeoPosition{}},
        {"the edges of the range",
         {{"GPS GPSLatitude", degrees({rational(90)})},
          {"GPS GPSLatitudeRef", text("S")},
          {"GPS GPSLongitude", degrees({rational(180)})},
          {"GPS GPSLongitudeRef", text("W")}},
         GeoPosition{-90.0, -180.0}},
        {"a latitude of a damaged file",
         {{"GPS GPSLatitude", degrees({rational(4294967295)})}, {"GPS GPSLongitude", east}},
         std::nullopt},
        {"a latitude past the pole",
         {{"GPS GPSLatitude", degrees({rational(90), rational(0), rational(1)})}, {"GPS GPSLongitude", east}},
         std::nullopt},
        {"a longitude past 180 degrees, west",
         {{"GPS GPSLatitude", dms}, {"GPS GPSLongitude", degrees({rational(181)})}, {"GPS GPSLongitudeRef", text("W")}},
         std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<GeoPosition> position = exifGpsPosition(c.tags);
        // Stops the test on a mismatch, so c.expected is only dereferenced below when both sides
        // hold a position.
        ASSERT_EQ(position.has_value(), c.expected.has_value());
        if (position) {
            EXPECT_NEAR(position->latitude, c.expected->latitude, 1e-9);
            EXPECT_NEAR(position->longitude, c.expected->longitude, 1e-9);
        }
    }
}

TEST_F(PictureService, CreationDateIsLocalTimeAndAnUnreadableOrImpossibleOneIsLogged)
{
    const std::optional<QDateTime> taken = exifCreationDate({{"EXIF DateTimeOriginal", text("2023:07:15 10:20:30")}});
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, QDateTime(QDate(2023, 7, 15), QTime(10, 20, 30), Qt::LocalTime));
    // Checked separately because QDateTime compares moments: a UTC value for the same instant
    // would pass the comparison above.
    EXPECT_EQ(taken->timeSpec(), Qt::LocalTime);

    // A picture without the date tag is an ordinary case, so it gives no date and logs nothing.
    // Only a tag that is present but unusable is reported.
    EXPECT_FALSE(exifCreationDate({{"Image Make", text("Camera")}}).has_value());
    EXPECT_FALSE(logged(QStringLiteral("Error parsing EXIF creation date: ")));
    // Counted from the real clock, so the date lies in the future whenever the test runs. The
    // array has to outlive the loop, which holds a bare pointer into it.
    const QByteArray inTwoYears = QByteArray::number(QDate::currentDate().year() + 2) + ":01:01 00:00:00";
    for (const char *bad : {"2023:13:45 10:20:30",
                            "yesterday",
                            "2023:07:15",
                            "    :  :     :  :  ",
                            "1850:01:01 12:00:00",
                            "9999:12:31 23:59:59",
                            inTwoYears.constData()}) {
        SCOPED_TRACE(bad);
        // Without this, the message logged for the previous bad date would satisfy the check for
        // this one.
        AppState::instance().logger().clearHistory();
        EXPECT_FALSE(exifCreationDate({{"EXIF DateTimeOriginal", text(bad)}}).has_value());
        EXPECT_TRUE(logged(QStringLiteral("Error parsing EXIF creation date: ")));
    }
}

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so they are set explicitly. Full transparency lets the
    // cover test see which background the JPEG is given.
    image.fill(Qt::transparent);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QSize jpegSize(const QByteArray &bytes, QByteArray *format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Reports the size as stored, ignoring any orientation tag. A turned picture therefore passes
    // only if its pixels were really turned, not if the tag was merely carried along.
    reader.setAutoTransform(false);
    if (format)
        *format = reader.format();
    return reader.size();
}

QByteArray shrink(const QByteArray &bytes)
{
    QByteArray result;
    // The lambda is a coroutine, so it takes its data as parameters, which are kept in the
    // coroutine frame. Captures would live in the temporary lambda object and could be gone after
    // a suspension.
    test::runTask([](QByteArray bytes, QByteArray *out) -> QCoro::Task<> {
        *out = co_await PdfImageService::shrinkCoverImageBytes(bytes);
    }(bytes, &result));
    return result;
}

TEST_F(PictureService, CoverPicturesComeBackUprightAsJpegOfAtMostFourHundredPixels)
{
    const struct {
        const char *label;
        QByteArray bytes;
        // The longer side is cut to 400 and the other follows: 800 * 400 / 1200 = 266.7, rounded
        // to 267. Smaller pictures are not enlarged. With orientation 6, 600 x 400 counts as 400 x
        // 600 first and so becomes 267 x 400.
        QSize expected;
    } cases[] = {
        {"landscape", test::markedJpeg(QSize(1200, 800)), QSize(400, 267)},
        {"portrait", test::markedJpeg(QSize(800, 1200)), QSize(267, 400)},
        {"small", test::markedJpeg(QSize(300, 200)), QSize(300, 200)},
        {"small PNG", pngOf(QSize(120, 90)), QSize(120, 90)},
        {"turned by its orientation",
         test::markedJpeg(QSize(600, 400), {{"Exif.Image.Orientation", "6"}}),
         QSize(267, 400)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray shrunk = shrink(c.bytes);
        QByteArray format;
        EXPECT_EQ(jpegSize(shrunk, &format), c.expected);
        EXPECT_EQ(format, QByteArray("jpeg"));
    }
    // Orientation 6 turns the picture a quarter clockwise: its marked top-left corner ends up top right.
    const QByteArray turned = shrink(test::markedJpeg(QSize(90, 60), {{"Exif.Image.Orientation", "6"}}));
    // At 90 x 60 the picture is below the limit, so the swapped sides come from the turning alone.
    EXPECT_EQ(jpegSize(turned), QSize(60, 90));
    EXPECT_EQ(test::markedCorner(QImage::fromData(turned)), test::Corner::TopRight);
    // A transparent PNG is laid on white.
    EXPECT_EQ(QImage::fromData(shrink(pngOf(QSize(20, 20)))).pixelColor(10, 10), QColor(Qt::white));

    // Bytes that cannot be decoded, and empty input, come back unchanged instead of raising an
    // error.
    for (const QByteArray &notAPicture : {QByteArray("%PDF-1.4 not a picture"), QByteArray()}) {
        EXPECT_EQ(shrink(notAPicture), notAPicture);
    }
}

PicturesData pictureTaken(int day)
{
    // The day goes into both the file name and the date, so a view's path shows which picture it
    // was built from.
    PicturesData picture = PicturesData::empty();
    picture.nameUuid = QStringLiteral("day-%1.jpg").arg(day);
    picture.storageId = QStringLiteral("cruise-1");
    // No bucket: the views fail at once instead of asking a backend.
    picture.pictureGetDate = QDateTime(QDate(2024, 5, day), QTime(12, 0), Qt::LocalTime);
    return picture;
}

TEST_F(PictureService, ThumbnailsSortTheCallersListInPlaceByTheUsersOrder)
{
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "oldest first" : "newest first");
        AppState::instance().user.picturesSortAscending = ascending;
        // The days 3, 1, 2 are in neither ascending nor descending order, so both passes have to
        // move something.
        QList<PicturesData> pictures{pictureTaken(3), pictureTaken(1), pictureTaken(2)};
        const QList<StorageImageView *> views = buildPictureThumbnails(pictures, 120);
        const QList<int> expected = ascending ? QList<int>{1, 2, 3} : QList<int>{3, 2, 1};
        ASSERT_EQ(views.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The caller's list and the returned views must agree index by index, so that a
            // position among the thumbnails can be used to look up the picture.
            EXPECT_EQ(pictures.at(i).pictureGetDate.date().day(), expected.at(i));
            EXPECT_EQ(views.at(i)->objectPath(), QStringLiteral("cruise-1/day-%1.jpg").arg(expected.at(i)));
        }
        // The views were built without a parent widget, so the test deletes them itself.
        qDeleteAll(views);
    }
}

} // namespace
} // namespace velmar
