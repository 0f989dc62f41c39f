// The support console of a large installation: 20,000 users, 50,000 cruises and 2,000 support conversations.
// Two figures: one keystroke in the search field (the Chat and Users tabs filtered, the users sorted, the
// summaries with their brand breakdown, and the shown rows with their cruise counts repainted), and applying a
// full load (the six answers taken over, the cruise counts built, both tabs filtered and repainted).
#include "app/app_state.h"
#include "app/assets.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_screen.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QStandardPaths>

#include <memory>
#include <random>

namespace
{

using namespace velmar;

// The three sizes depend on each other. benchCruises draws its creators below kUsers, and
// benchConversations uses every seventh user as a peer, up to 1999 * 7 = 13993, so kUsers must
// stay above that for each peer to exist.
constexpr int kUsers = 20000;
constexpr int kCruises = 50000;
constexpr int kConversations = 2000;
// The conversation ids and a third of the messages are built with this id, and main sets the same
// id as the signed-in user.
const QString kMe = QStringLiteral("supporter-0");

const QStringList &firstNames()
{
    static const QStringList names{QStringLiteral("Anna"),
                                   QStringLiteral("Marko"),
                                   QStringLiteral("Chiara"),
                                   QStringLiteral("Jonas"),
                                   QStringLiteral("Lucía"),
                                   QStringLiteral("Pierre"),
                                   QStringLiteral("Ivana"),
                                   QStringLiteral("Tom")};
    return names;
}

// The fixed seed gives the same rows in every run. One generator serves all fields, so adding,
// removing or moving a draw changes every value drawn after it.
QList<SupportUserRow> benchUsers()
{
    std::mt19937 random(11);
    QList<SupportUserRow> users;
    users.reserve(kUsers);
    // The empty string stands beside the two brands, so about a third of the users have no brand.
    const QStringList brands{QStringLiteral("velmar"), QStringLiteral("seaways"), QString()};
    const QStringList platforms{QStringLiteral("linux"), QStringLiteral("windows"), QStringLiteral("macos")};
    for (int i = 0; i < kUsers; ++i) {
        SupportUserRow row;
        row.id = QStringLiteral("user-%1").arg(i);
        row.name = firstNames().at(int(random() % firstNames().size())) + QStringLiteral(" Sailor%1").arg(i);
        row.email = QStringLiteral("sailor%1@example.org").arg(i);
        row.lastAppBrand = brands.at(int(random() % brands.size()));
        row.lastAppPlatform = platforms.at(int(random() % platforms.size()));
        row.lastAppVersion = QStringLiteral("1.%1.%2+%3").arg(random() % 12).arg(random() % 10).arg(random() % 90);
        // 80,000,000 seconds are about 926 days, so accounts start between January 2023 and July
        // 2025, before the earliest sign-in time set below.
        row.createdAt = QDateTime(QDate(2023, 1, 1), QTime(8, 0)).addSecs(qint64(random() % 80000000));
        // Users 0, 7, 14 and so on keep an invalid sign-in time, 2,858 in all. The peers of
        // benchConversations are multiples of seven too, so they all belong to this group.
        if (i % 7 != 0) {
            row.lastSignInAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(qint64(random() % 10000000));
        }
        // One user in fifty is excluded, 400 of 20,000.
        row.supportExcluded = i % 50 == 0;
        users.append(row);
    }
    return users;
}

QList<SupportCruiseRow> benchCruises()
{
    std::mt19937 random(13);
    QList<SupportCruiseRow> cruises;
    cruises.reserve(kCruises);
    for (int i = 0; i < kCruises; ++i) {
        SupportCruiseRow row;
        row.id = QStringLiteral("cruise-%1").arg(i);
        row.name = QStringLiteral("Cruise %1").arg(i);
        // The address has the same form as in benchUsers and a number below kUsers, so each cruise
        // belongs to a generated user, on average 2.5 cruises per user.
        row.creatorEmail = QStringLiteral("sailor%1@example.org").arg(random() % kUsers);
        cruises.append(row);
    }
    return cruises;
}

// Makes one message per conversation, newest first: each is ten minutes older than the one before,
// which spreads 2,000 messages over almost 14 days.
QList<ChatMessage> benchConversations()
{
    QList<ChatMessage> messages;
    messages.reserve(kConversations);
    for (int i = 0; i < kConversations; ++i) {
        ChatMessage m;
        const QString peer = QStringLiteral("user-%1").arg(i * 7);
        m.id = QStringLiteral("message-%1").arg(i);
        m.cruisesId = QStringLiteral("support");
        m.scope = ChatScope::direct;
        m.conversationId = supportConversationId(kMe, peer);
        m.senderId = i % 3 == 0 ? kMe : peer;
        m.senderName = QStringLiteral("Sailor%1").arg(i * 7);
        m.text = QStringLiteral("The logbook export of cruise %1 stops after day three.").arg(i);
        m.createdAt = QDateTime(QDate(2026, 6, 1), QTime(8, 0)).addSecs(-qint64(i) * 600);
        messages.append(m);
    }
    return messages;
}

// The member initialisers build the whole data set once. The field loads counts the calls of
// loadUsers and is never reset, so its readers compare it with a value taken earlier.
struct BenchData {
    QList<SupportUserRow> users = benchUsers();
    QList<SupportCruiseRow> cruises = benchCruises();
    QList<ChatMessage> conversations = benchConversations();
    int loads = 0;
};

// The set is built on the first call. Both benchmarks call this before their loops, which keeps
// the generation out of the measured time.
BenchData &data()
{
    static BenchData instance;
    return instance;
}

// The loaders finish without suspending. They capture nothing and reach the rows through data(),
// so no coroutine depends on a lambda object that may be gone by then.
SupportConsoleServices benchServices()
{
    SupportConsoleServices services;
    services.loadUsers = []() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        // This is the one loader that counts, so a full load raises the counter by one.
        ++data().loads;
        // QList shares its storage between copies, so this costs a reference count until one side
        // changes its list.
        QList<SupportUserRow> copy = data().users;
        co_return copy;
    };
    services.loadCruises = []() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        QList<SupportCruiseRow> copy = data().cruises;
        co_return copy;
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        co_return QList<SupportAccessGrant>{};
    };
    services.loadPolicies = []() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        // An empty list inside the optional means an answer without policies, as opposed to no
        // answer.
        co_return QList<AppVersionPolicy>{};
    };
    services.loadConversations = []() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        QList<ChatMessage> copy = data().conversations;
        co_return copy;
    };
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>();
    };
    return services;
}

// Runs events until the page has applied `loads` full loads; false after 20 s.
bool waitLoads(int loads)
{
    const QDeadlineTimer deadline(20000);
    // The counter rises as soon as loadUsers is called. The extra round of events after the loop
    // lets the rest of the load run before the caller looks at the screen.
    while (data().loads < loads && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QApplication::processEvents();
    return data().loads >= loads;
}

// Nothing here calls loadAll: the callers wait with waitLoads for the load the screen starts
// itself. The Users tab is selected because its list is what the benchmarks repaint.
std::unique_ptr<SupportScreen> shownConsole()
{
    auto screen = std::make_unique<SupportScreen>(benchServices());
    screen->resize(1280, 800);
    screen->show();
    screen->setCurrentTab(SupportScreen::usersTab);
    return screen;
}

void BM_SupportSearchKeystroke(benchmark::State &state)
{
    data();
    // Taken before the screen exists, so that its first load is seen as before + 1 even when an
    // earlier benchmark has already raised the counter.
    const int before = data().loads;
    auto screen = shownConsole();
    if (!waitLoads(before + 1) || !screen->state().loaded) {
        state.SkipWithError("the console did not load");
        return;
    }
    // Typing, deleting, another word and clearing. Neighbouring entries differ, also from the last
    // back to the first, because QLineEdit reports no change for an equal text. By the generated
    // addresses "sailor1" fits 11,111 users and "sailor12" 1,111. Forty iterations go through the
    // list four times.
    const QStringList typed{QStringLiteral("s"),
                            QStringLiteral("sa"),
                            QStringLiteral("sai"),
                            QStringLiteral("sail"),
                            QStringLiteral("sailor1"),
                            QStringLiteral("sailor12"),
                            QStringLiteral("sailor1"),
                            QStringLiteral("sail"),
                            QStringLiteral("linux"),
                            QString()};
    qsizetype at = 0;
    for (auto _ : state) {
        screen->searchField()->setText(typed.at(at));
        // repaint() paints before it returns, so the painting falls inside the iteration; update()
        // would only queue it.
        screen->usersList()->viewport()->repaint();
        at = (at + 1) % typed.size();
    }
    state.counters["users"] = double(kUsers);
}

void BM_SupportFullLoadApplied(benchmark::State &state)
{
    data();
    const int before = data().loads;
    auto screen = shownConsole();
    if (!waitLoads(before + 1)) {
        state.SkipWithError("the console did not load");
        return;
    }
    for (auto _ : state) {
        const int loads = data().loads;
        auto load = screen->loadAll();
        // The scripted answers are ready at once: the load has ended when the call returns.
        if (data().loads != loads + 1 || !load.isReady()) {
            state.SkipWithError("the load did not end at once");
            break;
        }
        screen->usersList()->viewport()->repaint();
    }
}

BENCHMARK(BM_SupportSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SupportFullLoadApplied)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is built, so this must come first. A value already
    // set from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Test mode moves the standard locations to separate folders, away from the user's own
    // settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    velmar::initAssets();
    velmar::AppState &appState = velmar::AppState::instance();
    appState.texts.fill(velmar::AppLanguages::en);
    appState.user.id = kMe;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
