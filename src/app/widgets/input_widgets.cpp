/*
 * Builds the application's text inputs and the crew picker. AppTextFormField is the core: it wraps
 * either a line edit or a plain text edit, runs the input formatters over what is typed, and
 * paints its own fill and underline. The cash, search and help fields each configure one such
 * field, add a currency label or a button, and pass text and focus on to it. User edits reach the
 * onChanged callback, while the textChanged signal also reports text set by the program.
 * CrewMemberPicker stands apart and keeps a selection in step with a drop-down.
 */
#include "app/widgets/input_widgets.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/menu_dropdown.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCoroTask>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <limits>

namespace velmar
{
namespace
{

constexpr int kLabelGap = 2;
// Used twice: as the space between icon and input, and in restyle to indent the error text by the
// same amount. The two must agree or the error no longer lines up with the input.
constexpr int kIconGap = 16;
constexpr int kFilledPaddingX = 12;
constexpr int kFilledPaddingTop = 6;
const QColor kButtonAmber(0xFF, 0xC1, 0x07);

// Falls back to black while the theme colours hold no valid text colour.
QColor defaultTextColor()
{
    const QColor c = AppState::instance().colors.text;
    return c.isValid() ? c : QColor(Qt::black);
}

QColor errorColor()
{
    const QColor c = AppState::instance().colors.error;
    return c.isValid() ? c : QColor(0xFFD32F2F);
}

// The formatters form a chain: each gets the result of the one before it as the new value, but the
// same old value from before the edit. Their order therefore matters, and empty functions are
// skipped.
EditValue runFormatters(const QList<InputFormatter> &formatters, const EditValue &oldValue, EditValue value)
{
    for (const InputFormatter &formatter : formatters) {
        if (formatter) {
            value = formatter(oldValue, value);
        }
    }
    return value;
}

QPixmap iconPixmap(const InputIcon &icon, const QColor &color, int size)
{
    if (icon.isNull()) {
        return {};
    }
    return icon.font == InputIcon::Font::mdi ? mdiPixmap(icon.name, color, size)
                                             : materialIconPixmap(icon.name, color, size);
}

// Runs a one-line field's formatters inside the line edit's own edit cycle: a change they undo is refused,
// so the line edit restores the text and cursor it had (keeping its undo history); a change they adjust is
// replaced by their result.
class FormatterValidator : public QValidator
{
public:
    FormatterValidator(QList<InputFormatter> formatters, QObject *parent)
        : QValidator(parent)
        , m_formatters(std::move(formatters))
    {
    }

    // Has to be called after every change of the text, since validate compares against this value
    // and hands it to the formatters as the old one.
    void setLast(EditValue value) { m_last = std::move(value); }

    // With a last text of "12" and a formatter that keeps digits, typing "a" gives "12a", which is
    // formatted back to "12" and refused. Pasting "3a4" gives "123a4", which becomes "1234"; that
    // differs from both the input and the last text, so it replaces the input.
    State validate(QString &input, int &pos) const override
    {
        if (input == m_last.text) {
            return Acceptable;
        }
        const EditValue result = runFormatters(m_formatters, m_last, EditValue{input, pos});
        if (result.text == input) {
            // A formatter may return any cursor, so it is brought within 0 and the length of the
            // text before the line edit uses it.
            pos = qBound(0, result.cursor, static_cast<int>(input.size()));
            return Acceptable;
        }
        if (result.text == m_last.text) {
            return Invalid;
        }
        input = result.text;
        pos = qBound(0, result.cursor, static_cast<int>(input.size()));
        return Acceptable;
    }

private:
    QList<InputFormatter> m_formatters;
    EditValue m_last;
};

} // namespace

// The hints steer an input method such as an on-screen keyboard; they do not stop other characters
// from a hardware keyboard or a paste. Where characters must be refused, the field needs input
// formatters as well.
Qt::InputMethodHints inputMethodHintsFor(KeyboardKind kind)
{
    switch (kind) {
    case KeyboardKind::multiline:
        return Qt::ImhMultiLine;
    case KeyboardKind::number:
        return Qt::ImhDigitsOnly;
    case KeyboardKind::signedDecimal:
        return Qt::ImhFormattedNumbersOnly;
    case KeyboardKind::emailAddress:
        return Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
    case KeyboardKind::name:
        return Qt::ImhNoPredictiveText;
    case KeyboardKind::url:
        return Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase;
    case KeyboardKind::phone:
        return Qt::ImhDialableCharactersOnly;
    case KeyboardKind::text:
        break;
    }
    return Qt::ImhNone;
}

AmountInputFormatter::AmountInputFormatter()
    // Anchored as a whole: a plain "$" would also match before a final line break.
    : regExp(QRegularExpression::anchoredPattern(pattern()))
{
}

// Tests the text one UTF-16 unit at a time, with the pattern anchored, so the argument has to
// match exactly one character, such as [0-9]. The old value plays no part: unwanted characters are
// dropped and the rest of a paste is kept.
InputFormatter allowCharacters(const QString &characterClass)
{
    const QRegularExpression allowed(QRegularExpression::anchoredPattern(characterClass));
    return [allowed](const EditValue &oldValue, const EditValue &newValue) -> EditValue {
        Q_UNUSED(oldValue);
        EditValue kept;
        for (qsizetype i = 0; i < newValue.text.size(); ++i) {
            const QString character = newValue.text.mid(i, 1);
            if (allowed.match(character).hasMatch()) {
                kept.text += character;
                // The cursor moves back by the number of characters dropped before it. For "1a2"
                // with the cursor at 3, the digits "12" remain and the cursor ends at 2.
                if (i < newValue.cursor) {
                    ++kept.cursor;
                }
            }
        }
        return kept;
    };
}

bool AmountInputFormatter::accepts(const QString &text) const
{
    return regExp.match(text).hasMatch();
}

// All or nothing: one wrong character in a paste rejects the whole edit. Returning the old value
// is what makes FormatterValidator see an unchanged text and refuse the edit, so the line edit
// restores its own state.
EditValue AmountInputFormatter::operator()(const EditValue &oldValue, const EditValue &newValue) const
{
    return accepts(newValue.text) ? newValue : oldValue;
}

// Creates exactly one of m_lineEdit and m_plainTextEdit, and the other methods choose their path
// by testing which one exists. The decorator holds label, prefix, editor and suffix; icon and
// error text lie outside it, so the fill and the underline do not reach them. restyle runs last
// because it measures the widgets created before it.
AppTextFormField::AppTextFormField(AppTextFormFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_decorator(new QWidget(this))
{
    // The icon and the input side by side; an error text goes below them (setErrorText).
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto *outer = new QHBoxLayout();
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(kIconGap);
    stack->addLayout(outer);
    // The label and its column are created together, so restyle tests m_icon alone before using
    // both. The stretch below the icon keeps it at the top when a multi-line editor grows.
    if (m_options.showIcon && !m_options.icon.isNull()) {
        m_iconColumn = new QVBoxLayout();
        m_iconColumn->setContentsMargins(0, 0, 0, 0);
        m_iconColumn->setSpacing(0);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("fieldIcon"));
        m_icon->setAlignment(Qt::AlignCenter);
        m_iconColumn->addWidget(m_icon);
        m_iconColumn->addStretch(1);
        outer->addLayout(m_iconColumn);
    }
    outer->addWidget(m_decorator, 1);

    const bool filled = m_options.look.fill.alpha() > 0;
    auto *column = new QVBoxLayout(m_decorator);
    // The bottom margin reserves room for the thicker of the two underlines, so gaining the focus
    // does not shift the text: widths of 1 and 5 px reserve 7 px in both states.
    column->setContentsMargins(filled ? kFilledPaddingX : 0,
                               filled ? kFilledPaddingTop : 0,
                               filled ? kFilledPaddingX : 0,
                               qMax(m_options.look.lineWidth, m_options.look.focusedLineWidth) + 2);
    column->setSpacing(kLabelGap);
    if (!m_options.label.isEmpty()) {
        m_label = new QLabel(m_options.label, m_decorator);
        m_label->setObjectName(QStringLiteral("fieldLabel"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        // The editors keep their text 2 px from their left edge; the label lines up with it.
        m_label->setContentsMargins(2, 0, 0, 0);
        column->addWidget(m_label);
    }
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (m_options.prefix != nullptr) {
        // The decorator becomes the parent of the prefix, and further down of the suffix, so the
        // field deletes both. Callers may hand them over without a parent.
        m_options.prefix->setParent(m_decorator);
        m_options.prefix->setContentsMargins(2, 0, 0, 0);
        row->addWidget(m_options.prefix);
    }

    // An obscured field has one line whatever maxLines says, because hiding the input relies on
    // the line edit's password mode. Without a maxLines value the field is multi-line.
    const bool oneLine = m_options.obscure || (m_options.maxLines.has_value() && *m_options.maxLines == 1);
    const Qt::InputMethodHints hints = inputMethodHintsFor(m_options.keyboardKind);
    if (oneLine) {
        m_lineEdit = new QLineEdit(m_decorator);
        m_lineEdit->setObjectName(QStringLiteral("fieldEditor"));
        // The first text is set before the validator and the connections exist, so it is taken as
        // given, without formatting, and reports no change.
        m_lineEdit->setText(m_options.text);
        m_fullText = m_options.text;
        m_lineEdit->setEchoMode(m_options.obscure ? QLineEdit::Password : QLineEdit::Normal);
        m_lineEdit->setReadOnly(m_options.readOnly);
        m_lineEdit->setInputMethodHints(hints | (m_options.obscure ? Qt::ImhHiddenText : Qt::ImhNone));
        m_lineEdit->setAccessibleName(m_options.label);
        if (!m_options.inputFormatters.isEmpty()) {
            auto *validator = new FormatterValidator(m_options.inputFormatters, m_lineEdit);
            validator->setLast(EditValue{m_options.text, static_cast<int>(m_options.text.size())});
            m_lineEdit->setValidator(validator);
            QLineEdit *line = m_lineEdit;
            // Connected before textChanged is relayed further down. Qt calls slots in the order of
            // their connection, so a listener of the field that sets a new text in response finds
            // the validator already up to date.
            connect(m_lineEdit, &QLineEdit::textChanged, validator, [validator, line](const QString &text) {
                validator->setLast(EditValue{text, line->cursorPosition()});
            });
        }
        // textEdited comes from user input alone, textChanged from setText as well. That is why
        // onChanged stays silent when the program sets the text.
        connect(m_lineEdit, &QLineEdit::textEdited, this, &AppTextFormField::editedByUser);
        connect(m_lineEdit, &QLineEdit::textChanged, this, &AppTextFormField::textChanged);
        connect(m_lineEdit, &QLineEdit::returnPressed, this, [this] {
            if (m_options.onSubmitted) {
                m_options.onSubmitted(m_lineEdit->text());
            }
        });
        row->addWidget(m_lineEdit, 1);
    } else {
        m_plainTextEdit = new QPlainTextEdit(m_decorator);
        m_plainTextEdit->setObjectName(QStringLiteral("fieldEditor"));
        m_plainTextEdit->setPlainText(m_options.text);
        m_plainTextEdit->setReadOnly(m_options.readOnly);
        // Tab moves on to the next field instead of inserting a tab character, as it does in a
        // one-line field.
        m_plainTextEdit->setTabChangesFocus(true);
        m_plainTextEdit->setFrameShape(QFrame::NoFrame);
        m_plainTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_plainTextEdit->setInputMethodHints(hints | Qt::ImhMultiLine);
        m_plainTextEdit->setAccessibleName(m_options.label);
        m_plainTextEdit->document()->setDocumentMargin(2);
        m_plainTextEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_plainTextEdit->installEventFilter(this);
        m_lastPlainValue = EditValue{m_options.text, static_cast<int>(m_options.text.size())};
        // m_settingText marks changes made by the field itself, which must not go through the
        // formatters or be reported as user edits. The height follows in either case.
        connect(m_plainTextEdit, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_settingText) {
                applyPlainTextFormatters();
            }
            updatePlainTextHeight();
        });
        // A change of width wraps the text anew and alters the number of lines without any change
        // of text, so the height has to follow the layout too.
        connect(m_plainTextEdit->document()->documentLayout(),
                &QAbstractTextDocumentLayout::documentSizeChanged,
                this,
                &AppTextFormField::updatePlainTextHeight);
        row->addWidget(m_plainTextEdit, 1);
    }
    editor()->installEventFilter(this);
    setFocusProxy(editor());
    setFocusPolicy(editor()->focusPolicy());

    if (m_options.suffix != nullptr) {
        m_options.suffix->setParent(m_decorator);
        row->addWidget(m_options.suffix, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

// While eliding, the line edit may hold a shortened text such as "abc…xyz"; m_fullText is the real
// value.
QString AppTextFormField::text() const
{
    if (elides()) {
        return m_fullText;
    }
    return m_lineEdit != nullptr ? m_lineEdit->text() : m_plainTextEdit->toPlainText();
}

// Each kind of editor reports the change in its own way. The eliding path blocks the line edit's
// signals and the multi-line path suppresses its own handler, so both emit textChanged here, even
// for an equal text. An ordinary line edit emits through its relayed signal, when the text really
// differs.
void AppTextFormField::setText(const QString &text)
{
    if (elides()) {
        m_fullText = text;
        showElided();
        Q_EMIT textChanged(text);
        return;
    }
    if (m_lineEdit != nullptr) {
        m_lineEdit->setText(text);
        return;
    }
    m_settingText = true;
    m_plainTextEdit->setPlainText(text);
    // Becomes the old value for the next edit; without it the formatters would compare the user's
    // next keystroke with the text from before this call.
    m_lastPlainValue = EditValue{text, static_cast<int>(text.size())};
    m_settingText = false;
    Q_EMIT textChanged(text);
}

// Limited to read-only fields: in an editable one, the user would be changing the shortened text
// instead of the value.
bool AppTextFormField::elides() const
{
    return m_options.elideMiddle && m_options.readOnly && m_lineEdit != nullptr;
}

// Shortens the text in the middle to the width at hand. With the focus the whole text is shown, so
// that it can be selected and copied in full, and it is also shown while there is no usable width
// yet.
void AppTextFormField::showElided()
{
    // The line edit keeps 2 px on either side of its text.
    const int room =
        m_lineEdit->contentsRect().width() - m_lineEdit->textMargins().left() - m_lineEdit->textMargins().right() - 4;
    const QString shown = m_lineEdit->hasFocus() || room <= 0
                              ? m_fullText
                              : m_lineEdit->fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, room);
    if (m_lineEdit->text() != shown) {
        // Shortening is a matter of display, so it must not reach listeners as a change of the
        // value. Moving the cursor to the start keeps the beginning of the text in view.
        const QSignalBlocker quiet(m_lineEdit);
        m_lineEdit->setText(shown);
        m_lineEdit->setCursorPosition(0);
    }
    m_lineEdit->setToolTip(shown != m_fullText && !m_lineEdit->hasFocus() ? m_fullText : QString());
}

// A field built with an empty label has no label widget and gets none here; in that case the new
// label reaches screen readers through the accessible name.
void AppTextFormField::setLabel(const QString &label)
{
    m_options.label = label;
    if (m_label != nullptr) {
        m_label->setText(label);
    }
    editor()->setAccessibleName(label);
}

QWidget *AppTextFormField::editor() const
{
    return m_lineEdit != nullptr ? static_cast<QWidget *>(m_lineEdit) : m_plainTextEdit;
}

// An error outranks the field's own colour, which in turn outranks the theme's text colour. Text,
// label, icon and underline all take their colour from here.
QColor AppTextFormField::color() const
{
    if (!m_errorText.isEmpty()) {
        return errorColor();
    }
    return m_options.color.has_value() && m_options.color->isValid() ? *m_options.color : defaultTextColor();
}

// A look without a line still gets 1 px while an error is set and the focus is elsewhere, so that
// the error shows on the input itself. With the focus, the focused width applies unchanged.
int AppTextFormField::currentLineWidth() const
{
    if (editor()->hasFocus()) {
        return m_options.look.focusedLineWidth;
    }
    return m_errorText.isEmpty() ? m_options.look.lineWidth : qMax(1, m_options.look.lineWidth);
}

// The error label is created with the first error and afterwards hidden rather than deleted, so an
// empty text clears the error and gives its space back.
void AppTextFormField::setErrorText(const QString &text)
{
    if (text == m_errorText) {
        return;
    }
    m_errorText = text;
    if (m_error == nullptr && !text.isEmpty()) {
        m_error = new QLabel(this);
        m_error->setObjectName(QStringLiteral("fieldError"));
        m_error->setTextFormat(Qt::PlainText);
        m_error->setWordWrap(true);
        m_error->setContentsMargins(2, 0, 0, 0);
        // The cast relies on the constructor giving the field a QVBoxLayout as its outermost
        // layout; a different layout there has to change this line too.
        static_cast<QVBoxLayout *>(layout())->addWidget(m_error);
    }
    if (m_error != nullptr) {
        m_error->setText(text);
        m_error->setVisible(!text.isEmpty());
    }
    // Screen readers hear what is wrong with the field.
    editor()->setAccessibleDescription(text);
    restyle();
}

// Derives every colour and size again from color(), fontScale() and iconScale(), so it can run at
// any time after construction and as often as needed. The steps build on each other: the icon is
// measured against the styled editor and label, and the error text is indented by the finished
// icon's width.
void AppTextFormField::restyle()
{
    const QColor c = color();
    const TextStyle textStyle{c, 13 * fontScale(), 400};
    const QString selection = cssRgba(withAlpha(c, 64));
    if (m_lineEdit != nullptr) {
        m_lineEdit->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none;"
                                                 " border-radius: 0; padding: 4px 0; selection-background-color: %2;"
                                                 " selection-color: %3; }")
                                      .arg(textStyle.css(), selection, cssRgba(c)));
    } else {
        m_plainTextEdit->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 background: transparent; border: none;"
                                                      " border-radius: 0; padding: 0; selection-background-color: %2;"
                                                      " selection-color: %3; }")
                                           .arg(textStyle.css(), selection, cssRgba(c)));
        updatePlainTextHeight();
    }
    if (m_label != nullptr) {
        // The caller's label style contributes what is left after colour and size, which are
        // replaced so that the label follows the error state and the font scale.
        TextStyle labelStyle = m_options.labelStyle.value_or(textStyleBody());
        labelStyle.color = c;
        labelStyle.size = 13 * fontScale();
        m_label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(labelStyle.css()));
    }
    if (m_icon != nullptr) {
        const int size = qRound(24 * iconScale());
        m_icon->setPixmap(iconPixmap(m_options.icon, c, size));
        // As high as one line of text: a multi-line editor's size hint is that of a whole page.
        const int lineHeight = m_lineEdit != nullptr
                                   ? m_lineEdit->sizeHint().height()
                                   : QFontMetrics(m_plainTextEdit->document()->defaultFont()).lineSpacing()
                                         + qRound(2 * m_plainTextEdit->document()->documentMargin()) + 2;
        // The pixmap is centred in a label as high as one text line, which puts it level with that
        // line. An icon larger than the line keeps its full height instead of being cut off.
        m_icon->setFixedSize(size, qMax(size, lineHeight));
        // Level with the first line of the text, below the label.
        const int top = m_decorator->layout()->contentsMargins().top()
                        + (m_label != nullptr ? m_label->sizeHint().height() + kLabelGap : 0);
        m_iconColumn->setContentsMargins(0, top, 0, 0);
    }
    if (m_error != nullptr) {
        // Lined up with the text, under the input rather than under the icon.
        const int indent = m_icon != nullptr ? m_icon->width() + kIconGap : 0;
        // With an icon 24 px wide the text starts at 24 + 16 + 2 = 42 px; the last 2 px match the
        // inset the editors give their own text.
        m_error->setContentsMargins(indent + 2, 0, 0, 0);
        const TextStyle errorStyle{errorColor(), 12 * fontScale(), 400};
        m_error->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(errorStyle.css()));
    }
    update();
    Q_EMIT restyled();
}

void AppTextFormField::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect box = decoratorRect();
    if (m_options.look.fill.alpha() > 0) {
        // Filled inputs have rounded top corners, as the line closes them at the bottom.
        QPainterPath path;
        const QRectF r(box);
        const qreal radius = 4;
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + radius);
        path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
        path.lineTo(r.right() + 1 - radius, r.top());
        path.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + radius);
        path.lineTo(r.right() + 1, r.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, m_options.look.fill);
    }
    const int line = currentLineWidth();
    if (line > 0) {
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a box with rows
        // 0 to 29, a 2 px line starts at 28 and fills rows 28 and 29.
        painter.fillRect(QRect(box.left(), box.bottom() + 1 - line, box.width(), line), color());
    }
}

void AppTextFormField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &AppTextFormField::restyle);
}

// Watches the editor for what the field itself is not told: focus, size and font changes, and
// Ctrl+Enter in a multi-line field.
bool AppTextFormField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor()) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (elides()) {
                showElided();
            }
            // The underline's width depends on the editor's focus but is painted by the field,
            // which has to be told to repaint.
            update();
            break;
        case QEvent::Resize:
            if (elides()) {
                showElided();
            }
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Show:
            if (elides()) {
                showElided();
            }
            // The style sheet sets the editor's font after construction; the line height follows it.
            QTimer::singleShot(0, this, &AppTextFormField::updatePlainTextHeight);
            break;
        case QEvent::KeyPress:
            if (m_plainTextEdit != nullptr) {
                auto *key = static_cast<QKeyEvent *>(event);
                const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
                // Plain Enter stays with the multi-line editor for a new line, so submitting needs
                // Ctrl. Returning true keeps the key from the editor, even when there is no
                // onSubmitted. One-line fields submit through returnPressed instead.
                if (enter && (key->modifiers() & Qt::ControlModifier)) {
                    if (m_options.onSubmitted) {
                        m_options.onSubmitted(text());
                    }
                    return true;
                }
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AppTextFormField::editedByUser(const QString &text)
{
    if (m_options.onChanged) {
        m_options.onChanged(text);
    }
}

// Runs after the editor has already taken the change, since a plain text edit has no validator. If
// the last text was "12" and "12a" is formatted back to "12", the text is put back and nothing is
// reported, because the result equals the last value.
void AppTextFormField::applyPlainTextFormatters()
{
    const QString current = m_plainTextEdit->toPlainText();
    EditValue value{current, m_plainTextEdit->textCursor().position()};
    if (!m_options.inputFormatters.isEmpty()) {
        value = runFormatters(m_options.inputFormatters, m_lastPlainValue, value);
        if (value.text != current) {
            // setPlainText emits textChanged at once, which would lead straight back into this
            // method; the flag stops that. The call also puts the cursor at the start, so the
            // formatter's cursor is set again afterwards, kept within the text.
            m_settingText = true;
            m_plainTextEdit->setPlainText(value.text);
            QTextCursor cursor = m_plainTextEdit->textCursor();
            cursor.setPosition(qBound(0, value.cursor, static_cast<int>(value.text.size())));
            m_plainTextEdit->setTextCursor(cursor);
            m_settingText = false;
        }
    }
    const bool changed = value.text != m_lastPlainValue.text;
    // Stored before anyone is told. A listener may call setText, which stores a newer value that
    // must not be overwritten on return.
    m_lastPlainValue = value;
    if (changed) {
        Q_EMIT textChanged(value.text);
        editedByUser(value.text);
    }
}

// Fixes the editor's height to its number of lines, kept between minLines and maxLines. With
// limits of 2 and 5, one line of text gives a height of 2 lines, and seven lines give 5 and a
// scroll bar. One-line fields return at once, as the event filter calls this for them too.
void AppTextFormField::updatePlainTextHeight()
{
    if (m_plainTextEdit == nullptr) {
        return;
    }
    // Limits that contradict each other are settled in favour of the minimum: at least 1 line, and
    // a maximum below minLines is raised to it. A missing maxLines lets the field grow without a
    // limit.
    const int minLines = qMax(1, m_options.minLines.value_or(1));
    const int maxLines = qMax(minLines, m_options.maxLines.value_or(std::numeric_limits<int>::max()));
    // For a plain text edit the layout reports the document's height in lines, wrapped ones
    // included, not in pixels. It is turned into pixels below by the line spacing.
    const int lines = qBound(
        minLines, static_cast<int>(m_plainTextEdit->document()->documentLayout()->documentSize().height()), maxLines);
    const QFontMetrics metrics(m_plainTextEdit->document()->defaultFont());
    const int margins = qRound(2 * m_plainTextEdit->document()->documentMargin()) + 2 * m_plainTextEdit->frameWidth()
                        + m_plainTextEdit->contentsMargins().top() + m_plainTextEdit->contentsMargins().bottom();
    const int contentLines = static_cast<int>(m_plainTextEdit->document()->documentLayout()->documentSize().height());
    // Only a field at its line limit scrolls; below it the field grows instead.
    m_plainTextEdit->setVerticalScrollBarPolicy(contentLines > maxLines ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
    const int height = lines * metrics.lineSpacing() + margins + 2;
    // Setting the height triggers a new layout, which can lead back here through
    // documentSizeChanged, so an unchanged height is left alone.
    if (m_plainTextEdit->height() != height || m_plainTextEdit->minimumHeight() != height) {
        m_plainTextEdit->setFixedHeight(height);
    }
}

QRect AppTextFormField::decoratorRect() const
{
    return m_decorator->geometry();
}

// The currency label starts without a parent and passes to the inner field as its prefix. One line
// is required here: the amount formatter then works as a validator, and lineEdit() has an editor
// to return.
CashAmountField::CashAmountField(CashAmountFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_color(options.color)
    , m_currency(new QLabel(options.currency))
{
    m_currency->setObjectName(QStringLiteral("currency"));
    m_currency->setTextFormat(Qt::PlainText);
    m_currency->setMinimumWidth(20);
    m_currency->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    AppTextFormFieldOptions field;
    field.label = options.label;
    field.text = options.text;
    field.keyboardKind = KeyboardKind::signedDecimal;
    field.obscure = false;
    field.onChanged = std::move(options.onChanged);
    field.onSubmitted = std::move(options.onSubmitted);
    field.minLines = 1;
    field.maxLines = 1;
    field.labelStyle = options.labelStyle;
    field.icon = options.icon;
    field.showIcon = options.showIcon;
    field.color = m_color;
    field.inputFormatters << InputFormatter(AmountInputFormatter());
    field.prefix = m_currency;
    m_field = new AppTextFormField(std::move(field), this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The inner field has already styled itself in its constructor, before this connection
    // existed, so the currency is styled once by hand below. Later changes of the scale arrive
    // through the signal.
    connect(m_field, &AppTextFormField::restyled, this, &CashAmountField::restyleCurrency);
    restyleCurrency();
}

QString CashAmountField::text() const
{
    return m_field->text();
}

void CashAmountField::setText(const QString &text)
{
    m_field->setText(text);
}

QLineEdit *CashAmountField::lineEdit() const
{
    return m_field->lineEdit();
}

// Uses the colour given at construction rather than the field's current one, so the currency keeps
// its colour while an error recolours the amount.
void CashAmountField::restyleCurrency()
{
    const TextStyle style{m_color, 13 * fontScale(), 400};
    m_currency->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
}

// A search starts from the button or from a double click in the input, both through m_onSearch.
// Enter goes to onSubmitted instead. The event filter needs the line edit, so maxLines must stay
// 1.
SearchField::SearchField(SearchFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_onSearch(std::move(options.onSearch))
{
    AppTextFormFieldOptions field;
    field.label = options.label;
    field.text = options.text;
    field.keyboardKind = KeyboardKind::text;
    field.onSubmitted = std::move(options.onSubmitted);
    field.minLines = 1;
    field.maxLines = 1;
    field.labelStyle = options.labelStyle;
    field.color = options.color;
    m_field = new AppTextFormField(std::move(field), this);
    m_field->lineEdit()->installEventFilter(this);

    // Asking the finished field gives the colour actually in use, including the theme's text
    // colour when the options name none.
    const QColor c = m_field->color();
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("searchButton"));
    m_button->setIcon(materialIcon(u"search", c, 20));
    m_button->setIconSize(QSize(20, 20));
    m_button->setFixedSize(30, 30);
    m_button->setAutoRaise(true);
    m_button->setCursor(Qt::PointingHandCursor);
    retranslate();
    // The three states have equal weight in a style sheet, so the later rule wins: pressed over
    // focus, focus over hover. Keep this order.
    m_button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; border-radius: 15px;"
                       " background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:focus { background: %2; }"
                       "QToolButton:pressed { background: %3; }")
            .arg(cssRgba(withAlpha(kButtonAmber, 150)), cssRgba(withAlpha(kButtonAmber, 110)), cssRgba(kButtonAmber)));
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_onSearch) {
            m_onSearch();
        }
    });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    setFocusProxy(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SearchField::text() const
{
    return m_field->text();
}

void SearchField::setText(const QString &text)
{
    m_field->setText(text);
}

void SearchField::retranslate()
{
    const QString search = AppState::instance().texts.searchGeneral;
    m_button->setToolTip(search);
    m_button->setAccessibleName(search);
}

void SearchField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// The double click is noticed but not consumed, so the line edit still selects the word under the
// cursor.
bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field->lineEdit() && event->type() == QEvent::MouseButtonDblClick && m_onSearch) {
        m_onSearch();
    }
    return QWidget::eventFilter(watched, event);
}

// The help button starts without a parent and passes to the inner field as its suffix. It has to
// be set up first, because the field lays out its suffix while it is being constructed.
HelpTextField::HelpTextField(HelpTextFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_label(options.label)
    , m_helpText(options.helpText)
    , m_help(new QToolButton())
{
    const QColor c = options.color.isValid() ? options.color : defaultTextColor();
    const int size = qRound(24 * iconScale());
    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setIcon(materialIcon(u"help_outline", c, size));
    m_help->setIconSize(QSize(size, size));
    m_help->setAutoRaise(true);
    m_help->setCursor(Qt::PointingHandCursor);
    retranslate();
    // Half of this extent is the corner radius, which makes the background round: a 24 px icon
    // gives 32 px and a radius of 16.
    const int extent = size + 8;
    m_help->setFixedSize(extent, extent);
    m_help->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                                         " background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:focus { background: %3; }"
                                         "QToolButton:pressed { background: %4; }")
                              .arg(extent / 2)
                              .arg(cssRgba(withAlpha(c, 20)), cssRgba(withAlpha(c, 36)), cssRgba(withAlpha(c, 52))));

    AppTextFormFieldOptions field;
    field.label = options.label;
    field.text = options.text;
    field.keyboardKind = options.keyboardKind;
    field.onSubmitted = std::move(options.onSubmitted);
    field.minLines = 1;
    field.maxLines = 1;
    field.labelStyle = TextStyle{c, 13 * fontScale(), 400};
    field.color = c;
    field.inputFormatters = std::move(options.inputFormatters);
    field.suffix = m_help;
    field.look = UnderlineLook{1, 5, options.background};
    m_field = new AppTextFormField(std::move(field), this);

    // Label and help text are read at the moment of the click, so the dialog shows what setLabel
    // stored last. The continuation is empty because nothing depends on the dialog being closed.
    connect(m_help, &QToolButton::clicked, this, [this] {
        QCoro::connect(showInfoDialog(this, m_helpText, m_label), this, [] {});
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HelpTextField::setLabel(const QString &label, const QString &helpText)
{
    m_label = label;
    m_helpText = helpText;
    m_field->setLabel(label);
}

void HelpTextField::retranslate()
{
    const QString help = AppState::instance().texts.help;
    m_help->setToolTip(help);
    m_help->setAccessibleName(help);
}

void HelpTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

QString HelpTextField::text() const
{
    return m_field->text();
}

void HelpTextField::setText(const QString &text)
{
    m_field->setText(text);
}

// m_value is what the caller passed and m_selected what is shown; they differ once the user
// chooses or when the value is not in the list. Then the first member is shown, or nothing for an
// empty list, and onChanged is not called for that fallback.
CrewMemberPicker::CrewMemberPicker(QList<CrewData> items,
                                   std::optional<CrewData> value,
                                   std::function<void(const CrewData &)> onChanged,
                                   QWidget *parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_value(std::move(value))
    , m_onChanged(std::move(onChanged))
    , m_dropdown(new MenuDropdown(this))
{
    if (m_value.has_value() && m_items.contains(*m_value)) {
        m_selected = m_value;
    } else if (!m_items.isEmpty()) {
        m_selected = m_items.constFirst();
    }
    m_dropdown->setDropdownWidth(kWidth);
    m_dropdown->setOnChanged([this](const QVariant &id) {
        choose(id);
    });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dropdown);
    setFocusProxy(m_dropdown);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    showSelection();
}

// Replaces the list without losing the user's choice. With value A passed before and B chosen
// since, the same value A and a list of A and B keep B; a list of A and C shows A, its first
// member. A new value found in the list replaces the choice. onChanged is not called.
void CrewMemberPicker::setCrew(QList<CrewData> items, std::optional<CrewData> value)
{
    // Compared before m_value is overwritten below; this tells a mere refresh of the list from a
    // new value set by the caller.
    const bool sameValue = value == m_value;
    m_items = std::move(items);
    m_value = std::move(value);
    const bool selectedKept = m_selected.has_value() && m_items.contains(*m_selected);
    if (sameValue) {
        if (m_selected.has_value() && !selectedKept) {
            m_selected = m_items.isEmpty() ? std::nullopt : std::optional<CrewData>(m_items.constFirst());
        }
    } else if (m_value.has_value() && m_items.contains(*m_value)) {
        m_selected = m_value;
    } else if (m_items.isEmpty()) {
        m_selected.reset();
    } else if (!selectedKept) {
        m_selected = m_items.constFirst();
    }
    showSelection();
}

QString CrewMemberPicker::label() const
{
    return m_dropdown->label();
}

// An id that matches no member is ignored. Selection and drop-down are brought up to date before
// the callback, so a caller that asks for the label there gets the new one.
void CrewMemberPicker::choose(const QVariant &id)
{
    const QString chosen = id.toString();
    for (const CrewData &member : std::as_const(m_items)) {
        if (member.id == chosen) {
            m_selected = member;
            showSelection();
            if (m_onChanged) {
                m_onChanged(member);
            }
            return;
        }
    }
}

// Rebuilds the entries from m_items and then sets the value, so that the selected id refers to the
// new list. An invalid QVariant stands for no selection.
void CrewMemberPicker::showSelection()
{
    QList<MenuDropdownItem> entries;
    for (const CrewData &member : std::as_const(m_items)) {
        entries << MenuDropdownItem{member.id, member.name};
    }
    m_dropdown->setItems(std::move(entries));
    m_dropdown->setValue(m_selected.has_value() ? QVariant(m_selected->id) : QVariant());
}

} // namespace velmar
