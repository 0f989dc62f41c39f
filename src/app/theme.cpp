/*
 * Turns the theme mode, the brand colours and the system accent into the colours the application
 * draws with. There are two separate results: rebuildThemeColors() refills the colour set in the
 * shared application state, while buildAppTheme() returns a palette, style sheet and font that
 * take effect only through applyAppTheme(). Both ask systemAccentColorFor(), so they agree on the
 * accent as long as neither the setting nor the colour changes between the two calls.
 */
#include "app/theme.h"

#include "app/app_state.h"
#include "app/system_accent_color.h"
#include "platform/ui/platform_appearance.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace velmar
{
namespace
{

QString themeFontFamily()
{
    const QString inter = QStringLiteral("Inter");
    // Without Inter among the known families, the family already set on the application stays in
    // use.
    return QFontDatabase::families().contains(inter) ? inter : QApplication::font().family();
}

} // namespace

Brightness effectiveBrightness()
{
    switch (AppState::instance().themeMode) {
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::system:
        break;
    }
    return PlatformAppearance::instance().prefersDark() ? Brightness::dark : Brightness::light;
}

std::optional<MaterialColorScheme> systemAccentColorFor(Brightness brightness)
{
    const auto accent = SystemAccentColor::instance().color();
    if (!AppState::instance().followSystemColors || !accent) {
        return std::nullopt;
    }
    return materialSchemeFromSeed(QColor::fromRgb(*accent), brightness == Brightness::dark);
}

void applySystemAccentColors(AppColors &colors, const MaterialColorScheme &scheme)
{
    const bool dark = scheme.dark;
    // In a dark Material scheme primary is a light tone, so the container tone is the nearer start
    // for a dark base.
    QColor base = dark ? scheme.primaryContainer : scheme.primary;
    const QColor black(0xFF000000);
    // Darken in steps of 15 % towards black until white text on it reads well.
    while (relativeLuminance(base) > 0.18) {
        // By the WCAG formula, white text on a luminance of 0.18 has a contrast of 1.05 / 0.23,
        // about 4.6 to 1. A base that starts at or below 0.18 is kept unchanged.
        base = lerpColor(base, black, 0.15);
    }
    const QColor ground = dark ? scheme.surfaceContainerHigh : scheme.surfaceContainerHighest;
    const QColor card = dark ? lerpColor(scheme.primaryContainer, ground, 0.5)
                             : lerpColor(scheme.primaryContainer, QColor(0xFFFFFFFF), 0.5);
    colors.primary = base;
    colors.primaryTranslucent = withAlpha(base, 200);
    colors.background = ground;
    colors.backgroundTranslucent = withAlpha(ground, 200);
    colors.surface = card;
    colors.text = scheme.onSurface;
    colors.border = scheme.onSurfaceVariant;
    colors.borderSwatch = nullptr;
    // The darkened base would stand out little on a dark ground, so the light onSurface tone takes
    // its place there.
    colors.accent = dark ? scheme.onSurface : base;
}

void rebuildThemeColors()
{
    AppColors &colors = AppState::instance().colors;
    const Brightness brightness = effectiveBrightness();
    // The brand table goes first because the accent step replaces only some slots and the rest
    // must keep their brand values. Refilling each time also drops the colours of an earlier
    // accent once none applies.
    applyBrandColors(colors, ThemeColors::velmar, brightness);
    if (const auto scheme = systemAccentColorFor(brightness)) {
        applySystemAccentColors(colors, *scheme);
    }
}

AppTheme buildAppTheme(Brightness brightness)
{
    AppTheme theme;
    theme.brightness = brightness;
    const bool dark = brightness == Brightness::dark;
    const auto accentScheme = systemAccentColorFor(brightness);
    theme.scheme = accentScheme ? *accentScheme : materialSchemeFromSeed(QColor::fromRgba(kThemeSeedColor), dark);
    // Without an accent the selection is the raw seed colour, not the primary tone that the seed
    // scheme derives from it.
    theme.selection = accentScheme ? accentScheme->primary : QColor::fromRgba(kThemeSeedColor);
    theme.fontFamily = themeFontFamily();

    const MaterialColorScheme &s = theme.scheme;
    QPalette p;
    p.setColor(QPalette::Window, s.surface);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, s.surfaceContainerLowest);
    p.setColor(QPalette::AlternateBase, s.surfaceContainerLow);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Button, s.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, s.primary);
    p.setColor(QPalette::BrightText, s.error);
    // The highlight has an alpha of 77 out of 255, about 30 %, so selected text keeps the normal
    // onSurface colour.
    p.setColor(QPalette::Highlight, withAlpha(theme.selection, 77));
    p.setColor(QPalette::HighlightedText, s.onSurface);
    p.setColor(QPalette::ToolTipBase, s.inverseSurface);
    p.setColor(QPalette::ToolTipText, s.onInverseSurface);
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::LinkVisited, s.tertiary);
    p.setColor(QPalette::Light, s.surfaceContainerLowest);
    p.setColor(QPalette::Midlight, s.surfaceContainerHigh);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.outline);
    p.setColor(QPalette::Shadow, s.shadow);
    // Setting a role without a group fills all groups, so these disabled variants (97 of 255,
    // about 38 %) must come after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, withAlpha(s.onSurface, 97));
    }
    theme.palette = p;

    const QString sel = cssRgba(theme.selection);
    const QString selBg = cssRgba(withAlpha(theme.selection, 77));
    // A focused field gets a border one pixel wider and a padding one pixel smaller, so its text
    // does not move: 1 + 8 = 2 + 7 vertically and 1 + 12 = 2 + 11 horizontally. The nine-argument
    // arg() fills %1 to %9 in one pass; %10 is then the lowest marker left and takes the value of
    // the next call.
    theme.styleSheet =
        QStringLiteral(
            "QWidget { font-family: \"%1\"; }\n"
            "QToolTip { color: %2; background: %3; border: none; padding: 6px 8px; }\n"
            "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit {"
            " border: 1px solid #000000; border-radius: 14px; padding: 8px 12px;"
            " selection-background-color: %4; selection-color: %5; }\n"
            "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,"
            " QDateEdit:focus, QTimeEdit:focus { border: 2px solid #000000; padding: 7px 11px; }\n"
            "QPushButton { font-weight: 600; padding: 14px 20px; border-radius: 16px; border: none;"
            " background: %6; color: %7; }\n"
            "QPushButton:hover { background: %8; }\n"
            "QPushButton:disabled { color: %9; }\n"
            "QPushButton[flat=\"true\"] { padding: 12px 16px; border-radius: 12px; background: transparent; }\n"
            "QPushButton[flat=\"true\"]:hover { background: %10; }\n"
            "QToolButton { border-radius: 12px; padding: 6px; }\n"
            "QFrame[card=\"true\"] { border-radius: 16px; border: none; }\n"
            "QLabel[chip=\"true\"] { border-radius: 12px; padding: 4px 10px; }\n")
            .arg(theme.fontFamily,
                 cssRgba(s.onInverseSurface),
                 cssRgba(s.inverseSurface),
                 selBg,
                 cssRgba(s.onSurface),
                 cssRgba(s.surfaceContainerHigh),
                 cssRgba(s.primary),
                 cssRgba(s.surfaceContainerHighest),
                 cssRgba(withAlpha(s.onSurface, 97)))
            .arg(cssRgba(withAlpha(s.primary, 20)))
        + QStringLiteral("QLineEdit { selection-background-color: %1; }\n").arg(selBg)
        + QStringLiteral("QAbstractScrollArea { border: none; }\n")
        + QStringLiteral("*[cursorColor=\"true\"] { color: %1; }\n").arg(sel);
    return theme;
}

void applyAppTheme(const AppTheme &theme)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    QApplication::setPalette(theme.palette);
    // TextStyle::font() starts from this font, keeping its family and replacing the size.
    QFont font(theme.fontFamily);
    font.setPixelSize(14);
    QApplication::setFont(font);
    app->setStyleSheet(theme.styleSheet);
}

} // namespace velmar
