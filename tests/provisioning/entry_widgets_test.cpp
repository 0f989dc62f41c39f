// The dialogs and widgets in which provisions are typed: the position editor with its name completion, the
// catalogue search, the list chooser, the rename dialog and the inline editable text.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "provisioning/catalogue_name_field.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/shopping_amounts.h"
#include "provisioning/shopping_list_dialogs.h"
#include "provisioning/shopping_positions_editor.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <optional>

// Its own namespace: the unity build puts this file next to the other provisioning tests.
namespace velmar::entry_widgets_test
{
namespace
{

// The order counts: both Milk and Mineral water start with "mi", and the completion tests expect
// the earlier one. Putting Mineral water first would change their expected results.
const QStringList catalogueNames{QStringLiteral("leer"), QStringLiteral("Milk"), QStringLiteral("Mineral water")};

// Builds a loader that answers at once with fixed names. The list is held in the lambda and copied
// into each answer, so the same loader can be called repeatedly.
CatalogueNamesLoader namesLoader(QStringList names)
{
    return [names](QPointer<QWidget>) -> QCoro::Task<QStringList> {
        co_return names;
    };
}

// A name query that answers once the test lets the gate's timer run.
CatalogueNamesLoader gatedLoader(QTimer *gate)
{
    // After the wait the coroutine reads just the file-level name list. Captures live in the
    // lambda object and not in the coroutine frame, so using one after the suspension would
    // require the loader to stay alive until the timer fires.
    return [gate](QPointer<QWidget>) -> QCoro::Task<QStringList> {
        auto opened = qCoro(gate, &QTimer::timeout);
        co_await std::move(opened);
        co_return catalogueNames;
    };
}

// One submission of the position editor. The fields stand in the order of the submit callback's
// arguments, because openEditor fills the struct by position in a braced list; reordering them
// here means reordering them there.
struct Position {
    QString name;
    double amount = 0.0;
    ShoppingUnit unit = ShoppingUnit::piece;
    QString customUnit;
    ShoppingCategory category = ShoppingCategory::other;
};

// The name and category are fixed to Flour and baking spice, and the edit test compares the
// editor's fields with exactly these values. A case varies just the amount and the units.
ShoppingListEntriesData entry(double amount, ShoppingUnit unit, const QString &customUnit = {})
{
    ShoppingListEntriesData item = ShoppingListEntriesData::createNew(
        QStringLiteral("Flour"), amount, unit, ShoppingCategory::bakingSpice, QStringLiteral("list"), {}, customUnit);
    return item;
}

// Without entries this gives a bare id and name, which is how the tests model search hits; the
// lists with positions pass them explicitly.
ShoppingListData list(const QString &id, const QString &name, QList<ShoppingListEntriesData> entries = {})
{
    return ShoppingListData::create(id, name, std::move(entries), QStringLiteral("u1"));
}

// Chooses the item labelled `label` in the drop-down's menu, as the user does.
void pick(MenuDropdown *menu, const QString &label)
{
    menu->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menu, Qt::Key_Space);
    QMenu *open = menu->openMenu();
    // A fatal assertion in a helper leaves the helper and not the calling test, so after a failure
    // here the test runs on with the selection unchanged and may report follow-up failures.
    ASSERT_NE(open, nullptr);
    QAction *chosen = nullptr;
    // The loop runs through without stopping, so if two items had the same label the last one
    // would be taken.
    for (QAction *action : open->actions()) {
        if (action->text() == label) {
            chosen = action;
        }
    }
    ASSERT_NE(chosen, nullptr) << label.toStdString();
    // Triggering an action from code does not by itself hide the QMenu, hence the explicit close,
    // so that no popup is left over the dialog for the input that follows.
    chosen->trigger();
    open->close();
}

// Searches all descendants, hidden ones included, and drops labels without text, such as those
// showing just an icon. Comparing the result with a full list therefore also proves that no
// further text is present.
QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// What a dialog's task returned. The separate flag is needed because a default value can be a real
// answer: a closed rename dialog returns an empty string, and a closed chooser an invalid
// QVariant.
template <typename T>
struct Outcome {
    bool ended = false;
    T value{};
};

// Both parameters are taken by value so that they live in the coroutine frame: the shared pointer
// keeps the outcome alive while the dialog is open, even if the test has already returned. The
// value is stored before the flag is set, so whoever sees the flag can read the value.
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    outcome->value = co_await std::move(task);
    outcome->ended = true;
}

// Runs the event loop while polling, so timers, coroutines and focus changes go on during the
// wait. Returns false once the time limit has passed with the condition still unmet, so callers
// have to check the result.
bool waitUntil(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, test::scaledMs());
}

// Gives each test a shown and active window to open dialogs over, and records what the position
// editor submits. Tests drive the real widgets with key and mouse events and then look at the
// recorded positions or at a task's outcome.
class EntryWidgets : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        FocusRing::install();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        // The tests find dialogs and menu items by their English texts, such as "Positions" or
        // "Drinks", so the language has to be set before anything is opened.
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        window->activateWindow();
        // Qt reports a focus widget just for an active window, and several tests compare it. If
        // activation fails, the fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // The window and the widgets parented to it go first, while what the base fixture set up
        // still exists. The short wait then runs the event loop, so that work queued by their
        // destruction is handled before the base tears down.
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Opens the position editor over the window; every submitted position lands in `positions`.
    ShoppingPositionsEditor *openEditor(ShoppingPositionsEditorOptions options)
    {
        // Tests that do not care about completion leave the loader unset and get the shared
        // catalogue names.
        if (!options.loadNames) {
            options.loadNames = namesLoader(catalogueNames);
        }
        // The flag turns true when the editor's task has finished. The callback writes into the
        // fixture, so an editor must not submit after the fixture is gone.
        closed = test::startTracked(showShoppingPositionsEditor(
            [this](QString name, double amount, ShoppingUnit unit, QString customUnit, ShoppingCategory category) {
                positions.append({name, amount, unit, customUnit, category});
            },
            window.get(),
            std::move(options)));
        // Null when no dialog with this title appeared or when it is of another type, so each
        // caller asserts on the result before using it.
        return qobject_cast<ShoppingPositionsEditor *>(test::waitForDialogTitled(QStringLiteral("Positions")));
    }

    std::unique_ptr<QWidget> window;
    // Grows across editors opened in the same test; a test that opens several and counts
    // submissions has to clear it between rounds.
    QList<Position> positions;
    // Replaced by each openEditor call, so it speaks for the editor opened last.
    std::shared_ptr<const bool> closed;
};

// ------------------------------------------------------------------------------------- position editor

TEST_F(EntryWidgets, AddingKeepsTheDialogOpenForTheNextPositionWithItsCategoryAndUnits)
{
    ShoppingPositionsEditorOptions options;
    options.customUnits = QStringList{QStringLiteral("Becher"), QStringLiteral("Glas")};
    options.loadNames = namesLoader({QStringLiteral("leer")});
    ShoppingPositionsEditor *editor = openEditor(std::move(options));
    ASSERT_NE(editor, nullptr);
    // The custom unit menu is hidden until the unit is "custom", so the unit has to be chosen
    // before it. Choosing "custom" preselects the first own unit, Becher; picking Glas, the
    // second, shows that the user's choice is what gets submitted and kept.
    pick(editor->categoryMenu(), QStringLiteral("Drinks"));
    pick(editor->unitMenu(), QStringLiteral("custom"));
    pick(editor->customUnitMenu(), QStringLiteral("Glas"));

    // The spaces are deliberate: the editor hands the name on untrimmed, so the expected name has
    // them too.
    QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral(" Juice "));
    // A comma counts as the decimal separator, so "1,5" must arrive as 1.5.
    QTest::keyClicks(editor->amountField()->lineEdit(), QStringLiteral("1,5"));
    QTest::keyClick(editor->amountField()->lineEdit(), Qt::Key_Return);

    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(positions[0].name, QStringLiteral(" Juice "));
    EXPECT_DOUBLE_EQ(positions[0].amount, 1.5);
    EXPECT_EQ(positions[0].unit, ShoppingUnit::custom);
    EXPECT_EQ(positions[0].customUnit, QStringLiteral("Glas"));
    EXPECT_EQ(positions[0].category, ShoppingCategory::drinks);
    // After a submit the name and amount are emptied and the focus returns to the name, ready for
    // the next position, while category and units stay as chosen.
    EXPECT_EQ(editor->nameField()->text(), QString());
    EXPECT_EQ(editor->amountField()->text(), QString());
    EXPECT_EQ(QApplication::focusWidget(), editor->nameField()->lineEdit());
    EXPECT_EQ(test::shownDialog(), editor);

    // The next position, confirmed with the button, goes out with the kept category and units.
    QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("Soda"));
    editor->confirmButton()->click();
    ASSERT_EQ(positions.size(), 2);
    EXPECT_EQ(positions[1].name, QStringLiteral("Soda"));
    // No amount was typed for Soda. An empty field does not block the submit and goes out as 0.0.
    EXPECT_DOUBLE_EQ(positions[1].amount, 0.0);
    EXPECT_EQ(positions[1].unit, ShoppingUnit::custom);
    EXPECT_EQ(positions[1].customUnit, QStringLiteral("Glas"));
    EXPECT_EQ(positions[1].category, ShoppingCategory::drinks);

    test::pressClose(editor);
    EXPECT_TRUE(waitUntil([this] {
        return *closed;
    }));
    // Closing is no submit: the count stays at the two positions confirmed before.
    EXPECT_EQ(positions.size(), 2);
}

// Each entry is opened and confirmed unchanged, so what comes out must equal what went in. An
// amount of 0.0 is shown as an empty field, and the empty field is read back as 0.0; 0.5 is shown
// with a point and 2.0 as plain "2".
TEST_F(EntryWidgets, EditingStartsFromTheEntryAndClosesAfterOneSubmit)
{
    const struct {
        const char *name;
        ShoppingListEntriesData entry;
        QString amountText;
    } cases[] = {
        {"half a kilo", entry(0.5, ShoppingUnit::kg), QStringLiteral("0.5")},
        {"without amount", entry(0.0, ShoppingUnit::kg), QString()},
        {"an own unit", entry(2.0, ShoppingUnit::custom, QStringLiteral("Glas")), QStringLiteral("2")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would still hold the previous round's submission,
        // which would break the check for exactly one.
        positions.clear();
        ShoppingPositionsEditorOptions options;
        options.entry = c.entry;
        // In edit mode one submit ends the dialog, whereas adding keeps it open; the wait below
        // relies on this, as nothing presses the close button.
        options.editMode = true;
        options.customUnits = QStringList{QStringLiteral("Becher"), QStringLiteral("Glas")};
        ShoppingPositionsEditor *editor = openEditor(std::move(options));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Flour"));
        EXPECT_EQ(editor->amountField()->text(), c.amountText);
        EXPECT_EQ(editor->unit(), c.entry.unit);
        EXPECT_EQ(editor->unitMenu()->label(), shoppingUnitLabel(c.entry.unit));
        EXPECT_EQ(editor->customUnit(), c.entry.customUnit);
        EXPECT_EQ(editor->category(), ShoppingCategory::bakingSpice);

        QTest::keyClick(editor->amountField()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([this] {
            return *closed;
        }));
        ASSERT_EQ(positions.size(), 1);
        EXPECT_EQ(positions[0].name, QStringLiteral("Flour"));
        EXPECT_DOUBLE_EQ(positions[0].amount, c.entry.amount);
        EXPECT_EQ(positions[0].customUnit, c.entry.customUnit);
    }
}

// Choosing "custom" leads to one of two states: with own units the menu appears with the first of
// them selected, without any the hint takes the menu's place and the custom unit stays empty.
TEST_F(EntryWidgets, TheCustomUnitFollowsTheOwnUnitsOfTheUser)
{
    const struct {
        const char *name;
        QStringList ownUnits;
        QString customUnit; // after choosing custom
        bool ownUnitMenu;
        bool hint;
    } cases[] = {
        {"with own units", {QStringLiteral("Becher"), QStringLiteral("Glas")}, QStringLiteral("Becher"), true, false},
        {"without own units", {}, QString(), false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShoppingPositionsEditorOptions options;
        options.customUnits = c.ownUnits;
        ShoppingPositionsEditor *editor = openEditor(std::move(options));
        ASSERT_NE(editor, nullptr);
        // isVisibleTo asks whether the widget would show if the editor did, so the answer depends
        // on the hidden state inside the editor and not on whether the editor itself is on screen.
        EXPECT_FALSE(editor->customUnitMenu()->isVisibleTo(editor));
        EXPECT_FALSE(editor->customUnitsHint()->isVisibleTo(editor));

        pick(editor->unitMenu(), QStringLiteral("custom"));
        EXPECT_EQ(editor->unit(), ShoppingUnit::custom);
        EXPECT_EQ(editor->customUnit(), c.customUnit);
        EXPECT_EQ(editor->customUnitMenu()->isVisibleTo(editor), c.ownUnitMenu);
        EXPECT_EQ(editor->customUnitsHint()->isVisibleTo(editor), c.hint);
        EXPECT_EQ(editor->customUnitsHint()->text(), QStringLiteral("Custom units"));
        if (c.ownUnitMenu) {
            EXPECT_EQ(editor->customUnitMenu()->label(), QStringLiteral("Becher"));
        }

        // Going back to a built-in unit must drop the custom one: in the first case "Becher"
        // becomes an empty string, so no leftover unit can go out with a position in kg.
        pick(editor->unitMenu(), QStringLiteral("kg"));
        EXPECT_EQ(editor->customUnit(), QString());
        EXPECT_FALSE(editor->customUnitMenu()->isVisibleTo(editor));
        EXPECT_FALSE(editor->customUnitsHint()->isVisibleTo(editor));
        // The next round waits for a dialog with the same title, so this one has to be gone before
        // then, or the wait could find the old editor.
        test::pressClose(editor);
        ASSERT_TRUE(waitUntil([this] {
            return *closed;
        }));
    }
}

// ------------------------------------------------------------------------------------- name completion

TEST(CatalogueNameCompletion, OffersTheFirstLongerNameStartingWithTheText)
{
    // Matching ignores case and looks at the start of the name: "MIN" passes over Milk and finds
    // Mineral water, while "water" finds nothing although a name contains it. An empty text gets
    // no offer, though every name starts with it.
    const struct {
        const char *typed;
        const char *completion;
    } cases[] = {
        {"mi", "Milk"},
        {"MIN", "Mineral water"},
        {"milk", ""}, // the only match equals the text
        {"le", "leer"},
        {"", ""},
        {"water", ""},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(catalogueNameCompletion(catalogueNames, QString::fromUtf8(c.typed)), QString::fromUtf8(c.completion))
            << c.typed;
    }
}

// With a completion on offer, Enter in the name field belongs to the completion: it fills in the
// name and moves the focus to the amount. The position is not submitted, which would take a
// further Enter there or the confirm button.
TEST_F(EntryWidgets, EnterInTheNameFieldTakesTheCompletionAndMovesOnWithoutSubmitting)
{
    ShoppingPositionsEditor *editor = openEditor({});
    ASSERT_NE(editor, nullptr);
    CatalogueNameField *name = editor->nameField();
    // The names are loaded by a coroutine. Typing before they are there would leave nothing to
    // suggest, so the test waits for them first.
    ASSERT_TRUE(waitUntil([name] {
        return name->namesLoaded();
    }));
    QTest::keyClicks(name->lineEdit(), QStringLiteral("mi"));
    EXPECT_EQ(name->suggestion(), QStringLiteral("Milk"));
    EXPECT_TRUE(name->suggestionRow()->isVisibleTo(editor));
    EXPECT_EQ(name->suggestionLabel()->toolTip(), QStringLiteral("Milk"));

    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(name->text(), QStringLiteral("Milk"));
    EXPECT_EQ(QApplication::focusWidget(), editor->amountField()->lineEdit());
    EXPECT_TRUE(positions.isEmpty());
    EXPECT_FALSE(name->suggestionRow()->isVisibleTo(editor));
    test::pressClose(editor);
}

// Typing must work while the names are still being loaded, and their arrival must update the offer
// for the text already in the field, without another key press.
TEST_F(EntryWidgets, NothingIsOfferedBeforeTheNamesAreThere)
{
    QTimer gate;
    gate.setSingleShot(true);
    CatalogueNameFieldOptions options;
    options.loadNames = gatedLoader(&gate);
    CatalogueNameField field(std::move(options), window.get());
    field.show();
    QTest::keyClicks(field.lineEdit(), QStringLiteral("mi"));
    EXPECT_FALSE(field.namesLoaded());
    EXPECT_EQ(field.suggestion(), QString());
    EXPECT_FALSE(field.suggestionRow()->isVisible());

    // A timeout of zero fires on the next pass of the event loop, so the names arrive inside the
    // wait below and not within this call.
    gate.start(0);
    ASSERT_TRUE(waitUntil([&field] {
        return field.namesLoaded();
    }));
    EXPECT_EQ(field.suggestion(), QStringLiteral("Milk"));
    EXPECT_TRUE(field.suggestionRow()->isVisible());
}

// -------------------------------------------------------------------------------------- catalogue search

struct ScriptedCatalogue {
    // An empty optional stands for a failed search and an empty list for one without hits. The
    // default is the latter.
    std::optional<QList<ShoppingListData>> found = QList<ShoppingListData>();
    // Empty unless a test sets it, which the search dialog has to treat as a failed load.
    std::optional<ShoppingListData> loaded;
    QStringList searches;
    QStringList loads;

    // The lambdas point back at this object, so it must outlive every call the dialog makes. They
    // read the answers when called, which lets a test change the outcome between two searches of
    // the same dialog.
    ShoppingListCatalogSearchServices services()
    {
        ShoppingListCatalogSearchServices services;
        services.search = [this](QPointer<QWidget>,
                                 QString text) -> QCoro::Task<std::optional<QList<ShoppingListData>>> {
            searches.append(text);
            std::optional<QList<ShoppingListData>> answer = found;
            co_return answer;
        };
        services.loadWithId = [this](QPointer<QWidget>, QString id) -> QCoro::Task<std::optional<ShoppingListData>> {
            loads.append(id);
            co_return loaded;
        };
        return services;
    }
};

// The full list as it comes from loading by id, in contrast to the search hit of the same id,
// which has no entries. The two amounts, 200 g and 1 piece, make the scaling easy to check.
ShoppingListData breakfast()
{
    return list(
        QStringLiteral("c1"),
        QStringLiteral("Breakfast"),
        {ShoppingListEntriesData::createNew(
             QStringLiteral("Oats"), 200, ShoppingUnit::g, ShoppingCategory::cereal, QStringLiteral("c1"), {}),
         ShoppingListEntriesData::createNew(
             QStringLiteral("Melon"), 1, ShoppingUnit::piece, ShoppingCategory::produce, QStringLiteral("c1"), {})});
}

// Amounts are multiplied by the number of persons: with 3, 200 g become 600 g and 1 piece becomes
// 3. Zero is accepted and gives amounts of 0. Decimals, negative numbers and an empty field are
// refused with an error. A load that fails, or that returns a list with another id and no name,
// counts as an error as well.
TEST_F(EntryWidgets, TheChosenCatalogueListComesBackScaledToTheWholePersonsTyped)
{
    const struct {
        const char *name;
        const char *persons;
        std::optional<ShoppingListData> loaded;
        bool returned;
        const char *error;
    } cases[] = {
        {"three persons", "3", breakfast(), true, ""},
        {"no persons", "0", breakfast(), true, ""},
        {"a decimal number", "2.5", breakfast(), false, "Enter a whole number from 0 to 999."},
        {"a negative number", "-1", breakfast(), false, "Enter a whole number from 0 to 999."},
        {"no number", "", breakfast(), false, "Enter a whole number from 0 to 999."},
        {"a failed load", "3", std::nullopt, false, "Loading failed"},
        {"a list gone meanwhile", "3", list(QStringLiteral("fresh"), QString()), false, "Loading failed"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCatalogue catalogue;
        catalogue.found = {list(QStringLiteral("c1"), QStringLiteral("Breakfast"))};
        catalogue.loaded = c.loaded;
        // The 4 is the initial number of persons and is checked below; each case then overwrites
        // it before tapping the result.
        auto *dialog = new ShoppingListCatalogSearchScreen(window.get(), 4, catalogue.services());
        auto outcome = std::make_shared<Outcome<QVariant>>();
        auto running = test::startTracked(keep(openDialog(dialog), outcome));
        ASSERT_EQ(test::waitForDialogTitled(QStringLiteral("Shopping list catalog")), dialog);
        EXPECT_EQ(dialog->personsField()->text(), QStringLiteral("4"));

        QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("break"));
        QTest::keyClick(dialog->searchField()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([dialog] {
            return dialog->resultRows().size() == 1;
        }));
        EXPECT_EQ(catalogue.searches, QStringList{QStringLiteral("break")});
        dialog->personsField()->setText(QString::fromUtf8(c.persons));
        QTest::mouseClick(dialog->resultRows().first(), Qt::LeftButton);

        if (c.returned) {
            ASSERT_TRUE(waitUntil([outcome] {
                return outcome->ended;
            }));
            ASSERT_TRUE(outcome->value.canConvert<ShoppingListData>());
            const ShoppingListData chosen = outcome->value.value<ShoppingListData>();
            const double persons = QString::fromUtf8(c.persons).toDouble();
            ASSERT_EQ(chosen.entries.size(), 2);
            EXPECT_DOUBLE_EQ(chosen.entries[0].amount, 200 * persons);
            EXPECT_EQ(chosen.entries[0].unit, ShoppingUnit::g);
            EXPECT_DOUBLE_EQ(chosen.entries[1].amount, 1 * persons);
            EXPECT_EQ(chosen.entries[1].unit, ShoppingUnit::piece);
        } else {
            ASSERT_TRUE(waitUntil([dialog] {
                return !dialog->errorText().isEmpty();
            }));
            EXPECT_EQ(dialog->errorText(), QString::fromUtf8(c.error));
            // The error alone does not prove that the dialog stayed open, so the event loop gets a
            // little time in which a wrong ending would show.
            QTest::qWait(20);
            EXPECT_FALSE(outcome->ended);
            EXPECT_EQ(test::shownDialog(), dialog);
            test::pressClose(dialog);
            ASSERT_TRUE(waitUntil([outcome] {
                return outcome->ended;
            }));
            // Closing after an error ends the task with an invalid QVariant, which is how callers
            // tell it from a chosen list.
            EXPECT_FALSE(outcome->value.isValid());
        }
    }
}

TEST_F(EntryWidgets, TheClearButtonEmptiesTheSearchTextAndKeepsTheResults)
{
    ScriptedCatalogue catalogue;
    catalogue.found = QList<ShoppingListData>{list(QStringLiteral("c1"), QStringLiteral("Breakfast")),
                                              list(QStringLiteral("c2"), QStringLiteral("Barbecue"))};
    (*catalogue.found)[1].shared = true;
    auto *dialog = new ShoppingListCatalogSearchScreen(window.get(), 1, catalogue.services());
    auto outcome = std::make_shared<Outcome<QVariant>>();
    auto running = test::startTracked(keep(openDialog(dialog), outcome));
    ASSERT_EQ(test::waitForDialogTitled(QStringLiteral("Shopping list catalog")), dialog);
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("b"));
    QTest::keyClick(dialog->searchField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([dialog] {
        return dialog->resultRows().size() == 2;
    }));
    // Barbecue is the list marked as shared. Its row must hold the name as its single text, so any
    // sharing mark has to do without one.
    EXPECT_EQ(labelTexts(dialog->resultRows()[1]), QStringList{QStringLiteral("Barbecue")});

    dialog->clearButton()->click();
    EXPECT_EQ(dialog->searchField()->text(), QString());
    EXPECT_EQ(dialog->resultRows().size(), 2);
    // Neither searching nor clearing loads a list in full; that is left to tapping a row.
    EXPECT_TRUE(catalogue.loads.isEmpty());

    // A search that fails shows the error and keeps the lists found before; it is no empty result.
    catalogue.found.reset();
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("x"));
    QTest::keyClick(dialog->searchField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([dialog] {
        return dialog->errorText() == QStringLiteral("Loading failed");
    }));
    EXPECT_EQ(dialog->resultRows().size(), 2);
    test::pressClose(dialog);
}

// ---------------------------------------------------------------------------------------- list chooser

TEST_F(EntryWidgets, TheChooserOffersTheListsAndANewOneOnlyWithPermission)
{
    // Twelve equal entries, because the row label is expected to give the count as "12 Positions"
    // and the chosen list is checked for the same number.
    QList<ShoppingListEntriesData> twelve;
    for (int index = 0; index < 12; ++index) {
        twelve.append(entry(1, ShoppingUnit::piece));
    }
    const QList<ShoppingListData> lists{list(QStringLiteral("l1"), QStringLiteral("Week one"), twelve),
                                        list(QStringLiteral("l2"), QStringLiteral("Drinks"))};

    const struct {
        const char *name;
        bool allowNew;
        int tapped; // -1: "New list", -2: the close button
        std::optional<QString> value;
    } cases[] = {
        {"a list without permission", false, 0, QStringLiteral("l1")},
        {"a new list", true, -1, QStringLiteral("__create_new_list__")},
        {"closed", true, -2, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *dialog = new ShoppingListChooserDialog(window.get(), lists, c.allowNew);
        auto outcome = std::make_shared<Outcome<QVariant>>();
        auto running = test::startTracked(keep(openDialog(dialog), outcome));
        ASSERT_EQ(test::waitForDialogTitled(QStringLiteral("Shoppinglist")), dialog);
        // Without permission the row is not just hidden but absent, so the pointer is null and
        // must not be clicked.
        EXPECT_EQ(dialog->newListRow() != nullptr, c.allowNew);
        ASSERT_EQ(dialog->listRows().size(), 2);
        EXPECT_EQ(labelTexts(dialog->listRows()[0]),
                  (QStringList{QStringLiteral("Week one"), QStringLiteral("12 Positions")}));

        if (c.tapped == -2) {
            test::pressClose(dialog);
        } else {
            QWidget *row = c.tapped == -1 ? dialog->newListRow() : dialog->listRows()[c.tapped];
            QTest::mouseClick(row, Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([outcome] {
            return outcome->ended;
        }));
        EXPECT_EQ(outcome->value.isValid(), c.value.has_value());
        // The dialog ends with a plain value that choiceFor translates: "l1" becomes the list with
        // that id, the marker string becomes a wish for a new list, and the invalid value of a
        // closed dialog becomes no choice at all.
        const std::optional<ShoppingListChoice> choice = ShoppingListChooserDialog::choiceFor(outcome->value, lists);
        EXPECT_EQ(choice.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(outcome->value.toString(), *c.value);
            EXPECT_EQ(choice->createNew, c.tapped == -1);
            if (!choice->createNew) {
                EXPECT_EQ(choice->list.entries.size(), 12);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------- rename dialog

TEST_F(EntryWidgets, TheRenameDialogAnswersTheUntrimmedTextOrNothing)
{
    // Enter and the check button answer the typed text; the close button and Escape answer an
    // empty string, even though a new name was typed before.
    enum class Ending { enter, check, close, escape };

    const struct {
        const char *name;
        Ending ending;
        const char *answer;
    } cases[] = {
        {"Enter", Ending::enter, " Week two "},
        {"the check button", Ending::check, " Week two "},
        {"the close button", Ending::close, ""},
        {"dismissed", Ending::escape, ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<Outcome<QString>>();
        auto running = test::startTracked(keep(showRenameDialog(window.get(),
                                                                QStringLiteral("Week one"),
                                                                QStringLiteral("Change the name here."),
                                                                QStringLiteral("Rename list")),
                                               outcome));
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Rename list"));
        ASSERT_NE(dialog, nullptr);
        auto *field = dialog->findChild<AppTextFormField *>(QStringLiteral("renameField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), QStringLiteral("Week one"));
        // The field starts with the old name. Without clearing it, the typed text could be added
        // to "Week one" instead of replacing it.
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), QStringLiteral(" Week two "));
        switch (c.ending) {
        case Ending::enter:
            QTest::keyClick(field->lineEdit(), Qt::Key_Return);
            break;
        case Ending::check:
            dialog->findChild<QToolButton *>(QStringLiteral("confirmButton"))->click();
            break;
        case Ending::close:
            test::pressClose(dialog);
            break;
        case Ending::escape:
            QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
            break;
        }
        ASSERT_TRUE(waitUntil([outcome] {
            return outcome->ended;
        }));
        EXPECT_EQ(outcome->value, QString::fromUtf8(c.answer));
    }
}

// ------------------------------------------------------------------------------------ inline editable text

class InlineText : public EntryWidgets
{
protected:
    void SetUp() override
    {
        // The base has to run first, since it creates the window that the widgets below are placed
        // in.
        EntryWidgets::SetUp();
        text = new InlineEditableText(
            QStringLiteral("Milk"),
            [this](const QString &value) {
                changes.append(value);
            },
            textStyleBody(),
            Qt::blue,
            KeyboardKind::text,
            window.get());
        text->setGeometry(10, 10, 300, 30);
        // A second field that takes the focus when clicked, so that a test can end an edit by
        // leaving it.
        elsewhere = new QLineEdit(window.get());
        elsewhere->setGeometry(10, 100, 300, 30);
        text->show();
        elsewhere->show();
    }

    void tap() { QTest::mouseClick(text->label(), Qt::LeftButton, {}, QPoint(5, 5)); }

    void clickElsewhere() { QTest::mouseClick(elsewhere, Qt::LeftButton); }

    // Waits for the edit's report, then lets any further (wrong) report arrive.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return !changes.isEmpty();
            },
            test::scaledMs()));
        // Tests compare the whole list of reports, so a second report arriving in this time makes
        // them fail.
        QTest::qWait(30);
    }

    InlineEditableText *text = nullptr;
    QLineEdit *elsewhere = nullptr;
    QStringList changes;
};

// Ending an edit reports the text exactly once, even if nothing was changed. The third case is the
// critical one: Enter ends the edit, and the click that follows must not report it again.
TEST_F(InlineText, AnEditReportsOnceWhetherItEndsByEnterOrByLeavingTheField)
{
    const struct {
        const char *name;
        const char *typed;
        bool enter;
        const char *reported;
    } cases[] = {
        {"nothing typed, a click elsewhere", "", false, "Milk"},
        {"typed, a click elsewhere", " 2", false, "Milk 2"},
        {"typed, Enter and a click elsewhere", " 2 ", true, "Milk 2 "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one widget, so the reports and the text of the previous round have to
        // be reset first.
        changes.clear();
        text->setText(QStringLiteral("Milk"));
        tap();
        ASSERT_TRUE(text->isEditing());
        ASSERT_TRUE(waitUntil([this] {
            return text->lineEdit()->hasFocus();
        }));
        EXPECT_EQ(text->lineEdit()->text(), QStringLiteral("Milk"));
        // Moves the cursor to the end without selecting, so typing appends: "Milk" and " 2" give
        // "Milk 2". With the text selected, the first key would replace it.
        text->lineEdit()->end(false);
        QTest::keyClicks(text->lineEdit(), QString::fromUtf8(c.typed));
        if (c.enter) {
            QTest::keyClick(text->lineEdit(), Qt::Key_Return);
        }
        clickElsewhere();
        settle();
        EXPECT_EQ(changes, QStringList{QString::fromUtf8(c.reported)});
        EXPECT_FALSE(text->isEditing());
        EXPECT_EQ(text->label()->text(), QString::fromUtf8(c.reported));
    }
}

TEST_F(InlineText, TheOwnersNewTextWaitsUntilTheEditHasEnded)
{
    tap();
    ASSERT_TRUE(text->isEditing());
    text->lineEdit()->end(false);
    QTest::keyClicks(text->lineEdit(), QStringLiteral("shake"));
    // A text set during an edit must not disturb what the user types, and it does not replace the
    // result afterwards either: the label ends up with "Milkshake", so the owner has to set its
    // text again.
    text->setText(QStringLiteral("Oat milk"));
    EXPECT_EQ(text->lineEdit()->text(), QStringLiteral("Milkshake"));
    QTest::keyClick(text->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(changes, QStringList{QStringLiteral("Milkshake")});
    EXPECT_EQ(text->label()->text(), QStringLiteral("Milkshake"));

    // Outside an edit a new text shows at once. It is not reported back, since reports are for the
    // user's edits, so the count stays at one.
    text->setText(QStringLiteral("Oat milk"));
    EXPECT_EQ(text->label()->text(), QStringLiteral("Oat milk"));
    EXPECT_EQ(changes.size(), 1);
}

} // namespace
} // namespace velmar::entry_widgets_test
