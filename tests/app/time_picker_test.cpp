// The time picker: hour and minute by keyboard and by its step buttons, cancelling, and the prompter that
// tests script.
#include "app/widgets/time_picker.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/theme.h"
#include "app/widgets/dialogs.h"
#include "platform/async/async.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// A test calls open(), drives the returned dialog with keys or clicks, then calls waitForAnswer()
// before it looks at the answer. Both members are written by a detached coroutine, so they change
// only while the event loop runs.
class TimePicker : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        window->activateWindow();
        // The tests check hasFocus(), which is true only in an active window, so showing the
        // window is not enough.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        // A short turn of the event loop lets deferred deletions run before the base fixture is
        // taken down.
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Opens the picker on `initial`; the answer lands in `answer` once it closes.
    AppDialog *open(QTime initial)
    {
        // Cleared for each opening: a test opens several pickers, and a flag left from the one
        // before would let waitForAnswer() return at once with the old time.
        answered = false;
        answer.reset();
        TimePickRequest request;
        request.initial = initial;
        request.title = QStringLiteral("Time");
        // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
        // parameters in its own frame, while captures would go with the temporary lambda at the
        // end of this statement.
        startDetached([](QWidget *context, TimePickRequest request, TimePicker *test) -> QCoro::Task<> {
            auto ask = pickTime(context, request);
            test->answer = co_await std::move(ask);
            test->answered = true;
        }(window.get(), request, this));
        QTest::qWait(5);
        const QList<AppDialog *> shown = openDialogs();
        // Null when no dialog came up, which is the expected outcome with a prompter installed.
        return shown.isEmpty() ? nullptr : shown.last();
    }

    // Gives false when the wait times out, so the tests assert on it before they read the answer.
    bool waitForAnswer()
    {
        return QTest::qWaitFor([this] {
            return answered;
        });
    }

    std::unique_ptr<QWidget> window;
    bool answered = false;
    // Empty both before an answer and after a cancel; `answered` tells the two apart.
    std::optional<QTime> answer;
};

TEST_F(TimePicker, TheKeyboardPicksHourAndMinute)
{
    const struct {
        const char *label;
        QTime initial;
        std::function<void(QSpinBox *hour, QSpinBox *minute)> keys;
        std::optional<QTime> expected;
    } cases[] = {
        {"digits replace the shown ones, Tab moves on, Enter picks",
         QTime(15, 40),
         [](QSpinBox *hour, QSpinBox *minute) {
             QTest::keyClicks(hour, QStringLiteral("7"));
             QTest::keyClick(hour, Qt::Key_Tab);
             QTest::keyClicks(minute, QStringLiteral("05"));
             QTest::keyClick(minute, Qt::Key_Return);
         },
         QTime(7, 5)},
        {"the arrows wrap round",
         QTime(23, 0),
         [](QSpinBox *hour, QSpinBox *minute) {
             // Each box wraps by itself: 23 goes up to 0 and minute 0 goes down to 59, without a
             // borrow that would take the hour back to 23.
             QTest::keyClick(hour, Qt::Key_Up);
             QTest::keyClick(minute, Qt::Key_Down);
             QTest::keyClick(minute, Qt::Key_Enter);
         },
         QTime(0, 59)},
        {"Escape cancels",
         QTime(9, 30),
         [](QSpinBox *hour, QSpinBox *) {
             QTest::keyClicks(hour, QStringLiteral("11"));
             // The 11 already typed is dropped too: the answer is neither 11:30 nor the initial
             // 9:30.
             QTest::keyClick(hour, Qt::Key_Escape);
         },
         std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        AppDialog *dialog = open(c.initial);
        ASSERT_NE(dialog, nullptr);
        auto *hour = dialog->findChild<QSpinBox *>(QStringLiteral("hourBox"));
        auto *minute = dialog->findChild<QSpinBox *>(QStringLiteral("minuteBox"));
        ASSERT_NE(hour, nullptr);
        ASSERT_NE(minute, nullptr);
        EXPECT_EQ(hour->text(), c.initial.toString(QStringLiteral("HH")));
        EXPECT_EQ(minute->text(), c.initial.toString(QStringLiteral("mm")));
        EXPECT_TRUE(hour->hasFocus()) << "the hour takes the keyboard first";
        c.keys(hour, minute);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_EQ(answer, c.expected);
    }
}

TEST_F(TimePicker, StepButtonsCountAndCancelGivesNothing)
{
    AppDialog *dialog = open(QTime(8, 15));
    ASSERT_NE(dialog, nullptr);
    const QList<QToolButton *> ups = dialog->findChildren<QToolButton *>(QStringLiteral("stepUp"));
    const QList<QToolButton *> downs = dialog->findChildren<QToolButton *>(QStringLiteral("stepDown"));
    ASSERT_EQ(ups.size(), 2);
    ASSERT_EQ(downs.size(), 2);
    // Index 0 is the hour and index 1 the minute: 8 goes up to 9, and 15 goes down twice to 13.
    ups.at(0)->click();
    downs.at(1)->click();
    downs.at(1)->click();
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(answer, QTime(9, 13));

    dialog = open(QTime(8, 15));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(waitForAnswer());
    EXPECT_FALSE(answer.has_value());
}

TEST_F(TimePicker, APrompterAnswersInsteadAndSecondsAreDropped)
{
    std::optional<TimePickRequest> asked;
    setTimePickPrompter([&asked](QWidget *, TimePickRequest request) -> QCoro::Task<std::optional<QTime>> {
        asked = request;
        // The eight seconds are there to be dropped: QTime compares them as well, so 6:07:08 would
        // not equal the expected 6:07.
        co_return QTime(6, 7, 8);
    });
    open(QTime(12, 0));
    ASSERT_TRUE(waitForAnswer());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->initial, QTime(12, 0));
    EXPECT_EQ(asked->title, QStringLiteral("Time"));
    EXPECT_EQ(answer, QTime(6, 7));
    EXPECT_TRUE(openDialogs().isEmpty());
}

} // namespace
} // namespace velmar
