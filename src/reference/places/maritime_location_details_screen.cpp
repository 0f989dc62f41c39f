/*
 * Builds a scrolling detail page for one harbour or anchorage, with cards for name, guide data,
 * pictures, position, three selectors and weather, and opens that page from three maps. The
 * constructor lays out the fixed widgets once and starts three coroutine loads, each of which
 * writes its result into members and then rebuilds its own card inside a slot that keeps its place
 * in the column. Uploading, saving and the gallery are coroutines too. After a wait they test a
 * guarded pointer to the page, because it may have been destroyed meanwhile. The selectors hold
 * the user's choices until a save copies them into the location and closes the page.
 */
#include "reference/places/maritime_location_details_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/link_text.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "cruises/full_screen_gallery.h"
#include "cruises/pdf_image_service.h"
#include "cruises/picture_pager.h"
#include "cruises/storage_image_view.h"
#include "map/full_screen_navigation_map_screen.h"
#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/ui/icon_font.h"
#include "reference/places/anchorage_places_navily.h"
#include "reference/places/anchorage_selectors.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "utils/color_utils.h"
#include "weather/weather_meteo.h"
#include "weather/widgets/weather_details.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace velmar
{
namespace
{

const QString kHarbourPicturesBucket = QStringLiteral("maritimeLocationPictures");
constexpr int kHarbourStripHeight = 310;
constexpr int kHarbourThumbnailHeight = 260;
constexpr int kHarbourRingBoxWidth = 300;
constexpr int kHarbourRingBoxHeight = 310;
constexpr int kHarbourChipsHeight = 200;
constexpr int kHarbourCardGap = 8;
constexpr int kHarbourNavilyPictureHeight = 220;
constexpr int kHarbourNavilyPictureWidth = 300;
constexpr auto kHarbourNavilyPictureTimeout = std::chrono::seconds(30);

// Only addresses of the web are opened or loaded.
bool harbourWebAddress(const QString &address)
{
    const QUrl url(address);
    // The scheme is compared in lower case. An address written without a scheme parses as a bare
    // path with an empty host, so the host test below turns it away.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https"));
}

QString harbourNumberText(double value)
{
    // The shortest form prints just the digits needed to read the same double back: 54.5 gives
    // "54.5" and not "54.500000".
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QLabel *harbourLabel(const QString &objectName)
{
    // Made without a parent; the layout that takes the label gives it one and with that its owner.
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void harbourStyle(QLabel *label, TextStyle style)
{
    if (label != nullptr) {
        // The rule is limited to QLabel and keeps the background transparent, so that the card's
        // colour shows behind the text.
        label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    }
}

TextStyle harbourHeadingStyle()
{
    TextStyle style = textStyleLarge();
    style.italic = true;
    return style;
}

QColor harbourCardColor()
{
    // Read at each call, so a card built after a change of colours gets the new surface colour.
    return AppState::instance().colors.surface;
}

// A card of the page around `content`, with its object name.
DetailCard *harbourCard(QWidget *content, const QString &objectName)
{
    auto *card = new DetailCard(content, harbourCardColor());
    card->setObjectName(objectName);
    return card;
}

void clearSlot(QVBoxLayout *slot)
{
    // takeAt hands the layout item over to the caller, so the item is deleted here. Deleting it
    // does not delete its widget, which is dealt with separately.
    while (QLayoutItem *item = slot->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, since a rebuild may be running in a call that
            // began in one of these widgets. Until then the old card would still be drawn beside
            // the new one, so it is hidden at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// One picture of the strip: the thumbnail over the uploader's name; a click opens the gallery.
class HarbourPicturePage : public QWidget
{
public:
    explicit HarbourPicturePage(std::function<void()> onOpen)
        : m_onOpen(std::move(onOpen))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the page cancels the click, as with an ordinary button. An empty
        // callback is skipped, because calling an empty std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onOpen) {
            m_onOpen();
        }
    }

private:
    std::function<void()> m_onOpen;
};

QCoro::Task<QList<MaritimeLocationData>> harbourNavilySearch(int distanceMeters, GeoPosition position)
{
    // This and the next four functions are the defaults for sources the caller left empty. They
    // take their arguments by value, so the coroutine frame owns them through the wait.
    co_return co_await AnchoragePlacesNavily::instance().fetchMaritimeLocations(distanceMeters, position);
}

QCoro::Task<PicturesLoad> harbourPicturesLoad(QPointer<QWidget> context, QString storageId)
{
    co_return co_await PicturesData::picturesDataLoadChecked(context, storageId);
}

QCoro::Task<WeatherData> harbourWeather(GeoPosition position)
{
    co_return co_await WeatherMeteo::instance().fetchForecast(position,
                                                              MaritimeLocationDetailsScreen::kWeatherRadiusMeters);
}

QCoro::Task<QList<PicturesData>> harbourUpload(QPointer<QWidget> context, QString storageId)
{
    // The id of the harbour is passed twice, and the picture bucket last.
    co_return co_await PdfImageService::pickAndUploadMultipleImages(
        context, storageId, storageId, kHarbourPicturesBucket);
}

QCoro::Task<QImage> harbourNavilyPicture(QUrl url)
{
    const HttpResponse response =
        co_await httpGet(url, std::chrono::duration_cast<std::chrono::milliseconds>(kHarbourNavilyPictureTimeout));
    // Another status gives a null image, and so does a body that cannot be decoded. The guide's
    // card tests for null and then leaves the picture row empty.
    if (response.status != 200) {
        co_return QImage();
    }
    co_return QImage::fromData(response.body);
}

} // namespace

MaritimeLocationDetailsScreen::MaritimeLocationDetailsScreen(CruisesData cruise,
                                                             MaritimeLocationData location,
                                                             MaritimeLocationDetailsSources sources,
                                                             QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_location(std::move(location))
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("maritimeLocationDetailsScreen"));
    // Each source is filled in on its own, so a caller can replace a single one and keep the
    // defaults for the rest. The loads started below call them without a further test.
    if (!m_sources.navilySearch) {
        m_sources.navilySearch = &harbourNavilySearch;
    }
    if (!m_sources.loadPictures) {
        m_sources.loadPictures = &harbourPicturesLoad;
    }
    if (!m_sources.fetchWeather) {
        m_sources.fetchWeather = &harbourWeather;
    }
    if (!m_sources.uploadPictures) {
        m_sources.uploadPictures = &harbourUpload;
    }
    if (!m_sources.loadNavilyPicture) {
        m_sources.loadNavilyPicture = &harbourNavilyPicture;
    }

    // The loading overlay of the backend calls covers the whole page.
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto *hosted = new QWidget();
    // The host wraps the app bar and the body together, so the content goes into the inner widget
    // and not directly into this page.
    page->addWidget(new LoaderOverlayHost(hosted));
    auto *outer = new QVBoxLayout(hosted);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_appBar = new AppBar();
    outer->addWidget(m_appBar);
    auto *body = new PageBackground();
    outer->addWidget(body, 1);

    // Makes one app bar button. The page is the context of the connection, so the callback, which
    // captures the page, is disconnected when the page is destroyed.
    const auto actionButton = [this](const QString &name, std::function<void()> onClick) {
        auto *button = new QToolButton();
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setFixedSize(48, 48);
        button->setIconSize(QSize(28, 28));
        connect(button, &QToolButton::clicked, this, std::move(onClick));
        return button;
    };
    m_upload = actionButton(QStringLiteral("harbourUploadButton"), [this] {
        // A click handler cannot wait for a coroutine, so the task is started detached and checks
        // for itself whether it may run.
        startDetached(uploadPictures());
    });
    m_save = actionButton(QStringLiteral("harbourSaveButton"), [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_upload, m_save});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("harbourScroll"));
    // The content follows the width of the viewport, and with the horizontal bar off the page
    // scrolls only up and down.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The selector names this one object, so the transparent background is not inherited by the
    // widgets inside the scroll area. The content widget below is handled the same way.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#harbourScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("harbourContent"));
    content->setStyleSheet(QStringLiteral("QWidget#harbourContent { background: transparent; }"));
    scroll->setWidget(content);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(kHarbourCardGap);

    // 1. The name.
    m_name = harbourLabel(QStringLiteral("harbourName"));
    m_nameCard = harbourCard(m_name, QStringLiteral("harbourNameCard"));
    // Cards in this list are built once and kept; refitCards sets their heights. The guide's,
    // pictures and weather cards stay out of it because their rebuilds replace them.
    m_fixedCards.append(m_nameCard);
    m_column->addWidget(m_nameCard);

    // 2. and 3. The guide's card and the pictures card, built by the rebuilds.
    const auto slot = [this] {
        // A slot is a holder widget that stays in the column while its content is exchanged. That
        // keeps the order of the cards, whichever load finishes first, and lets an empty slot be
        // hidden as a whole.
        auto *holder = new QWidget();
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        m_column->addWidget(holder);
        return layout;
    };
    m_navilySlot = slot();
    m_picturesSlot = slot();

    // 4. The position.
    {
        auto *box = new QWidget();
        auto *grid = new QGridLayout(box);
        grid->setContentsMargins(4, 4, 4, 4);
        grid->setHorizontalSpacing(12);
        m_positionHeading = harbourLabel(QStringLiteral("harbourPositionHeading"));
        m_bearingCaption = harbourLabel(QStringLiteral("harbourBearingCaption"));
        m_bearing = harbourLabel(QStringLiteral("harbourBearing"));
        m_latitudeCaption = harbourLabel(QStringLiteral("harbourLatitudeCaption"));
        m_latitude = harbourLabel(QStringLiteral("harbourLatitude"));
        m_longitudeCaption = harbourLabel(QStringLiteral("harbourLongitudeCaption"));
        m_longitude = harbourLabel(QStringLiteral("harbourLongitude"));
        // The compass and the globe before the values are symbols of the icon font, so that they show on
        // desktops without a colour emoji font.
        m_bearingIcon = new QLabel();
        m_latitudeIcon = new QLabel();
        m_longitudeIcon = new QLabel();
        // The heading spans all three columns; below it come caption, icon and value, and the
        // value column takes the spare width.
        grid->addWidget(m_positionHeading, 0, 0, 1, 3);
        grid->addWidget(m_bearingCaption, 1, 0);
        grid->addWidget(m_bearingIcon, 1, 1);
        grid->addWidget(m_bearing, 1, 2);
        grid->addWidget(m_latitudeCaption, 2, 0);
        grid->addWidget(m_latitudeIcon, 2, 1);
        grid->addWidget(m_latitude, 2, 2);
        grid->addWidget(m_longitudeCaption, 3, 0);
        grid->addWidget(m_longitudeIcon, 3, 1);
        grid->addWidget(m_longitude, 3, 2);
        grid->setColumnStretch(2, 1);
        DetailCard *card = harbourCard(box, QStringLiteral("harbourPositionCard"));
        m_fixedCards.append(card);
        m_column->addWidget(card);
    }

    // 5. to 7. The three selectors, made once.
    m_protection = new ProtectionRingSelector(m_location.protectionList);
    m_ground = velmar::groundSelector(m_location.bottomTypeList);
    m_dinghy = velmar::dinghySelector(m_location.dinghyReachableList);
    // Puts a heading and a selector into a fixed card. The heading comes in as a reference to the
    // member pointer, which is filled here so that rebuild and restyle can reach the label later.
    const auto selectorCard = [this](QLabel *&heading, const QString &name, QWidget *selector, QSize box) {
        auto *content = new QWidget();
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(4, 4, 4, 4);
        heading = harbourLabel(name + QStringLiteral("Heading"));
        layout->addWidget(heading);
        auto *holder = new QWidget();
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(selector, 0, Qt::AlignLeft | Qt::AlignTop);
        // A width of 0 leaves the holder free: the ring gets a fixed 300, while the two chip
        // selectors pass 0 and have their widths set by refitCards.
        if (box.width() > 0) {
            holder->setFixedWidth(box.width());
        }
        holder->setMinimumHeight(box.height());
        layout->addWidget(holder);
        DetailCard *card = harbourCard(content, name + QStringLiteral("Card"));
        m_fixedCards.append(card);
        m_column->addWidget(card);
    };
    selectorCard(m_protectionHeading,
                 QStringLiteral("harbourProtection"),
                 m_protection,
                 QSize(kHarbourRingBoxWidth, kHarbourRingBoxHeight));
    selectorCard(m_groundHeading, QStringLiteral("harbourGround"), m_ground, QSize(0, kHarbourChipsHeight));
    selectorCard(m_dinghyHeading, QStringLiteral("harbourDinghy"), m_dinghy, QSize(0, kHarbourChipsHeight));

    // 8. The weather.
    m_weatherSlot = slot();
    m_column->addStretch(1);

    // Both calls use the labels, selectors and slots made above, so they come after the whole
    // layout.
    restyle();
    rebuild();

    // The three loads run side by side.
    m_started = true;
    // Each task runs at once up to its first real wait, still inside the constructor. The slots
    // must therefore exist by now, as fetchWeather rebuilds its card before it waits.
    startDetached(refreshNavily());
    startDetached(placePicturesLoad());
    startDetached(fetchWeather());
}

bool MaritimeLocationDetailsScreen::shown() const
{
    // Says whether the page is still in use, not whether it is visible: it turns false in
    // closeScreen, while the object may live on for a while.
    return !m_closing;
}

QString MaritimeLocationDetailsScreen::bearingText(const GeoPosition &from, const GeoPosition &to)
{
    // A start of exactly 0/0 stands for a position not known, and a dash is shown. Both values
    // must be zero: latitude 0 with longitude 10 still gives a bearing.
    if (from.latitude == 0.0 && from.longitude == 0.0) {
        return QStringLiteral("—");
    }
    const double bearing = bearingBetweenDegrees(from.latitude, from.longitude, to.latitude, to.longitude);
    // Two decimals, so 87.456 becomes "87.46".
    return QString::number(bearing, 'f', 2);
}

// ---- Loads ----

QCoro::Task<> MaritimeLocationDetailsScreen::refreshNavily()
{
    // The guarded pointer turns null when the page is destroyed. After each wait it has to be
    // tested before a member is read, and so it stands first in the condition.
    QPointer<MaritimeLocationDetailsScreen> self(this);
    const QString navilyId = m_location.navilyId;
    auto searching = m_sources.navilySearch(kNavilyRefreshMeters, m_location.position);
    const QList<MaritimeLocationData> found = co_await std::move(searching);
    if (!self || !shown()) {
        co_return;
    }
    for (const MaritimeLocationData &result : found) {
        // Only the two addresses are taken over; name, position and lists keep their values. The
        // test for an empty id stops results without an id from matching a harbour that has none.
        // If several results match, the last one counts.
        if (!navilyId.isEmpty() && result.navilyId == m_location.navilyId) {
            m_location.navilyUrl = result.navilyUrl;
            m_location.navilyPictureUrl = result.navilyPictureUrl;
        }
    }
    // Runs even when nothing matched. The signal after it tells that the search is done, not that
    // the picture has arrived.
    rebuildNavily();
    Q_EMIT navilyRefreshed();

    const QString pictureUrl = m_location.navilyPictureUrl;
    // An id of "0" counts as no id, the same rule by which rebuildNavily hides the card. Without a
    // card there is no use in loading its picture.
    const bool cardShown = !navilyId.isEmpty() && navilyId != QLatin1StringView("0");
    if (!cardShown || pictureUrl.isEmpty() || !harbourWebAddress(pictureUrl) || pictureUrl == m_navilyPictureShownFor) {
        co_return;
    }
    // Noted before the wait, so that another refresh during the download does not fetch the same
    // address again.
    m_navilyPictureShownFor = pictureUrl;
    auto loading = m_sources.loadNavilyPicture(QUrl(pictureUrl));
    const QImage picture = co_await std::move(loading);
    // If the address has changed during the download, this picture belongs to the old one and is
    // dropped.
    if (!self || !shown() || m_location.navilyPictureUrl != pictureUrl) {
        co_return;
    }
    m_navilyPicture = picture;
    rebuildNavily();
}

QCoro::Task<> MaritimeLocationDetailsScreen::placePicturesLoad()
{
    QPointer<MaritimeLocationDetailsScreen> self(this);
    // The id is copied before the wait and compared afterwards, so that pictures read for one
    // location are not shown for another.
    const QString id = m_location.id;
    auto loading = m_sources.loadPictures(QPointer<QWidget>(this), id);
    PicturesLoad loaded = co_await std::move(loading);
    if (!self || !shown() || m_location.id != id) {
        co_return;
    }
    // A failed read shows the pictures read before the failure.
    QList<PicturesData> pictures = loaded.pictures;
    sortPicturesByDate(pictures);
    m_pictures = pictures;
    // The ids are filled anew in the order of the sorted list. They are part of m_location, so a
    // later save writes them along.
    m_location.pictureIds.clear();
    for (const PicturesData &picture : std::as_const(m_pictures)) {
        m_location.pictureIds.append(picture.id);
    }
    rebuildPictures();
    Q_EMIT picturesLoaded();
}

QCoro::Task<> MaritimeLocationDetailsScreen::fetchWeather()
{
    QPointer<MaritimeLocationDetailsScreen> self(this);
    m_weatherLoading = true;
    // Draws the card in its loading state first; the second rebuild below replaces it with the
    // forecast.
    rebuildWeather();
    auto fetching = m_sources.fetchWeather(m_location.position);
    const WeatherData weather = co_await std::move(fetching);
    if (!self || !shown()) {
        co_return;
    }
    m_weather = weather;
    m_weatherLoading = false;
    rebuildWeather();
    Q_EMIT weatherLoaded();
}

// ---- Actions ----

QCoro::Task<> MaritimeLocationDetailsScreen::uploadPictures()
{
    QPointer<MaritimeLocationDetailsScreen> self(this);
    // No upload starts during a save, nor once the page is closing.
    if (m_saving || !shown()) {
        co_return;
    }
    // Copied out of the member because it is needed after several waits, one of them possibly
    // after the page is gone.
    const QString id = m_location.id;
    // Pictures are stored only in the folder of a stored harbour: a result of the guide that was never saved
    // is saved first, as it stands (the selections are the save's).
    auto looking = MaritimeLocationData::maritimeLocationDataLoadWithId(QPointer<QWidget>(this), id);
    const std::optional<MaritimeLocationData> stored = co_await std::move(looking);
    if (!self || !shown()) {
        co_return;
    }
    if (!stored) {
        auto storing = MaritimeLocationData::maritimeLocationDataSaveAndChange(QPointer<QWidget>(this), {m_location});
        const bool harbourSaved = co_await std::move(storing);
        if (!self || !shown()) {
            co_return;
        }
        if (!harbourSaved) {
            const AppTexts &texts = AppState::instance().texts;
            // Nothing has been picked yet at this point, so giving up here leaves no files without
            // a stored harbour.
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            co_return;
        }
    }
    auto picking = m_sources.uploadPictures(QPointer<QWidget>(this), id);
    const QList<PicturesData> added = co_await std::move(picking);
    // With nothing added no rows are written, and the pictures are just read again below.
    if (!added.isEmpty()) {
        // The files are stored already: their rows are written even when the page has gone meanwhile, so
        // that the pictures are not lost.
        auto saving = PicturesData::picturesDataSaveAndChange(self.data(), added, id, self != nullptr);
        const bool saved = co_await std::move(saving);
        if (!saved && self) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(self.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
    }
    // Tested again, because the page may have gone while the rows were written or the message was
    // open.
    if (!self || !shown()) {
        co_return;
    }
    co_await placePicturesLoad();
}

QCoro::Task<> MaritimeLocationDetailsScreen::save()
{
    QPointer<MaritimeLocationDetailsScreen> self(this);
    if (m_saving || !shown()) {
        co_return;
    }
    // Raised before the first wait, so a second click during the save returns at the test above,
    // and an upload is refused as well.
    m_saving = true;
    // The selections go into a copy. If the save fails, m_location still holds the values from
    // before, and the choices remain in the selectors.
    MaritimeLocationData saved = m_location;
    writeAnchorageSelections(saved, *m_protection, *m_ground, *m_dinghy);
    // Only the harbour is saved: no place row goes with it.
    auto saving = MaritimeLocationData::maritimeLocationDataSaveAndChange(QPointer<QWidget>(this), {saved});
    const bool stored = co_await std::move(saving);
    if (!self) {
        co_return;
    }
    // Lowered on success and on failure alike; left raised after a failed save, it would block
    // every further try.
    m_saving = false;
    if (stored) {
        // The member takes the saved copy before the page closes, so that it matches what was
        // stored.
        m_location = saved;
        closeScreen(true);
        co_return;
    }
    // The page stays open with the selections, so that the save can be tried again.
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

QCoro::Task<> MaritimeLocationDetailsScreen::openGallery(int index)
{
    QPointer<MaritimeLocationDetailsScreen> self(this);
    // The index comes from a page of the strip, and the list may have been reloaded since that
    // page was made, so the range is tested here. The flag keeps a second click from opening
    // another gallery.
    if (m_galleryOpen || index < 0 || index >= m_pictures.size()) {
        co_return;
    }
    m_galleryOpen = true;
    // The gallery works on these lists; the coroutine holds them, so they outlive the gallery even when the
    // page goes first. The views are its thumbnails, decoded small.
    auto pictures = std::make_shared<QList<PicturesData>>(m_pictures);
    auto views = std::make_shared<QList<StorageImageView *>>();
    QList<QPointer<StorageImageView>> made;
    // Thumbnails are decoded 96 logical pixels wide: with a pixel ratio of 2 that is 192. The
    // lower bound keeps the width from becoming 0.
    const int decodeWidth = qMax(1, qRound(96 * devicePixelRatioF()));
    for (const PicturesData &picture : std::as_const(*pictures)) {
        StorageImageView *view = PdfImageService::getImageFromStorage(
            storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName, decodeWidth);
        views->append(view);
        // A second list with guarded pointers, so that the clean-up below notices views that were
        // destroyed elsewhere in the meantime.
        made.append(view);
    }
    auto opening = openFullScreenGallery(this, views.get(), pictures.get(), index, m_cruise.hasSkipperRights, {});
    co_await std::move(opening);
    for (const QPointer<StorageImageView> &view : std::as_const(made)) {
        // A view already destroyed gives null here, and deleting null does nothing. This runs
        // before the test of the page, so the views are released even when the page has gone.
        delete view.data();
    }
    if (!self) {
        co_return;
    }
    m_galleryOpen = false;
    // The strip is read again after the gallery closes, so pictures added or removed meanwhile
    // show up.
    co_await self->placePicturesLoad();
}

void MaritimeLocationDetailsScreen::closeScreen(bool saved)
{
    // Set first: the page may outlive this call, and loads still waiting must see it when they
    // resume and stop.
    m_closing = true;
    if (Navigator *navigator = Navigator::of(this)) {
        // The flag travels as the result of the page. Without a navigator the page is not on a
        // stack, so it hides and deletes itself instead.
        navigator->remove(Navigator::pageOf(this), QVariant(saved));
    } else {
        hide();
        deleteLater();
    }
}

// ---- Building ----

void MaritimeLocationDetailsScreen::rebuild()
{
    // Puts all texts in place and redraws the data from the members; nothing is loaded here. The
    // selectors are left alone, and the heights are fitted last because they depend on the new
    // texts.
    const AppTexts &texts = AppState::instance().texts;
    m_name->setText(m_location.name);
    m_upload->setToolTip(texts.addPictures);
    m_upload->setAccessibleName(texts.addPictures);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_positionHeading->setText(texts.position);
    m_bearingCaption->setText(texts.bearing);
    m_latitudeCaption->setText(texts.latitude);
    m_longitudeCaption->setText(texts.longitude);
    m_protectionHeading->setText(texts.directionOfProtection);
    m_groundHeading->setText(texts.anchorGround);
    m_dinghyHeading->setText(texts.dinghyReachable);
    rebuildNavily();
    rebuildPictures();
    rebuildPosition();
    rebuildWeather();
    refitCards();
}

void MaritimeLocationDetailsScreen::refitCards()
{
    // The chip rows are as wide as the window less 120 scaled pixels, and as high as their rows of chips.
    const int chipsWidth = qMax(AttributeChipSelector::kChipSide, int(width() - 120 * uiScaleSizedBoxWidth()));
    for (AttributeChipSelector *chips : {m_ground, m_dinghy}) {
        // The height belongs to this width: fewer chips fit into a narrower row, which makes more
        // rows. That is why it is worked out anew whenever the width changes.
        chips->setFixedWidth(chipsWidth);
        chips->setFixedHeight(chips->heightAt(chipsWidth));
    }
    // A card takes the height of its content as the texts and styles now give it.
    for (const QPointer<DetailCard> &card : std::as_const(m_fixedCards)) {
        // The inner scroll area is fixed to the height its content asks for, so that the page
        // scrolls as a whole and not card by card.
        if (card && card->scrollArea()->widget() != nullptr) {
            card->scrollArea()->setFixedHeight(card->scrollArea()->widget()->sizeHint().height() + 2);
        }
    }
}

void MaritimeLocationDetailsScreen::rebuildNavily()
{
    clearSlot(m_navilySlot);
    // The old card is only waiting for its deletion, so the pointer is cleared before a return can
    // leave it behind.
    m_navilyCard = nullptr;
    const QString &navilyId = m_location.navilyId;
    // An empty slot takes no room in the column.
    m_navilySlot->parentWidget()->setVisible(!navilyId.isEmpty() && navilyId != QLatin1StringView("0"));
    if (navilyId.isEmpty() || navilyId == QLatin1StringView("0")) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *heading = harbourLabel(QStringLiteral("harbourNavilyHeading"));
    heading->setText(texts.navilyData);
    harbourStyle(heading, harbourHeadingStyle());
    layout->addWidget(heading);
    auto *urlCaption = harbourLabel(QStringLiteral("harbourNavilyUrlCaption"));
    urlCaption->setText(QStringLiteral("URL"));
    harbourStyle(urlCaption, textStyleBodyBold());
    layout->addWidget(urlCaption);
    if (harbourWebAddress(m_location.navilyUrl)) {
        auto *link = new LinkLabel(m_location.navilyUrl, themeAccentColor(), textStyleBody().size, m_location.name);
        link->setObjectName(QStringLiteral("harbourNavilyLink"));
        layout->addWidget(link);
    } else {
        // An address of another kind is not opened: the name stands without a link.
        auto *name = harbourLabel(QStringLiteral("harbourNavilyName"));
        name->setText(m_location.name);
        harbourStyle(name, textStyleBody());
        layout->addWidget(name);
    }
    if (!m_location.navilyPictureUrl.isEmpty()) {
        auto *pictureCaption = harbourLabel(QStringLiteral("harbourNavilyPictureCaption"));
        pictureCaption->setText(texts.picture);
        harbourStyle(pictureCaption, textStyleBodyBold());
        layout->addWidget(pictureCaption);
        auto *picture = new QLabel();
        picture->setObjectName(QStringLiteral("harbourNavilyPicture"));
        // The row stands as soon as an address is known. Until a picture has been loaded it is
        // empty, and this height holds its place.
        picture->setMinimumHeight(48);
        if (!m_navilyPicture.isNull()) {
            // Never enlarged; at most as large as the card shows on a narrow window.
            const QSize bound =
                m_navilyPicture.size().boundedTo(QSize(kHarbourNavilyPictureWidth, kHarbourNavilyPictureHeight));
            // A picture of 1200 by 900 gets the bound 300 by 220 and comes out as 293 by 220, as
            // the height is the tighter limit. One of 200 by 100 is its own bound and keeps its
            // size.
            const QImage scaled = m_navilyPicture.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture->setPixmap(QPixmap::fromImage(scaled));
        }
        layout->addWidget(picture);
    }
    auto *card = harbourCard(content, QStringLiteral("harbourNavilyCard"));
    m_navilySlot->addWidget(card);
    m_navilyCard = card;
}

void MaritimeLocationDetailsScreen::rebuildPictures()
{
    clearSlot(m_picturesSlot);
    m_picturesCard = nullptr;
    // The pager is deleted along with the old card, so the pointer must not outlast this call; it
    // is set again below when there are pictures.
    m_pager = nullptr;
    m_picturesSlot->parentWidget()->setVisible(!m_pictures.isEmpty());
    if (m_pictures.isEmpty()) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *heading = harbourLabel(QStringLiteral("harbourPicturesHeading"));
    heading->setText(texts.pictures);
    harbourStyle(heading, harbourHeadingStyle());
    layout->addWidget(heading);

    QPointer<MaritimeLocationDetailsScreen> self(this);
    // The page builder keeps its own copy of the list. Its indexes therefore match the count given
    // to the pager, even if m_pictures changes before the next rebuild.
    const QList<PicturesData> pictures = m_pictures;
    m_pager = new PicturePager([self, pictures](int index) -> QWidget * {
        auto *page = new HarbourPicturePage([self, index] {
            // The click callback sits in a page of the pager, so it too asks the guarded pointer
            // before it starts the gallery.
            if (self) {
                startDetached(self->openGallery(index));
            }
        });
        page->setObjectName(QStringLiteral("harbourPicturePage"));
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(8, 4, 8, 4);
        pageLayout->setSpacing(4);
        // An index outside the list gives an empty page instead of reading past the end.
        if (index < 0 || index >= pictures.size()) {
            return page;
        }
        const PicturesData &picture = pictures.at(index);
        // Decoded for 480 logical pixels, so 720 at a pixel ratio of 1.5. That is larger than the
        // gallery's thumbnails because the strip shows these pictures bigger.
        const int decodeWidth = qMax(1, qRound(480 * page->devicePixelRatioF()));
        StorageImageView *view =
            PdfImageService::getImageFromStorage(storageObjectPath(picture.storageId, picture.nameUuid),
                                                 picture.storageName,
                                                 decodeWidth,
                                                 ImageFit::contain);
        view->setObjectName(QStringLiteral("harbourPictureView"));
        view->setFixedHeight(kHarbourThumbnailHeight);
        // Mouse events pass through the picture, and through the name below it, so a click on
        // either reaches the page, which handles it.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        pageLayout->addWidget(view);
        auto *name = new QLabel(picture.userName);
        name->setObjectName(QStringLiteral("harbourPictureUser"));
        name->setAlignment(Qt::AlignHCenter);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
        pageLayout->addWidget(name);
        return page;
    });
    m_pager->setObjectName(QStringLiteral("harbourPicturePager"));
    m_pager->setFixedHeight(kHarbourStripHeight);
    m_pager->setSwipeEnabled(true);

    auto *strip = new QWidget();
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    const QColor ink = themeTextColor();
    // Makes a button that moves the strip by `step`. It reads m_pager, so the pager has to be made
    // before the first use.
    const auto arrow = [this, ink](const char *name, QStringView icon, int step) {
        auto *button = new QToolButton();
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(mdiIcon(icon, ink, 28));
        button->setIconSize(QSize(28, 28));
        // With a single picture there is nothing to step to.
        button->setEnabled(m_pictures.size() > 1);
        QPointer<PicturePager> pager(m_pager);
        connect(button, &QToolButton::clicked, this, [pager, step] {
            if (pager && pager->count() > 0) {
                // Wraps round at both ends. With 5 pictures, back from the first is (0 - 1 + 5) %
                // 5 = 4, and on from the last is (4 + 1 + 5) % 5 = 0. Adding the count avoids a
                // negative remainder.
                pager->animateTo((pager->currentIndex() + step + pager->count()) % pager->count());
            }
        });
        return button;
    };
    row->addWidget(arrow("harbourPicturePrevious", u"chevronLeft", -1));
    row->addWidget(m_pager, 1);
    row->addWidget(arrow("harbourPictureNext", u"chevronRight", 1));
    layout->addWidget(strip);
    // The count equals the size of the list copied above. A rebuild puts the strip back to its
    // first picture.
    m_pager->reset(int(m_pictures.size()), 0);

    auto *card = harbourCard(content, QStringLiteral("harbourPicturesCard"));
    m_picturesSlot->addWidget(card);
    m_picturesCard = card;
}

void MaritimeLocationDetailsScreen::rebuildPosition()
{
    // The bearing runs from the last known position of the app to the harbour, and is worked out
    // for the moment of this call.
    m_bearing->setText(bearingText(AppState::instance().lastPosition, m_location.position));
    m_latitude->setText(harbourNumberText(m_location.position.latitude));
    m_longitude->setText(harbourNumberText(m_location.position.longitude));
}

void MaritimeLocationDetailsScreen::rebuildWeather()
{
    clearSlot(m_weatherSlot);
    // The card is built from a snapshot of the two members, so any change to them needs another
    // call to show. Unlike the other slots this one is never hidden.
    PlaceWeatherState state;
    state.loading = m_weatherLoading;
    state.weather = m_weather;
    m_weatherCard = buildPlaceWeatherSummary(state);
    m_weatherSlot->addWidget(m_weatherCard);
}

void MaritimeLocationDetailsScreen::restyle()
{
    m_appBar->restyle();
    // White stands in when the colour scheme gives no valid foreground for the bar.
    const QColor onBar = AppState::instance().colors.appBarForeground.isValid()
                             ? AppState::instance().colors.appBarForeground
                             : QColor(Qt::white);
    m_upload->setIcon(mdiIcon(u"upload", onBar, 28));
    m_save->setIcon(mdiIcon(u"checkCircleOutline", onBar, 28));
    // A radius of 24 on buttons fixed at 48 by 48 makes the highlight round.
    const QString buttonStyle =
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 40); }"
                       "QToolButton:focus { border: 2px solid white; }");
    m_upload->setStyleSheet(buttonStyle);
    m_save->setStyleSheet(buttonStyle);
    TextStyle name = textStyleTitle();
    name.weight = 700;
    harbourStyle(m_name, name);
    for (QLabel *heading : {m_positionHeading, m_protectionHeading, m_groundHeading, m_dinghyHeading}) {
        harbourStyle(heading, harbourHeadingStyle());
    }
    for (QLabel *caption : {m_bearingCaption, m_latitudeCaption, m_longitudeCaption}) {
        harbourStyle(caption, textStyleBodyBold());
    }
    const QColor ink = themeTextColor();
    // The colour is painted into these pixmaps, so they are drawn again here; a style sheet would
    // not recolour them.
    m_bearingIcon->setPixmap(mdiPixmap(u"compassOutline", ink, 18));
    m_latitudeIcon->setPixmap(mdiPixmap(u"earth", ink, 18));
    m_longitudeIcon->setPixmap(mdiPixmap(u"earth", ink, 18));
    for (QLabel *value : {m_bearing, m_latitude, m_longitude}) {
        harbourStyle(value, textStyleBody());
    }
    // New fonts change the height the contents ask for, so the cards are fitted again.
    refitCards();
}

void MaritimeLocationDetailsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The chip rows depend on the width of the page, and the heights of their cards on the chip
    // rows.
    refitCards();
}

void MaritimeLocationDetailsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The callback needs both steps: restyle reaches only the lasting widgets, while the guide's
    // and pictures cards get their colours and fonts when rebuild makes them again.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
    // Styled again each time the page appears, so that colours changed while it was hidden are
    // picked up.
    restyle();
}

void MaritimeLocationDetailsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only the texts change with the language, so a rebuild is enough; it fits the heights to the
    // new texts as well.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
}

// ---- Opening ----

QCoro::Task<> openMaritimeLocation(QPointer<QWidget> context, CruisesData cruise, MaritimeLocationData location)
{
    // Tested before the page is created, since without a widget to push from nobody would take
    // ownership of it.
    if (!context) {
        co_return;
    }
    auto *screen = new MaritimeLocationDetailsScreen(std::move(cruise), std::move(location));
    auto pushing = pushPage(context.data(), screen);
    co_await std::move(pushing);
}

QCoro::Task<> openMaritimeLocationDetails(QPointer<QWidget> context, CruisesData cruise, PlannedRoutePoint waypoint)
{
    // A route point without the id of a location has no details to open, so nothing happens.
    if (waypoint.maritimeLocationId.isEmpty() || !context) {
        co_return;
    }
    auto loading = MaritimeLocationData::maritimeLocationDataLoadWithId(context, waypoint.maritimeLocationId);
    const std::optional<MaritimeLocationData> location = co_await std::move(loading);
    // Ends quietly when the location is not stored, or when the widget was destroyed during the
    // load.
    if (!location || !context) {
        co_return;
    }
    co_await openMaritimeLocation(context, std::move(cruise), *location);
}

namespace
{

QCoro::Task<> harbourJoinOpenFromRoutingMap(QPointer<FullScreenRoutingMapScreen> screen, MaritimeLocationData anchorage)
{
    if (!screen || !screen->mounted()) {
        co_return;
    }
    // The cruise is copied before the wait, so the task does not depend on the map staying alive.
    const CruisesData cruise = screen->cruise();
    co_await openMaritimeLocation(QPointer<QWidget>(screen.data()), cruise, std::move(anchorage));
}

QCoro::Task<> harbourJoinOpenFromNavigationMap(QWidget *context, PlannedRoutePoint waypoint)
{
    // The cast gives null for a null pointer and for a widget of another class, and both end the
    // call. It runs before any wait, while the plain pointer just passed in is still current; from
    // then on a guarded pointer is used.
    auto *map = qobject_cast<FullScreenNavigationMapScreen *>(context);
    if (map == nullptr) {
        co_return;
    }
    const CruisesData cruise = map->cruise();
    co_await openMaritimeLocationDetails(QPointer<QWidget>(context), cruise, std::move(waypoint));
}

QCoro::Task<> harbourJoinOpenFromCruiseMap(QPointer<FullScreenMapScreen> screen, PlannedRoutePoint waypoint)
{
    // This guarded pointer can be null already on entry, so it is tested before the cruise is read
    // from the map.
    if (!screen) {
        co_return;
    }
    const CruisesData cruise = screen->cruise();
    co_await openMaritimeLocationDetails(QPointer<QWidget>(screen.data()), cruise, std::move(waypoint));
}

} // namespace

void joinMaritimeLocationDetails()
{
    // Stores one function in the joins of each map. The routing map hands over a whole location,
    // while the other two pass a route point whose location is loaded by its id first. Calling
    // this again stores the same functions.
    routingMapJoins().openAnchorageDetails = &harbourJoinOpenFromRoutingMap;
    navigationMapJoins().openMaritimeLocationDetails = &harbourJoinOpenFromNavigationMap;
    cruiseMapJoins().openMaritimeLocationDetails = &harbourJoinOpenFromCruiseMap;
}

} // namespace velmar
