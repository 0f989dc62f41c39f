// The support console's Cruises tab over a scripted backend: what each row shows of the supporter's access,
// the search, opening a cruise under the current grant (and the global cruise list around its hub), the
// access request with its dialog, and deleting a cruise.
#include "messaging/support/support_cruises_tab.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruises/global_cruise_list.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_console.h"
#include "messaging/support/support_screen.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace velmar::support_cruises_tab_test
{
namespace
{

// The signed-in supporter has kMe and kMyEmail; kOther stands for someone else, be it a cruise's
// creator or a second supporter.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
const QString kMyEmail = QStringLiteral("sue@support.example");
// The expected icon colours: green for a cruise the supporter can open, orange for a request still
// waiting. Rows without access have an invalid colour instead.
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);

// The default creator address differs from kMyEmail, so a row counts as someone else's cruise
// unless a test passes the supporter's own address.
SupportCruiseRow cruiseRow(const char *id, const char *name, const char *creatorEmail = "cara@crew.example")
{
    SupportCruiseRow row;
    row.id = QString::fromLatin1(id);
    row.name = QString::fromUtf8(name);
    row.creatorName = QStringLiteral("Cara");
    row.creatorEmail = QString::fromLatin1(creatorEmail);
    row.startDateTime = QDateTime(QDate(2024, 6, 1), QTime(10, 0));
    row.endDateTime = QDateTime(QDate(2024, 6, 8), QTime(18, 0));
    return row;
}

// Makes a grant of the signed-in supporter unless told otherwise. Without expiresAt the grant has
// no end, which the tab treats as expired even when its status is granted.
SupportAccessGrant grantOf(const QString &cruiseId,
                           SupportAccessStatus status,
                           const QDateTime &requestedAt,
                           std::optional<QDateTime> expiresAt = std::nullopt,
                           const QString &supporter = kMe)
{
    SupportAccessGrant grant;
    // The id joins the cruise id and the second of the request, so two grants for one cruise
    // differ as long as they were requested at different seconds.
    grant.id = QStringLiteral("g-") + cruiseId + QString::number(requestedAt.toSecsSinceEpoch());
    grant.cruisesId = cruiseId;
    grant.supportUserId = supporter;
    grant.status = status;
    grant.requestedAt = requestedAt;
    grant.expiresAt = std::move(expiresAt);
    return grant;
}

// The signed-in supporter is in the crew either way: as the creator when the given id is kMe,
// otherwise as the guest. Being listed is thus not enough to own the cruise; the creator flag
// decides.
CruisesData listedCruise(const QString &id, const QString &creatorUserId)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.id = id;
    CrewData creator;
    creator.userId = creatorUserId;
    creator.creator = true;
    CrewData guest;
    guest.userId = creatorUserId == kMe ? kOther : kMe;
    cruise.crew = {creator, guest};
    return cruise;
}

// The shared pointer is a by-value parameter and so lives in the coroutine's frame. The gate stays
// alive during the wait even if the backend's pointer is replaced by that of a later hub.
QCoro::Task<> gateOf(std::shared_ptr<Completion<bool>> gate)
{
    co_await gate->wait();
}

// What the scripted backend was asked and what it answers.
struct Backend {
    // The services below read these fields at the time of the call, so a test can change an answer
    // between two steps, for example between opening the tab and tapping a row.
    QList<SupportCruiseRow> cruises;
    QList<SupportUserRow> users;
    QList<SupportAccessGrant> grants; // what a grant load answers, newest request first
    QList<bool> grantLoads;           // the overlay flag of each load by the tab
    // Pairs of cruise id and reason, noted before the scripted failure is thrown, so a failed
    // request is counted too. The deletes work the same way.
    QList<QPair<QString, QString>> requests;
    bool requestFails = false;
    QStringList deletes;
    bool deleteFails = false;
    QStringList cruiseLoads;
    QHash<QString, CruisesData> readable; // what a cruise load answers; none for others
    QStringList hubs;
    std::shared_ptr<Completion<bool>> hubGate; // the open hub closes when it completes
    // Whether the cruise was in the global list at the moment its hub opened, one entry per hub.
    QList<bool> listedWhileHubOpen;
};

// Runs the real console with the Cruises tab inside a shown window, its services answered from the
// Backend struct. SetUp() changes several process-wide settings (transitions, the console's joins,
// the signed-in user), and the global cruise list is shared too, so TearDown() matters as much as
// SetUp().
class SupportCruisesTabTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // Without transitions a page change does not have to wait for an animation, which lets the
        // tests click and check right after it. The switch is global and is turned on again in
        // TearDown().
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user.id = kMe;
        state.user.name = QStringLiteral("Sue");
        state.user.email = kMyEmail;
        // Starting from default joins leaves the Cruises tab as the one tab this fixture plugs in.
        // The factory captures the fixture, so it must not outlive the test; TearDown() replaces
        // the joins for that reason.
        supportConsoleJoins() = SupportConsoleJoins();
        supportConsoleJoins().cruisesTab = [this](SupportScreen *screen) -> QWidget * {
            return new SupportCruisesTab(screen, tabServices());
        };
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // A test that stopped early may leave a dialog open, or several on top of each other. They
        // are rejected one by one, with a moment for the event loop so that each can close before
        // the next is looked up.
        while (AppDialog *open = test::shownDialog()) {
            open->reject();
            QTest::qWait(5);
        }
        // Lets a hub that is still waiting finish while its window exists. Tests that closed their
        // hub have completed this gate already, so complete() is called on it a second time here.
        if (backend.hubGate) {
            backend.hubGate->complete(true);
        }
        test::closeRoot(root);
        supportConsoleJoins() = SupportConsoleJoins();
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The services of the console around the tab. They answer without waiting, and the lambdas
    // hold a pointer to the Backend, which outlives the window because it is declared before it.
    SupportConsoleServices consoleServices()
    {
        SupportConsoleServices services;
        Backend *b = &backend;
        services.loadCruises = [b]() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
            const QList<SupportCruiseRow> rows = b->cruises;
            co_return rows;
        };
        services.loadUsers = [b]() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
            const QList<SupportUserRow> rows = b->users;
            co_return rows;
        };
        // The console's own load of the grants is not noted in grantLoads, so that list shows just
        // the reloads the tab asks for.
        services.loadGrants = [b](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
            const QList<SupportAccessGrant> grants = b->grants;
            co_return grants;
        };
        services.loadPolicies = []() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
            co_return QList<AppVersionPolicy>();
        };
        services.loadConversations = []() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
            co_return QList<ChatMessage>();
        };
        services.installedVersion = [] {
            return QStringLiteral("1.0.0+1");
        };
        services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
            co_return BroadcastStream<ChatMessage>();
        };
        return services;
    }

    // The services of the tab itself. Besides answering, they note each call with its arguments,
    // which is what the tests compare.
    SupportCruisesServices tabServices()
    {
        SupportCruisesServices services;
        Backend *b = &backend;
        services.loadGrants = [b](QPointer<QWidget>, bool showLoader) -> QCoro::Task<QList<SupportAccessGrant>> {
            b->grantLoads << showLoader;
            const QList<SupportAccessGrant> grants = b->grants;
            co_return grants;
        };
        services.requestAccess = [b](QPointer<QWidget>, QString cruiseId, QString reason) -> QCoro::Task<QString> {
            // Noted ahead of the failure check: after one success and one failure the list holds
            // two requests, and the last test step on requests relies on that.
            b->requests << qMakePair(cruiseId, reason);
            if (b->requestFails) {
                throw AppError(QStringLiteral("no connection"));
            }
            // The backend files the request as the supporter's newest grant.
            b->grants.prepend(
                grantOf(cruiseId, SupportAccessStatus::pending, QDateTime(QDate(2024, 7, 2), QTime(9, 5))));
            // Read straight after the prepend, so it is the id of the grant just filed. A reload
            // by the tab then finds that grant first, with the request time 02.07.2024 09:05 that
            // the row is expected to show.
            const QString id = b->grants.first().id;
            co_return id;
        };
        services.deleteCruise = [b](QPointer<QWidget>, QString cruiseId) -> QCoro::Task<> {
            // The row is left in the backend's cruises even when the delete succeeds, so a row
            // that vanishes from the tab was removed by the tab, not by a reload.
            b->deletes << cruiseId;
            if (b->deleteFails) {
                throw AppError(QStringLiteral("no connection"));
            }
            co_return;
        };
        services.loadCruise = [b](QPointer<QWidget>, QString cruiseId) -> QCoro::Task<std::optional<CruisesData>> {
            b->cruiseLoads << cruiseId;
            // A cruise the test has not made readable gives nullopt, the same answer as a failed
            // load.
            if (!b->readable.contains(cruiseId)) {
                co_return std::nullopt;
            }
            co_return b->readable.value(cruiseId);
        };
        services.openHub = [b](QWidget *, CruisesData cruise) -> QCoro::Task<> {
            b->hubs << cruise.id;
            b->listedWhileHubOpen << cruiseListContains(cruise.id);
            // There is no suspension between noting the hub and making its gate, so a test that
            // sees an entry in hubs can use hubGate at once. Each hub gets a gate of its own.
            b->hubGate = std::make_shared<Completion<bool>>();
            auto closed = gateOf(b->hubGate);
            co_await std::move(closed);
        };
        return services;
    }

    // Opens the console on the Cruises tab and lets its first load end.
    SupportCruisesTab *openTab()
    {
        // The navigator takes the screen; the fixture keeps a QPointer, which turns null when the
        // screen is destroyed.
        screen = new SupportScreen(consoleServices());
        root->navigator()->push(screen);
        screen->setCurrentTab(SupportScreen::cruisesTab);
        // EXPECT is used instead of ASSERT because an ASSERT can return only from a void function.
        // Callers therefore check the tab for null before they go on.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen && screen->state().loaded;
            },
            test::scaledMs()));
        tab = screen->findChild<SupportCruisesTab *>();
        EXPECT_NE(tab, nullptr);
        // One more turn of the event loop after the load, for work still queued, before a test
        // measures or clicks a row.
        QTest::qWait(1);
        return tab;
    }

    const SupportCard &cardOf(const QString &cruiseId) const
    {
        const int row = tab->list()->cards()->rowOfKey(cruiseId);
        EXPECT_GE(row, 0) << cruiseId.toStdString();
        // A missing key has failed the test above already; the clamp to row 0 then avoids asking
        // the model for a negative row.
        return tab->list()->cards()->card(std::max(row, 0));
    }

    void tap(const QString &cruiseId) const
    {
        SupportCardList *list = tab->list();
        const int row = list->cards()->rowOfKey(cruiseId);
        ASSERT_GE(row, 0);
        // The click goes to a place in the viewport, so the row has to be scrolled into view
        // first; its rectangle is read after that.
        list->scrollTo(list->cards()->index(row));
        QTest::mouseClick(list->viewport(),
                          Qt::LeftButton,
                          {},
                          list->visualRect(list->cards()->index(row)).center() + QPoint(-60, 0));
    }

    // Clicks the middle of the row's "delete" action instead of the row body, which tap() uses to
    // open a cruise. Both return early if the row is missing, but the calling test goes on.
    void pressDelete(const QString &cruiseId) const
    {
        SupportCardList *list = tab->list();
        const int row = list->cards()->rowOfKey(cruiseId);
        ASSERT_GE(row, 0);
        list->scrollTo(list->cards()->index(row));
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, {}, list->actionRect(row, QStringLiteral("delete")).center());
    }

    static void press(AppDialog *dialog, const QString &label)
    {
        ASSERT_NE(dialog, nullptr);
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // The label has to match exactly, and hidden buttons are passed over. The loop ends
            // with the first click, since that click may already close the dialog.
            if (button->text() == label && button->isVisible()) {
                button->click();
                return;
            }
        }
        // Without this, a renamed button would go unnoticed here and show up later as a confusing
        // time-out.
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    // Waits for the information dialog with these texts and closes it; false when it did not come.
    static bool acknowledge(const QString &title, const QString &message)
    {
        AppDialog *info = test::waitForDialogShowing({title, message});
        test::pressClose(info);
        // The result is returned instead of asserted, so the failure is reported at the calling
        // test's own line.
        return info != nullptr;
    }

    // Waits until the dialog on show is the access request, looked up by object name because the
    // information dialog after a request has the same title.
    static AppDialog *requestDialog()
    {
        AppDialog *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&found] {
                found = test::shownDialog();
                return found != nullptr && found->objectName() == QLatin1String("supportRequestAccessDialog");
            },
            test::scaledMs()));
        // Checked once more because the wait may have run out with a different dialog on show,
        // which must not be taken for the request.
        return found != nullptr && found->objectName() == QLatin1String("supportRequestAccessDialog") ? found : nullptr;
    }

    static AppTextFormField *reasonOf(AppDialog *dialog)
    {
        // A missing dialog gives null just as a missing field does, so a single ASSERT_NE in the
        // test covers both.
        return dialog == nullptr ? nullptr
                                 : dialog->findChild<AppTextFormField *>(QStringLiteral("supportRequestReason"));
    }

    // Members are destroyed in reverse order, so the Backend goes after the window whose services
    // point to it. The two QPointers own nothing; the tests use them to see when a replaced screen
    // is really gone.
    Backend backend;
    std::unique_ptr<MainApp> root;
    QPointer<SupportScreen> screen;
    QPointer<SupportCruisesTab> tab;
};

// Puts all the cases into one console as rows c0 to c11, loads once and then checks each card's
// colour, status line and line count.
TEST_F(SupportCruisesTabTest, EachRowShowsTheSupportersAccessByColourAndStatusLine)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime asked(QDate(2024, 5, 3), QTime(8, 15));
    const QDateTime later(QDate(2024, 5, 9), QTime(11, 45));
    const QDateTime until = now.addDays(2);

    // The first three cases fix who owns a cruise. If it is in the global list, its creator flag
    // decides, even against a matching address; if not, the creator's address decides, apart from
    // case and blanks. The others show that the supporter's newest grant counts: a newer request
    // hides an older grant that is still active, and another supporter's grant is ignored.
    const struct {
        const char *name;
        const char *creatorEmail;
        QList<SupportAccessGrant> grants;     // for this row, newest first; the ids are filled in below
        std::optional<QString> creatorInList; // the cruise is in the global list with this creator
        QColor color;                         // invalid: the body text colour
        QString status;                       // empty: no status line
    } cases[] = {
        {"in my list, my creator flag", "", {}, kMe, kGreen, QString()},
        {"in my list, another's creator flag", "  SUE@support.example ", {}, kOther, QColor(), "No access"},
        {"not in my list, my address apart from case and blanks", "  SUE@Support.Example ", {}, {}, kGreen, QString()},
        {"an active grant",
         "",
         {grantOf({}, SupportAccessStatus::granted, asked, until)},
         {},
         kGreen,
         "Granted until " + until.toString("dd.MM.yyyy HH:mm")},
        {"a pending request",
         "",
         {grantOf({}, SupportAccessStatus::pending, asked)},
         {},
         kOrange,
         "Access requested on 03.05.2024 08:15"},
        {"a grant just expired",
         "",
         {grantOf({}, SupportAccessStatus::granted, asked, now.addSecs(-1))},
         {},
         QColor(),
         "Access expired"},
        {"a grant without an end",
         "",
         {grantOf({}, SupportAccessStatus::granted, asked)},
         {},
         QColor(),
         "Access expired"},
        {"denied", "", {grantOf({}, SupportAccessStatus::denied, asked)}, {}, QColor(), "Access denied"},
        {"revoked", "", {grantOf({}, SupportAccessStatus::revoked, asked)}, {}, QColor(), "Access revoked"},
        {"no grant", "", {}, {}, QColor(), "No access"},
        {"only another supporter's grant",
         "",
         {grantOf({}, SupportAccessStatus::granted, asked, until, kOther)},
         {},
         QColor(),
         "No access"},
        {"an older grant under a newer request",
         "",
         {grantOf({}, SupportAccessStatus::pending, later), grantOf({}, SupportAccessStatus::granted, asked, until)},
         {},
         kOrange,
         "Access requested on 09.05.2024 11:45"},
    };

    int index = 0;
    for (const auto &c : cases) {
        const QString id = QStringLiteral("c%1").arg(index++);
        SupportCruiseRow row = cruiseRow(id.toLatin1().constData(), c.name, c.creatorEmail);
        backend.cruises << row;
        // Each grant is copied so that the cruise id can be set; the table builds them with an
        // empty one because the row's id is known only here.
        for (SupportAccessGrant grant : c.grants) {
            grant.cruisesId = id;
            backend.grants << grant;
        }
        if (c.creatorInList) {
            globalCruiseList().append(listedCruise(id, *c.creatorInList));
        }
    }
    // With an empty address of mine, a row without a creator address is no own cruise.
    AppState::instance().user.email = QStringLiteral("   ");
    SupportCruiseRow blank = cruiseRow("blank", "my address is empty", "");
    backend.cruises << blank;
    openTab();
    ASSERT_NE(tab, nullptr);
    // Blank equals blank once trimmed, so without a separate rule for an empty address this row
    // would pass for the supporter's own and lose its status line.
    EXPECT_EQ(cardOf(QStringLiteral("blank")).subtitle.split(u'\n').last(), QStringLiteral("No access"));
    AppState::instance().user.email = kMyEmail;
    // The address has changed after the load, so the cards have to be worked out again before the
    // other rows are checked.
    tab->refresh();

    index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SupportCard &card = cardOf(QStringLiteral("c%1").arg(index++));
        EXPECT_EQ(card.iconColor, c.color);
        const QStringList lines = card.subtitle.split(u'\n');
        if (c.status.isEmpty()) {
            // Two lines are the creator and the dates; an own cruise has no third. The other rows
            // add their status as the last line.
            EXPECT_EQ(lines.size(), 2) << card.subtitle.toStdString();
        } else {
            ASSERT_EQ(lines.size(), 3) << card.subtitle.toStdString();
            EXPECT_EQ(lines.last(), c.status);
        }
        // The painted height follows the shown lines.
        EXPECT_EQ(tab->list()->cards()->lineCount(tab->list()->cards()->rowOfKey(card.key)), lines.size());
    }
}

// Calls the function that builds the subtitle directly, without a window, and compares the whole
// text including its line breaks.
TEST_F(SupportCruisesTabTest, TheSubtitleShowsTheCreatorItsAddressAndTheDates)
{
    const QDateTime start(QDate(2024, 6, 1), QTime(10, 0));
    const QDateTime end(QDate(2024, 6, 8), QTime(18, 0));

    // The start date decides about the second line. Without an end the line stops after the dash
    // and its blank; without a start it is left out altogether, even with an end. A start on
    // 01.01.1900 counts as none, while 01.01.1901 is shown.
    const struct {
        const char *name;
        const char *creatorEmail;
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
        const char *status;
        const char *subtitle;
    } cases[] = {
        {"everything",
         "cara@crew.example",
         start,
         end,
         "No access",
         "Cara (cara@crew.example)\n01.06.2024 – 08.06.2024\nNo access"},
        {"no address", "", start, end, "", "Cara\n01.06.2024 – 08.06.2024"},
        {"no end", "", start, std::nullopt, "", "Cara\n01.06.2024 – "},
        {"no start", "", std::nullopt, end, "Access denied", "Cara\nAccess denied"},
        {"the first of January 1900 stands for none", "", QDateTime(QDate(1900, 1, 1), QTime(0, 0)), end, "", "Cara"},
        {"the year after", "", QDateTime(QDate(1901, 1, 1), QTime(0, 0)), std::nullopt, "", "Cara\n01.01.1901 – "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SupportCruiseRow row = cruiseRow("c", "Kornati", c.creatorEmail);
        row.startDateTime = c.start;
        row.endDateTime = c.end;
        // Read as UTF-8 because the dash between the dates is not ASCII. An empty status adds no
        // line break either, as "no address" shows with its two lines.
        EXPECT_EQ(supportCruiseSubtitle(row, QString::fromUtf8(c.status)), QString::fromUtf8(c.subtitle));
    }
}

// Types one search after the other into the console's field and compares the rows, the summary,
// the phase and the number of cards.
TEST_F(SupportCruisesTabTest, TheSearchFiltersByNameCreatorAndAddressAndTheSummaryCountsTheRows)
{
    backend.cruises = {
        cruiseRow("c1", "Kornati"), cruiseRow("c2", "Vis"), cruiseRow("c3", "Hvar", "otto@mail.example")};
    backend.cruises[1].creatorName = QStringLiteral("Marko Kovač");
    // openTab() is not used here because it waits for the load to end, and the loading phase has
    // to be seen before the event loop runs.
    screen = new SupportScreen(consoleServices());
    root->navigator()->push(screen);
    screen->setCurrentTab(SupportScreen::cruisesTab);
    tab = screen->findChild<SupportCruisesTab *>();
    ASSERT_NE(tab, nullptr);
    // Until the first load has ended the list waits.
    EXPECT_EQ(tab->phase(), SupportScreen::ListPhase::loading);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return tab->phase() == SupportScreen::ListPhase::list;
    }));

    // The search ignores case and surrounding blanks, so "  KORN " finds Kornati. "crew.example"
    // matches two creator addresses but not c3, whose creator is at mail.example.
    const struct {
        const char *search;
        QStringList ids;
    } cases[] = {
        {"", {"c1", "c2", "c3"}},
        {"  KORN ", {"c1"}},
        {"kovač", {"c2"}},
        {"OTTO@", {"c3"}},
        {"crew.example", {"c1", "c2"}},
        {"lastovo", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        // The rows are read without a wait, so the filter has to take effect within setText().
        screen->searchField()->setText(QString::fromUtf8(c.search));
        QStringList shown;
        for (const SupportCruiseRow &row : tab->shownCruises()) {
            shown << row.id;
        }
        EXPECT_EQ(shown, c.ids);
        // The summary counts the rows that passed the search, not those loaded: "OTTO@" turns
        // "Total: 3 Cruises" into "Total: 1 Cruises".
        EXPECT_EQ(tab->summary()->text(), QStringLiteral("Total: %1 Cruises").arg(c.ids.size()));
        EXPECT_EQ(tab->phase(), c.ids.isEmpty() ? SupportScreen::ListPhase::empty : SupportScreen::ListPhase::list);
        EXPECT_EQ(tab->list()->cards()->rowCount(), c.ids.size());
    }
    // Relies on "lastovo", the search without a hit, being the last case of the table.
    EXPECT_EQ(tab->emptyText()->text(), QStringLiteral("No results."));
}

// Gives the tab one set of grants when it loads and another when the row is tapped. The outcome
// has to follow the second set, so a cached grant may neither open a cruise nor block one.
TEST_F(SupportCruisesTabTest, ATapDecidesOnTheGrantsReloadedAtThatMoment)
{
    const QDateTime asked(QDate(2024, 5, 3), QTime(8, 15));
    const QDateTime now = QDateTime::currentDateTime();
    enum class Outcome { hub, waiting, request };

    // "expired meanwhile" loads a grant valid until tomorrow and finds it ended a second ago at
    // the tap, so the request dialog comes up. In "a newer request over an older grant" the active
    // grant is there too, but the pending request is newer and the tap just says it is waiting.
    const struct {
        const char *name;
        QList<SupportAccessGrant> loaded; // at the full load
        QList<SupportAccessGrant> atTap;  // what the reload at the tap answers
        Outcome outcome;
    } cases[] = {
        {"granted meanwhile", {}, {grantOf("c1", SupportAccessStatus::granted, asked, now.addDays(1))}, Outcome::hub},
        {"still pending",
         {grantOf("c1", SupportAccessStatus::pending, asked)},
         {grantOf("c1", SupportAccessStatus::pending, asked)},
         Outcome::waiting},
        {"a newer request over an older grant",
         {},
         {grantOf("c1", SupportAccessStatus::pending, asked.addDays(1)),
          grantOf("c1", SupportAccessStatus::granted, asked, now.addDays(1))},
         Outcome::waiting},
        {"no grant", {}, {}, Outcome::request},
        {"expired meanwhile",
         {grantOf("c1", SupportAccessStatus::granted, asked, now.addDays(1))},
         {grantOf("c1", SupportAccessStatus::granted, asked, now.addSecs(-1))},
         Outcome::request},
        {"denied", {}, {grantOf("c1", SupportAccessStatus::denied, asked)}, Outcome::request},
        {"revoked meanwhile",
         {grantOf("c1", SupportAccessStatus::granted, asked, now.addDays(1))},
         {grantOf("c1", SupportAccessStatus::revoked, asked)},
         Outcome::request},
    };

    backend.cruises = {cruiseRow("c1", "Kornati")};
    // Created by someone else and not in the global list, so the tab cannot take it for an own
    // cruise and has to ask for the grants.
    backend.readable.insert(QStringLiteral("c1"), listedCruise(QStringLiteral("c1"), kOther));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.grants = c.loaded;
        backend.grantLoads.clear();
        backend.hubs.clear();
        openTab();
        ASSERT_NE(tab, nullptr);
        // Changed between the load and the tap; set any earlier, it would already be part of the
        // first load and the case would prove nothing.
        backend.grants = c.atTap;
        tap(QStringLiteral("c1"));
        switch (c.outcome) {
        case Outcome::hub:
            ASSERT_TRUE(QTest::qWaitFor([this] {
                return !backend.hubs.isEmpty();
            }));
            // The hub stays open until its gate completes, and closing it here lets the tab finish
            // the tap before the screen is replaced.
            backend.hubGate->complete(true);
            break;
        case Outcome::waiting:
            EXPECT_TRUE(acknowledge(QStringLiteral("Request access"),
                                    QStringLiteral("The request is still waiting for the cruise creator's answer.")));
            break;
        case Outcome::request: {
            AppDialog *dialog = requestDialog();
            ASSERT_NE(reasonOf(dialog), nullptr);
            EXPECT_TRUE(reasonOf(dialog)->text().isEmpty());
            press(dialog, QStringLiteral("cancel"));
            break;
        }
        }
        ASSERT_TRUE(test::waitForNoDialog());
        // One reload, under the overlay, before the decision.
        EXPECT_EQ(backend.grantLoads, QList<bool>{true});
        // Opening or cancelling the dialog must not send a request by itself.
        EXPECT_TRUE(backend.requests.isEmpty());
        if (c.outcome != Outcome::hub) {
            EXPECT_TRUE(backend.hubs.isEmpty());
        }
        // Replaces the console and waits until it is destroyed, so that the next case has one
        // screen and one tab to find.
        root->navigator()->replaceAll(new QWidget());
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return screen.isNull();
        }));
    }
}

// Follows a cruise through the global list: present while its hub is open, whichever way it was
// opened, and afterwards still there for an own cruise but gone for one read under a grant.
TEST_F(SupportCruisesTabTest, AnOwnCruiseOpensWithoutAGrantAndOneReadUnderAGrantLeavesTheListWithItsHub)
{
    const QDateTime now = QDateTime::currentDateTime();

    const struct {
        const char *name;
        const char *creatorEmail;
        bool listedBefore;       // the cruise is in the global list already, as my own
        bool grant;              // an active grant of mine
        bool listedAfterClosing; // still in the global list after the hub has closed
    } cases[] = {
        {"my listed cruise", "cara@crew.example", true, false, true},
        {"my cruise found by address", "sue@support.example", false, false, true},
        {"another's cruise under a grant", "cara@crew.example", false, true, false},
    };

    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("c%1").arg(index++);
        // The list outlives the screen, and the own cruises of the earlier cases stay in it, so it
        // is emptied before each case.
        resetGlobalCruiseStateForTests();
        backend.cruises = {cruiseRow(id.toLatin1().constData(), "Kornati", c.creatorEmail)};
        backend.grants.clear();
        if (c.grant) {
            backend.grants << grantOf(id, SupportAccessStatus::granted, now.addDays(-1), now.addDays(1));
        }
        if (c.listedBefore) {
            globalCruiseList().append(listedCruise(id, kMe));
        }
        // In the second case the cruise that is read names someone else as creator, although the
        // row was found by the supporter's address. It must stay listed all the same, as no grant
        // was needed to open it.
        backend.readable.insert(id, listedCruise(id, c.listedBefore ? kMe : kOther));
        backend.grantLoads.clear();
        backend.hubs.clear();
        backend.listedWhileHubOpen.clear();
        openTab();
        ASSERT_NE(tab, nullptr);
        tap(id);
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !backend.hubs.isEmpty();
        }));
        EXPECT_EQ(backend.hubs, QStringList{id});
        // The hub's screens find the cruise in the list while it is open.
        EXPECT_EQ(backend.listedWhileHubOpen, QList<bool>{true});
        // An own cruise opens without a reload of the grants; the cruise under a grant needs
        // exactly one, with the overlay.
        EXPECT_EQ(backend.grantLoads, c.grant ? QList<bool>{true} : QList<bool>{});
        // One entry also in the first case, where the cruise was listed before the tap: opening it
        // must not add a second copy.
        EXPECT_EQ(globalCruiseList().size(), 1);
        backend.hubGate->complete(true);
        // The tab goes on after the hub only when the event loop runs, and that is when a cruise
        // read under a grant is taken out of the list.
        QTest::qWait(5);
        EXPECT_EQ(cruiseListContains(id), c.listedAfterClosing);
        root->navigator()->replaceAll(new QWidget());
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return screen.isNull();
        }));
    }
}

// The grant is active, so the tap gets past the access check, but no readable cruise is scripted
// and the load answers nullopt.
TEST_F(SupportCruisesTabTest, ACruiseThatCannotBeReadShowsTheSupportNoticeAndStaysOutOfTheList)
{
    backend.cruises = {cruiseRow("c1", "Kornati")};
    backend.grants = {grantOf("c1",
                              SupportAccessStatus::granted,
                              QDateTime::currentDateTime().addDays(-1),
                              QDateTime::currentDateTime().addDays(1))};
    openTab();
    ASSERT_NE(tab, nullptr);
    tap(QStringLiteral("c1"));
    EXPECT_TRUE(acknowledge(QStringLiteral("Support"),
                            QStringLiteral("The data could not be saved. Please check your internet connection and "
                                           "try again.")));
    // A single attempt: the tab reports the failure and does not try again by itself.
    EXPECT_EQ(backend.cruiseLoads, QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(backend.hubs.isEmpty());
    EXPECT_TRUE(globalCruiseList().isEmpty());
}

// Takes the request dialog through its steps in one console: cancelled, blank, sent and failed.
// The grant loads and requests add up over the steps, so the counts further down depend on their
// order.
TEST_F(SupportCruisesTabTest, TheRequestNeedsAReasonSendsItTrimmedAndTurnsTheRowOrange)
{
    backend.cruises = {cruiseRow("c1", "Kornati"), cruiseRow("c2", "")};
    openTab();
    ASSERT_NE(tab, nullptr);

    // The dialog names the cruise ("—" without a name) and its creator.
    tap(QStringLiteral("c2"));
    AppDialog *dialog = requestDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Request access"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("supportRequestCruiseName"))->text(), QStringLiteral("—"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("supportRequestCreator"))->text(), QStringLiteral("Cara"));
    // Typed so that the next dialog can be shown to start empty, with nothing carried over from
    // the cancelled one.
    reasonOf(dialog)->setText(QStringLiteral("typed, then cancelled"));
    press(dialog, QStringLiteral("cancel"));
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_TRUE(backend.requests.isEmpty());

    // Blanks keep the dialog open; a new dialog starts empty.
    tap(QStringLiteral("c1"));
    dialog = requestDialog();
    ASSERT_NE(reasonOf(dialog), nullptr);
    EXPECT_TRUE(reasonOf(dialog)->text().isEmpty());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("supportRequestCruiseName"))->text(),
              QStringLiteral("Kornati"));
    reasonOf(dialog)->setText(QStringLiteral("  \n  "));
    press(dialog, QStringLiteral("Request access"));
    // Nothing is expected to happen, so there is no condition to wait for; the short pause gives a
    // wrongly sent request the time to appear.
    QTest::qWait(20);
    EXPECT_EQ(test::shownDialog(), dialog);
    EXPECT_TRUE(backend.requests.isEmpty());

    reasonOf(dialog)->setText(QStringLiteral("  The crew list shows twice\n"));
    press(dialog, QStringLiteral("Request access"));
    EXPECT_TRUE(acknowledge(QStringLiteral("Request access"), QStringLiteral("Request sent to the cruise creator")));
    ASSERT_EQ(backend.requests.size(), 1);
    // Blanks and the line break around the reason are cut off before it is sent, the words inside
    // are left alone.
    EXPECT_EQ(backend.requests.first(), qMakePair(QStringLiteral("c1"), QStringLiteral("The crew list shows twice")));
    // Two reloads: at the tap under the overlay, after the request without it.
    EXPECT_EQ(backend.grantLoads, (QList<bool>{true, true, false}));
    EXPECT_EQ(cardOf(QStringLiteral("c1")).iconColor, kOrange);
    // This is the request time of the grant the scripted backend filed, so the row was redrawn
    // from the reloaded grants.
    EXPECT_TRUE(cardOf(QStringLiteral("c1")).subtitle.endsWith(QStringLiteral("Access requested on 02.07.2024 09:05")));
    EXPECT_EQ(cardOf(QStringLiteral("c2")).iconColor, QColor());

    // A failed request leaves the row as it was.
    backend.requestFails = true;
    tap(QStringLiteral("c2"));
    dialog = requestDialog();
    ASSERT_NE(reasonOf(dialog), nullptr);
    reasonOf(dialog)->setText(QStringLiteral("Why"));
    press(dialog, QStringLiteral("Request access"));
    EXPECT_TRUE(acknowledge(QStringLiteral("Save failed"),
                            QStringLiteral("The data could not be saved. Please check your internet connection and "
                                           "try again.")));
    // The failed request is in the list as well, since the backend notes it before it throws. Two
    // entries show that it was sent once and not repeated.
    EXPECT_EQ(backend.requests.size(), 2);
    EXPECT_TRUE(cardOf(QStringLiteral("c2")).subtitle.endsWith(QStringLiteral("No access")));
}

// Goes through the confirmation three times for the same row and checks that the tab, its summary
// and the Users tab's count agree after each round.
TEST_F(SupportCruisesTabTest, DeletingAsksFirstRemovesTheRowAndTheUsersCountsFollow)
{
    backend.cruises = {cruiseRow("c1", "Kornati"), cruiseRow("c2", "Vis"), cruiseRow("c3", "Hvar")};
    SupportUserRow cara;
    // Cara's name and address are those cruiseRow() gives to the three cruises, which is why her
    // count starts at 3.
    cara.id = kOther;
    cara.name = QStringLiteral("Cara");
    cara.email = QStringLiteral("cara@crew.example");
    backend.users = {cara};
    openTab();
    ASSERT_NE(tab, nullptr);
    const auto caraCruises = [this] {
        // The second line of a user's subtitle holds the number of cruises. It is worked out from
        // the console's state at each call, so it follows a delete.
        return userRowSubtitle(screen->state(), screen->shownUsers().first()).split(u'\n').at(1);
    };
    EXPECT_EQ(caraCruises(), QStringLiteral("3 Cruises"));

    // The order matters: cancelling and failing both leave c2 in place, so the next case can press
    // its delete action again. The successful delete has to be the last.
    const struct {
        const char *name;
        const char *cruise;
        const char *answer; // the confirmation's button
        bool fails;
        QStringList rows; // afterwards
    } cases[] = {
        {"cancelled", "c2", "cancel", false, {"c1", "c2", "c3"}},
        {"failed", "c2", "yes", true, {"c1", "c2", "c3"}},
        {"deleted", "c2", "yes", false, {"c1", "c3"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.deletes.clear();
        backend.deleteFails = c.fails;
        const QString id = QString::fromLatin1(c.cruise);
        pressDelete(id);
        // The text names Vis, the cruise of row c2, so a confirmation for a different row would
        // not be accepted.
        AppDialog *confirm = test::waitForDialogShowing(
            {QStringLiteral("Delete entry"), QStringLiteral("Vis\n\nPermanently delete this cruise?")});
        press(confirm, QString::fromLatin1(c.answer));
        if (c.fails) {
            EXPECT_TRUE(acknowledge(QStringLiteral("Save failed"),
                                    QStringLiteral("The data could not be saved. Please check your internet "
                                                   "connection and try again.")));
        }
        ASSERT_TRUE(test::waitForNoDialog());
        const auto shownRows = [this] {
            QStringList rows;
            for (const SupportCruiseRow &row : tab->shownCruises()) {
                rows << row.id;
            }
            return rows;
        };
        // The row goes when the awaited delete has ended, which may be after the dialog has
        // closed, hence the wait. For the other two cases the rows are unchanged and it ends at
        // once.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return shownRows() == c.rows;
        }));
        // A failed delete did reach the backend and is listed; after "cancel" nothing may have
        // been sent.
        EXPECT_EQ(backend.deletes, QLatin1String(c.answer) == QLatin1String("yes") ? QStringList{id} : QStringList{});
        // After the successful delete the count falls from 3 to 2 although the backend still has
        // the row, so both tabs work from the same changed state.
        EXPECT_EQ(caraCruises(), QStringLiteral("%1 Cruises").arg(c.rows.size()));
        EXPECT_EQ(tab->summary()->text(), QStringLiteral("Total: %1 Cruises").arg(c.rows.size()));
    }
}

} // namespace
} // namespace velmar::support_cruises_tab_test
