// The logbook entry editor against the stand-in: leaving stores the entry and only then deletes the pictures
// of the events removed from it; the date change refuses a day that holds another entry of the cruise, and
// takes the entry's events and radio messages along to the day it moves to; and an event's picture removal
// keeps to the event's own folder and rows.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/time_picker.h"
#include "cruise_fixture.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_entry_editor.h"
#include "platform/async/async.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <deque>

namespace velmar
{

// The application's network access manager (platform/http/http_client.h, whose reply type the stand-in's
// own headers in this folder's build name too).
QNetworkAccessManager &networkAccessManager();

namespace
{

using namespace cruise_fixture;

// FF D8 FF E0 is how a JPEG file begins, matching the image/jpeg content type sent with the
// upload; the rest is plain text. The space after \xE0 matters: a hex escape swallows every hex
// digit that follows it, so "\xE0entry" would take the "e" of "entry" into the escape.
const QByteArray kEditorJpeg = "\xFF\xD8\xFF\xE0 entry picture";
const QString kEditorBucket = QStringLiteral("logbookPictures");

// Runs a coroutine to its end from plain test code and hands back what it returned. T has to be
// default-constructible, and a task that never delivers a value yields that default, so a bool
// reads as false and the caller's ASSERT_TRUE fails.
template <typename T>
T editorAwaited(QCoro::Task<T> task)
{
    T result{};
    // The task and the result pointer go in as parameters, not captures: parameters are kept in
    // the coroutine's frame, while captures would sit in a temporary lambda that is gone after
    // this statement. `result` is a local, so this relies on runTask returning after the coroutine
    // has ended.
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

// Signs up a skipper and a crew member who share one cruise, shows an application window and opens
// the editor in it. A test prepares rows and files with store(), calls open(), works on `screen`,
// leaves through the back button and calls waitClosed() before it looks at the backend. `answered`
// records the replies meanwhile, so that a test can check their order as well as the final state.
class LogbookEntryEditorBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        skipper = signUp("entry-skipper", QStringLiteral("Ana"));
        crew = signUp("entry-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(skipper, QStringLiteral("Logbook editor cruise"), {&crew});
        cruise.hasSkipperRights = true;
        cruise.polylineRoutes = QList<RoutePolyline>();
        save(skipper, cruise);
        // Every answer of the backend, in the order they came: "POST /rest/v1/logbookData" and the like.
        QObject::connect(
            &networkAccessManager(), &QNetworkAccessManager::finished, &watcher, [this](QNetworkReply *reply) {
                // A request sent as a custom verb reports CustomOperation, which names no method,
                // so the attribute is read first. It is empty for plain get, post and delete
                // calls, and then the switch supplies the verb.
                QByteArray verb = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
                if (verb.isEmpty()) {
                    switch (reply->operation()) {
                    case QNetworkAccessManager::GetOperation:
                        verb = "GET";
                        break;
                    case QNetworkAccessManager::PostOperation:
                        verb = "POST";
                        break;
                    case QNetworkAccessManager::DeleteOperation:
                        verb = "DELETE";
                        break;
                    default:
                        verb = "OTHER";
                        break;
                    }
                }
                // path() leaves out the query, so a filtered delete is logged as "DELETE
                // /rest/v1/picturesData" whatever its filter, and tests can look for fixed
                // strings.
                answered << verb + ' ' + reply->url().path().toUtf8();
            });
        root = test::showRoot(QSize(900, 800));
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    // Takes things down from the top: dialogs, then the window with its pages, then the global
    // hooks, and the base class last. The loop ends once no dialog is shown, so pressClose has to
    // really close the one it is given.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        // The prompters are global, and one of them refers to a local variable of its test that no
        // longer exists here. Clearing them keeps the next test from calling into it.
        setDatePickPrompter({});
        setTimePickPrompter({});
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Opens the editor on its own copy of `entry` and returns the page once its pictures are read,
    // or null if no page appeared. The caller's object stays as it was; edits show up in
    // entries.back().
    LogbookEntryAddChangeScreen *open(LogbookData entry)
    {
        // The editor works on this element through a pointer until it closes. A deque leaves its
        // elements in place on push_back, where a vector could move them and leave the pointer
        // dangling.
        entries.push_back(std::move(entry));
        // Without the reset, waitClosed() would take the value of an earlier editor for this one
        // and return at once.
        result.reset();
        // Detached, because the coroutine ends when the editor closes, and the test has to press
        // the buttons that close it. What it points to are members of the fixture, which outlive
        // the call.
        startDetached(
            [](QWidget *context, CruisesData *cruise, LogbookData *edited, std::optional<bool> *out) -> QCoro::Task<> {
                *out = co_await openLogbookEntryEditor(context, cruise, edited);
            }(opener, &cruise, &entries.back(), &result));
        // The page is pushed before the opener first waits; its pictures are read once events run.
        screen = root->findChild<LogbookEntryAddChangeScreen *>();
        if (screen != nullptr) {
            // The spy has to exist before events run again, or the signal could pass unseen.
            // wait() reports just signals that arrive while it runs, hence the look at the count
            // first.
            QSignalSpy loaded(screen.data(), &LogbookEntryAddChangeScreen::picturesLoaded);
            EXPECT_TRUE(loaded.count() > 0 || loaded.wait(int(test::scaled(std::chrono::seconds(10)).count())));
        }
        return screen;
    }

    // Returns when the editor's coroutine has delivered its value, which comes after the leaving
    // and its backend work. A timeout is recorded as a failure but ends this helper alone; the
    // test goes on with its next line.
    void waitClosed()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return result.has_value();
            },
            int(test::scaled(std::chrono::seconds(20)).count())));
    }

    // Builds the picture in memory and stores nothing. The file name comes from the picture's id,
    // so two pictures in one folder, both called deck.jpg, still get separate files. `folder` is
    // the id of whatever the picture belongs to: an entry, an event or a cruise.
    [[nodiscard]] PicturesData pictureOf(const Account &owner, const QString &folder, const QString &bucket) const
    {
        PicturesData picture = PicturesData::empty();
        picture.userId = owner.id;
        picture.userName = owner.name;
        picture.name = QStringLiteral("deck.jpg");
        picture.nameUuid = picture.id + QStringLiteral(".jpg");
        picture.storageId = folder;
        picture.storageName = bucket;
        return picture;
    }

    // Stores `picture`'s row and file as `owner`.
    static void store(const Account &owner, const PicturesData &picture)
    {
        // The row is saved as the acting account, the file through the owner's client. The owner
        // stays the acting account afterwards, so a test that continues as somebody else has to
        // call actAs again.
        actAs(owner);
        ASSERT_TRUE(editorAwaited(PicturesData::picturesDataSaveAndChange(nullptr, {picture}, picture.storageId)));
        // Set after the upload has been awaited, so an upload that throws leaves it false and the
        // check below fails.
        bool stored = false;
        test::runTask([](SupabaseClient *client, PicturesData picture, bool *stored) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("image/jpeg");
            co_await client->storage()
                .from(picture.storageName)
                .upload(storageObjectPath(picture.storageId, picture.nameUuid), kEditorJpeg, options);
            *stored = true;
        }(owner.client.get(), picture, &stored));
        EXPECT_TRUE(stored);
    }

    // Asks the storage itself through the given account's client, independently of the row;
    // rowThere() covers the other half, since a removal has to clear both.
    static bool fileThere(const Account &account, const PicturesData &picture)
    {
        bool exists = false;
        test::runTask([](SupabaseClient *client, PicturesData picture, bool *exists) -> QCoro::Task<> {
            *exists = co_await client->storage()
                          .from(picture.storageName)
                          .exists(storageObjectPath(picture.storageId, picture.nameUuid));
        }(account.client.get(), picture, &exists));
        return exists;
    }

    static bool rowThere(const PicturesData &picture)
    {
        return !stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + picture.id).isEmpty();
    }

    Account skipper;
    Account crew;
    CruisesData cruise;
    // Entries under edit, the newest at the back. The editor holds a pointer into this container,
    // so nothing may be removed while it is open.
    std::deque<LogbookData> entries;
    std::unique_ptr<MainApp> root;
    QWidget *opener = nullptr;
    // Turns null by itself when the page is destroyed, so it must not be used after waitClosed()
    // without a check.
    QPointer<LogbookEntryAddChangeScreen> screen;
    // Empty while the editor is open; afterwards the value openLogbookEntryEditor returned.
    std::optional<bool> result;
    // Context object of the connection to the application-wide network manager. Its destruction
    // cuts the connection, so later replies don't reach a fixture that is gone.
    QObject watcher;
    QList<QByteArray> answered;
};

// Three pictures in two folders: two under the event that gets removed, one under the entry
// itself. The first two have to go and the third has to stay, and nothing may be deleted before
// the entry is saved without the event.
TEST_F(LogbookEntryEditorBackend, LeavingStoresTheEntryAndThenDeletesTheRemovedEventsPictures)
{
    LogbookData day = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 0.0, 0.0);
    LogbookSpecialEventsData dolphins = LogbookSpecialEventsData::initDefaults();
    dolphins.title = QStringLiteral("Dolphins");
    // Agrees with the two pictures stored under this event's id below.
    dolphins.pictureCount = 2;
    LogbookSpecialEventsData squall = LogbookSpecialEventsData::initDefaults();
    squall.title = QStringLiteral("Squall");
    day.specialEvents = {dolphins, squall};
    const PicturesData first = pictureOf(crew, dolphins.id, kEditorBucket);
    const PicturesData second = pictureOf(crew, dolphins.id, kEditorBucket);
    const PicturesData entryPicture = pictureOf(crew, day.id, kEditorBucket);
    store(crew, first);
    store(crew, second);
    store(crew, entryPicture);
    actAs(crew);
    ASSERT_TRUE(editorAwaited(LogbookData::logbookDataSaveAndChange(nullptr, day)));

    ASSERT_NE(open(day), nullptr);
    // Just the picture in the entry's own folder counts here; the two of the event lie under the
    // event's id.
    ASSERT_EQ(screen->shownPictures().size(), 1);
    ASSERT_EQ(screen->specialEventRows().size(), 2);
    // Rows follow the order of specialEvents, so the first one is Dolphins, the event with the
    // pictures.
    screen->specialEventRows().first()->findChild<QToolButton *>(QStringLiteral("logbookEntryRowDelete"))->click();
    // Not yet: leaving without the save would keep them.
    EXPECT_TRUE(rowThere(first));
    EXPECT_TRUE(fileThere(crew, first));
    // The preparation has sent requests of its own, and indexOf finds the first match. Without
    // clearing, an earlier save could pass for the editor's.
    answered.clear();
    screen->appBar()->backButton()->click();
    waitClosed();
    EXPECT_EQ(result, std::optional<bool>(true));

    const QJsonArray rows = stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + day.id);
    ASSERT_EQ(rows.size(), 1);
    // The column holds the events as JSON text inside the row, so it is parsed a second time.
    const QList<LogbookSpecialEventsData> events =
        specialEventsFromJsonText(rows.first()[QStringLiteral("specialEvents")].toString());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().title, QStringLiteral("Squall"));
    for (const PicturesData &gone : {first, second}) {
        EXPECT_FALSE(rowThere(gone));
        EXPECT_FALSE(fileThere(crew, gone));
    }
    EXPECT_TRUE(rowThere(entryPicture));
    EXPECT_TRUE(fileThere(crew, entryPicture));

    // The entry first, then the event's files and rows.
    const qsizetype saved = answered.indexOf("POST /rest/v1/logbookData");
    // The object names are not part of this path, so a match shows that files of the bucket were
    // deleted; which ones, the checks above have settled.
    const qsizetype files = answered.indexOf("DELETE /storage/v1/object/logbookPictures");
    const qsizetype pictureRows = answered.indexOf("DELETE /rest/v1/picturesData");
    // indexOf gives -1 for a request that never came. With `saved` known to be at least 0, the two
    // comparisons below also fail when a delete is missing. The order of files and rows between
    // themselves is left open.
    ASSERT_GE(saved, 0) << answered.join(", ").constData();
    EXPECT_GT(files, saved);
    EXPECT_GT(pictureRows, saved);
}

// Today's entry is edited while tomorrow is taken. Picking tomorrow must change nothing; picking
// the day after must go through without a dialog.
TEST_F(LogbookEntryEditorBackend, TheDateChangeRefusesADayThatHoldsAnotherEntry)
{
    actAs(crew);
    const QDate today = QDate::currentDate();
    LogbookData other = LogbookData::newEntry(cruise.id, QDateTime(today.addDays(1), QTime(12, 0)), 0.0, 0.0);
    ASSERT_TRUE(editorAwaited(LogbookData::logbookDataSaveAndChange(nullptr, other)));
    LogbookData day = LogbookData::newEntry(cruise.id, QDateTime(today, QTime(8, 0)), 0.0, 0.0);
    ASSERT_TRUE(editorAwaited(LogbookData::logbookDataSaveAndChange(nullptr, day)));
    ASSERT_NE(open(day), nullptr);

    std::optional<QDate> picked = today.addDays(1);
    // `picked` is captured by reference, so the second run gets a different date from the same
    // prompter.
    setDatePickPrompter([&picked](QWidget *, DatePickRequest) -> QCoro::Task<std::optional<QDate>> {
        co_return picked;
    });
    setTimePickPrompter([](QWidget *, TimePickRequest) -> QCoro::Task<std::optional<QTime>> {
        co_return QTime(9, 30);
    });
    bool done = false;
    // Started detached because the refusal waits for an answer: the test needs control back to
    // press the dialog's button. `done` then tells when the date change has finished.
    const auto change = [this, &done] {
        done = false;
        startDetached([](LogbookEntryAddChangeScreen *editor, bool *done) -> QCoro::Task<> {
            co_await editor->_pickEntryDate();
            *done = true;
        }(screen, &done));
    };
    change();
    AppDialog *refusal = test::waitForDialog();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(test::dialogTexts(refusal).message,
              QStringLiteral("A logbook entry already exists for this day. Only one entry per day is possible, please "
                             "edit the existing entry."));
    test::pressClose(refusal);
    ASSERT_TRUE(QTest::qWaitFor([&done] {
        return done;
    }));
    // Neither part of the pick is taken over: the day stays today and the time 08:00, not 09:30.
    EXPECT_EQ(entries.back().logbookDateTime.dateTime, QDateTime(today, QTime(8, 0)));

    picked = today.addDays(2);
    change();
    ASSERT_TRUE(QTest::qWaitFor([&done] {
        return done;
    }));
    EXPECT_EQ(test::shownDialog(), nullptr);
    // The day after tomorrow is free, so date and time are both applied: today 08:00 becomes today
    // + 2 at 09:30.
    EXPECT_EQ(entries.back().logbookDateTime.dateTime, QDateTime(today.addDays(2), QTime(9, 30)));
}

// Moving the entry shifts the date of what belongs to it and keeps each time of day. The picked
// 09:30 is for the entry alone: the event stays at 14:20 local time and the radio message at 12:05
// UTC, both two days later.
TEST_F(LogbookEntryEditorBackend, AnEntryMovedToAnotherDayTakesItsEventsAndRadioMessagesAlong)
{
    actAs(crew);
    const QDate today = QDate::currentDate();
    LogbookData day = LogbookData::newEntry(cruise.id, QDateTime(today, QTime(8, 0)), 0.0, 0.0);
    LogbookSpecialEventsData reef = LogbookSpecialEventsData::initDefaults();
    reef.title = QStringLiteral("Reef one");
    reef.eventDateTime = PreciseDateTime{QDateTime(today, QTime(14, 20))};
    RadioMessage call = radioMessageInitDefaults();
    call.radioMessage = QStringLiteral("Securite");
    // Kept in UTC, unlike the event's local time, so the move has to change its date without
    // converting the clock time.
    call.messageTimeUtc = PreciseDateTime{QDateTime(today, QTime(12, 5), QTimeZone::utc())};
    day.specialEvents = {reef};
    day.radioMessages = {call};
    ASSERT_TRUE(editorAwaited(LogbookData::logbookDataSaveAndChange(nullptr, day)));
    ASSERT_NE(open(day), nullptr);

    const QDate later = today.addDays(2);
    setDatePickPrompter([later](QWidget *, DatePickRequest) -> QCoro::Task<std::optional<QDate>> {
        co_return later;
    });
    setTimePickPrompter([](QWidget *, TimePickRequest) -> QCoro::Task<std::optional<QTime>> {
        co_return QTime(9, 30);
    });
    // The completion flag is shared with the running coroutine, so it stays valid even if the wait
    // below gives up first.
    const std::shared_ptr<const bool> done =
        test::startTracked([](LogbookEntryAddChangeScreen *editor) -> QCoro::Task<> {
            co_await editor->_pickEntryDate();
        }(screen));
    ASSERT_TRUE(QTest::qWaitFor(
        [&done] {
            return *done;
        },
        test::scaledMs()));
    // The page lists them on the new day at once.
    const QList<QWidget *> eventRows = screen->specialEventRows();
    ASSERT_EQ(eventRows.size(), 1);
    const QLabel *eventTime = eventRows.first()->findChild<QLabel *>(QStringLiteral("logbookEntryEventTime"));
    ASSERT_NE(eventTime, nullptr);
    EXPECT_EQ(eventTime->text(), QDateTime(later, QTime(14, 20)).toString(QStringLiteral("dd.MM.yyyy HH:mm")));

    screen->appBar()->backButton()->click();
    waitClosed();
    const QJsonArray rows = stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + day.id);
    ASSERT_EQ(rows.size(), 1);
    // Read back from the backend, not from entries.back(), to show that the moved times were saved
    // and not just displayed.
    const LogbookData saved = LogbookData::fromJson(rows.first().toObject());
    EXPECT_EQ(saved.logbookDateTime.dateTime, QDateTime(later, QTime(9, 30)));
    ASSERT_EQ(saved.specialEvents.size(), 1);
    EXPECT_EQ(saved.specialEvents.first().eventDateTime.dateTime, QDateTime(later, QTime(14, 20)));
    ASSERT_EQ(saved.radioMessages.size(), 1);
    EXPECT_EQ(saved.radioMessages.first().messageTimeUtc.dateTime, QDateTime(later, QTime(12, 5), QTimeZone::utc()));
}

TEST_F(LogbookEntryEditorBackend, AnEventsPictureRemovalKeepsToTheEventsFolderAndRows)
{
    // An event id that names the cruise (ids travel in a row every crew member writes): the cruise's gallery
    // picture is stored under that id too, in its own bucket, and stays.
    const PicturesData gallery = pictureOf(skipper, cruise.id, QStringLiteral("cruisesPictures"));
    // Same folder id as the gallery picture, different bucket. A removal that went by storageId
    // alone would take both rows.
    const PicturesData logbook = pictureOf(crew, cruise.id, kEditorBucket);
    store(skipper, gallery);
    store(crew, logbook);
    actAs(crew);
    EXPECT_TRUE(editorAwaited(LogbookSpecialEventsData::picturesDeleteForEvent(cruise.id)));
    EXPECT_TRUE(rowThere(gallery));
    EXPECT_TRUE(fileThere(skipper, gallery));
    EXPECT_FALSE(rowThere(logbook));
    EXPECT_FALSE(fileThere(crew, logbook));

    // Texts that are no event id reach no folder at all.
    const PicturesData entryPicture =
        pictureOf(crew, QUuid::createUuid().toString(QUuid::WithoutBraces), kEditorBucket);
    store(crew, entryPicture);
    actAs(crew);
    // In turn: a real id with a step to the parent folder, an empty text, a wildcard, and the
    // first eight characters of a real id. Three of them would touch the picture just stored if
    // the text were used as a path or a pattern.
    const QStringList notEventIds{QString(entryPicture.storageId + QStringLiteral("/..")),
                                  QString(),
                                  QStringLiteral("*"),
                                  entryPicture.storageId.left(8)};
    for (const QString &id : notEventIds) {
        SCOPED_TRACE(id.toStdString());
        // An empty id counts as success with nothing to delete; the other three have to be turned
        // down with false.
        EXPECT_EQ(editorAwaited(LogbookSpecialEventsData::picturesDeleteForEvent(id)), id.isEmpty());
    }
    EXPECT_TRUE(rowThere(entryPicture));
    EXPECT_TRUE(fileThere(crew, entryPicture));
}

} // namespace
} // namespace velmar
