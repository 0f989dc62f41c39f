#pragma once

#include "app/widgets/dialogs.h"
#include "logbook/custom_event_type.h"

#include <QCoroTask>

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

class QGridLayout;
class QLabel;
class QToolButton;

namespace velmar
{

class AppTextFormField;

// The editor of one custom event type: name, default title and an icon picked from the icon table through
// a search. Saving (the check button, or Enter in the name or title field) closes it with the new type
// unless the name is empty; the close button closes it without one. Nothing is stored here: the caller saves
// the user record with the returned type.
class CustomEventTypeDialog : public AppDialog
{
    Q_OBJECT

public:
    // The colour of the selected icon and its tile: amber.
    static inline const QColor kHighlight = QColor(255, 193, 7);
    static constexpr int kMaxTileSize = 48;
    static constexpr int kTileSpacing = 4;

    // The dialog titled for `mode`, its fields holding the type's name and default title, the type's icon
    // selected ("alertCircleOutline" when it has none) and the search empty. Not yet opened.
    CustomEventTypeDialog(QWidget *context, AddChangeFunction mode, const CustomEventType &type);

    // The icon candidates of a search text (searchEventIcons).
    [[nodiscard]] static QStringList searchIcons(const QString &searchText);
    // The type the dialog returns: the name with every ";" made "," and then trimmed, the icon, the trimmed
    // default title; nothing when the name is empty.
    [[nodiscard]] static std::optional<CustomEventType>
    buildResult(const QString &name, const QString &iconName, const QString &defaultTitle);

    // Runs the result rule on the fields: closes with the type, or stays open when the name is empty.
    void save();
    // Selects an icon (as a tap on its tile does) and shows it.
    void selectIcon(const QString &iconName);

    [[nodiscard]] QString selectedIconName() const { return m_selectedIcon; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] AppTextFormField *defaultTitleField() const { return m_defaultTitle; }

    [[nodiscard]] AppTextFormField *searchField() const { return m_search; }

    // The tiles of the shown candidates, in their order; each is named after its icon.
    [[nodiscard]] QList<QToolButton *> iconTiles() const { return m_tiles; }

    // "No icon found", visible when the search finds nothing.
    [[nodiscard]] QLabel *noIconLabel() const { return m_noIcon; }

    [[nodiscard]] QLabel *selectedIconLabel() const { return m_selectedIconLabel; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

private:
    void rebuildIcons();
    void styleTile(QToolButton *tile, bool selected) const;

    QString m_selectedIcon;
    AppTextFormField *m_name = nullptr;
    AppTextFormField *m_defaultTitle = nullptr;
    AppTextFormField *m_search = nullptr;
    QLabel *m_selectedIconLabel = nullptr;
    QLabel *m_noIcon = nullptr;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    QList<QToolButton *> m_tiles;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_closeButton = nullptr;
};

// Opens the editor for `type` in `mode` over `context` and completes with the edited type, or nothing when
// it was closed without saving.
QCoro::Task<std::optional<CustomEventType>>
showCustomEventTypeEditor(AddChangeFunction mode, QWidget *context, CustomEventType type);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::CustomEventType)
