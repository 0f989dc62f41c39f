/*
 * Shows a forecast as a list of day rows, each of which can fold out a table of hours. The
 * constructor condenses the hours into day summaries once and builds every row and table up front.
 * Later taps only show or hide a finished table and swap the row's chevron. The summaries, rows
 * and tables share one index, and a list of open indexes says which tables are visible. The free
 * functions at the top make labels, badges, arrows and scroll styles for both levels. Stored
 * speeds are in m/s while the summaries are already in knots, so the two levels format wind
 * differently.
 */
#include "weather/weather_forecast_screen.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/widgets/cards.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"
#include "weather/widgets/weather_scales.h"
#include "weather/wind/wind_particle_system.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// One day of the list: the whole row is one tap target.
class ForecastDayRow : public QFrame
{
public:
    // The row knows nothing of its day: whoever builds it passes the action to run on a tap or key
    // press. `toggled` must hold a callable, because it is run without a check.
    ForecastDayRow(std::function<void()> toggled, QWidget *parent)
        : QFrame(parent)
        , m_toggled(std::move(toggled))
    {
        // The style sheet set in buildDayRow selects the row by this name; with another name the
        // focus highlight would vanish.
        setObjectName(QStringLiteral("forecastDayRow"));
        // Strong focus lets Tab and clicks focus the row; without it keyPressEvent would not be
        // reached from the keyboard.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, not on press. Qt sends the release to the widget that was pressed even when
    // the pointer has left it, so the rect check lets a user cancel a tap by dragging off the row.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_toggled();
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Key_Return is the main key and Key_Enter the one on the number pad, so both are tested.
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_toggled();
            return;
        }
        // Other keys must reach the base class, which leaves them unhandled so that they travel on
        // to the parents; the arrow keys can then still scroll the list.
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_toggled;
};

// `style` is pasted inside the braces of the QLabel rule, so it must be plain declarations, each
// closed with a semicolon. The text is set as plain text so that no character in it is read as
// markup.
QLabel *forecastLabel(const QString &text, const QString &style, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 }").arg(themeTextColor().name(), style));
    return label;
}

// Every table line is a layout of its own, so columns line up only because the header and hour
// cells of a column get the same fixed width. Headers sit at the bottom, which puts a one-line
// header level with the last line of a wrapped one.
QLabel *forecastCell(const QString &text, int width, Qt::Alignment alignment, bool header = false)
{
    auto *label = forecastLabel(
        text, header ? QStringLiteral("font-size: 11px; font-weight: 700;") : QStringLiteral("font-size: 12px;"));
    label->setFixedWidth(width);
    label->setAlignment(alignment | (header ? Qt::AlignBottom : Qt::AlignVCenter));
    // A header wider than its column goes onto two lines.
    label->setWordWrap(header);
    return label;
}

// A plain frame filled with the text colour at alpha 40 of 255, so the line stays faint on any
// theme.
QFrame *forecastDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("QFrame { border: none; background: %1; }").arg(cssRgba(withAlpha(themeTextColor(), 40))));
    return divider;
}

} // namespace

QLabel *weatherIconLabel(std::optional<int> code, bool night, int size, const QColor &color)
{
    auto *label = new QLabel;
    const QString icon = weatherCodeIcon(code, night);
    // A pixmap does not tell which pictogram it shows, so the icon name is kept as a property that
    // can be read back from the label.
    label->setProperty("weatherIcon", icon);
    label->setPixmap(mdiPixmap(icon, color, size));
    label->setFixedSize(size, size);
    return label;
}

QLabel *beaufortBadge(int force)
{
    auto *badge = new QLabel(QString::number(force));
    badge->setObjectName(QStringLiteral("beaufortBadge"));
    badge->setAlignment(Qt::AlignCenter);
    // The minimum width keeps badges of one digit and of two digits (forces 10 to 12) at a similar
    // size.
    badge->setMinimumWidth(22);
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 700; font-size: 11px; background: %1;"
                                        " border-radius: 4px; padding: 1px 5px; }")
                             .arg(windBeaufortColor(force).name()));
    return badge;
}

// The rule with two child steps reaches the content widget inside the viewport; without it that
// widget could paint its own background over the sheet. Handles take the text colour at alpha 60,
// or 110 under the pointer. The arrow buttons are shrunk to nothing.
QString weatherScrollAreaStyle(const QColor &text)
{
    return QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                          " QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0; }"
                          " QScrollBar:horizontal { background: transparent; height: 8px; margin: 0 2px; }"
                          " QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px;"
                          " margin: 0 1px; }"
                          " QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px;"
                          " margin: 1px 0; }"
                          " QScrollBar::handle:hover { background: %2; }"
                          " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(cssRgba(withAlpha(text, 60)), cssRgba(withAlpha(text, 110)));
}

// `degrees` is where the wind comes from, and the arrow points where it blows to. The unturned
// icon points down, which is right for 0 (from the north, blowing south). QPainter turns
// clockwise, so 90 (from the east) makes it point left, to the west.
QPixmap windArrowPixmap(double degrees, const QColor &color, int size)
{
    const QPixmap arrow = mdiPixmap(u"arrowDown", color, size);
    QPixmap turned(arrow.size());
    // arrow.size() counts device pixels while the painting below uses logical ones. The ratio must
    // be set before the painter starts, or the centre and the drawn size would be off on
    // high-density screens.
    turned.setDevicePixelRatio(arrow.devicePixelRatio());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(size / 2.0, size / 2.0);
    // Rotation works about the origin, so the centre is moved there first and back afterwards;
    // otherwise the arrow would swing out of the pixmap.
    painter.translate(centre);
    painter.rotate(degrees);
    painter.translate(-centre);
    painter.drawPixmap(0, 0, arrow);
    return turned;
}

// The order matters: m_days and m_open must be set before the rows are built, because buildDayRow
// reads both along with m_now.
WeatherForecastScreen::WeatherForecastScreen(WeatherData data, QDateTime now, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_now(std::move(now))
{
    setObjectName(QStringLiteral("weatherForecastScreen"));
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Worked out once: a sheet left open across midnight keeps its days.
    m_days = weatherDaySummaries(m_data, 7, m_now.toLocalTime());
    if (!m_days.isEmpty()) {
        // The first listed day starts open. With no days nothing is opened, so m_open holds no
        // index without a row.
        m_open.append(0);
    }

    // The lines live in a body of the screen's size: the screen fills the height it is given and the day
    // list scrolls, however high the wrapped lines would like to be.
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *icon = weatherIconLabel(std::nullopt, false, 26, themeAccentColor());
    header->addWidget(icon);
    auto *title = forecastLabel(texts.weatherForecast, QStringLiteral("font-size: 18px; font-weight: 700;"));
    title->setObjectName(QStringLiteral("forecastTitle"));
    header->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("forecastClose"));
    close->setIcon(mdiIcon(u"close", text, 22));
    close->setIconSize(QSize(22, 22));
    close->setAutoRaise(true);
    close->setToolTip(texts.close);
    close->setAccessibleName(texts.close);
    // The button only passes the wish on; the screen does not close itself here.
    connect(close, &QToolButton::clicked, this, &WeatherForecastScreen::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    QString position = QString::number(m_data.center.latitude, 'f', 3) + QStringLiteral(", ")
                       + QString::number(m_data.center.longitude, 'f', 3);
    if (m_data.fetchedAt) {
        // fetchedAt is kept in UTC, so a fetch at 12:00 UTC reads 14:00 where local time is two
        // hours ahead. QLocale supplies the weekday name in the user's language; the clock time is
        // digits only.
        const QDateTime fetched = m_data.fetchedAt->toLocalTime();
        position += QStringLiteral("  ·  ") + texts.dataFrom + QStringLiteral(": ")
                    + QLocale().toString(fetched, QStringLiteral("ddd dd.MM.")) + QLatin1Char(' ')
                    + fetched.toString(QStringLiteral("HH:mm"));
    }
    m_position = forecastLabel(position, QStringLiteral("font-size: 12px;"));
    m_position->setObjectName(QStringLiteral("forecastPosition"));
    m_position->setWordWrap(true);
    column->addWidget(m_position);

    // Without days m_rows and m_tables stay empty, so dayRow and hourTable return null and
    // toggleDay does nothing.
    if (m_days.isEmpty()) {
        auto *none = forecastLabel(texts.noForecastDataAvailable, QStringLiteral("font-size: 14px;"));
        none->setObjectName(QStringLiteral("forecastEmpty"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
    } else {
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("forecastDays"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The day list moves only up and down; a table wider than the screen scrolls sideways
        // inside its own area.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(weatherScrollAreaStyle(themeTextColor()));
        auto *list = new QWidget(scroll);
        m_list = new QVBoxLayout(list);
        m_list->setContentsMargins(0, 0, 0, 0);
        m_list->setSpacing(0);
        // Row, table and summary of a day must end up at the same index in m_rows, m_tables and
        // m_days, because toggleDay and the accessors use one index for all of them. Dividers go
        // into the layout only and do not shift it.
        for (int i = 0; i < m_days.size(); ++i) {
            if (i > 0) {
                m_list->addWidget(forecastDivider(list));
            }
            QWidget *row = buildDayRow(i);
            m_rows.append(row);
            m_list->addWidget(row);
            QWidget *table = buildHourTable(m_days.at(i));
            table->setVisible(m_open.contains(i));
            m_tables.append(table);
            m_list->addWidget(table);
        }
        // Takes up the spare height, so that a few closed rows stay at the top instead of
        // spreading out.
        m_list->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }

    m_footer = forecastLabel(texts.modelDataOpenMeteoHourly, QStringLiteral("font-size: 11px;"));
    m_footer->setObjectName(QStringLiteral("forecastFooter"));
    m_footer->setWordWrap(true);
    m_footer->setAlignment(Qt::AlignCenter);
    column->addWidget(m_footer);
}

void WeatherForecastScreen::resizeEvent(QResizeEvent *event)
{
    // The wrapped lines keep the height of their lines at this width; the day list gives way.
    for (QLabel *label : {m_position, m_footer}) {
        // The screen's full width is the labels' width only because the column has no side
        // margins; with margins, they would have to be taken off here.
        const int height = label->heightForWidth(width());
        // heightForWidth gives -1 for a label without a height for its width. The comparison skips
        // labels that already have the right height, so an unchanged height does not set off
        // another layout pass.
        if (height > 0 && label->minimumHeight() != height) {
            label->setFixedHeight(height);
        }
    }
    // No layout manages m_body, so it has to be sized by hand on every resize.
    m_body->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// Null for an index outside the list. The row belongs to the widget tree, so callers must not
// delete it.
QWidget *WeatherForecastScreen::dayRow(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index) : nullptr;
}

// Null for a closed day too, although its table exists and is merely hidden.
QWidget *WeatherForecastScreen::hourTable(int index) const
{
    return isDayOpen(index) ? m_tables.at(index) : nullptr;
}

bool WeatherForecastScreen::isDayOpen(int index) const
{
    return index >= 0 && index < m_tables.size() && m_open.contains(index);
}

// Each day opens and closes on its own, so several can be open at once. An index outside the list
// is ignored.
void WeatherForecastScreen::toggleDay(int index)
{
    if (index < 0 || index >= m_rows.size()) {
        return;
    }
    if (m_open.contains(index)) {
        m_open.removeAll(index);
    } else {
        m_open.append(index);
    }
    // Read back after the change, so the table and the chevron follow the same state.
    const bool open = m_open.contains(index);
    m_tables.at(index)->setVisible(open);
    // Found by the object name that buildDayRow gives the label; the two names must stay equal, or
    // the arrow would stop following the table.
    if (auto *chevron = m_rows.at(index)->findChild<QLabel *>(QStringLiteral("forecastDayChevron"))) {
        chevron->setPixmap(
            materialIconPixmap(open ? u"expand_less" : u"expand_more", withAlpha(themeTextColor(), 170), 24));
    }
}

// `index` must be valid in m_days. The row keeps it for its tap action, so the days must not be
// reordered once the rows exist.
QWidget *WeatherForecastScreen::buildDayRow(int index)
{
    const AppTexts &texts = AppState::instance().texts;
    const WeatherDaySummary &day = m_days.at(index);
    const QColor text = themeTextColor();
    auto *row = new ForecastDayRow(
        [this, index] {
            toggleDay(index);
        },
        this);
    row->setStyleSheet(QStringLiteral("QFrame#forecastDayRow:focus { background: %1; border-radius: 6px; }")
                           .arg(cssRgba(withAlpha(themeAccentColor(), 36))));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 8, 4, 8);
    line->setSpacing(12);
    // The day's pictogram is always the day variant.
    line->addWidget(weatherIconLabel(day.weatherCode, false, 32, themeAccentColor()), 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    const QDate date = day.day.date();
    // Today comes from m_now and not from the clock, so the titles agree with the days chosen in
    // the constructor.
    const QDate today = m_now.toLocalTime().date();
    const QString shortDay = date.toString(QStringLiteral("dd.MM."));
    QString title;
    if (date == today) {
        title = texts.today + QStringLiteral(", ") + shortDay;
    } else if (date == today.addDays(1)) {
        title = texts.tomorrow + QStringLiteral(", ") + shortDay;
    } else {
        title = QLocale().toString(date, QStringLiteral("ddd dd.MM."));
    }
    auto *titleLabel = forecastLabel(title, QStringLiteral("font-size: 14px; font-weight: 700;"));
    titleLabel->setObjectName(QStringLiteral("forecastDayTitle"));
    lines->addWidget(titleLabel);

    auto *wind = new QHBoxLayout;
    wind->setSpacing(6);
    // The badge stands for the day's strongest mean wind, not for its gusts, which are given in
    // the text beside it.
    wind->addWidget(beaufortBadge(day.beaufortMax));
    auto *arrow = new QLabel;
    arrow->setPixmap(windArrowPixmap(day.windDirection, text, 16));
    arrow->setFixedSize(16, 16);
    wind->addWidget(arrow);
    // The summary is already in knots and is only rounded here. Hours between 5 and 8 m/s give
    // 9.72 and 15.55 kn, shown as "10–16 kn".
    const QString windText = QString::number(day.windMinKn, 'f', 0) + QStringLiteral("–")
                             + QString::number(day.windMaxKn, 'f', 0) + QStringLiteral(" kn ")
                             + compassPoint8(day.windDirection) + QStringLiteral("  ·  ") + texts.gustsUpTo
                             + QLatin1Char(' ') + QString::number(day.gustMaxKn, 'f', 0) + QStringLiteral(" kn");
    auto *windLabel = new ElidedLabel;
    windLabel->setFullText(windText);
    windLabel->setObjectName(QStringLiteral("forecastDayWind"));
    windLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(text.name()));
    wind->addWidget(windLabel, 1);
    lines->addLayout(wind);

    QString air = QString::number(day.temperatureMin, 'f', 0) + QStringLiteral("–")
                  + QString::number(day.temperatureMax, 'f', 0) + QStringLiteral(" °C");
    // 0 means that there is no sea state, so inland days leave the waves out. buildHourTable uses
    // the same test for its wave column.
    if (day.waveHeightMax > 0.0) {
        air += QStringLiteral("  ·  ") + texts.wavesUpTo + QLatin1Char(' ') + QString::number(day.waveHeightMax, 'f', 1)
               + QStringLiteral(" m");
    }
    // With one decimal a smaller sum could read "0.0 mm", so rain is named only from 0.1 mm on.
    if (day.precipitationSum >= 0.1) {
        air += QStringLiteral("  ·  ") + texts.rain + QLatin1Char(' ') + QString::number(day.precipitationSum, 'f', 1)
               + QStringLiteral(" mm");
    }
    air += QStringLiteral("  ·  ") + QString::number(day.pressureMean, 'f', 0) + QStringLiteral(" hPa");
    auto *airLabel = forecastLabel(air, QStringLiteral("font-size: 12px;"));
    airLabel->setObjectName(QStringLiteral("forecastDayAir"));
    airLabel->setWordWrap(true);
    lines->addWidget(airLabel);
    line->addLayout(lines, 1);

    auto *chevron = new QLabel;
    chevron->setObjectName(QStringLiteral("forecastDayChevron"));
    // Asks m_open directly instead of isDayOpen: during construction the row is made before its
    // table joins m_tables, so isDayOpen would still say false for an open day.
    chevron->setPixmap(
        materialIconPixmap(m_open.contains(index) ? u"expand_less" : u"expand_more", withAlpha(text, 170), 24));
    line->addWidget(chevron, 0, Qt::AlignVCenter);
    return row;
}

// Builds the table of one day and returns it without a parent; the layout it is added to takes it
// over. Columns are fixed widths put side by side, so a change to the header's order, widths or
// spacing must be made in the hour lines too.
QWidget *WeatherForecastScreen::buildHourTable(const WeatherDaySummary &day)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Decided once for the whole day, so the header and every line have the same columns.
    const bool waves = day.waveHeightMax > 0.0;

    QList<WeatherHour> hours;
    for (const WeatherHour &hour : day.hours) {
        // Keeps the local hours 0, 3, 6 and so on up to 21. Only the hour counts, not the minutes,
        // so zones with a half-hour offset also get one line in three, such as 06:30.
        if (hour.time.toLocalTime().time().hour() % 3 == 0) {
            hours.append(hour);
        }
    }
    // Late in the evening only 22:00 and 23:00 may be left, and neither is a multiple of three.
    // All the kept hours are then shown instead of an empty table.
    if (hours.isEmpty()) {
        hours = day.hours;
    }

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("forecastHourTable"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The area is made as high as its content below, so up and down scrolling is left to the day
    // list around it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(weatherScrollAreaStyle(themeTextColor()));
    auto *table = new QWidget(scroll);
    auto *rows = new QVBoxLayout(table);
    rows->setContentsMargins(4, 2, 4, 8);
    rows->setSpacing(2);
    const Qt::Alignment right = Qt::AlignRight;

    auto *head = new QHBoxLayout;
    head->setSpacing(0);
    head->addWidget(forecastCell(QString(), kTimeWidth, Qt::AlignLeft, true));
    head->addWidget(forecastCell(QString(), kIconWidth, right, true));
    head->addWidget(forecastCell(texts.windLabel, kWindWidth, right, true));
    head->addWidget(forecastCell(QStringLiteral("Bft"), kBeaufortWidth, right, true));
    head->addWidget(forecastCell(texts.gust, kGustWidth, right, true));
    if (waves) {
        auto *wave = forecastCell(texts.waveHeight, kWaveWidth, right, true);
        wave->setObjectName(QStringLiteral("forecastWaveHeader"));
        head->addWidget(wave);
    }
    head->addWidget(forecastCell(QStringLiteral("°C"), kTemperatureWidth, right, true));
    head->addWidget(forecastCell(QStringLiteral("mm"), kRainWidth, right, true));
    head->addWidget(forecastCell(QStringLiteral("hPa"), kPressureWidth, right, true));
    head->addStretch(1);
    rows->addLayout(head);

    for (const WeatherHour &hour : hours) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        const QDateTime local = hour.time.toLocalTime();
        auto *time = forecastCell(local.toString(QStringLiteral("HH:mm")), kTimeWidth, Qt::AlignLeft);
        time->setObjectName(QStringLiteral("forecastHourTime"));
        line->addWidget(time);
        // The small icon sits in a cell of the column's full width, and the stretch before it
        // pushes it to the right edge, in line with the right-aligned text cells. The wind and
        // badge cells work the same way.
        auto *iconCell = new QWidget;
        iconCell->setFixedWidth(kIconWidth);
        auto *iconRow = new QHBoxLayout(iconCell);
        iconRow->setContentsMargins(0, 0, 0, 0);
        iconRow->addStretch(1);
        // Unlike the pictogram in the day row, this one follows the hour's own time and can be the
        // night variant.
        QLabel *icon = weatherIconLabel(hour.weatherCode, weatherHourIsNight(hour.time), 18, text);
        icon->setObjectName(QStringLiteral("forecastHourIcon"));
        iconRow->addWidget(icon);
        line->addWidget(iconCell);

        auto *windCell = new QWidget;
        windCell->setFixedWidth(kWindWidth);
        auto *windRow = new QHBoxLayout(windCell);
        windRow->setContentsMargins(0, 0, 0, 0);
        windRow->setSpacing(2);
        windRow->addStretch(1);
        auto *arrow = new QLabel;
        arrow->setPixmap(windArrowPixmap(hour.windDirection10m, text, 14));
        arrow->setFixedSize(14, 14);
        windRow->addWidget(arrow);
        auto *speed = forecastLabel(weatherKnots(hour.windSpeed10m, 0) + QStringLiteral(" kn ")
                                        + compassPoint8(hour.windDirection10m),
                                    QStringLiteral("font-size: 12px;"));
        windRow->addWidget(speed);
        line->addWidget(windCell);

        auto *badgeCell = new QWidget;
        badgeCell->setFixedWidth(kBeaufortWidth);
        auto *badgeRow = new QHBoxLayout(badgeCell);
        badgeRow->setContentsMargins(0, 0, 0, 0);
        badgeRow->addStretch(1);
        // Takes the stored m/s value, not knots: 8.0 m/s is force 5, but the same wind given as
        // 15.55 would come out as force 7.
        badgeRow->addWidget(beaufortBadge(beaufortFromMs(hour.windSpeed10m)));
        line->addWidget(badgeCell);

        line->addWidget(forecastCell(weatherKnots(hour.windGusts10m, 0), kGustWidth, right));
        if (waves) {
            // A missing wave height is stored as 0, so a dash stands for an hour without one on a
            // day that has waves in other hours.
            line->addWidget(
                forecastCell(hour.waveHeight > 0.0 ? QString::number(hour.waveHeight, 'f', 2) : QStringLiteral("–"),
                             kWaveWidth,
                             right));
        }
        line->addWidget(forecastCell(QString::number(hour.temperature2m, 'f', 0), kTemperatureWidth, right));
        // Less than 0.1 mm shows as a dash. As the table usually lists only every third hour, its
        // amounts need not add up to the day's sum in the row above.
        line->addWidget(
            forecastCell(hour.precipitation >= 0.1 ? QString::number(hour.precipitation, 'f', 2) : QStringLiteral("–"),
                         kRainWidth,
                         right));
        line->addWidget(forecastCell(QString::number(hour.pressureMsl, 'f', 0), kPressureWidth, right));
        line->addStretch(1);
        rows->addLayout(line);
    }
    scroll->setWidget(table);
    scroll->setWidgetResizable(true);
    // Must come after all lines are added, because the height is taken from their size hint. The
    // 12 extra pixels leave room for the horizontal scroll bar, which weatherScrollAreaStyle makes
    // 8 pixels high, so that it does not cover the last line.
    scroll->setFixedHeight(table->sizeHint().height() + 12);
    return scroll;
}

} // namespace velmar
