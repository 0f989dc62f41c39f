#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmar
{

// One item of a cruise's packing list or of a catalogue list. Its place is its index in the list; the list
// id and the position are written only when the list is saved.
struct PackingListEntriesData {
    QString id;
    QString name;
    QString note; // empty when there is none

    // A fresh id, the name and the note.
    [[nodiscard]] static PackingListEntriesData createNew(const QString &name, const QString &note = {});
    // A row of `packingListEntriesData` or `packingListEntriesDataCatalog`: `id`, `name`, `note` (missing:
    // empty). Raises an AppError for a column of another type.
    [[nodiscard]] static PackingListEntriesData fromRow(const QJsonObject &row);
    // The item row of the list `packingListId` at `position`.
    [[nodiscard]] QJsonObject toRow(const QString &packingListId, int position) const;

    friend bool operator==(const PackingListEntriesData &, const PackingListEntriesData &) = default;
};

// The packing list of one cruise (`packingListData`) with its items in their order.
struct PackingListData {
    QString id;
    QString cruisesId;       // empty: bound to no cruise
    QString name;            // title
    QString description;     // what the list is for
    QString sourceCatalogId; // the catalogue list it was assigned from; empty when none
    QList<PackingListEntriesData> entries;

    [[nodiscard]] static PackingListData create(const QString &cruisesId,
                                                QList<PackingListEntriesData> entries,
                                                const QString &id,
                                                const QString &name = {},
                                                const QString &description = {},
                                                const QString &sourceCatalogId = {});
    // A fresh id, no cruise, empty texts, no items.
    [[nodiscard]] static PackingListData empty();

    // A header row (`id`, `cruisesId`, `name`, `description`, `sourceCatalogId`; missing or null: empty),
    // with the items under "entries" when the object holds them. Raises an AppError for a column of another type.
    [[nodiscard]] static PackingListData fromRow(const QJsonObject &row);
    // The header row; an empty `sourceCatalogId` is written as null.
    [[nodiscard]] QJsonObject toRow() const;
    // The header row with the item rows (positions 0 … n−1) under "entries": the save's payload.
    [[nodiscard]] QJsonObject toSaveJson() const;

    // The data-access calls of the same name, for the screens. The load answers nothing on failure (a missing
    // list is empty()); the save raises after logging; the delete answers whether it went through; the
    // assignment answers nothing on failure and empty() when the catalogue list does not exist.
    static QCoro::Task<std::optional<PackingListData>> packingTripDataLoadByCruisesId(QPointer<QWidget> context,
                                                                                      QString cruiseId);
    static QCoro::Task<> packingTripDataSaveAndChange(QPointer<QWidget> context, PackingListData list);
    [[nodiscard]] static QCoro::Task<bool> packingTripDataDelete(QPointer<QWidget> context, QString cruiseId);
    static QCoro::Task<std::optional<PackingListData>>
    packingTripAssignFromCatalog(QString catalogListId, QPointer<QWidget> context, QString cruiseId);
};

// A packing list in a user's catalogue (`packingListDataCatalog`); a header when read without its items.
struct PackingListCatalogData {
    QString id;
    QString userId; // owner
    QString name;
    QString description;
    bool shared = false; // visible to all users
    QList<PackingListEntriesData> entries;

    // A fresh id, empty texts, not shared, no items.
    [[nodiscard]] static PackingListCatalogData empty();

    // A header row: `id`, `userId`, `name`, `description`, `shared` (missing: empty, false); no items.
    [[nodiscard]] static PackingListCatalogData fromRow(const QJsonObject &row);
    // The save's payload: the header owned by `userId` with the item rows (positions 0 … n−1) under "entries".
    [[nodiscard]] QJsonObject toSaveJson(const QString &userId) const;

    // The data-access calls of the same name, for the screens. The load by id answers nothing on failure (a
    // missing list is empty()); the header loads answer the headers read before a failure; the save raises
    // after logging; rename and delete answer whether they went through.
    static QCoro::Task<std::optional<PackingListCatalogData>>
    packingListCatalogDataLoadWithId(QPointer<QWidget> context, QString listId);
    static QCoro::Task<QList<PackingListCatalogData>> packingListCatalogDataLoadHeader(QPointer<QWidget> context,
                                                                                       bool ownOnly);
    static QCoro::Task<QList<PackingListCatalogData>> packingListCatalogDataLoadWithString(QPointer<QWidget> context,
                                                                                           QString searchText);
    static QCoro::Task<> packingListCatalogSaveAndChange(QPointer<QWidget> context, PackingListCatalogData list);
    [[nodiscard]] static QCoro::Task<bool>
    packingListCatalogRename(QString listId, QPointer<QWidget> context, QString name);
    [[nodiscard]] static QCoro::Task<bool> packingListCatalogDataDelete(QPointer<QWidget> context, QString listId);
};

// A crew member's own item for one cruise (`packingListPersonalEntriesData`).
struct PackingListPersonalEntriesData {
    QString id;
    QString name;
    QString note;
    bool packed = false;

    // A fresh id, the name, no note, not packed.
    [[nodiscard]] static PackingListPersonalEntriesData createNew(const QString &name);
    // A row: `id`, `name`, `note`, `packed` (missing: empty, false). Raises an AppError for a column of another
    // type.
    [[nodiscard]] static PackingListPersonalEntriesData fromRow(const QJsonObject &row);
    // The row of the member `userId` on the cruise at `position`.
    [[nodiscard]] QJsonObject toRow(const QString &cruisesId, const QString &userId, int position) const;

    friend bool operator==(const PackingListPersonalEntriesData &, const PackingListPersonalEntriesData &) = default;

    // The data-access calls of the same name, for the screens. The load answers nothing on failure; the save
    // and the delete raise after logging; the toggle answers whether it went through.
    static QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>>
    packingPersonalEntriesLoad(QPointer<QWidget> context, QString cruiseId, QString userId);
    static QCoro::Task<> packingPersonalEntriesSaveAndChange(QPointer<QWidget> context,
                                                             QString cruiseId,
                                                             QList<PackingListPersonalEntriesData> items,
                                                             QString userId);
    [[nodiscard]] static QCoro::Task<bool> packingPersonalEntryToggle(QString itemId, bool packed);
    static QCoro::Task<> packingPersonalEntriesDeleteForUser(QString cruiseId, QString userId);
};

// Whether one user has packed one item of a cruise's list (`packingListItemPacked`, one row per item and
// user). In memory a user's ticks on a list are a map from item id to the flag; an item without one is not
// packed.
struct PackingListItemPacked {
    using Ticks = QMap<QString, bool>;

    // The data-access calls of the same name, for the screens. The load answers nothing on failure; the set
    // answers whether it went through; the delete raises after logging.
    static QCoro::Task<std::optional<Ticks>> packingItemPackedLoadForUser(QString listId, QString userId);
    [[nodiscard]] static QCoro::Task<bool> packingItemPackedSet(QString entryId, bool packed, QString userId);
    static QCoro::Task<> packingItemPackedDeleteForUser(QString cruiseId, QString userId);
};

// The crew removal's clean-up of a member's packing data on a cruise: the personal items, then the ticks.
// Raises the first failure.
QCoro::Task<> deletePackingDataOfMember(QString cruiseId, QString userId);

} // namespace velmar
