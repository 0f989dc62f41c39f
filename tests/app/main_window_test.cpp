// The main window as a desktop application: its icon.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmar
{
namespace
{

class MainWindow : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        root = test::showRoot(QSize(900, 700));
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(MainWindow, TheWindowCarriesTheApplicationsIcon)
{
    const QIcon icon = root->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(512, 512)));
    // Compared premultiplied, as the pixmap stores it.
    const QImage mark =
        QImage(QStringLiteral(":/assets/velmar/icons/logo.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(icon.pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), mark);
}

} // namespace
} // namespace velmar
