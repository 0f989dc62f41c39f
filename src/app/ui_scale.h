#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QString>

namespace velmar
{

// The screens are laid out for a 390 × 844 design and scale text, icons and some gaps with the window.
// The factors are replaced as a whole by every update; readers use 1.0 for a missing key.
void updateScreenScale(double width, double height);
[[nodiscard]] double fontScale();
[[nodiscard]] double iconScale();
[[nodiscard]] double uiScaleSizedBoxWidth();
[[nodiscard]] double uiScaleSizedBoxHeight();
[[nodiscard]] QMap<QString, double> uiScaleFactors();
// Tests only: back to the initial factors (all 1.0, fixed styles not yet computed).
void resetUiScaleForTests();

// A text style: colour, pixel size, weight, italics and underline; the family comes from the application font.
struct TextStyle {
    QColor color;
    double size = 13.0;
    int weight = 400;
    bool italic = false;
    bool underline = false;

    // The application font in this size, weight and slant.
    [[nodiscard]] QFont font() const;
    // The style as a Qt style-sheet declaration block ("color: …; font-size: …px; …").
    [[nodiscard]] QString css() const;
    bool operator==(const TextStyle &) const = default;
};

// Built anew on every call from the current font factor and colour set.
[[nodiscard]] TextStyle textStyleBody();
[[nodiscard]] TextStyle textStyleBodyBold();
[[nodiscard]] TextStyle textStyleBodyItalic();
[[nodiscard]] TextStyle textStyleSmallBold();
[[nodiscard]] TextStyle textStyleLarge();
[[nodiscard]] TextStyle textStyleTitle();
[[nodiscard]] TextStyle textStyleBodyAccent();
[[nodiscard]] TextStyle smallBoldTextStyle();
[[nodiscard]] TextStyle textStyleLargeAccent();
[[nodiscard]] TextStyle textStyleTitleAccent();

// Computed once, at first use, from the factors and colours of that moment; unchanged for the rest of the run.
[[nodiscard]] const TextStyle &dialogTitleStyle();
[[nodiscard]] const TextStyle &dialogTitleItalicStyle();
[[nodiscard]] const TextStyle &highlightBodyStyle();
[[nodiscard]] double fontSize13();
[[nodiscard]] double fontSize11();
[[nodiscard]] double iconSize18();
[[nodiscard]] double iconSize20();

} // namespace velmar
