// The harbour details page against a scripted backend: the guide's card and its refresh, the crew's pictures
// and their upload, position and bearing, the weather hours, the three selectors and what the save writes,
// a failed save, leaving without saving, and answers that arrive after the page has gone.
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/link_text.h"
#include "cruises/picture_pager.h"
#include "platform/async/async.h"
#include "reference/places/anchorage_selectors.h"
#include "reference/places/maritime_location_details_screen.h"
#include "scripted_backend.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <memory>

namespace velmar::maritime_location_details_test
{

using namespace std::chrono_literals;

// What the fake sources answer and what they were asked.
struct HarbourFakes {
    // Returned whole to every search, whatever distance and position were asked, so picking the
    // right entry is left to the page.
    QList<MaritimeLocationData> navilyResults;
    // Filled before the delay begins, so a search counts as asked even while its answer is still
    // on the way.
    QList<std::pair<int, GeoPosition>> navilyAsked;
    // The list starts empty, which is why a page opened with these defaults has no pictures card.
    PicturesLoad pictures{{}, true};
    QList<PicturesData> uploaded;
    WeatherData weather;
    // Holds just the addresses the page really asked for; one it refuses to load leaves no trace
    // here.
    QList<QUrl> picturesAsked;
    // Delays the search, the pictures and the weather. The upload and the guide's picture answer
    // at once whatever this says.
    int answerDelayMs = 0;
};

// Zero or less finishes without suspending, so a fake with no delay answers within the call that
// asked it. A positive value needs a running event loop to come back.
QCoro::Task<> harbourPause(int ms)
{
    if (ms > 0) {
        // The timer lives in the coroutine's frame and so survives the suspension. It would
        // repeat, but it is destroyed with this block after its first timeout.
        QTimer timer;
        timer.start(ms);
        co_await timer;
    }
}

// The fakes as coroutines of their own, so that an answer on its way outlives the page's sources.
QCoro::Task<QList<MaritimeLocationData>>
harbourFakeNavily(std::shared_ptr<HarbourFakes> fakes, int distance, GeoPosition position)
{
    // Recorded ahead of the pause: the test that removes the page early still counts one search,
    // even though nobody takes the answer.
    fakes->navilyAsked.append({distance, position});
    co_await harbourPause(fakes->answerDelayMs);
    // Read after the pause, so the answer is what the fakes hold when the delay ends, not what
    // they held when asked.
    co_return fakes->navilyResults;
}

QCoro::Task<PicturesLoad> harbourFakePictures(std::shared_ptr<HarbourFakes> fakes)
{
    co_await harbourPause(fakes->answerDelayMs);
    co_return fakes->pictures;
}

QCoro::Task<WeatherData> harbourFakeWeather(std::shared_ptr<HarbourFakes> fakes)
{
    co_await harbourPause(fakes->answerDelayMs);
    co_return fakes->weather;
}

QCoro::Task<QList<PicturesData>> harbourFakeUpload(std::shared_ptr<HarbourFakes> fakes)
{
    // Without a pause the upload is finished as soon as it is called, and an empty list is what a
    // test gets that sets no uploaded pictures.
    co_return fakes->uploaded;
}

QCoro::Task<QImage> harbourFakePicture(std::shared_ptr<HarbourFakes> fakes, QUrl url)
{
    fakes->picturesAsked.append(url);
    // A new QImage has undefined pixels, hence the fill. The tests ask no more of it than to give
    // a pixmap that is not null.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    co_return image;
}

MaritimeLocationDetailsSources harbourSources(std::shared_ptr<HarbourFakes> fakes)
{
    MaritimeLocationDetailsSources sources;
    // The lambda itself is no coroutine. It passes its shared pointer by value into the function's
    // frame, so a suspended answer keeps the fakes alive after the page has destroyed this lambda
    // with its captures.
    sources.navilySearch = [fakes](int distance, GeoPosition position) {
        return harbourFakeNavily(fakes, distance, position);
    };
    // The widget and the identifier are ignored: whichever harbour is asked for, the answer is the
    // one list in the fakes.
    sources.loadPictures = [fakes](QPointer<QWidget>, QString) {
        return harbourFakePictures(fakes);
    };
    sources.fetchWeather = [fakes](GeoPosition) {
        return harbourFakeWeather(fakes);
    };
    sources.uploadPictures = [fakes](QPointer<QWidget>, QString) {
        return harbourFakeUpload(fakes);
    };
    sources.loadNavilyPicture = [fakes](QUrl url) {
        return harbourFakePicture(fakes, std::move(url));
    };
    return sources;
}

// The common starting point, with a guide identifier other than 0, a web link and no picture
// address. Tests change single fields of their own copy and may call it again to get the untouched
// values for comparison.
MaritimeLocationData harbourStiniva()
{
    MaritimeLocationData location;
    location.id = QStringLiteral("h1");
    location.navilyId = QStringLiteral("12");
    location.name = QStringLiteral("Stiniva");
    // Latitude first, then longitude, as the bearing test shows: raising the first number by one
    // gives a course of 0.00.
    location.position = {43.02, 16.1};
    location.navilyUrl = QStringLiteral("https://guide.example/stiniva");
    return location;
}

// The storage identifier is that of harbourStiniva(), so the picture belongs to the harbour the
// tests open. The file name follows from the identifier: "p1" gives "p1.jpg".
PicturesData harbourPicture(const char *id)
{
    PicturesData picture = PicturesData::empty();
    picture.id = QString::fromLatin1(id);
    picture.storageId = QStringLiteral("h1");
    picture.nameUuid = QString::fromLatin1(id) + QStringLiteral(".jpg");
    picture.storageName = QStringLiteral("maritimeLocationPictures");
    picture.userName = QStringLiteral("Ana");
    picture.userId = QStringLiteral("u1");
    return picture;
}

// Searches all descendants, hidden ones too, in the order Qt lists them. A null widget gives an
// empty list, so a missing card fails the comparison instead of crashing the test.
QStringList harbourLabelTexts(const QWidget *widget)
{
    QStringList texts;
    if (widget == nullptr) {
        return texts;
    }
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

class HarbourDetails : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        // Has to come first, since the addresses written below are taken from the server the base
        // class provides.
        test::ScriptedBackend::SetUp();
        // A static switch shared by all tests in the process, which is why TearDown turns it on
        // again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // Zero for both coordinates counts as no position and makes the bearing a dash. AppState
        // is a singleton, so a position left by another test would otherwise show through.
        AppState::instance().lastPosition = {0.0, 0.0};
        fakes = std::make_shared<HarbourFakes>();
        // The page opened by the real opening asks the guide and the weather service: the scripted server
        // answers them (with 404).
        test::runTask([](QString url) -> QCoro::Task<> {
            // The address comes in as a parameter and not as a capture, so it is stored in the
            // coroutine's frame and stays valid across each co_await.
            SettingsStore &preferences = AppState::instance().preferences();
            for (const char *key : {"navily.url", "weather.forecastUrl", "weather.marineUrl"}) {
                co_await preferences.setString(QString::fromLatin1(key), url);
            }
        }(server->baseUrl().toString()));
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // Goes on until no dialog is shown, so a test that stops early at a failed assertion
        // leaves none open for the next one.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The page for `location`, pushed over the root's first page, its three loads ended.
    MaritimeLocationDetailsScreen *open(MaritimeLocationData location, bool skipper = true)
    {
        CruisesData cruise;
        cruise.id = QStringLiteral("c1");
        cruise.hasSkipperRights = skipper;
        auto *screen = new MaritimeLocationDetailsScreen(cruise, std::move(location), harbourSources(fakes));
        // Watches the page during the wait. If it were destroyed meanwhile, the condition would
        // stay false and the wait would time out instead of reading a dead object.
        QPointer<MaritimeLocationDetailsScreen> page(screen);
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor(
            [page] {
                return page && !page->weatherLoading();
            },
            test::scaledMs(5s)));
        // The condition above speaks of the weather alone; this pause lets the search and picture
        // results reach the page as well.
        QTest::qWait(50);
        return screen;
    }

    // Compares addresses without touching the page, so callers first make sure through a QPointer
    // that it still exists.
    [[nodiscard]] bool onTop(QWidget *page) const { return root->navigator()->top() == page; }

    // Counts anything but a GET on the harbour table, so inserts and updates both appear, in the
    // order they were sent. The first entry is therefore the earliest write.
    [[nodiscard]] QList<Request> harbourWrites() const
    {
        QList<Request> found;
        for (const Request &request : requests()) {
            if (request.path() == "/rest/v1/maritimeLocationData" && request.method != "GET") {
                found << request;
            }
        }
        return found;
    }

    // The status applies to the POST alone, while a PATCH succeeds even in the failing setup. With
    // 500 a save fails because its insert is refused; with 201 the body is empty.
    void answerSaves(int status)
    {
        answer("POST /rest/v1/maritimeLocationData", status, status < 300 ? "" : R"({"message":"down"})");
        answer("PATCH /rest/v1/maritimeLocationData", 204, "");
    }

    // Made anew for each test. Answers still running from an earlier test hold their own older
    // object and can't disturb this one.
    std::shared_ptr<HarbourFakes> fakes;
    std::unique_ptr<MainApp> root;
};

TEST_F(HarbourDetails, TheGuidesCardByIdentifierLinkAndPicture)
{
    // The identifier decides whether there is a card, and the scheme of each address decides
    // whether it is used. In the last row the identifier 12 brings the card, but neither address
    // becomes a link or a download.
    const struct {
        const char *name;
        const char *navilyId;
        const char *url;
        const char *picture;
        bool card;
        bool link;
        bool pictureLoaded;
    } cases[] = {
        {"no identifier", "", "https://guide.example/s", "", false, false, false},
        {"identifier 0, even with a link",
         "0",
         "https://guide.example/s",
         "https://guide.example/s.jpg",
         false,
         false,
         false},
        {"a link without picture", "12", "https://guide.example/s", "", true, true, false},
        {"a link and a picture", "12", "https://guide.example/s", "https://guide.example/s.jpg", true, true, true},
        {"addresses that are not of the web", "12", "javascript:alert(1)", "file:///etc/passwd", true, false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes live through all rows, so without this the count checked below would include
        // pictures asked for by earlier rows.
        fakes->picturesAsked.clear();
        MaritimeLocationData location = harbourStiniva();
        location.navilyId = QString::fromLatin1(c.navilyId);
        location.navilyUrl = QString::fromLatin1(c.url);
        location.navilyPictureUrl = QString::fromLatin1(c.picture);
        MaritimeLocationDetailsScreen *page = open(location);
        // Stops the test on a mismatch, because the lines below use the card without a further
        // check.
        ASSERT_EQ(page->navilyCard() != nullptr, c.card);
        if (c.card) {
            QStringList expected{QStringLiteral("Navily Data"), QStringLiteral("URL")};
            if (!c.link) {
                // Without a usable link the harbour's name stands in its place. In the last row
                // the expected texts are thus Navily Data, URL, Stiniva and Picture.
                expected << QStringLiteral("Stiniva");
            }
            // The heading depends on an address being there, not on its being loaded: the last row
            // shows it although no picture is requested.
            if (!QString::fromLatin1(c.picture).isEmpty()) {
                expected << QStringLiteral("Picture");
            }
            EXPECT_EQ(harbourLabelTexts(page->navilyCard()).filter(QRegularExpression(QStringLiteral("^[A-Za-z ]+$"))),
                      expected);
            auto *link = page->navilyCard()->findChild<LinkLabel *>(QStringLiteral("harbourNavilyLink"));
            EXPECT_EQ(link != nullptr, c.link);
            if (link != nullptr) {
                EXPECT_EQ(link->text(), QString::fromLatin1(c.url));
            }
        }
        EXPECT_EQ(fakes->picturesAsked.size(), c.pictureLoaded ? 1 : 0);
        if (c.pictureLoaded) {
            auto *picture = page->navilyCard()->findChild<QLabel *>(QStringLiteral("harbourNavilyPicture"));
            ASSERT_NE(picture, nullptr);
            EXPECT_FALSE(picture->pixmap().isNull());
        }
        // Leaves the root's first page on top again, so each row starts from the same stack.
        root->navigator()->remove(page);
    }
}

TEST_F(HarbourDetails, TheRefreshAsksFiftyMetresAroundAndCopiesOnlyTheSameEntry)
{
    MaritimeLocationData other = harbourStiniva();
    other.navilyId = QStringLiteral("13");
    other.navilyUrl = QStringLiteral("https://guide.example/other");
    other.navilyPictureUrl = QStringLiteral("https://guide.example/other.jpg");
    MaritimeLocationData same = harbourStiniva();
    same.navilyUrl = QStringLiteral("https://guide.example/stiniva-new");
    same.navilyPictureUrl = QStringLiteral("https://guide.example/stiniva-new.jpg");

    // The wrong entry comes first, so a page that simply took the first result would end up with
    // the address of 13 and fail.
    fakes->navilyResults = {other, same};
    MaritimeLocationDetailsScreen *page = open(harbourStiniva());
    ASSERT_EQ(fakes->navilyAsked.size(), 1);
    EXPECT_EQ(fakes->navilyAsked.first().first, 50);
    EXPECT_EQ(fakes->navilyAsked.first().second, (GeoPosition{43.02, 16.1}));
    EXPECT_EQ(page->location().navilyUrl, same.navilyUrl);
    EXPECT_EQ(page->location().navilyPictureUrl, same.navilyPictureUrl);
    root->navigator()->remove(page);

    // An entry lying farther away is not among the results: the page keeps what it was opened with.
    fakes->navilyResults = {other};
    page = open(harbourStiniva());
    // Compared with a fresh copy, since the earlier part of the test used a page that had taken
    // over the new address.
    EXPECT_EQ(page->location().navilyUrl, harbourStiniva().navilyUrl);
    EXPECT_TRUE(page->location().navilyPictureUrl.isEmpty());
}

TEST_F(HarbourDetails, PicturesShowOnlyOnceThereAreSomeAndAnUploadAddsThem)
{
    MaritimeLocationDetailsScreen *page = open(harbourStiniva());
    EXPECT_EQ(page->picturesCard(), nullptr);

    // The harbour is found in the backend, so the upload can go straight on to the picture row.
    // With an empty answer here it would have to save the harbour first.
    answer("GET /rest/v1/maritimeLocationData", 200, R"([{"id":"h1","name":"Stiniva"}])");
    answer("GET /rest/v1/picturesData", 200, "[]");
    answer("POST /rest/v1/picturesData", 201, "");
    fakes->uploaded = {harbourPicture("p1")};
    // Set after the page's first load has already taken the empty list. Should the page load
    // again, it gets the same p1, and the pager must still count one picture, not two.
    fakes->pictures = PicturesLoad{{harbourPicture("p1")}, true};
    test::runTask(page->uploadPictures());
    ASSERT_NE(page->picturesCard(), nullptr);
    EXPECT_TRUE(harbourLabelTexts(page->picturesCard()).contains(QStringLiteral("Pictures")));
    EXPECT_EQ(page->location().pictureIds, QStringList{QStringLiteral("p1")});
    bool written = false;
    for (const Request &request : requests()) {
        written = written || (request.method == "POST" && request.path() == "/rest/v1/picturesData");
    }
    EXPECT_TRUE(written);
    ASSERT_NE(page->picturePager(), nullptr);
    EXPECT_EQ(page->picturePager()->count(), 1);
    // The harbour is stored: it is not written again.
    EXPECT_TRUE(harbourWrites().isEmpty());
}

TEST_F(HarbourDetails, AGuideResultNeverSavedIsSavedBeforeItsPicturesAreAdded)
{
    // An empty result tells the upload that the harbour isn't stored yet, which forces the save
    // before the picture row.
    answer("GET /rest/v1/maritimeLocationData", 200, "[]");
    fakes->uploaded = {harbourPicture("p1")};

    const struct {
        const char *name;
        int saveStatus;
        bool uploaded;
    } cases[] = {{"the save goes through", 201, true}, {"the save fails", 500, false}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerSaves(c.saveStatus);
        answer("POST /rest/v1/picturesData", 201, "");
        MaritimeLocationDetailsScreen *page = open(harbourStiniva());
        // The request log grows through both rows. Counting from here keeps the first row's
        // picture write from being taken for one of the second row.
        const qsizetype before = requests().size();
        // Started without waiting for its end, because in the failing row the task shows a dialog
        // that the test itself has to close.
        startDetached(page->uploadPictures());
        if (!c.uploaded) {
            AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(dialog, nullptr);
            test::pressClose(dialog);
        }
        // Reads the log afresh at each call, so the same function serves for polling and for the
        // final check.
        const auto posts = [this, before] {
            QList<QByteArray> paths;
            for (qsizetype i = before; i < requests().size(); ++i) {
                if (requests().at(i).method == "POST") {
                    paths << requests().at(i).path();
                }
            }
            return paths;
        };
        if (c.uploaded) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&posts] {
                    return posts().contains("/rest/v1/picturesData");
                },
                test::scaledMs(5s)));
        }
        // In the failing row nothing can be waited for, so this pause gives a wrongly sent picture
        // write time to appear.
        QTest::qWait(50);
        const QList<QByteArray> writes = posts();
        // value(0) gives an empty array when nothing was posted, which fails the comparison where
        // at(0) would abort.
        EXPECT_EQ(writes.value(0), QByteArray("/rest/v1/maritimeLocationData"));
        EXPECT_EQ(writes.contains("/rest/v1/picturesData"), c.uploaded);
        root->navigator()->remove(page);
    }
}

TEST_F(HarbourDetails, BearingFromTheBoatOrADashWithoutAPosition)
{
    EXPECT_EQ(MaritimeLocationDetailsScreen::bearingText({0.0, 0.0}, {43.0, 16.0}), QStringLiteral("—"));
    EXPECT_EQ(MaritimeLocationDetailsScreen::bearingText({43.0, 16.0}, {44.0, 16.0}), QStringLiteral("0.00"));
    // Only the whole degrees are compared. A great-circle course due west over one degree at
    // latitude 43 starts at about 270.34, a constant course at 270.00, and both pass.
    EXPECT_EQ(MaritimeLocationDetailsScreen::bearingText({43.0, 16.0}, {43.0, 15.0}).left(3), QStringLiteral("270"));

    MaritimeLocationDetailsScreen *page = open(harbourStiniva());
    // The page takes the boat's place from the last position, which SetUp has put to zero.
    EXPECT_EQ(page->bearingLabel()->text(), QStringLiteral("—"));
    EXPECT_TRUE(harbourLabelTexts(page).contains(QStringLiteral("43.02")));
    EXPECT_TRUE(harbourLabelTexts(page).contains(QStringLiteral("16.1")));
}

TEST_F(HarbourDetails, TheComingHoursShowForceDirectionAndWaves)
{
    // One hour ahead, then cut to the full hour: 14:25 becomes 15:00, and 23:40 becomes 00:00 of
    // the next day because the date is taken after the addition. The first forecast hour is so
    // always still to come.
    const QDateTime next = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QDateTime first(next.date(), QTime(next.time().hour(), 0), Qt::UTC);

    const struct {
        // The values sit on both sides of the limits. Force 6 begins at 10.8 m/s, so 10.79 is
        // still 5; the north sector begins at 337.5 degrees, so 337.4 is still NW. A wave height
        // of 0 gets no line.
        double speed;
        double direction;
        double wave;
        const char *force;
        const char *point;
        bool waveLine;
    } hours[] = {
        {10.8, 337.5, 0.0, "BFT 6", "N", false},
        {10.79, 337.4, 1.24, "BFT 5", "NW", true},
    };

    WeatherData weather = WeatherData::emptyAt({43.02, 16.1}, 3000.0);
    weather.state = ModelState::filled;
    for (int i = 0; i < 2; ++i) {
        WeatherHour hour;
        hour.time = first.addSecs(3600LL * i);
        hour.windSpeed10m = hours[i].speed;
        hour.windDirection10m = hours[i].direction;
        hour.waveHeight = hours[i].wave;
        weather.hourlyForecast.append(hour);
    }
    weather.currentWeather = weather.hourlyForecast.first();
    // Has to be in place before the page opens, since opening it starts the weather load.
    fakes->weather = weather;
    MaritimeLocationDetailsScreen *page = open(harbourStiniva());
    const QList<QLabel *> tiles = page->weatherCard()->findChildren<QLabel *>(QStringLiteral("placeWeatherHourTile"));
    ASSERT_EQ(tiles.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Force and direction are the third and fourth lines, and a fifth exists just for waves.
        // The size check below guards the fixed indexes.
        const QStringList lines = tiles.at(i)->text().split(QStringLiteral("<br>"));
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.at(2), QString::fromLatin1(hours[i].force));
        EXPECT_EQ(lines.at(3), QString::fromLatin1(hours[i].point));
        EXPECT_EQ(lines.size() == 5, hours[i].waveLine);
    }
}

TEST_F(HarbourDetails, SelectorsStartFromTheHarbourAndTheSaveWritesThemBack)
{
    answerSaves(201);
    MaritimeLocationData location = harbourStiniva();
    location.protectionList = {ProtectionDirection::north, ProtectionDirection::east};
    MaritimeLocationDetailsScreen *page = open(location);
    ProtectionRingSelector *ring = page->protectionSelector();
    for (int i = 0; i < 8; ++i) {
        // The directions count from north in steps of 45 degrees, so index 0 is north and index 2
        // is east.
        EXPECT_EQ(ring->isSelected(ProtectionDirection(i)), i == 0 || i == 2) << i;
    }
    // The free middle and the corner beside the ring change nothing; the E sector is deselected.
    QTest::mouseClick(ring, Qt::LeftButton, {}, QPoint(150, 150));
    QTest::mouseClick(ring, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(ring->selection(), (QList<ProtectionDirection>{ProtectionDirection::north, ProtectionDirection::east}));
    QTest::mouseClick(ring, Qt::LeftButton, {}, ring->sectorCentre(2).toPoint());
    EXPECT_EQ(ring->selection(), QList<ProtectionDirection>{ProtectionDirection::north});

    // Taken before the save, because a successful save closes the page and leaves the plain
    // pointer dangling.
    QPointer<MaritimeLocationDetailsScreen> alive(page);
    test::runTask(page->save());
    const QList<Request> writes = harbourWrites();
    ASSERT_FALSE(writes.isEmpty());
    // The column holds the list as JSON text inside a string, not as a JSON array, hence the
    // escaped quotes.
    EXPECT_EQ(writes.first().json().value(QStringLiteral("protectionList")).toString(), QStringLiteral("[\"north\"]"));
    EXPECT_TRUE(QTest::qWaitFor(
        [alive] {
            return alive.isNull();
        },
        test::scaledMs(2s)));
    // Only the harbour is saved: no place row goes with it.
    for (const Request &request : requests()) {
        EXPECT_FALSE(request.path().contains("sync_place_data"));
        EXPECT_FALSE(request.path().contains("placeData"));
    }
}

TEST_F(HarbourDetails, AnUntouchedSaveKeepsEachMemberOnceInTheFixedOrders)
{
    answerSaves(201);
    MaritimeLocationData location = harbourStiniva();
    // Unsorted and with west twice. The selector must bring this to north, west although nobody
    // taps it, so the row differs from what was loaded.
    location.protectionList = {ProtectionDirection::west, ProtectionDirection::north, ProtectionDirection::west};
    location.bottomTypeList = {BottomType::weed, BottomType::sand, BottomType::sand, BottomType::clay};
    // No duplicates here, so this list tests the order alone: restaurant, snack, dock comes out as
    // snack, dock, restaurant.
    location.dinghyReachableList = {DinghyReachable::restaurant, DinghyReachable::snack, DinghyReachable::dock};
    MaritimeLocationDetailsScreen *page = open(location);
    test::runTask(page->save());
    const QList<Request> writes = harbourWrites();
    ASSERT_FALSE(writes.isEmpty());
    const QJsonObject row = writes.first().json();
    EXPECT_EQ(row.value(QStringLiteral("protectionList")).toString(), QStringLiteral("[\"north\",\"west\"]"));
    EXPECT_EQ(row.value(QStringLiteral("bottomTypeList")).toString(), QStringLiteral("[\"sand\",\"clay\",\"weed\"]"));
    EXPECT_EQ(row.value(QStringLiteral("dinghyReachableList")).toString(),
              QStringLiteral("[\"snack\",\"dock\",\"restaurant\"]"));
}

TEST_F(HarbourDetails, AChipTapTogglesItsEntry)
{
    MaritimeLocationData location = harbourStiniva();
    location.bottomTypeList = {BottomType::mud};
    MaritimeLocationDetailsScreen *page = open(location);
    AttributeChipSelector *ground = page->groundSelector();
    EXPECT_EQ(ground->selection(), QList<int>{int(BottomType::mud)});
    // The chips lie below the fold of the page: it scrolls to them first, as the user does.
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    const auto scrollTo = [scroll](QWidget *widget) {
        // The position is measured against the scrolled content, not the viewport, so it holds
        // wherever the page is scrolled now. The scroll bar limits a value beyond its end.
        scroll->verticalScrollBar()->setValue(widget->mapTo(scroll->widget(), QPoint(0, 0)).y());
        QTest::qWait(20);
    };
    scrollTo(ground);
    // Adding rock before removing mud shows that several entries can be selected together; after
    // both taps rock alone remains.
    QTest::mouseClick(ground->chip(int(BottomType::rock)), Qt::LeftButton);
    QTest::mouseClick(ground->chip(int(BottomType::mud)), Qt::LeftButton);
    EXPECT_EQ(ground->selection(), QList<int>{int(BottomType::rock)});
    AttributeChipSelector *dinghy = page->dinghySelector();
    scrollTo(dinghy);
    QTest::mouseClick(dinghy->chip(int(DinghyReachable::water)), Qt::LeftButton);
    EXPECT_EQ(dinghy->selection(), QList<int>{int(DinghyReachable::water)});
}

TEST_F(HarbourDetails, AFailedSaveKeepsThePageOpenAndSaysSo)
{
    answerSaves(500);
    MaritimeLocationDetailsScreen *page = open(harbourStiniva());
    QPointer<MaritimeLocationDetailsScreen> alive(page);
    // Waiting for the save here would block, as it shows the failure dialog that is closed further
    // down.
    startDetached(page->save());
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
    test::pressClose(dialog);
    // Gives a page that closed itself after the dialog the time to do so before the next check.
    QTest::qWait(50);
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(onTop(page));
}

TEST_F(HarbourDetails, LeavingByTheBackButtonDropsTheChanges)
{
    MaritimeLocationData location = harbourStiniva();
    location.protectionList = {ProtectionDirection::south};
    MaritimeLocationDetailsScreen *page = open(location);
    QPointer<MaritimeLocationDetailsScreen> alive(page);
    QTest::mouseClick(
        page->protectionSelector(), Qt::LeftButton, {}, page->protectionSelector()->sectorCentre(0).toPoint());
    // The tap before this has added north to south, so there is a real change that leaving must
    // not write.
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [alive] {
            return alive.isNull();
        },
        test::scaledMs(2s)));
    EXPECT_TRUE(harbourWrites().isEmpty());
}

TEST_F(HarbourDetails, AnswersAfterThePageHasGoneAreDropped)
{
    // Longer than pushing and removing the page takes, shorter than the wait below, so the answers
    // fall due once the page is off the stack. open() can't be used, as it waits for the loads to
    // end.
    fakes->answerDelayMs = 150;
    fakes->navilyResults = {harbourStiniva()};
    fakes->pictures = PicturesLoad{{harbourPicture("p1")}, true};
    CruisesData cruise;
    auto *screen = new MaritimeLocationDetailsScreen(cruise, harbourStiniva(), harbourSources(fakes));
    root->navigator()->push(screen);
    root->navigator()->remove(screen);
    QTest::qWait(400);
    // Proves that the load had started before the removal; otherwise no late answer would have
    // been tested.
    EXPECT_EQ(fakes->navilyAsked.size(), 1);
}

TEST_F(HarbourDetails, AWaypointOpensItsLinkedHarbourOnly)
{
    answer("GET /rest/v1/maritimeLocationData", 200, R"([{"id":"h1","name":"Stiniva","navilyId":"0"}])");
    answer("GET /rest/v1/picturesData", 200, "[]");
    answer("GET /api/map-search", 200, R"({"results":[]})");
    QWidget *first = root->navigator()->top();
    PlannedRoutePoint unlinked;
    // A waypoint without a harbour identifier ends the task at once, so it can be waited for, and
    // not even a lookup is sent.
    test::runTask(openMaritimeLocationDetails(first, CruisesData(), unlinked));
    EXPECT_TRUE(requests().isEmpty());

    PlannedRoutePoint linked;
    linked.maritimeLocationId = QStringLiteral("h1");
    auto opening = openMaritimeLocationDetails(first, CruisesData(), linked);
    startDetached(std::move(opening));
    MaritimeLocationDetailsScreen *page = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The cast gives null while the root's first page is still on top, so the wait goes on
            // until the details page has replaced it.
            page = qobject_cast<MaritimeLocationDetailsScreen *>(root->navigator()->top());
            return page != nullptr;
        },
        test::scaledMs(5s)));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->location().name, QStringLiteral("Stiniva"));
    // The page's own loads end within the test, so that nothing of them reaches a later one.
    QPointer<MaritimeLocationDetailsScreen> alive(page);
    // This page uses its real sources and not the fakes, so its loads go over the scripted server
    // and get a longer limit than in open().
    EXPECT_TRUE(QTest::qWaitFor(
        [alive] {
            return alive && !alive->weatherLoading();
        },
        test::scaledMs(10s)));
    QTest::qWait(200);
    root->navigator()->remove(page);
}

} // namespace velmar::maritime_location_details_test
