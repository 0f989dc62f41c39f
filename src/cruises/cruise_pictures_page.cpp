/*
 * Shows the pictures of one cruise as a scrolling page with a large header picture and rows of one
 * or two tiles below it, lets the user add pictures, and opens the gallery on a tap. A load reads
 * the rows and the cover id, showPictures orders them and draws a row layout, and relayOut turns
 * that layout into rectangles for the current size. From these rectangles updateLiveViews keeps
 * image views only near the visible part, so memory follows the screen height and not the number
 * of pictures. The picture list, the geometry and the index map share one numbering, in which
 * index 0 is the header. Coroutines guard the screen with a QPointer, as it may be destroyed while
 * they wait.
 */
#include "cruises/cruise_pictures_page.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/thumbnail_strip.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

constexpr int kActionIconSize = 30;
// The header's part of the screen height: on a screen 800 high it takes 336.
constexpr double kHeaderShare = 0.42;
// Used between the tiles and also at the left and right edges, so a row of two spends three gaps
// of its width.
constexpr int kGap = 3;
constexpr int kBottomSpace = 12;
// The decode width when the screen has no size yet.
constexpr int kFallbackDecodeWidth = 1280;
// A press that moves further than this is a drag of the content, not a tap on a picture.
constexpr int kTapSlop = 12;

// Rounds the edges and not the size, so neighbours with fractional widths keep an even gap. At
// width 400 a tile is 195.5 wide: the left one covers pixels 3 to 198, the right one 202 to 396,
// with three free pixels between them and three at the right edge. The 1 is taken off because a
// QRect built from two corners includes the bottom right one.
QRect snappedRect(double left, double top, double width, double height)
{
    const QPoint topLeft(qRound(left), qRound(top));
    const QPoint bottomRight(qRound(left + width) - 1, qRound(top + height) - 1);
    return QRect(topLeft, bottomRight);
}

QColor shadowBlack()
{
    return QColor(0, 0, 0, 138); // black of 54 % opacity
}

// With no offset the shadow spreads evenly around the letters, which keeps white text readable on
// a bright picture.
QGraphicsDropShadowEffect *textShadow(double blur, QObject *parent)
{
    auto *shadow = new QGraphicsDropShadowEffect(parent);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, 0);
    shadow->setColor(shadowBlack());
    return shadow;
}

// The scrolled content: the header and the tiles are its children; a tap anywhere on it is reported with
// its position (the image views take no mouse input of their own).
class PictureGridContent : public QWidget
{
public:
    // The tap callback is called without a check, so it must not be empty.
    explicit PictureGridContent(std::function<void(QPoint)> onTap)
        : m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("pictureGridContent"));
    }

    // May be empty. The screen sets it after construction and uses it to lay the tiles out again
    // when the content gets a new size.
    std::function<void()> onResized;

protected:
    // Accepting the left press keeps the matching release coming to this widget; other buttons go
    // on to the base class and do not start a tap.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressAt = event->position().toPoint();
            m_pressed = true;
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

    // The distance is the sum of both directions: 7 across and 5 down make 12 and still count as a
    // tap, 7 and 6 make 13 and do not. Both paths clear the pressed state, so a release without a
    // new left press cannot report a tap.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint();
        if (m_pressed && event->button() == Qt::LeftButton && (at - m_pressAt).manhattanLength() <= kTapSlop) {
            m_pressed = false;
            m_onTap(at);
            return;
        }
        m_pressed = false;
        QWidget::mouseReleaseEvent(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onResized) {
            onResized();
        }
    }

private:
    std::function<void(QPoint)> m_onTap;
    // In content coordinates; it has a meaning only while m_pressed is set.
    QPoint m_pressAt;
    bool m_pressed = false;
};

// Lies over the header picture: darkens it towards the bottom (transparent at the middle, black of 54 % at
// the bottom edge) under the cruise's name and date line.
class PictureHeaderOverlay : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient shade(0, height() / 2.0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(1, shadowBlack());
        painter.fillRect(QRectF(0, height() / 2.0, width(), height() / 2.0 + 1), shade);
    }
};

// A finished task saying that no cover was stored, for the gallery's cover handler, which is a
// plain function returning a task and not a coroutine itself.
QCoro::Task<bool> coverNotSet()
{
    co_return false;
}

Logger &pictureScreenLog()
{
    return AppState::instance().logger();
}

} // namespace

// Splits the pictures after the header into rows. A draw of 0 makes a picture wide, which gives it
// a row of its own; two neighbours that are both not wide share a row, and one left without such a
// partner stands alone. With 6 pictures and the draws 1, 0, 2, 3, 1 for the indexes 1 to 5, only 2
// is wide and the rows are {1}, {2}, {3, 4}, {5}. A count of 0 or 1 gives no rows.
PictureGridLayout makePictureGridLayout(int count, const std::function<int()> &draw)
{
    PictureGridLayout layout;
    // All draws are made before the rows are formed, because pairing looks ahead at the next
    // picture.
    for (int index = 1; index < count; ++index) {
        if (draw() == 0) {
            layout.wide.insert(index);
        }
    }
    int index = 1;
    while (index < count) {
        const int next = index + 1;
        if (next < count && !layout.wide.contains(index) && !layout.wide.contains(next)) {
            layout.rows.append(QList<int>{index, next});
            index += 2;
        } else {
            layout.rows.append(QList<int>{index});
            index += 1;
        }
    }
    return layout;
}

// Gives each placed picture its rectangle in content coordinates. For a screen of 400 by 800 and
// the rows {1, 2} and {3}, the header is 336 high, the first row starts at 339, the second at
// 537.5 (rounded to 538), and the content ends at 736 plus the bottom space, which is 748. The
// vertical position stays fractional between rows, so rounding errors do not add up.
PictureGridGeometry pictureGridGeometry(const PictureGridLayout &layout, int count, QSize screen)
{
    PictureGridGeometry geometry;
    if (count <= 0) {
        return geometry;
    }
    const int width = qMax(0, screen.width());
    const int headerHeight = qRound(kHeaderShare * qMax(0, screen.height()));
    // Pictures that no row places keep an empty rectangle, which updateLiveViews skips.
    geometry.rects.resize(count);
    geometry.rects[0] = QRect(0, 0, width, headerHeight);
    const double side = qMax(0.0, (width - 3.0 * kGap) / 2.0);
    double top = headerHeight + kGap;
    for (const QList<int> &row : layout.rows) {
        // A layout made for more pictures (a delete in the gallery, before the next load makes a new one)
        // places only the pictures that are still there.
        if (std::any_of(row.cbegin(), row.cend(), [count](int index) {
                return index <= 0 || index >= count;
            })) {
            // The position is not advanced, so a skipped row leaves no hole in the page.
            continue;
        }
        if (row.size() == 2) {
            geometry.rects[row.at(0)] = snappedRect(kGap, top, side, side);
            geometry.rects[row.at(1)] = snappedRect(kGap + side + kGap, top, side, side);
        } else if (row.size() == 1) {
            // A single picture spans the full width between the edge gaps but is only as high as a
            // square tile, so the rows share one height.
            geometry.rects[row.at(0)] = snappedRect(kGap, top, qMax(0, width - 2 * kGap), side);
        }
        top += side + kGap;
    }
    // The position already lies one gap below the last row here. Without rows the page is the
    // header alone and needs no space under it.
    geometry.contentHeight = layout.rows.isEmpty() ? headerHeight : qRound(top) + kBottomSpace;
    return geometry;
}

// Makes a short form when both dates lie in the same month, such as 3.–17.07.2024, and otherwise
// writes both in full, such as 28.06.2024 – 03.07.2024. A start date that is invalid or not later
// than the year 1900 gives an empty text, and rebuild then hides the date label.
QString pictureDateLine(const QDateTime &start, const QDateTime &end)
{
    const QDate from = start.date();
    const QDate to = end.date();
    if (!from.isValid() || from.year() <= 1900) {
        return QString();
    }
    if (to.isValid() && from.year() == to.year() && from.month() == to.month()) {
        return QStringLiteral("%1.–%2.%3.%4")
            .arg(from.day())
            .arg(to.day())
            .arg(to.month(), 2, 10, QLatin1Char('0'))
            .arg(to.year());
    }
    const QString format = QStringLiteral("dd.MM.yyyy");
    return from.toString(format) + QStringLiteral(" – ") + to.toString(format);
}

// Builds the fixed parts once; the image views come and go later in updateLiveViews. The header
// overlay takes the content as its parent, so m_content has to be initialised before it.
CruisePicturesScreen::CruisePicturesScreen(CruisesData cruise, CruisePicturesOptions options, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_options(std::move(options))
    , m_appBar(new AppBar(this))
    , m_addButton(new QToolButton())
    , m_helpButton(new HelpButton(HelpTopic::pictures))
    , m_barTitle(new QLabel())
    , m_emptyText(new QLabel(this))
    , m_scroll(new QScrollArea(this))
    , m_content(new PictureGridContent([this](QPoint at) {
        tapAt(at);
    }))
    , m_headerOverlay(new PictureHeaderOverlay(m_content))
    , m_headerName(new QLabel())
    , m_headerDates(new QLabel())
{
    setObjectName(QStringLiteral("cruisePicturesScreen"));
    // Draws 0 to 3, so one picture in four becomes wide on average. A caller can pass its own
    // function to get a fixed layout.
    if (!m_options.drawWide) {
        m_options.drawWide = [] {
            return int(QRandomGenerator::global()->bounded(4));
        };
    }
    if (!m_options.openGallery) {
        m_options.openGallery = &openFullScreenGallery;
    }

    m_appBar->setBackVisible(true);
    m_barTitle->setObjectName(QStringLiteral("cruisePicturesTitle"));
    m_barTitle->setTextFormat(Qt::PlainText);
    m_appBar->setTitleWidget(m_barTitle);

    m_addButton->setObjectName(QStringLiteral("addPicturesButton"));
    m_addButton->setAutoRaise(true);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setFixedSize(48, 48);
    m_addButton->setIconSize(QSize(kActionIconSize, kActionIconSize));
    m_addButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 50); }"));
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addPictures());
    });
    m_helpButton->setIconSize(QSize(kActionIconSize, kActionIconSize));
    m_appBar->setActions({m_addButton, m_helpButton});

    m_emptyText->setObjectName(QStringLiteral("cruisePicturesEmptyText"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setAlignment(Qt::AlignCenter);

    m_scroll->setObjectName(QStringLiteral("cruisePicturesScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, while relayOut fixes its height.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#cruisePicturesScroll { background: transparent; }"));
    m_scroll->setWidget(m_content);
    m_scroll->hide();
    // Scrolling changes which tiles are near the visible part, not where they lie, so only the
    // views are updated and the geometry stays.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        updateLiveViews();
    });
    // The cast holds because the initialiser list creates m_content as a PictureGridContent.
    static_cast<PictureGridContent *>(m_content)->onResized = [this] {
        relayOut();
    };

    m_headerOverlay->setObjectName(QStringLiteral("cruisePicturesHeader"));
    // Lets a tap on the header reach the content below, which reports it like a tap on a tile.
    m_headerOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *overlayColumn = new QVBoxLayout(m_headerOverlay);
    overlayColumn->setContentsMargins(16, 0, 16, 20);
    overlayColumn->setSpacing(0);
    overlayColumn->addStretch(1);
    m_headerName->setObjectName(QStringLiteral("cruisePicturesName"));
    // Rich text is needed for the line height that rebuild sets, which is why rebuild must escape
    // the name.
    m_headerName->setTextFormat(Qt::RichText);
    m_headerName->setWordWrap(true);
    m_headerName->setGraphicsEffect(textShadow(8, m_headerName));
    overlayColumn->addWidget(m_headerName);
    overlayColumn->addSpacing(6);
    m_headerDates->setObjectName(QStringLiteral("cruisePicturesDates"));
    m_headerDates->setTextFormat(Qt::PlainText);
    m_headerDates->setGraphicsEffect(textShadow(6, m_headerDates));
    overlayColumn->addWidget(m_headerDates);
    m_headerOverlay->hide();

    retranslate();
    rebuild();
    // After the set-up: the screen is first drawn without pictures, and the loader overlay of the page
    // around it exists by then.
    if (m_options.loadAtStart) {
        QTimer::singleShot(0, this, [this] {
            startDetached(load());
        });
    }
}

CruisePicturesScreen::~CruisePicturesScreen() = default;

// Finds the view by the picture's id, because m_live is keyed by id and not by position. An index
// outside the list gives null.
StorageImageView *CruisePicturesScreen::viewOf(int index) const
{
    if (index < 0 || index >= m_pictures.size()) {
        return nullptr;
    }
    return m_live.value(m_pictures.at(index).id).view;
}

// Counts the images of the tiles held now, not those of the views made for the gallery.
qint64 CruisePicturesScreen::decodedBytes() const
{
    qint64 bytes = 0;
    for (const LiveView &live : m_live) {
        bytes += live.view->image().sizeInBytes();
    }
    return bytes;
}

// In device pixels: a screen 400 wide with a pixel ratio of 2 decodes at 800.
int CruisePicturesScreen::screenDecodeWidth() const
{
    if (width() <= 0) {
        return kFallbackDecodeWidth;
    }
    return qRound(width() * devicePixelRatioF());
}

// The header spans the screen and uses its width; the others use their tile, so a tile 196 wide
// decodes at 392 for a pixel ratio of 2. The lower bound of 1 covers an index without a rectangle.
int CruisePicturesScreen::tileDecodeWidth(int index) const
{
    if (index == 0) {
        return screenDecodeWidth();
    }
    return qMax(1, qRound(m_geometry.rects.value(index).width() * devicePixelRatioF()));
}

// Takes over a new list: sorts it by date, puts the cover first as the header, numbers it anew and
// builds the page. Without a known cover the first picture by date becomes the header.
void CruisePicturesScreen::showPictures(QList<PicturesData> pictures, const QString &coverPictureId)
{
    sortPicturesByDate(pictures);
    if (!coverPictureId.isEmpty()) {
        const auto cover = std::find_if(pictures.cbegin(), pictures.cend(), [&coverPictureId](const PicturesData &p) {
            return p.id == coverPictureId;
        });
        const qsizetype at = cover - pictures.cbegin();
        // A cover that is not in the list gives a position equal to the size, and one already in
        // front gives 0; both need no move. Moving a single entry keeps the others in date order.
        if (at > 0 && at < pictures.size()) {
            pictures.move(at, 0);
        }
    }
    m_pictures = std::move(pictures);
    m_coverPictureId = coverPictureId;
    m_indexOf.clear();
    for (int index = 0; index < m_pictures.size(); ++index) {
        m_indexOf.insert(m_pictures.at(index).id, index);
    }
    // The views are keyed by id and would otherwise live on into the new list with the image they
    // were made for.
    dropLiveViews();
    // The layout is drawn at random, so it is made again only for another number of pictures; a
    // reload of the same number keeps its arrangement.
    if (m_pictures.size() != m_layoutCount) {
        m_layout = makePictureGridLayout(int(m_pictures.size()), m_options.drawWide);
        m_layoutCount = int(m_pictures.size());
    }
    rebuild();
}

// Reads the pictures and the cover id, and shows them unless something newer has taken over. The
// screen may go during either wait, so its members are touched again only after the check of self.
QCoro::Task<> CruisePicturesScreen::load()
{
    QPointer<CruisePicturesScreen> self(this);
    // Marks this load as the latest. If a second load starts while the first still waits, the
    // first comes back with 1 against a counter of 2 and its result is dropped.
    const quint64 generation = ++m_loadGeneration;
    const QString cruiseId = m_cruise.id;
    // Both reads run at once: each task starts when it is made.
    auto readPictures = PicturesData::picturesDataLoadChecked(this, cruiseId);
    auto readCover = CruisesData::cruisesDataLoadCoverPictureId(cruiseId);
    const PicturesLoad read = co_await std::move(readPictures);
    const QString cover = co_await std::move(readCover);
    if (!self) {
        co_return;
    }
    // A later load, or the gallery working on its copies, has the newer state.
    if (generation == m_loadGeneration && !m_galleryOpen) {
        if (read.complete) {
            m_haveCompleteList = true;
            showPictures(read.pictures, cover);
        } else if (m_haveCompleteList) {
            // The rows read before the failure are not the cruise's pictures: adding would miss duplicates
            // and the layout would jump. The earlier list stays (with what the gallery changed in it).
            pictureScreenLog().warning(
                QStringLiteral("CruisePicturesScreen - load: the pictures could not be read; the earlier list of %1 "
                               "stays")
                    .arg(m_pictures.size()));
            // Shown again and not just left as it is: after deletions in the gallery the number
            // differs from the one the layout was made for, and showPictures is where a new layout
            // is made.
            showPictures(m_pictures, m_coverPictureId);
        } else {
            // No complete list has been read so far, so the rows that did arrive are shown.
            showPictures(read.pictures, cover);
        }
    }
    // Also sent when the result was dropped or the read failed; it is left out only when the
    // screen is gone.
    Q_EMIT loadFinished();
}

// Lets the user pick and upload images, writes their records, then reloads. The reload runs even
// when nothing was picked or the records were not written, so the page follows what is stored. The
// cruise id is copied first, as it is needed after the screen may have gone.
QCoro::Task<> CruisePicturesScreen::addPictures()
{
    QPointer<CruisePicturesScreen> self(this);
    const QString cruiseId = m_cruise.id;
    // Handed to the upload as the names the cruise already has, taken from the list shown now.
    QStringList existingNames;
    existingNames.reserve(m_pictures.size());
    for (const PicturesData &picture : std::as_const(m_pictures)) {
        existingNames.append(picture.name);
    }
    auto pick = PdfImageService::pickAndUploadMultipleImages(this, cruiseId, cruiseId, kBucket, existingNames);
    const QList<PicturesData> added = co_await std::move(pick);
    if (!added.isEmpty()) {
        // The files are stored already: their rows are written even when the screen has gone meanwhile.
        auto save = PicturesData::picturesDataSaveAndChange(self.data(), added, cruiseId, false);
        const bool saved = co_await std::move(save);
        if (!saved) {
            pictureScreenLog().error(QStringLiteral("CruisePicturesScreen - addPictures: %1 picture record(s) of "
                                                    "cruise %2 were not written")
                                         .arg(added.size())
                                         .arg(cruiseId));
            if (self) {
                const AppTexts &texts = AppState::instance().texts;
                // Started on its own, so the reload below does not wait until the user closes the
                // message.
                startDetached(showInfoDialog(self.data(), texts.dataCouldNotSavedCheck, texts.saveFailed));
            }
        }
    }
    if (!self) {
        co_return;
    }
    co_await self->load();
}

// Opens the gallery on copies of the list and takes the changed copy back when it closes. An index
// outside the list, or a gallery that is already open, makes it return without doing anything.
QCoro::Task<> CruisePicturesScreen::openGallery(int index)
{
    QPointer<CruisePicturesScreen> self(this);
    if (m_galleryOpen || index < 0 || index >= m_pictures.size()) {
        co_return;
    }
    // While this is set, a load that finishes does not replace the list and updateLiveViews leaves
    // the tiles alone.
    m_galleryOpen = true;
    // The gallery works on these lists; the coroutine holds them, so they outlive the gallery even when the
    // screen goes first. The gallery decodes its pages itself; these views are its thumbnails and the preview
    // while a page loads, so they decode at the thumbnail's size: a thousand of them stay small.
    auto pictures = std::make_shared<QList<PicturesData>>(m_pictures);
    auto views = std::make_shared<QList<StorageImageView *>>();
    // A second record of every view made here: the gallery may remove entries from its own list or
    // delete views, and a QPointer turns null for a deleted one, so the clean-up below cannot
    // delete it twice.
    QList<QPointer<StorageImageView>> made;
    const int decodeWidth = std::max(1, qRound(ThumbnailStrip::kEntryWidth * devicePixelRatioF()));
    for (const PicturesData &picture : std::as_const(*pictures)) {
        StorageImageView *view = PdfImageService::getImageFromStorage(
            storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName, decodeWidth);
        views->append(view);
        made.append(view);
    }
    const bool canEdit = m_cruise.hasSkipperRights;
    SetCoverHandler setCoverHandler;
    // Without skipper rights the handler stays empty.
    if (canEdit) {
        // Holds the screen weakly, because the gallery may call it after the screen has gone; it
        // then answers that no cover was set.
        setCoverHandler = [self](PicturesData picture) -> QCoro::Task<bool> {
            if (!self) {
                return coverNotSet();
            }
            return self->setCover(std::move(picture));
        };
    }
    auto gallery = m_options.openGallery(this, views.get(), pictures.get(), index, canEdit, setCoverHandler);
    co_await std::move(gallery);
    // Views the gallery did not delete are no longer needed; the gallery's page may still hold them.
    for (const QPointer<StorageImageView> &view : std::as_const(made)) {
        if (view) {
            view->deleteLater();
        }
    }
    if (!self) {
        co_return;
    }
    // Cleared before the reload, since load drops its result while the gallery counts as open.
    m_galleryOpen = false;
    // A failed reload keeps these: what the gallery deleted stays deleted.
    m_pictures = *pictures;
    // Numbered anew at once, because a resize during the reload runs relayOut, which finds each
    // view's rectangle through this map.
    m_indexOf.clear();
    for (int at = 0; at < m_pictures.size(); ++at) {
        m_indexOf.insert(m_pictures.at(at).id, at);
    }
    co_await self->load();
}

// Remembers the new cover only when it was stored. The order of the pictures stays as it is here;
// the load after the gallery closes moves the cover to the front.
QCoro::Task<bool> CruisePicturesScreen::setCover(PicturesData picture)
{
    QPointer<CruisePicturesScreen> self(this);
    const QString cruiseId = m_cruise.id;
    auto store = CruisesData::cruisesDataSetCoverPictureId(cruiseId, picture.id);
    const bool stored = co_await std::move(store);
    if (stored && self) {
        self->m_coverPictureId = picture.id;
        self->update();
    }
    co_return stored;
}

// The position and the rectangles are both in content coordinates, and a rectangle's index is the
// picture's index in the list. A tap in a gap or below the last row hits nothing.
void CruisePicturesScreen::tapAt(QPoint contentPosition)
{
    for (int index = 0; index < m_geometry.rects.size(); ++index) {
        if (m_geometry.rects.at(index).contains(contentPosition)) {
            startDetached(openGallery(index));
            return;
        }
    }
}

// Deletes the views at once and not later, so no old tile remains in the content while new ones
// are made. The map is cleared with them, as its pointers are no longer valid.
void CruisePicturesScreen::dropLiveViews()
{
    for (const LiveView &live : std::as_const(m_live)) {
        delete live.view;
    }
    m_live.clear();
}

// Switches between the empty page and the picture page and fills in the header. It may run at any
// time, as it works from the current list and changes neither the list nor the layout.
void CruisePicturesScreen::rebuild()
{
    const bool empty = m_pictures.isEmpty();
    m_emptyText->setVisible(empty);
    m_scroll->setVisible(!empty);
    // The label stays in the bar (it keeps the actions at the end); over the header it shows no title.
    m_barTitle->setText(empty ? AppState::instance().texts.pictures : QString());
    m_appBar->setBackground(empty ? std::nullopt : std::optional<QColor>(QColor(Qt::transparent)));
    m_headerOverlay->setVisible(!empty);
    if (!empty) {
        // Upper case comes before the escaping; the other way round it would also change the
        // letters of the entities that the escaping writes.
        m_headerName->setText(
            QStringLiteral("<div style=\"line-height: 105%;\">%1</div>").arg(m_cruise.name.toUpper().toHtmlEscaped()));
        const QString dates = pictureDateLine(m_cruise.cruisesStartDateTime, m_cruise.cruisesEndDateTime);
        m_headerDates->setText(dates);
        m_headerDates->setVisible(!dates.isEmpty());
    }
    // Goes before relayOut, which reads the width of the view that is set here.
    placeChildren();
    relayOut();
    m_appBar->raise();
    update();
}

// Computes the geometry for the current size and moves the existing views to it, then lets
// updateLiveViews add and drop views. It runs from the screen's resize, the content's resize and
// rebuild.
void CruisePicturesScreen::relayOut()
{
    if (m_pictures.isEmpty()) {
        m_geometry = PictureGridGeometry();
        return;
    }
    const int count = int(m_pictures.size());
    // The width comes from the view, which leaves out a visible scroll bar; the header height
    // comes from the whole screen.
    int width = m_scroll->viewport()->width();
    m_geometry = pictureGridGeometry(m_layout, count, QSize(width, height()));
    // Content taller than the view brings the scroll bar, which takes its width from the view: the tiles
    // are laid out for that width at once rather than built once more when the bar appears.
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    if (!bar->isVisibleTo(m_scroll) && m_geometry.contentHeight > m_scroll->viewport()->height()) {
        width = qMax(0, width - bar->sizeHint().width());
        m_geometry = pictureGridGeometry(m_layout, count, QSize(width, height()));
    }
    // Changing the height resizes the content, whose callback runs this method again. The
    // comparison ends that chain, as the second pass finds the height already in place.
    if (m_content->minimumHeight() != m_geometry.contentHeight
        || m_content->maximumHeight() != m_geometry.contentHeight) {
        m_content->setFixedHeight(m_geometry.contentHeight);
    }
    m_headerOverlay->setGeometry(m_geometry.rects.value(0));
    for (auto live = m_live.cbegin(); live != m_live.cend(); ++live) {
        // A view whose picture has left the list gets an empty rectangle here and is dropped by
        // updateLiveViews below.
        live->view->setGeometry(m_geometry.rects.value(m_indexOf.value(live.key(), -1)));
    }
    updateLiveViews();
}

// Creates missing views near the visible part and deletes those far from it. It returns early when
// the geometry was made for another number of pictures, as after deletions in the gallery, until
// relayOut has run again.
void CruisePicturesScreen::updateLiveViews()
{
    if (m_pictures.isEmpty() || m_galleryOpen || m_geometry.rects.size() != m_pictures.size()) {
        return;
    }
    const int top = m_scroll->verticalScrollBar()->value();
    const int screenHeight = qMax(1, m_scroll->viewport()->height());
    // Built: the visible area and one screen height before and after it. Dropped: beyond that and one more
    // row, so that a tile at the edge is not dropped and rebuilt on every small scroll.
    const int width = qMax(1, m_content->width());
    const QRect keep(0, top - screenHeight, width, 3 * screenHeight);
    const int rowHeight = qMax(1, m_geometry.rects.size() > 1 ? m_geometry.rects.at(1).height() : screenHeight);
    // With a view 800 high scrolled to 1000, tiles are built from 200 up to 2600; with rows 195
    // high they are dropped only outside 5 to 2795. A tile in the strip between the two limits
    // keeps the view it has but does not get a new one.
    const QRect retain = keep.adjusted(0, -rowHeight, 0, rowHeight);

    QSet<QString> wanted;
    for (int index = 0; index < m_pictures.size(); ++index) {
        const QRect &rect = m_geometry.rects.at(index);
        if (rect.isEmpty()) {
            continue;
        }
        const PicturesData &picture = m_pictures.at(index);
        if (rect.intersects(retain)) {
            wanted.insert(picture.id);
        }
        if (!rect.intersects(keep)) {
            continue;
        }
        const int decodeWidth = tileDecodeWidth(index);
        auto live = m_live.find(picture.id);
        // A view decoded much narrower or wider than its tile now needs is made again at the new size.
        if (live != m_live.end() && (live->decodeWidth < decodeWidth || live->decodeWidth > 2 * decodeWidth)) {
            delete live->view;
            m_live.erase(live);
            // The erased iterator must not be used again; setting it to the end also makes the
            // next step build the new view.
            live = m_live.end();
        }
        if (live == m_live.end()) {
            StorageImageView *view =
                PdfImageService::getImageFromStorage(storageObjectPath(picture.storageId, picture.nameUuid),
                                                     picture.storageName,
                                                     decodeWidth,
                                                     ImageFit::cover,
                                                     m_content);
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            view->setGeometry(rect);
            // A child added to a parent that is already visible stays hidden until it is shown.
            view->show();
            m_live.insert(picture.id, LiveView{view, decodeWidth});
            if (index == 0) {
                // A new child lies on top of its siblings, so the header picture would otherwise
                // cover the name and the dates.
                m_headerOverlay->raise();
            }
        }
    }
    for (auto live = m_live.begin(); live != m_live.end();) {
        if (wanted.contains(live.key())) {
            ++live;
            continue;
        }
        delete live->view;
        live = m_live.erase(live);
    }
}

// Sets the texts and the styles that go with them. The title follows the same rule as in rebuild,
// so a language change does not bring it back over the header picture.
void CruisePicturesScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_barTitle->setText(m_pictures.isEmpty() ? texts.pictures : QString());
    m_barTitle->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    m_emptyText->setText(texts.pictures);
    m_emptyText->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    m_addButton->setToolTip(texts.addPictures);
    m_addButton->setAccessibleName(texts.addPictures);
    m_addButton->setIcon(materialIcon(u"upload", QColor(Qt::white), kActionIconSize));
    m_helpButton->retranslate();
    m_helpButton->setIcon(materialIcon(u"help_outline", QColor(Qt::white), kActionIconSize));
    m_headerName->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 34px; font-weight: bold; background: transparent; }"));
    m_headerDates->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 16px; background: transparent; }"));
}

// The scroll area fills the whole screen, also under the bar, so the header picture reaches the
// top edge behind the transparent bar; the empty text starts below the bar. The bar is raised to
// stay above both.
void CruisePicturesScreen::placeChildren()
{
    const int barHeight = m_appBar->sizeHint().height();
    m_appBar->setGeometry(0, 0, width(), barHeight);
    m_emptyText->setGeometry(0, barHeight, width(), qMax(0, height() - barHeight));
    m_scroll->setGeometry(rect());
    m_appBar->raise();
}

void CruisePicturesScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
    // Called here as well as from the content's resize: when only the screen's height changes, the
    // content may keep its size, but the header height depends on the screen.
    relayOut();
}

void CruisePicturesScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        // The bar is restyled first because rebuild places the children by the bar's size hint.
        m_appBar->restyle();
        retranslate();
        rebuild();
    });
}

void CruisePicturesScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

QCoro::Task<> openCruisePictures(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The host is put around the screen before control returns to the event loop, so the load that
    // the constructor put off runs inside it.
    auto *page = new LoaderOverlayHost(new CruisePicturesScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("cruisePicturesPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
