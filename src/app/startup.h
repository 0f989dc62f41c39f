#pragma once

#include "platform/async/async.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmar
{

class FileAsyncStorage;
class MainApp;

// The limits and seams of the start-up sequence. Production uses the defaults; tests shorten the limits
// and replace single operations.
struct StartupOptions {
    std::chrono::milliseconds stepTimeout{30000};
    std::chrono::milliseconds accentColorTimeout{3000};
    std::chrono::milliseconds positionTimeout{3000};
    // Replaces FileAsyncStorage::open (step 7).
    std::function<QCoro::Task<std::unique_ptr<FileAsyncStorage>>()> openSignInStore;
    // The settings file (step 10); empty: the default file.
    QString settingsFilePath;
    // Called before each numbered step; may throw to make that step fail.
    std::function<void(int step)> beforeStep;
    // Build and show the root widget (step 32).
    bool showRootWidget = true;
};

// Waits for `task` for at most the start-up limit; a late answer raises a TimeoutError with `label`.
template <typename T>
QCoro::Task<T> withStartupTimeout(QString label, QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    co_return co_await withTimeout<T>(std::move(task), limit, std::move(label));
}

// Runs every start-up step in order. The first failing step ends the sequence and is logged; the root widget
// is started in every case and returned.
QCoro::Task<std::unique_ptr<MainApp>> runStartup(StartupOptions options = {});

// The handler of failures of work that was started and not waited for ("Exception Zone Error:"). A network
// failure of such work (a position refresh offline) is expected and logged as a warning; any other failure
// goes to the logger's error-handling entry with its stack, which raises the on-screen alert.
void handleUnhandledError(std::exception_ptr error);

// The start position from the IP-geolocation service: GET <geolocation.url>/json/ with a 10 s limit.
// Any failure raises an AppError (a NetworkError when no answer arrived); a status other than 200 carries
// "Fehler beim Abrufen der Standortdaten".
QCoro::Task<GeoPosition> getActualPosition();

// Hooks the toolkit's error reports (critical and fatal messages) into the application logger; other
// toolkit messages go to the logger at their own level.
void installToolkitErrorHook();
// Takes the hook out again, so toolkit messages no longer reach the logger. The application state calls
// it before its logger goes: Qt still prints messages while the application is torn down.
void removeToolkitErrorHook();

namespace ConvertImage
{
// The bytes of a bundled asset ("assets/…") as standard Base64 text; a missing asset raises an AppError.
QCoro::Task<QString> getBytesFromAsset(QString assetPath);
} // namespace ConvertImage

} // namespace velmar
