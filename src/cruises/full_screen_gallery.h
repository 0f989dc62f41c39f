#pragma once

#include "cruises/pictures_data.h"
#include "platform/images/exif_tags.h"

#include <QCoroTask>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace velmar
{

class PicturePager;
class StorageImageView;
class ThumbnailStrip;
class ZoomablePicture;
struct GalleryWrites;

// Asked to make `picture` the cruise's cover picture; true when the backend took it.
using SetCoverHandler = std::function<QCoro::Task<bool>(PicturesData picture)>;

// Pushes the full-screen gallery over `context` at `startIndex` and completes when it has closed and every
// backend write it started has ended (so that the caller's reload sees them; a write still running 15 s
// after the close is not waited for any longer). It works on the caller's
// lists: a picture it deletes leaves `pictures` and `views` (its view is deleted), a picture it turns is
// turned in `pictures`. Both lists must outlive the call. `canEdit`: the signed-in user has skipper rights
// on the cruise. `setCover` may be empty (no "Set as cover picture").
//
// The caller's views are thumbnail-sized: the strip draws them, and a page shows its picture from them only
// until its own view, decoded at the page's size, has loaded.
QCoro::Task<> openFullScreenGallery(QWidget *context,
                                    QList<StorageImageView *> *views,
                                    QList<PicturesData> *pictures,
                                    int startIndex,
                                    bool canEdit,
                                    SetCoverHandler setCover);

// One picture of the image viewer: a stored object (its path and bucket), a decoded picture, or the encoded
// bytes of one.
struct ImageViewerSource {
    QString objectPath;
    QString bucket;
    QImage image;
    QByteArray bytes;

    [[nodiscard]] static ImageViewerSource stored(QString objectPath, QString bucket);
    [[nodiscard]] static ImageViewerSource decoded(QImage image);
    [[nodiscard]] static ImageViewerSource encoded(QByteArray bytes);

    [[nodiscard]] bool isStored() const { return !objectPath.isEmpty(); }
};

// Pushes the image viewer over `context` with `images` at `startIndex`; completes when it has closed.
QCoro::Task<> openImageViewer(QWidget *context, QList<ImageViewerSource> images, int startIndex);

// The height in "GPS GPSAltitude" (a rational or an integer), below sea level when "GPS GPSAltitudeRef" has
// the integer 1 first; none without a usable first value.
[[nodiscard]] std::optional<double> exifAltitude(const ExifTags &tags);

// "Image Make" and "Image Model", trimmed: the one that is there, the model alone when it begins with the
// make (compared in lower case), else both with a blank between; none when both are empty.
[[nodiscard]] std::optional<QString> exifCameraName(const ExifTags &tags);

// The lines of the EXIF dialog for a picture's tags and its record's own position (`latitude`,
// `longitude`; 0/0 for none): the EXIF position, the record's position when it has one, an empty line, then
// the capture date, the altitude and the camera where known.
[[nodiscard]] QStringList exifInfoLines(const ExifTags &tags, double latitude, double longitude);

// Stored pictures one at a time on a black page: paging (arrows, keys, swipe), a zoom mode, turning,
// downloads, deleting, the EXIF information and, where allowed, making a picture the cover picture.
//
// The screen works on the caller's lists (see openFullScreenGallery). Its backend writes - the save of a
// turned picture, the delete of a picture - run one after another, so that a delete never overtakes the save
// of a turn, and they go on after the screen has closed.
class FullScreenGalleryScreen : public QWidget
{
    Q_OBJECT

public:
    FullScreenGalleryScreen(QList<StorageImageView *> *views,
                            QList<PicturesData> *pictures,
                            int startIndex,
                            bool canEdit,
                            SetCoverHandler setCover,
                            QWidget *parent = nullptr);
    ~FullScreenGalleryScreen() override;

    [[nodiscard]] int currentIndex() const { return m_index; }

    [[nodiscard]] bool selectionMode() const { return m_selectionMode; }

    [[nodiscard]] const QList<int> &selectedIndexes() const { return m_selected; }

    [[nodiscard]] bool zoomMode() const { return m_zoomMode; }

    [[nodiscard]] bool downloading() const { return m_downloading; }

    [[nodiscard]] double downloadRatio() const { return m_toDo == 0 ? 0.0 : double(m_done) / double(m_toDo); }

    [[nodiscard]] ThumbnailStrip *thumbnailStrip() const { return m_strip; }

    [[nodiscard]] PicturePager *pager() const { return m_pager; }

    // The picture of the current page, or null before its page is built.
    [[nodiscard]] ZoomablePicture *currentPicture() const;

    // The title bar's action buttons shown now, in order (the help button last).
    [[nodiscard]] QList<QWidget *> titleActions() const;

    // Completes when no backend write of this screen is pending or running.
    [[nodiscard]] QCoro::Task<> writesFinished() const;
    // The queue of those writes, which outlives the screen.
    [[nodiscard]] std::shared_ptr<GalleryWrites> writeQueue() const;

    // The title bar's actions.
    void turnRight();
    void downloadCurrent();
    void downloadAllOfOthers();
    void downloadSelected();
    void deleteCurrent();
    void setAsCover();
    void showExifInfo();
    void cancelSelection();
    void closeGallery();

    // Paging: animated like the arrows, or at once like a tap on the strip.
    void previousPage();
    void nextPage();
    void jumpToPage(int index);

    // Double click on the picture.
    void toggleZoomMode();

    // A write changed the caller's lists: a picture's turn, or the removal of the picture that stood at `at`
    // (the gallery closes when none is left).
    void picturesChanged();
    void pictureRemoved(int at);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] bool shown() const;
    [[nodiscard]] bool mayDelete(int index) const;
    [[nodiscard]] QWidget *buildPage(int index);
    void pageChanged(int index);
    void setZoomMode(bool on);
    void stripTapped(int index);
    void stripLongPressed(int index);
    void refreshTitleBar();
    void refreshStrip();
    void refreshModeLabel();
    void startDownloads(QList<int> indexes);
    QCoro::Task<> runDownloads(QList<PicturesData> pictures);
    QCoro::Task<> runSetCover(PicturesData picture);
    QCoro::Task<> runShowExifInfo(PicturesData picture);

    QList<StorageImageView *> *m_views;
    QList<PicturesData> *m_pictures;
    bool m_canEdit;
    SetCoverHandler m_setCover;
    std::shared_ptr<GalleryWrites> m_writes;

    int m_index = 0;
    bool m_selectionMode = false;
    QList<int> m_selected;
    bool m_zoomMode = false;
    bool m_downloading = false;
    int m_done = 0;
    int m_toDo = 0;

    QWidget *m_titleBar = nullptr;
    QWidget *m_normalActions = nullptr;
    QWidget *m_selectionActions = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_downloadSelectedButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_modeLabel = nullptr;
    QWidget *m_modeGap = nullptr;
    PicturePager *m_pager = nullptr;
    ThumbnailStrip *m_strip = nullptr;
};

// The images of a diary entry, a certificate or an event one at a time on a black page, with the page
// counter in the title bar and zoom (1× to 5×, wheel and drag, always on).
class ImageViewerScreen : public QWidget
{
    Q_OBJECT

public:
    ImageViewerScreen(QList<ImageViewerSource> images, int startIndex, QWidget *parent = nullptr);

    [[nodiscard]] int currentIndex() const { return m_index; }

    // The title bar's text: "3 / 7", empty for fewer than two images.
    [[nodiscard]] QString titleText() const;

    [[nodiscard]] PicturePager *pager() const { return m_pager; }

    void closeViewer();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QWidget *buildPage(int index);
    void pageChanged(int index);

    QList<ImageViewerSource> m_images;
    int m_index = 0;
    QLabel *m_title = nullptr;
    PicturePager *m_pager = nullptr;
};

} // namespace velmar
