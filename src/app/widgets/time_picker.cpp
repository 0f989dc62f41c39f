#include "app/widgets/time_picker.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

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
        setWrapping(true);
        setAlignment(Qt::AlignCenter);
        // Arrow buttons of their own stand above and below; the keys and the wheel work on the box.
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setAccelerated(true);
        setKeyboardTracking(true);
    }

protected:
    [[nodiscard]] QString textFromValue(int value) const override
    {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    }
};

QCoro::Task<std::optional<QTime>> hourMinutePrompter(QWidget *context, TimePickRequest request)
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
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
            step->setFocusPolicy(Qt::NoFocus);
            step->setAutoRaise(true);
            step->setCursor(Qt::PointingHandCursor);
            step->setIcon(mdiIcon(up ? u"chevronUp" : u"chevronDown", text, 28));
            step->setIconSize(QSize(28, 28));
            step->setStyleSheet(
                QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                               "QToolButton:hover { background: %1; }")
                    .arg(cssRgba(withAlpha(text, 30))));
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
    dialog->setContent(content, AppDialog::ContentHeight::content);

    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = dialog->addTextAction(texts.okPick);
    ok->setObjectName(QStringLiteral("okButton"));
    const auto pick = [dialog, hour, minute] {
        // A half-typed part counts as what it shows.
        hour->interpretText();
        minute->interpretText();
        dialog->closeWith(QTime(hour->value(), minute->value()));
    };
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, pick);
    dialog->setDefaultAction(pick);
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
    const TimePickPrompter ask = timePrompter() ? timePrompter() : TimePickPrompter(hourMinutePrompter);
    auto question = ask(context, request);
    const std::optional<QTime> picked = co_await std::move(question);
    if (!picked || !picked->isValid()) {
        co_return std::nullopt;
    }
    co_return QTime(picked->hour(), picked->minute());
}

void setTimePickPrompter(TimePickPrompter prompter)
{
    timePrompter() = std::move(prompter);
}

} // namespace velmar
