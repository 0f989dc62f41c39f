#pragma once

#include "cruises/ship_data.h"

#include <QCoroTask>

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

// The ship section of the cruise editor: a header with the buttons that choose a ship, edit it (or create
// one), attach and remove the ship's document, and below it the ship's name and model. It shows what it is
// given and reports what the user does; the editor changes the cruise and shows the section again.
class ShipSection : public QWidget
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> choose;
        std::function<void()> edit;
        std::function<void()> attachDocument;
        std::function<void()> removeDocument;
    };

    explicit ShipSection(Actions actions, QWidget *parent = nullptr);

    // Shows `ship`; without a ship only the header.
    void show(const std::optional<ShipData> &ship);

    [[nodiscard]] QToolButton *chooseButton() const { return m_choose; }

    [[nodiscard]] QToolButton *editButton() const { return m_edit; }

    [[nodiscard]] QToolButton *attachButton() const { return m_attach; }

    [[nodiscard]] QToolButton *removeButton() const { return m_remove; }

    // The shown name and model; empty while no ship is shown.
    [[nodiscard]] QString shownName() const;
    [[nodiscard]] QString shownModel() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    Actions m_actions;
    std::optional<ShipData> m_ship;
    QToolButton *m_choose;
    QToolButton *m_edit;
    QToolButton *m_attach;
    QToolButton *m_remove;
    QLabel *m_title;
    QWidget *m_details;
    QLabel *m_nameLabel;
    QLabel *m_nameValue;
    QLabel *m_modelLabel;
    QLabel *m_modelValue;
};

// The name of one document in the document section (and of other named entries): a click opens it; a long
// press, F2 or the context menu's "Rename" renames it, unless renaming is switched off.
class DocumentNameButton : public QAbstractButton
{
    Q_OBJECT

public:
    // How long a press must last to count as a long press.
    static constexpr int kLongPressMs = 500;

    explicit DocumentNameButton(QWidget *parent = nullptr);

    // The whole name; the button shows it elided to `width` pixels.
    void setName(const QString &name, int width);

    [[nodiscard]] QString name() const { return m_name; }

    // Without renaming a press is only a click: no long press, no F2, no context menu.
    void setRenamable(bool renamable) { m_renamable = renamable; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void renameRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString m_name;
    int m_width = 0;
    QTimer *m_longPress;
    bool m_longPressed = false;
    bool m_renamable = true;
};

// The document section of the cruise editor: a header with the add button and one row per document with its
// delete button and its name. It shows what it is given and reports what the user does.
class DocumentSection : public QWidget
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> add;
        std::function<void(int index)> open;
        std::function<void(int index)> rename;
        std::function<void(int index)> remove;
    };

    explicit DocumentSection(Actions actions, QWidget *parent = nullptr);

    // Shows one row per entry of `names` (the documents' display names, in list order).
    void show(const QStringList &names);

    [[nodiscard]] QToolButton *addButton() const { return m_add; }

    // The rows' name buttons and delete buttons, in list order.
    [[nodiscard]] QList<DocumentNameButton *> nameButtons() const;
    [[nodiscard]] QList<QToolButton *> deleteButtons() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    Actions m_actions;
    QStringList m_names;
    QToolButton *m_add;
    QLabel *m_title;
    QVBoxLayout *m_rows;
};

// What a document row shows of a display name: its last path component.
[[nodiscard]] QString documentShownName(const QString &documentName);

// The ships whose name or model contains `query` (trimmed, in any case), in list order; all for a blank query.
[[nodiscard]] QList<ShipData> shipsMatching(const QList<ShipData> &ships, const QString &query);

// Lets the user pick one of `ships` in a dialog with a search field; the chosen ship, or none when the dialog
// was closed without a choice.
QCoro::Task<std::optional<ShipData>> showShipChoiceDialog(QWidget *context, QList<ShipData> ships, QString title);

} // namespace velmar
