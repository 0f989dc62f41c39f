// The mile book: the texts of its cells, whose signature each cruise carries, and the document read back.
#include "logbook/sailing_career_pdf.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/pdf_reader.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

// Checks the mile book at two levels: the static text helpers of SailingCareerPdf are called on
// hand-made cruises, and whole documents are built and read back as text, page data and image
// counts. Small builders make the dates, crews, cruises and a signature, book() joins them with
// the fixture's user, and build() runs the asynchronous builder and hands back the bytes. The
// resources have to be registered before the fixture reads the font that it puts into the shared
// AppState. Signatures travel as base64 text keyed by cruise id.
static void initMileBookResources()
{
    // Q_INIT_RESOURCE must be expanded outside any namespace, so this wrapper stands above velmar
    // and not inside the fixture.
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

using test::pdfImageCount;
using test::pdfInfoValue;
using test::pdfLayoutText;
using test::simplifiedLines;

// Stands for a date nobody entered: the period text is expected to skip it. It is still a valid
// date, so it sorts before the 2024 ones.
const QDateTime kMileBookUnset(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);

QDateTime mileBookDay(int month, int day)
{
    return QDateTime(QDate(2024, month, day), QTime(10, 0), Qt::LocalTime);
}

// The user id is what the signer and role lookups go by. The crew entry carries a name of its own,
// so it can be "Ana" while the book's user is "Ana Kovač".
CrewData mileBookMember(const QString &userId, const QString &name, CruisesBoardRole role, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = userId;
    return CrewData::create(user, name, role, creator);
}

CruisesData mileBookCruise(const QString &name, double miles, QList<CrewData> crew)
{
    // The given day becomes the cruise's start, so a test that sets no start gets 01.06.2024 in
    // the period column.
    CruisesData cruise = CruisesData::newDefault(mileBookDay(6, 1));
    cruise.name = name;
    cruise.totalDistance = miles;
    cruise.crew = std::move(crew);
    return cruise;
}

QString mileBookSignaturePng()
{
    QImage image(60, 20, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x30, 0x90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toBase64());
}

class MileBookTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        initMileBookResources();
        AppState &state = AppState::instance();
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // A fatal failure in SetUp keeps the test body from running, so a missing font shows up
        // here and not as an exception from the builder.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar);
        // The expected titles, roles and units below are the English texts.
        state.texts.fill(AppLanguages::en);
        user = UserData::filled();
        user.id = QStringLiteral("user-ana");
        user.name = QStringLiteral("Ana Kovač");
    }

    SailingCareerPdf book(QList<CruisesData> cruises, QHash<QString, QString> signatures = {}) const
    {
        SailingCareerPdf pdf;
        pdf.user = user;
        pdf.cruises = std::move(cruises);
        pdf.signatures = std::move(signatures);
        return pdf;
    }

    static QByteArray build(const SailingCareerPdf &pdf)
    {
        QByteArray bytes;
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its frame, while captures would stay in the temporary lambda object.
        // `bytes` is read right after runTask, so the task has to be finished by then.
        test::runTask([](SailingCareerPdf pdf, QByteArray *out) -> QCoro::Task<> {
            *out = co_await SailingCareerPdf::build(std::move(pdf));
        }(pdf, &bytes));
        return bytes;
    }

    UserData user;
};

// The separator appears only between two values: with the start unset and the end on 8 June the
// period is just "08.06.2024", and an empty start place leaves "Hvar" without an arrow.
TEST_F(MileBookTest, PeriodAndRouteLeaveOutWhatWasNeverSet)
{
    struct Case {
        const char *label;
        QDateTime start;
        QDateTime end;
        const char *startPlace;
        const char *endPlace;
        const char *period;
        const char *route;
    };

    for (const Case &c : {Case{"both",
                               mileBookDay(6, 1),
                               mileBookDay(6, 8),
                               "Split",
                               "Hvar",
                               "01.06.2024 - 08.06.2024",
                               "Split  ->  Hvar"},
                          Case{"only the end", kMileBookUnset, mileBookDay(6, 8), "", "Hvar", "08.06.2024", "Hvar"},
                          Case{"only the start", mileBookDay(6, 1), kMileBookUnset, "Split", "", "01.06.2024", "Split"},
                          Case{"neither", kMileBookUnset, kMileBookUnset, "", "", "", ""}}) {
        SCOPED_TRACE(c.label);
        CruisesData cruise = mileBookCruise(QStringLiteral("Kornati"), 0.0, {});
        cruise.cruisesStartDateTime = c.start;
        cruise.cruisesEndDateTime = c.end;
        cruise.startPlace.name = QString::fromUtf8(c.startPlace);
        cruise.endPlace.name = QString::fromUtf8(c.endPlace);
        EXPECT_EQ(SailingCareerPdf::_periodText(cruise), QString::fromUtf8(c.period));
        EXPECT_EQ(SailingCareerPdf::_routeText(cruise), QString::fromUtf8(c.route));
    }
}

// The name under the line and the signature follow different rules. The name prefers a creator who
// is skipper and otherwise falls back to the first skipper in crew order; the signature needs the
// first creator to be a skipper himself. With Ivo as creating guest and Marta as a second creator,
// Marta is named but nobody signs.
TEST_F(MileBookTest, TheSkipperSignsOnlyWhenHeCreatedTheCruise)
{
    using Role = CruisesBoardRole;

    struct Case {
        const char *label;
        QList<CrewData> crew;
        const char *skipper; // the name under the signature line
        const char *signer;  // whose signature the cruise carries; empty: none
        const char *role;    // the user's role
    };

    const QList<Case> cases{
        {"the creator skippers",
         {mileBookMember("u-marta", "Marta", Role::skipper, true), mileBookMember("user-ana", "Ana", Role::guest)},
         "Marta",
         "u-marta",
         "Guest"},
        {"the creator is a guest: the first skipper by role, unsigned",
         {mileBookMember("user-ana", "Ana", Role::bowman),
          mileBookMember("u-ivo", "Ivo", Role::guest, true),
          mileBookMember("u-luka", "Luka", Role::skipper),
          mileBookMember("u-nina", "Nina", Role::skipper)},
         "Luka",
         "",
         "Bowman"},
        {"only the first creator counts",
         {mileBookMember("u-ivo", "Ivo", Role::guest, true), mileBookMember("u-marta", "Marta", Role::skipper, true)},
         "Marta",
         "",
         ""},
        {"no skipper at all", {mileBookMember("u-ivo", "Ivo", Role::trainee, true)}, "", "", ""},
        {"nobody", {}, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const CruisesData cruise = mileBookCruise(QStringLiteral("Vis"), 0.0, c.crew);
        EXPECT_EQ(SailingCareerPdf::_skipperName(cruise), QString::fromUtf8(c.skipper));
        // value() gives an empty string for a missing key, so a cruise without a signer may simply
        // be absent from the map.
        EXPECT_EQ(SailingCareerPdf::_signerIds({cruise}).value(cruise.id), QString::fromUtf8(c.signer));
        EXPECT_EQ(SailingCareerPdf::_roleText(cruise, user.id), QString::fromUtf8(c.role));
        // Qt compares an empty and a null string as equal, so the right side is false for a role
        // of "". A cruise therefore counts for the book exactly when the user has a role in it.
        EXPECT_EQ(mileBookCruises(cruise, user.id), QString::fromUtf8(c.role) != QString());
    }
}

TEST_F(MileBookTest, TheDocumentListsTheCruisesByStartWithTheRoundedTotal)
{
    using Role = CruisesBoardRole;
    // Both cruises carry 1.04 miles: each row rounds to 1.0, while the exact sum 2.08 gives a
    // total of 2.1. Adding the rounded rows would give 2.0.
    CruisesData later = mileBookCruise(
        QStringLiteral("Kornati"),
        1.04,
        {mileBookMember("u-marta", "Marta", Role::skipper, true), mileBookMember("user-ana", "Ana", Role::guest)});
    later.cruisesEndDateTime = mileBookDay(6, 8);
    later.startPlace.name = QStringLiteral("Split");
    later.endPlace.name = QStringLiteral("Hvar");
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Seaswift");
    later.ship = ship;
    CruisesData earlier = mileBookCruise(
        QStringLiteral("Vis"),
        1.04,
        {mileBookMember("u-ivo", "Ivo", Role::guest, true), mileBookMember("user-ana", "Ana", Role::skipper)});
    // The unset start puts this cruise first in the order, and its row shows the end date alone.
    earlier.cruisesStartDateTime = kMileBookUnset;
    earlier.cruisesEndDateTime = mileBookDay(5, 3);

    // The cruises go in with the later one first, so the expected order can only come from
    // sorting. Only the later one has a signature, as the creator of the other was a guest.
    const QByteArray pdf = build(book({later, earlier}, {{later.id, mileBookSignaturePng()}}));
    const QString text = pdfLayoutText(pdf);
    const QStringList lines = simplifiedLines(text);

    EXPECT_TRUE(lines.contains(QStringLiteral("Mile book"))) << text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Ana Kovač")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Period Cruise Ship Route Miles Role Signature")));
    // Rows by start date; each rounded on its own, the total rounded from the exact sum.
    const qsizetype vis = text.indexOf(QStringLiteral("03.05.2024"));
    const qsizetype kornati = text.indexOf(QStringLiteral("01.06.2024 - 08.06.2024"));
    // indexOf gives -1 for a missing text, and -1 would pass the "less than" check below, so both
    // rows have to be found first.
    ASSERT_GE(vis, 0);
    ASSERT_GE(kornati, 0);
    EXPECT_LT(vis, kornati);
    EXPECT_FALSE(text.contains(QStringLiteral("- 03.05.2024")));
    EXPECT_EQ(text.count(QStringLiteral("1.0 sm")), 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("Total: 2.1 sm")));
    // The text extraction may keep or collapse the double spaces around the arrow, so both forms
    // are accepted.
    EXPECT_TRUE(text.contains(QStringLiteral("Split -> Hvar")) || text.contains(QStringLiteral("Split  ->  Hvar")));
    EXPECT_TRUE(text.contains(QStringLiteral("Seaswift")));
    EXPECT_TRUE(text.contains(QStringLiteral("Marta")));
    EXPECT_TRUE(text.contains(QStringLiteral("Guest")));

    // A4 landscape; the signature is the only picture besides the logo.
    const QString size = pdfInfoValue(pdf, QStringLiteral("Page size"));
    EXPECT_TRUE(size.startsWith(QStringLiteral("841.89 x 595.2"))) << size.toStdString();
    // The same book without signatures is the yardstick, so the logo's own image count cancels
    // out.
    EXPECT_GT(pdfImageCount(pdf), pdfImageCount(build(book({later, earlier}))));
}

TEST_F(MileBookTest, LongCareersGoOnOverPagesUnderRepeatedTitles)
{
    QList<CruisesData> cruises;
    for (int i = 0; i < 40; ++i) {
        CruisesData cruise = mileBookCruise(
            QStringLiteral("Cruise %1").arg(i), 10.0, {mileBookMember("user-ana", "Ana", CruisesBoardRole::guest)});
        cruise.cruisesStartDateTime = mileBookDay(1, 1).addDays(i);
        cruises.append(cruise);
    }
    const QByteArray pdf = build(book(cruises));
    const int pages = pdfInfoValue(pdf, QStringLiteral("Pages")).toInt();
    // With a single page the title count below would match without showing that titles repeat.
    ASSERT_GE(pages, 2);
    const QString text = pdfLayoutText(pdf);
    EXPECT_EQ(text.count(QStringLiteral("Signature")), pages);
    for (int i = 0; i < 40; ++i) {
        // The trailing space keeps "Cruise 1" from being found inside "Cruise 10".
        EXPECT_TRUE(text.contains(QStringLiteral("Cruise %1 ").arg(i))) << i;
    }
    EXPECT_TRUE(simplifiedLines(text).contains(QStringLiteral("Total: 400.0 sm")));
}

TEST_F(MileBookTest, ASignatureThatIsNoPictureIsLeftOutAndLogged)
{
    CruisesData cruise = mileBookCruise(
        QStringLiteral("Vis"), 5.0, {mileBookMember("user-ana", "Ana", CruisesBoardRole::skipper, true)});
    // The history is shared with whatever ran before, so it is emptied to make sure the warning
    // comes from this build.
    AppState::instance().logger().clearHistory();
    const QByteArray broken = build(book({cruise}, {{cruise.id, QStringLiteral("bm90IGEgcGljdHVyZQ==")}}));
    // The bad entry must not cost the document: it is still built and holds as many images as one
    // without signatures.
    EXPECT_EQ(pdfImageCount(broken), pdfImageCount(build(book({cruise}))));
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        logged = logged
                 || (entry.level == LogLevel::Warning
                     && entry.message.startsWith(QStringLiteral("SailingCareerPdf - signature decode failed: ")));
    }
    EXPECT_TRUE(logged);
}

TEST_F(MileBookTest, WithoutTheDocumentFontThereIsNoDocument)
{
    AppState::instance().pdfFontBytes.reset();
    // buildNow is called directly, not through a task, so the exception reaches the macro. The
    // list of cruises is empty, which leaves the font as the thing under test.
    EXPECT_ANY_THROW(SailingCareerPdf::buildNow(book({})));
}

} // namespace
} // namespace velmar
