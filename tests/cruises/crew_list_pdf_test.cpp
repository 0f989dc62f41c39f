/*
 * Builds crew list PDFs and reads them back as text, document properties and fonts, to check their
 * wording, columns, page breaks and errors. Small helpers turn members, a ship and a language into
 * a cruise and then into the PDF input, so that a test states only what matters to it. Most tests
 * go through the asynchronous build(); buildNow() and paint() are called directly where an
 * exception or a single drawn page is wanted. The font bytes and the brand folder come from the
 * AppState, which the fixture fills anew before each test.
 */
#include "cruises/crew_list_pdf.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/pdf_reader.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found in
// the global one. The explicit call matters when the resources sit in a static library, where the
// linker may otherwise drop them.
static void initCrewListResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

using test::pdfInfoValue;
using test::pdfLayoutText;
using test::simplifiedLines;

// The creator flag follows from the role, so the two cannot contradict each other. The name is set
// on the crew entry only; the user behind it stays as filled() makes it.
CrewData member(const QString &name, CruisesBoardRole role, bool coSkipper = false)
{
    CrewData m = CrewData::create(UserData::filled(), name, role, role == CruisesBoardRole::cruisesCreator);
    m.coSkipper = coSkipper;
    return m;
}

// An empty name gives a ship that exists but has no name, which is a different input from
// std::nullopt. Both have to leave out the ship line.
std::optional<ShipData> shipNamed(const QString &name)
{
    ShipData ship = ShipData::newDefault();
    ship.name = name;
    return ship;
}

// The language is set on the cruise itself, so it can differ from case to case without touching
// the app's own texts.
CrewListPdf crewList(QList<CrewData> crew, AppLanguages language, std::optional<ShipData> ship = std::nullopt)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.crew = std::move(crew);
    cruise.crewListLanguage = language;
    cruise.ship = std::move(ship);
    return CrewListPdf::ofCruise(cruise);
}

// Runs the coroutine to its end and hands back the bytes. The task writes through a pointer to a
// local variable, which relies on runTask() returning only when the task is done.
QByteArray build(const CrewListPdf &input)
{
    QByteArray pdf;
    test::runTask([](CrewListPdf input, QByteArray *out) -> QCoro::Task<> {
        *out = co_await CrewListPdf::build(std::move(input));
    }(input, &pdf));
    return pdf;
}

class CrewListPdfTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Has to come before the font is opened, since the ":/assets" path exists only once the
        // resources are registered.
        initCrewListResources();
        AppState &state = AppState::instance();
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // a font.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar);
    }
};

TEST_F(CrewListPdfTest, ShowsRolesAndShipLineInTheCrewListLanguage)
{
    struct Case {
        const char *label;
        AppLanguages language;
        CrewData member;
        std::optional<ShipData> ship;
        QStringList shown;
        QStringList absent;
    };

    // The cases cover the role names, the co-skipper mark in brackets, and the ship line with a
    // name, with an empty name and with no ship at all. An unknown role is printed as a word
    // ("Nepoznato") and not left blank, and "Chloé" and "Belle Île" check letters beyond ASCII.
    const QList<Case> cases{
        {"co-skipper en",
         AppLanguages::en,
         member(QStringLiteral("Ana"), CruisesBoardRole::skipper, true),
         std::nullopt,
         {QStringLiteral("Crewlist"), QStringLiteral("Ana Skipper (Co-skipper)")},
         {QStringLiteral("Ship")}},
        {"co-skipper de",
         AppLanguages::de,
         member(QStringLiteral("Ana"), CruisesBoardRole::skipper, true),
         shipNamed(QString()),
         {QStringLiteral("Mannschaftsliste"), QStringLiteral("Ana Skipper (Co-Skipper)")},
         {QStringLiteral("Schiff")}},
        {"creator en",
         AppLanguages::en,
         member(QStringLiteral("Ben"), CruisesBoardRole::cruisesCreator),
         shipNamed(QStringLiteral("Lupa")),
         {QStringLiteral("Ben Creator"), QStringLiteral("Ship: Lupa")},
         {QStringLiteral("Co-skipper")}},
        {"creator de",
         AppLanguages::de,
         member(QStringLiteral("Ben"), CruisesBoardRole::cruisesCreator),
         std::nullopt,
         {QStringLiteral("Ben Ersteller")},
         {QStringLiteral("Schiff")}},
        {"fr with ship",
         AppLanguages::fr,
         member(QStringLiteral("Chloé"), CruisesBoardRole::bowman),
         shipNamed(QStringLiteral("Belle Île")),
         {QStringLiteral("Liste d'équipage"),
          QStringLiteral("Bateau: Belle Île"),
          QStringLiteral("Chloé Homme d'avant")},
         {}},
        {"hr unknown role",
         AppLanguages::hr,
         member(QStringLiteral("Dino"), CruisesBoardRole::unknown),
         shipNamed(QStringLiteral("Vila")),
         {QStringLiteral("Popis posade"), QStringLiteral("Brod: Vila"), QStringLiteral("Dino Nepoznato")},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Gaps between columns shrink to one blank, so the name and role columns can be searched
        // for as one string, such as "Ben Creator".
        const QString text =
            simplifiedLines(pdfLayoutText(build(crewList({c.member}, c.language, c.ship)))).join(QLatin1Char('\n'));
        for (const QString &shown : c.shown) {
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString() << " in\n" << text.toStdString();
        }
        for (const QString &absent : c.absent) {
            EXPECT_FALSE(text.contains(absent)) << absent.toStdString() << " in\n" << text.toStdString();
        }
    }
}

TEST_F(CrewListPdfTest, RowCarriesTheUserDataInColumnOrder)
{
    CrewData ana = member(QStringLiteral("Ana"), CruisesBoardRole::guest);
    ana.user.address = QStringLiteral("Obala 4");
    ana.user.postcode = QStringLiteral("21000");
    ana.user.city = QStringLiteral("Split");
    ana.user.passPortNumber = QStringLiteral("C01X00T47");
    ana.user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(2031, 3, 9), QTime(0, 0))};
    ana.user.passPortNationality = QStringLiteral("HRV");
    ana.user.passPortExhibitionVenue = QStringLiteral("Zadar");
    // Ben is a copy of Ana with another name and date, so their expected rows differ in nothing
    // else.
    CrewData ben = ana;
    ben.name = QStringLiteral("Ben");
    ben.user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(1900, 1, 1), QTime(0, 0))};
    // Cleo keeps the filled() user, whose address and passport columns print nothing; with the
    // date removed, only name and role remain.
    CrewData cleo = member(QStringLiteral("Cleo"), CruisesBoardRole::trainee);
    cleo.user.passPortValidUntil.reset();

    const QByteArray pdf = build(crewList({ana, ben, cleo}, AppLanguages::en));
    const QStringList lines = simplifiedLines(pdfLayoutText(pdf));
    const QString text = lines.join(QLatin1Char('\n'));
    // QStringList::contains() compares whole lines, so a swapped column or an extra word in the
    // row fails the test.
    EXPECT_TRUE(lines.contains(QStringLiteral("Ana Guest Obala 4 21000 Split C01X00T47 2031-03-09 HRV Zadar")))
        << text.toStdString();
    // The placeholder date and a missing date leave the validity empty.
    EXPECT_TRUE(lines.contains(QStringLiteral("Ben Guest Obala 4 21000 Split C01X00T47 HRV Zadar")))
        << text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Cleo Trainee"))) << text.toStdString();
    // Searches the whole text, in case the placeholder date were printed outside Ben's row.
    EXPECT_FALSE(text.contains(QStringLiteral("1900")));
    // The crew in list order, the header row first.
    const auto at = [&](const char *start) {
        return text.indexOf(QLatin1StringView(start));
    };
    // The positions in the joined text stand for the order on the page. The heading is searched
    // for only up to "Passport No.", as the longer titles wrap.
    EXPECT_LT(at("Name Role Address Postcode City Passport No."), at("Ana Guest"));
    EXPECT_LT(at("Ana Guest"), at("Ben Guest"));
    EXPECT_LT(at("Ben Guest"), at("Cleo Trainee"));
}

TEST_F(CrewListPdfTest, EmptyCrewGivesHeadingAndHeaderOnly)
{
    const QByteArray pdf = build(crewList({}, AppLanguages::en, shipNamed(QStringLiteral("Lupa"))));
    EXPECT_EQ(pdfInfoValue(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
    // Wrapped titles share lines of the text, so the words are compared.
    const auto words = [](const QString &text) {
        QStringList all = text.simplified().split(QLatin1Char(' '));
        all.sort();
        return all;
    };
    EXPECT_EQ(
        words(pdfLayoutText(pdf)),
        words(QStringLiteral("Crewlist Ship: Lupa Name Role Address Postcode City Passport No. Passport valid until "
                             "Passport nationality Passport exhibition venue")));
}

TEST_F(CrewListPdfTest, LongCrewFlowsOverLandscapePagesWithEmbeddedFont)
{
    struct Case {
        int members;
        int pages;
    };

    // Ten rows fill the first page and the eleventh opens a second one. Thirty still fit on three
    // pages, so the two later pages take the other twenty between them.
    for (const Case &c : {Case{10, 1}, Case{11, 2}, Case{30, 3}}) {
        SCOPED_TRACE(c.members);
        QList<CrewData> crew;
        for (int i = 1; i <= c.members; ++i) {
            crew.append(member(QStringLiteral("Member %1").arg(i), CruisesBoardRole::guest));
        }
        const QByteArray pdf = build(crewList(crew, AppLanguages::en));
        EXPECT_EQ(pdfInfoValue(pdf, QStringLiteral("Pages")), QString::number(c.pages));
        // A4 on its side in points: 297 mm / 25.4 * 72 = 841.89 and 210 mm / 25.4 * 72 = 595.276.
        EXPECT_EQ(pdfInfoValue(pdf, QStringLiteral("Page size")), QStringLiteral("841.89 x 595.276 pts (A4)"));
        const QStringList lines = simplifiedLines(pdfLayoutText(pdf));
        for (int i = 1; i <= c.members; ++i) {
            // Compares the whole line, so "Member 11 Guest" cannot stand in for "Member 1 Guest".
            EXPECT_TRUE(lines.contains(QStringLiteral("Member %1 Guest").arg(i))) << i;
        }
        // The font is the same for any length, so only the case with ten members goes on to the
        // checks below.
        if (c.pages > 1) {
            continue;
        }
        const QString fonts = test::pdfFonts(pdf);
        EXPECT_TRUE(fonts.contains(QStringLiteral("OpenSans"))) << fonts.toStdString();
        // Matches a table row whose first of three yes/no columns, the one for embedding, says
        // "no" before the object number.
        EXPECT_FALSE(fonts.contains(QRegularExpression(QStringLiteral("\\bno\\s+(yes|no)\\s+(yes|no)\\s+\\d+"))))
            << "every font is embedded:\n"
            << fonts.toStdString();
    }
}

// Changes the AppState and leaves it changed; the fixture's SetUp() puts the font and folder back
// for the next test.
TEST_F(CrewListPdfTest, MissingLogoOrFontRaises)
{
    const CrewListPdf input = crewList({member(QStringLiteral("Ana"), CruisesBoardRole::guest)}, AppLanguages::en);
    AppState &state = AppState::instance();

    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("no-such-brand")};
    EXPECT_THROW((void)CrewListPdf::buildNow(input), AppError);
    // The same error has to come through co_await as well. It is caught inside the coroutine and
    // reported by a flag.
    bool raised = false;
    test::runTask([](CrewListPdf input, bool *raised) -> QCoro::Task<> {
        try {
            (void)co_await CrewListPdf::build(std::move(input));
        } catch (const AppError &) {
            *raised = true;
        }
    }(input, &raised));
    EXPECT_TRUE(raised);

    // The valid folder is put back first, so that the missing font is the only cause left.
    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    state.pdfFontBytes.reset();
    EXPECT_THROW((void)CrewListPdf::buildNow(input), AppError);
}

TEST_F(CrewListPdfTest, DrawsTheFirstPageOnAnImage)
{
    // An A4 landscape page at one pixel per point, rounded to whole pixels. A new QImage has
    // undefined contents, so it is filled before anything is compared with white.
    QImage image(842, 595, QImage::Format_RGB32);
    image.fill(Qt::white);
    EXPECT_EQ(CrewListPdf::paint(image,
                                 crewList({member(QStringLiteral("Ana"), CruisesBoardRole::guest)}, AppLanguages::en),
                                 CrewListPdfAssets::load()),
              1);
    // The header row's card colour shows below the heading.
    EXPECT_NE(image.pixelColor(100, 110), QColor(Qt::white));
}

} // namespace
} // namespace velmar
