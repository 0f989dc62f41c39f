/*
 * Lists the recorded position rows that a cruise still holds on the device, grouped by recording
 * session, and turns each session into a route of the cruise plus an up-to-date logbook entry for
 * the day it started. refresh() reads the entries and the sessions into m_entries and m_sessions,
 * from which rebuildList() and updateActions() make the rows and the app bar buttons. Pressing
 * sync runs syncAll(), which sends the sessions one after the other through syncSession() and then
 * refreshes. A session's rows leave the local database only after its route was appended and its
 * entry saved, so a failed session can be sent again.
 */
#include "routes/routes_synchronization_screen.h"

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
#include "backend/backend_call_forms.h"
#include "backend/local_database.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "routes/routes_summary.h"
#include "utils/color_utils.h"
#include "utils/decimal_text.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// Used twice, around the card and inside it; with kRoutesSyncInnerPadding the layout margins
// between page edge and rows add up to 8 + 8 + 8 = 24 pixels.
constexpr int kRoutesSyncOuterMargin = 8;
constexpr int kRoutesSyncCardRadius = 10;
constexpr int kRoutesSyncInnerRadius = 8;
constexpr int kRoutesSyncInnerPadding = 8;
constexpr int kRoutesSyncDividerThickness = 3;
constexpr int kRoutesSyncEmptyMargin = 12;
constexpr int kRoutesSyncRowIconSize = 24;
constexpr int kRoutesSyncAppBarIconSize = 28;

// The raw SQL in loadSessions() and recordingPointsWaiting() spells this table name out again, so
// a change here has to be made there too.
const QString kRecordingPointsTable = QStringLiteral("recording_points");
// A session id that starts with this gives an anchor swing instead of a sailing route, and its
// route id is derived instead of taken over; see routeOfSession().
const QString kAnchorPrefix = QStringLiteral("anchor:");

// The name space of the route ids derived from sessions; a fixed value, so that a session always gives the
// same id.
const QUuid kRoutesSyncIdNamespace(QStringLiteral("1f7a384e-f554-4192-acf1-8527519b4e12"));

Logger &routesSyncLog()
{
    return AppState::instance().logger();
}

// Given to the card as a function instead of a colour and read from the app state on each call, so
// no colour of an earlier theme is held here.
QColor routesSyncSurfaceColor()
{
    return colorOr(AppState::instance().colors.surface, QColor(Qt::white));
}

int routesSyncTextPixelSize()
{
    return std::max(10, int(std::lround(18.0 * iconScale())));
}

// The rows of a session are chosen by their session id; rows without one by the empty id alone.
std::pair<QString, QVariantList> sessionCondition(const QString &cruiseId, const QString &sessionId)
{
    if (sessionId.isEmpty()) {
        return {QStringLiteral("cruisesId = ? AND session_id = ''"), QVariantList{cruiseId}};
    }
    return {QStringLiteral("cruisesId = ? AND session_id = ?"), QVariantList{cruiseId, sessionId}};
}

double coordinateOf(const sqlite::Row &row, const QString &column)
{
    const QVariant value = row.value(column);
    if (value.typeId() != QMetaType::Double) {
        throw AppError(QStringLiteral("%1 is not a floating-point number: %2").arg(column, value.toString()));
    }
    return value.toDouble();
}

// Throws for a value that is no text as well as for text that does not parse, so a point built
// from the result has a time in every case. routeOfSession() relies on this when it dereferences
// the times of the first and last point.
RouteDateTime timeOf(const sqlite::Row &row)
{
    const QVariant value = row.value(QStringLiteral("created_at"));
    std::optional<RouteDateTime> time;
    if (value.typeId() == QMetaType::QString) {
        time = RouteDateTime::parse(value.toString().toUtf8());
    }
    if (!time) {
        throw AppError(QStringLiteral("created_at is not an ISO-8601 date-time: ") + value.toString());
    }
    return *time;
}

// A row's text as shown: in a narrow window it wraps only between the time span and the number of points.
QString wrappableRowText(const QString &text)
{
    // Must be the same text as the separator in rowText(). If the two differ, split() finds one
    // single part, all its spaces become no-break spaces, and the row can no longer wrap at the
    // intended place.
    const QString separator = QStringLiteral("  ·  ");
    QStringList parts = text.split(separator);
    for (QString &part : parts) {
        part.replace(QLatin1Char(' '), QChar(0x00A0));
    }
    return parts.join(separator);
}

// False as well when the failure carries no backend error at all, so such a failure is treated
// like any other.
bool isBackendRefusal(const std::exception_ptr &failure, const char *code)
{
    const std::optional<PostgrestException> refusal = backendErrorOf(failure);
    return refusal && refusal->code() == QLatin1String(code);
}

} // namespace

// The stored text as it is, not a parsed and reformatted time: routeOfSession() builds the derived
// route id from it, and another spelling of the same instant would give another id.
QString RecordingSession::firstCreatedAt() const
{
    return rows.isEmpty() ? QString() : rows.constFirst().value(QStringLiteral("created_at")).toString();
}

QString RecordingSession::lastCreatedAt() const
{
    return rows.isEmpty() ? QString() : rows.constLast().value(QStringLiteral("created_at")).toString();
}

// m_listLayout is built on m_list, so m_list has to be declared first in the class: members are
// initialised in the order of declaration, not of this list. The first refresh() is started last
// because a QCoro task runs at once up to its first suspension, and what it ends with,
// rebuildList() and updateActions(), needs the finished layout.
RoutesSynchronizationScreen::RoutesSynchronizationScreen(CruisesData cruise, RoutesSyncOptions options, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_options(std::move(options))
    , m_appBar(new AppBar())
    , m_innerCard(new RoundedPanel(
          [] {
              return darkenColor(routesSyncSurfaceColor(), 0.1);
          },
          kRoutesSyncInnerRadius))
    , m_heading(new QLabel())
    , m_divider(new RoundedPanel(themeTextColor, 0))
    , m_list(new QWidget())
    , m_listLayout(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("routesSynchronizationScreen"));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        // Without a navigator above this widget the button does nothing. The page is closed with
        // the value true whether or not a session was synced.
        if (Navigator *navigator = Navigator::of(this)) {
            navigator->remove(Navigator::pageOf(this), QVariant(true));
        }
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(
        kRoutesSyncOuterMargin, kRoutesSyncOuterMargin, kRoutesSyncOuterMargin, kRoutesSyncOuterMargin);
    auto *card = new RoundedPanel(routesSyncSurfaceColor, kRoutesSyncCardRadius);
    card->setObjectName(QStringLiteral("routesSyncCard"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card->setGraphicsEffect(shadow);
    bodyLayout->addWidget(card);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(
        kRoutesSyncOuterMargin, kRoutesSyncOuterMargin, kRoutesSyncOuterMargin, kRoutesSyncOuterMargin);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("routesSyncScroll"));
    // The content takes the width of the viewport, and with the horizontal bar switched off a long
    // row has to wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport, style sheet and inner widget each have to give up their own background, or the
    // card's surface colour would be covered. The style sheet selects by object name, so it does
    // not reach the widgets inside the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#routesSyncScroll { background: transparent; }"));
    auto *scrolled = new QWidget();
    scrolled->setAutoFillBackground(false);
    auto *scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(0, 0, 0, 0);
    scrolledLayout->addWidget(m_innerCard);
    // Takes the spare height, so that the inner card keeps to the top when there are few rows.
    scrolledLayout->addStretch(1);
    scroll->setWidget(scrolled);
    cardLayout->addWidget(scroll);

    m_innerCard->setObjectName(QStringLiteral("routesSyncInnerCard"));
    auto *inner = new QVBoxLayout(m_innerCard);
    inner->setContentsMargins(
        kRoutesSyncInnerPadding, kRoutesSyncInnerPadding, kRoutesSyncInnerPadding, kRoutesSyncInnerPadding);
    inner->setSpacing(6);
    m_heading->setObjectName(QStringLiteral("routesSyncHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_heading);
    m_divider->setObjectName(QStringLiteral("routesSyncDivider"));
    m_divider->setFixedHeight(kRoutesSyncDividerThickness);
    inner->addWidget(m_divider);
    m_list->setObjectName(QStringLiteral("routesSyncList"));
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    inner->addWidget(m_list);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(new LoaderOverlayHost(content));

    retranslate();
    rebuildList();
    updateActions();
    restyle();
    QCoro::connect(refresh(), this, [] {});
}

// ---------------------------------------------------------------------------------------------- local rows

QStringList RoutesSynchronizationScreen::loadSessions(const QString &cruiseId)
{
    // One id per session, ordered by its first point. syncAll() keeps this order, so the session
    // that started first on a day is sent first and a later one finds the entry made for it.
    const sqlite::Rows rows = LocalDatabase::instance().database().rawQuery(
        QStringLiteral("SELECT session_id, MIN(created_at) AS first_at FROM recording_points WHERE cruisesId = ? "
                       "GROUP BY session_id ORDER BY first_at ASC"),
        {cruiseId});
    QStringList ids;
    for (const sqlite::Row &row : rows) {
        // A null id (a row of the older schema) reads as the empty one.
        ids << row.value(QStringLiteral("session_id")).toString();
    }
    return ids;
}

sqlite::Rows RoutesSynchronizationScreen::loadSessionRows(const QString &cruiseId, const QString &sessionId)
{
    // The ascending order is a precondition of the rest: the first and last row serve as start and
    // end of the route, in the row's text and in the derived route id.
    return LocalDatabase::instance().database().query(kRecordingPointsTable,
                                                      {},
                                                      QStringLiteral("cruisesId = ? AND session_id = ?"),
                                                      {cruiseId, sessionId},
                                                      QStringLiteral("created_at ASC"));
}

void RoutesSynchronizationScreen::deleteSessionRows(const QString &cruiseId, const QString &sessionId)
{
    const auto [where, args] = sessionCondition(cruiseId, sessionId);
    LocalDatabase::instance().deleteRows(kRecordingPointsTable, where, args);
}

bool recordingPointsWaiting(const QString &cruiseId)
{
    // Asks only whether a row exists, which is why one row is enough. A database failure is logged
    // and answered with false, so the caller cannot tell it from a cruise with nothing waiting.
    try {
        const sqlite::Rows rows = LocalDatabase::instance().database().rawQuery(
            QStringLiteral("SELECT 1 FROM recording_points WHERE cruisesId = ? LIMIT 1"), {cruiseId});
        return !rows.isEmpty();
    } catch (...) {
        routesSyncLog().warning(QStringLiteral("CruisesHubScreen - recording points: ")
                                + errorText(std::current_exception()));
        return false;
    }
}

// ------------------------------------------------------------------------------------------- session logic

RoutePolyline RoutesSynchronizationScreen::routeOfSession(const QString &cruiseId, const RecordingSession &session)
{
    // Keeps constFirst() and constLast() below from running on an empty list; syncSession()
    // catches the exception and leaves the session alone.
    if (session.rows.isEmpty()) {
        throw AppError(QStringLiteral("the session has no points"));
    }
    RoutePolyline route;
    for (const sqlite::Row &row : session.rows) {
        TrackPoint point;
        point.position.latitude = coordinateOf(row, QStringLiteral("lat"));
        point.position.longitude = coordinateOf(row, QStringLiteral("lng"));
        point.time = timeOf(row);
        route.points.append(point);
    }
    // An ordinary session lends its own id to the route. An empty id would be shared by many
    // routes, and an anchor id has its prefix, so for both the id is computed from cruise id,
    // session id and first time, joined by line breaks: "c1", "anchor:7" and the stored time of
    // the first row. The same three texts give the same id on every attempt.
    const bool anchor = session.id.startsWith(kAnchorPrefix);
    if (session.id.isEmpty() || anchor) {
        // Derived rather than random: when the rows stay after a failure, sending them again replaces the
        // route instead of adding a second one.
        const QString name = cruiseId + QLatin1Char('\n') + session.id + QLatin1Char('\n') + session.firstCreatedAt();
        route.polylineId = QUuid::createUuidV5(kRoutesSyncIdNamespace, name).toString(QUuid::WithoutBraces);
    } else {
        route.polylineId = session.id;
    }
    route.start = *route.points.constFirst().time;
    route.end = *route.points.constLast().time;
    route.routeType = anchor ? RouteType::anchorSwing : RouteType::sailing;
    return route;
}

// Computes the day's figures afresh from all its sailing routes instead of adding the new one to
// the old figures, so repeating it with the same routes changes nothing. Two routes of 6 and 4
// nautical miles, one hour each, give 10 nautical miles and 5 knots. Anchor swings are left out,
// and a day that has nothing else gets zeros. A distance marked as manual is kept in both cases.
void RoutesSynchronizationScreen::refillFromRoutes(LogbookData &entry, const QList<RoutePolyline> &dayRoutes)
{
    QList<RoutePolyline> sailing;
    std::copy_if(dayRoutes.cbegin(), dayRoutes.cend(), std::back_inserter(sailing), [](const RoutePolyline &route) {
        return route.routeType == RouteType::sailing;
    });
    if (sailing.isEmpty()) {
        entry.nauticalCourse = 0.0;
        entry.speed = 0.0;
        if (!entry.distanceManual) {
            entry.distanceTravelled = 0.0;
        }
        return;
    }
    const RoutesSummary summary = routesSummary(sailing);
    entry.nauticalCourse = roundedToDecimals(summary.courseDegrees, 1);
    entry.speed = roundedToDecimals(summary.averageSpeedKnots, 2);
    if (!entry.distanceManual) {
        entry.distanceTravelled = roundedToDecimals(summary.distanceNm, 2);
    }
}

QString RoutesSynchronizationScreen::rowText(const RecordingSession &session)
{
    // Text that does not parse is shown unchanged instead of raising, so a session that
    // routeOfSession() refuses still gets a row and can be deleted. The end carries the clock time
    // only: a session over midnight reads "23:50 — 01:10" after its start date.
    const auto shown = [](const QString &text, const QString &format) {
        const std::optional<RouteDateTime> time = RouteDateTime::parse(text.toUtf8());
        return time ? time->toLocalTime().toString(format) : text;
    };
    return shown(session.firstCreatedAt(), QStringLiteral("dd.MM.yyyy HH:mm")) + QStringLiteral(" — ")
           + shown(session.lastCreatedAt(), QStringLiteral("HH:mm")) + QStringLiteral("  ·  ")
           + QString::number(session.rows.size()) + QLatin1Char(' ') + AppState::instance().texts.points;
}

// ----------------------------------------------------------------------------------------------- actions

QCoro::Task<> RoutesSynchronizationScreen::refresh()
{
    // The screen can be destroyed while the load is suspended, so the pointer is checked before
    // the first member is touched after it. There is no further suspension below, which keeps
    // m_sessions and the rows in step for everyone else.
    QPointer<RoutesSynchronizationScreen> self(this);
    QList<LogbookData> entries;
    bool read = true;
    try {
        auto load = loadEntries();
        entries = co_await std::move(load);
    } catch (...) {
        // Logged by the load. Not an empty logbook: the sync asks again before it fills a day's entry.
        read = false;
    }
    if (!self) {
        co_return;
    }
    m_entries = std::move(entries);
    m_entriesRead = read;
    QList<RecordingSession> sessions;
    try {
        for (const QString &id : loadSessions(m_cruise.id)) {
            RecordingSession session{id, loadSessionRows(m_cruise.id, id)};
            if (!session.rows.isEmpty()) {
                sessions.append(std::move(session));
            }
        }
    } catch (...) {
        // A failure halfway through drops the sessions already read as well, so the list is either
        // complete or empty. The rows in the database are untouched and the next refresh reads
        // them again.
        sessions.clear();
        routesSyncLog().error(QStringLiteral("RoutesSynchronizationScreen - refresh: ")
                              + errorText(std::current_exception()));
    }
    m_sessions = std::move(sessions);
    rebuildList();
    updateActions();
    Q_EMIT sessionsChanged();
}

QCoro::Task<> RoutesSynchronizationScreen::syncAll()
{
    // The flag keeps a second press from sending the same sessions twice while the first run is
    // suspended.
    if (m_sessions.isEmpty() || m_syncAllRunning) {
        co_return;
    }
    m_syncAllRunning = true;
    QPointer<RoutesSynchronizationScreen> self(this);
    const SafeLoaderOverlay overlay = SafeLoaderOverlay::forContext(this);
    overlay.show();
    // A copy, because a session deleted during the run makes refresh() replace m_sessions, which
    // would invalidate a loop over the member.
    const QList<RecordingSession> sessions = m_sessions;
    std::exception_ptr escaped;
    try {
        for (const RecordingSession &session : sessions) {
            if (!self) {
                break;
            }
            auto sync = self->syncSession(session);
            co_await std::move(sync);
        }
    } catch (...) {
        // Kept and raised again further down, so that the overlay is hidden and the flag reset on
        // this path too; otherwise the sync button would stay dead after one failure.
        escaped = std::current_exception();
    }
    overlay.hide();
    if (self) {
        self->m_syncAllRunning = false;
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
    if (self) {
        auto again = self->refresh();
        co_await std::move(again);
    }
}

// Takes the session by value, since a reference might no longer be valid after a suspension; the
// copy lives in the coroutine. Failures while building the route, appending it or saving the entry
// are logged here and not passed on, so syncAll() goes on with the next session.
QCoro::Task<> RoutesSynchronizationScreen::syncSession(RecordingSession session)
{
    QPointer<RoutesSynchronizationScreen> self(this);
    const QString cruiseId = m_cruise.id;
    const QString sid = session.id;
    Logger &log = routesSyncLog();
    const auto failedAfterAppend = [&log, &sid](const std::exception_ptr &failure) {
        log.warning(QStringLiteral("RoutesSynchronizationScreen: sync failed for session ") + sid
                    + QStringLiteral(" — ") + errorText(failure));
    };

    RoutePolyline route;
    try {
        route = routeOfSession(cruiseId, session);
    } catch (...) {
        // Nothing was added to the cruise yet.
        failedAfterAppend(std::current_exception());
        co_return;
    }

    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the dialog below has to be awaited.
    std::exception_ptr appendFailure;
    CruisesData appended;
    try {
        auto append = CruisesData::routeAppend(self.data(), m_cruise, route);
        appended = co_await std::move(append);
    } catch (...) {
        appendFailure = std::current_exception();
    }
    // After each co_await the screen may be gone, and then m_cruise, m_entries and isVisible()
    // must not be touched.
    if (!self) {
        co_return;
    }
    if (appendFailure) {
        // The local copies must not show a route whose append failed. Removal goes by id, so it
        // changes nothing in a copy that does not hold the route.
        takeBackRoute(route.polylineId);
        log.error(QStringLiteral("RoutesSyncScreen - routeAppend (session ") + sid + QStringLiteral("): ")
                  + errorText(appendFailure));
        if (isVisible()) {
            const AppTexts &texts = AppState::instance().texts;
            // This one code selects the text about the expired login; other failures get the
            // general one. The next session waits until the dialog's task has finished.
            const bool loginExpired = isBackendRefusal(appendFailure, "42501");
            auto dialog = showInfoDialog(this,
                                         loginExpired ? texts.routeCouldNotSavedBecause : texts.dataCouldNotSavedCheck,
                                         loginExpired ? texts.loginExpired : texts.saveFailed);
            co_await std::move(dialog);
        }
        co_return;
    }
    // Has to come before the day's routes are read from m_cruise below, and the next session is
    // appended to this state too, so that routes of one run build on each other.
    m_cruise = appended;

    try {
        if (!m_entriesRead) {
            // Without the cruise's entries a day's entry cannot be found, and a new one could be its second.
            // When they still cannot be read, this raises and the session stays on the device.
            auto load = loadEntries();
            QList<LogbookData> entries = co_await std::move(load);
            if (!self) {
                co_return;
            }
            m_entries = std::move(entries);
            m_entriesRead = true;
        }
        const QDateTime first = route.start.toLocalTime();
        const QDate day = first.date();
        // Matched by local calendar day of the start: a route from 23:50 to 01:10 belongs entirely
        // to the day on which it began. The first entry of that day in the list is taken.
        const auto listed = std::find_if(m_entries.cbegin(), m_entries.cend(), [&day](const LogbookData &entry) {
            return entry.logbookDateTime.dateTime.toLocalTime().date() == day;
        });
        LogbookData entry;
        if (listed != m_entries.cend()) {
            entry = *listed;
        } else {
            // A new entry is dated and placed by the route's first point, not by the moment of the
            // sync; course, speed and distance are filled in by refillFromRoutes() below.
            const GeoPosition &start = route.points.constFirst().position;
            entry = LogbookData::newEntry(cruiseId,
                                          first,
                                          0.0,
                                          0.0,
                                          start.latitude,
                                          start.longitude,
                                          AppState::instance().texts.automaticLogbookEntry);
        }
        refillFromRoutes(entry, CruisesData::routesOfDay(m_cruise, first));
        auto save = LogbookData::logbookDataSaveAndChange(self.data(), entry);
        co_await std::move(save);
        // The entry is saved (or cached) whatever the answer: a later session of the same day must find it
        // rather than make a second entry of that day.
        if (self) {
            self->rememberEntry(entry);
        }
        // Last of all, because these rows are what a new attempt is made from: an exception from
        // any step above skips this line, and the session is listed again. It needs only the
        // copied ids, so it also runs when the screen was closed during the save.
        deleteSessionRows(cruiseId, sid);
        log.info(QStringLiteral("RoutesSynchronizationScreen: synced session ") + sid + QStringLiteral(" (")
                 + QString::number(route.points.size()) + QStringLiteral(" points)"));
    } catch (...) {
        if (self) {
            self->takeBackRoute(route.polylineId);
        }
        failedAfterAppend(std::current_exception());
    }
}

QCoro::Task<> RoutesSynchronizationScreen::deleteSession(RecordingSession session)
{
    try {
        deleteSessionRows(m_cruise.id, session.id);
    } catch (...) {
        routesSyncLog().error(QStringLiteral("RoutesSynchronizationScreen - deleteSession: ")
                              + errorText(std::current_exception()));
    }
    // Runs after a failed delete as well, so the list shows what the database really holds.
    co_await refresh();
}

// Removes the route from the screen's own cruise and, through forEachCopyOf(), from the other
// copies with the same id. A copy without a route list is passed over.
void RoutesSynchronizationScreen::takeBackRoute(const QString &routeId)
{
    const auto without = [&routeId](CruisesData &copy) {
        if (copy.polylineRoutes) {
            copy.polylineRoutes->removeIf([&routeId](const RoutePolyline &route) {
                return route.polylineId == routeId;
            });
        }
    };
    without(m_cruise);
    forEachCopyOf(m_cruise.id, without);
}

// Only hands on the task, so a failure may come from the call or from awaiting it; callers keep
// both inside their try block. A failed load has to raise: an empty list would look like a cruise
// without entries, and syncSession() would then create a second entry for a day that has one.
QCoro::Task<QList<LogbookData>> RoutesSynchronizationScreen::loadEntries()
{
    const QPointer<QWidget> context(this);
    if (m_options.loadEntries) {
        return m_options.loadEntries(context, m_cruise.id);
    }
    return LogbookData::logbookDataLoadWithCruisesIdOrThrow(context, m_cruise.id);
}

// Replaces the entry with the same id or appends it, so a changed entry is not listed twice.
void RoutesSynchronizationScreen::rememberEntry(const LogbookData &entry)
{
    for (LogbookData &listed : m_entries) {
        if (listed.id == entry.id) {
            listed = entry;
            return;
        }
    }
    m_entries.append(entry);
}

// -------------------------------------------------------------------------------------------------- view

QStringList RoutesSynchronizationScreen::rowTexts() const
{
    QStringList texts;
    for (const QWidget *row : m_rowWidgets) {
        // The accessible name is the plain row text, while the label's own text has no-break
        // spaces in it and would not compare equal to rowText().
        texts << row->findChild<QLabel *>(QStringLiteral("routesSyncRowText"))->accessibleName();
    }
    return texts;
}

QToolButton *RoutesSynchronizationScreen::deleteButton(int index) const
{
    // An index outside the list yields null here, and so a null button, instead of a failed
    // access.
    const QWidget *row = m_rowWidgets.value(index);
    return row ? row->findChild<QToolButton *>(QStringLiteral("routesSyncDelete")) : nullptr;
}

// Also called by the constructor before the rows and the sync button exist, hence the null checks.
// Row i belongs to session i; the loop stops at the shorter of the two lists.
void RoutesSynchronizationScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.logbook);
    m_heading->setText(texts.logbook);
    if (m_empty != nullptr) {
        m_empty->setText(texts.noPendingEntries);
    }
    for (QToolButton *button : findChildren<QToolButton *>(QStringLiteral("routesSyncDelete"))) {
        button->setToolTip(texts.deleteLogbook);
        button->setAccessibleName(texts.deleteLogbook);
    }
    if (m_syncAll != nullptr) {
        m_syncAll->setToolTip(texts.routesSync);
        m_syncAll->setAccessibleName(texts.routesSync);
    }
    for (int i = 0; i < m_rowWidgets.size() && i < m_sessions.size(); ++i) {
        if (auto *label = m_rowWidgets.at(i)->findChild<QLabel *>(QStringLiteral("routesSyncRowText"))) {
            label->setText(wrappableRowText(rowText(m_sessions.at(i))));
            label->setAccessibleName(rowText(m_sessions.at(i)));
        }
    }
}

void RoutesSynchronizationScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void RoutesSynchronizationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Rows and buttons receive their font, palette and icon colour when they are made, so a
    // rebuild makes them anew; restyle() covers only the parts that stay.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuildList();
        updateActions();
    });
}

void RoutesSynchronizationScreen::rebuildList()
{
    // Later, not now: a row's own button may be what asked for the rebuild, and its click is still running.
    for (QWidget *row : std::as_const(m_rowWidgets)) {
        // Hidden at once, because deleteLater() waits for the event loop and the old row would
        // otherwise stand among the new ones until then.
        row->hide();
        row->deleteLater();
    }
    m_rowWidgets.clear();
    if (m_empty != nullptr) {
        m_empty->hide();
        m_empty->deleteLater();
        // Cleared so that retranslate() and the next rebuild do not reach for a label that is
        // about to be deleted.
        m_empty = nullptr;
    }

    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    QFont font = this->font();
    font.setPixelSize(routesSyncTextPixelSize());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, text);

    if (m_sessions.isEmpty()) {
        m_empty = new QLabel(texts.noPendingEntries);
        m_empty->setObjectName(QStringLiteral("routesSyncEmpty"));
        m_empty->setTextFormat(Qt::PlainText);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setContentsMargins(
            kRoutesSyncEmptyMargin, kRoutesSyncEmptyMargin, kRoutesSyncEmptyMargin, kRoutesSyncEmptyMargin);
        m_empty->setFont(font);
        m_empty->setPalette(palette);
        m_listLayout->addWidget(m_empty);
        return;
    }

    for (const RecordingSession &session : std::as_const(m_sessions)) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("routesSyncRow"));
        row->setFixedHeight(kRowHeight);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);

        auto *remove = new QToolButton();
        remove->setObjectName(QStringLiteral("routesSyncDelete"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setFixedSize(44, 44);
        remove->setIconSize(QSize(kRoutesSyncRowIconSize, kRoutesSyncRowIconSize));
        remove->setIcon(materialIcon(u"delete", text, kRoutesSyncRowIconSize));
        remove->setToolTip(texts.deleteLogbook);
        remove->setAccessibleName(texts.deleteLogbook);
        // The handler holds its own copy of the session, since m_sessions may have been replaced
        // by the time of the click.
        connect(remove, &QToolButton::clicked, this, [this, session] {
            QCoro::connect(deleteSession(session), this, [] {});
        });
        line->addWidget(remove);
        line->addSpacing(5);

        auto *label = new QLabel(wrappableRowText(rowText(session)));
        label->setObjectName(QStringLiteral("routesSyncRowText"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAccessibleName(rowText(session));
        label->setMinimumWidth(0);
        label->setFont(font);
        label->setPalette(palette);
        line->addWidget(label, 1);

        m_listLayout->addWidget(row);
        m_rowWidgets.append(row);
    }
}

// Builds the whole button row anew each time. The sync button exists only while there are
// sessions; otherwise m_syncAll stays null and the help button stands alone.
void RoutesSynchronizationScreen::updateActions()
{
    const AppTexts &texts = AppState::instance().texts;
    QList<QWidget *> actions;
    m_syncAll = nullptr;
    if (!m_sessions.isEmpty()) {
        m_syncAll = new QToolButton();
        m_syncAll->setObjectName(QStringLiteral("routesSyncAll"));
        m_syncAll->setAutoRaise(true);
        m_syncAll->setCursor(Qt::PointingHandCursor);
        m_syncAll->setFixedSize(48, 48);
        m_syncAll->setIconSize(QSize(kRoutesSyncAppBarIconSize, kRoutesSyncAppBarIconSize));
        m_syncAll->setIcon(materialIcon(
            u"sync_alt", colorOr(AppState::instance().colors.iconOnPrimary, Qt::white), kRoutesSyncAppBarIconSize));
        m_syncAll->setToolTip(texts.routesSync);
        m_syncAll->setAccessibleName(texts.routesSync);
        connect(m_syncAll, &QToolButton::clicked, this, [this] {
            QCoro::connect(syncAll(), this, [] {});
        });
        actions << m_syncAll;
    }
    // The bar deletes the widgets of its previous row.
    m_help = new HelpButton(HelpTopic::routes);
    actions << m_help;
    m_appBar->setActions(actions);
}

void RoutesSynchronizationScreen::restyle()
{
    m_appBar->restyle();
    QFont font = m_heading->font();
    font.setPixelSize(routesSyncTextPixelSize());
    m_heading->setFont(font);
    QPalette palette = m_heading->palette();
    palette.setColor(QPalette::WindowText, themeTextColor());
    m_heading->setPalette(palette);
    update();
}

QCoro::Task<> openRoutesSynchronization(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The screen works on its own cruise, moved in here, so the routes it appends do not alter the
    // caller's object directly.
    auto *page = new LoaderOverlayHost(new RoutesSynchronizationScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("routesSynchronizationPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
