/*
 * Builds three dialogs around shopping lists, with the coroutines that open them: a catalogue
 * search, a chooser among given lists and a rename prompt. Each opening coroutine builds its
 * dialog, waits in openDialog and turns the value passed to closeWith into a typed answer; a close
 * without a value becomes the empty answer. On the search screen, a search fills the rows and a
 * tapped row leads back into the choice by list id. The screen may be destroyed while either of
 * them waits, so both hold a QPointer to it and test that before touching members again.
 */
#include "provisioning/shopping_list_dialogs.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/tappable_widget.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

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

constexpr int kRenameFieldWidth = 400;
constexpr int kChooserWidth = 420;
constexpr int kSearchWidth = 480;
constexpr int kIconSize = 22;

// Plain text shows a list name such as "<b>Fish</b>" as it was typed; QLabel's automatic format
// detection would render it as markup.
QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

QLabel *iconLabel(QStringView name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(mdiPixmap(name, themeTextColor(), kIconSize));
    label->setFixedSize(kIconSize, kIconSize);
    return label;
}

// A row of a dialog's list that is tapped as a whole: an optional icon and a column of texts.
class ChoiceRow : public TappableWidget
{
public:
    // m_row is created with `this` and so becomes the widget's layout, while m_texts has no parent
    // until addLayout hands it over. Its stretch of 1 gives the texts the width an icon leaves,
    // and the fixed vertical policy keeps a row from growing when the dialog is taller than its
    // rows.
    ChoiceRow(std::function<void()> onTap, QWidget *parent)
        : TappableWidget(std::move(onTap), parent)
        , m_row(new QHBoxLayout(this))
        , m_texts(new QVBoxLayout)
    {
        m_row->setContentsMargins(10, 8, 10, 8);
        m_row->setSpacing(10);
        m_texts->setContentsMargins(0, 0, 0, 0);
        m_texts->setSpacing(2);
        m_row->addLayout(m_texts, 1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Inserting at index 0 puts the icon before the text column, which the constructor has already
    // added, so setIcon and addText may be called in either order. A second call would add another
    // icon rather than replace the first.
    void setIcon(QStringView name) { m_row->insertWidget(0, iconLabel(name, this), 0, Qt::AlignVCenter); }

    QLabel *addText(const QString &text, const TextStyle &style)
    {
        QLabel *label = styledLabel(text, style, this);
        m_texts->addWidget(label);
        return label;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = themeSurfaceColor();
        // One darker fill marks both the row under the mouse and the row with keyboard focus; no
        // outline is drawn, so this shade is the row's own sign of focus.
        if (underMouse() || hasFocus()) {
            fill = darkenColor(fill, 0.06);
        }
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QHBoxLayout *m_row;
    QVBoxLayout *m_texts;
};

QToolButton *addCloseButton(AppDialog *dialog)
{
    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    // Rejecting passes no value to closeWith, which the waiting coroutine reads as "nothing
    // chosen".
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    return close;
}

// The QPointer is a by-value parameter, so it lives in the coroutine's frame as long as the search
// runs. A screen that is already gone makes this end without doing anything.
QCoro::Task<> runSearch(QPointer<ShoppingListCatalogSearchScreen> screen)
{
    if (screen) {
        auto searching = screen->search();
        co_await std::move(searching);
    }
}

QCoro::Task<> runChoice(QPointer<ShoppingListCatalogSearchScreen> screen, QString listId)
{
    if (screen) {
        auto choosing = screen->choose(std::move(listId));
        co_await std::move(choosing);
    }
}

} // namespace

std::optional<int> personsFromText(const QString &text)
{
    bool ok = false;
    // Parsing into 64 bits lets the range test see the true value before the cast to int:
    // "3000000000" parses and is then refused as above kMaxPersons. " 12 " gives 12 after
    // trimming, "2.5" and an empty text fail in toLongLong, and "-1" parses but fails the range
    // test.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > kMaxPersons) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

ShoppingListData scaledToPersons(ShoppingListData list, int persons)
{
    for (ShoppingListEntriesData &entry : list.entries) {
        entry.amount *= persons;
    }
    return list;
}

// ------------------------------------------------------------------------------------ catalogue search

ShoppingListCatalogSearchServices ShoppingListCatalogSearchServices::defaults()
{
    ShoppingListCatalogSearchServices services;
    services.search = &ShoppingListData::shoppingListCatalogDataLoadWithStringStrict;
    services.loadWithId = &ShoppingListData::shoppingListCatalogDataLoadWithId;
    return services;
}

ShoppingListCatalogSearchScreen::ShoppingListCatalogSearchScreen(QWidget *context,
                                                                 int persons,
                                                                 ShoppingListCatalogSearchServices services)
    : AppDialog(context)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("shoppingListCatalogSearch"));
    const ShoppingListCatalogSearchServices defaults = ShoppingListCatalogSearchServices::defaults();
    // Each function is filled in by itself, so a caller may replace one and keep the other.
    // Calling an std::function left empty would throw, which is why this comes before anything can
    // start a search or a choice.
    if (!m_services.search) {
        m_services.search = defaults.search;
    }
    if (!m_services.loadWithId) {
        m_services.loadWithId = defaults.loadWithId;
    }
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.shoppingListCatalog);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_clearButton = new QToolButton;
    m_clearButton->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setIcon(mdiIcon(u"autorenew", themeTextColor(), kIconSize));
    m_clearButton->setToolTip(texts.searchGeneral);
    // Tab reaches the button but a click does not give it focus; the click handler puts the focus
    // into the search field itself, so a new text can be typed at once.
    m_clearButton->setFocusPolicy(Qt::TabFocus);

    AppTextFormFieldOptions searchOptions;
    searchOptions.label = texts.searchGeneral;
    searchOptions.maxLines = 1;
    searchOptions.icon = InputIcon{QStringLiteral("magnify"), InputIcon::Font::mdi};
    searchOptions.showIcon = true;
    searchOptions.suffix = m_clearButton;
    QPointer<ShoppingListCatalogSearchScreen> self(this);
    searchOptions.onSubmitted = [self](const QString &) {
        startDetached(runSearch(self));
    };
    m_searchField = new AppTextFormField(std::move(searchOptions), content);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        // Only the text goes; the lists found stay to choose from.
        m_searchField->setText(QString());
        m_searchField->setFocus(Qt::OtherFocusReason);
    });
    column->addWidget(m_searchField);

    HelpTextFieldOptions personsOptions;
    personsOptions.text = QString::number(persons);
    personsOptions.label = texts.forAmount;
    personsOptions.helpText = texts.hereSpecifyNumberPeopleValue;
    personsOptions.keyboardKind = KeyboardKind::number;
    personsOptions.color = themeTextColor();
    personsOptions.background = themeSurfaceColor();
    m_personsField = new HelpTextField(std::move(personsOptions), content);
    m_personsField->setObjectName(QStringLiteral("personsField"));
    // A persons error belongs to the text that was refused, so the first change to that text
    // removes it. The loading error in m_error is left alone here.
    connect(m_personsField->field(), &AppTextFormField::textChanged, this, [this] {
        m_personsField->field()->setErrorText(QString());
    });
    column->addWidget(m_personsField);

    // This label carries loading errors only; a refused persons number is shown at its own field.
    // It starts hidden and showError alone decides when it appears.
    m_error = styledLabel(QString(), TextStyle{AppState::instance().colors.error, fontSize13(), 400}, content);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->hide();
    column->addWidget(m_error);

    // The rows get a layout of their own so that showResults can replace them without disturbing
    // the fields above or the stretch below.
    m_resultsLayout = new QVBoxLayout;
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(6);
    column->addLayout(m_resultsLayout);
    column->addStretch(1);

    setContent(content);
    setContentWidth(kSearchWidth);
    m_close = addCloseButton(this);
    m_searchField->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ShoppingListCatalogSearchScreen::search()
{
    QPointer<ShoppingListCatalogSearchScreen> self(this);
    // Numbers the searches so that only the newest may change the screen. If search 1 is still
    // waiting when search 2 starts, the counter stands at 2, and the late answer of search 1 finds
    // 1 != 2 and is dropped, whether it succeeded or failed.
    const int generation = ++m_searchGeneration;
    auto searching = m_services.search(QPointer<QWidget>(this), m_searchField->text());
    std::optional<QList<ShoppingListData>> found = co_await std::move(searching);
    // A later search, started while this one ran, decides what is shown.
    if (!self || generation != self->m_searchGeneration) {
        co_return;
    }
    // A failed search is no empty result: the lists found before stay, with the error under them.
    if (!found) {
        self->showError(AppState::instance().texts.loadingFailed);
        co_return;
    }
    self->m_results = std::move(*found);
    // The old error goes only once a newer search has succeeded; until then it stays visible
    // beside the earlier results.
    self->showError(QString());
    self->showResults();
}

QCoro::Task<> ShoppingListCatalogSearchScreen::choose(QString listId)
{
    // While one choice is loading, further taps are ignored, so a double tap neither loads twice
    // nor closes the dialog twice.
    if (m_busy) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // A negative or broken number would enter the list as negative or made-up amounts.
    const std::optional<int> persons = personsFromText(m_personsField->text());
    if (!persons) {
        // This return comes before m_busy is set, so the row can be tapped again as soon as the
        // number is corrected. The placeholders are replaced by name, which lets a translation put
        // {min} and {max} in any order.
        m_personsField->field()->setErrorText(QString(texts.enterWholeNumberInRange)
                                                  .replace(QStringLiteral("{min}"), QStringLiteral("0"))
                                                  .replace(QStringLiteral("{max}"), QString::number(kMaxPersons)));
        co_return;
    }
    showError(QString());
    QPointer<ShoppingListCatalogSearchScreen> self(this);
    // Set only after the persons check and cleared right after the load, before its outcome is
    // looked at, so a failed load leaves the rows usable.
    m_busy = true;
    auto loading = m_services.loadWithId(QPointer<QWidget>(this), listId);
    const std::optional<ShoppingListData> loaded = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    self->m_busy = false;
    // A list that could not be read, or that is gone by now, is no choice: an empty list under a new id
    // would enter the cruise as if it had been chosen.
    if (!loaded || loaded->id != listId) {
        self->showError(AppState::instance().texts.loadingFailed);
        co_return;
    }
    // The persons number was read before the load started, so typing in the field while the list
    // loads has no effect on the result.
    self->closeWith(QVariant::fromValue(scaledToPersons(*loaded, *persons)));
}

// Both errors can exist at once: after a failed load, choosing again with "abc" as persons returns
// before the loading error is cleared. The persons error then wins, as it is the one that stops
// the next choice.
QString ShoppingListCatalogSearchScreen::errorText() const
{
    const QString personsError = m_personsField->field()->errorText();
    return personsError.isEmpty() ? m_error->text() : personsError;
}

void ShoppingListCatalogSearchScreen::showResults()
{
    // Hiding takes the old rows out of the layout's calculation at once, while deleteLater leaves
    // the objects alive until control is back in the event loop. A row whose event is still being
    // handled is therefore not destroyed under its own code.
    for (QWidget *row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const TextStyle nameStyle = textStyleBody();
    for (const ShoppingListData &list : std::as_const(m_results)) {
        QPointer<ShoppingListCatalogSearchScreen> self(this);
        // The row keeps a copy of the id, because m_results is replaced by the next successful
        // search and a reference into it would dangle.
        const QString listId = list.id;
        auto *row = new ChoiceRow(
            [self, listId] {
                startDetached(runChoice(self, listId));
            },
            m_resultsLayout->parentWidget());
        row->setObjectName(QStringLiteral("catalogResultRow"));
        if (list.shared) {
            row->setIcon(u"earth");
        }
        row->addText(list.name, nameStyle);
        m_resultsLayout->addWidget(row);
        m_rows.append(row);
    }
}

// An empty text hides the label, so the column keeps no gap for it; passing one is how callers
// clear an error.
void ShoppingListCatalogSearchScreen::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QCoro::Task<std::optional<ShoppingListData>> showShoppingListCatalogSearch(QWidget *context, int persons)
{
    auto shown = openDialog(new ShoppingListCatalogSearchScreen(context, persons));
    const QVariant value = co_await std::move(shown);
    // A dialog closed without a choice yields a QVariant that holds no ShoppingListData, so the
    // type test doubles as the test for "nothing chosen".
    if (!value.canConvert<ShoppingListData>()) {
        co_return std::nullopt;
    }
    co_return value.value<ShoppingListData>();
}

// ------------------------------------------------------------------------------------------- chooser

ShoppingListChooserDialog::ShoppingListChooserDialog(QWidget *context, QList<ShoppingListData> lists, bool allowNewList)
    : AppDialog(context)
    , m_lists(std::move(lists))
{
    setObjectName(QStringLiteral("shoppingListChooser"));
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.shoppinglist);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *question = styledLabel(texts.whichShoppingListAddItems, textStyleBody(), content);
    question->setObjectName(QStringLiteral("chooserQuestion"));
    column->addWidget(question);
    column->addSpacing(4);

    if (allowNewList) {
        auto *row = new ChoiceRow(
            [this] {
                // The marker is turned into a QString so that both kinds of row close the dialog
                // with the same value type, which choiceFor reads through toString.
                closeWith(QString(kCreateNewShoppingList));
            },
            content);
        row->setObjectName(QStringLiteral("newListRow"));
        row->setIcon(u"plus");
        row->addText(texts.newList, textStyleBodyBold());
        column->addWidget(row);
        m_newListRow = row;
    }
    for (const ShoppingListData &list : std::as_const(m_lists)) {
        const QString listId = list.id;
        auto *row = new ChoiceRow(
            [this, listId] {
                closeWith(listId);
            },
            content);
        row->setObjectName(QStringLiteral("listRow"));
        row->addText(list.name, textStyleBodyBold());
        row->addText(QStringLiteral("%1 %2").arg(list.entries.size()).arg(texts.positions), textStyleBody());
        column->addWidget(row);
        m_rows.append(row);
    }
    column->addStretch(1);
    setContent(content, ContentHeight::content);
    setContentWidth(kChooserWidth);
    m_close = addCloseButton(this);
}

// Turns the closing value back into a choice. No value is sorted out first, then the marker for a
// new list is compared, and only then are the list ids searched, the first match winning. An id
// that belongs to none of the lists gives no choice rather than an empty one.
std::optional<ShoppingListChoice> ShoppingListChooserDialog::choiceFor(const QVariant &value,
                                                                       const QList<ShoppingListData> &lists)
{
    if (!value.isValid()) {
        return std::nullopt;
    }
    const QString chosen = value.toString();
    if (chosen == kCreateNewShoppingList) {
        return ShoppingListChoice{true, {}};
    }
    for (const ShoppingListData &list : lists) {
        if (list.id == chosen) {
            return ShoppingListChoice{false, list};
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<ShoppingListChoice>>
showShoppingListChooser(QWidget *context, QList<ShoppingListData> lists, bool allowNewList)
{
    // The dialog answers with an id only, so the lists are copied into it and kept here as well;
    // choiceFor needs them after the dialog has closed to find the whole list.
    auto shown = openDialog(new ShoppingListChooserDialog(context, lists, allowNewList));
    const QVariant value = co_await std::move(shown);
    co_return ShoppingListChooserDialog::choiceFor(value, lists);
}

// -------------------------------------------------------------------------------------------- rename

AppDialog *buildRenameDialog(QWidget *context, QString currentName, QString text, QString title)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("renameDialog"));
    // The visible heading is a widget of its own, made below with the description under it, so the
    // window title is set separately.
    dialog->setWindowTitle(title);

    auto *heading = new QWidget;
    auto *headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(4);
    QLabel *titleLabel = styledLabel(title, dialogTitleStyle(), heading);
    titleLabel->setObjectName(QStringLiteral("title"));
    headingColumn->addWidget(titleLabel);
    QLabel *textLabel = styledLabel(text, textStyleBody(), heading);
    textLabel->setObjectName(QStringLiteral("description"));
    headingColumn->addWidget(textLabel);
    headingColumn->addSpacing(6);
    dialog->setTitleWidget(heading);

    QPointer<AppDialog> target(dialog);
    AppTextFormFieldOptions options;
    options.label = title;
    options.text = currentName;
    options.maxLines = 1;
    options.icon = InputIcon{QStringLiteral("pencil"), InputIcon::Font::mdi};
    options.showIcon = true;
    // Enter and the check button both end in closeWith with the field's text. The QPointer matters
    // because this callback is stored in the field's options and has no connection context that
    // would end it with the dialog.
    options.onSubmitted = [target](const QString &typed) {
        if (target) {
            target->closeWith(typed);
        }
    };
    auto *field = new AppTextFormField(std::move(options));
    field->setObjectName(QStringLiteral("renameField"));
    field->setMaximumWidth(kRenameFieldWidth);
    dialog->setContent(field, AppDialog::ContentHeight::content);
    dialog->setContentWidth(kRenameFieldWidth);

    QToolButton *confirm = dialog->addIconAction(u"checkCircle", title);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // With the dialog as context object, Qt drops this connection when the dialog is destroyed.
    // The text is read at the click, so it holds what was typed last.
    QObject::connect(confirm, &QToolButton::clicked, dialog, [target, field] {
        if (target) {
            target->closeWith(field->text());
        }
    });
    QToolButton *close = dialog->addIconAction(u"closeCircle", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    field->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// Confirming an emptied field returns the same empty text as dismissing the dialog; a caller
// cannot tell the two apart.
QCoro::Task<QString> showRenameDialog(QWidget *context, QString currentName, QString text, QString title)
{
    auto shown = openDialog(buildRenameDialog(context, currentName, text, title));
    const QVariant value = co_await std::move(shown);
    // Closed by its close button or dismissed: the empty text, which callers read as "no new name".
    co_return value.isValid() ? value.toString() : QString();
}

} // namespace velmar
