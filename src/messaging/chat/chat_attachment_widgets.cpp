/*
 * Lets a user attach something to a chat message: it asks for a caption, paints pictures and file
 * chips, and offers a cruise's gallery to pick from. The caption dialog is a coroutine that waits
 * for the user and turns the dialog's answer into a result or none. The preview and the gallery
 * page start their load in the constructor and guard the wait with a QPointer, since the widget
 * may be closed meanwhile. The paint functions keep no state of their own. Chip measuring and chip
 * painting share the same font, padding and line breaking, so a measured chip fits what is drawn
 * in it.
 */
#include "messaging/chat/chat_attachment_widgets.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "app/widgets/tappable_widget.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "messaging/chat/chat_attachments.h"
#include "platform/async/async.h"
#include "platform/images/image_decoding.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmar
{
namespace
{

constexpr int kPreviewHeight = 300;
constexpr int kCaptionLines = 4;
constexpr int kChipRadius = 8;
constexpr int kChipGap = 8;
// Column count, spacing and margin go both into the grid layout and into the tile side worked out
// by SquareTileGrid. Tiles stay square only while both use the same values.
constexpr int kGalleryColumns = 3;
constexpr int kGallerySpacing = 6;
constexpr int kGalleryMargin = 8;

// Enter sends the caption, Shift+Enter breaks the line.
class EnterSends : public QObject
{
public:
    // The filter is made a child of `parent`, so it lives as long as the input it watches.
    EnterSends(QObject *parent, std::function<void()> send)
        : QObject(parent)
        , m_send(std::move(send))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Only Shift is tested, not the absence of all modifiers: the keypad's Enter arrives
            // with a keypad modifier and must send too.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && !key->modifiers().testFlag(Qt::ShiftModifier)) {
                m_send();
                // Reporting the key as handled keeps the text edit from also inserting a line
                // break.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_send;
};

// The preview box with rounded corners around the caller's widget.
class RoundedBox : public QWidget
{
public:
    // Takes over `inner` through the layout. A height of 0 leaves the height to the surrounding
    // layout, as the gallery tiles need; the caption dialog passes a fixed one.
    explicit RoundedBox(QWidget *inner, int height = 0)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inner);
        if (height > 0) {
            setFixedHeight(height);
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // A mask clips the child widgets too, which painting rounded corners in this widget could
        // not do. It is a fixed shape, so it has to be built anew for each size.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

// The gallery's grid: its tiles are square, as high as a column is wide.
class SquareTileGrid : public QWidget
{
public:
    // Keeps the pointer, not a copy: the list is still empty when the grid is made, and tiles
    // appended later are seen at the next resize. The list must outlive the grid's resizing.
    explicit SquareTileGrid(const QList<QWidget *> *tiles)
        : m_tiles(tiles)
    {
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The side is what remains of the width after both margins and the gaps between columns,
        // divided by the columns: at width 400 it is (400 - 16 - 12) / 3 = 124. It depends on the
        // width alone, so the height change it causes gives the same side again. The lower bound
        // of 1 covers a grid narrower than its margins and gaps.
        const int side =
            std::max(1, (width() - 2 * kGalleryMargin - (kGalleryColumns - 1) * kGallerySpacing) / kGalleryColumns);
        for (QWidget *tile : *m_tiles) {
            tile->setFixedHeight(side);
        }
    }

private:
    const QList<QWidget *> *m_tiles;
};

// Used for measuring as well as painting; a different font in either place would make the text
// break differently from the size worked out for it.
QFont chipFont()
{
    TextStyle style{themeTextColor(), 13 * fontScale(), 400};
    QFont font = style.font();
    font.setUnderline(true);
    return font;
}

int chipIconSize(bool compact)
{
    return compact ? 28 : 40;
}

// The margins are in the order left, top, right, bottom; the compact form differs only in its
// vertical padding.
QMarginsF chipPadding(bool compact)
{
    return compact ? QMarginsF(10, 6, 10, 6) : QMarginsF(10, 12, 10, 12);
}

} // namespace

// ---- Caption dialog ----

QCoro::Task<std::optional<ChatCaptionResult>>
showChatCaptionDialog(QWidget *context, QString initialText, QWidget *preview, bool galleryOption, QString title)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("chatCaptionDialog"));
    dialog->setTitle(title);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new RoundedBox(preview, kPreviewHeight));

    auto *caption = new QPlainTextEdit();
    caption->setObjectName(QStringLiteral("chatCaptionInput"));
    caption->setPlaceholderText(texts.writeAMessage);
    caption->setPlainText(initialText);
    caption->moveCursor(QTextCursor::End);
    // Tab moves on to the next control instead of typing a tab into the caption.
    caption->setTabChangesFocus(true);
    const QColor text = themeTextColor();
    caption->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; padding: 4px; "
                                          "background: transparent; color: %2; }")
                               .arg(cssRgba(withAlpha(text, 128)), cssRgba(text)));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::PlaceholderText, withAlpha(text, 128));
    caption->setPalette(palette);
    const QFontMetrics metrics(caption->font());
    // The input grows between one and four lines, with 20 pixels added for its frame and padding:
    // at a line spacing of 16 it is 36 to 84 high.
    caption->setMaximumHeight(kCaptionLines * metrics.lineSpacing() + 20);
    caption->setMinimumHeight(metrics.lineSpacing() + 20);
    column->addWidget(caption);

    // Stays null without the gallery option; the send handler then answers false for it.
    QCheckBox *gallery = nullptr;
    if (galleryOption) {
        gallery = new QCheckBox(texts.saveToGallery);
        gallery->setObjectName(QStringLiteral("chatCaptionSaveToGallery"));
        gallery->setChecked(false);
        column->addWidget(gallery);
    }
    dialog->setContent(content, AppDialog::ContentHeight::content);

    // Shared by the send button and the Enter key, so both close the dialog with the same answer.
    // An empty caption is sent as well: the map is a valid answer even when its text is empty.
    const auto send = [dialog, caption, gallery] {
        QVariantMap answer;
        answer.insert(QStringLiteral("text"), caption->toPlainText().trimmed());
        answer.insert(QStringLiteral("saveToGallery"), gallery != nullptr && gallery->isChecked());
        dialog->closeWith(answer);
    };
    QToolButton *close = dialog->addIconAction(u"closeCircle", texts.cancel);
    close->setObjectName(QStringLiteral("chatCaptionClose"));
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] {
        dialog->reject();
    });
    QToolButton *sendButton = dialog->addIconAction(u"send", texts.message);
    sendButton->setObjectName(QStringLiteral("chatCaptionSend"));
    QObject::connect(sendButton, &QToolButton::clicked, dialog, send);
    caption->installEventFilter(new EnterSends(caption, send));
    caption->setFocus();

    const QVariant answer = co_await openDialog(dialog);
    // An invalid answer means the dialog was closed without sending, which is kept apart from
    // sending an empty caption. From here on only the answer is read, not the dialog or its
    // widgets.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    const QVariantMap map = answer.toMap();
    co_return ChatCaptionResult{map.value(QStringLiteral("text")).toString(),
                                map.value(QStringLiteral("saveToGallery")).toBool()};
}

// ---- Painting ----

namespace
{

// A file name on at most two lines of `width`: broken after the last blank that fits, else inside the word;
// the second line ends in an ellipsis when the name goes on.
std::pair<QString, QString> chipNameLines(const QString &name, const QFontMetricsF &metrics, double width)
{
    if (metrics.horizontalAdvance(name) <= width) {
        return {name, QString()};
    }
    // At least one character goes on the first line, even when it is wider than the line;
    // otherwise nothing would be placed there.
    int fit = 1;
    while (fit < name.size() && metrics.horizontalAdvance(name.left(fit + 1)) <= width) {
        ++fit;
    }
    // One character beyond the fitting part is searched too, so a blank right after the last
    // fitting word counts as a break. For "annual report.pdf" with 9 characters fitting, the blank
    // at index 6 is found, `fit` becomes 7, and the lines are "annual" and "report.pdf". A blank
    // at index 0 is ignored, as it would leave the first line empty.
    const qsizetype blank = name.left(fit + 1).lastIndexOf(u' ');
    if (blank > 0) {
        fit = int(blank) + 1;
    }
    return {name.left(fit).trimmed(), metrics.elidedText(name.mid(fit), Qt::ElideRight, width)};
}

} // namespace

QSizeF chatFileChipSize(const QString &name, bool compact, double maxWidth)
{
    const QMarginsF padding = chipPadding(compact);
    const QFontMetricsF metrics(chipFont());
    const double icon = chipIconSize(compact);
    // What is left for text beside the icon: a compact chip in a box 200 wide has 200 - 10 - 10 -
    // 28 - 8 = 144. The minimum of 10 keeps the line breaking working in very narrow boxes; the
    // returned width is still capped at `maxWidth`.
    const double textMax = std::max(10.0, maxWidth - padding.left() - padding.right() - icon - kChipGap);
    // An empty name is measured as a single blank, so its chip keeps a little text width.
    const auto [first, second] = chipNameLines(name.isEmpty() ? QStringLiteral(" ") : name, metrics, textMax);
    const double textWidth =
        std::max(metrics.horizontalAdvance(first), second.isEmpty() ? 0.0 : metrics.horizontalAdvance(second));
    const double textHeight = (second.isEmpty() ? 1 : 2) * metrics.lineSpacing();
    // The text width is rounded up because painting breaks the name again within this width; a
    // fraction too little could push a name that fitted one line onto two.
    const double width = padding.left() + icon + kChipGap + std::min(textMax, std::ceil(textWidth)) + padding.right();
    // The taller of icon and text decides: a compact chip with text no higher than its icon is 6 +
    // 28 + 6 = 40 high.
    const double height = padding.top() + std::max(icon, textHeight) + padding.bottom();
    return {std::min(width, maxWidth), height};
}

void paintChatFileChip(QPainter *painter, const QRectF &box, const QString &name, bool compact)
{
    const QSizeF size = chatFileChipSize(name, compact, box.width());
    // The compact chip stays at the top left of the box; the other form is moved to the centre
    // below.
    QRectF chip(box.topLeft(), size);
    if (!compact) {
        chip.moveCenter(box.center());
    }
    const QColor text = themeTextColor();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(darkenColor(themeSurfaceColor(), 0.12));
    painter->drawRoundedRect(chip, kChipRadius, kChipRadius);
    const QMarginsF padding = chipPadding(compact);
    const int icon = chipIconSize(compact);
    const QRectF inner = chip.marginsRemoved(padding);
    const QPixmap pixmap =
        mdiIcon(isChatPdfName(name) ? u"filePdfBox" : u"fileDocument", text, icon).pixmap(icon, icon);
    painter->drawPixmap(QPointF(inner.left(), inner.center().y() - icon / 2.0), pixmap);
    const QFont font = chipFont();
    const QFontMetricsF metrics(font);
    const QRectF textBox(inner.left() + icon + kChipGap, inner.top(), inner.width() - icon - kChipGap, inner.height());
    const auto [first, second] = chipNameLines(name, metrics, textBox.width());
    painter->setFont(font);
    painter->setPen(text);
    const double lines = second.isEmpty() ? 1 : 2;
    // Text is drawn from its baseline, so the block of lines is centred first and the ascent
    // added. With a centre at 20, line spacing 16 and ascent 12, two lines have baselines at 16
    // and 32, a single one at 24.
    double y = textBox.center().y() - lines * metrics.lineSpacing() / 2 + metrics.ascent();
    painter->drawText(QPointF(textBox.left(), y), first);
    if (!second.isEmpty()) {
        y += metrics.lineSpacing();
        painter->drawText(QPointF(textBox.left(), y), second);
    }
    painter->restore();
}

void paintBrokenPicture(QPainter *painter, const QRectF &box)
{
    const int size = 40;
    const QPixmap pixmap = mdiIcon(u"imageBroken", QColor(0xF4, 0x43, 0x36), size).pixmap(size, size);
    painter->drawPixmap(QPointF(box.center().x() - size / 2.0, box.center().y() - size / 2.0), pixmap);
}

void paintCoverImage(QPainter *painter, const QRectF &box, const QImage &image, double radius)
{
    // Guards the divisions below against a picture or box without size.
    if (image.isNull() || box.isEmpty()) {
        return;
    }
    const QSizeF source = image.size();
    // The larger of the two ratios makes the picture cover the box in both directions, and the
    // surplus is cut evenly from both sides. A 400 x 200 picture in a 100 x 100 box has scale 0.5,
    // so the 200 x 200 part starting at (100, 0) is drawn.
    const double scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF part(
        (source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(), shown.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Intersecting keeps a clip the caller has already set; replacing it could let the picture
    // paint outside the caller's area.
    painter->setClipPath(clip, Qt::IntersectClip);
    painter->drawImage(box, image, part);
    painter->restore();
}

// ---- Preview ----

ChatAttachmentPreview::ChatAttachmentPreview(QString name, QString path, Loader load, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_path(std::move(path))
{
    setObjectName(QStringLiteral("chatAttachmentPreview"));
    setAccessibleName(m_name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A file that is no picture needs no bytes: it counts as shown at once, and paintEvent() draws
    // its chip from the name.
    if (!isChatPictureName(m_name)) {
        m_state = State::shown;
        return;
    }
    // Cached bytes are decoded right here, so the loading ring does not appear and the loader is
    // not called.
    if (const std::optional<QByteArray> cached = attachmentBytesCache().find(m_path)) {
        m_image = decodeImage(*cached, 1200);
        m_state = m_image.isNull() ? State::broken : State::shown;
        return;
    }
    startDetached(fetch(std::move(load)));
}

QCoro::Task<> ChatAttachmentPreview::fetch(Loader load)
{
    // The widget can be destroyed while the bytes are on their way, so after the wait no member
    // may be touched before this pointer is checked.
    QPointer<ChatAttachmentPreview> self(this);
    const QString path = m_path;
    auto loading = load(path);
    const std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    if (bytes) {
        m_image = decodeImage(*bytes, 1200);
    }
    // A load without bytes and bytes that cannot be decoded both leave the image null and end in
    // the broken mark.
    m_state = m_image.isNull() ? State::broken : State::shown;
    update();
}

void ChatAttachmentPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box = rect();
    if (!isChatPictureName(m_name)) {
        paintChatFileChip(&painter, box, m_name, false);
        return;
    }
    switch (m_state) {
    case State::loading: {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themeTextColor(), 3));
        QRectF ring(0, 0, 32, 32);
        ring.moveCenter(box.center());
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // the ring starts at the top and runs 270 degrees, leaving the upper right quarter open.
        painter.drawArc(ring, 90 * 16, 270 * 16);
        break;
    }
    case State::broken:
        paintBrokenPicture(&painter, box);
        break;
    case State::shown:
        paintCoverImage(&painter, box, m_image, 0);
        break;
    }
}

// ---- Gallery picker ----

CruiseGalleryPickerScreen::CruiseGalleryPickerScreen(CruisesData cruise, Loader load, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_appBar(new AppBar())
    , m_title(new QLabel())
    , m_help(new HelpButton(HelpTopic::chat))
    , m_body(new QWidget())
{
    setObjectName(QStringLiteral("cruiseGalleryPicker"));
    const AppTexts &texts = AppState::instance().texts;
    m_title->setObjectName(QStringLiteral("cruiseGalleryPickerTitle"));
    m_title->setText(texts.fromCruiseGallery);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    m_appBar->setTitleWidget(m_title);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    auto *body = new QVBoxLayout(background);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_body);
    auto *progress = new QProgressBar();
    progress->setObjectName(QStringLiteral("cruiseGalleryPickerProgress"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 6);
    // This layout and the bar are only for the wait; show() removes both before it fills the body.
    auto *layout = new QVBoxLayout(m_body);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    startDetached(fetch(std::move(load)));
}

QCoro::Task<> CruiseGalleryPickerScreen::fetch(Loader load)
{
    // The page may be closed before the pictures arrive; the result is then dropped.
    QPointer<CruiseGalleryPickerScreen> self(this);
    const QPointer<QWidget> context(this);
    const QString cruiseId = m_cruise.id;
    auto loading = load(context, cruiseId);
    const PicturesLoad loaded = co_await std::move(loading);
    if (self) {
        show(loaded);
    }
}

// Replaces the waiting content with one of three results and sets the matching phase. It runs once
// per page, from fetch(): `m_tiles` is only added to, so a second run would need it emptied first.
void CruiseGalleryPickerScreen::show(const PicturesLoad &loaded)
{
    // Deleting a layout does not delete the widgets in it, so they are deleted separately. The old
    // layout must go first, because a widget takes a new one only when it has none.
    delete m_body->layout();
    qDeleteAll(m_body->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    const QColor text = themeTextColor();
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Checked before the empty case, so that a failed load is not shown as a gallery without
    // pictures. An incomplete load counts as failed even if it brought some pictures.
    if (!loaded.complete) {
        m_phase = Phase::failed;
        auto *failed = new QLabel(AppState::instance().texts.dataNotLoadedCheckConnection);
        failed->setObjectName(QStringLiteral("cruiseGalleryPickerFailed"));
        failed->setWordWrap(true);
        failed->setAlignment(Qt::AlignCenter);
        failed->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
        layout->addWidget(failed, 1);
        return;
    }
    if (loaded.pictures.isEmpty()) {
        m_phase = Phase::empty;
        auto *empty = new QLabel();
        empty->setObjectName(QStringLiteral("cruiseGalleryPickerEmpty"));
        empty->setPixmap(mdiIcon(u"imageMultiple", withAlpha(text, 102), 64).pixmap(64, 64));
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty, 1);
        return;
    }
    m_phase = Phase::shown;
    auto *scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *grid = new SquareTileGrid(&m_tiles);
    grid->setAutoFillBackground(false);
    auto *tiles = new QGridLayout(grid);
    tiles->setContentsMargins(kGalleryMargin, kGalleryMargin, kGalleryMargin, kGalleryMargin);
    tiles->setSpacing(kGallerySpacing);
    int at = 0;
    for (const PicturesData &picture : loaded.pictures) {
        const QString path = storageObjectPath(picture.storageId, picture.nameUuid);
        // The path is captured by value, since the loop's variable is gone by the time of a tap.
        auto *tile = new TappableWidget([this, path] {
            pick(path);
        });
        tile->setObjectName(QStringLiteral("cruiseGalleryPickerTile"));
        tile->setAccessibleName(path);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        StorageImageView *view = PdfImageService::getImageFromStorage(
            path, picture.storageName.isEmpty() ? kChatPicturesBucket : picture.storageName, 300, ImageFit::cover);
        // The view and the rounded box let mouse events through, so the tap reaches the tile
        // beneath them.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *box = new RoundedBox(view);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        tileLayout->addWidget(box);
        // Fills the rows from left to right: the fifth picture has `at` 4 and lands in row 1,
        // column 1, both counted from 0.
        tiles->addWidget(tile, at / kGalleryColumns, at % kGalleryColumns);
        m_tiles.append(tile);
        ++at;
    }
    // Equal stretch gives the columns the same width, which the tile side of SquareTileGrid relies
    // on.
    for (int c = 0; c < kGalleryColumns; ++c) {
        tiles->setColumnStretch(c, 1);
    }
    // The unused row after the last takes the spare height, so a small gallery stays at the top
    // instead of spreading out.
    tiles->setRowStretch(tiles->rowCount(), 1);
    scroll->setWidget(grid);
    layout->addWidget(scroll, 1);
}

void CruiseGalleryPickerScreen::pick(const QString &path)
{
    // Without a navigator around the page a tap has no effect.
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), path);
    }
}

} // namespace velmar
