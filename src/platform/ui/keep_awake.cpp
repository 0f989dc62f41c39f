#include "platform/ui/keep_awake.h"

#include "platform/async/async.h"
#include "platform/ui/platform_appearance.h"

#include <QCoroTask>

#include <utility>

namespace velmar
{
namespace
{

struct KeepAwakeCounter {
    int count = 0;
    bool applied = false; // what the desktop was last told
    bool syncing = false; // a switch is on its way; it picks up later changes itself
    KeepAwakeRequest::Hook hook;
};

KeepAwakeCounter &keepAwakeCounter()
{
    static KeepAwakeCounter counter;
    return counter;
}

// Tells the desktop the current wish, one switch at a time, until what it was told matches the count.
QCoro::Task<> keepAwakeSync()
{
    KeepAwakeCounter &counter = keepAwakeCounter();
    counter.syncing = true;
    while (counter.applied != (counter.count > 0)) {
        const bool wish = counter.count > 0;
        counter.applied = wish;
        if (counter.hook) {
            counter.hook(wish);
        } else {
            try {
                co_await keepScreenAwake(wish);
            } catch (...) {
                // A desktop that refuses simply does not inhibit.
            }
        }
    }
    counter.syncing = false;
}

void keepAwakeCountChanged()
{
    if (!keepAwakeCounter().syncing) {
        startDetached(keepAwakeSync());
    }
}

} // namespace

KeepAwakeRequest::KeepAwakeRequest()
    : m_held(true)
{
    ++keepAwakeCounter().count;
    keepAwakeCountChanged();
}

KeepAwakeRequest::~KeepAwakeRequest()
{
    release();
}

KeepAwakeRequest::KeepAwakeRequest(KeepAwakeRequest &&other) noexcept
    : m_held(std::exchange(other.m_held, false))
{
}

KeepAwakeRequest &KeepAwakeRequest::operator=(KeepAwakeRequest &&other) noexcept
{
    if (this != &other) {
        release();
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void KeepAwakeRequest::release()
{
    if (!m_held) {
        return;
    }
    m_held = false;
    --keepAwakeCounter().count;
    keepAwakeCountChanged();
}

int KeepAwakeRequest::activeCount()
{
    return keepAwakeCounter().count;
}

void KeepAwakeRequest::setHookForTests(Hook hook)
{
    keepAwakeCounter().hook = std::move(hook);
}

} // namespace velmar
