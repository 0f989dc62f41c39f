#pragma once

#include "cruises/crew_data.h"
#include "cruises/cruises_data.h"
#include "l10n/app_languages.h"

#include <QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class QPaintDevice;

namespace velmar
{

// The texts of the crew-list PDF in one language; independent of the language of the user interface.
struct CrewListPdfTexts {
    QString title;
    QString name;
    QString role;
    QString address;
    QString city;
    QString postcode;
    QString passportNumber;
    QString passportValidUntil;
    QString placeOfIssue;
    QString passportNationality;
    QString shipLabel;
    QString roleSkipper;
    QString roleHelmsman;
    QString roleBowman;
    QString roleGuest;
    QString roleBoatswain;
    QString roleTrainee;
    QString roleUnknown;
    QString roleCruisesCreator;
    QString coSkipperMark;

    [[nodiscard]] static CrewListPdfTexts of(AppLanguages language);

    [[nodiscard]] QString roleLabel(CruisesBoardRole role) const;
};

// What the crew-list PDF is drawn with: the brand logo and the bytes of the application's PDF font.
struct CrewListPdfAssets {
    QImage logo;
    QByteArray fontBytes;

    // The logo "assets/<brand folder>/icons/logo.png" of the compiled-in resources and the PDF font of the
    // app state. Raises an AppError when the logo is missing or cannot be decoded, or no PDF font was loaded.
    [[nodiscard]] static CrewListPdfAssets load();
};

// One build of the crew list: a landscape A4 document with the cruise's ship and the brand logo as heading,
// and one table row per crew member (name, role, address, postcode, city, passport number, validity,
// nationality and place of issue), all in the crew-list language.
struct CrewListPdf {
    QList<CrewData> crew; // in list order
    AppLanguages crewListLanguage = AppLanguages::en;
    CruisesData cruise; // gives the ship line

    // The cruise's crew list: its crew in its order and its crew-list language.
    [[nodiscard]] static CrewListPdf ofCruise(const CruisesData &cruise);

    // The finished PDF document. Raises an AppError when the assets cannot be loaded or the document cannot
    // be laid out; no document is given then. Draws on the calling (GUI) thread.
    static QCoro::Task<QByteArray> build(CrewListPdf input);
    [[nodiscard]] static QByteArray buildNow(const CrewListPdf &input);

    // Lays the document out on `device` (the PDF writer, or an image that shows the first page) and returns
    // the number of pages it takes. Raises an AppError when it cannot be laid out.
    static int paint(QPaintDevice &device, const CrewListPdf &input, const CrewListPdfAssets &assets);

    // The nine cells of a member's row, in column order.
    [[nodiscard]] static QStringList rowOf(const CrewData &member, const CrewListPdfTexts &texts);
    // The ship line, or the empty text when the cruise has no ship or its ship has no name.
    [[nodiscard]] static QString shipLine(const CruisesData &cruise, const CrewListPdfTexts &texts);
};

} // namespace velmar
