#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

namespace velmar
{

// The record a position is picked for, shown alone on the map and centred on its own position.
using LogbookMapPreview = std::variant<LogbookSpecialEvent, RadioMessage>;

// Where the logbook's dialogs reach the cruise map. A member that is empty hides the control that needs it:
// the map feature joins by assigning its member once, at start-up.
struct LogbookMapJoins {
    // Opens the cruise map of `cruise` over `context` in pick mode, showing only `preview`, and completes with
    // the position the user picked, or nothing when the map was left without one.
    std::function<QCoro::Task<std::optional<GeoPosition>>(
        QWidget *context, CruisesData cruise, LogbookMapPreview preview)>
        pickPosition;
};

// The joins in use; the features replace their member at start-up, tests replace what they observe.
[[nodiscard]] LogbookMapJoins &logbookMapJoins();

} // namespace velmar
