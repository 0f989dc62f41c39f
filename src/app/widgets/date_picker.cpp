#include "app/widgets/date_picker.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"

#include <QCalendarWidget>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

namespace velmar
{
namespace
{

// Moves the chosen day into the year the calendar shows, keeping its day and month (29 February becomes the
// 28th): the page follows a year typed into the header, the chosen day did not, and OK took the old year.
void chooseSameDayInShownYear(QCalendarWidget *calendar)
{
    const QDate chosen = calendar->selectedDate();
    const int year = calendar->yearShown();
    if (!chosen.isValid() || chosen.year() == year) {
        return;
    }
    const int day = qMin(chosen.day(), QDate(year, chosen.month(), 1).daysInMonth());
    calendar->setSelectedDate(
        std::clamp(QDate(year, chosen.month(), day), calendar->minimumDate(), calendar->maximumDate()));
}

DatePickPrompter &datePrompter()
{
    static DatePickPrompter instance;
    return instance;
}

QCoro::Task<std::optional<QDate>> calendarPrompter(QWidget *context, DatePickRequest request)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("datePickerDialog"));
    dialog->setTitle(request.title);
    auto *calendar = new QCalendarWidget();
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setDateRange(request.first, request.last);
    calendar->setSelectedDate(std::clamp(request.initial, request.first, request.last));
    // The header's year field: once it is left (Enter, or a click elsewhere, OK included), the calendar shows
    // the typed year's page first, then the chosen day moves there.
    if (auto *year = calendar->findChild<QSpinBox *>(QStringLiteral("qt_calendar_yearedit"))) {
        QObject::connect(year, &QSpinBox::editingFinished, calendar, [calendar] {
            chooseSameDayInShownYear(calendar);
        });
    }
    // Narrow enough for the smallest window, whose content box is 262 px wide: the days' columns may be
    // narrower than the toolkit's least section.
    calendar->setMinimumSize(250, 260);
    if (auto *days = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"))) {
        days->horizontalHeader()->setMinimumSectionSize(32);
    }
    dialog->setContent(calendar, AppDialog::ContentHeight::content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = dialog->addTextAction(texts.okPick);
    ok->setObjectName(QStringLiteral("okButton"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, calendar] {
        dialog->closeWith(calendar->selectedDate());
    });
    // A double click or Enter on a day picks it.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog](QDate day) {
        dialog->closeWith(day);
    });
    calendar->setFocus();
    const QVariant picked = co_await openDialog(dialog);
    if (!picked.isValid() || !picked.toDate().isValid()) {
        co_return std::nullopt;
    }
    co_return picked.toDate();
}

} // namespace

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, DatePickRequest request)
{
    const DatePickPrompter ask = datePrompter() ? datePrompter() : DatePickPrompter(calendarPrompter);
    auto question = ask(context, request);
    const std::optional<QDate> picked = co_await std::move(question);
    if (!picked || !picked->isValid()) {
        co_return std::nullopt;
    }
    co_return std::clamp(*picked, request.first, request.last);
}

void setDatePickPrompter(DatePickPrompter prompter_)
{
    datePrompter() = std::move(prompter_);
}

} // namespace velmar
