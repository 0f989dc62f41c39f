// Custom event types: the stored list, the icon table and its search, the editor dialog, and the
// master-data page's add, change and delete on the signed-in user's record.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "logbook/custom_event_type.h"
#include "logbook/custom_event_type_actions.h"
#include "logbook/custom_event_type_dialog.h"
#include "logbook/event_icons.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The default icon is the one the parser gives to an entry without an icon, so type("Fishing")
// equals what the stored text "Fishing" reads as.
CustomEventType type(const char *name, const char *icon = "alertCircleOutline", const char *title = "")
{
    return CustomEventType{QString::fromUtf8(name), QString::fromUtf8(icon), QString::fromUtf8(title)};
}

// Goes through toJson, so it yields the text a save would write and not the list in memory. A
// missing or non-string value comes back as an empty string.
QString column(const UserData &user)
{
    return user.toJson().value(QStringLiteral("customEventTypes")).toString();
}

// Starts the task without waiting for it: a QCoro task runs at once up to its first suspension,
// and the rest follows when the event loop resumes it. The optional stays empty until the task has
// ended, which is how the tests tell "still open" from "finished". The target must outlive the
// task, because it is written through a plain pointer.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await std::move(task);
}

TEST(CustomEventTypeList, StoredTextsReadInBothForms)
{
    // Text that opens with a bracket is taken as JSON, other text as names split at semicolons.
    // Empty pieces are dropped, so "Fishing;;Dolphins;" gives two types, while blanks around a
    // name are kept. In the JSON form an empty icon becomes the default icon, and a missing name
    // or a null title becomes an empty string.
    const struct {
        const char *stored;
        QList<CustomEventType> expected;
    } cases[] = {
        {"Fishing;;Dolphins;", {type("Fishing"), type("Dolphins")}},
        {" Whale watching ; Orca", {type("Whale watching "), type(" Orca")}},
        {"   ", {}},
        {"", {}},
        {"[", {}},
        {"[1]", {}},
        {R"([{"name":"Buoy","iconName":""},{"name":"Kelp","iconName":"sprout","defaultTitle":"Kelp!"}])",
         {type("Buoy"), type("Kelp", "sprout", "Kelp!")}},
        {R"([{"iconName":"anchor","defaultTitle":null}])", {type("", "anchor")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(CustomEventType::parseList(QString::fromUtf8(c.stored)), c.expected);
    }
    // Compared as text, so the order of the keys, the absence of spaces and the escaping of quotes
    // are all fixed here.
    EXPECT_EQ(customEventTypesToJson({type("Fishing"), type("Kelp", "sprout", "Kelp \"big\"")}),
              QStringLiteral(R"([{"name":"Fishing","iconName":"alertCircleOutline","defaultTitle":""},)"
                             R"({"name":"Kelp","iconName":"sprout","defaultTitle":"Kelp \"big\""}])"));
}

TEST(CustomEventTypeList, UnreadableStoredTypesAreKeptByTheNextSave)
{
    // One bad entry makes the whole list unreadable: a name that is a number spoils the valid "ok"
    // before it. "[]" is a readable list that happens to be empty, which is a different case from
    // text that cannot be read.
    const struct {
        const char *stored;
        bool readable;
    } cases[] = {
        {R"([{"name":"ok"},{"name":5}])", false},
        {R"([{"name":"Fishing")", false},
        {"[[]]", false},
        {"Fishing;Dolphins", true},
        {"[]", true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        const QString stored = QString::fromUtf8(c.stored);
        // The column holds the list as a string inside the record, not as a nested JSON array.
        UserData user = UserData::fromJson(
            QJsonObject{{QStringLiteral("id"), QStringLiteral("u")}, {QStringLiteral("customEventTypes"), stored}});
        // parseList returns an empty list both for no types and for broken text; readList keeps
        // the two apart by returning no value for broken text.
        EXPECT_EQ(CustomEventType::readList(stored).has_value(), c.readable);
        if (c.readable) {
            // A readable list in the semicolon form is written back as JSON, so "Fishing;Dolphins"
            // leaves as an array of two objects.
            EXPECT_EQ(column(user), customEventTypesToJson(CustomEventType::parseList(stored)));
            continue;
        }
        // The list in memory gives no hint that something was stored, so the record has to carry
        // the raw text beside it.
        EXPECT_TRUE(user.customEventTypes.isEmpty());
        // Saved for another reason, also through the offline snapshot: the stored text stays.
        EXPECT_EQ(column(user), stored);
        EXPECT_EQ(column(UserData::fromJson(user.toJson())), stored);
        // A type the user adds replaces it.
        user.customEventTypes.append(type("Buoy"));
        // A list with entries takes precedence over the kept text, which is written only while the
        // list is empty.
        EXPECT_EQ(column(user), customEventTypesToJson({type("Buoy")}));
    }
}

TEST(EventIcons, TheSearchOffersSuggestionsFirstAndAtMost120NamesInTableOrder)
{
    const QStringList suggestions = CustomEventTypeDialog::searchIcons(QString());
    // Fatal on a wrong size, because first() and last() below need a list with entries.
    ASSERT_EQ(suggestions.size(), 64);
    EXPECT_EQ(suggestions.first(), QStringLiteral("alertCircleOutline"));
    EXPECT_EQ(suggestions.mid(1, 4).join(u' '), QStringLiteral("alert anchor sailBoat sailBoatSink"));
    EXPECT_EQ(suggestions.last(), QStringLiteral("lockOpen"));
    // A search of blanks counts as no search, so it gives the suggestions and not the names that
    // contain a blank.
    EXPECT_EQ(CustomEventTypeDialog::searchIcons(QStringLiteral("   ")), suggestions);
    // Every suggested or drawn name is in the table.
    QStringList needed = suggestions;
    needed << QStringLiteral("alertCircle") << QStringLiteral("closeCircleOutline") << QStringLiteral("mapMarker")
           << QStringLiteral("crosshairsGps") << QStringLiteral("map");
    for (const QString &name : needed) {
        EXPECT_TRUE(mdiCodePoint(name).has_value()) << name.toStdString();
    }
    // An upper-case letter comes before a lower-case one here, which puts "abTesting" ahead of
    // "abacus". The order matters to users: when a search matches too many names, only the
    // earliest in the table are offered.
    EXPECT_EQ(eventIconTable().mid(0, 3).join(u' '), QStringLiteral("abTesting abacus abjadArabic"));

    // The same result must come from a padded, mixed-case search, since the text is trimmed and
    // compared without regard to case.
    const QStringList sail = CustomEventTypeDialog::searchIcons(QStringLiteral("sail"));
    EXPECT_EQ(CustomEventTypeDialog::searchIcons(QStringLiteral("  SaIL ")), sail);
    EXPECT_TRUE(sail.contains(QStringLiteral("sailBoat")));
    // Names are in camel case, so they are lowered before the comparison; a match may lie anywhere
    // in the name, not just at its start.
    for (const QString &name : sail) {
        EXPECT_TRUE(name.toLower().contains(QStringLiteral("sail"))) << name.toStdString();
    }

    // "a" matches thousands of names: the first 120 of the table that contain it.
    QStringList expected;
    // Builds the expected result independently of searchIcons. The size test stops the collecting
    // at 120 but leaves the order untouched, so a search that sorted its matches or cut them
    // elsewhere would differ.
    for (const QString &name : eventIconTable()) {
        if (name.toLower().contains(u'a') && expected.size() < 120) {
            expected << name;
        }
    }
    const QStringList many = CustomEventTypeDialog::searchIcons(QStringLiteral("A"));
    EXPECT_EQ(many.size(), 120);
    EXPECT_EQ(many, expected);
    EXPECT_TRUE(CustomEventTypeDialog::searchIcons(QStringLiteral("noIconIsNamedSo")).isEmpty());

    EXPECT_EQ(eventIconName(QStringLiteral("dolphin")), QStringLiteral("dolphin"));
    // Unlike the search, this lookup is exact: a capital letter, a trailing blank or a hyphenated
    // spelling is enough to get the default icon.
    for (const char *unknown : {"", "Dolphin", "noSuchIcon", "dolphin ", "alert-circle"}) {
        EXPECT_EQ(eventIconName(QString::fromLatin1(unknown)), QStringLiteral("alertCircleOutline")) << unknown;
    }
}

TEST(CustomEventTypeResult, TheNameLosesItsSemicolonsAndBlanks)
{
    // Semicolons turn into commas, as a semicolon separates names in the old stored form. Blanks
    // at the ends go: " Whale;Orca " becomes "Whale,Orca". A name of blanks gives no result even
    // with a title, but " ; " does give one, because a comma is left after the replacement and
    // trimming.
    const struct {
        const char *name;
        const char *title;
        std::optional<CustomEventType> expected;
    } cases[] = {
        {" Whale;Orca ", " Seen ", type("Whale,Orca", "fish", "Seen")},
        {";Kelp;", "", type(",Kelp,", "fish")},
        {"   ", "Title", std::nullopt},
        {"", "", std::nullopt},
        {" ; ", "", type(",", "fish")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CustomEventTypeDialog::buildResult(
                      QString::fromUtf8(c.name), QStringLiteral("fish"), QString::fromUtf8(c.title)),
                  c.expected);
    }
}

// Holds the parent window and the place where the dialog's outcome arrives. A test calls open,
// works the dialog through its widgets and then reads the outcome, which is set only once the
// dialog's task has ended.
class CustomEventTypeEditor : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // The tests compare titles and labels with their English wording, so the language is set
        // before a dialog is built.
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        // Lets the event loop run pending deletions and posted events before the base fixture
        // takes down what they may still use.
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Returns as soon as the dialog is up, while its task is still waiting for an answer. Gives
    // null for a dialog of another class, so callers check the pointer before using it. The
    // outcome is not cleared here; a second call within one test would start with the old one.
    CustomEventTypeDialog *open(AddChangeFunction mode, const CustomEventType &edited)
    {
        storeResult(showCustomEventTypeEditor(mode, window.get(), edited), &result);
        auto *dialog = qobject_cast<CustomEventTypeDialog *>(test::waitForDialog());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Each tile carries its icon's name as object name, so this list runs parallel to iconTiles()
    // and an index into one fits the other.
    QStringList tileNames(const CustomEventTypeDialog *dialog) const
    {
        QStringList names;
        for (const QToolButton *tile : dialog->iconTiles()) {
            names << tile->objectName();
        }
        return names;
    }

    std::unique_ptr<QWidget> window;
    // Two levels: the outer one is empty while the dialog is open, the inner one is empty when it
    // was closed without saving.
    std::optional<std::optional<CustomEventType>> result;
};

TEST_F(CustomEventTypeEditor, ANewTypeStartsWithTheDefaultIconAndTheSuggestions)
{
    // An empty icon name in the passed type must show up as the default icon, not as no selection.
    CustomEventTypeDialog *dialog = open(AddChangeFunction::add, CustomEventType{{}, {}, {}});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Add event type"));
    EXPECT_EQ(dialog->nameField()->labelWidget()->text(), QStringLiteral("Name"));
    EXPECT_EQ(dialog->defaultTitleField()->labelWidget()->text(), QStringLiteral("Default title"));
    EXPECT_EQ(dialog->searchField()->labelWidget()->text(), QStringLiteral("Search icon"));
    EXPECT_EQ(dialog->selectedIconName(), QStringLiteral("alertCircleOutline"));
    EXPECT_EQ(tileNames(dialog), suggestedEventIconNames());
    EXPECT_FALSE(dialog->noIconLabel()->isVisible());
    EXPECT_EQ(dialog->iconTiles().first()->toolTip(), QStringLiteral("alertCircleOutline"));
    // Tiles may shrink to fit the grid but must stay square and within the maximum size.
    for (const QToolButton *tile : dialog->iconTiles()) {
        EXPECT_LE(tile->width(), CustomEventTypeDialog::kMaxTileSize);
        EXPECT_EQ(tile->width(), tile->height());
    }

    // Saving with a blank name keeps the dialog open and reports nothing.
    dialog->nameField()->setText(QStringLiteral("   "));
    dialog->saveButton()->click();
    // Gives the event loop time to resume the task. Without the wait, the outcome could be empty
    // merely because nothing had run yet.
    QTest::qWait(5);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(result.has_value());

    // Searching, picking a tile, then Enter in the name field.
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("Dolph"));
    EXPECT_TRUE(tileNames(dialog).contains(QStringLiteral("dolphin")));
    // Fetched anew after the typing, since each search replaces the tiles. The pointer is good
    // only until the next change of the search text.
    QToolButton *dolphin =
        dialog->iconTiles().at(static_cast<int>(tileNames(dialog).indexOf(QStringLiteral("dolphin"))));
    QTest::mouseClick(dolphin, Qt::LeftButton);
    EXPECT_EQ(dialog->selectedIconName(), QStringLiteral("dolphin"));
    // A search without matches removes every tile, yet the picked icon stays, because the
    // selection does not depend on the tiles on show.
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("zzz"));
    EXPECT_TRUE(dialog->iconTiles().isEmpty());
    EXPECT_TRUE(dialog->noIconLabel()->isVisible());
    EXPECT_EQ(dialog->noIconLabel()->text(), QStringLiteral("No icon found"));
    EXPECT_EQ(dialog->selectedIconName(), QStringLiteral("dolphin"));

    dialog->defaultTitleField()->setText(QStringLiteral(" Pod sighted "));
    // The field still holds the blanks from the refused save, and keyClicks adds to the text
    // already there.
    dialog->nameField()->setText(QString());
    QTest::keyClicks(dialog->nameField()->lineEdit(), QStringLiteral(" Whale;Orca "));
    QTest::keyClick(dialog->nameField()->lineEdit(), Qt::Key_Return);
    // Enter saves like the button, but the outcome arrives only when the event loop resumes the
    // task, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return result.has_value();
        },
        2000));
    EXPECT_EQ(*result, type("Whale,Orca", "dolphin", "Pod sighted"));
}

// Every key in the search replaces the tiles; the grid lays out only the tiles of the current search (under
// the sanitize preset a tile kept past its deletion is reported at the first key).
TEST_F(CustomEventTypeEditor, EveryKeyInTheIconSearchLaysOutTheNewTilesOnly)
{
    CustomEventTypeDialog *dialog = open(AddChangeFunction::add, CustomEventType{{}, {}, {}});
    ASSERT_NE(dialog, nullptr);
    QLineEdit *search = dialog->searchField()->lineEdit();
    auto *grid = dialog->findChild<QWidget *>(QStringLiteral("iconGrid"));
    ASSERT_NE(grid, nullptr);
    // Compares the dialog with searchIcons for the text now in the field, so it fits any step. The
    // short wait lets deleted tiles go and the layout settle.
    const auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        QTest::qWait(1);
        const QStringList expected = CustomEventTypeDialog::searchIcons(search->text());
        EXPECT_EQ(tileNames(dialog), expected);
        // Counts the grid's real children. A tile dropped from the dialog's list but still alive
        // in the grid would raise this number above the expected one.
        EXPECT_EQ(grid->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly).size(), expected.size());
        EXPECT_EQ(grid->isVisible(), !expected.isEmpty());
        EXPECT_EQ(dialog->noIconLabel()->isVisible(), expected.isEmpty());
        for (const QToolButton *tile : dialog->iconTiles()) {
            // A tile's geometry is relative to its parent, so it can be compared directly with the
            // grid's own rectangle.
            EXPECT_TRUE(grid->rect().contains(tile->geometry())) << tile->objectName().toStdString();
        }
    };
    // One key at a time, so that the tiles are replaced four times, for "s", "sa", "sai" and
    // "sail".
    for (const char *key : {"s", "a", "i", "l"}) {
        QTest::keyClicks(search, QString::fromLatin1(key));
        check(key);
    }
    QTest::keyClick(search, Qt::Key_Backspace);
    check("backspace");
    QTest::keyClicks(search, QStringLiteral("qqq"));
    check("nothing found");
    // Emptying the field in one edit leads from no tiles straight back to the suggestions, so the
    // grid has to reappear.
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Delete);
    check("emptied");
    test::pressClose(dialog);
}

TEST_F(CustomEventTypeEditor, AChangedTypeShowsItsValuesAndClosingGivesNothing)
{
    CustomEventTypeDialog *dialog = open(AddChangeFunction::change, type("Kelp", "sprout", "Kelp!"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Edit event type"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Kelp"));
    EXPECT_EQ(dialog->defaultTitleField()->text(), QStringLiteral("Kelp!"));
    EXPECT_EQ(dialog->selectedIconName(), QStringLiteral("sprout"));
    EXPECT_TRUE(dialog->searchField()->text().isEmpty());
    // An edit made before closing must not leak into the outcome.
    dialog->nameField()->setText(QStringLiteral("Seaweed"));
    test::pressClose(dialog);
    // The outer value says the task has ended; the inner one, compared next, says that nothing was
    // saved.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
}

// The actions save the user record through the data access, here against a scripted server.
class CustomEventTypeActions : public CustomEventTypeEditor
{
protected:
    void SetUp() override
    {
        CustomEventTypeEditor::SetUp();
        // Every request succeeds by default; a test that needs a failing save swaps the handler.
        server = std::make_unique<test::ScriptedHttpServer>([](const Request &) {
            return Answer{201, "[]", {{"Content-Type", "application/json"}}, 0};
        });
        // The address is passed as a parameter and not captured, because a coroutine keeps its
        // parameters in its own frame, while captures would vanish with the temporary lambda.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(server->baseUrl().toString()));
        UserData &user = AppState::instance().user;
        user = UserData::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")}});
        // The tests rely on these positions: index 0 is Fishing and index 1 is Dolphins, the one
        // with its own icon and title.
        user.customEventTypes = {type("Fishing"), type("Dolphins", "dolphin", "Pod")};
    }

    void TearDown() override
    {
        // The backend is reset while the server it was pointed at still stands; the window and the
        // base fixture go last.
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        CustomEventTypeEditor::TearDown();
    }

    // Runs an action to its end while `answer` works the dialog it opens.
    bool run(QCoro::Task<bool> action, const std::function<void(AppDialog *)> &answer)
    {
        // The task writes into this local variable, so the wait below has to come before the
        // return.
        std::optional<bool> changed;
        storeResult(std::move(action), &changed);
        AppDialog *dialog = test::waitForDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            answer(dialog);
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&changed] {
                return changed.has_value();
            },
            test::scaledMs()));
        // An action that did not finish in time counts as no change, on top of the failure already
        // recorded.
        return changed.value_or(false);
    }

    // The `customEventTypes` column of every upsert sent so far.
    QStringList savedColumns() const
    {
        QStringList columns;
        for (const Request &request : server->requests()) {
            if (request.method == "POST" && request.path() == "/rest/v1/userData") {
                // The row may be sent as a single object or as an array of rows; when the body
                // gives no object, the first row of the array is used.
                QJsonObject row = request.json();
                if (row.isEmpty()) {
                    const QJsonArray rows = QJsonDocument::fromJson(request.body).array();
                    row = rows.isEmpty() ? QJsonObject() : rows.first().toObject();
                }
                columns << row.value(QStringLiteral("customEventTypes")).toString();
            }
        }
        return columns;
    }

    QList<CustomEventType> &types() { return AppState::instance().user.customEventTypes; }

    std::unique_ptr<test::ScriptedHttpServer> server;
    int rebuilds = 0;
    // Handed to the actions as their callback for redrawing the page, so the counter shows how
    // often the list was presented anew.
    std::function<void()> rebuild = [this] {
        ++rebuilds;
    };
};

TEST_F(CustomEventTypeActions, AddAndChangeSaveTheListAndClosingChangesNothing)
{
    // Makes an answer for run() that enters a name and saves. The inner lambda returns nothing, as
    // the ASSERT macros require, and the captured pointer stays valid because the names are
    // literals.
    const auto saveAs = [](const char *name) {
        return [name](AppDialog *dialog) {
            auto *editor = qobject_cast<CustomEventTypeDialog *>(dialog);
            ASSERT_NE(editor, nullptr);
            editor->nameField()->setText(QString::fromUtf8(name));
            editor->saveButton()->click();
        };
    };
    EXPECT_TRUE(run(customEventTypeAdd(window.get(), rebuild), [&](AppDialog *dialog) {
        auto *editor = qobject_cast<CustomEventTypeDialog *>(dialog);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->selectedIconName(), QStringLiteral("alertCircleOutline"));
        EXPECT_TRUE(editor->nameField()->text().isEmpty());
        saveAs("Buoy")(dialog);
    }));
    // The new type goes to the end of the list, with the default icon since none was picked.
    EXPECT_EQ(types(), (QList<CustomEventType>{type("Fishing"), type("Dolphins", "dolphin", "Pod"), type("Buoy")}));
    EXPECT_EQ(rebuilds, 1);
    ASSERT_EQ(savedColumns().size(), 1);
    EXPECT_EQ(savedColumns().last(), customEventTypesToJson(types()));

    EXPECT_TRUE(run(customEventTypeChange(window.get(), 1, rebuild), [&](AppDialog *dialog) {
        auto *editor = qobject_cast<CustomEventTypeDialog *>(dialog);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Dolphins"));
        EXPECT_EQ(editor->selectedIconName(), QStringLiteral("dolphin"));
        saveAs("Porpoises")(dialog);
    }));
    // Only the name was edited, so the icon and the title must come through the editor unchanged.
    EXPECT_EQ(types().at(1), type("Porpoises", "dolphin", "Pod"));
    EXPECT_EQ(types().size(), 3);
    EXPECT_EQ(savedColumns().size(), 2);

    // Closing either editor reports no change, sends nothing and does not redraw, so the counts
    // below stay where the two saves left them.
    EXPECT_FALSE(run(customEventTypeChange(window.get(), 0, rebuild), test::pressClose));
    EXPECT_FALSE(run(customEventTypeAdd(window.get(), rebuild), test::pressClose));
    EXPECT_EQ(types().size(), 3);
    EXPECT_EQ(savedColumns().size(), 2);
    EXPECT_EQ(rebuilds, 2);

    // An index that names no type opens nothing.
    std::optional<bool> changed;
    // With three types, 3 is the first index out of range. run() does not fit here, as it waits
    // for a dialog.
    storeResult(customEventTypeChange(window.get(), 3, rebuild), &changed);
    // Read without a wait, so the action must end at once. An optional that is still empty does
    // not equal false, so an unfinished action fails too.
    EXPECT_EQ(changed, false);
}

TEST_F(CustomEventTypeActions, DeleteAsksFirstAndCancelKeepsTheListUnsaved)
{
    // The question shows the name of the type at the given index, which proves that the right one
    // is about to go. Buttons are found by object name, independent of their caption.
    const auto press = [](const char *button) {
        return [button](AppDialog *dialog) {
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Custom event types"));
            EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Dolphins"));
            auto *target = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
            ASSERT_NE(target, nullptr);
            target->click();
        };
    };
    EXPECT_FALSE(run(customEventTypeDelete(window.get(), 1, rebuild), press("cancelButton")));
    EXPECT_EQ(types().size(), 2);
    EXPECT_TRUE(savedColumns().isEmpty());
    EXPECT_EQ(rebuilds, 0);

    EXPECT_TRUE(run(customEventTypeDelete(window.get(), 1, rebuild), press("confirmButton")));
    EXPECT_EQ(types(), QList<CustomEventType>{type("Fishing")});
    EXPECT_EQ(rebuilds, 1);
    // Comparing the whole list of saves shows that exactly one was sent, so the cancelled question
    // sent none.
    EXPECT_EQ(savedColumns(), QStringList{customEventTypesToJson({type("Fishing")})});
}

// A change whose save fails is taken back and reported, with the stored text that could not be read: the next
// save must not write an empty list over it.
TEST_F(CustomEventTypeActions, AChangeWhoseSaveFailsIsTakenBackAndReported)
{
    // From here on every request fails, including both saves below.
    server->setHandler([](const Request &) {
        return Answer{500, R"({"message":"down"})", {{"Content-Type", "application/json"}}, 0};
    });
    const QList<CustomEventType> before = types();
    std::optional<bool> changed;
    // run() handles a single dialog, but here two follow each other: the question, then the report
    // of the failure. The steps are therefore written out.
    storeResult(customEventTypeDelete(window.get(), 1, rebuild), &changed);
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Custom event types"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    AppDialog *failure = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(failure, nullptr);
    test::pressClose(failure);
    ASSERT_TRUE(QTest::qWaitFor(
        [&changed] {
            return changed.has_value();
        },
        test::scaledMs()));
    EXPECT_FALSE(*changed);
    EXPECT_EQ(types(), before);
    EXPECT_EQ(rebuilds, 2) << "shown with the change, then without it";

    const QString unreadable = QStringLiteral(R"([{"name":"Fishing")");
    // Puts the record by hand into the state that reading a broken column leaves: an empty list
    // with the raw text beside it.
    types().clear();
    AppState::instance().user.customEventTypesUnreadable = unreadable;
    // Without this, the wait below would be satisfied by the outcome of the delete.
    changed.reset();
    storeResult(customEventTypeAdd(window.get(), rebuild), &changed);
    auto *editor = qobject_cast<CustomEventTypeDialog *>(test::waitForDialog());
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText(QStringLiteral("Buoy"));
    editor->saveButton()->click();
    failure = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(failure, nullptr);
    test::pressClose(failure);
    ASSERT_TRUE(QTest::qWaitFor(
        [&changed] {
            return changed.has_value();
        },
        test::scaledMs()));
    EXPECT_TRUE(types().isEmpty());
    // Taking back the list alone would not be enough: with the kept text gone, the empty list
    // would be written over the stored one.
    EXPECT_EQ(AppState::instance().user.customEventTypesColumn(), unreadable);
}

// Stored types that could not be read are kept only until the user makes a list of their own: adding a type
// and deleting it again saves the empty list, not the old text.
TEST_F(CustomEventTypeActions, AnUnreadableStoredListDoesNotReturnAfterTheUserEmptiesTheList)
{
    const QString unreadable = QStringLiteral(R"([{"name":"Fishing")");
    types().clear();
    AppState::instance().user.customEventTypesUnreadable = unreadable;
    EXPECT_TRUE(run(customEventTypeAdd(window.get(), rebuild), [](AppDialog *dialog) {
        auto *editor = qobject_cast<CustomEventTypeDialog *>(dialog);
        ASSERT_NE(editor, nullptr);
        editor->nameField()->setText(QStringLiteral("Buoy"));
        editor->saveButton()->click();
    }));
    // The list was empty before the add, so the new type sits at index 0.
    EXPECT_TRUE(run(customEventTypeDelete(window.get(), 0, rebuild), [](AppDialog *dialog) {
        auto *target = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        ASSERT_NE(target, nullptr);
        target->click();
    }));
    EXPECT_TRUE(types().isEmpty());
    EXPECT_EQ(savedColumns(), (QStringList{customEventTypesToJson({type("Buoy")}), customEventTypesToJson({})}));
    // An empty list normally brings the kept text back into the column, so this holds only if the
    // successful save of the added type dropped that text for good.
    EXPECT_EQ(AppState::instance().user.customEventTypesColumn(), customEventTypesToJson({}));
}

} // namespace
} // namespace velmar
