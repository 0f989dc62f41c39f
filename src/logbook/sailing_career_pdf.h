#pragma once

#include "auth/user_data.h"
#include "cruises/crew_list_pdf.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

class QPaintDevice;
class QWidget;

namespace velmar
{

// The mile book: one landscape A4 table of every cruise the user sailed in, with period, cruise, ship,
// route, miles, the user's role and the skipper's signature, and the total of the miles. The texts are
// those of the application's language.
struct SailingCareerPdf {
    UserData user;                      // the signed-in user: id and name are read
    QList<CruisesData> cruises;         // in any order; printed by start date
    QHash<QString, QString> signatures; // cruise id → the skipper's signature picture as Base64

    // The finished document. Raises an AppError when the logo or the font cannot be loaded or the
    // document cannot be laid out; no document is given then. Draws on the calling (GUI) thread.
    static QCoro::Task<QByteArray> build(SailingCareerPdf pdf);
    [[nodiscard]] static QByteArray buildNow(const SailingCareerPdf &pdf);
    // Builds the document and opens it as "Meilenbuch.pdf". Raises what build raises.
    static QCoro::Task<> share(SailingCareerPdf pdf);
    // Lays the document out on `device` (the PDF writer, or an image that shows the first page) and returns
    // the number of pages it takes. Raises an AppError when it cannot be laid out.
    static int paint(QPaintDevice &device, const SailingCareerPdf &pdf, const CrewListPdfAssets &assets);

    // ---- Content ----

    // The cruises by start date, earliest first (equal ones keep their order).
    [[nodiscard]] static QList<CruisesData> _sortedCruises(QList<CruisesData> cruises);
    // Start and end "dd.MM.yyyy" joined by " - "; a date in the year 1900 was never set and is left out,
    // leaving the other alone.
    [[nodiscard]] static QString _periodText(const CruisesData &cruise);
    // The names of the start and end places, the non-empty ones joined by "  ->  ".
    [[nodiscard]] static QString _routeText(const CruisesData &cruise);
    // The creator when a skipper, else the first skipper of the crew; empty without a skipper.
    [[nodiscard]] static QString _skipperName(const CruisesData &cruise);
    // The label of the role of the crew's first member with `userId`; empty when the user is not listed.
    [[nodiscard]] static QString _roleText(const CruisesData &cruise, const QString &userId);
    // Nautical miles with one decimal and " sm".
    [[nodiscard]] static QString _milesText(double miles);
    // Whose signature each cruise carries: cruise id → the user id of the crew's first creator, for the
    // cruises whose first creator is a skipper. The others carry none.
    [[nodiscard]] static QHash<QString, QString> _signerIds(const QList<CruisesData> &cruises);
    // The signature pictures that can be decoded, by cruise id; the others are logged as warnings.
    [[nodiscard]] static QHash<QString, QImage> _signatureImages(const QHash<QString, QString> &signatures);
};

// Whether the mile book lists `cruise` for the user `userId`: the crew has a member with that id.
[[nodiscard]] bool mileBookCruises(const CruisesData &cruise, const QString &userId);

// The career screen's "Create mile book" action, run over `screen`: shows the loading overlay, loads the
// signed-in user's cruises, keeps those whose crew lists the user, collects the skippers' signatures
// (the creator's, when the creator is a skipper) and opens the mile book. Without such a cruise it shows
// "No cruises available to create a mile book from." instead. A failure is logged and shows the
// "Save failed" dialog; the overlay goes in every case. Stops without a document when `screen` is closed or
// hidden meanwhile.
QCoro::Task<> createMileBook(QWidget *screen);

} // namespace velmar
