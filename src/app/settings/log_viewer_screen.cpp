/*
 * Puts an app bar above a log viewer and feeds both from the shared application state. Texts and
 * colours are copied into the widgets rather than bound to them, so they have to be pushed again:
 * `retranslate` does so on a language change and `restyle` for the colours. The constructor runs
 * both once to fill the new page. `openLogViewer` builds the page for the application logger and
 * gives it to the navigator without waiting for it to close.
 */
#include "app/settings/log_viewer_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "platform/async/async.h"
#include "platform/log/log_viewer.h"
#include "platform/log/logger.h"

#include <QEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

LogViewerTexts viewerTexts()
{
    const AppTexts &texts = AppState::instance().texts;
    LogViewerTexts result;
    result.allLevels = texts.allLevels;
    result.search = texts.searchGeneral;
    result.empty = texts.noLogEntries;
    result.shownOfTotal = texts.logEntriesShown;
    // The names are assigned by position, from critical down to verbose, so their order must not
    // change.
    result.levelNames = {texts.logLevelCritical,
                         texts.logLevelError,
                         texts.logLevelWarning,
                         texts.logLevelInfo,
                         texts.logLevelDebug,
                         texts.logLevelVerbose};
    return result;
}

LogViewerOptions viewerOptions()
{
    LogViewerOptions options;
    options.texts = viewerTexts();
    return options;
}

LogViewerColors viewerColors()
{
    const AppColors &colors = AppState::instance().colors;
    LogViewerColors result;
    // A colour that is not set is skipped, which leaves the default of `LogViewerColors` in place
    // instead of overwriting it with an invalid colour.
    if (colors.background.isValid()) {
        result.background = colors.background;
    }
    if (colors.surface.isValid()) {
        result.surface = colors.surface;
    }
    if (colors.text.isValid()) {
        result.text = colors.text;
    }
    if (colors.accent.isValid()) {
        result.selection = colors.accent;
    }
    return result;
}

} // namespace

LogViewerScreen::LogViewerScreen(Logger &logger, QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_viewer(new LogViewerWidget(logger, viewerOptions()))
{
    setObjectName(QStringLiteral("logViewerScreen"));
    // Both child widgets were created without a parent; adding them to this layout makes the page
    // their parent and owner.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_viewer, 1);

    // Escape leaves the log as the back button does; an open drop-down of the level filter takes it first.
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    // Going through the button's click keeps a single way out: whatever the back button is
    // connected to also runs for Escape.
    connect(close, &QShortcut::activated, m_appBar, [bar = m_appBar] {
        bar->backButton()->click();
    });
    retranslate();
    restyle();
}

void LogViewerScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.applicationLog);
    AppBarAction copy;
    copy.icon = QStringLiteral("content_copy");
    copy.label = texts.copyLog;
    copy.onPressed = [viewer = m_viewer] {
        viewer->copyToClipboard();
    };
    // The action row is rebuilt as a whole, because the buttons copy their label when they are
    // made.
    m_appBar->setActions(fitAppBarActions({copy}, this, {}));
    m_viewer->setTexts(viewerTexts());
}

void LogViewerScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void LogViewerScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &LogViewerScreen::restyle);
}

void LogViewerScreen::restyle()
{
    m_appBar->restyle();
    m_viewer->setColors(viewerColors());
}

void openLogViewer(QWidget *context)
{
    auto *page = new LogViewerScreen(AppState::instance().logger());
    // The task is passed as a parameter, not captured: a coroutine keeps its parameters in its own
    // frame, whereas captures would vanish with the temporary lambda at the first suspension. The
    // closing value is dropped.
    startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
        co_await std::move(push);
    }(pushPage(context, page)));
}

} // namespace velmar
