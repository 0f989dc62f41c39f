#pragma once

#include <QCoroTask>

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

// What a date question asks: the date shown first, the first and last day that can be picked, and the title.
struct DatePickRequest {
    QDate initial;
    QDate first;
    QDate last;
    QString title;

    bool operator==(const DatePickRequest &) const = default;
};

// Asks the user for a day: a calendar in the shared dialog frame over `context`, opened on the initial day
// (brought into the range), with "cancel" and "OK". The picked day, or nothing when the user cancelled.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, DatePickRequest request);

using DatePickPrompter = std::function<QCoro::Task<std::optional<QDate>>(QWidget *context, DatePickRequest request)>;
// Replaces the calendar (tests script the answers); an empty function restores it.
void setDatePickPrompter(DatePickPrompter prompter);

} // namespace velmar
