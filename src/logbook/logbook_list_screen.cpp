/*
 * Shows the logbook of one cruise as a page: a header with add and PDF buttons, a totals card and
 * one row per entry, oldest first. m_entries is the shared state behind it; loading, editing and
 * deleting change that list and then call rebuild(), which throws the totals and rows away and
 * builds them again. The actions are coroutines started detached, so after a wait they check
 * through a QPointer that the screen still lives before they touch a member. Adding is possible
 * only while m_complete says that the last load succeeded. Loading, editing, PDF building and the
 * clock come in through the options.
 */
#include "logbook/logbook_list_screen.h"

#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/tappable_widget.h"
#include "logbook/logbook_cache_lookup.h"
#include "logbook/logbook_entry_editor.h"
#include "logbook/logbook_entry_editor_logic.h"
#include "logbook/logbook_list_logic.h"
#include "logbook/logbook_pdf.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kListCardRadius = 10;
constexpr int kListCardMaxWidth = 820;
constexpr int kListHeaderIconSize = 26;
constexpr int kListRowIconSize = 24;
constexpr int kListTotalsIconSize = 20;
constexpr int kListThickDivider = 3;
// How much the totals card and a hovered row darken the card's colour.
constexpr double kListTotalsDarken = 0.08;
constexpr double kListRowHoverDarken = 0.05;
const QString kListRowTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");

// A rounded card in the page's plain colour darkened by `darken`, read at every paint so that it follows the
// theme.
class LogbookListCard : public QWidget
{
public:
    LogbookListCard(double darken, int radius)
        : m_darken(darken)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkenColor(themeSurfaceColor(), m_darken));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_darken;
    int m_radius;
};

// A line across the card in the text colour.
class LogbookListDivider : public QWidget
{
public:
    explicit LogbookListDivider(int thickness, int alpha)
        : m_alpha(alpha)
    {
        setFixedHeight(thickness);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(themeTextColor(), m_alpha));
    }

private:
    int m_alpha;
};

// One entry: a click anywhere on it (or Enter and Space while it has the focus) opens it; its delete button
// is a control of its own.
class LogbookListRow : public TappableWidget
{
public:
    explicit LogbookListRow(std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
        setObjectName(QStringLiteral("logbookListRow"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(darkenColor(themeSurfaceColor(), kListRowHoverDarken));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(themeTextColor(), 140), 2));
            painter.setBrush(Qt::NoBrush);
            // The 2-pixel pen is centred on the outline, so an inset of 1 keeps the whole stroke
            // inside the widget; radius 7 is the hover shape's 8 less that inset.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }
};

// The header row's sideways scroller: as high as the row, and higher by its thin bar only while the row is
// wider than the card.
class LogbookListHeaderScroll : public QScrollArea
{
public:
    LogbookListHeaderScroll()
    {
        setProperty("velmarNoDragScroll", true);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
        restyleBar();
    }

    void restyleBar()
    {
        setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; }"
                           "QScrollBar:horizontal { height: %1px; background: transparent; border: none; }"
                           "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                           "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                           "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
                .arg(kBarHeight)
                .arg(cssRgba(withAlpha(themeTextColor(), 90))));
    }

protected:
    // Width decides whether the bar is needed, so each resize fits the height again. The height
    // set by fitHeight() depends on the width and the row alone: the resize it causes yields the
    // same value, and the chain ends.
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        fitHeight();
    }

    bool event(QEvent *event) override
    {
        // The row's wanted size can change without a resize, for instance when retranslate() puts
        // in a longer caption.
        if (event->type() == QEvent::LayoutRequest) {
            fitHeight();
        }
        return QScrollArea::event(event);
    }

private:
    static constexpr int kBarHeight = 6;

    // Sets the height to that of the row, plus 8 pixels (the bar's 6 and a gap of 2) when the
    // row's minimum width exceeds the scroller's. A row of 52 pixels, which is a 44-pixel button
    // with margins of 4 above and below, makes the scroller 52 or 60 high. While the width is
    // still 0 no bar is counted.
    void fitHeight()
    {
        QWidget *row = widget();
        if (row == nullptr) {
            return;
        }
        const QSize wanted = row->minimumSizeHint().expandedTo(row->sizeHint());
        const bool scrolls = row->minimumSizeHint().width() > width() && width() > 0;
        setFixedHeight(wanted.height() + (scrolls ? kBarHeight + 2 : 0));
    }
};

QToolButton *listIconButton(const QString &objectName, int iconSize)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(iconSize, iconSize));
    // The 18 extra pixels leave 9 on each side of the icon: 26 gives a 44-pixel button, 24 gives
    // 42. The size is fixed, so the focus border of listButtonCss() does not move the neighbours.
    button->setFixedSize(iconSize + 18, iconSize + 18);
    return button;
}

QString listButtonCss()
{
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                          "QToolButton:hover { background: %1; }"
                          "QToolButton:pressed { background: %2; }"
                          "QToolButton:focus { border: 2px solid %3; }")
        .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(withAlpha(text, 140)));
}

QLabel *listLabel(const QString &text, const QString &objectName, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Entry names pass through here. A QLabel left to guess the format would show a name that
    // looks like HTML as formatted text instead of as it was typed.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

QLabel *listIconLabel(const QString &mdiName, int size)
{
    auto *label = new QLabel();
    label->setObjectName(QStringLiteral("logbookListIcon"));
    // restyle() reads this name back to draw the header icons again in a new text colour. Icons of
    // the totals card are not redrawn that way; rebuildTotals() makes new ones.
    label->setProperty("mdiName", mdiName);
    label->setFixedSize(size, size);
    label->setPixmap(mdiPixmap(mdiName, themeTextColor(), size));
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    return label;
}

QString totalIcon(LogbookTotal total)
{
    switch (total) {
    case LogbookTotal::distance:
        return QStringLiteral("mapMarkerDistance");
    case LogbookTotal::averageSpeed:
        return QStringLiteral("speedometer");
    case LogbookTotal::timeUnderWay:
        return QStringLiteral("timerOutline");
    }
    return QString();
}

Logger &listLog()
{
    return AppState::instance().logger();
}

} // namespace

LogbookListScreen::LogbookListScreen(CruisesData cruise, LogbookListOptions options, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_options(std::move(options))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::logbook))
{
    setObjectName(QStringLiteral("logbookListScreen"));
    // An option left empty gets the app's own function, so after this block each of the five can
    // be called without a test.
    if (!m_options.loadEntries) {
        m_options.loadEntries = &LogbookData::logbookDataLoadWithCruisesIdOrThrow;
    }
    if (!m_options.openEditor) {
        m_options.openEditor = [](QWidget *context, CruisesData *cruise, LogbookData *entry) {
            return openLogbookEntryEditor(context, cruise, entry);
        };
    }
    if (!m_options.buildPdf) {
        m_options.buildPdf = [](QList<LogbookData> entries, CruisesData cruise) {
            LogbookPdf pdf;
            pdf.entries = std::move(entries);
            pdf.cruise = std::move(cruise);
            return LogbookPdf::build(std::move(pdf));
        };
    }
    if (!m_options.openPdf) {
        m_options.openPdf = &PdfOpener::openBytes;
    }
    if (!m_options.now) {
        m_options.now = &QDateTime::currentDateTime;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    auto *title = new QLabel();
    title->setObjectName(QStringLiteral("logbookListTitle"));
    title->setTextFormat(Qt::PlainText);
    m_appBar->setTitleWidget(title);
    m_appBar->setActions({m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 8);
    auto *card = new LogbookListCard(0.0, kListCardRadius);
    card->setObjectName(QStringLiteral("logbookListCard"));
    card->setMaximumWidth(kListCardMaxWidth);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2.5);
    shadow->setColor(QColor(0, 0, 0, 70));
    card->setGraphicsEffect(shadow);
    auto *centred = new QHBoxLayout();
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // The card takes 100 of 102 shares until it reaches its maximum width; what is left then goes
    // to the two stretches and centres it. In a body 1000 wide the margins leave 984, so the card
    // gets 820 and each side 82.
    centred->addWidget(card, 100);
    centred->addStretch(1);
    bodyLayout->addLayout(centred, 1);

    auto *cardLayout = new QVBoxLayout(card);
    // The right margin of 2 plus the 6 in the content below makes up the 8 of the left side, with
    // the scroll bar's place between the two.
    cardLayout->setContentsMargins(8, 8, 2, 8);
    m_scroll = new QScrollArea();
    m_scroll->setObjectName(QStringLiteral("logbookListScroll"));
    // The rows take their own clicks.
    m_scroll->setProperty("velmarNoDragScroll", true);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#logbookListScroll { background: transparent; }"));
    cardLayout->addWidget(m_scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("logbookListContent"));
    content->setStyleSheet(QStringLiteral("QWidget#logbookListContent { background: transparent; }"));
    m_scroll->setWidget(content);
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 6, 0);
    list->setSpacing(6);

    list->addWidget(buildHeader());

    m_totalsLayout = new QVBoxLayout();
    m_totalsLayout->setContentsMargins(0, 0, 0, 0);
    list->addLayout(m_totalsLayout);

    m_divider = new LogbookListDivider(kListThickDivider, 255);
    m_divider->setObjectName(QStringLiteral("logbookListDivider"));
    list->addWidget(m_divider);

    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    list->addLayout(m_rowsLayout);
    list->addStretch(1);

    // The widgets must exist by now: retranslate() and restyle() reach into the app bar and the
    // header, and rebuild() fills the totals and rows layouts. No entry is loaded yet, so the
    // first rebuild shows neither totals nor rows.
    retranslate();
    restyle();
    rebuild();
    // After the set-up: the loader overlay of the page around the screen exists by then.
    QTimer::singleShot(0, this, [this] {
        startDetached(_loadEntries());
    });
}

LogbookListScreen::~LogbookListScreen() = default;

QWidget *LogbookListScreen::buildHeader()
{
    // Scrolls sideways when the window is narrower than the row.
    auto *scroll = new LogbookListHeaderScroll();
    scroll->setObjectName(QStringLiteral("logbookListHeaderScroll"));
    m_headerScroll = scroll;

    auto *header = new QWidget();
    header->setObjectName(QStringLiteral("logbookListHeader"));
    header->setStyleSheet(QStringLiteral("QWidget#logbookListHeader { background: transparent; }"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(4);

    m_addButton = listIconButton(QStringLiteral("logbookListAdd"), kListHeaderIconSize);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(_addEntry());
    });
    row->addWidget(m_addButton);

    m_pdfButton = listIconButton(QStringLiteral("logbookListPdf"), kListHeaderIconSize);
    connect(m_pdfButton, &QToolButton::clicked, this, [this] {
        startDetached(_exportPdf());
    });
    row->addWidget(m_pdfButton);

    for (const QString &name : {QStringLiteral("creation"), QStringLiteral("formatListBulleted")}) {
        QLabel *icon = listIconLabel(name, kListHeaderIconSize);
        m_headerIcons << icon;
        row->addSpacing(6);
        row->addWidget(icon);
    }
    row->addSpacing(8);
    m_caption = listLabel(QString(), QStringLiteral("logbookListCaption"), textStyleLarge());
    row->addWidget(m_caption);
    row->addStretch(1);

    scroll->setWidget(header);
    return scroll;
}

// Copies every entry, so the result stays as it was when the list is sorted, reloaded or edited
// later. The PDF build works on such a copy.
QList<LogbookData> LogbookListScreen::entries() const
{
    QList<LogbookData> list;
    list.reserve(m_entries.size());
    for (const std::shared_ptr<LogbookData> &entry : m_entries) {
        list.append(*entry);
    }
    return list;
}

bool LogbookListScreen::shown() const
{
    return isVisible();
}

QDateTime LogbookListScreen::now() const
{
    return m_options.now().toLocalTime();
}

// Oldest first, by date-time alone. The sort is stable: entries with the same time keep the order
// they had, so their rows do not swap places when the list is sorted again after an edit.
void LogbookListScreen::sortEntries()
{
    std::stable_sort(m_entries.begin(),
                     m_entries.end(),
                     [](const std::shared_ptr<LogbookData> &a, const std::shared_ptr<LogbookData> &b) {
                         return a->logbookDateTime.dateTime < b->logbookDateTime.dateTime;
                     });
}

// ---- Actions ----

QCoro::Task<> LogbookListScreen::_loadEntries()
{
    QPointer<LogbookListScreen> self(this);
    m_complete = false;
    m_addButton->setEnabled(false);
    QList<LogbookData> loaded;
    bool complete = false;
    try {
        auto load = m_options.loadEntries(QPointer<QWidget>(this), m_cruise.id);
        loaded = co_await std::move(load);
        complete = true;
    } catch (...) {
        // The backend has logged it; the list keeps what it showed and offers no "+" on a partial picture.
    }
    if (!self) {
        co_return;
    }
    m_complete = complete;
    if (complete) {
        m_entries.clear();
        for (LogbookData &entry : loaded) {
            m_entries.append(std::make_shared<LogbookData>(std::move(entry)));
        }
        sortEntries();
    }
    rebuild();
    Q_EMIT entriesLoaded();
}

// Tells whether the cruise has an entry on the local day of `day`: true as soon as one source
// knows of one, false only when the backend answers with no ids, and nothing when that cannot be
// told. The list on screen is asked first, then the offline cache, then the backend, so the
// request is made only if the first two find nothing. No member is used after the wait, which is
// why there is no QPointer here.
QCoro::Task<std::optional<bool>> LogbookListScreen::dayHasEntry(QDateTime day)
{
    if (entryForDay(entries(), day)) {
        co_return true;
    }
    // An entry saved while offline, or refused by the backend, waits in the cache and is in no list.
    bool cached = false;
    try {
        cached = cachedEntryOnDay(m_cruise.id, day.toLocalTime().date());
    } catch (...) {
        listLog().warning(QStringLiteral("LogbookListScreen - the offline logbook cache could not be read: ")
                          + errorText(std::current_exception()));
        co_return std::nullopt;
    }
    if (cached) {
        co_return true;
    }
    // Offline, finding nothing in the list and the cache proves little, since entries made
    // elsewhere cannot be seen; the answer stays open instead of false.
    if (AppState::instance().offlineMode) {
        co_return std::nullopt;
    }
    // The list may be older than an entry a crew mate made meanwhile.
    auto lookup = LogbookData::logbookDataIdsForDate(m_cruise.id, day);
    const std::optional<QStringList> ids = co_await std::move(lookup);
    if (!ids) {
        co_return std::nullopt;
    }
    co_return !ids->isEmpty();
}

// Finds a free day, then opens the editor on a new entry. If today has none, the entry gets the
// current time. If today is taken, the user picks a day: at 14:37 on 3 May, picking 1 May gives 1
// May 14:37:00. An open answer from dayHasEntry() stops with a message rather than risking a
// second entry on that day. After a wait the screen must still exist and, up to the editor, be
// shown.
QCoro::Task<> LogbookListScreen::_addEntry()
{
    if (m_adding || !m_complete) {
        co_return;
    }
    QPointer<LogbookListScreen> self(this);
    m_adding = true;
    // Runs on every way out, early returns and exceptions included, and clears the flag for the
    // next try; without it one cancelled run would block adding for good. The screen may be gone
    // by then, hence the test.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_adding = false;
        }
    });
    const AppTexts &texts = AppState::instance().texts;
    const QDateTime current = now();
    QDateTime entryTime = current;
    auto askToday = dayHasEntry(current);
    const std::optional<bool> todayTaken = co_await std::move(askToday);
    if (!self || !shown()) {
        co_return;
    }
    if (!todayTaken) {
        co_await showInfoDialog(this, texts.logbookDayNotChecked, texts.logbook);
        co_return;
    }
    if (*todayTaken) {
        DatePickRequest request;
        request.initial = current.date();
        request.first = QDate(2000, 1, 1);
        request.last = QDate(2100, 1, 1);
        request.title = texts.date;
        auto picking = pickDate(this, request);
        const std::optional<QDate> day = co_await std::move(picking);
        if (!self || !day || !shown()) {
            co_return;
        }
        // The day is checked as things are now, not as they were when the picker opened.
        auto askPicked = dayHasEntry(QDateTime(*day, QTime(12, 0), Qt::LocalTime));
        const std::optional<bool> pickedTaken = co_await std::move(askPicked);
        if (!self || !shown()) {
            co_return;
        }
        if (!pickedTaken) {
            co_await showInfoDialog(this, texts.logbookDayNotChecked, texts.logbook);
            co_return;
        }
        if (*pickedTaken) {
            co_await showInfoDialog(this, texts.logbookEntryAlreadyExistsDay, texts.logbook);
            co_return;
        }
        entryTime = newEntryDateTimeOnDay(*day, current);
    }

    // The editor saves the entry; this screen never does.
    auto entry = std::make_shared<LogbookData>(LogbookData::newEntry(m_cruise.id, entryTime, 0.0, 0.0));
    // The editor works on a raw pointer; `entry` is held by this coroutine while it waits, which
    // keeps the object alive.
    auto editing = m_options.openEditor(this, &m_cruise, entry.get());
    co_await std::move(editing);
    if (!self) {
        co_return;
    }
    // Read again whatever the editor did: its result is not looked at, and a new entry gets into
    // m_entries only by a load.
    auto reload = _loadEntries();
    co_await std::move(reload);
}

// Opens the editor on the very object the list holds, so its changes show after a sort and rebuild
// without a new load. The index is good only until the first wait; from then on the shared pointer
// stands for the entry and keeps it alive even if a reload replaces the list.
QCoro::Task<> LogbookListScreen::_openEntry(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        co_return;
    }
    QPointer<LogbookListScreen> self(this);
    const std::shared_ptr<LogbookData> entry = m_entries.at(index);
    auto editing = m_options.openEditor(this, &m_cruise, entry.get());
    co_await std::move(editing);
    if (!self) {
        co_return;
    }
    // The editor may have moved the entry to another day.
    sortEntries();
    rebuild();
}

// Asks, runs the delete and only then takes the entry off the list; a "no" or a delete that
// reports failure leaves the list as it is. The entry is held by shared pointer because its index
// may no longer fit after the confirm dialog.
QCoro::Task<> LogbookListScreen::_deleteEntry(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        co_return;
    }
    QPointer<LogbookListScreen> self(this);
    const std::shared_ptr<LogbookData> entry = m_entries.at(index);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) {
        co_return;
    }
    auto removing = LogbookData::logbookDataDelete(QPointer<QWidget>(this), entry->id);
    const bool deleted = co_await std::move(removing);
    if (!self || !deleted) {
        co_return;
    }
    // By identity: the list may have been read again while the delete ran.
    m_entries.removeIf([&entry](const std::shared_ptr<LogbookData> &listed) {
        return listed == entry;
    });
    rebuild();
}

// Builds a PDF from a snapshot of the entries and hands it to the opener. C++ allows no co_await
// inside a catch block, so the handler only logs, and `built` carries the outcome to the code
// after it, where the overlay is hidden for both outcomes and the failure dialog can be awaited.
QCoro::Task<> LogbookListScreen::_exportPdf()
{
    if (m_entries.isEmpty() || m_exporting) {
        co_return;
    }
    QPointer<LogbookListScreen> self(this);
    m_exporting = true;
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_exporting = false;
        }
    });
    const AppTexts &texts = AppState::instance().texts;
    // The document is opened also when the screen was closed while it was built: the user asked for it.
    const auto openPdf = m_options.openPdf;
    QByteArray bytes;
    bool built = false;
    try {
        SafeLoaderOverlay::forContext(this).show();
        auto build = m_options.buildPdf(entries(), m_cruise);
        bytes = co_await std::move(build);
        built = true;
    } catch (...) {
        listLog().error(QStringLiteral("LogbookListScreen - _exportPdf: ") + errorText(std::current_exception()));
    }
    if (self) {
        SafeLoaderOverlay::forContext(self.data()).hide();
    }
    if (!built) {
        if (self && self->shown()) {
            co_await showInfoDialog(self.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    // Uses the copy of the function taken before the wait; m_options is gone if the screen was
    // closed meanwhile.
    auto open = openPdf(bytes, kPdfFileName);
    co_await std::move(open);
}

// ---- What the screen shows ----

QStringList LogbookListScreen::totalsTexts() const
{
    QStringList texts;
    if (m_totals == nullptr) {
        return texts;
    }
    for (const QLabel *label : m_totals->findChildren<QLabel *>(QStringLiteral("logbookListTotalsLine"))) {
        texts << label->text();
    }
    return texts;
}

QStringList LogbookListScreen::rowTexts(int index) const
{
    QStringList texts;
    const QWidget *row = m_rowWidgets.value(index);
    if (row == nullptr) {
        return texts;
    }
    for (const QLabel *label : row->findChildren<QLabel *>()) {
        // Matches the row's time, name, label and value texts by their common name prefix; a new
        // label in rebuildRows() appears here only if its name starts the same way.
        if (label->objectName().startsWith(QStringLiteral("logbookListRow"))) {
            texts << label->text();
        }
    }
    return texts;
}

QToolButton *LogbookListScreen::deleteButton(int index) const
{
    const QWidget *row = m_rowWidgets.value(index);
    return row ? row->findChild<QToolButton *>(QStringLiteral("logbookListDelete")) : nullptr;
}

// Brings the screen in line with m_entries and m_complete, so it has to follow a change of either.
// Totals and rows are made anew instead of patched. The signal comes last, so that a receiver
// finds the finished widgets.
void LogbookListScreen::rebuild()
{
    rebuildTotals();
    rebuildRows();
    m_pdfButton->setEnabled(!m_entries.isEmpty());
    m_addButton->setEnabled(m_complete);
    Q_EMIT entriesShown();
}

void LogbookListScreen::rebuildTotals()
{
    if (m_totals != nullptr) {
        // Hidden at once and deleted later, so the old card does not show beside the new one until
        // the event loop deletes it. The pointer is cleared before the early return below, which
        // leaves totalsTexts() nothing stale to read when the list has become empty.
        m_totals->hide();
        m_totals->deleteLater();
        m_totals = nullptr;
    }
    if (m_entries.isEmpty()) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto *card = new LogbookListCard(kListTotalsDarken, 8);
    card->setObjectName(QStringLiteral("logbookListTotals"));
    auto *lines = new QVBoxLayout(card);
    lines->setContentsMargins(12, 10, 12, 10);
    lines->setSpacing(6);
    const QList<LogbookTotalLine> totals = logbookTotalsLines(entries(), m_cruise.polylineRoutes, texts);
    for (const LogbookTotalLine &total : totals) {
        auto *line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(listIconLabel(totalIcon(total.total), kListTotalsIconSize));
        QLabel *text = listLabel(total.line.label + QStringLiteral(": ") + total.line.value,
                                 QStringLiteral("logbookListTotalsLine"),
                                 textStyleBodyBold());
        text->setWordWrap(true);
        line->addWidget(text, 1);
        lines->addLayout(line);
    }
    m_totalsLayout->addWidget(card);
    m_totals = card;
}

void LogbookListScreen::rebuildRows()
{
    // Later, not now: a row's own button may be what asked for the rebuild, and its click is still running.
    m_rowWidgets.clear();
    // takeAt() hands over the layout item, and deleting it does not delete its widget, so the two
    // are disposed of separately. Rows and thin dividers both go this way.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    const AppTexts &texts = AppState::instance().texts;
    const QString css = listButtonCss();
    for (int index = 0; index < m_entries.size(); ++index) {
        const LogbookData &entry = *m_entries.at(index);
        // Dividers stand only between rows: three entries give three rows and two dividers.
        // m_rowWidgets takes the rows alone, so its positions match those of m_entries.
        if (index > 0) {
            auto *thin = new LogbookListDivider(1, 60);
            thin->setObjectName(QStringLiteral("logbookListThinDivider"));
            m_rowsLayout->addWidget(thin);
        }
        const std::shared_ptr<LogbookData> shared = m_entries.at(index);
        // Captures the entry instead of its index, because a sort or a delete can shift positions
        // before the click. The place is looked up at click time by pointer comparison; if a
        // reload has replaced the entry, the click does nothing.
        auto *row = new LogbookListRow([this, shared] {
            const auto at = std::find(m_entries.cbegin(), m_entries.cend(), shared);
            if (at != m_entries.cend()) {
                startDetached(_openEntry(int(at - m_entries.cbegin())));
            }
        });
        row->setAccessibleName(entryTimeSpanText(entry, m_cruise, kListRowTimeFormat));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 8, 8, 8);
        line->setSpacing(8);

        QToolButton *remove = listIconButton(QStringLiteral("logbookListDelete"), kListRowIconSize);
        remove->setIcon(mdiIcon(u"deleteOutline", themeTextColor(), kListRowIconSize));
        remove->setToolTip(texts.deleteEntry);
        remove->setAccessibleName(texts.deleteEntry);
        remove->setStyleSheet(css);
        connect(remove, &QToolButton::clicked, this, [this, shared] {
            const auto at = std::find(m_entries.cbegin(), m_entries.cend(), shared);
            if (at != m_entries.cend()) {
                startDetached(_deleteEntry(int(at - m_entries.cbegin())));
            }
        });
        line->addWidget(remove, 0, Qt::AlignTop);

        auto *column = new QVBoxLayout();
        column->setSpacing(4);
        QLabel *span = listLabel(entryTimeSpanText(entry, m_cruise, kListRowTimeFormat),
                                 QStringLiteral("logbookListRowTime"),
                                 textStyleBody());
        column->addWidget(span);
        if (!entry.name.isEmpty()) {
            QLabel *name = listLabel(entry.name, QStringLiteral("logbookListRowName"), textStyleBodyBold());
            name->setWordWrap(true);
            column->addWidget(name);
        }
        const QList<LogbookValueLine> values = logbookEntryValueLines(entry, texts);
        if (!values.isEmpty()) {
            auto *grid = new QGridLayout();
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setHorizontalSpacing(12);
            grid->setVerticalSpacing(2);
            for (int i = 0; i < values.size(); ++i) {
                grid->addWidget(listLabel(values.at(i).label + QStringLiteral(":"),
                                          QStringLiteral("logbookListRowLabel"),
                                          textStyleBody()),
                                i,
                                0);
                grid->addWidget(
                    listLabel(values.at(i).value, QStringLiteral("logbookListRowValue"), textStyleBody()), i, 1);
            }
            // The empty third column takes the spare width, so values stay close to their labels.
            grid->setColumnStretch(2, 1);
            column->addLayout(grid);
        }
        line->addLayout(column, 1);

        m_rowsLayout->addWidget(row);
        m_rowWidgets.append(row);
    }
}

// Sets the texts of the widgets that outlive a rebuild. Rows and totals read theirs when they are
// built, so a language change needs rebuild() after this, as in changeEvent().
void LogbookListScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    if (auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("logbookListTitle"))) {
        title->setText(texts.logbook);
    }
    m_caption->setText(texts.logbook);
    m_addButton->setToolTip(texts.add);
    m_addButton->setAccessibleName(texts.add);
    const QString pdf = texts.logbook + QStringLiteral(" (PDF)");
    m_pdfButton->setToolTip(pdf);
    m_pdfButton->setAccessibleName(pdf);
    m_help->retranslate();
}

// Renews the colours stored in stylesheets and pixmaps, which do not follow the theme by
// themselves; the cards and dividers read the colour as they paint. Rows and totals icons get new
// colours only from a rebuild().
void LogbookListScreen::restyle()
{
    const QColor text = themeTextColor();
    m_appBar->restyle();
    if (auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("logbookListTitle"))) {
        title->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    }
    // The cast holds because buildHeader() stores an object of this very class in m_headerScroll.
    static_cast<LogbookListHeaderScroll *>(m_headerScroll)->restyleBar();
    const QString css = listButtonCss();
    m_addButton->setStyleSheet(css);
    m_addButton->setIcon(mdiIcon(u"plus", text, kListHeaderIconSize));
    m_pdfButton->setStyleSheet(css);
    m_pdfButton->setIcon(mdiIcon(u"filePdfBox", text, kListHeaderIconSize));
    for (QLabel *icon : std::as_const(m_headerIcons)) {
        icon->setPixmap(mdiPixmap(icon->property("mdiName").toString(), text, kListHeaderIconSize));
    }
    m_caption->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    update();
}

void LogbookListScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
}

void LogbookListScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

QCoro::Task<> openLogbookList(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The host around the screen supplies the loader overlay that _exportPdf() shows and hides
    // through SafeLoaderOverlay. This task ends when the one from pushPage() does.
    auto *page = new LoaderOverlayHost(new LogbookListScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("logbookListPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
