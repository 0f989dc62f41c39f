#pragma once

#include <QLayout>
#include <QList>

namespace velmar
{

// Lays its widgets out left to right at their preferred sizes (never wider than the line) and starts a new
// line, `gap` below, where the next one would not fit; widgets on one line stand `gap` apart. Hidden widgets
// take no room; the contents margins (none by default) frame the lines.
class WrapLayout : public QLayout
{
public:
    explicit WrapLayout(QWidget *parent, int gap);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;

private:
    int place(const QRect &rect, bool move) const;

    QList<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace velmar
