#pragma once

#include "reference/seamarks/seamark_catalog.h"

#include <QWidget>

class QFrame;
class QLabel;

namespace velmar
{

class AppBar;
class SeamarkGraphic;

// The page that explains one catalogue entry: its picture, IALA region, light character, meaning, how to
// act on it and a memory aid. It shows the entry it was given and keeps no other state; it is pushed with
// pushPage and closes with the back action.
class SeamarkEntrySheet : public QWidget
{
    Q_OBJECT

public:
    explicit SeamarkEntrySheet(SeamarkCatalogEntry entry, QWidget *parent = nullptr);

    [[nodiscard]] const SeamarkCatalogEntry &entry() const { return m_entry; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();

    SeamarkCatalogEntry m_entry;
    AppBar *m_appBar;
    QFrame *m_pictureCard;
    SeamarkGraphic *m_graphic;
    QLabel *m_regionBadge = nullptr;
    QWidget *m_lightRow = nullptr;
    QLabel *m_lightIcon = nullptr;
    QLabel *m_lightText = nullptr;
    QLabel *m_description;
    QFrame *m_behaviourCard = nullptr;
    QLabel *m_behaviourIcon = nullptr;
    QLabel *m_behaviourHeading = nullptr;
    QLabel *m_behaviourText = nullptr;
    QWidget *m_mnemonicRow = nullptr;
    QLabel *m_mnemonicIcon = nullptr;
    QLabel *m_mnemonicText = nullptr;
    bool m_rebuildConnected = false;
};

} // namespace velmar
