// Keep-awake requests are counted: the display is inhibited from the first request to the release of the last.
#include "platform/ui/keep_awake.h"

#include <gtest/gtest.h>

#include <QList>

#include <optional>

namespace velmar
{
namespace
{

class KeepAwake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KeepAwakeRequest::activeCount(), 0);
        KeepAwakeRequest::setHookForTests([this](bool on) {
            switches.append(on);
        });
    }

    void TearDown() override { KeepAwakeRequest::setHookForTests({}); }

    QList<bool> switches;
};

TEST_F(KeepAwake, OnlyTheFirstAndTheLastRequestSwitch)
{
    {
        KeepAwakeRequest startup;
        std::optional<KeepAwakeRequest> watch;
        watch.emplace();
        EXPECT_EQ(switches, QList<bool>{true});
        EXPECT_EQ(KeepAwakeRequest::activeCount(), 2);

        // The page closes: only its own request goes.
        {
            KeepAwakeRequest page;
            EXPECT_EQ(KeepAwakeRequest::activeCount(), 3);
        }
        watch.reset();
        EXPECT_EQ(KeepAwakeRequest::activeCount(), 1);
        EXPECT_EQ(switches, QList<bool>{true});
    }
    EXPECT_EQ(switches, (QList<bool>{true, false}));
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 0);

    KeepAwakeRequest again;
    EXPECT_EQ(switches, (QList<bool>{true, false, true}));
}

TEST_F(KeepAwake, AMovedOrReleasedRequestCountsOnce)
{
    KeepAwakeRequest first;
    KeepAwakeRequest moved(std::move(first));
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(moved.isHeld());
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 1);

    KeepAwakeRequest other;
    other = std::move(moved); // the request it held goes, the moved one stays
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 1);

    other.release();
    other.release();
    first.release();
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 0);
    EXPECT_EQ(switches, (QList<bool>{true, false}));
}

} // namespace
} // namespace velmar
