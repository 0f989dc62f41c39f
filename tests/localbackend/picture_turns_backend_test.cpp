// Turning pictures against the stand-in: the crew of a picture's cruise turns it whoever took it, nobody else
// does, and a turn changes nothing but the rotation; the gallery keeps a crew member's turn of another's
// picture.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "cruise_fixture.h"
#include "cruises/full_screen_gallery.h"
#include "cruises/pdf_image_service.h"
#include "cruises/pictures_data.h"
#include "cruises/storage_image_view.h"
#include "logbook/logbook_data.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// The bucket name goes into the picture rows, the diaryHeldPictures row and the image cache key,
// so all of them have to name the same bucket.
const QString kTurnGallery = QStringLiteral("cruisesPictures");

// Anna skippers "Summer" with Ben as a plain member; Dan sails in Eve's "Elsewhere"; both pictures of the
// cruises are Anna's and Eve's.
class PictureTurns : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        anna = signUp("turn-anna", QStringLiteral("Anna"));
        ben = signUp("turn-ben", QStringLiteral("Ben"));
        eve = signUp("turn-eve", QStringLiteral("Eve"));
        dan = signUp("turn-dan", QStringLiteral("Dan"));
        // The accounts are signed up first because a cruise is built from its skipper and crew and
        // saved as its skipper. Eve's cruise is not kept: the tests need only Dan's membership of
        // some other cruise.
        summer = cruiseOf(anna, QStringLiteral("Summer"), {&ben});
        save(anna, summer);
        save(eve, cruiseOf(eve, QStringLiteral("Elsewhere"), {&dan}));
    }

    // The code of the caller's refused upsert into `table`; empty when it was written.
    static QString upsertRefusal(const Account &caller, const QString &table, const QJsonObject &row)
    {
        // Stays empty unless the server answers with a PostgrestException. Any other exception is
        // not caught here and leaves the coroutine, so it is never taken for a refusal.
        QString code;
        test::runTask([](SupabaseClient *client, QString table, QJsonObject row, QString *out) -> QCoro::Task<> {
            try {
                co_await client->from(table).upsert(row, QStringLiteral("id")).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), table, row, &code));
        return code;
    }

    // A picture row of `owner` under `storageId`, stored as the owner stores it.
    static PicturesData storedPicture(const Account &owner, const QString &storageId, int turn = 0)
    {
        // The id from empty() also names the stored file, because the visible name is the same
        // bay.jpg for each picture made here.
        PicturesData picture = PicturesData::empty();
        picture.userId = owner.id;
        picture.userName = owner.name;
        picture.name = QStringLiteral("bay.jpg");
        picture.nameUuid = picture.id + QStringLiteral(".jpg");
        picture.storageId = storageId;
        picture.storageName = kTurnGallery;
        picture.rotationTurn = turn;
        picture.latitude = 43.5;
        picture.longitude = 16.4;
        picture.pictureGetDate = QDateTime(QDate(2025, 6, 3), QTime(18, 30));
        // Written as the owner, so the row rules apply to the fixture too. A failure is recorded
        // but does not end the test, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(upsertRefusal(owner, QStringLiteral("picturesData"), picture.toJson()), QString());
        return picture;
    }

    // The row as stored, past the row rules; empty when there is none.
    static QJsonObject storedRow(const QString &id)
    {
        // Tests read the result through this function so that a row is seen even where the acting
        // account may not see it.
        const QJsonArray rows = stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + id);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    static Reply turn(const Account &caller, const QString &id, int turns)
    {
        // The count is passed on unchecked, so values outside the valid range reach the server
        // function and its own check can be tested.
        return rpc(
            caller, QStringLiteral("turn_picture"), {{QStringLiteral("p_id"), id}, {QStringLiteral("p_turn"), turns}});
    }

    // Filled anew by SetUp for each test; the case table below keeps pointers to these members.
    Account anna;
    Account ben;
    Account eve;
    Account dan;
    CruisesData summer;
};

// A picture's storageId names what it belongs to: a cruise, a logbook entry, a diary entry or a
// harbour. The test stores one of each kind plus a held one, then lets different callers turn them
// and compares the whole row before and after.
TEST_F(PictureTurns, TheCrewOfThePicturesCruiseTurnsItAndNothingElseChanges)
{
    // The entry carries the cruise's id, while its picture will carry only the entry's id. The
    // crew's right to turn that picture therefore has to be found through this row.
    const LogbookData entry = LogbookData::newEntry(summer.id, QDateTime::currentDateTime(), 90.0, 5.0);
    ASSERT_EQ(upsertRefusal(anna, QStringLiteral("logbookData"), entry.toJsonObject()), QString());
    const QString diaryEntry = newId();
    const QString harbour = newId();
    // The diary entry is written as Ben and for Ben, which makes him the writer that the diary
    // cases rely on.
    ASSERT_TRUE(rpc(ben,
                    QStringLiteral("replace_diary_entries"),
                    {{QStringLiteral("p_cruise_id"), summer.id},
                     {QStringLiteral("p_user_id"), ben.id},
                     {QStringLiteral("p_entries"), QJsonArray{QJsonObject{{QStringLiteral("id"), diaryEntry}}}}})
                    .code.isEmpty());
    // The harbour row names no cruise, so a picture stored under it has no cruise crew that could
    // turn it.
    ASSERT_EQ(upsertRefusal(anna, QStringLiteral("maritimeLocationData"), {{QStringLiteral("id"), harbour}}),
              QString());

    const PicturesData gallery = storedPicture(anna, summer.id);
    // Starts at 3 so that the next turn wraps round: (3 + 1) % 4 is 0.
    const PicturesData logbook = storedPicture(anna, entry.id, 3);
    const PicturesData diary = storedPicture(ben, diaryEntry);
    // Stored exactly like a gallery picture of the cruise. Only the diaryHeldPictures row inserted
    // below sets it apart and makes the skipper's turn a refused one.
    const PicturesData held = storedPicture(ben, summer.id);
    const PicturesData atHarbour = storedPicture(anna, harbour);
    // A picture that Ben's diary held in the gallery folder before diaries had folders of their own.
    superuserExec(QStringLiteral(R"(INSERT INTO public."diaryHeldPictures"
                                        ("pictureId", "folderId", "userId", "bucketId", "objectName")
                                    VALUES ($1, $2, $3::uuid, $4, $5))"),
                  {held.id, diaryEntry, ben.id, kTurnGallery, storageObjectPath(summer.id, held.nameUuid)});

    // The cases run in order on shared rows, so later ones start from what earlier ones stored.
    // The gallery picture stays at 0 for Eve and Dan, goes to 1 with Ben and to 2 with Anna.
    const struct {
        const char *what;
        const Account *caller;
        QString pictureId;
        bool turned;
    } cases[] = {
        {"an outsider", &eve, gallery.id, false},
        {"a plain member of another cruise", &dan, gallery.id, false},
        {"a plain member, the cruise's picture another took", &ben, gallery.id, true},
        {"a plain member, a logbook entry's picture another took", &ben, logbook.id, true},
        {"the skipper, her own picture", &anna, gallery.id, true},
        {"the skipper, a crew mate's diary picture", &anna, diary.id, false},
        {"the skipper, a picture a crew mate's diary holds", &anna, held.id, false},
        {"the diary's writer, his own picture", &ben, diary.id, true},
        {"a plain member, a crew mate's harbour picture", &ben, atHarbour.id, false},
        {"a plain member, an id of no picture", &ben, newId(), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject before = storedRow(c.pictureId);
        // One step on from the stored value, so it differs from it and a refused turn that was
        // written anyway would show. For an unknown id the missing value reads as 0 and 1 is asked
        // for.
        const int wanted = (before[QStringLiteral("rotationTurn")].toInt() + 1) % 4;
        // 42501 is PostgreSQL's code for insufficient privilege. An id of no picture gets the same
        // code as a forbidden one, so the answer does not tell a caller whether the picture
        // exists.
        EXPECT_EQ(turn(*c.caller, c.pictureId, wanted).code, c.turned ? QString() : QStringLiteral("42501"));
        QJsonObject after = storedRow(c.pictureId);
        if (before.isEmpty()) {
            EXPECT_TRUE(after.isEmpty()) << "nothing is stored under an unknown id";
            continue;
        }
        EXPECT_EQ(after[QStringLiteral("rotationTurn")].toInt(),
                  c.turned ? wanted : before[QStringLiteral("rotationTurn")].toInt());
        // The rotation is taken out of both copies and the rest compared as a whole, so a change
        // in any other column fails the test without the columns being listed here.
        QJsonObject unchanged = before;
        unchanged.remove(QStringLiteral("rotationTurn"));
        after.remove(QStringLiteral("rotationTurn"));
        EXPECT_EQ(after, unchanged) << "a turn changes nothing but the rotation";
    }

    // A turn is a quarter turn count; and the row's own rule still lets only its owner write the row.
    EXPECT_EQ(turn(ben, gallery.id, 4).code, QStringLiteral("22023"));
    // Ben's turn of this picture was accepted above, so these refusals come from the value and not
    // from his rights: 4 and -1 lie just outside 0 to 3. 22023 is PostgreSQL's code for an invalid
    // parameter value.
    EXPECT_EQ(turn(ben, gallery.id, -1).code, QStringLiteral("22023"));
    // A full row with both a new rotation and a new name: the right to turn the picture must not
    // open the ordinary write path. The stored name is read afterwards to show that nothing got
    // through.
    PicturesData moved = gallery;
    moved.rotationTurn = 2;
    moved.name = QStringLiteral("renamed.jpg");
    EXPECT_EQ(upsertRefusal(ben, QStringLiteral("picturesData"), moved.toJson()), QStringLiteral("42501"));
    EXPECT_EQ(storedRow(gallery.id)[QStringLiteral("name")].toString(), gallery.name);
}

TEST_F(PictureTurns, TheGalleryKeepsACrewMembersTurnOfAnothersPicture)
{
    initAssets();
    Navigator::setTransitionsEnabled(false);
    AppState::instance().texts.fill(AppLanguages::en);
    const PicturesData annas = storedPicture(anna, summer.id, 1);
    // Switched only after the picture is stored. From here on the app's own data access works as
    // Ben, who is crew but not the picture's owner.
    actAs(ben);
    std::unique_ptr<MainApp> root = test::showRoot(QSize(1000, 760));
    auto *base = new QWidget;
    root->navigator()->push(base);
    // Parent of the image view created below; it is separate from the shown window and lives until
    // the end of the test.
    auto holder = std::make_unique<QWidget>();

    // Loaded the way the app does it, which also shows that Ben may read Anna's picture. The
    // gallery later gets a pointer to this list, so its change of the rotation can be read here.
    QList<PicturesData> pictures;
    test::runTask([](QList<PicturesData> *out, QString cruiseId) -> QCoro::Task<> {
        *out = co_await PicturesData::picturesDataLoad(QPointer<QWidget>(), cruiseId);
    }(&pictures, summer.id));
    ASSERT_EQ(pictures.size(), 1);
    const QString path = storageObjectPath(summer.id, annas.nameUuid);
    // No image file is uploaded in this test, so the cache is filled before the view is created.
    // The key is the bucket, a slash and the object path.
    ImageCacheManager::instance().put(kTurnGallery + QLatin1Char('/') + path, test::markedJpeg(QSize(60, 40)));
    QList<StorageImageView *> views{
        PdfImageService::getImageFromStorage(path, kTurnGallery, 80, ImageFit::cover, holder.get())};

    // Started without waiting, because the task ends only once the gallery is closed and the test
    // has to use the screen in between. The flag tells when it has ended.
    const std::shared_ptr<const bool> closed = test::startTracked(
        [](QWidget *context, QList<StorageImageView *> *views, QList<PicturesData> *pictures) -> QCoro::Task<> {
            // The pointers come in as parameters, which the coroutine keeps in its own frame.
            // Captures would belong to the temporary lambda, which is gone after this statement
            // while the gallery is still open.
            co_await openFullScreenGallery(context, views, pictures, 0, false, {});
        }(base, &views, &pictures));
    FullScreenGalleryScreen *screen = nullptr;
    // The screen appears some time after the start, so the search is repeated until it is found
    // and visible. The pointer is used without a check below, hence the ASSERT.
    ASSERT_TRUE(QTest::qWaitFor(
        [&root, &screen] {
            screen = root->findChild<FullScreenGalleryScreen *>();
            return screen && screen->isVisible();
        },
        test::scaledMs()));

    screen->turnRight();
    // turnRight does not hand back its write, so the test waits for the screen's pending writes
    // before it looks at the result. The short wait after it gives a failure dialog time to
    // appear.
    test::runTask(screen->writesFinished());
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), nullptr) << "no \"Save failed\"";
    // The picture was stored with 1, so one turn to the right gives 2, both in the caller's list
    // and in the row.
    EXPECT_EQ(pictures.first().rotationTurn, 2);
    EXPECT_EQ(storedRow(annas.id)[QStringLiteral("rotationTurn")].toInt(), 2);

    screen->closeGallery();
    // The open task still holds pointers to the local lists and the base widget, so it has to end
    // before the root is closed and they go out of scope.
    EXPECT_TRUE(QTest::qWaitFor(
        [&closed] {
            return *closed;
        },
        test::scaledMs()));
    while (AppDialog *dialog = test::shownDialog())
        test::pressClose(dialog);
    test::closeRoot(root);
    Navigator::setTransitionsEnabled(true);
}

} // namespace
} // namespace velmar
