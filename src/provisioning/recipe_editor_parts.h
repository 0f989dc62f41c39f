#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;
struct InputIcon;

// The pieces both recipe editors are built from.

// The recipe of that id in the cruise's recipe list; null when the cruise does not hold it.
[[nodiscard]] RecipeData *recipeWithId(CruisesData &cruise, const QString &recipeId);

// A rounded card in the surface colour with a column for its content.
class RecipeEditorCard : public QWidget
{
public:
    RecipeEditorCard();

    [[nodiscard]] QVBoxLayout *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_column;
};

// A line across the card in the text colour.
class RecipeDivider : public QWidget
{
public:
    explicit RecipeDivider(int thickness);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Puts a scrolling page with one card, at most 820 px wide and centred, into `body`; returns the card.
[[nodiscard]] RecipeEditorCard *buildRecipeEditorBody(QWidget *body);
// `content` in a strip that scrolls sideways when it is wider than the card.
[[nodiscard]] QWidget *horizontallyScrolling(QWidget *content);
// An icon button of the app bar (white icon) and of the card's button row.
[[nodiscard]] QToolButton *recipeAppBarButton(const QString &objectName);
[[nodiscard]] QToolButton *recipeRowButton(const QString &objectName, int iconSize);

// The heading of a recipe's dialog: the title in bold (object name "title", as the shared dialogs name theirs),
// the intro text under it ("message").
[[nodiscard]] QWidget *recipeDialogHeading(const QString &title, const QString &intro);
// The recipe's fields of its dialogs, "What" on one line and the multi-line "Instructions": they start with the
// recipe's name (description) and write every change and the submission straight into the recipe.
[[nodiscard]] AppTextFormField *recipeWhatField(const std::shared_ptr<RecipeData> &recipe, const InputIcon &icon);
[[nodiscard]] AppTextFormField *
recipeInstructionsField(const std::shared_ptr<RecipeData> &recipe, const InputIcon &icon, int minLines);
// A card holding `field` at its top, the rest of its height empty.
[[nodiscard]] RecipeEditorCard *recipeFieldCard(QWidget *field);
// What an editor dialog opened in `mode` answers for the value it closed with: the value's mode, or `mode`
// itself when it was dismissed without a button.
[[nodiscard]] AddChangeFunction editorDialogAnswer(const QVariant &closeValue, AddChangeFunction mode);

// "Multiply amounts": one field "Factor", "cancel" and "yes"; not yet opened. It closes with the field's
// text (Enter or "yes"), or without a value.
[[nodiscard]] AppDialog *buildMultiplyDialog(QWidget *context);
// Opens it: the factor typed (a decimal comma or point), none when cancelled or not a number.
QCoro::Task<std::optional<double>> showMultiplyDialog(QWidget *context);

} // namespace velmar
