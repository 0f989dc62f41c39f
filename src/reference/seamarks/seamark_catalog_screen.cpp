/*
 * Shows the seamark reference: one tab per catalogue category plus a tab of chart symbols, a
 * search over both catalogues, and a photo identification that leads to a catalogue entry. The
 * first show event starts the loading of both catalogues; until that succeeds the body shows a
 * spinner, and afterwards the pages are built from the loaded entries. Searching, loading and
 * offline mode are kept as flags that updateBody() turns into the visible body, while restyle()
 * renews texts and colours of the frame around the pages. Built pages carry their texts and
 * colours with them, so a change of either needs buildPages() again. Pages of other areas are
 * opened through factories that installSeamarkCatalogJoins() fills in, and a button whose factory
 * is empty at construction is left out.
 */
#include "reference/seamarks/seamark_catalog_screen.h"

#include "ai/ai_client.h"
#include "ai/ai_seamark_identification.h"
#include "ai/identification_result_card.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/page_background.h"
#include "cruises/cruise_hub_joins.h"
#include "map/full_screen_navigation_map_screen.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "reference/int1/int1_screens.h"
#include "reference/int1/int1_widgets.h"
#include "reference/lights/ui/light_character_identifier.h"
#include "reference/lights/ui/nearby_lights_screen.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "reference/seamarks/seamark_graphic.h"
#include "reference/seamarks/sound_signal_identifier.h"
#include "utils/color_utils.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace velmar
{
namespace
{

constexpr int kSeamarkActionIconSize = 26;
constexpr int kSeamarkTileGraphicSide = 56;
constexpr int kSeamarkPhotoButtonMargin = 16;

// An invalid colour in the app state means none is set; white then stands in, so icons and texts
// of the bar get a usable colour.
QColor seamarkBarForeground()
{
    const QColor foreground = AppState::instance().colors.appBarForeground;
    return foreground.isValid() ? foreground : QColor(Qt::white);
}

QColor seamarkBarBackground()
{
    const QColor primary = AppState::instance().colors.primary;
    return primary.isValid() ? primary : QColor(0xFF1A2E52);
}

// The accent of the page's buttons and its readable text colour (the accent is light in the dark theme).
QColor seamarkButtonColor()
{
    return themeAccentColor();
}

// The lightness is HSL, the mean of the largest and smallest channel. For #1A2E52 that is (82 +
// 26) / 2 = 54 of 255, about 0.21, which gives white text; a pale accent such as #90CAF9 has (249
// + 144) / 2 = 196.5, about 0.77, which gives dark text.
QColor seamarkOnButtonColor()
{
    return seamarkButtonColor().lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
}

QString seamarkLabelCss(const TextStyle &style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

// The order must match seamarkCategories() with the chart symbols last, since buildPages() adds
// the pages in that order and a tab finds its page by index alone: index 3 is the light characters
// both here and among the pages. The index isn't checked and has to lie within 0 to kTabCount - 1.
// The text is read at the call, so after a language change restyle() asks again.
QString seamarkTabText(int index)
{
    const AppTexts &texts = AppState::instance().texts;
    const QString names[SeamarkCatalogScreen::kTabCount]{texts.lateral,
                                                         texts.cardinal,
                                                         texts.otherMarks,
                                                         texts.lightCharacters,
                                                         texts.soundSignals,
                                                         texts.navigationLights,
                                                         texts.dayShapes,
                                                         texts.chartSymbols};
    return names[index];
}

// A 26 px icon in a 48 px square leaves 11 px of touch area on each side. Icon and tooltip are
// missing here because they depend on theme, language and search state; restyle() sets them.
QToolButton *seamarkBarButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kSeamarkActionIconSize, kSeamarkActionIconSize));
    return button;
}

// A full-width button of a tab page in the app's main colour.
QPushButton *seamarkWideButton(const QString &objectName, const QIcon &icon, const QString &label)
{
    auto *button = new QPushButton(icon, label);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(22, 22));
    // Colours and font go into the style sheet as fixed values, so a button made here keeps the
    // theme it was built in until its page is built again.
    const QColor main = seamarkButtonColor();
    TextStyle style = textStyleBodyBold();
    style.color = seamarkOnButtonColor();
    button->setStyleSheet(
        QStringLiteral("QPushButton { %1 background: %2; border: none; border-radius: 12px; padding: 10px 16px; }"
                       "QPushButton:hover, QPushButton:focus { background: %3; }")
            .arg(style.css(), cssRgba(main), cssRgba(main.lighter(115))));
    return button;
}

// A scrolling column on the page background; the rows go into the returned layout.
QScrollArea *seamarkScrollColumn(const QString &objectName, QVBoxLayout *&column)
{
    auto *scroll = new QScrollArea();
    scroll->setObjectName(objectName);
    // The content follows the width of the viewport; with the horizontal bar switched off, rows
    // have to fit that width, which is why the tiles use labels that shorten their text.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *content = new QWidget();
    content->setObjectName(objectName + QStringLiteral("Content"));
    // QScrollArea::setWidget() turns on the automatic background fill of its widget. This rule
    // keeps the content transparent, and the id selector stops it from reaching the tiles inside.
    content->setStyleSheet(QStringLiteral("QWidget#%1Content { background: transparent; }").arg(objectName));
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(content);
    // Room at the bottom so that the floating button never covers the last tile.
    outer->setContentsMargins(12, 8, 12, 88);
    // Rows get a layout of their own inside the outer one, so that clearSeamarkColumn() can empty
    // it without removing the margins or the stretch that keeps a short list at the top. The
    // pointer handed back belongs to the content widget and dies with the scroll area.
    column = new QVBoxLayout();
    column->setSpacing(8);
    outer->addLayout(column);
    outer->addStretch(1);
    return scroll;
}

// Empties the layout but keeps it for refilling. takeAt() hands over the layout item, which is
// deleted at once, while the widget belongs to its parent and has to be released separately.
void clearSeamarkColumn(QVBoxLayout *column)
{
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // The old widget leaves the content immediately, so it is no longer among the children
            // when the new rows arrive. Deletion waits for the event loop, because the widget may
            // still be handling the event that led here.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// One catalogue entry as a card: its picture, its name in bold, its light character, a chevron.
Int1Card *seamarkEntryTile(const SeamarkCatalogEntry &entry, std::function<void()> onTap)
{
    auto *tile = new Int1Card(std::move(onTap));
    tile->setObjectName(QStringLiteral("seamarkEntryTile"));
    tile->setProperty("entryId", entry.id);
    tile->setAccessibleName(entry.name);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    // The symbols are drawn for a white ground, in the dark theme as well.
    auto *box = new QFrame();
    box->setObjectName(QStringLiteral("seamarkEntryTileBox"));
    box->setFixedSize(kSeamarkTileGraphicSide, kSeamarkTileGraphicSide);
    box->setStyleSheet(QStringLiteral("QFrame#seamarkEntryTileBox { background: #FFFFFF; border-radius: 8px; }"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // The picture description is shared with the entry and not copied, so the painter sees the
    // same object for the same loaded entry.
    auto *graphic = new SeamarkGraphic(entry.graphic, kSeamarkTileGraphicSide);
    graphic->setFixedSize(kSeamarkTileGraphicSide, kSeamarkTileGraphicSide);
    boxLayout->addWidget(graphic);
    row->addWidget(box);
    auto *lines = new QVBoxLayout();
    lines->setSpacing(2);
    const QColor text = themeTextColor();
    auto *name = new ElidedLabel();
    name->setObjectName(QStringLiteral("seamarkEntryTileName"));
    name->setFullText(entry.name);
    name->setStyleSheet(seamarkLabelCss(TextStyle{text, 14 * fontScale(), 700}));
    lines->addWidget(name);
    // Entries without a light character get no second line, and the name is then centred beside
    // the picture instead of standing above an empty label.
    if (!entry.lightCharacter.isEmpty()) {
        auto *light = new ElidedLabel();
        light->setObjectName(QStringLiteral("seamarkEntryTileLight"));
        light->setFullText(entry.lightCharacter);
        light->setStyleSheet(seamarkLabelCss(TextStyle{withAlpha(text, 190), 13 * fontScale()}));
        lines->addWidget(light);
    }
    // The stretch gives the text the width left between picture and chevron, which keeps the
    // chevrons in line at the right edge.
    row->addLayout(lines, 1);
    row->addWidget(int1Chevron());
    return tile;
}

} // namespace

// The one set of factories for the whole process, created on first use. Callers get a reference to
// it, so an assignment made through one call is seen by the next.
SeamarkIdentifierJoins &seamarkIdentifierJoins()
{
    static SeamarkIdentifierJoins joins;
    return joins;
}

// Opening the search field isn't enough: a query of blanks counts as empty, so the tabs stay
// visible until the first other character is typed.
bool seamarkSearchActive(bool searching, const QString &query)
{
    return searching && !query.trimmed().isEmpty();
}

// Matches parts of words without regard to case, and keeps the order of each catalogue. A blank
// query gives no matches rather than the whole catalogue. Behaviour and mnemonic texts aren't
// searched, so a word found only there gives no hit.
SeamarkSearchMatches searchSeamarkReference(const QString &query)
{
    SeamarkSearchMatches matches;
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return matches;
    }
    for (const SeamarkCatalogEntry &entry : seamarkCatalogEntries()) {
        if (entry.name.toLower().contains(q) || entry.description.toLower().contains(q)
            || entry.lightCharacter.toLower().contains(q)) {
            matches.entries.append(entry);
        }
    }
    // Symbol ids are compared with the blanks taken out of the query, so that a number typed with
    // a gap still matches: "P 12" looks for "p12" in the id but for "p 12" in the text and the
    // international designation.
    QString q2 = q;
    q2.remove(QRegularExpression(QStringLiteral("\\s")));
    if (q2.isEmpty()) {
        return matches;
    }
    for (const Int1Symbol &symbol : int1Symbols()) {
        if (symbol.id.toLower().contains(q2) || symbol.text.toLower().contains(q)
            || symbol.intDesignation.toLower().contains(q)) {
            matches.symbols.append(symbol);
        }
    }
    return matches;
}

SeamarkCatalogScreen::SeamarkCatalogScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_titleStack(new QStackedWidget())
    , m_title(new QLabel())
    , m_field(new QLineEdit())
    , m_searchButton(seamarkBarButton(QStringLiteral("seamarkSearchButton")))
    , m_help(new HelpButton(HelpTopic::seaLightSoundSigns))
    , m_tabs(new QTabBar())
    , m_bodyHost(new PageBackground())
    , m_body(new QStackedWidget())
    , m_loading(new QWidget())
    , m_pages(new QStackedWidget())
    , m_results(nullptr)
    , m_resultsColumn(nullptr)
    , m_photoButton(new QPushButton())
{
    setObjectName(QStringLiteral("seamarkCatalogScreen"));
    // Read before any page exists, because the lateral page takes both its checked button and its
    // filter from this value.
    m_region = storedSeamarkIalaRegion();

    m_appBar->setBackVisible(true);
    m_title->setObjectName(QStringLiteral("seamarkCatalogTitle"));
    m_field->setObjectName(QStringLiteral("seamarkSearchField"));
    m_field->setFrame(false);
    m_titleStack->addWidget(m_title);
    m_titleStack->addWidget(m_field);
    m_titleStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    m_appBar->setTitleWidget(m_titleStack);
    QList<QWidget *> actions;
    // Decided once, at construction: a factory that is set later doesn't add the button to a
    // screen that already exists. restyle() therefore checks the pointer before using it.
    if (seamarkIdentifierJoins().createNearbyLights) {
        m_nearbyButton = seamarkBarButton(QStringLiteral("seamarkNearbyLightsButton"));
        connect(m_nearbyButton, &QToolButton::clicked, this, [this] {
            if (const auto &create = seamarkIdentifierJoins().createNearbyLights) {
                openPage(create());
            }
        });
        actions << m_nearbyButton;
    }
    actions << m_searchButton << m_help;
    m_appBar->setActions(actions);
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        toggleSearch();
    });
    // Each change of the text runs the search again through updateBody(). toggleSearch() blocks
    // this signal while it clears the field.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        updateBody();
    });

    m_tabs->setObjectName(QStringLiteral("seamarkCatalogTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setAutoFillBackground(true);
    for (int index = 0; index < kTabCount; ++index) {
        m_tabs->addTab(seamarkTabText(index));
    }
    m_tabs->setCurrentIndex(0);
    // The connection runs one way, from tabs to pages. While the catalogues load there are no
    // pages and the index has no effect, but the tab bar keeps it: a user who picks tab 3 during
    // loading gets page 3, because buildPages() reads the index from the bar.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_tabs);
    column->addWidget(m_bodyHost, 1);
    auto *hostLayout = new QVBoxLayout(m_bodyHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(m_body);
    // The host's own size decides where the photo button stands, and it also changes without the
    // screen being resized, for instance when updateBody() hides the tabs. Watching the host
    // covers both cases.
    m_bodyHost->installEventFilter(this);

    m_loading->setObjectName(QStringLiteral("seamarkCatalogLoading"));
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new Spinner(40, 4), 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);
    m_pages->setObjectName(QStringLiteral("seamarkCatalogPages"));
    m_body->addWidget(m_pages);
    // The result list is made here and not in the initialiser list because the call also fills in
    // m_resultsColumn.
    m_results = seamarkScrollColumn(QStringLiteral("seamarkSearchResults"), m_resultsColumn);
    m_body->addWidget(m_results);
    m_body->setCurrentWidget(m_loading);

    m_photoButton->setObjectName(QStringLiteral("seamarkPhotoButton"));
    // The button is a child of the host but in no layout, so it floats over the body;
    // placePhotoButton() has to set its geometry by hand.
    m_photoButton->setParent(m_bodyHost);
    m_photoButton->setCursor(Qt::PointingHandCursor);
    m_photoButton->setIconSize(QSize(22, 22));
    connect(m_photoButton, &QPushButton::clicked, this, [this] {
        startDetached(startAiIdentification());
    });

    restyle();
    updateBody();
}

// Gives null until the first successful load, and also for an index that has no page.
QWidget *SeamarkCatalogScreen::tabPage(int index) const
{
    return m_loaded ? m_pages->widget(index) : nullptr;
}

QWidget *SeamarkCatalogScreen::shownBody() const
{
    return m_body->currentWidget();
}

// Runs for the first load and again after a language change. The widget may be destroyed during
// any wait, so `self` is checked after the waits and before members are touched. A failure is
// reported and then closes the screen, on a reload as well.
QCoro::Task<> SeamarkCatalogScreen::load()
{
    QPointer<SeamarkCatalogScreen> self(this);
    // The exception is carried out of the handlers because C++ allows no co_await inside a catch
    // block, and the dialog below has to be awaited.
    std::exception_ptr failure;
    // Both loads run at once; each is awaited so that neither is left running unheard.
    auto seamarks = loadSeamarkCatalog();
    auto symbols = loadInt1Catalog();
    try {
        co_await std::move(seamarks);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(symbols);
    } catch (...) {
        // When both loads fail, the first failure is kept and the second is dropped, so one load
        // attempt leads to one log line and one dialog.
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        AppState::instance().logger().error(QStringLiteral("SeamarkCatalogScreen - load: ") + errorText(failure));
        const AppTexts &texts = AppState::instance().texts;
        auto notice = showInfoDialog(this, texts.catalogueCouldNotBeLoaded, texts.seamarksAndSignals);
        co_await std::move(notice);
        if (!self) {
            co_return;
        }
        // A screen that stands in a navigator has to be taken off its stack; outside of one it is
        // a window of its own and is simply closed.
        if (Navigator *navigator = Navigator::of(self)) {
            navigator->remove(self);
        } else {
            self->close();
        }
        co_return;
    }
    // Must be set before updateBody(), which otherwise goes on showing the spinner.
    m_loaded = true;
    buildPages();
    updateBody();
}

// Replaces all pages with new ones in the current language, theme and region. It needs loaded
// catalogues, since the tiles are made from their entries.
void SeamarkCatalogScreen::buildPages()
{
    // Taken from the tab bar, because emptying and refilling the stack moves the stack's own index
    // while the bar keeps the user's choice.
    const int current = m_tabs->currentIndex();
    while (m_pages->count() > 0) {
        QWidget *page = m_pages->widget(0);
        // removeWidget() takes the page out of the stack but doesn't delete it, hence the explicit
        // deletion after it.
        m_pages->removeWidget(page);
        page->deleteLater();
    }
    // Both pointers lead into the lateral page that is about to be deleted. Cleared here, they
    // make fillLateralList() and chooseRegion() skip their work until buildCategoryPage() sets
    // them again.
    m_lateralColumn = nullptr;
    m_regionGroup = nullptr;
    for (SeamarkCategory category : seamarkCategories()) {
        m_pages->addWidget(buildCategoryPage(category));
    }
    m_pages->addWidget(buildChartSymbolsPage());
    m_pages->setCurrentIndex(current < 0 ? 0 : current);
}

// Builds one page from top to bottom: an identify button for light characters or sound signals,
// the region switch for lateral marks, then the list of entries. The lateral list is filled by
// fillLateralList(), so that a change of region can refill it without building the page again.
QWidget *SeamarkCatalogScreen::buildCategoryPage(SeamarkCategory category)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor onMain = seamarkOnButtonColor();
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("seamarkCategoryPage"));
    page->setProperty("category", seamarkCategoryName(category));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<SeamarkCatalogScreen> self(this);

    std::function<QWidget *()> identifier;
    QPushButton *button = nullptr;
    if (category == SeamarkCategory::lightCharacters && seamarkIdentifierJoins().createLightIdentifier) {
        button = seamarkWideButton(QStringLiteral("seamarkIdentifyLightButton"),
                                   mdiIcon(u"lighthouse", onMain, 22),
                                   texts.identifyAnObservedCharacter);
        // The factory is looked up again at the click instead of being copied, so the handler
        // follows a later change and does nothing if the factory has been emptied.
        connect(button, &QPushButton::clicked, this, [self] {
            if (self && seamarkIdentifierJoins().createLightIdentifier) {
                self->openPage(seamarkIdentifierJoins().createLightIdentifier());
            }
        });
    } else if (category == SeamarkCategory::soundSignals && seamarkIdentifierJoins().createSoundIdentifier) {
        button = seamarkWideButton(QStringLiteral("seamarkIdentifySoundButton"),
                                   materialIcon(u"hearing", onMain, 22),
                                   texts.identifyAHeardSignal);
        connect(button, &QPushButton::clicked, this, [self] {
            if (self && seamarkIdentifierJoins().createSoundIdentifier) {
                self->openPage(seamarkIdentifierJoins().createSoundIdentifier());
            }
        });
    }
    if (button != nullptr) {
        auto *holder = new QHBoxLayout();
        holder->setContentsMargins(12, 12, 12, 4);
        holder->addWidget(button);
        column->addLayout(holder);
    }

    if (category == SeamarkCategory::lateral) {
        auto *regionRow = new QHBoxLayout();
        regionRow->setContentsMargins(12, 12, 12, 4);
        regionRow->setSpacing(8);
        regionRow->addStretch(1);
        auto *label = new QLabel(texts.ialaRegion + QStringLiteral(": "));
        label->setObjectName(QStringLiteral("seamarkRegionLabel"));
        label->setStyleSheet(seamarkLabelCss(TextStyle{themeTextColor(), 14 * fontScale(), 600}));
        regionRow->addWidget(label);
        // The group belongs to the page and goes with it, which is why buildPages() clears
        // m_regionGroup.
        m_regionGroup = new QButtonGroup(page);
        m_regionGroup->setExclusive(true);
        const QColor accent = seamarkButtonColor();
        const QColor text = themeTextColor();
        const QString segmentCss =
            QStringLiteral("QPushButton { %1 background: transparent; border: 1px solid %2; padding: 0px 22px; }"
                           "QPushButton:checked { color: %3; background: %4; border-color: %4; }"
                           "QPushButton:hover:!checked { background: %5; }")
                .arg(TextStyle{text, 14 * fontScale(), 600}.css(),
                     cssRgba(withAlpha(text, 110)),
                     cssRgba(onMain),
                     cssRgba(accent),
                     cssRgba(withAlpha(text, 20)));

        const struct {
            SeamarkRegion region;
            const char *label;
            const char *corners;
        } segments[]{
            {SeamarkRegion::a,
             "A",
             "border-top-left-radius: 16px; border-bottom-left-radius: 16px; border-right: none;"},
            {SeamarkRegion::b, "B", "border-top-right-radius: 16px; border-bottom-right-radius: 16px;"},
        };

        for (const auto &segment : segments) {
            auto *choice = new QPushButton(QString::fromLatin1(segment.label));
            choice->setObjectName(QStringLiteral("seamarkRegion") + QString::fromLatin1(segment.label));
            choice->setCheckable(true);
            choice->setFixedHeight(34);
            choice->setChecked(m_region == segment.region);
            choice->setCursor(Qt::PointingHandCursor);
            // The corner rule comes last so that it adds to the shared rules. The left segment
            // drops its right border because the two buttons touch, and one line between them is
            // enough.
            choice->setStyleSheet(segmentCss
                                  + QStringLiteral("QPushButton { %1 }").arg(QLatin1String(segment.corners)));
            m_regionGroup->addButton(choice);
            regionRow->addWidget(choice);
            const SeamarkRegion region = segment.region;
            // Connected to clicked and not toggled: setChecked() emits no clicked, so
            // chooseRegion() can set the buttons without calling itself. The region is copied
            // because the handler outlives the local segment table.
            connect(choice, &QPushButton::clicked, this, [self, region] {
                if (self) {
                    self->chooseRegion(region);
                }
            });
        }
        // Without a gap the two buttons read as one switch with rounded outer ends.
        regionRow->setSpacing(0);
        regionRow->addStretch(1);
        column->addLayout(regionRow);
    }

    QVBoxLayout *list = nullptr;
    column->addWidget(seamarkScrollColumn(QStringLiteral("seamarkCategoryList"), list), 1);
    if (category == SeamarkCategory::lateral) {
        m_lateralColumn = list;
        fillLateralList();
    } else {
        // The handler keeps its own copy of the entry. The list looped over is a temporary, and
        // the loaded catalogue may be replaced while the tile still exists.
        for (const SeamarkCatalogEntry &entry : seamarkEntriesOfCategory(category)) {
            list->addWidget(seamarkEntryTile(entry, [self, entry] {
                if (self) {
                    self->openPage(new SeamarkEntrySheet(entry));
                }
            }));
        }
    }
    return page;
}

// Shows the lateral marks of the chosen region together with those that hold in both. Does nothing
// while no lateral page exists; otherwise the old tiles are removed first, so repeated calls don't
// add up.
void SeamarkCatalogScreen::fillLateralList()
{
    if (m_lateralColumn == nullptr) {
        return;
    }
    clearSeamarkColumn(m_lateralColumn);
    QPointer<SeamarkCatalogScreen> self(this);
    for (const SeamarkCatalogEntry &entry : seamarkEntriesOfCategory(SeamarkCategory::lateral, m_region)) {
        m_lateralColumn->addWidget(seamarkEntryTile(entry, [self, entry] {
            if (self) {
                self->openPage(new SeamarkEntrySheet(entry));
            }
        }));
    }
}

// This page takes its content from the INT1 widgets and not from the seamark entries. It has to be
// added after the category pages to stand under the last tab.
QWidget *SeamarkCatalogScreen::buildChartSymbolsPage()
{
    const AppTexts &texts = AppState::instance().texts;
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("seamarkChartSymbolsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *button = seamarkWideButton(QStringLiteral("seamarkAbbreviationsButton"),
                                     mdiIcon(u"formatLetterMatches", seamarkOnButtonColor(), 22),
                                     texts.lookUpAbbreviations);
    QPointer<SeamarkCatalogScreen> self(this);
    connect(button, &QPushButton::clicked, this, [self] {
        if (self) {
            self->openPage(new Int1AbbreviationsScreen());
        }
    });
    auto *holder = new QHBoxLayout();
    holder->setContentsMargins(12, 12, 12, 4);
    holder->addWidget(button);
    column->addLayout(holder);
    QVBoxLayout *list = nullptr;
    column->addWidget(seamarkScrollColumn(QStringLiteral("seamarkChartSymbolsList"), list), 1);
    list->addWidget(new Int1SectionList());
    return page;
}

// Opening and closing both start from an empty query, so a search closed with text in it doesn't
// come back with that text.
void SeamarkCatalogScreen::toggleSearch()
{
    m_searching = !m_searching;
    m_query.clear();
    {
        // The signal is blocked so that clearing the field doesn't redraw the body while the title
        // and the icon still show the old state. For the same reason m_query is cleared by hand,
        // and updateBody() runs once at the end.
        const QSignalBlocker quiet(m_field);
        m_field->clear();
    }
    m_titleStack->setCurrentWidget(m_searching ? static_cast<QWidget *>(m_field) : m_title);
    restyle();
    if (m_searching) {
        m_field->setFocus();
    }
    updateBody();
}

void SeamarkCatalogScreen::chooseRegion(SeamarkRegion region)
{
    // Reduces the value to A or B, so `both` becomes A, just as it does when stored.
    m_region = region == SeamarkRegion::b ? SeamarkRegion::b : SeamarkRegion::a;
    if (m_regionGroup != nullptr) {
        for (QAbstractButton *button : m_regionGroup->buttons()) {
            const bool isB = button->objectName() == QStringLiteral("seamarkRegionB");
            // For region A this gives false for button B and true for button A. The group is
            // exclusive: it ignores unchecking the current button and unchecks it when the other
            // is checked, so the result doesn't depend on the order of the loop.
            button->setChecked(isB == (m_region == SeamarkRegion::b));
        }
    }
    fillLateralList();
    // The list has already changed when the write starts, and a failed write is logged without
    // undoing the choice on screen. The region is a parameter and not a capture because the lambda
    // object is gone after this statement, while parameters live in the coroutine's own frame. It
    // doesn't use the screen, so the screen may close meanwhile.
    startDetached([](SeamarkRegion stored) -> QCoro::Task<> {
        auto store = storeSeamarkIalaRegion(stored);
        if (!co_await std::move(store)) {
            AppState::instance().logger().warning(
                QStringLiteral("SeamarkCatalogScreen - chooseRegion: the region was not stored"));
        }
    }(m_region));
}

// Builds the result list anew from m_query: seamarks first, then chart symbols, or a single notice
// when neither has a match.
void SeamarkCatalogScreen::showSearchResults()
{
    clearSeamarkColumn(m_resultsColumn);
    const SeamarkSearchMatches matches = searchSeamarkReference(m_query);
    if (matches.isEmpty()) {
        auto *none = new QLabel(AppState::instance().texts.noMatches);
        none->setObjectName(QStringLiteral("seamarkNoMatches"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 40, 0, 0);
        none->setStyleSheet(seamarkLabelCss(TextStyle{themeTextColor(), 14 * fontScale()}));
        m_resultsColumn->addWidget(none);
        return;
    }
    QPointer<SeamarkCatalogScreen> self(this);
    for (const SeamarkCatalogEntry &entry : matches.entries) {
        m_resultsColumn->addWidget(seamarkEntryTile(entry, [self, entry] {
            if (self) {
                self->openPage(new SeamarkEntrySheet(entry));
            }
        }));
    }
    for (const Int1Symbol &symbol : matches.symbols) {
        m_resultsColumn->addWidget(new Int1SymbolTile(symbol, [self, symbol] {
            if (self) {
                self->openPage(new Int1SymbolScreen(symbol));
            }
        }));
    }
}

// Derives the visible body from the flags and may be called at any time. Loading comes before
// searching: a query typed too early shows the spinner, and its results appear when load() calls
// this again. The tab bar is hidden during an active search, since the results don't belong to one
// tab.
void SeamarkCatalogScreen::updateBody()
{
    const bool active = seamarkSearchActive(m_searching, m_query);
    m_tabs->setVisible(!active);
    if (!m_loaded) {
        m_body->setCurrentWidget(m_loading);
    } else if (active) {
        showSearchResults();
        m_body->setCurrentWidget(m_results);
    } else {
        m_body->setCurrentWidget(m_pages);
    }
    // Depends on offline mode alone, so the button also shows during loading and searching.
    // showEvent() calls this again, which picks up a mode changed while the screen was hidden.
    m_photoButton->setVisible(!AppState::instance().offlineMode);
    placePhotoButton();
}

// Renews the app bar, search field, tabs and photo button from the current theme, texts and font
// scale. The built pages aren't touched; callers that need them renewed call buildPages() as well.
void SeamarkCatalogScreen::restyle()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor foreground = seamarkBarForeground();
    const QColor background = seamarkBarBackground();
    m_appBar->restyle();
    m_title->setText(texts.seamarksAndSignals);
    m_title->setStyleSheet(seamarkLabelCss(textStyleTitleAccent()));
    m_field->setPlaceholderText(texts.searchReference);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none; }")
                               .arg(TextStyle{foreground, 16 * fontScale()}.css()));
    QPalette palette = m_field->palette();
    // The placeholder has a palette role of its own; 153 of 255 is 60 % opacity, which sets it
    // apart from typed text.
    palette.setColor(QPalette::PlaceholderText, withAlpha(foreground, 153));
    palette.setColor(QPalette::Text, foreground);
    m_field->setPalette(palette);
    m_searchButton->setIcon(mdiIcon(m_searching ? u"close" : u"magnify", foreground, kSeamarkActionIconSize));
    m_searchButton->setToolTip(m_searching ? texts.close : texts.searchReference);
    if (m_nearbyButton != nullptr) {
        m_nearbyButton->setIcon(mdiIcon(u"mapMarker", foreground, kSeamarkActionIconSize));
        m_nearbyButton->setToolTip(texts.lightsNearby);
    }
    for (int index = 0; index < kTabCount; ++index) {
        m_tabs->setTabText(index, seamarkTabText(index));
    }
    QPalette tabPalette = m_tabs->palette();
    // The tab bar fills its own background from the Window role, so this role has to carry the
    // same colour as the style sheet.
    tabPalette.setColor(QPalette::Window, background);
    m_tabs->setPalette(tabPalette);
    // Unselected tabs also have a 3 px bottom border, in the background colour, so that selecting
    // a tab doesn't shift its text. The arguments are given in three steps because the font size
    // is a number: each arg() fills the lowest markers still open, first %1 and %2, then %3, then
    // %4, so the order of the calls matters.
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar { background: %1; }"
                       "QTabBar::tab { background: %1; color: %2; border: none; border-bottom: 3px solid %1;"
                       " padding: 10px 14px; font-size: %3px; font-weight: 600; }"
                       "QTabBar::tab:selected { color: %4; border-bottom: 3px solid %4; }"
                       "QTabBar::tab:hover:!selected { color: %4; }"
                       "QTabBar QToolButton { background: %1; color: %4; border: none; }")
            .arg(cssRgba(background), cssRgba(withAlpha(foreground, 170)))
            .arg(qRound(14 * fontScale()))
            .arg(cssRgba(foreground)));
    const QColor accent = themeAccentColor();
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    m_photoButton->setText(texts.photographASeamark);
    m_photoButton->setIcon(mdiIcon(u"camera", onAccent, 22));
    TextStyle photoStyle = textStyleBodyBold();
    photoStyle.color = onAccent;
    m_photoButton->setStyleSheet(
        QStringLiteral("QPushButton { %1 background: %2; border: none; border-radius: 16px; padding: 14px 20px; }"
                       "QPushButton:hover, QPushButton:focus { background: %3; }")
            .arg(photoStyle.css(), cssRgba(accent), cssRgba(accent.lighter(112))));
    m_photoButton->adjustSize();
    placePhotoButton();
}

// Puts the button 16 px from the lower right corner of the host. With a host of 400 x 600 and a
// button of 180 x 48 the position is 400 - 180 - 16 = 204 and 600 - 48 - 16 = 536. It has to run
// again whenever the host's size or the button's text or font changes.
void SeamarkCatalogScreen::placePhotoButton()
{
    m_photoButton->adjustSize();
    const QSize size = m_photoButton->sizeHint();
    m_photoButton->setGeometry(m_bodyHost->width() - size.width() - kSeamarkPhotoButtonMargin,
                               m_bodyHost->height() - size.height() - kSeamarkPhotoButtonMargin,
                               size.width(),
                               size.height());
    // The body is a sibling that covers the whole host, so the button must be above it to be seen
    // and clicked.
    m_photoButton->raise();
}

// Only looks at the resize and passes the event on, so the host still handles it itself.
bool SeamarkCatalogScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bodyHost && event->type() == QEvent::Resize) {
        placePhotoButton();
    }
    return QWidget::eventFilter(watched, event);
}

void SeamarkCatalogScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The catalogues load once the screen is on screen, so that a failure has a window to be reported in.
    if (!m_loadStarted) {
        // A widget is shown again each time it returns to view; the flag limits this start to the
        // first time. Later loads come from changeEvent().
        m_loadStarted = true;
        startDetached(load());
    }
    updateBody();
    // On a rebuild the pages are made anew because their colours, font sizes and texts were fixed
    // when they were built. updateBody() comes last so that an active search also gets new tiles.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        if (m_loaded) {
            buildPages();
        }
        updateBody();
    });
}

void SeamarkCatalogScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The frame changes language at once, while the pages keep the old texts until the load
        // has finished. m_loaded stays true meanwhile, so they remain visible instead of the
        // spinner.
        restyle();
        // The catalogues follow the language: load them in the new one and draw the pages again.
        if (m_loaded) {
            startDetached(load());
        }
    }
}

// Opens a page without waiting for it to be closed, and accepts null so that a factory may return
// nothing. The coroutine takes both pointers as parameters because a capture would end with the
// lambda object.
void SeamarkCatalogScreen::openPage(QWidget *page)
{
    if (page == nullptr) {
        return;
    }
    startDetached([](QWidget *context, QWidget *pushed) -> QCoro::Task<> {
        (void)co_await pushPage(context, pushed);
    }(this, page));
}

// Takes the user from a photo to an entry: pick an image, send it for identification behind a
// progress display, show the result sheet, open the entry chosen there. m_identifying makes
// further clicks do nothing while the picker or the request is running.
QCoro::Task<> SeamarkCatalogScreen::startAiIdentification()
{
    if (m_identifying) {
        co_return;
    }
    QPointer<SeamarkCatalogScreen> self(this);
    m_identifying = true;
    auto pick = pickImage(this, ImagePickOptions{kPhotoMaxSide, kPhotoMaxSide, kPhotoQuality});
    const PickedImage picked = co_await std::move(pick);
    if (!self) {
        co_return;
    }
    // Lowered before the outcome is examined, so that a cancelled or unreadable pick leaves the
    // button usable; it is raised again for the request.
    m_identifying = false;
    const AppTexts &texts = AppState::instance().texts;
    if (picked.outcome == ImagePickOutcome::cancelled) {
        co_return;
    }
    if (picked.outcome == ImagePickOutcome::unreadable) {
        auto notice = showInfoDialog(this, texts.fileCouldNotOpened, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return;
    }
    m_identifying = true;
    // The progress display is held by a guarded pointer because it is created with the screen as
    // parent and may be destroyed together with it during the request.
    QPointer<SeamarkIdentificationProgress> progress = new SeamarkIdentificationProgress(this);
    progress->open();

    std::optional<SeamarkIdentificationResult> result;
    QString failure;
    try {
        auto identify = AiSeamarkIdentification::identify(picked.bytes);
        result = co_await std::move(identify);
    } catch (...) {
        // Only the text is kept here; the dialog follows after the handler, where co_await is
        // allowed. An empty `result` is what marks the failure from here on.
        failure = errorText(std::current_exception());
    }
    if (!result) {
        AppState::instance().logger().error(QStringLiteral("SeamarkCatalogScreen - _startAiIdentification: ")
                                            + failure);
    }
    // Comes before the check of `self` because the display has its own guard, so it is closed
    // without relying on the screen.
    if (progress) {
        progress->finish();
        progress->deleteLater();
    }
    if (!self) {
        co_return;
    }
    m_identifying = false;
    if (!result) {
        auto notice = showInfoDialog(this, texts.photoIdentificationFailedNoConnection, texts.identificationFailed);
        co_await std::move(notice);
        co_return;
    }

    AppDialog *sheet = buildIdentificationSheet(this, *result, picked.bytes);
    auto shown = openDialog(sheet);
    const QVariant chosen = co_await std::move(shown);
    // An invalid value means the sheet was closed without a choice, which ends the process
    // quietly.
    if (!self || !chosen.isValid()) {
        co_return;
    }
    // The chosen value is taken as an entry id. If the loaded catalogue has no such entry, nothing
    // is opened.
    if (const std::optional<SeamarkCatalogEntry> entry = seamarkCatalogEntry(chosen.toString())) {
        openPage(new SeamarkEntrySheet(*entry));
    }
}

// Finishes when the awaited push does, and drops the page's result, so callers learn nothing about
// what was done on the screen.
QCoro::Task<> openSeamarkCatalog(QWidget *context)
{
    (void)co_await pushPage(context, new SeamarkCatalogScreen());
}

// Connects this area with the cruise hub, the navigation map and the identifier pages. It has to
// run before a catalogue screen is created: the constructor checks for the nearby lights factory,
// and the category pages check for the other two when they are built.
void installSeamarkCatalogJoins()
{
    // The hub's hook also passes cruise data and a callback; the catalogue needs neither, so both
    // stay unnamed and the callback isn't called.
    cruiseHubJoins().openSeamarkCatalog = [](QWidget *context, CruisesData, std::function<void()>) {
        return openSeamarkCatalog(context);
    };
    navigationMapJoins().createSeamarkCatalogScreen = [] {
        return static_cast<QWidget *>(new SeamarkCatalogScreen());
    };
    SeamarkIdentifierJoins &identifiers = seamarkIdentifierJoins();
    // Each factory makes a new page per call and gives it to the caller, which passes it on to
    // openPage().
    identifiers.createNearbyLights = [] {
        return static_cast<QWidget *>(new NearbyLightsScreen());
    };
    identifiers.createLightIdentifier = [] {
        return static_cast<QWidget *>(new LightCharacterIdentifier());
    };
    identifiers.createSoundIdentifier = [] {
        return static_cast<QWidget *>(new SoundSignalIdentifier());
    };
}

} // namespace velmar
