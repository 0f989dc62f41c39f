/*
 * Checks the cruise pictures screen in two stages: first the plain functions that lay out the
 * grid, place its tiles and word the date line, then the screen itself, shown in a real window
 * against a scripted backend. Backend answers are set before the load that will read them, and a
 * test goes on only once that load has finished. The user's gallery is replaced by a scripted
 * coroutine that records how it was opened, edits the lists it was handed and may ask for a new
 * cover picture. Application state such as the sort order is global, so the fixture sets it anew
 * for each test.
 */
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruise_pictures_page.h"
#include "cruises/storage_image_view.h"
#include "platform/files/file_prompts.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "support/picture_fixtures.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

const QString kCruiseId = QStringLiteral("cruise-1");

// Draws 0 (wide) for the picture indexes in `wide` and 1 otherwise, in the order the layout asks: index 1
// first. Counts the draws in `*draws` when given.
std::function<int()> drawsWide(QSet<int> wide, int *draws = nullptr)
{
    // The counter is behind a shared pointer because the returned function is copied on its way
    // into the options: each copy goes on counting where the last draw stopped. It never restarts,
    // so a second layout made with the same function asks for later indexes. After the four draws
    // of five pictures it continues at 5, and an index of 2 in `wide` no longer matches.
    auto next = std::make_shared<int>(1);
    return [wide, next, draws] {
        if (draws) {
            ++*draws;
        }
        return wide.contains((*next)++) ? 0 : 1;
    };
}

// A picture row of the cruise, taken on `day` of July 2024.
QJsonObject pictureRow(const QString &id, int day)
{
    // The names follow from the id: "p1" gives the file name "p1.jpg" and the object name
    // "p1-object.jpg". Tests rely on both, the first to recognise duplicates and the second to
    // build image cache keys.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), QStringLiteral("u1")},
        {QStringLiteral("userName"), QStringLiteral("Ana")},
        {QStringLiteral("name"), QString(id + QStringLiteral(".jpg"))},
        {QStringLiteral("nameUuid"), QString(id + QStringLiteral("-object.jpg"))},
        {QStringLiteral("storageId"), kCruiseId},
        {QStringLiteral("storageName"), QStringLiteral("cruisesPictures")},
        {QStringLiteral("rotationTurn"), 0},
        {QStringLiteral("latitude"), QStringLiteral("0")},
        {QStringLiteral("longitude"), QStringLiteral("0")},
        {QStringLiteral("pictureGetDate"), QDateTime(QDate(2024, 7, day), QTime(10, 0), Qt::UTC).toString(Qt::ISODate)},
    };
}

// Pictures "p1" … "pN", taken on days 1 … N.
QByteArray picturesOfDays(int count)
{
    QJsonArray rows;
    // The day goes straight into a July date, so a count above 31 would give rows without a valid
    // date.
    for (int day = 1; day <= count; ++day) {
        rows.append(pictureRow(QStringLiteral("p%1").arg(day), day));
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// The answer to a read of the cruise's cover picture: an array of one row. An empty id becomes a
// JSON null, not an empty string, which is how a cruise without a cover picture is served here.
QByteArray coverRow(const QString &id)
{
    const QJsonValue value = id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
    return QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("coverPictureId"), value}}})
        .toJson(QJsonDocument::Compact);
}

QStringList idsOf(const QList<PicturesData> &pictures)
{
    QStringList ids;
    for (const PicturesData &picture : pictures) {
        ids << picture.id;
    }
    return ids;
}

TEST(PictureGridLayoutRules, WidePicksDecideTheRows)
{
    // A wide picture has a row to itself, and narrow neighbours pair up from the left. With five
    // pictures and 4 wide, 1 and 2 share a row, 3 would pair with 4 but 4 needs its own row, so 3
    // stays alone. A narrow picture left alone is not counted as wide: `layout.wide` must hold
    // just the drawn picks. Index 0 is the header and appears in no row.
    const struct {
        const char *label;
        int count;
        QSet<int> wide;
        QList<QList<int>> rows;
    } cases[] = {
        {"no pictures", 0, {}, {}},
        {"one picture: the header only", 1, {}, {}},
        {"two pictures: one row of one", 2, {}, {{1}}},
        {"five, the second wide", 5, {2}, {{1}, {2}, {3, 4}}},
        {"five, the fourth wide", 5, {4}, {{1, 2}, {3}, {4}}},
        {"five, none wide", 5, {}, {{1, 2}, {3, 4}}},
        {"four, none wide: the last alone", 4, {}, {{1, 2}, {3}}},
        {"four, all wide", 4, {1, 2, 3}, {{1}, {2}, {3}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        int draws = 0;
        const PictureGridLayout layout = makePictureGridLayout(c.count, drawsWide(c.wide, &draws));
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.wide, c.wide);
        EXPECT_EQ(draws, qMax(0, c.count - 1)) << "one draw per picture below the header";
    }
}

TEST(PictureGridLayoutRules, TilesLieInRowsOfTheirSizesBelowTheHeader)
{
    // 409 wide: S = (409 − 9) / 2 = 200; 1000 high: the header is 420 high.
    const PictureGridLayout layout = makePictureGridLayout(4, drawsWide({3}));
    ASSERT_EQ(layout.rows, (QList<QList<int>>{{1, 2}, {3}}));
    const PictureGridGeometry geometry = pictureGridGeometry(layout, 4, QSize(409, 1000));
    ASSERT_EQ(geometry.rects.size(), 4);
    // The gap is 3 on all sides: the first row starts at 420 + 3 = 423, the second column at 3 +
    // 200 + 3 = 206, the next row at 423 + 200 + 3 = 626. The wide tile spans both columns and the
    // gap between them, 200 + 3 + 200 = 403.
    EXPECT_EQ(geometry.rects.at(0), QRect(0, 0, 409, 420));
    EXPECT_EQ(geometry.rects.at(1), QRect(3, 423, 200, 200));
    EXPECT_EQ(geometry.rects.at(2), QRect(206, 423, 200, 200));
    EXPECT_EQ(geometry.rects.at(3), QRect(3, 626, 403, 200));
    EXPECT_EQ(geometry.contentHeight, 626 + 200 + 3 + 12);
    // The header alone takes no row space.
    EXPECT_EQ(pictureGridGeometry(makePictureGridLayout(1, drawsWide({})), 1, QSize(409, 1000)).contentHeight, 420);
    // The same layout after the gallery deleted a picture, before the load lays out anew: the rows that name
    // a picture no longer there are left out.
    const PictureGridGeometry shorter = pictureGridGeometry(layout, 3, QSize(409, 1000));
    ASSERT_EQ(shorter.rects.size(), 3);
    // With three pictures left, index 3 is out of range. Its row {3} is dropped and the height
    // shrinks by one row and gap, from 841 to 638, while the tiles before it keep their places.
    EXPECT_EQ(shorter.rects.at(2), QRect(206, 423, 200, 200));
    EXPECT_EQ(shorter.contentHeight, 423 + 200 + 3 + 12);
}

TEST(PictureGridLayoutRules, DateLineJoinsDatesOfOneMonthAndSpellsOutOthers)
{
    const auto at = [](int year, int month, int day) {
        return QDateTime(QDate(year, month, day), QTime(18, 30), Qt::LocalTime);
    };

    // The short form needs the same month of the same year; July 2023 to July 2024 must be spelled
    // out. The two 1900 cases both give an empty line, which shows that the year alone marks a
    // date as unset, not the exact first of January.
    const struct {
        const char *label;
        QDateTime start;
        QDateTime end;
        QString expected;
    } cases[] = {
        {"one month", at(2024, 7, 3), at(2024, 7, 17), QStringLiteral("3.–17.07.2024")},
        {"two months", at(2024, 6, 28), at(2024, 7, 5), QStringLiteral("28.06.2024 – 05.07.2024")},
        {"same month of another year", at(2023, 7, 3), at(2024, 7, 5), QStringLiteral("03.07.2023 – 05.07.2024")},
        {"over the new year", at(2023, 12, 28), at(2024, 1, 2), QStringLiteral("28.12.2023 – 02.01.2024")},
        {"start never set", QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime), at(2024, 7, 5), QString()},
        {"start in 1900", at(1900, 7, 3), at(1900, 7, 17), QString()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pictureDateLine(c.start, c.end), c.expected);
    }
}

// What a test's gallery saw when it was opened.
struct GalleryVisit {
    int opened = 0;
    int startIndex = -1;
    bool canEdit = false;
    bool hadSetCover = false;
    // Stays empty until the set-cover handler has answered, so "never asked" can be told from
    // "asked and refused".
    std::optional<bool> setCoverResult;
};

// What a test's gallery does with the lists it is given: `change` edits them as a turn or a delete would;
// with `setCoverAt`, the set-cover handler is asked for that picture (after `beforeSetCover`).
struct GalleryScript {
    std::function<void(QList<StorageImageView *> *, QList<PicturesData> *)> change;
    std::optional<int> setCoverAt;
    std::function<void(const PicturesData &)> beforeSetCover;
    std::function<void()> afterSetCover;
};

GalleryScript changing(std::function<void(QList<StorageImageView *> *, QList<PicturesData> *)> change)
{
    GalleryScript script;
    script.change = std::move(change);
    return script;
}

CruisePicturesOptions gridOptions(std::function<int()> drawWide, PictureGalleryOpener openGallery = {})
{
    CruisePicturesOptions options;
    options.drawWide = std::move(drawWide);
    options.openGallery = std::move(openGallery);
    return options;
}

// Stands in for the gallery the user would see. The script and the handler are taken by value so
// that they live in the coroutine's frame across the wait; `visit` and the two lists are only
// pointed to and must outlive it. The gallery counts as closed when the coroutine returns.
QCoro::Task<> scriptedGallery(GalleryVisit *visit,
                              GalleryScript script,
                              QList<StorageImageView *> *views,
                              QList<PicturesData> *pictures,
                              int startIndex,
                              bool canEdit,
                              SetCoverHandler setCover)
{
    ++visit->opened;
    visit->startIndex = startIndex;
    visit->canEdit = canEdit;
    visit->hadSetCover = bool(setCover);
    // Checked before the script edits anything: views and pictures are parallel lists, and a
    // delete has to take the same index out of both.
    EXPECT_EQ(views->size(), pictures->size());
    if (script.change) {
        script.change(views, pictures);
    }
    if (script.setCoverAt && setCover) {
        // A copy, held in the coroutine's frame, stays valid while the handler is awaited even if
        // the list changes in the meantime. `beforeSetCover` runs before the handler is called, so
        // a backend answer it sets is in place before any request the handler makes.
        const PicturesData picture = pictures->at(*script.setCoverAt);
        if (script.beforeSetCover) {
            script.beforeSetCover(picture);
        }
        auto set = setCover(picture);
        visit->setCoverResult = co_await std::move(set);
        // Runs after the handler's answer but before the gallery returns, the one moment at which
        // a test can see what the handler itself changed on the screen, before the load that
        // follows the closing.
        if (script.afterSetCover) {
            script.afterSetCover();
        }
    }
}

// Shows the screen in a window of 409 × 1000, the size the geometry test computes with. A test
// sets its answers, calls `open`, acts through `untilLoaded` or `reload`, and calls `closeScreen`
// if it opens another screen in the same test.
class CruisePictures : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // Without transitions, pushing and removing a screen need not wait for an animation. The
        // switch is static, so TearDown turns it on again for other tests.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The expected labels and notices are compared as English text. The sort order is set here
        // too because one of the tests switches it to newest first.
        state.texts.fill(AppLanguages::en);
        state.user.picturesSortAscending = true;
        root = test::showRoot(QSize(409, 1000));
        answer("GET /rest/v1/cruisesData", 200, coverRow(QString()), "coverPictureId");
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the window and its screens go while the backend
        // they talk to is still up.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    static CruisesData cruise(bool skipper = true)
    {
        CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2024, 7, 3), QTime(9, 0), Qt::LocalTime));
        cruise.id = kCruiseId;
        cruise.name = QStringLiteral("Kornati");
        cruise.hasSkipperRights = skipper;
        return cruise;
    }

    // Pushes the screen and waits for its first load.
    CruisePicturesScreen *open(CruisePicturesOptions options, bool skipper = true)
    {
        // The screen is created before it is pushed because `untilLoaded` connects to it first;
        // the first load starts only with the push or later. The overlay host becomes its parent,
        // and that host is what `closeScreen` removes.
        screen = new CruisePicturesScreen(cruise(skipper), std::move(options));
        untilLoaded([this] {
            root->navigator()->push(new LoaderOverlayHost(screen));
        });
        return screen;
    }

    // Runs the load directly and returns when its task is done, with no need to wait for the
    // signal.
    void reload() { test::runTask(screen->load()); }

    // A gallery that records how it was opened in `visit` and then follows `script`.
    PictureGalleryOpener gallery(GalleryScript script = {})
    {
        // The opener keeps a pointer to the fixture's record, so tests reset `visit` by
        // assignment, in place. The script is copied for each opening and can be run several
        // times.
        GalleryVisit *record = &visit;
        return [record, script](QWidget *,
                                QList<StorageImageView *> *views,
                                QList<PicturesData> *pictures,
                                int startIndex,
                                bool canEdit,
                                SetCoverHandler setCover) {
            return scriptedGallery(record, script, views, pictures, startIndex, canEdit, std::move(setCover));
        };
    }

    // Runs `action` and waits until the screen has finished its next load.
    void untilLoaded(const std::function<void()> &action)
    {
        int loads = 0;
        // Connected before the action, so a load that finishes during the action is counted too.
        // After 10 seconds without one the test is marked as failed but goes on.
        QObject::connect(screen, &CruisePicturesScreen::loadFinished, screen, [&loads] {
            ++loads;
        });
        action();
        EXPECT_TRUE(QTest::qWaitFor(
            [&loads] {
                return loads > 0;
            },
            10000));
        // The slot refers to the local counter, so it must be cut before this function returns; a
        // later load would otherwise write to a dead variable. The screen may have been destroyed
        // by the action, in which case its connections went with it and the guarded pointer is
        // null.
        if (screen) {
            QObject::disconnect(screen, &CruisePicturesScreen::loadFinished, screen, nullptr);
        }
    }

    void closeScreen()
    {
        root->navigator()->remove(screen->parentWidget());
        // Lets the event loop run once, so that work the removal posted is done before the next
        // case opens a screen.
        QTest::qWait(1);
    }

    std::unique_ptr<MainApp> root;
    // A guarded pointer, because the screen belongs to the window's widgets and not to the
    // fixture: it turns null when they delete it.
    QPointer<CruisePicturesScreen> screen;
    GalleryVisit visit;
};

TEST_F(CruisePictures, TheCoverPictureLeadsAtTheNextLoadWhenItIsOneOfThePictures)
{
    answer("GET /rest/v1/picturesData", 200, picturesOfDays(3));
    open(gridOptions(drawsWide({})));
    ASSERT_EQ(idsOf(screen->pictures()), (QStringList{"p1", "p2", "p3"}));
    EXPECT_TRUE(requests().size() >= 2);

    const struct {
        const char *label;
        QString cover;
        QStringList order;
    } cases[] = {
        {"a later picture moves to the header", QStringLiteral("p3"), {"p3", "p1", "p2"}},
        {"the first picture stays first", QStringLiteral("p1"), {"p1", "p2", "p3"}},
        {"an unknown id changes nothing", QStringLiteral("gone"), {"p1", "p2", "p3"}},
        {"no cover picture", QString(), {"p1", "p2", "p3"}},
    };

    // All cases run on one open screen, each load starting from the order the last one left. A
    // cover id that matches no picture leaves the order alone but is still kept as the screen's
    // cover id.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        answer("GET /rest/v1/cruisesData", 200, coverRow(c.cover), "coverPictureId");
        reload();
        EXPECT_EQ(idsOf(screen->pictures()), c.order);
        EXPECT_EQ(screen->coverPictureId(), c.cover);
    }
    // The newest-first order of the user puts the cover picture before the sorted rest as well.
    AppState::instance().user.picturesSortAscending = false;
    // Newest first gives p3, p2, p1; p1 is then taken out and put in front, giving p1, p3, p2. The
    // cover picture is thus moved after sorting, not sorted along with the rest.
    answer("GET /rest/v1/cruisesData", 200, coverRow(QStringLiteral("p1")), "coverPictureId");
    reload();
    EXPECT_EQ(idsOf(screen->pictures()), (QStringList{"p1", "p3", "p2"}));
}

TEST_F(CruisePictures, TheLayoutStaysWhileTheCountStaysAndIsDrawnAnewAfterADelete)
{
    const struct {
        const char *label;
        std::function<void(QList<StorageImageView *> *, QList<PicturesData> *)> change;
        QByteArray rowsAfter;
        bool newLayout;
    } cases[] = {
        {"closed without changes", [](auto *, auto *) {}, picturesOfDays(5), false},
        {"a picture turned",
         [](auto *, QList<PicturesData> *pictures) {
             (*pictures)[2].rotationTurn = 1;
         },
         picturesOfDays(5),
         false},
        {"a picture deleted",
         [](QList<StorageImageView *> *views, QList<PicturesData> *pictures) {
             // Takes p5 out of both lists and deletes its view, so that the lists stay equally
             // long. The rows served afterwards are p1 to p4, in keeping with that.
             pictures->removeAt(4);
             delete views->takeAt(4);
         },
         picturesOfDays(4),
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        answer("GET /rest/v1/picturesData", 200, picturesOfDays(5));
        int draws = 0;
        open(gridOptions(drawsWide({2}, &draws), gallery(changing(c.change))));
        ASSERT_EQ(screen->gridLayout().rows, (QList<QList<int>>{{1}, {2}, {3, 4}}));
        ASSERT_EQ(draws, 4);
        // Set before the gallery opens, because the screen reads the pictures again as soon as it
        // closes.
        answer("GET /rest/v1/picturesData", 200, c.rowsAfter);
        test::runTask(screen->openGallery(3));
        EXPECT_EQ(visit.startIndex, 3);
        if (c.newLayout) {
            // Four pictures take three draws on top of the first four. The shared counter hands
            // out 5, 6 and 7 for them, none of which is 2, so no tile is wide and the rows become
            // {1, 2} and {3}. Unchanged counts must not draw at all, or the grid would rearrange
            // itself each time the gallery closes.
            EXPECT_EQ(draws, 4 + 3);
            EXPECT_EQ(screen->gridLayout().rows, (QList<QList<int>>{{1, 2}, {3}}));
        } else {
            EXPECT_EQ(draws, 4);
            EXPECT_EQ(screen->gridLayout().rows, (QList<QList<int>>{{1}, {2}, {3, 4}}));
        }
        closeScreen();
    }
}

TEST_F(CruisePictures, ATapOpensTheGalleryAtThatPictureWithTheRightsOfTheUser)
{
    answer("GET /rest/v1/picturesData", 200, picturesOfDays(4));
    for (const bool skipper : {true, false}) {
        SCOPED_TRACE(skipper ? "skipper" : "crew member");
        // Reset for each role, so that the rights seen by the skipper cannot pass for those of the
        // crew member.
        visit = GalleryVisit();
        open(gridOptions(drawsWide({3}), gallery()), skipper);
        ASSERT_EQ(screen->gridLayout().rows, (QList<QList<int>>{{1, 2}, {3}}));
        QWidget *content = screen->scrollArea()->widget();
        for (const int tile : {0, 2, 3}) {
            // Copied before the click, since the load that follows may compute the geometry anew.
            // Tile indexes are picture indexes, 0 being the header, and the rectangles are in the
            // coordinates of the scrolled content, which both the scrolling and the click use.
            // Half the height as margin brings the whole tile into view, not just its centre.
            const QRect rect = screen->geometry().rects.at(tile);
            screen->scrollArea()->ensureVisible(rect.center().x(), rect.center().y(), 0, rect.height() / 2);
            QTest::qWait(1);
            const int before = visit.opened;
            // The scripted gallery closes at once and the screen loads again; waiting for that
            // load keeps it from running into the next click.
            untilLoaded([&] {
                QTest::mouseClick(content, Qt::LeftButton, {}, rect.center());
            });
            EXPECT_EQ(visit.opened, before + 1);
            EXPECT_EQ(visit.startIndex, tile);
        }
        EXPECT_EQ(visit.canEdit, skipper);
        EXPECT_EQ(visit.hadSetCover, skipper) << "only skippers may set the cover picture";
        closeScreen();
    }
}

TEST_F(CruisePictures, TheSetCoverHandlerPassesTheBackendsAnswerOn)
{
    // A successful status is not enough: an update that returns an empty array changed no row, so
    // the handler must report false just as it does for a refusal.
    const struct {
        const char *label;
        int status;
        QByteArray body;
        bool taken;
    } cases[] = {
        {"written", 200, R"([{"id":"cruise-1"}])", true},
        {"no row reached", 200, "[]", false},
        {"refused", 403, R"({"code":"42501","message":"denied"})", false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        answer("GET /rest/v1/picturesData", 200, picturesOfDays(3));
        answer("GET /rest/v1/cruisesData", 200, coverRow(QString()), "coverPictureId");
        answer("PATCH /rest/v1/cruisesData", c.status, c.body);
        visit = GalleryVisit();
        GalleryScript script;
        // Index 2 is p3, while the gallery is opened at index 1, so the handler must use the
        // picture it is given and not the one the gallery started with.
        script.setCoverAt = 2;
        if (c.taken) {
            // The backend names it from now on.
            script.beforeSetCover = [this](const PicturesData &picture) {
                answer("GET /rest/v1/cruisesData", 200, coverRow(picture.id), "coverPictureId");
            };
        }
        QString coverWhileOpen;
        script.afterSetCover = [this, &coverWhileOpen] {
            coverWhileOpen = screen->coverPictureId();
        };
        open(gridOptions(drawsWide({}), gallery(script)));
        // Opening the screen already made requests; the search for the PATCH starts behind them.
        const qsizetype requestsBefore = requests().size();
        test::runTask(screen->openGallery(1));
        ASSERT_TRUE(visit.setCoverResult.has_value());
        EXPECT_EQ(*visit.setCoverResult, c.taken);
        // Read before the gallery closed: a written cover must be on the screen at once, not only
        // after the next load, and a failed one must leave it empty.
        EXPECT_EQ(coverWhileOpen, c.taken ? QStringLiteral("p3") : QString());
        const auto patch =
            std::find_if(requests().cbegin() + requestsBefore, requests().cend(), [](const Request &request) {
                return request.method == "PATCH";
            });
        ASSERT_NE(patch, requests().cend());
        EXPECT_EQ(patch->json().value(QStringLiteral("coverPictureId")).toString(), QStringLiteral("p3"));
        EXPECT_EQ(screen->pictures().first().id, c.taken ? QStringLiteral("p3") : QStringLiteral("p1"));
        EXPECT_EQ(screen->coverPictureId(), c.taken ? QStringLiteral("p3") : QString());
        closeScreen();
    }
}

TEST_F(CruisePictures, AFailedReadKeepsACompleteEarlierListAndOtherwiseShowsWhatWasRead)
{
    // Two good rows followed by one whose latitude is not a number. The read gets through p1 and
    // p2 and then fails, unlike a 500 answer, which gives no rows at all.
    QJsonArray broken = QJsonDocument::fromJson(picturesOfDays(2)).array();
    QJsonObject unreadable = pictureRow(QStringLiteral("p3"), 3);
    unreadable.insert(QStringLiteral("latitude"), QStringLiteral("north"));
    broken.append(unreadable);
    const QByteArray brokenRows = QJsonDocument(broken).toJson(QJsonDocument::Compact);

    // The first read fails after two rows: they are all there is to show.
    answer("GET /rest/v1/picturesData", 200, brokenRows);
    open(gridOptions(drawsWide({})));
    EXPECT_EQ(idsOf(screen->pictures()), (QStringList{"p1", "p2"}));

    answer("GET /rest/v1/picturesData", 200, picturesOfDays(4));
    reload();
    ASSERT_EQ(idsOf(screen->pictures()), (QStringList{"p1", "p2", "p3", "p4"}));
    const PictureGridLayout layout = screen->gridLayout();

    // Both kinds of failure come after a complete read of four pictures. The broken rows matter
    // most here: taking over their two readable pictures would shrink the grid and lay it out
    // anew.
    for (const auto &[status, body] :
         {std::pair<int, QByteArray>{500, R"({"message":"down"})"}, std::pair<int, QByteArray>{200, brokenRows}}) {
        SCOPED_TRACE(status);
        // Cleared for each case, so that the warning found below comes from this read and not from
        // an earlier one.
        AppState::instance().logger().clearHistory();
        answer("GET /rest/v1/picturesData", status, body);
        reload();
        EXPECT_EQ(idsOf(screen->pictures()), (QStringList{"p1", "p2", "p3", "p4"}));
        EXPECT_EQ(screen->gridLayout(), layout);
        bool warned = false;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            warned = warned || entry.message.startsWith(QStringLiteral("CruisePicturesScreen - load: "));
        }
        EXPECT_TRUE(warned);
    }
}

// Serves uploads through a handler of its own. Rows the screen writes go to `saved`, and reads are
// answered from `stored`; the two are not linked, so a test fills `stored` itself with what the
// next load should find.
class CruisePicturesAdding : public CruisePictures
{
protected:
    void SetUp() override
    {
        CruisePictures::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder to write to.
        ASSERT_TRUE(folder.isValid());
        // Uploads go to random object names: any path in the cruise's folder is accepted.
        server->setHandler([this](const Request &request) -> Answer {
            const Answer json{200, "{}", {{"Content-Type", "application/json"}}, 0};
            // Other methods than POST get a 404 here, so the pictures in the grid find no image
            // data; these tests look only at the rows and the texts.
            if (request.path().startsWith("/storage/v1/object/cruisesPictures/cruise-1/")) {
                if (request.method == "POST") {
                    return Answer{200, R"({"Key":"x"})", {{"Content-Type", "application/json"}}, 0};
                }
                return Answer{404, R"({"error":"not_found"})", {{"Content-Type", "application/json"}}, 0};
            }
            if (request.method == "POST" && request.path() == "/rest/v1/picturesData") {
                for (const QJsonValue &row : QJsonDocument::fromJson(request.body).array()) {
                    saved.append(row);
                }
                return Answer{201, "", {}, 0};
            }
            if (request.method == "GET" && request.path() == "/rest/v1/picturesData") {
                // `stored` is turned into JSON at the time of the request, so a change made
                // between two loads shows at the second.
                return Answer{200, QJsonDocument(stored).toJson(), {{"Content-Type", "application/json"}}, 0};
            }
            if (request.method == "GET" && request.path() == "/rest/v1/cruisesData") {
                return Answer{200, coverRow(QString()), {{"Content-Type", "application/json"}}, 0};
            }
            return Answer{404, "{}", {{"Content-Type", "application/json"}}, 0};
        });
        // Replaces the file dialog. The list is read when the dialog would open, so `picked` has
        // to be filled before `pressAdd`.
        setFilePickPrompter([this](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
            co_return picked;
        });
    }

    QString pictureFile(const QString &name)
    {
        const QString path = QDir(folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when it goes out of scope, so its content is written out before the
        // caller gets the path.
        file.write(test::markedJpeg(QSize(60, 40)));
        return path;
    }

    void pressAdd()
    {
        untilLoaded([this] {
            screen->addButton()->click();
        });
    }

    QTemporaryDir folder;
    QJsonArray stored;
    QJsonArray saved;
    QStringList picked;
};

TEST_F(CruisePicturesAdding, AnEmptyCruiseShowsItsTitleAndTextAndTakesNewPictures)
{
    open(gridOptions(drawsWide({})));
    EXPECT_TRUE(screen->pictures().isEmpty());
    auto *title = screen->appBar()->findChild<QLabel *>(QStringLiteral("cruisePicturesTitle"));
    auto *text = screen->findChild<QLabel *>(QStringLiteral("cruisePicturesEmptyText"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Pictures"));
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("Pictures"));
    EXPECT_FALSE(screen->scrollArea()->isVisible());
    EXPECT_EQ(screen->addButton()->toolTip(), QStringLiteral("Add pictures"));

    picked = {pictureFile(QStringLiteral("harbour.jpg"))};
    // The stored row is deliberately named differently from the picked file: the grid then shows
    // p1, which proves that it reads the list again instead of adding the uploaded picture itself.
    stored = QJsonArray{pictureRow(QStringLiteral("p1"), 1)};
    pressAdd();
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject row = saved.first().toObject();
    EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QStringLiteral("harbour.jpg"));
    EXPECT_EQ(row.value(QStringLiteral("storageId")).toString(), kCruiseId);
    EXPECT_EQ(row.value(QStringLiteral("storageName")).toString(), QStringLiteral("cruisesPictures"));
    EXPECT_EQ(idsOf(screen->pictures()), QStringList{"p1"});
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(title->text(), QString()) << "over the header picture, the bar has no title";
    EXPECT_TRUE(screen->scrollArea()->isVisible());
    EXPECT_TRUE(screen->gridLayout().rows.isEmpty()) << "one picture: the header only";
}

TEST_F(CruisePicturesAdding, PicturesWhoseNamesAreInTheGridAreNotAddedAgain)
{
    stored = QJsonArray{pictureRow(QStringLiteral("p1"), 1), pictureRow(QStringLiteral("p2"), 2)};
    open(gridOptions(drawsWide({})));
    ASSERT_EQ(screen->pictures().size(), 2);
    const qsizetype requestsBefore = requests().size();

    // These match the `name` fields of the stored rows, "p1.jpg" and "p2.jpg", not their object
    // names. The list is read again even though nothing is added, which is what lets `pressAdd`
    // return.
    picked = {pictureFile(QStringLiteral("p1.jpg")), pictureFile(QStringLiteral("p2.jpg"))};
    pressAdd();
    EXPECT_TRUE(saved.isEmpty());
    for (const Request &request : requests().mid(requestsBefore)) {
        const bool upload = request.method != "GET" && request.path().startsWith("/storage/v1/object/cruisesPictures");
        EXPECT_FALSE(upload) << request.target.constData();
    }
    EXPECT_EQ(screen->pictures().size(), 2);
    SnackBar *notice = SnackBar::current(screen);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("2 picture(s) already existed and were skipped."));
}

TEST_F(CruisePictures, OnlyTilesNearTheVisibleAreaHoldViewsDecodedAtTheirOwnSize)
{
    // 28 pictures: the header, then rows of two 200 × 200 tiles; a screen height shows about five rows.
    answer("GET /rest/v1/picturesData", 200, picturesOfDays(28));
    // The keys are made of the storage name, the cruise id and the object name from `pictureRow`,
    // so the views find their images in the cache without a download. At 1200 × 900 the images are
    // larger than the tiles, so a view that ignored its own size would show in the width.
    for (int day = 1; day <= 28; ++day) {
        ImageCacheManager::instance().put(QStringLiteral("cruisesPictures/cruise-1/p%1-object.jpg").arg(day),
                                          test::markedJpeg(QSize(1200, 900)));
    }
    open(gridOptions(drawsWide({})));
    ASSERT_EQ(screen->pictures().size(), 28);
    const PictureGridGeometry &geometry = screen->geometry();
    const int screenHeight = screen->scrollArea()->viewport()->height();

    const int rowHeight = geometry.rects.at(1).height();
    const auto check = [&](const char *where) {
        SCOPED_TRACE(where);
        const int top = screen->scrollArea()->verticalScrollBar()->value();
        for (int index = 0; index < 28; ++index) {
            const QRect rect = geometry.rects.at(index);
            // Views must exist within one screen height above and below the visible part, and must
            // not exist more than a further row away. Between the two limits either is accepted.
            // With a viewport 900 high, rows of 200 and the top at 0, a tile starting at 1700
            // needs a view, one at 1900 is not checked, and one at 2000 must have none.
            const bool near = rect.bottom() >= top - screenHeight && rect.top() < top + 2 * screenHeight;
            const bool far =
                rect.bottom() < top - screenHeight - rowHeight || rect.top() >= top + 2 * screenHeight + rowHeight;
            if (near) {
                EXPECT_NE(screen->viewOf(index), nullptr) << index;
            }
            if (far) {
                EXPECT_EQ(screen->viewOf(index), nullptr) << index;
            }
        }
    };
    check("at the top");
    ASSERT_NE(screen->viewOf(0), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->viewOf(0)->state() == StorageImageView::State::loaded
               && screen->viewOf(1)->state() == StorageImageView::State::loaded;
    }));
    // Images are decoded in device pixels: a tile 200 wide needs an image 400 wide at a ratio of
    // 2, and 200 at a ratio of 1.
    const double ratio = screen->devicePixelRatioF();
    EXPECT_EQ(screen->viewOf(0)->image().width(), qRound(screen->width() * ratio)) << "the header: the screen's width";
    EXPECT_EQ(screen->viewOf(1)->image().width(), qRound(geometry.rects.at(1).width() * ratio)) << "a tile: its own";
    EXPECT_LT(screen->liveViewCount(), 28);

    // The scroll range follows the content's height once the scroll area has laid it out.
    QScrollBar *bar = screen->scrollArea()->verticalScrollBar();
    // A scroll bar clamps its value to its current range, so scrolling before the range has grown
    // would stop short of the end.
    ASSERT_TRUE(QTest::qWaitFor([bar, &geometry, screenHeight] {
        return bar->maximum() >= geometry.contentHeight - screenHeight;
    }));
    bar->setValue(bar->maximum());
    check("at the end");
    // The header had a loaded view at the top; scrolling away must release it, not merely add
    // views for the last tiles.
    EXPECT_EQ(screen->viewOf(0), nullptr);
    EXPECT_NE(screen->viewOf(27), nullptr);
}

} // namespace
} // namespace velmar
