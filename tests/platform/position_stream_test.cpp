// The shared position stream: one source for all subscribers, fixes with speed and course, errors that keep
// the subscription, the end of the source with the last subscriber, and one best position within a time-out.
#include "platform/position/position_stream.h"

#include "platform/settings/settings_store.h"
#include "support/position_fixtures.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGeoCoordinate>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace velmar
{
namespace
{

// What one subscriber heard.
struct StreamHeard {
    // Kept in order of arrival, so tests can check sequence as well as number.
    QList<PositionFix> fixes;
    QStringList errors;
};

// The stream is shared by the whole process, so each test must leave it without subscribers and
// without a source.
class PositionStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { test::useScriptedPositionSources(); }

    void TearDown() override
    {
        // Subscriptions end first, while the objects their callbacks write into still exist.
        for (BroadcastSubscription &subscription : subscriptions) {
            subscription.cancel();
        }
        setPositionSourceFactory(nullptr);
        // One turn of the event loop lets the stopped source be deleted before the next test
        // begins.
        QTest::qWait(0);
    }

    // Subscribes and returns the record that the callbacks fill. Subscriptions are stored in call
    // order, so the first follower is subscriptions[0]. Without a context, a subscription lasts
    // until it is cancelled.
    StreamHeard &follow(QObject *context = nullptr)
    {
        heard.push_back(std::make_unique<StreamHeard>());
        // The callbacks keep this plain pointer, so the record must stay at its address for the
        // rest of the test.
        StreamHeard *into = heard.back().get();
        subscriptions.append(PositionStream::listen(
            *settings,
            context,
            [into](const PositionFix &fix) {
                into->fixes.append(fix);
            },
            [into](const QString &error) {
                into->errors.append(error);
            }));
        return *into;
    }

    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    // Held through pointers because the vector may move its elements when it grows, which would
    // break the references returned earlier and the pointers in the callbacks.
    std::vector<std::unique_ptr<StreamHeard>> heard;
    QList<BroadcastSubscription> subscriptions;
};

TEST_F(PositionStreamTest, OneSourceServesEverySubscriberWithSpeedAndCourseWhenGiven)
{
    StreamHeard &map = follow();
    StreamHeard &watch = follow();
    // Two subscribers, yet one source made: the second joined the running one.
    ASSERT_EQ(test::ScriptedPositionSource::made().size(), 1);
    test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
    EXPECT_TRUE(source->isStarted());

    // Latitude, longitude, speed in metres per second and course; the next delivery leaves the
    // last two out.
    source->deliver(54.1, 10.2, 3.5, 87.0);
    source->deliver(54.2, 10.3);
    for (const StreamHeard *one : {&map, &watch}) {
        ASSERT_EQ(one->fixes.size(), 2);
        EXPECT_DOUBLE_EQ(one->fixes[0].latitude, 54.1);
        EXPECT_DOUBLE_EQ(one->fixes[0].longitude, 10.2);
        EXPECT_EQ(one->fixes[0].speedMps, 3.5);
        EXPECT_EQ(one->fixes[0].headingDeg, 87.0);
        EXPECT_TRUE(one->fixes[0].timestamp.isValid());
        // A missing speed or course must arrive as empty, not as 0, which would read as standing
        // still or heading north.
        EXPECT_EQ(one->fixes[1].speedMps, std::nullopt);
        EXPECT_EQ(one->fixes[1].headingDeg, std::nullopt);
    }
}

TEST_F(PositionStreamTest, ErrorsReachTheSubscribersWhoKeepTheirSubscription)
{
    StreamHeard &one = follow();
    test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
    source->fail(QGeoPositionInfoSource::AccessError);
    source->fail(QGeoPositionInfoSource::ClosedError);
    // Delivered after both errors, so its arrival shows that neither of them ended the
    // subscription.
    source->deliver(54.1, 10.2);
    EXPECT_EQ(one.errors,
              QStringList({QStringLiteral("the position source refused access"),
                           QStringLiteral("the position source was closed")}));
    EXPECT_EQ(one.fixes.size(), 1);
}

TEST_F(PositionStreamTest, TheSourceRunsWhileSomeoneFollows)
{
    StreamHeard &first = follow();
    StreamHeard &second = follow();
    // A QPointer turns null when its object is destroyed, which makes the source's end visible
    // further down.
    QPointer<test::ScriptedPositionSource> source = test::ScriptedPositionSource::latest();
    subscriptions[0].cancel();
    source->deliver(54.1, 10.2);
    EXPECT_TRUE(first.fixes.isEmpty());
    EXPECT_EQ(second.fixes.size(), 1);
    EXPECT_TRUE(source->isStarted());

    subscriptions[1].cancel();
    // The count and the running state change at once with the last cancel, while the source object
    // itself is checked after a turn of the event loop.
    EXPECT_EQ(PositionStream::subscriberCount(), 0);
    EXPECT_FALSE(PositionStream::isRunning());
    QTest::qWait(0);
    EXPECT_TRUE(source.isNull());

    // A later subscriber starts a new source.
    StreamHeard &third = follow();
    // The list of made sources also counts the one already deleted, hence 2.
    ASSERT_EQ(test::ScriptedPositionSource::made().size(), 2);
    test::ScriptedPositionSource::latest()->deliver(54.3, 10.4);
    EXPECT_EQ(third.fixes.size(), 1);
}

TEST_F(PositionStreamTest, ASubscriptionEndsWithItsContextAndMayEndItselfWhileHearing)
{
    auto context = std::make_unique<QObject>();
    StreamHeard &bound = follow(context.get());
    StreamHeard &other = follow();
    // The third ends its own subscription at its first fix.
    auto selfEnding = std::make_shared<BroadcastSubscription>();
    int selfHeard = 0;
    *selfEnding = PositionStream::listen(*settings,
                                         nullptr,
                                         [selfEnding, &selfHeard](const PositionFix &) {
                                             // The handle is shared with this callback because it
                                             // gets its value only when listen returns. The cancel
                                             // happens while the stream is still handing out the
                                             // fix, which must not disturb the other subscribers.
                                             ++selfHeard;
                                             selfEnding->cancel();
                                         },
                                         {});
    test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
    source->deliver(54.1, 10.2);
    // Destroying the context is all that ends the bound subscription; nothing cancels it
    // explicitly.
    context.reset();
    source->deliver(54.2, 10.2);
    // The first fix reached three subscribers, the second just the unbound one: counts of 1, 2 and
    // 1, with one subscription left.
    EXPECT_EQ(bound.fixes.size(), 1);
    EXPECT_EQ(other.fixes.size(), 2);
    EXPECT_EQ(selfHeard, 1);
    EXPECT_EQ(PositionStream::subscriberCount(), 1);
}

TEST_F(PositionStreamTest, WithoutASourceTheSubscriberHearsOneError)
{
    setPositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * {
        return nullptr;
    });
    StreamHeard &one = follow();
    // The error must not arrive inside listen, before the caller holds its subscription; it comes
    // with the next turn of the event loop.
    EXPECT_TRUE(one.errors.isEmpty());
    QTest::qWait(0);
    EXPECT_EQ(one.errors, QStringList{QStringLiteral("no position source is available")});
    EXPECT_FALSE(PositionStream::isRunning());
}

TEST_F(PositionStreamTest, AReplayedNmeaLogFeedsTheStream)
{
    // SetUp installed scripted sources, which would be used instead of the log named in the
    // settings.
    setPositionSourceFactory(nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("track.nmea"));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // Three sentences one second apart, each with speed in knots and course; just the first fix is
    // checked.
    log.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
              "$GPRMC,123520,A,4807.040,N,01131.000,E,022.4,084.4,230394,003.1,W*6F\r\n"
              "$GPRMC,123521,A,4807.042,N,01131.000,E,022.4,084.4,230394,003.1,W*6C\r\n");
    log.close();
    test::runTask([](SettingsStore *settings, QString path) -> QCoro::Task<> {
        co_await settings->setString(QString(kPositionNmeaLogKey), path);
    }(settings.get(), path));

    StreamHeard &one = follow();
    // The replay delivers through the event loop, so the test has to keep it turning; the wait
    // ends with the first fix.
    ASSERT_TRUE(QTest::qWaitFor(
        [&one] {
            return !one.fixes.isEmpty();
        },
        int(test::scaled(std::chrono::seconds(5)).count())));
    EXPECT_NEAR(one.fixes[0].latitude, 48.1173, 1e-6);
    EXPECT_NEAR(one.fixes[0].longitude, 11.516667, 1e-6);
    ASSERT_TRUE(one.fixes[0].speedMps.has_value());
    // The log gives knots: 22.4 * 1852 / 3600 is about 11.524 metres per second.
    EXPECT_NEAR(*one.fixes[0].speedMps, 22.4 * 1852.0 / 3600.0, 1e-3);
    EXPECT_EQ(one.fixes[0].headingDeg, 84.4);
}

// One best position within a time-out: what arrives, what is raised.
TEST_F(PositionStreamTest, CurrentPositionBest)
{
    struct Outcome {
        std::optional<PositionFix> fix;
        std::optional<PositionFailure> failure;
    };

    // Runs one request against whichever source factory is set at that moment, so the three parts
    // below differ in factory and time-out alone.
    const auto ask = [this](std::chrono::milliseconds timeout) {
        Outcome outcome;
        test::runTask([](SettingsStore *settings, std::chrono::milliseconds timeout, Outcome *out) -> QCoro::Task<> {
            try {
                out->fix = co_await currentPositionBest(*settings, timeout);
            } catch (const PositionCaptureError &error) {
                out->failure = error.failure();
            }
        }(settings.get(), timeout, &outcome));
        return outcome;
    };

    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        auto *source = new test::ScriptedPositionSource(parent);
        // The prepared answer carries a speed but no course; it is what the source gives to a
        // single request.
        QGeoPositionInfo answer = test::positionInfoAt(43.5, 16.4);
        answer.setAttribute(QGeoPositionInfo::GroundSpeed, 2.0);
        source->requestAnswer = answer;
        return source;
    });
    Outcome answered = ask(std::chrono::seconds(5));
    ASSERT_TRUE(answered.fix.has_value());
    EXPECT_DOUBLE_EQ(answered.fix->latitude, 43.5);
    EXPECT_EQ(answered.fix->speedMps, 2.0);

    // A source that stays silent: the time-out ends the wait.
    test::useScriptedPositionSources();
    QElapsedTimer waited;
    waited.start();
    // With 100 milliseconds allowed, the wide limit of 5000 below tolerates a slow machine and
    // still catches a wait that ignores the time-out.
    const Outcome silent = ask(std::chrono::milliseconds(100));
    EXPECT_EQ(silent.failure, PositionFailure::platformError);
    EXPECT_LT(waited.elapsed(), 5000);

    setPositionSourceFactory([](QObject *) -> QGeoPositionInfoSource * {
        return nullptr;
    });
    // A missing source is told apart from a silent one: serviceDisabled here, platformError after
    // the time-out above.
    EXPECT_EQ(ask(std::chrono::seconds(1)).failure, PositionFailure::serviceDisabled);
}

} // namespace
} // namespace velmar
