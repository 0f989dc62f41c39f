// The cruise editor's ship document and cruise documents against the stand-in: a replaced or deleted file
// is removed only by the save that stores the cruise without it, and files uploaded since the last good save
// (the ship editor's save of the cruise included) go again when the editor is left without saving.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/global_cruise_list.h"
#include "cruises/ship_editor_page.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Drives the cruise editor through uploads, removals, refused saves and discards, and after each
// step compares three things: the cruise held by the editor, the stored rows, and the bytes in the
// two buckets. The fixture stores a cruise with its files and opens the editor on it; picked files
// come from a queue, and editor operations run while the event loop turns. A guard object makes
// the cruise's saves fail while storage still works, so a file change and the save meant to cover
// it can be told apart. Files must be uploaded and the cruise stored before the editor opens.
const QString kShipPdfs = QStringLiteral("shipDataPDF");
const QString kCruiseFiles = QStringLiteral("cruisesDataDocuments");

// Makes every save of one cruise fail on the server while it lives; storage keeps working.
class RefusedCruiseSaves
{
public:
    // Installs a row trigger that raises for this one id, so a save of another cruise would still
    // pass. The trigger has one fixed name, so two guards must not be alive at the same time.
    explicit RefusedCruiseSaves(const QString &cruiseId)
    {
        // The function comes first because the trigger refers to it. OR REPLACE also accepts one
        // left behind by a run that broke off.
        superuserExec(QStringLiteral("CREATE OR REPLACE FUNCTION public.test_refuse_cruise_save() RETURNS trigger "
                                     "LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$"));
        // BEFORE INSERT OR UPDATE covers both ways a save can write the row, and the exception
        // aborts the statement, so the stored row keeps its old content.
        superuserExec(QStringLiteral("CREATE TRIGGER \"test refuse cruise save\" BEFORE INSERT OR UPDATE ON "
                                     "public.\"cruisesData\" FOR EACH ROW WHEN (NEW.id = '%1') "
                                     "EXECUTE FUNCTION public.test_refuse_cruise_save()")
                          .arg(cruiseId));
    }

    // Runs at the end of the scope, also when an ASSERT returns early from the test, so later
    // saves are not refused by a leftover trigger.
    ~RefusedCruiseSaves()
    {
        // The trigger goes before the function: PostgreSQL refuses to drop a function that a
        // trigger still depends on.
        superuserExec(QStringLiteral("DROP TRIGGER IF EXISTS \"test refuse cruise save\" ON public.\"cruisesData\""));
        superuserExec(QStringLiteral("DROP FUNCTION IF EXISTS public.test_refuse_cruise_save()"));
    }

    // A copy's destructor would drop the trigger while the first guard is still meant to refuse
    // saves.
    RefusedCruiseSaves(const RefusedCruiseSaves &) = delete;
    RefusedCruiseSaves &operator=(const RefusedCruiseSaves &) = delete;
};

// Returns whether the upload ended without an exception. The flag is set after the await, so a
// throwing upload leaves it false.
bool shipDocsUpload(const Account &caller, const QString &bucket, const QString &path, const QByteArray &bytes)
{
    bool stored = false;
    // The coroutine lambda takes its data as parameters because these are copied into the
    // coroutine frame, while captures would live in the temporary closure.
    test::runTask(
        [](SupabaseClient *client, QString bucket, QString path, QByteArray bytes, bool *out) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("application/pdf");
            try {
                co_await client->storage().from(bucket).upload(path, bytes, options);
                *out = true;
            } catch (const std::exception &) {
            }
        }(caller.client.get(), bucket, path, bytes, &stored));
    return stored;
}

// The bytes `caller` downloads; empty when the file is missing or refused.
QByteArray shipDocsFetch(const Account &caller, const QString &bucket, const QString &path)
{
    // Stays empty when the download throws. An empty result therefore shows a removal only for a
    // path that the same caller could read before.
    QByteArray bytes;
    test::runTask([](SupabaseClient *client, QString bucket, QString path, QByteArray *out) -> QCoro::Task<> {
        try {
            *out = co_await client->storage().from(bucket).download(path);
        } catch (const std::exception &) {
        }
    }(caller.client.get(), bucket, path, &bytes));
    return bytes;
}

// Holds one signed-in skipper, a shown root window and the editor under test. The tests call the
// editor's operations directly, or click its back button where leaving the page is what matters.
class ShipDocumentsBackend : public SingletonBackend
{
protected:
    // English texts are loaded because the tests find dialog buttons by their label, and
    // transitions are off so that no page animation has to be waited for.
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        skipper = signUp("shipdocs-skipper", QStringLiteral("Ana"));
        root = test::showRoot(QSize(1000, 800));
        // Each prompt takes the next path from `picks`, so the paths must be queued in the order
        // of the add calls. With the queue empty it returns no file.
        setFilePickPrompter([this](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
            co_return picks.isEmpty() ? QStringList() : QStringList{picks.takeFirst()};
        });
    }

    void TearDown() override
    {
        // Loops because closing one dialog can leave another one shown. The dialogs go before the
        // root window they were opened over.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The setting is static and would otherwise stay off for tests that run later in the same
        // process.
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // A stored cruise of the skipper whose ship carries a document, with two documents of its own.
    CruisesData savedCruiseWithFiles()
    {
        // Uploads the files first and stores the cruise afterwards, so the stored row never lists
        // a path whose file is still to come.
        CruisesData cruise = cruiseOf(skipper, QStringLiteral("Vis"));
        ShipData ship = ShipData::newDefault();
        ship.name = QStringLiteral("Swift");
        // A new id in each path keeps the files of different tests apart in the same bucket.
        ship.pathPDF = QStringLiteral("public/%1.pdf").arg(newId());
        ship.pathName = QStringLiteral("papers.pdf");
        cruise.ship = ship;
        // Paths and names are parallel lists: index 0 is "Charter" and index 1 is "Insurance".
        cruise.documentPath = {QStringLiteral("public/%1.pdf").arg(newId()),
                               QStringLiteral("public/%1.pdf").arg(newId())};
        cruise.documentName = {QStringLiteral("Charter"), QStringLiteral("Insurance")};
        // EXPECT is used because gtest's fatal ASSERT needs a function that returns void, and this
        // one returns the cruise.
        EXPECT_TRUE(shipDocsUpload(skipper, kShipPdfs, ship.pathPDF, "%PDF-1 old papers"));
        // Each file contains its own path, so a mix-up of the two documents would show in the
        // downloaded bytes.
        for (const QString &path : cruise.documentPath)
            EXPECT_TRUE(shipDocsUpload(skipper, kCruiseFiles, path, "%PDF-1 " + path.toUtf8()));
        save(skipper, cruise);
        // Set on the returned copy after the save, for the editor that is opened with it.
        cruise.hasSkipperRights = true;
        return cruise;
    }

    CruisesAddChangeScreen *open(const CruisesData &cruise)
    {
        // Signs the skipper in and makes this cruise the only listed one before the page is built.
        // `closed` is reset first, so a true value later comes from this editor's callback.
        actAs(skipper);
        globalCruiseList() = {cruise};
        closed = false;
        screen = new CruisesAddChangeScreen(cruise, [this] {
            closed = true;
        });
        root->navigator()->push(new LoaderOverlayHost(screen));
        // Lets the event loop turn once, so events posted by the push are handled before the test
        // uses the page.
        QTest::qWait(1);
        return screen;
    }

    QString localFile(const QString &name, const QByteArray &bytes)
    {
        // The QFile closes when it goes out of scope, so the bytes are on disk before the caller
        // uses the path. The file's name matters too: the first test expects it as the ship's
        // `pathName`.
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Runs `operation` to its end, closing a "Save failed" notice it may show.
    static void run(QCoro::Task<> operation)
    {
        // The operation goes on in the event loop while the wait below polls the shared flag.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                // Closed from inside the poll because an operation that shows a notice may not end
                // until the notice is gone.
                if (AppDialog *dialog = test::shownDialog())
                    test::pressClose(dialog);
                return *done;
            },
            test::scaledMs(std::chrono::seconds(20))));
    }

    [[nodiscard]] QString storedShipPdf(const QString &shipId) const
    {
        // Gives an empty string both when the ship has no row and when its row has no PDF path.
        const QJsonArray rows = stored(QStringLiteral("shipData"), QStringLiteral("id=eq.") + shipId);
        return rows.isEmpty() ? QString() : rows.first()[QStringLiteral("pathPDF")].toString();
    }

    Account skipper;
    std::unique_ptr<MainApp> root;
    // Becomes null by itself when the page is deleted, so it cannot dangle after the editor
    // closes.
    QPointer<CruisesAddChangeScreen> screen;
    bool closed = false;
    // Paths still to be handed out by the file prompt, first one first.
    QStringList picks;
    QTemporaryDir files;
};

// Follows two files through two saves. After the refused save the row and the bucket still have
// the old PDF; after the good save the row names the new one and the old file is gone.
TEST_F(ShipDocumentsBackend, AReplacedShipDocumentGoesOnlyWithTheSaveThatStoresTheNewOne)
{
    const CruisesData cruise = savedCruiseWithFiles();
    // Taken from the test's own copy, since the editor's cruise is about to get another path.
    const QString old = cruise.ship->pathPDF;
    CruisesAddChangeScreen *editor = open(cruise);
    picks = {localFile(QStringLiteral("new papers.pdf"), "%PDF-1 new papers")};
    run(editor->addShipPdf());
    const QString fresh = editor->cruise().ship->pathPDF;
    // Fatal, because with equal paths the checks below would compare one file with itself.
    ASSERT_NE(fresh, old);
    EXPECT_EQ(editor->cruise().ship->pathName, QStringLiteral("new papers.pdf"));

    {
        // The braces end the guard before the second save, which repeats the same call with the
        // same editor state and goes through.
        RefusedCruiseSaves refused(cruise.id);
        run(editor->saveCruisesData());
    }
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, old), QByteArray("%PDF-1 old papers"));
    // Still the old path, which also shows that `addShipPdf` by itself stores nothing: it ran
    // before the guard existed.
    EXPECT_EQ(storedShipPdf(cruise.ship->id), old);

    run(editor->saveCruisesData());
    EXPECT_EQ(storedShipPdf(cruise.ship->id), fresh);
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, fresh), QByteArray("%PDF-1 new papers"));
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, old), QByteArray());
    // Both lists must be empty after a good save, or a later save or discard would act on files
    // that are already settled.
    EXPECT_TRUE(editor->filesToRemoveAfterSave().isEmpty());
    EXPECT_TRUE(editor->filesUploadedSinceSave().isEmpty());
}

// Removes one file from each bucket under a refused save, then lets one good save catch up with
// both removals.
TEST_F(ShipDocumentsBackend, RemovingTheShipDocumentOrADocumentWaitsForAGoodSave)
{
    const CruisesData cruise = savedCruiseWithFiles();
    const QString papers = cruise.ship->pathPDF;
    const QString charter = cruise.documentPath.at(0);
    const QString insurance = cruise.documentPath.at(1);
    CruisesAddChangeScreen *editor = open(cruise);
    {
        RefusedCruiseSaves refused(cruise.id);
        run(editor->removeShipPdf());
        // Deleting a document saves at once; the refused save leaves its file in place.
        run(editor->deleteDocument(0));
    }
    // The refused save does not roll the editor back: its cruise is already without both files
    // while the row and the buckets still have them.
    EXPECT_EQ(editor->cruise().documentPath, QStringList{insurance});
    EXPECT_TRUE(editor->cruise().ship->pathPDF.isEmpty());
    EXPECT_EQ(shipDocsFetch(skipper, kCruiseFiles, charter), "%PDF-1 " + charter.toUtf8());
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, papers), QByteArray("%PDF-1 old papers"));
    // The column keeps the list as one text joined with ';', here the charter path, then ';', then
    // the insurance path.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("documentPath")].toString(),
              cruise.documentPath.join(QLatin1Char(';')));

    run(editor->saveCruisesData());
    EXPECT_EQ(shipDocsFetch(skipper, kCruiseFiles, charter), QByteArray());
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, papers), QByteArray());
    // The untouched document must survive, which shows that the save removes the dropped paths and
    // not the cruise's whole set.
    EXPECT_EQ(shipDocsFetch(skipper, kCruiseFiles, insurance), "%PDF-1 " + insurance.toUtf8());
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("documentPath")].toString(), insurance);
}

// Leaves the editor with two uploads that no save has stored, one in each bucket, and expects both
// to be removed while the stored files stay.
TEST_F(ShipDocumentsBackend, DiscardingAfterARefusedSaveRemovesWhatWasUploadedSince)
{
    const CruisesData cruise = savedCruiseWithFiles();
    CruisesAddChangeScreen *editor = open(cruise);
    // Lives to the end of the test, so the save started by the back button is refused as well and
    // the question appears.
    RefusedCruiseSaves refused(cruise.id);
    picks = {localFile(QStringLiteral("new papers.pdf"), "%PDF-1 new papers"),
             localFile(QStringLiteral("crew list.pdf"), "%PDF-1 crew list")};
    run(editor->addShipPdf());
    run(editor->addDocument()); // its save is refused; the entry stays listed in the editor
    const QString newPapers = editor->cruise().ship->pathPDF;
    const QString crewList = editor->cruise().documentPath.last();
    // One upload for the ship and one for the cruise. Together with the fetch below, this makes
    // the later empty downloads mean removal.
    ASSERT_EQ(editor->filesUploadedSinceSave().size(), 2);
    ASSERT_EQ(shipDocsFetch(skipper, kCruiseFiles, crewList), QByteArray("%PDF-1 crew list"));

    editor->appBar()->backButton()->click();
    AppDialog *question = test::waitForDialog(std::chrono::seconds(20));
    ASSERT_NE(question, nullptr);
    QPushButton *discard = nullptr;
    // The dialog has more than one button, so the wanted one is found by its English label.
    for (QPushButton *button : question->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Discard and go back"))
            discard = button;
    }
    ASSERT_NE(discard, nullptr);
    discard->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
    // Polled because the page may report itself closed before the removals have reached the
    // bucket.
    EXPECT_TRUE(QTest::qWaitFor([this, &newPapers, &crewList] {
        return shipDocsFetch(skipper, kShipPdfs, newPapers).isEmpty()
               && shipDocsFetch(skipper, kCruiseFiles, crewList).isEmpty();
    }));
    // What the stored cruise lists stays.
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, cruise.ship->pathPDF), QByteArray("%PDF-1 old papers"));
    EXPECT_EQ(shipDocsFetch(skipper, kCruiseFiles, cruise.documentPath.at(0)),
              "%PDF-1 " + cruise.documentPath.at(0).toUtf8());
}

// Moves the point of the last good save into another page: the ship editor stores the cruise, so
// the two earlier uploads now belong to the stored cruise and just the third is discarded.
TEST_F(ShipDocumentsBackend, DiscardingKeepsWhatTheShipEditorsSaveStored)
{
    const CruisesData cruise = savedCruiseWithFiles();
    const QString old = cruise.ship->pathPDF;
    CruisesAddChangeScreen *editor = open(cruise);
    // Used in this order: the ship's PDF, the document whose save is refused, and the document
    // added after the ship editor's save.
    picks = {localFile(QStringLiteral("new papers.pdf"), "%PDF-1 new papers"),
             localFile(QStringLiteral("crew list.pdf"), "%PDF-1 crew list"),
             localFile(QStringLiteral("late.pdf"), "%PDF-1 late")};
    run(editor->addShipPdf());
    const QString fresh = editor->cruise().ship->pathPDF;
    {
        // Covers this one save only, since the ship editor's save further down has to succeed.
        RefusedCruiseSaves refused(cruise.id);
        run(editor->addDocument()); // its save is refused; the document stays listed in the editor
    }
    const QString crewList = editor->cruise().documentPath.last();

    // "Edit ship" and back: the ship editor stores the whole cruise, the new files with it.
    const std::shared_ptr<const bool> shipEdited = test::startTracked(editor->editShip());
    // `editShip` ends when the ship editor is left, so it is tracked instead of run to its end,
    // and the page is looked up again on each poll until it is visible.
    QPointer<ShipAddChangeScreen> shipEditor;
    ASSERT_TRUE(QTest::qWaitFor(
        [this, &shipEditor] {
            shipEditor = root->findChild<ShipAddChangeScreen *>();
            return shipEditor && shipEditor->isVisible();
        },
        int(test::scaled(std::chrono::seconds(5)).count())));
    // No field was changed, yet going back still stores the cruise with the two pending uploads.
    shipEditor->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&shipEdited] {
            return *shipEdited;
        },
        int(test::scaled(std::chrono::seconds(20)).count())));
    ASSERT_EQ(storedShipPdf(cruise.ship->id), fresh);
    // Checks for the path inside the text because the two older documents stand in the same list.
    ASSERT_TRUE(storedCruise(cruise.id)[QStringLiteral("documentPath")].toString().contains(crewList));
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, old), QByteArray()) << "the old papers went with that save";
    // The save was made by another page, but the cruise editor must count it as its own good save;
    // otherwise the discard below would delete files the stored cruise lists.
    EXPECT_TRUE(editor->filesUploadedSinceSave().isEmpty());

    // One more upload, then back with the connection down, and "Discard and go back".
    RefusedCruiseSaves refused(cruise.id);
    run(editor->addDocument());
    // The refused save leaves the new entry at the end of the editor's list, so `last()` is the
    // upload that should go.
    const QString late = editor->cruise().documentPath.last();
    editor->appBar()->backButton()->click();
    AppDialog *question = test::waitForDialog(test::scaled(std::chrono::seconds(20)));
    ASSERT_NE(question, nullptr);
    QPushButton *discard = nullptr;
    for (QPushButton *button : question->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Discard and go back"))
            discard = button;
    }
    ASSERT_NE(discard, nullptr);
    discard->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return closed;
        },
        test::scaledMs()));
    // Only the upload since the ship editor's save goes; what the stored cruise lists stays.
    EXPECT_TRUE(QTest::qWaitFor(
        [this, &late] {
            return shipDocsFetch(skipper, kCruiseFiles, late).isEmpty();
        },
        int(test::scaled(std::chrono::seconds(10)).count())));
    // Both were uploaded in this same editor session and still stay, because the ship editor's
    // save stored them.
    EXPECT_EQ(shipDocsFetch(skipper, kShipPdfs, fresh), QByteArray("%PDF-1 new papers"));
    EXPECT_EQ(shipDocsFetch(skipper, kCruiseFiles, crewList), QByteArray("%PDF-1 crew list"));
    EXPECT_EQ(storedShipPdf(cruise.ship->id), fresh);
}

} // namespace
} // namespace velmar
