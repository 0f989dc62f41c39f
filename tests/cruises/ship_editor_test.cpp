// The ship editor against a scripted backend: how ship numbers are read and shown, what the fields let in,
// what the save sends and what a refused save or delete leaves in the cruise and on screen.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/labelled_help_field.h"
#include "backend/scripted_backend.h"
#include "cruises/global_cruise_list.h"
#include "cruises/ship_editor_page.h"
#include "platform/async/async.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

TEST(ShipNumbers, AreReadFromTheFirstNumberAndShownWithAFraction)
{
    // Comma and dot both work as the decimal separator. Separators before the first digit are
    // skipped, so "..5" gives 5, and a text without digits gives 0 instead of an error.
    const struct {
        const char *text;
        double expected;
    } parsed[] = {
        {"12,5", 12.5},
        {"2015.0", 2015.0},
        {"1.234,5", 1.234}, // the number ends before the second separator
        {"..5", 5.0},
        {"", 0.0},
        {"abc", 0.0},
        {".,", 0.0},
        {"7.", 7.0}, // a separator without digits after it is not part of the number
        {"0012", 12.0},
    };

    for (const auto &c : parsed) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(parseShipNumber(QString::fromUtf8(c.text)), c.expected);
    }

    // Whole numbers are written with ".0", which parseShipNumber reads back unchanged.
    const struct {
        double value;
        const char *expected;
    } shown[] = {
        {1998.0, "1998.0"},
        {0.0, "0.0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {250000.0, "250000.0"}, // never in exponent form
    };

    for (const auto &c : shown) {
        SCOPED_TRACE(c.expected);
        const QString text = shipNumberText(c.value);
        EXPECT_EQ(text, QString::fromUtf8(c.expected));
        EXPECT_DOUBLE_EQ(parseShipNumber(text), c.value) << "shown again, the text reads the same number";
    }
}

// Makes the signed-in user the creator with skipper rights. The id is taken from AppState so that
// crew and user match. Passing std::nullopt gives a cruise without a ship.
CruisesData cruiseWithShip(std::optional<ShipData> ship)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.name = QStringLiteral("Kornati");
    UserData me = UserData::filled();
    me.id = AppState::instance().user.id;
    me.name = QStringLiteral("Ana");
    cruise.crew = {CrewData::create(me, me.name, CruisesBoardRole::cruisesCreator, true)};
    cruise.hasSkipperRights = true;
    cruise.ship = std::move(ship);
    return cruise;
}

// Besides values the form shows, this sets the document and the steering type, which the form has
// no field for. The save test uses them to see that a save does not lose them.
ShipData storedShip()
{
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Bora");
    ship.modelName = QStringLiteral("Seabird 46");
    ship.yearOfConstruction = 2015;
    ship.lengthOverall = 14.27;
    ship.mainSailType = MainSailType::roll;
    ship.steeringType = SteeringType::tiller;
    ship.pathPDF = QStringLiteral("public/papers.pdf");
    ship.pathName = QStringLiteral("Papers");
    return ship;
}

// Opens the ship editor on top of a plain page and keeps track of its end in two ways: screen
// turns null when the widget is destroyed, and result is filled when openShipEditor() returns.
// Tests script the backend's answers first, then open the editor on a CruiseEdit of their own.
class ShipEditor : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // AppState is shared between tests, so the mode is set explicitly instead of being taken
        // over from an earlier one.
        state.offlineMode = false;
        root = test::showRoot(QSize(900, 800));
        // The page the editor is opened from; it stands for the cruise editor.
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        // The tests fill the global cruise and ship lists, and entries left there would show up in
        // the next test.
        resetGlobalCruiseStateForTests();
        test::ScriptedBackend::TearDown();
    }

    // Opens the editor as the cruise editor does; `result` is set when it has closed.
    ShipAddChangeScreen *open(CruiseEdit *edit)
    {
        // Emptied first, so that a test which opens the editor a second time does not take the
        // earlier outcome for the new one.
        result.reset();
        // Everything is passed as a parameter because the lambda is gone while its coroutine still
        // waits for the editor. It keeps the pointer to the CruiseEdit, so that object has to
        // outlive the open editor.
        startDetached([](QWidget *context, CruiseEdit *edited, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await openShipEditor(context, edited);
        }(opener, edit, &result));
        QTest::qWait(1);
        // Null if no editor was opened, hence the check after each call. The search takes the
        // first editor it finds, so an earlier one must be off the navigator by then.
        screen = root->findChild<ShipAddChangeScreen *>();
        return screen;
    }

    // Goes through key events instead of setText(), so the new text passes the field's input rules
    // as typing does. An empty text leaves the field empty.
    static void retype(LabelledHelpField *field, const QString &text)
    {
        field->lineEdit()->selectAll();
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(field->lineEdit(), text);
    }

    // The answer button of the dialog shown now.
    static QPushButton *button(AppDialog *dialog, const QString &label)
    {
        for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
            if (candidate->text() == label)
                return candidate;
        }
        return nullptr;
    }

    QJsonObject sentShip() const
    {
        // Searched from the newest request backwards, so the last save counts. Without any save
        // the result is an empty object.
        for (auto request = requests().crbegin(); request != requests().crend(); ++request) {
            if (request->path() == "/rest/v1/rpc/sync_cruises_data")
                return request->json().value(QStringLiteral("p_ship")).toObject();
        }
        return {};
    }

    std::unique_ptr<MainApp> root;
    QWidget *opener = nullptr;
    QPointer<ShipAddChangeScreen> screen;
    // Has no value while the editor is open.
    std::optional<bool> result;
};

TEST_F(ShipEditor, NumberFieldsDropLettersTypedOrPastedAndTextFieldsTakeAnything)
{
    CruiseEdit edit(cruiseWithShip(std::nullopt));
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->fields().size(), ShipAddChangeScreen::kFieldCount);

    // Number fields drop what does not belong to a number and keep the rest: "3 cabins" leaves
    // "3", and "€ 2.500,00" loses the sign and the blank but keeps both separators. Sorting out
    // the separators is left to parseShipNumber.
    const struct {
        const char *label;
        ShipField field;
        bool paste;
        QString entered;
        QString expected;
    } cases[] = {
        {"typed into a whole-number field", ShipField::cabins, false, QStringLiteral("3 cabins"), QStringLiteral("3")},
        {"typed into a decimal field", ShipField::draught, false, QStringLiteral("2,1m"), QStringLiteral("2,1")},
        {"pasted into a decimal field",
         ShipField::deposit,
         true,
         QStringLiteral("€ 2.500,00"),
         QStringLiteral("2.500,00")},
        {"pasted letters only", ShipField::yearOfConstruction, true, QStringLiteral("abc"), QString()},
        {"typed into a text field",
         ShipField::name,
         false,
         QStringLiteral("Bora 2, #1!"),
         QStringLiteral("Bora 2, #1!")},
        {"pasted into a text field", ShipField::engineType, true, QStringLiteral("D2-40 🚤"), QStringLiteral("D2-40 🚤")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QLineEdit *line = editor->field(c.field)->lineEdit();
        line->clear();
        line->setFocus();
        if (c.paste)
            line->insert(c.entered); // what a paste does with the clipboard's text
        else
            QTest::keyClicks(line, c.entered);
        EXPECT_EQ(line->text(), c.expected);
    }

    // A paste in the middle keeps its digits where the caret stood and leaves the caret after them.
    QLineEdit *length = editor->field(ShipField::lengthOverall)->lineEdit();
    // With the caret after the "1" of "10", only the "5" of "x5y" gets in, which gives "150" with
    // the caret at 2. Counting the dropped letters would put the caret too far right.
    length->setText(QStringLiteral("10"));
    length->setCursorPosition(1);
    length->insert(QStringLiteral("x5y"));
    EXPECT_EQ(length->text(), QStringLiteral("150"));
    EXPECT_EQ(length->cursorPosition(), 2);
}

TEST_F(ShipEditor, ACruiseWithoutShipGetsAnEmptyShipShownWithZeros)
{
    CruiseEdit edit(cruiseWithShip(std::nullopt));
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(edit.cruise().ship.has_value()) << "the ship is attached before anything is shown";
    EXPECT_FALSE(edit.cruise().ship->id.isEmpty());
    // These four start out empty; the remaining fields hold numbers and show the zero of the new
    // ship as "0.0".
    const QList<ShipField> textFields{
        ShipField::name, ShipField::modelName, ShipField::engineType, ShipField::engineManufactor};
    // The cast relies on the values of ShipField running from 0 to kFieldCount - 1 without gaps.
    for (int i = 0; i < ShipAddChangeScreen::kFieldCount; ++i) {
        const auto which = ShipField(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(editor->field(which)->text(), textFields.contains(which) ? QString() : QStringLiteral("0.0"));
        EXPECT_FALSE(editor->field(which)->label().isEmpty());
        EXPECT_FALSE(editor->field(which)->explanation().isEmpty());
    }
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->label(), QStringLiteral("Length overall"));
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->explanation(),
              QStringLiteral("Length of the ship including appendages. (Unit: meters)"));
    EXPECT_EQ(editor->appBar()->title(), QStringLiteral("Add ship"));

    // The help button explains the field under its label.
    editor->field(ShipField::deposit)->helpButton()->click();
    AppDialog *help = test::waitForDialog();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(test::dialogTexts(help).title, QStringLiteral("Deposit"));
    EXPECT_EQ(test::dialogTexts(help).message, QStringLiteral("Deposit for chartering the ship. (Unit: Euro)"));
    test::pressClose(help);

    // A language switch reaches labels and explanations; the values stay.
    AppState::instance().texts.fill(AppLanguages::de);
    // The same open editor is asked again, so the texts must change in place without the page
    // being built anew.
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->label(), QStringLiteral("Länge über alles"));
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->explanation(),
              QStringLiteral("Länge des Schiffs einschließlich Anbauten. (Einheit: Meter)"));
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->text(), QStringLiteral("0.0"));
    EXPECT_EQ(editor->appBar()->title(), QStringLiteral("Schiff hinzufügen"));
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(ShipEditor, TheArrowSavesTheFormIntoTheCruiseAndCloses)
{
    // Both calls get a good answer, the cruise save and the one that sets the co-skippers, so that
    // nothing keeps the editor from closing.
    answer("POST /rest/v1/rpc/sync_cruises_data", 200, "null");
    answer("POST /rest/v1/rpc/set_cruise_co_skippers", 200, "true");
    CruiseEdit edit(cruiseWithShip(storedShip()));
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field(ShipField::lengthOverall)->text(), QStringLiteral("14.27"));

    retype(editor->field(ShipField::name), QStringLiteral("Bura"));
    retype(editor->field(ShipField::lengthOverall), QStringLiteral("12,5"));
    retype(editor->field(ShipField::yearOfConstruction), QStringLiteral("1998"));
    // An emptied number field is meant to be saved as 0, not left at its old value.
    retype(editor->field(ShipField::width), QString());
    editor->appBar()->backButton()->click();
    // If the editor does not close in time, the failure prints the logged errors and the requests
    // made, which shows how far the save got.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return result.has_value();
    })) << errorLines().join(QLatin1Char('\n')).toStdString()
        << requestLines().join('\n').toStdString();
    EXPECT_TRUE(*result);
    EXPECT_TRUE(screen.isNull());

    const QJsonObject sent = sentShip();
    EXPECT_EQ(sent.value(QStringLiteral("name")).toString(), QStringLiteral("Bura"));
    EXPECT_EQ(sent.value(QStringLiteral("lengthOverall")).toDouble(), 12.5);
    EXPECT_EQ(sent.value(QStringLiteral("yearOfConstruction")).toDouble(), 1998.0);
    // The fallback of -1 tells a width that was sent as 0 from one that is missing or not a
    // number.
    EXPECT_EQ(sent.value(QStringLiteral("width")).toDouble(-1), 0.0);
    // What the form does not show travels as it was.
    EXPECT_EQ(sent.value(QStringLiteral("pathPDF")).toString(), QStringLiteral("public/papers.pdf"));
    EXPECT_EQ(sent.value(QStringLiteral("pathName")).toString(), QStringLiteral("Papers"));
    EXPECT_EQ(sent.value(QStringLiteral("steeringType")).toInt(), int(SteeringType::tiller));

    ASSERT_TRUE(edit.cruise().ship.has_value());
    EXPECT_EQ(edit.cruise().ship->lengthOverall, 12.5);
    // The list was not filled by this test, so its one entry comes from the save.
    ASSERT_EQ(globalShipList().size(), 1) << "the user's ships follow the saved ship";
    EXPECT_EQ(globalShipList().first().name, QStringLiteral("Bura"));

    // Opened again, the year typed as 1998 reads 1998.0.
    ShipAddChangeScreen *again = open(&edit);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->field(ShipField::yearOfConstruction)->text(), QStringLiteral("1998.0"));
    EXPECT_EQ(again->field(ShipField::width)->text(), QStringLiteral("0.0"));
}

TEST_F(ShipEditor, ARefusedSaveStaysOnRequestAndDiscardingGivesBackTheShipOfBefore)
{
    // Scripted once for the whole test: both attempts in each of the two cases are refused with
    // it.
    answer("POST /rest/v1/rpc/sync_cruises_data", 403, R"({"code":"42501","message":"not a member"})");

    const struct {
        const char *label;
        std::optional<ShipData> before;
    } cases[] = {
        {"a cruise with ship", storedShip()},
        {"a cruise without ship", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CruiseEdit edit(cruiseWithShip(c.before));
        // Copied before the editor opens, because opening attaches an empty ship to a cruise
        // without one. The list thus holds the state that a refused save must leave in place.
        globalCruiseList() = {edit.cruise()};
        ShipAddChangeScreen *editor = open(&edit);
        ASSERT_NE(editor, nullptr);
        retype(editor->field(ShipField::name), QStringLiteral("Unsaved"));

        // Stay here: the form keeps what was typed.
        editor->appBar()->backButton()->click();
        AppDialog *question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::dialogTexts(question).title, QStringLiteral("Save failed"));
        EXPECT_TRUE(test::dialogTexts(question).message.startsWith(
            QStringLiteral("The data could not be saved. Please check your internet connection and try again.")));
        ASSERT_NE(button(question, QStringLiteral("Stay here")), nullptr);
        // The question is answered, but the editor stays open, so screen must still be set and
        // result still empty after a short wait.
        button(question, QStringLiteral("Stay here"))->click();
        QTest::qWait(30);
        ASSERT_FALSE(screen.isNull());
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(editor->field(ShipField::name)->text(), QStringLiteral("Unsaved"));
        ASSERT_EQ(globalCruiseList().size(), 1);
        EXPECT_EQ(globalCruiseList().first().ship, c.before) << "the listed cruise is as before the save";

        // Discard and go back: the cruise's ship is as before the form, none included.
        editor->saveButton()->click();
        question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        ASSERT_NE(button(question, QStringLiteral("Discard and go back")), nullptr);
        button(question, QStringLiteral("Discard and go back"))->click();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return result.has_value();
        }));
        // Discarding also reports true, so this result alone does not say that anything was saved.
        EXPECT_TRUE(*result);
        // In the second case this means no ship at all: the empty one attached on opening has to
        // be taken away again.
        EXPECT_EQ(edit.cruise().ship, c.before);
        EXPECT_EQ(globalCruiseList().first().ship, c.before);
    }
}

TEST_F(ShipEditor, ADeleteTheBackendRefusesKeepsTheFormAndSaysWhy)
{
    const QString notSaved =
        QStringLiteral("The data could not be saved. Please check your internet connection and try again.");

    // Only a refusal that lists cruises gets a message of its own, with one name per line. A
    // refusal with an empty list and a failed call both end in the general message.
    const struct {
        const char *label;
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {"refused without cruises", 200, R"({"deleted":false,"reason":"not_owner","cruises":[]})", notSaved},
        {"the call fails", 500, R"({"message":"boom"})", notSaved},
        {"still in use",
         200,
         R"({"deleted":false,"reason":"in_use","cruises":["Kornati 2024","Vis 2025"]})",
         QStringLiteral(
             "The ship cannot be deleted, it is still used by the following cruises:\n\nKornati 2024\nVis 2025")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        answer("POST /rest/v1/rpc/delete_ship_data", c.status, c.body);
        CruiseEdit edit(cruiseWithShip(storedShip()));
        // Holds the same ship, so a size of 1 afterwards shows that the refused delete did not
        // take it out of the user's list.
        globalShipList() = {*edit.cruise().ship};
        ShipAddChangeScreen *editor = open(&edit);
        ASSERT_NE(editor, nullptr);
        // Typed but not saved: the question below must still name the ship "Bora", as it is stored
        // in the cruise, and not "Typed".
        retype(editor->field(ShipField::name), QStringLiteral("Typed"));
        editor->deleteButton()->click();
        AppDialog *question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::dialogTexts(question).title, QStringLiteral("Delete entry"));
        EXPECT_EQ(test::dialogTexts(question).message,
                  QStringLiteral("Bora\n\nDo you really want to permanently delete this ship?"));
        button(question, QStringLiteral("yes"))->click();

        // The refusal has the question's title: it is told apart by its message.
        AppDialog *refusal = test::waitForDialogShowing({QStringLiteral("Delete entry"), c.message});
        ASSERT_NE(refusal, nullptr);
        test::pressClose(refusal);
        QTest::qWait(20);
        EXPECT_FALSE(screen.isNull());
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(edit.cruise().ship.has_value());
        EXPECT_EQ(globalShipList().size(), 1);
        // The editor is still open after a refusal. It has to go before the next round, since
        // open() would find it again and the CruiseEdit it works on ends with this round.
        root->navigator()->remove(root->navigator()->top());
        QTest::qWait(10);
    }

    // "cancel" asks nothing of the backend.
    const qsizetype before = requests().size();
    CruiseEdit edit(cruiseWithShip(storedShip()));
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    editor->deleteButton()->click();
    AppDialog *question = test::waitForDialog();
    ASSERT_NE(question, nullptr);
    button(question, QStringLiteral("cancel"))->click();
    QTest::qWait(30);
    // The count was taken before the editor opened, so this covers opening it as well as
    // cancelling the delete.
    EXPECT_EQ(requests().size(), before);
    EXPECT_FALSE(screen.isNull());
}

} // namespace
} // namespace velmar
