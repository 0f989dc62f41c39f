// The full-screen gallery against a scripted server: deleting (row first, then file), turning (one save at
// a time, of the turned picture alone), who sees which actions, downloads, the zoom mode against paging, the
// cover notice; the EXIF lines; and the image viewer's page counter.
#include "cruises/full_screen_gallery.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/thumbnail_strip.h"
#include "backend/scripted_backend.h"
#include "cruises/pdf_image_service.h"
#include "cruises/picture_pager.h"
#include "cruises/storage_image_view.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace velmar
{
namespace
{

// Cache keys, the records' storageName and the scripted request paths are all built from this one
// name, so that they name the same files.
const QString kBucket = QStringLiteral("cruisesPictures");
const QString kGalleryUser = QStringLiteral("u1"); // the signed-in user of the scripted backend
const QString kSaveFailed = QStringLiteral("Save failed");

// Builds the path from the same storageObjectPath that makePictures uses for its cache keys, so
// the scripted answer and the cached file belong to the same picture. It fits requests for one
// file, HEAD and GET; the removal of a file is a DELETE on the bucket's path alone.
QByteArray storagePath(const PicturesData &picture)
{
    return "/storage/v1/object/" + kBucket.toUtf8() + '/'
           + storageObjectPath(picture.storageId, picture.nameUuid).toUtf8();
}

// A press, a move in steps and a release, delivered as the window would: to the widget under the mouse,
// passed on to its parents while it ignores them.
void drag(QWidget *widget, QPoint from, QPoint to)
{
    // sendEvent handles each event before it returns, so the event may live on the stack and the
    // widget sees press, moves and release strictly in order.
    const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Multiplying before dividing makes the fifth move land exactly on the target: a drag by -500
    // goes through -100, -200, -300, -400 and -500. A move names no button of its own, only the
    // left one as still held.
    for (int step = 1; step <= 5; ++step) {
        send(QEvent::MouseMove, from + (to - from) * step / 5, Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Keeps the order of the title actions, so a comparison with an expected list checks their
// sequence as well as their presence.
QStringList actionNames(const FullScreenGalleryScreen *screen)
{
    QStringList names;
    for (const QWidget *action : screen->titleActions()) {
        names << action->objectName();
    }
    return names;
}

// The gallery is given pointers to the lists pictures and views, not copies. A test therefore
// reads the gallery's changes straight from its own lists, and may change a record while the
// gallery is open.
class Gallery : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // The tests compare whole English sentences, so the texts have to be filled before a
        // screen is built.
        AppState::instance().texts.fill(AppLanguages::en);
        // Transitions are switched for the whole program, not for this navigator alone, which is
        // why TearDown turns them on again. Without them a pushed screen is in place after the
        // short wait in open().
        Navigator::setTransitionsEnabled(false);
        root = test::showRoot(QSize(1000, 760));
        base = new QWidget;
        root->navigator()->push(base);
        holder = std::make_unique<QWidget>();
    }

    // Undoes SetUp from the top down. Dialogs go first, as a failed assertion may have left one
    // open; then the root with its screens; and only then the holder, because an open gallery
    // still has pointers to the image views made with it.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        holder.reset();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // One picture per owner, p0, p1, … of the cruise "cruise-1" unless other owners' records are given;
    // their files are in the image cache, so that only the gallery's own requests reach the server.
    void makePictures(const QStringList &owners, const QStringList &storageIds = {})
    {
        const QByteArray jpeg = test::markedJpeg(QSize(60, 40));
        // Numbering starts at p0 on each call and the entries are appended, so a test that calls
        // this in a loop clears both lists first, or ids would repeat. Clearing views drops only
        // the pointers.
        for (int i = 0; i < owners.size(); ++i) {
            PicturesData picture = PicturesData::empty();
            picture.id = QStringLiteral("p%1").arg(i);
            picture.userId = owners.at(i);
            // A list of storage ids may be shorter than the list of owners; the pictures beyond
            // its end belong to "cruise-1".
            picture.storageId = i < storageIds.size() ? storageIds.at(i) : QStringLiteral("cruise-1");
            picture.name = QStringLiteral("IMG_%1.jpg").arg(i);
            picture.nameUuid = picture.id + QStringLiteral(".jpg");
            picture.storageName = kBucket;
            pictures.append(picture);
            const QString path = storageObjectPath(picture.storageId, picture.nameUuid);
            // The key is the bucket, a slash and the object path. It has to match what the image
            // views look up, otherwise loading the pictures would add requests and upset the tests
            // that count them.
            ImageCacheManager::instance().put(kBucket + QLatin1Char('/') + path, jpeg);
            views.append(PdfImageService::getImageFromStorage(path, kBucket, 80, ImageFit::cover, holder.get()));
        }
    }

    // Opens the gallery over base and returns its screen, or null when none has appeared, which
    // the callers assert against. The member closed is reset here and becomes true once the
    // awaited call has ended.
    FullScreenGalleryScreen *open(int start, bool canEdit, SetCoverHandler setCover = {})
    {
        closed = false;
        // The values are passed as parameters instead of being captured: a coroutine copies its
        // parameters into its own frame, while captures live in the lambda object, which is gone
        // at the end of this statement. The pointers still refer to the fixture, which has to
        // outlive the gallery.
        startDetached([](QWidget *context,
                         QList<StorageImageView *> *views,
                         QList<PicturesData> *pictures,
                         int start,
                         bool canEdit,
                         SetCoverHandler setCover,
                         bool *closed) -> QCoro::Task<> {
            // Resumes only when the gallery has ended, so the flag set after it tells a test that
            // the whole call is over, not just that a screen was hidden.
            co_await openFullScreenGallery(context, views, pictures, start, canEdit, std::move(setCover));
            *closed = true;
        }(base, &views, &pictures, start, canEdit, std::move(setCover), &closed));
        // Runs the event loop for a moment, so that the new screen is pushed and laid out before
        // it is looked up.
        QTest::qWait(20);
        // findChild returns the first match. The tests with several cases therefore close each
        // gallery and wait for closed before they open the next.
        return root->findChild<FullScreenGalleryScreen *>();
    }

    // Runs the event loop until the gallery reports its writes as finished, turns and deletes
    // alike. Requests, answers and any rollback need that loop, so the lists can be checked
    // afterwards.
    static void settleWrites(FullScreenGalleryScreen *screen) { test::runTask(screen->writesFinished()); }

    // The margin on top of the animation time lets the pager finish and report its new index. The
    // wait is also used where no paging is expected, to give a wrong one time to show.
    static void waitForPaging() { QTest::qWait(PicturePager::kAnimationMillis + 150); }

    [[nodiscard]] qsizetype requestIndex(const QByteArray &line) const { return requestLines().indexOf(line); }

    std::unique_ptr<MainApp> root;
    QWidget *base = nullptr;
    std::unique_ptr<QWidget> holder;
    QList<PicturesData> pictures;
    QList<StorageImageView *> views;
    bool closed = false;
};

// Each case scripts the answers to the two deletes separately, then checks that lists, pager,
// thumbnails and dialog all tell the same story.
TEST_F(Gallery, ADeleteTakesTheRowFirstAndKeepsThePictureWhenTheRowStays)
{
    const struct {
        const char *name;
        int count;
        int start;
        int rowStatus;
        int fileStatus;
        QStringList remaining; // ids left in the lists
        int shownIndex;        // -1: the gallery has closed
        bool saveFailed;
    } cases[] = {
        {"the last picture: the new last one is shown", 3, 2, 200, 200, {"p0", "p1"}, 1, false},
        {"a middle picture: its successor takes its place", 3, 1, 200, 200, {"p0", "p2"}, 1, false},
        {"the only picture: the gallery closes", 1, 0, 200, 200, {}, -1, false},
        {"the row is refused: the picture stays", 2, 1, 403, 200, {"p0", "p1"}, 1, true},
        {"the file stays: only logged", 2, 0, 200, 500, {"p1"}, 0, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pictures.clear();
        views.clear();
        // All pictures belong to the signed-in user, and the gallery is opened without edit
        // rights, so the right to delete comes from ownership alone.
        makePictures(QStringList(c.count, kGalleryUser));
        // A copy, not a reference: the gallery removes this entry from the list while its id and
        // path are still needed for the scripted answers.
        const PicturesData doomed = pictures.at(c.start);
        AppState::instance().logger().clearHistory();
        // The request log runs on over all cases, so each one looks only at what comes after this
        // mark.
        const qsizetype before = requests().size();
        // A successful delete answers with the row it removed, here the id of the doomed picture;
        // the refusal carries an error code and a message instead.
        answer("DELETE /rest/v1/picturesData",
               c.rowStatus,
               c.rowStatus == 200 ? QByteArray(R"([{"id":")") + doomed.id.toUtf8() + R"("}])"
                                  : QByteArray(R"({"code":"42501","message":"permission denied"})"));
        // Reports the file as present, in case the gallery asks for it before removing it.
        answer("HEAD " + storagePath(doomed), 200, "");
        answer("DELETE /storage/v1/object/" + kBucket.toUtf8(),
               c.fileStatus,
               c.fileStatus == 200 ? QByteArray(R"([{"name":"x"}])") : QByteArray(R"({"message":"down"})"));

        FullScreenGalleryScreen *screen = open(c.start, false);
        ASSERT_NE(screen, nullptr);
        // Deleting the only picture closes the gallery and may destroy it, which would leave the
        // plain pointer dangling. The QPointer turns null then and is asked before the screen is
        // used again.
        QPointer<FullScreenGalleryScreen> alive(screen);
        screen->deleteCurrent();
        screen->deleteCurrent(); // a second press while the first is pending adds nothing
        settleWrites(screen);
        // Finished writes do not yet mean an updated screen: this lets a dialog appear or the
        // gallery close before the checks.
        QTest::qWait(20);

        QStringList ids;
        for (const PicturesData &picture : std::as_const(pictures)) {
            ids << picture.id;
        }
        EXPECT_EQ(ids, c.remaining);
        EXPECT_EQ(views.size(), pictures.size());
        const QList<QByteArray> lines = requestLines().mid(before);
        // Exactly one row delete, although deleteCurrent was called twice.
        EXPECT_EQ(lines.count("DELETE /rest/v1/picturesData"), 1);
        // The index is -1 when no file was removed. The greater-than check below therefore fails
        // both for a file removed too early and for one not removed at all.
        const qsizetype fileRemoval = lines.indexOf("DELETE /storage/v1/object/" + kBucket.toUtf8());
        if (c.rowStatus == 200) {
            EXPECT_GT(fileRemoval, lines.indexOf("DELETE /rest/v1/picturesData")) << "the file goes after the row";
        } else {
            EXPECT_EQ(fileRemoval, -1) << "no file is removed under a row that stays";
        }
        if (c.shownIndex < 0) {
            // The gallery has to close by itself here; nothing in this case calls closeGallery.
            EXPECT_TRUE(QTest::qWaitFor([this] {
                return closed;
            }));
            EXPECT_TRUE(!alive || !alive->isVisible());
            continue;
        }
        ASSERT_TRUE(alive);
        // Screen, pager and strip each report an index, and all have to agree after the removal.
        // With three pictures, deleting index 2 leaves index 1, the new last one; deleting index 1
        // keeps index 1, which now shows p2.
        EXPECT_EQ(screen->currentIndex(), c.shownIndex);
        EXPECT_EQ(screen->pager()->currentIndex(), c.shownIndex);
        EXPECT_EQ(screen->thumbnailStrip()->count(), pictures.size());
        EXPECT_EQ(screen->thumbnailStrip()->selectedIndex(), c.shownIndex);
        AppDialog *dialog = test::shownDialog();
        // Only a refused row brings up the dialog. A file that could not be removed does not
        // bother the user, since the picture is already gone from the lists.
        EXPECT_EQ(dialog != nullptr, c.saveFailed);
        if (dialog) {
            EXPECT_EQ(test::dialogTexts(dialog).title, kSaveFailed);
            EXPECT_EQ(test::dialogTexts(dialog).message,
                      QStringLiteral("The data could not be saved. Please check your internet connection and try "
                                     "again."));
            test::pressClose(dialog);
        }
        // The failed file removal may leave a trace in the log, but must not count as an error.
        if (c.fileStatus != 200) {
            EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
        }
        screen->closeGallery();
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(Gallery, ATurnSendsOnlyThatPicturesTurnOneWriteAtATime)
{
    // The second picture belongs to a logbook entry: the turn names the picture alone, never its owner record.
    makePictures({kGalleryUser, kGalleryUser}, {QStringLiteral("cruise-1"), QStringLiteral("entry-7")});
    // Starting from one turn instead of none shows that a turn adds to the saved value and wraps:
    // four presses give 2, 3, 0 and 1.
    pictures[1].rotationTurn = 1;
    const PicturesData before = pictures.at(1);
    // Slow answers: a write that did not wait for the one before would reach the server before it ends.
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<QByteArray, qint64>> arrivals;
    server->setHandler([&clock, &arrivals](const test::ScriptedHttpServer::Request &request) {
        // Every request adds one entry, so a position in arrivals is also its position in
        // requests(); beforeDelete below is used for both.
        arrivals.append({request.method, clock.elapsed()});
        if (request.method == "POST") {
            // Holds back the answer to a turn for 150 ms. The four presses come much faster than
            // that, so they meet a save that is still running.
            return test::ScriptedHttpServer::Answer{204, "", {}, 150};
        }
        if (request.method == "DELETE" && request.path() == "/rest/v1/picturesData") {
            return test::ScriptedHttpServer::Answer{200, R"([{"id":"p1"}])", {{"Content-Type", "application/json"}}, 0};
        }
        return test::ScriptedHttpServer::Answer{200, "[]", {{"Content-Type", "application/json"}}, 0};
    });
    FullScreenGalleryScreen *screen = open(1, false);
    ASSERT_NE(screen, nullptr);

    // No waiting between the presses: the record has to change within the call itself, before any
    // answer is there.
    for (int press = 1; press <= 4; ++press) {
        screen->turnRight();
        EXPECT_EQ(pictures.at(1).rotationTurn, (1 + press) % 4) << "shown at once";
    }
    settleWrites(screen);
    // Compares the whole record, so a turn that touched any other compared field would be noticed
    // too.
    EXPECT_EQ(pictures.at(1), before) << "a full circle ends where it began";
    EXPECT_EQ(pictures.at(0).rotationTurn, 0);
    QList<QJsonObject> sent;
    for (const auto &request : requests()) {
        // The number of saves is left open, because presses made during a running save may be
        // combined. What counts is that each save goes to the turn function and that the last one
        // carries the final value.
        if (request.method == "POST") {
            EXPECT_EQ(request.path(), "/rest/v1/rpc/turn_picture");
            sent.append(request.json());
        }
    }
    ASSERT_FALSE(sent.isEmpty());
    for (const QJsonObject &arguments : std::as_const(sent)) {
        // Both names and nothing else: an extra key, such as one for the owning entry, makes the
        // lists differ. keys() returns the names sorted, hence the order here.
        EXPECT_EQ(arguments.keys(), (QStringList{QStringLiteral("p_id"), QStringLiteral("p_turn")}));
        EXPECT_EQ(arguments[QStringLiteral("p_id")].toString(), QStringLiteral("p1"));
    }
    // Whatever was sent on the way, the backend ends with what is shown.
    EXPECT_EQ(sent.last()[QStringLiteral("p_turn")].toInt(), 1);

    // A delete right after a turn waits for the turn's write to end.
    const qsizetype beforeDelete = requests().size();
    screen->turnRight();
    screen->deleteCurrent();
    settleWrites(screen);
    const QList<QByteArray> lines = requestLines().mid(beforeDelete);
    // Guards the fixed positions read below. More requests may follow, as the removal of the file
    // comes after the row.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(0), "POST /rest/v1/rpc/turn_picture");
    EXPECT_EQ(lines.at(1), "DELETE /rest/v1/picturesData");
    const QList<std::pair<QByteArray, qint64>> last = arrivals.mid(beforeDelete, 2);
    ASSERT_EQ(last.size(), 2);
    // The answer to the turn is held back for 150 ms, so a delete that waits for it arrives at
    // least about that much later. The limit is 140 to allow for coarse timers; a delete sent at
    // once would be only a few milliseconds behind.
    EXPECT_GE(last.at(1).second - last.at(0).second, 140) << "the delete was sent before the turn was answered";
    EXPECT_EQ(pictures.size(), 1);
}

TEST_F(Gallery, ARefusedTurnSaveTurnsThePictureBack)
{
    makePictures({kGalleryUser, kGalleryUser});
    answer("POST /rest/v1/rpc/turn_picture", 403, R"({"code":"42501","message":"permission denied"})");
    FullScreenGalleryScreen *screen = open(0, true);
    ASSERT_NE(screen, nullptr);
    // Cleared after opening, so the check at the end sees only what the turn and its refusal have
    // logged.
    AppState::instance().logger().clearHistory();
    screen->turnRight();
    // The turn is shown before the server has answered; the refusal then has to take the record
    // back from 1 to 0.
    EXPECT_EQ(pictures.at(0).rotationTurn, 1);
    settleWrites(screen);
    EXPECT_EQ(pictures.at(0).rotationTurn, 0);
    // The dialog may come up after the write has ended, so it is waited for instead of being
    // looked up once.
    AppDialog *dialog = test::waitForDialog(std::chrono::seconds(2));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, kSaveFailed);
    // The dialog tells the user; a refusal of the access rules is no fault of the program and raises no
    // error alert.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_NE(entry.level, LogLevel::Error) << entry.message.toStdString();
    }
}

TEST_F(Gallery, OnlyOwnersAndSkippersDeleteAndOnlyAGivenHandlerSetsTheCover)
{
    // This handler is not meant to run here. Its presence alone decides whether the cover action
    // is offered.
    const auto cover = [](PicturesData) -> QCoro::Task<bool> {
        co_return true;
    };
    const QString other = QStringLiteral("someone-else");

    const struct {
        const char *name;
        bool canEdit;
        QString owner;
        bool withCover;
        QStringList actions;
    } cases[] = {
        {"a crew member's own picture",
         false,
         kGalleryUser,
         false,
         {"galleryTurnRight",
          "galleryDownload",
          "galleryDownloadOthers",
          "galleryDelete",
          "galleryExif",
          "galleryClose",
          "galleryHelp"}},
        {"a crew member's view of another's picture",
         false,
         other,
         false,
         {"galleryTurnRight",
          "galleryDownload",
          "galleryDownloadOthers",
          "galleryExif",
          "galleryClose",
          "galleryHelp"}},
        {"a skipper's view of another's picture",
         true,
         other,
         true,
         {"galleryTurnRight",
          "galleryDownload",
          "galleryDownloadOthers",
          "galleryDelete",
          "gallerySetCover",
          "galleryExif",
          "galleryClose",
          "galleryHelp"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pictures.clear();
        views.clear();
        makePictures({c.owner});
        // An empty handler stands for "no cover can be set"; the gallery gets no separate flag for
        // it.
        FullScreenGalleryScreen *screen = open(0, c.canEdit, c.withCover ? SetCoverHandler(cover) : SetCoverHandler());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(actionNames(screen), c.actions);
        // The button is found in all cases, even when the action is not offered: it is hidden, not
        // left out, and only then can it keep its place.
        auto *remove = screen->findChild<QToolButton *>(QStringLiteral("galleryDelete"));
        ASSERT_NE(remove, nullptr);
        // A hidden delete keeps its place, so the actions after it do not move.
        EXPECT_TRUE(remove->sizePolicy().retainSizeWhenHidden());
        const qsizetype before = requests().size();
        // Calls the method directly, past the hidden button, so the right has to be checked by
        // deleteCurrent itself and not only by the title bar.
        if (!c.actions.contains(QStringLiteral("galleryDelete"))) {
            screen->deleteCurrent();
            settleWrites(screen);
            EXPECT_EQ(requests().size(), before) << "no delete without the right";
        }
        screen->closeGallery();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

TEST_F(Gallery, DownloadsListEveryPictureAndADashForOneThatFailed)
{
    const QString other = QStringLiteral("someone-else");
    // The owners alternate, so the pictures of others are p1 and p3. The answers make p1 succeed
    // and p3 fail.
    makePictures({kGalleryUser, other, kGalleryUser, other});
    // A download asks the server for the file even though makePictures has put a picture into the
    // cache, so each one needs an answer.
    answer("GET " + storagePath(pictures.at(1)), 200, "first");
    answer("GET " + storagePath(pictures.at(3)), 500, R"({"message":"down"})");
    answer("GET " + storagePath(pictures.at(2)), 200, "own");
    FullScreenGalleryScreen *screen = open(0, false);
    ASSERT_NE(screen, nullptr);

    screen->downloadAllOfOthers();
    AppDialog *dialog = test::waitForDialog(std::chrono::seconds(5));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Pictures download"));
    QStringList lines = test::dialogTexts(dialog).message.split(QLatin1Char('\n'));
    // A heading, one line for each of the two pictures and the empty rest after the final line
    // break make four.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0), QStringLiteral("The image(s) was/were saved in the following directory:"));
    // Only the end is compared, as the directory depends on the machine.
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("IMG_1.jpg")));
    EXPECT_EQ(lines.at(2), QStringLiteral("—"));
    EXPECT_EQ(lines.at(3), QString());
    EXPECT_FALSE(screen->downloading());
    test::pressClose(dialog);

    // Selected pictures go in the order they were selected, and the selection ends afterwards.
    qsizetype before = requests().size();
    // The long press starts the selection with picture 2, the taps add 1 and 3, and the second tap
    // on 3 takes it out again. What remains is 2, 1: the order of selection, not of the pictures.
    screen->thumbnailStrip()->longPressed(2);
    screen->thumbnailStrip()->tapped(1);
    screen->thumbnailStrip()->tapped(3);
    screen->thumbnailStrip()->tapped(3);
    EXPECT_TRUE(screen->selectionMode());
    EXPECT_EQ(screen->selectedIndexes(), (QList<int>{2, 1}));
    EXPECT_EQ(actionNames(screen), (QStringList{"galleryDownloadSelected", "galleryCancelSelection", "galleryHelp"}));
    screen->downloadSelected();
    dialog = test::waitForDialog(std::chrono::seconds(5));
    ASSERT_NE(dialog, nullptr);
    // Comparing the full list shows the order of the requests and also that nothing else was
    // fetched.
    EXPECT_EQ(requestLines().mid(before),
              (QList<QByteArray>{"GET " + storagePath(pictures.at(2)), "GET " + storagePath(pictures.at(1))}));
    EXPECT_FALSE(screen->selectionMode());
    EXPECT_TRUE(screen->selectedIndexes().isEmpty());
    test::pressClose(dialog);

    // With only own pictures there is nothing to fetch: no request, no dialog.
    pictures[1].userId = kGalleryUser;
    pictures[3].userId = kGalleryUser;
    before = requests().size();
    screen->downloadAllOfOthers();
    // That nothing happens cannot be waited for, so this gives a wrong request or dialog some time
    // to turn up.
    QTest::qWait(100);
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_FALSE(screen->downloading());
}

TEST_F(Gallery, InZoomModeADragDoesNotPageButTheArrowsDoAndEndIt)
{
    makePictures({kGalleryUser, kGalleryUser, kGalleryUser, kGalleryUser});
    FullScreenGalleryScreen *screen = open(1, false);
    ASSERT_NE(screen, nullptr);
    auto *mode = screen->findChild<QLabel *>(QStringLiteral("galleryModeLabel"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text(), QStringLiteral("Scroll mode"));

    // Fetches the current picture on each call, because paging puts another one in its place. The
    // drag goes from the middle half a width to the left, which pages forward in scroll mode.
    const auto dragLeft = [screen] {
        ZoomablePicture *picture = screen->currentPicture();
        const QPoint middle = picture->rect().center();
        drag(picture, middle, middle - QPoint(picture->width() / 2, 0));
        waitForPaging();
    };

    // In scroll mode a drag pages.
    dragLeft();
    EXPECT_EQ(screen->currentIndex(), 2);

    QTest::mouseDClick(screen->currentPicture(), Qt::LeftButton);
    ASSERT_TRUE(screen->zoomMode());
    EXPECT_EQ(mode->text(), QStringLiteral("Zoom-Mode"));
    dragLeft();
    EXPECT_EQ(screen->currentIndex(), 2) << "no swipe in zoom mode, not even unzoomed";
    // Unzoomed, the drag above had to do nothing; at double size the same drag has something to
    // move, so the pan can be checked.
    screen->currentPicture()->zoomBy(2.0, screen->currentPicture()->rect().center());
    dragLeft();
    EXPECT_EQ(screen->currentIndex(), 2);
    EXPECT_TRUE(screen->zoomMode());
    EXPECT_NE(screen->currentPicture()->pan(), QPointF()) << "the drag pans the zoomed picture instead";

    // The arrow pages and ends the zoom mode; the next page starts unzoomed.
    screen->pager()->pageAt(2)->findChild<QToolButton *>(QStringLiteral("galleryNext"))->click();
    waitForPaging();
    EXPECT_EQ(screen->currentIndex(), 3);
    EXPECT_FALSE(screen->zoomMode());
    EXPECT_EQ(mode->text(), QStringLiteral("Scroll mode"));
    EXPECT_EQ(screen->currentPicture()->scale(), 1.0);
    EXPECT_EQ(screen->thumbnailStrip()->selectedIndex(), 3);

    // The keys page too, and Escape closes.
    QTest::keyClick(screen, Qt::Key_Left);
    waitForPaging();
    EXPECT_EQ(screen->currentIndex(), 2);
    QTest::keyClick(screen, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return closed;
    }));
}

// The gallery opens at the second picture, so that a handler given the first one by mistake would
// be noticed.
TEST_F(Gallery, TheCoverNoticeSaysWhetherTheHandlerTookThePicture)
{
    makePictures({kGalleryUser, kGalleryUser});

    const struct {
        const char *name;
        bool taken;
        QString text;
        QColor background;
    } cases[] = {
        {"taken", true, QStringLiteral("Cover picture set"), QColor(0x00, 0x79, 0x6B)},
        {"refused", false, QStringLiteral("Could not set cover picture"), QColor(0xB7, 0x1C, 0x1C)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString asked;
        // The handler gets a copy of this pointer and writes through it. The string lives until
        // the end of the loop body, which waits for the gallery to close first.
        auto *askedFor = &asked;
        const bool taken = c.taken;
        FullScreenGalleryScreen *screen = open(1, true, [askedFor, taken](PicturesData picture) -> QCoro::Task<bool> {
            *askedFor = picture.id;
            co_return taken;
        });
        ASSERT_NE(screen, nullptr);
        screen->findChild<QToolButton *>(QStringLiteral("gallerySetCover"))->click();
        // The notice depends on the handler's result and comes after it, so by then the id asked
        // for is known as well.
        ASSERT_TRUE(QTest::qWaitFor([screen] {
            return SnackBar::current(screen) != nullptr;
        }));
        EXPECT_EQ(asked, QStringLiteral("p1"));
        EXPECT_EQ(SnackBar::current(screen)->text(), c.text);
        EXPECT_EQ(SnackBar::current(screen)->background(), c.background);
        EXPECT_EQ(SnackBar::current(screen)->duration(), std::chrono::seconds(4));
        screen->closeGallery();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return closed;
        }));
    }
}

class GalleryExif : public test::AppFixture
{
};

TEST_F(GalleryExif, LinesForTagsAndTheRecordsPosition)
{
    AppState::instance().texts.fill(AppLanguages::en);
    // The last field tells a fraction from a whole number. The altitude cases need both kinds,
    // 1234/10 and 12.
    const auto rational = [](qint64 numerator, qint64 denominator) {
        return ExifValue{numerator, denominator, true};
    };
    const auto integer = [](qint64 value) {
        return ExifValue{value, 1, false};
    };
    // Degrees, minutes and seconds: 48 + 30/60 + 36/3600 = 48.51. The longitude has no seconds and
    // no reference; it still counts, as 10 + 30/60 = 10.5, and stays positive.
    const ExifTags gps{
        {"GPS GPSLatitude", ExifTag{{}, {rational(48, 1), rational(30, 1), rational(36, 1)}}},
        {"GPS GPSLatitudeRef", ExifTag{"N", {}}},
        {"GPS GPSLongitude", ExifTag{{}, {rational(10, 1), rational(30, 1)}}},
        {"EXIF DateTimeOriginal", ExifTag{"2023:07:15 10:20:30", {}}},
    };
    const QStringList noGps{"Geoposition (EXIF):", "  No GPS data in image", ""};

    const struct {
        const char *name;
        // In the date only the colons between year, month and day become dashes. A camera's make
        // is trimmed, and left out when the model already starts with it. An altitude reference of
        // 1 makes the height negative: 1234/10 becomes -123.4.
        ExifTags tags;
        // The position of the database record. Both values at zero mean that it has none; a single
        // zero is a real coordinate, as 0.0 and 7.25 on the equator show.
        double latitude;
        double longitude;
        QStringList lines;
    } cases[] = {
        {"nothing at all", {}, 0.0, 0.0, noGps},
        {"the record's position",
         {},
         54.1,
         -10.5,
         {"Geoposition (EXIF):",
          "  No GPS data in image",
          "",
          "Position from database:",
          "  54.100000, -10.500000",
          ""}},
        {"a record on the equator still has a position",
         {},
         0.0,
         7.25,
         {"Geoposition (EXIF):", "  No GPS data in image", "", "Position from database:", "  0.000000, 7.250000", ""}},
        {"position and date from EXIF",
         gps,
         0.0,
         0.0,
         {"Geoposition (EXIF):", "  48.510000, 10.500000", "", "Capture date: 2023-07-15 10:20:30"}},
        {"a camera whose model repeats the make",
         {{"Image Make", ExifTag{"Canon", {}}}, {"Image Model", ExifTag{"Canon EOS 80D", {}}}},
         0.0,
         0.0,
         noGps + QStringList{"Camera: Canon EOS 80D"}},
        {"a camera whose model does not",
         {{"Image Make", ExifTag{" Apple ", {}}}, {"Image Model", ExifTag{"iPhone 12", {}}}},
         0.0,
         0.0,
         noGps + QStringList{"Camera: Apple iPhone 12"}},
        {"a make alone", {{"Image Make", ExifTag{"Nikon", {}}}}, 0.0, 0.0, noGps + QStringList{"Camera: Nikon"}},
        {"below sea level",
         {{"GPS GPSAltitude", ExifTag{{}, {rational(1234, 10)}}}, {"GPS GPSAltitudeRef", ExifTag{{}, {integer(1)}}}},
         0.0,
         0.0,
         noGps + QStringList{"Altitude: -123.4 m"}},
        {"an integer altitude above sea level",
         {{"GPS GPSAltitude", ExifTag{{}, {integer(12)}}}, {"GPS GPSAltitudeRef", ExifTag{{}, {integer(0)}}}},
         0.0,
         0.0,
         noGps + QStringList{"Altitude: 12.0 m"}},
        {"an altitude without a value", {{"GPS GPSAltitude", ExifTag{"", {}}}}, 0.0, 0.0, noGps},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exifInfoLines(c.tags, c.latitude, c.longitude), c.lines);
    }
}

// Reuses the root, the base screen and the paging wait of the gallery tests; the viewer takes its
// images as a list of sources instead of picture records.
class Viewer : public Gallery
{
};

// The title counts from one, so index 2 of seven reads "3 / 7". A start of 9 is brought back to
// index 6, where the right key has no further page and the title stays. A single image has no
// title text.
TEST_F(Viewer, TheTitleCountsPagesFromTwoImagesOn)
{
    const struct {
        const char *name;
        int count;
        int start;
        QString title;
        QString afterRight;
    } cases[] = {
        {"one image", 1, 0, QString(), QString()},
        {"seven opened at the third", 7, 2, QStringLiteral("3 / 7"), QStringLiteral("4 / 7")},
        {"a start past the end is the last", 7, 9, QStringLiteral("7 / 7"), QStringLiteral("7 / 7")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ImageViewerSource> images;
        for (int i = 0; i < c.count; ++i) {
            // Decoded and encoded sources alternate, so that a list of two or more holds both
            // kinds.
            images.append(i % 2 == 0 ? ImageViewerSource::decoded(test::markedPicture(QSize(40, 30)))
                                     : ImageViewerSource::encoded(test::markedJpeg(QSize(40, 30))));
        }
        // The flag becomes true when the viewer's call has ended, the counterpart of closed for
        // the gallery.
        const std::shared_ptr<const bool> done =
            test::startTracked([](QWidget *context, QList<ImageViewerSource> images, int start) -> QCoro::Task<> {
                co_await openImageViewer(context, std::move(images), start);
            }(base, images, c.start));
        ImageViewerScreen *viewer = nullptr;
        // Looks the viewer up again on each try, since it may not exist yet at first, and accepts
        // it only once it is visible.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &viewer] {
                viewer = root->findChild<ImageViewerScreen *>();
                return viewer && viewer->isVisible();
            },
            test::scaledMs()));
        auto *title = viewer->findChild<QLabel *>(QStringLiteral("imageViewerTitle"));
        EXPECT_EQ(title->text(), c.title);
        // The cast gives null for a page of another kind, so it is checked before the picture is
        // asked whether it could be read.
        auto *picture = qobject_cast<ZoomablePicture *>(viewer->pager()->pageAt(viewer->currentIndex()));
        ASSERT_NE(picture, nullptr);
        EXPECT_FALSE(picture->isBroken());
        QTest::keyClick(viewer, Qt::Key_Right);
        waitForPaging();
        EXPECT_EQ(title->text(), c.afterRight);
        QTest::keyClick(viewer, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&done] {
            return *done;
        }));
    }
}

// Opened from a screen with the keyboard focus, both pages take it: the arrows and Escape work without a
// click into the picture first.
TEST_F(Viewer, TheGalleryAndTheViewerTakeTheKeysAsSoonAsTheyAreShown)
{
    makePictures({kGalleryUser, kGalleryUser, kGalleryUser});
    base->setFocusPolicy(Qt::StrongFocus);

    const struct {
        const char *name;
        bool gallery;
    } cases[] = {{"gallery", true}, {"image viewer", false}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A widget has the keyboard focus only in an active window, and activation may take a
        // moment, hence the wait below.
        root->activateWindow();
        base->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return base->hasFocus();
            },
            test::scaledMs()));
        QWidget *screen = nullptr;
        // Hides the difference between the two screens, so that the key checks at the end are
        // written once for both.
        std::function<int()> index;
        // Set only for the viewer. The gallery reports its end through closed, and the last wait
        // picks the one that fits.
        std::shared_ptr<const bool> done;
        if (c.gallery) {
            auto *gallery = open(0, false);
            screen = gallery;
            index = [gallery] {
                return gallery->currentIndex();
            };
        } else {
            QList<ImageViewerSource> images;
            for (int i = 0; i < 3; ++i) {
                images.append(ImageViewerSource::decoded(test::markedPicture(QSize(40, 30))));
            }
            done = test::startTracked([](QWidget *context, QList<ImageViewerSource> images) -> QCoro::Task<> {
                co_await openImageViewer(context, std::move(images), 0);
            }(base, images));
            ImageViewerScreen *viewer = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [this, &viewer] {
                    viewer = root->findChild<ImageViewerScreen *>();
                    return viewer && viewer->isVisible();
                },
                test::scaledMs()));
            screen = viewer;
            index = [viewer] {
                return viewer->currentIndex();
            };
        }
        ASSERT_NE(screen, nullptr);
        // The screen itself has to hold the focus. The keys below go to whichever widget has it,
        // as they would for a user, and not straight to the screen as in the other tests.
        EXPECT_EQ(QApplication::focusWidget(), screen);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        waitForPaging();
        EXPECT_EQ(index(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return c.gallery ? closed : *done;
            },
            test::scaledMs()));
    }
}

} // namespace
} // namespace velmar
