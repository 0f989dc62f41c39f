#pragma once

#include "map/mbtiles_map_data.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace velmar
{

class AppBar;

// The offline maps manager: the imported maps, newest first, each with its size, zoom range, area and
// source; raster maps are set to lie instead of the online base map or over it, vector charts are drawn in
// the built-in chart style. The bar imports a new map; each card deletes its map after a question.
class OfflineMapsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit OfflineMapsScreen(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    [[nodiscard]] const QList<MBTilesMapData> &maps() const { return m_maps; }

    // The cards as shown, in order (empty before the first load and without maps).
    [[nodiscard]] QList<QWidget *> mapCards() const;

    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    // Reads the catalogue and shows it while the screen is still there.
    QCoro::Task<> reload();
    // The bar's import action.
    QCoro::Task<> importMap();
    // A card's choice between base map and overlay; stored, then the list is read again.
    QCoro::Task<> setBaseLayer(QString id, bool isBaseLayer);
    // A card's delete button: asks, then deletes the map and reads the list again.
    QCoro::Task<> deleteMap(QString id);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();
    void showMaps();
    QWidget *mapCard(const MBTilesMapData &map);

    AppBar *m_appBar;
    QStackedWidget *m_pages;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_empty;
    QList<MBTilesMapData> m_maps;
    bool m_loaded = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
