#include "app/assets.h"

#include "platform/ui/icon_font.h"

#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

// Q_INIT_RESOURCE declares the resource's initialiser in the enclosing scope, so it must run outside any
// namespace.
static void initAssetsResource()
{
    Q_INIT_RESOURCE(assets);
}

namespace velmar
{
namespace
{

// Registers every file and returns the family they share (the first one reported), or an empty string
// when none loads.
QString addFonts(const QStringList &fileNames)
{
    QString family;
    for (const QString &fileName : fileNames) {
        const QString path = QStringLiteral(":/assets/velmar/fonts/") + fileName;
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Assets - initAssets: cannot load the font %1").arg(path);
            continue;
        }
        if (family.isEmpty()) {
            family = families.constFirst();
        }
    }
    return family;
}

AssetFonts loadAssets()
{
    initAssetsResource();
    AssetFonts fonts;
    fonts.openSans = addFonts({QStringLiteral("OpenSans-Regular.ttf")});
    fonts.inter = addFonts({QStringLiteral("Inter-Regular.otf"),
                            QStringLiteral("Inter-Thin.otf"),
                            QStringLiteral("Inter-ExtraLight.otf"),
                            QStringLiteral("Inter-Light.otf"),
                            QStringLiteral("Inter-Medium.otf"),
                            QStringLiteral("Inter-SemiBold.otf"),
                            QStringLiteral("Inter-Bold.otf"),
                            QStringLiteral("Inter-ExtraBold.otf"),
                            QStringLiteral("Inter-Black.otf")});
    fonts.mdi = addFonts({QStringLiteral("materialdesignicons-webfont.ttf")});
    fonts.materialIcons = addFonts({QStringLiteral("MaterialIcons-Regular.ttf")});
    setMdiFontFamily(fonts.mdi);
    setMaterialIconFontFamily(fonts.materialIcons);
    return fonts;
}

} // namespace

const AssetFonts &initAssets()
{
    // The font database only exists once there is a QGuiApplication; without one nothing is cached, so a
    // later call after the application exists still loads the fonts.
    if (!QGuiApplication::instance()) {
        qWarning("Assets - initAssets: called before the QApplication exists");
        static const AssetFonts none;
        return none;
    }
    static const AssetFonts fonts = loadAssets();
    return fonts;
}

QIcon applicationIcon()
{
    (void)initAssets();
    QIcon icon;
    icon.addFile(QStringLiteral(":/assets/velmar/icons/logo.png"), QSize(256, 256));
    icon.addFile(QStringLiteral(":/assets/velmar/images/logo_common.png"), QSize(512, 512));
    return icon;
}

} // namespace velmar
