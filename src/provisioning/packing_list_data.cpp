/*
 * Converts packing lists and their items between the in-memory structs and JSON rows, and creates
 * new ones with fresh ids. Reading fills missing values with empty text or false, while a
 * malformed item list raises an error. An item's position is not kept in memory: the save payloads
 * derive it from the item's index and stamp the owning list's id on each item row, so the order of
 * the entries is what gets saved.
 */
#include "provisioning/packing_list_data.h"

#include "backend/strict_rows.h"
#include "platform/async/errors.h"

#include <QJsonArray>
#include <QUuid>

namespace velmar
{
namespace
{

// Reading and writing share these keys, so changing one changes the row format in both directions.
const QString kPackId = QStringLiteral("id");
const QString kPackName = QStringLiteral("name");
const QString kPackNote = QStringLiteral("note");
const QString kPackDescription = QStringLiteral("description");
const QString kPackEntries = QStringLiteral("entries");

QString newPackingId()
{
    // Gives 36 characters, hyphens included; with the braces it would be 38.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A column without a value becomes empty text, so null and empty cannot be told apart after
// reading.
QString packingTextOf(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

bool packingFlagOf(const QJsonObject &row, const QString &column)
{
    return rows::flagOrNull(row, column).value_or(false);
}

// Three entries get positions 0, 1 and 2, so reordering the list is enough to change the saved
// order. An empty list gives an empty array.
QJsonArray packingItemRows(const QList<PackingListEntriesData> &entries, const QString &listId)
{
    QJsonArray items;
    for (qsizetype position = 0; position < entries.size(); ++position) {
        items.append(entries.at(position).toRow(listId, static_cast<int>(position)));
    }
    return items;
}

} // namespace

PackingListEntriesData PackingListEntriesData::createNew(const QString &name, const QString &note)
{
    return PackingListEntriesData{newPackingId(), name, note};
}

PackingListEntriesData PackingListEntriesData::fromRow(const QJsonObject &row)
{
    // The values follow the member order of the struct. All three are strings, so reordering the
    // members would still compile and mix them up.
    return PackingListEntriesData{
        packingTextOf(row, kPackId), packingTextOf(row, kPackName), packingTextOf(row, kPackNote)};
}

// The list id and position come from the caller, and fromRow() does not read them back; after
// loading, the order of the rows alone decides an item's place.
QJsonObject PackingListEntriesData::toRow(const QString &packingListId, int position) const
{
    return {{kPackId, id},
            {QStringLiteral("packingListId"), packingListId},
            {kPackName, name},
            {kPackNote, note},
            {QStringLiteral("position"), position}};
}

// The parameter order differs from the member order: the cruise comes first here, the list's own
// id only third.
PackingListData PackingListData::create(const QString &cruisesId,
                                        QList<PackingListEntriesData> entries,
                                        const QString &id,
                                        const QString &name,
                                        const QString &description,
                                        const QString &sourceCatalogId)
{
    return PackingListData{id, cruisesId, name, description, sourceCatalogId, std::move(entries)};
}

PackingListData PackingListData::empty()
{
    return create({}, {}, newPackingId());
}

PackingListData PackingListData::fromRow(const QJsonObject &row)
{
    PackingListData list = create(packingTextOf(row, QStringLiteral("cruisesId")),
                                  {},
                                  packingTextOf(row, kPackId),
                                  packingTextOf(row, kPackName),
                                  packingTextOf(row, kPackDescription),
                                  packingTextOf(row, QStringLiteral("sourceCatalogId")));
    const QJsonValue entries = row.value(kPackEntries);
    // A missing key reads as undefined. Like null, it marks a plain header, which is returned with
    // no items.
    if (entries.isUndefined() || entries.isNull()) {
        return list;
    }
    // Without this check toArray() would silently turn a wrong type into an empty list.
    if (!entries.isArray()) {
        throw AppError(QStringLiteral("column entries is not a list"));
    }
    for (const QJsonValue &entry : entries.toArray()) {
        // toObject() would give an empty object here, and with it an item without an id. One bad
        // item fails the whole list.
        if (!entry.isObject()) {
            throw AppError(QStringLiteral("an item is not an object"));
        }
        list.entries.append(PackingListEntriesData::fromRow(entry.toObject()));
    }
    return list;
}

// The items are left out; toSaveJson() adds them. The null written for an empty source id is read
// back as empty text.
QJsonObject PackingListData::toRow() const
{
    return {{kPackId, id},
            {QStringLiteral("cruisesId"), cruisesId},
            {kPackName, name},
            {kPackDescription, description},
            {QStringLiteral("sourceCatalogId"),
             sourceCatalogId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sourceCatalogId)}};
}

QJsonObject PackingListData::toSaveJson() const
{
    QJsonObject payload = toRow();
    payload.insert(kPackEntries, packingItemRows(entries, id));
    return payload;
}

PackingListCatalogData PackingListCatalogData::empty()
{
    PackingListCatalogData list;
    list.id = newPackingId();
    return list;
}

// Items are not read even if the row holds them, so entries must be filled separately before
// toSaveJson(), which would otherwise write an empty array.
PackingListCatalogData PackingListCatalogData::fromRow(const QJsonObject &row)
{
    PackingListCatalogData list;
    list.id = packingTextOf(row, kPackId);
    list.userId = packingTextOf(row, QStringLiteral("userId"));
    list.name = packingTextOf(row, kPackName);
    list.description = packingTextOf(row, kPackDescription);
    list.shared = packingFlagOf(row, QStringLiteral("shared"));
    return list;
}

// The owner written is the argument; the list's own userId is not consulted.
QJsonObject PackingListCatalogData::toSaveJson(const QString &owner) const
{
    return {{kPackId, id},
            {kPackName, name},
            {kPackDescription, description},
            {QStringLiteral("userId"), owner},
            {QStringLiteral("shared"), shared},
            {kPackEntries, packingItemRows(entries, id)}};
}

PackingListPersonalEntriesData PackingListPersonalEntriesData::createNew(const QString &name)
{
    return PackingListPersonalEntriesData{newPackingId(), name, {}, false};
}

PackingListPersonalEntriesData PackingListPersonalEntriesData::fromRow(const QJsonObject &row)
{
    return PackingListPersonalEntriesData{packingTextOf(row, kPackId),
                                          packingTextOf(row, kPackName),
                                          packingTextOf(row, kPackNote),
                                          packingFlagOf(row, QStringLiteral("packed"))};
}

// Cruise, user and position are not part of the struct, so the caller must supply them for every
// row.
QJsonObject PackingListPersonalEntriesData::toRow(const QString &cruisesId, const QString &userId, int position) const
{
    return {{kPackId, id},
            {QStringLiteral("cruisesId"), cruisesId},
            {QStringLiteral("userId"), userId},
            {kPackName, name},
            {kPackNote, note},
            {QStringLiteral("position"), position},
            {QStringLiteral("packed"), packed}};
}

} // namespace velmar
