#include "provisioning/inline_editable_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>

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
    Q_UNUSED(keyboardKind);
    m_stack->addWidget(m_label);
    m_stack->addWidget(m_edit);
}

void InlineEditableText::setText(const QString &text)
{
    m_text = text;
    m_label->setText(text);
}

QString InlineEditableText::text() const
{
    return m_text;
}

void InlineEditableText::setStyle(const TextStyle &style, const QColor &cursorColor)
{
    m_style = style;
    m_cursorColor = cursorColor;
}

void InlineEditableText::startEditing() {}

bool InlineEditableText::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

void InlineEditableText::finishEditing() {}

void InlineEditableText::applyStyle() {}

} // namespace velmar
