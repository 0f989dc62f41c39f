/*
 * Sets up the Qt application, launches the asynchronous startup and runs the event loop until the
 * application quits.
 */
#include "app/app_version.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/startup.h"
#include "platform/async/async.h"

#include <QApplication>
#include <QTimer>

#include <memory>

using namespace velmar;

namespace
{

QCoro::Task<> start(std::unique_ptr<MainApp> *root)
{
    *root = co_await runStartup();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmar"));
    QApplication::setApplicationVersion(buildVersion());
    QApplication::setDesktopFileName(QStringLiteral("velmar"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    initAssets();
    QApplication::setWindowIcon(applicationIcon());
    setUnhandledErrorHandler(handleUnhandledError);

    // Startup writes its result here through the pointer, possibly long after start() was called,
    // so this variable has to live as long as the event loop.
    std::unique_ptr<MainApp> root;
    startDetached(start(&root));
    const int code = QApplication::exec();
    // Destroys the main object while the QApplication still exists.
    root.reset();
    return code;
}
