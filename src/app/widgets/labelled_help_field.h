#pragma once

#include "app/widgets/input_widgets.h"

#include <QColor>
#include <QRegularExpression>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace velmar
{

// Keeps of every edit only the characters that `allowed` matches (a character class such as "[0-9.,]",
// tested against one character at a time; a surrogate pair counts as one character). The rest of an edit
// stays: a pasted "1a2" enters as "12", a typed letter leaves the text as it was. The cursor stays behind the
// last kept character it stood behind.
class CharacterFilterValidator : public QValidator
{
public:
    explicit CharacterFilterValidator(QRegularExpression allowed, QObject *parent = nullptr);

    // `text` without the characters the class does not match; `cursor`, when given, moves left by the
    // number of characters dropped before it.
    [[nodiscard]] QString filtered(const QString &text, int *cursor = nullptr) const;

    State validate(QString &input, int &pos) const override;

private:
    QRegularExpression m_allowed;
};

struct LabelledHelpFieldOptions {
    QString label;
    QString explanation; // shown by the help button, with the label as title
    QString text;        // the text the field starts with
    QColor fill;         // the field's background; invalid: transparent
    QColor color;        // label, text, cursor, line and help icon; invalid: the theme's text colour
    KeyboardKind keyboardKind = KeyboardKind::text;
    // Called on every change the user makes (typing, pasting, deleting), not on setText().
    std::function<void(const QString &)> onChanged;
    // A character class; every typed or pasted character it does not match is dropped. None: any text.
    std::optional<QRegularExpression> inputFilter;
};

// A one-line input on a filled, rounded ground: the label above the text, a help button after it that
// shows the explanation in an information dialog titled with the label, and a line under it that thickens
// while the input has the keyboard focus. The owner re-sets label, explanation and colours after language
// and theme changes.
class LabelledHelpField : public QWidget
{
    Q_OBJECT

public:
    explicit LabelledHelpField(LabelledHelpFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    // Replaces the text without calling onChanged; the input filter applies to it as well.
    void setText(const QString &text);

    [[nodiscard]] QString label() const { return m_options.label; }

    [[nodiscard]] QString explanation() const { return m_options.explanation; }

    void setLabel(const QString &label, const QString &explanation);
    void setColors(const QColor &fill, const QColor &color);

    [[nodiscard]] QLineEdit *lineEdit() const { return m_edit; }

    [[nodiscard]] QLabel *labelWidget() const { return m_label; }

    [[nodiscard]] QToolButton *helpButton() const { return m_help; }

    // The colour in use for label, text and line.
    [[nodiscard]] QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();
    void retranslate();

    LabelledHelpFieldOptions m_options;
    QLabel *m_label;
    QLineEdit *m_edit;
    QToolButton *m_help;
};

} // namespace velmar
