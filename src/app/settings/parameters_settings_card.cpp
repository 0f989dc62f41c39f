/*
 * Shows seven text inputs and a check box and writes what was typed into two records, the global
 * parameters and the signed-in user. The constructor fills the inputs from the records in memory
 * and keeps that form in m_shownForm; restyle() rebuilds them from formText() when colours or
 * scales change, so typed text survives. save() checks the form, loads the stored parameters first
 * if they are missing, then writes and saves both records in turn. The card may be deleted during
 * a co_await, so save() holds it through a QPointer from then on.
 */
#include "app/settings/parameters_settings_card.h"

#include "app/app_state.h"
#include "app/global_parameter.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kFieldGap = 15;
constexpr int kCheckBoxGap = 5;
constexpr int kSaveIconSize = 30;

// The keyboard kind checks nothing: readParametersForm() decides what is valid. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when a field is added.
KeyboardKind keyboardFor(ParametersField field)
{
    switch (field) {
    case ParametersField::routeRecordingTime:
    case ParametersField::actualPositionRefreshTime:
    case ParametersField::logbookAutomaticTime:
        return KeyboardKind::text;
    case ParametersField::weatherFetchInterval:
    case ParametersField::anchorWatchAlarmDelay:
    case ParametersField::autoRouteRecordingStartDistance:
    case ParametersField::navigationRefreshTime:
        return KeyboardKind::number;
    }
    // Reached only for a value outside the enumerators; without it the function could end without
    // returning a value.
    return KeyboardKind::text;
}

// The check box of the card: a box with a 2 px border in the text colour that, when ticked, is filled with
// the background colour darkened by 0.3 and shows a tick in the text colour; the label in the body style.
class ParameterCheckBox : public QCheckBox
{
public:
    static constexpr int kBox = 18;
    static constexpr int kLabelGap = 12;

    explicit ParameterCheckBox(const QString &text)
        : QCheckBox(text)
    {
        setCursor(Qt::PointingHandCursor);
    }

    // Must match the geometry in paintEvent(): the label starts at x = 31 (1 + 18 + 12) and the
    // hint is the text width + 34, which leaves 3 px after the text. The height is at least 26 (18
    // + 8), more for a large font.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(textStyleBody().font());
        return {kBox + kLabelGap + metrics.horizontalAdvance(text()) + 4, qMax(kBox + 8, metrics.height() + 8)};
    }

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // A click anywhere in the widget toggles it, because the style's own hit area does not know
    // the geometry painted here.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent *) override
    {
        const QColor text = themeTextColor();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred vertically: in a height of 26 the box spans x 1 to 19 and y 4 to 22.
        const QRectF box(1, (height() - kBox) / 2.0, kBox, kBox);
        if (hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(text, 30));
            painter.drawEllipse(box.center(), kBox, kBox);
        }
        painter.setPen(QPen(text, 2));
        painter.setBrush(isChecked() ? darkenColor(themeBackgroundColor(), 0.3) : QColor(Qt::transparent));
        // Drawn 1 px further in on each side, because a 2 px pen runs half outside its path; the
        // border then stays within the 18 px of the box.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
        if (isChecked()) {
            QPainterPath tick;
            // With the box at x 1 to 19 and y 4 to 22, the tick runs from (5.5, 13.5) down to
            // (8.5, 17) and up to (15, 9).
            tick.moveTo(box.left() + 4.5, box.center().y() + 0.5);
            tick.lineTo(box.left() + 7.5, box.bottom() - 5);
            tick.lineTo(box.right() - 4, box.top() + 5);
            QPen pen(text, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            // drawPath() would otherwise fill the open tick with the brush of the box.
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        }
        const TextStyle body = textStyleBody();
        painter.setFont(body.font());
        painter.setPen(body.color.isValid() ? body.color : text);
        painter.drawText(QRectF(box.right() + kLabelGap, 0, width() - box.right() - kLabelGap, height()),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         this->text());
    }
};

} // namespace

ParametersSettingsCard::ParametersSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.parameters, parent)
    , m_save(new QToolButton())
{
    setObjectName(QStringLiteral("parametersSettingsCard"));
    m_save->setObjectName(QStringLiteral("parametersSaveButton"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setIconSize(QSize(kSaveIconSize, kSaveIconSize));
    m_save->setFixedSize(kSaveIconSize + 12, kSaveIconSize + 12);
    addHeaderAction(m_save);
    // save() tells the user about failures itself, so its result is dropped here.
    connect(m_save, &QToolButton::clicked, this, [this] {
        QCoro::connect(save(), this, [](bool) {});
    });
    m_shownForm = ParametersFormText::from(globalParameters(), AppState::instance().user);
    // The inputs must exist before retranslate(), which uses m_autoRouteRecording without a null
    // check. restyle() comes last: m_inputStyle is still empty then, so it records the style and
    // does not build the inputs a second time.
    buildInputs(m_shownForm);
    retranslate();
    restyle();
}

void ParametersSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.parameters);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    // The inputs are relabelled, not rebuilt, and their texts are not written here.
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        it.value()->setLabel(parametersFieldLabel(it.key(), texts), parametersFieldHelp(it.key(), texts));
    }
    m_autoRouteRecording->setText(texts.automaticRouteRecording);
    // The label's width is part of sizeHint(), so the layout has to ask for it again.
    m_autoRouteRecording->updateGeometry();
}

// Makes the inputs anew with the texts of `form`, replacing those already there. The old ones are
// deleted, so a caller that wants to keep typed text must have read formText() before. m_shownForm
// is left alone, because `form` may hold typed text.
void ParametersSettingsCard::buildInputs(const ParametersFormText &form)
{
    const AppTexts &texts = AppState::instance().texts;
    std::optional<ParametersField> focused;
    bool boxFocused = false;
    // The focus is noted by field, not by pointer, since the old inputs are about to be deleted.
    if (m_inputs != nullptr) {
        const QWidget *focus = QApplication::focusWidget();
        for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
            if (focus != nullptr && it.value()->isAncestorOf(focus)) {
                focused = it.key();
            }
        }
        boxFocused = focus != nullptr && focus == m_autoRouteRecording;
        body()->removeWidget(m_inputs);
        // Deletes the fields and the check box along with their parent. The pointers in m_fields
        // dangle from here on, so the map is cleared at once; m_autoRouteRecording is set again
        // below.
        delete m_inputs;
        m_fields.clear();
    }
    m_inputs = new QWidget();
    m_inputs->setObjectName(QStringLiteral("parametersInputs"));
    m_inputs->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_inputs);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const ParametersField field : kParametersFields) {
        HelpTextFieldOptions options;
        options.text = form.text(field);
        options.label = parametersFieldLabel(field, texts);
        options.helpText = parametersFieldHelp(field, texts);
        options.background = themeBackgroundColor();
        options.color = themeTextColor();
        options.keyboardKind = keyboardFor(field);
        // Submitting a single input stores nothing; values leave the card through save().
        options.onSubmitted = [](const QString &) {};
        // The filter shapes the text while it is typed, so "073" becomes "07:3". That is not yet a
        // full time, and readParametersForm() refuses it on save.
        if (field == ParametersField::logbookAutomaticTime) {
            options.inputFormatters << InputFormatter(timeMaskFormatter);
        }
        auto *input = new HelpTextField(std::move(options));
        // The number is the enum value, 5 for logbookAutomaticTime, so reordering ParametersField
        // renames the widgets.
        input->setObjectName(QStringLiteral("parametersField_%1").arg(static_cast<int>(field)));
        column->addSpacing(kFieldGap);
        column->addWidget(input);
        m_fields.insert(field, input);
    }
    column->addSpacing(kCheckBoxGap);
    m_autoRouteRecording = new ParameterCheckBox(texts.automaticRouteRecording);
    m_autoRouteRecording->setObjectName(QStringLiteral("autoRouteRecordingBox"));
    m_autoRouteRecording->setChecked(form.autoRouteRecording);
    column->addWidget(m_autoRouteRecording);
    column->addSpacing(kFieldGap);
    column->addStretch(1);
    body()->addWidget(m_inputs);
    // Done last, when the new inputs are in the card's layout. On the first build neither is set
    // and the focus stays where it is.
    if (focused) {
        m_fields.value(*focused)->setFocus();
    } else if (boxFocused) {
        m_autoRouteRecording->setFocus();
    }
}

// Returns the raw texts, unchecked. It needs the inputs to exist, as the check box is read without
// a null check.
ParametersFormText ParametersSettingsCard::formText() const
{
    ParametersFormText form;
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        form.setText(it.key(), it.value()->text());
    }
    form.autoRouteRecording = m_autoRouteRecording->isChecked();
    return form;
}

void ParametersSettingsCard::restyle()
{
    SettingsCard::restyle();
    m_save->setIcon(materialIcon(u"check_circle_outline", themeTextColor(), kSaveIconSize));
    const QColor text = themeTextColor();
    // A radius of 21 makes the 42 px button a circle. The first arg() fills %1, the two-argument
    // one then fills %2 and %3.
    m_save->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:pressed, QToolButton:focus { background: %3; }")
                              .arg((kSaveIconSize + 12) / 2)
                              .arg(cssRgba(withAlpha(text, 22)), cssRgba(withAlpha(text, 40))));
    // The inputs take their colours and sizes when they are made: made anew when these changed (not on every
    // resize of the window), keeping what was typed.
    const QString style = themeTextColor().name(QColor::HexArgb) + themeBackgroundColor().name(QColor::HexArgb)
                          + QString::number(fontScale()) + QString::number(iconScale());
    // For opaque black on white with both scales at 1 the key reads "#ff000000#ffffffff11"; a
    // change in one part is enough to rebuild.
    if (m_inputs != nullptr && !m_inputStyle.isEmpty() && style != m_inputStyle) {
        buildInputs(formText());
    }
    m_inputStyle = style;
}

// `fields` is taken by value, so the coroutine keeps its own list while the dialog is open.
QCoro::Task<> ParametersSettingsCard::reportInvalidFields(QList<ParametersField> fields)
{
    QPointer<ParametersSettingsCard> self(this);
    const AppTexts &texts = AppState::instance().texts;
    QStringList lines{texts.nothingSavedCorrectFields, QString()};
    for (const ParametersField field : fields) {
        lines
            << QStringLiteral("• %1: %2").arg(parametersFieldLabel(field, texts), parametersFieldProblem(field, texts));
    }
    co_await showInfoDialog(this, lines.join(u'\n'), texts.checkYourInput);
    // The card may have been deleted while the dialog was awaited, and first() needs a list that
    // is not empty.
    if (!self || fields.isEmpty()) {
        co_return;
    }
    if (HelpTextField *input = self->field(fields.first())) {
        input->setFocus();
        // The whole text is selected so that typing replaces it.
        if (QLineEdit *line = input->field()->lineEdit()) {
            line->selectAll();
        }
    }
}

QCoro::Task<bool> ParametersSettingsCard::save()
{
    // On the way from this check to busyUntilDone() a valid form meets no co_await, so a second
    // press cannot slip in between.
    if (m_saving) {
        co_return false;
    }
    QPointer<ParametersSettingsCard> self(this);
    // A reference into AppState, not into the card, so it can still be used once the card has
    // gone.
    const AppTexts &texts = AppState::instance().texts;
    ParametersFormResult read = readParametersForm(formText());
    // Wrong input ends the save without saveFinished(), here and at the second check below. No
    // typed value has reached a record at either point.
    if (!read.values) {
        co_await reportInvalidFields(read.invalidFields);
        co_return false;
    }

    const auto busy = busyUntilDone(this, &ParametersSettingsCard::m_saving);
    m_save->setEnabled(false);
    // Runs on every way out, early returns included. It captures `self` because the card may be
    // deleted by then.
    const auto enableAgain = qScopeGuard([self] {
        if (self) {
            self->m_save->setEnabled(true);
        }
    });
    if (!globalParametersLoaded()) {
        // The inputs show defaults, not the user's stored values: saving them as they are would write the
        // defaults over every value the user did not touch.
        const bool loaded = co_await GlobalParameter::globalParametersLoad(self.data());
        if (!self) {
            co_return false;
        }
        if (!loaded) {
            Q_EMIT saveFinished(false);
            co_await showInfoDialog(this, texts.storedParametersNotLoadedNothingSaved, texts.saveFailed);
            co_return false;
        }
        const ParametersFormText stored = ParametersFormText::from(globalParameters(), AppState::instance().user);
        // formText() is read again, so what was typed during the load counts too. For example,
        // shown "60", typed "30" and stored "15" give "30"; shown and typed "60" with stored "15"
        // give "15".
        const ParametersFormText merged = typedOverStored(m_shownForm, formText(), stored);
        // Replaced only after the merge: measured against the stored texts, an untouched input
        // would look like one the user had changed.
        m_shownForm = stored;
        buildInputs(merged);
        // The first check does not cover this form: it can hold a stored value outside a field's
        // range or something typed during the load.
        read = readParametersForm(merged);
        if (!read.values) {
            co_await reportInvalidFields(read.invalidFields);
            co_return false;
        }
    }
    const ParametersFormValues values = *read.values;
    // The save call takes no values, so they have to be in the record in memory before it.
    values.applyTo(globalParameters());
    const bool parametersSaved = co_await GlobalParameter::globalParametersSave(self.data());

    // The user pressed save for both records: the user record is saved even when the card has gone
    // meanwhile (then without an overlay).
    UserData &user = AppState::instance().user;
    values.applyTo(user);
    if (values.autoRouteRecording) {
        // Removed from memory at once; the file write is not waited for.
        startDetached([](QString key) -> QCoro::Task<> {
            // The key comes in as a parameter, not as a capture: the lambda object is a temporary
            // that is gone after this statement, while parameters live on in the coroutine's
            // frame.
            const bool written = co_await AppState::instance().preferences().remove(key);
            warnUnlessSettingWritten(AppState::instance().logger(), written, key);
        }(QString::fromLatin1(kAutoRecordSuppressedDateKey)));
    }
    const DataAccessCall call{self.data(), true};
    // A copy in this coroutine's frame, so the record handed over stays the same during the save
    // even if the one in AppState changes.
    const UserData record = user;
    const bool userSaved = co_await UserData::userDataSaveAndChange(call, record);

    // The user record is saved even when the parameters failed; one failure is enough to report
    // the whole save as failed.
    const bool saved = parametersSaved && userSaved;
    if (self) {
        // Sent before the dialog is awaited, so listeners do not wait for the user to close it.
        Q_EMIT self->saveFinished(saved);
        if (!saved) {
            const QString message = texts.dataCouldNotSavedCheck;
            const QString title = texts.saveFailed;
            co_await showInfoDialog(self.data(), message, title);
        }
    }
    co_return saved;
}

} // namespace velmar
