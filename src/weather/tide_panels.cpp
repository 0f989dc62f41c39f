/*
 * Draws the tide display of a map in two stages: a small pill with the current height, and a
 * bottom sheet with a chart and the coming high and low waters. A curve enters the pill through
 * setTide, and readCurve turns it into texts that sizing, masking and painting then share, so
 * those texts must be fresh before the pill is measured. A tap or key press copies the curve into
 * a coroutine that builds the sheet and waits for it to close. The sheet keeps its own curve and a
 * fixed moment, so it doesn't move on while it stands open; language and theme switches only
 * refill its widgets.
 */
#include "weather/tide_panels.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/async/async.h"
#include "platform/map/marker_painting.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// The compact panel.
constexpr int kTidePanelHeight = 36;
constexpr int kTidePanelPaddingX = 12;
// The icon size, gap and horizontal padding enter both pillRect, which measures the pill, and
// paintEvent, which steps through it from left to right.
constexpr int kTidePanelIconSize = 20;
constexpr int kTidePanelGap = 6;
constexpr double kTidePanelRadius = 10.0;
constexpr int kTidePanelSpinnerSize = 18;

// The chart.
constexpr int kTideChartHeight = 200;
// This window of 36 hours both filters the samples and scales the time axis. The grid walks it in
// steps of 6 hours, so its length has to stay a multiple of 6 for the last line and label to fall
// on the right edge.
constexpr double kTideChartFirstHour = -12.0;
constexpr double kTideChartLastHour = 24.0;
// The left and bottom margins hold the labels. At the chart's fixed height of 200 the plot is 200
// - 8 - 22 = 170 pixels high.
constexpr int kTideChartLeftAxis = 48;
constexpr int kTideChartBottomAxis = 22;
constexpr int kTideChartTopGap = 8;
constexpr int kTideChartRightGap = 12;

// The sheet.
constexpr int kTideExtremeKindWidth = 36;
constexpr int kTideSheetIconSize = 26;
constexpr int kTideSheetListed = 4;

QColor tideCurveBlue()
{
    return QColor(0xFF039BE5); // light blue 600
}

// The format is read as Latin-1, so only Latin-1 characters may stand in it. The conversion to
// local time happens here, which lets callers pass a time in any zone.
QString tideLocalText(const QDateTime &time, const char *format)
{
    return time.toLocalTime().toString(QString::fromLatin1(format));
}

// Plain text format keeps Qt from reading markup into a label's text. The label has no parent yet;
// the layout it is added to gives it one.
QLabel *tideSheetLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The font fragment from style.css() stands directly before the colour, so it must close its own
// last declaration with a semicolon or the colour would be lost.
void tideLabelStyle(QLabel *label, const TextStyle &style, const QColor &colour)
{
    label->setStyleSheet(
        QStringLiteral("QLabel { %1 color: %2; background: transparent; }").arg(style.css(), cssRgba(colour)));
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about four parts.
double tideNiceStep(double span)
{
    // Four parts are a target, not a promise, because the step is rounded up. A span of 1.3 gives
    // 0.325, a power of 0.1 and the step 0.5; a span of 3.0 gives 0.75, which is above 0.5 and so
    // falls through to 10 * 0.1 = 1.0.
    const double rough = span / 4.0;
    // The negated test also catches NaN. A step of zero or NaN must not get out, since gridHeights
    // divides by it and advances its loop with it.
    if (!(rough > 0.0) || !std::isfinite(rough)) {
        return 0.1;
    }
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (rough <= factor * power) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

} // namespace

QString tideHeightText(double height)
{
    return QString::number(height, 'f', 2) + QStringLiteral(" m");
}

QString tideExtremeShortText(const TideExtreme &extreme)
{
    const AppTexts &texts = AppState::instance().texts;
    return (extreme.isHigh ? texts.hw : texts.lw) + u' ' + tideLocalText(extreme.time, "HH:mm");
}

// Only an exact match with kTideSourceWorldTides gives the station note; any other source gets the
// model data note.
QString tideSourceNote(const QString &source)
{
    const AppTexts &texts = AppState::instance().texts;
    return source == QLatin1StringView(kTideSourceWorldTides) ? texts.stationBasedPredictionDataWorldtides
                                                              : texts.modelDataOpenMeteoNot;
}

// Height, direction and next extreme are looked up independently, so one can be missing while the
// others are shown.
TidePanelTexts tidePanelTexts(const TideData &tide, const QDateTime &now)
{
    TidePanelTexts texts;
    const std::optional<double> height = tideHeightAt(tide, now);
    texts.height = height.has_value() ? tideHeightText(*height) : QStringLiteral("---");
    texts.rising = tideRising(tide, now);
    if (const std::optional<TideExtreme> next = nextTideExtreme(tide, now)) {
        texts.next = tideExtremeShortText(*next);
    }
    return texts;
}

// The final readCurve puts the new panel into its waiting state: without a curve it starts the
// spinner timer and sets the first mask. The minute timer runs from construction on, so its ticks
// don't fall on full clock minutes.
TidePanel::TidePanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tidePanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // About 30 repaints a second. The timer is only started by readCurve while there is no curve.
    m_spin.setInterval(33);
    connect(&m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_minute.setInterval(60'000);
    connect(&m_minute, &QTimer::timeout, this, [this] {
        readCurve();
    });
    m_minute.start();
    readCurve();
}

// A given `now` stays pinned through the minute ticks until the next call. Without one, each later
// reading takes the current time afresh.
void TidePanel::setTide(std::optional<TideData> tide, std::optional<QDateTime> now)
{
    m_tide = std::move(tide);
    m_fixedNow = std::move(now);
    readCurve();
}

// Single place that brings the panel in line with its curve, the time and the language; it has to
// run after each change of m_tide or m_fixedNow. The texts come first because the mask and the
// size hint below measure them.
void TidePanel::readCurve()
{
    if (m_tide.has_value()) {
        m_texts = tidePanelTexts(*m_tide, m_fixedNow.value_or(tideNow()));
        m_spin.stop();
    } else {
        m_texts = {};
        m_spin.start();
    }
    setAccessibleName(AppState::instance().texts.tidesPanelTitle + u' ' + m_texts.height + u' ' + m_texts.next);
    // The mask cuts the widget down to the pill for both painting and pointer input, so presses
    // beside it reach what lies underneath.
    setMask(QRegion(pillRect()));
    updateGeometry();
    update();
}

// Adds up the same pieces that paintEvent draws, in the same fonts, so a change to one needs the
// same change in the other. With a height 45 wide, an arrow and a next text 70 wide, the content
// is 20 + 6 + 45 + 6 + 20 + 70 = 167 and the pill 191; in a widget 400 wide it starts at x = 104.
QRect TidePanel::pillRect() const
{
    int contentWidth = kTidePanelSpinnerSize;
    if (m_tide.has_value()) {
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics boldMetrics(bold);
        const QFontMetrics plainMetrics(font());
        contentWidth = kTidePanelIconSize + kTidePanelGap + boldMetrics.horizontalAdvance(m_texts.height);
        if (m_texts.rising.has_value()) {
            contentWidth += kTidePanelGap + kTidePanelIconSize;
        }
        if (!m_texts.next.isEmpty()) {
            contentWidth += plainMetrics.horizontalAdvance(QStringLiteral("   ") + m_texts.next);
        }
    }
    // The pill never gets wider than the widget, and the lower bound of 1 keeps the rectangle from
    // being empty while the widget has no width.
    const int pillWidth = std::min(contentWidth + 2 * kTidePanelPaddingX, std::max(width(), 1));
    return {(width() - pillWidth) / 2, 0, pillWidth, kTidePanelHeight};
}

QSize TidePanel::sizeHint() const
{
    return {pillRect().width(), kTidePanelHeight};
}

void TidePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The pill is centred, so a new width moves it and the old mask would cut it off.
    setMask(QRegion(pillRect()));
}

// Paints from m_texts and never reads the curve's values itself, so the pill shows the state of
// the last readCurve.
void TidePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF pill = pillRect();
    QPainterPath box;
    box.addRoundedRect(pill, kTidePanelRadius, kTidePanelRadius);
    QColor fill(Qt::black);
    fill.setAlphaF(0.55);
    painter.fillPath(box, fill);
    if (hasFocus()) {
        painter.setPen(QPen(QColor(Qt::white), 2.0));
        painter.drawPath(box);
    }

    if (!m_tide.has_value()) {
        const QRectF spinner(pill.center().x() - kTidePanelSpinnerSize / 2.0,
                             pill.center().y() - kTidePanelSpinnerSize / 2.0,
                             kTidePanelSpinnerSize,
                             kTidePanelSpinnerSize);
        // The phase comes from the wall clock and runs from 0 to 999 within each second. A late
        // timer tick therefore skips ahead instead of slowing the spinner down.
        mapPaintSpinner(painter, spinner, Qt::white, 2.0, QDateTime::currentMSecsSinceEpoch() % 1000);
        return;
    }
    const double middle = pill.center().y();
    double x = pill.left() + kTidePanelPaddingX;
    mapPaintGlyph(
        painter, MapIconFont::mdi, u"waves", Qt::white, kTidePanelIconSize, {x + kTidePanelIconSize / 2.0, middle});
    x += kTidePanelIconSize + kTidePanelGap;
    QFont bold = font();
    bold.setBold(true);
    painter.setPen(Qt::white);
    painter.setFont(bold);
    // Measured in bold like the text drawn, and the box gets one extra pixel so that rounding of
    // the advance doesn't clip the last character.
    const int heightWidth = QFontMetrics(bold).horizontalAdvance(m_texts.height);
    painter.drawText(
        QRectF(x, pill.top(), heightWidth + 1, pill.height()), Qt::AlignLeft | Qt::AlignVCenter, m_texts.height);
    x += heightWidth;
    if (m_texts.rising.has_value()) {
        x += kTidePanelGap;
        mapPaintGlyph(painter,
                      MapIconFont::mdi,
                      *m_texts.rising ? u"arrowUp" : u"arrowDown",
                      Qt::white,
                      kTidePanelIconSize,
                      {x + kTidePanelIconSize / 2.0, middle});
        x += kTidePanelIconSize;
    }
    // The three leading spaces are the gap to the previous piece; pillRect measures them together
    // with the text.
    if (!m_texts.next.isEmpty()) {
        painter.setFont(font());
        painter.drawText(QRectF(x, pill.top(), pill.right() - x, pill.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("   ") + m_texts.next);
    }
}

// Acts on release, so a press that is dragged off the pill before letting go opens nothing.
void TidePanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && pillRect().contains(event->position().toPoint())) {
        open();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TidePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The texts hold translated words whose widths differ by language, so a language switch needs the
// full reading with a new mask and size, not just a repaint.
void TidePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        readCurve();
    }
}

// Does nothing while the spinner shows. The signal goes out before the sheet is built, and the
// sheet gets a copy of the curve, so a later setTide doesn't change a sheet already open.
void TidePanel::open()
{
    if (!m_tide.has_value()) {
        return;
    }
    Q_EMIT opened();
    startDetached(showTidePanelSheet(this, *m_tide));
}

TidePanel *buildTidePanel(const std::optional<TideData> &tide, QWidget *parent)
{
    auto *panel = new TidePanel(parent);
    panel->setTide(tide);
    return panel;
}

// Points keep the order of the samples, and the chart joins them in that order. Without a sample
// in the window the range is -0.05 to 0.05 and the point list stays empty.
TideCurveGeometry tideCurveGeometry(const TideData &tide, const QDateTime &now)
{
    TideCurveGeometry geometry;
    double lowest = 0.0;
    double highest = 0.0;
    for (const TideSample &sample : tide.samples) {
        // Whole minutes from now, in hours.
        const double x = static_cast<double>(now.secsTo(sample.time) / 60) / 60.0;
        // Both ends are included, and the cut to whole minutes goes towards zero. A sample 24 h
        // and 59 s ahead counts as 24.0 and is kept, while one 24 h and 60 s ahead is dropped.
        if (x < kTideChartFirstHour || x > kTideChartLastHour) {
            continue;
        }
        // The first kept sample seeds the range. Starting from 0 would stretch the axis down to
        // zero for a curve that runs between 2 m and 3 m.
        if (geometry.points.isEmpty()) {
            lowest = highest = sample.height;
        }
        lowest = std::min(lowest, sample.height);
        highest = std::max(highest, sample.height);
        geometry.points.append({x, sample.height});
    }
    // Heights from 0.4 to 2.4 get a margin of 0.3 and the range 0.1 to 2.7. For a flat curve the
    // minimum of 0.05 keeps the range above zero, which the chart divides by.
    const double pad = std::max((highest - lowest) * 0.15, 0.05);
    geometry.minY = lowest - pad;
    geometry.maxY = highest + pad;
    return geometry;
}

// The geometry is computed once, here, and the curve itself isn't kept. The chart has no way to
// take another curve or moment; a new chart is needed for that.
TideCurveChart::TideCurveChart(const TideData &tide, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
    , m_geometry(tideCurveGeometry(tide, now))
    , m_now(now)
{
    setObjectName(QStringLiteral("tideCurveChart"));
    setFixedHeight(kTideChartHeight);
    setMinimumWidth(200);
    setAttribute(Qt::WA_TranslucentBackground);
}

QList<double> TideCurveChart::gridHeights() const
{
    QList<double> heights;
    if (!m_geometry.drawable()) {
        return heights;
    }
    const double step = tideNiceStep(m_geometry.maxY - m_geometry.minY);
    // The tolerance of 1e-9 at both ends keeps a line that lies exactly on a bound from being lost
    // to rounding.
    for (double value = std::ceil(m_geometry.minY / step - 1e-9) * step; value <= m_geometry.maxY + 1e-9;
         value += step) {
        // Repeated adding can leave a tiny remainder where zero is meant, and rounding up from
        // below can give a negative zero. Both become a plain 0.0 for the label.
        heights.append(std::abs(value) < step * 1e-6 ? 0.0 : value);
    }
    return heights;
}

// Layers go from back to front: grid, labels, filled area, curve, then the line at now. Colours
// and font size are read on each paint, so a plain update() is enough after a theme switch.
void TideCurveChart::paintEvent(QPaintEvent *)
{
    if (!m_geometry.drawable()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The lower bound of 1 keeps the plot from getting a zero or negative size in a very small
    // widget.
    const QRectF plot(kTideChartLeftAxis,
                      kTideChartTopGap,
                      std::max(1, width() - kTideChartLeftAxis - kTideChartRightGap),
                      std::max(1, height() - kTideChartTopGap - kTideChartBottomAxis));
    const double spanY = m_geometry.maxY - m_geometry.minY;
    // Maps hours and metres to pixels. Hour 0 lies (0 + 12) / 36, a third of the way across;
    // heights are subtracted from the bottom because y grows downwards on screen, so minY lands on
    // the bottom edge.
    const auto toView = [&plot, spanY, this](double x, double y) {
        return QPointF(plot.left()
                           + (x - kTideChartFirstHour) / (kTideChartLastHour - kTideChartFirstHour) * plot.width(),
                       plot.bottom() - (y - m_geometry.minY) / spanY * plot.height());
    };
    const QColor ink = themeTextColor();
    QFont labelFont = font();
    labelFont.setPixelSize(std::max(9, qRound(11 * fontScale())));
    painter.setFont(labelFont);

    // Grid and labels.
    painter.setPen(QPen(withAlpha(ink, 38), 1.0));
    for (double value : gridHeights()) {
        const double y = toView(kTideChartFirstHour, value).y();
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // Counting in steps of 6.0 is exact in floating point, so the loop reaches 24.0 itself and the
    // comparison with the last hour further down holds.
    for (double hour = kTideChartFirstHour; hour <= kTideChartLastHour; hour += 6.0) {
        const double x = toView(hour, m_geometry.minY).x();
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.setPen(withAlpha(ink, 170));
    for (double value : gridHeights()) {
        const double y = toView(kTideChartFirstHour, value).y();
        painter.drawText(QRectF(0, y - 8, kTideChartLeftAxis - 6, 16),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value, 'f', 1) + QStringLiteral(" m"));
    }
    for (double hour = kTideChartFirstHour; hour <= kTideChartLastHour; hour += 6.0) {
        const double x = toView(hour, m_geometry.minY).x();
        // Labels are offsets from now, not round clock hours: at 14:20 the line at -6 reads 08:20.
        // Seconds are added before the conversion to local time, so a clock change within the
        // window shows in the labels.
        const QString label = tideLocalText(m_now.addSecs(qRound64(hour * 60.0) * 60), "HH:mm");
        Qt::Alignment align = Qt::AlignHCenter;
        QRectF box(x - 30, plot.bottom() + 3, 60, kTideChartBottomAxis - 3);
        // A centred box would reach 30 pixels past the last line, but only 12 are left there. It
        // is moved to end 4 pixels beyond the line and its text set to the right.
        if (hour == kTideChartLastHour) {
            box.moveRight(x + 4);
            align = Qt::AlignRight;
        }
        painter.drawText(box, align | Qt::AlignTop, label);
    }

    // The curve and the area below it.
    QPainterPath line;
    for (qsizetype i = 0; i < m_geometry.points.size(); ++i) {
        const QPointF point = toView(m_geometry.points.at(i).x(), m_geometry.points.at(i).y());
        if (i == 0) {
            line.moveTo(point);
        } else {
            line.lineTo(point);
        }
    }
    // Closes the curve along the plot's bottom edge, straight below its last and first points. A
    // curve that covers only part of the window is filled only there. The check for a drawable
    // geometry above guarantees that both points exist.
    QPainterPath area = line;
    area.lineTo(toView(m_geometry.points.constLast().x(), m_geometry.minY));
    area.lineTo(toView(m_geometry.points.constFirst().x(), m_geometry.minY));
    area.closeSubpath();
    painter.fillPath(area, withAlpha(tideCurveBlue(), 38));
    QPen curvePen(tideCurveBlue(), 2.5);
    curvePen.setJoinStyle(Qt::RoundJoin);
    curvePen.setCapStyle(Qt::RoundCap);
    painter.strokePath(line, curvePen);

    // Now, above the curve.
    QPen nowPen(swatches::amber().primary, 1.5);
    nowPen.setCapStyle(Qt::FlatCap);
    // Qt counts dash lengths in pen widths, so dividing by the width of 1.5 gives dashes and gaps
    // of 4 pixels.
    nowPen.setDashPattern({4.0 / 1.5, 4.0 / 1.5});
    painter.setPen(nowPen);
    const double nowX = toView(0.0, m_geometry.minY).x();
    painter.drawLine(QPointF(nowX, plot.top()), QPointF(nowX, plot.bottom()));
}

TideCurveChart *buildTideCurve(const TideData &tide, const QDateTime &now)
{
    return new TideCurveChart(tide, now);
}

// Returned without a parent; the layout it is added to takes it over.
QWidget *buildTideExtremeRow(const TideExtreme &extreme)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor ink = themeTextColor();
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("tideExtremeRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    auto *arrow = new QLabel();
    arrow->setObjectName(QStringLiteral("tideExtremeArrow"));
    const int iconSize = qRound(20 * iconScale());
    arrow->setPixmap(mdiPixmap(extreme.isHigh ? u"arrowUpBold" : u"arrowDownBold", ink, iconSize));
    layout->addWidget(arrow);
    auto *kind = tideSheetLabel(QStringLiteral("tideExtremeKind"));
    kind->setWordWrap(false);
    kind->setText(extreme.isHigh ? texts.hw : texts.lw);
    // A fixed width, scaled with the font, lines up the times of all rows, since each row has a
    // layout of its own.
    kind->setFixedWidth(qRound(kTideExtremeKindWidth * fontScale()));
    tideLabelStyle(kind, textStyleBodyBold(), ink);
    layout->addWidget(kind);
    auto *when = tideSheetLabel(QStringLiteral("tideExtremeTime"));
    when->setWordWrap(false);
    when->setText(tideLocalText(extreme.time, "dd.MM.") + u' ' + tideLocalText(extreme.time, "HH:mm"));
    tideLabelStyle(when, textStyleBody(), ink);
    // The stretch gives the spare width to the time and so pushes the height to the right edge.
    layout->addWidget(when, 1);
    auto *height = tideSheetLabel(QStringLiteral("tideExtremeHeight"));
    height->setWordWrap(false);
    height->setText(tideHeightText(extreme.height));
    tideLabelStyle(height, textStyleBody(), ink);
    layout->addWidget(height, 0, Qt::AlignRight);
    return row;
}

// The chart is built from m_tide because the parameter has already been moved from, which relies
// on m_tide being declared before m_chart. The child widgets start without a parent and get one
// through the layouts.
TideDetailsView::TideDetailsView(TideData tide, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
    , m_tide(std::move(tide))
    , m_now(now)
    , m_icon(new QLabel())
    , m_title(tideSheetLabel(QStringLiteral("tideSheetTitle")))
    , m_close(new QToolButton())
    , m_nowLine(tideSheetLabel(QStringLiteral("tideNowLine")))
    , m_chart(buildTideCurve(m_tide, now))
    , m_listTitle(tideSheetLabel(QStringLiteral("tideListTitle")))
    , m_rows(new QVBoxLayout())
    , m_dataFrom(tideSheetLabel(QStringLiteral("tideDataFrom")))
    , m_note(tideSheetLabel(QStringLiteral("tideSourceNote")))
{
    setObjectName(QStringLiteral("tideDetails"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    m_icon->setObjectName(QStringLiteral("tideSheetIcon"));
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title->setWordWrap(false);
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_close->setObjectName(QStringLiteral("tideSheetClose"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(40, 40);
    connect(m_close, &QToolButton::clicked, this, &TideDetailsView::closeRequested);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(m_nowLine);
    column->addWidget(m_chart);
    column->addSpacing(4);
    column->addWidget(m_listTitle);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addSpacing(4);
    column->addWidget(m_dataFrom);
    column->addWidget(m_note);
    column->addStretch(1);
    // Comes after the layouts are in place: build shows and hides labels, and a label shown while
    // it has no parent would open as a window of its own.
    build();
}

// Asks for the explicit hidden flag rather than for visibility, so the line can be read before the
// sheet is on screen.
QString TideDetailsView::nowLine() const
{
    return m_nowLine->isHidden() ? QString() : m_nowLine->text();
}

QString TideDetailsView::dataFromLine() const
{
    return m_dataFrom->isHidden() ? QString() : m_dataFrom->text();
}

QString TideDetailsView::sourceNote() const
{
    return m_note->text();
}

// Fills the existing widgets and replaces the list rows, so it can run any number of times. It
// works from the stored curve and moment, which means a rebuild changes words and colours but not
// the tide values.
void TideDetailsView::build()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor ink = themeTextColor();
    const int iconSize = qRound(kTideSheetIconSize * iconScale());
    m_icon->setPixmap(mdiPixmap(u"waves", tideCurveBlue(), iconSize));
    m_title->setText(texts.tidesPanelTitle);
    tideLabelStyle(m_title, textStyleTitle(), ink);
    m_close->setIcon(mdiIcon(u"close", ink, 24));
    m_close->setIconSize(QSize(24, 24));
    m_close->setToolTip(texts.close);
    m_close->setAccessibleName(texts.close);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                          "QToolButton:hover { background: %1; }"
                                          "QToolButton:focus { border: 2px solid %2; }")
                               .arg(cssRgba(withAlpha(ink, 25)), cssRgba(withAlpha(ink, 160))));

    // The height now, the direction and the next high or low water.
    const std::optional<double> height = tideHeightAt(m_tide, m_now);
    // The height decides whether there is a line at all; direction and next extreme are appended
    // only where they are known.
    if (height.has_value()) {
        QString line = texts.now + QStringLiteral(": ") + tideHeightText(*height);
        if (const std::optional<bool> rising = tideRising(m_tide, m_now)) {
            line += QStringLiteral(" · ") + (*rising ? texts.rising : texts.falling);
        }
        if (const std::optional<TideExtreme> next = nextTideExtreme(m_tide, m_now)) {
            line += QStringLiteral(" · ") + tideExtremeShortText(*next);
        }
        m_nowLine->setText(line);
    } else {
        m_nowLine->clear();
    }
    m_nowLine->setVisible(height.has_value());
    tideLabelStyle(m_nowLine, textStyleBodyBold(), ink);
    // The chart needs no new data here, just a repaint with the current text colour.
    m_chart->update();

    m_listed.clear();
    // Takes the first four extremes strictly after m_now in their stored order, without sorting.
    // One exactly at m_now is left out.
    for (const TideExtreme &extreme : m_tide.extremes) {
        if (extreme.time > m_now && m_listed.size() < kTideSheetListed) {
            m_listed.append(extreme);
        }
    }
    // takeAt only unhooks the item from the layout. The row widget and the item are separate
    // objects, and without deleting both a rebuild would leave old rows behind the new ones.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const TideExtreme &extreme : std::as_const(m_listed)) {
        m_rows->addWidget(buildTideExtremeRow(extreme));
    }
    m_listTitle->setText(texts.nextHighLowWaters);
    m_listTitle->setVisible(!m_listed.isEmpty());
    tideLabelStyle(m_listTitle, textStyleSmallBold(), ink);

    // The age of a curve older than six hours (exactly six hours is not old).
    const QDateTime fetched = m_tide.fetchedAt.toLocalTime();
    // The age is measured against the sheet's fixed moment, so it doesn't grow while the sheet is
    // open. Without a valid fetch time Qt reports a difference of 0, and the line stays hidden.
    const bool old = fetched.msecsTo(m_now) > 6LL * 3600 * 1000;
    m_dataFrom->setText(old ? texts.dataFrom + QStringLiteral(": ") + tideLocalText(fetched, "dd.MM.") + u' '
                                  + tideLocalText(fetched, "HH:mm")
                            : QString());
    m_dataFrom->setVisible(old);
    tideLabelStyle(m_dataFrom, textStyleBody(), withAlpha(ink, 180));
    m_note->setText(tideSourceNote(m_tide.source));
    tideLabelStyle(m_note, textStyleBodyItalic(), withAlpha(ink, 160));
}

void TideDetailsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        build();
    }
}

// Passes build as the callback for rebuilds, so it can run again after the first show and must
// stay repeatable.
void TideDetailsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        build();
    });
}

TideDetailsView *buildTideDetails(const TideData &tide, const QDateTime &now)
{
    return new TideDetailsView(tide, now);
}

// The view only signals that it wants to close and the sheet does the closing, so the view needs
// no knowledge of the dialog around it. The connection is bound to the sheet and ends with it.
AppDialog *buildTidePanelSheet(QWidget *context, const TideData &tide, const QDateTime &now)
{
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("tideSheet"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    auto *view = buildTideDetails(tide, now);
    sheet->setWindowTitle(AppState::instance().texts.tidesPanelTitle);
    sheet->setContent(view, AppDialog::ContentHeight::content);
    QObject::connect(view, &TideDetailsView::closeRequested, sheet, [sheet] {
        sheet->closeWith({});
    });
    return sheet;
}

// The curve is taken by value because the coroutine can outlive the caller's copy. No moment is
// passed on, so the sheet reads the current time even when the panel that opened it has a pinned
// one.
QCoro::Task<> showTidePanelSheet(QWidget *context, TideData tide)
{
    AppDialog *sheet = buildTidePanelSheet(context, tide);
    co_await openDialog(sheet);
}

} // namespace velmar
