#pragma once

#include <QKeySequence>

namespace velmar
{

// The keys that end the application from every page and over every dialog.
[[nodiscard]] inline QKeySequence quitShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

} // namespace velmar
