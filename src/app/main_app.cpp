#include "app/main_app.h"

#include "app/app_keys.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/settings/settings_card.h"
#include "app/system_accent_color.h"
#include "app/theme.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/focus_ring.h"
#include "auth/auth_session_watcher.h"
#include "l10n/app_languages.h"
#include "platform/async/async.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/platform_appearance.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScroller>
#include <QShortcut>
#include <QTextEdit>
#include <QTranslator>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

bool insideDialog(const QWidget *widget)
{
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const AppDialog *>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

// The write as a task that raises SettingsWriteError for `key` when it did not reach the settings file.
QCoro::Task<> mainAppRequireWritten(QString key, QCoro::Task<bool> write)
{
    requireSettingWritten(co_await std::move(write), key);
}

// Stores an appearance choice; when the settings file could not be written a dialog over `root` says so (the
// choice holds for this run).
QCoro::Task<> mainAppStoreAppearance(MainApp *root, QString key, QCoro::Task<bool> write)
{
    (void)co_await storeSettingOrSay(
        root, QStringLiteral("MainApp"), mainAppRequireWritten(std::move(key), std::move(write)));
}

} // namespace

MainApp::MainApp(QWidget *parent)
    : QMainWindow(parent)
    , m_locale(localeOfLanguage(AppState::instance().texts.language))
    , m_navigator(new Navigator(this))
{
    setWindowTitle(QStringLiteral("Velmar"));
    setWindowIcon(applicationIcon());
    setMinimumSize(390, 600);
    resize(1280, 800);
    setCentralWidget(m_navigator);
    m_errorAlerts = new ErrorAlertOverlay(
        AppState::instance().logger(), {QStringLiteral("Error occurred"), true, true, 5000}, m_navigator);
    connect(&PlatformAppearance::instance(),
            &PlatformAppearance::brightnessChanged,
            this,
            &MainApp::didChangePlatformBrightness);
    connect(&SystemAccentColor::instance(), &SystemAccentColor::changed, this, &MainApp::accentColorChanged);
    // Scale, palette, font and style sheet are in place before the first page is made: the sign-in page of
    // the first start looks as it does when a sign-out returns to it.
    rebuild();
    m_navigator->push(new StartPage());
    // Closing every window ends the application, as closing the last one does. The dialogs over the window
    // are part of it and let the quit keys through.
    auto *quit = new QShortcut(quitShortcut(), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, qApp, &QApplication::closeAllWindows);
    FocusRing::install();
    // Lists and pages can be dragged with the mouse as well as by touch.
    qApp->installEventFilter(this);
}

bool MainApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *area = qobject_cast<QAbstractScrollArea *>(watched);
        const bool textInput =
            qobject_cast<QTextEdit *>(watched) != nullptr || qobject_cast<QPlainTextEdit *>(watched) != nullptr;
        // Dialogs keep their texts selectable with the mouse, so nothing in them drags.
        // An area may opt out ("velmarNoDragScroll") where its rows take long presses of their own.
        if (area != nullptr && !textInput && isAncestorOf(area) && !insideDialog(area)
            && !area->property("velmarDragScroll").toBool() && !area->property("velmarNoDragScroll").toBool()) {
            area->setProperty("velmarDragScroll", true);
            QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainApp::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) {
        return;
    }
    // Installing the toolkit's translations sends another LanguageChange; the locale is in line by then.
    const QLocale wanted = localeOfLanguage(AppState::instance().texts.language);
    if (wanted.language() != m_locale.language()) {
        setLocale(wanted);
    }
}

MainApp::~MainApp()
{
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
    }
}

void MainApp::setLocale(const QLocale &locale)
{
    m_locale = locale;
    rebuild();
}

void MainApp::setThemeMode(ThemeMode mode)
{
    AppState &state = AppState::instance();
    state.themeMode = mode;
    const QString key = QStringLiteral("lastThemeMode");
    startDetached(mainAppStoreAppearance(this, key, state.preferences().setString(key, themeModeName(mode))));
    rebuildThemeColors();
    rebuild();
}

void MainApp::setFollowSystemColors(bool follow)
{
    AppState &state = AppState::instance();
    state.followSystemColors = follow;
    const QString key = QStringLiteral("followSystemColors");
    startDetached(mainAppStoreAppearance(this, key, state.preferences().setBool(key, follow)));
    rebuildThemeColors();
    rebuild();
}

void MainApp::didChangePlatformBrightness()
{
    if (AppState::instance().themeMode != ThemeMode::system) {
        return;
    }
    rebuildThemeColors();
    rebuild();
}

void MainApp::accentColorChanged()
{
    if (!AppState::instance().followSystemColors) {
        return;
    }
    rebuildThemeColors();
    rebuild();
}

void MainApp::installToolkitTranslations()
{
    QLocale::setDefault(m_locale);
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    if (m_locale.language() == QLocale::English) {
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(m_locale,
                         QStringLiteral("qtbase"),
                         QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    }
}

void MainApp::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    updateScreenScale(width(), height());
    Q_EMIT rebuilt();
}

void MainApp::rebuild()
{
    updateScreenScale(width(), height());
    installToolkitTranslations();
    applyAppTheme(buildAppTheme(effectiveBrightness()));
    QWidget::setLocale(m_locale);
    update();
    Q_EMIT rebuilt();
}

MainApp *findMainAppState(const QWidget *context)
{
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        if (auto *root = qobject_cast<MainApp *>(const_cast<QWidget *>(w))) {
            return root;
        }
    }
    return nullptr;
}

StartPage::StartPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startPage"));
    if (AuthSessionWatcher::loginPageFactory) {
        m_loginPage = AuthSessionWatcher::loginPageFactory();
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_loginPage);
        setFocusProxy(m_loginPage);
    }
}

void StartPage::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_loginPage != nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppColors &colors = AppState::instance().colors;
    painter.fillRect(rect(), colors.background.isValid() ? colors.background : palette().window().color());
    const auto &logo = AppState::instance().logoImage;
    if (!logo || logo->isNull()) {
        return;
    }
    const int side = qMin(qMin(width(), height()) / 2, 320);
    const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
    painter.drawImage(target, *logo);
}

} // namespace velmar
