/*
 * Shows one hour of a wind field on a floating card and lets the user move through the hours. All
 * that the card shows comes from one HourlyWeatherCardFields value: the constructor builds the
 * child widgets once, and refresh() then writes the current fields into them. User input takes the
 * other way, from the slider and the close button through the callbacks in the fields to the wind
 * controller, and new values come back through setFields(). While refresh() sets the slider, its
 * signals are blocked, so that the two directions do not feed each other.
 */
#include "weather/widgets/hourly_weather_card.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/widgets/cards.h"
#include "map/map_weather_joins.h"
#include "platform/map/marker_painting.h"
#include "platform/ui/icon_font.h"
#include "weather/wind/wind_particle_system.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

// The legend under the slider: the wind layer's colours of forces 1 to 9 and their labels.
class HourlyWindLegend : public QWidget
{
public:
    explicit HourlyWindLegend(QWidget *parent)
        : QWidget(parent)
    {
        // Bar, gap and label row: 22 pixels in all. The painting below uses the same numbers, with
        // the labels starting at 6 + 3 = 9, so change them together.
        setFixedHeight(6 + 3 + 13);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(0.0, 0.0, width(), 6.0);
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        for (int force = 1; force <= 9; ++force) {
            // Spreads forces 1 to 9 evenly over 0 to 1: force 1 lies at 0, force 5 at 4 / 8 = 0.5
            // and force 9 at 1.
            gradient.setColorAt((force - 1) / 8.0, windBeaufortColor(force));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(bar, 3.0, 3.0);
        QFont font = painter.font();
        font.setPixelSize(10);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Every second force, evenly spaced, so that each label stands under its own colour: "3"
        // is at 1/4 of the width, and its colour stop is at (3 - 1) / 8 = 0.25.
        const QStringList labels{QStringLiteral("Bft 1"),
                                 QStringLiteral("3"),
                                 QStringLiteral("5"),
                                 QStringLiteral("7"),
                                 QStringLiteral("9+")};
        const QRectF row(0.0, 9.0, width(), 13.0);
        for (int i = 0; i < labels.size(); ++i) {
            const double x = row.left() + row.width() * i / (labels.size() - 1);
            Qt::Alignment alignment = Qt::AlignHCenter;
            QRectF cell(x - 30.0, row.top(), 60.0, row.height());
            // The outer labels are shifted inwards instead of centred on their mark. At a width of
            // 300 the last cell would reach from 270 to 330 and be cut off; moved, it covers 240
            // to 300.
            if (i == 0) {
                alignment = Qt::AlignLeft;
                cell.moveLeft(x);
            } else if (i == labels.size() - 1) {
                alignment = Qt::AlignRight;
                cell.moveRight(x);
            }
            painter.drawText(cell, int(alignment | Qt::AlignVCenter), labels.at(i));
        }
    }
};

} // namespace

// Sets up a repaint about 30 times a second. The timer is only prepared here; showing the widget
// starts it. The clock starts at once and also runs on while the ring is hidden.
WeatherBusyRing::WeatherBusyRing(int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

void WeatherBusyRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter gets the elapsed time, not a count of repaints, so late or dropped timer ticks
    // do not slow the ring down.
    mapPaintSpinner(painter, QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0), m_color, 2.0, m_clock.elapsed());
}

// Starts the repaints; together with hideEvent() this keeps a hidden ring from using any processor
// time.
void WeatherBusyRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void WeatherBusyRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

// Takes a snapshot of the controller's state, so it has to be called again after each change. The
// two callbacks keep a reference to the controller, which must therefore outlive the returned
// fields and any card that holds them.
HourlyWeatherCardFields hourlyWeatherCardFields(MapWindController &wind, std::optional<LatLng> position)
{
    HourlyWeatherCardFields fields;
    fields.field = wind.field();
    fields.hourIndex = wind.hourIndex();
    fields.loading = wind.loading();
    fields.position = position;
    fields.onHourChanged = [&wind](int index) {
        wind.setHourIndex(index);
    };
    fields.onClose = [&wind] {
        wind.toggle();
    };
    return fields;
}

const QString &HourlyWeatherCard::dateFormat()
{
    static const QString format = QStringLiteral("ddd dd.MM. HH:mm");
    return format;
}

// Builds all child widgets once; later changes only alter their texts, colours and visibility. The
// closing refresh() needs every child to exist and puts the first values in place.
HourlyWeatherCard::HourlyWeatherCard(HourlyWeatherCardFields fields, QWidget *parent)
    : QWidget(parent)
    , m_fields(std::move(fields))
    , m_title(new ElidedLabel(this))
    , m_chip(new QLabel(this))
    , m_note(new QLabel(this))
    , m_busy(new WeatherBusyRing(16, swatches::amber().primary, this))
    , m_close(new QToolButton(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_legend(new HourlyWindLegend(this))
{
    setObjectName(QStringLiteral("hourlyWeatherCard"));
    // The card paints its own half-transparent plate with round corners, so Qt need not fill the
    // rectangle behind it first.
    setAttribute(Qt::WA_NoSystemBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 8, 10);
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(mdiPixmap(u"windsock", Qt::white, 18));
    header->addWidget(icon);
    m_title->setObjectName(QStringLiteral("hourlyWeatherCardTitle"));
    m_title->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 700; font-size: 13px; }"));
    header->addWidget(m_title, 1);
    m_chip->setObjectName(QStringLiteral("hourlyWeatherCardChip"));
    header->addWidget(m_chip);
    header->addWidget(m_busy);
    m_close->setObjectName(QStringLiteral("hourlyWeatherCardClose"));
    m_close->setIcon(mdiIcon(u"close", Qt::white, 18));
    m_close->setIconSize(QSize(18, 18));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 2px; }"
                       " QToolButton:hover, QToolButton:focus { background: rgba(255, 255, 255, 0.18); }"));
    // Looks the callback up at the moment of the click, so setFields() can replace it without
    // connecting again. The check matters because calling an empty std::function raises an
    // exception.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_fields.onClose) {
            m_fields.onClose();
        }
    });
    header->addWidget(m_close);
    column->addLayout(header);

    m_note->setObjectName(QStringLiteral("hourlyWeatherCardNote"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 12px; }"));
    column->addWidget(m_note);

    m_slider->setObjectName(QStringLiteral("hourlyWeatherCardSlider"));
    const QString amber = swatches::amber().primary.name();
    m_slider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 0.3);"
                       " border-radius: 2px; }"
                       " QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                       " QSlider::handle:horizontal { background: %1; width: 16px; height: 16px; margin: -6px 0;"
                       " border-radius: 8px; }"
                       " QSlider::handle:horizontal:focus { border: 2px solid white; }")
            .arg(amber));
    // Qt's default page step is 10; with 1, a page key moves by one entry of the field.
    m_slider->setPageStep(1);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_fields.onHourChanged) {
            m_fields.onHourChanged(value);
        }
    });
    column->addWidget(m_slider);
    column->addWidget(m_legend);
    refresh();
}

void HourlyWeatherCard::setFields(HourlyWeatherCardFields fields)
{
    m_fields = std::move(fields);
    refresh();
}

QString HourlyWeatherCard::title() const
{
    return m_title->fullText();
}

// Asks whether the chip was hidden on purpose. isVisible() would also be false as long as the card
// itself is not on screen. The check is needed because a hidden chip keeps its last text.
QString HourlyWeatherCard::chipText() const
{
    return m_chip->isHidden() ? QString() : m_chip->text();
}

QString HourlyWeatherCard::noteText() const
{
    return m_note->isHidden() ? QString() : m_note->text();
}

bool HourlyWeatherCard::busy() const
{
    return !m_busy->isHidden();
}

// Brings every child in line with the current fields. It can be repeated at any time, and has to
// run after each change of the fields or the language.
void HourlyWeatherCard::refresh()
{
    const WindField *field = m_fields.field.get();
    const bool hasTimes = field != nullptr && !field->times.empty();
    // Without times the last index is 0, never -1, because std::clamp needs a lower bound that is
    // not above the upper one. With 48 times the last index is 47, so a requested hour of 60 shows
    // entry 47.
    const int last = hasTimes ? int(field->times.size()) - 1 : 0;
    const int index = std::clamp(m_fields.hourIndex, 0, last);
    if (hasTimes) {
        const QDateTime time = field->times.at(std::size_t(index)).toLocalTime();
        m_title->setFullText(QLocale().toString(time, dateFormat()));
    } else {
        m_title->setFullText(AppState::instance().texts.windField);
    }

    std::optional<WindFieldPoint> sample;
    // The chip needs both a time and a position, and the field may still have no value for that
    // spot; in each of these cases the sample stays empty and the chip is hidden.
    if (hasTimes && m_fields.position.has_value()) {
        sample = field->sampleAt(*m_fields.position, index);
    }
    if (sample.has_value()) {
        // The card speaks the wind layer's scale, in knots.
        const int force = beaufortFromKnots(sample->speedKn);
        // The force is worked out from the exact speed, and only the text is rounded: 12.4 knots
        // reads "12 kn".
        m_chip->setText(QStringLiteral("Bft ") + QString::number(force) + QStringLiteral(" · ")
                        + QString::number(sample->speedKn, 'f', 0) + QStringLiteral(" kn"));
        m_chip->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 700; font-size: 12px;"
                                             " background: %1; border-radius: 8px; padding: 2px 8px; }")
                                  .arg(windBeaufortColor(force).name()));
    }
    m_chip->setVisible(sample.has_value());
    m_busy->setVisible(m_fields.loading);
    // A field that could not be fetched (its service down) would otherwise leave the card without a word.
    m_note->setText(AppState::instance().texts.windFieldNoData);
    // While a fetch runs, the ring alone tells the state; the note appears only when there are no
    // times and nothing is on its way.
    m_note->setVisible(!hasTimes && !m_fields.loading);

    m_slider->setVisible(hasTimes);
    // setRange() and setValue() both report a changed value. If the range shrank from 47 to 23
    // while the slider stood at 40, it would jump to 23 and pass that on as the user's choice of
    // hour.
    const QSignalBlocker quiet(m_slider);
    // The range comes before the value, because the slider cuts a value to the range it has at
    // that moment.
    m_slider->setRange(0, last);
    m_slider->setValue(index);
    m_slider->setTickInterval(1);
    // Showing or hiding the chip, note and slider changes the size the card asks for, so the
    // surrounding layout is told to measure again.
    updateGeometry();
}

void HourlyWeatherCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Black at 65 percent: 0.65 × 255 = 165.75, rounded to an alpha of 166.
    painter.setBrush(QColor(0, 0, 0, qRound(0.65 * 255)));
    painter.drawRoundedRect(QRectF(rect()), 12.0, 12.0);
}

// Runs each time the card is shown, so the flag is kept in a member and lasts from one showing to
// the next.
void HourlyWeatherCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The title's texts follow the language.
    followRebuilds(this, m_rebuildConnected, [this] {
        refresh();
    });
}

} // namespace velmar
