#include "app/widgets/date_picker.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QPushButton>

namespace velmar
{
namespace
{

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
    calendar->setMinimumSize(320, 260);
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
