/*
 * Shows a scrollable list of cards, each with an icon, a title, subtitle lines, an optional dot
 * and action buttons. The model holds a builder function and creates a card when it is first asked
 * for, keeping it until the next reset. The delegate paints these cards, and the view turns
 * clicks, keys and the context menu into signals that carry the card's key. Buttons are not
 * widgets: painting, hit testing and tooltips all compute their places through cardRect and
 * actionRects, so geometry must be changed there and not in one of the callers.
 */
#include "messaging/support/support_card_list.h"

#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace velmar
{
namespace
{

// The card's frame: 8 to the sides, 4 above and below (room for the shadow), the tile's padding inside.
constexpr int kOuterX = 8;
constexpr int kOuterY = 4;
constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kLeadingSize = 24;
constexpr int kLeadingGap = 16;
constexpr int kActionSize = 36;
constexpr int kActionIcon = 22;
constexpr int kDotSize = 14;
const QColor kDotColor(0xF4, 0x43, 0x36);

QPixmap iconPixmap(const QString &name, const QColor &color, int size)
{
    return mdiIcon(name, color, size).pixmap(size, size);
}

QColor cardColor()
{
    return darkenColor(themeSurfaceColor(), 0.05);
}

struct CardMetrics {
    QFont titleFont;
    QFont titleBoldFont;
    QFont subtitleFont;
    int titleHeight = 0;
    int lineHeight = 0;
};

CardMetrics measureCard()
{
    CardMetrics metrics;
    metrics.titleFont = textStyleBody().font();
    metrics.titleBoldFont = textStyleBodyBold().font();
    metrics.subtitleFont = textStyleSmallBold().font();
    // The bold font sets the title height for both weights, so switching a title to bold does not
    // change the card's height.
    metrics.titleHeight = QFontMetrics(metrics.titleBoldFont).height();
    metrics.lineHeight = QFontMetrics(metrics.subtitleFont).height();
    return metrics;
}

// Measured once per font scale: a long list asks every row's height on each layout.
const CardMetrics &cardMetrics()
{
    static CardMetrics metrics;
    static double measuredScale = -1.0;
    static QFont measuredFont;
    const double scale = fontScale();
    const QFont font = QApplication::font();
    // The application font is compared as well as the scale, so a new font family at the same
    // scale is measured again. Callers hold a reference to this one static object, whose contents
    // a later call may replace.
    if (scale != measuredScale || font != measuredFont) {
        metrics = measureCard();
        measuredScale = scale;
        measuredFont = font;
    }
    return metrics;
}

// The text block never counts for less than one action button, so a button always fits. With a
// title height of 20 and lines of 16, two lines give 8 + 20 + 52 = 80, while no lines give 8 + 20
// + 36 = 64.
int cardHeight(const CardMetrics &metrics, int lines)
{
    const int text = metrics.titleHeight + lines * metrics.lineHeight;
    return 2 * kOuterY + 2 * kPadY + std::max(text, kActionSize);
}

// The margin left around the card belongs to the item but not to the card, so clicks there can be
// told apart from clicks on the card.
QRect cardRect(const QRect &item)
{
    return item.adjusted(kOuterX, kOuterY, -kOuterX, -kOuterY);
}

// The action buttons from the right end of the card leftwards, in reading order.
QList<QRect> actionRects(const QRect &card, int count)
{
    QList<QRect> rects;
    // For an item spanning x 0 to 399 the card ends at 391 and the last button at 383. With two
    // actions the buttons cover 312 to 347 and 348 to 383. The "+ 1" below is needed because
    // QRect::right() is the last pixel inside the rectangle.
    int right = card.right() - kPadX / 2;
    for (int at = count - 1; at >= 0; --at) {
        rects.prepend(QRect(right - kActionSize + 1, card.center().y() - kActionSize / 2, kActionSize, kActionSize));
        right -= kActionSize;
    }
    return rects;
}

// Reads cards straight from the model by row instead of through item roles, so it works only with
// indexes of that model. It does not own the model.
class SupportCardDelegate : public QStyledItemDelegate
{
public:
    explicit SupportCardDelegate(SupportCardModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const SupportCard &card = m_model->card(index.row());
        const CardMetrics &metrics = cardMetrics();
        const QColor text = themeTextColor();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect frame = cardRect(option.rect);
        // Elevation 2: a soft shadow one point below the card.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 28));
        painter->drawRoundedRect(QRectF(frame).translated(0, 1.5).adjusted(-0.5, 0, 0.5, 0.5), 6, 6);
        painter->setBrush(cardColor());
        painter->drawRoundedRect(QRectF(frame), 6, 6);
        // Focus wins over hover: a focused card gets the outline and no hover tint.
        if (option.state & QStyle::State_HasFocus) {
            QPen focus(themeAccentColor(), 2);
            painter->setPen(focus);
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(frame).adjusted(1, 1, -1, -1), 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setBrush(withAlpha(text, 10));
            painter->drawRoundedRect(QRectF(frame), 6, 6);
        }

        const QRect inner = frame.adjusted(kPadX, kPadY, -kPadX, -kPadY);
        // An icon without a valid colour of its own takes the theme's text colour; the action
        // icons below follow the same rule.
        painter->drawPixmap(inner.left(),
                            inner.center().y() - kLeadingSize / 2,
                            iconPixmap(card.icon, card.iconColor.isValid() ? card.iconColor : text, kLeadingSize));
        int right = inner.right();
        if (card.dot) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(kDotColor);
            painter->drawEllipse(QRect(right - kDotSize + 1, inner.center().y() - kDotSize / 2, kDotSize, kDotSize));
            right -= kDotSize + 8;
        }
        const QList<QRect> buttons = actionRects(frame, card.actions.size());
        for (int at = 0; at < card.actions.size(); ++at) {
            const SupportCard::Action &action = card.actions.at(at);
            const QRect button = buttons.at(at);
            painter->drawPixmap(button.center().x() - kActionIcon / 2 + 1,
                                button.center().y() - kActionIcon / 2 + 1,
                                iconPixmap(action.icon, action.color.isValid() ? action.color : text, kActionIcon));
        }
        if (!buttons.isEmpty()) {
            // Text stops 4 pixels before the first button. In the example of a 400 wide item with
            // two actions that is 308, and the text starts at 64, leaving a width of 244.
            right = std::min(right, buttons.first().left() - 4);
        }
        const int left = inner.left() + kLeadingSize + kLeadingGap;
        // A very narrow view could make this negative, so it is held at zero.
        const int width = std::max(0, right - left);
        const int textHeight = metrics.titleHeight + m_model->lineCount(index.row()) * metrics.lineHeight;
        // The block of title and subtitle is centred using the model's line count. A line count
        // function given to reset() must therefore agree with the subtitle's real lines, or the
        // text sits off centre and the height does not fit.
        int y = inner.center().y() - textHeight / 2;
        painter->setPen(text);
        const QFont &titleFont = card.titleBold ? metrics.titleBoldFont : metrics.titleFont;
        painter->setFont(titleFont);
        painter->drawText(QRect(left, y, width, metrics.titleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(card.title, Qt::ElideRight, width));
        y += metrics.titleHeight;
        painter->setFont(metrics.subtitleFont);
        const QFontMetrics subtitle(metrics.subtitleFont);
        const QStringList lines = card.subtitle.split(u'\n');
        // A maxLines of zero or less means no limit.
        const int shown = card.maxLines > 0 ? std::min<int>(card.maxLines, lines.size()) : lines.size();
        for (int at = 0; at < shown; ++at) {
            QString line = lines.at(at);
            // Marks that lines were left out: with maxLines 2, "a\nb\nc" is drawn as "a" and "b
            // …". The mark is added before eliding, so a long line may be shortened once more.
            if (at == shown - 1 && shown < lines.size()) {
                line += QStringLiteral(" …");
            }
            painter->drawText(QRect(left, y, width, metrics.lineHeight),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              subtitle.elidedText(line, Qt::ElideRight, width));
            y += metrics.lineHeight;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        Q_UNUSED(option);
        // Only the height depends on the row. It needs the line count and not the card itself,
        // which keeps layout cheap when a line count function is set.
        return {200, cardHeight(cardMetrics(), m_model->lineCount(index.row()))};
    }

private:
    SupportCardModel *m_model;
};

} // namespace

SupportCardModel::SupportCardModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Replaces the whole content and drops every card built so far, so references obtained from card()
// must not be kept across this call. `count` must not be negative, and `build` must be callable
// for each row below it. `lines` may be empty; line counts then come from the built cards.
void SupportCardModel::reset(int count, Builder build, LineCount lines)
{
    beginResetModel();
    m_count = count;
    m_build = std::move(build);
    m_lines = std::move(lines);
    m_cards.assign(static_cast<size_t>(count), std::nullopt);
    endResetModel();
}

int SupportCardModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : m_count;
}

QVariant SupportCardModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_count) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return card(index.row()).title;
    case Qt::AccessibleDescriptionRole:
        return card(index.row()).subtitle;
    case kLinesRole:
        return lineCount(index.row());
    case kKeyRole:
        return card(index.row()).key;
    default:
        return {};
    }
}

// Builds the card on first use and returns the stored one afterwards, so changed source data shows
// only after a reset. The row must lie within the count, because at() throws otherwise.
const SupportCard &SupportCardModel::card(int row) const
{
    auto &slot = m_cards.at(static_cast<size_t>(row));
    if (!slot) {
        slot = m_build(row);
    }
    return *slot;
}

// Without a line count function this builds the card, so a layout would build all the cards it
// measures. "a\nb\nc" has two line breaks and counts as 3, or as 2 with maxLines 2; an empty
// subtitle counts as 0.
int SupportCardModel::lineCount(int row) const
{
    if (m_lines) {
        return m_lines(row);
    }
    const SupportCard &built = card(row);
    const int lines = static_cast<int>(built.subtitle.count(u'\n')) + (built.subtitle.isEmpty() ? 0 : 1);
    return built.maxLines > 0 ? std::min(lines, built.maxLines) : lines;
}

// Searches from the top and builds each card it passes, so a miss on a long list builds them all.
// The first of several equal keys wins.
int SupportCardModel::rowOfKey(const QString &key) const
{
    for (int row = 0; row < m_count; ++row) {
        if (card(row).key == key) {
            return row;
        }
    }
    return -1;
}

SupportCardList::SupportCardList(QWidget *parent)
    : QListView(parent)
    , m_model(new SupportCardModel(this))
{
    // Model and delegate are children of the list and are destroyed with it.
    setModel(m_model);
    setItemDelegate(new SupportCardDelegate(m_model, this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Heights come from the line count, so a list of many rows lays out without building its cards.
    setLayoutMode(QListView::Batched);
    // Rows are laid out 200 at a time with the event loop running in between, so 1000 rows take
    // five passes.
    setBatchSize(200);
}

// The button's place in viewport coordinates, as it is painted at the current scroll position. An
// unknown row or action id gives a null rectangle.
QRect SupportCardList::actionRect(int row, const QString &actionId) const
{
    if (row < 0 || row >= m_model->rowCount()) {
        return {};
    }
    const SupportCard &card = m_model->card(row);
    const QRect item = visualRect(m_model->index(row));
    const QList<QRect> rects = actionRects(cardRect(item), card.actions.size());
    for (int at = 0; at < card.actions.size(); ++at) {
        if (card.actions.at(at).id == actionId) {
            return rects.at(at);
        }
    }
    return {};
}

void SupportCardList::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // The base class handles the release first, so its selection handling is finished before any
    // signal goes out.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        return;
    }
    const SupportCard &card = m_model->card(index.row());
    const QList<QRect> rects = actionRects(cardRect(visualRect(index)), card.actions.size());
    // Buttons are tested before the card because they lie inside it. The return keeps a click on a
    // button from also activating the row.
    for (int button = 0; button < card.actions.size(); ++button) {
        if (rects.at(button).contains(at)) {
            Q_EMIT actionTriggered(card.key, card.actions.at(button).id);
            return;
        }
    }
    if (cardRect(visualRect(index)).contains(at)) {
        Q_EMIT rowActivated(card.key);
    }
}

void SupportCardList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    // Return and Enter are consumed here when there is a current row; other keys go to the base
    // class, which moves the current row.
    if (index.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT rowActivated(m_model->card(index.row()).key);
        return;
    }
    QListView::keyPressEvent(event);
}

void SupportCardList::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu opened from the keyboard belongs to the current row, wherever the mouse pointer
    // happens to be.
    const QModelIndex index = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) {
        return;
    }
    const SupportCard &card = m_model->card(index.row());
    if (card.actions.isEmpty()) {
        return;
    }
    QMenu menu(this);
    // Key and id are copied because the menu runs its own event loop: a reset while it is open
    // would destroy the card they come from.
    const QString key = card.key;
    for (const SupportCard::Action &action : card.actions) {
        const QString id = action.id;
        QAction *item = menu.addAction(mdiIcon(action.icon, action.color.isValid() ? action.color : themeTextColor()),
                                       action.toolTip.isEmpty() ? action.id : action.toolTip);
        connect(item, &QAction::triggered, this, [this, key, id] {
            Q_EMIT actionTriggered(key, id);
        });
    }
    // The keyboard case has no click position to use, so the menu opens at the middle of the card.
    const QPoint where = event->reason() == QContextMenuEvent::Keyboard
                             ? viewport()->mapToGlobal(visualRect(index).center())
                             : event->globalPos();
    menu.exec(where);
}

bool SupportCardList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const SupportCard &card = m_model->card(index.row());
            const QList<QRect> rects = actionRects(cardRect(visualRect(index)), card.actions.size());
            for (int button = 0; button < card.actions.size(); ++button) {
                // Buttons are only painted, so their tooltips have to be found by position, with
                // the same rectangles as for clicks.
                if (rects.at(button).contains(help->pos()) && !card.actions.at(button).toolTip.isEmpty()) {
                    QToolTip::showText(help->globalPos(), card.actions.at(button).toolTip, viewport());
                    return true;
                }
            }
        }
        // Away from a button with a tooltip, one still showing is hidden. Returning true keeps the
        // base class from looking for an item tooltip.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace velmar
