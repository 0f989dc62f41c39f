#pragma once

#include <QIcon>
#include <QString>

namespace velmar
{

// The families of the fonts compiled into the application; empty where a font failed to load.
struct AssetFonts {
    QString openSans;      // "Open Sans", regular
    QString inter;         // "Inter", normal style, weights 100 (thin) to 900 (black)
    QString mdi;           // "Material Design Icons"
    QString materialIcons; // "Material Icons", regular
};

// Makes the compiled-in resources (":/assets/...") reachable, which a static library needs before first
// use, registers the fonts with QFontDatabase and hands the icon font families to the icon layer. Call it
// after the QApplication exists, on the GUI thread; later calls do nothing and return the same families.
const AssetFonts &initAssets();

// The application's icon: the brand's mark at 256 and 512 px, the same pictures that installing puts into
// the desktop's icon theme. Needs the QApplication (it calls initAssets()).
[[nodiscard]] QIcon applicationIcon();

} // namespace velmar
