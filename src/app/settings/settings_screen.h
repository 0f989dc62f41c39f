#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;

// The width one settings card is meant to have in a window `windowWidth` points wide: that width divided by
// the UI scale factor for widths, so 390 points up to a window of 1,170 points and a third of the window
// beyond. The screen lays the cards out near that width so that whole cards fill the visible row.
[[nodiscard]] int settingsCardWidth(int windowWidth);

// "Version: " with the version, "+" and the build number in the current language; without package
// information the two parts are empty ("Version: +").
[[nodiscard]] QString appVersionLineText();

// One card of the settings row: its name (the widget's object name) and how it is made.
struct SettingsCardEntry {
    QString name;
    std::function<QWidget *()> make;
};

// The cards of the settings row, in their order. A feature adds its card with one line here.
[[nodiscard]] QList<SettingsCardEntry> settingsCardEntries();

// The settings destination: the version in the app bar with the log viewer and the help page of the user
// settings as actions, and the settings cards of the features side by side in a row that scrolls
// sideways. It holds no settings of its own; each card reads and saves its own values. A page of its own
// (with a back button when pushed) or hosted by the home screen.
class SettingsScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMargin = 10;
    static constexpr int kRowEndGap = 20;
    static constexpr int kCardGap = 10;

    explicit SettingsScreen(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QString versionText() const;

    [[nodiscard]] QToolButton *logViewerButton() const { return m_logButton; }

    [[nodiscard]] HelpButton *helpButton() const { return m_helpButton; }

    [[nodiscard]] QScrollArea *cardRow() const { return m_scroll; }

    [[nodiscard]] QList<QWidget *> cards() const { return m_cards; }

    // Shows fresh data on the cards; the home screen calls it after each of its data reloads.
    void refreshCards();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The screen's own texts and colours; the cards take care of theirs.
    void retranslate();
    void restyle();
    void layOutCards();

    AppBar *m_appBar;
    QLabel *m_title;
    QLabel *m_version;
    QToolButton *m_logButton;
    HelpButton *m_helpButton;
    QWidget *m_body;
    QScrollArea *m_scroll;
    QHBoxLayout *m_row;
    QList<QWidget *> m_cards;
    bool m_rebuildConnected = false;
};

} // namespace velmar
