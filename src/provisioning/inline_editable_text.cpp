#include "provisioning/inline_editable_text.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace velmar
{

InlineEditableText::InlineEditableText(QString text,
                                       std::function<void(const QString &)> onChanged,
                                       TextStyle style,
                                       QColor cursorColor,
                                       KeyboardKind keyboardKind,
                                       QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_onChanged(std::move(onChanged))
    , m_style(std::move(style))
    , m_cursorColor(std::move(cursorColor))
    , m_stack(new QStackedLayout(this))
    , m_label(new QLabel(m_text, this))
    , m_edit(new QLineEdit(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_label->setObjectName(QStringLiteral("inlineText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setCursor(Qt::PointingHandCursor);
    m_label->installEventFilter(this);
    m_edit->setObjectName(QStringLiteral("inlineTextEditor"));
    m_edit->setFrame(false);
    m_edit->setTextMargins(0, 0, 0, 0);
    m_edit->setInputMethodHints(inputMethodHintsFor(keyboardKind));
    m_edit->installEventFilter(this);
    m_stack->addWidget(m_label);
    m_stack->addWidget(m_edit);
    m_stack->setCurrentWidget(m_label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::returnPressed, this, &InlineEditableText::finishEditing);
    applyStyle();
}

void InlineEditableText::setText(const QString &text)
{
    // The user's typing wins over the owner's value while an edit runs; the owner's next value after the edit
    // shows again.
    if (m_editing || text == m_text) {
        return;
    }
    m_text = text;
    m_label->setText(text);
}

QString InlineEditableText::text() const
{
    return m_editing ? m_edit->text() : m_text;
}

void InlineEditableText::setStyle(const TextStyle &style, const QColor &cursorColor)
{
    m_style = style;
    m_cursorColor = cursorColor;
    applyStyle();
}

void InlineEditableText::startEditing()
{
    if (m_editing) {
        return;
    }
    m_editing = true;
    m_edit->setText(m_text);
    m_stack->setCurrentWidget(m_edit);
    m_edit->setFocus(Qt::MouseFocusReason);
    m_edit->end(false);
    qApp->installEventFilter(this);
    // A press that opened the edit may still be on its way; the focus goes to the field once it has passed.
    QTimer::singleShot(0, this, [this] {
        if (m_editing && !m_edit->hasFocus()) {
            m_edit->setFocus(Qt::MouseFocusReason);
        }
    });
}

bool InlineEditableText::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && !m_editing) {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
            && m_label->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
            startEditing();
            return true;
        }
    }
    if (watched == m_edit && m_editing && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // A context menu or another window taking the keyboard for a moment does not end the edit.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            QTimer::singleShot(0, this, &InlineEditableText::finishEditing);
        }
    }
    if (m_editing && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // A press anywhere outside the field ends the edit, also on parts of the window that take no focus.
        auto *target = static_cast<QWidget *>(watched);
        if (target != m_edit && !m_edit->isAncestorOf(target) && target->window() == window()) {
            QTimer::singleShot(0, this, &InlineEditableText::finishEditing);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InlineEditableText::finishEditing()
{
    // Enter and the loss of focus that follows it end one edit: only the first of them counts.
    if (!m_editing) {
        return;
    }
    m_editing = false;
    qApp->removeEventFilter(this);
    m_text = m_edit->text();
    m_label->setText(m_text);
    const bool hadFocus = m_edit->hasFocus();
    m_stack->setCurrentWidget(m_label);
    if (hadFocus) {
        m_edit->clearFocus();
    }
    if (m_onChanged) {
        // A copy: the owner may replace this widget's callback or schedule the widget's removal from it.
        const auto onChanged = m_onChanged;
        onChanged(m_text);
    }
}

void InlineEditableText::applyStyle()
{
    m_label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(m_style.css()));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none; padding: 0px; "
                                         "margin: 0px; selection-background-color: %2; }")
                              .arg(m_style.css(), m_cursorColor.name()));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, m_style.color);
    m_edit->setPalette(palette);
    const int lineHeight = QFontMetrics(m_style.font()).height();
    m_label->setMinimumSize(24, lineHeight);
    m_edit->setMinimumHeight(lineHeight);
}

} // namespace velmar
