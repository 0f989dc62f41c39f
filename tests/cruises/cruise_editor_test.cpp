/*
 * Opens the cruise editor in a shown root and checks what its own copy of the cruise, its fields
 * and the shared cruise list hold after typing, date picks, switch clicks and place searches. The
 * base fixture fills the app state with a signed-in user before any screen is built, then pushes
 * editors onto the navigator. The derived fixture adds a local HTTP server that replies with
 * whatever answer the test has put in place by the time of the request. Calendar dialogs are
 * replaced by prompters that reply at once, while searches that end in a dialog run detached so
 * that the test can close it.
 */
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/theme.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/link_text.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/toggle_switch.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/global_cruise_list.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// Midnight in local time, which is the form the editor gives a picked day. The expected values are
// compared for equality, so another time of day, or UTC on a machine with an offset, would make
// them differ.
QDateTime day(int year, int month, int dayOfMonth)
{
    return QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0), Qt::LocalTime);
}

// Compares only the start of a message, because the text of the error follows the prefix. It looks
// through the whole history held at the time of the call, so an expectation that nothing was
// logged has to come before the step that logs.
bool logged(const QString &start)
{
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.startsWith(start))
            return true;
    }
    return false;
}

class CruiseEditor : public test::AppFixture
{
protected:
    // The texts and the user are in place before the root is shown, because screens take their
    // labels and the new cruise's creator from the app state. Transitions are off, so that a
    // pushed page is ready after the short wait in open().
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("user-ana");
        state.user.name = QStringLiteral("Ana");
        root = test::showRoot(QSize(1000, 800));
    }

    // Undoes SetUp backwards. A test that stopped at a failed assertion can leave dialogs open, so
    // they are closed one after another until none is found, and only then the root. The
    // transition switch is static and would stay off for later tests if it were not set back.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Pushes a further editor over those opened before and points `screen` at the newest one. The
    // change callback captures the fixture, so the screens have to be gone before the fixture is,
    // which closing the root in TearDown sees to.
    CruisesAddChangeScreen *open(CruisesData cruise)
    {
        screen = new CruisesAddChangeScreen(std::move(cruise), [this] {
            ++changes;
        });
        root->navigator()->push(new LoaderOverlayHost(screen));
        QTest::qWait(1);
        return screen;
    }

    // A cruise with a fixed start whose crew is exactly one creator, the signed-in user. It reads
    // that user from the app state, so it can only be called once SetUp has filled it.
    static CruisesData existing(const QString &name)
    {
        CruisesData cruise = CruisesData::newDefault(day(2025, 5, 10));
        cruise.name = name;
        CrewData creator =
            CrewData::create(AppState::instance().user, QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true);
        cruise.crew = {creator};
        return cruise;
    }

    std::unique_ptr<MainApp> root;
    // Turns null by itself when the navigator destroys the screen, unlike the plain pointer that
    // open() returns.
    QPointer<CruisesAddChangeScreen> screen;
    int changes = 0;
};

TEST_F(CruiseEditor, ANewCruiseGetsTheCurrentUserAsItsOnlyCreator)
{
    CruisesAddChangeScreen *editor = open(CruisesData::newDefault());
    ASSERT_EQ(editor->cruise().crew.size(), 1);
    const CrewData &member = editor->cruise().crew.first();
    EXPECT_TRUE(member.creator);
    EXPECT_EQ(member.role, CruisesBoardRole::cruisesCreator);
    EXPECT_EQ(member.userId, QStringLiteral("user-ana"));

    // Opened again with what the first editor holds (as after a save): still one creator.
    CruisesAddChangeScreen *again = open(editor->cruise());
    EXPECT_EQ(again->cruise().crew.size(), 1);
}

// The stored name is shown as the label above an empty field. The first key typed therefore gives
// "V" and not "KornatiV".
TEST_F(CruiseEditor, TheNameFieldStartsEmptyUnderTheNameAndTypingReplacesIt)
{
    CruisesAddChangeScreen *editor = open(existing(QStringLiteral("Kornati")));
    EXPECT_TRUE(editor->nameField()->text().isEmpty());
    EXPECT_EQ(editor->nameField()->labelWidget()->text(), QStringLiteral("Kornati"));
    EXPECT_EQ(editor->cruise().name, QStringLiteral("Kornati"));

    QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("V"));
    EXPECT_EQ(editor->cruise().name, QStringLiteral("V"));

    // A cruise without a name shows the word instead.
    CruisesAddChangeScreen *unnamed = open(existing(QString()));
    EXPECT_EQ(unnamed->nameField()->labelWidget()->text(), QStringLiteral("Name"));
}

// The date just picked is kept, and the other one moves only when the order would break. From 10
// to 20 May, an end of 5 May pulls the start to 5 May as well, while a start of 12 May leaves the
// end at 20 May. An end that was never set takes over a picked start.
TEST_F(CruiseEditor, PickedDatesKeepTheStartBeforeTheEndWithinTheCalendarsRange)
{
    // The first day of 1900 is how a cruise stores a date that has not been chosen.
    const QDateTime unset = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);

    const struct {
        const char *label;
        QDateTime start;
        QDateTime end;
        bool pickStart;
        // No value stands for a calendar closed without a pick; both stored dates must then stay
        // as they were.
        std::optional<QDate> answer;
        // The day the calendar opens on: the stored date, the start when the end is unset, and the
        // nearest allowed day when the stored date is out of range, so 1 January 1995 becomes 1
        // January 2000.
        QDate expectedInitial;
        QDateTime expectedStart;
        QDateTime expectedEnd;
    } cases[] = {
        {"end before the start moves the start",
         day(2025, 5, 10),
         day(2025, 5, 20),
         false,
         QDate(2025, 5, 5),
         QDate(2025, 5, 20),
         day(2025, 5, 5),
         day(2025, 5, 5)},
        {"start after the end moves the end",
         day(2025, 5, 10),
         day(2025, 5, 20),
         true,
         QDate(2025, 5, 25),
         QDate(2025, 5, 10),
         day(2025, 5, 25),
         day(2025, 5, 25)},
        {"start within keeps the end",
         day(2025, 5, 10),
         day(2025, 5, 20),
         true,
         QDate(2025, 5, 12),
         QDate(2025, 5, 10),
         day(2025, 5, 12),
         day(2025, 5, 20)},
        {"an unset end takes the start",
         day(2025, 5, 10),
         unset,
         true,
         QDate(2025, 5, 11),
         QDate(2025, 5, 10),
         day(2025, 5, 11),
         day(2025, 5, 11)},
        {"an unset end opens on the start",
         day(2025, 5, 10),
         unset,
         false,
         QDate(2025, 5, 15),
         QDate(2025, 5, 10),
         day(2025, 5, 10),
         day(2025, 5, 15)},
        {"a stored 1995 opens on the first day",
         day(1995, 1, 1),
         day(1995, 1, 8),
         true,
         std::nullopt,
         QDate(2000, 1, 1),
         day(1995, 1, 1),
         day(1995, 1, 8)},
        {"cancelled",
         day(2025, 5, 10),
         day(2025, 5, 20),
         false,
         std::nullopt,
         QDate(2025, 5, 20),
         day(2025, 5, 10),
         day(2025, 5, 20)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CruisesData cruise = existing(QStringLiteral("Vis"));
        cruise.cruisesStartDateTime = c.start;
        cruise.cruisesEndDateTime = c.end;
        CruisesAddChangeScreen *editor = open(cruise);
        std::optional<DatePickRequest> asked;
        // Replaces the calendar dialog: it notes the request and replies at once, so the pick
        // below completes without any window. It is set anew in each pass, since it holds a copy
        // of this case's answer and a reference to this pass's `asked`.
        setDatePickPrompter(
            [&asked, answer = c.answer](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
                asked = request;
                const std::optional<QDate> picked = answer;
                co_return picked;
            });
        test::runTask(editor->pickCruiseDate(c.pickStart));
        // Stops the test when the prompter was never called, because the next lines read the
        // request.
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->initial, c.expectedInitial);
        EXPECT_EQ(asked->first, QDate(2000, 1, 1));
        EXPECT_EQ(asked->last, QDate(2100, 1, 1));
        EXPECT_EQ(asked->title, c.pickStart ? QStringLiteral("Start date") : QStringLiteral("End date"));
        EXPECT_EQ(editor->cruise().cruisesStartDateTime, c.expectedStart);
        EXPECT_EQ(editor->cruise().cruisesEndDateTime, c.expectedEnd);
        // The button shows the stored date and not the one the calendar opened on: the 1995 case
        // reads "01.01.1995" although its calendar opened in 2000.
        EXPECT_EQ(editor->startDateButton()->text(), c.expectedStart.toString(QStringLiteral("dd.MM.yyyy")));
    }

    // An unset date shows its name.
    CruisesData cruise = existing(QStringLiteral("Lastovo"));
    cruise.cruisesStartDateTime = unset;
    cruise.cruisesEndDateTime = unset;
    CruisesAddChangeScreen *editor = open(cruise);
    EXPECT_EQ(editor->startDateButton()->text(), QStringLiteral("Start date"));
    EXPECT_TRUE(editor->startDateButton()->font().italic());
    EXPECT_EQ(editor->endDateButton()->text(), QStringLiteral("End date"));
}

TEST_F(CruiseEditor, OnlyCoSkippersMissTheDeleteButton)
{
    CruisesAddChangeScreen *asCreator = open(existing(QStringLiteral("Vis")));
    EXPECT_TRUE(asCreator->deleteButton()->isVisible());

    CruisesData cruise = existing(QStringLiteral("Vis"));
    // The creator entry made by existing() now belongs to somebody else, so the entry appended
    // below is the signed-in user's only place in the crew.
    cruise.crew.first().userId = QStringLiteral("user-bo");
    UserData me = AppState::instance().user;
    CrewData coSkipper = CrewData::create(me, QStringLiteral("Ana"), CruisesBoardRole::skipper, false);
    // The role given above is plain skipper; being a co-skipper is a flag of its own and is set
    // separately.
    coSkipper.coSkipper = true;
    cruise.crew.append(coSkipper);
    CruisesAddChangeScreen *asCoSkipper = open(cruise);
    EXPECT_FALSE(asCoSkipper->deleteButton()->isVisible());
}

TEST_F(CruiseEditor, TheExcludeSwitchChangesTheListedCruiseAtOnceAndNothingElse)
{
    CruisesData cruise = existing(QStringLiteral("Vis"));
    // The list and the editor each hold a copy of the same cruise with the same id, so a change to
    // one reaches the other only if the switch carries it over.
    globalCruiseList() = {cruise};
    CruisesAddChangeScreen *editor = open(cruise);
    // Typed before the switch is clicked, to tell a change of one field from a save of the whole
    // cruise, which would carry "Unsaved" into the list.
    QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("Unsaved"));
    editor->excludeSwitch()->click();
    QTest::qWait(20);
    EXPECT_TRUE(editor->cruise().excludeFromActive);
    ASSERT_EQ(globalCruiseList().size(), 1);
    EXPECT_TRUE(globalCruiseList().first().excludeFromActive);
    // The unsaved name stays in the editor.
    EXPECT_EQ(globalCruiseList().first().name, QStringLiteral("Vis"));
}

// The place search service: the answer the test sets for the next request.
class CruiseEditorPlaces : public CruiseEditor
{
protected:
    // The handler reads `answer` when a request arrives, so a test can change it between two
    // searches. The base fixture comes first because the address of the server is stored in the
    // app state's preferences, where the search looks it up.
    void SetUp() override
    {
        CruiseEditor::SetUp();
        server = std::make_unique<test::ScriptedHttpServer>([this](const test::ScriptedHttpServer::Request &) {
            return answer;
        });
        test::runTask([](QString url) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(QStringLiteral("googlePlaces.url"), url);
        }(server->baseUrl().toString()));
    }

    // Wraps the hits in the object the search expects. An empty array gives {"places":[]}, a valid
    // reply without hits.
    static QByteArray places(const QJsonArray &list)
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("places"), list}}).toJson(QJsonDocument::Compact);
    }

    // Destroyed with the fixture, and so only after TearDown has closed the screens that send
    // requests to it.
    std::unique_ptr<test::ScriptedHttpServer> server;
    test::ScriptedHttpServer::Answer answer;
};

TEST_F(CruiseEditorPlaces, OneHitIsTakenAtOnceIntoThePlaceItKeepsItsOwnFieldsOf)
{
    answer.body = places({QJsonObject{
        {QStringLiteral("id"), QStringLiteral("remote-id")},
        {QStringLiteral("displayName"), QJsonObject{{QStringLiteral("text"), QStringLiteral("ACI Marina Split")}}},
        {QStringLiteral("formattedAddress"), QStringLiteral("Uvala baluni 8, 21000 Split, Croatia")},
        {QStringLiteral("location"),
         QJsonObject{{QStringLiteral("latitude"), 43.5}, {QStringLiteral("longitude"), 16.43}}},
        {QStringLiteral("googleMapsUri"), QStringLiteral("https://maps.example.org/?cid=1")},
        {QStringLiteral("googleMapsLinks"),
         QJsonObject{{QStringLiteral("reviewsUri"), QStringLiteral("https://maps.example.org/?cid=1&r")}}},
    }});
    CruisesData cruise = existing(QStringLiteral("Vis"));
    // These four values must outlive the hit: its "remote-id" may not replace "place-own", and the
    // reply has no separate city, country or type that could fill the others.
    cruise.startPlace.id = QStringLiteral("place-own");
    cruise.startPlace.city = QStringLiteral("Split");
    cruise.startPlace.country = QStringLiteral("HR");
    cruise.startPlace.placeType = PlaceType::harbour;
    CruisesAddChangeScreen *editor = open(cruise);

    // True searches for the start place and false for the end place. With a single hit nothing has
    // to be chosen, so the task can be run to its end here without a dialog to close.
    test::runTask(editor->searchPlace(true, QStringLiteral("Split")));
    EXPECT_EQ(test::shownDialog(), nullptr);
    const PlaceData &place = editor->cruise().startPlace;
    EXPECT_EQ(place.name, QStringLiteral("ACI Marina Split"));
    EXPECT_EQ(place.shortAddress, QStringLiteral("Uvala baluni 8, 21000 Split, Croatia"));
    EXPECT_EQ(place.googleMapsUri, QStringLiteral("https://maps.example.org/?cid=1"));
    EXPECT_EQ(place.googleMapsReviewsUri, QStringLiteral("https://maps.example.org/?cid=1&r"));
    // The outer parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(place.location, (GeoPosition{43.5, 16.43}));
    EXPECT_EQ(place.cruisesId, cruise.id);
    EXPECT_EQ(place.id, QStringLiteral("place-own"));
    EXPECT_EQ(place.city, QStringLiteral("Split"));
    EXPECT_EQ(place.country, QStringLiteral("HR"));
    EXPECT_EQ(place.placeType, PlaceType::harbour);
    EXPECT_EQ(editor->startPlaceField()->text(), place.shortAddress);
    EXPECT_TRUE(editor->startPlaceLink()->isVisible());
    EXPECT_EQ(editor->cruise().endPlace.name, cruise.endPlace.name);
}

TEST_F(CruiseEditorPlaces, NoHitShowsTheEmptyListAndAFailedSearchChangesNothing)
{
    CruisesData cruise = existing(QStringLiteral("Vis"));
    cruise.endPlace.name = QStringLiteral("Komiža");
    CruisesAddChangeScreen *editor = open(cruise);

    // Refused by the service (a wrong key): the empty list, in the dialog without cards.
    answer.status = 403;
    answer.body = "{}";
    bool searched = false;
    // Detached, because the search waits until its dialog is closed, and that happens further down
    // in this same function. The editor and the flag are parameters and not captures: a coroutine
    // copies its parameters into its frame, while the lambda object is gone once this statement
    // ends.
    startDetached([](CruisesAddChangeScreen *editor, bool *done) -> QCoro::Task<> {
        co_await editor->searchPlace(false, QStringLiteral("nowhere"));
        *done = true;
    }(editor, &searched));
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Found places"));
    test::pressClose(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&searched] {
        return searched;
    }));
    EXPECT_EQ(editor->cruise().endPlace.name, QStringLiteral("Komiža"));
    // A refusal counts as a search without hits and is not logged as a failure. This has to be
    // checked before the dropped connection below writes a line with the same prefix.
    EXPECT_FALSE(logged(QStringLiteral("CruisesAddChangeScreen - _searchPlace: ")));

    // No answer at all: logged, nothing changed, no dialog.
    answer = {};
    // The reset just above removes the 403 and its body, so the request fails for lack of any
    // reply and not because of its status.
    answer.dropConnection = true;
    test::runTask(editor->searchPlace(false, QStringLiteral("Komiža")));
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_TRUE(logged(QStringLiteral("CruisesAddChangeScreen - _searchPlace: ")));
    EXPECT_EQ(editor->cruise().endPlace.name, QStringLiteral("Komiža"));
}

TEST_F(CruiseEditorPlaces, TypedPlacesStayThroughRedrawsUntilTheirSearch)
{
    setDatePickPrompter([](QWidget *, DatePickRequest) -> QCoro::Task<std::optional<QDate>> {
        co_return QDate(2025, 6, 2);
    });

    // Each case makes the editor redraw in a different way. Text that was typed but not yet
    // searched for lives only in the fields, so a redraw that fills them from the cruise would
    // lose it.
    const struct {
        const char *label;
        std::function<void(CruisesAddChangeScreen *)> redraw;
    } cases[] = {
        {"a date pick",
         [](CruisesAddChangeScreen *editor) {
             test::runTask(editor->pickCruiseDate(true));
         }},
        {"the switch",
         [](CruisesAddChangeScreen *editor) {
             editor->excludeSwitch()->click();
         }},
        {"a theme change",
         [this](CruisesAddChangeScreen *) {
             const ThemeMode before = AppState::instance().themeMode;
             // Switches to the other theme and back, which redraws twice and leaves the next case
             // with the theme it would have had anyway.
             root->setThemeMode(before == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
             root->setThemeMode(before);
         }},
        {"a language change",
         [](CruisesAddChangeScreen *editor) {
             AppState::instance().texts.fill(AppLanguages::de);
             QEvent change(QEvent::LanguageChange);
             // sendEvent delivers the event before it returns, so the editor handles it while the
             // German texts are filled in and English comes back only afterwards.
             QApplication::sendEvent(editor, &change);
             AppState::instance().texts.fill(AppLanguages::en);
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CruisesData cruise = existing(QStringLiteral("Vis"));
        cruise.startPlace.shortAddress = QStringLiteral("Split");
        cruise.endPlace.shortAddress = QStringLiteral("Komiža");
        CruisesAddChangeScreen *editor = open(cruise);
        for (SearchField *field : {editor->startPlaceField(), editor->endPlaceField()}) {
            // Selects the stored text so that typing replaces it; otherwise the start field would
            // read "SplitTrogir".
            field->field()->lineEdit()->selectAll();
            QTest::keyClicks(field->field()->lineEdit(), QStringLiteral("Trogir"));
        }
        c.redraw(editor);
        QTest::qWait(20);
        EXPECT_EQ(editor->startPlaceField()->text(), QStringLiteral("Trogir"));
        EXPECT_EQ(editor->endPlaceField()->text(), QStringLiteral("Trogir"));
        EXPECT_EQ(editor->cruise().startPlace.shortAddress, QStringLiteral("Split")) << "nothing searched yet";
    }

    // The search ends the typing: its place is shown, and redraws show the places again.
    answer.body = places({QJsonObject{
        {QStringLiteral("id"), QStringLiteral("trogir")},
        {QStringLiteral("displayName"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Marina Trogir")}}},
        {QStringLiteral("formattedAddress"), QStringLiteral("Trogir, Croatia")},
        {QStringLiteral("location"),
         QJsonObject{{QStringLiteral("latitude"), 43.51}, {QStringLiteral("longitude"), 16.25}}},
    }});
    // The editor of the last case is still open, with "Trogir" typed but not searched for in both
    // fields.
    CruisesAddChangeScreen *editor = screen;
    test::runTask(editor->searchPlace(true, editor->startPlaceField()->text()));
    EXPECT_EQ(editor->startPlaceField()->text(), QStringLiteral("Trogir, Croatia"));
    EXPECT_EQ(editor->endPlaceField()->text(), QStringLiteral("Trogir"));
    answer.body = places({});
    startDetached(editor->searchPlace(false, editor->endPlaceField()->text()));
    AppDialog *none = test::waitForDialog();
    ASSERT_NE(none, nullptr);
    test::pressClose(none);
    ASSERT_TRUE(test::waitForNoDialog());
    // The pick serves only to cause a redraw. The search without hits has ended the typing in the
    // end field, so it falls back to the stored "Komiža", while the start field shows the place
    // found before.
    test::runTask(editor->pickCruiseDate(false));
    EXPECT_EQ(editor->endPlaceField()->text(), QStringLiteral("Komiža"));
    EXPECT_EQ(editor->startPlaceField()->text(), QStringLiteral("Trogir, Croatia"));
}

} // namespace
} // namespace velmar
