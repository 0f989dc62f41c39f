#pragma once

#include "cruises/cruises_data.h"
#include "cruises/full_screen_gallery.h"
#include "cruises/pictures_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;
class StorageImageView;

// How the pictures below the header are set out. Index 0 is the header picture and belongs to no row.
struct PictureGridLayout {
    QSet<int> wide;         // indexes (1 and above) that take a whole row
    QList<QList<int>> rows; // one or two picture indexes each, in display order

    friend bool operator==(const PictureGridLayout &, const PictureGridLayout &) = default;
};

// The layout of `count` pictures. For every index from 1 on, `draw` gives a number from 0 to 3 and 0 makes
// the index wide (one picture in four on average). From index 1 on, two neighbours that are both not wide
// share a row; any other index takes a row of its own.
[[nodiscard]] PictureGridLayout makePictureGridLayout(int count, const std::function<int()> &draw);

// Where the header and the tiles lie in the scrolled content of a screen `width` wide and `height` high:
// the header across the whole width and 0.42 of the height; below it the rows, 3 from the sides, 3 apart and
// 12 above the end. With S = (width − 9) / 2, a row of two holds two S × S tiles, a row of one a tile
// width − 6 wide and S high.
struct PictureGridGeometry {
    QList<QRect> rects; // by picture index; index 0 is the header
    int contentHeight = 0;
};

[[nodiscard]] PictureGridGeometry pictureGridGeometry(const PictureGridLayout &layout, int count, QSize screen);

// The date line under the cruise's name: empty when the cruise starts in 1900 or earlier (no date set);
// "3.–17.07.2024" when both dates fall in one month of one year, else "28.06.2024 – 05.07.2024".
[[nodiscard]] QString pictureDateLine(const QDateTime &start, const QDateTime &end);

// Opens the full-screen gallery over the lists of the picture screen (openFullScreenGallery).
using PictureGalleryOpener = std::function<QCoro::Task<>(QWidget *context,
                                                         QList<StorageImageView *> *views,
                                                         QList<PicturesData> *pictures,
                                                         int startIndex,
                                                         bool canEdit,
                                                         SetCoverHandler setCover)>;

// The seams of the picture screen; production leaves both empty.
struct CruisePicturesOptions {
    // A number from 0 to 3 for each picture of a new layout; empty: an unseeded generator of the screen.
    std::function<int()> drawWide;
    // Empty: openFullScreenGallery.
    PictureGalleryOpener openGallery;
    // False: nothing is read until load() is called; the pictures come through showPictures.
    bool loadAtStart = true;
};

// The pictures of one cruise: the cover picture as a large header with the cruise's name and dates, the
// other pictures below in rows of one or two, "Add pictures" for every crew member and the full-screen
// gallery on a tap.
//
// A cruise may hold a thousand pictures, so the screen builds image views only for the tiles within one
// screen height of the visible area and drops them again when they are scrolled further away. Each tile
// decodes its picture at its own size in device pixels, the header at the screen's width; the disk image
// cache keeps the files between those rounds.
class CruisePicturesScreen : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kBucket = QStringLiteral("cruisesPictures");

    explicit CruisePicturesScreen(CruisesData cruise,
                                  CruisePicturesOptions options = CruisePicturesOptions(),
                                  QWidget *parent = nullptr);
    ~CruisePicturesScreen() override;

    // In display order: index 0 is the header picture.
    [[nodiscard]] const QList<PicturesData> &pictures() const { return m_pictures; }

    [[nodiscard]] const QString &coverPictureId() const { return m_coverPictureId; }

    [[nodiscard]] const PictureGridLayout &gridLayout() const { return m_layout; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

    // The image view of picture `index` while it is built (near the visible area), else null.
    [[nodiscard]] StorageImageView *viewOf(int index) const;

    // The number of image views built now, and the bytes of the pictures they hold decoded.
    [[nodiscard]] int liveViewCount() const { return int(m_live.size()); }

    [[nodiscard]] qint64 decodedBytes() const;

    // The geometry of the content as laid out now (picture index → rectangle in the content).
    [[nodiscard]] const PictureGridGeometry &geometry() const { return m_geometry; }

    // Shows `pictures` as a load does after its reads: sorted by date in the user's order, the cover picture
    // moved to the header, the tile views dropped, a new layout when the count changed.
    void showPictures(QList<PicturesData> pictures, const QString &coverPictureId);

    // Reads the pictures and the cover picture id (at the same time) and shows them. A read that fails keeps
    // an earlier complete list; the first one shows what was read before the failure.
    QCoro::Task<> load();
    // Lets the user pick pictures, uploads and records them for the cruise, and loads again.
    QCoro::Task<> addPictures();
    // Opens the gallery at `index` and loads again when it has closed.
    QCoro::Task<> openGallery(int index);
    // The gallery's set-cover handler: stores `picture` as the cruise's cover picture; true when the backend
    // took it. The picture moves to the header at the next load.
    QCoro::Task<bool> setCover(PicturesData picture);

Q_SIGNALS:
    // A load has ended (also one that failed).
    void loadFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct LiveView {
        StorageImageView *view = nullptr;
        int decodeWidth = 0;
    };

    void rebuild();
    void placeChildren();
    void relayOut();
    void updateLiveViews();
    void dropLiveViews();
    void retranslate();
    void tapAt(QPoint contentPosition);
    [[nodiscard]] int screenDecodeWidth() const;
    [[nodiscard]] int tileDecodeWidth(int index) const;

    CruisesData m_cruise;
    CruisePicturesOptions m_options;
    QList<PicturesData> m_pictures;
    QString m_coverPictureId;
    QHash<QString, int> m_indexOf; // picture id → index in m_pictures
    // Picture id → the tile's view: the tile image cache, emptied at every load.
    QHash<QString, LiveView> m_live;
    PictureGridLayout m_layout;
    int m_layoutCount = -1;
    PictureGridGeometry m_geometry;
    bool m_haveCompleteList = false;
    bool m_galleryOpen = false;
    bool m_rebuildConnected = false;
    quint64 m_loadGeneration = 0;

    AppBar *m_appBar;
    QToolButton *m_addButton;
    HelpButton *m_helpButton;
    QLabel *m_barTitle;
    QLabel *m_emptyText;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QWidget *m_headerOverlay;
    QLabel *m_headerName;
    QLabel *m_headerDates;
};

// Pushes the picture screen of `cruise` over `context`; completes when it has closed. (`onChanged` is not
// called: the screen changes nothing the hub shows.)
QCoro::Task<> openCruisePictures(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
