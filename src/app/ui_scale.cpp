/*
 * Derives scale factors from the window size and gives out text styles, font sizes and icon sizes
 * multiplied by them. Until updateScreenScale() has run, every factor is 1.0. The textStyle
 * functions read the factor and the colours on each call, so asking again after a resize or theme
 * change gives new values. The dialog title, highlight and fixed size getters keep their first
 * result instead, so calling one before the first update freezes it at the unscaled size.
 */
#include "app/ui_scale.h"

#include "app/app_state.h"

#include <QApplication>

#include <algorithm>
#include <optional>

namespace velmar
{
namespace
{

const QString kFont = QStringLiteral("font");
const QString kIcon = QStringLiteral("icon");
const QString kWidth = QStringLiteral("sizedboxwidth");
const QString kHeight = QStringLiteral("sizedboxheight");

QMap<QString, double> initialFactors()
{
    return {{kFont, 1.0}, {kIcon, 1.0}, {kWidth, 1.0}, {kHeight, 1.0}};
}

QMap<QString, double> &factors()
{
    static QMap<QString, double> map = initialFactors();
    return map;
}

// An empty optional means not computed yet. Each getter fills only its own entry, so two entries
// can stem from different factors or colours.
struct FixedStyles {
    std::optional<TextStyle> dialogTitle;
    std::optional<TextStyle> dialogTitleItalic;
    std::optional<TextStyle> highlightBody;
    std::optional<double> size13;
    std::optional<double> size11;
    std::optional<double> icon18;
    std::optional<double> icon20;
};

FixedStyles &fixed()
{
    static FixedStyles styles;
    return styles;
}

const AppColors &colors()
{
    return AppState::instance().colors;
}

TextStyle style(const QColor &color, double base, int weight, bool italic = false)
{
    return TextStyle{color, base * fontScale(), weight, italic};
}

} // namespace

void updateScreenScale(double width, double height)
{
    const double a = width / 390.0;
    const double b = height / 844.0;
    // Text and icons follow the mean of both ratios with a tighter upper limit than the gaps. A
    // 780 × 844 window gives a = 2 and b = 1, so the mean of 1.5 is cut to 1.3, while the width
    // factor stays 2.0 and the height factor 1.0.
    const double fontAndIcon = std::clamp((a + b) / 2.0, 0.1, 1.3);
    factors() = {{kFont, fontAndIcon},
                 {kIcon, fontAndIcon},
                 {kWidth, std::clamp(a, 0.1, 3.0)},
                 {kHeight, std::clamp(b, 0.1, 3.0)}};
}

double fontScale()
{
    return factors().value(kFont, 1.0);
}

double iconScale()
{
    return factors().value(kIcon, 1.0);
}

double uiScaleSizedBoxWidth()
{
    return factors().value(kWidth, 1.0);
}

double uiScaleSizedBoxHeight()
{
    return factors().value(kHeight, 1.0);
}

QMap<QString, double> uiScaleFactors()
{
    return factors();
}

void resetUiScaleForTests()
{
    factors() = initialFactors();
    // This empties the optionals that dialogTitleStyle() and its siblings return references into,
    // so such a reference must not be used after a reset.
    fixed() = FixedStyles();
}

QFont TextStyle::font() const
{
    QFont f = QApplication::font();
    // Qt does not accept a pixel size of zero, hence the floor of 1. A scaled size of 16.9 becomes
    // 17 here and in css().
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(italic);
    f.setUnderline(underline);
    return f;
}

QString TextStyle::css() const
{
    // HexArgb writes the alpha first (#AARRGGBB), the order Qt style sheets read, unlike CSS on
    // the web.
    const QString declarations = QStringLiteral("color: %1; font-size: %2px; font-weight: %3; font-style: %4;")
                                     .arg(color.name(QColor::HexArgb))
                                     .arg(qMax(1, qRound(size)))
                                     .arg(weight)
                                     .arg(italic ? QStringLiteral("italic") : QStringLiteral("normal"));
    return underline ? declarations + QStringLiteral(" text-decoration: underline;") : declarations;
}

TextStyle textStyleBody()
{
    return style(colors().text, 13, 400);
}

TextStyle textStyleBodyBold()
{
    return style(colors().text, 13, 700);
}

TextStyle textStyleBodyItalic()
{
    return style(colors().text, 13, 400, true);
}

TextStyle textStyleSmallBold()
{
    return style(colors().text, 11, 700);
}

TextStyle textStyleLarge()
{
    return style(colors().text, 18, 400);
}

TextStyle textStyleTitle()
{
    return style(colors().text, 20, 700);
}

TextStyle textStyleBodyAccent()
{
    return style(colors().textOnPrimary, 13, 400);
}

TextStyle smallBoldTextStyle()
{
    return style(colors().textOnPrimary, 11, 700);
}

TextStyle textStyleLargeAccent()
{
    return style(colors().textOnPrimary, 18, 400);
}

TextStyle textStyleTitleAccent()
{
    return style(colors().textOnPrimary, 20, 700);
}

const TextStyle &dialogTitleStyle()
{
    auto &s = fixed().dialogTitle;
    if (!s) {
        s = style(colors().highlight, 20, 700);
    }
    return *s;
}

const TextStyle &dialogTitleItalicStyle()
{
    auto &s = fixed().dialogTitleItalic;
    if (!s) {
        s = style(colors().highlight, 20, 700, true);
    }
    return *s;
}

const TextStyle &highlightBodyStyle()
{
    auto &s = fixed().highlightBody;
    if (!s) {
        s = style(colors().highlight, 13, 400);
    }
    return *s;
}

double fontSize13()
{
    auto &s = fixed().size13;
    if (!s) {
        s = 13 * fontScale();
    }
    return *s;
}

double fontSize11()
{
    auto &s = fixed().size11;
    if (!s) {
        s = 11 * fontScale();
    }
    return *s;
}

double iconSize18()
{
    auto &s = fixed().icon18;
    // The stored value is not rounded: a first call at a factor of 1.3 gives 23.4.
    if (!s) {
        s = 18 * iconScale();
    }
    return *s;
}

double iconSize20()
{
    auto &s = fixed().icon20;
    if (!s) {
        s = 20 * iconScale();
    }
    return *s;
}

} // namespace velmar
