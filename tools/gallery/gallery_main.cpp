// Renders every registered screen and dialog with sample data to PNG files, light and dark, at a desktop
// and at a small window size: gallery [output folder [name filter | --shard=K/N [--pairs]]] (default folder:
// "gallery" beside bin/). A shard renders every N-th entry from the K-th on (K counted from 0), so the tests can
// split the work. With --pairs only two of the four pictures are made, light at the desktop size and dark at the
// small one: enough to run every screen's code under the sanitizers at half the cost.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/theme.h"
#include "app/widgets/focus_ring.h"
#include "gallery.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/platform_appearance.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velmar::gallery
{

QList<Entry> &entries()
{
    static QList<Entry> list;
    return list;
}

QString sampleCover(QColor top, QColor bottom)
{
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 160);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.drawPixmap(QRect(32, 28, 96, 96), mdiPixmap(u"sailBoat", QColor(255, 255, 255, 230), 96));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QWidget *showPage(QWidget *root, QWidget *page)
{
    auto *main = qobject_cast<MainApp *>(root);
    main->navigator()->push(page);
    return root;
}

} // namespace velmar::gallery

using namespace velmar;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmar-gallery"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    initAssets();
    Navigator::setTransitionsEnabled(false);
    AppState::instance().logger().setConsoleEnabled(false);
    AppState::instance().texts.fill(AppLanguages::en);
    AppState::instance().logoImage = QImage(QStringLiteral(":/assets/velmar/images/logo_common.png"));

    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QCoreApplication::applicationDirPath() + QStringLiteral("/../gallery");
    QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    int shard = 0;
    int shardCount = 1;
    if (filter.startsWith(QLatin1String("--shard="))) {
        const QStringList parts = filter.mid(8).split(QLatin1Char('/'));
        bool shardOk = false;
        bool countOk = false;
        if (parts.size() == 2) {
            shard = parts[0].toInt(&shardOk);
            shardCount = parts[1].toInt(&countOk);
        }
        if (!shardOk || !countOk || shardCount < 1 || shard < 0 || shard >= shardCount) {
            std::fprintf(
                stderr, "gallery: bad shard \"%s\" (expected --shard=K/N with 0 <= K < N)\n", qPrintable(filter));
            return 2;
        }
        filter.clear();
    }
    const bool pairsOnly = argc > 3 && qstrcmp(argv[3], "--pairs") == 0;
    QDir().mkpath(output);

    const struct {
        const char *name;
        QSize size;
    } sizes[] = {{"desktop", QSize(1280, 800)}, {"small", QSize(420, 760)}};

    int written = 0;
    int failed = 0;
    for (const bool dark : {false, true}) {
        PlatformAppearance::instance().setPrefersDarkOverride(dark);
        AppState::instance().themeMode = dark ? ThemeMode::dark : ThemeMode::light;
        rebuildThemeColors();
        for (const auto &size : sizes) {
            if (pairsOnly && dark != (size.size == sizes[1].size)) {
                continue;
            }
            for (qsizetype index = 0; index < gallery::entries().size(); ++index) {
                const gallery::Entry &entry = gallery::entries().at(index);
                if (index % shardCount != shard || (!filter.isEmpty() && !entry.name.contains(filter))) {
                    continue;
                }
                FocusRing::reset();
                MainApp root;
                root.resize(size.size);
                root.show();
                QWidget *shot = entry.build(&root);
                QTest::qWait(60);
                const QString file =
                    QStringLiteral("%1/%2-%3-%4.png")
                        .arg(output, entry.name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                        .arg(QString::fromLatin1(size.name));
                // A dialog over the root is part of its picture; a window of its own is drawn in its place.
                QPixmap picture = root.grab();
                if (shot != nullptr && shot->isWindow() && shot != &root) {
                    QPainter painter(&picture);
                    painter.drawPixmap(shot->mapToGlobal(QPoint(0, 0)) - root.mapToGlobal(QPoint(0, 0)), shot->grab());
                }
                if (shot != nullptr && picture.save(file)) {
                    ++written;
                } else {
                    std::fprintf(stderr, "gallery: %s failed\n", qPrintable(file));
                    ++failed;
                }
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (top != &root && top->isVisible()) {
                        top->close();
                    }
                }
                QTest::qWait(1);
            }
        }
    }
    // A coroutine that waited on a dialog of the last entry resumes with the next events once the entry is gone:
    // let it end before the program does.
    QTest::qWait(20);
    std::printf("gallery: %d pictures in %s\n", written, qPrintable(QDir(output).absolutePath()));
    // Idle pool threads expire on their own; one ending while the leak checker stops the world at exit
    // crashes the checker. Join them first.
    QThreadPool::globalInstance()->waitForDone();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs now, while every thread is idle: at exit the static objects stop their threads, and
    // a thread still ending while the checker stops the world crashes the checker.
    __lsan_do_leak_check();
#endif
    return failed == 0 ? 0 : 1;
}
