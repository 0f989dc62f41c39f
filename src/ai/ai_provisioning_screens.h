#pragma once

#include "ai/ai_provisioning.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QCheckBox>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;
class ToggleSwitch;

// What the shopping-list request page answers.
struct ShoppingListAiDialogResult {
    QString listName; // trimmed; may be empty
    ShoppingListAiRequest request;
};

// What the packing-list request page answers.
struct PackingListAiDialogResult {
    PackingListAiRequest request;
};

// The whole days (of 24 hours) from the cruise's start to its end; 0 or less when it ends on its start day
// or before.
[[nodiscard]] int aiTripDays(const CruisesData &cruise);
// "city, country" when both are known, else the short address, else the country, else empty.
[[nodiscard]] QString aiDefaultRegion(const PlaceData &place);
// A field's text as a whole number; `otherwise` when it is none.
[[nodiscard]] int aiNumberOr(const QString &text, int otherwise);

// The frame of the three request pages: an app bar in the main colour with the title, Generate and help,
// and one card with the fields and a Generate button below them. Generate closes the page with the answer.
class AiRequestPage : public QWidget
{
    Q_OBJECT

public:
    // The page's answer as it is now, limits applied.
    [[nodiscard]] virtual QVariant answer() const = 0;
    // Closes the page with answer().
    void generate();

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *generateAction() const { return m_generateAction; }

    [[nodiscard]] QPushButton *generateButton() const { return m_generateButton; }

protected:
    AiRequestPage(const QString &objectName, const QString &title, HelpTopic helpTopic);

    // A text field added to the card (one line, or one to `maxLines` lines).
    AppTextFormField *addField(const QString &objectName,
                               const QString &label,
                               const QString &text,
                               bool number,
                               int maxLines = 1,
                               const QString &hint = {});
    // Two fields side by side with `gap` between them.
    void addPair(AppTextFormField *left, AppTextFormField *right, int gap);
    // A line in small bold over the fields.
    QLabel *addInfoLine(const QString &objectName, const QString &text);
    // Puts the Generate button under the fields.
    void finishCard();

    QVBoxLayout *m_fields = nullptr;

private:
    AppBar *m_appBar;
    QToolButton *m_generateAction;
    QPushButton *m_generateButton = nullptr;
};

// The recipe request of a cruise.
class AiRecipeRequestDialog : public AiRequestPage
{
    Q_OBJECT

public:
    explicit AiRecipeRequestDialog(const CruisesData &cruise);

    [[nodiscard]] RecipeSuggestionRequest request() const;
    [[nodiscard]] QVariant answer() const override;

    AppTextFormField *days = nullptr;
    AppTextFormField *recipeCount = nullptr;
    AppTextFormField *region = nullptr;
    AppTextFormField *vegetarians = nullptr;
    AppTextFormField *vegans = nullptr;
    AppTextFormField *excluded = nullptr;
    AppTextFormField *wishes = nullptr;

private:
    int m_crewCount;
};

// The shopping-list request of a cruise.
class AiShoppingListDialog : public AiRequestPage
{
    Q_OBJECT

public:
    explicit AiShoppingListDialog(const CruisesData &cruise);

    [[nodiscard]] ShoppingListAiDialogResult result() const;
    [[nodiscard]] QVariant answer() const override;

    AppTextFormField *listName = nullptr;
    AppTextFormField *days = nullptr;
    AppTextFormField *region = nullptr;
    AppTextFormField *nonDrinkers = nullptr;
    AppTextFormField *vegetarians = nullptr;
    AppTextFormField *vegans = nullptr;
    ToggleSwitch *withoutMainMeal = nullptr;

private:
    int m_crewCount;
};

// The packing-list request, for a cruise or (from the catalogue) without one.
class AiPackingListDialog : public AiRequestPage
{
    Q_OBJECT

public:
    explicit AiPackingListDialog(const std::optional<CruisesData> &cruise);

    [[nodiscard]] PackingListAiDialogResult result() const;
    [[nodiscard]] QVariant answer() const override;

    [[nodiscard]] const QString &startDate() const { return m_startDate; }

    AppTextFormField *region = nullptr;
    AppTextFormField *days = nullptr;
    AppTextFormField *conditions = nullptr;

private:
    QString m_startDate;
};

// What the suggestion list saves and opens; tests replace members.
struct RecipesAiSuggestionServices {
    // The whole-cruise save keeping the named recipes of this copy; the cruise as saved. Raises on failure.
    std::function<QCoro::Task<CruisesData>(QPointer<QWidget> context, CruisesData cruise, QSet<QString> recipeIds)>
        saveCruise;
    // The cooking list editor of one suggestion (edited in place).
    std::function<QCoro::Task<AddChangeFunction>(QWidget *context, CruisesData cruise, std::shared_ptr<RecipeData>)>
        editSuggestion;
    std::chrono::milliseconds saveTimeout{15000};

    [[nodiscard]] static RecipesAiSuggestionServices defaults();
};

// The recipe suggestions of a cruise for review: one ticked card each; leaving by the back arrow or the
// check button appends the ticked ones to `*cruise` and saves it.
class RecipesAiSuggestionScreen : public QWidget
{
    Q_OBJECT

public:
    RecipesAiSuggestionScreen(std::shared_ptr<CruisesData> cruise,
                              QList<RecipeData> suggestions,
                              std::function<void()> changed,
                              RecipesAiSuggestionServices services = RecipesAiSuggestionServices::defaults());

    QCoro::Task<> save();
    QCoro::Task<> editSuggestion(int index);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] const QList<QCheckBox *> &ticks() const { return m_ticks; }

    // The tappable text blocks of the cards, in order.
    [[nodiscard]] QList<QWidget *> cardBlocks() const;
    // The date-and-cook line of each card, in order.
    [[nodiscard]] QStringList whenLines() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void close();

    std::shared_ptr<CruisesData> m_cruise;
    QList<std::shared_ptr<RecipeData>> m_suggestions;
    QList<bool> m_selected;
    std::function<void()> m_changed;
    RecipesAiSuggestionServices m_services;
    AppBar *m_appBar;
    QToolButton *m_save;
    QVBoxLayout *m_cards = nullptr;
    QList<QCheckBox *> m_ticks;
    QList<QLabel *> m_whenLabels;
    bool m_saving = false;
};

// The text under a suggestion's name: the cooking time ("E dd.MM HH:mm", nothing for a date before 1901),
// " · " and the cook, or "—" when there is none.
[[nodiscard]] QString aiSuggestionWhenLine(const RecipeData &recipe);

// The recipe request as the skipper's recipe card runs it: request page, suggestion under the overlay over
// `context`, "AI error" on failure, then the suggestion list. The cruise as the list left it, or none when
// nothing was asked for or the request failed.
QCoro::Task<std::optional<CruisesData>>
runAiRecipeSuggestion(QWidget *context, CruisesData cruise, RecipesAiSuggestionServices services = {});

// Fills the AI joins of the recipe card, the shopping lists and the packing screens.
void installAiProvisioningJoins();

} // namespace velmar

Q_DECLARE_METATYPE(velmar::RecipeSuggestionRequest)
Q_DECLARE_METATYPE(velmar::ShoppingListAiDialogResult)
Q_DECLARE_METATYPE(velmar::PackingListAiDialogResult)
Q_DECLARE_METATYPE(velmar::ShoppingListAiRequest)
Q_DECLARE_METATYPE(velmar::PackingListAiRequest)
