#pragma once

#include "app/settings/settings_card.h"
#include "app/widgets/dialogs.h"
#include "auth/user_record_change.h"
#include "provisioning/packing_list_data.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
class MasterDataSection;

// What the master-data page reads, writes and opens. The defaults are the application's data access and
// editors; tests replace members to script them.
struct MasterDataServices {
    // The signed-in user's own catalogue headers; what was read before a failure.
    std::function<QCoro::Task<QList<ShoppingListData>>(QPointer<QWidget> context)> loadShoppingHeaders;
    std::function<QCoro::Task<QList<RecipeData>>(QPointer<QWidget> context)> loadRecipeHeaders;
    std::function<QCoro::Task<QList<PackingListCatalogData>>(QPointer<QWidget> context)> loadPackingHeaders;
    // One complete catalogue entry; none when it could not be read (a missing one answers a record of another
    // id).
    std::function<QCoro::Task<std::optional<ShoppingListData>>(QPointer<QWidget> context, QString id)> loadShoppingList;
    std::function<QCoro::Task<std::optional<RecipeData>>(QPointer<QWidget> context, QString id)> loadRecipe;
    std::function<QCoro::Task<std::optional<PackingListCatalogData>>(QPointer<QWidget> context, QString id)>
        loadPackingList;
    // Whether the backend did it.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString id, QString name)> renameShoppingList;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString id, QString name)> renamePackingList;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString id)> deleteShoppingList;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString id)> deleteRecipe;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString id)> deletePackingList;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, RecipeData recipe)> saveRecipe;
    // The editors; each completes when it has closed. The recipe editor answers false when the user left it
    // after a failed save, discarding the edits.
    std::function<QCoro::Task<>(QWidget *context, ShoppingListData list)> openShoppingEditor;
    std::function<QCoro::Task<bool>(QWidget *context, std::shared_ptr<RecipeData> recipe)> openRecipeEditor;
    std::function<QCoro::Task<>(QWidget *context, PackingListCatalogData list)> openPackingEditor;
    // The recipe's header dialog (showRecipeCatalogHeaderDialog).
    std::function<QCoro::Task<AddChangeFunction>(
        AddChangeFunction mode, QWidget *context, QString intro, std::shared_ptr<RecipeData> recipe, QString title)>
        recipeHeaderDialog;
    // How a changed custom-unit list is stored.
    UserRecordSave saveUser;

    [[nodiscard]] static MasterDataServices defaults();
    // The defaults in every member left empty.
    void fillDefaults();
};

// "Master data and templates": the signed-in user's own catalogue shopping lists, recipes and packing lists,
// custom units and custom event types, each kind in a section to add, open, rename and delete its entries.
// Catalogue rows are found again by id after every wait; units and event types by their position and value.
class MasterDataScreen : public QWidget
{
    Q_OBJECT

public:
    explicit MasterDataScreen(MasterDataServices services = {}, QWidget *parent = nullptr);

    // Reads the three catalogue header lists again (started when the page is first shown).
    QCoro::Task<> reloadHeaders();

    QCoro::Task<> addShoppingList();
    QCoro::Task<> openShoppingList(QString listId);
    QCoro::Task<> renameShoppingList(QString listId);
    QCoro::Task<> deleteShoppingList(QString listId);
    QCoro::Task<> addRecipe();
    QCoro::Task<> openRecipe(QString recipeId);
    QCoro::Task<> deleteRecipe(QString recipeId);
    QCoro::Task<> addPackingList();
    QCoro::Task<> openPackingList(QString listId);
    QCoro::Task<> renamePackingList(QString listId);
    QCoro::Task<> deletePackingList(QString listId);
    QCoro::Task<> addUnit();
    // The committed text of the unit shown at `index` as `shown`; replaces it while it is still there.
    QCoro::Task<> changeUnit(int index, QString shown, QString text);
    QCoro::Task<> deleteUnit(int index);
    QCoro::Task<> addEventType();
    QCoro::Task<> changeEventType(int index);
    QCoro::Task<> deleteEventType(int index);

    [[nodiscard]] const QList<ShoppingListData> &shoppingLists() const { return m_shopping; }

    [[nodiscard]] const QList<RecipeData> &recipes() const { return m_recipes; }

    [[nodiscard]] const QList<PackingListCatalogData> &packingLists() const { return m_packing; }

    // How many reloads have completed.
    [[nodiscard]] int reloads() const { return m_reloads; }

    // The five sections in their order: shopping lists, recipes, packing lists, units, event types.
    [[nodiscard]] QList<MasterDataSection *> sections() const { return m_sections; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    // "Loading failed" over the page for an entry that could not be read.
    QCoro::Task<> sayLoadingFailed();
    QCoro::Task<> saySaveFailed();
    // A complete catalogue entry, put in place of its header; none after "Loading failed" (a read that failed
    // or found the entry gone, which also reloads the lists).
    template <typename Entry>
    QCoro::Task<std::optional<Entry>>
    loadEntry(QList<Entry> *headers, QCoro::Task<std::optional<Entry>> load, QString id);
    // Waits for an editor to close, then reloads the lists.
    QCoro::Task<> afterEditor(QCoro::Task<> editor);
    // The rename dialog; a new name that is neither empty nor `current` goes to `rename`, a failure is reported
    // and the lists reload.
    QCoro::Task<>
    renameEntry(QString current, QString text, QString title, std::function<QCoro::Task<bool>(QString name)> rename);
    // The question; on "yes" `remove`, a failure is reported, and the lists reload.
    QCoro::Task<> deleteEntry(QString title, QString message, std::function<QCoro::Task<bool>()> remove);
    // Stores the changed unit list (from `before`); a failed save takes it back.
    QCoro::Task<> keepUnitChange(QStringList before);
    void rebuild();
    void retranslate();
    void restyle();

    MasterDataServices m_services;
    QList<ShoppingListData> m_shopping;
    QList<RecipeData> m_recipes;
    QList<PackingListCatalogData> m_packing;
    int m_reloads = 0;
    bool m_loadStarted = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QList<MasterDataSection *> m_sections;
};

// One section of the master-data page: a header row with the add button, a small star, the section's icon
// and its title, a rule, and one row per entry.
class MasterDataSection : public QFrame
{
    Q_OBJECT

public:
    MasterDataSection(QString objectName, QString iconName, std::function<void()> onAdd);

    void setTitle(const QString &title);
    // Replaces the rows.
    void setRows(const QList<QWidget *> &rows);

    [[nodiscard]] QToolButton *addButton() const { return m_add; }

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    [[nodiscard]] const QList<QWidget *> &rows() const { return m_rows; }

    void restyle();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    QToolButton *m_add;
    QLabel *m_star;
    QLabel *m_icon;
    QLabel *m_title;
    QVBoxLayout *m_rowLayout;
    QList<QWidget *> m_rows;
};

// The settings card "Master data and templates": one tile that opens the master-data page.
class ProvisioningSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    explicit ProvisioningSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] QToolButton *tile() const { return m_tile; }

    void restyle() override;
    void retranslate() override;

private:
    QToolButton *m_tile;
};

// Pushes the master-data page over `context` and completes when it has closed.
QCoro::Task<> openMasterDataScreen(QWidget *context, MasterDataServices services = {});

} // namespace velmar
