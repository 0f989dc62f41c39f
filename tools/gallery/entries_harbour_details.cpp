// Gallery pictures of the harbour details page: filled (guide card with picture, selections, weather hours),
// while the weather loads, without guide data and weather, and the three selectors on their own.
#include "app/app_state.h"
#include "app/widgets/cards.h"
#include "gallery.h"
#include "reference/places/anchorage_selectors.h"
#include "reference/places/maritime_location_details_screen.h"

#include <QCoroTimer>

#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// Builds a sample harbour, its weather and its guide picture in memory and shows them on the real
// details page. The page gets its data through a set of callbacks from gallerySources, which
// answer with samples or empty lists, or, for the loading picture, with a weather task that stays
// pending. The entries differ in the harbour, the weather flags and the last known position, which
// is put into the shared AppState before the page is made. The selector entries use none of this
// and place a single selector in a card.
MaritimeLocationData galleryHarbour()
{
    MaritimeLocationData location;
    location.id = QStringLiteral("00000000-0000-4000-8000-00000000c0de");
    location.navilyId = QStringLiteral("4711");
    location.name = QStringLiteral("Uvala Stiniva");
    location.position = {43.0236, 16.1683};
    location.navilyUrl = QStringLiteral("https://guide.example/anchorages/stiniva");
    location.navilyPictureUrl = QStringLiteral("https://guide.example/anchorages/stiniva.jpg");
    location.protectionList = {ProtectionDirection::north, ProtectionDirection::northeast, ProtectionDirection::east};
    location.bottomTypeList = {BottomType::sand, BottomType::weed};
    location.dinghyReachableList = {DinghyReachable::beach, DinghyReachable::snack};
    return location;
}

WeatherData galleryHarbourWeather()
{
    WeatherData weather = WeatherData::emptyAt({43.0236, 16.1683}, 3000.0);
    // The forecast starts out as an empty one for the harbour's position, so its state is set to
    // filled here to go with the hours added below.
    weather.state = ModelState::filled;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Cuts the current UTC time down to the full hour, so the first entry covers the present: at
    // 14:37 the seven hours run from 14:00 to 20:00.
    const QDateTime first(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    const double speeds[] = {4.2, 5.1, 6.8, 8.4, 10.9, 9.6, 7.3};
    const double directions[] = {300.0, 310.0, 320.0, 330.0, 340.0, 350.0, 355.0};
    for (int i = 0; i < 7; ++i) {
        WeatherHour hour;
        hour.time = first.addSecs(3600LL * i);
        hour.windSpeed10m = speeds[i];
        // Gusts follow the wind at 1.4 times its speed, so the peak of 10.9 at index 4 comes with
        // gusts of 15.26.
        hour.windGusts10m = speeds[i] * 1.4;
        hour.windDirection10m = directions[i];
        hour.temperature2m = 24.0 - i * 0.4;
        hour.pressureMsl = 1014.0;
        hour.visibility = 20000.0;
        hour.cloudCover = 20.0;
        hour.weatherCode = 1;
        // The first two hours have no waves, so the picture shows zero heights as well. From index
        // 2 on the height grows from 0.6 to 1.2.
        hour.waveHeight = i < 2 ? 0.0 : 0.3 + i * 0.15;
        hour.wavePeriod = 4.0;
        hour.waveDirection = directions[i];
        weather.hourlyForecast.append(hour);
    }
    // Needs the loop above to have run, since first() requires a list that is not empty.
    weather.currentWeather = weather.hourlyForecast.first();
    return weather;
}

QImage galleryGuidePicture()
{
    QImage image(360, 220, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sea(0, 0, 0, 220);
    sea.setColorAt(0.0, QColor(0x7F, 0xC8, 0xE8));
    sea.setColorAt(0.5, QColor(0x1E, 0x8C, 0xB0));
    sea.setColorAt(1.0, QColor(0x0B, 0x4F, 0x6C));
    painter.fillRect(image.rect(), sea);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8C, 0x7A, 0x5B));
    // Two strips of land close in from the left and right. The water between them narrows from 130
    // pixels at their upper inner corners to 70 at the lower edge.
    painter.drawPolygon(QPolygonF{{0, 60}, {120, 40}, {150, 220}, {0, 220}});
    painter.drawPolygon(QPolygonF{{360, 50}, {250, 70}, {220, 220}, {360, 220}});
    return image;
}

// Stays suspended until an hour has passed. The timer is a local of the coroutine and lives in its
// frame, so it keeps running while the coroutine waits.
QCoro::Task<> galleryNever()
{
    QTimer timer;
    timer.start(std::chrono::hours(1));
    co_await timer;
}

// Gives the long wait the result type that fetchWeather needs. The empty value is returned only if
// the hour does run out.
QCoro::Task<WeatherData> galleryWeatherNever()
{
    co_await galleryNever();
    co_return WeatherData();
}

// Fills in the page's data callbacks. With weatherLoading set, the weather flag has no effect.
MaritimeLocationDetailsSources gallerySources(bool weather, bool weatherLoading)
{
    MaritimeLocationDetailsSources sources;
    sources.navilySearch = [](int, GeoPosition) -> QCoro::Task<QList<MaritimeLocationData>> {
        co_return QList<MaritimeLocationData>();
    };
    sources.loadPictures = [](QPointer<QWidget>, QString) -> QCoro::Task<PicturesLoad> {
        co_return PicturesLoad{{}, true};
    };
    // Three outcomes: a task that stays pending, the sample forecast, or a default WeatherData
    // that stands for having no weather.
    if (weatherLoading) {
        sources.fetchWeather = [](GeoPosition) {
            return galleryWeatherNever();
        };
    } else {
        sources.fetchWeather = [weather](GeoPosition) -> QCoro::Task<WeatherData> {
            co_return weather ? galleryHarbourWeather() : WeatherData();
        };
    }
    sources.uploadPictures = [](QPointer<QWidget>, QString) -> QCoro::Task<QList<PicturesData>> {
        co_return QList<PicturesData>();
    };
    // Ignores the address and returns the drawn picture, so the address in the sample harbour is
    // not fetched here.
    sources.loadNavilyPicture = [](QUrl) -> QCoro::Task<QImage> {
        co_return galleryGuidePicture();
    };
    return sources;
}

QWidget *galleryDetails(QWidget *root, MaritimeLocationData location, bool weather, bool weatherLoading)
{
    // Roughly 14 km from the sample harbour, so a distance worked out from it is not zero.
    AppState::instance().lastPosition = {43.1, 16.3};
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.hasSkipperRights = true;
    return showPage(
        root, new MaritimeLocationDetailsScreen(cruise, std::move(location), gallerySources(weather, weatherLoading)));
}

// A page holding one selector in a card, as the details page shows it: chips as wide as the window less 120.
QWidget *gallerySelectorPage(QWidget *root, QWidget *selector)
{
    auto *page = new QWidget();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *card = new DetailCard(selector, AppState::instance().colors.surface);
    layout->addWidget(card);
    layout->addStretch(1);
    QWidget *shown = showPage(root, page);
    // Only chip selectors get a fixed size; for other types the cast gives null and the card keeps
    // its own layout. A root 400 wide gives chips 280 wide, and the width does not fall below one
    // chip side. The height depends on the width, so it is asked for afterwards.
    if (auto *chips = qobject_cast<AttributeChipSelector *>(selector)) {
        const int width = qMax(AttributeChipSelector::kChipSide, root->width() - 120);
        chips->setFixedSize(width, chips->heightAt(width));
        // Must follow the resizing of the chips, because the size hint read here has to include
        // their new height.
        card->scrollArea()->setFixedHeight(card->scrollArea()->widget()->sizeHint().height() + 2);
    }
    return shown;
}

} // namespace

VELMAR_GALLERY_ENTRY("harbour-details", [](QWidget *root) -> QWidget * {
    return galleryDetails(root, galleryHarbour(), true, false);
});

// The false for weather is not looked at, since the loading flag takes precedence.
VELMAR_GALLERY_ENTRY("harbour-details-weather-loading", [](QWidget *root) -> QWidget * {
    return galleryDetails(root, galleryHarbour(), false, true);
});

// A harbour without a guide id, with one bottom type and neither protection nor dinghy entries. It
// calls showPage itself because galleryDetails would set a real last position and give the cruise
// skipper rights.
VELMAR_GALLERY_ENTRY("harbour-details-own-without-weather", [](QWidget *root) -> QWidget * {
    MaritimeLocationData location = galleryHarbour();
    location.navilyId.clear();
    location.name = QStringLiteral("Our lunch bay");
    location.protectionList.clear();
    location.bottomTypeList = {BottomType::mud};
    location.dinghyReachableList.clear();
    AppState::instance().lastPosition = {0.0, 0.0};
    CruisesData cruise;
    return showPage(root, new MaritimeLocationDetailsScreen(cruise, location, gallerySources(false, false)));
});

VELMAR_GALLERY_ENTRY("harbour-protection-selector", [](QWidget *root) -> QWidget * {
    return gallerySelectorPage(
        root,
        new ProtectionRingSelector(
            {ProtectionDirection::north, ProtectionDirection::east, ProtectionDirection::southwest}));
});

VELMAR_GALLERY_ENTRY("harbour-ground-selector", [](QWidget *root) -> QWidget * {
    return gallerySelectorPage(root, groundSelector({BottomType::sand, BottomType::rock}));
});

VELMAR_GALLERY_ENTRY("harbour-dinghy-selector", [](QWidget *root) -> QWidget * {
    return gallerySelectorPage(root, dinghySelector({DinghyReachable::water, DinghyReachable::restaurant}));
});

} // namespace velmar::gallery
