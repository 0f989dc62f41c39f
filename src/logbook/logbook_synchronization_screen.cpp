/*
 * Shows the logbook entries of one cruise that wait in the local cache and lets the user send or
 * delete them singly, or send them together. reload is the centre: it reads the cached rows into
 * m_rows, builds the row widgets and the bar's buttons from them, and then emits rowsChanged.
 * Sending and deleting change the cache first and call reload afterwards, so the list follows the
 * cache and is not edited by hand. These actions are coroutines that the screen may not outlive,
 * so they hold a guarded pointer and test it after waiting.
 */
#include "logbook/logbook_synchronization_screen.h"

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
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/rounded_panel.h"
#include "backend/logbook_cache.h"
#include "logbook/logbook_data.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kOuterMargin = 8;
constexpr int kCardRadius = 10;
constexpr int kInnerRadius = 8;
constexpr int kInnerPadding = 8;
constexpr int kDividerThickness = 3;
constexpr int kEmptyMargin = 12;
constexpr int kRowIconSize = 24;
constexpr int kAppBarIconSize = 28;

QColor surfaceColor()
{
    return colorOr(AppState::instance().colors.surface, QColor(Qt::white));
}

// The line size of the screen's texts: 18 scaled like the icons.
int textPixelSize()
{
    // The lower bound keeps texts readable at small scales: a scale of 1.25 gives 22.5, rounded to
    // 23, while 0.5 gives 9 and is raised to 10.
    return std::max(10, int(std::lround(18.0 * iconScale())));
}

QToolButton *rowButton(const QString &objectName, const QString &toolTip)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(44, 44);
    button->setIconSize(QSize(kRowIconSize, kRowIconSize));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

// One cached row sent through the save road; true when it reached the backend. Raises when the row does not
// read or the local database fails.
QCoro::Task<bool> sendCachedRow(QPointer<QWidget> context, sqlite::Row row)
{
    const QByteArray json = row.value(QStringLiteral("logbookDataJson")).toString().toUtf8();
    const LogbookData entry = LogbookData::fromCacheText(json);
    auto save = LogbookData::logbookDataSaveAndChange(context, entry);
    const bool stored = co_await std::move(save);
    // The cached copy goes only after the save has reported success. On false or an exception it
    // stays in the cache, so the entry is listed again and can be sent later.
    if (stored) {
        LogbookCache::deleteForLogbook(entry.id);
        AppState::instance().logger().info(QStringLiteral("LogbookSynchronizationScreen: synced ") + entry.id);
    }
    co_return stored;
}

QCoro::Task<> sendLogged(QPointer<QWidget> context, sqlite::Row row)
{
    // Nothing is thrown out of here, which the callers rely on: syncAll goes on with the next row
    // after a failure, and the reload after a send is still reached. A save that merely returns
    // false is not logged here.
    try {
        auto send = sendCachedRow(context, row);
        co_await std::move(send);
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("LogbookSynchronizationScreen: sync failed — ")
                                              + errorText(std::current_exception()));
    }
}

} // namespace

LogbookSynchronizationScreen::LogbookSynchronizationScreen(CruisesData cruise, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_appBar(new AppBar())
    , m_innerCard(new RoundedPanel(
          [] {
              return darkenColor(surfaceColor(), 0.1);
          },
          kInnerRadius))
    , m_heading(new QLabel())
    , m_divider(new RoundedPanel(themeTextColor, 0))
    , m_list(new QWidget())
    , m_listLayout(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("logbookSynchronizationScreen"));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        // Without a navigator around the screen the tap does nothing. Otherwise the page is
        // removed with true as its result.
        if (Navigator *navigator = Navigator::of(this)) {
            navigator->remove(Navigator::pageOf(this), QVariant(true));
        }
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
    auto *card = new RoundedPanel(surfaceColor, kCardRadius);
    card->setObjectName(QStringLiteral("logbookSyncCard"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card->setGraphicsEffect(shadow);
    bodyLayout->addWidget(card);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("logbookSyncScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without sideways scrolling the rows must fit the width, which works because their text label
    // may shrink to nothing.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The selector names this one scroll area, so the transparent background does not spread to
    // the widgets inside it. Together with the unfilled viewport it lets the card's colour show
    // through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#logbookSyncScroll { background: transparent; }"));
    auto *scrolled = new QWidget();
    scrolled->setAutoFillBackground(false);
    auto *scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(0, 0, 0, 0);
    scrolledLayout->addWidget(m_innerCard);
    // The stretch takes the spare height, so the inner card stays at the top and is as high as its
    // content.
    scrolledLayout->addStretch(1);
    scroll->setWidget(scrolled);
    cardLayout->addWidget(scroll);

    m_innerCard->setObjectName(QStringLiteral("logbookSyncInnerCard"));
    auto *inner = new QVBoxLayout(m_innerCard);
    inner->setContentsMargins(kInnerPadding, kInnerPadding, kInnerPadding, kInnerPadding);
    inner->setSpacing(6);
    m_heading->setObjectName(QStringLiteral("logbookSyncHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_heading);
    m_divider->setObjectName(QStringLiteral("logbookSyncDivider"));
    m_divider->setFixedHeight(kDividerThickness);
    inner->addWidget(m_divider);
    m_list->setObjectName(QStringLiteral("logbookSyncList"));
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    inner->addWidget(m_list);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));

    // The order matters little for the texts, since the rows built by reload fetch their own, but
    // restyle comes last so that the bar already holds its buttons when it is restyled.
    retranslate();
    reload();
    restyle();
}

void LogbookSynchronizationScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.logbook);
    m_heading->setText(texts.logbook);
    if (m_empty != nullptr) {
        m_empty->setText(texts.noPendingEntries);
    }
    // Buttons are found by object name, so these names must equal those set in rebuildList and
    // updateActions; a button renamed there would keep its tooltip in the former language.
    for (const auto &[name, text] : {std::pair{"logbookSyncDelete", texts.deleteEntry},
                                     std::pair{"logbookSyncSend", texts.logbookSync},
                                     std::pair{"logbookSyncAll", texts.logbookSync}}) {
        for (QToolButton *button : findChildren<QToolButton *>(QString::fromLatin1(name))) {
            button->setToolTip(text);
            button->setAccessibleName(text);
        }
    }
}

void LogbookSynchronizationScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void LogbookSynchronizationScreen::reload()
{
    try {
        m_rows = LogbookCache::loadUnsynced(m_cruise.id);
    } catch (...) {
        // A failed load shows the empty list instead of rows that may no longer match the cache.
        // The steps below still run, so listeners get the signal in this case too.
        m_rows.clear();
        AppState::instance().logger().error(QStringLiteral("LogbookSynchronizationScreen - reload: ")
                                            + errorText(std::current_exception()));
    }
    rebuildList();
    updateActions();
    // Emitted last, so a listener that calls rowTexts or the button getters meets the new widgets.
    Q_EMIT rowsChanged();
}

QCoro::Task<> LogbookSynchronizationScreen::syncEntry(sqlite::Row row)
{
    // The screen can be closed while the send is under way; `this` must not be used after the wait
    // without asking this pointer.
    QPointer<LogbookSynchronizationScreen> self(this);
    auto send = sendLogged(self.data(), row);
    co_await std::move(send);
    if (self) {
        self->reload();
    }
}

QCoro::Task<> LogbookSynchronizationScreen::deleteEntry(sqlite::Row row)
{
    QPointer<LogbookSynchronizationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    // The pointer is tested before anything else because the dialog may be answered after the
    // screen has gone. Cancelling leaves both cache and list untouched.
    if (!self || !confirmed) {
        co_return;
    }
    try {
        LogbookCache::deleteForLogbook(row.value(QStringLiteral("logbookId")).toString());
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("LogbookSynchronizationScreen - deleteEntry: ")
                                            + errorText(std::current_exception()));
    }
    // Runs after a failed delete as well, so the list shows what the cache still holds.
    self->reload();
}

QCoro::Task<> LogbookSynchronizationScreen::syncAll()
{
    // reload replaces the bar's button after each row, so the guard has to be a flag of the screen
    // and not a disabled button. A second tap during a run returns at once.
    if (m_syncAllRunning) {
        co_return;
    }
    m_syncAllRunning = true;
    QPointer<LogbookSynchronizationScreen> self(this);
    // The loop needs its own copy, because the reload inside it replaces m_rows. With three rows
    // of which the second fails, the list goes from three to two, stays at two, and ends at one:
    // the row that failed.
    const sqlite::Rows rows = m_rows;
    for (const sqlite::Row &row : rows) {
        // The rows are sent also when the screen closes meanwhile: each save stands on its own.
        auto send = sendLogged(self.data(), row);
        co_await std::move(send);
        // Once the screen is closed, the remaining rows are sent with a null context and without a
        // reload.
        if (self) {
            self->reload();
        }
    }
    // The flag belongs to the screen, so it can be cleared only while the screen exists.
    if (self) {
        self->m_syncAllRunning = false;
    }
}

QStringList LogbookSynchronizationScreen::rowTexts() const
{
    QStringList texts;
    for (const QWidget *row : m_rowWidgets) {
        // The result is used without a null test, which holds because rebuildList gives each
        // widget in m_rowWidgets a label of this name. A new kind of row must keep that rule.
        texts << row->findChild<ElidedLabel *>(QStringLiteral("logbookSyncRowText"))->fullText();
    }
    return texts;
}

QToolButton *LogbookSynchronizationScreen::deleteButton(int index) const
{
    // value() gives a null pointer for an index outside the list, so a wrong index leads to a null
    // button and not to a crash.
    const QWidget *row = m_rowWidgets.value(index);
    return row ? row->findChild<QToolButton *>(QStringLiteral("logbookSyncDelete")) : nullptr;
}

QToolButton *LogbookSynchronizationScreen::syncButton(int index) const
{
    const QWidget *row = m_rowWidgets.value(index);
    return row ? row->findChild<QToolButton *>(QStringLiteral("logbookSyncSend")) : nullptr;
}

QString LogbookSynchronizationScreen::rowText(const sqlite::Row &row)
{
    const QDateTime cachedAt = LogbookCache::cachedAtFromText(row.value(QStringLiteral("cached_at")).toString());
    // A row whose cache time cannot be read is listed by its logbook id, so it can still be told
    // apart, sent and deleted.
    if (cachedAt.isValid()) {
        return cachedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
    return row.value(QStringLiteral("logbookId")).toString();
}

void LogbookSynchronizationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Rows take their colours and font when they are built, so restyle alone would leave them in
    // the old look; they are built anew from the present m_rows, without reading the cache again.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuildList();
        updateActions();
    });
}

void LogbookSynchronizationScreen::rebuildList()
{
    // Later, not now: a row's own button may be what asked for the rebuild, and its click is still running.
    for (QWidget *row : std::as_const(m_rowWidgets)) {
        row->hide();
        row->deleteLater();
    }
    // Cleared at once although the widgets live a little longer, so the getters do not return rows
    // that are about to be deleted.
    m_rowWidgets.clear();
    if (m_empty != nullptr) {
        m_empty->hide();
        m_empty->deleteLater();
        // retranslate tests this pointer, so it must be null whenever no placeholder is shown.
        m_empty = nullptr;
    }

    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    QFont font = this->font();
    font.setPixelSize(textPixelSize());

    if (m_rows.isEmpty()) {
        m_empty = new QLabel(texts.noPendingEntries);
        m_empty->setObjectName(QStringLiteral("logbookSyncEmpty"));
        m_empty->setTextFormat(Qt::PlainText);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setContentsMargins(kEmptyMargin, kEmptyMargin, kEmptyMargin, kEmptyMargin);
        m_empty->setFont(font);
        QPalette palette = m_empty->palette();
        palette.setColor(QPalette::WindowText, text);
        m_empty->setPalette(palette);
        m_listLayout->addWidget(m_empty);
        return;
    }

    for (const sqlite::Row &data : std::as_const(m_rows)) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("logbookSyncRow"));
        row->setFixedHeight(kRowHeight);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);

        QToolButton *remove = rowButton(QStringLiteral("logbookSyncDelete"), texts.deleteEntry);
        remove->setIcon(mdiIcon(u"deleteOutline", text, kRowIconSize));
        // The row is captured by value: m_rows may be replaced before the click or while the task
        // runs, and a reference into it would dangle.
        connect(remove, &QToolButton::clicked, this, [this, data] {
            QCoro::connect(deleteEntry(data), this, [] {});
        });
        line->addWidget(remove);

        QToolButton *send = rowButton(QStringLiteral("logbookSyncSend"), texts.logbookSync);
        send->setIcon(mdiIcon(u"sync", text, kRowIconSize));
        connect(send, &QToolButton::clicked, this, [this, data] {
            QCoro::connect(syncEntry(data), this, [] {});
        });
        line->addWidget(send);
        line->addSpacing(5);

        // A long logbook id is cut with an ellipsis in a narrow window; the tooltip holds it whole.
        auto *label = new ElidedLabel();
        label->setObjectName(QStringLiteral("logbookSyncRowText"));
        label->setTextFormat(Qt::PlainText);
        label->setFullText(rowText(data));
        label->setToolTip(rowText(data));
        // Lets the layout squeeze the label below the width of its text, which is what makes the
        // ellipsis appear in place of a wider row.
        label->setMinimumWidth(0);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
        line->addWidget(label, 1);

        m_listLayout->addWidget(row);
        m_rowWidgets.append(row);
    }
}

void LogbookSynchronizationScreen::updateActions()
{
    const AppTexts &texts = AppState::instance().texts;
    QList<QWidget *> actions;
    // Reset first, so that with no rows the pointer stays null and does not refer to the button of
    // the previous bar.
    m_syncAll = nullptr;
    if (!m_rows.isEmpty()) {
        m_syncAll = new QToolButton();
        m_syncAll->setObjectName(QStringLiteral("logbookSyncAll"));
        m_syncAll->setAutoRaise(true);
        m_syncAll->setCursor(Qt::PointingHandCursor);
        m_syncAll->setFixedSize(48, 48);
        m_syncAll->setIconSize(QSize(kAppBarIconSize, kAppBarIconSize));
        m_syncAll->setIcon(
            mdiIcon(u"sync", colorOr(AppState::instance().colors.iconOnPrimary, Qt::white), kAppBarIconSize));
        m_syncAll->setToolTip(texts.logbookSync);
        m_syncAll->setAccessibleName(texts.logbookSync);
        connect(m_syncAll, &QToolButton::clicked, this, [this] {
            QCoro::connect(syncAll(), this, [] {});
        });
        actions << m_syncAll;
    }
    // The bar deletes the widgets of its previous row.
    m_help = new HelpButton(HelpTopic::logbook);
    actions << m_help;
    // Handing over the complete list replaces the old buttons, so the help button has to be made
    // again on each call, even when there is nothing to send.
    m_appBar->setActions(actions);
}

void LogbookSynchronizationScreen::restyle()
{
    // Covers the bar and the heading; the placeholder and the rows get their look in rebuildList.
    m_appBar->restyle();
    QFont font = m_heading->font();
    font.setPixelSize(textPixelSize());
    m_heading->setFont(font);
    QPalette palette = m_heading->palette();
    palette.setColor(QPalette::WindowText, themeTextColor());
    m_heading->setPalette(palette);
    update();
}

} // namespace velmar
