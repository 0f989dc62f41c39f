/*
 * Checks how ExifValue turns into a number and what readExifTags() makes of whole files held in
 * memory. The same sample tags are written into JPEG, PNG, WebP and HEIC pictures and have to come
 * back alike from each. Bytes without usable EXIF have to give an empty result. Misleading and
 * damaged files go through readExifTagsWithin(), which turns a reader that never returns into a
 * failed test.
 */
#include "platform/images/exif_tags.h"
#include "support/picture_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace velmar
{

// Stands outside the unnamed namespace below: googletest finds PrintTo by argument-dependent
// lookup in the namespace of the type, and that lookup does not see into an unnamed namespace.
void PrintTo(const ExifValue &value, std::ostream *os)
{
    *os << value.numerator << '/' << value.denominator << (value.rational ? " (rational)" : " (integer)");
}

// Shows the text and then the values, for example "1" [1/1 (integer) ].
void PrintTo(const ExifTag &tag, std::ostream *os)
{
    *os << '"' << tag.printable.toStdString() << "\" [";
    for (const ExifValue &value : tag.values) {
        PrintTo(value, os);
        *os << ' ';
    }
    *os << ']';
}

namespace
{

using test::ExifWrites;
using namespace std::chrono_literals;

TEST(ExifValue, ToDoubleDividesRationalsOnly)
{
    struct Case {
        ExifValue value;
        double expected;
    };

    // 3075/100 gives 30.75. A zero denominator gives 0.0 instead of infinity, and a value not
    // marked rational ignores its denominator, so -300 over 7 stays -300.
    const Case cases[] = {
        {{3075, 100, true}, 30.75},
        {{-1, 4, true}, -0.25},
        {{7, 0, true}, 0.0},
        {{6, 1, false}, 6.0},
        {{-300, 7, false}, -300.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_DOUBLE_EQ(c.value.toDouble(), c.expected);
    }
}

// The sample tags as the reader gives them back, for every kind of file that carries them.
struct FormatCase {
    const char *name;
    // A function instead of the finished bytes, so the picture is encoded when its test runs and
    // not while the parameters are set up. The HEIC case can thus be skipped before its encoder is
    // needed.
    std::function<QByteArray()> bytes;
    bool needsHeicEncoder = false;

    // Lets googletest show the name of the case in place of a dump of the object's bytes.
    friend void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }
};

class ExifTagsOfFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ExifTagsOfFormat, GivesKeysPrintablesAndValues)
{
    if (GetParam().needsHeicEncoder && !test::canWriteHeic())
        GTEST_SKIP() << test::kNoHeicEncoder;
    const QByteArray bytes = GetParam().bytes();
    // Separates a picture that could not be written from a reader that found nothing.
    ASSERT_FALSE(bytes.isEmpty()) << "fixture not written";

    const ExifTags tags = readExifTags(bytes);

    // Text tags carry a printable and no values. Rationals come back as written and are not
    // reduced: 3075/100 stays as it is, and -1/3 keeps its sign. Integers have the denominator 1.
    // Tags beyond these are not looked at.
    const std::pair<const char *, ExifTag> expected[] = {
        {"Image Make", {QStringLiteral("Velmar Test Camera"), {}}},
        {"Image Orientation", {QStringLiteral("1"), {{1, 1, false}}}},
        {"EXIF DateTimeOriginal", {QStringLiteral("2023:07:15 10:20:30"), {}}},
        {"EXIF ExposureBiasValue", {QStringLiteral("-1/3"), {{-1, 3, true}}}},
        {"Interoperability InteroperabilityIndex", {QStringLiteral("R98"), {}}},
        {"GPS GPSVersionID", {QStringLiteral("2 3 0 0"), {{2, 1, false}, {3, 1, false}, {0, 1, false}, {0, 1, false}}}},
        {"GPS GPSLatitudeRef", {QStringLiteral("N"), {}}},
        {"GPS GPSLatitude", {QStringLiteral("48/1 30/1 36/1"), {{48, 1, true}, {30, 1, true}, {36, 1, true}}}},
        {"GPS GPSLongitudeRef", {QStringLiteral("W"), {}}},
        {"GPS GPSLongitude", {QStringLiteral("4/1 29/1 3075/100"), {{4, 1, true}, {29, 1, true}, {3075, 100, true}}}},
        {"Thumbnail Compression", {QStringLiteral("6"), {{6, 1, false}}}},
    };
    for (const auto &[key, tag] : expected) {
        SCOPED_TRACE(key);
        // Has to come before value(), which would give a default tag for a missing key and hide
        // the real cause.
        ASSERT_TRUE(tags.contains(QString::fromLatin1(key))) << "keys: " << tags.keys().join(u", ").toStdString();
        EXPECT_EQ(tags.value(QString::fromLatin1(key)), tag);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    ExifTagsOfFormat,
    testing::Values(
        FormatCase{"jpeg",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "JPEG"),
                                                 test::sampleExifWrites());
                   }},
        FormatCase{"png",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "PNG"),
                                                 test::sampleExifWrites());
                   }},
        FormatCase{"webp",
                   [] {
                       return test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "WEBP"),
                                                 test::sampleExifWrites());
                   }},
        FormatCase{
            "heic",
            [] {
                return test::heicPicture(test::markedPicture({64, 48}), 1, test::exifItem(test::sampleExifWrites()));
            },
            true}),
    [](const testing::TestParamInfo<FormatCase> &info) {
        // Becomes the end of the test's name, as in
        // Formats/ExifTagsOfFormat.GivesKeysPrintablesAndValues/jpeg. googletest accepts only
        // unique names made of letters, digits and underscores here.
        return std::string(info.param.name);
    });

TEST(ReadExifTags, BytesWithoutUsableExifGiveNoTags)
{
    std::mt19937 random(26);
    QByteArray noise(4096, Qt::Uninitialized);
    for (char &byte : noise)
        byte = char(random());
    const QByteArray jpeg =
        test::withExifTags(test::encodedPicture(test::markedPicture({64, 48}), "JPEG"), test::sampleExifWrites());

    // QByteArrayLiteral takes its length from the literal, so the zero bytes inside are kept. The
    // HEIF text is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as
    // part of the escape. The TIFF header is 8 bytes long and points to offset 65535.
    const std::pair<const char *, QByteArray> cases[] = {
        {"empty", {}},
        {"PDF", QByteArrayLiteral("%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\ntrailer\n%%EOF\n")},
        {"noise", noise},
        {"JPEG without EXIF", test::encodedPicture(test::markedPicture({64, 48}), "JPEG")},
        {"PNG without EXIF", test::encodedPicture(test::markedPicture({64, 48}), "PNG")},
        {"JPEG cut inside its EXIF segment", jpeg.left(40)},
        {"HEIF brand on noise",
         QByteArrayLiteral("\0\0\0\x18"
                           "ftypheic\0\0\0\0mif1heic")
             + noise},
        {"TIFF header pointing past the end", QByteArrayLiteral("II*\0\xff\xff\0\0")},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readExifTags(bytes).isEmpty());
    }
}

// The tags of `bytes` read on a thread of its own; none when the reader has not returned within `limit` (the
// thread is then left to itself, so that the test fails instead of hanging).
std::optional<ExifTags> readExifTagsWithin(const QByteArray &bytes, std::chrono::milliseconds limit)
{
    // Shared with the thread, so that after a timeout a late reader still has a promise to set.
    auto promise = std::make_shared<std::promise<ExifTags>>();
    std::future<ExifTags> result = promise->get_future();
    // Detached on purpose: the future of std::async would wait for the reader in its destructor,
    // and the limit would be worth nothing. The lambda holds its own copy of `bytes`, as the
    // caller's may be gone by then.
    std::thread([promise, bytes] {
        promise->set_value(readExifTags(bytes));
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// 111 bytes of an ISO media file whose leading `ftyp` box claims almost 4 GiB.
QByteArray isoMediaWithHugeTypeBox(const char *majorBrand)
{
    QByteArray bytes(111, '\0');
    // Size in bytes 0 to 3 (0xfffffff0, 16 short of 4 GiB), type in 4 to 7, then the major brand
    // in 8 to 11 and the compatible brands from 16. The literal is split so that the "f" of "ftyp"
    // does not join the hex escape.
    std::memcpy(bytes.data(),
                "\xff\xff\xff\xf0"
                "ftyp",
                8);
    // Copies exactly four characters, so a shorter brand has to be padded with spaces, like "qt
    // ".
    std::memcpy(bytes.data() + 8, majorBrand, 4);
    std::memcpy(bytes.data() + 16, "isommp42", 8);
    return bytes;
}

TEST(ReadExifTags, IsoMediaFilesAreAnsweredAtOnce)
{
    for (const char *brand : {"qt  ", "isom", "mp42", "heic", "mif1"}) {
        SCOPED_TRACE(brand);
        const std::optional<ExifTags> tags = readExifTagsWithin(isoMediaWithHugeTypeBox(brand), test::scaled(2s));
        ASSERT_TRUE(tags.has_value()) << "the reader did not return";
        EXPECT_TRUE(tags->isEmpty());
    }
}

// Pictures with EXIF data, damaged by a seeded run of random changes: bytes overwritten, lengths made huge,
// the end cut off. Each read returns soon, whatever it gives; under the sanitizers it touches nothing it
// should not.
TEST(ReadExifTags, DamagedPicturesAreReadInBoundedTime)
{
    const QImage picture = test::markedPicture({64, 48});
    std::vector<std::pair<const char *, QByteArray>> originals = {
        {"jpeg", test::withExifTags(test::encodedPicture(picture, "JPEG"), test::sampleExifWrites())},
        {"png", test::withExifTags(test::encodedPicture(picture, "PNG"), test::sampleExifWrites())},
        {"webp", test::withExifTags(test::encodedPicture(picture, "WEBP"), test::sampleExifWrites())},
    };
    // Added last, so the random changes made to the other formats are the same with or without an
    // encoder.
    if (test::canWriteHeic())
        originals.emplace_back("heic", test::heicPicture(picture, 1, test::exifItem(test::sampleExifWrites())));

    constexpr int kRounds = 300;
    std::mt19937 random(20260);
    // A number from 0 to bound - 1; the bound has to be above zero.
    const auto below = [&random](qsizetype bound) {
        return qsizetype(random() % quint32(bound));
    };
    for (const auto &[name, original] : originals) {
        ASSERT_FALSE(original.isEmpty()) << name << " fixture not written";
        for (int round = 0; round < kRounds; ++round) {
            QByteArray damaged = original;
            for (int change = 1 + int(random() % 6); change > 0 && damaged.size() > 8; --change) {
                // The loop runs only with more than 8 bytes left, so the bound is at least 5 and
                // four bytes from `at` always fit. With 9 bytes `at` is 0 to 4: the huge length
                // ends at byte 7 at the latest, and a cut leaves 4 to 8 bytes.
                const qsizetype at = below(damaged.size() - 4);
                switch (random() % 4) {
                case 0:
                case 1:
                    damaged[at] = char(random());
                    break;
                case 2:
                    std::memcpy(damaged.data() + at, "\xff\xff\xff\xf0", 4);
                    break;
                default:
                    damaged.truncate(at + 4);
                    break;
                }
            }
            // Stops at the first read that hangs, so stuck threads do not pile up. The seed is
            // fixed, so the name and round in the message are enough to find the same damage
            // again.
            ASSERT_TRUE(readExifTagsWithin(damaged, test::scaled(2s)).has_value())
                << name << ", round " << round << ": the reader did not return";
        }
    }
}

} // namespace
} // namespace velmar
