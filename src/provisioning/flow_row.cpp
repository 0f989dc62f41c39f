/*
 * Arranges child items from left to right in lines that wrap at the available width. One walk over
 * the items, place(), both measures the height for a given width and moves the items, so the
 * height promised to the parent matches the arrangement made later. The layout owns its items and
 * deletes them when it is destroyed.
 */
#include "provisioning/flow_row.h"

#include <QWidget>

#include <algorithm>

namespace velmar
{

FlowRowLayout::FlowRowLayout(QWidget *parent, int spacing)
    : QLayout(parent)
    , m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRowLayout::~FlowRowLayout()
{
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void FlowRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowRowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowRowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowRowLayout::expandingDirections() const
{
    return {};
}

bool FlowRowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowRowLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

void FlowRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

QSize FlowRowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowRowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// Returns the height the lines need, margins included; items move only when `move` is set. Hidden
// widgets take neither room nor a gap.
int FlowRowLayout::place(const QRect &rect, bool move) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->widget() != nullptr && item->widget()->isHidden()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // right() is the last pixel inside, hence the + 1: in a width of 100, an item of 40 at x =
        // 60 still fits, one of 41 wraps. The first item of a line never wraps, however wide.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (move) {
            item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), area.width()), hint.height())));
        }
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace velmar
