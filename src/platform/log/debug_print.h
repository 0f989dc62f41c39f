#pragma once

#include <QString>

#include <functional>

namespace velmar
{

// A developer's console line (standard output), apart from the application logger and its history.
void debugPrint(const QString &line);

// Tests only: receives every line instead of the console; an empty function restores the console.
void setDebugPrintSink(std::function<void(const QString &)> sink);

} // namespace velmar
