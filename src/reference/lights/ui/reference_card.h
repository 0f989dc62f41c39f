#pragma once

#include <QCoroTask>

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

// A raised card of the reference screens: a rounded surface with a soft shadow below it, an optional
// coloured border, and a row for its leading, text and trailing parts. With a tap action it is pressed as a
// whole (a left click released on it, or Space, Return or Enter while it has the focus); without one it is
// inert.
class ReferenceCard : public QWidget
{
    Q_OBJECT

public:
    explicit ReferenceCard(std::function<void()> onTap = {}, QWidget *parent = nullptr);

    // How high the card stands: the depth of its shadow in pixels.
    void setElevation(int elevation);

    [[nodiscard]] int elevation() const { return m_elevation; }

    void setRadius(int radius);

    [[nodiscard]] int radius() const { return m_radius; }

    // A border of `width` in `color`; none without a colour.
    void setBorder(std::optional<QColor> color, int width = 0);

    [[nodiscard]] std::optional<QColor> borderColor() const { return m_borderColor; }

    [[nodiscard]] int borderWidth() const { return m_borderColor ? m_borderWidth : 0; }

    [[nodiscard]] bool isTappable() const { return bool(m_onTap); }

    [[nodiscard]] QHBoxLayout *row() const { return m_row; }

    // What a tap does; nothing on an inert card.
    void tap();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateMargins();

    std::function<void()> m_onTap;
    QHBoxLayout *m_row;
    int m_elevation = 3;
    int m_radius = 12;
    std::optional<QColor> m_borderColor;
    int m_borderWidth = 0;
    bool m_hovered = false;
    bool m_pressed = false;
};

// The fill of the round buttons, dividers and frames of the identification screens: the theme's primary
// colour, or in the dark theme, whose primary is as dark as the page, its accent colour.
[[nodiscard]] QColor referenceControlColor();
// White on a dark control colour, the dark text colour on a light one.
[[nodiscard]] QColor referenceOnControlColor(const QColor &control);

// A raised card of one catalogue entry: its name in bold, its light character below when it has one, and a
// chevron; a tap runs `onTap`.
[[nodiscard]] ReferenceCard *
makeSeamarkEntryCard(const QString &name, const QString &lightCharacter, std::function<void()> onTap);

class AppBar;

// Lays out a reference page: `appBar` over the page background. Returns the background's layout, without
// margins.
[[nodiscard]] QVBoxLayout *buildReferencePageFrame(QWidget *page, AppBar *appBar);

// Styles `button` as a 48-px action of the app bar with a white icon of the icon font; it takes the focus by tab.
void styleReferenceBarButton(QToolButton *button, const QString &objectName, QStringView icon);

// A page named `objectName` whose column is centred and at most `maxWidth` wide; returns the column's layout.
[[nodiscard]] QVBoxLayout *makeCentredReferenceColumn(QWidget *page, const QString &objectName, int maxWidth);

// A frameless scroll area named `objectName` that shows the page behind it, scrolling only vertically; its
// content widget is named `objectName` + "Content" and gets `content`'s layout.
[[nodiscard]] QScrollArea *makeTransparentReferenceScroll(const QString &objectName, QVBoxLayout *&content);

// After the catalogue behind `page` failed to load: tells the user so under `title` and closes the page.
QCoro::Task<> closeAfterCatalogueFailure(QWidget *page, QString title);

} // namespace velmar
