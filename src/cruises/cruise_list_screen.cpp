/*
 * Shows the cruises as a grid of cards below an app bar, with a search field that can be opened
 * and buttons that switch between active and all cruises. Data flows one way: a load refreshes the
 * global cruise list, m_cards takes a sorted or filtered copy of it, redraw() turns that copy into
 * card widgets and layOutCards() places them in as many columns as fit. The toolbar is built anew
 * whenever the search, the scope or the colours change. Operations that load data are coroutines,
 * and the screen may be destroyed while they wait, so they check a QPointer before touching
 * members again.
 */
#include "cruises/cruise_list_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_list.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/global_cruise_list.h"
#include "cruises/ship_data.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/currency_exchange_rate.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kIconSize = 26;
constexpr int kSearchCardHeight = 80;
constexpr int kSideGap = 10;

// The app bar's foreground of the current colour set, or white while that set holds no valid
// colour.
QColor onBarColor()
{
    const QColor foreground = AppState::instance().colors.appBarForeground;
    return foreground.isValid() ? foreground : QColor(Qt::white);
}

QColor switchedOnColor()
{
    // A light green that stands out on the dark bar in both brightnesses.
    return QColor(0xFF69F0AE);
}

// Comes without a parent; buildToolbar() passes it to the app bar. The button shows only an icon,
// so the tool tip doubles as the name for screen readers. The radius of 24 is half of the 48 pixel
// side, which makes the hover field a circle.
QToolButton *toolbarButton(const QString &objectName, const QString &toolTip)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 193, 7, 90); }"));
    return button;
}

// The plus on a round amber field.
QIcon newCruiseIcon()
{
    // The pixmap has 72 x 72 real pixels but is painted in 36 x 36 logical ones, so it stays sharp
    // on dense displays. The 24 pixel plus starts at 6 because (36 - 24) / 2 = 6; the circle keeps
    // 1 pixel of distance so that its smoothed edge is not cut off.
    const int size = 36;
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFFFFC107));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    painter.drawPixmap(QRect(6, 6, 24, 24), materialIconPixmap(u"add", QColor(0xFF1F1A05), 24));
    painter.end();
    return QIcon(pixmap);
}

// Paints the page colour behind the cards.
class ListBody : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The colour is read at each paint, so after a theme switch an update() is enough.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeBackgroundColor());
    }
};

} // namespace

// Builds the fixed frame once: app bar, search card, scroll area and the notice for an empty list.
// Toolbar buttons and cards are not part of it, as they are replaced again and again by
// buildToolbar() and redraw().
CruiseListScreen::CruiseListScreen(std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_appBar(new AppBar())
    , m_body(new ListBody())
    , m_searchCard(new QWidget())
    , m_searchField(nullptr)
    , m_scroll(new QScrollArea())
    , m_cardArea(new QWidget())
    , m_grid(new QGridLayout(m_cardArea))
    , m_empty(new QWidget())
    , m_emptyIcon(new QLabel())
    , m_emptyText(new QLabel())
{
    setObjectName(QStringLiteral("cruiseListScreen"));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar->setObjectName(QStringLiteral("cruiseListAppBar"));
    m_appBar->setBackVisible(false);
    column->addWidget(m_appBar);
    column->addWidget(m_body, 1);

    auto *bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);

    // The search card: the field with its leading icon and the reset button after it.
    m_searchCard->setObjectName(QStringLiteral("cruiseSearchCard"));
    m_searchCard->setAttribute(Qt::WA_StyledBackground);
    m_searchCard->setFixedHeight(kSearchCardHeight);
    auto *searchRow = new QHBoxLayout(m_searchCard);
    searchRow->setContentsMargins(14, 6, 8, 6);
    AppTextFormFieldOptions options;
    options.label = AppState::instance().texts.searchGeneral;
    options.icon = InputIcon{QStringLiteral("searchWeb"), InputIcon::Font::mdi};
    options.showIcon = true;
    options.maxLines = 1;
    // Filters the list already in memory while the user types; nothing is loaded for it.
    options.onChanged = [this](const QString &text) {
        applyQuery(text);
    };
    auto *reset = new QToolButton();
    reset->setObjectName(QStringLiteral("cruiseSearchReset"));
    reset->setAutoRaise(true);
    reset->setCursor(Qt::PointingHandCursor);
    connect(reset, &QToolButton::clicked, this, [this] {
        _clearSearch();
    });
    options.suffix = reset;
    m_searchField = new AppTextFormField(options);
    m_searchField->setObjectName(QStringLiteral("cruiseSearchField"));
    searchRow->addWidget(m_searchField);
    auto *searchHolder = new QHBoxLayout();
    searchHolder->setContentsMargins(kSideGap, kSideGap, kSideGap, 0);
    searchHolder->addWidget(m_searchCard);
    bodyColumn->addLayout(searchHolder);
    // Hidden until _toggleSearch() opens the search; from then on redraw() sets its visibility
    // from m_searchVisible.
    m_searchCard->hide();

    m_scroll->setObjectName(QStringLiteral("cruiseListScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_cardArea->setObjectName(QStringLiteral("cruiseCardArea"));
    m_grid->setContentsMargins(kSideGap + 4, kSideGap, kSideGap + 4, kSideGap + 8);
    m_grid->setHorizontalSpacing(kCardGap + 4);
    m_grid->setVerticalSpacing(kCardGap);
    m_scroll->setWidget(m_cardArea);
    // The viewport can change its width while the screen keeps its size, for example when the
    // vertical scroll bar appears, so its resizes are watched as well.
    m_scroll->viewport()->installEventFilter(this);
    bodyColumn->addWidget(m_scroll, 1);

    m_empty->setObjectName(QStringLiteral("cruiseListEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(24, 56, 24, 24);
    emptyColumn->setSpacing(10);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setTextFormat(Qt::PlainText);
    emptyColumn->addWidget(m_emptyIcon);
    emptyColumn->addWidget(m_emptyText);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));

    auto *reloadKey = new QShortcut(QKeySequence::Refresh, this);
    // The key works only while the keyboard focus is on this screen or inside it, so other open
    // screens keep their own refresh key.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, [this] {
        if (!AppState::instance().offlineMode) {
            startDetached(onRefresh());
        }
    });
    // Only while the search is shown; otherwise Escape stays with whoever else wants it.
    m_closeSearchKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_closeSearchKey->setContext(Qt::WidgetWithChildrenShortcut);
    m_closeSearchKey->setEnabled(false);
    connect(m_closeSearchKey, &QShortcut::activated, this, [this] {
        if (m_searchVisible) {
            startDetached(_toggleSearch());
        }
    });

    // The order counts: retranslate() needs the search field created above, restyle() builds the
    // first toolbar, and redraw() turns m_cards into widgets.
    m_cards = buildCruiseCards();
    retranslate();
    restyle();
    redraw();
}

void CruiseListScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.cruisesCruise);
    m_searchField->setLabel(texts.searchGeneral);
    if (auto *reset = m_searchCard->findChild<QToolButton *>(QStringLiteral("cruiseSearchReset"))) {
        reset->setToolTip(texts.reset);
        reset->setAccessibleName(texts.reset);
    }
    m_emptyText->setText(texts.noCruisesYet);
    // The toolbar leaves out some buttons when offline or while searching; their pointers are null
    // then and are skipped.
    for (const auto &[button, text] : {std::pair{m_newButton, texts.newCruise},
                                       std::pair{m_searchButton, texts.searchGeneral},
                                       std::pair{m_activeButton, texts.activeCruisesOnly},
                                       std::pair{m_allButton, texts.allCruises}}) {
        if (button != nullptr) {
            button->setToolTip(text);
            button->setAccessibleName(text);
        }
    }
}

void CruiseListScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The cards are created again so that they pick up the new language too.
        redraw();
    }
}

// The unfiltered list is sorted by start, whereas filterCruises() keeps the order of the global
// list.
QList<CruisesData> CruiseListScreen::buildCruiseCards()
{
    return cruisesSortedByStart(globalCruiseList());
}

// An empty query matches every cruise, so emptying the field by hand brings the whole list back,
// in the order of the global list.
void CruiseListScreen::applyQuery(const QString &query)
{
    m_cards = filterCruises(globalCruiseList(), query);
    redraw();
}

// The common end of a refresh, of the editor for a new cruise and of changes reported by a card:
// takes the global list again, redraws and then tells whoever opened the screen.
void CruiseListScreen::notifyChanged()
{
    // While the search field shows a text, the redrawn list stays filtered by it: a refresh in the
    // background must not show cruises the field says are not there.
    const QString query = m_searchField->text().trimmed();
    m_cards = m_searchVisible && !query.isEmpty() ? filterCruises(globalCruiseList(), query) : buildCruiseCards();
    redraw();
    if (m_onChanged) {
        m_onChanged();
    }
}

// Loads ships, cruises and exchange rates one after the other and redraws once at the end. Each
// wait may outlive the screen, so `self` is checked before the next step uses `this`. Offline it
// does nothing.
QCoro::Task<> CruiseListScreen::onRefresh()
{
    QPointer<CruiseListScreen> self(this);
    if (AppState::instance().offlineMode) {
        co_return;
    }
    auto ships = ShipData::shipDataLoad(QPointer<QWidget>(this));
    co_await std::move(ships);
    if (!self) {
        co_return;
    }
    CruiseListLoadOptions options;
    // While the search is open the reload must cover active and inactive cruises alike, or a
    // refresh would take away matches the search had found.
    options.bothScopes = m_searchVisible;
    auto cruises = CruisesData::cruisesDataLoad(QPointer<QWidget>(this), options);
    co_await std::move(cruises);
    if (!self) {
        co_return;
    }
    auto rates = CurrencyExchangeRate::currencyExchangeRatesLoad(QPointer<QWidget>(this));
    co_await std::move(rates);
    if (!self) {
        co_return;
    }
    notifyChanged();
}

QCoro::Task<> CruiseListScreen::_newCruise()
{
    QPointer<CruiseListScreen> self(this);
    const CruisesData cruise = CruisesData::newDefault();
    // The callback holds a QPointer, so a call that comes after the screen is gone does nothing.
    std::function<void()> changed = [self] {
        if (self) {
            self->notifyChanged();
        }
    };
    auto open = cruiseScreenJoins().openCruiseEditor(this, cruise, changed);
    co_await std::move(open);
    // Runs however the editor was closed, so a cruise saved there shows up even if the callback
    // was not called.
    if (self) {
        notifyChanged();
    }
}

// Opens or closes the search. The new state is worked out first but stored only after the load, so
// the old toolbar and list stay until the matching data is there. Offline there is no load and the
// switch happens at once.
QCoro::Task<> CruiseListScreen::_toggleSearch()
{
    QPointer<CruiseListScreen> self(this);
    const bool visible = !m_searchVisible;
    const bool offline = AppState::instance().offlineMode;
    // Asked before the load, because the focus may have moved by the time it has finished. Without
    // a focused widget this is false.
    const bool typing = m_searchCard->isAncestorOf(QApplication::focusWidget());
    if (visible) {
        if (!offline) {
            // Search finds active and inactive cruises alike.
            CruiseListLoadOptions options;
            options.bothScopes = true;
            auto load = CruisesData::cruisesDataLoad(QPointer<QWidget>(this), options);
            co_await std::move(load);
        }
    } else {
        // The text is cleared on closing, so the next search starts empty and the list is not left
        // filtered by a hidden field.
        m_searchField->setText(QString());
        if (!offline) {
            auto load = CruisesData::cruisesDataLoad(QPointer<QWidget>(this));
            co_await std::move(load);
        }
    }
    if (!self) {
        co_return;
    }
    m_cards = buildCruiseCards();
    // Must be set before the next calls: buildToolbar() and redraw() both read it.
    m_searchVisible = visible;
    m_closeSearchKey->setEnabled(visible);
    buildToolbar();
    redraw();
    if (visible) {
        m_searchField->editor()->setFocus();
    } else if (typing && m_searchButton != nullptr) {
        // The keyboard stays on the list: back on the button that opens the search again, once the app bar
        // has shown it.
        QTimer::singleShot(0, m_searchButton, [button = m_searchButton] {
            button->setFocus(Qt::OtherFocusReason);
        });
    }
}

QCoro::Task<> CruiseListScreen::_selectActiveCruises()
{
    QPointer<CruiseListScreen> self(this);
    // The flag and the toolbar change before the load, so the pressed button lights up at once
    // while the cards follow when the data has arrived.
    AppState::instance().showAllCruises = false;
    buildToolbar();
    auto load = CruisesData::cruisesDataLoad(QPointer<QWidget>(this));
    co_await std::move(load);
    if (!self) {
        co_return;
    }
    // With an empty query this takes the whole global list in its own order, without sorting by
    // start.
    m_cards = filterCruises(globalCruiseList(), QString());
    redraw();
}

// The counterpart of _selectActiveCruises(): the same steps, but the load is told not to limit
// itself to active cruises.
QCoro::Task<> CruiseListScreen::_selectAllCruises()
{
    QPointer<CruiseListScreen> self(this);
    AppState::instance().showAllCruises = true;
    buildToolbar();
    CruiseListLoadOptions options;
    options.onlyActive = false;
    auto load = CruisesData::cruisesDataLoad(QPointer<QWidget>(this), options);
    co_await std::move(load);
    if (!self) {
        co_return;
    }
    m_cards = filterCruises(globalCruiseList(), QString());
    redraw();
}

// Empties the field but leaves the search open, and goes back to the sorted list without loading.
void CruiseListScreen::_clearSearch()
{
    m_searchField->setText(QString());
    m_cards = buildCruiseCards();
    redraw();
}

// Creates the buttons that fit the current state. Offline there is only the search; online with
// the search open there are two, new cruise and search; online without it the two scope buttons
// join them. Icons are coloured when created, so a change of state or theme needs a new call.
void CruiseListScreen::buildToolbar()
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    const bool online = !state.offlineMode;
    const QColor white = onBarColor();
    const QColor green = switchedOnColor();
    QList<QWidget *> actions;
    // Cleared first because these three are not created in every state; retranslate() relies on
    // null for a missing button. The search button is always created below.
    m_newButton = nullptr;
    m_activeButton = nullptr;
    m_allButton = nullptr;
    if (online) {
        m_newButton = toolbarButton(QStringLiteral("newCruiseButton"), texts.newCruise);
        m_newButton->setIconSize(QSize(36, 36));
        m_newButton->setIcon(newCruiseIcon());
        connect(m_newButton, &QToolButton::clicked, this, [this] {
            startDetached(_newCruise());
        });
        actions << m_newButton;
    }
    m_searchButton = toolbarButton(QStringLiteral("cruiseSearchButton"), texts.searchGeneral);
    m_searchButton->setIcon(materialIcon(u"search", m_searchVisible ? green : white, kIconSize));
    m_searchButton->setProperty("switchedOn", m_searchVisible);
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        startDetached(_toggleSearch());
    });
    actions << m_searchButton;
    // The search covers both scopes, so a choice between them would have no meaning while it is
    // open.
    if (online && !m_searchVisible) {
        m_activeButton = toolbarButton(QStringLiteral("activeCruisesButton"), texts.activeCruisesOnly);
        m_activeButton->setIcon(mdiIcon(u"sailBoat", state.showAllCruises ? white : green, kIconSize));
        m_activeButton->setProperty("switchedOn", !state.showAllCruises);
        connect(m_activeButton, &QToolButton::clicked, this, [this] {
            startDetached(_selectActiveCruises());
        });
        m_allButton = toolbarButton(QStringLiteral("allCruisesButton"), texts.allCruises);
        m_allButton->setIcon(materialIcon(u"done_all", state.showAllCruises ? green : white, kIconSize));
        m_allButton->setProperty("switchedOn", state.showAllCruises);
        connect(m_allButton, &QToolButton::clicked, this, [this] {
            startDetached(_selectAllCruises());
        });
        actions << m_activeButton << m_allButton;
    }
    m_appBar->setActions(actions);
}

// Replaces all card widgets by new ones for m_cards. The callers set m_cards beforehand; this
// method does not look at the global list.
void CruiseListScreen::redraw()
{
    for (CruiseStatisticsCard *card : std::as_const(m_cardWidgets)) {
        card->hide();
        // Deletion waits for the event loop, since a card's own change callback can lead here
        // through notifyChanged() and the card may still be running. Hiding it first keeps it from
        // showing until then.
        card->deleteLater();
    }
    m_cardWidgets.clear();
    const std::function<void()> changed = [self = QPointer<CruiseListScreen>(this)] {
        if (self) {
            self->notifyChanged();
        }
    };
    for (const CruisesData &cruise : std::as_const(m_cards)) {
        m_cardWidgets << new CruiseStatisticsCard(cruise, changed, m_cardArea);
    }
    m_searchCard->setVisible(m_searchVisible);
    // columnCount() is at least 1, so 0 never equals it and layOutCards() cannot return early with
    // the new cards unplaced.
    m_columns = 0;
    layOutCards();
}

// How many columns of minimum width fit. n columns need n * kMinCardWidth + (n - 1) * kCardGap;
// adding one gap to the width turns this into a plain division. The side margins take 2 * (10 + 4)
// = 28 pixels off first. A viewport too narrow for one card still gives 1.
int CruiseListScreen::columnCount() const
{
    const int width = m_scroll->viewport()->width() - 2 * (kSideGap + 4);
    const int columns = (width + kCardGap) / (kMinCardWidth + kCardGap);
    return std::clamp(columns, 1, kMaxColumns);
}

// Places the cards for the current width. It is called on each resize and does nothing while the
// number of columns stays the same.
void CruiseListScreen::layOutCards()
{
    const int columns = columnCount();
    if (columns == m_columns) {
        return;
    }
    m_columns = columns;
    // Deletes only the layout's items; the widgets they stood for belong to m_cardArea and stay
    // alive.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item;
    }
    // Goes through all possible columns, so that one used by a wider layout before loses its
    // stretch and takes no space now.
    for (int c = 0; c < kMaxColumns; ++c) {
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    }
    if (m_cardWidgets.isEmpty()) {
        // Setting a parent hides a widget, hence the show() below. The notice also appears when a
        // search matches nothing.
        m_empty->setParent(m_cardArea);
        m_grid->addWidget(m_empty, 0, 0, 1, columns);
        m_empty->show();
    } else {
        m_empty->hide();
        for (qsizetype i = 0; i < m_cardWidgets.size(); ++i) {
            // Fills row by row: with 3 columns the card at index 4 goes to row 4 / 3 = 1, column 4
            // % 3 = 1.
            m_grid->addWidget(
                m_cardWidgets.at(i), static_cast<int>(i / columns), static_cast<int>(i % columns), Qt::AlignTop);
            m_cardWidgets.at(i)->show();
        }
    }
    // The rows stay at the top; the space below them stretches.
    const int rows = m_cardWidgets.isEmpty() ? 1 : static_cast<int>((m_cardWidgets.size() + columns - 1) / columns);
    m_grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), rows, 0, 1, columns);
    for (int r = 0; r <= rows; ++r) {
        m_grid->setRowStretch(r, r == rows ? 1 : 0);
    }
}

// Applies the current colours to the frame and rebuilds the toolbar. The cards are left alone, so
// a theme switch needs a redraw() as well.
void CruiseListScreen::restyle()
{
    const QColor text = themeTextColor();
    m_appBar->restyle();
    m_searchCard->setStyleSheet(QStringLiteral("QWidget#cruiseSearchCard { background: %1; border-radius: 12px; }")
                                    .arg(themeSurfaceColor().name()));
    if (auto *reset = m_searchCard->findChild<QToolButton *>(QStringLiteral("cruiseSearchReset"))) {
        reset->setIcon(materialIcon(u"autorenew", text, 24));
    }
    m_emptyIcon->setPixmap(mdiPixmap(u"sailBoat", withAlpha(text, 70), 64));
    m_emptyText->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 15px; font-weight: 600; }").arg(cssRgba(withAlpha(text, 150))));
    buildToolbar();
    m_body->update();
}

void CruiseListScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The viewport may have had no real width when the constructor laid out the cards, so the
    // columns are counted again on showing.
    layOutCards();
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        redraw();
    });
}

void CruiseListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutCards();
}

// Only listens: the event goes on to the base class, so the viewport still handles its own resize.
bool CruiseListScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        layOutCards();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar
