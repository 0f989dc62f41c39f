#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

namespace velmar
{

// A ship's master data.
struct ShipData {
    // Replaces the global ship list with the user's ships, with the loading overlay over `context` while
    // `showLoader` is set; reports no failure.
    static QCoro::Task<> shipDataLoad(QPointer<QWidget> context, bool showLoader = true);
};

} // namespace velmar
