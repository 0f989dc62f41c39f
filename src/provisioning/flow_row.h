#pragma once

#include <QLayout>
#include <QList>

namespace velmar
{

// Lays its items out left to right and starts a new line where the width ends (chips, labels).
class FlowRowLayout : public QLayout
{
public:
    explicit FlowRowLayout(QWidget *parent = nullptr, int spacing = 6);
    ~FlowRowLayout() override;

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
