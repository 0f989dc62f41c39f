/*
 * Lays out a one-page sailing certificate and turns it into PDF bytes. Data enters as a struct of
 * cruise, user and creator record; build() checks that the assets load, waits for the route map,
 * and hands both to buildNow(), which decodes the picture and has paint() draw through a
 * short-lived layout object. The static text helpers turn cruise data into strings and return an
 * empty one for absent parts, which the layout uses to drop whole rows. A failed map costs only
 * the picture, whereas an asset failure ends the build before the map request.
 */
#include "logbook/mileage_certificate_pdf.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "backend/api_key.h"
#include "logbook/signed_pdf_parts.h"
#include "logbook/static_route_maps.h"
#include "platform/log/logger.h"
#include "platform/pdf/pdf_document.h"

#include <QPainter>

#include <algorithm>

namespace velmar
{
namespace
{

// The layout works in points. A4 is about 595 points wide, so two margins of 32 leave roughly 531
// for the content, of which a row's value gets about 381 after the 150-point label column.
constexpr qreal kCertificateMarginPt = 32.0;
constexpr qreal kCertificateDividerGapPt = 8.0; // between the title row and the divider
constexpr qreal kCertificateDividerPt = 1.0;
constexpr qreal kCertificateLabelWidthPt = 150.0;
// An upper limit: draw() gives the map less when less height remains on the page.
constexpr qreal kCertificateMapHeightPt = 260.0;
constexpr qreal kCertificateSignatureWidthPt = 220.0;
constexpr qreal kCertificateSignatureHeightPt = 60.0;
constexpr qreal kCertificateSignatureLinePt = 0.8;

// Each text is measured and drawn with the same one of these styles. Measuring with one and
// drawing with another would make the computed heights wrong for the text they hold.
const PdfTextStyle kCertificateText{12.0, false, Qt::black};
const PdfTextStyle kCertificateLabel{12.0, true, Qt::black};
const PdfTextStyle kCertificateSkipper{11.0, true, Qt::black};
const PdfTextStyle kCertificateSmall{9.0, false, Qt::black};

const QString kCertificateMapLogPrefix = QStringLiteral("MileageCertificatePdf - _fetchRouteMapImage: ");

// Gives the day in the local time zone, so an instant late in the UTC evening can print as the
// following day. An invalid value gives an empty string, as the year 1900 does, and callers treat
// both as "no date".
QString certificateDate(const QDateTime &value)
{
    const QDateTime local = value.toLocalTime();
    return !local.isValid() || local.date().year() == 1900 ? QString() : local.toString(QStringLiteral("dd.MM.yyyy"));
}

// Drops empty parts before joining, so no separator is left dangling: "A", "" and "C" joined by ",
// " give "A, C", and a list of only empty parts gives an empty string.
QString certificateJoined(const QStringList &parts, const QString &separator)
{
    QStringList present;
    for (const QString &part : parts) {
        if (!part.isEmpty()) {
            present.append(part);
        }
    }
    return present.join(separator);
}

// The first crew member flagged as creator, or null without one. The pointer leads into the
// cruise's own crew list, so it is valid only while that cruise lives and its crew is unchanged.
const CrewData *certificateCreator(const CruisesData &cruise)
{
    const auto creator = std::find_if(cruise.crew.cbegin(), cruise.crew.cend(), [](const CrewData &member) {
        return member.creator;
    });
    return creator == cruise.crew.cend() ? nullptr : &*creator;
}

// The page, top to bottom; the signature block is laid out from the foot of the page upwards.
class CertificateLayout
{
public:
    // Keeps references to the document, the certificate data and both images, so they must outlive
    // the layout. A temporary used within one statement, as in paint(), meets this.
    CertificateLayout(PdfDocument &document, const MileageCertificatePdf &pdf, const QImage &map, const QImage &logo)
        : m_document(document)
        , m_pdf(pdf)
        , m_map(map)
        , m_logo(logo)
        , m_texts(AppState::instance().texts)
        , m_content(document.contentRect())
    {
    }

    // Runs once from top to bottom: each part is placed at the document's cursor and then advances
    // it, so the order of calls is the order on the page. The signature block comes last because
    // it needs the final cursor to avoid covering the content above.
    void draw()
    {
        // The ship is optional. Without one, or with an unnamed one, the subtitle is empty instead
        // of a label with nothing after it.
        const QString shipName = m_pdf.cruise.ship ? m_pdf.cruise.ship->name : QString();
        drawPdfTitleRow(m_document,
                        m_texts.mileageCertificate,
                        shipName.isEmpty() ? QString() : m_texts.shipLogbook + QStringLiteral(": ") + shipName,
                        m_logo);
        drawDivider();
        m_document.advance(16.0);
        drawParagraph(m_texts.certifiesFollowingCrewMemberTook);
        m_document.advance(20.0);

        // The name and the distance rows are printed even when their value is empty or zero; the
        // ship, route and period rows between them disappear when there is nothing to show.
        labelRow(m_texts.mileageCertificateName, m_pdf.user.name);
        const QString shipLine = MileageCertificatePdf::_shipLine(m_pdf.cruise);
        if (!shipLine.isEmpty()) {
            labelRow(m_texts.shipLogbook, shipLine);
        }
        const QString routeLine = MileageCertificatePdf::_routeLine(m_pdf.cruise);
        if (!routeLine.isEmpty()) {
            labelRow(m_texts.mileageCertificateCruise, routeLine);
        }
        const QString period = MileageCertificatePdf::_periodText(m_pdf.cruise);
        if (!period.trimmed().isEmpty()) {
            labelRow(m_texts.mileageCertificatePeriod, period);
        }
        labelRow(m_texts.totalDistance, MileageCertificatePdf::_distanceText(m_pdf.cruise));
        m_document.advance(16.0);
        if (!m_map.isNull()) {
            // The inner clamp turns a negative remainder into 0, so the picture never gets a
            // negative height. With 500 points left the map takes 260, its limit.
            const qreal height = std::min(kCertificateMapHeightPt, std::max(m_document.remainingHeight(), 0.0));
            m_document.drawImage(QRectF(m_content.left(), m_document.cursorY(), m_content.width(), height), m_map);
            m_document.advance(height);
        }
        drawSignatureBlock();
    }

private:
    void drawDivider()
    {
        m_document.advance(kCertificateDividerGapPt);
        // The painter is touched only while the document says it is drawing, but the cursor
        // advances either way, so the positions of what follows do not depend on that state.
        if (m_document.drawing()) {
            QColor card = themeSurfaceColor();
            // Makes the line opaque even if the theme's surface colour carries transparency.
            card.setAlpha(255);
            m_document.painter().fillRect(
                QRectF(m_content.left(), m_document.cursorY(), m_content.width(), kCertificateDividerPt), card);
        }
        m_document.advance(kCertificateDividerPt);
    }

    void drawParagraph(const QString &text)
    {
        const qreal height = m_document.textSize(text, kCertificateText, m_content.width()).height();
        m_document.drawText(QRectF(m_content.left(), m_document.cursorY(), m_content.width(), height),
                            text,
                            kCertificateText,
                            Qt::AlignLeft | Qt::AlignTop);
        m_document.advance(height);
    }

    // The label in a column of its own, the value filling the rest of the line; 10 points below.
    void labelRow(const QString &label, const QString &value)
    {
        // The lower bound of 1 keeps the wrapping width positive should the content be narrower
        // than the label column.
        const qreal valueWidth = std::max(m_content.width() - kCertificateLabelWidthPt, 1.0);
        // The taller of the two cells sets the row height, so a value that wraps cannot run into
        // the next row. A label of 15 and a value of 30 points give a row of 30 and move the
        // cursor by 40.
        const qreal height = std::max(m_document.textSize(label, kCertificateLabel, kCertificateLabelWidthPt).height(),
                                      m_document.textSize(value, kCertificateText, valueWidth).height());
        const qreal top = m_document.cursorY();
        m_document.drawText(QRectF(m_content.left(), top, kCertificateLabelWidthPt, height),
                            label,
                            kCertificateLabel,
                            Qt::AlignLeft | Qt::AlignTop);
        m_document.drawText(QRectF(m_content.left() + kCertificateLabelWidthPt, top, valueWidth, height),
                            value,
                            kCertificateText,
                            Qt::AlignLeft | Qt::AlignTop);
        m_document.advance(height + 10.0);
    }

    // At the right edge, its lines centred on each other: the signature, the line, the skipper's name,
    // "Skipper" and the place and date.
    void drawSignatureBlock()
    {
        // The block places itself with its own `top` and does not advance the document's cursor.
        // Anything added to draw() after it would therefore start right below the map, not below
        // the signature.
        const qreal width = kCertificateSignatureWidthPt;
        const QString name = MileageCertificatePdf::_skipperName(m_pdf);
        const QString placeAndDate = MileageCertificatePdf::_placeAndDate(m_pdf.cruise);
        // An empty name is measured as a single space, so its line is measured like text and
        // "Skipper" does not slide up to the rule.
        const qreal nameHeight =
            m_document.textSize(name.isEmpty() ? QStringLiteral(" ") : name, kCertificateSkipper, width).height();
        const qreal roleHeight = m_document.textSize(m_texts.skipper, kCertificateSmall, width).height();
        // Includes the gap of 4 points above the text; without place and date neither the gap nor
        // the text takes up room.
        const qreal placeHeight =
            placeAndDate.isEmpty() ? 0.0 : 4.0 + m_document.textSize(placeAndDate, kCertificateSmall, width).height();
        // Must add up the same steps by which `top` moves below. The fixed part is 60 + 0.8 + 4 =
        // 64.8 points, the text heights come on top; a step changed in one place only would shift
        // the block off the foot of the page.
        const qreal blockHeight =
            kCertificateSignatureHeightPt + kCertificateSignatureLinePt + 4.0 + nameHeight + roleHeight + placeHeight;
        // Pushed to the foot of the page; never below the content above it.
        qreal top = std::max(m_content.bottom() - blockHeight, m_document.cursorY());
        const qreal left = m_content.right() - width;

        // The picture comes from the creator's record, so it is used only when _skipperName()
        // takes the name from that record for the same reason. Otherwise one person's signature
        // would stand above another's name. When the crew has no skipper, the creator's name is
        // printed without a signature.
        const QImage signature =
            !MileageCertificatePdf::_creatorSkippers(m_pdf.cruise)
                ? QImage()
                : decodeSignatureImage(m_pdf.creator.signatureUint8ListString,
                                       QStringLiteral("MileageCertificatePdf - signature decode failed: "));
        if (!signature.isNull()) {
            m_document.drawImage(QRectF(left, top, width, kCertificateSignatureHeightPt), signature);
        }
        // The signature's height is skipped even without a picture, so the rule stays in place and
        // leaves blank space above it.
        top += kCertificateSignatureHeightPt;
        if (m_document.drawing()) {
            m_document.painter().fillRect(QRectF(left, top, width, kCertificateSignatureLinePt), Qt::black);
        }
        top += kCertificateSignatureLinePt + 4.0;
        m_document.drawText(
            QRectF(left, top, width, nameHeight), name, kCertificateSkipper, Qt::AlignHCenter | Qt::AlignTop);
        top += nameHeight;
        m_document.drawText(
            QRectF(left, top, width, roleHeight), m_texts.skipper, kCertificateSmall, Qt::AlignHCenter | Qt::AlignTop);
        top += roleHeight;
        if (!placeAndDate.isEmpty()) {
            // placeHeight contains the gap of 4 points, which is taken out here because the
            // rectangle already starts below it.
            m_document.drawText(QRectF(left, top + 4.0, width, placeHeight - 4.0),
                                placeAndDate,
                                kCertificateSmall,
                                Qt::AlignHCenter | Qt::AlignTop);
        }
    }

    PdfDocument &m_document;
    const MileageCertificatePdf &m_pdf;
    const QImage &m_map;
    const QImage &m_logo;
    const AppTexts &m_texts;
    QRectF m_content;
};

// Gives a null image both when there is no map and when the bytes cannot be decoded; only the
// second case is logged. draw() then leaves the map out, so a bad answer does not stop the
// certificate.
QImage certificateMapImage(const std::optional<QByteArray> &map)
{
    QImage image;
    if (map && !image.loadFromData(*map)) {
        AppState::instance().logger().warning(kCertificateMapLogPrefix + QStringLiteral("the answer is no picture"));
        return {};
    }
    return image;
}

} // namespace

QList<RoutePolyline> MileageCertificatePdf::_mapRoutes(const CruisesData &cruise)
{
    QList<RoutePolyline> routes;
    // value_or() returns a list of its own, which the loop keeps alive until it ends; a cruise
    // without stored routes simply loops over nothing.
    for (const RoutePolyline &route : cruise.polylineRoutes.value_or(QList<RoutePolyline>())) {
        if (route.routeType == RouteType::sailing && !route.points.isEmpty()) {
            routes.append(route);
        }
    }
    return routes;
}

// Takes the cruise by value so that the coroutine owns its data while it is suspended. The key is
// checked before the routes, so a missing key is logged even for a cruise that has no route to
// show.
QCoro::Task<std::optional<QByteArray>> MileageCertificatePdf::_fetchRouteMapImage(CruisesData cruise,
                                                                                  std::chrono::milliseconds timeout)
{
    const QString key = apiKeyFor(Interfaces::google);
    if (key.isEmpty()) {
        AppState::instance().logger().warning(kCertificateMapLogPrefix + QStringLiteral("Google API key is empty"));
        co_return std::nullopt;
    }
    const QList<RoutePolyline> routes = _mapRoutes(cruise);
    if (routes.isEmpty()) {
        co_return std::nullopt;
    }
    const QString endpoint = staticMapEndpoint();
    // The helper passes the limit in and gets the address built for it. The lambda captures locals
    // by reference, which holds because the finished address is returned before the coroutine
    // suspends.
    const QString address = staticMapAddressWithinLength([&](int limit) {
        return certificateRouteMapUrl(endpoint, routes, key, limit);
    });
    StaticMapFetchOptions options;
    options.logPrefix = kCertificateMapLogPrefix;
    options.timeout = timeout;
    options.bodyInWarning = false;
    co_return co_await fetchStaticMapImage(address, options);
}

// A ship named "Aurora" without a model and 12.3 long gives "Aurora · 12.30 m". A length of 0
// counts as unknown and is left out.
QString MileageCertificatePdf::_shipLine(const CruisesData &cruise)
{
    if (!cruise.ship) {
        return {};
    }
    const ShipData &ship = *cruise.ship;
    const QString length =
        ship.lengthOverall > 0.0 ? QString::number(ship.lengthOverall, 'f', 2) + QStringLiteral(" m") : QString();
    return certificateJoined({ship.name, ship.modelName, length}, QStringLiteral(" · "));
}

// With only one of the two places named, that name stands alone without an arrow.
QString MileageCertificatePdf::_routeLine(const CruisesData &cruise)
{
    return certificateJoined({cruise.startPlace.name, cruise.endPlace.name}, QStringLiteral("  ->  "));
}

// A start on 3 June and an end on 14 June 2024 give "03.06.2024 – 14.06.2024"; without an end only
// the start is shown. With neither date the text is empty and draw() omits the row.
QString MileageCertificatePdf::_periodText(const CruisesData &cruise)
{
    QString text = certificateDate(cruise.cruisesStartDateTime);
    const QString end = certificateDate(cruise.cruisesEndDateTime);
    if (!end.isEmpty()) {
        text += QStringLiteral(" – ") + end;
    }
    return text;
}

// Prints the stored number without converting it: 123.456 becomes "123.46 sm". QString::number
// ignores the locale, so the decimal sign is a point in every language.
QString MileageCertificatePdf::_distanceText(const CruisesData &cruise)
{
    return QString::number(cruise.totalDistance, 'f', 2) + QStringLiteral(" sm");
}

// For example "Kiel, 14.06.2024", or just "Kiel" without a usable end date. When both are missing
// the result is empty and the signature block becomes shorter.
QString MileageCertificatePdf::_placeAndDate(const CruisesData &cruise)
{
    return certificateJoined({cruise.endPlace.name, certificateDate(cruise.cruisesEndDateTime)}, QStringLiteral(", "));
}

// Looks at the first creator only; a crew without one gives false, the null check coming before
// the role is read.
bool MileageCertificatePdf::_creatorSkippers(const CruisesData &cruise)
{
    const CrewData *creator = certificateCreator(cruise);
    return creator && creator->role == CruisesBoardRole::skipper;
}

// The branches read different sources: the creator's name comes from the user record, any other
// skipper's from the crew entry. The result can be empty, which the signature block allows for.
QString MileageCertificatePdf::_skipperName(const MileageCertificatePdf &pdf)
{
    if (_creatorSkippers(pdf.cruise)) {
        return pdf.creator.name;
    }
    for (const CrewData &member : pdf.cruise.crew) {
        if (member.role == CruisesBoardRole::skipper) {
            return member.name;
        }
    }
    return pdf.creator.name;
}

int MileageCertificatePdf::paint(QPaintDevice &device,
                                 const MileageCertificatePdf &pdf,
                                 const QImage &map,
                                 const CrewListPdfAssets &assets)
{
    PdfDocument document(
        device,
        a4PageSizePt(PdfOrientation::portrait),
        QMarginsF(kCertificateMarginPt, kCertificateMarginPt, kCertificateMarginPt, kCertificateMarginPt),
        assets.fontBytes);
    // The layout is a temporary, gone before finish() closes the document; the pages are counted
    // after that.
    CertificateLayout(document, pdf, map, assets.logo).draw();
    document.finish();
    return document.pageCount();
}

QByteArray MileageCertificatePdf::buildNow(const MileageCertificatePdf &pdf, const std::optional<QByteArray> &map)
{
    const CrewListPdfAssets assets = CrewListPdfAssets::load();
    // Decoded before the writer starts, so the drawing callback only uses finished images. The
    // callback runs inside writePdf(), which is why it can capture locals by reference.
    const QImage picture = certificateMapImage(map);
    return writePdf(
        PdfOrientation::portrait,
        [&](QPaintDevice &device) {
            paint(device, pdf, picture, assets);
        },
        AppState::instance().texts.mileageCertificate);
}

QCoro::Task<QByteArray> MileageCertificatePdf::build(MileageCertificatePdf pdf)
{
    // The assets first: without them there is no document, and no map needs to be asked for.
    (void)CrewListPdfAssets::load();
    // `pdf` belongs to this coroutine, so it is still there for buildNow() after the wait.
    // buildNow() loads the assets itself; the result of the load above is dropped.
    const std::optional<QByteArray> map = co_await _fetchRouteMapImage(pdf.cruise, pdf.mapTimeout);
    co_return buildNow(pdf, map);
}

// Leaves mapTimeout at its default of 20 seconds.
QCoro::Task<QByteArray> buildMileageCertificate(CruisesData cruise, UserData user, UserData creator)
{
    MileageCertificatePdf pdf;
    pdf.cruise = std::move(cruise);
    pdf.user = std::move(user);
    pdf.creator = std::move(creator);
    co_return co_await MileageCertificatePdf::build(std::move(pdf));
}

} // namespace velmar
