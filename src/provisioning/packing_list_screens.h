#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/packing_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;
class HelpButton;

// What an AI request for packing items answers: the suggested items, or the assistant's own failure message.
struct PackingListAiAnswer {
    QList<PackingListEntriesData> entries;
    std::optional<QString> failure;
};

// The AI assistants as the packing screens reach them. Empty members: no AI model is set up, and the AI
// buttons only say so.
struct PackingListAiJoin {
    // Whether the current AI model has a key.
    std::function<bool()> hasApiKey;
    // The request page (prefilled from the cruise when there is one); none when it was left.
    std::function<QCoro::Task<std::optional<QVariant>>(QWidget *context, std::optional<CruisesData> cruise)> askRequest;
    // The suggestion; other failures than the assistant's own are raised.
    std::function<QCoro::Task<PackingListAiAnswer>(QVariant request)> suggest;
};

// The join in use; the AI assistants assign it at start-up, tests what they observe.
[[nodiscard]] PackingListAiJoin &packingListAiJoin();

// What the packing screens read and write. The defaults are the application's data access and the catalogue
// search; tests replace members to script them.
struct PackingListScreenServices {
    // The cruise's list (empty() when it has none); none when it could not be read.
    std::function<QCoro::Task<std::optional<PackingListData>>(QPointer<QWidget> context, QString cruiseId)>
        loadCruiseList;
    // Raises on failure.
    std::function<QCoro::Task<>(QPointer<QWidget> context, PackingListData list)> saveCruiseList;
    // False when the backend did not delete.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString cruiseId)> deleteCruiseList;
    // The cruise's new list; empty() when the catalogue list does not exist, none on failure.
    std::function<QCoro::Task<std::optional<PackingListData>>(
        QString catalogListId, QPointer<QWidget> context, QString cruiseId)>
        assignFromCatalog;
    // Own catalogue lists, then (unless `ownOnly`) the others' shared ones.
    std::function<QCoro::Task<QList<PackingListCatalogData>>(QPointer<QWidget> context, bool ownOnly)>
        loadCatalogHeaders;
    // The catalogue search over those headers: the chosen list with its items, or none.
    std::function<QCoro::Task<std::optional<PackingListCatalogData>>(QWidget *context,
                                                                     QList<PackingListCatalogData> headers)>
        chooseCatalogList;
    // Raises on failure.
    std::function<QCoro::Task<>(QPointer<QWidget> context, PackingListCatalogData list)> saveCatalogList;
    // The user's ticks on the list's items; none when they could not be read.
    std::function<QCoro::Task<std::optional<PackingListItemPacked::Ticks>>(QString listId, QString userId)> loadTicks;
    // False when the tick was not stored.
    std::function<QCoro::Task<bool>(QString entryId, bool packed, QString userId)> setTick;
    // The user's personal items of the cruise; none when they could not be read.
    std::function<QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>>(
        QPointer<QWidget> context, QString cruiseId, QString userId)>
        loadPersonal;
    // Replaces the user's personal items of the cruise; raises on failure.
    std::function<QCoro::Task<>(
        QPointer<QWidget> context, QString cruiseId, QList<PackingListPersonalEntriesData> items, QString userId)>
        savePersonal;
    // False when the flag was not stored.
    std::function<QCoro::Task<bool>(QString itemId, bool packed)> togglePersonal;
    // The bound of a save.
    std::chrono::milliseconds saveBound = std::chrono::seconds(15);

    [[nodiscard]] static PackingListScreenServices defaults();
    // Takes the default for every empty member.
    void fillDefaults();
};

// The skipper's editor of a cruise's packing list: name, description, items with notes, filled from a
// catalogue list (replacing the list after a question), from AI suggestions, deleted and saved. A list that
// cannot be read is not replaced by an empty one: the screen says so and closes.
class CruisesSkipperPackingListScreen : public QWidget
{
    Q_OBJECT

public:
    explicit CruisesSkipperPackingListScreen(CruisesData cruise,
                                             PackingListScreenServices services = {},
                                             QWidget *parent = nullptr);

    // Reads the cruise's list (started when the screen is first shown); a cruise without one gets a new empty list.
    QCoro::Task<> _load();
    // "Item": a non-empty answer becomes a new item at the end.
    QCoro::Task<> addItem();
    // "Delete packing list" and, on "yes", the delete; a failed delete keeps the list on screen.
    QCoro::Task<> deleteList();
    QCoro::Task<> _assignCatalog();
    QCoro::Task<> _aiGeneratePackingItems();
    // Answers whether the save went through.
    QCoro::Task<bool> _saveWithSnackbar();
    QCoro::Task<> _saveAndLeave();

    [[nodiscard]] const PackingListData &list() const { return m_list; }

    [[nodiscard]] bool loaded() const { return m_loaded; }

    [[nodiscard]] bool closed() const { return m_closed; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_nameField; }

    [[nodiscard]] AppTextFormField *descriptionField() const { return m_descriptionField; }

    [[nodiscard]] QToolButton *assignButton() const { return m_assignButton; }

    [[nodiscard]] QToolButton *aiButton() const { return m_aiButton; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_deleteButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // One row per item, in list order.
    [[nodiscard]] QList<QWidget *> rows() const;

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    void takeList(PackingListData list);
    void copyFieldsIntoList();
    void rebuild();
    void retranslate();
    void restyle();
    void closeScreen();

    CruisesData m_cruise;
    PackingListScreenServices m_services;
    PackingListData m_list;
    bool m_loaded = false;
    bool m_loadStarted = false;
    bool m_saving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_assignButton;
    QToolButton *m_aiButton;
    QToolButton *m_deleteButton;
    QToolButton *m_saveButton;
    QWidget *m_body = nullptr;
    AppTextFormField *m_nameField = nullptr;
    AppTextFormField *m_descriptionField = nullptr;
    QToolButton *m_addButton = nullptr;
    QLabel *m_itemsHeading = nullptr;
    QVBoxLayout *m_table = nullptr;
};

// A crew member's packing list of a cruise: the cruise's items to tick off (the ticks are the member's and
// stored at once) and the member's own additions, saved as a whole. When a read fails the screen says so and
// closes, so that no save replaces the stored additions with an empty set.
class CruisesPackingListPersonalScreen : public QWidget
{
    Q_OBJECT

public:
    CruisesPackingListPersonalScreen(CruisesData cruise,
                                     QString userId,
                                     PackingListScreenServices services = {},
                                     QWidget *parent = nullptr);

    QCoro::Task<> _load();
    // Sets the tick and stores it; a tick that is not stored is set back and reported.
    QCoro::Task<> tickCruiseItem(QString itemId, bool packed);
    QCoro::Task<> tickAddition(QString additionId, bool packed);
    // "Personal item": a non-empty answer becomes a new addition at the end.
    QCoro::Task<> addAddition();
    void changeAdditionName(const QString &additionId, const QString &name);
    void changeAdditionNote(const QString &additionId, const QString &note);
    void removeAddition(const QString &additionId);
    QCoro::Task<bool> _saveWithSnackbar();
    QCoro::Task<> _saveAndLeave();

    [[nodiscard]] const PackingListData &cruiseList() const { return m_cruiseList; }

    [[nodiscard]] const PackingListItemPacked::Ticks &ticks() const { return m_ticks; }

    [[nodiscard]] const QList<PackingListPersonalEntriesData> &additions() const { return m_additions; }

    [[nodiscard]] bool loaded() const { return m_loaded; }

    [[nodiscard]] bool closed() const { return m_closed; }

    // Whether the cruise's list is shown (it has an id, a cruise and items).
    [[nodiscard]] bool cruiseListPresent() const;

    // The text shown instead of the cruise's list, or null.
    [[nodiscard]] QLabel *noListLabel() const { return m_noListLabel; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // One row per cruise item and per addition, in order.
    [[nodiscard]] QList<QWidget *> cruiseRows() const;
    [[nodiscard]] QList<QWidget *> additionRows() const;

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    [[nodiscard]] PackingListPersonalEntriesData *additionWithId(const QString &additionId);
    QCoro::Task<bool> runSave(QString method);
    QCoro::Task<> reportTickFailure();
    void rebuild();
    void retranslate();
    void restyle();
    void closeScreen();

    CruisesData m_cruise;
    QString m_userId;
    PackingListScreenServices m_services;
    PackingListData m_cruiseList;
    PackingListItemPacked::Ticks m_ticks;
    QList<PackingListPersonalEntriesData> m_additions;
    bool m_loaded = false;
    bool m_loadStarted = false;
    bool m_saving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_saveButton;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_noListLabel = nullptr;
    QToolButton *m_addButton = nullptr;
    QList<QWidget *> m_cruiseRows;
    QList<QWidget *> m_additionRows;
};

// The editor of one packing list of the signed-in user's catalogue: name (rename dialog), description, items
// with notes, sharing with all users (own lists only), import from another catalogue list and AI suggestions.
class PackingListCatalogAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    explicit PackingListCatalogAddChangeScreen(PackingListCatalogData list,
                                               PackingListScreenServices services = {},
                                               QWidget *parent = nullptr);

    QCoro::Task<> rename();
    // Flips the flag and stores the list at once, with the description of the last save; a failed save flips
    // it back and is reported.
    QCoro::Task<> toggleShared();
    QCoro::Task<> importFromCatalog();
    QCoro::Task<> addItem();
    QCoro::Task<> _aiGeneratePackingItems();
    QCoro::Task<bool> _packingCatalogSaveWithSnackbar();
    QCoro::Task<> _packingCatalogSaveAndLeave();

    [[nodiscard]] const PackingListCatalogData &list() const { return m_list; }

    [[nodiscard]] bool closed() const { return m_closed; }

    [[nodiscard]] AppTextFormField *descriptionField() const { return m_descriptionField; }

    [[nodiscard]] QLabel *nameLabel() const { return m_nameLabel; }

    [[nodiscard]] QToolButton *importButton() const { return m_importButton; }

    [[nodiscard]] QToolButton *aiButton() const { return m_aiButton; }

    [[nodiscard]] QToolButton *shareButton() const { return m_shareButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QList<QWidget *> rows() const;

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    QCoro::Task<bool> runSave(QString method);
    void rebuild();
    void retranslate();
    void restyle();
    void closeScreen();

    PackingListCatalogData m_list;
    PackingListScreenServices m_services;
    bool m_saving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_importButton;
    QToolButton *m_aiButton;
    QToolButton *m_shareButton;
    QToolButton *m_saveButton;
    QLabel *m_nameLabel = nullptr;
    AppTextFormField *m_descriptionField = nullptr;
    QToolButton *m_addButton = nullptr;
    QLabel *m_itemsHeading = nullptr;
    QVBoxLayout *m_table = nullptr;
};

// The cruise hub's joins: push the screen over `context` and complete when it has closed.
QCoro::Task<> openSkipperPackingListScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);
// For the signed-in user.
QCoro::Task<> openPersonalPackingListScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged);
// Pushes the catalogue editor of `list` (an own list loaded with its items, or a new one) and completes when it
// has closed.
QCoro::Task<> openPackingListCatalogEditor(QWidget *context, PackingListCatalogData list);

} // namespace velmar
