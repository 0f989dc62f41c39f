#pragma once

#include "app/app_state.h"

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <type_traits>

class QTranslator;

namespace velmar
{

class Navigator;
class ErrorAlertOverlay;

// The root widget: the main window with the page stack, the themes and the locale of the chosen language.
// Its first page is the start page. It redraws everything when the platform brightness or the system
// accent colour changes and offers the setters for locale, theme mode and following the system colours.
// It carries the application's icon, shows the keyboard focus with the focus ring, and Ctrl+Q closes every
// window of the application, which ends it.
class MainApp : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainApp(QWidget *parent = nullptr);
    ~MainApp() override;

    [[nodiscard]] QLocale appLocale() const { return m_locale; }

    [[nodiscard]] Navigator *navigator() const { return m_navigator; }

    void setLocale(const QLocale &locale);
    void setThemeMode(ThemeMode mode);
    void setFollowSystemColors(bool follow);

    // Re-applies theme and locale; every page redraws.
    void rebuild();

Q_SIGNALS:
    // After every rebuild; pages that paint with the app colours restyle themselves.
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A switch of the texts' language brings the locale along.
    void changeEvent(QEvent *event) override;

private:
    void didChangePlatformBrightness();
    void accentColorChanged();
    void installToolkitTranslations();

    QLocale m_locale;
    Navigator *m_navigator;
    ErrorAlertOverlay *m_errorAlerts;
    std::unique_ptr<QTranslator> m_qtTranslator;
};

// The root above `context`, or null (then the setters are not called).
[[nodiscard]] MainApp *findMainAppState(const QWidget *context);

// Lets `widget` react to every rebuild of the root above it: connects `react` once, as soon as the root can
// be found (call it from showEvent; a widget is in the tree by then), and runs it then as well, because the
// rebuilds between the widget's construction and its first showing (the root's own first resize among them)
// went by unheard: its style is complete before its first frame. `connected` remembers the connection.
template <typename Widget, typename Slot>
void followRebuilds(Widget *widget, bool &connected, Slot react)
{
    if (connected) {
        return;
    }
    if (MainApp *root = findMainAppState(widget)) {
        connected = true;
        QObject::connect(root, &MainApp::rebuilt, widget, react);
        if constexpr (std::is_invocable_v<Slot &>) {
            react();
        } else {
            std::invoke(react, widget);
        }
    }
}

// The first page: shows the sign-in page that AuthSessionWatcher::loginPageFactory builds (start-up
// installs it); without one, the brand's logo.
class StartPage : public QWidget
{
    Q_OBJECT

public:
    explicit StartPage(QWidget *parent = nullptr);

    // The sign-in page shown, or null.
    [[nodiscard]] QWidget *loginPage() const { return m_loginPage; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_loginPage = nullptr;
};

} // namespace velmar
