#pragma once

#include "auth/user_data.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class QWidget;

namespace velmar
{

// The mile book: one landscape A4 table of every cruise the user sailed in, with period, cruise, ship,
// route, miles, the user's role and the skipper's signature, and the total of the miles.
struct SailingCareerPdf {
    UserData user;                      // the signed-in user: id and name are read
    QList<CruisesData> cruises;         // in any order; printed by start date
    QHash<QString, QString> signatures; // cruise id → the skipper's signature picture as Base64

    // The finished document. Raises an AppError when the logo or the font cannot be loaded or the
    // document cannot be laid out; no document is given then. Draws on the calling (GUI) thread.
    static QCoro::Task<QByteArray> build(SailingCareerPdf pdf);
    // Builds the document and opens it as "Meilenbuch.pdf". Raises what build raises.
    static QCoro::Task<> share(SailingCareerPdf pdf);
};

// The career screen's "Create mile book" action, run over `screen`: shows the loading overlay, loads the
// signed-in user's cruises, keeps those whose crew lists the user, collects the skippers' signatures and
// opens the mile book. Without such a cruise it shows "No cruises available to create a mile book from."
// instead. A failure is logged and shows the "Save failed" dialog; the overlay goes in every case. Stops
// without a document when `screen` is closed meanwhile.
QCoro::Task<> createMileBook(QWidget *screen);

} // namespace velmar
