#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>
#include <QCoroTimer>

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// Receives failures of work that was started and not waited for. The start-up sequence installs the
// application's handler; until then failures go to stderr.
using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;
void setUnhandledErrorHandler(UnhandledErrorHandler handler);
void reportUnhandledError(std::exception_ptr error);

// Runs a task without waiting for it; a failure reaches the unhandled-error handler.
void startDetached(QCoro::Task<> task);

namespace detail
{

// Shared between the waiting coroutine, the wrapped task and the timer. Lives until the last of them
// lets go, so a task that finishes after its time-out writes into a state nobody reads any more.
template <typename T>
struct RaceState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool settled = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    QTimer timer;

    void settle()
    {
        if (settled) {
            return;
        }
        settled = true;
        timer.stop();
        if (waiter) {
            auto handle = std::exchange(waiter, {});
            // Resume from the event loop so that the finishing task unwinds before the waiter runs on.
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] {
                handle.resume();
            });
        }
    }
};

// Holds a plain pointer: g++ 12 may destroy an awaiter temporary of a co_await expression twice, so an
// owning member would drop its reference early. The waiting frame keeps the state alive.
template <typename T>
struct RaceAwaiter {
    RaceState<T> *state;

    bool await_ready() const noexcept { return state->settled; }

    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }

    void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(true);
        } else {
            auto value = co_await std::move(task);
            state->value.emplace(std::move(value));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    state->error = failure;
    state->settle();
}

} // namespace detail

// A one-shot result that one side completes and a coroutine awaits. Completing twice keeps the first value.
// The awaiting coroutine must hold the shared pointer while it waits (see RaceAwaiter for why the awaiter
// itself holds a plain pointer).
template <typename T>
class Completion
{
public:
    void complete(T value)
    {
        if (m_done) {
            return;
        }
        m_value = std::move(value);
        m_done = true;
        if (m_waiter) {
            auto handle = std::exchange(m_waiter, {});
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] {
                handle.resume();
            });
        }
    }

    [[nodiscard]] bool isDone() const { return m_done; }

    struct Awaiter {
        Completion *completion;

        bool await_ready() const noexcept { return completion->m_done; }

        void await_suspend(std::coroutine_handle<> handle) noexcept { completion->m_waiter = handle; }

        T await_resume() const { return completion->m_value; }
    };

    // co_await completion->wait() gives the value once completed.
    [[nodiscard]] Awaiter wait() { return Awaiter{this}; }

private:
    T m_value{};
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

// Waits for `task` for at most `timeout`. When the time passes first, raises TimeoutError(label); the task
// goes on in the background and its result is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout, QString label)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    state->timer.setSingleShot(true);
    std::weak_ptr<detail::RaceState<T>> weak = state;
    QObject::connect(&state->timer, &QTimer::timeout, [weak] {
        if (auto s = weak.lock()) {
            s->timedOut = true;
            s->settle();
        }
    });
    state->timer.start(timeout);
    detail::runInto<T>(std::move(task), state);
    co_await detail::RaceAwaiter<T>{state.get()};
    if (state->timedOut) {
        throw TimeoutError(label);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*state->value);
    }
}

// Like withTimeout, but a time-out gives no value instead of an error.
template <typename T>
QCoro::Task<std::optional<T>> withTimeoutOrNothing(QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    try {
        co_return co_await withTimeout<T>(std::move(task), timeout, QString());
    } catch (const TimeoutError &) {
        co_return std::nullopt;
    }
}

} // namespace velmar
