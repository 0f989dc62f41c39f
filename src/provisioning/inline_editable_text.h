#pragma once

#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace velmar
{

// A short text inside a list row (an entry's name, an amount, a note) that turns into a one-line field in
// the same place when it is tapped. Enter, or the field losing the focus, ends the edit: the field turns back
// into text and `onChanged` is called once with the field's text as typed (not trimmed, also when unchanged).
// The owner shows a new value with setText(); during an edit that value is ignored.
class InlineEditableText : public QWidget
{
    Q_OBJECT

public:
    InlineEditableText(QString text,
                       std::function<void(const QString &)> onChanged,
                       TextStyle style,
                       QColor cursorColor,
                       KeyboardKind keyboardKind = KeyboardKind::text,
                       QWidget *parent = nullptr);

    // The owner's new value: shown at once when no edit is in progress, ignored during an edit.
    void setText(const QString &text);
    // The text shown (or, during an edit, the field's text).
    [[nodiscard]] QString text() const;
    // The owner's restyle (theme or font change).
    void setStyle(const TextStyle &style, const QColor &cursorColor);

    [[nodiscard]] bool isEditing() const { return m_editing; }

    // Starts an edit as a tap does: the field appears with the shown text and takes the focus.
    void startEditing();
    // Ends a running edit as Enter does, reporting it at once; nothing when no edit runs.
    void finishEditing();

    // The plain text (tappable) and the field of an edit.
    [[nodiscard]] QLabel *label() const { return m_label; }

    [[nodiscard]] QLineEdit *lineEdit() const { return m_edit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyStyle();

    QString m_text;
    std::function<void(const QString &)> m_onChanged;
    TextStyle m_style;
    QColor m_cursorColor;
    QStackedLayout *m_stack;
    QLabel *m_label;
    QLineEdit *m_edit;
    bool m_editing = false;
};

} // namespace velmar
