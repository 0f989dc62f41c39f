// Gallery pictures of the application shell.
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "l10n/language_selector.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// A page with an app bar over the background colour, the way feature screens lay themselves out.
QWidget *samplePage(const QString &title, QWidget *body, const QList<AppBarAction> &actions, QWidget *root)
{
    auto *page = new QWidget();
    // A plain widget paints no background by itself. With auto fill on, Qt paints the palette's
    // Window role, which is why the app's background colour goes into the palette and not into a
    // style sheet that the children would inherit.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, AppState::instance().colors.background);
    page->setPalette(palette);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(title);
    // The page has no parent and no final size yet, so root is the widget handed over for fitting
    // the actions.
    bar->setActions(fitAppBarActions(actions, root, {}));
    column->addWidget(bar);
    auto *content = new QVBoxLayout();
    content->setContentsMargins(24, 24, 24, 24);
    content->addWidget(body);
    // The stretch takes the height left over, so the body stays at the top instead of being spread
    // down the page.
    content->addStretch(1);
    column->addLayout(content);
    return page;
}

// Builds eight actions that go through fitAppBarActions in samplePage, so how many of them the bar
// shows as icons is decided there and not here.
QList<AppBarAction> sampleActions()
{
    QList<AppBarAction> list;
    const char *icons[][2] = {{"refresh", "Reload"},
                              {"notifications", "Notifications"},
                              {"chat", "Crew chat"},
                              {"anchor", "Anchor watch"},
                              {"layers", "Map layers"},
                              {"help_outline", "Help"},
                              {"settings", "Settings"},
                              {"logout", "Log out"}};
    for (const auto &icon : icons) {
        AppBarAction action;
        action.icon = QString::fromLatin1(icon[0]);
        action.label = QString::fromLatin1(icon[1]);
        // Pressing does nothing, but the action still carries a callable.
        action.onPressed = [] {};
        list << action;
    }
    return list;
}

// Shows no page of its own: the picture is of whatever root already holds.
VELMAR_GALLERY_ENTRY("start-page", [](QWidget *root) -> QWidget * {
    return root;
});

VELMAR_GALLERY_ENTRY("app-bar-and-language", [](QWidget *root) -> QWidget * {
    auto *body = new QWidget();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *title = new QLabel(AppState::instance().texts.settings);
    title->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textStyleTitle().css()));
    column->addWidget(title);
    // Neither this selector nor the labels get a parent here. Adding them to the body's layout
    // hands them to the body, which samplePage in turn places in the page.
    column->addWidget(new LanguageSelector());
    auto *text = new QLabel(AppState::instance().texts.onlyNavigationOfflineMapsAvailable);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textStyleBody().css()));
    column->addWidget(text);
    return showPage(root, samplePage(AppState::instance().texts.settingsTitle, body, sampleActions(), root));
});

// A busy page: the same sample page inside its overlay host, the overlay shown.
QWidget *busyPage(QWidget *root, std::optional<QVariant> progress)
{
    auto *body = new QLabel(AppState::instance().texts.onlyNavigationOfflineMapsAvailable);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textStyleBody().css()));
    auto *host =
        new LoaderOverlayHost(samplePage(AppState::instance().texts.settingsTitle, body, sampleActions(), root));
    showPage(root, host);
    // The overlay is looked up from a widget inside the host, so the host has to exist first. The
    // page is also put on show before the overlay is switched on.
    SafeLoaderOverlay::forContext(host->content()).show(progress);
    return root;
}

// Without a progress value the overlay has no amount to display, in contrast to the next entry,
// which passes 0.42.
VELMAR_GALLERY_ENTRY("loading-strip", [](QWidget *root) -> QWidget * {
    return busyPage(root, std::nullopt);
});

VELMAR_GALLERY_ENTRY("loading-progress", [](QWidget *root) -> QWidget * {
    return busyPage(root, QVariant(0.42));
});

} // namespace
} // namespace velmar::gallery
