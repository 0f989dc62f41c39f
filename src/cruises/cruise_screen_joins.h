#pragma once

#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QWidget>

#include <functional>

namespace velmar
{

// Where the cruise list reaches the cruise screens that come with their own features: the cruise hub
// (opened from a card) and the cruise editor (opened for a new cruise). Until a feature joins here, its
// entry point completes at once and shows nothing; the hub and the editor are joined. Each task completes when its page
// has been closed.
struct CruiseScreenJoins {
    // Pushes the hub of `cruise` over `context`; the hub calls `onChanged` when it changed the cruise.
    std::function<QCoro::Task<>(QWidget *context, CruisesData cruise, std::function<void()> onChanged)> openCruiseHub;
    // Pushes the editor for `cruise` over `context`; the editor calls `onChanged` after each save.
    std::function<QCoro::Task<>(QWidget *context, CruisesData cruise, std::function<void()> onChanged)>
        openCruiseEditor;

    [[nodiscard]] static CruiseScreenJoins defaults();
};

// The joins in use; the features replace their member at start-up, tests replace what they observe.
[[nodiscard]] CruiseScreenJoins &cruiseScreenJoins();

} // namespace velmar
