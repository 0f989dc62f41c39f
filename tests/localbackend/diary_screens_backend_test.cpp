// The trip diary against the stand-in: each member sees and writes only their own diary of a cruise, leaving
// the list writes it whole, a list whose read failed writes nothing, and the editor's date, weather, gallery
// and share rules.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruise_fixture.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pictures_data.h"
#include "cruises/position_picker_screen.h"
#include "logbook/cruises_diary_screen.h"
#include "logbook/diary_entry_editor.h"
#include "logbook/diary_joins.h"
#include "logbook/diary_share_screen.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "platform/map/slippy_map_widget.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Sets up two members of one cruise, a shown app root and a diary whose outside services are
// replaced, then drives the real screens and reads the stored rows back. Which member a screen
// belongs to depends on who acted last: store() leaves its writer signed in, and openDiary() opens
// as that user. The tests therefore call store() or actAs() for the wanted member before they open
// the diary.
class DiaryScreensBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        // The tests compare visible texts such as "(untitled)", so the language has to be fixed
        // before a screen is built.
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        AppState::instance().logger().setConsoleEnabled(false);
        // No outside services: no place is found and no weather comes.
        DiaryJoins &joins = diaryJoins();
        // The joins are one shared object. Resetting it to the defaults has to come before the
        // replacements below, as it would overwrite them.
        joins = DiaryJoins::defaults();
        joins.searchNearby = [](GeoPosition) -> QCoro::Task<QList<PlaceData>> {
            co_return QList<PlaceData>();
        };
        joins.fetchCurrentForPoint = [](GeoPosition) -> QCoro::Task<std::optional<DiaryWeather>> {
            co_return std::nullopt;
        };
        joins.fetchPointForDate = [](QDateTime, GeoPosition) -> QCoro::Task<std::optional<DiaryWeather>> {
            co_return std::nullopt;
        };
        skipper = signUp("diary-skipper", QStringLiteral("Ana"));
        crew = signUp("diary-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(skipper, QStringLiteral("Kornati"), {&crew});
        save(skipper, cruise);
        root = test::showRoot(QSize(900, 800));
        // A bare page below the diary; openDiary() passes it as the widget to open from.
        opener = new QWidget();
        root->navigator()->push(opener);
    }

    // Open dialogs go first, then the root with its screens, and only then the replaced settings.
    // The date prompter, the joins and the transitions flag are not part of the fixture object, so
    // a value left behind would reach the next test.
    void TearDown() override
    {
        // Asks anew for the shown dialog after each close, so stacked dialogs go one by one. It
        // ends only when pressClose really takes the dialog away.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        setDatePickPrompter(nullptr);
        diaryJoins() = DiaryJoins::defaults();
        Navigator::setTransitionsEnabled(true);
        resetGlobalCruiseStateForTests();
        SingletonBackend::TearDown();
    }

    // Fills only id, date, title and place. Cruise and user are not set here, since store() passes
    // them to the save; position and pictures keep their defaults unless the test sets them.
    static DiaryEntriesData entryOn(const QDateTime &date, const QString &title, const QString &place = QString())
    {
        DiaryEntriesData entry;
        entry.id = newId();
        entry.entryDate = date;
        entry.title = title;
        entry.placeName = place;
        return entry;
    }

    // Saves the list as the writer's diary of the fixture's cruise and leaves the writer signed
    // in, which later steps of the tests build on.
    void store(const Account &writer, const QList<DiaryEntriesData> &entries)
    {
        actAs(writer);
        // The values go in as parameters, which the coroutine keeps in its own frame. Captures
        // would live only as long as the temporary lambda object.
        test::runTask([](QString cruiseId, QList<DiaryEntriesData> entries, QString userId) -> QCoro::Task<> {
            co_await DiaryEntriesData::diaryEntriesSaveAndChange(nullptr, cruiseId, entries, userId);
        }(cruise.id, entries, writer.id));
    }

    // Reads the rows from the database instead of asking a screen, so it shows what was really
    // written. The ids come in the order of their position column, and the list is empty when the
    // writer has no rows for this cruise.
    QStringList storedIds(const Account &writer) const
    {
        return idsOf(stored(QStringLiteral("diaryEntriesData"),
                            QStringLiteral("cruisesId=eq.%1&userId=eq.%2&order=position").arg(cruise.id, writer.id)));
    }

    // Opens the diary as the app state's user and waits for its first read.
    CruisesDiaryScreen *openDiary()
    {
        // Not awaited, so the test can go on working with the diary while it is open.
        startDetached(openTripDiary(opener, cruise, {}));
        // Lets the event loop run once, so that the screen has been pushed before it is looked up.
        QTest::qWait(1);
        QPointer<CruisesDiaryScreen> screen = root->findChild<CruisesDiaryScreen *>();
        EXPECT_NE(screen, nullptr);
        // isLoaded() tells only that the first read has ended, also when it failed; loadFailed()
        // tells the two apart. The QPointer turns null if the screen goes during the wait, so the
        // check never touches a deleted one.
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen && screen->isLoaded();
        }));
        return screen;
    }

    // Looks the editor up again at each poll, because it may not exist yet when the wait begins: a
    // new entry first asks for position and weather. A timeout is recorded without ending the test
    // and may yield null, hence the ASSERT_NE at the callers.
    DiaryEntryAddChangeScreen *waitForEditor()
    {
        QPointer<DiaryEntryAddChangeScreen> editor;
        EXPECT_TRUE(QTest::qWaitFor([this, &editor] {
            editor = root->findChild<DiaryEntryAddChangeScreen *>();
            return editor && editor->isLoaded();
        }));
        return editor;
    }

    static QString cardText(QWidget *card, const char *name)
    {
        auto *label = card->findChild<QLabel *>(QLatin1String(name));
        return label == nullptr ? QStringLiteral("<none>") : label->text();
    }

    // Takes exactly the given level, not the ones above it, from the whole history; a test that
    // wants only its own lines clears the history first.
    static QStringList logLines(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level)
                lines << entry.message;
        }
        return lines;
    }

    // Leaves the screen through its back arrow and waits until it has gone.
    template <typename Screen>
    void leave(QPointer<Screen> screen)
    {
        // The screen counts as gone when it is deleted or merely hidden. The tests read the stored
        // rows right after this, so they rely on the write being over before the screen
        // disappears.
        screen->appBar()->backButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen == nullptr || !screen->isVisible();
        }));
    }

    Account skipper;
    Account crew;
    // openDiary() hands over this value as it stands. A test may change it after SetUp has stored
    // it, such as by adding routes, and the screens then see the change without another save.
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    // Plain pointer to the page pushed on the root's navigator; the fixture does not delete it.
    QWidget *opener = nullptr;
};

// The skipper has one entry and the crew member three in the same cruise, so both the reading and
// the final deletion have foreign rows they must leave alone.
TEST_F(DiaryScreensBackend, EachMemberKeepsTheirOwnDiaryAndLeavingWritesItWhole)
{
    const DiaryEntriesData skippers = entryOn(QDateTime(QDate(2025, 6, 12), QTime(9, 0)), QStringLiteral("Helm"));
    store(skipper, {skippers});
    DiaryEntriesData placed = entryOn(QDateTime(QDate(2025, 6, 12), QTime(20, 0)), QString(), QStringLiteral("Zut"));
    placed.pictureIds = {newId(), newId()}; // counted also when the gallery has them no more
    DiaryEntriesData untitled = entryOn(QDateTime(QDate(2025, 6, 13), QTime(8, 0)), QString());
    DiaryEntriesData undated = entryOn(QDateTime(QDate(2025, 6, 14), QTime(8, 0)), QStringLiteral("Someday"));
    store(crew, {placed, untitled, undated});
    // The date is cleared in the table itself, after the save, and only for the row whose id is
    // bound to $1.
    superuserExec(QStringLiteral("UPDATE public.\"diaryEntriesData\" SET \"entryDate\" = NULL WHERE id = $1"),
                  {undated.id});

    actAs(crew);
    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->loadFailed());
    EXPECT_TRUE(screen->addButton()->isEnabled());
    const QList<QWidget *> cards = screen->cards();
    // Stored in the order placed, untitled, undated, but shown as undated, 12 June, 13 June: the
    // cards follow the date, not the stored position.
    ASSERT_EQ(cards.size(), 3); // the skipper's entry is not among them
    // The row without date comes first and shows none.
    EXPECT_EQ(cardText(cards.at(0), "diaryCardHeading"), QStringLiteral("Someday"));
    EXPECT_EQ(cardText(cards.at(0), "diaryCardDate"), QString());
    // The heading falls back from the title to the place name and then to "(untitled)". This entry
    // has no title, so "Zut" stands both in the heading and in the place line.
    EXPECT_EQ(cardText(cards.at(1), "diaryCardHeading"), QStringLiteral("Zut"));
    EXPECT_EQ(cardText(cards.at(1), "diaryCardDate"), QStringLiteral("12.06.2025"));
    EXPECT_EQ(cardText(cards.at(1), "diaryCardPictureCount"), QStringLiteral("2"));
    EXPECT_EQ(cardText(cards.at(2), "diaryCardHeading"), QStringLiteral("(untitled)"));
    // The place line shows the place, not just its marker.
    auto *place = cards.at(1)->findChild<QLabel *>(QStringLiteral("diaryCardPlace"));
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->text(), QStringLiteral("Zut"));
    // Waits for the layout to give the label its width; a label squeezed to less than its text
    // would show only part of the name.
    EXPECT_TRUE(QTest::qWaitFor([place] {
        return place->width() >= place->fontMetrics().horizontalAdvance(place->text());
    }));
    // Without place and miles there is no place line.
    EXPECT_EQ(cards.at(2)->findChild<QWidget *>(QStringLiteral("diaryCardPlace")), nullptr);
    EXPECT_EQ(cards.at(2)->findChild<QWidget *>(QStringLiteral("diaryCardMiles")), nullptr);

    // Deleting every entry and leaving removes all of the user's rows, and only theirs.
    while (!screen->cards().isEmpty()) {
        // The cards are fetched anew on each turn, because the list taken above may point to cards
        // that have been deleted since.
        screen->cards().first()->findChild<QToolButton *>(QStringLiteral("diaryCardDelete"))->click();
        QTest::qWait(5);
    }
    EXPECT_TRUE(screen->emptyText()->isVisible());
    leave(screen);
    // The emptied list is written whole, so no row of the crew member remains. The skipper's row
    // shares the cruise id but has another user id and stays.
    EXPECT_TRUE(storedIds(crew).isEmpty());
    EXPECT_EQ(storedIds(skipper), QStringList{skippers.id});
}

// The entry is stored while the backend still answers. Only then does the address change, so there
// is something that a wrong write could destroy.
TEST_F(DiaryScreensBackend, AListWhoseReadFailedOffersNothingAndWritesNothing)
{
    const DiaryEntriesData kept = entryOn(QDateTime(QDate(2025, 6, 12), QTime(20, 0)), QStringLiteral("Arrival"));
    store(crew, {kept});

    // The read goes to an address where nothing answers.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"),
                                                              QStringLiteral("http://127.0.0.1:9"));
    }());
    // Drops the backend in use after the new address is set and before the diary opens, so that
    // the read goes to that address.
    DatabaseBackendSupabase::resetForTests();
    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->loadFailed());
    EXPECT_TRUE(screen->cards().isEmpty());
    EXPECT_FALSE(screen->addButton()->isEnabled());
    // Called directly because a disabled button ignores clicks; the method itself has to refuse as
    // well.
    startDetached(screen->addEntry());
    // That nothing happens cannot be waited for as a condition, so a fixed time is given in which
    // an entry could appear.
    QTest::qWait(20);
    EXPECT_TRUE(screen->entries().isEmpty());

    // With the backend reachable again, leaving still writes nothing: the stored diary stays.
    test::runTask([](QString url) -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"), url);
    }(LocalBackend::instance().baseUrl()));
    // Signs the crew member in against the restored address. Without a working session the write
    // would fail anyway, and the check below would prove nothing.
    actAs(crew);
    leave(screen);
    // Had the empty list been written whole, as leaving does after a good read, this row would be
    // gone.
    EXPECT_EQ(storedIds(crew), QStringList{kept.id});
}

TEST_F(DiaryScreensBackend, ANewEntryWithoutPositionServiceTakesTheLastKnownPosition)
{
    // An empty diary, so that the entry added below is the only one; the call also signs the crew
    // member in.
    store(crew, {});
    AppState::instance().lastPosition = GeoPosition{43.8, 15.6};
    diaryJoins().capturePosition = []() -> QCoro::Task<PositionFix> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // error then comes out when the task is awaited, as from a real capture, and not from the
        // call itself.
        throw PositionCaptureError(PositionFailure::serviceDisabled);
        co_return PositionFix();
    };
    int weatherRequests = 0;
    diaryJoins().fetchCurrentForPoint =
        [&weatherRequests](GeoPosition position) -> QCoro::Task<std::optional<DiaryWeather>> {
        ++weatherRequests;
        DiaryWeather weather;
        // The temperature shows which position was asked for: latitude 43.8 gives 21.0, while an
        // unset position at 0 would give 0.0.
        weather.temperatureC = position.latitude > 40 ? 21.0 : 0.0;
        weather.windSpeedKnots = 11.0;
        co_return weather;
    };
    // Without a position picker joined the editor offers no map.
    diaryJoins().pickPosition = nullptr;
    // Makes sure that the warning looked for below was logged while this diary was open.
    AppState::instance().logger().clearHistory();

    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    screen->addButton()->click();
    QPointer<DiaryEntryAddChangeScreen> editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(logLines(LogLevel::Warning)
                    .contains(QStringLiteral(
                        "CruisesDiaryScreen - position capture failed: Location service is not enabled.")));
    EXPECT_EQ(editor->mapButton(), nullptr); // no position picker joined
    // The new entry is in the diary's list while the editor is still open, already with the
    // fallback position and its weather.
    ASSERT_EQ(screen->entries().size(), 1);
    EXPECT_DOUBLE_EQ(screen->entries().first().latitude, 43.8);
    EXPECT_DOUBLE_EQ(screen->entries().first().longitude, 15.6);
    EXPECT_EQ(weatherRequests, 1);
    EXPECT_EQ(screen->entries().first().temperatureC, 21.0);

    // Leaving the editor writes the diary with the new entry.
    editor->titleField()->lineEdit()->setText(QStringLiteral("  Vis  "));
    // The diary stays open here: closing the editor alone stores the list. The spaces around the
    // title are trimmed on the way.
    leave(editor);
    EXPECT_EQ(screen->entries().first().title, QStringLiteral("Vis"));
    EXPECT_EQ(storedIds(crew), QStringList{screen->entries().first().id});
}

// Uses the default pickPosition join, so the real map picker opens, unlike in the tests that
// replace the join or set it to null.
TEST_F(DiaryScreensBackend, ChooseOnMapOpensThePickerWithTheEntrysPlaceMarkedAndTakesTheNewMark)
{
    DiaryEntriesData entry = entryOn(QDateTime(QDate(2025, 6, 12), QTime(20, 30)), QStringLiteral("Vis"));
    entry.latitude = 43.06;
    entry.longitude = 16.18;
    store(crew, {entry});
    actAs(crew);

    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    // Opens the entry by keyboard: a card with the focus reacts to Return.
    screen->cards().first()->setFocus();
    QTest::keyClick(screen->cards().first(), Qt::Key_Return);
    QPointer<DiaryEntryAddChangeScreen> editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->mapButton(), nullptr);

    editor->mapButton()->click();
    QPointer<PositionPickerScreen> picker;
    // Waits for the rendered map, since the tap below is converted with the map's own projection.
    ASSERT_TRUE(QTest::qWaitFor([this, &picker] {
        picker = root->findChild<PositionPickerScreen *>();
        return picker && picker->map()->isRendered();
    }));
    // The entry's place is marked from the start, so that confirming at once keeps it.
    EXPECT_EQ(picker->markedPosition(), (GeoPosition{43.06, 16.18}));

    // 60 pixels to the right of the centre and 40 above it, as y grows downwards.
    const QPoint tap = picker->map()->rect().center() + QPoint(60, -40);
    // Worked out before the click, while the map surely still shows the same section.
    const LatLng tapped = picker->map()->toMap(QPointF(tap));
    QTest::mouseClick(picker->map(), Qt::LeftButton, {}, tap);
    picker->confirmButton()->click();
    // Exact equality is meant: the tapped coordinates must reach the entry without rounding.
    EXPECT_TRUE(QTest::qWaitFor([&screen, &tapped] {
        return screen && screen->entries().first().latitude == tapped.latitude;
    }));
    EXPECT_EQ(screen->entries().first().longitude, tapped.longitude);
    EXPECT_EQ(root->findChild<PositionPickerScreen *>(), nullptr);
}

// Walks one editor through sharing, date, map, gallery and removal, in that order. Later checks
// build on earlier steps, such as the weather request for the day picked before it.
TEST_F(DiaryScreensBackend, EditorFollowsDateAndPositionAndKeepsUnknownPictureIds)
{
    // A gallery of two pictures; the entry lists only an id the gallery does not hold.
    actAs(crew);
    PicturesData picture = PicturesData::empty();
    picture.userId = crew.id;
    picture.name = QStringLiteral("bay.jpg");
    picture.nameUuid = picture.id + QStringLiteral(".jpg");
    // The cruise's id as storage id puts the picture into the cruise's gallery; a picture uploaded
    // in the editor carries the entry's id instead.
    picture.storageId = cruise.id;
    picture.storageName = QStringLiteral("cruisesPictures");
    // The copy shares user and folder but needs its own id and a file name made from it.
    PicturesData second = picture;
    second.id = newId();
    second.name = QStringLiteral("cove.jpg");
    second.nameUuid = second.id + QStringLiteral(".jpg");
    test::runTask([](QList<PicturesData> pictures, QString cruiseId) -> QCoro::Task<> {
        const bool saved = co_await PicturesData::picturesDataSaveAndChange(nullptr, pictures, cruiseId, false);
        // A plain ASSERT_TRUE uses return, which a coroutine does not allow.
        CO_ASSERT_TRUE(saved);
    }({picture, second}, cruise.id));
    const QString gone = newId();
    DiaryEntriesData entry = entryOn(QDateTime(QDate(2025, 6, 12), QTime(20, 30)), QString());
    entry.placeName = QStringLiteral("Zut");
    entry.pictureIds = {gone};
    store(crew, {entry});
    // Sailing on the 14th, 0.1° north: 6.00 nautical miles.
    RoutePolyline route;
    route.polylineId = newId();
    route.start = RouteDateTime::fromDateTime(QDateTime(QDate(2025, 6, 14), QTime(10, 0)));
    route.end = RouteDateTime::fromDateTime(QDateTime(QDate(2025, 6, 14), QTime(14, 0)));
    // 43.1 − 43.0 is 0.1 degree of latitude, and at 60 nautical miles per degree that makes 6.00.
    // The entry is dated the 12th, so the route counts only once the day is changed to the 14th.
    route.points = {TrackPoint{GeoPosition{43.0, 15.0}, std::nullopt, std::nullopt},
                    TrackPoint{GeoPosition{43.1, 15.0}, std::nullopt, std::nullopt}};
    cruise.polylineRoutes = QList<RoutePolyline>{route};
    QList<QDateTime> weatherDates;
    diaryJoins().fetchPointForDate = [&weatherDates](QDateTime date,
                                                     GeoPosition) -> QCoro::Task<std::optional<DiaryWeather>> {
        weatherDates.append(date);
        DiaryWeather weather;
        weather.windSpeedKnots = 14.0;
        weather.windDirectionDegrees = 315.0;
        co_return weather;
    };
    // A value no caller passes. It shows that the picker was really given an empty position, and
    // not that it was never asked.
    std::optional<GeoPosition> pickedWith = GeoPosition{-1.0, -1.0};
    diaryJoins().pickPosition = [&pickedWith](QWidget *,
                                              GeoPosition,
                                              std::optional<GeoPosition> picked,
                                              QString) -> QCoro::Task<std::optional<GeoPosition>> {
        pickedWith = picked;
        co_return GeoPosition{43.5, 15.2};
    };
    setDatePickPrompter([](QWidget *, DatePickRequest) -> QCoro::Task<std::optional<QDate>> {
        co_return QDate(2025, 6, 14);
    });

    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    screen->cards().first()->setFocus();
    QTest::keyClick(screen->cards().first(), Qt::Key_Return);
    QPointer<DiaryEntryAddChangeScreen> editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    // The entry lists one id, but no picture belongs to it, so the editor shows none and keeps the
    // id unseen.
    EXPECT_TRUE(editor->shownPictureIds().isEmpty());
    EXPECT_TRUE(editor->noPhotosLabel()->isVisibleTo(editor));
    ASSERT_NE(editor->mapButton(), nullptr);

    // Only a place and a picture the gallery lacks: nothing to share.
    startDetached(editor->openShare());
    AppDialog *notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message, QStringLiteral("This entry has nothing to share yet."));
    EXPECT_EQ(test::dialogTexts(notice).title, QStringLiteral("Share post"));
    test::pressClose(notice);

    // A picked day replaces the time with 00:00 and recomputes the miles; without position no weather is asked.
    editor->dateButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&editor] {
        return editor->editedDate().date() == QDate(2025, 6, 14);
    }));
    // The stored time was 20:30; choosing a day gives only a date.
    EXPECT_EQ(editor->editedDate().time(), QTime(0, 0));
    EXPECT_TRUE(editor->milesLabel()->isVisibleTo(editor));
    EXPECT_TRUE(editor->milesLabel()->text().endsWith(QStringLiteral("6.00 sm")))
        << editor->milesLabel()->text().toStdString();
    EXPECT_TRUE(weatherDates.isEmpty());
    EXPECT_FALSE(editor->weatherLabel()->isVisibleTo(editor));

    // A position marked on the map where no place is found keeps the name; the day's weather there follows.
    editor->mapButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&weatherDates] {
        return !weatherDates.isEmpty();
    }));
    ASSERT_EQ(weatherDates.size(), 1);
    // The weather is asked for the edited date at 00:00, not for the stored 12 June 20:30.
    EXPECT_EQ(weatherDates.first(), QDateTime(QDate(2025, 6, 14), QTime(0, 0)));
    EXPECT_EQ(pickedWith, (std::optional<GeoPosition>()));
    // The place search set in SetUp finds nothing, so the name typed earlier is not replaced by an
    // empty one.
    EXPECT_EQ(editor->placeField()->text(), QStringLiteral("Zut"));
    EXPECT_TRUE(QTest::qWaitFor([&editor] {
        return editor->weatherLabel()->isVisibleTo(editor);
    }));
    // 315 degrees divided by 45 is 7, and seven steps on from N in the eight-part compass is NW.
    EXPECT_TRUE(editor->weatherLabel()->text().endsWith(QStringLiteral("14 kn NW")))
        << editor->weatherLabel()->text().toStdString();

    // The gallery offers the pictures not listed yet, appended in the order they are chosen; then nothing
    // further is offered.
    startDetached(editor->chooseFromGallery());
    QPointer<AppDialog> choice = test::waitForDialog();
    auto *dialog = qobject_cast<DiaryGalleryChoiceDialog *>(choice.data());
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->tiles().size(), 2);
    // The second tile is chosen first, by keyboard, and then the first one, so the order of choice
    // is the reverse of the tile order.
    dialog->tiles().at(1)->setFocus();
    QTest::keyClick(dialog->tiles().at(1), Qt::Key_Space);
    dialog->toggle(0);
    EXPECT_TRUE(dialog->tiles().at(0)->isSelected());
    const QStringList chosen = dialog->selection();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_NE(chosen.first(), chosen.last());
    dialog->confirmButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&editor] {
        return editor->thumbnails().size() == 2;
    }));
    EXPECT_EQ(editor->shownPictureIds(), chosen);
    startDetached(editor->chooseFromGallery());
    notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message,
              QStringLiteral("No further images are available in this cruise gallery."));
    test::pressClose(notice);

    // Removing a shown picture keeps the unknown id; leaving saves the ids that remain.
    editor->thumbnails().first()->findChild<QToolButton *>(QStringLiteral("diaryThumbnailRemove"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&editor] {
        return editor->thumbnails().size() == 1;
    }));
    leave(editor);
    const QJsonArray rows = stored(QStringLiteral("diaryEntriesData"), QStringLiteral("id=eq.") + entry.id);
    ASSERT_EQ(rows.size(), 1);
    // The ids are stored as one comma-separated text. The unknown id was there before the gallery
    // choice and so stays in front; the first chosen picture was removed, which leaves the last.
    EXPECT_EQ(rows.first()[QStringLiteral("pictureIds")].toString(), gone + QLatin1Char(',') + chosen.last());
    EXPECT_DOUBLE_EQ(rows.first()[QStringLiteral("milesOfDay")].toDouble(), 6.0);
    EXPECT_DOUBLE_EQ(rows.first()[QStringLiteral("latitude")].toDouble(), 43.5);
    EXPECT_EQ(rows.first()[QStringLiteral("placeName")].toString(), QStringLiteral("Zut"));
}

// A picture uploaded in the editor goes into the entry's own folder: its writer sees it in the editor again
// and downloads it, the skipper of the cruise reaches neither its record nor its file, and the cruise's gallery
// does not show it.
TEST_F(DiaryScreensBackend, AnUploadedPictureStaysWithTheDiarysWriter)
{
    actAs(crew);
    const DiaryEntriesData entry = entryOn(QDateTime(QDate(2025, 6, 12), QTime(20, 30)), QStringLiteral("Swim"));
    store(crew, {entry});
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString path = files.filePath(QStringLiteral("swim.jpg"));
    {
        // The inner block closes the file, and so writes it out in full, before the upload reads
        // it.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::markedJpeg(QSize(64, 48)));
    }
    // Answers the file choice with the prepared path without showing a dialog. TearDown does not
    // reset this prompter, so the test does it once the upload is through.
    setFilePickPrompter([path](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{path};
    });

    QPointer<CruisesDiaryScreen> screen = openDiary();
    ASSERT_NE(screen, nullptr);
    screen->cards().first()->setFocus();
    QTest::keyClick(screen->cards().first(), Qt::Key_Return);
    QPointer<DiaryEntryAddChangeScreen> editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    startDetached(editor->uploadNew());
    EXPECT_TRUE(QTest::qWaitFor([&editor] {
        return editor && editor->thumbnails().size() == 1;
    }));
    setFilePickPrompter(nullptr);
    ASSERT_EQ(editor->shownPictureIds().size(), 1);
    const QString pictureId = editor->shownPictureIds().first();
    const QJsonArray rows = stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + pictureId);
    ASSERT_EQ(rows.size(), 1);
    // The folder is the entry's id, not the cruise's; this is what keeps the picture out of the
    // cruise's gallery.
    EXPECT_EQ(rows.first()[QStringLiteral("storageId")].toString(), entry.id);
    EXPECT_EQ(rows.first()[QStringLiteral("storageName")].toString(), QStringLiteral("cruisesPictures"));
    const QString object = storageObjectPath(entry.id, rows.first()[QStringLiteral("nameUuid")].toString());
    leave(editor);
    leave(screen);

    // Tries the download with the caller's own client. An exception is swallowed and leaves the
    // bytes empty, so an empty result stands for a refused or failed download.
    const auto download = [&object](const Account &caller) {
        QByteArray bytes;
        test::runTask([](SupabaseClient *client, QString path, QByteArray *out) -> QCoro::Task<> {
            try {
                *out = co_await client->storage().from(QStringLiteral("cruisesPictures")).download(path);
            } catch (const std::exception &) {
            }
        }(caller.client.get(), object, &bytes));
        return bytes;
    };
    // The writer's download comes first and proves that the file exists; only then does the
    // skipper's empty result mean that access was denied.
    EXPECT_FALSE(download(crew).isEmpty());
    EXPECT_TRUE(download(skipper).isEmpty());
    EXPECT_TRUE(readAs(skipper, QStringLiteral("picturesData"), QStringLiteral("id"), pictureId).isEmpty());
    // Read as the writer, who may see the record: nothing lies under the cruise's id, so its
    // absence there is not a matter of rights.
    EXPECT_TRUE(readAs(crew, QStringLiteral("picturesData"), QStringLiteral("storageId"), cruise.id).isEmpty());

    // Opened again, the editor shows the picture from the entry's folder.
    screen = openDiary();
    ASSERT_NE(screen, nullptr);
    screen->cards().first()->setFocus();
    QTest::keyClick(screen->cards().first(), Qt::Key_Return);
    editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->shownPictureIds(), QStringList{pictureId});

    // Its writer shares it: the post's card shows it.
    startDetached(editor->openShare());
    QPointer<DiaryShareScreen> share;
    // Waits for ready() and not just for the screen, as the image count below is checked only
    // once.
    EXPECT_TRUE(QTest::qWaitFor([this, &share] {
        share = root->findChild<DiaryShareScreen *>();
        return share && share->ready();
    }));
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->images().size(), 1);
}

} // namespace
} // namespace velmar
