/*
 * Asks for a time of day in a dialog with an hour box, a minute box and, on request, a clock face.
 * The two spin boxes hold the one copy of the chosen time: step buttons, typed digits and taps on
 * the face write to them, the face repaints from their change signals, and OK reads them back.
 * pickTime() is the way in; it runs a replacement prompter if one is set, otherwise the built-in
 * dialog, and then reduces the answer to hour and minute. Keyboard focus links boxes and face,
 * since entering a box decides which part the face picks.
 */
#include "app/widgets/time_picker.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

// Starts out empty, which pickTime() takes to mean the built-in dialog. It returns a reference so
// that setTimePickPrompter() can assign through it.
TimePickPrompter &timePrompter()
{
    static TimePickPrompter instance;
    return instance;
}

// One part of the time, always shown with two digits ("07").
class TimePartBox : public QSpinBox
{
public:
    TimePartBox(int maximum, QWidget *parent)
        : QSpinBox(parent)
    {
        setRange(0, maximum);
        // Stepping up from the maximum gives 0 and stepping down from 0 gives the maximum. A
        // wrapped minute does not carry: 07:59 steps to 07:00.
        setWrapping(true);
        setAlignment(Qt::AlignCenter);
        // Arrow buttons of their own stand above and below; the keys and the wheel work on the box.
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setAccelerated(true);
        // Sends valueChanged while digits are still being typed, so the hand of the dial follows
        // the typing.
        setKeyboardTracking(true);
    }

protected:
    [[nodiscard]] QString textFromValue(int value) const override
    {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    }
};

// A clock face for the hour and the minute: the hour first (outer ring 1 to 12, inner ring 13 to 00), then,
// once an hour is tapped, the minute (labels every five minutes, every minute can be tapped). The hand
// points at the value of the part being picked.
class ClockDial : public QWidget
{
public:
    // Borrows the two boxes without owning them, so they must live as long as the dial can paint
    // or be tapped. The dialog below keeps all three under one parent.
    ClockDial(QSpinBox *hour, QSpinBox *minute, QColor text, QColor surface, QColor accent, QWidget *parent)
        : QWidget(parent)
        , m_hour(hour)
        , m_minute(minute)
        , m_text(std::move(text))
        , m_surface(std::move(surface))
        , m_accent(std::move(accent))
    {
        setObjectName(QStringLiteral("clockDial"));
        setFixedSize(232, 232);
        setCursor(Qt::PointingHandCursor);
        // The dial stores no time of its own, so a change of a box, from whichever source, needs
        // no more than a repaint.
        QObject::connect(hour, &QSpinBox::valueChanged, this, [this] {
            update();
        });
        QObject::connect(minute, &QSpinBox::valueChanged, this, [this] {
            update();
        });
    }

    [[nodiscard]] bool pickingMinute() const { return m_minuteMode; }

    void setPickingMinute(bool minute)
    {
        m_minuteMode = minute;
        update();
    }

    // The point of the face for `value` of the part being picked (for taps from tests and the keyboard).
    [[nodiscard]] QPointF pointFor(int value) const
    {
        if (m_minuteMode) {
            // Sixty minutes make one turn: 15 gives 15 / 60 = 0.25, the 3 o'clock position.
            return spot(value / 60.0, outerRadius());
        }
        // Midnight shares the inner ring with 13 to 23. The remainder by 12 gives both rings the
        // same angles: 3 and 15 both give 0.25, while 12 and 0 both stand at the top, 12 outside
        // and 0 inside.
        const bool inner = value == 0 || value > 12;
        return spot((value % 12) / 12.0, inner ? innerRadius() : outerRadius());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // rect().center() is in whole pixels, 115 for a width of 232, and the half pixel makes it
        // 115.5. spot() and pick() compute the same point; if one of the three changes alone, taps
        // no longer land on the painted numbers.
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        const double face = width() / 2.0 - 1;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_surface);
        painter.drawEllipse(centre, face, face);

        const int value = m_minuteMode ? m_minute->value() : m_hour->value();
        const QPointF hand = pointFor(value);
        painter.setPen(QPen(m_accent, 2));
        painter.drawLine(centre, hand);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_accent);
        painter.drawEllipse(centre, 3, 3);
        const double knob = 17.0;
        // The knob is painted before the labels, so that the selected number stands on top of it
        // in the surface colour. For a minute such as 7 no label is selected and the knob alone
        // marks the place.
        painter.drawEllipse(hand, knob, knob);

        QFont font = painter.font();
        font.setPixelSize(qRound(15 * fontScale()));
        painter.setFont(font);
        const auto label = [&](int shown, const QPointF &at, bool selected, bool small) {
            QFont f = font;
            if (small) {
                f.setPixelSize(qRound(12 * fontScale()));
            }
            painter.setFont(f);
            painter.setPen(selected ? m_surface : m_text);
            const QRectF box(at.x() - knob, at.y() - knob, 2 * knob, 2 * knob);
            painter.drawText(box, Qt::AlignCenter, QStringLiteral("%1").arg(shown, 2, 10, QLatin1Char('0')));
        };
        if (m_minuteMode) {
            for (int minute = 0; minute < 60; minute += 5) {
                label(minute, pointFor(minute), minute == value, false);
            }
        } else {
            for (int hour = 1; hour <= 12; ++hour) {
                label(hour, pointFor(hour), hour == value, false);
            }
            // Counting to 24 lets the remainder turn the last step into 0, so the inner ring reads
            // 13 to 23 and then 00 at the top.
            for (int hour = 13; hour <= 24; ++hour) {
                label(hour % 24, pointFor(hour % 24), hour % 24 == value, true);
            }
        }
    }

    // Pressing and dragging set the value but keep the mode. The release alone passes true, so an
    // hour can still be corrected with the button held down before the face turns to the minute.
    void mousePressEvent(QMouseEvent *event) override { pick(event->position(), false); }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton) {
            pick(event->position(), false);
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override { pick(event->position(), true); }

private:
    // At the fixed width of 232 this is 116 - 22 = 94. The knob, with a radius of 17, then reaches
    // 111 and stays inside the face radius of 115.
    [[nodiscard]] double outerRadius() const { return width() / 2.0 - 22.0; }

    // This is 116 - 58 = 58, which leaves 36 between the rings. Two knobs side by side need 34, so
    // numbers at the same angle do not touch.
    [[nodiscard]] double innerRadius() const { return width() / 2.0 - 58.0; }

    // The point at `turn` (0 = 12 o'clock, clockwise) and `radius` from the centre.
    [[nodiscard]] QPointF spot(double turn, double radius) const
    {
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        const double angle = turn * 2 * std::numbers::pi;
        // Sine for x and negated cosine for y put 0 at the top and turn clockwise, because y grows
        // downwards on screen. A turn of 0.25 gives (radius, 0), straight to the right.
        return centre + QPointF(std::sin(angle) * radius, -std::cos(angle) * radius);
    }

    // The inverse of pointFor(): the angle is rounded to the nearest step and written to the box
    // of the current mode, whose signal repaints the face. The distance counts for nothing but the
    // choice of the hour ring, so a drag past the rim still sets a value.
    void pick(const QPointF &at, bool released)
    {
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        const QPointF offset = at - centre;
        const double distance = std::hypot(offset.x(), offset.y());
        // The arguments match spot(), with 0 at the top and clockwise positive. The left half
        // comes out negative: 9 o'clock gives -0.25, and adding 1 below makes it 0.75.
        double turn = std::atan2(offset.x(), -offset.y()) / (2 * std::numbers::pi);
        if (turn < 0) {
            turn += 1.0;
        }
        if (m_minuteMode) {
            // The remainder catches rounding up to a full turn: 0.995 * 60 = 59.7 rounds to 60,
            // which becomes 0.
            m_minute->setValue(qRound(turn * 60) % 60);
            return;
        }
        const int onRing = qRound(turn * 12) % 12; // 0 stands for 12
        // The border lies halfway between the rings, at (94 + 58) / 2 = 76. Position 3 then means
        // 15 inside it and 3 outside; position 0 means 0 inside and 12 outside.
        const bool inner = distance < (outerRadius() + innerRadius()) / 2;
        m_hour->setValue(inner ? (onRing == 0 ? 0 : onRing + 12) : (onRing == 0 ? 12 : onRing));
        if (released) {
            // The focus does not move along, so the hour box can keep it while the face already
            // picks the minute.
            setPickingMinute(true);
        }
    }

    QSpinBox *m_hour;
    QSpinBox *m_minute;
    QColor m_text;
    QColor m_surface;
    QColor m_accent;
    bool m_minuteMode = false;
};

// The built-in prompter. The widgets and connections are complete before the coroutine suspends in
// openDialog(), and the request is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<std::optional<QTime>> hourMinutePrompter(QWidget *context, TimePickRequest request)
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    // An invalid QTime reports -1 for hour and minute, so a valid start is settled before the
    // boxes are filled.
    const QTime initial = request.initial.isValid() ? request.initial : QTime(0, 0);

    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("timePickerDialog"));
    dialog->setTitle(request.title);
    dialog->setContentWidth(280);

    auto *content = new QWidget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    auto *hour = new TimePartBox(23, content);
    hour->setObjectName(QStringLiteral("hourBox"));
    hour->setValue(initial.hour());
    hour->setAccessibleName(texts.hourPick);
    hour->setToolTip(texts.hourPick);
    auto *minute = new TimePartBox(59, content);
    minute->setObjectName(QStringLiteral("minuteBox"));
    minute->setValue(initial.minute());
    minute->setAccessibleName(texts.minutePick);
    minute->setToolTip(texts.minutePick);
    auto *colon = new QLabel(QStringLiteral(":"), content);
    colon->setAlignment(Qt::AlignCenter);

    const QColor text = state.colors.text.isValid() ? state.colors.text : QColor(Qt::black);
    const QColor surface = state.colors.surface.isValid() ? state.colors.surface : QColor(0xFFEAF0F7);
    const int digits = qRound(34 * fontScale());
    const QString boxStyle = QStringLiteral("QSpinBox { color: %1; background: %2; border: none; border-radius: 8px;"
                                            " font-size: %3px; font-weight: 500; padding: 6px 4px;"
                                            " selection-background-color: %4; selection-color: %1; }")
                                 .arg(cssRgba(text), cssRgba(surface))
                                 .arg(digits)
                                 .arg(cssRgba(withAlpha(text, 64)));
    for (QSpinBox *box : {static_cast<QSpinBox *>(hour), static_cast<QSpinBox *>(minute)}) {
        box->setStyleSheet(boxStyle);
        box->setMinimumWidth(qRound(96 * fontScale()));
        // The digits are selected on entering, so that typing replaces them.
        box->selectAll();
    }
    colon->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-size: %2px; }")
                             .arg(cssRgba(text))
                             .arg(digits));
    // A part with a button above that counts up and one below that counts down.
    const auto partColumn = [content, text](QSpinBox *box) {
        auto *column = new QVBoxLayout();
        column->setSpacing(2);
        for (const bool up : {true, false}) {
            auto *step = new QToolButton(content);
            step->setObjectName(up ? QStringLiteral("stepUp") : QStringLiteral("stepDown"));
            // A click on a step button leaves the focus, and with it the part the face picks,
            // where it was.
            step->setFocusPolicy(Qt::NoFocus);
            step->setAutoRaise(true);
            step->setCursor(Qt::PointingHandCursor);
            step->setIcon(mdiIcon(up ? u"chevronUp" : u"chevronDown", text, 28));
            step->setIconSize(QSize(28, 28));
            step->setStyleSheet(
                QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                               "QToolButton:hover { background: %1; }")
                    .arg(cssRgba(withAlpha(text, 30))));
            // The spin box's own slots do the step, so wrapping and valueChanged work as they do
            // for the arrow keys.
            QObject::connect(step, &QToolButton::clicked, box, up ? &QSpinBox::stepUp : &QSpinBox::stepDown);
            if (up) {
                column->addWidget(step, 0, Qt::AlignHCenter);
                column->addWidget(box);
            } else {
                column->addWidget(step, 0, Qt::AlignHCenter);
            }
        }
        return column;
    };
    row->addStretch(1);
    row->addLayout(partColumn(hour));
    row->addWidget(colon);
    row->addLayout(partColumn(minute));
    row->addStretch(1);
    if (request.dial) {
        // Digits and dial go into one new parent, and `content` is pointed at it below, so that
        // setContent() serves both forms of the dialog.
        auto *stack = new QWidget();
        auto *stackLayout = new QVBoxLayout(stack);
        stackLayout->setContentsMargins(0, 0, 0, 0);
        stackLayout->addWidget(content);
        // The hand in the theme's accent, which stands out on the light and the dark face.
        const QColor accent = themeAccentColor();
        auto *dial = new ClockDial(hour, minute, text, surface, accent, stack);
        stackLayout->addWidget(dial, 0, Qt::AlignHCenter);
        // The part that has the focus is the one the face picks.
        QObject::connect(qApp, &QApplication::focusChanged, dial, [dial, hour, minute](QWidget *, QWidget *now) {
            if (now && (now == minute || now->parentWidget() == minute)) {
                dial->setPickingMinute(true);
            } else if (now && (now == hour || now->parentWidget() == hour)) {
                dial->setPickingMinute(false);
            }
        });
        content = stack;
    }
    dialog->setContent(content, AppDialog::ContentHeight::content);

    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = dialog->addTextAction(texts.okPick);
    ok->setObjectName(QStringLiteral("okButton"));
    // Serves the OK button and the dialog's default action, so both close with the same result.
    const auto pick = [dialog, hour, minute] {
        // A half-typed part counts as what it shows.
        hour->interpretText();
        minute->interpretText();
        dialog->closeWith(QTime(hour->value(), minute->value()));
    };
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, pick);
    dialog->setDefaultAction(pick);
    // Typing starts with the hour, which matches the mode in which a new dial starts.
    hour->setFocus();

    const QVariant picked = co_await openDialog(dialog);
    if (!picked.isValid() || !picked.toTime().isValid()) {
        co_return std::nullopt;
    }
    co_return picked.toTime();
}

} // namespace

QCoro::Task<std::optional<QTime>> pickTime(QWidget *context, TimePickRequest request)
{
    // The copy lives in the coroutine's frame, so a setTimePickPrompter() call while the question
    // is open does not destroy the function that is still in use.
    const TimePickPrompter ask = timePrompter() ? timePrompter() : TimePickPrompter(hourMinutePrompter);
    auto question = ask(context, request);
    const std::optional<QTime> picked = co_await std::move(question);
    if (!picked || !picked->isValid()) {
        co_return std::nullopt;
    }
    // Drops the seconds a replacement prompter may return: 14:05:37 becomes 14:05:00.
    co_return QTime(picked->hour(), picked->minute());
}

void setTimePickPrompter(TimePickPrompter prompter)
{
    timePrompter() = std::move(prompter);
}

} // namespace velmar
