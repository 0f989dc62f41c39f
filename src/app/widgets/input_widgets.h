#pragma once

#include "app/ui_scale.h"
#include "cruises/crew_data.h"

#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class MenuDropdown;

// The kind of text a field expects; it sets the input-method hints (a desktop keyboard ignores most).
enum class KeyboardKind { text, multiline, number, signedDecimal, emailAddress, name, url, phone };

// The input-method hints of a keyboard kind.
[[nodiscard]] Qt::InputMethodHints inputMethodHintsFor(KeyboardKind kind);

// The text of a field and its cursor position, before or after one change.
struct EditValue {
    QString text;
    int cursor = 0;

    bool operator==(const EditValue &) const = default;
};

// An edit filter, applied to every change of a field's text with the value before and after the change: it
// returns the value to keep, that is the new value, an adjusted one, or the old value to undo the change.
using InputFormatter = std::function<EditValue(const EditValue &oldValue, const EditValue &newValue)>;

// Lets a change through only when the whole new text is an amount: an optional sign, digits, and at most
// one decimal point or comma with at most two digits after it. Otherwise the change is undone.
class AmountInputFormatter
{
public:
    AmountInputFormatter();

    // The pattern every accepted text matches, anchored at both ends.
    static QString pattern() { return QStringLiteral("^[+\\-]?\\d*([.,]?\\d{0,2})$"); }

    [[nodiscard]] bool accepts(const QString &text) const;
    EditValue operator()(const EditValue &oldValue, const EditValue &newValue) const;

    QRegularExpression regExp;
};

// An edit filter that keeps only the characters matching `characterClass` (one character's pattern, such as
// "[0-9.,-]"): the others are taken out of the new text (typed or pasted alike) and the cursor keeps its
// place among the characters that stay.
[[nodiscard]] InputFormatter allowCharacters(const QString &characterClass);

// An icon of one of the two icon fonts; drawn in the field's colour.
struct InputIcon {
    enum class Font { material, mdi };

    QString name;
    Font font = Font::material;

    [[nodiscard]] bool isNull() const { return name.isEmpty(); }
};

// The line under an input and its fill. The standard look has no line without focus and a 2 px line with
// focus, on a transparent fill.
struct UnderlineLook {
    int lineWidth = 0;
    int focusedLineWidth = 2;
    QColor fill = QColor(Qt::transparent);
};

struct AppTextFormFieldOptions {
    QString label;
    QString text; // the text the field starts with
    KeyboardKind keyboardKind = KeyboardKind::text;
    bool obscure = false; // hides the text (passwords); one-line fields only
    // Called on every change the user makes (not on setText()).
    std::function<void(const QString &)> onChanged;
    // Called when the user confirms the input: Enter in a one-line field, Ctrl+Enter in a multi-line one.
    std::function<void(const QString &)> onSubmitted;
    // Line limits. A field with maxLines 1 is a one-line input; any other field is multi-line and grows
    // with its text from minLines (default 1) to maxLines (default: without limit).
    std::optional<int> minLines;
    std::optional<int> maxLines;
    // The label's style; the label is always shown above the text in the field's colour at 13 × font factor,
    // so only weight and slant are taken from here. Default: textStyleBody().
    std::optional<TextStyle> labelStyle;
    InputIcon icon;
    bool showIcon = false;     // shows `icon` before the input, outside its line
    QWidget *suffix = nullptr; // stands after the text; the field takes it over
    // The field's colour C (text, cursor, label, line, icon); default AppColors.text.
    std::optional<QColor> color;
    QList<InputFormatter> inputFormatters;
    bool readOnly = false;
    // A read-only one-line field whose text is wider than the field shows it with its middle elided and the
    // whole text as tool tip; with focus (for selecting and copying) it shows the whole text.
    bool elideMiddle = false;

    // For the specialised fields: a widget inside the input before the text (taken over) and the line look.
    QWidget *prefix = nullptr;
    UnderlineLook look;
};

// The standard labelled text input of the application: the label above the text, an optional leading icon,
// an optional prefix and suffix, and the underline look in colour C. One line (a QLineEdit) or several (a
// QPlainTextEdit, Tab leaves it). The field passes focus to its editor.
class AppTextFormField : public QWidget
{
    Q_OBJECT

public:
    explicit AppTextFormField(AppTextFormFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    // Replaces the text without calling onChanged; the formatters do not see it.
    void setText(const QString &text);
    // Replaces the label (and the editor's accessible name), for a language change. A field made without a
    // label stays without one.
    void setLabel(const QString &label);

    [[nodiscard]] bool isMultiLine() const { return m_plainTextEdit != nullptr; }

    // The editor: the line edit of a one-line field, else the plain-text edit.
    [[nodiscard]] QWidget *editor() const;

    [[nodiscard]] QLineEdit *lineEdit() const { return m_lineEdit; }

    [[nodiscard]] QPlainTextEdit *plainTextEdit() const { return m_plainTextEdit; }

    [[nodiscard]] QLabel *labelWidget() const { return m_label; }

    [[nodiscard]] QLabel *iconWidget() const { return m_icon; }

    // The colour C in use.
    [[nodiscard]] QColor color() const;
    // The width of the line under the input as it is drawn now (0: none).
    [[nodiscard]] int currentLineWidth() const;

    // Marks the field as wrong with `text` below it: the field's colour becomes the theme's error colour and
    // its line shows also without focus. The empty text clears the mark.
    void setErrorText(const QString &text);

    [[nodiscard]] QString errorText() const { return m_errorText; }

    // The label of the error text, or null before the field was first marked.
    [[nodiscard]] QLabel *errorLabel() const { return m_error; }

    // Reads the colour set (where no colour was given) and the font factor again; the root widget's rebuild
    // calls it.
    void restyle();

Q_SIGNALS:
    // Every change of the text, by the user or by setText().
    void textChanged(const QString &text);
    // After restyle(), for the widgets around the field.
    void restyled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void editedByUser(const QString &text);
    void updatePlainTextHeight();
    [[nodiscard]] bool elides() const;
    void showElided();
    void applyPlainTextFormatters();
    [[nodiscard]] QRect decoratorRect() const;

    AppTextFormFieldOptions m_options;
    QWidget *m_decorator;
    QVBoxLayout *m_iconColumn = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_error = nullptr;
    QString m_errorText;
    QLineEdit *m_lineEdit = nullptr;
    QPlainTextEdit *m_plainTextEdit = nullptr;
    EditValue m_lastPlainValue;
    // The text of an eliding field; its line edit may show a shortened form.
    QString m_fullText;
    bool m_settingText = false;
    bool m_rebuildConnected = false;
};

struct CashAmountFieldOptions {
    QString label;
    QString text;
    std::function<void(const QString &)> onChanged;
    std::function<void(const QString &)> onSubmitted;
    std::optional<TextStyle> labelStyle;
    InputIcon icon;
    bool showIcon = false;
    QString currency;                 // shown before the amount
    QColor color = QColor(Qt::black); // C; callers always give it
};

// A one-line amount input of the ship's cash: the currency before the text, edits limited by
// AmountInputFormatter.
class CashAmountField : public QWidget
{
    Q_OBJECT

public:
    explicit CashAmountField(CashAmountFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);

    [[nodiscard]] AppTextFormField *field() const { return m_field; }

    [[nodiscard]] QLineEdit *lineEdit() const;

    [[nodiscard]] QLabel *currencyLabel() const { return m_currency; }

private:
    void restyleCurrency();

    QColor m_color;
    AppTextFormField *m_field;
    QLabel *m_currency;
};

struct SearchFieldOptions {
    QString label;
    QString text;
    std::function<void()> onSearch;                   // the search button and a double click on the input
    std::function<void(const QString &)> onSubmitted; // Enter
    std::optional<TextStyle> labelStyle;
    std::optional<QColor> color; // C; default AppColors.text
};

// A one-line input with a search button after it.
class SearchField : public QWidget
{
    Q_OBJECT

public:
    explicit SearchField(SearchFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);

    [[nodiscard]] AppTextFormField *field() const { return m_field; }

    [[nodiscard]] QToolButton *searchButton() const { return m_button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    std::function<void()> m_onSearch;
    AppTextFormField *m_field;
    QToolButton *m_button;
};

struct HelpTextFieldOptions {
    QString text;
    QString label;
    QString helpText;                            // shown by the help button, with the label as title
    QColor background = QColor(Qt::transparent); // B: fill
    QColor color = QColor(Qt::black);            // C
    KeyboardKind keyboardKind = KeyboardKind::text;
    std::function<void(const QString &)> onSubmitted;
    QList<InputFormatter> inputFormatters; // none: any text
};

// A one-line input on a filled background with a help button that explains the field in an information
// dialog. Its line is 1 px without focus and 5 px with focus.
class HelpTextField : public QWidget
{
    Q_OBJECT

public:
    explicit HelpTextField(HelpTextFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);

    [[nodiscard]] AppTextFormField *field() const { return m_field; }

    [[nodiscard]] QToolButton *helpButton() const { return m_help; }

    // Replaces the label and the help text, for a language change.
    void setLabel(const QString &label, const QString &helpText);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_label;
    QString m_helpText;
    AppTextFormField *m_field;
    QToolButton *m_help;
};

// A drop-down of the members of a crew that remembers the chosen member. It starts on the given member, or
// the first one; the parent sets new crews and values through setCrew(), which keeps the choice where it
// can. Only a choice in the menu calls onChanged.
class CrewMemberPicker : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 240;

    CrewMemberPicker(QList<CrewData> items,
                     std::optional<CrewData> value,
                     std::function<void(const CrewData &)> onChanged,
                     QWidget *parent = nullptr);

    // The parent's rebuild with a (possibly) new crew and value.
    void setCrew(QList<CrewData> items, std::optional<CrewData> value);

    [[nodiscard]] std::optional<CrewData> selected() const { return m_selected; }

    [[nodiscard]] QString label() const;

    [[nodiscard]] MenuDropdown *dropdown() const { return m_dropdown; }

private:
    void choose(const QVariant &id);
    void showSelection();

    QList<CrewData> m_items;
    std::optional<CrewData> m_value;
    std::optional<CrewData> m_selected;
    std::function<void(const CrewData &)> m_onChanged;
    MenuDropdown *m_dropdown;
};

} // namespace velmar
