// The mileage certificate: its texts, the skipper who signs, the route map's request and the page read back.
#include "logbook/mileage_certificate_pdf.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/pdf_reader.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

// Stands outside the namespaces because `Q_INIT_RESOURCE` declares a function that has to be found
// at global scope; used inside `velmar` it would not link.
static void initCertificateResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

using namespace std::chrono_literals;
using CertificateRequest = test::ScriptedHttpServer::Request;
using CertificateAnswer = test::ScriptedHttpServer::Answer;
using Role = CruisesBoardRole;

// The date that stands for "not set" in a cruise. The tests assign it to check that such a date is
// left out of the texts instead of being printed as 1900.
const QDateTime kCertificateUnset(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);

// The year is fixed at 2024 and the time at 10:00, well away from midnight.
QDateTime certificateDay(int month, int day)
{
    return QDateTime(QDate(2024, month, day), QTime(10, 0), Qt::LocalTime);
}

// Encodes a picture of one colour in memory. It serves as the skipper's signature, as the map the
// server sends and as the map painted directly, so the tests need no image files.
QByteArray certificatePng(QColor colour, QSize size = QSize(64, 24))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The given name becomes the name in the crew list, while the user record keeps what `filled()`
// gave it, apart from the id. "Marta" gets the id "u-marta".
CrewData certificateMember(const char *name, Role role, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QStringLiteral("u-") + QString::fromLatin1(name).toLower();
    return CrewData::create(user, QString::fromLatin1(name), role, creator);
}

RoutePolyline certificateRoute(RouteType type, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    // The id comes from the number of points, so routes of equal length share it: a route of one
    // point is "r-1" whatever its type.
    route.polylineId = QStringLiteral("r-%1").arg(points.size());
    route.routeType = type;
    for (const GeoPosition &position : points) {
        // Position alone; the two optional values of a track point stay unset.
        route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
    }
    return route;
}

// A finished cruise Split → Hvar on a named ship, created and skippered by Marta.
MileageCertificatePdf certificateOfAna()
{
    MileageCertificatePdf pdf;
    pdf.cruise = CruisesData::newDefault(certificateDay(6, 1));
    pdf.cruise.cruisesEndDateTime = certificateDay(6, 8);
    pdf.cruise.startPlace.name = QStringLiteral("Split");
    pdf.cruise.endPlace.name = QStringLiteral("Hvar");
    // Three decimals, to show the rounding to two: 87.456 is printed as 87.46.
    pdf.cruise.totalDistance = 87.456;
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Seaswift");
    ship.modelName = QStringLiteral("Cruiser 41");
    ship.lengthOverall = 12.5;
    pdf.cruise.ship = ship;
    // Ana, for whom the certificate is made, is a guest. Marta is both creator and skipper, the
    // one combination in which the signature is used.
    pdf.cruise.crew = {certificateMember("Marta", Role::skipper, true), certificateMember("Ana", Role::guest)};
    // A list that is there but empty: no route, so no map is requested unless a test adds one.
    pdf.cruise.polylineRoutes = QList<RoutePolyline>();
    pdf.user = UserData::filled();
    pdf.user.name = QStringLiteral("Ana Kovač");
    pdf.creator = UserData::filled();
    // Differs from the plain "Marta" in the crew list, so a test can tell which of the two names
    // was printed.
    pdf.creator.name = QStringLiteral("Marta Horvat");
    // The signature is held as Base64 text of a PNG, the form the user record keeps it in.
    pdf.creator.signatureUint8ListString = QString::fromLatin1(certificatePng(QColor(0x10, 0x20, 0x80)).toBase64());
    pdf.mapTimeout = 5s;
    return pdf;
}

class MileageCertificateTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Has to come before the font is opened, since the ":/assets" path exists once the
        // resources are registered.
        initCertificateResources();
        AppState &state = AppState::instance();
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // Stops the set-up if the font cannot be read; without its bytes no certificate can be
        // built and the tests would fail for a confusing reason.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar);
        state.texts.fill(AppLanguages::en);
        (void)state.preferences().setString(QStringLiteral("googleStaticMaps.url"), server.baseUrl().toString());
        // A key under `Interfaces::google` is needed for a map request to be made. Together with
        // the address set above, requests go to the scripted server.
        apiKeyList() = {ApiKey{QStringLiteral("map-key"), Interfaces::google}};
    }

    // Runs the coroutine to its end and hands back the finished bytes. The certificate is passed
    // as a parameter of the lambda, so it lives in the coroutine frame and the caller's copy stays
    // unchanged.
    static QByteArray build(const MileageCertificatePdf &pdf)
    {
        QByteArray bytes;
        test::runTask([](MileageCertificatePdf pdf, QByteArray *out) -> QCoro::Task<> {
            *out = co_await MileageCertificatePdf::build(std::move(pdf));
        }(pdf, &bytes));
        return bytes;
    }

    // The lines read back, with the font's "fi" ligature as the two letters it stands for.
    static QStringList linesOf(const QByteArray &pdf)
    {
        return test::simplifiedLines(test::pdfLayoutText(pdf).replace(QChar(0xFB01), QStringLiteral("fi")));
    }

    // Compares the beginning of the message, so callers can leave out a tail that varies, such as
    // the wording of a network error.
    static bool logged(LogLevel level, const QString &start)
    {
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(start)) {
                return true;
            }
        }
        return false;
    }

    // Answers each request with a valid green PNG, so a test sees a map unless it sets another
    // handler or removes the key.
    test::ScriptedHttpServer server{[](const CertificateRequest &) {
        return CertificateAnswer{200, certificatePng(QColor(0x9C, 0xC4, 0x8B)), {{"Content-Type", "image/png"}}, 0};
    }};
};

TEST_F(MileageCertificateTest, ValueTextsLeaveOutWhatIsNotThere)
{
    struct Case {
        const char *label;
        // Applied to a fresh cruise for each case, so a case states just its difference from the
        // complete one.
        std::function<void(CruisesData &)> change;
        const char *ship;
        const char *route;
        const char *period;
        const char *placeAndDate;
    };

    const QList<Case> cases{
        {"everything",
         [](CruisesData &) {},
         "Seaswift · Cruiser 41 · 12.50 m",
         "Split  ->  Hvar",
         "01.06.2024 – 08.06.2024",
         "Hvar, 08.06.2024"},
        {"length 0: name and model",
         [](CruisesData &c) {
             // A length of 0 counts as unknown: the part is dropped together with its separator,
             // instead of printing "0.00 m".
             c.ship->lengthOverall = 0.0;
         },
         "Seaswift · Cruiser 41",
         "Split  ->  Hvar",
         "01.06.2024 – 08.06.2024",
         "Hvar, 08.06.2024"},
        {"no ship, no places",
         [](CruisesData &c) {
             // Without any places the route is empty, with no lone arrow, and the last line is the
             // date without a leading comma.
             c.ship.reset();
             c.startPlace.name.clear();
             c.endPlace.name.clear();
         },
         "",
         "",
         "01.06.2024 – 08.06.2024",
         "08.06.2024"},
        {"no end date: the start alone, the place alone",
         [](CruisesData &c) {
             // The period shrinks to its start without a dash. The signing date is the end date,
             // so it goes too and "Hvar" stands without a comma.
             c.cruisesEndDateTime = kCertificateUnset;
         },
         "Seaswift · Cruiser 41 · 12.50 m",
         "Split  ->  Hvar",
         "01.06.2024",
         "Hvar"},
        {"no dates",
         [](CruisesData &c) {
             c.cruisesStartDateTime = kCertificateUnset;
             c.cruisesEndDateTime = kCertificateUnset;
             // With the start place gone as well, the route is the end place alone, without the
             // arrow.
             c.startPlace.name.clear();
         },
         "Seaswift · Cruiser 41 · 12.50 m",
         "Hvar",
         "",
         "Hvar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        MileageCertificatePdf pdf = certificateOfAna();
        c.change(pdf.cruise);
        // The expected texts contain "·" and "–", which take more than one byte in UTF-8, so they
        // are read with `fromUtf8`; `fromLatin1` would garble them.
        EXPECT_EQ(MileageCertificatePdf::_shipLine(pdf.cruise), QString::fromUtf8(c.ship));
        EXPECT_EQ(MileageCertificatePdf::_routeLine(pdf.cruise), QString::fromUtf8(c.route));
        EXPECT_EQ(MileageCertificatePdf::_periodText(pdf.cruise), QString::fromUtf8(c.period));
        EXPECT_EQ(MileageCertificatePdf::_placeAndDate(pdf.cruise), QString::fromUtf8(c.placeAndDate));
    }
    EXPECT_EQ(MileageCertificatePdf::_distanceText(certificateOfAna().cruise), QStringLiteral("87.46 sm"));
}

TEST_F(MileageCertificateTest, TheCreatorSignsOnlyAsSkipper)
{
    // `skipper` is the name expected under the signature line, `signs` whether the creator's
    // signature may be placed there. The two are separate: in the third case the creator's name is
    // used without a signature.
    struct Case {
        const char *label;
        QList<CrewData> crew;
        const char *skipper;
        bool signs;
    };

    // Two skippers follow the guest in the second case, so the order in the crew list decides for
    // Luka over Nina. With no skipper on board the name falls back to the creator's record, "Marta
    // Horvat".
    const QList<Case> cases{
        {"the creator skippers: his record's name",
         {certificateMember("Marta", Role::skipper, true)},
         "Marta Horvat",
         true},
        {"the creator is a guest: the first skipper's crew name",
         {certificateMember("Ivo", Role::guest, true),
          certificateMember("Luka", Role::skipper),
          certificateMember("Nina", Role::skipper)},
         "Luka",
         false},
        {"no skipper: the creator's name", {certificateMember("Ivo", Role::guest, true)}, "Marta Horvat", false},
        {"no creator and no skipper", {certificateMember("Ana", Role::guest)}, "Marta Horvat", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        MileageCertificatePdf pdf = certificateOfAna();
        pdf.cruise.crew = c.crew;
        EXPECT_EQ(MileageCertificatePdf::_skipperName(pdf), QString::fromUtf8(c.skipper));
        EXPECT_EQ(MileageCertificatePdf::_creatorSkippers(pdf.cruise), c.signs);
    }
}

TEST_F(MileageCertificateTest, ThePageNamesTheCrewMemberTheCruiseAndTheSkipper)
{
    const MileageCertificatePdf full = certificateOfAna();
    const QByteArray signedPdf = build(full);
    // `simplifiedLines` leaves single spaces, which is why the route is expected as "Split ->
    // Hvar" here but with double spaces from `_routeLine`.
    const QStringList lines = linesOf(signedPdf);
    for (const char *line : {"Mileage certificate",
                             "Ship: Seaswift",
                             "Name Ana Kovač",
                             "Ship Seaswift · Cruiser 41 · 12.50 m",
                             "Cruise Split -> Hvar",
                             "Period 01.06.2024 – 08.06.2024",
                             "Total distance 87.46 sm",
                             "Marta Horvat",
                             "Skipper",
                             "Hvar, 08.06.2024"}) {
        // `contains` on the list compares complete lines, so a label and its value have to stand
        // on the same line of the page. On failure the whole text is printed.
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line << "\n" << lines.join(u'\n').toStdString();
    }
    // The sentence wraps on the page, so the lines are joined with spaces before it is searched
    // for.
    EXPECT_TRUE(lines.join(u' ').contains(
        QStringLiteral("This certifies that the following crew member took part in this cruise and sailed the "
                       "distance shown below:")));
    EXPECT_EQ(test::pdfInfoValue(signedPdf, QStringLiteral("Pages")), QStringLiteral("1"));

    // A guest created it: the skipper by role, no signature. No ship: neither ship line. No end: no date.
    MileageCertificatePdf bare = full;
    // The creator is a guest here, so the name comes from the crew list and the stored signature
    // must not appear, although the creator's record still holds one.
    bare.cruise.crew = {certificateMember("Ivo", Role::guest, true), certificateMember("Luka", Role::skipper)};
    bare.cruise.ship.reset();
    bare.cruise.cruisesEndDateTime = kCertificateUnset;
    const QByteArray unsignedPdf = build(bare);
    const QStringList bareLines = linesOf(unsignedPdf);
    EXPECT_TRUE(bareLines.contains(QStringLiteral("Luka")));
    EXPECT_FALSE(bareLines.contains(QStringLiteral("Marta Horvat")));
    EXPECT_TRUE(bareLines.contains(QStringLiteral("Period 01.06.2024")));
    EXPECT_TRUE(bareLines.contains(QStringLiteral("Hvar")));
    for (const QString &line : bareLines) {
        // Covers both the heading "Ship: Seaswift" and the table row "Ship Seaswift · …". The word
        // "Skipper" does not start this way and may remain.
        EXPECT_FALSE(line.startsWith(QStringLiteral("Ship"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("08.06.2024"))) << line.toStdString();
    }
    // Fewer images than in the signed document: the signature is gone. The comparison avoids
    // fixing a number, which other pictures on the page would affect.
    EXPECT_LT(test::pdfImageCount(unsignedPdf), test::pdfImageCount(signedPdf));
}

TEST_F(MileageCertificateTest, TheSignatureBlockSitsAtTheFootOfOnePageWithOrWithoutMap)
{
    MileageCertificatePdf pdf = certificateOfAna();
    // A null image means that there is no map; the second case takes 640 by 360 pixels of the
    // page's content.
    const QList<QPair<const char *, QImage>> maps{
        {"without map", QImage()},
        {"with map", QImage::fromData(certificatePng(Qt::darkGreen, QSize(640, 360)))},
    };
    for (const auto &[label, map] : maps) {
        SCOPED_TRACE(label);
        // One pixel per point: the page as drawn.
        QImage page(596, 842, QImage::Format_RGB32);
        // A new `QImage` has undefined pixels, so without the fill the search for a dark row below
        // could hit leftovers.
        page.fill(Qt::white);
        // Paints on an image instead of a PDF, so that positions can be measured in pixels. The
        // result is the number of pages, which must be 1 with the map too.
        EXPECT_EQ(MileageCertificatePdf::paint(page, pdf, map, CrewListPdfAssets::load()), 1);
        // The signature line: 220 points of black along the right margin.
        int lineRow = -1;
        // Searches upwards from the last row and stops at the first that is dark at every sampled
        // point, so the lowest such line on the page is found.
        for (int y = page.height() - 1; y >= 0 && lineRow < 0; --y) {
            bool black = true;
            // With a margin of 32 the line ends at 564 and begins at 344. Samples run from 349 to
            // 554 in steps of 5, staying clear of both ends, where edges may be blurred. Text does
            // not pass, as the gaps between letters are white.
            for (int x = 596 - 32 - 215; x < 596 - 32 - 5 && black; x += 5) {
                black = qGray(page.pixel(x, y)) < 80;
            }
            lineRow = black ? y : -1;
        }
        // Still -1 if no row matched, which would otherwise look like a position.
        ASSERT_GT(lineRow, 0);
        // 842 - 32 - 120 = 690: the line has to lie in the lowest 120 points above the bottom
        // margin, whether or not a map stands above it.
        EXPECT_GT(lineRow, 842 - 32 - 120) << "the block is pushed down to the bottom margin";
    }
}

TEST_F(MileageCertificateTest, TheMapShowsTheSailingRoutesOnly)
{
    const RoutePolyline first = certificateRoute(RouteType::sailing, {{43.0, 16.0}, {43.1, 16.05}});
    const RoutePolyline swing = certificateRoute(RouteType::anchorSwing, {{43.15, 16.07}});
    const RoutePolyline last = certificateRoute(RouteType::sailing, {{43.2, 16.1}});
    // A sailing route without points has no position to mark or draw and must be skipped, not
    // break the request.
    const RoutePolyline empty = certificateRoute(RouteType::sailing, {});

    MileageCertificatePdf onlySwings = certificateOfAna();
    // A swing at anchor has a point but is not sailed, and the sailing route has none. Nothing is
    // left to draw, so no request goes out.
    onlySwings.cruise.polylineRoutes = QList<RoutePolyline>{swing, empty};
    const QByteArray without = build(onlySwings);
    EXPECT_TRUE(server.requests().isEmpty());

    MileageCertificatePdf sailed = certificateOfAna();
    sailed.cruise.polylineRoutes = QList<RoutePolyline>{first, swing, empty, last};
    const QByteArray with = build(sailed);
    ASSERT_EQ(server.requests().size(), 1);
    // The green marker is the first point of the first route, 43.0,16.0, and the red one the last
    // point of the last, 43.2,16.1. There is one path for each sailing route that has points, so
    // the gap between two routes is not drawn as sailed.
    EXPECT_EQ(QUrl::fromPercentEncoding(server.requests().first().target),
              QStringLiteral("/maps/api/staticmap?size=640x360&maptype=terrain"
                             "&markers=color:green|43.0,16.0&markers=color:red|43.2,16.1"
                             "&path=color:0x0000FFCC|weight:3|enc:_mmeG__t`B_pRowH"
                             "&path=color:0x0000FFCC|weight:3|enc:_otfG_pgaB&key=map-key"));
    // Exactly one image more than the same certificate without a map, so the picture the server
    // sent was placed once.
    EXPECT_EQ(test::pdfImageCount(with), test::pdfImageCount(without) + 1);
    EXPECT_EQ(test::pdfInfoValue(with, QStringLiteral("Pages")), QStringLiteral("1"));
}

TEST_F(MileageCertificateTest, AMapThatCannotBeHadOnlyLeavesTheMapOut)
{
    MileageCertificatePdf pdf = certificateOfAna();
    pdf.cruise.polylineRoutes = QList<RoutePolyline>{certificateRoute(RouteType::sailing, {{43.0, 16.0}})};
    // `buildNow` with no map gives the number of images to expect, signature included. The cases
    // below must come out the same.
    const qsizetype baseline = test::pdfImageCount(MileageCertificatePdf::buildNow(pdf, std::nullopt));
    const QString prefix = QStringLiteral("MileageCertificatePdf - _fetchRouteMapImage: ");

    struct Case {
        const char *label;
        CertificateAnswer answer;
        bool withKey;
        LogLevel level;
        const char *message;
    };

    // Each case fails at a different stage: before the request, on the type of the answer, and on
    // the waiting time. The first two are logged as warnings, the timeout as an error.
    for (const Case &c : {Case{"no key", {}, false, LogLevel::Warning, "Google API key is empty"},
                          Case{"no picture",
                               {200, "<html/>", {{"Content-Type", "text/html"}}, 0},
                               true,
                               LogLevel::Warning,
                               "status=200, content-type=text/html"},
                          Case{"no answer in time",
                               {200, certificatePng(Qt::green), {{"Content-Type", "image/png"}}, 20000},
                               true,
                               LogLevel::Error,
                               ""}}) {
        SCOPED_TRACE(c.label);
        // The history carries over from case to case, so an earlier message with the same prefix
        // could otherwise satisfy the check.
        AppState::instance().logger().clearHistory();
        server.setHandler([answer = c.answer](const CertificateRequest &) {
            return answer;
        });
        apiKeyList() =
            c.withKey ? QList<ApiKey>{ApiKey{QStringLiteral("map-key"), Interfaces::google}} : QList<ApiKey>{};
        // Short, so the case without an answer runs into this limit quickly instead of waiting for
        // the delayed picture.
        pdf.mapTimeout = 300ms;
        const QByteArray bytes = build(pdf);
        // The document is still complete: the same images as without a map, and below, still one
        // page.
        EXPECT_EQ(test::pdfImageCount(bytes), baseline);
        EXPECT_EQ(test::pdfInfoValue(bytes, QStringLiteral("Pages")), QStringLiteral("1"));
        // For the timeout the expected message is empty, so prefix and level alone are compared;
        // the wording of the error is left open.
        EXPECT_TRUE(logged(c.level, prefix + QString::fromUtf8(c.message)));
    }
}

TEST_F(MileageCertificateTest, WithoutTheDocumentFontThereIsNoDocumentAndNoMapRequest)
{
    AppState::instance().pdfFontBytes.reset();
    MileageCertificatePdf pdf = certificateOfAna();
    // A sailing route, with the key and server from the set-up in place, so a map request would be
    // possible. Its absence below then says something.
    pdf.cruise.polylineRoutes = QList<RoutePolyline>{certificateRoute(RouteType::sailing, {{43.0, 16.0}})};
    bool raised = false;
    // The exception is caught inside the coroutine and passed out as a flag, whatever its type.
    // Left uncaught, it would end the task before the expectations are reached.
    test::runTask([](MileageCertificatePdf pdf, bool *raised) -> QCoro::Task<> {
        try {
            (void)co_await MileageCertificatePdf::build(std::move(pdf));
        } catch (...) {
            *raised = true;
        }
    }(pdf, &raised));
    EXPECT_TRUE(raised);
    // The font is checked before the map is fetched: a document that cannot be made must not cost
    // a request.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace velmar
