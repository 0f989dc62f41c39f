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
// Waits (events running) until the shown dialog is one titled `title`, as the user tells dialogs apart; null
// when none is in time. A dialog still on screen, or a new one that took the place of a freed one, is never
// taken for it.
[[nodiscard]] AppDialog *waitForDialogTitled(const QString &title,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same for a dialog showing both `texts`, for dialogs of one title.
[[nodiscard]] AppDialog *waitForDialogShowing(const DialogTexts &texts,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits (events running) until no shared dialog is shown; false when one still is after the time-out.
[[nodiscard]] bool waitForNoDialog(std::chrono::milliseconds timeout = std::chrono::seconds(10));
[[nodiscard]] DialogTexts dialogTexts(const AppDialog *dialog);
// Presses the dialog's close button, as the user does, and lets the code that awaited the dialog go on.
void pressClose(AppDialog *dialog);

} // namespace velmar::test
