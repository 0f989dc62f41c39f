/*
 * Runs named channels over one websocket and passes database changes to their listeners.
 * subscribe() makes a channel join, and the client opens the socket when needed, tells its
 * channels when it opens or is lost, and routes incoming frames to them by topic. Answers are
 * paired with requests by refs the client numbers, and changes with listeners by ids from the join
 * reply. The client retries a lost socket, while a channel retries a refused, unanswered or ended
 * join. Callbacks may call back in, so state is settled before they run and lists are copied
 * before loops.
 */
#include "platform/supabase/realtime_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace velmar
{

namespace
{

Q_LOGGING_CATEGORY(lcRealtime, "velmar.realtime")

const QString kMismatchText = QStringLiteral("mismatch between server and client bindings for postgres changes");

// Used for the join, for checking the server's reply to it and for log text, so the spelling must
// stay the server's. The switch has no default, which lets a compiler point out an enumerator
// added later.
QString eventWireName(PostgresChangeEvent event)
{
    switch (event) {
    case PostgresChangeEvent::all:
        return QStringLiteral("*");
    case PostgresChangeEvent::insert:
        return QStringLiteral("INSERT");
    case PostgresChangeEvent::update:
        return QStringLiteral("UPDATE");
    case PostgresChangeEvent::delete_:
        return QStringLiteral("DELETE");
    }
    return QString();
}

// "*" is not accepted: it is a subscription wildcard, while a delivered change has one concrete
// type. For nullopt dispatchChange() drops the change.
std::optional<PostgresChangeEvent> eventFromWire(const QString &type)
{
    if (type == QLatin1String("INSERT")) {
        return PostgresChangeEvent::insert;
    }
    if (type == QLatin1String("UPDATE")) {
        return PostgresChangeEvent::update;
    }
    if (type == QLatin1String("DELETE")) {
        return PostgresChangeEvent::delete_;
    }
    return std::nullopt;
}

// The table as sent in a join: all tables of the schema when none is named.
QString wireTable(const QString &table)
{
    // Also applied to the table in the join reply, so that a reply without a table equals the "*"
    // that was sent.
    return table.isEmpty() ? QStringLiteral("*") : table;
}

// Attempts count from 0, and the last step repeats once the list is used up. With steps of 1, 2
// and 5 s, attempt 1 waits 2 s and attempt 7 is cut to index 2, so 5 s. The empty list is handled
// first because size() - 1 would wrap around.
std::chrono::milliseconds backOff(const std::vector<std::chrono::milliseconds> &steps, std::size_t attempt)
{
    if (steps.empty()) {
        return std::chrono::seconds(1);
    }
    return steps[std::min(attempt, steps.size() - 1)];
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Leaves out "join_ref": messages that belong to a channel's join add it themselves, and the
// heartbeat goes without it.
QJsonObject frame(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref)
{
    QJsonObject result;
    result.insert(QStringLiteral("topic"), topic);
    result.insert(QStringLiteral("event"), event);
    result.insert(QStringLiteral("payload"), payload);
    result.insert(QStringLiteral("ref"), ref);
    return result;
}

} // namespace

QString realtimeSubscribeStatusName(RealtimeSubscribeStatus status)
{
    switch (status) {
    case RealtimeSubscribeStatus::subscribed:
        return QStringLiteral("subscribed");
    case RealtimeSubscribeStatus::channelError:
        return QStringLiteral("channelError");
    case RealtimeSubscribeStatus::closed:
        return QStringLiteral("closed");
    case RealtimeSubscribeStatus::timedOut:
        return QStringLiteral("timedOut");
    }
    return QString();
}

// Empty parts are left out: an insert of {"id":7} into public.notes without a timestamp reads
// INSERT public.notes new={"id":7}. Errors are written for an array or a string; any other kind,
// such as null, adds nothing.
QString PostgresChangePayload::toString() const
{
    QString text = eventWireName(eventType) + QLatin1Char(' ') + schema + QLatin1Char('.') + table;
    if (!commitTimestamp.isEmpty()) {
        text += QStringLiteral(" at ") + commitTimestamp;
    }
    if (!newRecord.isEmpty()) {
        text += QStringLiteral(" new=") + compactJson(newRecord);
    }
    if (!oldRecord.isEmpty()) {
        text += QStringLiteral(" old=") + compactJson(oldRecord);
    }
    if (errors.isArray()) {
        text += QStringLiteral(" errors=")
                + QString::fromUtf8(QJsonDocument(errors.toArray()).toJson(QJsonDocument::Compact));
    } else if (errors.isString()) {
        text += QStringLiteral(" errors=") + errors.toString();
    }
    return text;
}

// ---- channel ---------------------------------------------------------------------------------------------

RealtimeChannel::RealtimeChannel(RealtimeClient *client, QString name)
    : QObject(client)
    , m_client(client)
    , m_name(std::move(name))
{
    m_joinTimer.setSingleShot(true);
    m_rejoinTimer.setSingleShot(true);
    connect(&m_joinTimer, &QTimer::timeout, this, &RealtimeChannel::onJoinTimeout);
    // The state is looked at when the timer fires, so a channel that is joining, joined or leaving
    // by then is left alone.
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        if (m_wanted && (m_state == State::errored || m_state == State::closed)) {
            startJoin();
        }
    });
}

RealtimeChannel::~RealtimeChannel()
{
    // Ends the wait of a pending unsubscribe() now instead of at the leave timeout.
    if (m_leaveDone) {
        m_leaveDone->complete(false);
    }
}

QString RealtimeChannel::topic() const
{
    return QStringLiteral("realtime:") + m_name;
}

// The order of registration matters, since the server's reply is matched to the listeners by
// position. Register before subscribe(): a listener added between the sent join and its reply
// makes the counts differ and the join fail, and one added after the reply has no server id and
// gets nothing until the next join.
RealtimeChannel &RealtimeChannel::onPostgresChanges(PostgresChangeEvent event,
                                                    const QString &schema,
                                                    const QString &table,
                                                    const QString &filter,
                                                    ChangeCallback callback)
{
    Binding binding;
    binding.event = event;
    binding.schema = schema;
    binding.table = table;
    binding.filter = filter;
    binding.callback = std::move(callback);
    m_bindings.push_back(std::move(binding));
    return *this;
}

void RealtimeChannel::subscribe(StatusCallback callback, std::chrono::milliseconds timeout)
{
    // A second call changes nothing, so its callback and timeout are dropped. Call unsubscribe()
    // first to replace them.
    if (m_wanted) {
        qCWarning(lcRealtime).noquote()
            << QStringLiteral("RealtimeChannel - subscribe: %1 is already subscribed").arg(topic());
        return;
    }
    m_statusCallback = std::move(callback);
    // Kept for later rejoins, which use the same timeout.
    m_joinTimeout = timeout;
    m_wanted = true;
    m_rejoinAttempt = 0;
    // Counts the joins sent since this call. A success after more than one of them emits
    // rejoined(), even when the earlier ones failed.
    m_joinsSent = 0;
    startJoin();
}

// Starts a join from scratch, whether for subscribe(), the rejoin timer or a reopened socket.
// Clearing the pending ref makes a late reply to an earlier join count for nothing, and the old
// server ids are dropped because the new reply brings its own.
void RealtimeChannel::startJoin()
{
    m_rejoinTimer.stop();
    m_state = State::joining;
    m_pendingJoinRef.clear();
    for (Binding &binding : m_bindings) {
        binding.serverId.reset();
    }
    // Runs while the connection is still being made too, so a subscriber without a network hears
    // timedOut. When the socket opens, onSocketOpen() starts the join over with the full time.
    m_joinTimer.start(m_joinTimeout);
    if (m_client->isConnected()) {
        sendJoin();
    } else {
        // The join is not queued: onConnected() reaches this channel through onSocketOpen(), which
        // calls startJoin() again.
        m_client->ensureConnected();
    }
}

void RealtimeChannel::sendJoin()
{
    QJsonArray changes;
    for (const Binding &binding : m_bindings) {
        QJsonObject entry;
        entry.insert(QStringLiteral("event"), eventWireName(binding.event));
        entry.insert(QStringLiteral("schema"), binding.schema);
        entry.insert(QStringLiteral("table"), wireTable(binding.table));
        // Left out when empty; handleJoinReply() reads a missing filter as an empty text, so the
        // two still compare equal.
        if (!binding.filter.isEmpty()) {
            entry.insert(QStringLiteral("filter"), binding.filter);
        }
        changes.append(entry);
    }
    const QJsonObject broadcast{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}};
    const QJsonObject presence{{QStringLiteral("enabled"), false}, {QStringLiteral("key"), QString()}};
    const QJsonObject config{{QStringLiteral("broadcast"), broadcast},
                             {QStringLiteral("presence"), presence},
                             {QStringLiteral("postgres_changes"), changes},
                             {QStringLiteral("private"), false}};
    // Remembered so that handleJoinReply() can tell whether the token changed while the join was
    // on its way.
    m_joinToken = m_client->tokenForJoin();
    const QJsonObject payload{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), m_joinToken}};

    m_joinRef = m_client->makeRef();
    // Two copies with different lives: the pending ref lasts until the answer or a timeout, while
    // m_joinRef stays to mark later messages as belonging to this join.
    m_pendingJoinRef = m_joinRef;
    ++m_joinsSent;
    QJsonObject join = frame(topic(), QStringLiteral("phx_join"), payload, m_joinRef);
    join.insert(QStringLiteral("join_ref"), m_joinRef);
    m_client->push(join);
}

// Renews the token of a running join without rejoining. The ref is not kept, so handleMessage()
// ignores a reply to it, and storing the token first keeps setAuth() from sending the same one
// again.
void RealtimeChannel::sendAccessToken(const QString &token)
{
    m_joinToken = token;
    QJsonObject message = frame(topic(),
                                QStringLiteral("access_token"),
                                QJsonObject{{QStringLiteral("access_token"), token}},
                                m_client->makeRef());
    message.insert(QStringLiteral("join_ref"), m_joinRef);
    m_client->push(message);
}

void RealtimeChannel::handleMessage(const QString &event, const QJsonObject &payload, const QJsonValue &ref)
{
    if (event == QLatin1String("phx_reply")) {
        const QString replyRef = ref.toString();
        // An empty ref must stop here: the pending refs are empty while nothing is awaited, so it
        // would match m_pendingLeaveRef and end a leave by mistake.
        if (replyRef.isEmpty()) {
            return;
        }
        if (replyRef == m_pendingJoinRef && m_state == State::joining) {
            handleJoinReply(payload);
        } else if (replyRef == m_pendingLeaveRef) {
            // Any reply to the leave ends the wait; its status is not looked at.
            m_pendingLeaveRef.clear();
            if (m_leaveDone) {
                m_leaveDone->complete(true);
            }
        }
        return;
    }
    if (event == QLatin1String("phx_close") || event == QLatin1String("phx_error")) {
        // The server names the join the message belongs to; one for an earlier join of the topic (by this
        // channel or one it replaced) is not about this one.
        if (ref.isString() && ref.toString() != m_joinRef) {
            return;
        }
        // Also reached without a text ref: such a message is taken to concern the current join.
        handleServerEnd(event == QLatin1String("phx_close"));
        return;
    }
    if (event == QLatin1String("postgres_changes")) {
        // Changes outside a running join are dropped, as the ids they name belong to listeners
        // confirmed by the join reply.
        if (m_state == State::joined) {
            dispatchChange(payload);
        }
        return;
    }
    if (event == QLatin1String("system")
        && payload.value(QStringLiteral("status")).toString() == QLatin1String("error")) {
        qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - %1: %2 (%3)")
                                               .arg(topic(),
                                                    m_client->redact(
                                                        payload.value(QStringLiteral("message")).toString()),
                                                    payload.value(QStringLiteral("extension")).toString());
    }
}

// Settles the join in one of three ways. A refusal is retried after a back-off, a reply that does
// not fit the listeners ends the subscription, and a fitting one stores the server's ids and makes
// the channel joined.
void RealtimeChannel::handleJoinReply(const QJsonObject &payload)
{
    m_joinTimer.stop();
    m_pendingJoinRef.clear();
    const QJsonObject response = payload.value(QStringLiteral("response")).toObject();
    if (payload.value(QStringLiteral("status")).toString() != QLatin1String("ok")) {
        QString reason = response.value(QStringLiteral("reason")).toString();
        if (reason.isEmpty()) {
            reason = QStringLiteral("join refused: ") + compactJson(response);
        }
        // The server's text may repeat the key or token it was sent, so they are masked before it
        // reaches the log and the callback.
        reason = m_client->redact(reason);
        qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - join %1: %2").arg(topic(), reason);
        m_state = State::errored;
        // Scheduled before the report, so that an unsubscribe() made in the callback finds the
        // timer running and stops it.
        scheduleRejoin();
        report(RealtimeSubscribeStatus::channelError, reason);
        return;
    }

    // Entry i must describe listener i. Having sent INSERT on notes and then UPDATE on notes, a
    // reply with these two swapped, or with just one entry, is a mismatch.
    const QJsonArray entries = response.value(QStringLiteral("postgres_changes")).toArray();
    bool matches = entries.size() == static_cast<qsizetype>(m_bindings.size());
    for (std::size_t i = 0; matches && i < m_bindings.size(); ++i) {
        const Binding &binding = m_bindings[i];
        const QJsonObject entry = entries.at(static_cast<qsizetype>(i)).toObject();
        matches = entry.value(QStringLiteral("event")).toString() == eventWireName(binding.event)
                  && entry.value(QStringLiteral("schema")).toString() == binding.schema
                  && wireTable(entry.value(QStringLiteral("table")).toString()) == wireTable(binding.table)
                  && entry.value(QStringLiteral("filter")).toString() == binding.filter
                  && entry.value(QStringLiteral("id")).isDouble();
    }
    if (!matches) {
        // The server would deliver changes for listeners other than ours; trying again gives the same answer.
        qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - join %1: %2").arg(topic(), kMismatchText);
        // Without this a reconnect would join again through onSocketOpen(). It also lets the user
        // call subscribe() again after the failure.
        m_wanted = false;
        m_state = State::errored;
        // The server has accepted the join, so it is told to drop it. The state is errored and not
        // leaving, as no coroutine waits for the answer.
        m_pendingLeaveRef = m_client->makeRef();
        QJsonObject leave = frame(topic(), QStringLiteral("phx_leave"), QJsonObject(), m_pendingLeaveRef);
        leave.insert(QStringLiteral("join_ref"), m_joinRef);
        m_client->push(leave);
        report(RealtimeSubscribeStatus::channelError, kMismatchText);
        return;
    }
    // A second pass, so that ids are stored only once the whole reply has been found to fit.
    for (std::size_t i = 0; i < m_bindings.size(); ++i) {
        m_bindings[i].serverId =
            entries.at(static_cast<qsizetype>(i)).toObject().value(QStringLiteral("id")).toInteger();
    }
    m_state = State::joined;
    m_rejoinAttempt = 0;
    // The token may have changed while the join was on its way.
    const QString token = m_client->tokenForJoin();
    // setAuth() skips channels that are not joined yet. If the join went out with token A and
    // setAuth(B) came before the reply, B is sent here.
    if (token != m_joinToken) {
        sendAccessToken(token);
    }
    // Read before the report, because a callback that subscribes anew resets the counter.
    const bool rejoin = m_joinsSent > 1;
    const QPointer<RealtimeChannel> self(this);
    report(RealtimeSubscribeStatus::subscribed, std::nullopt);
    // Not when the status listener has meanwhile left the channel or subscribed it anew.
    if (rejoin && self && m_state == State::joined && m_joinsSent > 1) {
        Q_EMIT rejoined();
    }
}

// Handles the end of a join that the server announces. Both kinds lead to a rejoin; they differ in
// the state and in the status reported.
void RealtimeChannel::handleServerEnd(bool closed)
{
    // While leaving, the end of the channel is as good as a reply to the leave.
    if (m_state == State::leaving) {
        m_pendingLeaveRef.clear();
        if (m_leaveDone) {
            m_leaveDone->complete(true);
        }
        return;
    }
    // A channel that is already down has been reported and has its retry arranged, so a second
    // message must not do either again.
    if (!m_wanted || (m_state != State::joined && m_state != State::joining)) {
        return;
    }
    m_joinTimer.stop();
    m_pendingJoinRef.clear();
    m_state = closed ? State::closed : State::errored;
    qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - %1 %2 by the server")
                                        .arg(topic(), closed ? QStringLiteral("closed") : QStringLiteral("failed"));
    scheduleRejoin();
    if (closed) {
        report(RealtimeSubscribeStatus::closed, std::nullopt);
    } else {
        report(RealtimeSubscribeStatus::channelError, QStringLiteral("the server reported an error on the channel"));
    }
}

void RealtimeChannel::dispatchChange(const QJsonObject &payload)
{
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    const std::optional<PostgresChangeEvent> type = eventFromWire(data.value(QStringLiteral("type")).toString());
    if (!type) {
        qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - %1: change of unknown type \"%2\"")
                                               .arg(topic(), data.value(QStringLiteral("type")).toString());
        return;
    }
    PostgresChangePayload change;
    change.schema = data.value(QStringLiteral("schema")).toString();
    change.table = data.value(QStringLiteral("table")).toString();
    change.commitTimestamp = data.value(QStringLiteral("commit_timestamp")).toString();
    change.eventType = *type;
    // An insert has no old row and a delete no new one; that record stays empty whatever the
    // payload holds.
    if (*type != PostgresChangeEvent::delete_) {
        change.newRecord = data.value(QStringLiteral("record")).toObject();
    }
    if (*type != PostgresChangeEvent::insert) {
        change.oldRecord = data.value(QStringLiteral("old_record")).toObject();
    }
    // A missing key would give an undefined value; listeners get null instead.
    change.errors = data.contains(QStringLiteral("errors")) ? data.value(QStringLiteral("errors")) : QJsonValue();

    const QJsonArray ids = payload.value(QStringLiteral("ids")).toArray();
    std::vector<ChangeCallback> receivers;
    for (const Binding &binding : m_bindings) {
        // A listener registered after the join has no server id yet and is passed over.
        if (!binding.serverId || !binding.callback) {
            continue;
        }
        if (binding.event != PostgresChangeEvent::all && binding.event != *type) {
            continue;
        }
        // With ids [12] and listeners holding 11 and 12, just the second is called. An id that is
        // no whole number reads as -1.
        const bool listed = std::any_of(ids.begin(), ids.end(), [&binding](const QJsonValue &id) {
            return id.toInteger(-1) == *binding.serverId;
        });
        if (listed) {
            receivers.push_back(binding.callback);
        }
    }
    // Called from a copy: a listener may unsubscribe or remove the channel.
    for (const ChangeCallback &receiver : receivers) {
        receiver(change);
    }
}

void RealtimeChannel::onJoinTimeout()
{
    if (m_state != State::joining) {
        return;
    }
    // From here on a late reply to this join matches nothing and is ignored.
    m_pendingJoinRef.clear();
    m_state = State::errored;
    const QString text = QStringLiteral("no answer to the join within %1 ms").arg(m_joinTimeout.count());
    qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - join %1: %2").arg(topic(), text);
    scheduleRejoin();
    report(RealtimeSubscribeStatus::timedOut, text);
}

// Joins again after a reconnect, and also starts over a join that was waiting for the socket. A
// channel that was unsubscribed stays out.
void RealtimeChannel::onSocketOpen()
{
    if (m_wanted && m_state != State::joined && m_state != State::leaving) {
        startJoin();
    }
}

void RealtimeChannel::onSocketLost()
{
    // No reply can come over the lost connection. A channel that was joining keeps its state and
    // its running timer until the socket reopens or the join times out.
    m_pendingJoinRef.clear();
    if (m_state == State::leaving) {
        // Nothing to wait for: the server forgets the channel with the connection.
        m_pendingLeaveRef.clear();
        if (m_leaveDone) {
            m_leaveDone->complete(false);
        }
        return;
    }
    if (m_state == State::joined) {
        // Rejoined when the connection is back.
        m_state = State::errored;
        report(RealtimeSubscribeStatus::channelError, QStringLiteral("connection lost"));
    }
}

// Waits longer after each failure in a row: steps of 1 and 2 s give 1, 2, 2 and so on. A
// successful join, subscribe() and unsubscribe() set the count back to the first step.
void RealtimeChannel::scheduleRejoin()
{
    const std::chrono::milliseconds delay = backOff(m_client->timings().rejoinSteps, m_rejoinAttempt);
    ++m_rejoinAttempt;
    m_rejoinTimer.start(delay);
}

// Callers do this last or check afterwards that the channel still exists, because the callback may
// change its state or remove it.
void RealtimeChannel::report(RealtimeSubscribeStatus status, const std::optional<QString> &error)
{
    if (m_statusCallback) {
        // A copy: the callback may subscribe again with another one.
        const StatusCallback callback = m_statusCallback;
        callback(status, error);
    }
}

// Leaves the channel and returns when the server has answered, the leave timeout has passed or the
// connection is lost. Without a running join or a connection there is nobody to tell, and the
// channel closes at once.
QCoro::Task<> RealtimeChannel::unsubscribe()
{
    QPointer<RealtimeChannel> self(this);
    // Cleared before anything else, so that neither a timer nor a reconnect joins again during the
    // wait below.
    m_wanted = false;
    m_rejoinTimer.stop();
    m_joinTimer.stop();
    m_pendingJoinRef.clear();
    m_rejoinAttempt = 0;
    const State before = m_state;

    if (before == State::leaving && m_leaveDone) {
        // Another unsubscribe is leaving already; wait for the same answer.
        const std::shared_ptr<Completion<bool>> done = m_leaveDone;
        co_await done->wait();
        co_return;
    }
    // A channel still joining must leave too, since its join may already have reached the server.
    if ((before == State::joined || before == State::joining) && m_client->isConnected()) {
        m_state = State::leaving;
        const auto done = std::make_shared<Completion<bool>>();
        m_leaveDone = done;
        m_pendingLeaveRef = m_client->makeRef();
        QJsonObject leave = frame(topic(), QStringLiteral("phx_leave"), QJsonObject(), m_pendingLeaveRef);
        leave.insert(QStringLiteral("join_ref"), m_joinRef);
        m_client->push(leave);
        // Without a context object, so that the wait ends even when the channel goes first.
        QTimer::singleShot(m_client->timings().leaveTimeout, [done] {
            done->complete(false);
        });
        const bool answered = co_await done->wait();
        // The channel may have been deleted during the wait; no member may be touched then.
        if (!self) {
            co_return;
        }
        // A missing answer is merely logged: the channel counts as closed either way.
        if (!answered) {
            qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeChannel - leave %1: no answer").arg(topic());
        }
        // A new subscribe() and unsubscribe() during the wait may have put another completion
        // here, which must stay.
        if (m_leaveDone == done) {
            m_leaveDone.reset();
        }
        m_pendingLeaveRef.clear();
    }
    if (m_wanted) {
        // Subscribed again while leaving.
        co_return;
    }
    m_state = State::closed;
    // A channel that was closed before, by the server or an earlier call, has reported it already.
    if (before != State::closed) {
        report(RealtimeSubscribeStatus::closed, std::nullopt);
    }
}

// ---- client ----------------------------------------------------------------------------------------------

RealtimeClient::RealtimeClient(QUrl endpoint, QString apiKey, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_apiKey(std::move(apiKey))
{
    m_reconnectTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::onHeartbeat);
    // Channels may have been given up during the delay, so the need for a connection is checked
    // again when the timer fires.
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!m_socket && anyChannelWanted()) {
            openSocket();
        }
    });
    // A connection attempt that hangs is treated like a lost one: the socket is aborted and a
    // reconnect scheduled while a channel is wanted.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        onLost(QStringLiteral("no connection within %1 ms").arg(m_timings.connectTimeout.count()));
    });
}

RealtimeClient::~RealtimeClient()
{
    closeSocket();
}

// Makes a new channel on each call, even for a name in use; onTextMessage() then hands the topic's
// messages to both. The client owns it until removeChannel() or its own end.
RealtimeChannel *RealtimeClient::channel(const QString &name)
{
    auto *created = new RealtimeChannel(this, name);
    m_channels.append(created);
    return created;
}

QCoro::Task<> RealtimeClient::removeChannel(RealtimeChannel *channel)
{
    // A null pointer, or a channel that is not or no longer in the list, is ignored, so removing
    // twice does no harm.
    if (!channel || !m_channels.contains(channel)) {
        co_return;
    }
    QPointer<RealtimeClient> self(this);
    QPointer<RealtimeChannel> guard(channel);
    // The channel stays in the list during the wait, because onTextMessage() could not deliver the
    // server's reply to it otherwise.
    co_await channel->unsubscribe();
    if (!self) {
        co_return;
    }
    m_channels.removeOne(channel);
    if (guard) {
        // Later: the caller may be one of the channel's own callbacks.
        guard->deleteLater();
    }
    // The last removal closes the connection; a later subscribe() opens it again. Channels that
    // are unsubscribed but not removed keep it open.
    if (m_channels.isEmpty()) {
        closeSocket();
    }
}

QCoro::Task<> RealtimeClient::removeAllChannels()
{
    // All leaves go out at once; the waits overlap.
    std::vector<QCoro::Task<>> removals;
    // A copy, as each removal takes its channel out of m_channels. With three channels and a leave
    // timeout of 5 s, the whole takes about 5 s at worst, not 15.
    const QList<RealtimeChannel *> current = m_channels;
    for (RealtimeChannel *channel : current) {
        removals.push_back(removeChannel(channel));
    }
    for (QCoro::Task<> &removal : removals) {
        co_await std::move(removal);
    }
}

// Compares the tokens in effect, not the argument: an empty token falls back to the API key, so
// setting it when none was set sends nothing. Joined channels are told at once; a joining one
// catches up in handleJoinReply(), and the others read the token at their next join.
QCoro::Task<> RealtimeClient::setAuth(const QString &accessToken)
{
    const QString before = tokenForJoin();
    m_accessToken = accessToken;
    const QString token = tokenForJoin();
    if (token != before) {
        const QList<QPointer<RealtimeChannel>> current(m_channels.begin(), m_channels.end());
        for (const QPointer<RealtimeChannel> &channel : current) {
            if (channel && channel->state() == RealtimeChannel::State::joined && channel->m_joinToken != token) {
                channel->sendAccessToken(token);
            }
        }
    }
    co_return;
}

void RealtimeClient::setTimings(RealtimeTimings timings)
{
    m_timings = std::move(timings);
    // Restarts a running heartbeat with the new interval. Other timers already running finish with
    // their old delay.
    if (m_heartbeatTimer.isActive()) {
        m_heartbeatTimer.start(m_timings.heartbeatInterval);
    }
}

// One counter for all channels and heartbeats, not reset by a reconnect, so that a reply cannot be
// taken for the answer to another request.
QString RealtimeClient::makeRef()
{
    return QString::number(++m_ref);
}

QString RealtimeClient::tokenForJoin() const
{
    return m_accessToken.isEmpty() ? m_apiKey : m_accessToken;
}

QUrl RealtimeClient::socketUrl() const
{
    QUrl url = m_endpoint;
    QString path = url.path();
    // Trailing slashes go first: "/realtime/v1/" becomes "/realtime/v1/websocket", without a
    // double slash.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/websocket"));
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a "+" as it is, which a server may read as a
    // space.
    query.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(m_apiKey)));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    return url;
}

bool RealtimeClient::anyChannelWanted() const
{
    return std::any_of(m_channels.begin(), m_channels.end(), [](const RealtimeChannel *channel) {
        return channel->m_wanted;
    });
}

QString RealtimeClient::redact(QString text) const
{
    for (const QString &secret : {m_apiKey, m_accessToken}) {
        // Very short values are skipped: replacing them would garble ordinary text, and an empty
        // one would match between all characters.
        if (secret.size() >= 4) {
            text.replace(secret, QStringLiteral("***"));
        }
    }
    return text;
}

// Nothing is queued: without an open connection the message is dropped and false returned. The
// channels don't depend on the result, as they join afresh when the socket opens.
bool RealtimeClient::push(const QJsonObject &message)
{
    if (!m_open || !m_socket) {
        return false;
    }
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return true;
}

void RealtimeClient::ensureConnected()
{
    // A socket that is still connecting counts as well. While a reconnect is waiting, its back-off
    // is kept, so new subscriptions don't hurry it.
    if (m_socket || m_reconnectTimer.isActive()) {
        return;
    }
    openSocket();
}

void RealtimeClient::openSocket()
{
    // A child: a socket still closing when the client goes is deleted with it.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        // Compares with the current socket, so that a signal from one already replaced is ignored;
        // the other handlers do the same.
        if (socket == m_socket) {
            onConnected();
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket) {
            onLost(QStringLiteral("connection closed"));
        }
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
        if (socket == m_socket) {
            onLost(socket->errorString());
        }
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket) {
            onTextMessage(text);
        }
    });
    // The endpoint is logged instead of socketUrl(), whose query carries the key.
    qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeClient - connecting to %1")
                                        .arg(m_endpoint.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    m_connectTimer.start(m_timings.connectTimeout);
    socket->open(socketUrl());
}

void RealtimeClient::onConnected()
{
    m_connectTimer.stop();
    m_open = true;
    // The next loss starts again from the shortest reconnect delay.
    m_reconnectAttempt = 0;
    m_pendingHeartbeatRef.clear();
    m_heartbeatTimer.start(m_timings.heartbeatInterval);
    qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeClient - connected");
    const QList<QPointer<RealtimeChannel>> current(m_channels.begin(), m_channels.end());
    for (const QPointer<RealtimeChannel> &channel : current) {
        // Sending a join may itself reveal that the connection is gone; the remaining channels
        // then wait for the next one.
        if (channel && m_open) {
            channel->onSocketOpen();
        }
    }
}

void RealtimeClient::onTextMessage(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeClient - ignored a frame that is no JSON object");
        return;
    }
    const QJsonObject message = document.object();
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const QString event = message.value(QStringLiteral("event")).toString();
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    const QJsonValue ref = message.value(QStringLiteral("ref"));

    // This topic carries the connection's own heartbeat, not a channel's messages. The matching
    // reply clears the pending ref, which onHeartbeat() checks at its next turn.
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("phx_reply") && !m_pendingHeartbeatRef.isEmpty()
            && ref.toString() == m_pendingHeartbeatRef) {
            m_pendingHeartbeatRef.clear();
        }
        return;
    }
    const QList<QPointer<RealtimeChannel>> current(m_channels.begin(), m_channels.end());
    for (const QPointer<RealtimeChannel> &channel : current) {
        // The pointer alone is not enough: a channel removed by an earlier callback in this loop
        // lives until deleteLater() runs, but is no longer in the list.
        if (channel && m_channels.contains(channel.data()) && channel->topic() == topic) {
            channel->handleMessage(event, payload, ref);
        }
    }
}

void RealtimeClient::onLost(const QString &reason)
{
    // One failure can arrive as an error and as a disconnect; the second call finds no socket and
    // does nothing.
    if (!m_socket) {
        return;
    }
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    // Cut off before abort(), which would otherwise report the disconnect back to this client.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_open = false;
    m_heartbeatTimer.stop();
    m_connectTimer.stop();
    m_pendingHeartbeatRef.clear();
    qCWarning(lcRealtime).noquote() << QStringLiteral("RealtimeClient - connection lost: %1").arg(redact(reason));

    const QList<QPointer<RealtimeChannel>> current(m_channels.begin(), m_channels.end());
    for (const QPointer<RealtimeChannel> &channel : current) {
        if (channel) {
            channel->onSocketLost();
        }
    }
    // Checked after the channels' callbacks: one may have unsubscribed the last wanted channel, or
    // subscribed and so opened a new socket.
    if (!m_socket && anyChannelWanted()) {
        scheduleReconnect();
    }
}

void RealtimeClient::onHeartbeat()
{
    if (!m_open) {
        return;
    }
    // The previous heartbeat had a full interval to be answered. At 30 s, one sent at 30 s and
    // still unanswered at 60 s ends the connection, which also finds links that died without a
    // close.
    if (!m_pendingHeartbeatRef.isEmpty()) {
        onLost(QStringLiteral("no answer to the last heartbeat"));
        return;
    }
    m_pendingHeartbeatRef = makeRef();
    push(frame(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), QJsonObject(), m_pendingHeartbeatRef));
}

void RealtimeClient::scheduleReconnect()
{
    // Steps of 1, 2 and 5 s give waits of 1, 2, 5, 5 s while attempts keep failing; a connection
    // or closeSocket() starts the count over.
    const std::chrono::milliseconds delay = backOff(m_timings.reconnectSteps, m_reconnectAttempt);
    ++m_reconnectAttempt;
    qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeClient - reconnecting in %1 ms").arg(delay.count());
    m_reconnectTimer.start(delay);
}

// Closes on purpose: unlike onLost() it neither tells the channels nor schedules a reconnect.
void RealtimeClient::closeSocket()
{
    m_reconnectTimer.stop();
    m_reconnectAttempt = 0;
    m_heartbeatTimer.stop();
    m_connectTimer.stop();
    m_pendingHeartbeatRef.clear();
    m_open = false;
    if (!m_socket) {
        return;
    }
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    // Removes the client's handlers, so that the coming disconnect is not taken for a loss.
    socket->disconnect(this);
    // The socket lives on until the closing handshake is done, or a second at most.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the call is dropped when the handshake ends first and
    // the socket is deleted.
    QTimer::singleShot(1000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    qCInfo(lcRealtime).noquote() << QStringLiteral("RealtimeClient - connection closed");
}

} // namespace velmar
