/*
 * Shows and tears down the main window; closeRoot() runs the event loop briefly after the reset
 * because deleteLater() deletions happen there.
 */
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmar::test
{

std::unique_ptr<MainApp> showRoot(QSize size)
{
    auto root = std::make_unique<MainApp>();
    root->resize(size);
    root->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    return root;
}

void closeRoot(std::unique_ptr<MainApp> &root)
{
    root.reset();
    QTest::qWait(1);
}

} // namespace velmar::test
