#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace velmar
{

struct MenuDropdownItem {
    QVariant value;
    QString label;
};

// A compact drop-down: a rounded box with the current item's label and an arrow; pressing it opens a pop-up
// menu of the items. The widget keeps no selection of its own: a choice calls onChanged, and the owner
// sets the new value. The box is as wide as its longest item needs, so that no choice is cut, also when the
// text grows with the window; where a layout is too narrow for that it gives way down to a few characters
// and shortens the label with "…" (a row that scrolls sideways keeps it whole with a fixed size policy).
class MenuDropdown : public QWidget
{
    Q_OBJECT

public:
    explicit MenuDropdown(QWidget *parent = nullptr);

    void setItems(QList<MenuDropdownItem> items);

    [[nodiscard]] const QList<MenuDropdownItem> &items() const { return m_items; }

    void setValue(QVariant value);

    [[nodiscard]] QVariant value() const { return m_value; }

    // Without a callback the drop-down cannot be opened.
    void setOnChanged(std::function<void(const QVariant &)> onChanged);
    // The least width (boxes of a column line up); the box is wider when its longest item needs it.
    void setDropdownWidth(std::optional<int> width);
    // The width of the pop-up menu; without one it is as wide as its items need.
    void setMenuWidth(std::optional<int> width);

    // The label of the first item whose value equals the value; empty when there is none.
    [[nodiscard]] QString label() const;

    // The menu while it is open (for tests and keyboard users), else null.
    [[nodiscard]] QMenu *openMenu() const { return m_menu; }

    // The room the label has now, between the left padding and the arrow.
    [[nodiscard]] int labelRoom() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openAt(const QPoint &globalPosition);
    // The box's width around a label that is `textWidth` wide.
    [[nodiscard]] static int widthAround(int textWidth);

    QList<MenuDropdownItem> m_items;
    QVariant m_value;
    std::function<void(const QVariant &)> m_onChanged;
    std::optional<int> m_width;
    std::optional<int> m_menuWidth;
    QMenu *m_menu = nullptr;
    bool m_followsRebuilds = false;
};

} // namespace velmar
