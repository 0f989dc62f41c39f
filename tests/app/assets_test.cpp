/*
 * Checks that the packaged fonts, logos and alarm tone are usable once `initAssets` has run. Each
 * test calls `initAssets` itself, so it can run alone or in any order, and repeated calls in one
 * process must keep working. The tests look at what is really loaded, such as the resolved font
 * face or decoded pixels, not just at whether a name is known.
 */
#include "app/assets.h"

#include "platform/ui/icon_font.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>

namespace velmar
{
namespace
{

TEST(Assets, RegistersEveryFontAndHandsTheIconFamiliesOver)
{
    const AssetFonts &fonts = initAssets();
    EXPECT_EQ(fonts.openSans, QStringLiteral("Open Sans"));
    EXPECT_EQ(fonts.inter, QStringLiteral("Inter"));
    EXPECT_EQ(fonts.mdi, QStringLiteral("Material Design Icons"));
    EXPECT_EQ(fonts.materialIcons, QStringLiteral("Material Icons"));
    EXPECT_EQ(mdiFontFamily(), fonts.mdi);
    EXPECT_EQ(materialIconFontFamily(), fonts.materialIcons);
    EXPECT_FALSE(mdiIcon(u"sailBoat", Qt::black).isNull());

    // Qt quietly substitutes another font for an unknown family, so only an exact match shows that
    // the registered one is used.
    QFont openSans(fonts.openSans);
    EXPECT_TRUE(QFontInfo(openSans).exactMatch());
}

TEST(Assets, InterHasARealFaceForEveryWeight)
{
    const AssetFonts &fonts = initAssets();

    struct Case {
        int weight;
        const char *style;
    };

    const Case cases[] = {
        {100, "Thin"},
        {200, "Extra Light"},
        {300, "Light"},
        {400, "Regular"},
        {500, "Medium"},
        {600, "Semi Bold"},
        {700, "Bold"},
        {800, "Extra Bold"},
        {900, "Black"},
    };
    for (const Case &c : cases) {
        QFont font(fonts.inter);
        font.setWeight(QFont::Weight(c.weight));
        // `QFontInfo` describes the face that was found, not the one requested; a missing weight
        // would show up here as a neighbouring weight or style name.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Inter")) << c.weight;
        EXPECT_EQ(info.weight(), c.weight);
        EXPECT_EQ(info.styleName(), QLatin1StringView(c.style)) << c.weight;
    }
}

TEST(Assets, LogosLoadWithTheBrandNavyOnATransparentGround)
{
    initAssets();

    struct Case {
        const char *path;
        int size;
    };

    const Case cases[] = {
        {":/assets/velmar/images/logo_common.png", 512},
        {":/assets/velmar/icons/logo.png", 256},
        {":/assets/velmar/icons/logo_common.png", 128},
    };
    for (const Case &c : cases) {
        const QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.size(), QSize(c.size, c.size)) << c.path;
        EXPECT_TRUE(image.hasAlphaChannel()) << c.path;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.path;
        // Samples the middle column a tenth of the way down, for the 512 px logo the pixel (256,
        // 51). Comparing `rgba` also demands that this pixel is fully opaque.
        EXPECT_EQ(image.pixelColor(c.size / 2, c.size / 10).rgba(), QColor(0x1A, 0x2E, 0x52).rgba()) << c.path;
    }
}

TEST(Assets, AnchorAlarmToneIsPackagedAsMp3)
{
    initAssets();
    QFile tone(QStringLiteral(":/assets/sounds/anchor_alarm.mp3"));
    ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
    const QByteArray bytes = tone.readAll();
    // Stops the test on a short file, so the first two bytes can be read below.
    ASSERT_GT(bytes.size(), 4096);
    // An ID3 tag or an MPEG audio frame sync at the start.
    const bool id3 = bytes.startsWith("ID3");
    // The sync is eleven set bits: a byte 0xFF and the top three bits of the next, so 0xFB passes
    // as 0xFB & 0xE0 = 0xE0. The casts are needed because a signed `char` would hold 0xFF as -1.
    const bool frameSync = static_cast<quint8>(bytes[0]) == 0xFF && (static_cast<quint8>(bytes[1]) & 0xE0) == 0xE0;
    EXPECT_TRUE(id3 || frameSync);
}

} // namespace
} // namespace velmar
