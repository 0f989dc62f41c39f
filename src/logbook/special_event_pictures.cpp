/*
 * Keeps a logbook event's pictures in step between storage, database rows and the card that shows
 * them. The controller holds three lists: what is shown, what was removed and what was uploaded
 * since the dialog opened. The card loads the controller when first shown, changes it through
 * upload and removal, and after each change rebuilds its tiles from the shown list. Work that
 * waits runs in coroutines, which hold the controller by shared pointer or check that the card
 * still exists before touching it again. Deleting removed or uploaded pictures waits for the
 * controller's commit or discard.
 */
#include "logbook/special_event_pictures.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "backend/database_backend_supabase.h"
#include "cruises/full_screen_gallery.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "logbook/record_dialog_parts.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kPictureSpacing = 8;
constexpr int kBadgeSize = 24;
constexpr int kBadgeInset = 4;
const QColor kPicturesAmber(0xFF, 0xC1, 0x07);

Logger &picturesLog()
{
    return AppState::instance().logger();
}

QColor picturesTextColor()
{
    return colorOr(AppState::instance().colors.text, QColor(Qt::black));
}

// The path comes from the storage id and the stored unique name, not from the name the user sees.
// Deletion, tile and viewer all build it here, so they address the same object.
QString objectPathOf(const PicturesData &picture)
{
    return storageObjectPath(picture.storageId, picture.nameUuid);
}

} // namespace

// ------------------------------------------------------------------------------------------------ controller

SpecialEventPicturesController::SpecialEventPicturesController(QString eventId)
    : m_eventId(std::move(eventId))
{
}

// The loaded mark is set after the read has come back, so two overlapping calls would both read.
// The card keeps them apart with its loading flag.
QCoro::Task<> SpecialEventPicturesController::load(QPointer<QWidget> context)
{
    if (m_loaded) {
        co_return;
    }
    const DataAccessCall call{context, false};
    auto read = DatabaseBackendSupabase::instance().picturesDataLoadChecked(call, m_eventId);
    const PicturesLoad result = co_await std::move(read);
    // Raising before the list is stored leaves the loaded mark unset. The card's add button
    // therefore stays disabled, and the next time the card is shown it tries the read again.
    if (!result.complete) {
        throw AppError(QStringLiteral("the pictures of the event %1 could not be read").arg(m_eventId));
    }
    setLoadedPictures(result.pictures);
}

void SpecialEventPicturesController::setLoadedPictures(QList<PicturesData> pictures)
{
    // A stable sort keeps pictures with the same date in the order the read returned them, so
    // their tiles do not swap places between openings.
    std::stable_sort(pictures.begin(), pictures.end(), [](const PicturesData &a, const PicturesData &b) {
        return a.pictureGetDate < b.pictureGetDate;
    });
    m_pictures = std::move(pictures);
    m_loaded = true;
}

QCoro::Task<int> SpecialEventPicturesController::upload(QPointer<QWidget> context)
{
    // The names come from the shown list, which includes pictures uploaded earlier in this dialog
    // but not removed ones. The name of a removed picture can thus be used again.
    QStringList names;
    for (const PicturesData &picture : std::as_const(m_pictures)) {
        names << picture.name;
    }
    auto pick = PdfImageService::pickAndUploadMultipleImages(context, m_eventId, m_eventId, kBucket, names);
    const QList<PicturesData> added = co_await std::move(pick);
    // With nothing added there are no rows to write and no lists to change; the caller gets 0 and
    // leaves its count alone.
    if (added.isEmpty()) {
        co_return 0;
    }
    auto save = PicturesData::picturesDataSaveAndChange(context, added, m_eventId, false);
    const bool written = co_await std::move(save);
    // At this point the files are stored but no list knows them, so discard() could not find them
    // later. They are deleted here, one after the other, before the failure is raised.
    if (!written) {
        for (const PicturesData &picture : added) {
            auto removeFile = PdfImageService::deleteFileFromStorage(objectPathOf(picture), kBucket, LogLevel::Warning);
            co_await std::move(removeFile);
        }
        throw AppError(QStringLiteral("the rows of the uploaded pictures were not written"));
    }
    // The pictures go into both lists: the first shows them, the second lets discard() find them.
    // With three shown and two added, five are shown afterwards and the result is 2.
    m_pictures.append(added);
    m_uploaded.append(added);
    co_return int(added.size());
}

// A picture uploaded in this dialog and then removed stands in both the uploaded and the removed
// list. commit() deletes it through the removed list and discard() through the uploaded one, so it
// goes away whichever way the dialog ends.
bool SpecialEventPicturesController::remove(const QString &pictureId)
{
    const auto found = std::find_if(m_pictures.begin(), m_pictures.end(), [&pictureId](const PicturesData &picture) {
        return picture.id == pictureId;
    });
    if (found == m_pictures.end()) {
        return false;
    }
    // The copy is taken before the erase, which invalidates the iterator.
    m_removed.append(*found);
    m_pictures.erase(found);
    return true;
}

QCoro::Task<> SpecialEventPicturesController::commit(QPointer<QWidget> context)
{
    // The loop runs over a copy because each wait lets other code run, and a change to the member
    // list would invalidate the iteration.
    const QList<PicturesData> removed = m_removed;
    for (const PicturesData &picture : removed) {
        co_await deletePicture(picture, context);
    }
    // The lists are emptied even when a deletion failed, since deletePicture() logs its failures
    // and does not report them. A second commit() or discard() then finds nothing to do.
    m_removed.clear();
    m_uploaded.clear();
}

// The shown list is not restored: it still holds the deleted uploads and lacks the removed
// pictures. The controller is meant to be dropped after this, not shown again.
QCoro::Task<> SpecialEventPicturesController::discard(QPointer<QWidget> context)
{
    const QList<PicturesData> uploaded = m_uploaded;
    for (const PicturesData &picture : uploaded) {
        co_await deletePicture(picture, context);
    }
    m_uploaded.clear();
    m_removed.clear();
}

// The picture is taken by value so that the coroutine owns it across its waits. Catching
// everything here lets the loops of commit() and discard() go on to the next picture after a
// failure.
QCoro::Task<> SpecialEventPicturesController::deletePicture(PicturesData picture, QPointer<QWidget> context)
{
    const QString prefix = QStringLiteral("SpecialEventPicturesController - _deletePicture: ");
    try {
        const DataAccessCall call{context, false};
        auto deleteRow = DatabaseBackendSupabase::instance().picturesDataDelete(call, picture.id);
        if (!co_await std::move(deleteRow)) {
            picturesLog().error(
                prefix + QStringLiteral("the row of the picture %1 was not deleted, its file is kept").arg(picture.id));
            co_return;
        }
        // A picture without a bucket name of its own is looked for in the event pictures' bucket.
        const QString bucket = picture.storageName.isEmpty() ? kBucket : picture.storageName;
        // The row is gone, so the picture no longer shows: a file left behind is only logged as a warning.
        auto deleteFile = PdfImageService::deleteFileFromStorage(objectPathOf(picture), bucket, LogLevel::Warning);
        co_await std::move(deleteFile);
    } catch (...) {
        picturesLog().error(prefix + errorText(std::current_exception()));
    }
}

// ------------------------------------------------------------------------------------------------ tile

EventPictureTile::EventPictureTile(const PicturesData &picture, bool removable, QWidget *parent)
    : QAbstractButton(parent)
    , m_pictureId(picture.id)
    , m_view(new StorageImageView(objectPathOf(picture), picture.storageName, kSize * 2, ImageFit::cover, this))
{
    setObjectName(QStringLiteral("eventPictureTile"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(picture.name);
    setAccessibleName(picture.name);
    m_view->setGeometry(rect());
    // Without this the view, which covers the whole tile, would receive the mouse and the tile
    // would not be clicked.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // While it loads (or when it cannot) the view shows its spinner or broken mark; a loaded picture is
    // drawn by the tile itself, with its rounded corners.
    const auto showLoaded = [this] {
        m_view->setVisible(m_view->state() != StorageImageView::State::loaded);
        update();
    };
    connect(m_view, &StorageImageView::finished, this, showLoaded);
    // Sets the first state by hand, because the signal reports only a later finish and the view
    // may already hold its image.
    showLoaded();

    if (removable) {
        m_remove = new QToolButton(this);
        m_remove->setObjectName(QStringLiteral("removePictureBadge"));
        // The badge sits at x = 84 - 24 - 4 = 56 and y = 4, which leaves a gap of 4 to the top and
        // right edges.
        m_remove->setGeometry(kSize - kBadgeSize - kBadgeInset, kBadgeInset, kBadgeSize, kBadgeSize);
        m_remove->setIcon(mdiIcon(u"close", QColor(Qt::white), 16));
        m_remove->setIconSize(QSize(16, 16));
        m_remove->setCursor(Qt::PointingHandCursor);
        // A radius of half the badge size, 12 for 24, turns the square button into a circle.
        m_remove->setStyleSheet(
            QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                           " background: rgba(0, 0, 0, 138); }"
                           "QToolButton:hover, QToolButton:focus { background: rgba(0, 0, 0, 200); }")
                .arg(kBadgeSize / 2));
        const QString remove = AppState::instance().texts.deleteLogbook;
        m_remove->setToolTip(remove);
        m_remove->setAccessibleName(remove);
        // The badge is a child button and takes its own clicks, so removing a picture does not
        // also open the viewer.
        connect(m_remove, &QToolButton::clicked, this, &EventPictureTile::removeRequested);
    }
}

QSize EventPictureTile::sizeHint() const
{
    return {kSize, kSize};
}

void EventPictureTile::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(rounded);
    const QImage &image = m_view->image();
    // Until an image is there the tile paints just a faint rounded ground, over which the child
    // view shows its own state.
    if (m_view->state() != StorageImageView::State::loaded || image.isNull()) {
        painter.fillPath(rounded, withAlpha(picturesTextColor(), 18));
        return;
    }
    // Scaled to cover the square and cut in the middle.
    const QSizeF source = QSizeF(image.size()) / image.devicePixelRatio();
    // The larger of the two ratios makes the image fill both directions. An image of 400 by 200
    // gives max(0.21, 0.42) = 0.42 and is shown as 168 by 84; the target then starts at x = -42,
    // and the clip path cuts 42 from each side.
    const double scale = std::max(width() / source.width(), height() / source.height());
    const QSizeF shown = source * scale;
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.drawImage(target, image);
    if (isDown()) {
        painter.fillPath(rounded, QColor(0, 0, 0, 50));
    }
}

// ------------------------------------------------------------------------------------------------ card

SpecialEventPicturesCard::SpecialEventPicturesCard(std::shared_ptr<SpecialEventPicturesController> controller,
                                                   bool readOnly,
                                                   std::function<void(int)> onCountChanged,
                                                   QWidget *parent)
    : QFrame(parent)
    , m_controller(std::move(controller))
    , m_readOnly(readOnly)
    , m_onCountChanged(std::move(onCountChanged))
{
    setObjectName(QStringLiteral("eventPicturesCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(8);

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("picturesIcon"));
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("picturesHeader"));
    header->addWidget(m_header, 1, Qt::AlignVCenter);
    // Read-only leaves the add button null, so later code checks the pointer before using it.
    if (!m_readOnly) {
        m_add = new QToolButton(this);
        m_add->setObjectName(QStringLiteral("addPicturesButton"));
        m_add->setAutoRaise(true);
        m_add->setCursor(Qt::PointingHandCursor);
        connect(m_add, &QToolButton::clicked, this, [this] {
            startDetached(uploadPictures());
        });
        header->addWidget(m_add, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("picturesProgress"));
    // An empty range makes the bar show running activity instead of a share done; the length of a
    // load or upload is not known here.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->hide();
    column->addWidget(m_progress);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("noPicturesLabel"));
    column->addWidget(m_empty);

    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("picturesStrip"));
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_strip->setFocusPolicy(Qt::NoFocus);
    // The row is created without a parent because the scroll area takes ownership of it in
    // setWidget().
    m_row = new QWidget();
    m_row->setObjectName(QStringLiteral("picturesRow"));
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kPictureSpacing);
    // The stretch takes the spare width and keeps a short row of tiles at the left. refresh()
    // inserts the tiles before it.
    row->addStretch(1);
    m_strip->setWidget(m_row);
    m_strip->setFixedHeight(EventPictureTile::kSize);
    column->addWidget(m_strip);

    // These three need the widgets above to exist, so they come last.
    restyle();
    retranslate();
    refresh();
}

void SpecialEventPicturesCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &SpecialEventPicturesCard::restyle);
    // Loading starts on showing, not on construction. A later show repeats it if the earlier read
    // failed, while a read still running is not started twice.
    if (!m_controller->loaded() && !m_loading) {
        startDetached(loadPictures());
    }
}

void SpecialEventPicturesCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitStrip();
}

void SpecialEventPicturesCard::fitStrip()
{
    // Room for the row and, only when it is wider than the card, for its scroll bar.
    const int rowWidth = m_row->layout()->sizeHint().width();
    const int available =
        contentsRect().width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    // Four tiles need 4 × 84 + 3 × 8 = 360. In a card with 340 available the strip grows by the
    // scroll bar's height plus 4, so that the bar does not cover the thumbnails; with 360 or more
    // it stays at 84.
    const bool scrolls = rowWidth > available;
    const int height =
        EventPictureTile::kSize + (scrolls ? m_strip->horizontalScrollBar()->sizeHint().height() + 4 : 0);
    // This also runs from resizeEvent(), and setting the height triggers a new layout. Skipping an
    // unchanged height keeps the two from calling each other again and again.
    if (m_strip->height() != height || m_strip->minimumHeight() != height) {
        m_strip->setFixedHeight(height);
    }
}

void SpecialEventPicturesCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

QCoro::Task<> SpecialEventPicturesCard::loadPictures()
{
    // The card may be destroyed during the read. The guarded pointer reveals that, and the shared
    // pointer keeps the controller alive until the coroutine ends.
    QPointer<SpecialEventPicturesCard> self(this);
    const std::shared_ptr<SpecialEventPicturesController> controller = m_controller;
    setLoading(true);
    try {
        co_await controller->load(self.data());
    } catch (...) {
        picturesLog().error(QStringLiteral("SpecialEventPicturesCard - _load: ") + errorText(std::current_exception()));
    }
    // Reached after success and failure alike, so the progress bar does not keep running when the
    // read raised.
    if (self != nullptr) {
        setLoading(false);
        refresh();
    }
}

QCoro::Task<> SpecialEventPicturesCard::uploadPictures()
{
    if (m_uploading || m_readOnly) {
        co_return;
    }
    QPointer<SpecialEventPicturesCard> self(this);
    const std::shared_ptr<SpecialEventPicturesController> controller = m_controller;
    setUploading(true);
    bool failed = false;
    try {
        const int added = co_await controller->upload(self.data());
        // The new tiles appear while the uploading flag is still set, so the add button stays
        // disabled until setUploading() below clears it.
        if (added > 0 && self != nullptr) {
            refresh();
            reportCount();
        }
    } catch (...) {
        failed = true;
        picturesLog().error(QStringLiteral("SpecialEventPicturesCard - _upload: ")
                            + errorText(std::current_exception()));
    }
    if (self == nullptr) {
        co_return;
    }
    if (failed) {
        const AppTexts &texts = AppState::instance().texts;
        // The message is started without waiting for it, so the busy state ends at once and not
        // when the user closes the message.
        startDetached(showInfoDialog(self.data(), texts.dataCouldNotSavedCheck, texts.saveFailed));
    }
    setUploading(false);
}

// The id is taken by value because it must outlast the question; the tile that asked may be gone
// by the time the user answers.
QCoro::Task<> SpecialEventPicturesCard::removePicture(QString pictureId)
{
    QPointer<SpecialEventPicturesCard> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(texts.cancel, texts.deleteLogbook, texts.removePictureEvent, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || self == nullptr) {
        co_return;
    }
    // False means the picture left the shown list while the question was open; there is then
    // nothing to redraw or report.
    if (m_controller->remove(pictureId)) {
        refresh();
        reportCount();
    }
}

QCoro::Task<> SpecialEventPicturesCard::openViewer(int index)
{
    QList<ImageViewerSource> images;
    for (const PicturesData &picture : m_controller->pictures()) {
        images.append(ImageViewerSource::stored(objectPathOf(picture), picture.storageName));
    }
    // The index is -1 when the clicked tile is no longer in the list.
    if (index < 0 || index >= images.size()) {
        co_return;
    }
    // The viewer is a page; the dialog steps aside while it is shown.
    DialogStepAside aside(this);
    co_await openImageViewer(window(), std::move(images), index);
}

// Tiles are matched to pictures by id and reused, so a picture already loaded is not fetched
// again. With tiles A, B, C and pictures A, C, D, the tiles A and C are kept, D is created and B
// is deleted.
void SpecialEventPicturesCard::refresh()
{
    const QList<PicturesData> &pictures = m_controller->pictures();
    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    QList<EventPictureTile *> tiles;
    for (const PicturesData &picture : pictures) {
        const auto kept = std::find_if(m_tiles.begin(), m_tiles.end(), [&picture](const EventPictureTile *tile) {
            return tile->pictureId() == picture.id;
        });
        if (kept != m_tiles.end()) {
            tiles.append(*kept);
            // Taking a kept tile out of the old list leaves there just the tiles whose picture is
            // gone, which are deleted after the loop.
            m_tiles.erase(kept);
            continue;
        }
        auto *tile = new EventPictureTile(picture, !m_readOnly, m_row);
        const QString id = picture.id;
        // The position is looked up at the click, since earlier removals may have shifted it.
        // Tiles and pictures have the same order, so it also serves as the viewer's index.
        connect(tile, &QAbstractButton::clicked, this, [this, tile] {
            startDetached(openViewer(int(m_tiles.indexOf(tile))));
        });
        connect(tile, &EventPictureTile::removeRequested, this, [this, id] {
            startDetached(removePicture(id));
        });
        tiles.append(tile);
    }
    qDeleteAll(m_tiles);
    m_tiles = tiles;
    // The tiles in the order of the pictures, the stretch after them.
    for (EventPictureTile *tile : std::as_const(m_tiles)) {
        // This takes the tile out of the layout but does not delete it; it is inserted again at
        // its new place below.
        row->removeWidget(tile);
    }
    for (int i = 0; i < m_tiles.size(); ++i) {
        row->insertWidget(i, m_tiles.at(i));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_tiles.at(i)->show();
    }
    // Tab goes through the pictures in their order, each followed by its remove badge.
    QWidget *previous = m_add;
    for (EventPictureTile *tile : std::as_const(m_tiles)) {
        if (previous != nullptr) {
            setTabOrder(previous, tile);
        }
        previous = tile;
        if (tile->removeBadge() != nullptr) {
            setTabOrder(tile, tile->removeBadge());
            previous = tile->removeBadge();
        }
    }

    const qsizetype count = pictures.size();
    const AppTexts &texts = AppState::instance().texts;
    m_header->setText(count > 0 ? QStringLiteral("%1 (%2)").arg(texts.eventPictures).arg(count) : texts.eventPictures);
    // While loading, an empty list does not yet mean that the event has no pictures, so the label
    // waits.
    m_empty->setVisible(!m_loading && count == 0);
    m_strip->setVisible(count > 0);
    fitStrip();
    if (m_add != nullptr) {
        // Until the stored pictures are known, an upload could not tell their names nor count them.
        m_add->setEnabled(!m_loading && !m_uploading && m_controller->loaded());
    }
}

// The flag is set first because refresh() reads it, and the signal comes last so that listeners
// find the card up to date. The bar and the signal combine both flags, so the end of one activity
// does not hide the other.
void SpecialEventPicturesCard::setLoading(bool loading)
{
    m_loading = loading;
    m_progress->setVisible(m_loading || m_uploading);
    refresh();
    Q_EMIT busyChanged(m_loading || m_uploading);
}

void SpecialEventPicturesCard::setUploading(bool uploading)
{
    m_uploading = uploading;
    m_progress->setVisible(m_loading || m_uploading);
    refresh();
    Q_EMIT busyChanged(m_loading || m_uploading);
}

// Called after an upload or a removal, not after loading. With five pictures stored, one removed
// and two uploaded, it reports 6. The callback may be empty, and calling an empty one would throw.
void SpecialEventPicturesCard::reportCount()
{
    if (m_onCountChanged) {
        m_onCountChanged(int(m_controller->pictures().size()));
    }
}

void SpecialEventPicturesCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_empty->setText(texts.noPicturesAttached);
    if (m_add != nullptr) {
        m_add->setToolTip(texts.addPictures);
        m_add->setAccessibleName(texts.addPictures);
    }
    // Kept tiles were given their badge text when they were created, so a language change has to
    // reach them here. Their own tooltip is the picture's name and needs no translation.
    for (EventPictureTile *tile : std::as_const(m_tiles)) {
        if (tile->removeBadge() != nullptr) {
            tile->removeBadge()->setToolTip(texts.deleteLogbook);
            tile->removeBadge()->setAccessibleName(texts.deleteLogbook);
        }
    }
    // The header joins a translated text with the count, and refresh() is where it is put
    // together.
    refresh();
}

void SpecialEventPicturesCard::restyle()
{
    const QColor text = picturesTextColor();
    const QColor surface = colorOr(AppState::instance().colors.surface, QColor(0xFFEAF0F7));
    // The selectors name the object names set in the constructor, so the card's background and
    // rounding do not spread to its child widgets. Renaming an object there breaks the style here.
    setStyleSheet(QStringLiteral("QFrame#eventPicturesCard { background: %1; border-radius: 12px; }"
                                 "QScrollArea#picturesStrip, QWidget#picturesRow { background: transparent; }")
                      .arg(cssRgba(surface)));
    m_icon->setPixmap(mdiPixmap(u"imageMultiple", text, 20));
    m_header->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(TextStyle{text, 15 * fontScale(), 600}.css()));
    TextStyle italic = textStyleBodyItalic();
    italic.color = text;
    m_empty->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(italic.css()));
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 1px; background: %1; }"
                                             "QProgressBar::chunk { background: %2; }")
                                  .arg(cssRgba(withAlpha(kPicturesAmber, 60)), cssRgba(kPicturesAmber)));
    if (m_add != nullptr) {
        // At an icon scale of 1 the icon is 24, the button 40 and the radius 20, a circle; at 1.5
        // they are 36, 52 and 26. The extra 16 leaves 8 around the icon on each side.
        const int size = qRound(24 * iconScale());
        m_add->setIcon(mdiIcon(u"cameraPlusOutline", text, size));
        m_add->setIconSize(QSize(size, size));
        m_add->setFixedSize(size + 16, size + 16);
        m_add->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                                            " background: transparent; }"
                                            "QToolButton:hover { background: %2; }"
                                            "QToolButton:pressed { background: %3; }")
                                 .arg((size + 16) / 2)
                                 .arg(cssRgba(withAlpha(kPicturesAmber, 150)), cssRgba(kPicturesAmber)));
    }
}

} // namespace velmar
