#pragma once

#include "app/settings/settings_card.h"

#include <QCoroTask>

#include <QList>
#include <QMap>
#include <QWidget>

#include <functional>
#include <utility>

class QIcon;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
enum class HelpTopic;

// A label of plain, wrapping text with the given object name.
[[nodiscard]] QLabel *sourceSettingsLabel(const QString &objectName);

// One source a settings page offers: its key (the value of the feature's mode) and the name its radio button's
// object name ends in.
using SourceChoice = std::pair<int, QString>;

// The choices of a page in the order of `modes`.
template <typename Mode, typename Name>
[[nodiscard]] QList<SourceChoice> sourceChoices(const QList<Mode> &modes, Name modeName)
{
    QList<SourceChoice> choices;
    for (Mode mode : modes) {
        choices.append(SourceChoice(static_cast<int>(mode), modeName(mode)));
    }
    return choices;
}

// The settings card of a data source: what the feature is for, "<source>: " with the stored source, and a
// button to the page that chooses it. The card reads the stored source when it is made and again when that
// page closes. A card derives from it, names the page, reads the source and sets its texts.
class SourceSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    // The parts are named after `prefix` ("<prefix>SettingsCard", "<prefix>CardIntro", "<prefix>CardSource");
    // `iconName` is the button's icon.
    SourceSettingsCard(const QString &title,
                       const QString &prefix,
                       const QString &buttonObjectName,
                       const QString &iconName,
                       QWidget *parent);

    // The source line: "<source>: " and the stored source's name.
    [[nodiscard]] QLabel *sourceLabel() const { return m_source; }

    // Opens the source page and shows the stored source again once it is left.
    QCoro::Task<> openSettings();

    void restyle() override;

protected:
    [[nodiscard]] QLabel *introLabel() const { return m_intro; }

    [[nodiscard]] QPushButton *openButton() const { return m_open; }

    // A new page that chooses the source.
    [[nodiscard]] virtual QWidget *createPage() = 0;

    // Reads the stored source again and shows it.
    virtual void reread() = 0;

    void showSource(const QString &sourceTitle, const QString &sourceName);

private:
    QString m_iconName;
    QLabel *m_intro;
    QLabel *m_source;
    QPushButton *m_open;
};

// The page that chooses where a feature's data come from: the app bar with save and help, a heading and one
// radio button a source, and room below them for what the chosen source needs. Saving stores the choice,
// shows a notice for 4 s and closes the page; when storing fails (store() raises) a "Save failed" dialog says
// so and the page stays open with the choice, so that it can be saved again. Leaving without saving stores
// nothing.
class SourceSettingsPage : public QWidget
{
    Q_OBJECT

public:
    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] HelpButton *helpButton() const { return m_help; }

    // Stores the choice, shows the page's notice and closes the page.
    QCoro::Task<> save();

protected:
    // The parts are named after `prefix` ("<prefix>SettingsSave", "<prefix>SourceHeading", "<prefix>Mode_<name>"
    // and so on); `logName` opens the line a failed save writes to the log.
    SourceSettingsPage(const QString &objectName,
                       const QString &prefix,
                       const QString &logName,
                       HelpTopic help,
                       const QList<SourceChoice> &choices,
                       QWidget *parent);

    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

    [[nodiscard]] QRadioButton *choiceButton(int key) const { return m_choices.value(key); }

    // Adds a widget 12 px below the radio buttons.
    void addBelowChoices(QWidget *widget);

    // Checks the radio button of `key` and unchecks the others.
    void checkChoice(int key);

    // The bar's title, the heading, and each radio button's text from `choiceName`.
    void showTexts(const QString &title, const QString &heading, const std::function<QString(int)> &choiceName);

    // Styles the bar, the heading and the radio buttons; the save button gets `saveIcon` and a hover of white
    // at `saveHoverAlpha`.
    void styleParts(const QIcon &saveIcon, int saveHoverAlpha);

    // A radio button was clicked.
    virtual void choose(int key) = 0;

    // Stores the chosen source.
    virtual QCoro::Task<> store() = 0;

    // The notice after saving.
    [[nodiscard]] virtual QString savedNotice() const = 0;

    virtual void retranslate() = 0;
    virtual void restyle() = 0;

    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString m_logName;
    AppBar *m_appBar;
    QToolButton *m_save;
    HelpButton *m_help;
    QScrollArea *m_scroll;
    QVBoxLayout *m_form;
    QLabel *m_heading;
    QMap<int, QRadioButton *> m_choices;
    bool m_saving = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
