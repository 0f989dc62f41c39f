#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmar
{
class MapLayer;
}

namespace velmar::gallery
{

// One picture of the gallery. `build` gets the root window and shows the screen in it (pushing a page, or
// opening a dialog over it) and returns the widget to photograph: the root window for pages, the dialog
// for dialogs.
struct Entry {
    QString name;
    std::function<QWidget *(QWidget *root)> build;
};

QList<Entry> &entries();

struct Registrar {
    Registrar(QString name, std::function<QWidget *(QWidget *root)> build)
    {
        entries().append({std::move(name), std::move(build)});
    }
};

// A cruise's cover picture as Base64 PNG: a gradient from `top` to `bottom` with a white sail.
QString sampleCover(QColor top, QColor bottom);

// Pushes `page` on the root's navigator without a transition and returns the root window.
QWidget *showPage(QWidget *root, QWidget *page);

// A layer of generated chart tiles (a made-up coast in sea and land colours) for maps in the gallery.
QList<MapLayer *> galleryChartLayers();

// Lets every map under `root` draw, make its generated tiles and show them; returns `root`.
QWidget *settleMaps(QWidget *root);

} // namespace velmar::gallery

#define VELMAR_GALLERY_CONCAT_(a, b) a##b
#define VELMAR_GALLERY_CONCAT(a, b) VELMAR_GALLERY_CONCAT_(a, b)
// Registers a gallery picture: VELMAR_GALLERY_ENTRY("name", [](QWidget *root) -> QWidget * { … });
#define VELMAR_GALLERY_ENTRY(name, ...)                                                                                \
    static const velmar::gallery::Registrar VELMAR_GALLERY_CONCAT(galleryEntry, __COUNTER__)(QStringLiteral(name),     \
                                                                                             __VA_ARGS__)
