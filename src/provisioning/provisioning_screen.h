#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/cruise_shopping_lists.h"

#include <QCoroTask>

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// The skipper's provisioning page of one cruise: the cards on which the cruise's provisions are planned, now
// the shopping lists. It owns its copy of the cruise; every change of a card rebuilds the page, reaches the
// cruise's copies in the global list and is reported to the cruise hub through `onChanged`.
class ProvisioningScreen : public QWidget
{
    Q_OBJECT

public:
    ProvisioningScreen(CruisesData cruise,
                       std::function<void()> onChanged,
                       CruiseShoppingListsServices services = {},
                       QWidget *parent = nullptr);

    // The cards' change callback: rebuilds the page while it is shown, then tells the hub.
    void _onChanged();

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] CruisesSkipperShoppingListsWidget *shoppingListsCard() const { return m_shoppingLists; }

    // How often the page was built (the first build counts).
    [[nodiscard]] int builds() const { return m_builds; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void writeBackToCruiseList();

    CruisesData m_cruise;
    std::function<void()> m_onChanged;
    CruiseShoppingListsServices m_services;
    AppBar *m_appBar;
    HelpButton *m_help;
    QVBoxLayout *m_column = nullptr;
    CruisesSkipperShoppingListsWidget *m_shoppingLists = nullptr;
    int m_builds = 0;
    bool m_rebuildConnected = false;
};

// Pushes the provisioning page of `cruise` over `context` and completes when it has closed (the cruise hub's
// join; the hub reports the change itself once the page has closed).
QCoro::Task<> openProvisioningScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
