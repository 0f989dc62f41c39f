/*
 * Draws a labelled one-line input on a rounded, coloured fill, with a help button that opens an
 * explanation in a dialog. Text the user enters passes through the optional per-character filter
 * inside the line edit and then reaches the onChanged callback. The options struct is kept for the
 * widget's lifetime and is the shared state: the setters write to it, while painting, styling and
 * the help click read from it. Colours and scaled sizes are baked into style sheets and the icon,
 * so restyle() has to run again after the theme or a scale changes.
 */
#include "app/widgets/labelled_help_field.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCoroTask>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kHelpFieldRadius = 6;
constexpr int kHelpFieldPaddingX = 12;
constexpr int kHelpFieldPaddingTop = 6;
// The line under the input: thin at rest, thick while the input has the keyboard focus.
constexpr int kHelpFieldLine = 1;
constexpr int kHelpFieldFocusLine = 3;
constexpr int kHelpButtonIcon = 22;

} // namespace

// The pattern is anchored at both ends and tested against one character at a time, so it has to
// describe a single character: "[0-9]" works, while "[0-9]{2}" would drop everything.
CharacterFilterValidator::CharacterFilterValidator(QRegularExpression allowed, QObject *parent)
    : QValidator(parent)
    , m_allowed(QRegularExpression::anchoredPattern(allowed.pattern()), allowed.patternOptions())
{
}

// Returns the allowed characters in their old order. A non-null `cursor` is moved back by the
// number of dropped code units before it: with "[0-9]", "1a2b" and cursor 3 give "12" and cursor
// 2, since only the "a" lies before the cursor.
QString CharacterFilterValidator::filtered(const QString &text, int *cursor) const
{
    QString kept;
    kept.reserve(text.size());
    int dropped = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is tested as one character; split in halves, a character outside the
        // BMP could not match as a whole. An unpaired surrogate counts as length 1.
        const qsizetype length =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(i, length);
        if (m_allowed.match(character).hasMatch()) {
            kept += character;
        } else if (cursor != nullptr && i < *cursor) {
            // A cursor in the middle of a dropped pair counts only the half before it.
            dropped += int(qMin<qsizetype>(length, *cursor - i));
        }
        i += length;
    }
    if (cursor != nullptr) {
        *cursor = qBound(0, *cursor - dropped, int(kept.size()));
    }
    return kept;
}

// Every input ends up Acceptable, the empty text included, so the validator never blocks Enter in
// the line edit.
QValidator::State CharacterFilterValidator::validate(QString &input, int &pos) const
{
    // Dropping rather than refusing: a paste keeps its allowed characters.
    input = filtered(input, &pos);
    return Acceptable;
}

LabelledHelpField::LabelledHelpField(LabelledHelpFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_label(new QLabel(m_options.label, this))
    , m_edit(new QLineEdit(this))
    , m_help(new QToolButton(this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kHelpFieldPaddingX, kHelpFieldPaddingTop, 4, kHelpFieldFocusLine + 2);
    column->setSpacing(0);

    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    // The input keeps its text 2 px from its left edge; the label lines up with it.
    m_label->setContentsMargins(2, 0, 0, 0);
    column->addWidget(m_label);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit->setObjectName(QStringLiteral("fieldEditor"));
    m_edit->setFrame(false);
    m_edit->setInputMethodHints(inputMethodHintsFor(m_options.keyboardKind));
    // The validator goes in before the first setText(), so the starting text is filtered too.
    if (m_options.inputFilter) {
        m_edit->setValidator(new CharacterFilterValidator(*m_options.inputFilter, m_edit));
    }
    setText(m_options.text);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);

    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setAutoRaise(true);
    m_help->setCursor(Qt::PointingHandCursor);
    m_help->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_help, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // textEdited, unlike textChanged, is not emitted by setText(), so the callback hears only the
    // user's edits.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_options.onChanged) {
            m_options.onChanged(text);
        }
    });
    // The label and explanation are read at the click, so the dialog shows what setLabel() stored
    // last. The dialog runs as a coroutine task and the click handler returns without waiting for
    // it; nothing is done with its end.
    connect(m_help, &QToolButton::clicked, this, [this] {
        QCoro::connect(showInfoDialog(this, m_options.explanation, m_options.label), this, [] {});
    });

    setFocusProxy(m_edit);
    setFocusPolicy(m_edit->focusPolicy());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLabel(m_options.label, m_options.explanation);
    retranslate();
    restyle();
}

QString LabelledHelpField::text() const
{
    return m_edit->text();
}

void LabelledHelpField::setText(const QString &text)
{
    m_edit->setText(text);
    // A long text shows its beginning.
    m_edit->setCursorPosition(0);
}

// The texts are stored as well as shown, because the help dialog takes them from the options. The
// button gets the label as its description, which tells a screen reader which field the help
// belongs to.
void LabelledHelpField::setLabel(const QString &label, const QString &explanation)
{
    m_options.label = label;
    m_options.explanation = explanation;
    m_label->setText(label);
    m_edit->setAccessibleName(label);
    m_edit->setAccessibleDescription(explanation);
    m_help->setAccessibleDescription(label);
}

void LabelledHelpField::setColors(const QColor &fill, const QColor &color)
{
    m_options.fill = fill;
    m_options.color = color;
    restyle();
}

// An invalid colour means "follow the theme"; it is looked up on each call rather than stored.
QColor LabelledHelpField::color() const
{
    return m_options.color.isValid() ? m_options.color : themeTextColor();
}

void LabelledHelpField::restyle()
{
    const QColor c = color();
    const int textSize = qRound(15 * fontScale());
    const int labelSize = qRound(12 * fontScale());
    m_edit->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; font-size: %2px; background: transparent; border: none;"
                       " padding: 3px 0; selection-background-color: %3; selection-color: %1; }")
            .arg(cssRgba(c))
            .arg(textSize)
            .arg(cssRgba(withAlpha(c, 70))));
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; background: transparent; }")
                               .arg(cssRgba(c))
                               .arg(labelSize));
    const int icon = qRound(kHelpButtonIcon * iconScale());
    // 5 px of room on each side of the icon. With an icon of 22 px the button is 32 px wide, and
    // the radius of half that, 16 px, makes its background a circle.
    const int extent = icon + 10;
    m_help->setIcon(materialIcon(u"help_outline", c, icon));
    m_help->setIconSize(QSize(icon, icon));
    m_help->setFixedSize(extent, extent);
    m_help->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                                         " background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:focus { background: %3; border: 2px solid %4; }"
                                         "QToolButton:pressed { background: %3; }")
                              .arg(extent / 2)
                              .arg(cssRgba(withAlpha(c, 28)), cssRgba(withAlpha(c, 50)), cssRgba(c)));
    update();
}

// Refreshes only the button's own texts. The label and explanation belong to the caller, who
// replaces them through setLabel().
void LabelledHelpField::retranslate()
{
    const QString help = AppState::instance().texts.help;
    m_help->setToolTip(help);
    m_help->setAccessibleName(help);
}

void LabelledHelpField::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kHelpFieldRadius, kHelpFieldRadius);
    // The clip makes both the fill and the line follow the rounded corners.
    painter.setClipPath(shape);
    if (m_options.fill.isValid()) {
        painter.fillRect(rect(), m_options.fill);
    }
    const bool focused = m_edit->hasFocus();
    const int line = focused ? kHelpFieldFocusLine : kHelpFieldLine;
    // The line grows upwards from the bottom edge: in a field 50 px high it covers row 49 at rest
    // and rows 47 to 49 with focus. At rest it is also paler.
    painter.fillRect(QRect(0, height() - line, width(), line), focused ? color() : withAlpha(color(), 120));
}

void LabelledHelpField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

bool LabelledHelpField::eventFilter(QObject *watched, QEvent *event)
{
    // The line is painted by this widget but depends on the editor's focus, so a focus change has
    // to request a repaint here. The event is only observed and still reaches the editor.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar
