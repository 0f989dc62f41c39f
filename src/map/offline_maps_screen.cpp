/*
 * Builds the page that lists imported offline maps as cards and lets the user import, delete or
 * re-layer them. Work that changes the catalogue runs in coroutines that write first and then go
 * through reload(), which replaces m_maps and has showMaps() build the cards afresh; cards are
 * never edited in place. Until the first read ends, m_loaded is false and the loading page stays
 * up. Texts, colours and sizes are copied into a card when it is built, so a language or style
 * change also goes through showMaps(). Each coroutine guards the screen with a QPointer, because
 * it may be destroyed while one is suspended.
 */
#include "map/offline_maps_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "map/mbtiles_management.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QString kManagerLineSeparator = QStringLiteral("   ·   ");
// Wide windows keep the cards at a readable width, centred.
constexpr int kManagerListMaxWidth = 720;

// The values are page indices of m_pages, so they must match the order in which the constructor
// adds the loading, list and empty pages.
enum ManagerPage { managerLoading = 0, managerList = 1, managerEmpty = 2 };

// Three decimals in the C locale: 54.32149 gives "54.321" whatever the user's language. The point
// never turns into a comma, so the comma between latitude and longitude in the area line stays
// unambiguous.
QString managerNumber(double value)
{
    return QString::number(value, 'f', 3);
}

// Plain text format matters because map names come from the imported data: a name such as
// "<b>North</b>" appears literally instead of being read as rich text. The label has no parent
// yet; the layout it is added to gives it one.
QLabel *managerLabel(const QString &objectName, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QColor managerAccent()
{
    // The theme may carry no valid accent, and the chosen-part and hover fills are derived from
    // this colour, so a dark blue stands in for it.
    const QColor accent = AppState::instance().colors.accent;
    return accent.isValid() ? accent : QColor(0xFF1A2E52);
}

} // namespace

// Builds the widget tree from the inside out: three pages in m_pages, those on the page
// background, that under the app bar, and the whole inside the loader overlay host. The parts are
// created without parents and get them from the layouts, which then own them through the tree.
OfflineMapsScreen::OfflineMapsScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_pages(new QStackedWidget())
    , m_list(new QWidget())
    , m_listLayout(new QVBoxLayout(m_list))
    , m_empty(new QLabel())
{
    setObjectName(QStringLiteral("offlineMapsScreen"));

    auto *loading = new QWidget();
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *progress = new QProgressBar();
    progress->setObjectName(QStringLiteral("offlineMapsProgress"));
    // Equal minimum and maximum put a QProgressBar into its busy state, since the length of the
    // read is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    loadingColumn->addWidget(progress, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("offlineMapsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#offlineMapsList { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(12, 12, 12, 12);
    // The side stretches of 1 against 100 for the list give narrow windows nearly the full width
    // to the cards. Once the list reaches its maximum of 720, the rest is shared by the two sides:
    // with 1000 to fill, roughly 140 is left on each.
    centre->addStretch(1);
    m_list->setObjectName(QStringLiteral("offlineMapsCards"));
    m_list->setMaximumWidth(kManagerListMaxWidth);
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(12);
    // Top alignment keeps a short list at its natural height at the top of the page instead of
    // spreading the cards over it.
    centre->addWidget(m_list, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(holder);
    m_pages->addWidget(scroll);

    m_empty->setObjectName(QStringLiteral("offlineMapsEmpty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    auto *emptyPage = new QWidget();
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(24, 24, 24, 24);
    emptyColumn->addWidget(m_empty, 0, Qt::AlignCenter);
    m_pages->addWidget(emptyPage);
    m_pages->setCurrentIndex(managerLoading);

    auto *body = new PageBackground();
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(m_pages);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(body, 1);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));

    // Titles and styles are set before the read begins. m_loaded is still false here, so neither
    // call builds cards.
    retranslate();
    restyle();
    // The task starts running as soon as reload() is called, so this has to come after all widgets
    // exist.
    QCoro::connect(reload(), this, [] {});
}

// Reads the cards back from the layout rather than from a separate list, so the result follows
// what showMaps() last put there. Layout items without a widget are skipped.
QList<QWidget *> OfflineMapsScreen::mapCards() const
{
    QList<QWidget *> cards;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (QWidget *card = m_listLayout->itemAt(i)->widget()) {
            cards << card;
        }
    }
    return cards;
}

QCoro::Task<> OfflineMapsScreen::reload()
{
    // The guard is a local of the coroutine and so outlives the widget. After the wait it has to
    // be tested before any member is touched.
    const QPointer<OfflineMapsScreen> self(this);
    QList<MBTilesMapData> maps = co_await MBTilesMapData::loadAll();
    if (self.isNull()) {
        co_return;
    }
    m_maps = std::move(maps);
    // Must be set before showMaps(), which would otherwise switch back to the loading page.
    m_loaded = true;
    showMaps();
}

// The import itself is done by MBTilesManagement; this screen only supplies the hook that
// refreshes its list.
QCoro::Task<> OfflineMapsScreen::importMap()
{
    const QPointer<OfflineMapsScreen> self(this);
    MBTilesImportHooks hooks;
    // The guard is tested on every call of the hook, so an import that outlasts the screen skips
    // the reload.
    hooks.reloadList = [self]() -> QCoro::Task<> {
        if (!self.isNull()) {
            co_await self->reload();
        }
    };
    co_await MBTilesManagement::import(this, hooks);
}

// Works on a copy of the record. m_maps keeps the old value until reload() has read the stored
// one, so the list does not show a choice that was never saved.
QCoro::Task<> OfflineMapsScreen::setBaseLayer(QString id, bool isBaseLayer)
{
    const QPointer<OfflineMapsScreen> self(this);
    std::optional<MBTilesMapData> record;
    for (const MBTilesMapData &map : std::as_const(m_maps)) {
        if (map.id == id) {
            record = map;
        }
    }
    // Clicking the part that is already chosen also arrives here, as does an id that has left the
    // list meanwhile. Both end without a write or a rebuild.
    if (!record.has_value() || record->isBaseLayer == isBaseLayer) {
        co_return;
    }
    record->isBaseLayer = isBaseLayer;
    co_await MBTilesMapData::save(*record);
    if (self.isNull()) {
        co_return;
    }
    co_await reload();
}

// Two waits, two checks: the screen can go away while the question is open and again while the map
// is being deleted. A deletion that has begun is not undone by closing the screen; only the reload
// is dropped.
QCoro::Task<> OfflineMapsScreen::deleteMap(QString id)
{
    const QPointer<OfflineMapsScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed =
        co_await showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    if (!confirmed || self.isNull()) {
        co_return;
    }
    co_await MBTilesMapData::deleteById(id);
    if (self.isNull()) {
        co_return;
    }
    co_await reload();
}

// Rebuilds the whole list from m_maps and picks the page to show. It can be called repeatedly,
// since the old cards are removed first.
void OfflineMapsScreen::showMaps()
{
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // takeAt() only removes the layout item; the card is still a child of m_list and would
            // stay visible until its deferred deletion. deleteLater() is used because a rebuild
            // can be the result of a click on a button inside that very card.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands over ownership of the item, which is separate from the widget it refers
        // to.
        delete item;
    }
    if (!m_loaded) {
        m_pages->setCurrentIndex(managerLoading);
        return;
    }
    for (const MBTilesMapData &map : std::as_const(m_maps)) {
        m_listLayout->addWidget(mapCard(map));
    }
    m_pages->setCurrentIndex(m_maps.isEmpty() ? managerEmpty : managerList);
}

// Builds one card from a record: name with delete button, facts, area, optional source, and then
// either a note for vector charts or the base/overlay choice. Everything is copied from the
// record, so the card keeps no reference into m_maps.
QWidget *OfflineMapsScreen::mapCard(const MBTilesMapData &map)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    const TextStyle body = textStyleBody();
    const TextStyle bold = textStyleBodyBold();

    auto *card = new QFrame();
    card->setObjectName(QStringLiteral("offlineMapCard"));
    card->setProperty("mapId", map.id);
    // The vertical Maximum policy stops a card from growing beyond its size hint.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 10, 8, 14);
    column->setSpacing(6);

    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto *name = managerLabel(QStringLiteral("offlineMapName"), map.name);
    titleRow->addWidget(name, 1);
    auto *remove = new QToolButton();
    remove->setObjectName(QStringLiteral("offlineMapDelete"));
    const int iconSize = qRound(22 * iconScale());
    remove->setIcon(mdiIcon(u"deleteOutline", text, iconSize));
    remove->setIconSize(QSize(iconSize, iconSize));
    // The button is 18 larger than its icon, and the style below rounds it by half its side: at an
    // icon scale of 1 that is a 40 px square with radius 20, so the hover fill is a circle.
    remove->setFixedSize(iconSize + 18, iconSize + 18);
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setToolTip(texts.deleteEntry);
    remove->setAccessibleName(texts.deleteEntry);
    // The id is captured by value, because the record behind `map` is replaced by the next reload.
    connect(remove, &QToolButton::clicked, this, [this, id = map.id] {
        QCoro::connect(deleteMap(id), this, [] {});
    });
    titleRow->addWidget(remove, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    // With zoom levels 5 to 12 and format "png", the part after the size reads "5–12", the
    // separator and "PNG".
    const QString facts = texts.size + QStringLiteral(": ") + formatByteSize(map.sizeBytes) + kManagerLineSeparator
                          + texts.zoom + QStringLiteral(": ")
                          + QStringLiteral("%1–%2").arg(map.minZoom).arg(map.maxZoom) + kManagerLineSeparator
                          + map.format.toUpper();
    column->addWidget(managerLabel(QStringLiteral("offlineMapFacts"), facts));
    const QString area = texts.area + QStringLiteral(": ") + managerNumber(map.minLat) + QStringLiteral(",")
                         + managerNumber(map.minLng) + QStringLiteral(" → ") + managerNumber(map.maxLat)
                         + QStringLiteral(",") + managerNumber(map.maxLng);
    column->addWidget(managerLabel(QStringLiteral("offlineMapArea"), area));
    // The source line is left out when there is no attribution; a long one is held to two lines by
    // the eliding label.
    if (!map.attribution.isEmpty()) {
        auto *source = new ElidedLabel();
        source->setObjectName(QStringLiteral("offlineMapSource"));
        source->setMaxLines(2);
        source->setFullText(texts.source + QStringLiteral(": ") + map.attribution);
        column->addWidget(source);
    }
    column->addSpacing(4);

    const QColor accent = managerAccent();
    // Only raster maps get the layer choice. For "pbf" maps TileLayers::tileLayerSetMBTiles() sets
    // up a vector chart and does not look at isBaseLayer.
    if (map.format == QLatin1String("pbf")) {
        auto *vector = new QWidget();
        vector->setObjectName(QStringLiteral("offlineMapVectorNote"));
        auto *row = new QHBoxLayout(vector);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *icon = new QLabel();
        icon->setPixmap(mdiPixmap(u"vectorPolyline", text, qRound(20 * iconScale())));
        row->addWidget(icon);
        row->addWidget(managerLabel(QStringLiteral("offlineMapVectorText"), texts.vectorChartS52Style), 1);
        column->addWidget(vector);
    } else {
        // Two parts in one rounded outline; the chosen part is filled.
        auto *segments = new QFrame();
        segments->setObjectName(QStringLiteral("offlineMapLayerChoice"));
        segments->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(segments);
        row->setContentsMargins(3, 3, 3, 3);
        row->setSpacing(2);
        auto *group = new QButtonGroup(segments);
        // Exclusive buttons cannot be unchecked by clicking them again, so one part stays chosen.
        group->setExclusive(true);

        const struct {
            const char *objectName;
            QString label;
            bool base;
        } parts[] = {{"offlineMapAsBase", texts.asBase, true}, {"offlineMapAsOverlay", texts.asOverlay, false}};

        for (const auto &part : parts) {
            auto *button = new QPushButton(part.label);
            button->setObjectName(QString::fromLatin1(part.objectName));
            button->setCheckable(true);
            // Exactly one part matches isBaseLayer. Setting the state here does not emit
            // clicked(), so building a card stores nothing.
            button->setChecked(map.isBaseLayer == part.base);
            button->setAutoDefault(false);
            button->setCursor(Qt::PointingHandCursor);
            if (button->isChecked()) {
                // The tick is set only while building; after a click it moves to the other part
                // when the reload rebuilds the card.
                button->setIcon(materialIcon(u"check", text, 18));
            }
            group->addButton(button);
            connect(button, &QPushButton::clicked, this, [this, id = map.id, base = part.base] {
                QCoro::connect(setBaseLayer(id, base), this, [] {});
            });
            row->addWidget(button);
        }
        // The checked:hover rule follows the hover rule so that pointing at the chosen part keeps
        // its stronger fill.
        segments->setStyleSheet(
            QStringLiteral("QFrame#offlineMapLayerChoice { background: transparent; border: 1px solid %1;"
                           " border-radius: 19px; }"
                           "QPushButton { %2 color: %3; background: transparent; border: none; border-radius: 15px;"
                           " padding: 6px 14px; min-height: 18px; }"
                           "QPushButton:checked { background: %4; }"
                           "QPushButton:hover { background: %5; }"
                           "QPushButton:checked:hover { background: %4; }"
                           "QPushButton:focus { border: 2px solid %6; }")
                .arg(cssRgba(withAlpha(text, 110)),
                     body.css(),
                     cssRgba(text),
                     cssRgba(withAlpha(accent, 80)),
                     cssRgba(withAlpha(accent, 35)),
                     cssRgba(withAlpha(text, 170))));
        auto *line = new QHBoxLayout();
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(segments);
        line->addStretch(1);
        column->addLayout(line);
    }

    const AppColors &colors = AppState::instance().colors;
    const QColor surface = colors.surface.isValid() ? colors.surface : themeBackgroundColor();
    // The four-argument arg() fills %1 to %4; each later call fills the lowest number left, so the
    // chained calls must stay in the order font size, radius, hover colour.
    card->setStyleSheet(QStringLiteral("QFrame#offlineMapCard { background: %1; border: 1px solid %2;"
                                       " border-radius: 12px; }"
                                       "QLabel { %3 background: transparent; border: none; }"
                                       "QLabel#offlineMapName { %4 font-size: %5px; }"
                                       "QToolButton#offlineMapDelete { border: none; border-radius: %6px;"
                                       " background: transparent; }"
                                       "QToolButton#offlineMapDelete:hover, QToolButton#offlineMapDelete:focus"
                                       " { background: %7; }")
                            .arg(cssRgba(surface), cssRgba(withAlpha(text, 30)), body.css(), bold.css())
                            .arg(17 * fontScale(), 0, 'f', 1)
                            .arg((iconSize + 18) / 2)
                            .arg(cssRgba(withAlpha(text, 30))));
    return card;
}

// Also serves as the first fill of the bar and the empty page. Cards hold copies of the texts, so
// once maps are loaded they are rebuilt as well.
void OfflineMapsScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.offlineMaps);
    AppBarAction import;
    import.icon = QStringLiteral("mdi:fileImportOutline");
    import.label = texts.importMap;
    import.onPressed = [self = QPointer<OfflineMapsScreen>(this)] {
        if (!self.isNull()) {
            QCoro::connect(self->importMap(), self.data(), []{});
}
}; // namespace velmar

m_appBar->setActions(fitAppBarActions({import}, this, {new HelpButton(HelpTopic::settingsMaps)}));
m_empty->setText(texts.noMapsImportedYet);
if (m_loaded) {
    showMaps();
}
}

// The cards compute their colours and scaled sizes in mapCard(), so they are rebuilt rather than
// restyled one by one.
void OfflineMapsScreen::restyle()
{
    m_appBar->restyle();
    m_empty->setStyleSheet(QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                               .arg(textStyleBody().css(), cssRgba(withAlpha(themeTextColor(), 170))));
    if (m_loaded) {
        showMaps();
    }
}

void OfflineMapsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt sends this event to widgets when a translator is installed or removed. retranslate()
    // reaches the cards too, so nothing else needs refreshing here.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void OfflineMapsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event arrives every time the screen is shown, not just once, so this call is repeated
    // over the screen's life.
    followRebuilds(this, m_rebuildConnected, &OfflineMapsScreen::restyle);
}

} // namespace velmar
