#pragma once

#include "app/widgets/dialogs.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;
class HelpTextField;

// What the catalogue search reads. The defaults are the application's data access; tests script them.
struct RecipeCatalogSearchServices {
    // Own recipes whose name holds the text, then those others share, each with its ingredients.
    std::function<QCoro::Task<QList<RecipeData>>(QPointer<QWidget> context, QString searchText)> search;
    // One catalogue recipe with its ingredients; none on failure.
    std::function<QCoro::Task<std::optional<RecipeData>>(QPointer<QWidget> context, QString recipeId)> loadWithId;

    [[nodiscard]] static RecipeCatalogSearchServices defaults();
};

// The recipe catalogue as a dialog: the user searches a catalogue recipe by a part of its name and takes it
// over with its ingredients. Catalogue amounts are per person; with scaling on, the dialog multiplies them
// by the number of persons in its persons field.
class RecipeCatalogSearchScreen : public AppDialog
{
    Q_OBJECT

public:
    RecipeCatalogSearchScreen(QWidget *context,
                              bool scaleAmounts,
                              int persons,
                              RecipeCatalogSearchServices services = {});

    // Fills the result list with the catalogue's answer for `text` (Enter in the search field). An answer
    // that a later search or a reset has overtaken is dropped.
    QCoro::Task<> _search(QString text);
    // Empties the results and the search field.
    void reset();
    // Reloads the result of that id and answers with it, its amounts scaled by the persons when scaling is
    // on. Does not answer when the persons are no whole number of at least 0, when the reload fails (the
    // dialog says "Loading failed") or when the result is no longer shown.
    QCoro::Task<> _pick(QString recipeId);

    // The chosen recipe once the dialog has answered.
    [[nodiscard]] std::shared_ptr<std::optional<RecipeData>> answer() const { return m_answer; }

    [[nodiscard]] const QList<RecipeData> &results() const { return m_results; }

    [[nodiscard]] AppTextFormField *searchField() const { return m_search; }

    // Null unless scaling is on.
    [[nodiscard]] HelpTextField *personsField() const { return m_persons; }

    [[nodiscard]] QToolButton *resetButton() const { return m_reset; }

    // The message over the results ("Loading failed"); hidden when there is none.
    [[nodiscard]] QLabel *statusLabel() const { return m_status; }

    // One card per result, in result order.
    [[nodiscard]] QList<QWidget *> resultCards() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildResults();
    void setStatus(const QString &text);
    void retranslate();
    void restyle();

    RecipeCatalogSearchServices m_services;
    bool m_scaleAmounts;
    QList<RecipeData> m_results;
    int m_searchGeneration = 0;
    bool m_picking = false;
    bool m_rebuildConnected = false;
    std::shared_ptr<std::optional<RecipeData>> m_answer = std::make_shared<std::optional<RecipeData>>();

    AppTextFormField *m_search = nullptr;
    QToolButton *m_reset = nullptr;
    HelpTextField *m_persons = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_resultBox = nullptr;
    QVBoxLayout *m_resultLayout = nullptr;
    QToolButton *m_close = nullptr;
};

// Opens the catalogue search over `context` and completes with the chosen recipe (amounts scaled when
// `scaleAmounts`), or nothing when it was closed otherwise. The recipe keeps its catalogue id, owner, name,
// instructions and shared flag; it has no cook and is not planned. Its ingredients still carry their
// catalogue ids: the caller gives them new ones.
QCoro::Task<std::optional<RecipeData>>
showRecipeCatalogSearch(QWidget *context, bool scaleAmounts, int persons, RecipeCatalogSearchServices services = {});

} // namespace velmar
