#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

// The signed-in user's global parameters: one row of the backend table `globalParameter` per user (found by
// its `userId`). The field names are the column names.
struct GlobalParameter {
    double durationSaveTrip = 10.0;
    double routeRecordingTime = 120.0; // seconds between recorded route points
    bool debugMode = false;
    int countDigits = 1;
    QString backupAndExportPath = QStringLiteral("/storage/emulated/0/Download/");
    bool exportGPX = false;
    bool darkMode = false;
    int actualPositionRefreshTime = 300;       // seconds: the home screen's position refresh
    int weatherFetchInterval = 60;             // minutes between weather fetches along a route
    int anchorWatchAlarmDelay = 45;            // seconds outside the anchor radius before the alarm
    int autoRouteRecordingStartDistance = 500; // metres from the start before recording begins

    // From a `globalParameter` row, column by column in field order; a missing or null column keeps its
    // default. The two floating-point columns take a number or a numeric text, the others exactly their
    // JSON type; anything else raises an AppError naming the column.
    [[nodiscard]] static GlobalParameter fromRow(const QJsonObject &row);

    // The row a first save inserts for `userId`: every parameter but `debugMode`, which takes the
    // backend's column default.
    [[nodiscard]] QJsonObject insertRow(const QString &userId) const;
    // The columns a later save updates: all eleven parameters.
    [[nodiscard]] QJsonObject updateRow() const;

    // Loads the signed-in user's row and makes it the process-wide globalParameters(); false when the load
    // failed, which leaves the defaults there and holds back saves until a load succeeds.
    static QCoro::Task<bool> globalParametersLoad(QPointer<QWidget> context);
    // Saves globalParameters() to the signed-in user's row; false when it was not saved (the record in
    // memory keeps its values). Refused while the last load failed, so that defaults never overwrite the
    // user's stored values.
    [[nodiscard]] static QCoro::Task<bool> globalParametersSave(QPointer<QWidget> context);

    friend bool operator==(const GlobalParameter &, const GlobalParameter &) = default;
};

// The process-wide parameters: the defaults until a load replaces them; edited in place by the parameters
// card.
[[nodiscard]] GlobalParameter &globalParameters();
// Whether globalParameters() holds the result of a successful load (a user without a row counts as loaded).
[[nodiscard]] bool globalParametersLoaded();
// Back to the defaults, not loaded (when a session ends), so that the next user never sees or saves the
// previous user's values.
void forgetGlobalParameters();
// Tests only: the same.
void resetGlobalParametersForTests();

} // namespace velmar
