#pragma once

#include "app/widgets/input_widgets.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace velmar
{

// Loads the names a name field completes from; never fails (a failed query gives only "leer").
using CatalogueNamesLoader = std::function<QCoro::Task<QStringList>(QPointer<QWidget> context)>;

// The names of the signed-in user's catalogue items, for completing item names.
struct CatalogueNameSuggestions {
    // "leer" first, then the names of the user's catalogue list entries, then those of the ingredients of the
    // user's catalogue recipes, in the backend's order with duplicates; only "leer" when the query fails.
    // Shows the loading overlay of `context`.
    static QCoro::Task<QStringList> load(QPointer<QWidget> context);
};

// The completion of `text` among `names`: the first name whose lower-case form starts with the lower-case
// text and differs from it; empty for an empty text or when none matches.
[[nodiscard]] QString catalogueNameCompletion(const QStringList &names, const QString &text);

struct CatalogueNameFieldOptions {
    QString label;
    InputIcon icon; // shown before the text
    // Enter: the completion (when there is one) has become the text; receives the text.
    std::function<void(const QString &)> onAccepted;
    // Every change of the text, by the user or by setText().
    std::function<void(const QString &)> onChanged;
    // Where the focus goes after Enter; none keeps it in the field.
    QPointer<QWidget> focusTarget;
    // Empty: CatalogueNameSuggestions::load.
    CatalogueNamesLoader loadNames;
};

// A one-line name field that offers, while the user types, one completion from the user's catalogue names,
// shown under the field with an arrow icon. The names are loaded when the field is created; before they are
// there, nothing is offered. Enter takes the completion, hands the text to onAccepted and moves the focus to
// the focus target.
class CatalogueNameField : public QWidget
{
    Q_OBJECT

public:
    explicit CatalogueNameField(CatalogueNameFieldOptions options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);
    void setLabel(const QString &label);
    void setFocusTarget(QWidget *target);

    // The names in use (empty until loaded) and whether the load has ended.
    [[nodiscard]] const QStringList &names() const { return m_names; }

    [[nodiscard]] bool namesLoaded() const { return m_namesLoaded; }

    // Replaces the names (and counts as loaded).
    void setNames(QStringList names);

    // The completion on offer; empty when there is none.
    [[nodiscard]] QString suggestion() const { return m_suggestion; }

    // Takes the completion, calls onAccepted and moves the focus on, as Enter does.
    void accept();

    [[nodiscard]] AppTextFormField *field() const { return m_field; }

    [[nodiscard]] QLineEdit *lineEdit() const;

    // The line under the field that shows the completion (hidden without one).
    [[nodiscard]] QWidget *suggestionRow() const { return m_suggestionRow; }

    [[nodiscard]] QLabel *suggestionLabel() const { return m_suggestionLabel; }

Q_SIGNALS:
    void suggestionChanged(const QString &suggestion);
    void namesArrived();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> loadNames();
    void updateSuggestion();

    CatalogueNameFieldOptions m_options;
    AppTextFormField *m_field;
    QWidget *m_suggestionRow;
    QLabel *m_suggestionIcon;
    QLabel *m_suggestionLabel;
    QStringList m_names;
    QString m_suggestion;
    bool m_namesLoaded = false;
};

} // namespace velmar
