#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmar
{

// The actions of the "Custom event types" section of the master-data page on the signed-in user's list
// (AppState's user record). Each asks its dialog over `page`; when the list changed it calls `rebuild`
// and, while the page still exists, saves the user record; a failed save takes the change back and says so
// (keepUserRecordChange). They complete with whether the list changed and the change stands. An index that no
// longer names a type when the dialog returns changes nothing.

// Opens the editor for a new type and appends the returned type.
QCoro::Task<bool> customEventTypeAdd(QPointer<QWidget> page, std::function<void()> rebuild);
// Opens the editor for the type at `index` and puts the returned type in its place.
QCoro::Task<bool> customEventTypeChange(QPointer<QWidget> page, int index, std::function<void()> rebuild);
// Asks "Custom event types" / the type's name with "cancel" and "yes"; on "yes" removes the type.
QCoro::Task<bool> customEventTypeDelete(QPointer<QWidget> page, int index, std::function<void()> rebuild);

} // namespace velmar
