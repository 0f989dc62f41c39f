// Gallery pictures of the tides: the compact panel and the tide query markers in all their faces on a map, the
// tide sheet with its curve (a fresh model curve, and an older station curve with its age), the settings card
// and the source page with either source.
#include "app/app_state.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "platform/map/marker_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "weather/tide_markers.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"
#include "weather/tide_settings.h"

#include <QCoroTask>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

const LatLng kTideGalleryCentre{54.3790, 10.1640};

// The current hour in UTC: the sample curves are laid around it.
QDateTime tideGalleryHour()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime(now.date(), QTime(now.time().hour(), 0), QTimeZone::utc());
}

// A week of hourly heights from a day before now: a semidiurnal tide with a small daily inequality.
TideData tideGalleryCurve(GeoPosition position, const char *source, qint64 ageSeconds, double phase = 0.0)
{
    const QDateTime start = tideGalleryHour().addDays(-1);
    QList<TideSample> samples;
    for (int i = 0; i < 8 * 24; ++i) {
        const double t = i + phase;
        const double height = 0.12 + 0.55 * std::cos(2.0 * std::numbers::pi * t / 12.42)
                              + 0.08 * std::cos(2.0 * std::numbers::pi * t / 23.93 + 0.7);
        samples.append({start.addSecs(qint64(i) * 3600), std::round(height * 1000.0) / 1000.0});
    }
    return makeTideData(
        position, QDateTime::currentDateTime().addSecs(-ageSeconds), samples, QString::fromLatin1(source));
}

// A curve that ended yesterday: its marker shows no height.
TideData tideGalleryEndedCurve(GeoPosition position)
{
    TideData ended = tideGalleryCurve(position, kTideSourceOpenMeteo, 3 * 86400);
    ended.samples = ended.samples.mid(0, 20);
    ended.extremes = tideExtremes(ended.samples);
    return ended;
}

GeoPosition tideGalleryOffset(double north, double east)
{
    return {kTideGalleryCentre.latitude + north, kTideGalleryCentre.longitude + east};
}

QWidget *tideGalleryMap(QWidget *root)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.tides);
    layout->addWidget(bar);
    auto *map = new SlippyMapWidget(page);
    map->setInitialCamera({kTideGalleryCentre, 11.6, 0.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }
    const QList<PlannedTideMarker> points{
        {false, tideGalleryOffset(0.035, -0.09), tideGalleryCurve(tideGalleryOffset(0.035, -0.09), "openMeteo", 1800)},
        {false,
         tideGalleryOffset(-0.03, 0.07),
         tideGalleryCurve(tideGalleryOffset(-0.03, 0.07), "worldTides", 900, 5.0)},
        {true, tideGalleryOffset(0.0, 0.0), std::nullopt},
        {false, tideGalleryOffset(-0.045, -0.075), std::nullopt},
        {false, tideGalleryOffset(0.05, 0.08), tideGalleryEndedCurve(tideGalleryOffset(0.05, 0.08))},
    };
    auto *markers = new MarkerLayer();
    markers->setMarkers(tideMarkers(points, [](int) {}));
    map->addLayer(markers);
    layout->addWidget(map, 1);

    // The panel with a curve, and below it one still waiting for its curve.
    auto *panel = buildTidePanel(tideGalleryCurve(tideGalleryOffset(0.0, 0.0), "openMeteo", 600), map);
    auto *waiting = buildTidePanel(std::nullopt, map);
    showPage(root, page);
    settleMaps(root);
    panel->setGeometry(0, 12, map->width(), panel->sizeHint().height());
    waiting->setGeometry(0, 60, map->width(), waiting->sizeHint().height());
    panel->show();
    waiting->show();
    QTest::qWait(60);
    return settleMaps(root);
}

QWidget *tideGallerySheet(QWidget *root, const char *source, qint64 ageSeconds)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    AppDialog *sheet = buildTidePanelSheet(root, tideGalleryCurve({54.3217, 10.1449}, source, ageSeconds, 3.0), now);
    sheet->open();
    return sheet;
}

QWidget *tideGallerySettingsPage(QWidget *root, TideMode mode)
{
    QCoro::waitFor(TideService::setMode(mode));
    return showPage(root, new TideSourceSettings());
}

} // namespace

VELMAR_GALLERY_ENTRY("tide-panel-and-markers", [](QWidget *root) -> QWidget * {
    return tideGalleryMap(root);
});

VELMAR_GALLERY_ENTRY("tide-sheet", [](QWidget *root) -> QWidget * {
    return tideGallerySheet(root, kTideSourceOpenMeteo, 1800);
});

VELMAR_GALLERY_ENTRY("tide-sheet-old-station-curve", [](QWidget *root) -> QWidget * {
    return tideGallerySheet(root, kTideSourceWorldTides, 3 * 86400);
});

// The settings row scrolled so that the tide card stands first, with the model chosen.
VELMAR_GALLERY_ENTRY("settings-tide-card", [](QWidget *root) -> QWidget * {
    QCoro::waitFor(TideService::setMode(TideMode::openMeteo));
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    QTest::qWait(30);
    for (QWidget *card : screen->cards()) {
        if (qobject_cast<TideSettingsCard *>(card) != nullptr) {
            QScrollBar *row = screen->cardRow()->horizontalScrollBar();
            row->setValue(card->x() - SettingsScreen::kRowEndGap);
        }
    }
    return root;
});

VELMAR_GALLERY_ENTRY("tide-settings-off", [](QWidget *root) -> QWidget * {
    return tideGallerySettingsPage(root, TideMode::off);
});

VELMAR_GALLERY_ENTRY("tide-settings-worldtides", [](QWidget *root) -> QWidget * {
    return tideGallerySettingsPage(root, TideMode::worldTides);
});

} // namespace velmar::gallery
