/*
 * Fans the updates of one shared position source out to many subscribers. The hub maps ids to
 * subscribers: listen adds an entry and starts the source if none runs, and streamRemove drops an
 * entry and shuts the source down with the last one. Source signals pass through streamDeliver,
 * which tolerates subscribers that come and go during a callback. Nothing here locks the hub, so
 * all calls and signals must stay on one thread. currentPositionBest stands apart from the hub and
 * uses a source of its own.
 */
#include "platform/position/position_stream.h"

#include "platform/settings/settings_store.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace velmar
{
namespace
{

const QString kStreamNoSource = QStringLiteral("no position source is available");

QString streamErrorText(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("the position source refused access");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("the position source was closed");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("no position arrived in time");
    case QGeoPositionInfoSource::UnknownSourceError:
    case QGeoPositionInfoSource::NoError:
        break;
    }
    return QStringLiteral("the position source failed");
}

// `bound` records that a context was given. A null `context` alone cannot tell a subscriber
// without one from a subscriber whose context has been destroyed.
struct StreamSubscriber {
    QPointer<QObject> context;
    bool bound = false;
    PositionStream::FixListener onFix;
    PositionStream::ErrorListener onError;
    QMetaObject::Connection contextGone;
};

// Ids start at 1 and are not reused, so a late removal with an old id cannot hit a newer
// subscriber. `source` has no parent and belongs to the hub; it is set only while there are
// subscribers to serve.
struct StreamHub {
    quint64 lastId = 0;
    std::map<quint64, StreamSubscriber> subscribers;
    QGeoPositionInfoSource *source = nullptr;
};

// Never destroyed: subscribers (the anchor watch, a singleton) may still let go of it while the process exits.
StreamHub &streamHub()
{
    static StreamHub *hub = new StreamHub;
    return *hub;
}

// May be called more than once for an id: the subscription's closure, the context's destruction
// and a delivery can each ask for it, and an unknown id is ignored.
void streamRemove(quint64 id)
{
    StreamHub &hub = streamHub();
    const auto found = hub.subscribers.find(id);
    if (found == hub.subscribers.end()) {
        return;
    }
    // Otherwise the handler would stay connected to a context that outlives its subscription.
    QObject::disconnect(found->second.contextGone);
    hub.subscribers.erase(found);
    if (hub.subscribers.empty() && hub.source != nullptr) {
        // The source may be the sender of the signal being delivered right now.
        QGeoPositionInfoSource *source = std::exchange(hub.source, nullptr);
        // Stopped and disconnected at once, because the object lives on until the event loop
        // deletes it and must not deliver in between. `hub.source` is already null, so a new
        // listen starts a fresh source.
        source->stopUpdates();
        QObject::disconnect(source, nullptr, nullptr, nullptr);
        source->deleteLater();
    }
}

// Hands `call` every subscriber present now; those cancelled meanwhile are skipped.
template <typename Call>
void streamDeliver(Call call)
{
    StreamHub &hub = streamHub();
    // Callbacks may change the map, so the loop runs over copied ids and looks each one up again.
    // With ids 1, 2 and 3, if 1 cancels 2 and adds 4, then 3 is still called, 2 is skipped and 4
    // waits for the next delivery.
    std::vector<quint64> ids;
    ids.reserve(hub.subscribers.size());
    for (const auto &[id, subscriber] : hub.subscribers) {
        ids.push_back(id);
    }
    for (const quint64 id : ids) {
        const auto found = hub.subscribers.find(id);
        if (found == hub.subscribers.end()) {
            continue;
        }
        if (found->second.bound && found->second.context.isNull()) {
            streamRemove(id);
            continue;
        }
        // The reference lasts only until the callback removes this entry, so callers copy the
        // listener out before they run it.
        call(found->second);
    }
}

// Leaves `hub.source` null when no source can be made; listen checks for that afterwards.
void streamStartSource(const SettingsStore &settings)
{
    StreamHub &hub = streamHub();
    QGeoPositionInfoSource *source = createPositionSource(settings, nullptr);
    if (source == nullptr) {
        return;
    }
    hub.source = source;
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source, [](const QGeoPositionInfo &info) {
        // Invalid updates are dropped silently; they reach neither the fix nor the error
        // listeners.
        if (!info.coordinate().isValid()) {
            return;
        }
        const PositionFix fix = positionFixFromInfo(info);
        streamDeliver([&fix](const StreamSubscriber &subscriber) {
            const PositionStream::FixListener listener = subscriber.onFix; // may cancel itself while running
            if (listener) {
                listener(fix);
            }
        });
    });
    // An error is only passed on: the source is not stopped or replaced here and the subscribers
    // stay in the map.
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source, [](QGeoPositionInfoSource::Error error) {
        const QString text = streamErrorText(error);
        streamDeliver([&text](const StreamSubscriber &subscriber) {
            const PositionStream::ErrorListener listener = subscriber.onError;
            if (listener) {
                listener(text);
            }
        });
    });
    // Started last, once the hub knows the source and both handlers are connected, so nothing sent
    // during the start is lost.
    source->startUpdates();
}

} // namespace

// `settings` matters only when no source is running; otherwise the subscriber joins the existing
// one.
BroadcastSubscription
PositionStream::listen(const SettingsStore &settings, QObject *context, FixListener onFix, ErrorListener onError)
{
    StreamHub &hub = streamHub();
    const quint64 id = ++hub.lastId;
    StreamSubscriber subscriber;
    subscriber.context = context;
    subscriber.bound = context != nullptr;
    subscriber.onFix = std::move(onFix);
    subscriber.onError = std::move(onError);
    if (context != nullptr) {
        subscriber.contextGone = QObject::connect(context, &QObject::destroyed, [id] {
            streamRemove(id);
        });
    }
    // Entered before the source starts, so that the new subscriber also hears an error raised
    // during the start.
    hub.subscribers.emplace(id, std::move(subscriber));
    if (hub.source == nullptr) {
        streamStartSource(settings);
    }
    // The subscriber stays registered without a source. The next listen tries again, and if that
    // succeeds the earlier subscribers get its fixes too.
    if (hub.source == nullptr) {
        // Told after the caller holds its subscription, as any other error of the stream.
        QTimer::singleShot(0, QCoreApplication::instance(), [id] {
            // Looked up again by id, since the subscription may have ended before the event loop
            // gets here.
            const auto found = streamHub().subscribers.find(id);
            if (found != streamHub().subscribers.end() && found->second.onError) {
                const ErrorListener listener = found->second.onError;
                listener(kStreamNoSource);
            }
        });
    }
    return BroadcastSubscription([id] {
        streamRemove(id);
    });
}

int PositionStream::subscriberCount()
{
    return static_cast<int>(streamHub().subscribers.size());
}

bool PositionStream::isRunning()
{
    return streamHub().source != nullptr;
}

// Makes a separate source, so it neither needs nor disturbs a running stream. The coroutine frame
// owns that source until the reading ends.
QCoro::Task<PositionFix> currentPositionBest(const SettingsStore &settings, std::chrono::milliseconds timeout)
{
    QGeoPositionInfoSource *made = createPositionSource(settings, nullptr);
    if (made == nullptr) {
        throw PositionCaptureError(PositionFailure::serviceDisabled);
    }
    const std::unique_ptr<QGeoPositionInfoSource> source(made);
    co_return co_await readOnePosition(source.get(), timeout);
}

} // namespace velmar
