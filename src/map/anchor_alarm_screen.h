#pragma once

#include "platform/ui/keep_awake.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace velmar
{

class PulsingAnchorIcon;
struct AnchorWatchState;

// The full-screen red page of a raised anchor alarm: the pulsing anchor, "ANCHOR DRAGGING", how far the
// boat is out, and the three ways to end the alarm ("Snooze 60 s", "Stop alarm", "Stop anchor watch"). It
// follows the watch's state and closes itself as soon as the watch is no longer active and alarming, so
// silencing the alarm anywhere or stopping the watch closes it. It closes at most once. While it is open
// it keeps the screen awake with a request of its own.
class AnchorAlarmScreen : public QWidget
{
    Q_OBJECT

public:
    explicit AnchorAlarmScreen(QWidget *parent = nullptr);

    // The alarm colour of the page: red, shade 900.
    [[nodiscard]] static QColor alarmColor();

    // The main and the secondary line for `state` ("Outside: 12 m" and "30 m" in circle mode; "Boat in alarm
    // zone!" and "12 m / 30 m" in zone mode; "–" in place of the drift before the first fix).
    [[nodiscard]] static QString mainLine(const AnchorWatchState &state);
    [[nodiscard]] static QString secondaryLine(const AnchorWatchState &state);

    [[nodiscard]] bool isClosed() const { return m_closed; }

    [[nodiscard]] QPushButton *snoozeButton() const { return m_snooze; }

    [[nodiscard]] QPushButton *stopAlarmButton() const { return m_stopAlarm; }

    [[nodiscard]] QPushButton *stopWatchButton() const { return m_stopWatch; }

    [[nodiscard]] PulsingAnchorIcon *anchorIcon() const { return m_icon; }

    [[nodiscard]] QLabel *headline() const { return m_headline; }

    [[nodiscard]] QLabel *mainLineLabel() const { return m_main; }

    [[nodiscard]] QLabel *secondaryLineLabel() const { return m_secondary; }

    // Registers the page as the one pushAnchorWatchAlarmScreen shows (start-up calls it once).
    static void install();

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void retranslate();
    void applyStyle();
    // Pops the page once, and only while it lies on a navigator.
    void closeOnce();
    // One action per page: the first button pressed locks all three.
    void lockButtons();
    void onSnooze();
    void onStopAlarm();
    void onStopWatch();

    KeepAwakeRequest m_keepAwake;
    PulsingAnchorIcon *m_icon = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_main = nullptr;
    QLabel *m_secondary = nullptr;
    QPushButton *m_snooze = nullptr;
    QPushButton *m_stopAlarm = nullptr;
    QPushButton *m_stopWatch = nullptr;
    bool m_closed = false;
};

} // namespace velmar
