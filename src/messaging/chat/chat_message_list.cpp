/*
 * Shows chat messages as bubbles in a scrolling list: the model holds the rows, the delegate
 * measures and paints them, and the view places them and turns mouse input into signals. The
 * view's m_tops holds the top of each row plus the total height as its last entry. Painting, hit
 * testing and scrolling read it, so changes to the rows must reach the view through the model's
 * signals. Painting a bubble asks the view for its pictures by key, which starts the load; an
 * arrived picture repaints the rows that show it. User, texts, colours and fonts are copies,
 * renewed by remeasure.
 */
#include "messaging/chat/chat_message_list.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "messaging/chat/chat_attachment_widgets.h"
#include "messaging/chat/chat_attachments.h"
#include "platform/async/async.h"
#include "platform/images/image_decoding.h"
#include "utils/color_utils.h"

#include <QCoroFuture>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QFuture>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <utility>

namespace velmar
{
namespace
{

constexpr double kNameGap = 2;
constexpr double kTimeGap = 4;
constexpr double kTimeOpacity = 0.6;
constexpr double kPictureWidthShare = 0.6;
// The height does not depend on the image, so a row has its final height before the picture has
// arrived and loading does not move the list.
constexpr double kPictureHeight = 200;
constexpr double kPictureGap = 4;
constexpr double kPictureRadius = 8;
constexpr int kLongPressMs = 550;
// Pictures are decoded no wider than this; the bubble shows them at most 60 % of the list wide.
constexpr int kPictureDecodeWidth = 900;

// The text as one paragraph: line breaks of the user's text become line separators, which keeps every
// position in place.
QString layoutText(const QString &text)
{
    QString shown = text;
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

// Scales the alpha the colour already has: an alpha of 0.5 faded by 0.6 becomes 0.3.
QColor faded(QColor color, double opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

// ---- Model ----

ChatMessageListModel::ChatMessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Only the plain text is offered through the roles. The delegate reads the complete row, spans
// included, through row().
QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole) {
        return {};
    }
    return m_rows.at(index.row()).message.text;
}

QList<ChatMessage> ChatMessageListModel::messages() const
{
    QList<ChatMessage> all;
    all.reserve(m_rows.size());
    for (const Row &row : m_rows) {
        all.append(row.message);
    }
    return all;
}

// The answer is -1 for an unknown id; replace and remove rely on that to leave the list alone.
int ChatMessageListModel::rowOf(const QString &messageId) const
{
    return m_rowById.value(messageId, -1);
}

// Splits the text into link spans once, when the row is made, so that measuring and painting need
// not do it again. The delegate adds up span lengths to get positions in the text, so the spans
// must cover the text in order and without gaps. Deleted and empty messages get none.
ChatMessageListModel::Row ChatMessageListModel::rowFor(const ChatMessage &message)
{
    Row row{message, {}};
    if (!message.deleted && !message.text.isEmpty()) {
        row.spans = linkTextSpans(message.text);
    }
    return row;
}

// Rewrites the positions from `from` to the end. It adds and overwrites but does not drop ids, so
// a removed message's id must be taken out of m_rowById separately.
void ChatMessageListModel::reindex(int from)
{
    for (int at = from; at < m_rows.size(); ++at) {
        m_rowById.insert(m_rows.at(at).message.id, at);
    }
}

// The id must not be in the list yet: with two rows of one id, m_rowById would point to the newer
// one, and replace and remove could no longer reach the older.
void ChatMessageListModel::append(const ChatMessage &message)
{
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.append(rowFor(message));
    m_rowById.insert(message.id, at);
    // Both containers are complete before this call, because it makes the view measure the new row
    // at once.
    endInsertRows();
}

// Puts the messages, in their given order, before the existing rows. All positions shift (after
// two new rows the former row 0 is row 2), hence the full reindex. An empty list returns early
// because the insert range would end at -1.
void ChatMessageListModel::prepend(const QList<ChatMessage> &messages)
{
    if (messages.isEmpty()) {
        return;
    }
    beginInsertRows({}, 0, static_cast<int>(messages.size()) - 1);
    QList<Row> rows;
    rows.reserve(messages.size() + m_rows.size());
    for (const ChatMessage &message : messages) {
        rows.append(rowFor(message));
    }
    rows.append(m_rows);
    m_rows = std::move(rows);
    reindex(0);
    endInsertRows();
}

// Swaps the message where it stands, so m_rowById stays valid. The dataChanged signal makes the
// view measure the row again, as an edit or a deletion can change its height.
bool ChatMessageListModel::replace(const ChatMessage &message)
{
    const int at = rowOf(message.id);
    if (at < 0) {
        return false;
    }
    Row &row = m_rows[at];
    // Splitting into links is repeated only when its input changed. The deleted flag counts as
    // input because rowFor gives a deleted message no spans even if its text is still there.
    const bool sameText = row.message.text == message.text && row.message.deleted == message.deleted;
    QList<LinkTextSpan> spans = sameText ? row.spans : rowFor(message).spans;
    row = Row{message, std::move(spans)};
    const QModelIndex changed = index(at);
    Q_EMIT dataChanged(changed, changed);
    return true;
}

bool ChatMessageListModel::remove(const QString &messageId)
{
    const int at = rowOf(messageId);
    if (at < 0) {
        return false;
    }
    // Must come before the row is taken out: the view answers it by cutting the row's height from
    // m_tops, for which it needs the old positions.
    beginRemoveRows({}, at, at);
    m_rows.removeAt(at);
    m_rowById.remove(messageId);
    // The rows behind the gap moved up by one. Removing row 1 of four rewrites the positions of
    // the former rows 2 and 3.
    reindex(at);
    endRemoveRows();
    return true;
}

void ChatMessageListModel::clear()
{
    // The reset reaches the view's reset(), which measures from scratch and so brings m_tops back
    // to the single entry 0.
    beginResetModel();
    m_rows.clear();
    m_rowById.clear();
    endResetModel();
}

// ---- Delegate ----

struct ChatBubbleDelegate::Layout {
    // The whole row in whole pixels, including kMargin above and below the bubble. All vertical
    // positions here count from the top of the row.
    double height = 0;
    QRectF bubble;
    bool own = false;
    // Left edge of the content within the row. Paint adds it to the picture and attachment
    // rectangles, and partAt subtracts it from the point.
    double contentX = 0;
    double nameY = -1; // top of the sender's name; negative: none
    // Relative to the content's left edge; empty where the message has none.
    QRectF picture;
    QRectF attachment;
    bool attachmentIsPicture = false;
    double textY = -1; // top of the text
    double deletedY = -1;
    double timeY = 0;
    // Only complete when the layout was made with text; otherwise the widths of name, time and
    // short texts are left out.
    double contentWidth = 0;
    std::unique_ptr<QTextLayout> text; // when asked for and the message has text
};

ChatBubbleDelegate::ChatBubbleDelegate(QObject *parent)
    : QAbstractItemDelegate(parent)
{
    restyle();
}

// Takes copies of the user id, texts, colours and fonts, so a change in the app state shows only
// after another call. Fonts decide row heights, so the rows have to be measured again afterwards,
// as the view's remeasure does. The metrics are kept because layoutOf needs them for every row it
// measures.
void ChatBubbleDelegate::restyle()
{
    const AppState &state = AppState::instance();
    m_ownUserId = state.user.id;
    m_deletedText = state.texts.messageDeleted;
    m_editedText = state.texts.edited;
    m_attachmentText = state.texts.attachment;
    m_textColor = themeTextColor();
    const QColor base = themeSurfaceColor();
    m_ownShade = darkenColor(base, 0.05);
    m_otherShade = darkenColor(base, 0.18);
    m_nameFont = TextStyle{m_textColor, 11 * fontScale(), 700}.font();
    m_textFont = TextStyle{m_textColor, 13 * fontScale(), 400}.font();
    m_linkFont = TextStyle{m_textColor, 13 * fontScale(), 700, false, true}.font();
    m_deletedFont = TextStyle{m_textColor, 13 * fontScale(), 400, true}.font();
    m_timeFont = TextStyle{m_textColor, 11 * fontScale(), 400}.font();
    m_editedFont = TextStyle{m_textColor, 11 * fontScale(), 400, true}.font();
    m_nameMetrics = QFontMetricsF(m_nameFont);
    m_textMetrics = QFontMetricsF(m_textFont);
    m_linkMetrics = QFontMetricsF(m_linkFont);
    m_deletedMetrics = QFontMetricsF(m_deletedFont);
    m_timeMetrics = QFontMetricsF(m_timeFont);
    m_editedMetrics = QFontMetricsF(m_editedFont);
}

// Gives an empty text for an invalid time and for years before 1901, so the bubble then shows no
// time although its line keeps its height. The value is printed in the time zone it carries;
// nothing is converted here.
QString ChatBubbleDelegate::timeText(const QDateTime &createdAt)
{
    if (!createdAt.isValid() || createdAt.date().year() < 1901) {
        return {};
    }
    return createdAt.toString(QStringLiteral("dd.MM. HH:mm"));
}

// Collects what the bubble says, while layoutOf decides where it goes. Both apply the same
// conditions for own and deleted messages, so a change to one needs the same change in the other.
// A deleted message yields only the sender, the note and the time.
ChatBubbleDelegate::Content ChatBubbleDelegate::content(const ChatMessage &message) const
{
    Content content;
    content.own = !m_ownUserId.isEmpty() && message.senderId == m_ownUserId;
    if (!content.own) {
        content.sender = message.senderName;
    }
    if (message.deleted) {
        content.deletedNote = m_deletedText;
    } else {
        content.picturePath = message.imagePath;
        if (message.hasAttachment()) {
            content.attachmentName = message.attachmentName.isEmpty() ? m_attachmentText : message.attachmentName;
            content.attachmentIsPicture = isChatPictureName(message.attachmentName);
        }
        content.text = message.text;
        if (message.editedAt) {
            content.editedNote = m_editedText;
        }
    }
    content.time = timeText(message.createdAt);
    return content;
}

// Stacks the parts from top to bottom by advancing y: name, then either the deletion note or
// picture, attachment and text, then the time. Without `withText` only the height is meant to be
// used, since widths are skipped to make measuring many rows cheap. Painting and hit testing pass
// true, so that both work with the same rectangles.
ChatBubbleDelegate::Layout
ChatBubbleDelegate::layoutOf(const ChatMessageListModel::Row &row, int width, bool withText) const
{
    const ChatMessage &message = row.message;
    Layout layout;
    // Without a signed-in user no message counts as own, not even one whose sender id is empty
    // too.
    layout.own = !m_ownUserId.isEmpty() && message.senderId == m_ownUserId;
    // The lower bound leaves at least one pixel of content when the view is very narrow, for
    // example before it has its real size.
    const double maxBubble = std::max(2.0 * kPaddingX + 1, width * kMaxWidthShare);
    const double maxContent = maxBubble - 2.0 * kPaddingX;
    const QFontMetricsF &nameMetrics = m_nameMetrics;
    const QFontMetricsF &textMetrics = m_textMetrics;
    const QFontMetricsF &timeMetrics = m_timeMetrics;

    double y = kMargin + kPaddingY;
    double contentWidth = 0;
    if (!layout.own) {
        layout.nameY = y;
        y += nameMetrics.height() + kNameGap;
        if (withText) {
            contentWidth = std::max(contentWidth, nameMetrics.horizontalAdvance(message.senderName));
        }
    }
    if (message.deleted) {
        layout.deletedY = y;
        y += m_deletedMetrics.height();
        if (withText) {
            contentWidth = std::max(contentWidth, m_deletedMetrics.horizontalAdvance(m_deletedText));
        }
    } else {
        // The share refers to the list, not to the bubble: in a list 400 wide a picture is 240
        // wide, unless maxContent is smaller.
        const double pictureWidth = std::min(maxContent, width * kPictureWidthShare);
        if (!message.imagePath.isEmpty()) {
            layout.picture = QRectF(0, y, pictureWidth, kPictureHeight);
            y += kPictureHeight + kPictureGap;
            contentWidth = std::max(contentWidth, pictureWidth);
        }
        if (message.hasAttachment()) {
            if (isChatPictureName(message.attachmentName)) {
                layout.attachment = QRectF(0, y, pictureWidth, kPictureHeight);
                layout.attachmentIsPicture = true;
            } else {
                const QSizeF chip = chatFileChipSize(message.attachmentName, true, maxContent);
                layout.attachment = QRectF(QPointF(0, y), chip);
            }
            y += layout.attachment.height() + kPictureGap;
            contentWidth = std::max(contentWidth, layout.attachment.width());
        }
        if (!message.text.isEmpty()) {
            layout.textY = y;
            // Most messages are one short line: measured by their advance, without a text layout.
            double advance = 0;
            const bool oneParagraph = !message.text.contains(u'\n');
            if (oneParagraph) {
                const QFontMetricsF &linkMetrics = m_linkMetrics;
                // Links are drawn bold and are therefore wider, so they are measured with their
                // own metrics. With the normal ones a text that has to wrap could pass as a single
                // line.
                for (const LinkTextSpan &span : row.spans) {
                    advance += (span.isLink() ? linkMetrics : textMetrics).horizontalAdvance(span.text);
                }
            }
            // The shortcut is for heights only. Painting and link lookup need the real text layout
            // even for a single line.
            if (!withText && oneParagraph && advance <= maxContent) {
                y += textMetrics.height();
            } else {
                auto text = std::make_unique<QTextLayout>(layoutText(message.text), m_textFont);
                QList<QTextLayout::FormatRange> formats;
                int at = 0;
                for (const LinkTextSpan &span : row.spans) {
                    if (span.isLink()) {
                        QTextCharFormat format;
                        format.setFontWeight(QFont::Bold);
                        format.setFontUnderline(true);
                        // Positions are running sums of the span lengths: a link of 7 characters
                        // after "See " gets the range from 4 with length 7. This works on the laid
                        // out text because layoutText replaces characters one for one.
                        formats.append({at, static_cast<int>(span.text.size()), format});
                    }
                    at += static_cast<int>(span.text.size());
                }
                text->setFormats(formats);
                QTextOption option;
                // Breaks inside a word when there is no other place, so that a long web address
                // does not run out of the bubble.
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                text->setTextOption(option);
                text->setCacheEnabled(true);
                text->beginLayout();
                double lineY = 0;
                double natural = 0;
                // createLine returns an invalid line once the text is used up. The widest natural
                // line is remembered, so that the bubble shrinks to its text instead of taking the
                // full maxContent.
                for (QTextLine line = text->createLine(); line.isValid(); line = text->createLine()) {
                    line.setLineWidth(maxContent);
                    line.setPosition(QPointF(0, lineY));
                    lineY += line.height();
                    natural = std::max(natural, line.naturalTextWidth());
                }
                text->endLayout();
                y += lineY;
                contentWidth = std::max(contentWidth, std::min(natural, maxContent));
                if (withText) {
                    layout.text = std::move(text);
                }
            }
        }
    }
    y += kTimeGap;
    layout.timeY = y;
    y += timeMetrics.height();
    if (withText) {
        // The time line counts towards the width as well, with the separator and the edited note,
        // or a very short message would get a bubble too narrow for it.
        double timeWidth = timeMetrics.horizontalAdvance(timeText(message.createdAt));
        if (message.editedAt && !message.deleted) {
            timeWidth +=
                timeMetrics.horizontalAdvance(QStringLiteral(" · ")) + m_editedMetrics.horizontalAdvance(m_editedText);
        }
        contentWidth = std::max(contentWidth, timeWidth);
    }
    y += kPaddingY + kMargin;
    // Rounded up because rowHeight cuts it to an int; rounding down would clip the last fraction
    // of the row.
    layout.height = std::ceil(y);
    layout.contentWidth = std::min(std::ceil(contentWidth), maxContent);
    const double bubbleWidth = layout.contentWidth + 2.0 * kPaddingX;
    // Own bubbles are placed from the right edge, the others from the left.
    const double left = layout.own ? width - kMargin - bubbleWidth : kMargin;
    layout.bubble = QRectF(left, kMargin, bubbleWidth, layout.height - 2.0 * kMargin);
    layout.contentX = left + kPaddingX;
    return layout;
}

// The view stacks these heights into m_tops, so the width given here must be the one the row is
// later painted with.
int ChatBubbleDelegate::rowHeight(const ChatMessageListModel::Row &row, int width) const
{
    return static_cast<int>(layoutOf(row, width, false).height);
}

// Lays out with text, because the bubble's width is only right then.
QRectF ChatBubbleDelegate::bubbleRect(const ChatMessageListModel::Row &row, int width) const
{
    return layoutOf(row, width, true).bubble;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ChatMessageListModel *>(index.model());
    if (model == nullptr) {
        return {};
    }
    return QSize(option.rect.width(), rowHeight(model->row(index.row()), option.rect.width()));
}

void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const ChatMessageListModel *>(index.model());
    if (model == nullptr) {
        return;
    }
    const ChatMessageListModel::Row &row = model->row(index.row());
    const ChatMessage &message = row.message;
    const Layout layout = layoutOf(row, option.rect.width(), true);
    // One painter serves all visible rows in turn; without save and restore the translation would
    // add up from row to row.
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(layout.own ? m_ownShade : m_otherShade);
    painter->drawRoundedRect(layout.bubble, kRadius, kRadius);

    const double x = layout.contentX;
    const double width = layout.contentWidth;
    // Draws a single line from its top edge. drawText expects the baseline, hence the ascent. A
    // sender name wider than the bubble may get is shortened with an ellipsis.
    const auto drawLine = [painter, x, width](double top, const QFont &font, const QColor &color, const QString &text) {
        painter->setFont(font);
        painter->setPen(color);
        const QFontMetricsF metrics(font);
        painter->drawText(QPointF(x, top + metrics.ascent()), metrics.elidedText(text, Qt::ElideRight, width));
    };
    const Content shown = content(message);
    if (layout.nameY >= 0) {
        drawLine(layout.nameY, m_nameFont, m_textColor, shown.sender);
    }
    if (layout.deletedY >= 0) {
        drawLine(layout.deletedY, m_deletedFont, faded(m_textColor, 0.6), shown.deletedNote);
    }
    const QColor noteColor = faded(m_textColor, kTimeOpacity);
    const auto drawPicture = [this, painter, x](const QRectF &at, const QString &key) {
        const QRectF box = at.translated(x, 0);
        painter->setPen(Qt::NoPen);
        // Asking for the picture is also what starts its load. Until it is there, and after a
        // failure, a faint box fills the same rectangle.
        const ChatPicture picture = m_pictures ? m_pictures(key) : ChatPicture{};
        switch (picture.state) {
        case ChatPicture::State::loaded:
            paintCoverImage(painter, box, picture.image, kPictureRadius);
            break;
        case ChatPicture::State::failed:
            painter->setBrush(faded(m_textColor, 0.08));
            painter->drawRoundedRect(box, kPictureRadius, kPictureRadius);
            paintBrokenPicture(painter, box);
            break;
        case ChatPicture::State::loading:
            painter->setBrush(faded(m_textColor, 0.08));
            painter->drawRoundedRect(box, kPictureRadius, kPictureRadius);
            break;
        }
        painter->setBrush(Qt::NoBrush);
    };
    if (!layout.picture.isEmpty()) {
        drawPicture(layout.picture, chatPictureKey(message.imagePath));
    }
    if (!layout.attachment.isEmpty()) {
        if (layout.attachmentIsPicture) {
            drawPicture(layout.attachment, chatAttachmentKey(message.attachmentPath));
        } else {
            paintChatFileChip(painter, layout.attachment.translated(x, 0), message.attachmentName, true);
        }
    }
    if (layout.text) {
        painter->setPen(m_textColor);
        layout.text->draw(painter, QPointF(x, layout.textY));
    }
    drawLine(layout.timeY, m_timeFont, noteColor, shown.time);
    if (!shown.editedNote.isEmpty()) {
        const QFontMetricsF &timeMetrics = m_timeMetrics;
        const QString dot = QStringLiteral(" · ");
        const double dotX = x + timeMetrics.horizontalAdvance(shown.time);
        const double baseline = layout.timeY + timeMetrics.ascent();
        painter->setFont(m_timeFont);
        painter->setPen(noteColor);
        painter->drawText(QPointF(dotX, baseline), dot);
        painter->setFont(m_editedFont);
        painter->drawText(QPointF(dotX + timeMetrics.horizontalAdvance(dot), baseline), shown.editedNote);
    }
    painter->restore();
}

// Finds the text line under the point, then the character in it, then the span holding that
// character. The point counts from the row's top left corner. Callers take an empty result as "no
// link here".
QString ChatBubbleDelegate::linkAt(const ChatMessageListModel::Row &row, int width, QPointF point) const
{
    const Layout layout = layoutOf(row, width, true);
    if (!layout.text) {
        return {};
    }
    const QPointF inText = point - QPointF(layout.contentX, layout.textY);
    for (int at = 0; at < layout.text->lineCount(); ++at) {
        const QTextLine line = layout.text->lineAt(at);
        if (inText.y() < line.y() || inText.y() >= line.y() + line.height()) {
            continue;
        }
        // The line was laid out maxContent wide, but only its natural width holds text; a tap on
        // the blank space behind a short line must not open the link that ends it.
        if (inText.x() < 0 || inText.x() > line.naturalTextWidth()) {
            return {};
        }
        // CursorOnCharacter names the character under the point, not the nearest gap between two.
        // With "See " before a link of 7 characters, positions 4 to 10 hit the link.
        const int cursor = line.xToCursor(inText.x(), QTextLine::CursorOnCharacter);
        int start = 0;
        for (const LinkTextSpan &span : row.spans) {
            const int end = start + static_cast<int>(span.text.size());
            if (cursor >= start && cursor < end) {
                return span.link;
            }
            start = end;
        }
        return {};
    }
    return {};
}

ChatBubbleDelegate::Part
ChatBubbleDelegate::partAt(const ChatMessageListModel::Row &row, int width, QPointF point) const
{
    // Pictures and attachments lie inside the bubble, so they are tested before it; the other way
    // round they could not be hit.
    const Layout layout = layoutOf(row, width, true);
    const QPointF inContent = point - QPointF(layout.contentX, 0);
    if (!layout.picture.isEmpty() && layout.picture.contains(inContent)) {
        return Part::picture;
    }
    if (!layout.attachment.isEmpty() && layout.attachment.contains(inContent)) {
        return Part::attachment;
    }
    if (layout.bubble.contains(point)) {
        return Part::bubble;
    }
    return Part::none;
}

// The prefix keeps a picture and an attachment with equal paths apart in the view's cache and in
// its sets of loading and failed keys. The view's loader receives the key with the prefix.
QString chatPictureKey(const QString &imagePath)
{
    return QStringLiteral("picture:") + imagePath;
}

QString chatAttachmentKey(const QString &attachmentPath)
{
    return QStringLiteral("attachment:") + attachmentPath;
}

// ---- View ----

ChatMessageListView::ChatMessageListView(QWidget *parent)
    : QAbstractItemView(parent)
    , m_delegate(new ChatBubbleDelegate(this))
{
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and the pointer would not
    // change over links.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);
    // Pictures are fetched on being painted, so those of rows that have not been scrolled into
    // view are not loaded.
    m_delegate->setPictureSource([this](const QString &key) {
        return picture(key);
    });
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // The flag is set before the signal, so the release that follows is no longer taken as a tap.
    // An empty id means that the press was given up meanwhile.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressedId.isEmpty()) {
            m_longPressed = true;
            Q_EMIT longPressed(m_pressedId);
        }
    });
}

// Answers at once from what is known and does not wait. A key listed as failed is not requested
// again; a picture that has dropped out of the cache is loaded anew when next painted. The image
// is returned by value and so outlives its cache entry.
ChatPicture ChatMessageListView::picture(const QString &key)
{
    if (const QImage *image = m_pictures.object(key)) {
        return {ChatPicture::State::loaded, *image};
    }
    if (m_failed.contains(key)) {
        return {ChatPicture::State::failed, {}};
    }
    // Repaints ask again and again while a load is under way; the set keeps it to one load per
    // key.
    if (!m_loading.contains(key) && m_loader) {
        m_loading.insert(key);
        startDetached(fetchPicture(key));
    }
    return {};
}

// Takes the key by value because the coroutine outlives the call that starts it. No bytes, empty
// bytes and bytes that cannot be decoded all end as failed.
QCoro::Task<> ChatMessageListView::fetchPicture(QString key)
{
    QPointer<ChatMessageListView> self(this);
    auto load = m_loader(key);
    const std::optional<QByteArray> bytes = co_await std::move(load);
    QImage image;
    if (bytes && !bytes->isEmpty()) {
        const QByteArray encoded = *bytes;
        // Decoding runs on a pool thread to keep scrolling smooth. The lambda holds its own copy
        // of the bytes and does not touch the view, which may be gone by then.
        QFuture<QImage> decoding = QtConcurrent::run([encoded] {
            return decodeImage(encoded, kPictureDecodeWidth);
        });
        image = co_await decoding;
    }
    // The view can be destroyed during either wait, so no member may be used before this check.
    if (!self) {
        co_return;
    }
    // Removed on success and failure alike: a key left here would block a new load after the cache
    // has dropped the picture.
    m_loading.remove(key);
    if (image.isNull()) {
        m_failed.insert(key);
    } else {
        // The cache takes ownership and counts the cost in bytes, so a few large pictures can push
        // out many small ones.
        m_pictures.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    }
    pictureArrived(key);
}

// The rows that show the picture are found again by what they show: the list may have changed meanwhile.
void ChatMessageListView::pictureArrived(const QString &key)
{
    ChatMessageListModel *list = messages();
    if (list == nullptr) {
        return;
    }
    for (int at = 0; at < list->rowCount(); ++at) {
        const ChatMessage &message = list->message(at);
        if (message.deleted) {
            continue;
        }
        if ((!message.imagePath.isEmpty() && chatPictureKey(message.imagePath) == key)
            || (message.hasAttachment() && chatAttachmentKey(message.attachmentPath) == key)) {
            const QModelIndex changed = list->index(at);
            // Calls the view's own handler instead of having the model emit a change, as the
            // message is the same and only this view needs repainting.
            dataChanged(changed, changed, {});
        }
    }
}

void ChatMessageListView::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    measureAll();
}

ChatMessageListModel *ChatMessageListView::messages() const
{
    return qobject_cast<ChatMessageListModel *>(model());
}

void ChatMessageListView::remeasure()
{
    m_delegate->restyle();
    measureAll();
}

// Measures all rows for the current viewport width and remembers that width, which resizeEvent
// compares to see whether texts wrap differently. The list starts with a single 0, so
// m_tops.back() is valid even without rows.
void ChatMessageListView::measureAll()
{
    m_measuredWidth = viewport()->width();
    m_tops.assign(1, 0);
    if (ChatMessageListModel *list = messages()) {
        m_tops.reserve(list->rowCount() + 1);
        measureFrom(0);
    }
    updateGeometries();
    viewport()->update();
}

// Measures the rows from `row` on; those before keep their heights.
void ChatMessageListView::measureFrom(int row)
{
    ChatMessageListModel *list = messages();
    const int count = list != nullptr ? list->rowCount() : 0;
    // Keeps the tops up to and including that of `row`, which depends only on the rows before it,
    // and drops the rest.
    m_tops.resize(static_cast<size_t>(row) + 1);
    for (int at = row; at < count; ++at) {
        m_tops.push_back(m_tops.back() + m_delegate->rowHeight(list->row(at), m_measuredWidth));
    }
}

// Takes a position in the whole content, not in the viewport; -1 when it is above, below or the
// list is empty. With tops 0, 50, 120 the position 49 is in row 0 and 50 in row 1, since
// upper_bound finds the first top beyond it.
int ChatMessageListView::rowAtY(int contentY) const
{
    if (m_tops.size() < 2 || contentY < 0 || contentY >= m_tops.back()) {
        return -1;
    }
    const auto above = std::upper_bound(m_tops.begin(), m_tops.end(), contentY);
    return static_cast<int>(above - m_tops.begin()) - 1;
}

QModelIndex ChatMessageListView::indexAt(const QPoint &point) const
{
    const int row = rowAtY(point.y() + verticalOffset());
    return row >= 0 && model() != nullptr ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// In viewport coordinates: with tops 0, 50, 120 and a scroll offset of 30, row 1 lies at y 20 and
// is 70 high. A row that has not been measured gives an empty rectangle.
QRect ChatMessageListView::visualRect(const QModelIndex &index) const
{
    const int row = index.isValid() ? index.row() : -1;
    if (row < 0 || static_cast<size_t>(row) + 1 >= m_tops.size()) {
        return {};
    }
    return QRect(0, m_tops[row] - verticalOffset(), viewport()->width(), m_tops[row + 1] - m_tops[row]);
}

// Ignores the hint and moves only as far as needed. A row whose top is 40 above the viewport at
// offset 100 sets the offset to 60.
void ChatMessageListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    Q_UNUSED(hint);
    const QRect rect = visualRect(index);
    if (rect.isEmpty()) {
        return;
    }
    if (rect.top() < 0) {
        verticalScrollBar()->setValue(verticalOffset() + rect.top());
    } else if (rect.bottom() > viewport()->height()) {
        verticalScrollBar()->setValue(verticalOffset() + rect.bottom() - viewport()->height());
    }
}

void ChatMessageListView::scrollToEnd()
{
    // The range must match the current m_tops first, or the maximum would still be that of the old
    // content.
    updateGeometries();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// An invalid index tells the base class that there is no current item to move, so the keyboard
// does not select messages.
QModelIndex ChatMessageListView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return {};
}

int ChatMessageListView::horizontalOffset() const
{
    return 0;
}

int ChatMessageListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool ChatMessageListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void ChatMessageListView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion ChatMessageListView::visualRegionForSelection(const QItemSelection &) const
{
    return {};
}

// Content 1000 high in a viewport of 300 gives a range of 0 to 700; content that fits gives 0 to
// 0. Must follow every change of m_tops. Narrowing the range also pulls the scroll position back
// into it.
void ChatMessageListView::updateGeometries()
{
    const int total = m_tops.back();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, total - page));
    horizontalScrollBar()->setRange(0, 0);
}

void ChatMessageListView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    viewport()->update();
}

void ChatMessageListView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    ChatMessageListModel *list = messages();
    if (list == nullptr || m_tops.size() < 2) {
        return;
    }
    QPainter painter(viewport());
    const int offset = verticalOffset();
    const int bottom = offset + viewport()->height();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int count = static_cast<int>(m_tops.size()) - 1;
    // Starts with the row at the upper edge and stops at the first one below the viewport, so the
    // cost depends on what is visible and not on the length of the conversation.
    for (int row = std::max(0, rowAtY(offset)); row < count && m_tops[row] < bottom; ++row) {
        option.rect = QRect(0, m_tops[row] - offset, viewport()->width(), m_tops[row + 1] - m_tops[row]);
        m_delegate->paint(&painter, option, list->index(row));
    }
}

void ChatMessageListView::resizeEvent(QResizeEvent *event)
{
    // Read before anything is resized, as the new range would change the answer. A reader at the
    // newest message stays there when the view gets smaller or texts wrap differently; a list that
    // fits completely counts as being at the end.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    QAbstractItemView::resizeEvent(event);
    if (viewport()->width() != m_measuredWidth) {
        measureAll();
    } else {
        updateGeometries();
    }
    if (atEnd) {
        scrollToEnd();
    }
}

QString ChatMessageListView::linkAt(const QPoint &point) const
{
    ChatMessageListModel *list = messages();
    const int row = rowAtY(point.y() + verticalOffset());
    if (list == nullptr || row < 0) {
        return {};
    }
    // From viewport to row coordinates: the scroll offset is added and the row's top taken off, as
    // the delegate knows nothing of scrolling.
    const QPointF inRow(point.x(), point.y() + verticalOffset() - m_tops[row]);
    return m_delegate->linkAt(list->row(row), viewport()->width(), inRow);
}

// The id of the message whose bubble is under the point; empty beside the bubble, although the row
// takes up the full width.
QString ChatMessageListView::bubbleAt(const QPoint &point) const
{
    ChatMessageListModel *list = messages();
    const int row = rowAtY(point.y() + verticalOffset());
    if (list == nullptr || row < 0) {
        return {};
    }
    const QPointF inRow(point.x(), point.y() + verticalOffset() - m_tops[row]);
    if (m_delegate->partAt(list->row(row), viewport()->width(), inRow) == ChatBubbleDelegate::Part::none) {
        return {};
    }
    return list->message(row).id;
}

void ChatMessageListView::mousePressEvent(QMouseEvent *event)
{
    QAbstractItemView::mousePressEvent(event);
    // Each press starts afresh. Pressing another button during a long press clears the id, so the
    // running timer no longer reports anything.
    m_longPressed = false;
    m_pressedId.clear();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressedAt = event->position().toPoint();
    m_pressedId = bubbleAt(m_pressedAt);
    if (!m_pressedId.isEmpty()) {
        m_longPress.start();
    }
}

// The platform's context menu gesture, such as a right click, leads to the same signal as a long
// press, without the waiting time.
void ChatMessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QString id = bubbleAt(event->pos());
    if (!id.isEmpty()) {
        Q_EMIT longPressed(id);
    }
}

void ChatMessageListView::mouseMoveEvent(QMouseEvent *event)
{
    // Small movements are tolerated up to the platform's drag distance, since a finger or hand is
    // rarely quite still.
    if (m_longPress.isActive()
        && (event->position().toPoint() - m_pressedAt).manhattanLength() > QApplication::startDragDistance()) {
        m_longPress.stop();
    }
    viewport()->setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QAbstractItemView::mouseMoveEvent(event);
}

// Decides what a tap means: a link first, then a picture or attachment. A tap elsewhere in the
// bubble does nothing.
void ChatMessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseReleaseEvent(event);
    m_longPress.stop();
    // The release that ends a long press is used up here, so it does not also open the link or
    // picture beneath it.
    if (event->button() != Qt::LeftButton || std::exchange(m_longPressed, false)) {
        return;
    }
    const QPoint point = event->position().toPoint();
    const QString link = linkAt(point);
    if (!link.isEmpty()) {
        startDetached(LinkText::_open(link));
        return;
    }
    ChatMessageListModel *list = messages();
    const int row = rowAtY(point.y() + verticalOffset());
    if (list == nullptr || row < 0) {
        return;
    }
    const QPointF inRow(point.x(), point.y() + verticalOffset() - m_tops[row]);
    // A copy, because a handler of the signal may change the list.
    const QString id = list->message(row).id;
    switch (m_delegate->partAt(list->row(row), viewport()->width(), inRow)) {
    case ChatBubbleDelegate::Part::picture:
        Q_EMIT pictureTapped(id);
        break;
    case ChatBubbleDelegate::Part::attachment:
        Q_EMIT attachmentTapped(id);
        break;
    case ChatBubbleDelegate::Part::bubble:
    case ChatBubbleDelegate::Part::none:
        break;
    }
}

// Runs after the model holds the new rows. Messages added at the end, the usual case in a chat,
// cost only their own measuring, while rows put in further up cause everything from there on to be
// measured again.
void ChatMessageListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent.isValid()) {
        return;
    }
    if (static_cast<size_t>(start) + 1 == m_tops.size()) {
        // Added at the end: only the new rows are measured.
        ChatMessageListModel *list = messages();
        for (int at = start; at <= end; ++at) {
            m_tops.push_back(m_tops.back() + m_delegate->rowHeight(list->row(at), m_measuredWidth));
        }
    } else {
        measureFrom(std::min(start, static_cast<int>(m_tops.size()) - 1));
    }
    updateGeometries();
    viewport()->update();
}

// Works out the new tops from the old ones without measuring, while the model still holds the
// rows. Removing row 1 from tops 0, 50, 120, 200 keeps 0 and 50, takes 70 off the last and gives
// 0, 50, 130.
void ChatMessageListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent.isValid() || static_cast<size_t>(end) + 1 >= m_tops.size()) {
        return;
    }
    // The heights of the rows after the removed ones, shifted up.
    const int removed = m_tops[end + 1] - m_tops[start];
    std::vector<int> tops(m_tops.begin(), m_tops.begin() + start + 1);
    // Skips entry end + 1, the top of the first row after the gap: that row now begins at the top
    // of `start`, which has already been copied.
    for (size_t at = static_cast<size_t>(end) + 2; at < m_tops.size(); ++at) {
        tops.push_back(m_tops[at] - removed);
    }
    m_tops = std::move(tops);
    updateGeometries();
    viewport()->update();
}

// Turns the tops back into single heights, measures just the changed rows and adds everything up
// again, so that the rows below move by the difference.
void ChatMessageListView::dataChanged(const QModelIndex &topLeft,
                                      const QModelIndex &bottomRight,
                                      const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // Without a valid range it is unknown which rows changed, so all of them are measured.
    if (!topLeft.isValid()) {
        measureAll();
        return;
    }
    ChatMessageListModel *list = messages();
    std::vector<int> heights;
    for (size_t at = 0; at + 1 < m_tops.size(); ++at) {
        heights.push_back(m_tops[at + 1] - m_tops[at]);
    }
    for (int at = topLeft.row(); at <= bottomRight.row() && static_cast<size_t>(at) < heights.size(); ++at) {
        heights[at] = m_delegate->rowHeight(list->row(at), m_measuredWidth);
    }
    m_tops.assign(1, 0);
    for (const int height : heights) {
        m_tops.push_back(m_tops.back() + height);
    }
    updateGeometries();
    viewport()->update();
}

void ChatMessageListView::reset()
{
    QAbstractItemView::reset();
    measureAll();
}

} // namespace velmar
