// The support console: what its lists derive from the loaded rows (version order, sorting, summaries,
// previews and titles), and the page against a scripted backend (loading, the chat listener, the search and
// the user actions).
#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_screen.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::support_console_test
{
namespace
{

// Stable ids that double as the row keys the lists are searched by. In the page tests kMe is the
// signed-in supporter, and supportMessage places kMe on one side of every message it builds.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kAnna = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kBen = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kCara = QStringLiteral("00000000-0000-4000-8000-000000000003");

// Leaves both timestamps and supportExcluded at the row's defaults, and null strings for the
// optional arguments. The tests for missing values rely on that, so a new default here would
// change what they check.
SupportUserRow userRow(const QString &id,
                       const QString &name,
                       const QString &email,
                       const QString &brand = {},
                       const QString &version = {},
                       const QString &platform = {})
{
    SupportUserRow row;
    row.id = id;
    row.name = name;
    row.email = email;
    row.lastAppBrand = brand;
    row.lastAppVersion = version;
    row.lastAppPlatform = platform;
    return row;
}

// The id doubles as the name. The creator's address is the link between a cruise and a user, and
// so what the cruise counts depend on.
SupportCruiseRow cruiseRow(const QString &id, const QString &creatorEmail)
{
    SupportCruiseRow row;
    row.id = id;
    row.name = id;
    row.creatorEmail = creatorEmail;
    return row;
}

// Builds a direct message between kMe and `peer`. `mine` swaps sender and recipient while the
// conversation id stays the same. The message id is made of peer and text alone, so two messages
// with the same peer and text share one id, whatever their direction.
ChatMessage supportMessage(const QString &peer, bool mine, const QString &text, const QString &senderName = {})
{
    ChatMessage m;
    m.id = QStringLiteral("m-") + peer + text;
    m.cruisesId = QStringLiteral("support");
    m.scope = ChatScope::direct;
    m.conversationId = supportConversationId(kMe, peer);
    m.senderId = mine ? kMe : peer;
    m.senderName = senderName;
    m.recipientId = mine ? peer : kMe;
    m.text = text;
    // The same moment for every message, so time cannot tell two of them apart. The card test
    // expects exactly this value as "03.05.2026 14:05".
    m.createdAt = QDateTime(QDate(2026, 5, 3), QTime(14, 5));
    return m;
}

// Reduces rows to their ids in list order, so that one comparison checks membership and order
// together and a failure prints readable ids.
QStringList idsOf(const QList<SupportUserRow> &rows)
{
    QStringList ids;
    for (const SupportUserRow &row : rows) {
        ids << row.id;
    }
    return ids;
}

class SupportConsoleLogicTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The expectations below compare against English wording, so the texts must be filled
        // before anything is derived from them.
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(SupportConsoleLogicTest, VersionTextsCompareNumberByNumberWithTheBuildAsOneMorePart)
{
    struct Case {
        const char *x;
        const char *y;
        int sign;
    };

    // Parts compare as numbers: 9 is below 10 in "1.9.9" and "1.10.0", though not as text. The
    // build after "+" is a fourth part, so +9 is below +45. A missing part counts as 0, and so
    // does one that is not a plain number that fits: "3-beta", the nothing before "+5", " 1" with
    // its space and the overlong digits. That is why "1.2.3-beta" equals "1.2.0" and " 1.2" equals
    // "0.2".
    const Case cases[] = {
        {"1.9.9", "1.10.0", -1},
        {"1.2.3+9", "1.2.3+45", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.3+1", "1.2.3", 1},
        {"", "0.0.1", -1},
        {"", "0", 0},
        {"1.2.3-beta", "1.2.0", 0},
        {"2", "1.99.99+99", 1},
        {"+5", "0.5", 0},
        {" 1.2", "0.2", 0},
        {"99999999999999999999.1", "0.1", 0},
    };
    for (const Case &c : cases) {
        const int result = compareVersionTexts(QString::fromUtf8(c.x), QString::fromUtf8(c.y));
        // Reduces the result to -1, 0 or 1, since the sign is what counts and not the size of the
        // returned number.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.x << " vs " << c.y;
        // Swapping the arguments must flip the sign, and equal stays equal. A sort that uses the
        // comparison needs this to give a consistent order.
        const int mirrored = compareVersionTexts(QString::fromUtf8(c.y), QString::fromUtf8(c.x));
        EXPECT_EQ((mirrored > 0) - (mirrored < 0), -c.sign) << c.y << " vs " << c.x;
    }
}

TEST_F(SupportConsoleLogicTest, UsersSortByTheChosenKeyWithMissingValuesFirstAscendingAndLastDescending)
{
    SupportConsoleState state;
    // The gaps are spread on purpose: Cara has no version and no sign-in, Ben has no creation
    // date. Each of these three keys therefore has exactly one row with a missing value.
    SupportUserRow a = userRow(kAnna, QStringLiteral("anna"), QStringLiteral("z@x.de"), {}, QStringLiteral("1.10.0"));
    SupportUserRow b = userRow(kBen, QStringLiteral("Ben"), QStringLiteral("A@x.de"), {}, QStringLiteral("1.9.9"));
    SupportUserRow c = userRow(kCara, QStringLiteral("Cara"), QStringLiteral("m@x.de"));
    a.lastSignInAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0));
    b.lastSignInAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
    a.createdAt = QDateTime(QDate(2024, 1, 1), QTime(8, 0));
    c.createdAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0));
    state.users = {a, b, c};

    struct Case {
        UserSort sort;
        bool ascending;
        QStringList order;
    };

    // "anna" comes before "Ben", so names sort without regard to case; by character code the
    // lower-case name would come last. Versions sort as versions, with 1.9.9 below 1.10.0.
    // Ascending by version gives Cara (none), Ben, Anna, and descending by creation date gives
    // Cara (2025), Anna (2024), Ben (none).
    const QList<Case> cases{
        {UserSort::name, true, {kAnna, kBen, kCara}},
        {UserSort::name, false, {kCara, kBen, kAnna}},
        {UserSort::email, true, {kBen, kCara, kAnna}},
        {UserSort::appVersion, true, {kCara, kBen, kAnna}},
        {UserSort::appVersion, false, {kAnna, kBen, kCara}},
        {UserSort::lastSignIn, true, {kCara, kBen, kAnna}},
        {UserSort::lastSignIn, false, {kAnna, kBen, kCara}},
        {UserSort::createdAt, false, {kCara, kAnna, kBen}},
    };
    for (const Case &c : cases) {
        // The sort key and direction are read from the state, so both are set for every case. The
        // empty search lets all rows through, which leaves the order as the one thing under test.
        state.userSort = c.sort;
        state.userSortAscending = c.ascending;
        EXPECT_EQ(idsOf(filteredUsers(state, {})), c.order)
            << userSortText(c.sort).toStdString() << (c.ascending ? " ascending" : " descending");
    }
}

TEST_F(SupportConsoleLogicTest, TheSearchMatchesNameEmailBrandAndPlatformButNeverTheVersion)
{
    SupportConsoleState state;
    state.users = {userRow(kAnna,
                           QStringLiteral("Anna Berg"),
                           QStringLiteral("anna@x.de"),
                           QStringLiteral("alpha"),
                           QStringLiteral("1.4.2+57"),
                           QStringLiteral("linux")),
                   userRow(kBen,
                           QStringLiteral("Ben"),
                           QStringLiteral("ben@Example.org"),
                           {},
                           QStringLiteral("2.0.0"),
                           QStringLiteral("windows"))};
    const QList<QPair<QString, QStringList>> cases{
        {QStringLiteral("  BERG "), {kAnna}},
        {QStringLiteral("example"), {kBen}},
        {QStringLiteral("alpha"), {kAnna}},
        {QStringLiteral("Windows"), {kBen}},
        {QStringLiteral("1.4.2"), {}},
        {QStringLiteral("2.0"), {}},
        {QString(), {kAnna, kBen}},
    };
    for (const auto &[typed, found] : cases) {
        EXPECT_EQ(idsOf(filteredUsers(state, supportSearchText(typed))), found) << typed.toStdString();
    }
}

TEST_F(SupportConsoleLogicTest, TheSummaryCountsRowsAndBreaksThemDownByBrandOnlyWhenOneHasABrand)
{
    // With no brand on any row the breakdown is empty, so the line ends after the noun instead of
    // showing a lone dash group.
    const QList<SupportUserRow> noBrands{userRow(kAnna, {}, {}), userRow(kBen, {}, {}), userRow(kCara, {}, {})};
    EXPECT_EQ(supportSummaryLine(3, QStringLiteral("Users"), userBrandBreakdown(noBrands)), u"Total: 3 Users");
    // QList shares its data until it is written to, so the changes below detach this copy and
    // leave `noBrands` as it was.
    QList<SupportUserRow> branded = noBrands;
    // Two of three rows get the same brand. The remaining row is counted under the dash, so the
    // groups still add up to the total: 2 + 1 = 3.
    branded[0].lastAppBrand = QStringLiteral("alpha");
    branded[2].lastAppBrand = QStringLiteral("alpha");
    EXPECT_EQ(supportSummaryLine(3, QStringLiteral("Users"), userBrandBreakdown(branded)),
              u"Total: 3 Users (alpha 2 · — 1)");
    branded[1].lastAppBrand = QStringLiteral("Zeta");
    // The groups follow the brand text and not the count: "Zeta" with 1 stands before "alpha" with
    // 2, because a capital Z sorts before a small a. The leading space belongs to the breakdown,
    // so an empty one adds nothing to the line.
    EXPECT_EQ(userBrandBreakdown(branded), u" (Zeta 1 · alpha 2)");
    EXPECT_EQ(userBrandBreakdown({}), QString());
}

TEST_F(SupportConsoleLogicTest, CruiseCountsMatchTheExactAddressAndNeverAnEmptyOne)
{
    SupportConsoleState state;
    // Two addresses that differ only in case and two cruises without any address. Matching without
    // regard to case would give Anna 2 instead of 1, and matching empty with empty would give Ben
    // 2 instead of 0.
    state.cruises = {cruiseRow(QStringLiteral("c1"), QStringLiteral("anna@x.de")),
                     cruiseRow(QStringLiteral("c2"), QStringLiteral("Anna@x.de")),
                     cruiseRow(QStringLiteral("c3"), QString()),
                     cruiseRow(QStringLiteral("c4"), QString())};
    // Must run after the cruises are assigned and before the counts are read, because it derives
    // the counts from the rows present at that moment.
    state.rebuildCruiseCounts();
    EXPECT_EQ(cruiseCountOfUser(state, userRow(kAnna, {}, QStringLiteral("anna@x.de"))), 1);
    EXPECT_EQ(cruiseCountOfUser(state, userRow(kBen, {}, QString())), 0);
    EXPECT_EQ(cruiseCountOfUser(state, userRow(kCara, {}, QStringLiteral("cara@x.de"))), 0);

    SupportUserRow anna = userRow(kAnna,
                                  QStringLiteral("Anna"),
                                  QStringLiteral("anna@x.de"),
                                  QStringLiteral("alpha"),
                                  QStringLiteral("1.4.2+57"),
                                  QStringLiteral("linux"));
    anna.lastSignInAt = QDateTime(QDate(2026, 5, 3), QTime(14, 5));
    // The creation date was not set and shows as a dash while its line stays. The version line
    // joins brand, version and the platform in brackets.
    EXPECT_EQ(userRowSubtitle(state, anna),
              u"anna@x.de\n1 Cruises\nLast sign-in: 03.05.2026 14:05\nCreated on: —\n"
              u"App version: alpha 1.4.2+57 (linux)");
    SupportUserRow bare = userRow(kBen, {}, {});
    bare.supportExcluded = true;
    // The empty address still takes up the first line, hence the leading line break. The exclusion
    // note is an extra last line that the other subtitle does not have.
    EXPECT_EQ(userRowSubtitle(state, bare),
              u"\n0 Cruises\nLast sign-in: —\nCreated on: —\nApp version: —\n"
              u"Excluded from mailing list and broadcasts");
}

TEST_F(SupportConsoleLogicTest, ConversationRowsPreviewTheNewestMessageAndTakeTheirTitleFromThePeer)
{
    SupportConsoleState state;
    state.users = {userRow(kAnna, QStringLiteral("Anna"), QStringLiteral("anna@x.de")),
                   userRow(kBen, QString(), QStringLiteral("ben@x.de"))};

    // Keeps its picture path although it is deleted, so the case proves that deletion is decided
    // before the kind of content.
    ChatMessage deletedPicture = supportMessage(kAnna, false, QString());
    deletedPicture.deleted = true;
    deletedPicture.imagePath = QStringLiteral("a/b.jpg");
    ChatMessage picture = supportMessage(kAnna, false, QString());
    picture.imagePath = QStringLiteral("a/b.jpg");
    ChatMessage file = supportMessage(kAnna, false, QString());
    file.attachmentPath = QStringLiteral("a/c.pdf");
    file.attachmentName = QStringLiteral("plan.pdf");
    // Own messages get the "You: " prefix and the peer's do not. Messages without text fall back
    // to a word for their content, and a file adds its name.
    const QList<QPair<ChatMessage, QString>> previews{
        {supportMessage(kAnna, true, QStringLiteral("See you")), QStringLiteral("You: See you")},
        {supportMessage(kAnna, false, QStringLiteral("Hello")), QStringLiteral("Hello")},
        {deletedPicture, QStringLiteral("Message deleted")},
        {picture, QStringLiteral("Image")},
        {file, QStringLiteral("Attachment: plan.pdf")},
    };
    for (const auto &[message, preview] : previews) {
        EXPECT_EQ(conversationPreview(message, kMe), preview);
    }

    struct TitleCase {
        ChatMessage message;
        QString title;
    };

    // Anna's title comes from the loaded users. Ben's row has no name, so his own message supplies
    // "Benjamin". A message written by kMe carries the supporter's name, which must not become the
    // title, so the address stands in. Cara is not among the users: her own message still names
    // her, while a message to her leaves only the dash.
    const QList<TitleCase> titles{
        {supportMessage(kAnna, true, QStringLiteral("x")), QStringLiteral("Anna")},
        {supportMessage(kBen, false, QStringLiteral("x"), QStringLiteral("Benjamin")), QStringLiteral("Benjamin")},
        {supportMessage(kBen, true, QStringLiteral("x"), QStringLiteral("Support")), QStringLiteral("ben@x.de")},
        {supportMessage(kCara, false, QStringLiteral("x"), QStringLiteral("Cara")), QStringLiteral("Cara")},
        {supportMessage(kCara, true, QStringLiteral("x"), QStringLiteral("Support")), QStringLiteral("—")},
    };
    for (const TitleCase &c : titles) {
        EXPECT_EQ(conversationTitle(state, c.message, kMe), c.title) << c.message.conversationId.toStdString();
    }
}

TEST_F(SupportConsoleLogicTest, TheConversationSearchFindsPeerSenderAndTheNewestTextOnly)
{
    SupportConsoleState state;
    state.users = {userRow(kAnna, QStringLiteral("Anna Berg"), QStringLiteral("anna@x.de"))};
    // Ben is missing from the users, so "ward" can be found only through the sender name of his
    // message. "berg" and "anna@" are found through Anna's user row, because her conversation's
    // newest message came from kMe and names no sender.
    state.supportConversations = {supportMessage(kAnna, true, QStringLiteral("The anchor log is fixed")),
                                  supportMessage(kBen, false, QStringLiteral("Thanks"), QStringLiteral("Ben Ward"))};
    const QList<QPair<QString, int>> cases{
        {QStringLiteral("berg"), 1},
        {QStringLiteral("anna@"), 1},
        {QStringLiteral("ward"), 1},
        {QStringLiteral("anchor"), 1},
        {QStringLiteral("older words"), 0},
        {QString(), 2},
    };
    for (const auto &[typed, count] : cases) {
        EXPECT_EQ(filteredConversations(state, supportSearchText(typed), kMe).size(), count) << typed.toStdString();
    }
}

// ---- The page against a scripted backend

struct ScriptedConsole {
    // In these four answers an unset optional plays a failed load, while an empty list is a
    // successful load without rows. Users start out unset, unlike the other three, so a test must
    // supply them; the fixture's SetUp does.
    std::optional<QList<SupportUserRow>> users;
    std::optional<QList<SupportCruiseRow>> cruises = QList<SupportCruiseRow>{};
    std::optional<QList<AppVersionPolicy>> policies = QList<AppVersionPolicy>{};
    std::optional<QList<ChatMessage>> conversations = QList<ChatMessage>{};
    // The two counters go up when a load starts, before any waiting, so a test can tell that a
    // load is running before it has answered.
    int userLoads = 0;
    int conversationLoads = 0;
    // While set, each conversation load waits for a gate of its own (a gate resumes one waiter).
    bool holdConversations = false;
    // Gates stay in this list after they are opened. The newest one is at the back, and TearDown
    // goes through all of them.
    std::vector<std::shared_ptr<Completion<bool>>> conversationGates;
    // Tests push chat messages in here. The streams handed to the page point at this object, so
    // the script has to outlive them.
    BroadcastController<ChatMessage> stream;

    // User id and requested value of each call, recorded before the call waits or fails, so
    // refused requests show up too.
    QList<QPair<QString, bool>> exclusions;
    std::optional<QString> excludeError;
    // While set, an exclusion request stays unanswered until the gate is completed. The error is
    // looked up after the wait, so it can be set before or during it.
    std::shared_ptr<Completion<bool>> excludeGate;
    QStringList deletions;
    std::optional<QString> deleteError;
    QList<ChatConversationRequest> opened;
};

// The shared pointer is taken by value, so the suspended coroutine holds a share of its own and
// the script survives until the load has finished, even if the page is gone by then.
QCoro::Task<std::optional<QList<ChatMessage>>> conversationsOf(std::shared_ptr<ScriptedConsole> backend)
{
    ++backend->conversationLoads;
    if (backend->holdConversations) {
        auto gate = std::make_shared<Completion<bool>>();
        backend->conversationGates.push_back(gate);
        (void)co_await gate->wait();
    }
    // Read after the gate, so a held load answers with what the script contains when the gate
    // opens and not when the load began. A test can therefore add conversations while the load
    // waits.
    std::optional<QList<ChatMessage>> conversations = backend->conversations;
    co_return conversations;
}

// Both arguments that are not plain values are taken by value because the coroutine can suspend; a
// reference could dangle by the time it resumes. The script's user rows are not changed, so an
// exclusion mark on the page cannot come from a reload.
QCoro::Task<> excludeOn(std::shared_ptr<ScriptedConsole> backend, bool excluded, QString userId)
{
    backend->exclusions.append({userId, excluded});
    // The local copy keeps the gate alive while it is awaited, even if the test resets the member
    // in the meantime.
    if (const auto gate = backend->excludeGate) {
        (void)co_await gate->wait();
    }
    if (backend->excludeError) {
        // The exception is stored in the task and surfaces where the caller awaits it, which is
        // how the page learns of a refusal.
        throw AppError(*backend->excludeError);
    }
}

QCoro::Task<> deleteOn(std::shared_ptr<ScriptedConsole> backend, QString userId)
{
    backend->deletions.append(userId);
    // Checked before the row is removed, so a refused deletion leaves the scripted users as they
    // were.
    if (backend->deleteError) {
        throw AppError(*backend->deleteError);
    }
    if (backend->users) {
        // Changes what the next load answers and nothing on the page itself. The row can vanish
        // from the list only once the page has loaded again.
        backend->users->removeIf([&userId](const SupportUserRow &row) {
            return row.id == userId;
        });
    }
    // The only coroutine keyword in the body. Without it this would be an ordinary function that
    // returns no task.
    co_return;
}

// Ties the page's services to one script. Each lambda that needs the script holds a share of it,
// so the script lives at least as long as the services. Grants, the installed version and saving a
// policy have fixed answers that no test can change.
SupportConsoleServices servicesOf(std::shared_ptr<ScriptedConsole> backend)
{
    SupportConsoleServices services;
    services.loadUsers = [backend]() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        ++backend->userLoads;
        // A copy: the task's answer is moved from.
        std::optional<QList<SupportUserRow>> users = backend->users;
        co_return users;
    };
    services.loadCruises = [backend]() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        std::optional<QList<SupportCruiseRow>> cruises = backend->cruises;
        co_return cruises;
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        co_return QList<SupportAccessGrant>{};
    };
    services.loadPolicies = [backend]() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        std::optional<QList<AppVersionPolicy>> policies = backend->policies;
        co_return policies;
    };
    // Handed on to a function because this load can suspend. A coroutine's parameters live in its
    // own frame, whereas a lambda's captures last only as long as the lambda object.
    services.loadConversations = [backend] {
        return conversationsOf(backend);
    };
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = [backend]() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>(&backend->stream);
    };
    services.setUserExcluded = [backend](QPointer<QWidget>, bool excluded, QString userId) {
        return excludeOn(backend, excluded, std::move(userId));
    };
    services.deleteUser = [backend](QPointer<QWidget>, QString userId) {
        return deleteOn(backend, std::move(userId));
    };
    services.savePolicy = [](QPointer<QWidget>, AppVersionPolicy) -> QCoro::Task<bool> {
        co_return true;
    };
    // Finishes at once, as if the conversation had been opened and closed again. The request is
    // recorded first, and the added message has the requested peer as its recipient.
    services.openConversation = [backend](QWidget *, ChatConversationRequest request) -> QCoro::Task<> {
        backend->opened.append(request);
        // The conversation was written to: it now has a newest message.
        if (backend->conversations) {
            backend->conversations->prepend(supportMessage(request.peerUserId, true, QStringLiteral("Hello")));
        }
        co_return;
    };
    return services;
}

class SupportScreenTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // Cards take colours from the state, and the tests compare some of them with exact values.
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user.id = kMe;
        loadUnreadConversations();
        // Without animations a page is pushed and removed without a delay that the tests would
        // have to wait out. The setting is global, so TearDown turns it back on.
        Navigator::setTransitionsEnabled(false);
        // Three users, two with the brand alpha and one without, which gives the "(alpha 2 · — 1)"
        // summary. The last row is the signed-in supporter's own, which offers fewer actions.
        backend->users = QList<SupportUserRow>{
            userRow(kAnna, QStringLiteral("Anna"), QStringLiteral("anna@x.de"), QStringLiteral("alpha")),
            userRow(kBen, QStringLiteral("Ben"), QStringLiteral("ben@x.de")),
            userRow(kMe, QStringLiteral("Support"), QStringLiteral("support@x.de"), QStringLiteral("alpha")),
        };
        backend->cruises = QList<SupportCruiseRow>{cruiseRow(QStringLiteral("c1"), QStringLiteral("anna@x.de"))};
        backend->conversations = QList<ChatMessage>{supportMessage(kAnna, false, QStringLiteral("Hi"))};
        root = test::showRoot(QSize(900, 800));
    }

    // The order matters: dialogs are closed and waiting calls released while the window still
    // exists, the resumed code gets time to run, and only then does the window go.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        for (const auto &gate : backend->conversationGates) {
            // Gates that a test has already opened are still in the list and are completed a
            // second time here, so this relies on a repeated completion being harmless.
            gate->complete(true);
        }
        if (backend->excludeGate) {
            backend->excludeGate->complete(true);
        }
        // Runs the event loop for a moment, so that coroutines released above can finish before
        // their window is closed.
        QTest::qWait(20);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Pushes the page inside its loader host and waits until the first load is over. `loaded` also
    // becomes true when every load fails, so this works with the backend down. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    SupportScreen *open()
    {
        screen = new SupportScreen(servicesOf(backend));
        page = new LoaderOverlayHost(screen.data());
        root->navigator()->push(page);
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                // The page is checked for null first, since the pointer clears itself if the page
                // is destroyed while waiting.
                return screen && screen->state().loaded;
            },
            test::scaledMs()));
        return screen;
    }

    // For checks that something does not happen, where there is no condition to wait for, and to
    // let late loads and layout finish before a baseline is taken or a row is clicked.
    static void settle() { QTest::qWait(30); }

    // Clicks the action `actionId` on the row of `key` in `list`, as the user does.
    static void clickAction(SupportCardList *list, const QString &key, const QString &actionId)
    {
        const int row = list->cards()->rowOfKey(key);
        // A failed ASSERT leaves this helper but not the calling test, which goes on and usually
        // fails at its next check.
        ASSERT_GE(row, 0) << key.toStdString();
        // The click goes to a position in the viewport, so the row has to be scrolled into view
        // first. The rectangle is asked for afterwards because scrolling moves it.
        list->scrollTo(list->cards()->index(row));
        const QRect rect = list->actionRect(row, actionId);
        ASSERT_FALSE(rect.isEmpty()) << actionId.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The ids in the order shown on the card. A missing row gives an empty list, so comparing with
    // the expected actions fails without touching an invalid index.
    static QStringList actionsOf(SupportCardList *list, const QString &key)
    {
        QStringList ids;
        const int row = list->cards()->rowOfKey(key);
        if (row < 0) {
            return ids;
        }
        for (const SupportCard::Action &action : list->cards()->card(row).actions) {
            ids << action.id;
        }
        return ids;
    }

    // Clicks the first visible button whose text matches exactly. A null dialog or a missing
    // button becomes a test failure, not a crash.
    static void press(AppDialog *dialog, const QString &label)
    {
        ASSERT_NE(dialog, nullptr);
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == label && button->isVisible()) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    // Created anew for each test and shared with the services and the running coroutines, so a
    // call that is still waiting can outlive the page.
    std::shared_ptr<ScriptedConsole> backend = std::make_shared<ScriptedConsole>();
    std::unique_ptr<MainApp> root;
    // Clears itself when the page is destroyed, which one test uses to find out that the page is
    // really gone.
    QPointer<SupportScreen> screen;
    QPointer<QWidget> page;
};

TEST_F(SupportScreenTest, ItOpensOnChatAndSwitchingBackToChatReloadsOnceTheSwitchHasSettled)
{
    open();
    EXPECT_EQ(screen->currentTab(), SupportScreen::chatTab);
    EXPECT_TRUE(screen->tabButton(SupportScreen::chatTab)->isChecked());
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 1 Chat");
    // The tabs whose tools have not joined stay hidden, as do their buttons.
    const bool cruisesJoined = static_cast<bool>(supportConsoleJoins().cruisesTab);
    EXPECT_EQ(screen->tabButton(SupportScreen::cruisesTab)->isVisibleTo(screen), cruisesJoined);
    // A baseline and not a fixed number, so the test does not depend on how many loads opening the
    // page takes.
    const int loads = backend->conversationLoads;

    screen->tabButton(SupportScreen::usersTab)->click();
    EXPECT_EQ(screen->currentTab(), SupportScreen::usersTab);
    screen->tabButton(SupportScreen::chatTab)->click();
    // Not during the switch itself…
    EXPECT_EQ(backend->conversationLoads, loads);
    // …but once it has settled, once.
    ASSERT_TRUE(QTest::qWaitFor(
        [this, loads] {
            return backend->conversationLoads == loads + 1;
        },
        test::scaledMs()));
    // Reaching one more load is not enough: a second, late one would show up during this pause and
    // break the check that follows.
    settle();
    EXPECT_EQ(backend->conversationLoads, loads + 1);
}

TEST_F(SupportScreenTest, OnlyMessagesOfSupportConversationsReloadTheChatTabAndAReloadRunsAtMostOnce)
{
    open();
    // Loads left over from opening must be finished before the baseline is taken, or they would be
    // counted as reactions to the messages.
    settle();
    const int loads = backend->conversationLoads;
    ChatMessage crew = supportMessage(kAnna, false, QStringLiteral("crew"));
    // Only the conversation id is changed. Scope, sender and recipient still look like a support
    // message, so the id must be what decides.
    crew.conversationId = groupConversationId(QStringLiteral("cruise-1"));
    backend->stream.add(crew);
    settle();
    EXPECT_EQ(backend->conversationLoads, loads);

    // Set before the message is sent, so the reload it triggers stops at its gate and is still
    // running when the next messages arrive.
    backend->holdConversations = true;
    backend->stream.add(supportMessage(kBen, false, QStringLiteral("one")));
    ASSERT_TRUE(QTest::qWaitFor(
        [this, loads] {
            return backend->conversationLoads == loads + 1;
        },
        test::scaledMs()));
    // Two more arrive while that reload runs: no second reload starts.
    backend->stream.add(supportMessage(kBen, false, QStringLiteral("two")));
    backend->stream.add(supportMessage(kCara, false, QStringLiteral("three")));
    settle();
    EXPECT_EQ(backend->conversationLoads, loads + 1);
    // The held load reads its answer after the gate, so this conversation is part of it: Anna's
    // and Ben's make "Total: 2 Chat".
    backend->conversations->prepend(supportMessage(kBen, false, QStringLiteral("two")));
    // Switched off before the gate opens, so that later loads answer without waiting.
    backend->holdConversations = false;
    backend->conversationGates.back()->complete(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->chatSummary()->text() == u"Total: 2 Chat";
        },
        test::scaledMs()));
    // Afterwards a new message reloads again.
    backend->stream.add(supportMessage(kBen, false, QStringLiteral("four")));
    EXPECT_TRUE(QTest::qWaitFor(
        [this, loads] {
            // Counted from the same baseline: the held reload was the first, the one for "four" is
            // the second.
            return backend->conversationLoads == loads + 2;
        },
        test::scaledMs()));
}

TEST_F(SupportScreenTest, TheSearchFiltersChatAndUsersTogether)
{
    open();
    EXPECT_EQ(screen->usersSummary()->text(), u"Total: 3 Users (alpha 2 · — 1)");
    // Typed key by key with a leading space and in capitals. The checks follow without a wait, so
    // the filter has to act at once. The brand breakdown shrinks with the filtered rows.
    QTest::keyClicks(screen->searchField(), QStringLiteral(" ANNA"));
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 1 Chat");
    EXPECT_EQ(idsOf(screen->shownUsers()), QStringList{kAnna});
    EXPECT_EQ(screen->usersSummary()->text(), u"Total: 1 Users (alpha 1)");
    // The one conversation is with Anna and says "Hi", so nothing matches. A search without hits
    // shows the same text as having no conversations at all.
    screen->searchField()->setText(QStringLiteral("ben"));
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 0 Chat");
    EXPECT_EQ(screen->chatPhase(), SupportScreen::ListPhase::empty);
    EXPECT_EQ(screen->chatEmptyText()->text(), u"No conversations yet");
    EXPECT_EQ(idsOf(screen->shownUsers()), QStringList{kBen});
}

TEST_F(SupportScreenTest, WithTheBackendDownTheFirstLoadEndsInTheEmptyTextsAndAFailedReloadKeepsTheRows)
{
    backend->users.reset();
    backend->cruises.reset();
    backend->conversations.reset();
    backend->policies.reset();
    open();
    EXPECT_EQ(screen->usersPhase(), SupportScreen::ListPhase::empty);
    EXPECT_EQ(screen->usersEmptyText()->text(), u"No results.");
    EXPECT_EQ(screen->chatPhase(), SupportScreen::ListPhase::empty);
    EXPECT_EQ(screen->chatEmptyText()->text(), u"No conversations yet");
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 0 Chat");

    // Back up: the reload fills the lists; down again: the rows read before stay.
    backend->users = QList<SupportUserRow>{userRow(kAnna, QStringLiteral("Anna"), QStringLiteral("anna@x.de"))};
    backend->conversations = QList<ChatMessage>{supportMessage(kAnna, false, QStringLiteral("Hi"))};
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->usersPhase() == SupportScreen::ListPhase::list;
        },
        test::scaledMs()));
    // Cruises and policies have been unset since the start. With users and conversations gone too,
    // the next reload fails completely.
    backend->users.reset();
    backend->conversations.reset();
    const int loads = backend->userLoads;
    // Created after the successful reload, so it counts only later signals. The rows are meant to
    // stay the same, which leaves nothing visible to wait for. The load count shows that the
    // reload began, the signal that its result was applied.
    QSignalSpy applied(screen.data(), &SupportScreen::stateChanged);
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this, loads, &applied] {
            return backend->userLoads > loads && !applied.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(idsOf(screen->shownUsers()), QStringList{kAnna});
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 1 Chat");
}

TEST_F(SupportScreenTest, AReloadDiscardsAnUnsavedEditOfABrandsVersions)
{
    backend->policies = QList<AppVersionPolicy>{
        {QStringLiteral("alpha"), QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), QStringLiteral("123")}};
    open();
    ASSERT_TRUE(screen->policyFields().contains(QStringLiteral("alpha")));
    // This pointer is kept across the reload. The last comparison of the two fields requires the
    // reload to refill the existing field, not to replace it with a new one.
    QLineEdit *minimum = screen->policyFields().value(QStringLiteral("alpha")).minVersion;
    EXPECT_EQ(minimum->text(), u"1.2.0");
    minimum->setText(QStringLiteral("9.9.9"));
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [minimum] {
            return minimum->text() == u"1.2.0";
        },
        test::scaledMs()));
    EXPECT_EQ(screen->policyFields().value(QStringLiteral("alpha")).minVersion, minimum);
    EXPECT_EQ(screen->state().installedVersion, u"1.4.2+57");
}

TEST_F(SupportScreenTest, UserRowsShowTheirCountsAndTheOwnRowOnlyItsExclusionToggle)
{
    open();
    SupportCardList *list = screen->usersList();
    // The supporter can neither message nor delete the own account from here, but can still
    // exclude it.
    EXPECT_EQ(actionsOf(list, kMe), QStringList{QStringLiteral("exclude")});
    EXPECT_EQ(actionsOf(list, kAnna),
              (QStringList{QStringLiteral("exclude"), QStringLiteral("message"), QStringLiteral("delete")}));
    const SupportCard &anna = list->cards()->card(list->cards()->rowOfKey(kAnna));
    // The one scripted cruise was created with Anna's address, hence the count of 1.
    EXPECT_TRUE(anna.subtitle.contains(u"\n1 Cruises\n")) << anna.subtitle.toStdString();
    EXPECT_EQ(anna.actions.first().toolTip, u"Exclude from mailing list and broadcasts");

    // Sorting by the sort drop-down and the direction button.
    screen->setCurrentTab(SupportScreen::usersTab);
    EXPECT_EQ(idsOf(screen->shownUsers()), (QStringList{kAnna, kBen, kMe}));
    screen->sortDirectionButton()->click();
    EXPECT_EQ(idsOf(screen->shownUsers()), (QStringList{kMe, kBen, kAnna}));
    screen->sortChoice()->setCurrentIndex(1);
    // QComboBox emits activated on user interaction and not on setCurrentIndex, so the signal is
    // sent by hand to act like a choice made in the drop-down.
    Q_EMIT screen->sortChoice()->activated(1);
    // This check proves the new key, because the order cannot: descending by email (support, ben,
    // anna) is the same as descending by name. It also shows that the direction survives a change
    // of key.
    EXPECT_EQ(screen->state().userSort, UserSort::email);
    EXPECT_EQ(idsOf(screen->shownUsers()), (QStringList{kMe, kBen, kAnna}));
}

TEST_F(SupportScreenTest, ExcludingAUserChangesTheRowOnlyAfterTheBackendAcceptedIt)
{
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    settle();
    SupportCardList *list = screen->usersList();
    // Set before the click, so the request is sent but its answer is held back while the list
    // changes underneath.
    backend->excludeGate = std::make_shared<Completion<bool>>();
    clickAction(list, kAnna, QStringLiteral("exclude"));
    ASSERT_EQ(backend->exclusions.size(), 1);
    EXPECT_EQ(backend->exclusions.first(), qMakePair(kAnna, true));
    // The list is reloaded (and reordered) while the answer is on its way: the answer finds its row by id.
    backend->users->prepend(userRow(kCara, QStringLiteral("Aaron"), QStringLiteral("aaron@x.de")));
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->shownUsers().size() == 4;
        },
        test::scaledMs()));
    backend->excludeGate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [list] {
            const int row = list->cards()->rowOfKey(kAnna);
            // The exclusion toggle is the first action of a card. Its icon changes through the
            // page's own update, since the scripted rows still say the user is not excluded.
            return row >= 0 && list->cards()->card(row).actions.first().icon == u"emailOff";
        },
        test::scaledMs()));
    const SupportCard &anna = list->cards()->card(list->cards()->rowOfKey(kAnna));
    EXPECT_EQ(anna.actions.first().color, QColor(0xFF, 0xC1, 0x07));
    EXPECT_TRUE(anna.subtitle.endsWith(u"Excluded from mailing list and broadcasts"));
    const SupportCard &aaron = list->cards()->card(list->cards()->rowOfKey(kCara));
    EXPECT_FALSE(aaron.subtitle.contains(u"Excluded"));

    // A refused change keeps the value and says so.
    backend->excludeGate.reset();
    backend->excludeError = QStringLiteral("42501: not a supporter");
    clickAction(list, kBen, QStringLiteral("exclude"));
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    // Looks at the state and not at the card, so a value that was changed but not yet drawn would
    // be noticed.
    const auto ben = std::find_if(screen->state().users.cbegin(), screen->state().users.cend(), [](const auto &u) {
        return u.id == kBen;
    });
    ASSERT_NE(ben, screen->state().users.cend());
    EXPECT_FALSE(ben->supportExcluded);
}

TEST_F(SupportScreenTest, DeletingAUserAsksThenReloadsOrSaysWhyTheAccountStays)
{
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    settle();
    SupportCardList *list = screen->usersList();

    // Protected: the row stays.
    backend->deleteError = QStringLiteral("P0001: USER_PROTECTED");
    clickAction(list, kBen, QStringLiteral("delete"));
    AppDialog *question = test::waitForDialogShowing(
        {QStringLiteral("Delete entry"),
         QStringLiteral("Ben (ben@x.de)\n\nPermanently delete this user? All cruises created by this user will be "
                        "deleted as well.")});
    press(question, QStringLiteral("yes"));
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"), QStringLiteral("This account is protected and cannot be deleted.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    EXPECT_GE(list->cards()->rowOfKey(kBen), 0);

    // Cancelled: nothing is sent.
    backend->deleteError.reset();
    // Already 1 here, because the refused request was recorded as well.
    const int sent = static_cast<int>(backend->deletions.size());
    clickAction(list, kBen, QStringLiteral("delete"));
    press(test::waitForDialogTitled(QStringLiteral("Delete entry")), QStringLiteral("cancel"));
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_EQ(backend->deletions.size(), sent);

    // Confirmed: gone, and the whole page loads again.
    const int loads = backend->userLoads;
    clickAction(list, kBen, QStringLiteral("delete"));
    press(test::waitForDialogTitled(QStringLiteral("Delete entry")), QStringLiteral("yes"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this, loads] {
            // The counter rises when the load starts, so the row count is needed too, to know that
            // the answer has arrived: three users less Ben leaves 2.
            return backend->userLoads > loads && screen->shownUsers().size() == 2;
        },
        test::scaledMs()));
    EXPECT_EQ(list->cards()->rowOfKey(kBen), -1);
}

TEST_F(SupportScreenTest, MessagingAUserOpensTheirSupportConversationWhichTheChatTabListsAfterwards)
{
    // Replaces the fixture's conversation, so that the one counted later can only come from
    // messaging Ben.
    backend->conversations = QList<ChatMessage>{};
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    settle();
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 0 Chat");
    clickAction(screen->usersList(), kBen, QStringLiteral("message"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // Reached only if the page reloads its chat list after the conversation closes,
            // because the scripted open adds the message to the backend and not to the page.
            return screen->chatSummary()->text() == u"Total: 1 Chat";
        },
        test::scaledMs()));
    ASSERT_EQ(backend->opened.size(), 1);
    const ChatConversationRequest &request = backend->opened.first();
    // Must be the same id that supportMessage uses for this pair, or the reloaded list would show
    // a different conversation from the one opened.
    EXPECT_EQ(request.conversationId, supportConversationId(kMe, kBen));
    EXPECT_EQ(request.scope, ChatScope::direct);
    EXPECT_FALSE(request.cruise.has_value());
    EXPECT_EQ(request.title, u"Ben");
    EXPECT_EQ(request.peerUserId, kBen);
}

TEST_F(SupportScreenTest, AnUnreadConversationIsMarkedAndOpeningItReloadsTheList)
{
    // Marked before the page is opened, so the first load already has to show the mark on the tab
    // and on the card.
    markConversationUnread(supportConversationId(kMe, kAnna));
    open();
    EXPECT_TRUE(screen->chatTabDotShown());
    SupportCardList *list = screen->chatList();
    const SupportCard &card = list->cards()->card(0);
    EXPECT_TRUE(card.dot);
    EXPECT_TRUE(card.titleBold);
    EXPECT_EQ(card.iconColor, QColor(0xFF, 0xC1, 0x07));
    // Date and preview of the newest message. It came from Anna, so there is no "You: " in front.
    EXPECT_EQ(card.subtitle, u"03.05.2026 14:05\nHi");

    const int loads = backend->conversationLoads;
    // The keyboard way to open a conversation: the list needs the focus and a current row for
    // Return to act on.
    list->setFocus();
    list->setCurrentIndex(list->cards()->index(0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [this, loads] {
            // The opening alone is not enough: the list must also load again afterwards, so both
            // are awaited.
            return backend->opened.size() == 1 && backend->conversationLoads > loads;
        },
        test::scaledMs()));
    EXPECT_EQ(backend->opened.first().title, u"Anna");
    EXPECT_EQ(backend->opened.first().peerUserId, kAnna);
}

TEST_F(SupportScreenTest, AnAnswerThatArrivesAfterThePageClosedChangesAndShowsNothing)
{
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    settle();
    backend->excludeGate = std::make_shared<Completion<bool>>();
    // The late answer is a refusal, the outcome that shows a dialog while the page is open. A
    // success would show no dialog in either case and prove less.
    backend->excludeError = QStringLiteral("network down");
    clickAction(screen->usersList(), kAnna, QStringLiteral("exclude"));
    ASSERT_EQ(backend->exclusions.size(), 1);
    root->navigator()->remove(page);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // Removing the page may not destroy it at once. The answer is released only after the
            // pointer has cleared, so it really meets a page that no longer exists.
            return screen.isNull();
        },
        test::scaledMs()));
    // Resumes the waiting request, which then throws. Its coroutine holds its own share of the
    // script, so this works without the page.
    backend->excludeGate->complete(true);
    // Gives a wrongly shown dialog time to appear before its absence is checked.
    settle();
    EXPECT_EQ(test::shownDialog(), nullptr);
}

} // namespace
} // namespace velmar::support_console_test
