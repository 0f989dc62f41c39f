/*
 * Edits one planned dish: who cooks, when, what, and the instructions, with a second dialog for
 * choosing the cook from the crew. The editor works directly on a recipe shared with its caller,
 * so the pickers write into that object and the closing value only tells which change was
 * confirmed. Each picker is a coroutine that may resume after the editor has gone, so it holds the
 * recipe itself and checks the editor before touching widgets. The crew picker closes with a user
 * id, which showCrewPicker turns back into a member.
 */
#include "provisioning/cooking_list_editor.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/tappable_widget.h"
#include "app/widgets/time_picker.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "provisioning/recipe_catalog_search.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_ingredients.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kCookingEditorWidth = 700;
constexpr int kCookingEditorHeight = 500;
constexpr int kCrewPickerWidth = 600;

QString cookingWhenText(const QDateTime &cookingDateTime)
{
    return QLocale().toString(cookingDateTime, QStringLiteral("ddd dd.MM.yyyy HH:mm"));
}

// The text is set by the caller afterwards. The minimum policy lets the button grow beyond its
// text but not shrink below it, and the fixed vertical policy keeps it from stretching with the
// card.
QPushButton *cookingEditorButton(const QString &objectName)
{
    auto *button = new QPushButton();
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    // At least as wide as its text, so that a narrow window cuts nothing off.
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    const QColor text = themeTextColor();
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: 1px solid %2; border-radius: 8px;"
                                         " padding: 6px 6px; background: %3; }"
                                         "QPushButton:hover { background: %4; }"
                                         "QPushButton:focus { border: 2px solid %5; }")
                              .arg(textStyleBodyBold().css(),
                                   cssRgba(withAlpha(text, 60)),
                                   cssRgba(themeBackgroundColor()),
                                   cssRgba(withAlpha(text, 24)),
                                   cssRgba(withAlpha(text, 160))));
    return button;
}

// The ignored width policy keeps a long name from widening the card: the label takes the share the
// layout gives it and wraps. Plain text format shows characters such as "<" in a name as they were
// entered.
QLabel *cookingValueLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    return label;
}

// A card whose button takes a third of the width and whose value the rest.
RecipeEditorCard *cookingButtonValueCard(QWidget *button, QWidget *value)
{
    auto *card = new RecipeEditorCard();
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(button, 1, Qt::AlignVCenter);
    row->addWidget(value, 2, Qt::AlignVCenter);
    card->column()->addLayout(row);
    return card;
}

// The limits of the day picker: the cruise's days; a cruise without both dates (or with the end before the
// start) limits nothing beyond a few years around today.
std::pair<QDate, QDate> cookingCruiseDays(const CruisesData &cruise)
{
    const QDate first = cruise.cruisesStartDateTime.date();
    const QDate last = cruise.cruisesEndDateTime.date();
    // A cruise that starts and ends on the same day passes this check and allows just that day. A
    // start in the year 1900 or earlier counts as no usable date, even when the end is valid, and
    // leads to the range of five years on either side of today.
    if (first.isValid() && last.isValid() && first.year() > 1900 && first <= last) {
        return {first, last};
    }
    const QDate today = QDate::currentDate();
    return {today.addYears(-5), today.addYears(5)};
}

// One member of the crew picker: a rounded card in the surface colour with the member's name.
class CrewPickerMemberCard : public TappableWidget
{
public:
    // The name is also set as the accessible name, because the card itself takes the focus and the
    // tap while the text sits in a child label.
    CrewPickerMemberCard(const QString &name, std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
    {
        setObjectName(QStringLiteral("crewPickerMember"));
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        auto *label = cookingValueLabel(QStringLiteral("crewPickerMemberName"));
        label->setText(name);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        // The focus ring is two pixels wide and centred on its path, so the rectangle is drawn one
        // pixel further in. Without that the outer half of the ring would be cut off at the edge
        // of the card.
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(themeTextColor(), 160), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
    }
};

} // namespace

CookingListEditorServices CookingListEditorServices::defaults()
{
    CookingListEditorServices services;
    services.pickCook = [](QWidget *context, QList<CrewData> crew) {
        return showCrewPicker(context, std::move(crew));
    };
    services.searchCatalog = [](QWidget *context, int persons) {
        return showRecipeCatalogSearch(context, true, persons);
    };
    return services;
}

void CookingListEditorServices::fillDefaults()
{
    // Each service is filled separately, so a caller can replace one and keep the default of the
    // other.
    const CookingListEditorServices d = defaults();
    if (!pickCook) {
        pickCook = d.pickCook;
    }
    if (!searchCatalog) {
        searchCatalog = d.searchCatalog;
    }
}

bool isNotPlannedMark(const QDateTime &cookingDateTime)
{
    // Comparing two date-times compares moments, so a UTC time at the same moment would also be
    // equal. The check of the time specification limits the mark to values stored as local time.
    return cookingDateTime.timeSpec() == Qt::LocalTime && cookingDateTime == RecipeData::notPlannedDateTime();
}

// ------------------------------------------------------------------------------------------------ editor

CookingListEditor::CookingListEditor(QWidget *context,
                                     QString title,
                                     QString intro,
                                     std::shared_ptr<RecipeData> recipe,
                                     CruisesData cruise,
                                     AddChangeFunction mode,
                                     CookingListEditorServices services)
    : AppDialog(context)
    , m_recipe(std::move(recipe))
    , m_cruise(std::move(cruise))
    , m_mode(mode)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("cookingListEditor"));
    // Has to happen before a button can be clicked, since calling an empty std::function throws.
    m_services.fillDefaults();
    const AppTexts &texts = AppState::instance().texts;
    // A dish not yet planned starts with the current time, so the label does not show the mark as
    // a real date. The shared recipe itself is changed, so the caller's recipe has the new time
    // from the moment the editor is created, whichever button closes it.
    if (isNotPlannedMark(m_recipe->cookingDateTime)) {
        m_recipe->cookingDateTime = QDateTime::currentDateTime();
    }

    setTitleWidget(recipeDialogHeading(title, intro));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_whoButton = cookingEditorButton(QStringLiteral("cookingListWho"));
    m_whoButton->setText(texts.whoIsCooking);
    m_whoLabel = cookingValueLabel(QStringLiteral("cookingListCook"));
    column->addWidget(cookingButtonValueCard(m_whoButton, m_whoLabel));

    m_whenButton = cookingEditorButton(QStringLiteral("cookingListWhen"));
    m_whenButton->setText(texts.when);
    m_whenLabel = cookingValueLabel(QStringLiteral("cookingListTime"));
    column->addWidget(cookingButtonValueCard(m_whenButton, m_whenLabel));

    m_whatButton = cookingEditorButton(QStringLiteral("cookingListWhat"));
    m_whatButton->setText(texts.what);
    m_whatButton->setToolTip(texts.recipeCatalog);
    m_what = recipeWhatField(m_recipe, InputIcon{});
    m_what->setObjectName(QStringLiteral("cookingListDish"));
    m_what->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(cookingButtonValueCard(m_whatButton, m_what));

    // This card is the only one added with a stretch factor, so it takes the height left over by
    // the three rows above.
    m_instructions = recipeInstructionsField(m_recipe, InputIcon{QStringLiteral("description")}, 4);
    m_instructions->setObjectName(QStringLiteral("cookingListInstructions"));
    column->addWidget(recipeFieldCard(m_instructions), 1);

    setContent(content);
    setContentWidth(kCookingEditorWidth);
    setContentHeight(kCookingEditorHeight);
    m_save = addIconAction(u"checkCircleOutline", texts.save);
    m_save->setObjectName(QStringLiteral("cookingListSave"));
    m_close = addIconAction(u"closeCircleOutline", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));

    connect(m_whoButton, &QPushButton::clicked, this, [this] {
        startDetached(pickCook());
    });
    connect(m_whenButton, &QPushButton::clicked, this, [this] {
        startDetached(pickWhen());
    });
    connect(m_whatButton, &QPushButton::clicked, this, [this] {
        startDetached(pickFromCatalog());
    });
    // Nothing is stored here. The dialog closes with the mode it was opened for, and
    // openCookingListEditor turns that number into its answer.
    connect(m_save, &QToolButton::clicked, this, [this] {
        closeWith(static_cast<int>(m_mode));
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        closeWith(static_cast<int>(AddChangeFunction::nothing));
    });
    // The labels for cook and time are empty until this call, so it follows their creation.
    showValues();
}

// Covers the two values that have plain labels. The dish and the instructions are text fields,
// which pickFromCatalog updates itself.
void CookingListEditor::showValues()
{
    m_whoLabel->setText(m_recipe->userName);
    m_whenLabel->setText(cookingWhenText(m_recipe->cookingDateTime));
}

// Static, so that openCookingListEditor can call it after the dialog has closed without using the
// editor object.
AddChangeFunction CookingListEditor::answerFor(const QVariant &closeValue, AddChangeFunction mode)
{
    return editorDialogAnswer(closeValue, mode);
}

QCoro::Task<> CookingListEditor::pickCook()
{
    // The editor can be deleted while the picker is open. The weak pointer reveals that, and the
    // shared pointer below keeps the recipe alive, so the choice is still written to it and just
    // the label update is skipped.
    QPointer<CookingListEditor> self(this);
    const std::shared_ptr<RecipeData> held = m_recipe;
    const std::optional<UserData> cook = co_await m_services.pickCook(this, m_cruise.crew);
    if (!cook) {
        co_return;
    }
    // The id and the name are set together, as the recipe stores both and they must describe the
    // same person.
    held->userId = cook->id;
    held->userName = cook->name;
    if (self) {
        showValues();
    }
}

QCoro::Task<> CookingListEditor::pickWhen()
{
    QPointer<CookingListEditor> self(this);
    const std::shared_ptr<RecipeData> held = m_recipe;
    const AppTexts &texts = AppState::instance().texts;
    // Read before the first wait, because the cruise is a member of the editor and may no longer
    // exist afterwards.
    const auto [first, last] = cookingCruiseDays(m_cruise);
    DatePickRequest dayRequest;
    dayRequest.first = first;
    dayRequest.last = last;
    dayRequest.title = texts.when;
    const std::optional<QDate> day = co_await pickDate(this, dayRequest);
    // A cancelled day is no "today": the planned time stays as it is.
    if (!self || !day) {
        co_return;
    }
    TimePickRequest timeRequest;
    // The time picker opens at the current time, not at the time stored in the recipe.
    timeRequest.initial = QTime::currentTime();
    timeRequest.title = texts.when;
    timeRequest.dial = true;
    const std::optional<QTime> time = co_await pickTime(this, timeRequest);
    if (!self) {
        co_return;
    }
    // A cancelled time keeps the stored time of day on the new day.
    const QTime stored = held->cookingDateTime.time();
    // With 18:45:30 stored and a new day chosen, cancelling the time gives the new day at
    // 18:45:00, while picking 19:10 gives 19:10:00. Seconds are dropped in both cases.
    const QTime kept = time ? *time : QTime(stored.hour(), stored.minute());
    held->cookingDateTime = QDateTime(*day, QTime(kept.hour(), kept.minute()), Qt::LocalTime);
    showValues();
}

QCoro::Task<> CookingListEditor::pickFromCatalog()
{
    QPointer<CookingListEditor> self(this);
    const std::shared_ptr<RecipeData> held = m_recipe;
    // Counts the whole crew, including members without a user id, whom the cook picker leaves out.
    // An empty crew gives 0.
    const int persons = static_cast<int>(m_cruise.crew.size());
    const std::optional<RecipeData> chosen = co_await m_services.searchCatalog(this, persons);
    if (!chosen) {
        co_return;
    }
    // The name and the instructions are replaced, but the ingredients are added to those already
    // there: a recipe with 3 entries and a chosen dish with 5 ends up with 8. Each is rebuilt by
    // newIngredient with the id of this recipe rather than taken over as it is.
    held->name = chosen->name;
    held->description = chosen->description;
    for (const ShoppingListEntriesData &ingredient : chosen->entries) {
        held->entries.append(newIngredient(ingredient, held->id));
    }
    if (!self) {
        co_return;
    }
    // The recipe was changed behind the fields, so they are given the new texts here.
    m_what->setText(held->name);
    m_instructions->setText(held->description);
    // A dish from the catalogue ends the edit as if saved: cook and time come first.
    if (isVisible()) {
        closeWith(static_cast<int>(m_mode));
    }
}

QCoro::Task<AddChangeFunction> openCookingListEditor(AddChangeFunction mode,
                                                     QWidget *context,
                                                     CruisesData cruise,
                                                     QString intro,
                                                     std::shared_ptr<RecipeData> recipe,
                                                     QString title,
                                                     CookingListEditorServices services)
{
    // The caller keeps its own pointer to the recipe and finds the edited values there. The
    // returned answer carries no recipe data.
    auto *editor = new CookingListEditor(
        context, std::move(title), std::move(intro), std::move(recipe), std::move(cruise), mode, std::move(services));
    const QVariant value = co_await openDialog(editor);
    co_return CookingListEditor::answerFor(value, mode);
}

// ------------------------------------------------------------------------------------------- crew picker

QList<UserData> crewPickerMembers(const QList<CrewData> &crew)
{
    QList<UserData> members;
    for (const CrewData &entry : crew) {
        // The chosen id becomes the cook of the recipe, so an entry without one cannot be offered.
        if (entry.userId.isEmpty()) {
            continue;
        }
        UserData member = entry.user;
        // A user record without an id is dropped as a whole, including its name, and replaced by
        // an empty one with the id of the crew entry. The name then comes from the crew entry
        // through the next check.
        if (member.id.isEmpty()) {
            member = UserData::empty();
            member.id = entry.userId;
        }
        // The name of the user record comes first and the crew name fills the gap. crewDisplayName
        // in the category split prefers them the other way round.
        if (member.name.isEmpty()) {
            member.name = entry.name;
        }
        members.append(member);
    }
    // Sorting by lower-case names puts "anna" before "Bert", which a plain comparison would not.
    // Members with equal names stay in crew order.
    std::stable_sort(members.begin(), members.end(), [](const UserData &a, const UserData &b) {
        return a.name.toLower() < b.name.toLower();
    });
    return members;
}

QList<UserData> filterCrewMembers(const QList<UserData> &members, const QString &searchText)
{
    // Spaces around the text are ignored and the match may be anywhere in the name: " AN " finds
    // "Anna" and "Jan" but not "Bert". Text made of spaces alone shows everyone.
    const QString wanted = searchText.trimmed().toLower();
    if (wanted.isEmpty()) {
        return members;
    }
    QList<UserData> found;
    for (const UserData &member : members) {
        if (member.name.toLower().contains(wanted)) {
            found.append(member);
        }
    }
    return found;
}

// The shown list starts as a copy of the full list, so m_members has to be initialised before
// m_shown. Members are initialised in the order of their declaration in the class, whatever the
// order written here.
CrewPickerPage::CrewPickerPage(QWidget *context, QList<CrewData> crew)
    : AppDialog(context)
    , m_members(crewPickerMembers(crew))
    , m_shown(m_members)
{
    setObjectName(QStringLiteral("crewPickerPage"));
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.crewCruise);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *searchCard = new RecipeEditorCard();
    auto *searchRow = new QHBoxLayout();
    AppTextFormFieldOptions search;
    search.label = texts.searchGeneral;
    search.maxLines = 1;
    search.icon = InputIcon{QStringLiteral("search")};
    search.showIcon = true;
    // The local options object has the same name as the method, so the method must be called
    // through this.
    search.onChanged = [this](const QString &text) {
        this->search(text);
    };
    search.onSubmitted = search.onChanged;
    m_search = new AppTextFormField(search);
    m_search->setObjectName(QStringLiteral("crewPickerSearch"));
    m_reset = recipeRowButton(QStringLiteral("crewPickerReset"), 24);
    m_reset->setIcon(mdiIcon(u"refresh", themeTextColor(), 24));
    m_reset->setToolTip(texts.searchGeneral);
    // The direct call to search brings back the full list without depending on whether setText
    // reports a change.
    connect(m_reset, &QToolButton::clicked, this, [this] {
        m_search->setText(QString());
        this->search(QString());
    });
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_reset, 0, Qt::AlignBottom);
    searchCard->column()->addLayout(searchRow);
    column->addWidget(searchCard);

    m_cardsLayout = new QVBoxLayout();
    m_cardsLayout->setSpacing(6);
    column->addLayout(m_cardsLayout);
    column->addStretch(1);

    setContent(content);
    setContentWidth(kCrewPickerWidth);
    // The list gets the window height less a scaled margin, but at least 200. At a scale of 1, a
    // missing context counts as 900 and gives 500, while a window of 560 would leave 160 and is
    // raised to 200.
    const QWidget *window = context ? context->window() : nullptr;
    const int windowHeight = window ? window->height() : 900;
    setContentHeight(std::max(200, windowHeight - qRound(400 * uiScaleSizedBoxHeight())));
    m_close = addIconAction(u"closeCircleOutline", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        reject();
    });
    showMembers();
    m_search->setFocus();
}

void CrewPickerPage::search(const QString &text)
{
    // Filters the full list each time, not the one on show, so deleting a letter brings back names
    // that were hidden before.
    m_shown = filterCrewMembers(m_members, text);
    showMembers();
}

void CrewPickerPage::showMembers()
{
    // takeAt hands over the layout item, which is deleted here, but not the widget in it. The card
    // is deleted later, so that one still handling an event is not destroyed under it, and is
    // hidden at once because it remains a child of the page until then.
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old pointers are dropped before new cards are added, since the cards behind them are
    // about to be deleted.
    m_cards.clear();
    for (const UserData &member : std::as_const(m_shown)) {
        // The tap handler outlives the loop and the current m_shown, so it keeps its own copy of
        // the id.
        const QString id = member.id;
        auto *card = new CrewPickerMemberCard(member.name, [this, id] {
            closeWith(id);
        });
        m_cardsLayout->addWidget(card);
        m_cards.append(card);
    }
}

std::optional<UserData> CrewPickerPage::memberFor(const QVariant &closeValue) const
{
    // An invalid value means that no card was tapped. It is tested first because its text form
    // would be an empty string.
    if (!closeValue.isValid()) {
        return std::nullopt;
    }
    const QString id = closeValue.toString();
    // Looks through all members, not those currently shown, so the result does not depend on the
    // search text.
    for (const UserData &member : m_members) {
        if (member.id == id) {
            return member;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<UserData>> showCrewPicker(QWidget *context, QList<CrewData> crew)
{
    // The answer is read from the members as they were offered: the dialog is gone by then.
    const QList<UserData> members = crewPickerMembers(crew);
    // The crew is moved into the page here, so the member list above has to be built first.
    const QVariant value = co_await openDialog(new CrewPickerPage(context, std::move(crew)));
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    // The same rule as memberFor, applied to the local list. If an id occurs twice in the crew,
    // the first member in sorted order is returned.
    for (const UserData &member : members) {
        if (member.id == value.toString()) {
            co_return member;
        }
    }
    co_return std::nullopt;
}

} // namespace velmar
