/*
 * Checks seamark symbols by their pixels: a graphic written as JSON is parsed, painted onto a
 * transparent image and probed at chosen points, so no reference pictures are needed. In the 100
 * by 100 images a probe's coordinates read as percentages of the drawing. Light strips are instead
 * scanned along their middle row and turned into a list of flash colours. Sound signals leave the
 * painter's image blank, so the last tests go to the text symbols and to the widget that shows
 * them.
 */
#include "reference/seamarks/seamark_symbol_painter.h"

#include "app/assets.h"
#include "reference/seamarks/seamark_graphic.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QPainter>

namespace velmar::seamark_symbol_painter_test
{

// Full ARGB values with opaque alpha, because QImage::pixel returns that form and the probes
// compare for exact equality. A probe therefore has to lie in a flat area, away from blended
// edges.
constexpr QRgb kRed = 0xFFD32F2F;
constexpr QRgb kGreen = 0xFF2E7D32;
constexpr QRgb kBlack = 0xFF212121;
constexpr QRgb kYellow = 0xFFF9A825;
constexpr QRgb kWhite = 0xFFFAFAFA;
constexpr QRgb kBlue = 0xFF1565C0;
constexpr QRgb kGrey = 0xFF9E9E9E;
constexpr QRgb kWater = 0xFF64B5F6;
constexpr QRgb kStrip = 0xFF37474F;
constexpr QRgb kNothing = 0x00000000;

// Each call allocates a new object, even for the same text. The repaint test relies on this to get
// two equal graphics with different identities.
SeamarkGraphicMap graphicOf(const char *json)
{
    return std::make_shared<const QJsonObject>(QJsonDocument::fromJson(json).object());
}

QImage render(const char *json, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the fill is what makes an untouched pixel equal to
    // kNothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SeamarkSymbolPainter(graphicOf(json)).paint(painter, QSizeF(width, height));
    painter.end();
    return image;
}

// The colours of the flashes along the middle of a light's strip, one per flash, left to right.
QList<QRgb> flashColours(const QImage &image)
{
    // Walks the row and notes a colour at each change from strip to flash. Two flashes that touch
    // without a dark pixel between them count as one.
    QList<QRgb> colours;
    bool inFlash = false;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        // Sum of the three channel differences. Green comes closest to the strip: 9 + 54 + 29 =
        // 92, still above the limit of 60, while a slightly blended strip pixel stays below it.
        const int distance = qAbs(qRed(pixel) - qRed(kStrip)) + qAbs(qGreen(pixel) - qGreen(kStrip))
                             + qAbs(qBlue(pixel) - qBlue(kStrip));
        // Without the alpha test a transparent pixel would count as a flash, since its zero
        // channels are 55 + 71 + 79 = 205 away from the strip.
        const bool flash = qAlpha(pixel) == 255 && distance > 60;
        if (flash && !inFlash) {
            // Samples two pixels inside the flash, past its blended left edge; qMin keeps the
            // sample within the image.
            colours << image.pixel(qMin(x + 2, image.width() - 1), y);
        }
        inFlash = flash;
    }
    return colours;
}

// Pins the defaults: with only a type given, the buoy is a black pillar without topmark or light.
// Missing bands mean black, unlike the empty band list tested below.
TEST(SeamarkSymbolPainter, BareBuoyIsABlackPillarOnTheWaterLine)
{
    const QImage image = render(R"({"type":"buoy"})", 100, 100);
    EXPECT_EQ(image.pixel(50, 60), kBlack) << "upper part of the pillar";
    EXPECT_EQ(image.pixel(30, 88), kBlack) << "wide foot of the pillar";
    EXPECT_EQ(image.pixel(30, 60), kNothing) << "beside the narrow upper part";
    EXPECT_EQ(image.pixel(5, 93), kWater);
    EXPECT_EQ(image.pixel(95, 93), kWater);
    EXPECT_EQ(image.pixel(50, 24), kNothing) << "no topmark";
    EXPECT_EQ(image.pixel(50, 7), kNothing) << "no light";
}

TEST(SeamarkSymbolPainter, BuoyColoursTopmarkAndLight)
{
    struct Case {
        const char *name;
        const char *graphic;
        QList<std::pair<QPoint, QRgb>> probes;
    };

    // In the striped cases the four probes lie in stripes 1 to 4, counted from 0 at the left. With
    // two bands, index modulo 2 gives white, red, white, red; with three, modulo 3 gives white,
    // blue, red, white.
    const QList<Case> cases{
        {"bands top to bottom, topmark and light",
         R"({"type":"buoy","shape":"can","bands":["red","green"],"topmark":"cylinder","topmarkColor":"red",
             "lightColor":"white"})",
         {{QPoint(50, 45), kRed}, {QPoint(50, 85), kGreen}, {QPoint(50, 24), kRed}, {QPoint(50, 7), kWhite}}},
        {"colour names in other letter case are grey",
         R"({"type":"buoy","shape":"can","bands":["Red"],"topmark":"sphere"})",
         {{QPoint(50, 60), kGrey}, {QPoint(50, 24), kGrey}}},
        {"vertical stripes cycle the bands from the left",
         R"({"type":"buoy","shape":"sphere","bands":["red","white"],"stripes":"vertical"})",
         {{QPoint(25, 64), kWhite}, {QPoint(42, 64), kRed}, {QPoint(58, 64), kWhite}, {QPoint(75, 64), kRed}}},
        {"vertical stripes with three bands",
         R"({"type":"buoy","shape":"sphere","bands":["red","white","blue"],"stripes":"vertical"})",
         {{QPoint(25, 64), kWhite}, {QPoint(42, 64), kBlue}, {QPoint(58, 64), kRed}, {QPoint(75, 64), kWhite}}},
        {"an empty band list leaves the body unfilled",
         R"({"type":"buoy","shape":"can","bands":[],"lightColor":"green"})",
         {{QPoint(50, 60), kNothing}, {QPoint(50, 7), kGreen}}},
        {"vertical stripes without bands leave the body unfilled",
         R"({"type":"buoy","shape":"can","bands":[],"stripes":"vertical","topmark":"x","topmarkColor":"yellow"})",
         {{QPoint(50, 60), kNothing}, {QPoint(50, 24), kYellow}}},
        {"an unknown topmark draws nothing", R"({"type":"buoy","topmark":"star"})", {{QPoint(50, 24), kNothing}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(c.graphic, 100, 100);
        for (const auto &[point, colour] : c.probes) {
            EXPECT_EQ(image.pixel(point), colour) << "at " << point.x() << "," << point.y();
        }
    }
}

TEST(SeamarkSymbolPainter, LightRhythms)
{
    struct Case {
        const char *name;
        const char *graphic;
        QList<QRgb> flashes;
    };

    // Pattern entries alternate between light and dark, starting with light. In the last case the
    // flashes are phases 0, 2 and 4; phase 2 has no length, and had it used up white, phase 4
    // would be red again.
    const QList<Case> cases{
        {"no pattern: one flash", R"({"type":"light"})", {kYellow}},
        {"repeat true: ten flashes", R"({"type":"light","pattern":[1,1],"repeat":true})", QList<QRgb>(10, kYellow)},
        {"repeat as text: once", R"({"type":"light","pattern":[1,1],"repeat":"true"})", {kYellow}},
        {"phases summing to zero", R"({"type":"light","pattern":[0,0]})", {}},
        {"empty pattern", R"({"type":"light","pattern":[]})", {}},
        {"alternating colours",
         R"({"type":"light","pattern":[1,1,1,1,1,1],"altColors":["red","white"]})",
         {kRed, kWhite, kRed}},
        {"empty colour list keeps the light's colour", R"({"type":"light","color":"green","altColors":[]})", {kGreen}},
        {"zero-length flashes do not advance the colours",
         R"({"type":"light","pattern":[1,1,0,1,1,1],"altColors":["red","white"]})",
         {kRed, kWhite}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(c.graphic, 400, 100);
        EXPECT_EQ(flashColours(image), c.flashes);
        // Holds for the cases without flashes too: the strip itself is still drawn.
        EXPECT_EQ(image.pixel(380, 50), kStrip) << "the strip's dark right end";
    }

    const QImage oneFlash = render(R"({"type":"light"})", 400, 100);
    EXPECT_EQ(oneFlash.pixel(100, 50), kYellow) << "the flash covers the left half";
    EXPECT_EQ(oneFlash.pixel(300, 50), kStrip);

    // The phases add up to 8, and the second flash ends at 2.5, or 0.3125 of the period. The scan
    // for darkness starts a little later, at 0.35, which is x = 140.
    const QImage twoShort = render(R"({"type":"light","pattern":[0.5,1.5,0.5,5.5]})", 400, 100);
    EXPECT_EQ(flashColours(twoShort).size(), 2);
    for (int x = int(0.35 * 400); x < 384; ++x) {
        // ASSERT stops at the first wrong pixel; EXPECT could report up to 244 of them.
        ASSERT_EQ(twoShort.pixel(x, 50), kStrip) << "dark rest at " << x;
    }
}

TEST(SeamarkSymbolPainter, VesselLightSitsWhereItsFractionsSay)
{
    // A light is an array of x fraction, y fraction and colour name, so 0.5 and 0.5 land on pixel
    // 50,50. The probes then move right: solid core, translucent halo at 4 pixels, nothing at 8.
    const QImage image = render(R"({"type":"vessel","lights":[[0.5,0.5,"green"]]})", 100, 100);
    EXPECT_EQ(image.pixel(50, 50), kGreen);
    const QRgb halo = image.pixel(54, 50);
    EXPECT_GT(qAlpha(halo), 50);
    EXPECT_LT(qAlpha(halo), 110);
    EXPECT_GT(qGreen(halo), qRed(halo));
    EXPECT_EQ(image.pixel(58, 50), kNothing) << "outside the halo";
    EXPECT_EQ(image.pixel(50, 75), 0xFF546E7A) << "hull";
    EXPECT_EQ(image.pixel(5, 82), kWater);

    // The number and the one-element array come first, so the test also shows that malformed
    // lights don't stop a later usable one from being drawn.
    const QImage malformed = render(R"({"type":"vessel","lights":[7,[0.5],[0.2,0.2,null]]})", 100, 100);
    EXPECT_EQ(malformed.pixel(20, 20), kGrey) << "a light without a colour is grey";
}

TEST(SeamarkSymbolPainter, DayShapesStackCentredWithoutScaling)
{
    const QImage image = render(R"({"type":"dayshape","shapes":["ball","ball","ball","ball","ball"]})", 100, 100);
    // u = 20: centres at 0.4, 25.2, 50, 74.8 and 99.6, ball radius 8.4.
    for (const int y : {1, 25, 50, 75, 99}) {
        EXPECT_EQ(image.pixel(55, y), kBlack) << "ball at " << y;
    }
    // At x = 55 a ball of radius 8.4 reaches only about 6.4 rows above and below its centre. The
    // middle one covers roughly rows 44 to 56, which leaves 38 and 62 empty.
    for (const int y : {13, 38, 62, 87}) {
        EXPECT_EQ(image.pixel(55, y), kNothing) << "gap at " << y;
    }
    EXPECT_EQ(image.pixel(60, 50), kNothing) << "radius stays 0.42 u";

    // Two slots lie 12.4 above and below the middle, at 37.6 and 62.4. If the unknown shape gave
    // up its slot, the diamond would move to 50.
    const QImage single = render(R"({"type":"dayshape","shapes":["diamond","nothing"]})", 100, 100);
    EXPECT_EQ(single.pixel(55, 38), kBlack) << "first of two shapes, centred at 37.6";
    EXPECT_EQ(single.pixel(55, 62), kNothing) << "an unknown shape leaves its slot empty";
}

TEST(SeamarkSymbolPainter, UnknownTypesDrawNothing)
{
    for (const char *graphic : {R"({})", R"({"type":"flag"})", R"({"type":"sound","sequence":"S"})"}) {
        const QImage image = render(graphic, 40, 40);
        QImage empty(40, 40, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        EXPECT_EQ(image, empty) << graphic;
    }
}

TEST(SeamarkSymbolPainter, RepaintsOnlyForAnotherGraphicObject)
{
    const SeamarkGraphicMap graphic = graphicOf(R"({"type":"buoy"})");
    const SeamarkSymbolPainter painter(graphic);
    // The comparison goes by object, not by content: the same shared graphic needs no repaint, an
    // equal one parsed separately does. Callers that keep the shared object avoid needless
    // painting.
    EXPECT_FALSE(SeamarkSymbolPainter(graphic).shouldRepaint(painter));
    EXPECT_TRUE(SeamarkSymbolPainter(graphicOf(R"({"type":"buoy"})")).shouldRepaint(painter));
}

TEST(SeamarkSymbolPainter, SoundSequenceSymbols)
{
    EXPECT_EQ(soundSequenceSymbols(QStringLiteral("SSL")), QStringLiteral("● ● ▬"));
    // A character other than L, here the x, comes out as a short blast.
    EXPECT_EQ(soundSequenceSymbols(QStringLiteral("LxS")), QStringLiteral("▬ ● ●"));
    EXPECT_EQ(soundSequenceSymbols(QString()), QString());
}

TEST(SeamarkGraphicView, SoundEntriesShowTheirSequenceOrTheBell)
{
    (void)initAssets();

    struct Case {
        const char *graphic;
        QString symbols;
        bool bell;
    };

    const QList<Case> cases{
        {R"({"type":"sound","sequence":"SSL"})", QStringLiteral("● ● ▬"), false},
        {R"({"type":"sound","sequence":"bell3"})", QString(), true},
        {R"({"type":"sound","sequence":"bell"})", QString(), true},
        {R"({"type":"sound"})", QString(), false},
        {R"({"type":"buoy"})", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.graphic);
        SeamarkGraphic view(graphicOf(c.graphic), 56);
        EXPECT_EQ(view.soundSymbols(), c.symbols);
        EXPECT_EQ(view.showsBell(), c.bell);
        EXPECT_EQ(view.size(), QSize(56, 56));
    }

    // The bell and the symbols are drawn in the middle of the square.
    for (const char *graphic : {R"({"type":"sound","sequence":"bell3"})", R"({"type":"sound","sequence":"SSL"})"}) {
        SeamarkGraphic view(graphicOf(graphic), 56);
        const QImage image = view.grab().toImage();
        // Counts opaque dark pixels in a 40 by 28 window around the centre 28,28, since the exact
        // shapes depend on fonts. The window fits the widget's coordinates only at a device pixel
        // ratio of 1.
        int inked = 0;
        for (int y = 14; y < 42; ++y) {
            for (int x = 8; x < 48; ++x) {
                inked += qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 80 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 20) << graphic;
    }
}

} // namespace velmar::seamark_symbol_painter_test
