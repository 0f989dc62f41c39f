// Runs the application's start-up like the real entry point and exits with the first frame the root window
// paints, printing "first-frame" on standard output.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/startup.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>

using namespace velmar;

namespace
{

// Starts the application and ends the process at the first paint event that reaches the root
// window or one of its widgets. main queues the start-up and runs the event loop; start() installs
// the watch once the window exists. The line is flushed because output to a pipe is buffered, and
// a waiting parent would otherwise see it late.
class FirstFrameWatch : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("first-frame\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

QCoro::Task<> start(std::unique_ptr<MainApp> *root, FirstFrameWatch *watch)
{
    *root = co_await runStartup();
    (*root)->installEventFilter(watch);
    // Covers the children that exist at this moment; widgets created later are not watched.
    for (QWidget *child : (*root)->findChildren<QWidget *>()) {
        child->installEventFilter(watch);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmar"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    initAssets();
    AppState::instance().logger().setConsoleEnabled(false);
    FirstFrameWatch watch;
    std::unique_ptr<MainApp> root;
    startDetached(start(&root, &watch));
    const int code = QApplication::exec();
    // Destroys the window while the application object still exists.
    root.reset();
    return code;
}
