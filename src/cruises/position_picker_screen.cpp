/*
 * Lets the user pick a geographic position on a map and hands it to a waiting coroutine.
 * pickPositionOnMap pushes the page and suspends; a tap writes the mark, confirming reads it, and
 * the position travels back through the navigator in a QVariant. The optional m_marked is the one
 * source of the pin: the marker layer is refilled from it after a change and not edited on its
 * own. Icons and texts that depend on language or theme are set in restyle, which must be able to
 * run again at a later time.
 */
#include "cruises/position_picker_screen.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "map/base_map_layers.h"
#include "platform/map/marker_layer.h"
#include "platform/map/marker_painting.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Used both for drawing the glyphs and as the icon size of the buttons, so that the two agree; it
// has to fit into the 48 pixel buttons.
constexpr int kPickerIconSize = 30;

LatLng pickerLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

} // namespace

PositionPickerScreen::PositionPickerScreen(GeoPosition centre,
                                           std::optional<GeoPosition> marked,
                                           QString title,
                                           QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_marked(marked)
    , m_appBar(new AppBar())
    , m_confirm(new QToolButton())
    , m_help(new HelpButton(HelpTopic::cruisesData))
    , m_map(new SlippyMapWidget())
    , m_markers(new MarkerLayer())
{
    setObjectName(QStringLiteral("positionPickerScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_map, 1);

    // Back closes the page with nothing: the app bar does that itself.
    m_appBar->setBackVisible(true);
    auto *titleLabel = new QLabel(m_title);
    titleLabel->setObjectName(QStringLiteral("positionPickerTitle"));
    // The title comes from the caller; plain text keeps a QLabel from reading markup into it.
    titleLabel->setTextFormat(Qt::PlainText);
    // Ignoring the width hint lets a long title be squeezed instead of widening the page.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_appBar->setTitleWidget(titleLabel);
    m_confirm->setObjectName(QStringLiteral("positionPickerConfirm"));
    m_confirm->setAutoRaise(true);
    m_confirm->setFixedSize(48, 48);
    m_help->setFixedSize(48, 48);
    m_appBar->setActions({m_confirm, m_help});
    connect(m_confirm, &QToolButton::clicked, this, &PositionPickerScreen::confirm);

    m_map->setObjectName(QStringLiteral("positionPickerMap"));
    // Without a limit the map keeps its own zoom range.
    if (const std::optional<BaseMapZoomLimit> limit = baseMapZoomLimit()) {
        m_map->setZoomRange(limit->minZoom, limit->maxZoom);
    }
    m_map->setInitialCamera({pickerLatLng(centre), kInitialZoom, 0.0});
    for (MapLayer *layer : createBaseMapLayers()) {
        m_map->addLayer(layer);
    }
    // Added after the base layers so that the pin lies above them.
    m_map->addLayer(m_markers);
    connect(m_map, &SlippyMapWidget::tapped, this, [this](const LatLng &position, const QPointF &) {
        mark({position.latitude, position.longitude});
    });

    // These two come last: restyle finds the title label through the app bar, so the label must
    // already have been set there.
    rebuildMarker();
    restyle();
}

PositionPickerScreen::~PositionPickerScreen() = default;

GeoPosition PositionPickerScreen::confirmedPosition() const
{
    // The mark wins even after the map was moved: marked at 43.5/16.4 and panned to 44.0/15.0, the
    // answer is still 43.5/16.4.
    if (m_marked.has_value()) {
        return *m_marked;
    }
    const LatLng centre = m_map->camera().center;
    return {centre.latitude, centre.longitude};
}

void PositionPickerScreen::confirm()
{
    const GeoPosition position = confirmedPosition();
    // Without a navigator around the page nothing happens and the page stays open.
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant::fromValue(position));
    }
}

void PositionPickerScreen::mark(const GeoPosition &position)
{
    m_marked = position;
    rebuildMarker();
}

void PositionPickerScreen::rebuildMarker()
{
    // With no mark the list stays empty, and handing it over clears the layer.
    QList<MapMarker> markers;
    if (m_marked.has_value()) {
        MapMarker pin;
        pin.key = QStringLiteral("positionPickerPin");
        pin.position = pickerLatLng(*m_marked);
        pin.size = QSizeF(kPinSize, kPinSize);
        // The pin stands on the point: its tip at the bottom of the box.
        pin.alignment = MapMarkerAlignment::bottomCenter;
        // A tap on the pin belongs to the map beneath, so the mark can be shifted by less than the
        // size of the pin.
        pin.ignoresTaps = true;
        const QColor red = swatches::red().shade(700);
        // The colour is captured by value because the layer paints after this method has returned.
        pin.paint = [red](QPainter &painter, const QSizeF &size, qint64) {
            mapPaintGlyph(painter,
                          MapIconFont::material,
                          u"location_on",
                          red,
                          kPinSize,
                          QPointF(size.width() / 2.0, size.height() / 2.0));
        };
        markers.append(std::move(pin));
    }
    m_markers->setMarkers(std::move(markers));
}

void PositionPickerScreen::restyle()
{
    m_appBar->restyle();
    QToolButton *back = m_appBar->backButton();
    back->setIcon(materialIcon(u"arrow_back", QColor(Qt::white), kPickerIconSize));
    back->setIconSize(QSize(kPickerIconSize, kPickerIconSize));
    m_confirm->setIcon(materialIcon(u"check", QColor(Qt::white), kPickerIconSize));
    m_confirm->setIconSize(QSize(kPickerIconSize, kPickerIconSize));
    m_help->setIcon(materialIcon(u"help_outline", QColor(Qt::white), kPickerIconSize));
    m_help->setIconSize(QSize(kPickerIconSize, kPickerIconSize));
    const QString okText = AppState::instance().texts.okPick;
    m_confirm->setToolTip(okText);
    m_confirm->setAccessibleName(okText);
    if (auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("positionPickerTitle"))) {
        title->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    }
}

void PositionPickerScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        restyle();
    }
}

void PositionPickerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown more than once, so the connected flag lives in the page and not in this
    // call.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

QCoro::Task<std::optional<GeoPosition>>
pickPositionOnMap(QWidget *context, GeoPosition centre, std::optional<GeoPosition> marked, QString title)
{
    auto *page = new PositionPickerScreen(centre, marked, std::move(title));
    const QVariant result = co_await pushPage(context, page);
    // Going back leaves a result that holds no GeoPosition; the check keeps it from being read as
    // the position 0/0.
    if (!result.canConvert<GeoPosition>()) {
        co_return std::nullopt;
    }
    co_return result.value<GeoPosition>();
}

} // namespace velmar
