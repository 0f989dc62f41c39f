// Gallery pictures of the booking editor and the split editor of the ship's cash.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "gallery.h"
#include "ships_cash/ships_cash_movement_dialog.h"
#include "ships_cash/ships_cash_split_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Builds a crew, a cruise and a booking for the two editors and opens each dialog in the state its
// picture needs. The booking editor gets its cruise from editorCruise, which also signs Anna in
// through AppState, while the split editor takes the crew directly. Two entries go on to type into
// the opened dialog through simulated keys, so their pictures show what the dialog makes of real
// input.
CrewData editorMember(const char *userId, const char *name, bool excluded = false)
{
    CrewData member;
    member.id = QStringLiteral("crew-") + QString::fromLatin1(userId);
    member.userId = QString::fromLatin1(userId);
    member.name = QString::fromUtf8(name);
    member.shipsCashExclude = excluded;
    return member;
}

QList<CrewData> editorCrew()
{
    // Eva is the one member excluded from the ship's cash, and both editors receive her along with
    // the others.
    return {editorMember("anna", "Anna Berger"),
            editorMember("ben", "Ben Okafor"),
            editorMember("clara", "Clara Jensen"),
            editorMember("david", "David Novak"),
            editorMember("eva", "Eva Lindqvist-Hallström, guest", true)};
}

// Has a side effect besides the returned cruise: it makes Anna the signed-in user. As the entries
// call it within the constructor's arguments, this has happened before the dialog's constructor
// runs.
CruisesData editorCruise(bool skipperRights)
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.hasSkipperRights = skipperRights;
    cruise.crew = editorCrew();
    cruise.shipsCash.id = QStringLiteral("gallery-cash");
    cruise.shipsCash.shipsCashCurrency = CashCurrency::euro;
    AppState::instance().user.id = QStringLiteral("anna");
    AppState::instance().user.name = QStringLiteral("Anna Berger");
    return cruise;
}

ShipsCashMovement editedBooking()
{
    // David is the payer, so in the edit picture Anna, with skipper rights, opens a booking that
    // is not her own. His id has to match the one in editorCrew. The document name and path are
    // both filled.
    ShipsCashMovement movement = ShipsCashMovement::share(QStringLiteral("Harbour fees Hvar, two nights"),
                                                          QStringLiteral("Receipt marina Hvar 2024-07-14.pdf"),
                                                          QStringLiteral("public/gallery-receipt.pdf"),
                                                          QStringLiteral("david"),
                                                          QStringLiteral("David Novak"),
                                                          186.5,
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                          QStringLiteral("gallery-cash"),
                                                          QDateTime(QDate(2024, 7, 14), QTime(9, 30)));
    return movement;
}

VELMAR_GALLERY_ENTRY("dialog-ships-cash-booking-add", [](QWidget *root) -> QWidget * {
    // No booking is passed, so the editor starts a new one, here without skipper rights.
    auto *dialog = new ShipsCashMovementDialog(root, editorCruise(false), std::nullopt, {}, {});
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-ships-cash-booking-edit", [](QWidget *root) -> QWidget * {
    auto *dialog = new ShipsCashMovementDialog(root, editorCruise(true), editedBooking(), {}, {});
    dialog->open();
    return dialog;
});

// The save pressed with a lone minus as amount and no description: both labels marked.
VELMAR_GALLERY_ENTRY("dialog-ships-cash-booking-invalid", [](QWidget *root) -> QWidget * {
    auto *dialog = new ShipsCashMovementDialog(root, editorCruise(false), std::nullopt, {}, {});
    dialog->open();
    // Typed as key events into the opened dialog, so the text takes the same way as a user's
    // input. click() runs the connected slots before it returns, so the result of the check is
    // there when the picture is taken.
    QTest::keyClicks(dialog->amountField()->lineEdit(), QStringLiteral("-"));
    dialog->saveButton()->click();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-ships-cash-split", [](QWidget *root) -> QWidget * {
    auto *dialog = new ShipsCashSplitDialog(root, editorCrew(), QStringLiteral("€"), {}, 100.0);
    dialog->open();
    QLineEdit *first = dialog->rows().at(0).field->lineEdit();
    // Selecting everything first makes the typed 40 replace what the field holds; otherwise the
    // digits would be added to it.
    first->selectAll();
    QTest::keyClicks(first, QStringLiteral("40"));
    return dialog;
});

// A fixed share beyond the amount: the rest is shown in red.
VELMAR_GALLERY_ENTRY("dialog-ships-cash-split-overshoot", [](QWidget *root) -> QWidget * {
    // The fixed shares come to 115.50 (70.0 + 45.5) against an amount of 100.0, which is 15.50 too
    // much. Their ids have to match members of editorCrew.
    auto *dialog = new ShipsCashSplitDialog(
        root, editorCrew(), QStringLiteral("€"), {{"ben", "Ben Okafor", 70.0}, {"david", "David Novak", 45.5}}, 100.0);
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
