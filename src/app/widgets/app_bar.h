#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace velmar
{

class ElidedLabel;

// The bar at the top of a page: an optional back button, the title and the action row. 60 px high, title in
// 22 px bold white, background `primary` of the colour set unless the page sets its own. The back button
// closes the page in its navigator; Escape does the same while the page has focus.
class AppBar : public QWidget
{
    Q_OBJECT

public:
    explicit AppBar(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    [[nodiscard]] QString title() const;
    // Shows `widget` (taken over) in the title's place instead of the title text; null brings the text back.
    void setTitleWidget(QWidget *widget);
    void setBackground(std::optional<QColor> color);
    // Shows the back button (by default shown whenever the page is not the navigator's first page).
    void setBackVisible(std::optional<bool> visible);

    // Whether the back button closes the page itself after backRequested (the default). A page that decides
    // for itself whether it may close (an editor that saves first) turns it off and closes on its own.
    void setBackClosesPage(bool closes) { m_backClosesPage = closes; }

    // Replaces the action row; the bar takes ownership of the widgets.
    void setActions(const QList<QWidget *> &actions);

    [[nodiscard]] QToolButton *backButton() const { return m_back; }

    // Re-reads colours and texts (after a theme or language change).
    void restyle();

Q_SIGNALS:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateBackVisibility();
    void retranslate();

    QToolButton *m_back;
    ElidedLabel *m_title; // cut with an ellipsis where the actions leave too little room
    QWidget *m_titleWidget = nullptr;
    QHBoxLayout *m_row;
    QHBoxLayout *m_actions;
    std::optional<QColor> m_background;
    std::optional<bool> m_backVisible;
    bool m_backClosesPage = true;
};

} // namespace velmar
