#pragma once

#include <QCoroTask>

#include <QString>
#include <QTime>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

// What a time question asks: the hour and minute shown first, and the title.
struct TimePickRequest {
    QTime initial;
    QString title;
    // A clock face under the digits: a tap on it picks the hour (outer ring 1 to 12, inner ring 13 to 00),
    // then the minute.
    bool dial = false;

    bool operator==(const TimePickRequest &) const = default;
};

// Asks the user for a time of day: hour and minute in the shared dialog frame over `context`, opened on the
// initial time (midnight when it is not valid), with "cancel" and "OK". Both parts take typed digits and the
// arrow keys (they wrap round); Enter picks. With `dial` a clock face stands below them. The picked time (seconds 0),
// or nothing when the user cancelled.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *context, TimePickRequest request);

using TimePickPrompter = std::function<QCoro::Task<std::optional<QTime>>(QWidget *context, TimePickRequest request)>;
// Replaces the hour and minute dialog (tests script the answers); an empty function restores it.
void setTimePickPrompter(TimePickPrompter prompter);

} // namespace velmar
