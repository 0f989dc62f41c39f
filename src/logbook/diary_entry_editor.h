#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;
class HelpButton;
class StorageImageView;

// A square picture of the cruise's gallery with rounded corners, drawn from an image view that another widget
// keeps (the picture is cut to fill the square). A selectable tile darkens and shows a check mark while
// selected.
class DiaryPictureTile : public QWidget
{
    Q_OBJECT

public:
    DiaryPictureTile(StorageImageView *source, int side, QWidget *parent = nullptr);

    void setSelected(bool selected);

    [[nodiscard]] bool isSelected() const { return m_selected; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<StorageImageView> m_source;
    bool m_selected = false;
};

// The choice of gallery pictures for a diary entry: three square pictures a row; a tap selects or deselects
// one. Closes with the chosen ids, in the order they were chosen, through "yes"; "cancel" and dismissing close
// without a value.
class DiaryGalleryChoiceDialog : public AppDialog
{
    Q_OBJECT

public:
    // `sources` holds one image view per picture, in the order of `pictures`.
    DiaryGalleryChoiceDialog(QWidget *context,
                             const QList<PicturesData> &pictures,
                             const QList<StorageImageView *> &sources);

    [[nodiscard]] const QList<DiaryPictureTile *> &tiles() const { return m_tiles; }

    // The ids chosen so far, in the order of choosing.
    [[nodiscard]] const QStringList &selection() const { return m_selection; }

    void toggle(int index);

    [[nodiscard]] QPushButton *confirmButton() const { return m_confirm; }

private:
    QStringList m_ids;
    QStringList m_selection;
    QList<DiaryPictureTile *> m_tiles;
    QPushButton *m_confirm;
};

// The editor of one entry of the trip diary: date, title, text and place, the weather and the miles of the
// day (which follow the date and the position), and the entry's pictures, chosen from the cruise's gallery or
// uploaded into a folder of the entry's own that only its writer reaches. It changes the very entry of the diary list;
// leaving runs the list's save of the whole diary and closes after it succeeded, or after the user chose to leave
// without it.
class DiaryEntryAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    using SaveCallback = std::function<QCoro::Task<>()>;

    // How long leaving may wait for the save.
    static constexpr std::chrono::seconds kSaveBound{15};
    static constexpr int kThumbnailSide = 110;

    // `entry` must outlive the screen, or live as long as `owner` does: once `owner` is gone the screen leaves
    // the entry alone.
    // `loadAtStart` false: nothing is read; showGallery() stands in for the read.
    DiaryEntryAddChangeScreen(CruisesData cruise,
                              DiaryEntriesData *entry,
                              QWidget *owner,
                              SaveCallback save,
                              bool loadAtStart = true,
                              QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *shareButton() const { return m_shareButton; }

    [[nodiscard]] QToolButton *dateButton() const { return m_dateButton; }

    // Null while no position picker is joined.
    [[nodiscard]] QToolButton *mapButton() const { return m_mapButton; }

    [[nodiscard]] QToolButton *addPhotosButton() const { return m_addPhotosButton; }

    [[nodiscard]] AppTextFormField *titleField() const { return m_titleField; }

    [[nodiscard]] AppTextFormField *textField() const { return m_textField; }

    [[nodiscard]] AppTextFormField *placeField() const { return m_placeField; }

    [[nodiscard]] QLabel *dateLabel() const { return m_dateLabel; }

    [[nodiscard]] QLabel *weatherLabel() const { return m_weatherLabel; }

    [[nodiscard]] QLabel *milesLabel() const { return m_milesLabel; }

    [[nodiscard]] QLabel *noPhotosLabel() const { return m_noPhotos; }

    [[nodiscard]] const QDateTime &editedDate() const { return m_editedDate; }

    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    // The pictures on offer by id: the cruise's gallery and the entry's own uploads.
    [[nodiscard]] const QHash<QString, PicturesData> &gallery() const { return m_gallery; }

    // The entry's picture ids that name a gallery picture, in the entry's order: the pictures shown.
    [[nodiscard]] QStringList shownPictureIds() const;

    // The thumbnails shown, in that order.
    [[nodiscard]] const QList<DiaryPictureTile *> &thumbnails() const { return m_thumbnails; }

    // Fills the form from the entry and shows it with `pictures` on offer.
    void showGallery(QList<PicturesData> pictures);
    // Fills the form from the entry and reads the cruise's gallery and the entry's own pictures (runs when the
    // screen opens).
    QCoro::Task<> loadPictures();
    // The date button: a picked day (at 00:00) becomes the edited date; the derived values follow.
    QCoro::Task<> pickDate();
    // The miles of the edited date's day and, for an entry with a position, that day's weather there.
    QCoro::Task<> refreshDerived();
    // The map button: a position marked on the map becomes the entry's, named after the nearest place.
    QCoro::Task<> chooseOnMap();
    // The add-picture button: asks where the pictures come from.
    QCoro::Task<> addPhotos();
    // Offers the gallery pictures the entry does not list and appends the chosen ones.
    QCoro::Task<> chooseFromGallery();
    // Uploads picked files into the entry's own folder and appends them to the entry.
    QCoro::Task<> uploadNew();
    // Opens the picture viewer on the shown pictures at `index`.
    QCoro::Task<> openPicture(int index);
    // Removes the picture from the entry (it stays in the gallery).
    void removePicture(const QString &pictureId);
    // The share button: opens the share screen, or says that there is nothing to share yet.
    QCoro::Task<> openShare();
    // The back arrow and Escape: copies the form into the entry and saves the diary (at most kSaveBound).
    QCoro::Task<> saveAndLeave();
    // Copies title, text and place (trimmed) and the edited date into the entry.
    void copyFormToEntry();

Q_SIGNALS:
    void picturesLoaded();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildDerived();
    void rebuildPictures();
    void retranslate();
    void restyle();
    void close();
    [[nodiscard]] bool shown() const;
    [[nodiscard]] bool entryAlive() const;
    [[nodiscard]] StorageImageView *thumbnailSource(const PicturesData &picture);

    CruisesData m_cruise;
    DiaryEntriesData *m_entry;
    QPointer<QWidget> m_owner;
    bool m_hasOwner;
    SaveCallback m_save;
    QDateTime m_editedDate;
    QHash<QString, PicturesData> m_gallery;
    QList<PicturesData> m_galleryOrder; // the gallery by date, for the choice
    // Picture id → its thumbnail image, made on first display and kept for the screen's life.
    QHash<QString, StorageImageView *> m_thumbnailSources;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_leaving = false;
    bool m_closed = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    QToolButton *m_shareButton;
    HelpButton *m_helpButton;
    QWidget *m_card;
    QLabel *m_dateLabel;
    QToolButton *m_dateButton;
    AppTextFormField *m_titleField;
    AppTextFormField *m_textField;
    AppTextFormField *m_placeField;
    QToolButton *m_mapButton = nullptr;
    QWidget *m_weatherRow;
    QLabel *m_weatherLabel;
    QWidget *m_milesRow;
    QLabel *m_milesLabel;
    QLabel *m_photosHeading;
    QToolButton *m_addPhotosButton;
    QWidget *m_strip;
    QHBoxLayout *m_stripLayout;
    QLabel *m_noPhotos;
    QList<DiaryPictureTile *> m_thumbnails;
    QList<QLabel *> m_rowIcons;
};

// Pushes the editor of `entry` (an entry of the diary list of `owner`) over `context`; completes when it has
// closed.
QCoro::Task<> openDiaryEntryEditor(QWidget *context,
                                   CruisesData cruise,
                                   DiaryEntriesData *entry,
                                   QWidget *owner,
                                   DiaryEntryAddChangeScreen::SaveCallback save);

} // namespace velmar
