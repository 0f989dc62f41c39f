/*
 * Upgrades HTTP requests to websockets, keeps the channels joined on each socket, and sends
 * database changes to the channels that subscribe to them and may see them. upgrade() checks the
 * API key and the handshake and creates a RealtimeClient, which from then on handles joins, leaves
 * and new tokens and owns its channel map. Changes enter through dispatchQueued(), called by the
 * feed's listener or before a write request, and go one by one to deliver(), which reads the
 * channel maps of the active clients. All clients share one ChangeFeed, and the code takes no
 * locks on this state.
 */
#include "localbackend/realtime/realtime_service.h"

#include "localbackend/jwt.h"
#include "localbackend/pg.h"
#include "localbackend/realtime/change_feed.h"
#include "localbackend/realtime/filter.h"
#include "localbackend/realtime/websocket.h"
#include "localbackend/server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>

namespace velmar::localbackend::realtime
{

namespace
{

// join() demands this prefix on a topic and pushSystem() cuts it off again.
const QString kTopicPrefix = QStringLiteral("realtime:");
// Compared after join() has upper-cased the event, so `insert` is accepted as well.
const QStringList kEvents{
    QStringLiteral("*"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A JSON string literal.
QByteArray jsonText(const QString &text)
{
    // QJsonDocument takes an array or object at the top, so the text is escaped inside a
    // one-element array and the two brackets are cut off.
    const QByteArray wrapped = compact(QJsonArray{text});
    return wrapped.mid(1, wrapped.size() - 2);
}

HttpResponse gatewayError(int status, const QString &message, const QString &hint)
{
    return HttpResponse::json(
        status, compact(QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("hint"), hint}}));
}

// Applied to the role claimed by a token; the roles that come from an API key are set in upgrade()
// and do not pass here.
bool isKnownRole(const QString &role)
{
    return role == u"anon" || role == u"authenticated" || role == u"service_role";
}

// Looks for one entry of a comma-separated header, ignoring case and spaces: `keep-alive, Upgrade`
// contains `upgrade`. `token` must be given in lower case, since the header's side alone is
// lowered.
bool hasToken(const QByteArray &headerValue, const QByteArray &token)
{
    for (const QByteArray &part : headerValue.split(',')) {
        if (part.trimmed().toLower() == token)
            return true;
    }
    return false;
}

// The id the join reply gives a subscription: a stable hash of what it asks for.
qint64 subscriptionId(const QString &event, const QString &schema, const QString &table, const QString &filter)
{
    // The separator keeps the fields apart, so that schema `a` with table `bc` and schema `ab`
    // with table `c` are hashed as different texts.
    const QByteArray digest = QCryptographicHash::hash(
        QStringList{event, schema, table, filter}.join(QChar(0x1F)).toUtf8(), QCryptographicHash::Sha256);
    // The first four digest bytes, highest first, with the top bit cleared, so the id fits a
    // positive 32-bit integer: FF 00 00 01 becomes 0x7F000001, or 2130706433.
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(digest.at(i));
    return static_cast<qint64>(value & 0x7FFFFFFF);
}

QByteArray frame(const QString &topic, const QString &event, const QJsonObject &payload, const QJsonValue &ref)
{
    // A missing `ref` is sent as null, because an undefined value would drop the key from the
    // object.
    return compact(QJsonObject{{QStringLiteral("topic"), topic},
                               {QStringLiteral("event"), event},
                               {QStringLiteral("payload"), payload},
                               {QStringLiteral("ref"), ref.isUndefined() ? QJsonValue() : ref}});
}

struct Subscription {
    qint64 id = 0;
    QString event;  // *, INSERT, UPDATE or DELETE
    QString schema; // "*" = every schema
    QString table;  // "*" = every table of the schema
    std::optional<ChangeFilter> filter;

    // Leaves the filter aside: deliver() collects the filters of the covering subscriptions and
    // has the feed evaluate them together. Schema and table names are compared case-sensitively.
    [[nodiscard]] bool covers(const Change &change) const
    {
        return (event == u"*" || event == change.type) && (schema == u"*" || schema == change.schema)
               && (table == u"*" || table == change.table);
    }
};

// State of one joined topic. Role, claims and expiry are copied here at the join, so channels of
// one socket can act under different identities; later updateToken() replaces them for its own
// channel alone.
struct Channel {
    // Sent back as the `ref` of the phx_close that ends this channel.
    QJsonValue joinRef;
    QString role;
    QJsonObject claims;
    QByteArray token;     // the user's token; empty when the socket's key decides
    qint64 expiresAt = 0; // seconds since the epoch; 0 = never
    QList<Subscription> subscriptions;
};

// Who a token says the caller is, or why it is refused ("<Code>: <message>").
struct Identity {
    QString role;
    QJsonObject claims;
    qint64 expiresAt = 0;
    QString code;
    QString message;

    // An empty code is the sign of success, so each refusal must set one.
    [[nodiscard]] bool ok() const { return code.isEmpty(); }

    [[nodiscard]] QString reason() const { return code + QStringLiteral(": ") + message; }
};

} // namespace

// One upgraded socket and its channels.
class RealtimeClient : public QObject
{
public:
    // Wires the timers and the websocket callbacks but starts nothing; start() does that. `config`
    // and `feed` are kept as references and must outlive the client, which is why the service
    // deletes its listed clients before its own members go.
    RealtimeClient(QTcpSocket *socket,
                   QString keyRole,
                   const LocalConfig &config,
                   ChangeFeed &feed,
                   int idleTimeoutSeconds,
                   QObject *parent)
        : QObject(parent)
        , m_ws(socket, RealtimeService::kMaxMessageBytes)
        , m_keyRole(std::move(keyRole))
        , m_config(config)
        , m_feed(feed)
    {
        m_idle.setSingleShot(true);
        // Zero or a negative setting becomes one second; an interval of 0 would fire at once and
        // close the socket straight away.
        m_idle.setInterval(std::max(1, idleTimeoutSeconds) * 1000);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_ws.close(CloseCode::GoingAway, QByteArrayLiteral("idle"));
        });
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, &RealtimeClient::closeExpiredChannels);
        // Starting a running timer restarts its countdown, so the timeout runs from the latest
        // frame.
        m_ws.onFrame = [this] {
            m_idle.start();
        };
        // Keeps exceptions out of the websocket layer that makes this call. What join() does not
        // catch itself ends here and costs the client its socket.
        m_ws.onText = [this](const QByteArray &text) {
            try {
                onMessage(text);
            } catch (const std::exception &) {
                m_ws.close(CloseCode::InternalError, QByteArrayLiteral("internal error"));
            }
        };
        // Both timers are stopped because the object lives on after this: forget() defers its
        // deletion, and a timer could still fire in between.
        m_ws.onClosed = [this] {
            m_gone = true;
            m_idle.stop();
            m_expiry.stop();
            if (onGone)
                onGone();
        };
    }

    // Set by the service before start(), and cleared when the service lets go of the client.
    std::function<void()> onGone;

    // The idle timer is armed first. Should m_ws.start() close the socket at once, onClosed stops
    // the timer and nothing starts it again.
    void start(const QByteArray &pending)
    {
        m_idle.start();
        m_ws.start(pending);
    }

    void shutdown() { m_ws.close(CloseCode::GoingAway, QByteArrayLiteral("server shutting down")); }

    [[nodiscard]] bool isActive() const { return !m_gone && m_ws.isOpen(); }

    [[nodiscard]] const std::map<QString, Channel> &channels() const { return m_channels; }

    void send(const QByteArray &text) { m_ws.sendText(text); }

private:
    void onMessage(const QByteArray &text)
    {
        // Text that does not parse gives an empty document whose object() is empty too, so the
        // reads below are harmless and the isObject() test catches it.
        const QJsonDocument document = QJsonDocument::fromJson(text);
        const QJsonObject message = document.object();
        const QJsonValue topicValue = message.value(QStringLiteral("topic"));
        const QJsonValue eventValue = message.value(QStringLiteral("event"));
        const QJsonValue payloadValue = message.value(QStringLiteral("payload"));
        // A malformed message closes the whole socket, whereas an unknown topic gets an error
        // reply. A missing or null payload is allowed and becomes an empty object.
        if (!document.isObject() || !topicValue.isString() || !eventValue.isString()
            || !(payloadValue.isObject() || payloadValue.isUndefined() || payloadValue.isNull())) {
            m_ws.close(CloseCode::InvalidPayload, QByteArrayLiteral("expected {topic, event, payload, ref}"));
            return;
        }
        const QString topic = topicValue.toString();
        const QString event = eventValue.toString();
        const QJsonObject payload = payloadValue.toObject();
        const QJsonValue ref = message.value(QStringLiteral("ref"));

        // Handled before the channel lookup, since join() refuses names without the `realtime:`
        // prefix and this topic can therefore have no channel.
        if (topic == u"phoenix") {
            if (event == u"heartbeat")
                reply(topic, ref, QStringLiteral("ok"), {});
            else
                replyError(topic, ref, QStringLiteral("unmatched topic"));
            return;
        }
        if (event == u"phx_join") {
            // Clients that send no `join_ref` are identified by the `ref` of the join itself.
            QJsonValue joinRef = message.value(QStringLiteral("join_ref"));
            if (joinRef.isUndefined() || joinRef.isNull())
                joinRef = ref;
            join(topic, payload, ref, joinRef);
            return;
        }
        const auto channel = m_channels.find(topic);
        if (channel == m_channels.end()) {
            replyError(topic, ref, QStringLiteral("unmatched topic"));
            return;
        }
        if (event == u"phx_leave") {
            reply(topic, ref, QStringLiteral("ok"), {});
            // Copied before the erase, which destroys the channel that holds it.
            const QJsonValue joinRef = channel->second.joinRef;
            m_channels.erase(channel);
            m_ws.sendText(frame(topic, QStringLiteral("phx_close"), {}, joinRef));
            // The channel just removed may have been the one the timer was set for.
            armExpiry();
        } else if (event == u"access_token") {
            updateToken(topic, payload.value(QStringLiteral("access_token")));
        }
        // Broadcast and presence are not offered; their messages are ignored.
    }

    void reply(const QString &topic, const QJsonValue &ref, const QString &status, const QJsonObject &response)
    {
        m_ws.sendText(frame(topic,
                            QStringLiteral("phx_reply"),
                            {{QStringLiteral("status"), status}, {QStringLiteral("response"), response}},
                            ref));
    }

    void replyError(const QString &topic, const QJsonValue &ref, const QString &reason)
    {
        reply(topic, ref, QStringLiteral("error"), {{QStringLiteral("reason"), reason}});
    }

    // Sends a push that answers no request, hence the null `ref`. `channel` carries the topic
    // without its prefix: `realtime:room` becomes `room`.
    void pushSystem(const QString &topic, const QString &extension, const QString &status, const QString &message)
    {
        m_ws.sendText(frame(topic,
                            QStringLiteral("system"),
                            {{QStringLiteral("extension"), extension},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("message"), message},
                             {QStringLiteral("channel"), topic.mid(kTopicPrefix.size())}},
                            QJsonValue()));
    }

    // Ends a channel after a `system` error push.
    void closeChannel(const QString &topic, const QString &extension, const QString &message)
    {
        // An unknown topic is a no-op. Otherwise the channel leaves the map before the two
        // messages go out, and its join reference is copied first because the erase destroys it.
        const auto channel = m_channels.find(topic);
        if (channel == m_channels.end())
            return;
        const QJsonValue joinRef = channel->second.joinRef;
        m_channels.erase(channel);
        pushSystem(topic, extension, QStringLiteral("error"), message);
        m_ws.sendText(frame(topic, QStringLiteral("phx_close"), {}, joinRef));
        armExpiry();
    }

    // The identity used when a join brings no token: the role of the socket's key, that role as
    // its one claim, and no expiry.
    [[nodiscard]] Identity keyIdentity() const
    {
        return Identity{m_keyRole, {{QStringLiteral("role"), m_keyRole}}, 0, {}, {}};
    }

    // Returns role, claims and expiry for an accepted token, or a code and a message for a refused
    // one. A valid signature is not enough: the token must also carry an expiry and a known role.
    [[nodiscard]] Identity checkToken(const QByteArray &token) const
    {
        // Read once, so that the verification and the age in the message below use the same
        // moment.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const JwtCheck check = verifyJwt(token, m_config.jwtSecret.toUtf8(), now);
        Identity identity;
        if (!check.claims) {
            switch (check.failure) {
            case JwtFailure::Malformed:
                identity.code = QStringLiteral("MalformedJWT");
                identity.message = QStringLiteral("The token provided is not a valid JWT");
                break;
            case JwtFailure::BadSignature:
                identity.code = QStringLiteral("InvalidJWTToken");
                identity.message = QStringLiteral("Signature error");
                break;
            case JwtFailure::Expired: {
                // An expired token comes back without claims, so its middle part is decoded again
                // just to say how long ago it ran out: `exp` 1000 at time 1060 gives 60 seconds.
                const QJsonObject claims =
                    QJsonDocument::fromJson(
                        QByteArray::fromBase64(token.split('.').value(1), QByteArray::Base64UrlEncoding))
                        .object();
                const qint64 exp = static_cast<qint64>(claims.value(QStringLiteral("exp")).toDouble());
                identity.code = QStringLiteral("InvalidJWTToken");
                identity.message =
                    QStringLiteral("Token has expired %1 seconds ago").arg(std::max<qint64>(0, now - exp));
                break;
            }
            }
            return identity;
        }
        const QJsonValue role = check.claims->value(QStringLiteral("role"));
        const QJsonValue exp = check.claims->value(QStringLiteral("exp"));
        // `exp` has to be a number because it becomes expiresAt, from which the expiry timer is
        // set.
        if (!role.isString() || !exp.isDouble()) {
            identity.code = QStringLiteral("InvalidJWTToken");
            identity.message = QStringLiteral("Fields `role` and `exp` are required in JWT");
            return identity;
        }
        if (!isKnownRole(role.toString())) {
            identity.code = QStringLiteral("Unauthorized");
            identity.message = QStringLiteral("Role `%1` may not subscribe").arg(role.toString());
            return identity;
        }
        identity.role = role.toString();
        identity.claims = *check.claims;
        identity.expiresAt = static_cast<qint64>(exp.toDouble());
        return identity;
    }

    // Every refusal comes before m_channels is touched, so a failed rejoin leaves the existing
    // channel of that topic as it was. The order afterwards is: store the channel, reply ok, then
    // check the subscriptions against the database and report the outcome as a `system` push.
    void join(const QString &topic, const QJsonObject &payload, const QJsonValue &ref, const QJsonValue &joinRef)
    {
        if (!topic.startsWith(kTopicPrefix)) {
            replyError(topic, ref, QStringLiteral("unmatched topic"));
            return;
        }
        if (topic.size() == kTopicPrefix.size()) {
            replyError(topic, ref, QStringLiteral("TopicNameRequired: You must provide a topic name"));
            return;
        }
        // A rejoin replaces an entry rather than adding one, so it is allowed even when the socket
        // is at its limit.
        if (m_channels.count(topic) == 0 && int(m_channels.size()) >= RealtimeService::kMaxChannelsPerSocket) {
            replyError(topic, ref, QStringLiteral("ChannelRateLimitReached: Too many channels"));
            return;
        }

        Identity identity = keyIdentity();
        QByteArray token;
        const QJsonValue tokenValue = payload.value(QStringLiteral("access_token"));
        if (!tokenValue.isUndefined() && !tokenValue.isNull() && !tokenValue.isString()) {
            replyError(topic, ref, QStringLiteral("MalformedJWT: The token provided is not a valid JWT"));
            return;
        }
        // An empty text or one starting with `sb_` is not checked as a JWT; the channel then keeps
        // the identity of the socket's key.
        if (!tokenValue.toString().isEmpty() && !tokenValue.toString().startsWith(u"sb_")) {
            token = tokenValue.toString().toUtf8();
            identity = checkToken(token);
            if (!identity.ok()) {
                replyError(topic, ref, identity.reason());
                return;
            }
        }

        // Missing levels turn into empty objects, so a join without `config` or without a list is
        // valid and yields a channel with no subscriptions.
        const QJsonValue changes =
            payload.value(QStringLiteral("config")).toObject().value(QStringLiteral("postgres_changes"));
        if (!changes.isUndefined() && !changes.isNull() && !changes.isArray()) {
            replyError(topic, ref, QStringLiteral("InvalidJoinPayload: `postgres_changes` must be a list"));
            return;
        }
        QJsonArray echoed;
        QList<Subscription> subscriptions;
        // One bad entry refuses the whole join; no channel is created with the remaining entries.
        for (const QJsonValue &entryValue : changes.toArray()) {
            const QJsonObject entry = entryValue.toObject();
            const QJsonValue event = entry.value(QStringLiteral("event"));
            const QJsonValue schema = entry.value(QStringLiteral("schema"));
            const QJsonValue table = entry.value(QStringLiteral("table"));
            const QJsonValue filter = entry.value(QStringLiteral("filter"));
            const auto textOrMissing = [](const QJsonValue &value) {
                return value.isString() || value.isUndefined() || value.isNull();
            };
            if (!entryValue.isObject() || !textOrMissing(event) || !textOrMissing(schema) || !textOrMissing(table)
                || !textOrMissing(filter)) {
                replyError(topic,
                           ref,
                           QStringLiteral("InvalidJoinPayload: each postgres_changes entry is an object of texts "
                                          "(event, schema, table, filter)"));
                return;
            }
            Subscription subscription;
            // A missing or null field takes its default: event `*`, schema `public`, table `*`. An
            // explicit empty text does not, and is refused by the checks below.
            subscription.event = event.toString(QStringLiteral("*")).toUpper();
            subscription.schema = schema.toString(QStringLiteral("public"));
            subscription.table = table.toString(QStringLiteral("*"));
            if (!kEvents.contains(subscription.event)) {
                replyError(topic,
                           ref,
                           QStringLiteral("InvalidJoinPayload: event `%1` is not one of *, INSERT, UPDATE, DELETE")
                               .arg(event.toString()));
                return;
            }
            if (subscription.schema.isEmpty() || subscription.table.isEmpty()) {
                replyError(topic, ref, QStringLiteral("InvalidJoinPayload: schema and table may not be empty"));
                return;
            }
            // An empty filter text counts as no filter.
            if (!filter.toString().isEmpty()) {
                const FilterParse parsed = parseFilter(filter.toString());
                if (!parsed.filter) {
                    replyError(topic,
                               ref,
                               QStringLiteral("InvalidFilter: Error parsing `filter` params: %1").arg(parsed.error));
                    return;
                }
                subscription.filter = parsed.filter;
            }
            // Hashes the event and names after defaults and upper-casing, but the filter as it was
            // written. `insert` without a schema and `INSERT` on `public` share an id, while two
            // spellings of one filter do not.
            subscription.id =
                subscriptionId(subscription.event, subscription.schema, subscription.table, filter.toString());
            // Returns the keys the client sent, with their values untouched, and adds the id: an
            // event `insert` comes back in lower case and a defaulted schema is not mentioned.
            QJsonObject echo;
            for (const QString &key : {QStringLiteral("event"),
                                       QStringLiteral("schema"),
                                       QStringLiteral("table"),
                                       QStringLiteral("filter")}) {
                if (entry.contains(key))
                    echo.insert(key, entry.value(key));
            }
            echo.insert(QStringLiteral("id"), subscription.id);
            echoed.append(echo);
            subscriptions.append(std::move(subscription));
        }

        // Joining a topic again replaces the channel.
        Channel channel;
        channel.joinRef = joinRef;
        channel.role = identity.role;
        channel.claims = identity.claims;
        channel.token = token;
        channel.expiresAt = identity.expiresAt;
        // The local list is kept as well, because `failed` points into it below and must stay
        // readable without relying on the channel, which a failed check removes.
        channel.subscriptions = subscriptions;
        m_channels[topic] = std::move(channel);
        // This ok confirms the channel alone. Whether its subscriptions work is known after the
        // database check, which can still close the channel.
        reply(topic, ref, QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), echoed}});
        armExpiry();
        if (subscriptions.isEmpty())
            return;

        QString problem;
        // Stays null when the feed throws instead of returning a problem; the message then names
        // no parameters.
        const Subscription *failed = nullptr;
        try {
            // Comes before the per-table checks, and its failure is reported in the same way as
            // theirs: the channel closes and the socket stays open.
            m_feed.ensureTriggers();
            for (const Subscription &subscription : subscriptions) {
                problem = m_feed.checkSubscription(subscription.schema, subscription.table, subscription.filter);
                if (!problem.isEmpty()) {
                    failed = &subscription;
                    break;
                }
            }
        } catch (const PgError &error) {
            problem = error.message();
        }
        // One push covers all subscriptions of the channel, since the first problem found ends the
        // loop.
        if (problem.isEmpty()) {
            pushSystem(topic,
                       QStringLiteral("postgres_changes"),
                       QStringLiteral("ok"),
                       QStringLiteral("Subscribed to PostgreSQL"));
            return;
        }
        QString parameters;
        // The filter is put together from its parsed parts, so quotes and parentheses are gone:
        // `id=in.(1,2)` is shown as `id=in.1,2`.
        if (failed) {
            parameters = QStringLiteral(" [event: %1, schema: %2, table: %3, filter: %4]")
                             .arg(failed->event,
                                  failed->schema,
                                  failed->table,
                                  failed->filter ? failed->filter->column + u'=' + failed->filter->op + u'.'
                                                       + failed->filter->values.join(u',')
                                                 : QString());
        }
        closeChannel(
            topic,
            QStringLiteral("postgres_changes"),
            QStringLiteral("Unable to subscribe to changes with given parameters.%1: %2").arg(parameters, problem));
    }

    // Replaces the identity of a joined channel and leaves its subscriptions alone; deliver() uses
    // the new role and claims from the next change on.
    void updateToken(const QString &topic, const QJsonValue &value)
    {
        const auto channel = m_channels.find(topic);
        const QByteArray token = value.toString().toUtf8();
        // Ignored without a reply: an unknown topic, a value that is not a text, an `sb_` key and
        // the token already in use. The end() test must stay first, because the last one
        // dereferences the iterator.
        if (channel == m_channels.end() || token.isEmpty() || token.startsWith("sb_") || token == channel->second.token)
            return;
        const Identity identity = checkToken(token);
        // A refused token ends the channel even if the previous one has not run out yet.
        if (!identity.ok()) {
            closeChannel(topic, QStringLiteral("system"), identity.message);
            return;
        }
        channel->second.role = identity.role;
        channel->second.claims = identity.claims;
        channel->second.token = token;
        channel->second.expiresAt = identity.expiresAt;
        armExpiry();
    }

    // Runs the expiry check when the first token of the socket's channels runs out.
    void armExpiry()
    {
        // 0 means that no expiry has been found so far, in line with channels that store 0 for
        // never. Expiries of 0, 500 and 300 give 300.
        qint64 first = 0;
        for (const auto &[topic, channel] : m_channels) {
            if (channel.expiresAt > 0 && (first == 0 || channel.expiresAt < first))
                first = channel.expiresAt;
        }
        if (first == 0) {
            m_expiry.stop();
            return;
        }
        const qint64 delayMs = (first - QDateTime::currentSecsSinceEpoch()) * 1000;
        // A moment already past gives 0 and fires on the next turn of the event loop. The upper
        // bound is about 12.4 days in milliseconds and keeps the value within an int; a longer
        // wait fires early, finds nothing expired and is armed again.
        m_expiry.start(static_cast<int>(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max() / 2)));
    }

    void closeExpiredChannels()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The topics are gathered first because closeChannel() erases from the map, which would
        // invalidate the iterator of the loop.
        QStringList expired;
        for (const auto &[topic, channel] : m_channels) {
            if (channel.expiresAt > 0 && channel.expiresAt <= now)
                expired << topic;
        }
        for (const QString &topic : expired) {
            const qint64 ago = now - m_channels.at(topic).expiresAt;
            closeChannel(topic, QStringLiteral("system"), QStringLiteral("Token has expired %1 seconds ago").arg(ago));
        }
        // Needed when nothing had expired yet, since closeChannel() has then not armed the timer
        // again.
        armExpiry();
    }

    WebSocketConnection m_ws;
    QString m_keyRole;
    const LocalConfig &m_config;
    ChangeFeed &m_feed;
    // deliver() keeps pointers to these channels while it works. A std::map leaves its elements in
    // place when others are added or removed, so only erasing or replacing the channel itself
    // affects them.
    std::map<QString, Channel> m_channels;
    QTimer m_idle;
    QTimer m_expiry;
    bool m_gone = false;
};

RealtimeService::RealtimeService(LocalConfig config,
                                 const QString &adminConnectionInfo,
                                 const QString &apiConnectionInfo,
                                 RealtimeOptions options,
                                 QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_options(options)
    , m_feed(std::make_unique<ChangeFeed>(adminConnectionInfo, apiConnectionInfo))
{
    // Preparation comes before listening, as a notification leads straight to dispatchQueued(),
    // which takes changes from this feed. Exceptions are not caught here, so a failure of either
    // call makes the construction fail.
    m_feed->prepare();
    m_feed->listen([this] {
        dispatchQueued();
    });
}

RealtimeService::~RealtimeService()
{
    for (RealtimeClient *client : std::as_const(m_clients)) {
        // Cleared first, since closing the socket would otherwise run forget(), which removes
        // entries from the list being walked and schedules a second deletion.
        client->onGone = nullptr;
        client->shutdown();
        delete client;
    }
    m_clients.clear();
}

void RealtimeService::attach(Server &server)
{
    // Both handlers capture `this`, so the service must exist for as long as the server may call
    // them.
    server.setUpgradeHandler([this](QTcpSocket *socket, const HttpRequest &req, const QByteArray &pending) {
        return upgrade(socket, req, pending);
    });
    // A change is checked against the row as it is when the change is delivered, so a client's write must not
    // overtake the changes its earlier writes caused (an insert that a following delete would hide). Before a
    // write starts, what is committed so far is delivered; without subscribers there is nothing to keep in order.
    server.setBeforeDispatch([this](const HttpRequest &req) {
        // Any other method counts as a write, even if the request changes nothing; that costs no
        // more than an earlier delivery.
        const bool write = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
        if (write && !m_clients.isEmpty())
            dispatchQueued();
    });
}

// Returns the refusal to send, or nothing once the 101 answer is written and a client has taken
// over the socket. All checks come before that write, so a refused request still gets an ordinary
// HTTP response.
std::optional<HttpResponse>
RealtimeService::upgrade(QTcpSocket *socket, const HttpRequest &req, const QByteArray &pending)
{
    if (req.path != u"/realtime/v1/websocket")
        return gatewayError(404, QStringLiteral("no Route matched with those values"), {});

    // The first source that is not empty decides: query, then `x-api-key`, then `apikey`. A wrong
    // key in the query is not made good by a right one in a header.
    QByteArray apikey = req.query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    if (apikey.isEmpty())
        apikey = req.header("x-api-key");
    if (apikey.isEmpty())
        apikey = req.header("apikey");
    if (apikey.isEmpty())
        return gatewayError(401,
                            QStringLiteral("No API key found in request"),
                            QStringLiteral("No `apikey` request header or url param was found."));
    QString keyRole;
    // The key sets the role of channels that join without a token. `apikey` is not empty at this
    // point, so a key left empty in the configuration matches nothing.
    if (apikey == m_config.publishableKey.toUtf8())
        keyRole = QStringLiteral("anon");
    else if (apikey == m_config.secretKey.toUtf8())
        keyRole = QStringLiteral("service_role");
    else
        return gatewayError(401,
                            QStringLiteral("Invalid API key"),
                            QStringLiteral("Double check your Supabase `anon` or `service_role` API key."));

    // A missing `vsn` is accepted and treated like 1.0.0.
    const QString vsn = req.query.queryItemValue(QStringLiteral("vsn"), QUrl::FullyDecoded);
    if (!vsn.isEmpty() && vsn != u"1.0.0")
        return gatewayError(
            400, QStringLiteral("Unsupported protocol version %1").arg(vsn), QStringLiteral("Connect with vsn=1.0.0."));

    const QByteArray key = req.header("sec-websocket-key").trimmed();
    // Decoded just to check that it holds 16 bytes; the accept value is computed from the encoded
    // text.
    const auto decodedKey = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    if (req.method != "GET" || !hasToken(req.header("upgrade"), "websocket")
        || !hasToken(req.header("connection"), "upgrade") || !decodedKey || decodedKey.decoded.size() != 16)
        return gatewayError(400, QStringLiteral("Not a websocket upgrade"), QStringLiteral("Open it as a websocket."));
    if (req.header("sec-websocket-version").trimmed() != "13") {
        HttpResponse refusal =
            gatewayError(400, QStringLiteral("Unsupported websocket version"), QStringLiteral("Use version 13."));
        // Tells the client which websocket version to try instead.
        refusal.headers.append({QByteArrayLiteral("Sec-WebSocket-Version"), QByteArrayLiteral("13")});
        return refusal;
    }

    // Written before the client exists, so that the handshake answer precedes any websocket frame.
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                  + webSocketAccept(key) + "\r\n\r\n");
    auto *client = new RealtimeClient(socket, keyRole, m_config, *m_feed, m_options.idleTimeoutSeconds, this);
    // Must be set before start(): a socket that closes while `pending` is handled would otherwise
    // stay in m_clients.
    client->onGone = [this, client] {
        forget(client);
    };
    m_clients.append(client);
    client->start(pending);
    return std::nullopt;
}

void RealtimeService::forget(RealtimeClient *client)
{
    client->onGone = nullptr;
    m_clients.removeOne(client);
    // Deletion is deferred because this runs inside a callback of the client itself, whose code
    // and websocket are still on the call stack.
    client->deleteLater();
}

// Delivers what is queued, in the order the feed returns it. Database errors are written to stderr
// and do not reach the caller, so a failed delivery does not stop the write request that triggered
// it.
void RealtimeService::dispatchQueued()
{
    constexpr int kBatch = 500;
    // A nested call returns at once instead of overtaking the running loop, which goes on fetching
    // until the queue is drained.
    if (m_dispatching)
        return;
    m_dispatching = true;
    try {
        while (true) {
            const QList<Change> changes = m_feed->takeChanges(kBatch);
            for (const Change &change : changes) {
                // An error in one change is reported and that change is skipped; the rest of the
                // batch still goes out.
                try {
                    deliver(change);
                } catch (const PgError &error) {
                    std::fprintf(stderr,
                                 "velmar-localbackend: realtime change %lld not delivered: %s\n",
                                 static_cast<long long>(change.id),
                                 qPrintable(error.text()));
                }
            }
            // A short batch means the queue is empty. With 1200 changes the batches are 500, 500
            // and 200; with exactly 1000 a third, empty one ends the loop.
            if (changes.size() < kBatch)
                break;
        }
    } catch (const PgError &error) {
        std::fprintf(stderr, "velmar-localbackend: realtime delivery failed: %s\n", qPrintable(error.text()));
    }
    m_dispatching = false;
}

// Narrows the receivers step by step: matching subscriptions first, then filters, then what each
// identity may see. The last two ask the feed, so each is reached only while candidates remain,
// and equal filters and identities are merged beforehand.
void RealtimeService::deliver(const Change &change)
{
    // One channel that may get the change. It receives a single frame with all its matching ids,
    // however many of its subscriptions match.
    struct Target {
        RealtimeClient *client = nullptr;
        QString topic;
        const Channel *channel = nullptr;
        QList<qint64> ids;
    };

    // Ties a subscription id to its filter's result. It holds positions rather than pointers
    // because both lists still grow while entries are added.
    struct FilteredId {
        qsizetype target = 0;
        qint64 id = 0;
        qsizetype filter = 0;
    };

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<Target> targets;
    QList<ChangeFilter> filters;
    QList<FilteredId> filtered;
    for (RealtimeClient *client : std::as_const(m_clients)) {
        if (!client->isActive())
            continue;
        for (const auto &[topic, channel] : client->channels()) {
            // Skips a channel whose token has run out even if the expiry timer has not closed it
            // yet.
            if (channel.expiresAt > 0 && channel.expiresAt <= now)
                continue;
            Target target{client, topic, &channel, {}};
            bool candidate = false;
            for (const Subscription &subscription : channel.subscriptions) {
                if (!subscription.covers(change))
                    continue;
                candidate = true;
                if (!subscription.filter) {
                    if (!target.ids.contains(subscription.id))
                        target.ids.append(subscription.id);
                    continue;
                }
                // Equal filters share one position, so three channels with `id=eq.5` have it
                // evaluated once.
                qsizetype index = filters.indexOf(*subscription.filter);
                if (index < 0) {
                    index = filters.size();
                    filters.append(*subscription.filter);
                }
                // targets.size() is the position this target is about to get: it is appended after
                // the loop, and `candidate` is already true here.
                filtered.append({targets.size(), subscription.id, index});
            }
            if (candidate)
                targets.append(std::move(target));
        }
    }
    if (targets.isEmpty())
        return;
    if (!filtered.isEmpty()) {
        const QList<bool> matches = m_feed->matchFilters(change, filters);
        for (const FilteredId &entry : std::as_const(filtered)) {
            QList<qint64> &ids = targets[entry.target].ids;
            // Results are matched by position in `filters`; a position without a result counts as
            // no match.
            if (matches.value(entry.filter) && !ids.contains(entry.id))
                ids.append(entry.id);
        }
    }
    // Must come after the loop above, since removing targets shifts the positions stored in
    // `filtered`.
    targets.removeIf([](const Target &target) {
        return target.ids.isEmpty();
    });
    if (targets.isEmpty())
        return;

    // One check per distinct subscriber identity, grouped by role.
    const bool deleted = change.type == u"DELETE";
    QList<Principal> principals;
    QHash<QString, qsizetype> principalIndex;
    QList<qsizetype> targetPrincipal;
    for (const Target &target : std::as_const(targets)) {
        // Role and claims together form the identity. QJsonObject keeps its keys sorted, so equal
        // claims give equal text whatever order the token had them in.
        const QString key = target.channel->role + u'\n' + QString::fromUtf8(compact(target.channel->claims));
        auto found = principalIndex.constFind(key);
        if (found == principalIndex.constEnd()) {
            found = principalIndex.insert(key, principals.size());
            principals.append({target.channel->role, target.channel->claims});
        }
        // Runs parallel to `targets`: entry i belongs to target i, so `targets` must not change
        // from here on.
        targetPrincipal.append(*found);
    }
    // From a position in `principals` to what that identity may see. A missing entry means its
    // channels are sent nothing.
    QHash<qsizetype, VisibleChange> visible;
    // For a deletion the feed is asked by role, so all identities of one role get the same old
    // record whatever their claims.
    if (deleted) {
        QStringList roles;
        for (const Principal &principal : std::as_const(principals)) {
            if (!roles.contains(principal.role))
                roles << principal.role;
        }
        const QHash<QString, VisibleChange> byRole = m_feed->deletedRecords(change, roles);
        for (qsizetype i = 0; i < principals.size(); ++i) {
            const auto found = byRole.constFind(principals[i].role);
            if (found != byRole.constEnd())
                visible.insert(i, *found);
        }
    } else {
        // Sorts positions rather than principals, to bring equal roles together and still find the
        // way back. Roles service_role, anon, service_role give the order 1, 0, 2, so the result
        // at sorted position 0 belongs to principal 1.
        QList<qsizetype> order(principals.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&principals](qsizetype a, qsizetype b) {
            return principals[a].role < principals[b].role;
        });
        QList<Principal> sorted;
        for (const qsizetype index : std::as_const(order))
            sorted.append(principals[index]);
        const QHash<int, VisibleChange> bySorted = m_feed->visibleRecords(change, sorted);
        for (auto it = bySorted.constBegin(); it != bySorted.constEnd(); ++it)
            visible.insert(order.value(it.key()), it.value());
    }

    // The columns are those whose values the subscriber receives.
    const QJsonArray columns = QJsonDocument::fromJson(change.columns).array();
    // Principals of one role mostly see the same columns; the data is built once per distinct view.
    QHash<QByteArray, QByteArray> dataByView;
    // Call it only for a principal found in `visible`. Both records form the cache key, because
    // the old record can differ where the new one is the same.
    const auto dataFor = [&](qsizetype principal) -> QByteArray {
        const VisibleChange &seen = visible[principal];
        const QByteArray view = seen.record + '\n' + seen.oldRecord;
        const auto cached = dataByView.constFind(view);
        if (cached != dataByView.constEnd())
            return *cached;
        // A deletion has no new record, so the visible columns are read from the old one.
        const QJsonObject shown = QJsonDocument::fromJson(deleted ? seen.oldRecord : seen.record).object();
        QJsonArray shownColumns;
        for (const QJsonValue &column : columns) {
            if (shown.contains(column.toObject().value(QStringLiteral("name")).toString()))
                shownColumns.append(column);
        }
        // Built as text so that the records go in exactly as the feed gave them; a numeric with
        // more digits than a double holds is not rounded by QJsonValue.
        QByteArray data = "{\"schema\":" + jsonText(change.schema) + ",\"table\":" + jsonText(change.table)
                          + ",\"commit_timestamp\":" + jsonText(change.commitTimestamp)
                          + ",\"type\":" + jsonText(change.type) + ",\"columns\":" + compact(shownColumns);
        if (!deleted)
            data += ",\"record\":" + seen.record;
        // An INSERT carries `record`, a DELETE `old_record`, and an UPDATE both. An empty old
        // record becomes {} to keep the JSON valid.
        if (change.type != u"INSERT")
            data += ",\"old_record\":" + (seen.oldRecord.isEmpty() ? QByteArrayLiteral("{}") : seen.oldRecord);
        data += ",\"errors\":null}";
        dataByView.insert(view, data);
        return data;
    };
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const qsizetype principal = targetPrincipal[i];
        if (!visible.contains(principal))
            continue;
        const Target &target = targets[i];
        QByteArrayList ids;
        for (const qint64 id : target.ids)
            ids << QByteArray::number(id);
        // If a send closes a socket, the later targets of that client still point to a live
        // object, since forget() defers the deletion.
        target.client->send("{\"topic\":" + jsonText(target.topic)
                            + ",\"event\":\"postgres_changes\",\"payload\":{\"ids\":[" + ids.join(',')
                            + "],\"data\":" + dataFor(principal) + "},\"ref\":null}");
    }
}

} // namespace velmar::localbackend::realtime
