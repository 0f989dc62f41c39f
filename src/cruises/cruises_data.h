#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

namespace velmar
{

// A cruise.
struct CruisesData {
    // Replaces the global cruise list with the user's cruises (active ones only unless the app state shows
    // all) and selects the active cruise; overlay over `context` while `showLoader` is set; reports no failure.
    static QCoro::Task<> cruisesDataLoad(QPointer<QWidget> context, bool showLoader = true);
};

} // namespace velmar
