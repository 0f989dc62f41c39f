#pragma once

#include "app/widgets/tappable_widget.h"
#include "logbook/custom_event_type.h"
#include "routes/route_recorder.h"

#include <QCoroTask>

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QList>
#include <QString>
#include <QTimer>

#include <optional>

namespace velmar
{

// The colours of the navigation map's logbook buttons and messages.
[[nodiscard]] QColor navigationBlueGrey700();
[[nodiscard]] QColor navigationTeal700();
[[nodiscard]] QColor navigationOrange700();
[[nodiscard]] QColor navigationOrange800();

// One round button of the navigation map's quick-action column, 74 px across, on its colour with a shadow.
// It shows a white icon above a white bold label (two lines at most, cut with an ellipsis), or only the
// icon when the label is empty. While busy it shows a white spinner instead of the icon and ignores
// presses and keys.
class QuickActionButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kSize = 74;
    static constexpr int kIconSize = 26;
    static constexpr int kIconOnlySize = 28;
    static constexpr int kSpinnerSize = 24;
    static constexpr int kLabelPixelSize = 11;

    QuickActionButton(const QString &iconName, const QString &label, const QColor &color, QWidget *parent = nullptr);

    void setIconName(const QString &iconName);
    void setLabel(const QString &label);
    void setColor(const QColor &color);
    void setBusy(bool busy);

    [[nodiscard]] QString iconName() const { return m_iconName; }

    [[nodiscard]] QString label() const { return m_label; }

    [[nodiscard]] QColor color() const { return m_color; }

    [[nodiscard]] bool isBusy() const { return m_busy; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_iconName;
    QString m_label;
    QColor m_color;
    bool m_busy = false;
    QTimer m_spin;
    QElapsedTimer m_spinClock;
};

// The engine button: its icon only ("engine" on orange while the engine runs, "sailBoat" on black at 60 %
// otherwise), its label ("Engine" / "Sailing") as its tooltip.
class EngineQuickActionButton : public QuickActionButton
{
    Q_OBJECT

public:
    explicit EngineQuickActionButton(QWidget *parent = nullptr);

    // Shows the engine's state; the texts follow the current language.
    void setRunning(bool running);

    [[nodiscard]] bool isRunning() const { return m_running; }

protected:
    void changeEvent(QEvent *event) override;

private:
    bool m_running = false;
};

// One row of the event-kind choosers: an icon (of the event icon set), a name and, beneath it, an optional
// line (a type's default title, a distance). Tapping it, or Enter and Space while it has focus, runs `onTap`.
class EventKindRow : public TappableWidget
{
public:
    EventKindRow(const QString &iconName,
                 const QString &name,
                 const QString &subtitle,
                 std::function<void()> onTap,
                 QWidget *parent = nullptr);

    // A widget at the row's right end (a switch).
    void addTrailing(QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row = nullptr;
};

// The event-kind chooser over `context`: "Other" first, then the user's custom types in their order. None
// when cancelled or dismissed; otherwise the chosen type, or an empty optional for "Other".
QCoro::Task<std::optional<std::optional<CustomEventType>>> chooseEventKind(QWidget *context,
                                                                           QList<CustomEventType> types);

// The dialog's line for a track point: "124 m · 01.06. 14:05" (the time only when the point has one).
[[nodiscard]] QString nearestTrackPointLabel(const NearestTrackPoint &point);

// "Place on the route": true when the user takes the track point's position and time.
QCoro::Task<bool> askPlaceOnRouteDialog(QWidget *context, NearestTrackPoint point);

} // namespace velmar
