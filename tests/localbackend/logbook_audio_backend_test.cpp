// Audio notes of the logbook entry editor against the stand-in: a note recorded and then recorded again
// leaves one stored object, the entry's save names it, and another crew member plays it; an upload the
// server refuses keeps the old note; deleting removes the object and the save clears the entry's fields.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "cruise_fixture.h"
#include "cruises/pictures_data.h"
#include "logbook/audio_note_player.h"
#include "logbook/logbook_entry_editor.h"
#include "platform/async/async.h"
#include "platform/files/local_files.h"
#include "platform/media/audio_player.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>

#include <deque>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// What the editor's players were asked to play.
class AudioBackendPlayer final : public AudioPlayer
{
public:
    // The list belongs to the fixture and is only borrowed, so it must outlive the player.
    explicit AudioBackendPlayer(QList<QUrl> *played)
        : m_played(played)
    {
    }

    // Notes the source and plays nothing, so the tests need no sound device and can compare the
    // exact URL.
    void play(const QUrl &source) override { m_played->append(source); }

    void pause() override {}

    void seek(qint64) override {}

private:
    QList<QUrl> *m_played;
};

// Opens the real entry editor on a shown root and replaces just the two ends that need hardware:
// the recorder dialog, which hands out prepared files, and the audio player, which writes down
// what it is given. Storage and table calls go to the backend. A test usually runs savedEntry,
// fills `recordings`, then openEditor, pressAudio and leave.
class LogbookAudioBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // A process-wide switch, so TearDown has to turn it on again for the tests that follow.
        Navigator::setTransitionsEnabled(false);
        // Pins the language, because one test compares a dialog title with its English text.
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        // Each player made by the factory appends to the same list, so plays from different cards
        // end up in one sequence. The factory holds `this` and must be called only while the
        // fixture lives.
        setAudioPlayerFactory([this] {
            return std::make_unique<AudioBackendPlayer>(&played);
        });
        skipper = signUp("audio-skipper", QStringLiteral("Ana"));
        crew = signUp("audio-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(skipper, QStringLiteral("Audio note cruise"), {&crew});
        cruise.hasSkipperRights = true;
        cruise.polylineRoutes = QList<RoutePolyline>();
        // The cruise has to be stored before an entry or an audio file can refer to it, since the
        // rights to both hang on its crew.
        save(skipper, cruise);
        root = test::showRoot(QSize(900, 800));
        // A plain page below the editor: it serves as the context the editor is opened from and
        // stays behind when the editor is left.
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    void TearDown() override
    {
        // Closes one dialog per round until none is shown, so that a test which stopped halfway
        // does not leave one open over the root when that is closed.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        for (const QString &path : std::as_const(recorded)) {
            // The editor may already have removed a recording, as the refused upload shows.
            // Removing a missing file just returns false, which is ignored here.
            QFile::remove(path);
        }
        Navigator::setTransitionsEnabled(true);
        // The base class comes last, mirroring SetUp, so the window is closed while the backend
        // fixture is still in place.
        SingletonBackend::TearDown();
    }

    // A recording as the dialog hands it over: a new file of the private folder, named by a UUID.
    AudioNoteResult recording(const QByteArray &sound, qint64 durationMs)
    {
        AudioNoteResult result;
        // The file name matters beyond this folder: the tests expect the stored object and the
        // entry's audioName to carry it unchanged. A new id for each recording keeps a second note
        // from having the same name as the first.
        result.path = privateTempFolder() + QLatin1Char('/') + newId() + QStringLiteral(".m4a");
        result.durationMs = durationMs;
        QFile file(result.path);
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sound);
        // Remembered for TearDown, whether or not the note is ever used by the editor.
        recorded << result.path;
        return result;
    }

    // Starts the editor without waiting for it to finish and returns the page it pushed, or null
    // when none is found, which is why callers assert on the result. The outcome arrives later in
    // `result`, when the page is left.
    LogbookEntryAddChangeScreen *openEditor(LogbookData entry)
    {
        // The editor works on this element through a pointer and changes it in place. A deque
        // keeps the addresses of its elements when another is appended, so entries of earlier
        // openings stay valid; a vector could move them.
        entries.push_back(std::move(entry));
        // Cleared so that leave() waits for this opening and does not take the outcome of an
        // earlier one.
        result.reset();
        LogbookEntryEditorOptions options;
        // Takes the place of the recorder dialog: each call hands out the next prepared recording,
        // and an empty queue answers like a dialog closed without a note.
        options.audioRecorderDialog = [this](QWidget *) -> QCoro::Task<std::optional<AudioNoteResult>> {
            if (recordings.empty()) {
                co_return std::nullopt;
            }
            // Copied before the pop, which destroys the element the reference would point to.
            const AudioNoteResult next = recordings.front();
            recordings.pop_front();
            co_return next;
        };
        // What the coroutine needs comes in as parameters, not captures. The lambda object is gone
        // at the end of this statement, while parameters are kept in the coroutine's own frame
        // until it finishes. The raw pointers refer to fixture members, or to an element of one,
        // and so remain valid.
        startDetached([](QWidget *context,
                         CruisesData *cruise,
                         LogbookData *edited,
                         LogbookEntryEditorOptions options,
                         std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await openLogbookEntryEditor(context, cruise, edited, std::move(options));
        }(opener, &cruise, &entries.back(), options, &result));
        // The page of an earlier opening may still wait for its deletion.
        const QPointer<LogbookEntryAddChangeScreen> previous = screen;
        screen = nullptr;
        // The page is looked up right after the start, so the editor must have pushed it before it
        // first suspends. The previous page is passed over, as it may still be among the root's
        // children.
        for (LogbookEntryAddChangeScreen *candidate : root->findChildren<LogbookEntryAddChangeScreen *>()) {
            if (candidate != previous) {
                screen = candidate;
            }
        }
        return screen;
    }

    // Clicks `button` and waits until the editor is done with the audio note.
    void pressAudio(QToolButton *button)
    {
        ASSERT_NE(button, nullptr);
        // The click only starts the work; recording, upload and removal of an old object go on in
        // the event loop.
        button->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                // `screen` becomes null when the page is deleted, which ends the wait instead of
                // touching a dead object.
                return screen == nullptr || !screen->audioBusy();
            },
            int(test::scaled(std::chrono::seconds(20)).count())));
    }

    void leave()
    {
        // Leaves the way a user does, through the back button, since this is the path that saves
        // the entry.
        screen->appBar()->backButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                // Filled by the coroutine started in openEditor once the editor has returned.
                // After this the stored row can be read without racing the save.
                return result.has_value();
            },
            int(test::scaled(std::chrono::seconds(20)).count())));
    }

    // The names of the objects in the entry's folder of the bucket, as `account` lists them.
    static QStringList audioObjects(const Account &account, const QString &entryId)
    {
        // Uses the given account's own client, so the listing is subject to that account's rights
        // and not to those of whoever is acting at the moment.
        QStringList names;
        test::runTask([](SupabaseClient *client, QString folder, QStringList *names) -> QCoro::Task<> {
            const QList<StorageFileObject> listed = co_await client->storage().from(kLogbookAudioBucket).list(folder);
            for (const StorageFileObject &object : listed) {
                *names << object.name;
            }
        }(account.client.get(), entryId, &names));
        return names;
    }

    static QByteArray audioBytes(const Account &account, const QString &path)
    {
        // Empty bytes are the starting value, so comparing with the exact sound also shows that
        // the download took place.
        QByteArray bytes;
        test::runTask([](SupabaseClient *client, QString path, QByteArray *bytes) -> QCoro::Task<> {
            *bytes = co_await client->storage().from(kLogbookAudioBucket).download(path);
        }(account.client.get(), path, &bytes));
        return bytes;
    }

    static QJsonObject storedEntry(const QString &id)
    {
        const QJsonArray rows = stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + id);
        // A missing row gives an empty object, in which names read as empty and numbers as 0. A
        // test that expects just those values must check first that the row exists.
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // A saved entry of today, written as the crew member.
    LogbookData savedEntry()
    {
        // The crew member stays the acting account after the return, and the tests open the editor
        // on that basis.
        actAs(crew);
        LogbookData entry = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 0.0, 0.0);
        bool saved = false;
        test::runTask([](LogbookData entry, bool *saved) -> QCoro::Task<> {
            *saved = co_await LogbookData::logbookDataSaveAndChange(nullptr, entry);
        }(entry, &saved));
        // Does not stop the test by itself; later checks on the stored entry would fail as well.
        EXPECT_TRUE(saved);
        return entry;
    }

    Account skipper;
    Account crew;
    CruisesData cruise;
    std::deque<LogbookData> entries;
    // The notes the replaced recorder will hand out, front first. Two entries make it possible to
    // record twice in one opening.
    std::deque<AudioNoteResult> recordings;
    QStringList recorded;
    QList<QUrl> played;
    std::unique_ptr<MainApp> root;
    QWidget *opener = nullptr;
    // Guarded, because the page is deleted after it has been left and the tests still look at it
    // while waiting.
    QPointer<LogbookEntryAddChangeScreen> screen;
    // Empty while the editor is open, then what it returned; leave() depends on this difference.
    std::optional<bool> result;
};

// Follows one note through its whole life: recorded, replaced, saved on leaving, and fetched by
// another member.
TEST_F(LogbookAudioBackend, ANoteRecordedAgainLeavesOneObjectThatTheEntryNamesAndTheCrewPlays)
{
    const LogbookData day = savedEntry();
    const AudioNoteResult first = recording("first note", 3000);
    const AudioNoteResult second = recording("second note", 1400);
    recordings = {first, second};
    ASSERT_NE(openEditor(day), nullptr);
    // An entry without a note has no player card, only the record button.
    EXPECT_EQ(screen->audioNotePlayer(), nullptr);

    pressAudio(screen->recordAudioButton());
    const QString firstName = QFileInfo(first.path).fileName();
    EXPECT_EQ(entries.back().audioName, firstName);
    EXPECT_EQ(entries.back().audioDurationMs, 3000);
    // Comparing the complete list, not just looking for the name, also rules out stray objects in
    // the folder.
    EXPECT_EQ(audioObjects(crew, day.id), QStringList{firstName});
    // Guarded because the card is replaced by the next recording and may be deleted then.
    const QPointer<AudioNotePlayer> firstCard = screen->audioNotePlayer();
    ASSERT_NE(firstCard, nullptr);
    EXPECT_EQ(firstCard->timeText(), QStringLiteral("00:00 / 00:03"));

    pressAudio(firstCard->recordButton());
    const QString secondName = QFileInfo(second.path).fileName();
    EXPECT_EQ(entries.back().audioName, secondName);
    EXPECT_EQ(entries.back().audioDurationMs, 1400);
    // Exactly one name: the new object is there and the first one was removed with it.
    EXPECT_EQ(audioObjects(crew, day.id), QStringList{secondName});
    // A new note, a new card.
    ASSERT_NE(screen->audioNotePlayer(), nullptr);
    // Holds whether the old card still exists or was deleted, in which case the guarded pointer is
    // null and the new card is not.
    EXPECT_NE(screen->audioNotePlayer(), firstCard.data());
    // 1400 ms is shown as one second, while the entry keeps the exact 1400.
    EXPECT_EQ(screen->audioNotePlayer()->timeText(), QStringLiteral("00:00 / 00:01"));

    leave();
    const QJsonObject row = storedEntry(day.id);
    EXPECT_EQ(row[QStringLiteral("audioName")].toString(), secondName);
    EXPECT_EQ(row[QStringLiteral("audioDurationMs")].toInteger(), 1400);

    // Another member of the crew opens the stored entry and plays the note from a copy of the object.
    actAs(skipper);
    // The entry as it was before any note, given just the two audio fields from the stored row.
    // The card can thus only come from what the save wrote.
    LogbookData reread = day;
    reread.audioName = row[QStringLiteral("audioName")].toString();
    reread.audioDurationMs = row[QStringLiteral("audioDurationMs")].toInteger();
    ASSERT_NE(openEditor(reread), nullptr);
    AudioNotePlayer *card = screen->audioNotePlayer();
    ASSERT_NE(card, nullptr);
    card->playButton()->click();
    // The object has to be copied to a local file before it can play, so the state changes some
    // time after the click.
    ASSERT_TRUE(QTest::qWaitFor(
        [card] {
            return card->playing();
        },
        int(test::scaled(std::chrono::seconds(20)).count())));
    ASSERT_TRUE(card->localFile().has_value());
    EXPECT_EQ(played.last(), QUrl::fromLocalFile(*card->localFile()));
    QFile copy(*card->localFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The content shows that the copy comes from the second object, which the name alone would not
    // prove.
    EXPECT_EQ(copy.readAll(), QByteArray("second note"));
}

// The new object must be stored before the old one is given up. The test makes the upload fail and
// then checks that the entry, the card and the stored object are those from before.
TEST_F(LogbookAudioBackend, AnUploadTheServerRefusesKeepsTheOldNote)
{
    LogbookData day = savedEntry();
    const AudioNoteResult old = recording("old note", 2000);
    const QString oldName = QFileInfo(old.path).fileName();
    recordings = {old};
    ASSERT_NE(openEditor(day), nullptr);
    pressAudio(screen->recordAudioButton());
    leave();
    ASSERT_EQ(audioObjects(crew, day.id), QStringList{oldName});
    // Taken back from the editor's own element, so it now carries the name and duration of the old
    // note and the next opening shows a card.
    day = entries.back();

    // Somebody who does not sail in the cruise: the folder is the cruise's, so the server refuses the upload.
    const Account outsider = signUp("audio-outsider", QStringLiteral("Cy"));
    actAs(outsider);
    const AudioNoteResult refused = recording("refused note", 1000);
    recordings = {refused};
    ASSERT_NE(openEditor(day), nullptr);
    ASSERT_NE(screen->audioNotePlayer(), nullptr);
    // Clicked directly and not through pressAudio, because a failure dialog is expected and has to
    // be closed before the wait for the editor to finish.
    screen->audioNotePlayer()->recordButton()->click();
    AppDialog *failure = test::waitForDialog();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(test::dialogTexts(failure).title, QStringLiteral("Save failed"));
    test::pressClose(failure);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        // Closing the dialog lets the editor go on; the state is compared once it reports that it
        // is done.
        return !screen->audioBusy();
    }));

    EXPECT_EQ(entries.back().audioName, oldName);
    EXPECT_EQ(entries.back().audioDurationMs, 2000);
    ASSERT_NE(screen->audioNotePlayer(), nullptr);
    // The local recording is cleaned up even though its upload failed.
    EXPECT_FALSE(QFile::exists(refused.path));
    EXPECT_EQ(audioObjects(crew, day.id), QStringList{oldName});
    // Read as the crew member, who has access to the folder. The content is compared too, since a
    // file overwritten under the same name would pass the listing.
    EXPECT_EQ(audioBytes(crew, storageObjectPath(day.id, oldName)), QByteArray("old note"));
}

// The object goes as soon as the delete button is pressed, the stored row is changed on leaving.
// The test checks the two moments separately.
TEST_F(LogbookAudioBackend, DeletingRemovesTheObjectAndLeavingSavesTheEntryWithoutANote)
{
    const LogbookData day = savedEntry();
    recordings = {recording("note", 2600)};
    ASSERT_NE(openEditor(day), nullptr);
    pressAudio(screen->recordAudioButton());
    ASSERT_NE(screen->audioNotePlayer(), nullptr);
    ASSERT_EQ(audioObjects(crew, day.id).size(), 1);

    pressAudio(screen->audioNotePlayer()->deleteButton());
    // The entry in memory is cleared already, before anything is saved.
    EXPECT_EQ(entries.back().audioName, QString());
    EXPECT_EQ(entries.back().audioDurationMs, 0);
    EXPECT_TRUE(audioObjects(crew, day.id).isEmpty());
    EXPECT_EQ(screen->audioNotePlayer(), nullptr);
    // With the card gone, the editor offers the record button again, as for an entry that never
    // had a note.
    EXPECT_NE(screen->recordAudioButton(), nullptr);

    leave();
    const QJsonObject row = storedEntry(day.id);
    // Needed for the two checks below: a missing row would also read as an empty name and 0 and
    // let them pass.
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row[QStringLiteral("audioName")].toString(), QString());
    EXPECT_EQ(row[QStringLiteral("audioDurationMs")].toInteger(), 0);
}

} // namespace
} // namespace velmar
