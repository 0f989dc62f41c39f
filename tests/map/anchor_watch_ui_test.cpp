// The anchor watch on the map: the radius input, dropping the anchor from the map's control, the sheet of a
// running watch with its actions, and the layers that draw the watch and move its anchor.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "backend/logbook_cache.h"
#include "map/anchor_radius_field.h"
#include "map/anchor_watch_dialogs.h"
#include "map/anchor_watch_map_layers.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/position_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimeZone>
#include <QTouchEvent>

#include <cmath>
#include <memory>
#include <numbers>

namespace velmar
{
namespace
{

// Exercises the anchor watch from its widgets down to the stored settings: a test acts through an
// input, dialog, sheet or map gesture and then reads the service's state back. The map's control
// runs as a detached coroutine that stays suspended while its dialog is open and leaves its result
// in the fixture's `outcome`. Such a test therefore presses the control, waits for the dialog,
// answers it and waits for the outcome, in that order. The service takes its time from the
// fixture's clock and its positions from a scripted source, so drift and alarms come out the same
// on each run.
const GeoPosition kAnchorUiKiel{54.32, 10.14};

// The latitude `metres` due north of the Kiel anchor (the watch measures on a 6371 km sphere).
double anchorUiLatNorth(double metres)
{
    // The arc in radians is metres / radius, then turned into degrees: 12 m gives 12 / 6371000 *
    // 57.2958, about 0.000108 degrees. Sharing the watch's sphere is what lets a test expect a
    // drift of exactly "12.0 m".
    return kAnchorUiKiel.latitude + metres / 6371000.0 * 180.0 / std::numbers::pi;
}

// A square of about 20 m around the point 40 m north of the anchor.
AnchorZone anchorUiZone()
{
    // Half a side is 0.0001 degrees of latitude, about 11 m; 0.00015 degrees of longitude shrink
    // by cos(54.32°), about 0.58, to some 10 m. The south edge thus lies about 29 m from the
    // anchor, and a boat 12 m to the north is still outside the zone.
    const double lat = anchorUiLatNorth(40.0);
    // The corners run around the edge and the first is not repeated at the end, so the zone has
    // the four points that the layer test counts.
    return {GeoPosition{lat - 0.0001, kAnchorUiKiel.longitude - 0.00015},
            GeoPosition{lat - 0.0001, kAnchorUiKiel.longitude + 0.00015},
            GeoPosition{lat + 0.0001, kAnchorUiKiel.longitude + 0.00015},
            GeoPosition{lat + 0.0001, kAnchorUiKiel.longitude - 0.00015}};
}

// How a radius dialog is answered: its buttons, or Enter in the radius input.
enum class AnchorUiAnswer { cancel, set, enter };

// Gives each test an English app with a shown root window, a settable clock for the watch service,
// and helpers to open, fill in and answer the dialogs.
class AnchorWatchUi : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // The switch is static and would outlive the test, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The expectations compare with English literals. The language test fills in German, and
        // this call in the next SetUp undoes that.
        state.texts.fill(AppLanguages::en);
        // An alarm's logbook event goes to the local cache; no backend is reached.
        state.offlineMode = true;
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // A fixed UTC instant. The sheet shows local time, so a test has to convert `now` before
        // it compares.
        now = QDateTime(QDate(2026, 7, 1), QTime(21, 15), QTimeZone::utc());
        // The lambda reads `now` through `this` at each call, so assigning a later time to `now`
        // is enough to let time pass for the service.
        service().setClockForTests([this] {
            return now;
        });
        // Parent for the dialogs and snack bars: the control gets this widget as its screen, and
        // notices are looked up on it.
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        // The window goes first, while the base fixture's state that its widgets may still use is
        // in place.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static AnchorWatchService &service() { return AnchorWatchService::instance(); }

    // Reads the service's current state. Call it again after a step rather than keeping a copy,
    // which would miss the change.
    static const AnchorWatchState &watch() { return service().serviceStateValue(); }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    // Drops the anchor at Kiel without any dialog. It also serves to reset a watch that is already
    // running: the radius test calls it in each round without stopping, and expects 30 m again.
    void startWatch(int radiusM = 30, const QString &cruisesId = QStringLiteral("cruise-anchor-ui"))
    {
        test::runTask(service().start(kAnchorUiKiel, cruisesId, radiusM));
    }

    // Runs the map's control in the background; `outcome` is set once it has finished.
    void pressControl(std::optional<GeoPosition> lastFix, const QString &cruisesId = QStringLiteral("cruise-anchor-ui"))
    {
        // Clears the result of an earlier press; otherwise waitForOutcome would return at once
        // with the old value.
        outcome.reset();
        // The lambda captures nothing and takes its values as parameters, because a coroutine's
        // frame keeps copies of parameters but not the captures of a temporary lambda. `out`
        // points into the fixture, so a test should see the outcome arrive before it ends.
        startDetached([](QWidget *screen,
                         std::optional<GeoPosition> fix,
                         QString cruise,
                         std::optional<AnchorWatchControlOutcome> *out) -> QCoro::Task<> {
            *out = co_await anchorWatchControlPressed(screen, fix, cruise);
        }(root.get(), lastFix, cruisesId, &outcome));
    }

    bool waitForOutcome()
    {
        // The limit must stay above the 5 s the control may wait for a position. On a timeout the
        // result is false, which is why callers assert it before they dereference `outcome`.
        return QTest::qWaitFor(
            [this] {
                return outcome.has_value();
            },
            int(test::scaled(std::chrono::seconds(10)).count()));
    }

    template <typename T>
    T *waitFor()
    {
        // Yields null both when no dialog appeared and when a dialog of another type did, so one
        // null check in the test covers both.
        AppDialog *dialog = test::waitForDialog();
        return qobject_cast<T *>(dialog);
    }

    // Replaces the text key by key, so the field sees each intermediate state: first the empty
    // input, then every prefix of `text`. An empty `text` leaves the input cleared.
    static void typeInto(QLineEdit *input, const QString &text)
    {
        input->setFocus();
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, text);
    }

    // A template because the drop and the change dialog are used through the same accessors:
    // cancelButton(), setButton() and radiusField().
    template <typename Dialog>
    static void answer(Dialog *dialog, AnchorUiAnswer how)
    {
        switch (how) {
        case AnchorUiAnswer::cancel:
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            break;
        case AnchorUiAnswer::set:
            QTest::mouseClick(dialog->setButton(), Qt::LeftButton);
            break;
        case AnchorUiAnswer::enter:
            // The key is meant for the input itself: Enter there must both take over the typed
            // radius and accept the dialog.
            dialog->radiusField()->input()->setFocus();
            QTest::keyClick(dialog->radiusField()->input(), Qt::Key_Return);
            break;
        }
    }

    std::unique_ptr<MainApp> root;
    QDateTime now;
    // Empty while the control is still running; a value means its coroutine got past the dialog or
    // the failed position read.
    std::optional<AnchorWatchControlOutcome> outcome;
};

// --- The radius input ---

TEST_F(AnchorWatchUi, TheRadiusFieldLimitsTheValueButKeepsTheTypedTextUntilEnter)
{
    // The value is clamped to 3..150 at each keystroke while the text stays as typed. "200" passes
    // through "2", "20" and "200", which reports 3, 20 and 150. Clearing the input reports nothing
    // and keeps the value. "007" reports 3, 3 and 7: a key reports even if the clamped value has
    // not changed.
    const struct {
        int initial;
        const char *typed; // empty: the input is cleared
        int valueWhileTyping;
        const char *textWhileTyping;
        const char *textAfterEnter;
        QList<int> reported;
    } cases[] = {
        {30, "200", 150, "200", "150", {3, 20, 150}},
        {30, "2", 3, "2", "3", {3}},
        {30, "45", 45, "45", "45", {4, 45}},
        {45, "", 45, "", "45", {}},
        {30, "007", 7, "007", "7", {3, 3, 7}},
        {200, "", 150, "", "150", {}},
        {1, "", 3, "", "3", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " from " + std::to_string(c.initial));
        QList<int> reported;
        AnchorRadiusField field(c.initial, [&reported](int value) {
            reported << value;
        });
        field.show();
        // An initial value out of range is clamped on construction: 200 shows as "150" and 1 as
        // "3".
        EXPECT_EQ(field.input()->text(), QString::number(std::clamp(c.initial, 3, 150)));
        typeInto(field.input(), QString::fromLatin1(c.typed));
        EXPECT_EQ(field.value(), c.valueWhileTyping);
        EXPECT_EQ(field.input()->text(), QString::fromLatin1(c.textWhileTyping));
        // The slider follows the clamped value, not the text: at "200" it stands at 150.
        EXPECT_EQ(field.slider()->value(), c.valueWhileTyping);
        EXPECT_EQ(reported, c.reported);
        QTest::keyClick(field.input(), Qt::Key_Return);
        // Enter rewrites the text from the value, so "200" becomes "150", "007" becomes "7" and an
        // emptied input shows its last value again. The value itself does not change in this step.
        EXPECT_EQ(field.input()->text(), QString::fromLatin1(c.textAfterEnter));
        EXPECT_EQ(field.input()->cursorPosition(), field.input()->text().size());
        EXPECT_FALSE(field.input()->hasFocus());
        EXPECT_EQ(field.value(), c.valueWhileTyping);
    }
}

TEST_F(AnchorWatchUi, TheRadiusInputTakesThreeDigitsOnly)
{
    AnchorRadiusField field(30, {});
    field.show();
    // The letter and the minus sign are refused, and the 4 is dropped because three digits are
    // already there: "1", "12", "123". The value 123 lies within the range, so clamping does not
    // hide a wrong text.
    typeInto(field.input(), QStringLiteral("1a2-34"));
    EXPECT_EQ(field.input()->text(), QStringLiteral("123"));
    EXPECT_EQ(field.value(), 123);
}

TEST_F(AnchorWatchUi, TheSliderRunsInWholeMetresAndRewritesTheInput)
{
    QList<int> reported;
    AnchorRadiusField field(30, [&reported](int value) {
        reported << value;
    });
    field.show();
    QSlider *slider = field.slider();
    EXPECT_EQ(slider->minimum(), 3);
    EXPECT_EQ(slider->maximum(), 150);
    EXPECT_EQ(slider->singleStep(), 1);
    // One step per metre from 3 to 150 makes 147 steps.
    EXPECT_EQ((slider->maximum() - slider->minimum()) / slider->singleStep(), 147);
    EXPECT_EQ(field.sliderLabel(), QStringLiteral("30 m"));

    // A typed number that is not finished yet is replaced once the slider moves.
    typeInto(field.input(), QStringLiteral("900"));
    // Drops the reports from typing "900", so that the list at the end holds the slider's moves
    // alone.
    reported.clear();
    slider->setFocus();
    // The typed 900 had put the slider at its maximum of 150, so one step to the left gives 149,
    // not 899.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(field.value(), 149);
    EXPECT_EQ(field.input()->text(), QStringLiteral("149"));
    EXPECT_EQ(field.input()->cursorPosition(), 3);
    EXPECT_EQ(field.sliderLabel(), QStringLiteral("149 m"));
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(field.value(), 3);
    EXPECT_EQ(field.input()->text(), QStringLiteral("3"));
    EXPECT_EQ(reported, (QList<int>{149, 3}));
}

TEST_F(AnchorWatchUi, APressOutsideTheInputShowsTheValueAgain)
{
    QWidget host;
    // The host owns both children and deletes them when it leaves scope, hence the plain `new`.
    auto *field = new AnchorRadiusField(30, {}, 3, 150, &host);
    // A plain label takes no focus when clicked, so the input does not lose its focus by this
    // click alone; the field has to notice a press outside it by itself.
    auto *elsewhere = new QLabel(QStringLiteral("elsewhere"), &host);
    elsewhere->move(0, 200);
    host.resize(400, 300);
    host.show();
    host.activateWindow();
    // Without an active window the input would not get real keyboard focus, and the press outside
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    typeInto(field->input(), QStringLiteral("500"));
    ASSERT_EQ(field->input()->text(), QStringLiteral("500"));
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    EXPECT_EQ(field->input()->text(), QStringLiteral("150"));
    EXPECT_EQ(field->value(), 150);
}

// --- Dropping the anchor from the map's control ---

TEST_F(AnchorWatchUi, TheDropDialogStartsTheWatchOnlyWithSet)
{
    // "set with a typed radius" types 200 and must start with 150, the clamped value, although the
    // input was never normalised with Enter. The rows with "" accept the dialog untouched.
    const struct {
        const char *name;
        const char *typed; // empty: the radius stays at 30
        AnchorUiAnswer how;
        bool started;
        int radius;
    } cases[] = {
        {"cancel", "", AnchorUiAnswer::cancel, false, 0},
        {"cancel after typing", "80", AnchorUiAnswer::cancel, false, 0},
        {"set", "", AnchorUiAnswer::set, true, 30},
        {"set with a typed radius", "200", AnchorUiAnswer::set, true, 150},
        {"enter in the radius", "", AnchorUiAnswer::enter, true, 30},
        {"enter after typing a radius", "45", AnchorUiAnswer::enter, true, 45},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With a watch running, the control opens the sheet instead of the drop dialog, so the
        // watch of the round before must end first.
        test::runTask(service().stop());
        pressControl(kAnchorUiKiel, QStringLiteral("cruise-drop"));
        auto *dialog = waitFor<DropAnchorDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Drop anchor here?"));
        EXPECT_EQ(dialog->positionLabel()->text(), QStringLiteral("54.32000, 10.14000"));
        // The dialog starts at 30 in each round, even right after the round that stored 150 as the
        // radius: the stored value is not its default.
        EXPECT_EQ(dialog->radiusField()->value(), 30);
        EXPECT_EQ(dialog->radiusField()->input()->text(), QStringLiteral("30"));
        EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("cancel"));
        EXPECT_EQ(dialog->setButton()->text(), QStringLiteral("Set"));
        if (*c.typed != '\0') {
            typeInto(dialog->radiusField()->input(), QString::fromLatin1(c.typed));
        }
        answer(dialog, c.how);
        ASSERT_TRUE(waitForOutcome());
        // A cancelled dialog gives the map nothing to do; a started watch has to be drawn.
        EXPECT_EQ(*outcome, c.started ? AnchorWatchControlOutcome::redraw : AnchorWatchControlOutcome::nothing);
        EXPECT_EQ(watch().active, c.started);
        if (c.started) {
            EXPECT_EQ(watch().center, std::optional<GeoPosition>(kAnchorUiKiel));
            EXPECT_EQ(watch().radiusM, c.radius);
            EXPECT_EQ(watch().cruisesId, QStringLiteral("cruise-drop"));
            // The radius is stored along with the start. This is checked just for the rounds that
            // start a watch.
            EXPECT_EQ(settings().getInt(QStringLiteral("anchorWatch.radiusM")), std::optional<int>(c.radius));
        }
    }
}

TEST_F(AnchorWatchUi, WithoutAFixTheControlDropsAtOnePositionReadWithinFiveSeconds)
{
    // Must be in place before the control is pressed, since the control then asks for a position
    // at once. The new source belongs to the parent handed in.
    setPositionSourceFactory([](QObject *parent) {
        auto *source = new test::ScriptedPositionSource(parent);
        source->requestAnswer = test::positionInfoAt(54.5, 10.5);
        return source;
    });
    pressControl(std::nullopt);
    auto *dialog = waitFor<DropAnchorDialog>();
    ASSERT_NE(dialog, nullptr);
    // The position differs from the Kiel anchor in both coordinates, so the label and the later
    // centre can only come from this one request.
    EXPECT_EQ(dialog->positionLabel()->text(), QStringLiteral("54.50000, 10.50000"));
    QTest::mouseClick(dialog->setButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(watch().center, std::optional<GeoPosition>(GeoPosition{54.5, 10.5}));
}

TEST_F(AnchorWatchUi, WithoutAnyPositionTheControlSaysSoAndOpensNoDialog)
{
    // The platform's source never answers: after 5 s the control gives up.
    pressControl(std::nullopt);
    // Looks at the control at 4 s, while its request is still pending: there must be neither a
    // notice nor an outcome yet. The remaining second falls within waitForOutcome.
    QTest::qWait(4000);
    ASSERT_NE(test::ScriptedPositionSource::latest(), nullptr);
    EXPECT_EQ(test::ScriptedPositionSource::latest()->lastRequestTimeout(), kAnchorDropFixTimeoutMs);
    EXPECT_EQ(SnackBar::current(root.get()), nullptr);
    EXPECT_FALSE(outcome.has_value());
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, AnchorWatchControlOutcome::nothing);
    SnackBar *notice = SnackBar::current(root.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Anchor watch: no GPS signal"));
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_FALSE(watch().active);
}

// --- The sheet of a running watch ---

TEST_F(AnchorWatchUi, TheSheetRowsFollowTheWatch)
{
    // One decimal, rounded: 12.34 gives 12.3 and 12.36 gives 12.4. A negative drift stands for "no
    // drift known" and shows a dash; -0.01 shows that the sign is tested before rounding, which
    // would otherwise print "-0.0 m".
    const struct {
        double drift;
        const char *text;
    } drifts[] = {{0.0, "0.0 m"}, {12.34, "12.3 m"}, {12.36, "12.4 m"}, {-1.0, "–"}, {-0.01, "–"}};

    for (const auto &d : drifts) {
        AnchorWatchState state;
        state.currentDrift = d.drift;
        EXPECT_EQ(AnchorWatchSheet::driftText(state), QString::fromUtf8(d.text)) << d.drift;
    }
    AnchorWatchState none;
    EXPECT_EQ(AnchorWatchSheet::droppedAtText(none), QStringLiteral("–"));

    startWatch(30);
    // No fix is passed: with a watch running the control needs no position and goes straight to
    // the sheet.
    pressControl(std::nullopt);
    auto *sheet = waitFor<AnchorWatchSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->placement(), AppDialog::Placement::bottomSheet);
    EXPECT_EQ(test::dialogTexts(sheet).title, QStringLiteral("Anchor watch active"));
    EXPECT_EQ(sheet->droppedAtValue()->text(), now.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    EXPECT_EQ(sheet->radiusValue()->text(), QStringLiteral("30 m"));
    // A fresh watch shows zero rather than the dash, although no fix has come in yet.
    EXPECT_EQ(sheet->driftValue()->text(), QStringLiteral("0.0 m"));
    EXPECT_EQ(sheet->zonesValue()->text(), QStringLiteral("0"));
    EXPECT_TRUE(sheet->zoneNote()->isHidden());
    EXPECT_FALSE(sheet->deleteZonesButton()->isEnabled());

    // A fix 12 m out and a zone reach the open sheet.
    test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
    ASSERT_NE(source, nullptr);
    source->deliver(anchorUiLatNorth(12.0), kAnchorUiKiel.longitude);
    // Lets pending events run before the sheet is read, so an update that is queued rather than
    // direct has arrived too.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->driftValue()->text(), QStringLiteral("12.0 m"));
    // The zone begins about 29 m out and the boat lies at 12 m, so adding it changes the sheet
    // without raising an alarm.
    test::runTask(service().addZone(anchorUiZone()));
    EXPECT_EQ(sheet->zonesValue()->text(), QStringLiteral("1"));
    EXPECT_FALSE(sheet->zoneNote()->isHidden());
    EXPECT_EQ(sheet->zoneNote()->text(),
              QStringLiteral("Alarm only when the boat drifts into a zone. The swing circle is display-only."));
    EXPECT_TRUE(sheet->deleteZonesButton()->isEnabled());

    // "Delete all zones" keeps the sheet open.
    QTest::mouseClick(sheet->deleteZonesButton(), Qt::LeftButton);
    // Deleting may finish after the click returns, so the service's state is polled before the
    // rows are read.
    ASSERT_TRUE(QTest::qWaitFor([] {
        return !watch().hasZones();
    }));
    EXPECT_EQ(sheet->zonesValue()->text(), QStringLiteral("0"));
    EXPECT_TRUE(sheet->zoneNote()->isHidden());
    EXPECT_FALSE(sheet->deleteZonesButton()->isEnabled());
    EXPECT_EQ(test::shownDialog(), sheet);
    // The control is still suspended on the open sheet; an outcome here would mean that deleting
    // had closed it.
    EXPECT_FALSE(outcome.has_value());

    // Dismissing the sheet leaves the map to draw itself anew.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, AnchorWatchControlOutcome::redraw);
    EXPECT_TRUE(watch().active);
}

TEST_F(AnchorWatchUi, AfterARestartTheSheetShowsNoDriftYet)
{
    startWatch(40);
    test::ScriptedPositionSource::latest()->deliver(anchorUiLatNorth(9.0), kAnchorUiKiel.longitude);
    QCoreApplication::processEvents();
    // Makes sure there was a real drift before the restart; otherwise the "0.0 m" below could not
    // tell a reset value from a kept one.
    ASSERT_GT(watch().currentDrift, 8.0);
    // A new run of the application finds the stored watch.
    service().resetForTests();
    // Brings the watch back from the settings: the radius of 40 m survives, the last drift does
    // not and counts as zero until a new fix arrives.
    test::runTask(service().restore(false));
    ASSERT_TRUE(watch().active);
    pressControl(std::nullopt);
    auto *sheet = waitFor<AnchorWatchSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->driftValue()->text(), QStringLiteral("0.0 m"));
    EXPECT_EQ(sheet->radiusValue()->text(), QStringLiteral("40 m"));
    sheet->reject();
    ASSERT_TRUE(waitForOutcome());
}

TEST_F(AnchorWatchUi, DrawZoneHandsTheTraceToTheMap)
{
    startWatch();
    pressControl(std::nullopt);
    auto *sheet = waitFor<AnchorWatchSheet>();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->drawZoneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForOutcome());
    // The sheet does not trace anything itself. It closes with this outcome, and the watch keeps
    // running while the map takes over.
    EXPECT_EQ(*outcome, AnchorWatchControlOutcome::drawZone);
    EXPECT_TRUE(watch().active);
}

TEST_F(AnchorWatchUi, ChangeRadiusSetsTheNewRadiusOnlyWithSet)
{
    const struct {
        const char *name;
        const char *typed;
        AnchorUiAnswer how;
        int radiusAfter;
    } cases[] = {
        {"cancel", "75", AnchorUiAnswer::cancel, 30},
        {"set", "75", AnchorUiAnswer::set, 75},
        {"set below the least radius", "1", AnchorUiAnswer::set, 3},
        {"enter", "60", AnchorUiAnswer::enter, 60},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts state and stored radius back to 30, so "cancel" can expect 30 in both places
        // whatever the round before had set.
        startWatch(30);
        pressControl(std::nullopt);
        auto *sheet = waitFor<AnchorWatchSheet>();
        ASSERT_NE(sheet, nullptr);
        QTest::mouseClick(sheet->changeRadiusButton(), Qt::LeftButton);
        // The sheet stays open underneath, so the dialog is awaited by its title; a wait for just
        // any dialog could return the sheet.
        auto *dialog = qobject_cast<ChangeRadiusDialog *>(test::waitForDialogTitled(QStringLiteral("Change radius")));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->radiusField()->value(), 30);
        typeInto(dialog->radiusField()->input(), QString::fromLatin1(c.typed));
        answer(dialog, c.how);
        // Waits until the dialog is gone and the sheet is on top again. For "cancel" the radius
        // check below holds from the start, so this wait is what makes it meaningful.
        ASSERT_TRUE(QTest::qWaitFor(
            [sheet] {
                return test::shownDialog() == sheet;
            },
            test::scaledMs()));
        ASSERT_TRUE(QTest::qWaitFor([&c] {
            return watch().radiusM == c.radiusAfter;
        }));
        EXPECT_EQ(settings().getInt(QStringLiteral("anchorWatch.radiusM")), std::optional<int>(c.radiusAfter));
        EXPECT_EQ(sheet->radiusValue()->text(), QString::number(c.radiusAfter) + QStringLiteral(" m"));
        sheet->reject();
        ASSERT_TRUE(waitForOutcome());
    }
}

TEST_F(AnchorWatchUi, StoppingAsksFirstAndReportsOnlyAWrittenLogbookEntry)
{
    // A notice appears just for the round that had an alarm, because only an alarm put an entry in
    // the logbook.
    const struct {
        const char *name;
        bool confirm;
        bool alarm;
        bool noticeShown;
    } cases[] = {
        {"not confirmed", false, false, false},
        {"no alarm: nothing written", true, false, false},
        {"an alarm written to the logbook", true, true, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A notice left over from an earlier round would otherwise be taken for this one's.
        SnackBar::hideCurrent(root.get());
        startWatch(5, QStringLiteral("cruise-stop"));
        if (c.alarm) {
            test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
            ASSERT_NE(source, nullptr);
            // The alarm needs two fixes outside: 20 m exceeds the 5 m radius, so the first starts
            // the delay. The clock then moves on by the full delay, and the second fix, still
            // outside, triggers the alarm.
            source->deliver(anchorUiLatNorth(20.0), kAnchorUiKiel.longitude);
            QCoreApplication::processEvents();
            now = now.addSecs(AnchorWatchService::alarmDelaySeconds());
            source->deliver(anchorUiLatNorth(20.0), kAnchorUiKiel.longitude);
            QCoreApplication::processEvents();
            ASSERT_TRUE(watch().alarmTriggered);
            // The entry is written in the background; stopping before it is in the cache would
            // leave the notice to chance.
            ASSERT_TRUE(QTest::qWaitFor([] {
                return !LogbookCache::loadUnsynced(QStringLiteral("cruise-stop")).empty();
            }));
        }
        pressControl(std::nullopt);
        auto *sheet = waitFor<AnchorWatchSheet>();
        ASSERT_NE(sheet, nullptr);
        // The sheet is deleted after a confirmed stop, and this pointer turns null with it. The
        // raw `sheet` must not be used in that branch once the button is clicked.
        QPointer<AnchorWatchSheet> alive(sheet);
        QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
        AppDialog *question = test::waitForDialogTitled(QStringLiteral("Stop anchor watch"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::dialogTexts(question).message, QStringLiteral("Really stop the anchor watch?"));
        auto *answer = question->findChild<QPushButton *>(c.confirm ? QStringLiteral("confirmButton")
                                                                    : QStringLiteral("cancelButton"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->text(), c.confirm ? QStringLiteral("Stop anchor watch") : QStringLiteral("cancel"));
        QTest::mouseClick(answer, Qt::LeftButton);
        if (!c.confirm) {
            // Declining closes just the question and returns to the sheet, with the watch still
            // active.
            ASSERT_TRUE(QTest::qWaitFor(
                [sheet] {
                    return test::shownDialog() == sheet;
                },
                test::scaledMs()));
            EXPECT_TRUE(watch().active);
            sheet->reject();
            ASSERT_TRUE(waitForOutcome());
            test::runTask(service().stop());
            continue;
        }
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(*outcome, AnchorWatchControlOutcome::redraw);
        EXPECT_TRUE(QTest::qWaitFor([&alive] {
            return alive.isNull();
        }));
        EXPECT_FALSE(watch().active);
        SnackBar *notice = SnackBar::current(root.get());
        if (c.noticeShown) {
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(notice->text(), QStringLiteral("Logbook entry created"));
            EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
        } else {
            EXPECT_EQ(notice, nullptr);
        }
    }
}

TEST_F(AnchorWatchUi, TheSheetAndDialogsFollowALanguageSwitch)
{
    startWatch();
    pressControl(std::nullopt);
    auto *sheet = waitFor<AnchorWatchSheet>();
    ASSERT_NE(sheet, nullptr);
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, so the texts can be compared right after it without waiting.
    QApplication::sendEvent(sheet, &change);
    EXPECT_EQ(test::dialogTexts(sheet).title, AppState::instance().texts.anchorWatchActive);
    EXPECT_EQ(sheet->stopButton()->text(), AppState::instance().texts.stopAnchorWatch);
    // Guards the comparison above: if filling in German had no effect, both sides would still be
    // the same English text.
    EXPECT_NE(sheet->stopButton()->text(), QStringLiteral("Stop anchor watch"));
    sheet->reject();
    ASSERT_TRUE(waitForOutcome());
}

// --- The layers ---

TEST_F(AnchorWatchUi, TheLayersDrawTheCircleZonesTraceAndTrack)
{
    const QColor amber = swatches::amber().primary;
    const QColor red = swatches::red().primary;
    const GeoPosition a{54.3201, 10.1401};
    const GeoPosition b{54.3202, 10.1403};
    const GeoPosition c3{54.3200, 10.1404};

    // `oneLine` is a running trace with a single point and `line` one with three; `notTracing`
    // keeps the three points with the tracing flag off.
    enum class Trace { none, oneLine, line, finished, notTracing };

    // A finished trace counts as an area, an open one as a line, and a line needs two points: one
    // trace point or one fix draws nothing. "swing track" has an open trace and three fixes, hence
    // two lines.
    const struct {
        const char *name;
        bool zones;
        Trace trace;
        int trackPoints;
        int areas;
        int lines;
    } cases[] = {
        {"circle only", false, Trace::none, 0, 0, 0},
        {"with zones", true, Trace::none, 0, 1, 0},
        {"one trace point", false, Trace::oneLine, 0, 0, 0},
        {"tracing", false, Trace::line, 0, 0, 1},
        {"trace finished", true, Trace::finished, 0, 2, 0},
        {"points kept after tracing", false, Trace::notTracing, 0, 0, 0},
        {"one fix", false, Trace::none, 1, 0, 0},
        {"swing track", false, Trace::line, 3, 0, 2},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnchorWatchState state;
        state.active = true;
        state.center = kAnchorUiKiel;
        state.radiusM = 35;
        if (c.zones) {
            state.zones = {anchorUiZone()};
        }
        for (int i = 0; i < c.trackPoints; ++i) {
            state.track.append(GeoPosition{anchorUiLatNorth(i * 3.0), kAnchorUiKiel.longitude});
        }
        AnchorZoneTrace trace;
        trace.zoneTracing = c.trace != Trace::none && c.trace != Trace::notTracing;
        trace.zoneTraceFinished = c.trace == Trace::finished;
        trace.zoneTracePoints = c.trace == Trace::oneLine ? QList<GeoPosition>{a} : QList<GeoPosition>{a, b, c3};
        if (c.trace == Trace::none) {
            trace.zoneTracePoints.clear();
        }

        const AnchorWatchLayers layers = anchorWatchMapLayers(state, trace, {});
        ASSERT_EQ(layers.circles.size(), 1);
        const MapCircle &circle = layers.circles.constFirst();
        EXPECT_EQ(circle.center, (LatLng{kAnchorUiKiel.latitude, kAnchorUiKiel.longitude}));
        EXPECT_DOUBLE_EQ(circle.radiusMeters, 35.0);
        EXPECT_EQ(circle.borderColor, amber);
        // With zones the circle no longer decides the alarm, so it loses its fill and gets a
        // thinner border.
        if (c.zones) {
            EXPECT_EQ(circle.fill.alpha(), 0);
            EXPECT_DOUBLE_EQ(circle.borderWidth, 1.5);
        } else {
            EXPECT_EQ(circle.fill.rgb(), amber.rgb());
            EXPECT_EQ(circle.fill.alpha(), 40);
            EXPECT_DOUBLE_EQ(circle.borderWidth, 2.0);
        }
        ASSERT_EQ(layers.areas.size(), c.areas);
        if (c.zones) {
            const MapPolygon &zone = layers.areas.constFirst();
            EXPECT_EQ(zone.points.size(), 4);
            EXPECT_EQ(zone.fill.rgb(), red.rgb());
            EXPECT_EQ(zone.fill.alpha(), 60);
            EXPECT_EQ(zone.borderColor, red);
            EXPECT_DOUBLE_EQ(zone.borderWidth, 2.0);
            EXPECT_FALSE(zone.borderDashes.has_value());
        }
        if (c.trace == Trace::finished) {
            // Traced areas come after the stored zones, so the last one is the trace. It is told
            // apart by its dashes and a fainter fill of 50 instead of 60.
            const MapPolygon &traced = layers.areas.constLast();
            EXPECT_EQ(traced.points.size(), 3);
            EXPECT_EQ(traced.fill.alpha(), 50);
            EXPECT_EQ(traced.borderDashes, std::optional<MapDashPattern>(MapDashPattern{8, 6}));
            EXPECT_DOUBLE_EQ(traced.borderWidth, 2.0);
        }
        ASSERT_EQ(layers.lines.size(), c.lines);
        if (c.trace == Trace::line) {
            const MapPolyline &line = layers.lines.constFirst();
            EXPECT_EQ(line.points.size(), 3);
            EXPECT_EQ(line.color, red);
            EXPECT_DOUBLE_EQ(line.width, 2.0);
            EXPECT_EQ(line.dashes, std::optional<MapDashPattern>(MapDashPattern{8, 6}));
        }
        if (c.trackPoints >= 2) {
            // The track follows the trace in the list, so first and last pick the right line even
            // when both are present.
            const MapPolyline &track = layers.lines.constLast();
            EXPECT_EQ(track.points.size(), c.trackPoints);
            EXPECT_EQ(track.color.rgb(), red.rgb());
            EXPECT_EQ(track.color.alpha(), 180);
            EXPECT_DOUBLE_EQ(track.width, 2.0);
            EXPECT_FALSE(track.dashes.has_value());
        }
        ASSERT_EQ(layers.markers.size(), 1);
        EXPECT_EQ(layers.markers.constFirst().size, QSizeF(48, 48));
        EXPECT_EQ(layers.markers.constFirst().position, circle.center);
    }

    // Nothing without a running watch with an anchor.
    AnchorWatchState stopped;
    stopped.center = kAnchorUiKiel;
    EXPECT_TRUE(anchorWatchMapLayers(stopped, {}, {}).isEmpty());
    AnchorWatchState noAnchor;
    noAnchor.active = true;
    EXPECT_TRUE(anchorWatchMapLayers(noAnchor, {}, {}).isEmpty());
}

// Sends one mouse event straight to the widget. Following Qt's convention a move names no causing
// button but still holds the left one, and a release names the left button but no longer holds it.
void anchorUiMouse(QWidget *widget, QEvent::Type type, QPointF position)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST_F(AnchorWatchUi, DraggingTheAnchorMovesItAndStoresItOnRelease)
{
    // Both ways to pick up the anchor, an immediate drag and a press held first, must give the
    // same steps and the same stored position.
    enum class Gesture { mouseDrag, longPress };
    for (const Gesture gesture : {Gesture::mouseDrag, Gesture::longPress}) {
        SCOPED_TRACE(gesture == Gesture::mouseDrag ? "mouse drag" : "long press");
        startWatch();
        SlippyMapWidget map;
        map.setInitialCamera({LatLng{kAnchorUiKiel.latitude, kAnchorUiKiel.longitude}, 17.0, 0.0});
        map.resize(400, 400);
        map.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
        AnchorWatchMapOverlay overlay;
        for (MapLayer *layer : overlay.layers()) {
            map.addLayer(layer);
        }
        QList<bool> finals;
        QPointer<SlippyMapWidget> mapPointer(&map);
        // Receives each drag step as a global screen point with a flag for the last one. The map
        // travels as a QPointer because the coroutine might outlive the widget.
        const auto moveTo = [&finals, mapPointer](QPointF global, bool final) {
            finals << final;
            startDetached([](QPointer<SlippyMapWidget> on, QPointF at, bool last) -> QCoro::Task<> {
                co_await moveAnchorToScreenPoint(on, at, last);
            }(mapPointer, global, final));
        };
        const auto redraw = [&overlay, &moveTo] {
            overlay.show(anchorWatchMapLayers(watch(), {}, moveTo));
        };
        redraw();
        // Each accepted step changes the service's state and so replaces the layers in the middle
        // of the gesture; the drag must survive the exchange of its own marker.
        const QMetaObject::Connection follow =
            QObject::connect(&service().state(), &ValueNotifierSignals::changed, &map, redraw);

        const QPointF anchorPoint = map.toScreen({kAnchorUiKiel.latitude, kAnchorUiKiel.longitude});
        const MapCameraState cameraBefore = map.camera();
        anchorUiMouse(&map, QEvent::MouseButtonPress, anchorPoint);
        if (gesture == Gesture::longPress) {
            // Holds still beyond the long-press time, with 150 ms to spare, so the following move
            // belongs to a long press.
            QTest::qWait(SlippyMapWidget::kLongPressMs + 150);
        }
        const QPointF middle = anchorPoint + QPointF(30, 0);
        const QPointF end = anchorPoint + QPointF(60, -40);
        anchorUiMouse(&map, QEvent::MouseMove, middle);
        QCoreApplication::processEvents();
        const LatLng middlePosition = map.toMap(middle);
        ASSERT_TRUE(watch().center.has_value());
        // 1e-9 degrees is about a tenth of a millimetre, room for rounding in the projection and
        // nothing more.
        EXPECT_NEAR(watch().center->latitude, middlePosition.latitude, 1e-9);
        EXPECT_NEAR(watch().center->longitude, middlePosition.longitude, 1e-9);
        // Not stored while moving.
        EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")),
                  std::optional<double>(kAnchorUiKiel.latitude));
        EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lng")),
                  std::optional<double>(kAnchorUiKiel.longitude));

        anchorUiMouse(&map, QEvent::MouseMove, end);
        anchorUiMouse(&map, QEvent::MouseButtonRelease, end);
        const LatLng endPosition = map.toMap(end);
        // The release stores the position asynchronously, so the settings are polled until the new
        // latitude shows up.
        ASSERT_TRUE(QTest::qWaitFor([&endPosition] {
            const std::optional<double> lat =
                AppState::instance().preferences().getDouble(QStringLiteral("anchorWatch.lat"));
            return lat.has_value() && std::abs(*lat - endPosition.latitude) < 1e-9;
        }));
        EXPECT_NEAR(*settings().getDouble(QStringLiteral("anchorWatch.lng")), endPosition.longitude, 1e-9);
        EXPECT_NEAR(watch().center->latitude, endPosition.latitude, 1e-9);
        // One entry per event: the move to the middle, the move to the end, and the release as the
        // only final step.
        EXPECT_EQ(finals, (QList<bool>{false, false, true}));
        // The anchor moved; the map did not pan.
        EXPECT_EQ(map.camera(), cameraBefore);
        EXPECT_EQ(overlay.markerLayer()->markers().constFirst().position, endPosition);
        // `redraw` refers to the overlay, which is destroyed before the map that the connection
        // hangs on, so the connection is cut by hand before the watch stops.
        QObject::disconnect(follow);
        test::runTask(service().stop());
    }
}

TEST_F(AnchorWatchUi, ABrokenOffDragPutsTheAnchorBack)
{
    startWatch();
    SlippyMapWidget map;
    map.setInitialCamera({LatLng{kAnchorUiKiel.latitude, kAnchorUiKiel.longitude}, 17.0, 0.0});
    map.resize(400, 400);
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    AnchorWatchMapOverlay overlay;
    for (MapLayer *layer : overlay.layers()) {
        map.addLayer(layer);
    }
    QPointer<SlippyMapWidget> mapPointer(&map);
    overlay.show(anchorWatchMapLayers(watch(), {}, [mapPointer](QPointF global, bool final) {
        startDetached([](QPointer<SlippyMapWidget> on, QPointF at, bool last) -> QCoro::Task<> {
            co_await moveAnchorToScreenPoint(on, at, last);
        }(mapPointer, global, final));
    }));
    const QPointF anchorPoint = map.toScreen({kAnchorUiKiel.latitude, kAnchorUiKiel.longitude});
    anchorUiMouse(&map, QEvent::MouseButtonPress, anchorPoint);
    anchorUiMouse(&map, QEvent::MouseMove, anchorPoint + QPointF(50, 0));
    QCoreApplication::processEvents();
    // Confirms that the drag had really moved the anchor; without this the return to Kiel would
    // prove nothing.
    ASSERT_NE(watch().center, std::optional<GeoPosition>(kAnchorUiKiel));
    // The system takes the pointer away in the middle of the drag.
    static QPointingDevice *const device = QTest::createTouchDevice();
    QTouchEvent cancel(QEvent::TouchCancel, device);
    QApplication::sendEvent(&map, &cancel);
    ASSERT_TRUE(QTest::qWaitFor([] {
        return watch().center == std::optional<GeoPosition>(kAnchorUiKiel);
    }));
    // The stored latitude is still the one from the start: no step of the broken-off drag remains
    // in the settings.
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")), std::optional<double>(kAnchorUiKiel.latitude));
}

TEST_F(AnchorWatchUi, AMapNotLaidOutYetIgnoresTheDragStep)
{
    startWatch();
    SlippyMapWidget map; // never shown: it has no size
    // Starts as true, so the false expected below must have been written by the call.
    bool moved = true;
    test::runTask([](QPointer<SlippyMapWidget> on, bool *out) -> QCoro::Task<> {
        *out = co_await moveAnchorToScreenPoint(on, QPointF(10, 10), true);
    }(QPointer<SlippyMapWidget>(&map), &moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(watch().center, std::optional<GeoPosition>(kAnchorUiKiel));
    // The step was marked as final, yet nothing is stored: a refused step leaves both state and
    // settings as they were.
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")), std::optional<double>(kAnchorUiKiel.latitude));
}

} // namespace
} // namespace velmar
