#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmar
{

// How the catalogue editors report their saves. `save` is started at once and answers whether it went through;
// `shown` tells whether the screen is still on show (it is asked only while `screen` exists).

// The save button: the loading overlay over `screen` while `save` runs; then, while the screen is shown,
// "Save failed" after a failure or the snack bar `savedText` for 4 s. Whether the save went through.
QCoro::Task<bool> saveWithReport(QPointer<QWidget> screen,
                                 std::function<bool()> shown,
                                 std::function<QCoro::Task<bool>()> save,
                                 QString savedText);

// The back arrow: `save`, and after a failure, while the screen is shown, the question whether to stay or
// discard the changes. Whether the screen may close (false also when `screen` is gone).
QCoro::Task<bool>
saveBeforeLeaving(QPointer<QWidget> screen, std::function<bool()> shown, std::function<QCoro::Task<bool>()> save);

} // namespace velmar
