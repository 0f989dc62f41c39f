// The parameters card: what it shows for the records in memory, the time mask, the checks that run before
// anything is written, and the two saves against a scripted backend.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/settings/parameters_form.h"
#include "app/settings/parameters_settings_card.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "backend/database_backend_supabase.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velmar
{

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// EditValue and not in the unnamed one below. A failed mask case then prints as "07:3" cursor 4
// instead of raw bytes.
void PrintTo(const EditValue &value, std::ostream *out)
{
    *out << '"' << value.text.toStdString() << "\" cursor " << value.cursor;
}

namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The coroutines below that store the date spell this key out as a literal, so the two spellings
// have to stay the same.
const QString kSuppressed = QStringLiteral("autoRecordSuppressedDate");

// The starting point of the form tests: every field holds a text that passes the checks, so a test
// that changes one field knows that a complaint comes from that field. The texts come from two
// records, the parameters and the user.
ParametersFormText validForm()
{
    return ParametersFormText::from(GlobalParameter(), UserData::filled());
}

TEST(ParametersForm, TheDefaultsReadAsTheCardShowsThem)
{
    const ParametersFormText form = validForm();
    // The route recording interval is the one decimal number here and keeps its ".0"; the other
    // numbers are whole and show no decimal point.
    const QStringList shown{form.routeRecordingTime,
                            form.actualPositionRefreshTime,
                            form.weatherFetchInterval,
                            form.anchorWatchAlarmDelay,
                            form.autoRouteRecordingStartDistance,
                            form.logbookAutomaticTime,
                            form.navigationRefreshTime};
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("120.0"),
                           QStringLiteral("300"),
                           QStringLiteral("60"),
                           QStringLiteral("45"),
                           QStringLiteral("500"),
                           QStringLiteral("18:00"),
                           QStringLiteral("1")}));
    EXPECT_FALSE(form.autoRouteRecording);

    GlobalParameter fractional;
    fractional.routeRecordingTime = 90.5;
    EXPECT_EQ(ParametersFormText::from(fractional, UserData::filled()).routeRecordingTime, QStringLiteral("90.5"));
}

// Every field is read before anything is written; one wrong text names its field and no value comes back.
TEST(ParametersForm, EveryFieldIsCheckedAndTheWrongOnesAreNamed)
{
    using F = ParametersField;

    // Zero is accepted for the alarm delay and the start distance, where it means at once, but not
    // for the intervals. The weather limit is a day in minutes, 24 * 60 = 1440, so 1441 is the
    // first value refused. 4294967296 is 2^32: cut down to 32 bits it would turn into 0, which is
    // a valid distance, so the overflow itself must be noticed. "nan" and "inf" are texts that a
    // plain conversion to double can accept.
    const struct {
        const char *name;
        F field;
        const char *text;
        bool valid;
    } cases[] = {
        {"decimal interval", F::routeRecordingTime, "90.5", true},
        {"whole decimal", F::routeRecordingTime, "120", true},
        {"blanks around", F::anchorWatchAlarmDelay, " 45 ", true},
        {"alarm at once", F::anchorWatchAlarmDelay, "0", true},
        {"recording from the start", F::autoRouteRecordingStartDistance, "0", true},
        {"empty refresh interval", F::actualPositionRefreshTime, "", false},
        {"route interval of 0", F::routeRecordingTime, "0", false},
        {"route interval of 0.0", F::routeRecordingTime, "0.0", false},
        {"negative route interval", F::routeRecordingTime, "-5", false},
        {"decimal comma", F::routeRecordingTime, "90,5", false},
        {"not a number", F::routeRecordingTime, "nan", false},
        {"infinite", F::routeRecordingTime, "inf", false},
        {"data refresh of 0", F::actualPositionRefreshTime, "0", false},
        {"fraction in a whole number", F::actualPositionRefreshTime, "1.5", false},
        {"group separator", F::actualPositionRefreshTime, "1,000", false},
        {"weather interval of 0", F::weatherFetchInterval, "0", false},
        {"weather interval beyond a day", F::weatherFetchInterval, "1441", false},
        {"negative delay", F::anchorWatchAlarmDelay, "-1", false},
        {"beyond an integer", F::autoRouteRecordingStartDistance, "4294967296", false},
        {"navigation refresh of 0", F::navigationRefreshTime, "0", false},
        {"letters in the navigation refresh", F::navigationRefreshTime, "abc", false},
        {"time without minutes", F::logbookAutomaticTime, "07:3", false},
        {"time of two digits", F::logbookAutomaticTime, "18", false},
        {"hour 24", F::logbookAutomaticTime, "24:00", false},
        {"minute 60", F::logbookAutomaticTime, "12:60", false},
        {"last minute of the day", F::logbookAutomaticTime, "23:59", true},
        {"midnight", F::logbookAutomaticTime, "00:00", true},
    };

    AppTexts texts;
    texts.fill(AppLanguages::en);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParametersFormText form = validForm();
        form.setText(c.field, QString::fromLatin1(c.text));
        const ParametersFormResult result = readParametersForm(form);
        EXPECT_EQ(result.values.has_value(), c.valid);
        // Exactly one field differs from the valid form, so the list holds that field or nothing.
        // A field reported twice, or a second field drawn in by the first, fails here as well.
        EXPECT_EQ(result.invalidFields, c.valid ? QList<F>() : QList<F>{c.field});
    }

    // Two wrong fields are both named, in the card's order; the values read are those typed.
    ParametersFormText form = validForm();
    // The later field is spoiled first, so the expected order below can't come from the order of
    // the assignments.
    form.navigationRefreshTime = QStringLiteral("0");
    form.weatherFetchInterval = QString();
    EXPECT_EQ(readParametersForm(form).invalidFields, (QList<F>{F::weatherFetchInterval, F::navigationRefreshTime}));
    form = validForm();
    form.routeRecordingTime = QStringLiteral("90.5");
    form.logbookAutomaticTime = QStringLiteral("07:30");
    form.autoRouteRecording = true;
    // Dereferencing the optional needs a form without a wrong field, which holds here since the
    // three new texts are all valid.
    const ParametersFormValues values = *readParametersForm(form).values;
    EXPECT_DOUBLE_EQ(values.routeRecordingTime, 90.5);
    EXPECT_EQ(values.logbookAutomaticTime, QStringLiteral("07:30"));
    EXPECT_TRUE(values.autoRouteRecording);

    EXPECT_EQ(parametersFieldProblem(F::weatherFetchInterval, texts),
              QStringLiteral("Enter a whole number from 1 to 1440."));
    EXPECT_EQ(parametersFieldProblem(F::logbookAutomaticTime, texts),
              QStringLiteral("Enter a time as HH:MM, from 00:00 to 23:59."));
}

TEST(ParametersForm, TheTimeMaskTakesFourDigitsAndPutsInTheColon)
{
    // Each row gives the text and cursor before an edit, what the plain edit would make of them,
    // and what the mask lets stand. The colon comes with the third digit: "073" with the cursor at
    // 3 becomes "07:3" with the cursor at 4. It goes again when only two digits are left, so "07:"
    // becomes "07". Backspace at 3 in "07:30" removes just the colon and leaves the same four
    // digits; the mask therefore takes the 7 too, and "030" reads as "03:0" with the cursor at 1.
    const struct {
        const char *name;
        EditValue before;
        EditValue after;
        EditValue kept;
    } cases[] = {
        {"first digit", {"", 0}, {"0", 1}, {"0", 1}},
        {"third digit brings the colon", {"07", 2}, {"073", 3}, {"07:3", 4}},
        {"fourth digit", {"07:3", 4}, {"07:30", 5}, {"07:30", 5}},
        {"fifth digit refused", {"07:30", 5}, {"07:301", 6}, {"07:30", 5}},
        {"letter refused", {"07", 2}, {"07a", 3}, {"07", 2}},
        {"pasted digits", {"", 0}, {"1830", 4}, {"18:30", 5}},
        {"pasted time", {"", 0}, {"18:30", 5}, {"18:30", 5}},
        {"backspace over the colon takes the digit before it", {"07:30", 3}, {"0730", 2}, {"03:0", 1}},
        {"backspace of the last digit", {"07:3", 4}, {"07:", 3}, {"07", 2}},
        {"all removed", {"07:30", 5}, {"", 0}, {"", 0}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timeMaskFormatter(c.before, c.after), c.kept);
    }
}

// The card against a scripted backend: the signed-in user, loaded parameters, the card in a window.
class ParametersCard : public test::AppFixture
{
protected:
    // The order matters: the user and texts come first, then the server, then the settings that
    // point to it, then the load. The card is built last, so that it fills its fields from loaded
    // parameters.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("6f1c0c1e-0000-4000-8000-000000000001");
        state.user.email = QStringLiteral("skipper@example.org");
        state.user.created_at = PreciseDateTime{QDateTime(QDate(2024, 3, 1), QTime(9, 0))};
        state.user.lastLoggedIn = PreciseDateTime{QDateTime(QDate(2025, 6, 1), QTime(9, 0))};

        // The answer is looked up anew for each request, so a test can change the backend's
        // behaviour between two saves. A method and table without an entry get a 404.
        server = std::make_unique<test::ScriptedHttpServer>([this](const Request &request) {
            // Cuts the common prefix off, so "/rest/v1/userData" is looked up as "userData" behind
            // the method and a space.
            const QByteArray table = request.path().mid(QByteArrayLiteral("/rest/v1/").size());
            const auto answer = answers.find(request.method + ' ' + table);
            return answer != answers.end() ? *answer : Answer{404, "{}", {}, 0};
        });
        // By default the user has no stored parameters row: the search finds nothing, the insert
        // hands back the new id, and the user's row is accepted.
        answer("GET globalParameter", 200, "[]");
        answer("POST globalParameter", 201, R"([{"id":"p1"}])");
        answer("POST userData", 201, "[]");
        // The address is a parameter because a coroutine keeps its parameters in its own frame,
        // while captures would live in the temporary lambda. Both settings have to be stored
        // before the load, which needs them to reach the server.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
            co_await GlobalParameter::globalParametersLoad(nullptr);
        }(server->baseUrl().toString()));
        // An empty list from the backend counts as a successful load; the defaults then stand in
        // memory.
        ASSERT_TRUE(globalParametersLoaded());
        // Marks where the set-up's own requests end, so that sent() starts with the first request
        // of the test.
        requestsBefore = server->requests().size();

        window = std::make_unique<QWidget>();
        window->resize(420, 900);
        auto *column = new QVBoxLayout(window.get());
        card = new ParametersSettingsCard();
        column->addWidget(card);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // Takes the card with it, since the layout made the window its parent. The wait then lets
        // queued events run, deferred deletions among them, while the backend and the server still
        // exist.
        window.reset();
        QTest::qWait(1);
        DatabaseBackendSupabase::resetForTests();
        // The server's handler reads `answers`, which is declared after the server and would be
        // destroyed before it. Stopping the server here keeps the handler from running on a map
        // that is gone.
        server.reset();
        test::AppFixture::TearDown();
    }

    // The key is the method, a space and the table, as in "POST userData". An entry under the same
    // key is replaced and holds for all later requests; `delayMs` lets a test hold an answer back.
    void answer(const char *methodAndTable, int status, const QByteArray &body, int delayMs = 0)
    {
        answers.insert(QByteArray(methodAndTable),
                       Answer{status, body, {{"Content-Type", "application/json"}}, delayMs});
    }

    // The requests the card sent (after the set-up's load).
    QList<Request> sent() const { return server->requests().mid(requestsBefore); }

    // Presses the save button and waits for the save, closing the notice it may show; the notice's texts.
    test::DialogTexts pressSave(bool *result = nullptr)
    {
        // Calls save() itself, so that its bool can be handed to the test. The first wait ends
        // when the save is done or a notice is open, whichever comes first. An open notice is
        // closed before the second wait, because the save may be waiting for it.
        bool finished = false;
        bool saved = false;
        QCoro::connect(card->save(), card, [&finished, &saved](bool value) {
            saved = value;
            finished = true;
        });
        test::DialogTexts shown;
        (void)QTest::qWaitFor(
            [&finished] {
                return finished || test::shownDialog() != nullptr;
            },
            static_cast<int>(test::scaled(std::chrono::seconds(20)).count()));
        if (AppDialog *dialog = test::shownDialog()) {
            // The texts are read before the close, which may delete the dialog.
            shown = test::dialogTexts(dialog);
            test::pressClose(dialog);
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&finished] {
                return finished;
            },
            static_cast<int>(test::scaled(std::chrono::seconds(20)).count())));
        if (result != nullptr) {
            *result = saved;
        }
        // Stays empty if no notice came up, so an empty title tells the tests that the save went
        // through without one.
        return shown;
    }

    // Key events have to go to the QLineEdit inside the form field; the other tests set and read
    // the text on the form field itself.
    QLineEdit *line(ParametersField field) const { return card->field(field)->field()->lineEdit(); }

    std::unique_ptr<test::ScriptedHttpServer> server;
    QHash<QByteArray, Answer> answers;
    // A test that runs more than one save moves this forward, so that sent() shows the requests of
    // the latest save alone.
    qsizetype requestsBefore = 0;
    std::unique_ptr<QWidget> window;
    // Owned by the window through its layout, so the fixture doesn't delete it. A test that
    // replaces the card has to put the new one into the window too.
    ParametersSettingsCard *card = nullptr;
};

TEST_F(ParametersCard, ShowsTheRecordsInMemoryInTheCardsOrder)
{
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Parameters"));
    const QStringList labels{QStringLiteral("Time interval for route recording"),
                             QStringLiteral("Data refresh interval"),
                             QStringLiteral("Weather fetch interval"),
                             QStringLiteral("Anchor watch alarm delay"),
                             QStringLiteral("Auto recording start distance"),
                             QStringLiteral("Automatic logbook creation time"),
                             QStringLiteral("Navigation refresh interval")};
    const QStringList values{QStringLiteral("120.0"),
                             QStringLiteral("300"),
                             QStringLiteral("60"),
                             QStringLiteral("45"),
                             QStringLiteral("500"),
                             QStringLiteral("18:00"),
                             QStringLiteral("1")};
    // Labels and values are listed in the order of `kParametersFields`, so the index ties each
    // text to its field.
    for (int i = 0; i < 7; ++i) {
        const ParametersField field = kParametersFields[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(card->field(field)->field()->labelWidget()->text(), labels.at(i));
        EXPECT_EQ(card->field(field)->text(), values.at(i));
    }
    EXPECT_EQ(card->autoRouteRecordingBox()->text(), QStringLiteral("Automatic route recording"));
    EXPECT_FALSE(card->autoRouteRecordingBox()->isChecked());
    // The card takes its contents from memory; building and showing it sends no request.
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(ParametersCard, TypingDigitsIntoTheTimeGivesHoursAndMinutes)
{
    // The keys arrive one at a time and each passes the mask. In "07a3b0" both letters are refused
    // and the digits join to 07:30; in "073015" the field is full after four digits, so the last 1
    // and 5 are dropped.
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {
        {"0730", "07:30"},
        {"1830", "18:30"},
        {"07a3b0", "07:30"},
        {"073015", "07:30"},
    };

    QLineEdit *time = line(ParametersField::logbookAutomaticTime);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        time->setFocus();
        // Selecting everything and deleting it empties the field, so each row starts from nothing
        // and not from the last row's time.
        time->selectAll();
        QTest::keyClick(time, Qt::Key_Backspace);
        QTest::keyClicks(time, QString::fromLatin1(c.typed));
        EXPECT_EQ(time->text(), QString::fromLatin1(c.shown));
    }
}

// A wrong input stops the save before anything changes: no request, the records in memory as they were,
// and a notice that names each wrong input.
TEST_F(ParametersCard, AWrongInputChangesNothingAndIsNamed)
{
    // Copies, not references: they have to keep the old values in case the save does change the
    // records.
    const GlobalParameter parametersBefore = globalParameters();
    const UserData userBefore = AppState::instance().user;
    // This input is valid and differs from the shown 120.0. It must not reach the records either,
    // since one wrong field stops the whole save.
    card->field(ParametersField::routeRecordingTime)->setText(QStringLiteral("90"));
    card->field(ParametersField::weatherFetchInterval)->setText(QStringLiteral("0"));
    card->field(ParametersField::logbookAutomaticTime)->setText(QStringLiteral("07:3"));
    card->autoRouteRecordingBox()->setChecked(true);
    // A successful save with recording switched on would remove this date, so finding it
    // afterwards shows that the save stopped before that step.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("autoRecordSuppressedDate"),
                                                              QStringLiteral("2025-06-13"));
    }());

    bool saved = true;
    const test::DialogTexts notice = pressSave(&saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(notice.title, QStringLiteral("Please check your input"));
    // Each line joins a field's label with its problem, in the card's order. The route interval of
    // 90 is valid and isn't listed.
    EXPECT_EQ(notice.message,
              QStringLiteral("Nothing was saved. Please correct these fields:\n\n"
                             "• Weather fetch interval: Enter a whole number from 1 to 1440.\n"
                             "• Automatic logbook creation time: Enter a time as HH:MM, from 00:00 to 23:59."));
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_EQ(globalParameters(), parametersBefore);
    EXPECT_EQ(AppState::instance().user.logbookAutomaticTime, userBefore.logbookAutomaticTime);
    EXPECT_EQ(AppState::instance().user.autoRouteRecording, userBefore.autoRouteRecording);
    EXPECT_TRUE(AppState::instance().preferences().containsKey(kSuppressed));
    // The typed texts stay for the user to correct.
    EXPECT_EQ(card->field(ParametersField::routeRecordingTime)->text(), QStringLiteral("90"));
}

// The first save of a user without a parameters row inserts it without `debugMode` and upserts the user's
// row with the card's three values; automatic recording switched on forgets the suppressed date, switched
// off leaves it.
TEST_F(ParametersCard, SavingWritesBothRecordsAndForgetsTheSuppressedDateOnlyWhenRecordingIsOn)
{
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording);
        // The search finds no row in the second round either, so both rounds go the same way:
        // search, insert, user's row.
        answer("GET globalParameter", 200, "[]");
        requestsBefore = server->requests().size();
        // Stored again in each round, because the round with recording switched on removes it.
        test::runTask([]() -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(QStringLiteral("autoRecordSuppressedDate"),
                                                                  QStringLiteral("2025-06-13"));
        }());
        card->field(ParametersField::routeRecordingTime)->setText(QStringLiteral("90.5"));
        card->field(ParametersField::weatherFetchInterval)->setText(QStringLiteral("30"));
        card->field(ParametersField::logbookAutomaticTime)->setText(QStringLiteral("07:30"));
        card->field(ParametersField::navigationRefreshTime)->setText(QStringLiteral("5"));
        card->autoRouteRecordingBox()->setChecked(recording);

        bool saved = false;
        const test::DialogTexts notice = pressSave(&saved);
        EXPECT_TRUE(saved);
        EXPECT_TRUE(notice.title.isEmpty()) << notice.title.toStdString();

        const QList<Request> requests = sent();
        // An assertion that ends the test, since the checks below reach for indices 0 to 2.
        ASSERT_EQ(requests.size(), 3);
        EXPECT_EQ(requests.at(0).method, QByteArray("GET"));
        EXPECT_EQ(requests.at(1).method, QByteArray("POST"));
        EXPECT_EQ(requests.at(1).path(), QByteArray("/rest/v1/globalParameter"));
        const QJsonObject inserted = requests.at(1).json();
        EXPECT_FALSE(inserted.contains(QStringLiteral("debugMode")));
        EXPECT_EQ(inserted.value(QStringLiteral("routeRecordingTime")).toDouble(), 90.5);
        EXPECT_EQ(inserted.value(QStringLiteral("weatherFetchInterval")).toInt(), 30);
        // Not typed in this test: the insert carries the whole record, so the default of 300 goes
        // along with the changed values.
        EXPECT_EQ(inserted.value(QStringLiteral("actualPositionRefreshTime")).toInt(), 300);
        EXPECT_EQ(inserted.value(QStringLiteral("userId")).toString(), AppState::instance().user.id);

        EXPECT_EQ(requests.at(2).path(), QByteArray("/rest/v1/userData"));
        const QJsonObject userRow = requests.at(2).json();
        EXPECT_EQ(userRow.value(QStringLiteral("logbookAutomaticTime")).toString(), QStringLiteral("07:30"));
        EXPECT_EQ(userRow.value(QStringLiteral("navigationRefreshTime")).toInt(), 5);
        EXPECT_EQ(userRow.value(QStringLiteral("autoRouteRecording")).toBool(), recording);

        // The records in memory follow the save, so the rest of the app sees the new values
        // without another load.
        EXPECT_EQ(globalParameters().weatherFetchInterval, 30);
        EXPECT_EQ(AppState::instance().user.navigationRefreshTime, 5);
        // With recording on the key has to be gone, with recording off it has to be there still,
        // hence the negation.
        EXPECT_EQ(AppState::instance().preferences().containsKey(kSuppressed), !recording);
    }
}

TEST_F(ParametersCard, AFailedSaveIsReportedAndTheInputsStay)
{
    // Just the insert fails. The search before it still answers with an empty list, so the save
    // gets as far as writing.
    answer("POST globalParameter", 500, R"({"code":"XX000","message":"backend down"})");
    card->field(ParametersField::anchorWatchAlarmDelay)->setText(QStringLiteral("30"));
    bool saved = true;
    const test::DialogTexts notice = pressSave(&saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(notice.title, QStringLiteral("Save failed"));
    EXPECT_EQ(notice.message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
    // The typed 30 stays instead of falling back to the default 45, and the button is enabled
    // again, so the user can simply retry.
    EXPECT_EQ(card->field(ParametersField::anchorWatchAlarmDelay)->text(), QStringLiteral("30"));
    EXPECT_TRUE(card->saveButton()->isEnabled());
}

// The load after sign-in failed, so the card was filled with the defaults. Its save loads the stored values
// first: while that fails nothing is written and the notice says why; once it works, only what the user
// typed goes over the stored values, and the card shows what was saved.
TEST_F(ParametersCard, AfterAFailedLoadTheSaveLoadsTheStoredValuesFirstAndWritesOnlyWhatWasTyped)
{
    // Has to come before the new card is built: the card fills its fields when it is made, and
    // here it must find no loaded parameters.
    resetGlobalParametersForTests();
    // The destructor takes the old card out of the window and its layout, which leaves the place
    // free for the new one.
    delete card;
    card = new ParametersSettingsCard();
    window->layout()->addWidget(card);
    requestsBefore = server->requests().size();
    card->field(ParametersField::weatherFetchInterval)->setText(QStringLiteral("30"));

    answer("GET globalParameter", 503, R"({"code":"XX000","message":"backend down"})");
    bool saved = true;
    test::DialogTexts notice = pressSave(&saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(notice.title, QStringLiteral("Save failed"));
    EXPECT_EQ(notice.message,
              QStringLiteral("The stored parameters could not be loaded, so nothing was saved. Please check your "
                             "internet connection and try again."));
    // The failed search is the single request: no insert and no user's row may follow it.
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent().at(0).method, QByteArray("GET"));
    EXPECT_FALSE(globalParametersLoaded());
    EXPECT_EQ(card->field(ParametersField::weatherFetchInterval)->text(), QStringLiteral("30"));
    EXPECT_TRUE(card->saveButton()->isEnabled());

    // Every stored value differs from its default, for example 600 against 300 and 20 against 45.
    // A default written by mistake over a stored value would therefore show up below.
    answer("GET globalParameter",
           200,
           R"([{"id":"p1","routeRecordingTime":30.0,"actualPositionRefreshTime":600,"weatherFetchInterval":90,)"
           R"("anchorWatchAlarmDelay":20,"autoRouteRecordingStartDistance":250}])");
    // A row with an id exists now, so the save has to update it instead of inserting a second one.
    answer("PATCH globalParameter", 200, R"([{"id":"p1"}])");
    requestsBefore = server->requests().size();
    notice = pressSave(&saved);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(notice.title.isEmpty()) << notice.title.toStdString();
    const QList<Request> requests = sent();
    // Searched for by method and path, since the number of loads before the update isn't part of
    // what is checked.
    const auto update = std::find_if(requests.cbegin(), requests.cend(), [](const Request &request) {
        return request.method == "PATCH" && request.path() == "/rest/v1/globalParameter";
    });
    ASSERT_NE(update, requests.cend());
    const QJsonObject written = update->json();
    // The user typed 30 and the backend holds 90: the typed value wins. The fields the user left
    // alone go out with their stored values.
    EXPECT_EQ(written.value(QStringLiteral("weatherFetchInterval")).toInt(), 30) << "typed";
    EXPECT_EQ(written.value(QStringLiteral("routeRecordingTime")).toDouble(), 30.0) << "stored";
    EXPECT_EQ(written.value(QStringLiteral("actualPositionRefreshTime")).toInt(), 600) << "stored";
    EXPECT_EQ(written.value(QStringLiteral("anchorWatchAlarmDelay")).toInt(), 20) << "stored";
    EXPECT_EQ(written.value(QStringLiteral("autoRouteRecordingStartDistance")).toInt(), 250) << "stored";
    EXPECT_TRUE(globalParametersLoaded());
    // The card showed the default 120.0 until now; after the save it takes over the stored 30.0.
    EXPECT_EQ(card->field(ParametersField::routeRecordingTime)->text(), QStringLiteral("30.0"));
    EXPECT_EQ(card->field(ParametersField::actualPositionRefreshTime)->text(), QStringLiteral("600"));
    EXPECT_EQ(card->field(ParametersField::weatherFetchInterval)->text(), QStringLiteral("30"));
}

// Two presses in a row would both find no row and insert two: the second press waits for nothing and sends
// nothing while the first save runs.
TEST_F(ParametersCard, ASecondPressWhileSavingIsIgnored)
{
    // The delay of 300 ms keeps the first save waiting for its search while the second one is
    // tried.
    answer("GET globalParameter", 200, "[]", 300);
    // click() runs the connected slot before it returns, so the saving state can be checked on the
    // next line without a wait.
    card->saveButton()->click();
    EXPECT_TRUE(card->isSaving());
    EXPECT_FALSE(card->saveButton()->isEnabled());
    // Starts as true, so the false expected below can only come from the second save.
    bool second = true;
    test::runTask([](ParametersSettingsCard *c, bool *out) -> QCoro::Task<> {
        *out = co_await c->save();
    }(card, &second));
    EXPECT_FALSE(second);
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return !card->isSaving();
        },
        static_cast<int>(test::scaled(std::chrono::seconds(20)).count())));
    // Counted after the first save has ended; before that its insert might not have been sent yet.
    // A second save that got through would add another insert and make this 2.
    int inserts = 0;
    for (const Request &request : sent()) {
        inserts += request.method == "POST" && request.path() == "/rest/v1/globalParameter" ? 1 : 0;
    }
    EXPECT_EQ(inserts, 1);
}

} // namespace
} // namespace velmar
