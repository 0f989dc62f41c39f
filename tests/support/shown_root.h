#pragma once

#include "app/main_app.h"

#include <QSize>

#include <memory>

namespace velmar::test
{

// The application's main window for a screen test, resized to `size`, shown, and exposed (a test failure
// is recorded when it never is).
[[nodiscard]] std::unique_ptr<MainApp> showRoot(QSize size);

// Closes the main window and lets the deletions it leaves behind run.
void closeRoot(std::unique_ptr<MainApp> &root);

} // namespace velmar::test
