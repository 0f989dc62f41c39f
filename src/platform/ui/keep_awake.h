#pragma once

#include <functional>

namespace velmar
{

// One wish to keep the display awake. The display stays awake while at least one request is alive: the
// first request switches the inhibition on, the release of the last one switches it off. Each holder (the
// start-up, a map, the anchor watch, the alarm page) keeps its own request, so releasing one never ends
// another's. GUI thread only.
class KeepAwakeRequest
{
public:
    KeepAwakeRequest();
    ~KeepAwakeRequest();

    KeepAwakeRequest(const KeepAwakeRequest &) = delete;
    KeepAwakeRequest &operator=(const KeepAwakeRequest &) = delete;
    KeepAwakeRequest(KeepAwakeRequest &&other) noexcept;
    KeepAwakeRequest &operator=(KeepAwakeRequest &&other) noexcept;

    // Gives the wish up early; later calls and the destructor do nothing more.
    void release();

    [[nodiscard]] bool isHeld() const { return m_held; }

    // The number of requests alive.
    [[nodiscard]] static int activeCount();

    // Replaces the desktop call that switches the inhibition (tests); an empty function restores it. The
    // hook hears every switch in order: true when the first request arrives, false when the last one goes.
    using Hook = std::function<void(bool on)>;
    static void setHookForTests(Hook hook);

private:
    bool m_held = false;
};

} // namespace velmar
