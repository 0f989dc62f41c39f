/*
 * Checks how the theme mode, the platform's brightness and the accent colour become the colours in
 * the application state. Overrides on PlatformAppearance take the place of the desktop, and the
 * results are read from AppState or from the application's palette. A mode written straight to the
 * state shows with the next rebuild, while the setters of the root store the choice and refill the
 * colours at once. The last test is about dragging lists in the root window.
 */
#include "app/theme.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/system_accent_color.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/platform_appearance.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScroller>
#include <QTest>

namespace velmar
{
namespace
{

class Theme : public test::AppFixture
{
protected:
    // The override only changes what the next query answers; the refresh makes SystemAccentColor
    // take it over. The accent is captured by value because the reader stays installed after this
    // call.
    void useAccent(std::optional<QRgb> accent)
    {
        PlatformAppearance::instance().setAccentReaderOverride([accent] {
            return accent;
        });
        test::runTask(SystemAccentColor::instance().refresh());
    }
};

TEST_F(Theme, ModeNamesMatchExactly)
{
    // Names are compared with their case and as a whole, so "Dark" and "ThemeMode.dark" fall back
    // to the system mode just like an empty or unknown name.
    const struct {
        const char *stored;
        ThemeMode mode;
    } cases[] = {
        {"system", ThemeMode::system},
        {"light", ThemeMode::light},
        {"dark", ThemeMode::dark},
        {"Dark", ThemeMode::system},
        {"", ThemeMode::system},
        {"ThemeMode.dark", ThemeMode::system},
        {"night", ThemeMode::system},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(themeModeFromName(QString::fromLatin1(c.stored)), c.mode) << c.stored;
    }
}

TEST_F(Theme, BrandTablesFillEverySlot)
{
    AppColors colors;
    // A new set of colours is invalid, so a valid value later can only come from the table.
    EXPECT_FALSE(colors.primary.isValid());
    applyBrandColors(colors, ThemeColors::velmar, Brightness::light);
    EXPECT_EQ(colors.primary.rgba(), 0xFF1A2E52u);
    // The translucent slot is the primary colour with an alpha of 0xC8, which is 200 of 255.
    EXPECT_EQ(colors.primaryTranslucent.rgba(), 0xC81A2E52u);
    EXPECT_EQ(colors.border.rgba(), 0xFF9E9E9Eu);
    EXPECT_EQ(colors.error.rgba(), 0xFFF44336u);
    EXPECT_EQ(colors.accent.rgba(), 0xFF1A2E52u);
    // The same object is filled again, so the dark table has to overwrite what the light one left.
    // The accent equals the primary colour only in the light table.
    applyBrandColors(colors, ThemeColors::velmar, Brightness::dark);
    EXPECT_EQ(colors.brightness, Brightness::dark);
    EXPECT_EQ(colors.primary.rgba(), 0xFF0F1A2Eu);
    EXPECT_EQ(colors.background.rgba(), 0xFF24272Eu);
    EXPECT_EQ(colors.border.rgba(), 0xFF9CA3B2u);
    EXPECT_EQ(colors.error.rgba(), 0xFFFF5252u);
    EXPECT_EQ(colors.accent.rgba(), 0xFFE6EAF2u);
    applyBrandColors(colors, ThemeColors::tidewright, Brightness::light);
    EXPECT_EQ(colors.primary.rgba(), 0xFF548CC5u);
    EXPECT_EQ(themeColorsText(ThemeColors::velmar), QStringLiteral("ThemeColors.velmar"));
}

TEST_F(Theme, SystemModeFollowsThePlatformBrightness)
{
    AppState::instance().themeMode = ThemeMode::system;
    PlatformAppearance::instance().setPrefersDarkOverride(true);
    rebuildThemeColors();
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF0F1A2Eu);
    PlatformAppearance::instance().setPrefersDarkOverride(false);
    rebuildThemeColors();
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF1A2E52u);
    // The platform still reports light here, so the dark colours show that a chosen mode outweighs
    // it.
    AppState::instance().themeMode = ThemeMode::dark;
    rebuildThemeColors();
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF0F1A2Eu);
}

// "System" asks the desktop (here the light test platform), not the application's palette, which still is
// the dark one of the appearance chosen before.
TEST_F(Theme, SystemAfterDarkFollowsTheDesktopAtOnce)
{
    // Without an override the test platform answers for itself.
    PlatformAppearance::instance().setPrefersDarkOverride(std::nullopt);
    MainApp root;
    root.setThemeMode(ThemeMode::dark);
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF0F1A2Eu);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
    // The palette is dark while the desktop is light. Reading the brightness from the palette
    // would keep the theme dark after the change to system.
    EXPECT_FALSE(PlatformAppearance::instance().prefersDark());
    root.setThemeMode(ThemeMode::system);
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF1A2E52u);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.5);
}

TEST_F(Theme, AVeryLightAccentIsDarkenedUntilWhiteTextReads)
{
    AppState &state = AppState::instance();
    state.followSystemColors = true;
    state.themeMode = ThemeMode::light;
    useAccent(qRgb(0xFF, 0xF2, 0x9E));
    rebuildThemeColors();
    const AppColors &colors = state.colors;
    // By the WCAG formula white text on a luminance of 0.18 has a contrast of 1.05 / 0.23, about
    // 4.57, just above the 4.5 asked for normal text.
    EXPECT_LE(relativeLuminance(colors.primary), 0.18);
    // One step less would still be too light: the loop stops at the first fitting shade.
    const auto scheme = materialSchemeFromSeed(QColor(qRgb(0xFF, 0xF2, 0x9E)), false);
    QColor expected = scheme.primary;
    // Works out the expected shade on its own: each round mixes in 15 % black, which takes a
    // channel of 200 to 170, until the limit is met.
    while (relativeLuminance(expected) > 0.18) {
        expected = lerpColor(expected, QColor(Qt::black), 0.15);
    }
    EXPECT_EQ(colors.primary, expected);
    EXPECT_EQ(colors.primaryTranslucent.alpha(), 200);
    EXPECT_EQ(colors.accent, colors.primary);
    EXPECT_EQ(colors.background, scheme.surfaceContainerHighest);
    // Slots that do not depend on the accent keep the table's values.
    EXPECT_EQ(colors.textOnPrimary.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(colors.highlight.rgba(), 0xFFFFC107u);
    EXPECT_EQ(colors.error.rgba(), 0xFFF44336u);
    EXPECT_EQ(colors.success.rgba(), 0xFF4CAF50u);
    EXPECT_EQ(colors.appBarForeground.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(colors.iconOnPrimary.rgba(), 0xFFFFFFFFu);
}

TEST_F(Theme, DarkAccentUsesTheOnSurfaceColour)
{
    AppState &state = AppState::instance();
    state.followSystemColors = true;
    state.themeMode = ThemeMode::dark;
    useAccent(qRgb(0x33, 0x99, 0xFF));
    rebuildThemeColors();
    const auto scheme = materialSchemeFromSeed(QColor(qRgb(0x33, 0x99, 0xFF)), true);
    // In dark mode the accent is the scheme's text colour on surfaces, not the primary colour as
    // in light mode, and the background is one container step lower.
    EXPECT_EQ(state.colors.accent, scheme.onSurface);
    EXPECT_NE(state.colors.accent, state.colors.primary);
    EXPECT_EQ(state.colors.background, scheme.surfaceContainerHigh);
}

TEST_F(Theme, TheRootSettersPersistAndRefillAtOnce)
{
    AppState &state = AppState::instance();
    state.themeMode = ThemeMode::light;
    // The accent is known before the root starts to follow it, so the change of colour below comes
    // from the setter alone.
    useAccent(qRgb(0x33, 0x99, 0xFF));
    rebuildThemeColors();
    MainApp root;
    root.setFollowSystemColors(true);
    // Only a departure from the table's colour is checked here; the exact shades have tests of
    // their own.
    EXPECT_NE(state.colors.primary.rgba(), 0xFF1A2E52u);
    EXPECT_EQ(state.preferences().getBool(QStringLiteral("followSystemColors")), true);
    root.setFollowSystemColors(false);
    EXPECT_EQ(state.colors.primary.rgba(), 0xFF1A2E52u);
    EXPECT_EQ(state.colors.surface.rgba(), 0xFFEAF0F7u);
    root.setThemeMode(ThemeMode::dark);
    EXPECT_EQ(state.preferences().getString(QStringLiteral("lastThemeMode")), QStringLiteral("dark"));
    EXPECT_EQ(state.colors.primary.rgba(), 0xFF0F1A2Eu);
    EXPECT_EQ(findMainAppState(root.navigator()), &root);
    QWidget outside;
    // A widget that has no root above it gives null, so callers have to expect that.
    EXPECT_EQ(findMainAppState(&outside), nullptr);
}

TEST_F(Theme, AnAppearanceTheSettingsFileCannotTakeHoldsForTheRunAndIsSaid)
{
    initAssets();
    AppState &state = AppState::instance();
    state.texts.fill(AppLanguages::en);
    state.themeMode = ThemeMode::light;
    // The settings stay unwritable for as long as this object lives, which covers both setters.
    const test::UnwritableSettings unwritable;
    std::unique_ptr<MainApp> root = test::showRoot(QSize(800, 600));
    root->setThemeMode(ThemeMode::dark);
    // Each failed save brings its own message, so the dialog is closed once per setter. The choice
    // itself is kept in the state.
    EXPECT_TRUE(test::closeSettingsNotSavedDialog());
    EXPECT_EQ(state.themeMode, ThemeMode::dark);
    root->setFollowSystemColors(true);
    EXPECT_TRUE(test::closeSettingsNotSavedDialog());
    EXPECT_TRUE(state.followSystemColors);
    test::closeRoot(root);
}

TEST_F(Theme, AnUnchangedAccentCausesNoRebuild)
{
    useAccent(qRgb(0x33, 0x99, 0xFF));
    MainApp root;
    int rebuilds = 0;
    QObject::connect(&root, &MainApp::rebuilt, [&rebuilds] {
        ++rebuilds;
    });
    // Set directly on the state, not through the root's setter, which would rebuild and spoil the
    // count.
    AppState::instance().followSystemColors = true;
    // The query returns the colour already known, so the listeners are not told and the count
    // stays at 0.
    test::runTask(SystemAccentColor::instance().refresh());
    EXPECT_EQ(rebuilds, 0);
    PlatformAppearance::instance().setAccentReaderOverride([] {
        return std::optional<QRgb>(qRgb(0x99, 0x33, 0x00));
    });
    test::runTask(SystemAccentColor::instance().refresh());
    EXPECT_EQ(rebuilds, 1);
    // A failing query drops the known colour, and the listeners hear of it.
    PlatformAppearance::instance().setAccentReaderOverride([]() -> std::optional<QRgb> {
        throw std::runtime_error("no portal");
    });
    test::runTask(SystemAccentColor::instance().refresh());
    EXPECT_EQ(rebuilds, 2);
    EXPECT_FALSE(SystemAccentColor::instance().color());
}

TEST_F(Theme, SystemModeRedrawsOnAPlatformSwitch)
{
    AppState::instance().themeMode = ThemeMode::system;
    MainApp root;
    int rebuilds = 0;
    QObject::connect(&root, &MainApp::rebuilt, [&rebuilds] {
        ++rebuilds;
    });
    PlatformAppearance::instance().setPrefersDarkOverride(true);
    // The change of the override alone leads to the rebuild; the test does not ask for one.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(AppState::instance().colors.primary.rgba(), 0xFF0F1A2Eu);
    AppState::instance().themeMode = ThemeMode::light;
    PlatformAppearance::instance().setPrefersDarkOverride(false);
    // With a fixed light mode the platform's switch has no bearing on the colours, so the count
    // stays at 1.
    EXPECT_EQ(rebuilds, 1);
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

class RootWindow : public test::AppFixture
{
};

TEST_F(RootWindow, ListsCanBeDraggedWithTheMouseButTextFieldsKeepTheirSelection)
{
    MainApp root;
    root.show();
    auto *page = new QWidget();
    auto *list = new QListWidget(page);
    auto *text = new QPlainTextEdit(page);
    root.navigator()->push(page);
    QTest::qWait(1);
    // The page knows nothing of dragging; its list is prepared after it has been pushed to the
    // root's navigator.
    EXPECT_TRUE(list->property("velmarDragScroll").toBool());
    EXPECT_NE(QScroller::grabbedGesture(list->viewport()), Qt::GestureType(0));
    // A text field scrolls too, but there a drag with the mouse has to select text, so it must be
    // left out.
    EXPECT_FALSE(text->property("velmarDragScroll").toBool());
}

} // namespace
} // namespace velmar
