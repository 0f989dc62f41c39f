// The logbook list against the stand-in, as the skipper uses it: from the hub's Logbook tile to the list, a
// new entry through the editor, the PDF, and the delete of an entry with its pictures and audio.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruise_fixture.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_entry_editor.h"
#include "logbook/logbook_list_screen.h"
#include "platform/async/async.h"
#include "platform/files/local_files.h"
#include "support/pdf_reader.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Lets a test use a coroutine like an ordinary function: runs it to its end and returns its value,
// or a default T if none was delivered. The inner lambda captures nothing, since a capture would
// not outlive the temporary lambda, while its parameters stay with the coroutine.
template <typename T>
T listAwaited(QCoro::Task<T> task)
{
    T result{};
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

// One skipper with one saved cruise and an empty application window, plus helpers to put pictures
// and files into the backend and look for them afterwards. Pages are found through shownScreen(),
// so a test moves on by polling until the page it expects is the current one.
class LogbookListBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The test finds the hub tile by its English label, so the language has to be fixed before
        // pages are built.
        state.texts.fill(AppLanguages::en);
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // A failed ASSERT in SetUp makes the test body be skipped, so no PDF is attempted without
        // its font.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        skipper = signUp("list-skipper", QStringLiteral("Ana"));
        CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati"));
        save(skipper, cruise);
        // Just the id is kept; the test fetches the cruise through the global list, as the
        // application does.
        cruiseId = cruise.id;
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        // The opener set by the test refers to one of its locals, so it is removed before anything
        // else can call it.
        setSystemOpener({});
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Searches the navigator's current page alone. A page covered by another is not found, and the
    // result is null until the wanted one is on top, which makes it fit for use in qWaitFor.
    template <typename Shown>
    Shown *shownScreen() const
    {
        return root->navigator()->currentWidget()->findChild<Shown *>();
    }

    // Stores the file and no row. The flag is set after the awaited upload, so one that throws
    // fails the assertion, which names the path.
    void upload(const QString &bucket, const QString &path) const
    {
        bool stored = false;
        test::runTask([](SupabaseClient *client, QString bucket, QString path, bool *stored) -> QCoro::Task<> {
            StorageFileOptions options;
            options.contentType = QStringLiteral("image/jpeg");
            co_await client->storage().from(bucket).upload(path, QByteArray("\xFF\xD8\xFF\xE0 picture"), options);
            *stored = true;
        }(skipper.client.get(), bucket, path, &stored));
        ASSERT_TRUE(stored) << path.toStdString();
    }

    bool sees(const QString &bucket, const QString &path) const
    {
        bool exists = false;
        test::runTask([](SupabaseClient *client, QString bucket, QString path, bool *exists) -> QCoro::Task<> {
            *exists = co_await client->storage().from(bucket).exists(path);
        }(skipper.client.get(), bucket, path, &exists));
        return exists;
    }

    // Fills in a picture without saving it. `folder` is the id of the entry or event it belongs
    // to, and the file is named after the picture's own id, which is also how the test builds the
    // path for the upload.
    PicturesData pictureIn(const QString &folder) const
    {
        PicturesData picture = PicturesData::empty();
        picture.userId = skipper.id;
        picture.userName = skipper.name;
        picture.name = QStringLiteral("harbour.jpg");
        picture.nameUuid = picture.id + QStringLiteral(".jpg");
        picture.storageId = folder;
        picture.storageName = QStringLiteral("logbookPictures");
        return picture;
    }

    Account skipper;
    QString cruiseId;
    std::unique_ptr<MainApp> root;
};

// A single walk through the pages, where each step builds on the one before: yesterday's entry is
// listed, a second one is added, both are exported, and the first is deleted. The order of the
// rows matters throughout, as they are addressed by index.
TEST_F(LogbookListBackend, ASkipperCreatesExportsAndDeletesEntriesFromTheHub)
{
    actAs(skipper);
    // Yesterday's entry with a picture of its own, an event with a picture, and an audio note.
    LogbookData yesterday = LogbookData::newEntry(
        cruiseId, QDateTime::currentDateTime().addDays(-1), 95.0, 4.5, 0.0, 0.0, QStringLiteral("Yesterday"));
    yesterday.distanceTravelled = 12.5;
    LogbookSpecialEventsData event = LogbookSpecialEventsData::initDefaults();
    event.pictureCount = 1;
    yesterday.specialEvents = {event};
    const PicturesData own = pictureIn(yesterday.id);
    // The entry's own picture travels with the entry when that is saved. The event's picture is
    // not in this list, so its row is saved separately below.
    yesterday.picturesDataList = {own};
    upload(QStringLiteral("logbookPictures"), storageObjectPath(yesterday.id, own.nameUuid));
    ASSERT_TRUE(listAwaited(LogbookData::logbookDataSaveAndChange(nullptr, yesterday)));
    const PicturesData eventPicture = pictureIn(event.id);
    ASSERT_TRUE(listAwaited(PicturesData::picturesDataSaveAndChange(nullptr, {eventPicture}, event.id)));
    upload(QStringLiteral("logbookPictures"), storageObjectPath(event.id, eventPicture.nameUuid));
    // The audio note is a file in the entry's folder; the test creates no row for it, so the
    // delete has to find it by the folder.
    upload(QStringLiteral("logbookAudio"), storageObjectPath(yesterday.id, QStringLiteral("note.m4a")));

    test::runTask([]() -> QCoro::Task<> {
        // Loading fills globalCruiseList(), which is what is read next; the task's own result is
        // not needed.
        auto load = CruisesData::cruisesDataLoad(nullptr);
        co_await std::move(load);
    }());
    CruisesData listed;
    for (const CruisesData &candidate : std::as_const(globalCruiseList())) {
        if (candidate.id == cruiseId) {
            listed = candidate;
        }
    }
    // Stops here if the loop found no match and `listed` is still a default cruise.
    ASSERT_EQ(listed.id, cruiseId);
    QStringList opened;
    // Records the path in place of launching a viewer and reports success, so the export runs to
    // its end and the test learns where the PDF was written.
    setSystemOpener([&opened](const QString &path) {
        opened << path;
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });

    // Hub tile → list.
    root->navigator()->replaceAll(new QWidget());
    // Not awaited, since the test has to go on and tap the tiles of the page this opens.
    startDetached(openCruiseHub(root.get(), listed, [] {}));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownScreen<CruisesHubScreen>() != nullptr;
    }));
    HubTile *tile = shownScreen<CruisesHubScreen>()->tile(QStringLiteral("Logbook"));
    ASSERT_NE(tile, nullptr);
    tile->tap();
    // The page appears before its entries are loaded, so the wait covers the row as well as the
    // screen.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        const LogbookListScreen *list = shownScreen<LogbookListScreen>();
        return list != nullptr && list->entryRows().size() == 1;
    }));
    // The list stays in use while the editor covers it, and the guarded pointer turns null if the
    // page is destroyed meanwhile.
    QPointer<LogbookListScreen> list = shownScreen<LogbookListScreen>();
    EXPECT_EQ(list->rowTexts(0).value(1), QStringLiteral("Yesterday"));

    // "+" → editor → back: today's entry is saved by the editor and listed after it.
    list->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return shownScreen<LogbookEntryAddChangeScreen>() != nullptr;
    }));
    LogbookEntryAddChangeScreen *editor = shownScreen<LogbookEntryAddChangeScreen>();
    QLineEdit *name = editor->field(LogbookEntryField::name)->lineEdit();
    name->setFocus();
    // Real key events, sent one by one to the focused field, go through the same editing signals
    // as a user's typing; setText would not emit textEdited.
    QTest::keyClicks(name, QStringLiteral("Harbour day"));
    editor->appBar()->backButton()->click();
    // Leaving saves first and the list reloads after it, so the list has to be back on screen with
    // both rows before the test reads them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&list] {
            return list && list->isVisible() && list->entryRows().size() == 2;
        },
        int(test::scaled(std::chrono::seconds(10)).count())));
    // The earlier day comes first: yesterday is row 0 and the new entry row 1.
    EXPECT_EQ(list->rowTexts(1).value(1), QStringLiteral("Harbour day"));
    const QJsonArray rows = stored(QStringLiteral("logbookData"), QStringLiteral("cruisesId=eq.") + cruiseId);
    EXPECT_EQ(rows.size(), 2);

    // The PDF of both entries, without maps (no key).
    list->pdfButton()->click();
    // Building the file takes longer than a page change, so this gets 20 scaled seconds in place
    // of qWaitFor's default of five.
    ASSERT_TRUE(QTest::qWaitFor(
        [&opened] {
            return !opened.isEmpty();
        },
        int(test::scaled(std::chrono::seconds(20)).count())));
    EXPECT_TRUE(opened.first().endsWith(QStringLiteral("Logbuch.pdf"))) << opened.first().toStdString();
    QFile pdf(opened.first());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QString text = test::pdfLayoutText(pdf.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Harbour day"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Yesterday"))) << text.toStdString();

    // Deleting yesterday's entry takes its rows and files with it.
    list->deleteButton(0)->click();
    AppDialog *question = test::waitForDialog();
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&list] {
        return list->entryRows().size() == 1;
    }));
    EXPECT_EQ(list->rowTexts(0).value(1), QStringLiteral("Harbour day"));
    EXPECT_TRUE(stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + yesterday.id).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + yesterday.id).isEmpty());
    // The event's pictures lie under the event's id, not the entry's, so a delete that looked at
    // the entry's folder alone would leave this row behind.
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + event.id).isEmpty());
    // The three files uploaded at the start: the entry's picture, the event's picture in its own
    // folder, and the audio note in the second bucket. Rows and files are stored apart, so empty
    // tables alone would not show that these are gone.
    for (const auto &[bucket, path] :
         {std::pair{QStringLiteral("logbookPictures"), storageObjectPath(yesterday.id, own.nameUuid)},
          std::pair{QStringLiteral("logbookPictures"), storageObjectPath(event.id, eventPicture.nameUuid)},
          std::pair{QStringLiteral("logbookAudio"), storageObjectPath(yesterday.id, QStringLiteral("note.m4a"))}}) {
        EXPECT_FALSE(sees(bucket, path)) << path.toStdString();
    }
}

} // namespace
} // namespace velmar
