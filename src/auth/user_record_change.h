#pragma once

#include "auth/user_data.h"

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmar
{

// How a changed user record is stored: whether it was. The default is the data access's save with the
// loading overlay over `context`.
using UserRecordSave = std::function<QCoro::Task<bool>(QPointer<QWidget> context, UserData user)>;

// What a page does after the user changed one of the lists kept in the signed-in user's record (the change is
// already made in AppState's record). `rebuild` shows it; then, while `page` still exists, the whole record is
// saved. When that save fails and the record still holds this change (`stillChanged`, asked after the save:
// another change or another sign-in may have come meanwhile), `takeBack` restores the list as it was and,
// while the page exists, `rebuild` shows it again and "Save failed" is said over it. Answers whether the
// change stands.
QCoro::Task<bool> keepUserRecordChange(QPointer<QWidget> page,
                                       std::function<void()> rebuild,
                                       std::function<bool()> stillChanged,
                                       std::function<void()> takeBack,
                                       UserRecordSave save = {});

} // namespace velmar
