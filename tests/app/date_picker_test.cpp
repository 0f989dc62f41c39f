// The date picker's calendar: the year typed into its header and the whole month in view.
#include "app/widgets/date_picker.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/theme.h"
#include "app/widgets/dialogs.h"
#include "platform/async/async.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

class DatePicker : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 760);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Opens the calendar on `initial`; the answer lands in `answer` once it closes.
    AppDialog *open(QDate initial)
    {
        answered = false;
        answer.reset();
        DatePickRequest request;
        request.initial = initial;
        request.first = QDate(2000, 1, 1);
        request.last = QDate(2040, 12, 31);
        request.title = QStringLiteral("Date");
        startDetached([](QWidget *context, DatePickRequest request, DatePicker *test) -> QCoro::Task<> {
            auto ask = pickDate(context, request);
            test->answer = co_await std::move(ask);
            test->answered = true;
        }(window.get(), request, this));
        QTest::qWait(5);
        const QList<AppDialog *> shown = openDialogs();
        return shown.isEmpty() ? nullptr : shown.last();
    }

    bool waitForAnswer()
    {
        return QTest::qWaitFor(
            [this] {
                return answered;
            },
            test::scaledMs());
    }

    std::unique_ptr<QWidget> window;
    bool answered = false;
    std::optional<QDate> answer;
};

// The year is typed into the header's field (opened by a click on the year) and OK pressed, with or without
// leaving the field with Enter first: OK takes the chosen day in the typed year, at the first click.
TEST_F(DatePicker, OkTakesTheYearTypedIntoTheHeader)
{
    const struct {
        const char *name;
        QDate initial;
        QString typed;
        bool enterFirst;
        QDate expected;
    } cases[] = {
        {"OK straight after typing", QDate(2024, 5, 17), QStringLiteral("2031"), false, QDate(2031, 5, 17)},
        {"Enter, then OK", QDate(2024, 5, 17), QStringLiteral("2019"), true, QDate(2019, 5, 17)},
        {"29 February into a common year", QDate(2024, 2, 29), QStringLiteral("2025"), false, QDate(2025, 2, 28)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppDialog *dialog = open(c.initial);
        ASSERT_NE(dialog, nullptr);
        auto *calendar = dialog->findChild<QCalendarWidget *>(QStringLiteral("datePickerCalendar"));
        auto *yearButton = dialog->findChild<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
        auto *yearField = dialog->findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton"));
        ASSERT_NE(calendar, nullptr);
        ASSERT_NE(yearButton, nullptr);
        ASSERT_NE(yearField, nullptr);
        ASSERT_NE(ok, nullptr);

        QTest::mouseClick(yearButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [yearField] {
                return yearField->isVisible() && yearField->hasFocus();
            },
            test::scaledMs()));
        yearField->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), c.typed);
        if (c.enterFirst) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(calendar->selectedDate(), c.expected) << "the chosen day follows the typed year";
        }
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_EQ(answer, std::optional<QDate>(c.expected));
    }
}

// Every week of a month of six rows is in view, light and dark, in a wide and in the narrowest window: no
// scroll bar cuts the calendar.
TEST_F(DatePicker, TheWholeMonthIsInView)
{
    const struct {
        Brightness brightness;
        QSize window;
    } cases[] = {
        {Brightness::light, QSize(900, 760)},
        {Brightness::dark, QSize(900, 760)},
        {Brightness::light, QSize(390, 600)},
        {Brightness::dark, QSize(390, 600)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.brightness == Brightness::dark ? "dark " : "light ") << c.window.width()
                                        << " px wide");
        applyAppTheme(buildAppTheme(c.brightness));
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, c.brightness);
        window->resize(c.window);
        // March 2025 starts on a Saturday and spans six weeks from Monday on.
        AppDialog *dialog = open(QDate(2025, 3, 31));
        ASSERT_NE(dialog, nullptr);
        QTest::qWait(20);
        auto *view = dialog->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
        ASSERT_NE(view, nullptr);
        for (const QScrollBar *bar : {dialog->contentBox()->verticalScrollBar(),
                                      dialog->contentBox()->horizontalScrollBar(),
                                      view->verticalScrollBar(),
                                      view->horizontalScrollBar()}) {
            EXPECT_EQ(bar->maximum(), 0);
        }
        // The header row and six weeks.
        const int rows = view->model()->rowCount();
        EXPECT_EQ(rows, 7);
        EXPECT_GE(view->rowViewportPosition(0), 0);
        EXPECT_LE(view->rowViewportPosition(rows - 1) + view->rowHeight(rows - 1), view->viewport()->height());
        const int columns = view->model()->columnCount();
        EXPECT_LE(view->columnViewportPosition(columns - 1) + view->columnWidth(columns - 1),
                  view->viewport()->width());
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_FALSE(answer.has_value());
    }
}

} // namespace
} // namespace velmar
