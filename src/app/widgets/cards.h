#pragma once

#include "app/widgets/input_widgets.h"

#include <QCoroTask>

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QTimer;

class QKeyEvent;

namespace velmar
{

// A circular progress indicator: an arc that turns while the widget is shown, in `color` (the accent colour
// of the theme when none is given).
class Spinner : public QWidget
{
public:
    Spinner(int size, int stroke, std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_stroke;
    std::optional<QColor> m_color;
    QTimer *m_timer;
    int m_angle = 0;
};

// A one-line label that cuts its text with an ellipsis when it is wider than the label (or, with
// maxLines > 1, wraps and cuts after that many lines). text() keeps the full text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);

    [[nodiscard]] QString fullText() const { return m_fullText; }

    void setMaxLines(int lines);

    // The text as it is shown now: the full text, or the cut one with its ellipsis.
    [[nodiscard]] QString shownText() const { return QLabel::text(); }

    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();

    QString m_fullText;
    int m_maxLines = 1;
};

struct HubTileOptions {
    InputIcon icon;
    QString title;
    std::function<QCoro::Task<>()> onTap; // awaited; a tap while it runs is ignored
    QColor background;                    // B; the card shows it darkened by 0.1
    QColor foreground;                    // F: icon, title and (darkened by 0.15) subtitle
    QWidget *trailing = nullptr;          // taken over; stands after the texts
    std::optional<QString> subtitle;
};

// A coloured card tile with icon, title, optional subtitle and trailing widget; a tap anywhere on it runs
// onTap (the cruise hub and the provisioning pages), except on a control of its own such as a drop-down in
// the trailing widget, which takes its clicks itself.
class HubTile : public QWidget
{
    Q_OBJECT

public:
    explicit HubTile(HubTileOptions options, QWidget *parent = nullptr);

    [[nodiscard]] ElidedLabel *titleLabel() const { return m_title; }

    // Null when the tile has no (or an empty) subtitle.
    [[nodiscard]] ElidedLabel *subtitleLabel() const { return m_subtitle; }

    // The space between the texts and the trailing widget (0 without one).
    [[nodiscard]] int trailingGap() const;

    [[nodiscard]] QColor cardColor() const { return m_cardColor; }

    [[nodiscard]] bool isRunning() const { return m_running; }

    // What a tap does (also Enter and Space while the tile has focus).
    void tap();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QCoro::Task<> runTap();

    HubTileOptions m_options;
    QColor m_cardColor;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle = nullptr;
    QWidget *m_trailing = nullptr;
    bool m_running = false;
    bool m_hovered = false;
    // A left press started on the tile itself (not on a control inside it).
    bool m_pressed = false;
};

// A small card in `color` around one child that scrolls sideways when it is wider than the card (place
// details and the place weather summary).
class DetailCard : public QWidget
{
    Q_OBJECT

public:
    DetailCard(QWidget *child, QColor color, QWidget *parent = nullptr);

    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

    [[nodiscard]] QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QScrollArea *m_scroll;
};

struct IconActionTileOptions {
    InputIcon icon;
    QString label;
    QColor color;
    bool busy = false;
    std::function<void()> onTap;
};

// A round action button (74 px) with an icon and a short label in white; while busy it shows a spinner
// instead of the icon and takes no taps (the event buttons of the navigation map).
class IconActionTile : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 74;

    explicit IconActionTile(IconActionTileOptions options, QWidget *parent = nullptr);

    void setBusy(bool busy);

    [[nodiscard]] bool isBusy() const { return m_options.busy; }

    [[nodiscard]] QLabel *iconLabel() const { return m_icon; }

    [[nodiscard]] QWidget *spinner() const { return m_spinner; }

    [[nodiscard]] ElidedLabel *label() const { return m_label; }

    // What a tap does: calls onTap unless busy.
    void tap();

    [[nodiscard]] QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    IconActionTileOptions m_options;
    QLabel *m_icon;
    QWidget *m_spinner;
    ElidedLabel *m_label;
};

struct SelectableListTileOptions {
    QString title;
    std::optional<QString> subtitle;
    bool selected = false;
    InputIcon icon;
    std::function<void()> onTap;
};

// A list row with a leading icon, a title, an optional subtitle of at most two lines and, when selected,
// an amber check mark at its end (the offline map manager).
class SelectableListTile : public QWidget
{
    Q_OBJECT

public:
    explicit SelectableListTile(SelectableListTileOptions options, QWidget *parent = nullptr);

    void setSelected(bool selected);

    [[nodiscard]] bool isSelected() const { return m_options.selected; }

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    // Null without a subtitle.
    [[nodiscard]] ElidedLabel *subtitleLabel() const { return m_subtitle; }

    [[nodiscard]] QLabel *checkMark() const { return m_check; }

    // Reads the colour set and the font factor again.
    void restyle();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    SelectableListTileOptions m_options;
    QLabel *m_icon;
    QLabel *m_title;
    ElidedLabel *m_subtitle = nullptr;
    QLabel *m_check;
    bool m_hovered = false;
};

// Space, Return or Enter: the keys that press a focused tile, chip or card.
[[nodiscard]] bool isActivationKey(const QKeyEvent *event);

} // namespace velmar
