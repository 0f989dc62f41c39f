#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmar
{

// A listener's hold on a broadcast: cancel() stops further deliveries, also of items already added.
class BroadcastSubscription
{
public:
    BroadcastSubscription() = default;

    explicit BroadcastSubscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }

    void cancel()
    {
        if (m_cancel) {
            auto cancel = std::move(m_cancel);
            m_cancel = nullptr;
            cancel();
        }
    }

    [[nodiscard]] bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// An asynchronous broadcast: any number of listeners; an item reaches the listeners present when it is added,
// delivered on the event loop after the adding code has returned; nothing is buffered for later listeners.
// Besides items, the source can send a reload notice (addReload) when it may have missed items, for example
// while its connection was down: listeners that handle it read again whatever they built from the items.
// The controller is meant to live as long as its owner; listeners bound to a context object stop when the
// context is destroyed.
template <typename T>
class BroadcastController
{
public:
    using Listener = std::function<void(const T &)>;
    using ReloadListener = std::function<void()>;

    BroadcastController()
        : m_state(std::make_shared<State>())
    {
    }

    BroadcastController(const BroadcastController &) = delete;
    BroadcastController &operator=(const BroadcastController &) = delete;

    // `context` (optional) ends the subscription when it is destroyed; the listeners run on the event loop.
    // `onReload` (optional) hears the reload notices; without it they pass this listener by.
    BroadcastSubscription listen(QObject *context, Listener listener, ReloadListener onReload = {})
    {
        const quint64 id = ++m_state->lastId;
        m_state->listeners.emplace(
            id, Entry{QPointer<QObject>(context), context != nullptr, std::move(listener), std::move(onReload)});
        std::weak_ptr<State> weak = m_state;
        return BroadcastSubscription([weak, id] {
            if (auto state = weak.lock()) {
                state->listeners.erase(id);
            }
        });
    }

    void add(T item)
    {
        deliver([item = std::move(item)](const Entry &entry) {
            const Listener listener = entry.listener; // may cancel itself while running
            if (listener) {
                listener(item);
            }
        });
    }

    // One reload notice to the listeners present, in order with the items added before and after it.
    void addReload()
    {
        deliver([](const Entry &entry) {
            const ReloadListener reload = entry.onReload; // may cancel itself while running
            if (reload) {
                reload();
            }
        });
    }

    [[nodiscard]] int listenerCount() const { return static_cast<int>(m_state->listeners.size()); }

private:
    struct Entry {
        QPointer<QObject> context;
        bool bound = false;
        Listener listener;
        ReloadListener onReload;
    };

    struct State {
        quint64 lastId = 0;
        std::map<quint64, Entry> listeners;
    };

    // Hands `call` each listener present now, later on the event loop, skipping those gone meanwhile.
    void deliver(std::function<void(const Entry &)> call)
    {
        std::vector<quint64> ids;
        ids.reserve(m_state->listeners.size());
        for (const auto &[id, entry] : m_state->listeners) {
            ids.push_back(id);
        }
        if (ids.empty()) {
            return;
        }
        std::weak_ptr<State> weak = m_state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ids = std::move(ids), call = std::move(call)] {
                for (const quint64 id : ids) {
                    auto state = weak.lock();
                    if (!state) {
                        return;
                    }
                    const auto found = state->listeners.find(id);
                    if (found == state->listeners.end()) {
                        continue;
                    }
                    if (found->second.bound && found->second.context.isNull()) {
                        state->listeners.erase(found);
                        continue;
                    }
                    call(found->second);
                }
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

// A view of a controller that hands out subscriptions; cheap to copy.
template <typename T>
class BroadcastStream
{
public:
    BroadcastStream() = default;

    explicit BroadcastStream(BroadcastController<T> *controller)
        : m_controller(controller)
    {
    }

    BroadcastSubscription listen(QObject *context,
                                 typename BroadcastController<T>::Listener listener,
                                 typename BroadcastController<T>::ReloadListener onReload = {}) const
    {
        return m_controller != nullptr ? m_controller->listen(context, std::move(listener), std::move(onReload))
                                       : BroadcastSubscription();
    }

    [[nodiscard]] BroadcastController<T> *controller() const { return m_controller; }

    friend bool operator==(const BroadcastStream &a, const BroadcastStream &b)
    {
        return a.m_controller == b.m_controller;
    }

private:
    BroadcastController<T> *m_controller = nullptr;
};

} // namespace velmar
