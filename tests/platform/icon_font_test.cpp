#include "platform/ui/icon_font.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>

#include <functional>

// The icon fonts live in the application's compiled-in resources; the platform layer is handed their
// families, so these tests register the fonts themselves.
static void initAssetResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

const QString kMdiFontPath = QStringLiteral(":/assets/velmar/fonts/materialdesignicons-webfont.ttf");
const QString kMaterialFontPath = QStringLiteral(":/assets/velmar/fonts/MaterialIcons-Regular.ttf");

struct IconFontApi {
    const char *label;
    std::function<std::optional<char32_t>(QStringView)> codePoint;
    std::function<QStringList()> names;
    std::function<QIcon(QStringView, const QColor &, int)> icon;
    std::function<QPixmap(QStringView, const QColor &, int)> pixmap;
    QString fontPath;
};

const IconFontApi kMdi{"mdi", mdiCodePoint, mdiIconNames, mdiIcon, mdiPixmap, kMdiFontPath};
const IconFontApi kMaterial{
    "material", materialIconCodePoint, materialIconNames, materialIcon, materialIconPixmap, kMaterialFontPath};

// Collects the warnings written while it lives.
class WarningCapture
{
public:
    WarningCapture()
    {
        messages().clear();
        m_previous = qInstallMessageHandler(&WarningCapture::handle);
    }

    ~WarningCapture() { qInstallMessageHandler(m_previous); }

    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg) {
            messages().append(message);
        }
    }

    QtMessageHandler m_previous = nullptr;
};

struct Ink {
    int pixels = 0;
    QRect bounds;
    int maxAlpha = 0;
    QColor strongest; // unpremultiplied colour of the most opaque pixel
};

Ink inkOf(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) {
                continue;
            }
            ++ink.pixels;
            ink.bounds |= QRect(x, y, 1, 1);
            if (c.alpha() > ink.maxAlpha) {
                ink.maxAlpha = c.alpha();
                ink.strongest = c;
            }
        }
    }
    return ink;
}

QString registerFont(const QString &path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
}

class IconFontTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initAssetResources();
        s_mdiFamily = registerFont(kMdiFontPath);
        s_materialFamily = registerFont(kMaterialFontPath);
    }

    void SetUp() override
    {
        ASSERT_EQ(s_mdiFamily, QStringLiteral("Material Design Icons"));
        ASSERT_EQ(s_materialFamily, QStringLiteral("Material Icons"));
        setMdiFontFamily(s_mdiFamily);
        setMaterialIconFontFamily(s_materialFamily);
    }

    static inline QString s_mdiFamily;
    static inline QString s_materialFamily;
};

TEST(IconNameLookup, KnownNamesResolveToTheirCodePoints)
{
    struct Case {
        const IconFontApi &font;
        const char16_t *name;
        char32_t codePoint;
    };

    const Case cases[] = {
        {kMdi, u"sailBoat", 0xF0EC8},
        {kMdi, u"cogOutline", 0xF08BB},
        {kMdi, u"lifebuoy", 0xF087E},
        {kMdi, u"anchor", 0xF0031},
        {kMdi, u"numeric1Box", 0xF03A4},
        {kMdi, u"wifiOff", 0xF05AA},
        {kMdi, u"abTesting", 0xF01C9},   // first in the table
        {kMdi, u"zodiacVirgo", 0xF0A88}, // last in the table
        {kMaterial, u"wifi_off", 0xE648},
        {kMaterial, u"language", 0xE894},
        {kMaterial, u"anchor", 0xF1CD},
        {kMaterial, u"sailing", 0xE502},
        {kMaterial, u"10k", 0xE951},          // first in the table
        {kMaterial, u"zoom_out_map", 0xE56B}, // last in the table
    };
    for (const Case &c : cases) {
        const QStringView name(c.name);
        const std::optional<char32_t> found = c.font.codePoint(name);
        ASSERT_TRUE(found.has_value()) << c.font.label << ' ' << name.toString().toStdString();
        EXPECT_EQ(*found, c.codePoint) << c.font.label << ' ' << name.toString().toStdString();
    }
}

TEST(IconNameLookup, UnknownNamesDoNotResolve)
{
    const QString tooLong(200, QLatin1Char('a'));
    const QStringView withNul(u"anchor\0", 7);
    const QStringView names[] = {
        u"",
        u"sail-boat",          // the package's kebab-case spelling
        u"SailBoat",           // lookups are case-sensitive
        u"sailBoa",            // a prefix of a name
        u"sailBoatt",          // a name plus one letter
        u"anchor ",            // the table's separator
        u" anchor",            //
        u"abacus abjadArabic", // two neighbouring table entries
        u"\u00e4nchor",        // non-ASCII
        withNul,
        tooLong,
    };
    for (const IconFontApi *font : {&kMdi, &kMaterial}) {
        for (const QStringView name : names) {
            EXPECT_FALSE(font->codePoint(name).has_value()) << font->label << " '" << name.toString().toStdString();
        }
    }
    // Each font keeps its own naming style.
    EXPECT_FALSE(mdiCodePoint(u"wifi_off").has_value());
    EXPECT_FALSE(materialIconCodePoint(u"wifiOff").has_value());
}

TEST(IconTables, NamesAreSortedUniqueWellFormedAndResolve)
{
    struct Case {
        const IconFontApi &font;
        qsizetype minimumCount;
        QRegularExpression pattern;
    };

    const Case cases[] = {
        {kMdi, 7000, QRegularExpression(QStringLiteral("^[a-z0-9][A-Za-z0-9]*$"))},
        {kMaterial, 2000, QRegularExpression(QStringLiteral("^[a-z0-9_]+$"))},
    };
    for (const Case &c : cases) {
        const QStringList names = c.font.names();
        EXPECT_GE(names.size(), c.minimumCount) << c.font.label;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString &name = names.at(i);
            if (i > 0) {
                EXPECT_LT(names.at(i - 1), name) << c.font.label << " table out of order at " << i;
            }
            EXPECT_TRUE(c.pattern.match(name).hasMatch()) << c.font.label << ' ' << name.toStdString();
            EXPECT_TRUE(c.font.codePoint(name).has_value()) << c.font.label << ' ' << name.toStdString();
        }
    }
}

TEST_F(IconFontTest, EveryTableEntryHasAGlyphInTheVendoredFont)
{
    for (const IconFontApi *font : {&kMdi, &kMaterial}) {
        QFile file(font->fontPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << font->label;
        const QRawFont raw(file.readAll(), 24);
        ASSERT_TRUE(raw.isValid()) << font->label;
        QStringList missing;
        for (const QString &name : font->names()) {
            if (!raw.supportsCharacter(*font->codePoint(name))) {
                missing.append(name);
            }
        }
        EXPECT_TRUE(missing.isEmpty()) << font->label << ": " << missing.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(IconFontTest, IconsDrawTheGlyphCentredAndInTheColour)
{
    struct Case {
        const IconFontApi &font;
        const char16_t *name;
    };

    const Case cases[] = {
        {kMdi, u"sailBoat"},
        {kMdi, u"lifebuoy"},
        {kMaterial, u"wifi_off"},
        {kMaterial, u"language"},
    };
    const QColor color(200, 30, 60);
    for (const Case &c : cases) {
        for (const int size : {16, 24, 48, 96}) {
            const QString what = QStringLiteral("%1 %2 at %3")
                                     .arg(QLatin1StringView(c.font.label), QStringView(c.name).toString())
                                     .arg(size);
            const QIcon icon = c.font.icon(c.name, color, size);
            ASSERT_FALSE(icon.isNull()) << what.toStdString();
            for (const QPixmap &pixmap : {icon.pixmap(QSize(size, size)), c.font.pixmap(c.name, color, size)}) {
                ASSERT_EQ(pixmap.size(), QSize(size, size)) << what.toStdString();
                const Ink ink = inkOf(pixmap);
                // Icon glyphs cover most of their box: at least half its height or width, and some area.
                EXPECT_GE(std::max(ink.bounds.width(), ink.bounds.height()), size / 2) << what.toStdString();
                EXPECT_GE(ink.pixels, size * size / 10) << what.toStdString();
                const QPointF offset = QRectF(ink.bounds).center() - QPointF(size / 2.0, size / 2.0);
                EXPECT_LE(std::abs(offset.x()), size * 0.15) << what.toStdString();
                EXPECT_LE(std::abs(offset.y()), size * 0.15) << what.toStdString();
                EXPECT_EQ(ink.maxAlpha, 255) << what.toStdString();
                EXPECT_NEAR(ink.strongest.red(), color.red(), 2) << what.toStdString();
                EXPECT_NEAR(ink.strongest.green(), color.green(), 2) << what.toStdString();
                EXPECT_NEAR(ink.strongest.blue(), color.blue(), 2) << what.toStdString();
            }
        }
    }
}

TEST_F(IconFontTest, DisabledIconsAreDrawnFainter)
{
    const QIcon icon = mdiIcon(u"anchor", Qt::black, 32);
    EXPECT_EQ(inkOf(icon.pixmap(QSize(32, 32), QIcon::Normal)).maxAlpha, 255);
    EXPECT_NEAR(inkOf(icon.pixmap(QSize(32, 32), QIcon::Disabled)).maxAlpha, 97, 3); // 38 % of 255
}

TEST_F(IconFontTest, UnusableRequestsGiveNullIconsAndOneWarningEach)
{
    struct Case {
        const char *what;
        std::function<bool()> makesNull;
        QString expectedInWarning;
    };

    const Case cases[] = {
        {"unknown mdi icon",
         [] {
             return mdiIcon(u"noSuchIcon", Qt::black).isNull();
         },
         QStringLiteral("\"noSuchIcon\"")},
        {"unknown material icon",
         [] {
             return materialIcon(u"no_such_icon", Qt::black).isNull();
         },
         QStringLiteral("\"no_such_icon\"")},
        {"unknown mdi pixmap",
         [] {
             return mdiPixmap(u"sail-boat", Qt::black).isNull();
         },
         QStringLiteral("\"sail-boat\"")},
        {"unknown material pixmap",
         [] {
             return materialIconPixmap(u"wifiOff", Qt::black).isNull();
         },
         QStringLiteral("\"wifiOff\"")},
        {"mdi font never registered",
         [] {
             setMdiFontFamily(QString());
             return mdiIcon(u"anchor", Qt::black).isNull();
         },
         QStringLiteral("not registered")},
        {"material font never registered",
         [] {
             setMaterialIconFontFamily(QString());
             return materialIconPixmap(u"anchor", Qt::black).isNull();
         },
         QStringLiteral("not registered")},
    };
    for (const Case &c : cases) {
        const WarningCapture capture;
        EXPECT_TRUE(c.makesNull()) << c.what;
        ASSERT_EQ(WarningCapture::messages().size(), 1) << c.what;
        EXPECT_TRUE(WarningCapture::messages().constFirst().contains(c.expectedInWarning))
            << c.what << ": " << WarningCapture::messages().constFirst().toStdString();
    }
}

TEST_F(IconFontTest, NonPositiveSizesGiveNullPixmapsWithoutCrashing)
{
    EXPECT_TRUE(mdiPixmap(u"anchor", Qt::black, 0).isNull());
    EXPECT_TRUE(materialIconPixmap(u"anchor", Qt::black, -4).isNull());
    EXPECT_FALSE(mdiIcon(u"anchor", Qt::black, 0).isNull());
    EXPECT_TRUE(mdiIcon(u"anchor", Qt::black).pixmap(QSize(0, 0)).isNull());
}

} // namespace
} // namespace velmar
