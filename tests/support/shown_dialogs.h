#pragma once

#include <QString>

#include <chrono>

namespace velmar
{
class AppDialog;
}

namespace velmar::test
{

// What a shared dialog shows: its title and its message (empty where it has none).
struct DialogTexts {
    QString title;
    QString message;
};

// The shared dialog that is shown now (the topmost one), or null.
[[nodiscard]] AppDialog *shownDialog();
// Waits (events running) until a shared dialog is shown; null when none appears in time.
[[nodiscard]] AppDialog *waitForDialog(std::chrono::milliseconds timeout = std::chrono::seconds(10));
[[nodiscard]] DialogTexts dialogTexts(const AppDialog *dialog);
// Presses the dialog's close button, as the user does, and lets the code that awaited the dialog go on.
void pressClose(AppDialog *dialog);

} // namespace velmar::test
