#pragma once

#include "app/widgets/link_text.h"
#include "messaging/chat_message.h"

#include <QCoroTask>

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace velmar
{

// The messages of one conversation in display order, top to bottom. Each row keeps the link runs of its
// text, made once when the text arrives (a replaced message makes them again), so that measuring and painting
// never scan the text. Rows are found by message id.
class ChatMessageListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    struct Row {
        ChatMessage message;
        QList<LinkTextSpan> spans; // empty for a deleted message and an empty text
    };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    // The display role gives the message text.
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] const Row &row(int at) const { return m_rows.at(at); }

    [[nodiscard]] const ChatMessage &message(int at) const { return m_rows.at(at).message; }

    [[nodiscard]] QList<ChatMessage> messages() const;
    // The row of the message with that id, or -1.
    [[nodiscard]] int rowOf(const QString &messageId) const;

    void append(const ChatMessage &message);
    // Puts `messages` before the rows there are, in their order.
    void prepend(const QList<ChatMessage> &messages);
    // Replaces the message with the same id where it stands; false when there is none.
    bool replace(const ChatMessage &message);
    // Removes the message with that id; false when there is none.
    bool remove(const QString &messageId);
    void clear();

private:
    [[nodiscard]] static Row rowFor(const ChatMessage &message);
    void reindex(int from);

    QList<Row> m_rows;
    QHash<QString, int> m_rowById;
};

// A picture of a bubble as far as it has come.
struct ChatPicture {
    enum class State { loading, loaded, failed };
    State state = State::loading;
    QImage image;
};

// The keys under which the list loads and keeps the pictures of bubbles: a cruise picture of `imagePath`, and
// an attachment that is a picture.
[[nodiscard]] QString chatPictureKey(const QString &imagePath);
[[nodiscard]] QString chatAttachmentKey(const QString &attachmentPath);

// How a message bubble is drawn and where its parts lie, for one list width. Own messages stand at the right,
// the others at the left with their sender's name; a deleted message shows "Message deleted" in italics and
// nothing of its text; below the content the time ("dd.MM. HH:mm", none for a message without a time) and,
// for an edited message that is not deleted, " · " and "edited".
class ChatBubbleDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // What a bubble shows, top to bottom; empty texts are left out.
    struct Content {
        bool own = false;
        QString sender;         // others' messages only
        QString deletedNote;    // "Message deleted" (in italics) for a deleted message
        QString picturePath;    // the cruise picture, 60 % of the width wide and 200 high
        QString attachmentName; // the attachment: a picture like the cruise picture, else the file chip
        bool attachmentIsPicture = false;
        QString text;       // not for a deleted message
        QString time;       // "dd.MM. HH:mm"; empty without a time
        QString editedNote; // "edited" (in italics, after " · ") for an edited message that is not deleted

        bool operator==(const Content &) const = default;
    };

    static constexpr int kMargin = 4;
    static constexpr int kPaddingX = 12;
    static constexpr int kPaddingY = 8;
    static constexpr int kRadius = 12;
    static constexpr double kMaxWidthShare = 0.78;

    // What lies under a point of a bubble.
    enum class Part { none, bubble, picture, attachment };

    explicit ChatBubbleDelegate(QObject *parent = nullptr);

    // Where the pictures come from while painting: by key (chatPictureKey, chatAttachmentKey).
    void setPictureSource(std::function<ChatPicture(const QString &key)> source) { m_pictures = std::move(source); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The height of a row at the list width `width`.
    [[nodiscard]] int rowHeight(const ChatMessageListModel::Row &row, int width) const;
    // The link under `point` (relative to the row's top left) of a row drawn `width` wide; empty for none.
    [[nodiscard]] QString linkAt(const ChatMessageListModel::Row &row, int width, QPointF point) const;
    // The bubble's rectangle in a row drawn `width` wide (relative to the row's top left).
    [[nodiscard]] QRectF bubbleRect(const ChatMessageListModel::Row &row, int width) const;
    // The part of the bubble under `point` (relative to the row's top left).
    [[nodiscard]] Part partAt(const ChatMessageListModel::Row &row, int width, QPointF point) const;

    [[nodiscard]] Content content(const ChatMessage &message) const;

    // The time line of a message: "dd.MM. HH:mm", or empty for a year before 1901.
    [[nodiscard]] static QString timeText(const QDateTime &createdAt);

    // Re-reads the fonts, colours, the signed-in user and the texts (after a theme, language or user change).
    void restyle();

private:
    struct Layout;
    [[nodiscard]] Layout layoutOf(const ChatMessageListModel::Row &row, int width, bool withText) const;

    QString m_ownUserId;
    QString m_deletedText;
    QString m_editedText;
    QString m_attachmentText;
    std::function<ChatPicture(const QString &key)> m_pictures;
    QFont m_nameFont;
    QFont m_textFont;
    QFont m_linkFont;
    QFont m_deletedFont;
    QFont m_timeFont;
    QFont m_editedFont;
    // Measured once per style: rows are measured by the thousand.
    QFontMetricsF m_nameMetrics{QFont()};
    QFontMetricsF m_textMetrics{QFont()};
    QFontMetricsF m_linkMetrics{QFont()};
    QFontMetricsF m_deletedMetrics{QFont()};
    QFontMetricsF m_timeMetrics{QFont()};
    QFontMetricsF m_editedMetrics{QFont()};
    QColor m_textColor;
    QColor m_ownShade;
    QColor m_otherShade;
};

// The message list: a view over ChatMessageListModel drawn by ChatBubbleDelegate. It keeps the height of every
// row for its width, so that a message added at the end costs the measuring of that one row; a resize measures
// again. A click on a link of a bubble opens it through LinkText::_open; the pointer turns into a hand over
// links. A click on a picture or an attachment, and a long press (or a right click) on a bubble, are passed on
// with the message's id.
//
// Pictures are loaded when their bubble is first painted, one load per key, and kept decoded in a cache bounded
// by its size (the least recently used go first); when one arrives, the rows showing it are measured and
// drawn again.
class ChatMessageListView : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit ChatMessageListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    [[nodiscard]] ChatBubbleDelegate *bubbles() const { return m_delegate; }

    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;
    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // Jumps, without animation, to the end of the list.
    void scrollToEnd();

    // The link at a point of the viewport, or empty.
    [[nodiscard]] QString linkAt(const QPoint &point) const;

    // Measures every row again (after a theme or language change).
    void remeasure();

    // Loads the bytes of a picture key; none when it cannot be had.
    using PictureLoader = std::function<QCoro::Task<std::optional<QByteArray>>(QString key)>;

    void setPictureLoader(PictureLoader loader) { m_loader = std::move(loader); }

    // The picture of `key` as the bubbles draw it; starts loading it when it is neither there nor failed.
    [[nodiscard]] ChatPicture picture(const QString &key);

    static constexpr qsizetype kPictureCacheBytes = qsizetype(64) * 1024 * 1024;

Q_SIGNALS:
    void pictureTapped(const QString &messageId);
    void attachmentTapped(const QString &messageId);
    void longPressed(const QString &messageId);

protected:
    [[nodiscard]] QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    [[nodiscard]] int horizontalOffset() const override;
    [[nodiscard]] int verticalOffset() const override;
    [[nodiscard]] bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override;
    void reset() override;

private:
    [[nodiscard]] ChatMessageListModel *messages() const;
    [[nodiscard]] int rowAtY(int contentY) const;
    void measureAll();
    void measureFrom(int row);
    // The message id of the bubble under a point of the viewport, or empty.
    [[nodiscard]] QString bubbleAt(const QPoint &point) const;
    QCoro::Task<> fetchPicture(QString key);
    void pictureArrived(const QString &key);

    ChatBubbleDelegate *m_delegate;
    PictureLoader m_loader;
    QCache<QString, QImage> m_pictures{kPictureCacheBytes};
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    QTimer m_longPress;
    QString m_pressedId;
    QPoint m_pressedAt;
    bool m_longPressed = false;
    // The top of each row and, last, the end of the list, in content coordinates.
    std::vector<int> m_tops{0};
    int m_measuredWidth = -1;
};

} // namespace velmar
