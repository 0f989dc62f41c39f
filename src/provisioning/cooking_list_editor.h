#pragma once

#include "app/widgets/dialogs.h"
#include "auth/user_data.h"
#include "cruises/cruises_data.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;

// What the cooking list editor opens outside itself. The defaults are the application's crew picker and
// recipe catalogue search; tests replace members to script them. The date and time pickers are the shared
// ones (their prompters script them).
struct CookingListEditorServices {
    // The crew picker over `crew`: the chosen member's user record, none when closed without one.
    std::function<QCoro::Task<std::optional<UserData>>(QWidget *context, QList<CrewData> crew)> pickCook;
    // The recipe catalogue search with the amounts scaled to `persons`; none when closed without a choice.
    std::function<QCoro::Task<std::optional<RecipeData>>(QWidget *context, int persons)> searchCatalog;

    [[nodiscard]] static CookingListEditorServices defaults();
    // The defaults in every member left empty.
    void fillDefaults();
};

// Whether the cooking time is the "not planned" mark itself (1 January 1900, 00:00 local time).
[[nodiscard]] bool isNotPlannedMark(const QDateTime &cookingDateTime);

// One entry of a cruise's cooking plan: who cooks (from the crew), when (a day of the cruise and a time on a
// dial), what (typed, or a dish of the recipe catalogue with its ingredients scaled to the crew) and the
// instructions. It writes into the recipe it is given as the user types and picks; it closes with the mode
// it was opened with (save button, a catalogue dish, a tap outside) or with `nothing` (close button).
class CookingListEditor : public AppDialog
{
    Q_OBJECT

public:
    CookingListEditor(QWidget *context,
                      QString title,
                      QString intro,
                      std::shared_ptr<RecipeData> recipe,
                      CruisesData cruise,
                      AddChangeFunction mode,
                      CookingListEditorServices services = {});

    // The crew picker; a chosen member becomes the cook.
    QCoro::Task<> pickCook();
    // A day of the cruise, then a time on the dial. A cancelled day changes nothing; a cancelled time keeps
    // the stored time of day on the new day.
    QCoro::Task<> pickWhen();
    // A catalogue dish: its name, instructions and ingredients (new ids, this recipe's id, behind the ones
    // held); the editor then closes as saved.
    QCoro::Task<> pickFromCatalog();

    // The editor's answer for the value its dialog closed with: a dismissal keeps the changes like saving.
    [[nodiscard]] static AddChangeFunction answerFor(const QVariant &closeValue, AddChangeFunction mode);

    [[nodiscard]] const RecipeData &recipe() const { return *m_recipe; }

    [[nodiscard]] QPushButton *whoButton() const { return m_whoButton; }

    [[nodiscard]] QLabel *whoLabel() const { return m_whoLabel; }

    [[nodiscard]] QPushButton *whenButton() const { return m_whenButton; }

    [[nodiscard]] QLabel *whenLabel() const { return m_whenLabel; }

    [[nodiscard]] QPushButton *whatButton() const { return m_whatButton; }

    [[nodiscard]] AppTextFormField *whatField() const { return m_what; }

    [[nodiscard]] AppTextFormField *instructionsField() const { return m_instructions; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

private:
    void showValues();

    std::shared_ptr<RecipeData> m_recipe;
    CruisesData m_cruise;
    AddChangeFunction m_mode;
    CookingListEditorServices m_services;
    QPushButton *m_whoButton = nullptr;
    QLabel *m_whoLabel = nullptr;
    QPushButton *m_whenButton = nullptr;
    QLabel *m_whenLabel = nullptr;
    QPushButton *m_whatButton = nullptr;
    AppTextFormField *m_what = nullptr;
    AppTextFormField *m_instructions = nullptr;
    QToolButton *m_save = nullptr;
    QToolButton *m_close = nullptr;
};

// Opens the cooking list editor for `recipe` over `context` and completes with its answer: `mode` when it was
// saved, left by a catalogue dish or tapped away, `nothing` when it was closed.
QCoro::Task<AddChangeFunction> openCookingListEditor(AddChangeFunction mode,
                                                     QWidget *context,
                                                     CruisesData cruise,
                                                     QString intro,
                                                     std::shared_ptr<RecipeData> recipe,
                                                     QString title,
                                                     CookingListEditorServices services = {});

// The members a cook is picked from: every crew entry with a user id, as its user record (a record without
// id gets the entry's user id, one without name the entry's name), sorted by name in lower case.
[[nodiscard]] QList<UserData> crewPickerMembers(const QList<CrewData> &crew);
// The members whose name holds the search text, trimmed and ignoring case; all for an empty text.
[[nodiscard]] QList<UserData> filterCrewMembers(const QList<UserData> &members, const QString &searchText);

// "Crew": a search field with a reset button and one card per member; a tap on a card closes the dialog with
// that member, the close button without one.
class CrewPickerPage : public AppDialog
{
    Q_OBJECT

public:
    CrewPickerPage(QWidget *context, QList<CrewData> crew);

    // Shows the members matching the text, as typing in the search field does.
    void search(const QString &text);

    [[nodiscard]] const QList<UserData> &shownMembers() const { return m_shown; }

    // One card per shown member, in the order of shownMembers().
    [[nodiscard]] const QList<QWidget *> &memberCards() const { return m_cards; }

    [[nodiscard]] AppTextFormField *searchField() const { return m_search; }

    [[nodiscard]] QToolButton *resetButton() const { return m_reset; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

    // The member a close value stands for; none for no value.
    [[nodiscard]] std::optional<UserData> memberFor(const QVariant &closeValue) const;

private:
    void showMembers();

    QList<UserData> m_members;
    QList<UserData> m_shown;
    QList<QWidget *> m_cards;
    AppTextFormField *m_search = nullptr;
    QToolButton *m_reset = nullptr;
    QToolButton *m_close = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
};

// Opens the crew picker over `context`: the chosen member, or none.
QCoro::Task<std::optional<UserData>> showCrewPicker(QWidget *context, QList<CrewData> crew);

} // namespace velmar
