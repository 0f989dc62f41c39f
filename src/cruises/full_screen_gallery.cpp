/*
 * Shows a list of stored pictures full screen, page by page above a thumbnail strip, and has a
 * plainer viewer for pictures that are stored, decoded or still encoded. Both screens hand a pager
 * a callback that builds pages and follow the page changes it reports. The gallery edits the
 * caller's two parallel lists in place: a turn shows at once, a deletion only once the backend has
 * confirmed it. Turns and deletions go through one shared queue that runs them in order and can
 * outlive the screen. After the close the opener waits a bounded time for that queue, then cuts it
 * off from the lists.
 */
#include "cruises/full_screen_gallery.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/thumbnail_strip.h"
#include "backend/database_backend_supabase.h"
#include "cruises/pdf_image_service.h"
#include "cruises/picture_pager.h"
#include "cruises/storage_image_view.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/images/image_cache.h"
#include "platform/images/image_decoding.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"

#include <QCoroFuture>

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmar
{

// The gallery's backend writes and what they need after the screen has gone: the caller's lists (which
// outlive the writes, see openFullScreenGallery), the rotation the backend holds for each picture, and the
// queue that runs the writes one after another.
struct GalleryWrites {
    using Job = std::function<QCoro::Task<>()>;

    // Null once the opener has stopped waiting: the lists may be gone then.
    QList<StorageImageView *> *views = nullptr;
    // Parallel to `views`: the same index means the same picture. Queued writes carry a picture's
    // id and look up its place here, because an earlier deletion shifts the places behind it.
    QList<PicturesData> *pictures = nullptr;
    // Quarter turns by picture id, as last accepted by the backend. It is filled from the list
    // when the gallery opens, and a refused turn falls back to it.
    QHash<QString, int> storedTurn;
    // Ids whose deletion is queued or running. A second press on delete for such a picture is
    // dropped.
    QSet<QString> pendingDeletes;
    // Holds the writes that have not started yet. The running one has already been taken off, so
    // an empty list does not mean that the queue is idle; `running` tells that.
    QList<Job> jobs;
    bool running = false;
    QList<std::shared_ptr<Completion<bool>>> drained; // one per waiter
};

namespace
{

// Bounds two waits: that of each write for its answer, and that of the opener for the queue after
// the close. Passing it ends the waiting, not the write.
constexpr auto kGalleryWriteBound = std::chrono::seconds(15);
constexpr auto kGalleryNoticeDuration = std::chrono::seconds(4);
constexpr int kGalleryActionSize = 44;
constexpr int kGalleryActionIcon = 24;
constexpr int kGalleryActionGap = 5;
constexpr int kGalleryArrowSize = 40;
constexpr int kGalleryArrowGap = 10;
constexpr int kGallerySideShare = 200; // the picture area is the page's width less this
constexpr int kGalleryBottomGap = 50;
constexpr int kGalleryModeGap = 4;
constexpr int kGalleryTitleHeight = 56;
const QColor kGalleryAmber(0xFF, 0xC1, 0x07);
const QColor kGalleryTeal700(0x00, 0x79, 0x6B);
const QColor kGalleryRed900(0xB7, 0x1C, 0x1C);
// Listed in the download result for a picture whose download gave no path.
const QString kGalleryNoFile = QStringLiteral("—");

Logger &galleryLog()
{
    return AppState::instance().logger();
}

// The picture's place by id, or -1. A deletion looks it up again after its wait, since the list
// may have changed or been detached meanwhile.
qsizetype galleryIndexOf(const QList<PicturesData> &pictures, const QString &id)
{
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        if (pictures.at(i).id == id) {
            return i;
        }
    }
    return -1;
}

// The path within the bucket. The bucket itself is `storageName`, which the callers pass along
// separately.
QString galleryObjectPath(const PicturesData &picture)
{
    return storageObjectPath(picture.storageId, picture.nameUuid);
}

// Writes can end after the gallery has closed, so the notice needs a screen that still exists and
// is visible. The dialog is started detached, so the queue does not stand still until the user
// dismisses it.
void galleryShowSaveFailed(const QPointer<FullScreenGalleryScreen> &screen)
{
    if (screen && screen->isVisible()) {
        const AppTexts &texts = AppState::instance().texts;
        startDetached(showInfoDialog(screen.data(), texts.dataCouldNotSavedCheck, texts.saveFailed));
    }
}

// Runs the queued writes until the queue is empty.
QCoro::Task<> runGalleryWrites(std::shared_ptr<GalleryWrites> writes)
{
    // The list is checked again after each write, so jobs that were queued during a wait are run
    // by this same loop.
    while (!writes->jobs.isEmpty()) {
        // Kept in a local for the whole step, so that whatever the closure captured stays alive
        // while its task is suspended.
        const GalleryWrites::Job job = writes->jobs.takeFirst();
        try {
            auto step = job();
            co_await std::move(step);
        } catch (...) {
            // A write that throws is logged and dropped; the ones queued behind it still run.
            galleryLog().error(QStringLiteral("FullScreenGalleryScreen - write: ")
                               + errorText(std::current_exception()));
        }
    }
    // Cleared before the waiters are released: one that resumes at once and queues another write
    // then starts a new runner, instead of adding a job to a loop that has already ended.
    writes->running = false;
    // Moved out first, so a waiter that registers while these are being completed goes into a
    // fresh list and does not change the one being walked.
    const QList<std::shared_ptr<Completion<bool>>> waiting = std::exchange(writes->drained, {});
    for (const std::shared_ptr<Completion<bool>> &drained : waiting) {
        drained->complete(true);
    }
}

// Appends the write and starts a runner if there is none. `running` is set before the start
// because a runner may finish without ever suspending; set afterwards, the flag would stay on with
// nobody left to empty the queue.
void galleryEnqueue(const std::shared_ptr<GalleryWrites> &writes, GalleryWrites::Job job)
{
    writes->jobs.append(std::move(job));
    if (!writes->running) {
        writes->running = true;
        startDetached(runGalleryWrites(writes));
    }
}

// Returns at once when the queue is idle. Otherwise it waits until the queue has run empty, which
// includes writes that are added after the wait began. The shared pointer taken by value keeps the
// queue alive meanwhile.
QCoro::Task<> galleryWritesFinished(std::shared_ptr<GalleryWrites> writes)
{
    if (!writes->running) {
        co_return;
    }
    const auto drained = std::make_shared<Completion<bool>>();
    writes->drained.append(drained);
    co_await drained->wait();
}

// The write's own result, passed on to `ended` too when it is there.
QCoro::Task<bool> galleryTrackedWrite(QCoro::Task<bool> write, std::shared_ptr<Completion<bool>> ended)
{
    bool written = false;
    try {
        written = co_await std::move(write);
    } catch (...) {
        // An exception counts as a refused write. It is swallowed here so that `ended` is
        // completed on this path too; otherwise a caller that waits on it after a timeout would
        // never go on.
        galleryLog().warning(QStringLiteral("FullScreenGalleryScreen - write: ") + errorText(std::current_exception()));
    }
    ended->complete(written);
    co_return written;
}

// The write's result, or none when the screen's bound passed first; the write then goes on and `ended` tells
// how it ended.
QCoro::Task<std::optional<bool>>
galleryBoundedWrite(QCoro::Task<bool> write, std::shared_ptr<Completion<bool>> ended, QString label)
{
    // Three outcomes: true for an accepted write, false for a refused one or an error, none when
    // 15 seconds passed without an answer. After none the caller still has `ended` to wait for.
    std::optional<bool> result;
    try {
        auto tracked = galleryTrackedWrite(std::move(write), ended);
        auto bounded = withTimeout(std::move(tracked), kGalleryWriteBound, label);
        result = co_await std::move(bounded);
    } catch (const TimeoutError &) {
        galleryLog().warning(QStringLiteral("FullScreenGalleryScreen - ") + label
                             + QStringLiteral(": no answer in time"));
    } catch (...) {
        result = false;
    }
    co_return result;
}

// Changes the turn in the caller's list and, if the screen still exists, redraws it. Does nothing
// when the lists have been detached or the picture has been deleted since.
void gallerySetTurn(GalleryWrites &writes,
                    const QPointer<FullScreenGalleryScreen> &screen,
                    const QString &pictureId,
                    int turn)
{
    const qsizetype at = writes.pictures == nullptr ? -1 : galleryIndexOf(*writes.pictures, pictureId);
    if (at < 0) {
        return;
    }
    (*writes.pictures)[at].rotationTurn = turn;
    if (screen) {
        screen->picturesChanged();
    }
}

// Stores the turn the picture has when the write runs, and nothing else of its row: the crew turns pictures
// that others took. A refusal turns it back to what the backend holds.
QCoro::Task<>
runGalleryTurnSave(std::shared_ptr<GalleryWrites> writes, QPointer<FullScreenGalleryScreen> screen, QString pictureId)
{
    const qsizetype at = writes->pictures == nullptr ? -1 : galleryIndexOf(*writes->pictures, pictureId);
    if (at < 0) {
        co_return;
    }
    // A copy, because the list may shrink or be detached during the waits below.
    const PicturesData picture = writes->pictures->at(at);
    const int sent = picture.rotationTurn;
    // A picture without a recorded turn counts as stored the way it is, so nothing would be sent
    // for it.
    const int stored = writes->storedTurn.value(pictureId, sent);
    // Quick presses collapse here. Say 0 is stored: the first press sends 1, and two more during
    // that write bring the picture to 3. The second job then sends 3, and the third finds 3 stored
    // already and returns.
    if (sent == stored) {
        co_return;
    }
    auto save = PicturesData::pictureTurn(QPointer<QWidget>(screen.data()), pictureId, sent);
    const auto ended = std::make_shared<Completion<bool>>();
    auto bounded = galleryBoundedWrite(std::move(save), ended, QStringLiteral("turnRight"));
    const std::optional<bool> result = co_await std::move(bounded);
    if (result.value_or(false)) {
        writes->storedTurn.insert(pictureId, sent);
        co_return;
    }
    // This also covers presses made during the wait: their queued jobs then read the stored turn
    // and have nothing to send.
    gallerySetTurn(*writes, screen, pictureId, stored);
    galleryShowSaveFailed(screen);
    if (!result) {
        // The next write waits for this one's real end; a late success shows the turn again.
        const bool late = co_await ended->wait();
        if (late) {
            writes->storedTurn.insert(pictureId, sent);
            gallerySetTurn(*writes, screen, pictureId, sent);
        }
    }
}

// Deletes the picture's row and then its file. A row that stays keeps the picture in the lists; a file that
// stays is only logged, as the picture is gone for everybody without its row.
QCoro::Task<>
runGalleryDelete(std::shared_ptr<GalleryWrites> writes, QPointer<FullScreenGalleryScreen> screen, QString pictureId)
{
    qsizetype at = writes->pictures == nullptr ? -1 : galleryIndexOf(*writes->pictures, pictureId);
    if (at < 0) {
        writes->pendingDeletes.remove(pictureId);
        co_return;
    }
    const PicturesData picture = writes->pictures->at(at);
    auto removal = PicturesData::picturesDataDelete(QPointer<QWidget>(screen.data()), picture.id);
    const auto ended = std::make_shared<Completion<bool>>();
    auto bounded = galleryBoundedWrite(std::move(removal), ended, QStringLiteral("deletePicture"));
    const std::optional<bool> result = co_await std::move(bounded);
    bool deleted = result.value_or(false);
    // On a timeout the notice appears right away, but the real answer is still awaited below, and
    // it alone decides whether the picture leaves the lists.
    if (!deleted) {
        galleryShowSaveFailed(screen);
    }
    if (!result) {
        deleted = co_await ended->wait();
    }
    // Removed after a failure as well, so the user can try the deletion again.
    writes->pendingDeletes.remove(pictureId);
    if (!deleted) {
        co_return;
    }
    // The place is searched anew, as the opener may have detached the lists while the backend was
    // answering. In that case the lists stay untouched, but the file below is still removed.
    at = writes->pictures == nullptr ? -1 : galleryIndexOf(*writes->pictures, pictureId);
    if (at >= 0) {
        writes->pictures->removeAt(at);
        // Both lists must lose the same place to stay parallel. The view list may be shorter than
        // the picture list or hold a null, so both are checked. The strip keeps guarded pointers
        // to the views and paints a plain field for one that is gone.
        if (at < writes->views->size()) {
            if (StorageImageView *view = writes->views->takeAt(at)) {
                view->deleteLater();
            }
        }
        // Called after both lists have shrunk, because the screen reads the new count from them.
        // `at` is the place the picture had before.
        if (screen) {
            screen->pictureRemoved(int(at));
        }
    }
    // The file goes last, after the row. Its path comes from the copy made earlier, because the
    // list entry no longer exists.
    auto fileRemoval =
        PdfImageService::deleteFileFromStorage(galleryObjectPath(picture), picture.storageName, LogLevel::Warning);
    const bool removed = co_await std::move(fileRemoval);
    if (!removed) {
        galleryLog().warning(QStringLiteral("FullScreenGalleryScreen - _deletePicture: the file ")
                             + galleryObjectPath(picture) + QStringLiteral(" stays in ") + picture.storageName);
    }
}

// A round button for the title bars: the corner radius is half the fixed size, 44 / 2 = 22. The
// gallery finds its buttons by object name when the language changes, so a name given here has to
// match the table in changeEvent.
QToolButton *galleryActionButton(const QString &objectName, const QIcon &icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(kGalleryActionIcon, kGalleryActionIcon));
    button->setFixedSize(kGalleryActionSize, kGalleryActionSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                                         "QToolButton:pressed { background: rgba(255, 255, 255, 70); }")
                              .arg(kGalleryActionSize / 2));
    return button;
}

QIcon galleryMaterialIcon(QStringView name)
{
    return materialIcon(name, Qt::white, kGalleryActionIcon);
}

QIcon galleryMdiIcon(QStringView name)
{
    return mdiIcon(name, Qt::white, kGalleryActionIcon);
}

// Draws a thumbnail view's picture to fill `target` (cropped), a dark field while it loads, the broken-image
// mark when it failed.
void paintGalleryThumbnail(QPainter &painter, const QRectF &target, const StorageImageView *view, int turns)
{
    painter.fillRect(target, QColor(40, 40, 40));
    if (view == nullptr) {
        return;
    }
    if (view->state() == StorageImageView::State::failed) {
        const QPixmap icon = materialIconPixmap(u"broken_image", QColor(0xF4, 0x43, 0x36), 20);
        QRectF mark(QPointF(), QSizeF(20, 20));
        mark.moveCenter(target.center());
        painter.drawPixmap(mark, icon, QRectF(icon.rect()));
        return;
    }
    const QImage &image = view->image();
    if (image.isNull()) {
        return;
    }
    painter.save();
    // With the origin in the middle of the target, the rotation turns the picture about its own
    // centre, and it is then drawn from minus half its width and height.
    painter.translate(target.center());
    painter.rotate(90.0 * turns);
    // The painter is already rotated, so for an odd turn the box to fill has its sides swapped. A
    // target of 80 x 60 with one turn gives a box of 60 x 80; a 400 x 300 picture is scaled to
    // about 107 x 80, which on screen covers 80 wide and 107 high.
    const QSizeF box = turns % 2 == 1 ? target.size().transposed() : target.size();
    const QSizeF shown = image.deviceIndependentSize().scaled(box, Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(QPointF(-shown.width() / 2.0, -shown.height() / 2.0), shown), image);
    painter.restore();
}

// One page of the gallery: the previous arrow, the picture area (the page's width less 200, its full height)
// and the next arrow, in a row centred on the page.
class GalleryPageWidget : public QWidget
{
public:
    GalleryPageWidget(QToolButton *previous, ZoomablePicture *picture, QToolButton *next)
        : m_previous(previous)
        , m_picture(picture)
        , m_next(next)
    {
        setObjectName(QStringLiteral("galleryPage"));
        // The casts give the list one element type. Setting the parent makes the page the owner,
        // so the arrows, which are created without a parent, are deleted with it.
        for (QWidget *child :
             {static_cast<QWidget *>(previous), static_cast<QWidget *>(picture), static_cast<QWidget *>(next)}) {
            child->setParent(this);
        }
    }

protected:
    // Places the children by hand. For a width of 1000 the area is 800 and the row 800 + 2 * 50 =
    // 900, starting at 50: the previous arrow lies at 50 to 90, the picture at 100 to 900 and the
    // next arrow at 910 to 950. Below a width of 200 the area is 0 rather than negative.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int area = std::max(0, width() - kGallerySideShare);
        const int rowWidth = area + 2 * (kGalleryArrowSize + kGalleryArrowGap);
        const int left = (width() - rowWidth) / 2;
        const int arrowTop = (height() - kGalleryArrowSize) / 2;
        m_previous->setGeometry(left, arrowTop, kGalleryArrowSize, kGalleryArrowSize);
        m_picture->setGeometry(left + kGalleryArrowSize + kGalleryArrowGap, 0, area, height());
        m_next->setGeometry(left + rowWidth - kGalleryArrowSize, arrowTop, kGalleryArrowSize, kGalleryArrowSize);
    }

private:
    QToolButton *m_previous;
    ZoomablePicture *m_picture;
    QToolButton *m_next;
};

// Made without a parent; the page widget adopts it. It takes no keyboard focus, so after a click
// on an arrow the keys still reach the gallery's keyPressEvent.
QToolButton *galleryArrow(const QString &objectName, QStringView icon, const QString &tip)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(materialIcon(icon, Qt::white, kGalleryArrowSize));
    button->setIconSize(QSize(kGalleryArrowSize, kGalleryArrowSize));
    button->setFixedSize(kGalleryArrowSize, kGalleryArrowSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tip);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0px; margin: 0px; background: transparent; }"));
    return button;
}

// The decode width of a page's picture: the longer side of its area in device pixels, so that a turned
// picture is sharp too.
int galleryDecodeWidth(const QWidget *screen)
{
    const QWidget *window = screen->window();
    // A window of 1200 x 700 gives max(1000, 700) = 1000, and at a pixel ratio of 1.5 a decode
    // width of 1500. The lower bound of 1 below covers a window that has no size yet.
    const int area = std::max(window->width() - kGallerySideShare, window->height());
    return std::max(1, int(std::ceil(area * screen->devicePixelRatioF())));
}

} // namespace

// ------------------------------------------------------------------------------------------------ EXIF

std::optional<double> exifAltitude(const ExifTags &tags)
{
    const auto altitude = tags.constFind(QStringLiteral("GPS GPSAltitude"));
    if (altitude == tags.constEnd() || altitude->values.isEmpty()) {
        return std::nullopt;
    }
    const ExifValue &first = altitude->values.first();
    // A fraction with denominator 0 has no value, so the altitude counts as missing.
    if (first.rational && first.denominator == 0) {
        return std::nullopt;
    }
    double metres = first.toDouble();
    const auto reference = tags.constFind(QStringLiteral("GPS GPSAltitudeRef"));
    if (reference != tags.constEnd() && !reference->values.isEmpty()) {
        const ExifValue &below = reference->values.first();
        // EXIF stores the altitude without a sign and marks a height below sea level with
        // reference 1, so 12.5 with reference 1 becomes -12.5. Without a reference the value stays
        // positive.
        if (!below.rational && below.numerator == 1) {
            metres = -metres;
        }
    }
    return metres;
}

// Joins make and model, or gives the one that is there, or none when both are blank. A tag that is
// missing from the file is treated like an empty one.
std::optional<QString> exifCameraName(const ExifTags &tags)
{
    const QString make = tags.value(QStringLiteral("Image Make")).printable.trimmed();
    const QString model = tags.value(QStringLiteral("Image Model")).printable.trimmed();
    if (make.isEmpty() && model.isEmpty()) {
        return std::nullopt;
    }
    if (make.isEmpty()) {
        return model;
    }
    if (model.isEmpty()) {
        return make;
    }
    // Some cameras repeat the make in the model, so it is not put in front twice: "Acme" with
    // "ACME X1" gives "ACME X1", while "Acme" with "X1" gives "Acme X1". Case is ignored in the
    // comparison.
    if (model.toLower().startsWith(make.toLower())) {
        return model;
    }
    return make + QLatin1Char(' ') + model;
}

// Lists the position from the file and the one from the database separately, so the two can be
// compared. A missing GPS position gets a line of its own, whereas a missing date, altitude or
// camera is simply left out.
QStringList exifInfoLines(const ExifTags &tags, double latitude, double longitude)
{
    const AppTexts &texts = AppState::instance().texts;
    const auto position = [](double lat, double lon) -> QString {
        return QStringLiteral("  ") + QString::number(lat, 'f', 6) + QStringLiteral(", ")
               + QString::number(lon, 'f', 6);
    };
    QStringList lines;
    lines << texts.geopositionExif + QLatin1Char(':');
    if (const std::optional<GeoPosition> gps = exifGpsPosition(tags)) {
        lines << position(gps->latitude, gps->longitude);
    } else {
        lines << QStringLiteral("  ") + texts.noGpsDataImage;
    }
    // The pair 0, 0 counts as "no position stored". One value other than 0 is enough, so a place
    // on the equator is still listed.
    if (latitude != 0.0 || longitude != 0.0) {
        lines << QString() << texts.positionFromDatabase + QLatin1Char(':') << position(latitude, longitude);
    }
    lines << QString();
    if (const std::optional<QDateTime> taken = exifCreationDate(tags)) {
        lines << texts.captureDate + QStringLiteral(": ") + taken->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (const std::optional<double> altitude = exifAltitude(tags)) {
        lines << texts.altitude + QStringLiteral(": ") + QString::number(*altitude, 'f', 1) + QStringLiteral(" m");
    }
    if (const std::optional<QString> camera = exifCameraName(tags)) {
        lines << texts.camera + QStringLiteral(": ") + *camera;
    }
    return lines;
}

// ------------------------------------------------------------------------------------------------ sources

ImageViewerSource ImageViewerSource::stored(QString objectPath, QString bucket)
{
    // Each of the three factories fills one kind of source and leaves the others at their
    // defaults. The viewer checks them in a fixed order: stored path, decoded image, encoded
    // bytes.
    ImageViewerSource source;
    source.objectPath = std::move(objectPath);
    source.bucket = std::move(bucket);
    return source;
}

ImageViewerSource ImageViewerSource::decoded(QImage image)
{
    ImageViewerSource source;
    source.image = std::move(image);
    return source;
}

// The bytes are kept as they are and decoded when the viewer builds the page, because the decode
// width is known there.
ImageViewerSource ImageViewerSource::encoded(QByteArray bytes)
{
    ImageViewerSource source;
    source.bytes = std::move(bytes);
    return source;
}

// ------------------------------------------------------------------------------------------------ gallery

FullScreenGalleryScreen::FullScreenGalleryScreen(QList<StorageImageView *> *views,
                                                 QList<PicturesData> *pictures,
                                                 int startIndex,
                                                 bool canEdit,
                                                 SetCoverHandler setCover,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_views(views)
    , m_pictures(pictures)
    , m_canEdit(canEdit)
    , m_setCover(std::move(setCover))
    , m_writes(std::make_shared<GalleryWrites>())
{
    setObjectName(QStringLiteral("fullScreenGalleryScreen"));
    setFocusPolicy(Qt::StrongFocus);
    // The queue gets its own copies of the two list pointers, since openFullScreenGallery clears
    // the queue's pointers when it stops waiting for a write.
    m_writes->views = views;
    m_writes->pictures = pictures;
    // Recorded before the first press can change a turn, so these are the turns the pictures came
    // with.
    for (const PicturesData &picture : std::as_const(*pictures)) {
        m_writes->storedTurn.insert(picture.id, picture.rotationTurn);
    }
    // The empty list needs its own case: the upper bound would be -1, and std::clamp requires that
    // the lower bound is not above the upper one.
    m_index = pictures->isEmpty() ? 0 : std::clamp(startIndex, 0, int(pictures->size()) - 1);
    const AppTexts &texts = AppState::instance().texts;

    // Title bar: the normal actions or the selection actions, then the help button.
    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("galleryTitleBar"));
    m_titleBar->setFixedHeight(kGalleryTitleHeight);
    auto *titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(8, 0, 8, 0);
    titleRow->setSpacing(0);
    titleRow->addStretch(1);

    m_normalActions = new QWidget(m_titleBar);
    auto *normalRow = new QHBoxLayout(m_normalActions);
    normalRow->setContentsMargins(0, 0, 0, 0);
    normalRow->setSpacing(kGalleryActionGap);
    auto *turn = galleryActionButton(QStringLiteral("galleryTurnRight"), galleryMaterialIcon(u"rotate_right"), this);
    turn->setToolTip(texts.turnRight);
    connect(turn, &QToolButton::clicked, this, &FullScreenGalleryScreen::turnRight);
    auto *download = galleryActionButton(QStringLiteral("galleryDownload"), galleryMaterialIcon(u"download"), this);
    download->setToolTip(texts.downloadThisPicture);
    connect(download, &QToolButton::clicked, this, &FullScreenGalleryScreen::downloadCurrent);
    auto *others =
        galleryActionButton(QStringLiteral("galleryDownloadOthers"), galleryMdiIcon(u"downloadMultiple"), this);
    others->setToolTip(texts.downloadAllPicturesOfOthers);
    connect(others, &QToolButton::clicked, this, &FullScreenGalleryScreen::downloadAllOfOthers);
    m_deleteButton = galleryActionButton(QStringLiteral("galleryDelete"), galleryMaterialIcon(u"delete_forever"), this);
    m_deleteButton->setToolTip(texts.deletePicture);
    QSizePolicy keepPlace = m_deleteButton->sizePolicy();
    // Delete is hidden on pictures the user may not remove. Keeping its space stops the buttons
    // beside it from jumping while paging.
    keepPlace.setRetainSizeWhenHidden(true);
    m_deleteButton->setSizePolicy(keepPlace);
    connect(m_deleteButton, &QToolButton::clicked, this, &FullScreenGalleryScreen::deleteCurrent);
    QList<QToolButton *> normal{turn, download, others, m_deleteButton};
    // Without a handler there is no cover button at all; changeEvent copes with its absence.
    if (m_setCover) {
        auto *cover = galleryActionButton(QStringLiteral("gallerySetCover"), galleryMdiIcon(u"imageFrame"), this);
        cover->setToolTip(texts.setAsCoverPicture);
        connect(cover, &QToolButton::clicked, this, &FullScreenGalleryScreen::setAsCover);
        normal.append(cover);
    }
    auto *exif = galleryActionButton(QStringLiteral("galleryExif"), galleryMaterialIcon(u"info"), this);
    exif->setToolTip(texts.exifInformation);
    connect(exif, &QToolButton::clicked, this, &FullScreenGalleryScreen::showExifInfo);
    auto *close = galleryActionButton(QStringLiteral("galleryClose"), galleryMaterialIcon(u"close"), this);
    close->setToolTip(texts.close);
    connect(close, &QToolButton::clicked, this, &FullScreenGalleryScreen::closeGallery);
    normal << exif << close;
    for (QToolButton *button : std::as_const(normal)) {
        normalRow->addWidget(button);
    }
    titleRow->addWidget(m_normalActions);

    m_selectionActions = new QWidget(m_titleBar);
    auto *selectionRow = new QHBoxLayout(m_selectionActions);
    selectionRow->setContentsMargins(0, 0, 0, 0);
    selectionRow->setSpacing(0);
    m_downloadSelectedButton =
        galleryActionButton(QStringLiteral("galleryDownloadSelected"), galleryMdiIcon(u"downloadMultiple"), this);
    m_downloadSelectedButton->setToolTip(texts.downloadSelectedPictures);
    connect(m_downloadSelectedButton, &QToolButton::clicked, this, &FullScreenGalleryScreen::downloadSelected);
    auto *cancel = galleryActionButton(QStringLiteral("galleryCancelSelection"), galleryMaterialIcon(u"cancel"), this);
    cancel->setToolTip(texts.cancelSelection);
    connect(cancel, &QToolButton::clicked, this, &FullScreenGalleryScreen::cancelSelection);
    selectionRow->addWidget(m_downloadSelectedButton);
    selectionRow->addWidget(cancel);
    titleRow->addWidget(m_selectionActions);

    auto *help = new HelpButton(HelpTopic::pictures, QColor(Qt::white), m_titleBar);
    help->setObjectName(QStringLiteral("galleryHelp"));
    help->setFixedSize(kGalleryActionSize, kGalleryActionSize);
    titleRow->addWidget(help);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("galleryDownloadProgress"));
    // The bar takes whole numbers, so the ratio is shown in thousandths: 0.333 becomes 333.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: rgba(255, 255, 255, 50); }"
                                             "QProgressBar::chunk { background: %1; }")
                                  .arg(AppState::instance().colors.accent.name()));
    m_progress->hide();

    m_modeLabel = new QLabel(this);
    m_modeLabel->setObjectName(QStringLiteral("galleryModeLabel"));
    m_modeLabel->setAlignment(Qt::AlignCenter);
    // A widget instead of layout spacing, so the gap can be hidden together with the label in
    // selection mode.
    m_modeGap = new QWidget(this);
    m_modeGap->setFixedHeight(kGalleryModeGap);

    m_pager = new PicturePager(
        [this](int index) {
            return buildPage(index);
        },
        this);
    m_pager->setObjectName(QStringLiteral("galleryPageView"));
    connect(m_pager, &PicturePager::currentChanged, this, &FullScreenGalleryScreen::pageChanged);

    m_strip = new ThumbnailStrip(this);
    connect(m_strip, &ThumbnailStrip::tapped, this, &FullScreenGalleryScreen::stripTapped);
    connect(m_strip, &ThumbnailStrip::longPressed, this, &FullScreenGalleryScreen::stripLongPressed);
    for (StorageImageView *view : std::as_const(*views)) {
        // The strip paints straight from these views, so it must repaint when one of them
        // finishes. Places without a view are skipped.
        if (view != nullptr) {
            connect(view, &StorageImageView::finished, m_strip->viewport(), qOverload<>(&QWidget::update));
        }
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_titleBar);
    column->addWidget(m_progress);
    column->addWidget(m_modeLabel);
    column->addWidget(m_modeGap);
    column->addWidget(m_pager, 1);
    column->addWidget(m_strip);
    column->addSpacing(kGalleryBottomGap);

    // Filled after the title bar and the strip have been made, because a page change reported by
    // the pager refreshes both.
    m_pager->reset(int(pictures->size()), m_index);
    refreshTitleBar();
    refreshModeLabel();
    refreshStrip();
}

FullScreenGalleryScreen::~FullScreenGalleryScreen() = default;

bool FullScreenGalleryScreen::shown() const
{
    return isVisible();
}

// With `m_canEdit` every picture may be deleted, otherwise just the user's own. An index outside
// the list gives false, so deleteCurrent can rely on this check before it reads the picture.
bool FullScreenGalleryScreen::mayDelete(int index) const
{
    if (index < 0 || index >= m_pictures->size()) {
        return false;
    }
    return m_canEdit || m_pictures->at(index).userId == AppState::instance().user.id;
}

// Null when the pager holds no page at the current index.
ZoomablePicture *FullScreenGalleryScreen::currentPicture() const
{
    QWidget *page = m_pager->pageAt(m_index);
    return page == nullptr ? nullptr : page->findChild<ZoomablePicture *>();
}

QList<QWidget *> FullScreenGalleryScreen::titleActions() const
{
    QList<QWidget *> actions;
    QWidget *row = m_selectionMode ? m_selectionActions : m_normalActions;
    QLayout *layout = row->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        // Asks for isHidden rather than isVisible: a button that was not hidden itself counts even
        // while the window is not on screen.
        if (widget != nullptr && !widget->isHidden()) {
            actions.append(widget);
        }
    }
    actions.append(m_titleBar->findChild<HelpButton *>(QStringLiteral("galleryHelp")));
    return actions;
}

QCoro::Task<> FullScreenGalleryScreen::writesFinished() const
{
    // Hands the coroutine its own share of the queue, so the wait also works when the screen is
    // deleted meanwhile.
    return galleryWritesFinished(m_writes);
}

std::shared_ptr<GalleryWrites> FullScreenGalleryScreen::writeQueue() const
{
    return m_writes;
}

QWidget *FullScreenGalleryScreen::buildPage(int index)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *previous = galleryArrow(QStringLiteral("galleryPrevious"), u"arrow_circle_left", texts.previousPicture);
    connect(previous, &QToolButton::clicked, this, &FullScreenGalleryScreen::previousPage);
    auto *next = galleryArrow(QStringLiteral("galleryNext"), u"arrow_circle_right", texts.nextPicture);
    connect(next, &QToolButton::clicked, this, &FullScreenGalleryScreen::nextPage);
    auto *picture = new ZoomablePicture(ZoomablePicture::Options{4.0, 32});
    // An index outside the list still gives a page with its arrows, but without a picture.
    if (index >= 0 && index < m_pictures->size()) {
        const PicturesData &shown = m_pictures->at(index);
        picture->setQuarterTurns(shown.rotationTurn);
        if (index < m_views->size()) {
            picture->setPreview(m_views->at(index));
        }
        picture->setLoader(PdfImageService::getImageFromStorage(
            galleryObjectPath(shown), shown.storageName, galleryDecodeWidth(this), ImageFit::contain));
    }
    // A page can be built while zoom mode is on, so it takes over the current mode instead of
    // starting with a fixed one.
    picture->setInteractive(m_zoomMode);
    connect(picture, &ZoomablePicture::doubleClicked, this, &FullScreenGalleryScreen::toggleZoomMode);
    return new GalleryPageWidget(previous, picture, next);
}

// Brings changed turns to the screen without building pages again: the current page and its
// neighbours are turned in place and keep the picture they have loaded. A page built later reads
// its turn in buildPage.
void FullScreenGalleryScreen::picturesChanged()
{
    const int count = int(m_pictures->size());
    for (int index = m_index - 1; index <= m_index + 1; ++index) {
        QWidget *page = m_pager->pageAt(index);
        if (page != nullptr && index >= 0 && index < count) {
            if (auto *picture = page->findChild<ZoomablePicture *>()) {
                picture->setQuarterTurns(m_pictures->at(index).rotationTurn);
            }
        }
    }
    refreshTitleBar();
    refreshStrip();
}

// Expects the lists to have shrunk already, with `at` as the old place of the picture. Closes the
// gallery when nothing is left; otherwise it moves the indexes that lay behind the gap.
void FullScreenGalleryScreen::pictureRemoved(int at)
{
    if (m_pictures->isEmpty()) {
        closeGallery();
        return;
    }
    // The same place shows the next picture, or the last one when the removed picture was the last.
    const int count = int(m_pictures->size());
    QList<int> kept;
    for (int selected : std::as_const(m_selected)) {
        if (selected != at) {
            // Selected places behind the gap move up by one: with 1, 3 and 4 selected and 3
            // removed, 1 and 3 remain, the latter being the former 4.
            kept.append(selected > at ? selected - 1 : selected);
        }
    }
    m_selected = kept;
    // Removing 2 while 5 is shown moves the index to 4, which is the same picture. Removing the
    // shown 5 out of six pictures leaves a count of 5, and the clamp gives 4, the new last one.
    m_index = std::clamp(at < m_index ? m_index - 1 : m_index, 0, count - 1);
    m_pager->reset(count, m_index);
    setZoomMode(false);
    refreshTitleBar();
    refreshStrip();
}

void FullScreenGalleryScreen::pageChanged(int index)
{
    // Set first, because everything called below reads it.
    m_index = index;
    if (m_zoomMode) {
        // Covers the new page and its neighbours. After a step to the next or previous page, the
        // one just left is such a neighbour, so its zoom is reset too.
        setZoomMode(false);
    }
    refreshTitleBar();
    refreshStrip();
}

void FullScreenGalleryScreen::setZoomMode(bool on)
{
    m_zoomMode = on;
    // A drag in zoom mode belongs to the picture, so the pager must not take it for a swipe.
    m_pager->setSwipeEnabled(!on);
    for (int index = m_index - 1; index <= m_index + 1; ++index) {
        if (QWidget *page = m_pager->pageAt(index)) {
            if (auto *picture = page->findChild<ZoomablePicture *>()) {
                picture->setInteractive(on);
                if (!on) {
                    picture->resetZoom();
                }
            }
        }
    }
    refreshModeLabel();
}

void FullScreenGalleryScreen::toggleZoomMode()
{
    setZoomMode(!m_zoomMode);
}

// Leaves `m_index` alone: it follows when the pager reports the change through pageChanged. The
// same holds for nextPage and jumpToPage.
void FullScreenGalleryScreen::previousPage()
{
    m_pager->animateTo(m_index - 1);
}

void FullScreenGalleryScreen::nextPage()
{
    m_pager->animateTo(m_index + 1);
}

void FullScreenGalleryScreen::jumpToPage(int index)
{
    m_pager->jumpTo(index);
}

void FullScreenGalleryScreen::stripTapped(int index)
{
    if (!m_selectionMode) {
        jumpToPage(index);
        return;
    }
    // A tap in selection mode toggles the picture. Taking out the last one does not leave the
    // mode; it disables the download button until something is selected again.
    if (m_selected.contains(index)) {
        m_selected.removeAll(index);
    } else {
        m_selected.append(index);
    }
    refreshTitleBar();
    refreshStrip();
}

// Starts selection mode with this picture selected. When the mode is on already, a long press adds
// a picture but never takes one out.
void FullScreenGalleryScreen::stripLongPressed(int index)
{
    m_selectionMode = true;
    if (!m_selected.contains(index)) {
        m_selected.append(index);
    }
    refreshTitleBar();
    refreshModeLabel();
    refreshStrip();
}

void FullScreenGalleryScreen::cancelSelection()
{
    m_selectionMode = false;
    m_selected.clear();
    refreshTitleBar();
    refreshModeLabel();
    refreshStrip();
}

void FullScreenGalleryScreen::refreshTitleBar()
{
    m_normalActions->setVisible(!m_selectionMode);
    m_selectionActions->setVisible(m_selectionMode);
    m_deleteButton->setVisible(mayDelete(m_index));
    m_downloadSelectedButton->setEnabled(!m_selected.isEmpty());
}

void FullScreenGalleryScreen::refreshModeLabel()
{
    const AppTexts &texts = AppState::instance().texts;
    m_modeLabel->setText(m_zoomMode ? texts.zoomMode : texts.scrollMode);
    m_modeLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: 400; }")
                                   .arg(kGalleryAmber.name())
                                   .arg(13.0 * fontScale(), 0, 'f', 1));
    m_modeLabel->setVisible(!m_selectionMode);
    m_modeGap->setVisible(!m_selectionMode);
}

// Hands the strip one paint function per picture, plus the selection and the current index. It has
// to run again after every change to any of these, because the strip gets copies.
void FullScreenGalleryScreen::refreshStrip()
{
    QList<ThumbnailStrip::Thumbnail> thumbnails;
    thumbnails.reserve(m_pictures->size());
    for (qsizetype i = 0; i < m_pictures->size(); ++i) {
        // A guarded pointer, as a view can be deleted before the strip gets new thumbnails. The
        // turn below is captured by value and shows the state at this call.
        QPointer<StorageImageView> view = i < m_views->size() ? m_views->at(i) : nullptr;
        const int turns = m_pictures->at(i).rotationTurn;
        thumbnails.append([view, turns](QPainter &painter, const QRectF &target) {
            paintGalleryThumbnail(painter, target, view.data(), turns);
        });
    }
    m_strip->setThumbnails(thumbnails, m_selected, m_index);
}

void FullScreenGalleryScreen::turnRight()
{
    if (m_index < 0 || m_index >= m_pictures->size()) {
        return;
    }
    PicturesData &picture = (*m_pictures)[m_index];
    // Quarter turns run from 0 to 3: after 3 comes 0 again.
    picture.rotationTurn = (picture.rotationTurn + 1) % 4;
    picturesChanged();
    const std::shared_ptr<GalleryWrites> writes = m_writes;
    const QPointer<FullScreenGalleryScreen> self(this);
    // The job gets the id and not the index, since a deletion that runs before it may shift the
    // places.
    const QString id = picture.id;
    galleryEnqueue(writes, [writes, self, id] {
        return runGalleryTurnSave(writes, self, id);
    });
}

void FullScreenGalleryScreen::deleteCurrent()
{
    if (!mayDelete(m_index)) {
        return;
    }
    const QString id = m_pictures->at(m_index).id;
    if (m_writes->pendingDeletes.contains(id)) {
        return;
    }
    // Noted before the job is queued, so a quick second press is dropped. The picture stays in the
    // gallery until the backend has confirmed the deletion.
    m_writes->pendingDeletes.insert(id);
    const std::shared_ptr<GalleryWrites> writes = m_writes;
    const QPointer<FullScreenGalleryScreen> self(this);
    galleryEnqueue(writes, [writes, self, id] {
        return runGalleryDelete(writes, self, id);
    });
}

void FullScreenGalleryScreen::downloadCurrent()
{
    if (m_index >= 0 && m_index < m_pictures->size()) {
        startDownloads({m_index});
    }
}

void FullScreenGalleryScreen::downloadAllOfOthers()
{
    const QString me = AppState::instance().user.id;
    QList<int> indexes;
    for (int i = 0; i < m_pictures->size(); ++i) {
        if (m_pictures->at(i).userId != me) {
            indexes.append(i);
        }
    }
    startDownloads(indexes);
}

void FullScreenGalleryScreen::downloadSelected()
{
    QList<int> indexes;
    for (int index : std::as_const(m_selected)) {
        if (index >= 0 && index < m_pictures->size()) {
            indexes.append(index);
        }
    }
    // With nothing valid selected the gallery stays in selection mode.
    if (indexes.isEmpty()) {
        return;
    }
    startDownloads(indexes);
    cancelSelection();
}

// One run at a time: a request that comes while another one is running is ignored. The pictures
// are copied out of the list here, so a deletion during the run cannot shift what is being
// downloaded.
void FullScreenGalleryScreen::startDownloads(QList<int> indexes)
{
    if (indexes.isEmpty() || m_downloading) {
        return;
    }
    QList<PicturesData> chosen;
    for (int index : std::as_const(indexes)) {
        chosen.append(m_pictures->at(index));
    }
    startDetached(runDownloads(chosen));
}

QCoro::Task<> FullScreenGalleryScreen::runDownloads(QList<PicturesData> pictures)
{
    QPointer<FullScreenGalleryScreen> self(this);
    m_downloading = true;
    m_done = 0;
    m_toDo = int(pictures.size());
    const auto showProgress = [this] {
        m_progress->setVisible(m_downloading);
        m_progress->setValue(int(std::lround(downloadRatio() * 1000.0)));
    };
    showProgress();
    QStringList results;
    for (const PicturesData &picture : std::as_const(pictures)) {
        auto download = PdfImageService::downloadFile(picture.name, galleryObjectPath(picture), picture.storageName);
        const std::optional<QString> path = co_await std::move(download);
        // The screen may have been deleted during the wait. No member may be touched then, and
        // `showProgress` uses `this` too, so the check comes before both.
        if (!self) {
            co_return;
        }
        // A failed download keeps its line in the result, so the list has one entry for each
        // chosen picture.
        results.append(path.value_or(kGalleryNoFile));
        ++m_done;
        showProgress();
    }
    if (shown()) {
        const AppTexts &texts = AppState::instance().texts;
        QString text = texts.imagesSavedInDirectory + QLatin1Char('\n');
        for (const QString &result : std::as_const(results)) {
            text += result + QLatin1Char('\n');
        }
        // Not awaited, so the progress bar disappears at once and a new download can start while
        // the dialog is still open.
        startDetached(showInfoDialog(this, text, texts.picturesDownload));
    }
    m_downloading = false;
    m_done = 0;
    m_toDo = 0;
    showProgress();
}

void FullScreenGalleryScreen::setAsCover()
{
    if (!m_setCover || m_index < 0 || m_index >= m_pictures->size()) {
        return;
    }
    startDetached(runSetCover(m_pictures->at(m_index)));
}

QCoro::Task<> FullScreenGalleryScreen::runSetCover(PicturesData picture)
{
    QPointer<FullScreenGalleryScreen> self(this);
    // A copy of the handler, because the screen and its `m_setCover` may be deleted while the
    // handler's task is still running.
    const SetCoverHandler handler = m_setCover;
    bool taken = false;
    try {
        auto setting = handler(picture);
        taken = co_await std::move(setting);
    } catch (...) {
        // An exception counts as a failure: `taken` stays false and the red notice is shown.
        galleryLog().error(QStringLiteral("FullScreenGalleryScreen - setCoverPicture: ")
                           + errorText(std::current_exception()));
    }
    if (!self || !shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    SnackBar::hideCurrent(this);
    SnackBar::show(this,
                   taken ? texts.coverPictureSet : texts.couldNotSetCoverPicture,
                   kGalleryNoticeDuration,
                   taken ? kGalleryTeal700 : kGalleryRed900);
}

void FullScreenGalleryScreen::showExifInfo()
{
    if (m_index >= 0 && m_index < m_pictures->size()) {
        startDetached(runShowExifInfo(m_pictures->at(m_index)));
    }
}

QCoro::Task<> FullScreenGalleryScreen::runShowExifInfo(PicturesData picture)
{
    QPointer<FullScreenGalleryScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    QString message;
    try {
        const QString path = galleryObjectPath(picture);
        // The shown picture's bytes are in the image cache already, EXIF data and all.
        QByteArray bytes = ImageCacheManager::instance()
                               .cachedBytes(storagePublicImage(path, picture.storageName).cacheKey)
                               .value_or(QByteArray());
        // The picture is downloaded when the cache has nothing under its key. A failed download
        // throws into the handler below and ends as the message that the information could not be
        // read.
        if (bytes.isEmpty()) {
            const StorageFileApi files =
                DatabaseBackendSupabase::instance().client().storage().from(picture.storageName);
            bytes = co_await files.download(path);
        }
        // The bytes come from the server, whatever was stored there: they are read on a worker.
        const ExifTags tags = co_await QtConcurrent::run(&readExifTags, std::move(bytes));
        message = exifInfoLines(tags, picture.latitude, picture.longitude).join(QLatin1Char('\n'));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        galleryLog().error(QStringLiteral("FullScreenGalleryScreen - _showExifInfo: ") + errorText(error));
        // Prefers the trace that came with the error; the current one is logged when it has none.
        const QString stack = errorStackTrace(error);
        galleryLog().error(QStringLiteral("FullScreenGalleryScreen - _showExifInfo: ")
                           + (stack.isEmpty() ? currentStackTrace() : stack));
        message = texts.couldNotReadExifInformation;
    }
    // Up to here the coroutine has worked on its own copy of the picture and on locals, so the
    // gallery could close during the waits. From here on it needs the screen.
    if (!self || !shown()) {
        co_return;
    }
    co_await showInfoDialog(this, message, texts.exifInformation);
}

// Does nothing once the gallery is off screen, for example when a deletion that ends after the
// close removes the last picture. It takes away the whole page that hosts the screen; without a
// navigator the screen just hides itself.
void FullScreenGalleryScreen::closeGallery()
{
    if (!shown()) {
        return;
    }
    Navigator *navigator = Navigator::of(this);
    QWidget *page = Navigator::pageOf(this);
    if (navigator != nullptr && page != nullptr) {
        navigator->remove(page);
    } else {
        hide();
    }
}

void FullScreenGalleryScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        previousPage();
        break;
    case Qt::Key_Right:
        nextPage();
        break;
    case Qt::Key_Escape:
        closeGallery();
        break;
    default:
        // Returns before the accept below, so keys the gallery does not use are left to the
        // default handling.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void FullScreenGalleryScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void FullScreenGalleryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Takes the focus when no child holds it yet, so showing the screen again does not pull it
    // away from a button.
    if (focusWidget() == nullptr) {
        setFocus(Qt::OtherFocusReason);
    }
}

void FullScreenGalleryScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        const AppTexts &texts = AppState::instance().texts;
        const QList<std::pair<const char *, QString>> tips{
            {"galleryTurnRight", texts.turnRight},
            {"galleryDownload", texts.downloadThisPicture},
            {"galleryDownloadOthers", texts.downloadAllPicturesOfOthers},
            {"galleryDelete", texts.deletePicture},
            {"gallerySetCover", texts.setAsCoverPicture},
            {"galleryExif", texts.exifInformation},
            {"galleryClose", texts.close},
            {"galleryDownloadSelected", texts.downloadSelectedPictures},
            {"galleryCancelSelection", texts.cancelSelection},
        };
        // Buttons are found by object name, so a renamed button would keep its old tool tip. One
        // that was never made, such as the cover button without a handler, is skipped.
        for (const auto &[name, tip] : tips) {
            if (auto *button = findChild<QToolButton *>(QLatin1String(name))) {
                button->setToolTip(tip);
            }
        }
        refreshModeLabel();
    }
}

// The lists must stay alive until this completes; the gallery edits them directly. Completion
// means that the writes have ended or that the queue no longer has access to the lists. With no
// pictures nothing is opened.
QCoro::Task<> openFullScreenGallery(QWidget *context,
                                    QList<StorageImageView *> *views,
                                    QList<PicturesData> *pictures,
                                    int startIndex,
                                    bool canEdit,
                                    SetCoverHandler setCover)
{
    if (pictures->isEmpty()) {
        co_return;
    }
    auto *screen = new FullScreenGalleryScreen(views, pictures, startIndex, canEdit, std::move(setCover));
    // Fetched before the page is pushed, because the screen may be gone by the time the push
    // completes.
    const std::shared_ptr<GalleryWrites> writes = screen->writeQueue();
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("fullScreenGalleryPage"));
    // The navigator focuses the page it pushes: the arrows and Escape reach the gallery at once.
    page->setFocusProxy(screen);
    co_await pushPage(context, page);
    // The caller reloads next: its reload should see the gallery's writes, but not wait on one that hangs.
    try {
        auto finished = galleryWritesFinished(writes);
        co_await withTimeout(std::move(finished), kGalleryWriteBound, QStringLiteral("openFullScreenGallery"));
    } catch (const TimeoutError &) {
        galleryLog().warning(QStringLiteral("FullScreenGalleryScreen - a write is still running after the close"));
        // From here on the caller may change or free the lists. The running write still ends at
        // the backend but finds no list to update; writes queued behind it find none either and
        // return without sending anything.
        writes->pictures = nullptr;
        writes->views = nullptr;
    }
}

// ------------------------------------------------------------------------------------------------ viewer

ImageViewerScreen::ImageViewerScreen(QList<ImageViewerSource> images, int startIndex, QWidget *parent)
    : QWidget(parent)
    , m_images(std::move(images))
{
    setObjectName(QStringLiteral("imageViewerScreen"));
    setFocusPolicy(Qt::StrongFocus);
    // The empty list has its own case for the same reason as in the gallery: std::clamp must not
    // get an upper bound of -1.
    m_index = m_images.isEmpty() ? 0 : std::clamp(startIndex, 0, int(m_images.size()) - 1);
    const AppTexts &texts = AppState::instance().texts;

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("imageViewerTitleBar"));
    titleBar->setFixedHeight(kGalleryTitleHeight);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(8, 0, 8, 0);
    titleRow->setSpacing(8);
    auto *close = galleryActionButton(QStringLiteral("imageViewerClose"), galleryMaterialIcon(u"close"), this);
    close->setToolTip(texts.close);
    connect(close, &QToolButton::clicked, this, &ImageViewerScreen::closeViewer);
    titleRow->addWidget(close);
    m_title = new QLabel(titleBar);
    m_title->setObjectName(QStringLiteral("imageViewerTitle"));
    m_title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 16px; }"));
    titleRow->addWidget(m_title, 1);
    auto *help = new HelpButton(HelpTopic::pictures, QColor(Qt::white), titleBar);
    help->setObjectName(QStringLiteral("imageViewerHelp"));
    help->setFixedSize(kGalleryActionSize, kGalleryActionSize);
    titleRow->addWidget(help);

    m_pager = new PicturePager(
        [this](int index) {
            return buildPage(index);
        },
        this);
    m_pager->setObjectName(QStringLiteral("imageViewerPageView"));
    connect(m_pager, &PicturePager::currentChanged, this, &ImageViewerScreen::pageChanged);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar);
    column->addWidget(m_pager, 1);

    m_pager->reset(int(m_images.size()), m_index);
    m_title->setText(titleText());
}

// Counts from 1 for the reader: index 0 of five pictures gives "1 / 5". A single picture needs no
// count.
QString ImageViewerScreen::titleText() const
{
    if (m_images.size() < 2) {
        return {};
    }
    return QString::number(m_index + 1) + QStringLiteral(" / ") + QString::number(m_images.size());
}

QWidget *ImageViewerScreen::buildPage(int index)
{
    auto *picture = new ZoomablePicture(ZoomablePicture::Options{5.0, 48});
    picture->setObjectName(QStringLiteral("imageViewerPicture"));
    picture->setInteractive(true);
    // There is no range check, so the index must lie within `m_images`; the pager is given exactly
    // that size.
    const ImageViewerSource &source = m_images.at(index);
    // Here the picture may use the whole window width, counted in device pixels: 1280 at a ratio
    // of 1.25 gives 1600.
    const int decodeWidth = std::max(1, int(std::ceil(window()->width() * devicePixelRatioF())));
    if (source.isStored()) {
        picture->setLoader(
            PdfImageService::getImageFromStorage(source.objectPath, source.bucket, decodeWidth, ImageFit::contain));
    } else if (!source.image.isNull()) {
        picture->setImage(source.image);
    } else {
        // Encoded bytes are decoded right here, each time the page is built.
        picture->setImage(decodeImage(source.bytes, decodeWidth));
    }
    // The picture is both sender and context, so the connection ends with it and the captured
    // pointer is not used after its deletion.
    connect(picture, &ZoomablePicture::doubleClicked, picture, [picture] {
        // Desktop stand-in for the pinch: a double click zooms in on the middle, or back out.
        if (picture->scale() > 1.0) {
            picture->resetZoom();
        } else {
            picture->zoomBy(2.5, QRectF(picture->rect()).center());
        }
    });
    return picture;
}

void ImageViewerScreen::pageChanged(int index)
{
    // `m_index` still names the page being left, so its zoom has to be reset before the index
    // moves on.
    if (QWidget *old = m_pager->pageAt(m_index)) {
        // The page is the picture itself here, so a cast is enough; in the gallery the picture is
        // a child of the page and has to be searched for.
        if (auto *picture = qobject_cast<ZoomablePicture *>(old)) {
            picture->resetZoom();
        }
    }
    m_index = index;
    m_title->setText(titleText());
}

void ImageViewerScreen::closeViewer()
{
    Navigator *navigator = Navigator::of(this);
    QWidget *page = Navigator::pageOf(this);
    if (navigator != nullptr && page != nullptr) {
        navigator->remove(page);
    } else {
        hide();
    }
}

void ImageViewerScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        m_pager->animateTo(m_index - 1);
        break;
    case Qt::Key_Right:
        m_pager->animateTo(m_index + 1);
        break;
    case Qt::Key_Escape:
        closeViewer();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageViewerScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void ImageViewerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (focusWidget() == nullptr) {
        setFocus(Qt::OtherFocusReason);
    }
}

// The screen takes over the sources and writes nothing to the backend, so unlike the gallery there
// is nothing left to wait for once the page has closed.
QCoro::Task<> openImageViewer(QWidget *context, QList<ImageViewerSource> images, int startIndex)
{
    auto *screen = new ImageViewerScreen(std::move(images), startIndex);
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("imageViewerPage"));
    // Key presses sent to the host page go on to the viewer, so the arrow keys and Escape work
    // without a click first.
    page->setFocusProxy(screen);
    co_await pushPage(context, page);
}

} // namespace velmar
