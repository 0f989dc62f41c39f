// The pictures of a logbook event against the stand-in: uploads while the event dialog is open, removals
// that wait for the dialog's end, and what confirming and closing leave in the table and in storage.
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "cruise_fixture.h"
#include "logbook/special_event_dialog.h"
#include "logbook/special_event_pictures.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// What one run of the event dialog leaves for a test to read. A null `event` counts as the answer
// of a closed dialog only once `done` is true; before that it only means that the dialog is still
// open.
struct EventPicturesOutcome {
    bool done = false;
    LogbookSpecialEvent *event = nullptr;
};

// Every test gets one signed-in user, one fresh event and one shown root. The tests drive the real
// dialog and then compare three views of the same pictures: the tiles in the card, the rows in the
// table and the files in the storage folder.
class EventPicturesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        // The tests look dialogs up by their English titles and compare English labels, so the
        // language must be fixed before a dialog is built.
        AppState::instance().texts.fill(AppLanguages::en);
        // A static switch that outlives the fixture, which is why TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        ASSERT_TRUE(files.isValid());
        skipper = signUp("event-pictures-skipper", QStringLiteral("Ana"));
        actAs(skipper);
        event = LogbookSpecialEvent::initDefaults();
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        // Closes from the topmost dialog down, for a test that stopped at a failed assertion with
        // a question still lying over the event dialog. The coroutine started by openEvent writes
        // into members of this fixture, so it has to end before they are destroyed.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // A picture file `name` (may hold a sub-folder) in the test's folder.
    QString pictureFile(const QString &name)
    {
        const QString path = files.filePath(name);
        // QFile does not create missing folders, so a name like "elsewhere/bow.jpg" needs its
        // parent first. Such names give two different files with the same file name.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The QFile flushes and closes when it goes out of scope, so the file is complete once the
        // caller has the path.
        out.write(test::markedJpeg(QSize(60, 40)));
        return path;
    }

    // Starts the dialog without waiting for its end and returns when its stored pictures are
    // loaded, or null when no event dialog appears. The answer arrives later in `outcome`, which
    // ended() waits for.
    SpecialEventDialog *openEvent()
    {
        // A test may open the dialog several times; without the reset, ended() would return at
        // once on the `done` of the previous run.
        outcome = EventPicturesOutcome();
        // The lambda captures nothing and gets everything as parameters: parameters are kept in
        // the coroutine's frame, while captures would vanish with the temporary lambda at the end
        // of this statement.
        startDetached([](QWidget *context, LogbookSpecialEvent *event, EventPicturesOutcome *out) -> QCoro::Task<> {
            auto shown = showSpecialEventDialog(context, CruisesData(), event);
            // `event` is written before `done`, so a test that has seen `done` reads the final
            // answer.
            out->event = co_await std::move(shown);
            out->done = true;
        }(root.get(), &event, &outcome));
        auto *dialog = qobject_cast<SpecialEventDialog *>(test::waitForDialog());
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            // Pictures load after the dialog is shown. Tiles read before that could lack the ones
            // already stored with the event.
            EXPECT_TRUE(QTest::qWaitFor(
                [dialog] {
                    return dialog->picturesController()->loaded();
                },
                int(test::scaled(std::chrono::seconds(10)).count())));
        }
        return dialog;
    }

    // The add button with the file chooser answering `names`; returns once the upload has ended.
    void upload(SpecialEventDialog *dialog, const QStringList &names)
    {
        QStringList paths;
        for (const QString &name : names) {
            paths << pictureFile(name);
        }
        // Takes the place of the file chooser, so the click below gets its paths without a system
        // window.
        setFilePickPrompter([paths](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
            co_return paths;
        });
        SpecialEventPicturesCard *card = dialog->picturesCard();
        ASSERT_TRUE(card->addButton()->isEnabled());
        card->addButton()->click();
        // The click has to start the upload before it returns; otherwise the wait below would
        // succeed at once without having waited for anything. This also holds for a choice from
        // which nothing is uploaded in the end, such as a name that is already attached.
        ASSERT_TRUE(card->uploading());
        ASSERT_TRUE(QTest::qWaitFor(
            [card] {
                return !card->uploading();
            },
            int(test::scaled(std::chrono::seconds(20)).count())));
    }

    // Waits for the coroutine of the latest openEvent to finish; false when the time runs out, so
    // callers assert on it.
    bool ended()
    {
        return QTest::qWaitFor(
            [this] {
                return outcome.done;
            },
            int(test::scaled(std::chrono::seconds(20)).count()));
    }

    // The remove badge of the picture named `name`, answered with the button `answer` of the question.
    void removePicture(SpecialEventDialog *dialog, const QString &name, const char *answer)
    {
        for (EventPictureTile *tile : dialog->picturesCard()->tiles()) {
            if (tile->toolTip() == name) {
                tile->removeBadge()->click();
                // Looked up by title because the event dialog underneath is an open dialog as
                // well.
                AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"));
                ASSERT_NE(question, nullptr);
                question->findChild<QPushButton *>(QLatin1String(answer))->click();
                // The question is gone once the event dialog is the topmost one again.
                ASSERT_TRUE(QTest::qWaitFor(
                    [dialog] {
                        return test::shownDialog() == dialog;
                    },
                    test::scaledMs()));
                // Lets the event loop run a little longer, so the card can act on the answer
                // before the caller reads the tiles.
                QTest::qWait(5);
                // Leaves the loop at once, since a confirmed removal takes this tile out of the
                // card.
                return;
            }
        }
        ADD_FAILURE() << "no picture " << name.toStdString();
    }

    // The query asks for no order, so the names are sorted here and expected lists must be
    // alphabetical: "deck.jpg" stands between "bow.jpg" and "stern.jpg" even when it was added
    // last.
    [[nodiscard]] QStringList rowNames() const
    {
        QStringList names;
        for (const QJsonValue &row :
             stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + event.id)) {
            names << row[QStringLiteral("name")].toString();
        }
        names.sort();
        return names;
    }

    // The folder is named after the event's id. The files in it carry their storage names and not
    // the names the user sees, so most checks compare only the number of files.
    [[nodiscard]] QStringList fileNames() const
    {
        QStringList names;
        // runTask returns only when the task has ended, so a pointer to the local list is valid
        // for as long as the coroutine uses it.
        test::runTask([](QString folder, QStringList *out) -> QCoro::Task<> {
            *out = co_await DatabaseBackendSupabase::instance().storageFolderFileNames(
                SpecialEventPicturesController::kBucket, folder);
        }(event.id, &names));
        return names;
    }

    // Keeps the order of the card, where new pictures come last, unlike the sorted rowNames.
    static QStringList tileNames(SpecialEventDialog *dialog)
    {
        QStringList names;
        for (const EventPictureTile *tile : dialog->picturesCard()->tiles()) {
            names << tile->toolTip();
        }
        return names;
    }

    // Two pictures stored with the event through a confirmed dialog.
    void storeTwoPictures()
    {
        SpecialEventDialog *dialog = openEvent();
        ASSERT_NE(dialog, nullptr);
        upload(dialog, {QStringLiteral("bow.jpg"), QStringLiteral("stern.jpg")});
        dialog->saveButton()->click();
        ASSERT_TRUE(ended());
        ASSERT_EQ(event.pictureCount, 2);
        ASSERT_EQ(rowNames(), QStringList({"bow.jpg", "stern.jpg"}));
        ASSERT_EQ(fileNames().size(), 2);
    }

    QTemporaryDir files;
    Account skipper;
    // The dialog gets the address of this member and returns the same pointer when confirmed, so
    // the event must outlive every dialog opened on it.
    LogbookSpecialEvent event;
    std::unique_ptr<MainApp> root;
    EventPicturesOutcome outcome;
};

TEST_F(EventPicturesBackend, UploadsStayOnConfirmAndGoAgainOnClose)
{
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "closed");
        // Starts each round from a fresh event, so that no picture count is carried from one round
        // into the next.
        event = LogbookSpecialEvent::initDefaults();
        SpecialEventDialog *dialog = openEvent();
        ASSERT_NE(dialog, nullptr);
        upload(dialog, {QStringLiteral("bow.jpg"), QStringLiteral("stern.jpg")});
        EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg", "stern.jpg"}));
        EXPECT_EQ(dialog->picturesCard()->headerLabel()->text(), QStringLiteral("Event pictures (2)"));
        // The dialog's own count follows the tiles at once, while the count in the event changes
        // only on confirmation: after closing it is still 0.
        EXPECT_EQ(dialog->pictureCount(), 2);
        // Stored at once, before the dialog's end.
        EXPECT_EQ(rowNames(), QStringList({"bow.jpg", "stern.jpg"}));
        EXPECT_EQ(fileNames().size(), 2);

        (confirm ? dialog->saveButton() : dialog->closeButton())->click();
        ASSERT_TRUE(ended());
        // Confirming returns the very event that was passed in, closing returns null.
        EXPECT_EQ(outcome.event, confirm ? &event : nullptr);
        EXPECT_EQ(event.pictureCount, confirm ? 2 : 0);
        // Read right after `done` with no further wait, so a closed dialog must have deleted its
        // uploaded rows and files before it gives its answer.
        EXPECT_EQ(rowNames(), confirm ? QStringList({"bow.jpg", "stern.jpg"}) : QStringList());
        EXPECT_EQ(fileNames().size(), confirm ? 2 : 0);
    }
}

TEST_F(EventPicturesBackend, ARunningUploadHoldsTheDialogOpen)
{
    SpecialEventDialog *dialog = openEvent();
    ASSERT_NE(dialog, nullptr);
    const QString path = pictureFile(QStringLiteral("bow.jpg"));
    // Set up by hand because upload() returns only after the upload has ended, and this test has
    // to act in the middle of it.
    setFilePickPrompter([path](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{path};
    });
    SpecialEventPicturesCard *card = dialog->picturesCard();
    card->addButton()->click();
    ASSERT_TRUE(card->uploading());
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    // Escape is a third way out beside the two disabled buttons and has to be ignored as well
    // while the upload runs.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor(
        [card] {
            return !card->uploading();
        },
        int(test::scaled(std::chrono::seconds(20)).count())));
    EXPECT_FALSE(outcome.done) << "the upload it would have left behind is known to the dialog";
    EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg"}));
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    // With the upload finished, closing works again and takes back the row and the file.
    dialog->closeButton()->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(rowNames(), QStringList());
    EXPECT_EQ(fileNames(), QStringList());
}

TEST_F(EventPicturesBackend, ARemovalAsksAndWaitsForTheConfirmation)
{
    // The pictures must come from an earlier, confirmed dialog: closing the next one would delete
    // its own uploads in any case and prove nothing about removals.
    storeTwoPictures();

    SpecialEventDialog *dialog = openEvent();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg", "stern.jpg"}));
    // The question, and "cancel" keeps the picture.
    dialog->picturesCard()->tiles().first()->removeBadge()->click();
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(test::dialogTexts(question).message, QStringLiteral("Remove this picture from the event?"));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("cancel"));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Delete"));
    question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [dialog] {
            return test::shownDialog() == dialog;
        },
        test::scaledMs()));
    EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg", "stern.jpg"}));

    // Removed, then closed: nothing is deleted, and the next opening shows it again.
    removePicture(dialog, QStringLiteral("bow.jpg"), "confirmButton");
    EXPECT_EQ(tileNames(dialog), QStringList({"stern.jpg"}));
    // The removal is so far only noted in the dialog: tiles and count drop to one, while the table
    // still has both rows.
    EXPECT_EQ(dialog->pictureCount(), 1);
    EXPECT_EQ(rowNames(), QStringList({"bow.jpg", "stern.jpg"}));
    dialog->closeButton()->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(event.pictureCount, 2);
    EXPECT_EQ(rowNames(), QStringList({"bow.jpg", "stern.jpg"}));
    EXPECT_EQ(fileNames().size(), 2);

    dialog = openEvent();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg", "stern.jpg"}));

    // Removing all and confirming deletes rows and files.
    removePicture(dialog, QStringLiteral("bow.jpg"), "confirmButton");
    removePicture(dialog, QStringLiteral("stern.jpg"), "confirmButton");
    EXPECT_TRUE(dialog->picturesCard()->emptyLabel()->isVisible());
    dialog->saveButton()->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(outcome.event, &event);
    EXPECT_EQ(event.pictureCount, 0);
    EXPECT_EQ(rowNames(), QStringList());
    EXPECT_EQ(fileNames(), QStringList());
}

TEST_F(EventPicturesBackend, AFileNamedLikeAnAttachedPictureUploadsNothing)
{
    storeTwoPictures();
    SpecialEventDialog *dialog = openEvent();
    ASSERT_NE(dialog, nullptr);
    // Pictures are matched by file name without the folder, so "elsewhere/bow.jpg" counts as the
    // attached "bow.jpg" and is skipped, while "deck.jpg" from the same choice is uploaded.
    upload(dialog, {QStringLiteral("elsewhere/bow.jpg"), QStringLiteral("deck.jpg")});
    EXPECT_EQ(tileNames(dialog), QStringList({"bow.jpg", "stern.jpg", "deck.jpg"}));
    EXPECT_EQ(rowNames(), QStringList({"bow.jpg", "deck.jpg", "stern.jpg"}));
    EXPECT_EQ(fileNames().size(), 3);

    // The same name again, alone: nothing is uploaded and nothing changes.
    upload(dialog, {QStringLiteral("again/deck.jpg")});
    // Lists only what this dialog uploaded: "bow.jpg" and "stern.jpg" were loaded with the event,
    // which leaves "deck.jpg".
    EXPECT_EQ(dialog->picturesController()->uploaded().size(), 1);
    EXPECT_EQ(fileNames().size(), 3);
    dialog->saveButton()->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(event.pictureCount, 3);
}

TEST_F(EventPicturesBackend, UploadedFilesWhoseRowsAreRefusedAreRemovedAgain)
{
    // Rows written in another user's name are refused, the files themselves are stored.
    AppState::instance().user.id = newId();
    // Makes sure the entry looked for at the end was logged by this test.
    AppState::instance().logger().clearHistory();
    SpecialEventDialog *dialog = openEvent();
    ASSERT_NE(dialog, nullptr);
    upload(dialog, {QStringLiteral("bow.jpg")});
    AppDialog *notice = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
    test::pressClose(notice);
    EXPECT_TRUE(dialog->picturesCard()->tiles().isEmpty());
    // The failed picture must not stay listed as uploaded either, since its file is already
    // deleted.
    EXPECT_TRUE(dialog->picturesController()->uploaded().isEmpty());
    EXPECT_EQ(rowNames(), QStringList());
    EXPECT_EQ(fileNames(), QStringList()) << "no file is left that no row names";
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        logged = logged || entry.message.startsWith(QStringLiteral("SpecialEventPicturesCard - _upload: "));
    }
    EXPECT_TRUE(logged);
}

TEST_F(EventPicturesBackend, APictureWhoseRowCannotBeDeletedKeepsItsFile)
{
    // A file in the event's folder whose row was never written: the row's delete reaches nothing.
    PicturesData picture = PicturesData::empty();
    picture.userId = skipper.id;
    picture.name = QStringLiteral("orphan.jpg");
    // The storage name is built from the picture's id, and the same name forms the object path of
    // the upload below.
    picture.nameUuid = picture.id + QStringLiteral(".jpg");
    picture.storageId = event.id;
    picture.storageName = SpecialEventPicturesController::kBucket;
    // Uploads through the storage client directly, past the controller, which would have written a
    // row too.
    test::runTask([](SupabaseClient *client, QString path) -> QCoro::Task<> {
        StorageFileOptions options;
        options.contentType = QStringLiteral("image/jpeg");
        co_await client->storage()
            .from(SpecialEventPicturesController::kBucket)
            .upload(path, test::markedJpeg(QSize(8, 8)), options);
    }(skipper.client.get(), storageObjectPath(picture.storageId, picture.nameUuid)));
    ASSERT_EQ(fileNames(), QStringList({picture.nameUuid}));

    AppState::instance().logger().clearHistory();
    auto controller = std::make_shared<SpecialEventPicturesController>(event.id);
    // Stands in for loading from the table, which could not find this picture as it has no row.
    controller->setLoadedPictures({picture});
    ASSERT_TRUE(controller->remove(picture.id));
    // remove() only marks the picture; the deletion happens here. The file may go only after its
    // row is really gone, or a remaining row would name a file that no longer exists.
    test::runTask(controller->commit(root.get()));
    EXPECT_EQ(fileNames(), QStringList({picture.nameUuid})) << "the file stays while no row is gone";
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        logged =
            logged || entry.message.startsWith(QStringLiteral("SpecialEventPicturesController - _deletePicture: "));
    }
    EXPECT_TRUE(logged);
    // A failed deletion is logged and dropped from the list, so another commit would not try it
    // again.
    EXPECT_TRUE(controller->removed().isEmpty());
}

} // namespace
} // namespace velmar
