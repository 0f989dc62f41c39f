#pragma once

#include "platform/async/broadcast.h"
#include "platform/position/position_capture.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>

class QObject;

namespace velmar
{

class SettingsStore;

// The continuous positions of the platform, shared by everyone who follows them (the anchor watch, the
// navigation map). One position source runs while at least one subscription is alive, asked for the best
// accuracy the source has and every update it delivers (no distance filter). Each fix reaches every
// subscriber, with the speed over ground in m/s and the course over ground when the source gives them.
// A failure of the source reaches the subscribers as an error text; the subscriptions stay. GUI thread.
class PositionStream
{
public:
    using FixListener = std::function<void(const PositionFix &fix)>;
    using ErrorListener = std::function<void(const QString &error)>;

    // Subscribes; the source is taken from `settings` (see createPositionSource) when it is not running yet.
    // Without any source the subscriber hears one error. `context` (optional) ends the subscription when it
    // is destroyed.
    [[nodiscard]] static BroadcastSubscription
    listen(const SettingsStore &settings, QObject *context, FixListener onFix, ErrorListener onError);

    // The number of live subscriptions, and whether a source is running (tests).
    [[nodiscard]] static int subscriberCount();
    [[nodiscard]] static bool isRunning();
};

// One position at the best accuracy the source gives, within `timeout`. Raises a PositionCaptureError:
// serviceDisabled without a source or when it closed, platformError (with the reason) when none arrived in
// time or the source failed.
QCoro::Task<PositionFix> currentPositionBest(const SettingsStore &settings, std::chrono::milliseconds timeout);

} // namespace velmar
