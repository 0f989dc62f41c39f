/*
 * Searches the recipe catalogue in a dialog and hands back a copy of the recipe the user taps. A
 * submitted text goes through _search(), whose results become cards; a tap on a card goes through
 * _pick(), which loads that recipe again by its id, scales it if asked, and writes the answer
 * before closing. The answer lies in a shared optional that the opener fetches beforehand, and it
 * stays empty when nothing is picked. m_searchGeneration makes a late result lose against a newer
 * search or a reset, and m_picking allows one pick at a time.
 */
#include "provisioning/recipe_catalog_search.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/tappable_widget.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "provisioning/recipe_ingredients.h"
#include "provisioning/shopping_list_dialogs.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kSearchCardRadius = 10;
constexpr int kSearchIconSize = 22;
// As high as the window allows: the dialog's content box shrinks to the window.
constexpr int kSearchTallContent = 4000;

// A rounded card in the surface colour, read at every paint so that it follows the theme.
class RecipeSearchCard : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kSearchCardRadius, kSearchCardRadius);
    }
};

// One result: an earth icon for a shared recipe, then the name; a tap picks it.
class RecipeResultCard : public TappableWidget
{
public:
    RecipeResultCard(const RecipeData &recipe, std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
        , m_icon(new QLabel())
        , m_name(new QLabel())
    {
        setObjectName(QStringLiteral("recipeCatalogResult"));
        // Lets a card be matched with its recipe from outside, as the card keeps no copy of the
        // recipe.
        setProperty("recipeId", recipe.id);
        setAccessibleName(recipe.name);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        // A layout gives no room to a hidden widget, so the name of an unshared recipe starts at
        // the left edge.
        m_icon->setVisible(recipe.shared);
        m_icon->setObjectName(QStringLiteral("recipeCatalogSharedIcon"));
        m_name->setObjectName(QStringLiteral("recipeCatalogResultName"));
        // A name such as "<b>Soup" is shown letter by letter instead of being read as markup.
        m_name->setTextFormat(Qt::PlainText);
        m_name->setWordWrap(true);
        m_name->setText(recipe.name);
        row->addWidget(m_icon);
        row->addWidget(m_name, 1);
        restyle();
    }

    // The icon and the style sheet have the theme's colour written into them and must be made anew
    // when it changes. The card's background needs no such step, since paintEvent() reads the
    // colour each time.
    void restyle()
    {
        m_icon->setPixmap(materialIconPixmap(u"public", themeTextColor(), kSearchIconSize));
        m_name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Draws a half-transparent outline only for the card with keyboard focus.
        painter.setPen(hasFocus() ? QPen(withAlpha(themeTextColor(), 140), 2) : Qt::NoPen);
        QColor fill = themeSurfaceColor();
        if (underMouse()) {
            fill = fill.darker(106);
        }
        painter.setBrush(fill);
        // A pen 2 wide reaches 1 to either side of the line, so moving the edge in by 1 keeps the
        // outline inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kSearchCardRadius, kSearchCardRadius);
    }

private:
    QLabel *m_icon;
    QLabel *m_name;
};

// The persons error of the catalogue searches.
QString personsErrorText(const AppTexts &texts)
{
    // Works on a copy, because replace() changes the string in place and the texts are shared and
    // constant. The upper limit comes from kMaxPersons, so the message follows that constant.
    return QString(texts.enterWholeNumberInRange)
        .replace(QStringLiteral("{min}"), QStringLiteral("0"))
        .replace(QStringLiteral("{max}"), QString::number(kMaxPersons));
}

} // namespace

RecipeCatalogSearchServices RecipeCatalogSearchServices::defaults()
{
    RecipeCatalogSearchServices services;
    services.search = [](QPointer<QWidget> context, QString searchText) {
        return RecipeData::recipeCatalogDataLoad(context, std::move(searchText));
    };
    services.loadWithId = [](QPointer<QWidget> context, QString recipeId) {
        return RecipeData::recipeCatalogDataLoadWithId(context, std::move(recipeId));
    };
    return services;
}

RecipeCatalogSearchScreen::RecipeCatalogSearchScreen(QWidget *context,
                                                     bool scaleAmounts,
                                                     int persons,
                                                     RecipeCatalogSearchServices services)
    : AppDialog(context)
    , m_services(std::move(services))
    , m_scaleAmounts(scaleAmounts)
{
    setObjectName(QStringLiteral("recipeCatalogSearch"));
    const RecipeCatalogSearchServices defaults = RecipeCatalogSearchServices::defaults();
    // Each function is filled in by itself, so a caller can supply just one of them and keep the
    // default for the other.
    if (!m_services.search) {
        m_services.search = defaults.search;
    }
    if (!m_services.loadWithId) {
        m_services.loadWithId = defaults.loadWithId;
    }
    const AppTexts &texts = AppState::instance().texts;

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("recipeCatalogContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *searchCard = new RecipeSearchCard();
    auto *searchRow = new QHBoxLayout(searchCard);
    searchRow->setContentsMargins(12, 6, 6, 6);
    AppTextFormFieldOptions searchOptions;
    searchOptions.label = texts.searchGeneral;
    searchOptions.maxLines = 1;
    searchOptions.icon = InputIcon{QStringLiteral("search")};
    searchOptions.showIcon = true;
    // The callback is handed over in the options and not through connect(), so nothing disconnects
    // it when the dialog goes; the guard turns a late call into nothing.
    QPointer<RecipeCatalogSearchScreen> guard(this);
    searchOptions.onSubmitted = [guard](const QString &text) {
        if (guard) {
            startDetached(guard->_search(text));
        }
    };
    m_search = new AppTextFormField(searchOptions);
    m_search->setObjectName(QStringLiteral("recipeCatalogSearchField"));
    m_reset = new QToolButton();
    m_reset->setObjectName(QStringLiteral("recipeCatalogReset"));
    m_reset->setAutoRaise(true);
    m_reset->setCursor(Qt::PointingHandCursor);
    m_reset->setIconSize(QSize(kSearchIconSize + 4, kSearchIconSize + 4));
    connect(m_reset, &QToolButton::clicked, this, [this] {
        reset();
    });
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_reset, 0, Qt::AlignVCenter);
    column->addWidget(searchCard);

    // Without scaling the persons field is never made, so m_persons may be used only behind
    // m_scaleAmounts or a null test.
    if (m_scaleAmounts) {
        auto *personsCard = new RecipeSearchCard();
        auto *personsRow = new QHBoxLayout(personsCard);
        personsRow->setContentsMargins(12, 6, 6, 6);
        HelpTextFieldOptions personsOptions;
        personsOptions.text = QString::number(persons);
        personsOptions.label = texts.forAmount;
        personsOptions.helpText = texts.hereSpecifyNumberPeopleValue;
        personsOptions.color = themeTextColor();
        personsOptions.keyboardKind = KeyboardKind::number;
        m_persons = new HelpTextField(personsOptions);
        m_persons->setObjectName(QStringLiteral("recipeCatalogPersons"));
        // Typing removes the message of a refused pick; the new value is checked only at the next
        // tap on a result.
        connect(m_persons->field(), &AppTextFormField::textChanged, this, [this] {
            m_persons->field()->setErrorText(QString());
        });
        personsRow->addWidget(m_persons, 1);
        column->addWidget(personsCard);
    }

    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("recipeCatalogStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    column->addWidget(m_status);

    m_resultBox = new QWidget();
    m_resultBox->setObjectName(QStringLiteral("recipeCatalogResults"));
    m_resultLayout = new QVBoxLayout(m_resultBox);
    m_resultLayout->setContentsMargins(0, 0, 0, 0);
    m_resultLayout->setSpacing(6);
    column->addWidget(m_resultBox);
    // Takes the spare height below, so that a few results stay at the top instead of spreading
    // out.
    column->addStretch(1);

    setContent(content);
    setContentHeight(kSearchTallContent);
    m_close = addIconAction(u"closeCircle", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));
    // Closes without touching the answer, so the opener receives an empty optional.
    connect(m_close, &QToolButton::clicked, this, [this] {
        reject();
    });
    // These two calls use the fields and buttons without null tests, so they must follow the
    // creation of all of them, m_close included.
    retranslate();
    restyle();
    m_search->setFocus();
}

QList<QWidget *> RecipeCatalogSearchScreen::resultCards() const
{
    QList<QWidget *> cards;
    for (int i = 0; i < m_resultLayout->count(); ++i) {
        // Layout items that hold no widget give null here and are left out.
        if (QWidget *card = m_resultLayout->itemAt(i)->widget()) {
            cards.append(card);
        }
    }
    return cards;
}

QCoro::Task<> RecipeCatalogSearchScreen::_search(QString text)
{
    QPointer<RecipeCatalogSearchScreen> self(this);
    // Each search takes its own number. If "so" gets 1 and "soup" gets 2, a late answer for "so"
    // finds 1 != 2 and is dropped, whatever the order of arrival.
    const int generation = ++m_searchGeneration;
    auto load = m_services.search(QPointer<QWidget>(this), text);
    QList<RecipeData> found = co_await std::move(load);
    // The pointer is tested first, since the counter is a member of a dialog that may be gone.
    if (!self || generation != m_searchGeneration) {
        co_return;
    }
    m_results = std::move(found);
    // Removes a "loading failed" message left from an earlier pick.
    setStatus(QString());
    rebuildResults();
}

void RecipeCatalogSearchScreen::reset()
{
    // Makes a search that is still running out of date, so its answer cannot refill the list just
    // emptied.
    ++m_searchGeneration;
    m_results.clear();
    m_search->setText(QString());
    setStatus(QString());
    rebuildResults();
}

QCoro::Task<> RecipeCatalogSearchScreen::_pick(QString recipeId)
{
    QPointer<RecipeCatalogSearchScreen> self(this);
    if (m_picking) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    std::optional<int> persons;
    if (m_scaleAmounts) {
        // Checked before loading, so a wrong number costs no request. m_picking is not set yet,
        // and the user can correct the number and tap again.
        persons = personsFromText(m_persons->text());
        if (!persons) {
            m_persons->field()->setErrorText(personsErrorText(texts));
            co_return;
        }
    }
    m_picking = true;
    auto load = m_services.loadWithId(QPointer<QWidget>(this), recipeId);
    std::optional<RecipeData> reloaded = co_await std::move(load);
    if (!self) {
        co_return;
    }
    // Released ahead of the returns below, so that another result can be tapped after a failed or
    // dropped pick.
    m_picking = false;
    // A recipe gone meanwhile comes back as an empty one under a fresh id: no answer either.
    if (!reloaded || reloaded->id != recipeId) {
        setStatus(texts.loadingFailed);
        co_return;
    }
    // The list may have been replaced or emptied during the load. A recipe no longer in it is not
    // taken as the answer, nor is one that arrives when the dialog is no longer visible.
    const auto shown = std::find_if(m_results.begin(), m_results.end(), [&recipeId](const RecipeData &recipe) {
        return recipe.id == recipeId;
    });
    if (shown == m_results.end() || !isVisible()) {
        co_return;
    }
    *shown = *reloaded;
    // A separate copy: scaling and the clearing below change only the answer, while the list keeps
    // the recipe as it was loaded.
    RecipeData chosen = *reloaded;
    if (persons) {
        scaleIngredientAmounts(chosen, *persons);
    }
    // The answer goes out without a user name and marked as not planned, whatever the loaded
    // recipe held.
    chosen.userName.clear();
    chosen.cookingDateTime = RecipeData::notPlannedDateTime();
    *m_answer = chosen;
    // The answer must be written before this call, because the opener reads it once the dialog has
    // completed. It ignores the value true given here.
    closeWith(QVariant(true));
}

void RecipeCatalogSearchScreen::rebuildResults()
{
    // takeAt() hands over the layout item, which must be deleted here; deleting it does not delete
    // the card it refers to, hence the separate deleteLater().
    while (QLayoutItem *item = m_resultLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater() waits for the event loop, so without hiding, the old cards would still
            // be visible beside the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const RecipeData &recipe : std::as_const(m_results)) {
        // The id is copied into the callback, because a reference into m_results would dangle as
        // soon as the list is replaced.
        const QString id = recipe.id;
        QPointer<RecipeCatalogSearchScreen> guard(this);
        m_resultLayout->addWidget(new RecipeResultCard(recipe, [guard, id] {
            if (guard) {
                startDetached(guard->_pick(id));
            }
        }));
    }
}

void RecipeCatalogSearchScreen::setStatus(const QString &text)
{
    m_status->setText(text);
    // An empty text hides the label, so it leaves no gap above the results.
    m_status->setVisible(!text.isEmpty());
}

void RecipeCatalogSearchScreen::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void RecipeCatalogSearchScreen::showEvent(QShowEvent *event)
{
    AppDialog::showEvent(event);
    // A dialog can be shown more than once, hence the flag that goes along with the request to
    // follow rebuilds.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void RecipeCatalogSearchScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.recipeCatalog);
    m_search->setLabel(texts.searchGeneral);
    m_reset->setToolTip(texts.reset);
    m_close->setToolTip(texts.close);
    if (m_persons) {
        m_persons->setLabel(texts.forAmount, texts.hereSpecifyNumberPeopleValue);
        // The message is renewed only if one is on display; setting it regardless would mark a
        // correct number as wrong.
        if (!m_persons->field()->errorText().isEmpty()) {
            m_persons->field()->setErrorText(personsErrorText(texts));
        }
    }
}

void RecipeCatalogSearchScreen::restyle()
{
    m_reset->setIcon(materialIcon(u"refresh", themeTextColor(), kSearchIconSize + 4));
    TextStyle status = textStyleBodyBold();
    status.color = colorOr(AppState::instance().colors.error, QColor(0xFFB00020));
    m_status->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(status.css()));
    for (QWidget *card : resultCards()) {
        // The cast is unchecked, so m_resultLayout may hold no widgets other than
        // RecipeResultCard.
        static_cast<RecipeResultCard *>(card)->restyle();
    }
    m_search->restyle();
}

QCoro::Task<std::optional<RecipeData>>
showRecipeCatalogSearch(QWidget *context, bool scaleAmounts, int persons, RecipeCatalogSearchServices services)
{
    auto *dialog = new RecipeCatalogSearchScreen(context, scaleAmounts, persons, std::move(services));
    // Fetched before the dialog opens, because the dialog may be gone after the wait; the shared
    // pointer keeps the answer alive without it.
    const std::shared_ptr<std::optional<RecipeData>> answer = dialog->answer();
    co_await openDialog(dialog);
    co_return *answer;
}

} // namespace velmar
