#pragma once

#include "app/settings/settings_card.h"
#include "map/tile_layers.h"

#include <QCoroTask>

#include <QList>
#include <QMap>
#include <QSet>

class QLabel;
class QPushButton;
class QRadioButton;

namespace velmar
{

class ToggleSwitch;

// The "Offline maps" card of the settings screen: the online base map, the online overlays, the ENC test
// chart and the way to the offline maps manager with the number of imported maps. Every choice is stored
// at once; the card has no save button. A choice the settings file could not take holds for this run, and a
// "Save failed" dialog says it was not saved.
class MapSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    // The base maps offered, in their order, and the overlays offered.
    static const QList<TileLayerProvider> kBaseMaps;
    static const QList<TileLayerProvider> kOverlays;

    explicit MapSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] TileLayerProvider selectedBase() const { return m_base; }

    [[nodiscard]] QSet<TileLayerProvider> selectedOverlays() const { return m_overlays; }

    [[nodiscard]] bool encShown() const { return m_enc; }

    [[nodiscard]] int mapCount() const { return m_count; }

    [[nodiscard]] QRadioButton *baseRow(TileLayerProvider provider) const { return m_baseRows.value(provider); }

    [[nodiscard]] ToggleSwitch *overlaySwitch(TileLayerProvider provider) const
    {
        return m_overlaySwitches.value(provider);
    }

    [[nodiscard]] ToggleSwitch *encSwitch() const { return m_encSwitch; }

    // Hidden while no offline map is imported.
    [[nodiscard]] QLabel *countLabel() const { return m_countLabel; }

    [[nodiscard]] QPushButton *manageButton() const { return m_manage; }

    // The card's actions, as its controls run them.
    QCoro::Task<> chooseBase(TileLayerProvider provider);
    QCoro::Task<> toggleOverlay(TileLayerProvider provider, bool on);
    QCoro::Task<> toggleEnc(bool on);
    // Opens the offline maps manager and counts the maps again once it is left.
    QCoro::Task<> openManager();
    QCoro::Task<> loadCount();

    void restyle() override;
    void retranslate() override;

private:
    void showState();

    TileLayerProvider m_base = TileLayerProvider::osm;
    QSet<TileLayerProvider> m_overlays;
    bool m_enc = false;
    int m_count = 0;

    QLabel *m_intro;
    QLabel *m_baseHeading;
    QLabel *m_overlayHeading;
    QLabel *m_encHeading;
    QLabel *m_encLabel;
    QLabel *m_encSubtitle;
    QLabel *m_countLabel;
    QPushButton *m_manage;
    QMap<TileLayerProvider, QRadioButton *> m_baseRows;
    QMap<TileLayerProvider, ToggleSwitch *> m_overlaySwitches;
    QMap<TileLayerProvider, QLabel *> m_overlayLabels;
    ToggleSwitch *m_encSwitch;
};

// The label of an online tile service in the current language; services without one show their name.
[[nodiscard]] QString tileLayerProviderLabel(TileLayerProvider provider);

} // namespace velmar
