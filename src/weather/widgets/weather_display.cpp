/*
 * Builds the weather summary that a host shows in a snack bar, and the bottom sheet with the
 * forecast behind its button. The constructor stores the record and the reference time, and
 * build() creates the labels, the sideways scrolling row of coming hours and the button from those
 * two members. A click on the button opens the sheet over the window and then hides the snack bar.
 * Hosts come in through showWeatherSnackBar(), which clears the current bar before it hands over a
 * new display.
 */
#include "weather/widgets/weather_display.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "weather/weather_forecast_screen.h"
#include "weather/widgets/weather_scales.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// The same light colour is written three ways below: as this hex value, as 245, 247, 250 in the
// dimmed tone and as 0xF5, 0xF7, 0xFA for the scroll area. Change them together, or the parts no
// longer match.
constexpr const char *kWeatherDisplayText = "#F5F7FA";
constexpr const char *kWeatherDisplayDim = "rgba(245, 247, 250, 0.28)";

// Plain text is forced because a QLabel otherwise guesses from the content whether it is rich
// text. Each arg() fills the lowest marker left, so colour, pixel size and weight must keep this
// order.
QLabel *weatherDisplayLabel(const QString &text, int size, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; }")
                             .arg(QLatin1String(kWeatherDisplayText))
                             .arg(size)
                             .arg(bold ? 700 : 400));
    return label;
}

// Pads with zeros to two decimal digits: 7 gives "07" and 14 stays "14".
QString weatherDisplayTwo(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// Both arguments are moved into the members, so build() has to read m_data and m_now and can run
// only once they are set.
WeatherDisplay::WeatherDisplay(WeatherData data, QDateTime now, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_now(std::move(now))
{
    setObjectName(QStringLiteral("weatherDisplay"));
    build();
}

// Meant to run once, from the constructor: it installs the layout, and Qt refuses a second layout
// on the same widget.
void WeatherDisplay::build()
{
    const AppTexts &texts = AppState::instance().texts;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The notice then is the whole display. The early return also skips the coming hours and the
    // forecast button, even if the record holds hours, so m_forecastButton stays null and
    // hourColumns() is empty.
    if (!m_data.currentWeather.has_value()) {
        column->addWidget(weatherDisplayLabel(texts.weatherDataNotAvailable, 14, false, this));
        return;
    }
    const WeatherHour &hour = *m_data.currentWeather;
    // The fetch time is shown on the local clock: 12:05 UTC reads "14:05" where local time is two
    // hours ahead. A record without a fetch time gets the word for current conditions instead.
    const QString heading =
        m_data.fetchedAt ? m_data.fetchedAt->toLocalTime().toString(QStringLiteral("HH:mm")) : texts.current;
    column->addWidget(weatherDisplayLabel(heading, 13, true, this));
    // The Beaufort force is taken from the raw speed and not from the rounded knots, so the one
    // decimal shown cannot shift it.
    const QString wind = texts.windLabel + QStringLiteral(": ") + weatherKnots(hour.windSpeed10m, 1)
                         + QStringLiteral(" kn ") + compassPoint8(hour.windDirection10m) + QStringLiteral(" (Bft ")
                         + QString::number(beaufortFromMs(hour.windSpeed10m)) + QStringLiteral(")  ·  ") + texts.gust
                         + QStringLiteral(": ") + weatherKnots(hour.windGusts10m, 1) + QStringLiteral(" kn");
    auto *windLabel = weatherDisplayLabel(wind, 13, false, this);
    windLabel->setObjectName(QStringLiteral("weatherDisplayWind"));
    windLabel->setWordWrap(true);
    column->addWidget(windLabel);
    QString air = QString::number(hour.temperature2m, 'f', 1) + QStringLiteral(" °C  ·  ")
                  + QString::number(hour.pressureMsl, 'f', 0) + QStringLiteral(" hPa");
    // A height of zero, below zero or NaN fails this test, and the line then ends after the
    // pressure.
    if (hour.waveHeight > 0.0) {
        air += QStringLiteral("  ·  ") + texts.waveHeight + QStringLiteral(": ")
               + QString::number(hour.waveHeight, 'f', 1) + QStringLiteral(" m");
    }
    auto *airLabel = weatherDisplayLabel(air, 13, false, this);
    airLabel->setObjectName(QStringLiteral("weatherDisplayAir"));
    airLabel->setWordWrap(true);
    column->addWidget(airLabel);

    // The reference time goes in as UTC here and as local time in the day test further down; both
    // name the same instant. An empty list leaves out divider, heading and scroll area together.
    const QList<WeatherHour> next = weatherNextHours(m_data, m_now.toUTC());
    if (!next.isEmpty()) {
        auto *divider = new QFrame(this);
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("QFrame { border: none; background: %1; }").arg(QLatin1String(kWeatherDisplayDim)));
        column->addSpacing(4);
        column->addWidget(divider);
        column->addSpacing(2);
        column->addWidget(weatherDisplayLabel(texts.next6Hours, 12, true, this));
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("weatherDisplayHours"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setStyleSheet(weatherScrollAreaStyle(QColor(0xF5, 0xF7, 0xFA)));
        auto *strip = new QWidget(scroll);
        auto *row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        for (const WeatherHour &ahead : next) {
            auto *cell = new QWidget(strip);
            cell->setObjectName(QStringLiteral("weatherHourColumn"));
            auto *lines = new QVBoxLayout(cell);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(1);
            // Column titles use the local clock like the heading. Only the hour is read from the
            // time; the ":00" is fixed text.
            const QDateTime local = ahead.time.toLocalTime();
            lines->addWidget(
                weatherDisplayLabel(weatherDisplayTwo(local.time().hour()) + QStringLiteral(":00"), 12, true, cell));
            lines->addWidget(weatherDisplayLabel(weatherKnots(ahead.windSpeed10m, 0) + QStringLiteral(" kn ")
                                                     + compassPoint8(ahead.windDirection10m),
                                                 11,
                                                 false,
                                                 cell));
            lines->addWidget(weatherDisplayLabel(texts.gust + QStringLiteral(": ") + weatherKnots(ahead.windGusts10m, 0)
                                                     + QStringLiteral(" kn"),
                                                 11,
                                                 false,
                                                 cell));
            lines->addWidget(weatherDisplayLabel(
                QStringLiteral("Bft ") + QString::number(beaufortFromMs(ahead.windSpeed10m)) + QStringLiteral("  ·  ")
                    + QString::number(ahead.temperature2m, 'f', 0) + QStringLiteral(" °C"),
                11,
                false,
                cell));
            if (ahead.waveHeight > 0.0) {
                lines->addWidget(weatherDisplayLabel(
                    QString::number(ahead.waveHeight, 'f', 1) + QStringLiteral(" m"), 11, false, cell));
            }
            // A column without waves has one line fewer; the stretch keeps its lines at the top,
            // level with those of its neighbours.
            lines->addStretch(1);
            row->addWidget(cell);
        }
        row->addStretch(1);
        // The strip must have its layout before setWidget(), as QScrollArea requires, and all its
        // cells before the size hint is read, so that the tallest column counts. The 14 extra
        // pixels leave room for the horizontal scroll bar: a hint of 80 gives a height of 94.
        scroll->setWidget(strip);
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(strip->sizeHint().height() + 14);
        scroll->setProperty("velmarNoDragScroll", true);
        column->addWidget(scroll);
    }

    // The forecast sheet is offered when the hours from an hour ago on reach into tomorrow.
    if (weatherDaySummaries(m_data, 2, m_now.toLocalTime()).size() >= 2) {
        m_forecastButton = new QToolButton(this);
        m_forecastButton->setObjectName(QStringLiteral("weatherDisplayForecast"));
        const QColor amber = swatches::amber().primary;
        m_forecastButton->setIcon(mdiIcon(u"calendar", amber, 16));
        m_forecastButton->setText(texts.sevenDayForecast);
        m_forecastButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_forecastButton->setCursor(Qt::PointingHandCursor);
        m_forecastButton->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; background: transparent; border: none; font-size: 13px;"
                           " font-weight: 600; padding: 4px 6px; border-radius: 4px; }"
                           " QToolButton:hover, QToolButton:focus { background: rgba(255, 193, 7, 0.16); }")
                .arg(amber.name()));
        // The handler keeps its own copy of the record, so opening the sheet does not depend on
        // this display's members.
        const WeatherData data = m_data;
        QPointer<WeatherDisplay> self(this);
        connect(m_forecastButton, &QToolButton::clicked, this, [self, data] {
            if (!self) {
                return;
            }
            // The sheet goes over the window and not over this display, which sits in the very bar
            // that is hidden last. The window is fetched first so that nothing needs the display
            // afterwards.
            QWidget *window = self->window();
            startDetached(openForecastSheet(window, data));
            SnackBar::hideCurrent(window);
        });
        column->addWidget(m_forecastButton, 0, Qt::AlignRight);
    }
}

QList<QWidget *> WeatherDisplay::hourColumns() const
{
    // The search goes through all levels, as the cells lie deep inside the scroll area, and it
    // relies on the object name set in build().
    return findChildren<QWidget *>(QStringLiteral("weatherHourColumn"));
}

AppDialog *WeatherDisplay::buildForecastSheet(QWidget *context, const WeatherData &data, const QDateTime &now)
{
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("weatherForecastSheet"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    sheet->setWindowTitle(AppState::instance().texts.weatherForecast);
    auto *screen = new WeatherForecastScreen(data, now);
    sheet->setContent(screen, AppDialog::ContentHeight::fixed);
    sheet->contentBox()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shares of the window height: in a window 1000 pixels high the sheet opens at 700 and can be
    // dragged from 400 to 950.
    sheet->setSheetHeights(0.7, 0.4, 0.95);
    // With the sheet as receiver the connection ends when the sheet is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(screen, &WeatherForecastScreen::closeRequested, sheet, [sheet] {
        sheet->closeWith({});
    });
    return sheet;
}

// The record is taken by value because a coroutine outlives the call: a reference could dangle
// while the sheet is open.
QCoro::Task<> WeatherDisplay::openForecastSheet(QWidget *context, WeatherData data)
{
    if (context == nullptr) {
        co_return;
    }
    // The clock is read afresh here, so the sheet starts from the moment of opening and not from
    // the display's m_now.
    AppDialog *sheet = buildForecastSheet(context, data, QDateTime::currentDateTime());
    co_await openDialog(sheet);
}

SnackBar *showWeatherSnackBar(QWidget *context, const WeatherData &data)
{
    if (context == nullptr) {
        return nullptr;
    }
    // The old bar goes first, so the new weather replaces it. The display is created without a
    // parent and handed to the bar.
    SnackBar::hideCurrent(context);
    auto *display = new WeatherDisplay(data);
    return SnackBar::showContent(
        context, display, std::chrono::duration_cast<std::chrono::milliseconds>(WeatherDisplay::kShowFor));
}

} // namespace velmar
