#pragma once

#include "weather/tide_curve.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppDialog;

// "1.23 m": a height with 2 decimals.
[[nodiscard]] QString tideHeightText(double height);
// "HW 14:32" or "LW 08:05": the kind and the local clock time of a high or low water.
[[nodiscard]] QString tideExtremeShortText(const TideExtreme &extreme);
// The note under a curve naming where it comes from, in the current language.
[[nodiscard]] QString tideSourceNote(const QString &source);

// What the compact panel shows for a curve at `now`: the height ("---" without one), the arrow (none without
// a direction) and the next high or low water ("HW 14:32"; empty without one).
struct TidePanelTexts {
    QString height;
    std::optional<bool> rising;
    QString next;

    friend bool operator==(const TidePanelTexts &, const TidePanelTexts &) = default;
};

[[nodiscard]] TidePanelTexts tidePanelTexts(const TideData &tide, const QDateTime &now);

// The compact tide panel over a map: on a black translucent pill a waves icon, the height now in bold, an
// arrow up or down while the water rises or falls, and the next high or low water. Without a curve a small
// spinner. The pill stands centred at the top of the widget; only the pill takes the pointer, so the map
// around it stays draggable. A tap (or Enter) on it opens the tide sheet. It reads the curve again every
// minute.
class TidePanel : public QWidget
{
    Q_OBJECT

public:
    explicit TidePanel(QWidget *parent = nullptr);

    // The curve shown, read at `now` (the current time when none is given); none shows the spinner.
    void setTide(std::optional<TideData> tide, std::optional<QDateTime> now = std::nullopt);

    [[nodiscard]] const std::optional<TideData> &tide() const { return m_tide; }

    [[nodiscard]] const TidePanelTexts &texts() const { return m_texts; }

    // The pill, in the widget's coordinates.
    [[nodiscard]] QRect pillRect() const;

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // The pill was tapped while a curve is shown; the sheet opens for it.
    void opened();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void readCurve();
    void open();

    std::optional<TideData> m_tide;
    std::optional<QDateTime> m_fixedNow;
    TidePanelTexts m_texts;
    QTimer m_spin;
    QTimer m_minute;
    qint64 m_spinStartMs = 0;
};

// The compact panel for `tide` (none: the spinner).
[[nodiscard]] TidePanel *buildTidePanel(const std::optional<TideData> &tide, QWidget *parent = nullptr);

// The part of a curve the sheet's chart draws: each sample from 12 h before to 24 h after `now`, x in hours
// from now (whole minutes), y its height, and the y range with a margin of 15 % of the heights' span (at least
// 0.05 m) above and below. Fewer than 2 points: nothing is drawn.
struct TideCurveGeometry {
    QList<QPointF> points;
    double minY = 0.0;
    double maxY = 0.0;

    [[nodiscard]] bool drawable() const { return points.size() >= 2; }
};

[[nodiscard]] TideCurveGeometry tideCurveGeometry(const TideData &tide, const QDateTime &now);

// The tide chart of the sheet: the curve of 36 hours as a light blue line over a filled area, the grid, the
// heights on the left, the local clock times every 6 hours below and an amber dashed line at now.
class TideCurveChart : public QWidget
{
    Q_OBJECT

public:
    explicit TideCurveChart(const TideData &tide, const QDateTime &now, QWidget *parent = nullptr);

    [[nodiscard]] const TideCurveGeometry &geometry() const { return m_geometry; }

    // The heights at the horizontal grid lines, lowest first.
    [[nodiscard]] QList<double> gridHeights() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TideCurveGeometry m_geometry;
    QDateTime m_now;
};

[[nodiscard]] TideCurveChart *buildTideCurve(const TideData &tide, const QDateTime &now);

// One line of the coming high and low waters: a bold arrow, "HW" or "LW", the local day and time, the height.
[[nodiscard]] QWidget *buildTideExtremeRow(const TideExtreme &extreme);

// The content of the tide sheet: the header with the close button, the height now with the direction and the
// next high or low water, the chart, the next four high and low waters, the age of an old curve and the note
// on the source. Follows language and theme switches.
class TideDetailsView : public QWidget
{
    Q_OBJECT

public:
    explicit TideDetailsView(TideData tide, const QDateTime &now, QWidget *parent = nullptr);

    [[nodiscard]] const TideData &tide() const { return m_tide; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

    // The line of the height now; empty and hidden without a height now.
    [[nodiscard]] QString nowLine() const;

    // "Data from: dd.MM. HH:mm" for a curve fetched more than 6 hours ago; empty otherwise.
    [[nodiscard]] QString dataFromLine() const;

    [[nodiscard]] QString sourceNote() const;

    // The high and low waters listed, in their order.
    [[nodiscard]] const QList<TideExtreme> &listedExtremes() const { return m_listed; }

    [[nodiscard]] TideCurveChart *chart() const { return m_chart; }

Q_SIGNALS:
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();

    TideData m_tide;
    QDateTime m_now;
    QLabel *m_icon;
    QLabel *m_title;
    QToolButton *m_close;
    QLabel *m_nowLine;
    TideCurveChart *m_chart;
    QLabel *m_listTitle;
    QVBoxLayout *m_rows;
    QLabel *m_dataFrom;
    QLabel *m_note;
    QList<TideExtreme> m_listed;
    bool m_rebuildConnected = false;
};

[[nodiscard]] TideDetailsView *buildTideDetails(const TideData &tide, const QDateTime &now = tideNow());

// The tide sheet over `context`, a modal dialog standing on the window's bottom edge; not yet opened.
[[nodiscard]] AppDialog *buildTidePanelSheet(QWidget *context, const TideData &tide, const QDateTime &now = tideNow());
// Opens the sheet and completes when it is closed (its close button, Escape or dragging it down).
QCoro::Task<> showTidePanelSheet(QWidget *context, TideData tide);

} // namespace velmar
