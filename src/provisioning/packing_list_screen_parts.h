#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/packing_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace velmar
{

// The pieces the three packing screens share.

// What one row of a packing table shows and where its changes go. A row without `onNameChanged` shows the
// name and note as plain text; without `onTicked` it starts with a small open circle instead of a checkbox.
struct PackingRowSpec {
    QString itemId;
    QString name;
    QString note;
    std::optional<bool> ticked;                         // a checkbox with this state
    std::function<void(bool)> onTicked;                 // the checkbox was clicked
    std::function<void(const QString &)> onNameChanged; // an inline edit of the name ended
    std::function<void(const QString &)> onNoteChanged; // an inline edit of the note ended
    std::function<void()> onRemove;                     // the remove button; none: no button
    QString removeIcon;                                 // a Material name
};

// One row of a packing table: the tick (or the circle), the name in bold (struck through when ticked), at most
// 220 wide, the note in italics, at most 320 wide ("Note" while it is empty and editable), the remove button.
// On a narrow card both columns shrink and wrap.
[[nodiscard]] QWidget *buildPackingRow(const PackingRowSpec &spec);

// An inline-edited note that was shown as "Note" because it was empty and came back unchanged stays empty.
[[nodiscard]] QString committedNote(const QString &before, const QString &committed);

// Runs `change` on the screen after the current event, while `screen` still exists: row handlers run inside
// widgets that the rebuild they cause replaces.
void packingLater(QWidget *screen, std::function<void()> change);

// A button of the app bar (white icon) or of the card.
[[nodiscard]] QToolButton *packingBarButton(const QString &objectName);
[[nodiscard]] QToolButton *packingCardButton(const QString &objectName, int iconSize);

// The index of the item with that id, or -1.
[[nodiscard]] qsizetype indexOfPackingItem(const QList<PackingListEntriesData> &items, const QString &itemId);

// Takes every row out of a packing table; the rows go after the current event (a row's own handler may
// still be running).
void clearPackingRows(QVBoxLayout *table);
// The rows of a packing table, in order.
[[nodiscard]] QList<QWidget *> packingRows(const QVBoxLayout *table);

// One editable row per item of `*items` (name, note, remove), added to `table`. An edit changes the item it
// was made on, found again by id, after the current event and while `screen` exists, then calls `changed`.
// `items` belongs to `screen`.
void addEditablePackingRows(QWidget *screen,
                            QVBoxLayout *table,
                            QList<PackingListEntriesData> *items,
                            const std::function<void()> &changed);

// "Item": a non-empty answer as a new item; none when the dialog was closed or left empty.
QCoro::Task<std::optional<PackingListEntriesData>> askNewPackingItem(QWidget *screen);

// The AI suggestion of packing items through packingListAiJoin(): "AI model" when no model is set up, the
// request page (with the cruise when there is one), the suggestion under the overlay, "AI error" on failure
// (logged as `logPrefix` + "_aiGeneratePackingItems: "). Answers the suggested items with fresh ids, or none.
QCoro::Task<std::optional<QList<PackingListEntriesData>>>
askPackingAiSuggestions(QWidget *screen, std::optional<CruisesData> cruise, QString logPrefix);

// Whether the application is online, so that the AI buttons show.
[[nodiscard]] bool packingAiAvailable();

} // namespace velmar
