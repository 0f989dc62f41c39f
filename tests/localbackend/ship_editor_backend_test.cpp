// The ship editor against the stand-in: the form's save stores the ship, a delete that other cruises block
// names them and deletes nothing, and a delete that goes through takes the ship's PDF, its listed copies and
// the cruise's hold on it.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/labelled_help_field.h"
#include "cruise_fixture.h"
#include "cruises/global_cruise_list.h"
#include "cruises/ship_editor_page.h"
#include "platform/async/async.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Opens the ship editor as its callers do, works its fields and buttons, and compares the result
// with the stored rows, the bucket and the global lists. Opening starts a coroutine that finishes
// when the page closes, so a filled `result` is the sign that a save or delete went through. Each
// test stores its cruise and signs the skipper in before opening. The two delete tests share a
// helper that answers the question and leaves what follows to the test.
const QString kShipBucket = QStringLiteral("shipDataPDF");

// Keeps a skipper who edits and a mate who is crew, plus an empty page from which the editor is
// opened.
class ShipEditorBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // AppState is a singleton, so the mode is set here instead of relying on what an earlier
        // test left.
        AppState::instance().offlineMode = false;
        skipper = signUp("ship-skipper", QStringLiteral("Ana"));
        mate = signUp("ship-mate", QStringLiteral("Bo"));
        root = test::showRoot(QSize(900, 800));
        // Serves as the context widget for `openShipEditor`. It is pushed first, so the editor has
        // a page to return to.
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        // The ship and cruise lists are global, so entries set by one test would otherwise be seen
        // by the next.
        resetGlobalCruiseStateForTests();
        SingletonBackend::TearDown();
    }

    ShipAddChangeScreen *open(CruiseEdit *edit)
    {
        // Cleared first, so that a value seen later belongs to this opening.
        result.reset();
        // Detached because the coroutine ends when the page closes, and waiting for it here would
        // block the test before it could use the form.
        startDetached([](QWidget *context, CruiseEdit *edited, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await openShipEditor(context, edited);
        }(opener, edit, &result));
        QTest::qWait(1);
        // Null when no editor came up, which is why the tests check the returned pointer before
        // using it.
        screen = root->findChild<ShipAddChangeScreen *>();
        return screen;
    }

    // Presses delete, checks the question and answers "yes".
    void confirmDelete(ShipAddChangeScreen *editor, const QString &storedName)
    {
        // The ASSERTs in here return from this helper alone, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        editor->deleteButton()->click();
        AppDialog *question = test::waitForDialog();
        ASSERT_NE(question, nullptr);
        // The message starts with the ship's name, then a blank line, then the question.
        EXPECT_EQ(test::dialogTexts(question).message,
                  storedName + QStringLiteral("\n\nDo you really want to permanently delete this ship?"));
        QPushButton *yes = nullptr;
        for (QPushButton *candidate : question->findChildren<QPushButton *>()) {
            if (candidate->text() == QStringLiteral("yes"))
                yes = candidate;
        }
        ASSERT_NE(yes, nullptr);
        yes->click();
    }

    static ShipData namedShip(const QString &name)
    {
        ShipData ship = ShipData::newDefault();
        ship.name = name;
        ship.modelName = QStringLiteral("Seabird 45");
        return ship;
    }

    static bool shipStored(const QString &id)
    {
        return !stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + id).isEmpty();
    }

    // The bytes the uploader downloads (the uploader always reaches their own file); empty when it is gone.
    static QByteArray download(const Account &caller, const QString &path)
    {
        // Stays empty if the download throws, so a refusal and a missing file look alike.
        QByteArray bytes;
        test::runTask([](SupabaseClient *client, QString path, QByteArray *out) -> QCoro::Task<> {
            try {
                *out = co_await client->storage().from(kShipBucket).download(path);
            } catch (const std::exception &) {
            }
        }(caller.client.get(), path, &bytes));
        return bytes;
    }

    static void upload(const Account &caller, const QString &path, const QByteArray &bytes)
    {
        // Unlike `download`, this does not swallow an exception, since a test without its file
        // would prove nothing.
        test::runTask([](SupabaseClient *client, QString path, QByteArray bytes) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("application/pdf");
            co_await client->storage().from(kShipBucket).upload(path, bytes, options);
        }(caller.client.get(), path, bytes));
    }

    Account skipper;
    Account mate;
    std::unique_ptr<MainApp> root;
    QWidget *opener = nullptr;
    QPointer<ShipAddChangeScreen> screen;
    // Empty while the editor is open; afterwards it holds the answer of `openShipEditor`.
    std::optional<bool> result;
};

// Covers how form text becomes stored numbers, and that the same save links the ship to the
// cruise.
TEST_F(ShipEditorBackend, TheFormsSaveStoresTheShipWithTheCruise)
{
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati"), {&mate});
    cruise.hasSkipperRights = true;
    save(skipper, cruise);
    actAs(skipper);
    CruiseEdit edit(cruise);
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    editor->field(ShipField::name)->lineEdit()->setText(QStringLiteral("Bora"));
    // The decimal comma must be understood: "12,5" is stored as 12.5, not as 12 or 125.
    editor->field(ShipField::lengthOverall)->lineEdit()->setText(QStringLiteral("12,5"));
    // A cleared number field is stored as 0.
    editor->field(ShipField::cabins)->lineEdit()->clear();
    editor->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return result.has_value();
    }));
    EXPECT_TRUE(*result);
    ASSERT_TRUE(edit.cruise().ship.has_value());
    // The id is read from the edit after the save, because that is where the editor leaves the
    // ship it stored.
    const QJsonArray rows = stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + edit.cruise().ship->id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()[QStringLiteral("name")].toString(), QStringLiteral("Bora"));
    EXPECT_EQ(rows.first()[QStringLiteral("lengthOverall")].toDouble(), 12.5);
    // The default of -1 tells a stored 0 from a null, which would read as -1 here.
    EXPECT_EQ(rows.first()[QStringLiteral("cabins")].toDouble(-1), 0.0);
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("shipDataId")].toString(), edit.cruise().ship->id);
}

// The ship hangs on three cruises. The edited one, "Kornati 2025", does not count as a hindrance;
// the other two do and are named.
TEST_F(ShipEditorBackend, AShipOtherCruisesUseIsNotDeletedAndTheirNamesAreShown)
{
    const ShipData ship = namedShip(QStringLiteral("Bora"));
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati 2025"));
    cruise.ship = ship;
    cruise.hasSkipperRights = true;
    save(skipper, cruise);
    // Stored as Vis and then Hvar, while the message below lists Hvar first, so the names do not
    // come in the order of saving.
    for (const QString &name : {QStringLiteral("Vis 2024"), QStringLiteral("Hvar 2023")}) {
        CruisesData other = cruiseOf(skipper, name);
        other.ship = ship;
        save(skipper, other);
    }
    actAs(skipper);
    globalShipList() = {ship};
    CruiseEdit edit(cruise);
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    ASSERT_NO_FATAL_FAILURE(confirmDelete(editor, QStringLiteral("Bora")));

    AppDialog *refusal = test::waitForDialog();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(test::dialogTexts(refusal).title, QStringLiteral("Delete entry"));
    EXPECT_EQ(test::dialogTexts(refusal).message,
              QStringLiteral("The ship cannot be deleted, it is still used by the following cruises:\n\n"
                             "Hvar 2023\nVis 2024"));
    test::pressClose(refusal);
    // Gives the page time to close if the refusal had wrongly been taken as a finished delete.
    QTest::qWait(20);
    EXPECT_FALSE(screen.isNull()) << "the form stays open";
    EXPECT_TRUE(shipStored(ship.id));
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("shipDataId")].toString(), ship.id);
    // The edit must keep its ship too, or the next save of the cruise would drop a ship that still
    // exists.
    ASSERT_TRUE(edit.cruise().ship.has_value());
    EXPECT_EQ(globalShipList().size(), 1);
}

// Follows one delete through each place that knows the ship: its row, its file, the edited cruise,
// the two global lists and the cruise's row.
TEST_F(ShipEditorBackend, DeletingAShipTakesItsPdfItsListedCopiesAndTheCruisesHoldOnIt)
{
    const QString path = QStringLiteral("public/%1.pdf").arg(newId());
    upload(skipper, path, QByteArray("%PDF-1.4 ship papers"));
    ShipData ship = namedShip(QStringLiteral("Bora"));
    ship.pathPDF = path;
    ship.pathName = QStringLiteral("Papers");
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati 2025"), {&mate});
    cruise.ship = ship;
    cruise.hasSkipperRights = true;
    save(skipper, cruise);
    // Read as the mate, who did not upload it. It also proves that the file was there before the
    // delete.
    ASSERT_FALSE(download(mate, path).isEmpty()) << "the crew reads the ship's PDF while the ship lives";

    actAs(skipper);
    const ShipData otherShip = namedShip(QStringLiteral("Jugo"));
    // The ship is listed twice on purpose: the delete has to take both copies and leave the other
    // ship, so three entries become one.
    globalShipList() = {ship, otherShip, ship};
    globalCruiseList() = {cruise};
    CruiseEdit edit(cruise);
    ShipAddChangeScreen *editor = open(&edit);
    ASSERT_NE(editor, nullptr);
    // The question names the stored name, not what the field reads now.
    editor->field(ShipField::name)->lineEdit()->setText(QStringLiteral("Renamed"));
    ASSERT_NO_FATAL_FAILURE(confirmDelete(editor, QStringLiteral("Bora")));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return result.has_value();
    }));
    EXPECT_TRUE(*result);

    EXPECT_FALSE(shipStored(ship.id));
    EXPECT_TRUE(download(skipper, path).isEmpty()) << "the PDF is gone from the bucket";
    EXPECT_FALSE(edit.cruise().ship.has_value());
    ASSERT_EQ(globalShipList().size(), 1);
    EXPECT_EQ(globalShipList().first().id, otherShip.id);
    // The cruise itself stays listed and loses just its ship.
    ASSERT_EQ(globalCruiseList().size(), 1);
    EXPECT_FALSE(globalCruiseList().first().ship.has_value()) << "a later save of the listed cruise keeps no ship";
    EXPECT_TRUE(storedCruise(cruise.id)[QStringLiteral("shipDataId")].isNull());
}

} // namespace
} // namespace velmar
