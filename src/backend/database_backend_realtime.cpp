// The realtime change channels of the backend singleton: opening, status log, closing and the handlers that
// turn row changes into items on the broadcast streams.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/async.h"
#include "platform/log/debug_print.h"
#include "platform/supabase/realtime_client.h"
#include "platform/supabase/supabase_client.h"

namespace velmar
{

// Opens Supabase realtime channels and republishes Postgres row changes as typed items on
// broadcast streams. A getter describes its channel in a static spec and awaits openChannel, which
// builds the channel, registers the handlers, passes on the access token and subscribes; the
// getter then returns a stream over a controller owned by the backend. From there a row change
// runs through bind to an on... handler, which fills a notice and adds it to that controller. The
// channel pointer in the backend is the shared state: non-null means held, and closing sets it
// back to null so that a later getter call builds a new channel.
struct DatabaseBackendSupabase::ChannelSpec {
    QString method;      // the getter's name, for its log lines
    QString channelName; // "public:<table>"
    QString label;       // of the status log
    QString consoleLine; // written before the access-token step when signed in; empty: none
    // Runs once for each channel that is built, before it subscribes. The backend comes in as an
    // argument because the specs are static and capture nothing.
    std::function<void(DatabaseBackendSupabase &, RealtimeChannel &)> registerHandlers;
    // Sends the reload notice on the stream after the channel joined again following a gap.
    std::function<void(DatabaseBackendSupabase &)> announceReload;
};

namespace
{

// Schema used for every binding made through bind.
const QString kPublic = QStringLiteral("public");

// A text column of a change: absent or null is the empty text; another type fails the handler.
QString textColumn(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

// An absent or null flag counts as false, so a row without the column still yields a notice.
bool flagColumn(const QJsonObject &row, const QString &column)
{
    return rows::flagOrNull(row, column).value_or(false);
}

// Runs a handler; a change it cannot read publishes nothing and leaves one error line.
void handled(const QString &handler, const std::function<void()> &body)
{
    // The body runs synchronously inside this call, which is why the handlers may capture their
    // locals and the change by reference. Catching everything here keeps one unreadable row from
    // throwing into the channel's dispatch. The handlers add to their stream as the last step, so
    // a failed read leaves no half-filled item behind.
    try {
        body();
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("DatabaseBackendSupabase - ") + handler
                                            + QStringLiteral(": ") + errorText(std::current_exception()));
    }
}

using Handler = void (DatabaseBackendSupabase::*)(const PostgresChangePayload &);

// Adapts a member function to the callback the channel expects. The lambda copies the member
// pointer but holds the backend by reference, so the backend has to outlive the channel's
// callbacks.
void bind(DatabaseBackendSupabase &backend,
          RealtimeChannel &channel,
          PostgresChangeEvent event,
          const QString &table,
          const QString &filter,
          Handler handler)
{
    channel.onPostgresChanges(event, kPublic, table, filter, [&backend, handler](const PostgresChangePayload &change) {
        (backend.*handler)(change);
    });
}

} // namespace

// Both arguments are pointers that are used again after a suspension, so what they point to must
// outlive the call: the slot is a member of the backend and the spec is a function-local static. A
// failure of any kind reaches the caller as an AppError with empty text, while the detail goes to
// logFailure under the getter's name.
QCoro::Task<> DatabaseBackendSupabase::openChannel(RealtimeChannel **slot, const ChannelSpec *spec)
{
    // A held channel is reused as it is. Building it again would register the handlers a second
    // time and put duplicate items on the stream.
    if (*slot != nullptr) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        RealtimeChannel *channel = m_client->channel(spec->channelName);
        // Handlers go on before the subscription, because a Supabase channel announces its
        // Postgres change bindings to the server when it joins.
        spec->registerHandlers(*this, *channel);
        // The channel is also the context object, so Qt drops this connection when the channel is
        // destroyed. The spec pointer is kept for as long as the connection lives, which again
        // relies on the spec being static.
        QObject::connect(channel, &RealtimeChannel::rejoined, channel, [this, spec] {
            AppState::instance().logger().info(QStringLiteral("DatabaseBackendSupabase - realtime ") + spec->label
                                               + QStringLiteral(": joined again, listeners reload"));
            spec->announceReload(*this);
        });
        *slot = channel; // before anything is awaited: a second caller finds it held
        // The token is set before subscribing so that the channel joins under the signed-in user.
        // Without a session this step is skipped and the channel subscribes all the same.
        if (const auto session = m_client->auth().currentSession()) {
            if (!spec->consoleLine.isEmpty()) {
                debugPrint(spec->consoleLine);
            }
            co_await m_client->realtime().setAuth(session->accessToken);
        }
        // Not awaited: the outcome arrives later through the status callback, so a getter can
        // return its stream before the channel has joined.
        subscribeChannel(channel, spec->label);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(spec->method, failure);
        throw AppError(QString());
    }
}

// The label is captured by value because the callback can run after this call has returned.
void DatabaseBackendSupabase::subscribeChannel(RealtimeChannel *channel, const QString &label)
{
    channel->subscribe([this, label](RealtimeSubscribeStatus status, const std::optional<QString> &error) {
        logStatus(label, status, error);
    });
}

// Writes one line per status: info for a successful subscription, warning for any other status.
// With the label cruisesData, success reads "DatabaseBackendSupabase - realtime cruisesData:
// subscribed"; other statuses show their name, followed by the error text if there is one.
void DatabaseBackendSupabase::logStatus(const QString &label,
                                        RealtimeSubscribeStatus status,
                                        const std::optional<QString> &error)
{
    const QString prefix = QStringLiteral("DatabaseBackendSupabase - realtime ") + label + QStringLiteral(": ");
    Logger &logger = AppState::instance().logger();
    if (status == RealtimeSubscribeStatus::subscribed) {
        logger.info(prefix + QStringLiteral("subscribed"));
        return;
    }
    QString line = prefix + realtimeSubscribeStatusName(status);
    if (error && !error->isEmpty()) {
        line += QStringLiteral(" — ") + *error;
    }
    logger.warning(line);
}

// Closing twice, or closing a channel that was never opened, does nothing. The stream controller
// is not touched here, so streams already handed out stay attached to it and receive items again
// once a getter has reopened the channel.
void DatabaseBackendSupabase::closeChannel(RealtimeChannel **slot)
{
    if (*slot == nullptr) {
        return;
    }
    RealtimeChannel *channel = *slot;
    *slot = nullptr;
    // Removal runs detached, so the caller does not wait for it. The slot is cleared beforehand,
    // and a getter called in the meantime therefore builds a new channel instead of returning with
    // the one being removed.
    startDetached(m_client->removeChannel(channel));
}

QCoro::Task<BroadcastStream<ChatMessage>> DatabaseBackendSupabase::dataChatStream()
{
    // Static because openChannel and the rejoin connection keep its address beyond this call. The
    // same holds for the specs of the other getters.
    static const ChannelSpec spec{QStringLiteral("dataChatStream"),
                                  QStringLiteral("public:chatMessages"),
                                  QStringLiteral("chatMessages"),
                                  QString(),
                                  [](DatabaseBackendSupabase &backend, RealtimeChannel &channel) {
                                      const QString table = QStringLiteral("chatMessages");
                                      // Inserts and updates share one handler, which tells them
                                      // apart by the event type. Deletes are not bound, so they
                                      // put nothing on this stream.
                                      bind(backend,
                                           channel,
                                           PostgresChangeEvent::insert,
                                           table,
                                           {},
                                           &DatabaseBackendSupabase::onChatMessageChange);
                                      bind(backend,
                                           channel,
                                           PostgresChangeEvent::update,
                                           table,
                                           {},
                                           &DatabaseBackendSupabase::onChatMessageChange);
                                  },
                                  [](DatabaseBackendSupabase &backend) {
                                      backend.m_chatStreamController.addReload();
                                  }};
    // If opening fails, the AppError leaves from here and no stream is returned.
    co_await openChannel(&m_chatChannel, &spec);
    co_return BroadcastStream<ChatMessage>(&m_chatStreamController);
}

QCoro::Task<BroadcastStream<NotificationData>> DatabaseBackendSupabase::dataNotificationsStream()
{
    static const ChannelSpec spec{QStringLiteral("dataNotificationsStream"),
                                  QStringLiteral("public:notifications"),
                                  QStringLiteral("notifications"),
                                  QString(),
                                  [](DatabaseBackendSupabase &backend, RealtimeChannel &channel) {
                                      // The user at the moment the channel is built; a later sign-in of another user
                                      // needs a new channel.
                                      const QString filter =
                                          QStringLiteral("userId=eq.") + AppState::instance().user.id;
                                      // Although the spec is static, this lambda runs anew for
                                      // each channel, so the filter follows the current user at
                                      // that time. A user id of 42 gives the filter
                                      // "userId=eq.42". Only inserts are bound.
                                      bind(backend,
                                           channel,
                                           PostgresChangeEvent::insert,
                                           QStringLiteral("notifications"),
                                           filter,
                                           &DatabaseBackendSupabase::onNotificationInsert);
                                  },
                                  [](DatabaseBackendSupabase &backend) {
                                      backend.m_notificationsStreamController.addReload();
                                  }};
    co_await openChannel(&m_notificationsChannel, &spec);
    co_return BroadcastStream<NotificationData>(&m_notificationsStreamController);
}

QCoro::Task<BroadcastStream<ShipsCashChange>> DatabaseBackendSupabase::dataShipsCashReloadStream()
{
    static const ChannelSpec spec{
        QStringLiteral("dataShipsCashReloadStream"),
        QStringLiteral("public:shipsCashMovement"),
        QStringLiteral("shipsCash"),
        QStringLiteral("debugPrint: setAuth shipCash"),
        [](DatabaseBackendSupabase &backend, RealtimeChannel &channel) {
            const QString table = QStringLiteral("shipsCashMovement");
            // All three events go to one handler, which sorts them by event type.
            for (const PostgresChangeEvent event :
                 {PostgresChangeEvent::update, PostgresChangeEvent::insert, PostgresChangeEvent::delete_}) {
                bind(backend, channel, event, table, {}, &DatabaseBackendSupabase::onShipsCashMovementChange);
            }
        },
        [](DatabaseBackendSupabase &backend) {
            backend.m_shipsCashStreamController.addReload();
        }};
    co_await openChannel(&m_shipsCashChannel, &spec);
    co_return BroadcastStream<ShipsCashChange>(&m_shipsCashStreamController);
}

QCoro::Task<BroadcastStream<CruisesChange>> DatabaseBackendSupabase::dataCruisesReloadStream()
{
    static const ChannelSpec spec{
        QStringLiteral("dataCruisesReloadStream"),
        QStringLiteral("public:cruisesData"),
        QStringLiteral("cruisesData"),
        QStringLiteral("debugPrint: setAuth cruises"),
        [](DatabaseBackendSupabase &backend, RealtimeChannel &channel) {
            const QString table = QStringLiteral("cruisesData");
            for (const PostgresChangeEvent event :
                 {PostgresChangeEvent::update, PostgresChangeEvent::insert, PostgresChangeEvent::delete_}) {
                bind(backend, channel, event, table, {}, &DatabaseBackendSupabase::onCruisesDataChange);
            }
        },
        [](DatabaseBackendSupabase &backend) {
            backend.m_cruisesStreamController.addReload();
        }};
    co_await openChannel(&m_cruisesChannel, &spec);
    co_return BroadcastStream<CruisesChange>(&m_cruisesStreamController);
}

QCoro::Task<BroadcastStream<ShoppingListChange>> DatabaseBackendSupabase::dataShoppingListReloadStream()
{
    static const ChannelSpec spec{
        QStringLiteral("dataShoppingListReloadStream"),
        QStringLiteral("public:shoppingListEntriesData"),
        QStringLiteral("shoppingListEntries"),
        QString(),
        [](DatabaseBackendSupabase &backend, RealtimeChannel &channel) {
            const QString entries = QStringLiteral("shoppingListEntriesData");
            for (const PostgresChangeEvent event :
                 {PostgresChangeEvent::update, PostgresChangeEvent::insert, PostgresChangeEvent::delete_}) {
                bind(backend, channel, event, entries, {}, &DatabaseBackendSupabase::onShoppingListDataChange);
            }
            // A second table on the same channel: updates of the lists themselves arrive next to
            // changes of their entries. The shared handler separates the two by table name.
            bind(backend,
                 channel,
                 PostgresChangeEvent::update,
                 QStringLiteral("shoppingListData"),
                 {},
                 &DatabaseBackendSupabase::onShoppingListDataChange);
        },
        [](DatabaseBackendSupabase &backend) {
            backend.m_shoppingListStreamController.addReload();
        }};
    co_await openChannel(&m_shoppingListChannel, &spec);
    co_return BroadcastStream<ShoppingListChange>(&m_shoppingListStreamController);
}

void DatabaseBackendSupabase::dataChatStreamClose()
{
    closeChannel(&m_chatChannel);
}

void DatabaseBackendSupabase::dataNotificationsStreamClose()
{
    closeChannel(&m_notificationsChannel);
}

void DatabaseBackendSupabase::dataShipsCashReloadStreamClose()
{
    closeChannel(&m_shipsCashChannel);
}

void DatabaseBackendSupabase::dataCruisesReloadStreamClose()
{
    closeChannel(&m_cruisesChannel);
}

void DatabaseBackendSupabase::dataShoppingListReloadStreamClose()
{
    closeChannel(&m_shoppingListChannel);
}

// Each close ignores an empty slot, so this can be called whatever channels are open. The channels
// do not depend on one another, and the order carries no meaning.
void DatabaseBackendSupabase::closeAllChannels()
{
    dataCruisesReloadStreamClose();
    dataShipsCashReloadStreamClose();
    dataShoppingListReloadStreamClose();
    dataNotificationsStreamClose();
    dataChatStreamClose();
}

void DatabaseBackendSupabase::onChatMessageChange(const PostgresChangePayload &change)
{
    handled(QStringLiteral("onChatMessageChange"), [&] {
        // The flag is passed to the parser so that the message built from the row can be told
        // apart as an edit or a new one.
        const bool isUpdate = change.eventType == PostgresChangeEvent::update;
        m_chatStreamController.add(ChatMessage::fromJson(change.newRecord, isUpdate));
    });
}

void DatabaseBackendSupabase::onNotificationInsert(const PostgresChangePayload &change)
{
    handled(QStringLiteral("onNotificationInsert"), [&] {
        // The user id is read when the change arrives, whereas the channel's filter holds the id
        // from when the channel was built.
        m_notificationsStreamController.add(
            NotificationData::fromRealtimeRow(change.newRecord, AppState::instance().user.id));
    });
}

void DatabaseBackendSupabase::onShipsCashMovementChange(const PostgresChangePayload &change)
{
    handled(QStringLiteral("onShipsCashMovementChange"), [&] {
        ShipsCashChange notice;
        switch (change.eventType) {
        case PostgresChangeEvent::delete_:
            debugPrint(QStringLiteral("debugPrint: ") + change.toString());
            notice.event = ShipsCashChangeEvent::delete_;
            // A deleted row exists only in the old record, and by Postgres default that holds just
            // the key columns. The notice therefore names the movement, not the cash it belonged
            // to: deleting row m7 sets movementId to m7 and leaves shipsCashId at its default.
            notice.movementId = textColumn(change.oldRecord, QStringLiteral("id"));
            break;
        case PostgresChangeEvent::update:
            notice.event = ShipsCashChangeEvent::update;
            notice.shipsCashId = textColumn(change.newRecord, QStringLiteral("shipsCashId"));
            break;
        // Only update, insert and delete are bound, so what remains here is the insert.
        default:
            notice.event = ShipsCashChangeEvent::insert;
            notice.shipsCashId = textColumn(change.newRecord, QStringLiteral("shipsCashId"));
            break;
        }
        m_shipsCashStreamController.add(notice);
    });
}

void DatabaseBackendSupabase::onCruisesDataChange(const PostgresChangePayload &change)
{
    handled(QStringLiteral("onCruisesDataChange"), [&] {
        CruisesChange notice;
        switch (change.eventType) {
        case PostgresChangeEvent::delete_:
            notice.event = CruisesChangeEvent::delete_;
            // As with the cash movements, the id is taken from the old record, since a delete
            // brings no new row.
            notice.id = textColumn(change.oldRecord, QStringLiteral("id"));
            break;
        case PostgresChangeEvent::update:
            notice.event = CruisesChangeEvent::update;
            notice.id = textColumn(change.newRecord, QStringLiteral("id"));
            // Sent along so that a listener has the crew list and the last editor at hand without
            // loading the cruise first.
            notice.crewMemberIdList = textColumn(change.newRecord, QStringLiteral("crewMemberIdList"));
            notice.lastModifiedByUserId = textColumn(change.newRecord, QStringLiteral("lastModifiedByUserId"));
            break;
        default:
            notice.event = CruisesChangeEvent::insert;
            // An insert notice carries the crew list but leaves id at its default, so listeners
            // cannot rely on id for this event.
            notice.crewMemberIdList = textColumn(change.newRecord, QStringLiteral("crewMemberIdList"));
            break;
        }
        m_cruisesStreamController.add(notice);
    });
}

void DatabaseBackendSupabase::onShoppingListDataChange(const PostgresChangePayload &change)
{
    handled(QStringLiteral("onShoppingListDataChange"), [&] {
        ShoppingListChange notice;
        // The table is tested before the event type. An update of a list would otherwise end in
        // the last branch, where its own id would be taken for an entry id.
        if (change.table == QStringLiteral("shoppingListData")) {
            notice.event = ShoppingListChangeEvent::listUpdate;
            notice.shoppingListId = textColumn(change.newRecord, QStringLiteral("id"));
        } else if (change.eventType == PostgresChangeEvent::delete_) {
            notice.event = ShoppingListChangeEvent::delete_;
            // Only the entry id is filled in for a delete; shoppingListId keeps its default, so a
            // listener has to find the entry by its own id.
            notice.entryId = textColumn(change.oldRecord, QStringLiteral("id"));
        } else {
            // Deletes were handled above, so anything but an update is an insert. An updated entry
            // e5 of list s2 with purchased null gives an update notice with shoppingListId s2,
            // entryId e5 and purchased false.
            notice.event = change.eventType == PostgresChangeEvent::update ? ShoppingListChangeEvent::update
                                                                           : ShoppingListChangeEvent::insert;
            notice.shoppingListId = textColumn(change.newRecord, QStringLiteral("shoppingListId"));
            notice.entryId = textColumn(change.newRecord, QStringLiteral("id"));
            notice.purchased = flagColumn(change.newRecord, QStringLiteral("purchased"));
        }
        m_shoppingListStreamController.add(notice);
    });
}

} // namespace velmar
