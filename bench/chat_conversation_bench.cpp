// The crew chat of a long cruise: a conversation of 10,000 messages of six crew members, one in twelve with a
// web or mail address. Three figures: opening it (rows read, link runs made, every row measured, the end
// shown and the first frame painted offscreen); one live message appended from the stream, with its scroll
// to the end and the repaint; and the link runs of typical messages alone, on one core.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/link_text.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_message_list.h"
#include "platform/async/async.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <memory>
#include <random>

namespace
{

using velmar::ChatMessage;

// Opens the chat screen on a generated history and feeds it further messages, with services that
// answer at once, so the figures hold the work of the screen and not of a backend. benchServices
// hands over the stored history and a stream on the benchmark's own controller; waitLoaded runs
// the event loop until the screen has taken the history in. The controller is declared before the
// screen because the screen's stream points to it. The link benchmark needs no screen and calls
// linkTextSpans directly.
constexpr int kMessages = 10000;
// Fixes the passes of the append benchmark, so that each run ends with the same list length of
// 10,100 messages.
constexpr int kLive = 100;
// Shared by messages and request, so that what is loaded belongs to the conversation opened.
const QString kConversation = QStringLiteral("group:bench-cruise");

const QStringList &phrases()
{
    static const QStringList list{
        QStringLiteral("Good morning!"),
        QStringLiteral("We leave at 10, please be on board by 9:30."),
        QStringLiteral("Who takes the first watch tonight?"),
        QStringLiteral("Bread, tomatoes and two packs of coffee, anything else?"),
        QStringLiteral("Wind picks up after noon, reef early."),
        QStringLiteral("Anchored in the bay, water is 24 degrees 🌊"),
        QStringLiteral("Fuel dock closes at 18:00. I'll fill the jerrycans on the way back, then we can go."),
        QStringLiteral("ok"),
        QStringLiteral("Thanks!"),
        QStringLiteral("Dinner at the konoba?\nThey have a table for six at 20:00."),
        QStringLiteral("Photos are in the gallery."),
    };
    return list;
}

const QStringList &linkPhrases()
{
    static const QStringList list{
        QStringLiteral("Berth booked, see www.marina-example.hr/berths/12."),
        QStringLiteral("Forecast: https://example.org/forecast?area=adriatic (updated hourly)"),
        QStringLiteral("Send the crew list to office@marina-example.hr, please."),
    };
    return list;
}

ChatMessage benchMessage(int index)
{
    // Kept between calls, so a text depends on the calls before and not on the index alone. The
    // history is made first and once, which gives the same messages on each run.
    static std::mt19937 random(7);
    ChatMessage message;
    message.id = QStringLiteral("bench-%1").arg(index);
    message.conversationId = kConversation;
    message.cruisesId = QStringLiteral("bench-cruise");
    const int sender = index % 6;
    message.senderId = QStringLiteral("member-%1").arg(sender);
    message.senderName = QStringLiteral("Member %1").arg(sender);
    message.text = index % 12 == 5 ? linkPhrases().at(index % linkPhrases().size())
                                   : phrases().at(int(random() % phrases().size()));
    // Times rise by 90 s, so order by time is order by index: message 40 is at 9:00 on the first
    // day, the last of the history at 17:58:30 on 11 July.
    message.createdAt = QDateTime(QDate(2025, 7, 1), QTime(8, 0)).addSecs(qint64(index) * 90);
    // Marks 104 messages of the history as edited and, below, 48 as deleted. Message 0 is both.
    if (index % 97 == 0) {
        message.editedAt = message.createdAt.addSecs(60);
    }
    if (index % 211 == 0) {
        message.deleted = true;
        message.text.clear();
    }
    return message;
}

// Built on the first call and kept, so loading again hands out the same list without new random
// draws.
const QList<ChatMessage> &history()
{
    static const QList<ChatMessage> messages = [] {
        QList<ChatMessage> all;
        all.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            all.append(benchMessage(i));
        }
        return all;
    }();
    return messages;
}

// Takes the list by value, so the coroutine holds its own; QList shares the data, so no messages
// are copied.
QCoro::Task<std::optional<QList<ChatMessage>>> answer(QList<ChatMessage> messages)
{
    co_return messages;
}

QCoro::Task<velmar::BroadcastStream<ChatMessage>> streamOf(velmar::BroadcastController<ChatMessage> *controller)
{
    co_return velmar::BroadcastStream<ChatMessage>(controller);
}

QCoro::Task<> nothing()
{
    co_return;
}

velmar::ChatConversationServices benchServices(velmar::BroadcastController<ChatMessage> *stream)
{
    velmar::ChatConversationServices services;
    services.load = [](QString) {
        return answer(history());
    };
    services.send = [](ChatMessage) {
        return nothing();
    };
    services.stream = [stream] {
        return streamOf(stream);
    };
    services.deleteChatNotifications = [](QString) {
        return nothing();
    };
    services.isSupporter = [] {
        return false;
    };
    return services;
}

velmar::ChatConversationRequest benchRequest()
{
    velmar::ChatConversationRequest request;
    request.conversationId = kConversation;
    request.scope = velmar::ChatScope::group;
    request.title = QStringLiteral("Crew chat");
    return request;
}

// Runs events until the screen has shown its loaded list; false when that took longer than 10 s.
bool waitLoaded(velmar::ChatConversationScreen *screen)
{
    const QDeadlineTimer deadline(10000);
    while (screen->phase() != velmar::ChatConversationScreen::Phase::loaded && !deadline.hasExpired()) {
        // Limited to 5 ms a call, so that a steady flow of events cannot keep the deadline from
        // being tested.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Asks for the phase again, so loading that finishes just at the deadline still counts.
    return screen->phase() == velmar::ChatConversationScreen::Phase::loaded;
}

void BM_ChatOpenFirstFrame(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    // Makes the messages ahead of the clock; otherwise the first pass would include them.
    history();
    velmar::BroadcastController<ChatMessage> stream;
    for (auto _ : state) {
        state.PauseTiming();
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        auto screen = std::make_unique<velmar::ChatConversationScreen>(benchRequest(), benchServices(&stream));
        screen->resize(size);
        screen->show();
        if (!waitLoaded(screen.get())) {
            state.SkipWithError("the conversation did not load");
            break;
        }
        // Paints the whole screen into a pixmap before it returns, so the first frame is inside
        // the measured time without waiting for a paint event.
        const QPixmap frame = screen->grab();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame);
        // The clock has been read by now, so taking down 10,000 rows is not counted; the events
        // this leaves are handled before the next pass.
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(kMessages);
}

// One live message: delivered from the stream, appended, scrolled to and the list repainted.
void BM_ChatAppendLive(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    velmar::BroadcastController<ChatMessage> stream;
    // One screen serves all passes, so the list grows by one row per pass.
    auto screen = std::make_unique<velmar::ChatConversationScreen>(benchRequest(), benchServices(&stream));
    screen->resize(size);
    screen->show();
    if (!waitLoaded(screen.get())) {
        state.SkipWithError("the conversation did not load");
        return;
    }
    (void)screen->grab();
    // Continues after the history, so ids stay unique and the messages are the newest. The 100
    // passes cover 18:00 to 20:28:30 on 11 July, so no change of day falls among them.
    int next = kMessages;
    for (auto _ : state) {
        state.PauseTiming();
        QApplication::processEvents();
        const int before = screen->list()->model()->rowCount();
        ChatMessage live = benchMessage(next++);
        state.ResumeTiming();
        // Delivery may need the event loop, so events run before the repaint; repaint paints at
        // once and keeps the frame within the timing.
        stream.add(live);
        QApplication::processEvents();
        screen->list()->viewport()->repaint();
        state.PauseTiming();
        // Exactly one new row is expected. Without this test a message that was dropped would look
        // like a fast one.
        if (screen->list()->model()->rowCount() != before + 1) {
            state.SkipWithError("the live message was not appended");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_LinkTextSpans(benchmark::State &state)
{
    // A copy: adding the link texts leaves the shared list as it is. The 14 texts take turns, so 3
    // in 14 have a link, more than in the conversation.
    QStringList texts = phrases();
    texts << linkPhrases();
    qsizetype at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmar::linkTextSpans(texts.at(at)));
        at = (at + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The arguments are width and height, a wide window and a narrow one.
BENCHMARK(BM_ChatOpenFirstFrame)
    ->Args({1280, 800})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_ChatAppendLive)->Args({1280, 800})->Args({420, 760})->Unit(benchmark::kMicrosecond)->Iterations(kLive);
BENCHMARK(BM_LinkTextSpans)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // A style that comes with Qt, so that row sizes and painting do not depend on the desktop's
    // own style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    velmar::initAssets();
    velmar::AppState &appState = velmar::AppState::instance();
    appState.texts.fill(velmar::AppLanguages::en);
    // One of the six senders: messages whose index leaves 3 when divided by 6 carry the user's own
    // id.
    appState.user.id = QStringLiteral("member-3");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
