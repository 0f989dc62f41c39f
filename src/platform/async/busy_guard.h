#pragma once

#include <QPointer>
#include <QScopeGuard>

namespace velmar
{

// Marks `owner` busy through its `flag` until the returned guard goes out of scope. The flag is cleared only
// while the owner still exists: an awaited step may close the page that started the work.
template <typename Owner>
[[nodiscard]] auto busyUntilDone(Owner *owner, bool Owner::*flag)
{
    owner->*flag = true;
    return qScopeGuard([guarded = QPointer<Owner>(owner), flag] {
        if (guarded) {
            guarded.data()->*flag = false;
        }
    });
}

} // namespace velmar
