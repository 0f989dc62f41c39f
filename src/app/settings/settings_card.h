#pragma once

#include <QCoroTask>

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace velmar
{

// The frame every card of the settings screen shares: a raised card in the colour set's surface colour with
// the title and the card's actions in a row at the top, a rule under them, and a column below that scrolls
// when the card's content is higher than the card. A card of a feature derives from it, fills body() and sets
// its texts (the title among them) in retranslate(), which runs again on every language change.
class SettingsCard : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kPadding = 8;
    static constexpr int kRuleThickness = 3;
    // The rule stops this far before the card's right edge.
    static constexpr int kRuleEndGap = 50;

    explicit SettingsCard(const QString &title, QWidget *parent = nullptr);

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    void setTitle(const QString &title);

    // The scrolling column of the card's content.
    [[nodiscard]] QVBoxLayout *body() const { return m_body; }

    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

    // Adds a widget to the title row, after the title (10 px) or the previous action.
    void addHeaderAction(QWidget *action);

    // Called by the settings screen after every data reload of the home screen; a card that shows loaded
    // data shows it anew. Edits in progress must survive it.
    virtual void refresh() {}

    // Reads the colour set and the font factor again (after a theme change or a resize).
    virtual void restyle();

    // Sets the card's texts from the text object; the card's constructor calls it once.
    virtual void retranslate() {}

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_title;
    QHBoxLayout *m_header;
    QScrollArea *m_scroll;
    QVBoxLayout *m_body;
};

// Runs `store`, which stores a choice the user made in the settings. When the settings file could not be
// written (SettingsWriteError) the failure is logged (a warning) under `logName` and a "Save failed" dialog over
// `context` says so; the result is then false. Any other failure passes through.
QCoro::Task<bool> storeSettingOrSay(QWidget *context, QString logName, QCoro::Task<> store);

} // namespace velmar
