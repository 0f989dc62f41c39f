#pragma once

#include "cruises/pictures_data.h"

#include <QCoroTask>

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;

namespace velmar
{

class StorageImageView;

// The pictures of one logbook event while its dialog is open. They are ordinary stored pictures: files in
// the bucket `logbookPictures` under the event's id, one `picturesData` row each with the event's id as
// storage id. Uploads are stored at once; removals are only remembered. The dialog's end settles both:
// commit() deletes the removed pictures and keeps the uploaded ones, discard() deletes the uploaded ones and
// keeps the removed ones.
class SpecialEventPicturesController
{
public:
    static inline const QString kBucket = QStringLiteral("logbookPictures");

    explicit SpecialEventPicturesController(QString eventId);

    [[nodiscard]] const QString &eventId() const { return m_eventId; }

    // The pictures shown, oldest first as loaded, then the uploaded ones in upload order.
    [[nodiscard]] const QList<PicturesData> &pictures() const { return m_pictures; }

    [[nodiscard]] const QList<PicturesData> &removed() const { return m_removed; }

    [[nodiscard]] const QList<PicturesData> &uploaded() const { return m_uploaded; }

    [[nodiscard]] bool loaded() const { return m_loaded; }

    // Reads the event's pictures once (nothing when already loaded) and shows them oldest first. A read that
    // does not complete raises and leaves the controller unloaded: its list would not be the whole one.
    QCoro::Task<> load(QPointer<QWidget> context);
    // What a completed read leaves: the pictures (sorted oldest first) and the loaded mark.
    void setLoadedPictures(QList<PicturesData> pictures);

    // Lets the user pick pictures and uploads those whose names are not among the shown ones, writes their
    // rows and shows them; the number of new pictures. Raises when their rows could not be written (their
    // files are removed again then, so that nothing is left that no row names).
    QCoro::Task<int> upload(QPointer<QWidget> context);

    // Moves the shown picture `pictureId` to the removed ones; nothing is deleted yet. False when no shown
    // picture has that id.
    bool remove(const QString &pictureId);

    // Confirming the dialog: deletes the removed pictures, one after the other, then forgets both lists.
    QCoro::Task<> commit(QPointer<QWidget> context);
    // Closing the dialog without confirming: deletes the pictures uploaded in it, then forgets both lists.
    QCoro::Task<> discard(QPointer<QWidget> context);

private:
    // Removes the picture's row and then its file: a row that outlived its file would show a broken picture,
    // so a row that cannot be deleted keeps its file too. Failures are logged; none raises.
    static QCoro::Task<> deletePicture(PicturesData picture, QPointer<QWidget> context);

    QString m_eventId;
    QList<PicturesData> m_pictures;
    QList<PicturesData> m_removed;
    QList<PicturesData> m_uploaded;
    bool m_loaded = false;
};

// One picture of the card: the stored picture cut to a rounded square; a tap opens the viewer. Unless
// read-only it carries a remove badge at its top right corner.
class EventPictureTile : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kSize = 84;
    static constexpr int kRadius = 8;

    EventPictureTile(const PicturesData &picture, bool removable, QWidget *parent);

    [[nodiscard]] const QString &pictureId() const { return m_pictureId; }

    [[nodiscard]] StorageImageView *view() const { return m_view; }

    // Null when read-only.
    [[nodiscard]] QToolButton *removeBadge() const { return m_remove; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_pictureId;
    StorageImageView *m_view;
    QToolButton *m_remove = nullptr;
};

// The card of an event's pictures in the event dialog: a header with the number of pictures and the add
// button, a thin progress bar while loading or uploading, and a row of thumbnails (or "No pictures
// attached"). It reports every change of the number of shown pictures through `onCountChanged`.
class SpecialEventPicturesCard : public QFrame
{
    Q_OBJECT

public:
    SpecialEventPicturesCard(std::shared_ptr<SpecialEventPicturesController> controller,
                             bool readOnly,
                             std::function<void(int count)> onCountChanged,
                             QWidget *parent = nullptr);

    [[nodiscard]] bool loading() const { return m_loading; }

    [[nodiscard]] bool uploading() const { return m_uploading; }

    // Null when read-only.
    [[nodiscard]] QToolButton *addButton() const { return m_add; }

    [[nodiscard]] QLabel *headerLabel() const { return m_header; }

    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    [[nodiscard]] QProgressBar *progressBar() const { return m_progress; }

    [[nodiscard]] QList<EventPictureTile *> tiles() const { return m_tiles; }

    // The add button: picks and uploads pictures. Ignored while an upload runs.
    QCoro::Task<> uploadPictures();
    // The remove badge: asks, then moves the picture to the removed ones.
    QCoro::Task<> removePicture(QString pictureId);
    // A tap on a thumbnail: the viewer on the shown pictures at that one.
    QCoro::Task<> openViewer(int index);

    // Shows the controller's lists again.
    void refresh();

Q_SIGNALS:
    // Loading or uploading started or ended.
    void busyChanged(bool busy);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> loadPictures();
    void fitStrip();
    void setLoading(bool loading);
    void setUploading(bool uploading);
    void retranslate();
    void restyle();
    void reportCount();

    std::shared_ptr<SpecialEventPicturesController> m_controller;
    bool m_readOnly;
    std::function<void(int)> m_onCountChanged;
    bool m_loading = false;
    bool m_uploading = false;
    bool m_rebuildConnected = false;

    QLabel *m_icon = nullptr;
    QLabel *m_header = nullptr;
    QToolButton *m_add = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_strip = nullptr;
    QWidget *m_row = nullptr;
    QList<EventPictureTile *> m_tiles;
};

} // namespace velmar
