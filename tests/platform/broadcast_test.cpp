/*
 * Checks that items added to a BroadcastController reach its listeners from the event loop and not
 * from inside add(). The tests register callbacks that record what they hear, add items, then call
 * drainEvents() and compare the records. Between adding and draining they cancel a subscription,
 * destroy a context object or destroy the controller, to show that items already queued are then
 * withheld.
 */
#include "platform/async/broadcast.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace velmar
{
namespace
{

// Two passes, so that work queued by a handler during the first still gets a turn.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(Broadcast, DeliversLaterToTheListenersPresentWhenAdded)
{
    BroadcastController<int> controller;
    std::vector<int> first;
    std::vector<int> late;
    BroadcastSubscription one = controller.listen(nullptr, [&](const int &v) {
        first.push_back(v);
    });
    controller.add(1);
    EXPECT_TRUE(first.empty()) << "delivery waits until the adding code has returned";
    // Joins after add(1) but before its delivery, so the receivers are those present at the time
    // of add().
    BroadcastSubscription two = controller.listen(nullptr, [&](const int &v) {
        late.push_back(v);
    });
    drainEvents();
    EXPECT_EQ(first, std::vector<int>{1});
    EXPECT_TRUE(late.empty()) << "nothing is replayed to a later listener";

    controller.add(2);
    // Item 2 was queued while this listener was still active, so the cancellation has to count at
    // delivery time.
    one.cancel();
    drainEvents();
    EXPECT_EQ(first, std::vector<int>{1}) << "a cancelled listener gets no pending item";
    EXPECT_EQ(late, std::vector<int>{2});
    EXPECT_EQ(controller.listenerCount(), 1);
}

TEST(Broadcast, ContextEndsTheSubscriptionAndStreamsShareTheController)
{
    BroadcastController<QString> controller;
    const BroadcastStream<QString> a(&controller);
    const BroadcastStream<QString> b(&controller);
    EXPECT_EQ(a, b);
    int calls = 0;
    auto context = std::make_unique<QObject>();
    // The returned subscription is dropped, here and for `b`, which does not end the listening:
    // `b` still hears "x" below.
    a.listen(context.get(), [&](const QString &) {
        ++calls;
    });
    b.listen(nullptr, [&](const QString &) {
        ++calls;
    });
    controller.add(QStringLiteral("x"));
    context.reset();
    drainEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(controller.listenerCount(), 1);

    // A listener that cancels itself while running does not disturb the others.
    BroadcastSubscription self;
    int selfCalls = 0;
    // The lambda reaches `self` by reference, so `self` is declared before it. Both "y" and "z"
    // are queued before it runs: it hears "y" alone, while the listener from `b` hears both,
    // taking `calls` from 1 to 3.
    self = controller.listen(nullptr, [&](const QString &) {
        ++selfCalls;
        self.cancel();
    });
    controller.add(QStringLiteral("y"));
    controller.add(QStringLiteral("z"));
    drainEvents();
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(calls, 3);
}

TEST(Broadcast, AReloadNoticeReachesTheListenersThatHandleItInOrderWithTheItems)
{
    BroadcastController<int> controller;
    QStringList heard;
    BroadcastSubscription handles = controller.listen(
        nullptr,
        [&](const int &v) {
            heard << QString::number(v);
        },
        [&] {
            heard << QStringLiteral("reload");
        });
    int itemsOnly = 0;
    BroadcastSubscription ignores = controller.listen(nullptr, [&](const int &) {
        ++itemsOnly;
    });
    controller.add(1);
    controller.addReload();
    controller.add(2);
    EXPECT_TRUE(heard.isEmpty()) << "delivery waits until the adding code has returned";
    drainEvents();
    EXPECT_EQ(heard, (QStringList{"1", "reload", "2"}));
    EXPECT_EQ(itemsOnly, 2) << "a listener without a reload handler is passed by";

    controller.addReload();
    handles.cancel();
    drainEvents();
    EXPECT_EQ(heard.size(), 3) << "a cancelled listener gets no pending reload";
}

TEST(Broadcast, ControllerGoneBeforeDelivery)
{
    int calls = 0;
    {
        BroadcastController<int> controller;
        controller.listen(nullptr, [&](const int &) {
            ++calls;
        });
        // Still queued when the controller goes. `calls` lives outside the block, so a stray
        // delivery would be counted.
        controller.add(7);
    }
    drainEvents();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace velmar
