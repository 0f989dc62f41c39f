#include "platform/images/image_decoding.h"

#include "platform/images/exif_tags.h"
#include "support/picture_fixtures.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtConcurrent>

#include <functional>
#include <random>

namespace velmar
{
namespace
{

using test::Corner;

QByteArray jpegWithOrientation(QSize size, const char *orientation)
{
    return test::withExifTags(test::encodedPicture(test::markedPicture(size), "JPEG"),
                              {{"Exif.Image.Orientation", orientation}});
}

TEST(IsHeifImage, TellsContainersByMajorBrand)
{
    const auto box = [](const char *brand) -> QByteArray {
        return QByteArrayLiteral("\0\0\0\x18"
                                 "ftyp")
               + QByteArray(brand, 4) + QByteArrayLiteral("\0\0\0\0mif1");
    };
    const std::pair<QByteArray, bool> cases[] = {
        {box("heic"), true},
        {box("heix"), true},
        {box("hevc"), true},
        {box("hevx"), true},
        {box("heim"), true},
        {box("heis"), true},
        {box("mif1"), true},
        {box("msf1"), true},
        {box("avif"), true},
        {box("isom"), false},
        {box("mp42"), false},
        {box("HEIC"), false},
        {box("heic").left(11), false},
        {QByteArrayLiteral("\0\0\0\0\0\0\0\x18"
                           "ftypheic"),
         false},
        {QByteArrayLiteral("\xff\xd8\xff\xe1\0\x10"
                           "Exif\0\0"),
         false},
        {{}, false},
    };
    for (const auto &[bytes, heif] : cases) {
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        EXPECT_EQ(isHeifImage(bytes), heif);
    }
}

// A marked picture in a file, and where its decoder must show it.
struct OrientationCase {
    const char *name;
    std::function<QByteArray()> bytes;
    QSize upright;
    Corner mark;
    QSize atWidth20;
    bool needsHeicEncoder = false;

    friend void PrintTo(const OrientationCase &c, std::ostream *os) { *os << c.name; }
};

class DecodedOrientation : public testing::TestWithParam<OrientationCase>
{
};

TEST_P(DecodedOrientation, ShowsThePictureUpright)
{
    const OrientationCase &c = GetParam();
    if (c.needsHeicEncoder && !test::canWriteHeic())
        GTEST_SKIP() << test::kNoHeicEncoder;
    const QByteArray bytes = c.bytes();
    ASSERT_FALSE(bytes.isEmpty()) << "fixture not written";

    EXPECT_EQ(decodedImageSize(bytes), c.upright);
    const QImage full = decodeImage(bytes);
    EXPECT_EQ(full.size(), c.upright);
    EXPECT_EQ(test::markedCorner(full), c.mark);
    const QImage narrow = decodeImage(bytes, 20);
    EXPECT_EQ(narrow.size(), c.atWidth20);
    EXPECT_EQ(test::markedCorner(narrow), c.mark);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    DecodedOrientation,
    testing::Values(OrientationCase{"jpeg_upright",
                                    [] {
                                        return jpegWithOrientation({60, 40}, "1");
                                    },
                                    {60, 40},
                                    Corner::TopLeft,
                                    {20, 13}},
                    OrientationCase{"jpeg_mirrored",
                                    [] {
                                        return jpegWithOrientation({60, 40}, "2");
                                    },
                                    {60, 40},
                                    Corner::TopRight,
                                    {20, 13}},
                    OrientationCase{"jpeg_half_turn",
                                    [] {
                                        return jpegWithOrientation({60, 40}, "3");
                                    },
                                    {60, 40},
                                    Corner::BottomRight,
                                    {20, 13}},
                    OrientationCase{"jpeg_quarter_turn_clockwise",
                                    [] {
                                        return jpegWithOrientation({60, 40}, "6");
                                    },
                                    {40, 60},
                                    Corner::TopRight,
                                    {20, 30}},
                    OrientationCase{"jpeg_quarter_turn_anticlockwise",
                                    [] {
                                        return jpegWithOrientation({60, 40}, "8");
                                    },
                                    {40, 60},
                                    Corner::BottomLeft,
                                    {20, 30}},
                    OrientationCase{"png",
                                    [] {
                                        return test::encodedPicture(test::markedPicture({60, 40}), "PNG");
                                    },
                                    {60, 40},
                                    Corner::TopLeft,
                                    {20, 13}},
                    OrientationCase{"webp",
                                    [] {
                                        return test::encodedPicture(test::markedPicture({60, 40}), "WEBP");
                                    },
                                    {60, 40},
                                    Corner::TopLeft,
                                    {20, 13}},
                    OrientationCase{"heic_upright",
                                    [] {
                                        return test::heicPicture(test::markedPicture({64, 48}), 1);
                                    },
                                    {64, 48},
                                    Corner::TopLeft,
                                    {20, 15},
                                    true},
                    OrientationCase{"heic_quarter_turn_clockwise",
                                    [] {
                                        return test::heicPicture(test::markedPicture({64, 48}), 6);
                                    },
                                    {48, 64},
                                    Corner::TopRight,
                                    {20, 27},
                                    true},
                    OrientationCase{"heic_mirrored",
                                    [] {
                                        return test::heicPicture(test::markedPicture({64, 48}), 2);
                                    },
                                    {64, 48},
                                    Corner::TopRight,
                                    {20, 15},
                                    true}),
    [](const testing::TestParamInfo<OrientationCase> &info) {
        return std::string(info.param.name);
    });

TEST(DecodeImage, ShrinksToTheTargetWidthOnly)
{
    struct Case {
        const char *format;
        QSize stored;
        int targetWidth;
        QSize expected;
    };

    const Case cases[] = {
        {"JPEG", {1200, 800}, 300, {300, 200}},
        {"JPEG", {1201, 799}, 300, {300, 200}},
        {"JPEG", {100, 50}, 300, {100, 50}},
        {"JPEG", {300, 100}, 300, {300, 100}},
        {"JPEG", {1200, 800}, 0, {1200, 800}},
        {"JPEG", {1200, 800}, -5, {1200, 800}},
        {"JPEG", {2000, 1}, 300, {300, 1}},
        {"PNG", {1200, 800}, 300, {300, 200}},
        {"WEBP", {1200, 800}, 300, {300, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << ' ' << c.stored.width() << "x" << c.stored.height() << " at "
                                        << c.targetWidth);
        const QByteArray bytes = test::encodedPicture(test::markedPicture(c.stored), c.format);
        ASSERT_FALSE(bytes.isEmpty());
        const QImage image = decodeImage(bytes, c.targetWidth);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(decodedImageSize(bytes), c.stored);
    }
}

TEST(DecodeImage, UndecodableBytesGiveNothing)
{
    std::mt19937 random(26);
    QByteArray noise(4096, Qt::Uninitialized);
    for (char &byte : noise)
        byte = char(random());
    const QByteArray jpeg = test::encodedPicture(test::markedPicture({60, 40}), "JPEG");

    const std::pair<const char *, QByteArray> cases[] = {
        {"empty", {}},
        {"PDF", QByteArrayLiteral("%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\ntrailer\n%%EOF\n")},
        {"noise", noise},
        {"JPEG start only", jpeg.left(4)},
        {"HEIF brand on noise",
         QByteArrayLiteral("\0\0\0\x18"
                           "ftypheic\0\0\0\0mif1heic")
             + noise},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(decodeImage(bytes).isNull());
        EXPECT_TRUE(decodeImage(bytes, 64).isNull());
        EXPECT_FALSE(decodedImageSize(bytes).isValid());
    }
}

// Worker threads decode pictures side by side; each result must equal the one decoded alone.
TEST(DecodeImage, ParallelCallsGiveTheSameResults)
{
    QList<QByteArray> files = {
        jpegWithOrientation({60, 40}, "6"),
        test::encodedPicture(test::markedPicture({60, 40}), "PNG"),
        test::withExifTags(test::encodedPicture(test::markedPicture({60, 40}), "WEBP"), test::sampleExifWrites())};
    if (test::canWriteHeic())
        files.append(test::heicPicture(test::markedPicture({64, 48}), 6, test::exifItem(test::sampleExifWrites())));

    struct Result {
        QImage image;
        QImage narrow;
        ExifTags tags;
    };

    const auto decode = [](const QByteArray &bytes) {
        return Result{decodeImage(bytes), decodeImage(bytes, 20), readExifTags(bytes)};
    };
    QList<QByteArray> work;
    for (int round = 0; round < 8; ++round)
        work.append(files);

    const QList<Result> results = QtConcurrent::blockingMapped(work, decode);

    for (qsizetype i = 0; i < work.size(); ++i) {
        SCOPED_TRACE(i);
        const Result alone = decode(work.at(i));
        ASSERT_FALSE(alone.image.isNull());
        EXPECT_EQ(results.at(i).image, alone.image);
        EXPECT_EQ(results.at(i).narrow, alone.narrow);
        EXPECT_EQ(results.at(i).tags, alone.tags);
    }
}

// Damaged copies of real files: flipped bytes, cuts at every depth, and runs overwritten with 0xFF (which
// JPEG reads as markers) or 0x00 (zero lengths and sizes).
QByteArray mutant(const QByteArray &original, std::mt19937 &random)
{
    QByteArray bytes = original;
    const auto position = [&](qsizetype size) {
        return qsizetype(random() % quint32(size));
    };
    switch (random() % 4) {
    case 0:
        for (int flips = 1 + int(random() % 8); flips > 0; --flips)
            bytes[position(bytes.size())] = char(random());
        break;
    case 1:
        bytes.truncate(position(bytes.size()));
        break;
    default: {
        const char fill = random() % 2 == 0 ? char(0xFF) : char(0x00);
        const qsizetype start = position(bytes.size());
        const qsizetype length = qMin<qsizetype>(1 + random() % 64, bytes.size() - start);
        std::fill_n(bytes.begin() + start, length, fill);
        break;
    }
    }
    return bytes;
}

struct MutantCase {
    const char *name;
    std::function<QByteArray()> bytes;
    bool needsHeicEncoder = false;

    friend void PrintTo(const MutantCase &c, std::ostream *os) { *os << c.name; }
};

class DamagedPicture : public testing::TestWithParam<MutantCase>
{
};

TEST_P(DamagedPicture, IsReadWithoutCrashing)
{
    if (GetParam().needsHeicEncoder && !test::canWriteHeic())
        GTEST_SKIP() << test::kNoHeicEncoder;
    const QByteArray original = GetParam().bytes();
    ASSERT_FALSE(original.isEmpty()) << "fixture not written";
    // Qt's decoders warn about every damaged file; hundreds of those lines would only bury the result.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));

    std::mt19937 random(2026);
    int decoded = 0;
    for (int i = 0; i < 500; ++i) {
        const QByteArray bytes = mutant(original, random);
        const ExifTags tags = readExifTags(bytes);
        const QImage image = decodeImage(bytes);
        const QImage narrow = decodeImage(bytes, 32);
        const QSize size = decodedImageSize(bytes);
        if (!narrow.isNull()) {
            EXPECT_LE(narrow.width(), 32) << "mutant " << i;
            ++decoded;
        }
        Q_UNUSED(tags);
        Q_UNUSED(image);
        Q_UNUSED(size);
    }
    QLoggingCategory::setFilterRules({});
    // Most single-spot damage leaves a decodable picture; none at all would mean the loop tested nothing.
    EXPECT_GT(decoded, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    DamagedPicture,
    testing::Values(
        MutantCase{"jpeg_with_exif",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "JPEG"),
                                                 test::sampleExifWrites());
                   }},
        MutantCase{"png_with_exif",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "PNG"),
                                                 test::sampleExifWrites());
                   }},
        MutantCase{"webp_with_exif",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "WEBP"),
                                                 test::sampleExifWrites());
                   }},
        MutantCase{
            "heic_with_exif",
            [] {
                return test::heicPicture(test::markedPicture({64, 48}), 6, test::exifItem(test::sampleExifWrites()));
            },
            true}),
    [](const testing::TestParamInfo<MutantCase> &info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace velmar
