// The special-event and radio-message dialogs: the position fields, the kind and its title, the times in
// local time and in UTC, what confirming and closing hand back, the read-only form, and the pictures card
// against a scripted backend (its failed read, the viewer).
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/time_picker.h"
#include "backend/scripted_backend.h"
#include "cruises/full_screen_gallery.h"
#include "logbook/logbook_map_joins.h"
#include "logbook/radio_message_dialog.h"
#include "logbook/special_event_dialog.h"
#include "logbook/special_event_pictures.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// Given in local time, so the date button reads 15:40 whatever zone the tests run in.
const QDateTime kEventTime(QDate(2025, 6, 14), QTime(15, 40), Qt::LocalTime);

CustomEventType eventType(const char *name, const char *icon, const char *defaultTitle)
{
    return CustomEventType{QString::fromUtf8(name), QString::fromUtf8(icon), QString::fromUtf8(defaultTitle)};
}

// Creation and event lie a day apart, so mixing up the two times would show. Title, kind and
// position keep their defaults, and a position of 0 opens as an empty field.
LogbookSpecialEvent sampleEvent()
{
    LogbookSpecialEvent event;
    event.id = QStringLiteral("event-1");
    event.creationDateTime = PreciseDateTime{kEventTime.addDays(-1)};
    event.eventDateTime = PreciseDateTime{kEventTime};
    return event;
}

// Picture i is taken at (12 - i):00 UTC: p1 at 11:00, p2 at 10:00, so the card has to show p2
// first. The count must not go above 12, or the hour turns negative and the time is invalid.
QByteArray eventPictureRows(int count)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i) {
        // The storageId is the id that sampleEvent gives its event.
        rows.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("p%1").arg(i)},
            {QStringLiteral("userId"), QStringLiteral("u1")},
            {QStringLiteral("userName"), QStringLiteral("Ana")},
            {QStringLiteral("name"), QStringLiteral("bay-%1.jpg").arg(i)},
            {QStringLiteral("nameUuid"), QStringLiteral("object-%1.jpg").arg(i)},
            {QStringLiteral("storageId"), QStringLiteral("event-1")},
            {QStringLiteral("storageName"), QStringLiteral("logbookPictures")},
            {QStringLiteral("rotationTurn"), 0},
            {QStringLiteral("latitude"), QStringLiteral("0")},
            {QStringLiteral("longitude"), QStringLiteral("0")},
            // Newest first, as the backend may send them: the card shows them oldest first.
            {QStringLiteral("pictureGetDate"),
             QDateTime(QDate(2025, 6, 14), QTime(12 - i, 0), Qt::UTC).toString(Qt::ISODate)},
        });
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// `done` is needed beside the pointer, because a null event is itself an answer: the dialog was
// closed without saving.
struct EventOutcome {
    bool done = false;
    // Not owned. After a save it points to the very record the test passed in, which is how the
    // tests see that the change was made in place.
    LogbookSpecialEvent *event = nullptr;
};

struct RadioOutcome {
    bool done = false;
    RadioMessage *message = nullptr;
};

// A test opens a dialog with openEvent or openRadio, works its widgets, ends it and waits with
// eventDone or radioDone before it reads the outcome. The record belongs to the test and has to
// outlive the dialog, which works on a pointer to it.
class EventDialogs : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // The second type has an empty default title, which the title test needs to tell "replaced
        // by nothing" from "left alone".
        AppState::instance().user.customEventTypes = {
            eventType("Dolphins", "dolphin", "Dolphins alongside"),
            eventType("Fishing", "fish", ""),
        };
        // The default is an event without pictures. A test that wants others has to script its
        // answer before it opens the dialog, since the card loads on opening.
        answer("GET /rest/v1/picturesData", 200, "[]");
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        // A failed ASSERT leaves a test early, with its dialog still open. The dialogs are closed
        // one by one until none is shown, and only then does the root they were opened over go.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        // The switch is static and outlasts this fixture, so it is put back for the tests that
        // follow.
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The dialog's task ends only when the dialog closes, so it is started detached and its result
    // lands in eventOutcome. Returns once the dialog is up and its pictures have been read, or
    // null if no dialog came, which callers check before using it.
    SpecialEventDialog *openEvent(LogbookSpecialEvent *event, RecordDialogOptions options = RecordDialogOptions())
    {
        // Several dialogs may be opened in one test. A `done` left from the one before would let
        // eventDone return at once with the old answer.
        eventOutcome = EventOutcome();
        // The lambda is a temporary that is gone while its coroutine still waits for the dialog,
        // so captures would dangle. Parameters live in the coroutine's own frame, hence everything
        // is passed in that way.
        startDetached([](QWidget *context, LogbookSpecialEvent *event, RecordDialogOptions options, EventOutcome *out)
                          -> QCoro::Task<> {
            auto shown = showSpecialEventDialog(context, CruisesData(), event, options);
            out->event = co_await std::move(shown);
            out->done = true;
        }(root.get(), event, options, &eventOutcome));
        auto *dialog = qobject_cast<SpecialEventDialog *>(test::waitForDialog());
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) {
            // Whether pictures can be added, and which count a save writes, depend on the finished
            // read. A failed read ends the loading too, so this wait also serves the test with a
            // status of 500.
            EXPECT_TRUE(QTest::qWaitFor([dialog] {
                return !dialog->picturesCard()->loading();
            }));
        }
        return dialog;
    }

    // Works like openEvent, with an outcome of its own and no wait for pictures.
    RadioMessageDialog *openRadio(RadioMessage *message, RecordDialogOptions options = RecordDialogOptions())
    {
        radioOutcome = RadioOutcome();
        startDetached([](QWidget *context, RadioMessage *message, RecordDialogOptions options, RadioOutcome *out)
                          -> QCoro::Task<> {
            auto shown = showRadioMessageDialog(context, CruisesData(), message, options);
            out->message = co_await std::move(shown);
            out->done = true;
        }(root.get(), message, options, &radioOutcome));
        auto *dialog = qobject_cast<RadioMessageDialog *>(test::waitForDialog());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Runs the event loop until the detached coroutine has stored its answer. Returns false when
    // that does not happen within QTest's default time; eventOutcome.event means something only
    // after true.
    bool eventDone()
    {
        return QTest::qWaitFor([this] {
            return eventOutcome.done;
        });
    }

    bool radioDone()
    {
        return QTest::qWaitFor([this] {
            return radioOutcome.done;
        });
    }

    // The date question answers `day`, the time question `time`; both record what they were asked.
    void pickersAnswer(std::optional<QDate> day, std::optional<QTime> time)
    {
        // Emptied for every round, so a value in here shows that the question was asked since this
        // call and not in an earlier round.
        askedDay.reset();
        askedTime.reset();
        // The answer is captured by value, because the question comes after pickersAnswer has
        // returned. An empty answer stands for a question the user cancelled.
        setDatePickPrompter([this, day](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
            askedDay = request;
            const std::optional<QDate> answer = day;
            co_return answer;
        });
        setTimePickPrompter([this, time](QWidget *, TimePickRequest request) -> QCoro::Task<std::optional<QTime>> {
            askedTime = request;
            const std::optional<QTime> answer = time;
            co_return answer;
        });
    }

    // Compares only the beginning of the message, so the details of the error stay open. It
    // searches the whole history, so clear that before the step under test.
    static bool loggedError(const QString &start)
    {
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error && entry.message.startsWith(start)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<MainApp> root;
    EventOutcome eventOutcome;
    RadioOutcome radioOutcome;
    // Empty as long as the question has not been asked.
    std::optional<DatePickRequest> askedDay;
    std::optional<TimePickRequest> askedTime;
};

TEST(EventPositionTexts, FieldsReadAsDecimalDegreesWithinTheirRange)
{
    // An empty or blank field is not an error but reads as 0, while text that is no number or lies
    // out of range reads as nothing. The limits themselves are allowed: -90 and -180 read,
    // 180,000001 does not. "91" fails as a latitude and passes as a longitude.
    const struct {
        const char *text;
        CoordinateAxis axis;
        std::optional<double> read;
    } cases[] = {
        {"", CoordinateAxis::latitude, 0.0},
        {"  ", CoordinateAxis::latitude, 0.0},
        {"54,25", CoordinateAxis::latitude, 54.25},
        {"54.25", CoordinateAxis::latitude, 54.25},
        {"-90", CoordinateAxis::latitude, -90.0},
        {",5", CoordinateAxis::latitude, 0.5},
        {"5-", CoordinateAxis::latitude, std::nullopt},
        {"-", CoordinateAxis::latitude, std::nullopt},
        {"91", CoordinateAxis::latitude, std::nullopt},
        {"1.2,3", CoordinateAxis::latitude, std::nullopt},
        {"91", CoordinateAxis::longitude, 91.0},
        {"-180", CoordinateAxis::longitude, -180.0},
        {"180,000001", CoordinateAxis::longitude, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readCoordinate(QString::fromUtf8(c.text), c.axis), c.read);
        // The preview takes the same text but has no way to refuse it: where readCoordinate gives
        // nothing, it gives 0.
        EXPECT_EQ(previewCoordinate(QString::fromUtf8(c.text), c.axis), c.read.value_or(0.0));
    }
    // An exact 0 becomes an empty field, which reads back as 0. coordinateTextOf is the variant
    // that writes the zero out.
    EXPECT_EQ(coordinateText(0.0), QString());
    EXPECT_EQ(coordinateText(12.5), QStringLiteral("12.500000"));
    EXPECT_EQ(coordinateText(-0.0000004), QStringLiteral("-0.000000")) << "only exactly 0 is not set";
    EXPECT_EQ(coordinateTextOf(0.0), QStringLiteral("0.000000"));
}

TEST_F(EventDialogs, PositionOpensAsTextAndSavesOnlyWhatReads)
{
    // A save takes both coordinates or neither. In the last row the latitude 10 reads well, yet
    // the event keeps its 0.0 because the longitude 181 is refused, and only the field at fault is
    // marked.
    const struct {
        const char *label;
        const char *latitude; // typed into "Lat"; the longitude field keeps "12.500000"
        const char *longitude;
        bool closes;
        double storedLatitude;
        double storedLongitude;
        bool latitudeMarked;
        bool longitudeMarked;
    } cases[] = {
        {"empty latitude", "", "12.500000", true, 0.0, 12.5, false, false},
        {"a comma as decimal point", "54,25", "12.500000", true, 54.25, 12.5, false, false},
        {"no number", "5-", "12.500000", false, 0.0, 12.5, true, false},
        {"beyond the pole", "91", "12.500000", false, 0.0, 12.5, true, false},
        {"beyond the date line", "10", "181", false, 0.0, 12.5, false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        LogbookSpecialEvent event = sampleEvent();
        // Only the longitude is set, so one field opens empty and the other with six decimals.
        event.longitude = 12.5;
        SpecialEventDialog *dialog = openEvent(&event);
        ASSERT_NE(dialog, nullptr);
        AppTextFormField *latitude = dialog->positionCard()->latitudeField();
        AppTextFormField *longitude = dialog->positionCard()->longitudeField();
        EXPECT_EQ(latitude->text(), QString());
        EXPECT_EQ(longitude->text(), QStringLiteral("12.500000"));
        latitude->setText(QString::fromUtf8(c.latitude));
        longitude->setText(QString::fromUtf8(c.longitude));
        dialog->saveButton()->click();
        if (c.closes) {
            ASSERT_TRUE(eventDone());
            EXPECT_EQ(eventOutcome.event, &event);
            EXPECT_DOUBLE_EQ(event.latitude, c.storedLatitude);
            EXPECT_DOUBLE_EQ(event.longitude, c.storedLongitude);
            continue;
        }
        // That something does not happen cannot be waited for, so the event loop gets 20 ms in
        // which a dialog closing by mistake would be noticed.
        QTest::qWait(20);
        EXPECT_FALSE(eventOutcome.done) << "the dialog stays open";
        EXPECT_EQ(test::shownDialog(), dialog);
        EXPECT_EQ(latitude->errorText(),
                  c.latitudeMarked ? QStringLiteral("Enter a latitude from -90 to 90, such as 54.25.") : QString());
        EXPECT_EQ(longitude->errorText(),
                  c.longitudeMarked ? QStringLiteral("Enter a longitude from -180 to 180, such as 12.5.") : QString());
        // The refused save must not have written even the half that was readable.
        EXPECT_EQ(event.latitude, 0.0);
        EXPECT_EQ(event.longitude, 12.5);
        // Typing into a marked field takes its mark away.
        AppTextFormField *marked = c.latitudeMarked ? latitude : longitude;
        // A real key press, as from the user: "91" becomes "9" and "181" becomes "18". The mark
        // goes with the edit itself, without another try at saving.
        QTest::keyClick(marked->lineEdit(), Qt::Key_Backspace);
        EXPECT_EQ(marked->errorText(), QString());
        // After a refused save, closing still counts as not confirmed and gives back null.
        dialog->closeButton()->click();
        ASSERT_TRUE(eventDone());
        EXPECT_EQ(eventOutcome.event, nullptr);
    }
}

TEST_F(EventDialogs, PositionButtonsTakeTheLastPositionAndThePickedOne)
{
    // The button copies this position into both fields as text with six decimals, so 43.5 arrives
    // as "43.500000".
    AppState::instance().lastPosition = GeoPosition{43.5, 16.25};
    LogbookSpecialEvent event = sampleEvent();
    SpecialEventDialog *dialog = openEvent(&event);
    ASSERT_NE(dialog, nullptr);
    RecordPositionCard *position = dialog->positionCard();
    ASSERT_NE(position->currentPositionButton(), nullptr);
    EXPECT_EQ(position->mapButton(), nullptr) << "no map button until the map has joined";
    position->currentPositionButton()->click();
    EXPECT_EQ(position->latitudeField()->text(), QStringLiteral("43.500000"));
    EXPECT_EQ(position->longitudeField()->text(), QStringLiteral("16.250000"));
    dialog->closeButton()->click();
    ASSERT_TRUE(eventDone());

    // With the map: it is asked with a preview of the event as it stands, while the dialog steps aside.
    std::optional<LogbookMapPreview> shown;
    bool hiddenMeanwhile = false;
    // Set while no dialog is open; the dialog opened next has the map button. The two locals are
    // captured by reference, so the pick has to be over before the test returns.
    logbookMapJoins().pickPosition =
        [&shown, &hiddenMeanwhile](
            QWidget *, CruisesData, LogbookMapPreview preview) -> QCoro::Task<std::optional<GeoPosition>> {
        shown = preview;
        // Noted during the pick, because the dialog is shown again by the time the test can look
        // for itself.
        hiddenMeanwhile = test::shownDialog() == nullptr;
        co_return GeoPosition{44.1, 15.2};
    };
    dialog = openEvent(&event);
    ASSERT_NE(dialog, nullptr);
    position = dialog->positionCard();
    ASSERT_NE(position->mapButton(), nullptr);
    dialog->titleField()->setText(QStringLiteral("Anchored"));
    position->latitudeField()->setText(QStringLiteral("43,25"));
    // Does not read as a number. The map must still open, with 0 for this coordinate and 43.25 for
    // the latitude typed with a comma.
    position->longitudeField()->setText(QStringLiteral("x"));
    position->mapButton()->click();
    // The pick runs through several coroutines, so the test waits for its result to appear in the
    // field instead of checking right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return position->latitudeField()->text() == QStringLiteral("44.100000");
    }));
    EXPECT_EQ(position->longitudeField()->text(), QStringLiteral("15.200000"));
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_EQ(test::shownDialog(), dialog) << "back after the pick";
    ASSERT_TRUE(shown.has_value());
    // The preview is a variant; a null here would mean that the map was given some other kind of
    // record than a special event.
    const auto *preview = std::get_if<LogbookSpecialEvent>(&*shown);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->id, event.id);
    EXPECT_EQ(preview->creationDateTime, event.creationDateTime);
    EXPECT_EQ(preview->title, QStringLiteral("Anchored"));
    EXPECT_EQ(preview->latitude, 43.25);
    EXPECT_EQ(preview->longitude, 0.0) << "what does not read is 0 on the map";
    EXPECT_EQ(event.title, QString()) << "nothing reaches the event before the save";

    // The cruise map opens the dialog without the position tools.
    dialog->closeButton()->click();
    ASSERT_TRUE(eventDone());
    // Both buttons have to be gone although a last position is known and the map has joined.
    // Unlike the read-only form, this one can still be saved.
    RecordDialogOptions noTools;
    noTools.positionTools = false;
    dialog = openEvent(&event, noTools);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->positionCard()->currentPositionButton(), nullptr);
    EXPECT_EQ(dialog->positionCard()->mapButton(), nullptr);
    EXPECT_NE(dialog->saveButton(), nullptr);
}

TEST_F(EventDialogs, ChoosingAKindFillsAndClearsOnlyATitleThatATypeFilled)
{
    // The dialog has to remember whether the title came from a type. "Dolphins alongside" did, so
    // "weather" clears it and Fishing replaces it with its own empty title; "Pod of six" was typed
    // and survives every choice.
    const struct {
        const char *label;
        const char *typed;                    // typed into the empty title first
        QList<QPair<QString, QString>> steps; // the kind chosen, the title afterwards
    } cases[] = {
        {"a type fills the empty title and a fixed kind clears it",
         "",
         {{"custom:Dolphins", "Dolphins alongside"}, {"weather", ""}}},
        {"a blank title counts as empty", " ", {{"custom:Dolphins", "Dolphins alongside"}}},
        {"the next type replaces the filled title, even with its empty one",
         "",
         {{"custom:Dolphins", "Dolphins alongside"}, {"custom:Fishing", ""}, {"emergency", ""}}},
        {"a typed title stays",
         "Pod of six",
         {{"custom:Dolphins", "Pod of six"}, {"weather", "Pod of six"}, {"custom:Fishing", "Pod of six"}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        LogbookSpecialEvent event = sampleEvent();
        SpecialEventDialog *dialog = openEvent(&event);
        ASSERT_NE(dialog, nullptr);
        // Sent as key presses, so the title counts as typed by the user. An empty text sends none
        // and leaves the title untouched.
        QTest::keyClicks(dialog->titleField()->lineEdit(), QString::fromUtf8(c.typed));
        for (const auto &[value, title] : c.steps) {
            // A fixed kind is chosen by its plain name, a type of the user by "custom:" and the
            // type's name. The chooser must show the same value afterwards.
            dialog->chooseKind(value);
            EXPECT_EQ(dialog->titleField()->text(), title) << value.toStdString();
            EXPECT_EQ(dialog->kindChooser()->value().toString(), value);
        }
        dialog->closeButton()->click();
        ASSERT_TRUE(eventDone());
    }

    // The kind's parts follow the choice.
    LogbookSpecialEvent event = sampleEvent();
    SpecialEventDialog *dialog = openEvent(&event);
    ASSERT_NE(dialog, nullptr);
    // One choice sets three things: the kind, the type's name and its icon. The fixed kind chosen
    // next has to empty name and icon again, or the saved event would carry parts of a type it no
    // longer has.
    dialog->chooseKind(QStringLiteral("custom:Dolphins"));
    EXPECT_EQ(dialog->kind(), LogbookSpecialEventType::custom);
    EXPECT_EQ(dialog->customTypeName(), QStringLiteral("Dolphins"));
    EXPECT_EQ(dialog->customIconName(), QStringLiteral("dolphin"));
    dialog->chooseKind(QStringLiteral("encounters"));
    EXPECT_EQ(dialog->kind(), LogbookSpecialEventType::encounters);
    EXPECT_EQ(dialog->customTypeName(), QString());
    EXPECT_EQ(dialog->customIconName(), QString());
    dialog->saveButton()->click();
    ASSERT_TRUE(eventDone());
    EXPECT_EQ(event.eventType, LogbookSpecialEventType::encounters);
    // The title had come from the Dolphins type, so it went with the change to a fixed kind and is
    // not saved.
    EXPECT_EQ(event.title, QString());
}

TEST_F(EventDialogs, AnEventOfADeletedTypeKeepsItsKind)
{
    LogbookSpecialEvent event = sampleEvent();
    // "Orcas" is not among the user's types from SetUp, so the event itself is the only place that
    // still knows its name and icon.
    event.eventType = LogbookSpecialEventType::custom;
    event.customTypeName = QStringLiteral("Orcas");
    event.customIconName = QStringLiteral("fish");
    event.title = QStringLiteral("Orcas at the bow");

    QStringList values;
    QStringList labels;
    // The order is the five fixed kinds, the user's own types, and last the event's type if the
    // user no longer has it: 5 + 2 + 1 = 8 entries.
    for (const MenuDropdownItem &item :
         SpecialEventDialog::kindChoices(event, AppState::instance().user.customEventTypes)) {
        values << item.value.toString();
        labels << item.label;
    }
    EXPECT_EQ(values,
              QStringList({"weather",
                           "emergency",
                           "equipment",
                           "encounters",
                           "other",
                           "custom:Dolphins",
                           "custom:Fishing",
                           "custom:Orcas"}));
    EXPECT_EQ(
        labels,
        QStringList({"Weather", "Emergency", "Equipment", "Encounters", "Other", "Dolphins", "Fishing", "Orcas"}));
    // A type the user still has is offered once.
    event.customTypeName = QStringLiteral("Fishing");
    // "Fishing" is already among the user's types, so nothing is appended and 5 + 2 = 7 entries
    // remain.
    EXPECT_EQ(SpecialEventDialog::kindChoices(event, AppState::instance().user.customEventTypes).size(), 7);
    // Back to the deleted type, which the dialog below has to open with.
    event.customTypeName = QStringLiteral("Orcas");

    // A copy, because the save writes into `event` itself.
    const LogbookSpecialEvent before = event;
    SpecialEventDialog *dialog = openEvent(&event);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kindChooser()->value().toString(), QStringLiteral("custom:Orcas"));
    EXPECT_EQ(dialog->kindChooser()->label(), QStringLiteral("Orcas"));
    dialog->saveButton()->click();
    ASSERT_TRUE(eventDone());
    EXPECT_EQ(eventOutcome.event, &event);
    EXPECT_EQ(event, before) << "saved unchanged, nothing of it changes";
}

TEST_F(EventDialogs, TheEventTimeIsPickedInLocalTime)
{
    // The time is asked only after a day was chosen. Cancelling the time still takes the new day
    // and keeps 15:40; cancelling the day ends the whole pick, so the 8:05 held ready is never
    // asked for.
    const struct {
        const char *label;
        std::optional<QDate> day;
        std::optional<QTime> time;
        QDateTime expected;
        bool timeAsked;
    } cases[] = {
        {"day and time", QDate(2025, 6, 20), QTime(8, 5), QDateTime(QDate(2025, 6, 20), QTime(8, 5)), true},
        {"time cancelled: the old time on the new day",
         QDate(2025, 6, 20),
         std::nullopt,
         QDateTime(QDate(2025, 6, 20), QTime(15, 40)),
         true},
        {"day cancelled: nothing changes", std::nullopt, QTime(8, 5), kEventTime, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        LogbookSpecialEvent event = sampleEvent();
        // Seconds and below are dropped by a pick, and kept when nothing was picked.
        event.eventDateTime = PreciseDateTime{kEventTime.addMSecs(12345), 678};
        SpecialEventDialog *dialog = openEvent(&event);
        ASSERT_NE(dialog, nullptr);
        // The button shows minutes only, although the event carries 12.345 s beyond them.
        EXPECT_EQ(dialog->dateTimeButton()->text(), QStringLiteral("14.06.2025 15:40"));
        pickersAnswer(c.day, c.time);
        dialog->dateTimeButton()->click();
        // The day question comes first and is asked in all three rows, so it is the one that can
        // be waited for.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return askedDay.has_value();
        }));
        // Leaves time for the time question and the new button text to follow, or, with the day
        // cancelled, for a wrongly asked time question to show up.
        QTest::qWait(5);
        EXPECT_EQ(askedDay->initial, QDate(2025, 6, 14));
        EXPECT_EQ(askedDay->first, QDate(2000, 1, 1));
        EXPECT_EQ(askedDay->last, QDate(2100, 1, 1));
        EXPECT_EQ(askedTime.has_value(), c.timeAsked);
        if (askedTime) {
            EXPECT_EQ(askedTime->initial, QTime(15, 40));
        }
        EXPECT_EQ(dialog->dateTimeButton()->text(), c.expected.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
        dialog->saveButton()->click();
        ASSERT_TRUE(eventDone());
        // The expected times have no seconds, so after a pick the 12.345 s must be gone. Without
        // one the event has to come back exactly as it was, even though it was saved.
        if (c.day) {
            EXPECT_EQ(event.eventDateTime, (PreciseDateTime{c.expected, 0}));
        } else {
            EXPECT_EQ(event.eventDateTime, (PreciseDateTime{kEventTime.addMSecs(12345), 678}));
        }
    }
}

TEST_F(EventDialogs, ARadioMessageShowsItsTimeInUtcInEveryZone)
{
    {
        // Made at 23:30 local time two hours east of UTC.
        test::ZoneGuard zone("EET-2");
        RadioMessage message;
        message.messageTimeUtc = PreciseDateTime{QDateTime(QDate(2025, 6, 14), QTime(23, 30), Qt::LocalTime).toUTC()};
        RadioMessageDialog *dialog = openRadio(&message);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->timeButton()->text(), QStringLiteral("14.06.2025 21:30 UTC"));
        dialog->closeButton()->click();
        ASSERT_TRUE(radioDone());
    }

    // The sign counts westwards: "HST10" is ten hours behind UTC, "XXX-14" fourteen ahead. In the
    // latter, 10:00 UTC on 14 June is midnight on 15 June, so a dialog that used the local day
    // would start the date question a day too late.
    for (const char *zoneName : {"UTC0", "EET-2", "HST10", "XXX-14"}) {
        SCOPED_TRACE(zoneName);
        // Has to stand before the message and the dialog, so that both are made and read in this
        // zone.
        test::ZoneGuard zone(zoneName);
        RadioMessage message = RadioMessage::fromJson(
            QJsonObject{{QStringLiteral("id"), QStringLiteral("radio-1")},
                        {QStringLiteral("messageTimeUtc"), QStringLiteral("2025-06-14T10:00:00.000Z")}});
        RadioMessageDialog *dialog = openRadio(&message);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->timeButton()->text(), QStringLiteral("14.06.2025 10:00 UTC"));

        // Only a new day: the time stays 10:00 UTC.
        pickersAnswer(QDate(2025, 6, 20), std::nullopt);
        dialog->timeButton()->click();
        // The time question follows the day question, so once it has been asked askedDay is filled
        // as well and both can be read.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return askedTime.has_value();
        }));
        QTest::qWait(5);
        EXPECT_EQ(askedDay->initial, QDate(2025, 6, 14)) << "the day in UTC";
        EXPECT_EQ(askedTime->initial, QTime(10, 0));
        EXPECT_EQ(dialog->timeButton()->text(), QStringLiteral("20.06.2025 10:00 UTC"));
        dialog->saveButton()->click();
        ASSERT_TRUE(radioDone());
        EXPECT_EQ(radioOutcome.message, &message);
        // Compared as an instant in UTC: a pick taken as local time would be off by the zone's
        // offset in every zone here but "UTC0".
        EXPECT_EQ(message.messageTimeUtc.dateTime, QDateTime(QDate(2025, 6, 20), QTime(10, 0), Qt::UTC));

        // Stored and read back, it opens at the same hour.
        RadioMessage reloaded = RadioMessage::fromJson(jsonObjectOf(message.toJson()));
        dialog = openRadio(&reloaded);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->timeButton()->text(), QStringLiteral("20.06.2025 10:00 UTC"));
        dialog->closeButton()->click();
        ASSERT_TRUE(radioDone());
    }
}

TEST_F(EventDialogs, OnlyConfirmingChangesTheRecordInPlace)
{
    // The endings work on the common dialog class and find the buttons by object name, so one
    // table serves both the event and the radio dialog.
    const struct {
        const char *label;
        std::function<void(AppDialog *)> end;
        bool confirmed;
    } endings[] = {
        {"the save button",
         [](AppDialog *dialog) {
             dialog->findChild<QToolButton *>(QStringLiteral("saveButton"))->click();
         },
         true},
        {"the close button",
         [](AppDialog *dialog) {
             dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
         },
         false},
        {"Escape",
         [](AppDialog *dialog) {
             QTest::keyClick(dialog, Qt::Key_Escape);
         },
         false},
    };

    for (const auto &e : endings) {
        SCOPED_TRACE(e.label);
        LogbookSpecialEvent event = sampleEvent();
        const LogbookSpecialEvent before = event;
        SpecialEventDialog *dialog = openEvent(&event);
        ASSERT_NE(dialog, nullptr);
        // The edits are the same before every ending, so what differs afterwards comes from the
        // ending alone. The choice also fills the title, which no line here types.
        dialog->chooseKind(QStringLiteral("custom:Dolphins"));
        dialog->descriptionField()->setText(QStringLiteral("  Ten of them  "));
        dialog->positionCard()->latitudeField()->setText(QStringLiteral("43.5"));
        e.end(dialog);
        ASSERT_TRUE(eventDone());
        // Close and Escape must leave no trace: a null result, and a record equal to the copy
        // taken before the dialog opened.
        if (!e.confirmed) {
            EXPECT_EQ(eventOutcome.event, nullptr);
            EXPECT_EQ(event, before);
            continue;
        }
        EXPECT_EQ(eventOutcome.event, &event);
        EXPECT_EQ(event.eventType, LogbookSpecialEventType::custom);
        EXPECT_EQ(event.customTypeName, QStringLiteral("Dolphins"));
        EXPECT_EQ(event.customIconName, QStringLiteral("dolphin"));
        // Filled in by the chosen type and saved like a typed title.
        EXPECT_EQ(event.title, QStringLiteral("Dolphins alongside"));
        EXPECT_EQ(event.description, QStringLiteral("  Ten of them  ")) << "as typed";
        EXPECT_EQ(event.latitude, 43.5);
        EXPECT_EQ(event.pictureCount, 0);
    }

    for (const auto &e : endings) {
        SCOPED_TRACE(std::string("radio message: ") + e.label);
        RadioMessage message;
        message.id = QStringLiteral("radio-1");
        const RadioMessage before = message;
        RadioMessageDialog *dialog = openRadio(&message);
        ASSERT_NE(dialog, nullptr);
        // The blank at the end has to survive the save, just as the blanks around the event's
        // description do.
        dialog->textField()->setText(QStringLiteral("Mayday relay "));
        e.end(dialog);
        ASSERT_TRUE(radioDone());
        if (!e.confirmed) {
            EXPECT_EQ(radioOutcome.message, nullptr);
            EXPECT_EQ(message, before);
            continue;
        }
        EXPECT_EQ(radioOutcome.message, &message);
        EXPECT_EQ(message.radioMessage, QStringLiteral("Mayday relay "));
    }
}

TEST_F(EventDialogs, RadioChoicesAreTheStoredNames)
{
    RadioMessage message;
    RadioMessageDialog *dialog = openRadio(&message);
    ASSERT_NE(dialog, nullptr);
    // Label and value are the same text here, so the chooser offers the names themselves and not a
    // translation. They are compared letter by letter, "unkown" included.
    const auto valuesOf = [](const MenuDropdown *chooser) {
        QStringList values;
        for (const MenuDropdownItem &item : chooser->items()) {
            EXPECT_EQ(item.label, item.value.toString());
            values << item.label;
        }
        return values;
    };
    EXPECT_EQ(valuesOf(dialog->categoryChooser()), QStringList({"distress", "routine", "safety", "urgency", "unkown"}));
    EXPECT_EQ(valuesOf(dialog->typeChooser()), QStringList({"allShips", "group", "individual", "position", "unkown"}));
    EXPECT_EQ(valuesOf(dialog->directionChooser()), QStringList({"received", "send", "relayed", "unkown"}));
    // A message made without data opens at its default category, and that default is one of the
    // offered values.
    EXPECT_EQ(dialog->categoryChooser()->label(), QStringLiteral("unkown"));
}

TEST_F(EventDialogs, ReadOnlyShowsNoEditingControlsButClosesAndOpensTheViewer)
{
    answer("GET /rest/v1/picturesData", 200, eventPictureRows(2));
    // With the map joined, a missing map button below can only come from the read-only form and
    // not from a map that is not there. The hook has nothing to pick, as it is not called here.
    logbookMapJoins().pickPosition =
        [](QWidget *, CruisesData, LogbookMapPreview) -> QCoro::Task<std::optional<GeoPosition>> {
        co_return std::nullopt;
    };
    RecordDialogOptions readOnly;
    readOnly.readOnly = true;
    LogbookSpecialEvent event = sampleEvent();
    // Matches the two scripted rows; the event is compared with its copy at the end.
    event.pictureCount = 2;
    const LogbookSpecialEvent before = event;
    SpecialEventDialog *dialog = openEvent(&event, readOnly);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->saveButton(), nullptr);
    EXPECT_EQ(dialog->positionCard()->currentPositionButton(), nullptr);
    EXPECT_EQ(dialog->positionCard()->mapButton(), nullptr);
    EXPECT_EQ(dialog->picturesCard()->addButton(), nullptr);
    // The choosers and the date button stay visible but are disabled, while the text fields are
    // set read-only, a different state that has to be checked on the inner editor.
    EXPECT_FALSE(dialog->kindChooser()->isEnabled());
    EXPECT_FALSE(dialog->dateTimeButton()->isEnabled());
    EXPECT_TRUE(dialog->titleField()->lineEdit()->isReadOnly());
    EXPECT_TRUE(dialog->descriptionField()->plainTextEdit()->isReadOnly());
    EXPECT_TRUE(dialog->positionCard()->latitudeField()->lineEdit()->isReadOnly());
    // p2 was taken at 10:00 and p1 at 11:00, the reverse of the order in which the rows arrive.
    const QList<EventPictureTile *> tiles = dialog->picturesCard()->tiles();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles.at(0)->pictureId(), QStringLiteral("p2")) << "oldest first";
    for (EventPictureTile *tile : tiles) {
        EXPECT_EQ(tile->removeBadge(), nullptr);
    }
    EXPECT_EQ(dialog->picturesCard()->headerLabel()->text(), QStringLiteral("Event pictures (2)"));

    // A thumbnail opens the viewer at its picture; the dialog steps aside until it is closed.
    tiles.at(1)->click();
    // The viewer does not exist before the click, so every turn of the wait searches the root for
    // it again and also asks whether it is visible yet.
    ImageViewerScreen *viewer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        viewer = root->findChild<ImageViewerScreen *>();
        return viewer != nullptr && viewer->isVisible();
    }));
    // The index counts from 0 and the title from 1, so the second of two tiles is index 1 and
    // reads "2 / 2".
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_EQ(viewer->titleText(), QStringLiteral("2 / 2"));
    EXPECT_FALSE(dialog->isVisible());
    viewer->closeViewer();
    ASSERT_TRUE(QTest::qWaitFor(
        [dialog] {
            return dialog->isVisible();
        },
        test::scaledMs()));

    // Looking at pictures must count neither as a change nor as a confirmation: the dialog still
    // gives back null and the event equals its copy.
    dialog->closeButton()->click();
    ASSERT_TRUE(eventDone());
    EXPECT_EQ(eventOutcome.event, nullptr);
    EXPECT_EQ(event, before);

    RadioMessage message;
    // The same options have to work for the radio dialog, whose controls are separate widgets.
    RadioMessageDialog *radio = openRadio(&message, readOnly);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->saveButton(), nullptr);
    EXPECT_EQ(radio->positionCard()->currentPositionButton(), nullptr);
    EXPECT_EQ(radio->positionCard()->mapButton(), nullptr);
    EXPECT_FALSE(radio->categoryChooser()->isEnabled());
    EXPECT_FALSE(radio->timeButton()->isEnabled());
    EXPECT_TRUE(radio->textField()->plainTextEdit()->isReadOnly());
    radio->closeButton()->click();
    ASSERT_TRUE(radioDone());
    EXPECT_EQ(radioOutcome.message, nullptr);
}

TEST_F(EventDialogs, ThePictureCountFollowsACompleteReadOnly)
{
    // The event starts with a count of 3. A complete read replaces it by the number of rows, even
    // by 0. A failed read says nothing about how many there are, so the 3 stays and adding is
    // switched off.
    const struct {
        const char *label;
        int status;
        QByteArray rows;
        qint64 saved;
        bool canAdd;
    } cases[] = {
        {"two stored pictures", 200, eventPictureRows(2), 2, true},
        {"none stored", 200, "[]", 0, true},
        {"a failed read keeps the count", 500, R"({"message":"down"})", 3, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        answer("GET /rest/v1/picturesData", c.status, c.rows);
        // loggedError searches the whole history, so without this an earlier error would count for
        // this row.
        AppState::instance().logger().clearHistory();
        LogbookSpecialEvent event = sampleEvent();
        // Differs from what both successful rows return, so a count that was not updated would
        // show.
        event.pictureCount = 3;
        SpecialEventDialog *dialog = openEvent(&event);
        ASSERT_NE(dialog, nullptr);
        // Loading is over in every row at this point; `loaded` tells whether it also succeeded.
        EXPECT_EQ(dialog->picturesController()->loaded(), c.status == 200);
        EXPECT_EQ(dialog->picturesCard()->addButton()->isEnabled(), c.canAdd);
        EXPECT_EQ(loggedError(QStringLiteral("SpecialEventPicturesCard - _load: ")), c.status != 200);
        // A failed read leaves the card without tiles, so it shows the same label as an event
        // without pictures.
        EXPECT_EQ(dialog->picturesCard()->emptyLabel()->isVisible(), c.rows == "[]" || c.status != 200);
        dialog->saveButton()->click();
        ASSERT_TRUE(eventDone());
        EXPECT_EQ(event.pictureCount, c.saved);
    }
}

TEST_F(EventDialogs, TextsFollowALanguageSwitch)
{
    LogbookSpecialEvent event = sampleEvent();
    event.eventType = LogbookSpecialEventType::weather;
    SpecialEventDialog *dialog = openEvent(&event);
    ASSERT_NE(dialog, nullptr);
    // Beyond 90, so the save is refused and the field shows an error. That puts a message on
    // screen that has to change its language too.
    dialog->positionCard()->latitudeField()->setText(QStringLiteral("95"));
    dialog->saveButton()->click();
    QTest::qWait(5);
    // The switch comes while the dialog is open, and the texts are checked on the same widgets
    // without opening it again.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Besondere Ereignisse"));
    EXPECT_EQ(dialog->kindChooser()->label(), QStringLiteral("Wetter"));
    EXPECT_EQ(dialog->titleField()->labelWidget()->text(), QStringLiteral("Titel"));
    EXPECT_EQ(dialog->positionCard()->latitudeField()->labelWidget()->text(), QStringLiteral("Breite"));
    // The message is made anew in the new language, down to its example, which now has a decimal
    // comma. It must not stay in English until the next save.
    EXPECT_EQ(dialog->positionCard()->latitudeField()->errorText(),
              QStringLiteral("Geben Sie eine Breite von -90 bis 90 ein, etwa 54,25."));
    EXPECT_EQ(dialog->picturesCard()->emptyLabel()->text(), QStringLiteral("Keine Bilder angehängt"));
    EXPECT_EQ(dialog->positionCard()->currentPositionButton()->toolTip(),
              QStringLiteral("Aktuelle Position übernehmen"));
    // The dialog reads `event` until it closes: it closes here, before `event` goes out of scope and before
    // the tear-down's language reset reaches it.
    test::pressClose(dialog);
}

} // namespace
} // namespace velmar
