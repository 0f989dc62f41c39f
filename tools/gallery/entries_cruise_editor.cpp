// Gallery pictures of the cruise editor: a new cruise, an existing one seen by its creator, and the same seen
// by a co-skipper (no delete button); its crew and support-access sections with sample invitations and grants,
// the crew invitation dialog showing an error; the ship and document sections, and the ship choice.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/crew_invite_dialog.h"
#include "cruises/crew_section.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/ship_document_sections.h"
#include "cruises/support_access_section.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"

#include <QBuffer>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Replaces the whole user in the shared AppState instead of patching the one that is there, so no
// field of an earlier entry's user carries over. Nothing here puts the former user back: an entry
// whose picture depends on who is looking must sign somebody in itself.
void signedInAs(const QString &id, const QString &name)
{
    UserData user = UserData::filled();
    user.id = id;
    user.name = name;
    AppState::instance().user = user;
}

// Builds a cruise with three crew members and, as a side effect, signs in one of the first two.
// Because the user changes here, the call has to come before the editor is built; as an argument
// of editorPage it does, since arguments are evaluated before the body runs.
CruisesData sampleCruise(bool asCoSkipper)
{
    // The start is a fixed day and not the clock, so this date is the same in every run.
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(0, 0)));
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.description = QStringLiteral("Island hopping from Split");
    cruise.cruisesImageUint8ListString = sampleCover(QColor(0xFF4F9BD9), QColor(0xFF163A5F));
    cruise.startPlace.name = QStringLiteral("ACI Marina Split");
    cruise.startPlace.shortAddress = QStringLiteral("Uvala baluni 8, 21000 Split, Croatia");
    cruise.startPlace.googleMapsUri = QStringLiteral("https://maps.example.org/place/aci-marina-split");
    cruise.endPlace.name = QStringLiteral("Marina Kornati");
    cruise.endPlace.shortAddress = QStringLiteral("Ulica Borik 1, 23210 Biograd na Moru, Croatia");
    cruise.endPlace.googleMapsUri = QStringLiteral("https://www.marina-kornati.example.com/berths/visitors");
    UserData creator = UserData::filled();
    creator.id = QStringLiteral("user-marta");
    creator.name = QStringLiteral("Marta Kovač");
    cruise.crew.append(CrewData::create(creator, creator.name, CruisesBoardRole::cruisesCreator, true));
    UserData mate = UserData::filled();
    mate.id = QStringLiteral("user-ivo");
    mate.name = QStringLiteral("Ivo Perić");
    CrewData coSkipper = CrewData::create(mate, mate.name, CruisesBoardRole::skipper, false);
    // Co-skipper is a flag of its own beside the skipper role. It has to be set before the append
    // below, which copies the member into the cruise; later changes to the local variable would
    // not reach the crew.
    coSkipper.coSkipper = true;
    cruise.crew.append(coSkipper);
    UserData hand = UserData::filled();
    hand.id = QStringLiteral("user-luka");
    // Far longer than the other two names, so this row puts the most strain on the width of the
    // crew list.
    hand.name = QStringLiteral("Luka Bartulović-Vukovojac von Hohenstein");
    CrewData third = CrewData::create(hand, hand.name, CruisesBoardRole::bowman, false);
    third.shipsCashExclude = true;
    cruise.crew.append(third);
    // True for both viewers, so the creator's and the co-skipper's pictures differ only through
    // the signed-in user.
    cruise.hasSkipperRights = true;
    // Takes the id from the crew built above, so the signed-in user is always one of its members.
    signedInAs(asCoSkipper ? mate.id : creator.id, asCoSkipper ? mate.name : creator.name);
    return cruise;
}

// Takes the cruise by value and moves it into the screen. A caller that passes a named cruise
// keeps its own copy, and changes made to that copy afterwards do not show in the editor. The
// callback handed to the screen does nothing.
QWidget *editorPage(QWidget *root, CruisesData cruise)
{
    return showPage(root, new LoaderOverlayHost(new CruisesAddChangeScreen(std::move(cruise), [] {})));
}

// Lets the editor's background loads finish (the gallery has no backend) and shows sample rows in the
// section, then scrolls the editor so that the section stands at the top.
void showSection(QWidget *root, QWidget *section)
{
    QTest::qWait(150);
    // Without a scroll area of this name the scrolling is skipped and the page stays where it is.
    if (auto *scroll = root->findChild<QScrollArea *>(QStringLiteral("cruiseEditorScroll"))) {
        // The position is measured in the scrolled content, so it does not depend on how far the
        // editor is scrolled already. A section at y = 640 gives 632, which leaves 8 pixels above
        // it; one at y = 0 gives -8, which the scroll bar limits to its minimum. Near the end of
        // the page the maximum applies, and the section then stands lower than the top.
        scroll->verticalScrollBar()->setValue(section->mapTo(scroll->widget(), QPoint(0, 0)).y() - 8);
    }
}

// One invitation with a name and one with only an email address, so both forms of the row appear.
QList<CrewInvitation> sampleInvitations()
{
    CrewInvitation named;
    named.id = QStringLiteral("inv-1");
    named.email = QStringLiteral("ana.horvat@example.org");
    named.name = QStringLiteral("Ana Horvat");
    CrewInvitation unnamed;
    unnamed.id = QStringLiteral("inv-2");
    unnamed.email = QStringLiteral("tomislav@example.net");
    return {named, unnamed};
}

// Fills the crew section by hand between two calls of showSection. The first call waits for the
// editor's own loads, so that they do not replace the sample rows afterwards; the second scrolls
// again, because the new rows change the height of the content.
QWidget *crewSectionPage(QWidget *root, bool asCoSkipper)
{
    const CruisesData cruise = sampleCruise(asCoSkipper);
    QWidget *shot = editorPage(root, cruise);
    // The section exists only once editorPage has built the screen, so the search has to follow
    // it.
    auto *section = root->findChild<CrewSection *>();
    showSection(root, section);
    // The last argument is the id sampleCruise has just signed in, which tells the section whose
    // view it draws.
    section->show(cruise.crew, sampleInvitations(), AppState::instance().user.id);
    QTest::qWait(20);
    showSection(root, section);
    return shot;
}

} // namespace

VELMAR_GALLERY_ENTRY("cruise-editor-crew-creator", [](QWidget *root) -> QWidget * {
    return crewSectionPage(root, false);
});

VELMAR_GALLERY_ENTRY("cruise-editor-crew-co-skipper", [](QWidget *root) -> QWidget * {
    return crewSectionPage(root, true);
});

VELMAR_GALLERY_ENTRY("cruise-editor-support", [](QWidget *root) -> QWidget * {
    CruisesData cruise = sampleCruise(false);
    // Set before the page copies the cruise; both grants below carry the same id.
    cruise.id = QStringLiteral("cruise-kornati");
    QWidget *shot = editorPage(root, cruise);
    auto *section = root->findChild<SupportAccessSection *>();
    showSection(root, section);
    // A pending request has neither a supporter's name nor an expiry; the granted one below has
    // both.
    SupportAccessGrant pending;
    pending.id = QStringLiteral("grant-1");
    pending.cruisesId = cruise.id;
    pending.status = SupportAccessStatus::pending;
    pending.requestedAt = QDateTime(QDate(2025, 6, 12), QTime(18, 5));
    SupportAccessGrant granted;
    granted.id = QStringLiteral("grant-2");
    granted.cruisesId = cruise.id;
    granted.supportUserName = QStringLiteral("Velmar Support — Petra");
    granted.status = SupportAccessStatus::granted;
    granted.requestedAt = QDateTime(QDate(2025, 6, 12), QTime(9, 30));
    // Counted from the clock, unlike the fixed request times, so the grant is still running
    // whenever the picture is taken.
    granted.expiresAt = QDateTime::currentDateTime().addDays(6);
    section->show({pending, granted});
    QTest::qWait(20);
    showSection(root, section);
    return shot;
});

VELMAR_GALLERY_ENTRY("crew-invite-dialog-error", [](QWidget *root) -> QWidget * {
    auto *dialog = new CrewInviteDialog(root, QStringLiteral("cruise-kornati"));
    // The dialog deletes itself when closed, so the returned pointer is good only while it stays
    // open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once instead of blocking until the dialog closes, which lets the lines below fill
    // in the fields.
    dialog->open();
    // The domain has no dot and ending, and pressing the invite button with this address brings up
    // the error.
    dialog->emailField()->setText(QStringLiteral("ana.horvat@example"));
    dialog->nameField()->setText(QStringLiteral("Ana Horvat"));
    dialog->inviteButton()->click();
    QTest::qWait(20);
    return dialog;
});

VELMAR_GALLERY_ENTRY("cruise-editor-new", [](QWidget *root) -> QWidget * {
    // No sample cruise is built here, so the user has to be signed in separately.
    signedInAs(QStringLiteral("user-marta"), QStringLiteral("Marta Kovač"));
    return editorPage(root, CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(9, 0))));
});

VELMAR_GALLERY_ENTRY("cruise-editor-creator", [](QWidget *root) -> QWidget * {
    return editorPage(root, sampleCruise(false));
});

VELMAR_GALLERY_ENTRY("cruise-editor-co-skipper", [](QWidget *root) -> QWidget * {
    return editorPage(root, sampleCruise(true));
});

} // namespace velmar::gallery

namespace velmar::gallery
{
namespace
{

// The order and the names matter to other entries: shipSectionPage takes the first ship, and two
// of the four models, the first and the last, contain the word that ship-choice-search types.
QList<ShipData> galleryShips()
{
    const auto ship = [](const char *name, const char *model, double year) {
        ShipData sample = ShipData::newDefault();
        sample.name = QString::fromUtf8(name);
        sample.modelName = QString::fromUtf8(model);
        sample.yearOfConstruction = year;
        return sample;
    };
    return {ship("Albatros", "Seabird 46", 2015.0),
            ship("Bura", "Tern 41", 2019.0),
            ship("Cirrus", "Albacore 38", 1998.0),
            ship("Delfin", "Seabird 51 Owner's Version with Flybridge", 2021.0)};
}

// Opens the ship choice over the root and leaves it open.
void openShipChoice(QWidget *root)
{
    // The root is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, while captures would live in the temporary lambda, which is gone once
    // this statement ends, long before the dialog is answered.
    startDetached([](QWidget *context) -> QCoro::Task<> {
        const QList<ShipData> ships = galleryShips();
        auto choice = showShipChoiceDialog(context, ships, AppState::instance().texts.addShip);
        // The coroutine is suspended here while the dialog is open, and its frame keeps the list
        // of ships alive for that time. The choice itself is not used.
        const std::optional<ShipData> chosen = co_await std::move(choice);
        Q_UNUSED(chosen);
    }(root));
}

// The editor scrolled to its ship section, with or without a ship and documents.
QWidget *shipSectionPage(QWidget *root, bool withShip)
{
    CruisesData cruise = sampleCruise(false);
    if (withShip) {
        ShipData ship = galleryShips().first();
        ship.pathPDF = QStringLiteral("public/4d1c7a52-9f0e-4d0b-a3f2-3a5e9d1b7c11.pdf");
        ship.pathName = QStringLiteral("papers.pdf");
        cruise.ship = ship;
        // Paths and names are parallel lists: entry 1 here, the jpg, belongs to entry 1 below, the
        // insurance card. Both need the same length and order.
        cruise.documentPath = {
            QStringLiteral("public/1.pdf"), QStringLiteral("public/2.jpg"), QStringLiteral("public/3.pdf")};
        cruise.documentName = {QStringLiteral("Charter contract.pdf"),
                               QStringLiteral("Insurance card.jpg"),
                               QStringLiteral("Crew list and safety briefing for the whole week in the Kornati "
                                              "national park, signed by everybody.pdf")};
    }
    // Built only after the ship and documents are in place, because the page gets its own copy of
    // the cruise.
    QWidget *shot = editorPage(root, cruise);
    auto *section = root->findChild<ShipSection *>();
    showSection(root, section);
    QTest::qWait(20);
    showSection(root, section);
    return shot;
}

} // namespace

VELMAR_GALLERY_ENTRY("cruise-editor-ship-documents", [](QWidget *root) -> QWidget * {
    return shipSectionPage(root, true);
});

VELMAR_GALLERY_ENTRY("cruise-editor-no-ship", [](QWidget *root) -> QWidget * {
    return shipSectionPage(root, false);
});

VELMAR_GALLERY_ENTRY("ship-choice-search", [](QWidget *root) -> QWidget * {
    openShipChoice(root);
    QTest::qWait(20);
    auto *dialog = root->findChild<AppDialog *>(QStringLiteral("shipChoiceDialog"));
    if (auto *search = dialog ? dialog->findChild<AppTextFormField *>(QStringLiteral("shipSearchField")) : nullptr) {
        // Sends real key events to the inner line edit, so the field reacts as it does to typing;
        // setting the text in code would not emit textEdited.
        QTest::keyClicks(search->lineEdit(), QStringLiteral("seabird"));
    }
    QTest::qWait(20);
    return dialog;
});

VELMAR_GALLERY_ENTRY("ship-choice-all", [](QWidget *root) -> QWidget * {
    openShipChoice(root);
    QTest::qWait(20);
    // Null if the dialog has not appeared within the wait.
    return root->findChild<AppDialog *>(QStringLiteral("shipChoiceDialog"));
});

} // namespace velmar::gallery
