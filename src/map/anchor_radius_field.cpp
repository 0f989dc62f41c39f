/*
 * Keeps one clamped integer in step between a text input and a slider. Typing and dragging each
 * have a handler that stores the new m_value, updates the other control without setting off its
 * handler, and then calls the callback. Typed text may differ from the value for a while;
 * finishInput() writes the value back on Enter, on loss of focus or on a press elsewhere. The
 * event filter notices these moments, watching the input all the time and the whole application
 * only while the input has focus.
 */
#include "map/anchor_radius_field.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

// The style sheet draws the handle at this size and placeBubble() computes with it, so both must
// use the same constant or the bubble drifts off the handle.
constexpr int kAnchorRadiusHandleSize = 18;
constexpr int kAnchorRadiusBubbleGap = 4;

} // namespace

// The maximum is raised to the minimum when it is smaller, since std::clamp needs ordered bounds:
// 10 and 5 become the range 10 to 10. The initialisers depend on each other, so m_minimum,
// m_maximum and m_value must stay declared in this order.
AnchorRadiusField::AnchorRadiusField(
    int value, std::function<void(int)> onChanged, int minimum, int maximum, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_minimum(minimum)
    , m_maximum(std::max(minimum, maximum))
    , m_value(std::clamp(value, m_minimum, m_maximum))
{
    setObjectName(QStringLiteral("anchorRadiusField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("anchorRadiusLabel"));
    row->addWidget(m_label);

    m_inputFrame = new QWidget(this);
    m_inputFrame->setObjectName(QStringLiteral("anchorRadiusInputFrame"));
    m_inputFrame->setAttribute(Qt::WA_StyledBackground, true);
    m_inputFrame->setFixedWidth(kInputWidth);
    auto *inputRow = new QHBoxLayout(m_inputFrame);
    inputRow->setContentsMargins(8, 2, 8, 2);
    inputRow->setSpacing(4);
    m_input = new QLineEdit(m_inputFrame);
    m_input->setObjectName(QStringLiteral("anchorRadiusInput"));
    m_input->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Three characters hold values up to 999. A larger maximum would need a longer input, because
    // setText() also cuts its text to this length.
    m_input->setMaxLength(3);
    // The pattern lets the input be empty, so the user can clear it before typing a new number.
    // The range is not checked here but in onTextEdited().
    m_input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), m_input));
    m_input->setInputMethodHints(inputMethodHintsFor(KeyboardKind::number) | Qt::ImhDigitsOnly);
    m_input->setText(QString::number(m_value));
    m_input->installEventFilter(this);
    inputRow->addWidget(m_input, 1);
    m_unit = new QLabel(QStringLiteral("m"), m_inputFrame);
    m_unit->setObjectName(QStringLiteral("anchorRadiusUnit"));
    inputRow->addWidget(m_unit);
    row->addWidget(m_inputFrame);
    row->addStretch(1);
    column->addLayout(row);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("anchorRadiusSlider"));
    m_slider->setRange(m_minimum, m_maximum);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(10);
    m_slider->setValue(m_value);
    m_slider->setCursor(Qt::PointingHandCursor);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_slider);

    m_bubble = new QLabel(this);
    m_bubble->setObjectName(QStringLiteral("anchorRadiusSliderLabel"));
    m_bubble->setAlignment(Qt::AlignCenter);
    // The bubble belongs to no layout and can lie over other controls, so it lets mouse events
    // through.
    m_bubble->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_bubble->hide();

    // Connected only after the first text and slider value are set, so construction never calls
    // the callback.
    connect(m_input, &QLineEdit::textEdited, this, &AnchorRadiusField::onTextEdited);
    connect(m_slider, &QSlider::valueChanged, this, &AnchorRadiusField::onSliderMoved);
    // Placed at the press because the layout may have changed since the last move. Keyboard steps
    // send no sliderPressed, so they leave the bubble hidden.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        placeBubble();
        m_bubble->show();
        m_bubble->raise();
    });
    connect(m_slider, &QSlider::sliderReleased, m_bubble, &QWidget::hide);

    applyStyle();
    retranslate();
}

AnchorRadiusField::~AnchorRadiusField()
{
    // The field can be destroyed while its input still has focus, before a FocusOut has taken the
    // filter off the application.
    if (m_watchingPresses) {
        qApp->removeEventFilter(this);
    }
}

QString AnchorRadiusField::sliderLabel() const
{
    return QString::number(m_value) + QStringLiteral(" m");
}

// With the range 3 to 150, typing "20" first reports 3 for the "2" and then 20. Empty text fails
// the conversion and leaves the last value in place.
void AnchorRadiusField::onTextEdited(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok) {
        return;
    }
    m_value = std::clamp(number, m_minimum, m_maximum);
    // A normal setValue() would run onSliderMoved(), which would replace a half-typed "2" with "3"
    // and call the callback a second time.
    setSliderQuietly(m_value);
    if (m_onChanged) {
        m_onChanged(m_value);
    }
}

void AnchorRadiusField::onSliderMoved(int value)
{
    m_value = std::clamp(value, m_minimum, m_maximum);
    // setText() emits textChanged but not textEdited, so this does not come back through
    // onTextEdited().
    m_input->setText(QString::number(m_value));
    m_input->setCursorPosition(int(m_input->text().size()));
    m_slider->setToolTip(sliderLabel());
    m_bubble->setText(sliderLabel());
    placeBubble();
    if (m_onChanged) {
        m_onChanged(m_value);
    }
}

// An empty input gets the last value back and "007" becomes "7". The callback is not called, as
// the value was reported while typing. Matching text is left alone, which keeps the cursor where
// it is.
void AnchorRadiusField::finishInput()
{
    const QString shown = QString::number(m_value);
    if (m_input->text() != shown) {
        m_input->setText(shown);
        m_input->setCursorPosition(int(shown.size()));
    }
}

// m_value must be set before the call, because sliderLabel() reads it. The tool tip and bubble are
// updated here since the blocked signal cannot do it.
void AnchorRadiusField::setSliderQuietly(int value)
{
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(value);
    m_slider->setToolTip(sliderLabel());
    m_bubble->setText(sliderLabel());
}

// The handle's centre travels from half a handle inside the left end to half a handle inside the
// right. For value 30 in 3 to 150 and a slider 318 px wide at x 0, the share is 27/147, the centre
// 9 + 0.184 * 300 = 64, and a 40 px bubble starts at 44.
void AnchorRadiusField::placeBubble()
{
    m_bubble->adjustSize();
    const int span = m_maximum - m_minimum;
    const double share = span > 0 ? double(m_value - m_minimum) / span : 0.0;
    const double handleCentre =
        m_slider->x() + kAnchorRadiusHandleSize / 2.0 + share * (m_slider->width() - kAnchorRadiusHandleSize);
    // Near the ends the bubble stays inside the field. The inner max keeps the upper bound from
    // going negative when the bubble is wider than the field.
    const int x = std::clamp(int(handleCentre - m_bubble->width() / 2.0), 0, std::max(0, width() - m_bubble->width()));
    const int y = std::max(0, m_slider->y() - m_bubble->height() - kAnchorRadiusBubbleGap);
    m_bubble->move(x, y);
}

bool AnchorRadiusField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Finished before the signal, so receivers find text and value in agreement.
                // Returning true stops the key here, so it cannot also trigger a dialog's default
                // button.
                finishInput();
                m_input->clearFocus();
                Q_EMIT submitted();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            m_inputFrame->setProperty("focused", true);
            // Qt does not re-evaluate property selectors when a dynamic property changes;
            // polishing again applies the [focused="true"] border.
            m_inputFrame->style()->unpolish(m_inputFrame);
            m_inputFrame->style()->polish(m_inputFrame);
            if (!m_watchingPresses) {
                qApp->installEventFilter(this);
                m_watchingPresses = true;
            }
            break;
        case QEvent::FocusOut:
            m_inputFrame->setProperty("focused", false);
            m_inputFrame->style()->unpolish(m_inputFrame);
            m_inputFrame->style()->polish(m_inputFrame);
            // While the application is watched, the input's events pass through this filter twice.
            // The flag and the text comparison in finishInput() make the second pass harmless.
            if (m_watchingPresses) {
                qApp->removeEventFilter(this);
                m_watchingPresses = false;
            }
            finishInput();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    // A press anywhere but in the input finishes what was typed (the focus may stay where it is).
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
        // Watched objects can also be windows or other non-widgets, for which the cast gives null.
        // The press is not consumed, so it still reaches its target.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget != nullptr && widget != m_input && !m_input->isAncestorOf(widget)) {
            finishInput();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AnchorRadiusField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Also gives the tool tip and bubble their first text, since the constructor sets the slider
// before connecting it.
void AnchorRadiusField::retranslate()
{
    m_label->setText(AppState::instance().texts.radiusM + QStringLiteral(":"));
    m_slider->setAccessibleName(AppState::instance().texts.radiusM);
    m_input->setAccessibleName(AppState::instance().texts.radiusM);
    m_slider->setToolTip(sliderLabel());
    m_bubble->setText(sliderLabel());
}

void AnchorRadiusField::applyStyle()
{
    const QColor text = themeTextColor();
    const QColor amber = swatches::amber().primary;
    const QColor amberDeep = swatches::amber().shade(800);
    TextStyle body = textStyleBody();
    body.color = text;
    m_label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css()));
    m_unit->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css()));
    m_input->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none; padding: 4px 0;"
                                          " selection-background-color: %2; selection-color: %3; }")
                               .arg(body.css(), cssRgba(withAlpha(amber, 110)), cssRgba(text)));
    // The selectors name the frame, so its border does not spread to the input and unit inside it.
    m_inputFrame->setStyleSheet(
        QStringLiteral("QWidget#anchorRadiusInputFrame { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }"
                       "QWidget#anchorRadiusInputFrame[focused=\"true\"] {"
                       " border: 2px solid %3; }")
            .arg(cssRgba(withAlpha(text, 10)), cssRgba(withAlpha(text, 90)), cssRgba(amberDeep)));
    // The negative margin lets the handle stand out of the groove: 4 px plus 7 px above and below
    // gives its 18 px. Half of that as the radius makes it round.
    m_slider->setStyleSheet(
        QStringLiteral("QSlider { background: transparent; min-height: 28px; }"
                       "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                       "QSlider::add-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::handle:horizontal { width: %3px; height: %3px; margin: -7px 0; border-radius: %4px;"
                       " background: %1; }")
            .arg(cssRgba(amberDeep), cssRgba(withAlpha(amber, 90)))
            .arg(kAnchorRadiusHandleSize)
            .arg(kAnchorRadiusHandleSize / 2));
    TextStyle bubble = textStyleSmallBold();
    bubble.color = Qt::black;
    m_bubble->setStyleSheet(QStringLiteral("QLabel { %1 background: %2; border-radius: 6px; padding: 3px 8px; }")
                                .arg(bubble.css(), cssRgba(amber)));
}

} // namespace velmar
