/*
 * Supplies the building blocks of the recipe pages and dialogs: the lookup of a recipe in a
 * cruise, cards and lines that paint themselves, buttons, text fields bound to a recipe, and a
 * dialog that asks for a factor. The field and button builders return widgets without a parent, so
 * the caller has to place them in a layout or dialog that takes ownership; buildRecipeEditorBody
 * instead fills a widget it is given. The bound fields hold the recipe through a shared_ptr and
 * write into it as the user types. Cards and lines read their theme colour while painting, so a
 * repaint is enough after a theme change.
 */
#include "provisioning/recipe_editor_parts.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "provisioning/recipe_ingredients.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kRecipeCardMaxWidth = 820;
constexpr int kRecipeCardRadius = 10;
constexpr int kRecipeAppBarIconSize = 26;

} // namespace

// The pointer leads into cruise.recipes itself, so writing through it changes the cruise. It stays
// valid only until that list is changed or replaced; a coroutine has to look the recipe up again
// after a co_await. With duplicate ids the first match wins.
RecipeData *recipeWithId(CruisesData &cruise, const QString &recipeId)
{
    for (RecipeData &recipe : cruise.recipes) {
        if (recipe.id == recipeId) {
            return &recipe;
        }
    }
    return nullptr;
}

QWidget *recipeDialogHeading(const QString &title, const QString &intro)
{
    auto *heading = new QWidget();
    auto *column = new QVBoxLayout(heading);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const auto label = [column](const QString &text, const QString &objectName, const QString &css) {
        auto *shown = new QLabel(text);
        shown->setObjectName(objectName);
        // Plain text shows names and messages literally, even when they contain something that
        // looks like markup.
        shown->setTextFormat(Qt::PlainText);
        shown->setWordWrap(true);
        // Ignoring the label's own width keeps a long text from widening the dialog; the text
        // wraps to whatever width the column gets.
        shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        shown->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(css));
        column->addWidget(shown);
    };
    label(title, QStringLiteral("title"), textStyleLarge().css() + QStringLiteral(" font-weight: bold;"));
    label(intro, QStringLiteral("message"), textStyleBody().css());
    return heading;
}

namespace
{

// Binds a text field to one QString member of the recipe, chosen by the member pointer. The
// callbacks own a share of the recipe, so it lives at least as long as they do. Text is stored
// exactly as typed, empty text included.
AppTextFormField *
recipeBoundField(AppTextFormFieldOptions options, const std::shared_ptr<RecipeData> &recipe, QString RecipeData::*text)
{
    options.text = (*recipe).*text;
    options.onChanged = [recipe, text](const QString &typed) {
        (*recipe).*text = typed;
    };
    // Submitting writes the text too, so the recipe holds the final text even if no change was
    // reported just before.
    options.onSubmitted = options.onChanged;
    return new AppTextFormField(std::move(options));
}

} // namespace

AppTextFormField *recipeWhatField(const std::shared_ptr<RecipeData> &recipe, const InputIcon &icon)
{
    AppTextFormFieldOptions what;
    what.label = AppState::instance().texts.what;
    what.maxLines = 1;
    what.icon = icon;
    what.showIcon = !icon.isNull();
    return recipeBoundField(std::move(what), recipe, &RecipeData::name);
}

AppTextFormField *
recipeInstructionsField(const std::shared_ptr<RecipeData> &recipe, const InputIcon &icon, int minLines)
{
    AppTextFormFieldOptions instructions;
    instructions.label = AppState::instance().texts.instructions;
    instructions.keyboardKind = KeyboardKind::multiline;
    instructions.minLines = minLines;
    instructions.icon = icon;
    instructions.showIcon = !icon.isNull();
    return recipeBoundField(std::move(instructions), recipe, &RecipeData::description);
}

RecipeEditorCard *recipeFieldCard(QWidget *field)
{
    auto *card = new RecipeEditorCard();
    card->column()->addWidget(field);
    card->column()->addStretch(1);
    return card;
}

AddChangeFunction editorDialogAnswer(const QVariant &closeValue, AddChangeFunction mode)
{
    // An invalid QVariant means that no button supplied a value. Any valid value has to carry the
    // enum's integer, because it is cast back without a further check.
    if (!closeValue.isValid()) {
        return mode;
    }
    return static_cast<AddChangeFunction>(closeValue.toInt());
}

RecipeEditorCard::RecipeEditorCard()
    : m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(12, 8, 12, 12);
    m_column->setSpacing(6);
}

void RecipeEditorCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeSurfaceColor());
    painter.drawRoundedRect(QRectF(rect()), kRecipeCardRadius, kRecipeCardRadius);
}

RecipeDivider::RecipeDivider(int thickness)
{
    setFixedHeight(thickness);
}

void RecipeDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeTextColor());
}

RecipeEditorCard *buildRecipeEditorBody(QWidget *body)
{
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("recipeEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the viewport and the scroll area have to stay unpainted for the page background to show
    // around the card. The style sheet selects by object name so that it does not reach the
    // widgets inside.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#recipeEditorScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("recipeEditorContent"));
    content->setStyleSheet(QStringLiteral("QWidget#recipeEditorContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    auto *row = new QHBoxLayout();
    auto *card = new RecipeEditorCard();
    card->setObjectName(QStringLiteral("recipeEditorCard"));
    card->setMaximumWidth(kRecipeCardMaxWidth);
    row->addStretch(1);
    // The card gets 100 of 102 parts of the width until its maximum stops it, and the stretches
    // share the rest. A row of 408 px gives 4 + 400 + 4; a row of 1020 px would give the card
    // 1000, so it stops at 820 and leaves 100 on each side.
    row->addWidget(card, 100);
    row->addStretch(1);
    contentLayout->addLayout(row);
    contentLayout->addStretch(1);
    return card;
}

QWidget *horizontallyScrolling(QWidget *content)
{
    auto *strip = new QScrollArea();
    strip->setObjectName(QStringLiteral("recipeHeaderStrip"));
    strip->setWidget(content);
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->viewport()->setAutoFillBackground(false);
    strip->setStyleSheet(QStringLiteral("QScrollArea#recipeHeaderStrip { background: transparent; }"));
    strip->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // The height is worked out once, from the size hints at the time of the call, and includes the
    // scroll bar whether it shows or not. A content height of 20 and a bar of 14 give 20 + 14 + 4
    // = 38.
    strip->setFixedHeight(content->sizeHint().height() + strip->horizontalScrollBar()->sizeHint().height() + 4);
    return strip;
}

QToolButton *recipeAppBarButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kRecipeAppBarIconSize, kRecipeAppBarIconSize));
    button->setFixedSize(48, 48);
    return button;
}

QToolButton *recipeRowButton(const QString &objectName, int iconSize)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Tool buttons take focus only by Tab by default; this lets a click focus them as well.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(iconSize, iconSize));
    // The margin is 9 px on each side of the icon: an icon of 30 gives a button of 48, the same
    // size as the app bar buttons.
    button->setFixedSize(iconSize + 18, iconSize + 18);
    return button;
}

AppDialog *buildMultiplyDialog(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("multiplyAmountsDialog"));
    dialog->setTitle(texts.multiplyAmounts);
    AppTextFormFieldOptions options;
    options.label = texts.factor;
    options.maxLines = 1;
    options.keyboardKind = KeyboardKind::signedDecimal;
    // The submit callback is stored in the field's options and is not a connection that ends with
    // the dialog, so it checks a guarded pointer. The button handlers below use the dialog as
    // their connection context and can capture it directly.
    QPointer<AppDialog> guard(dialog);
    options.onSubmitted = [guard](const QString &text) {
        if (guard) {
            guard->closeWith(text);
        }
    };
    auto *field = new AppTextFormField(options);
    field->setObjectName(QStringLiteral("multiplyFactor"));
    dialog->setContent(field, AppDialog::ContentHeight::content);
    dialog->setContentWidth(320);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    // Rejecting closes the dialog without a value, which showMultiplyDialog turns into no factor.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->reject();
    });
    QPushButton *yes = dialog->addTextAction(texts.yes);
    yes->setObjectName(QStringLiteral("multiplyYes"));
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, field] {
        dialog->closeWith(field->text());
    });
    field->setFocus();
    return dialog;
}

QCoro::Task<std::optional<double>> showMultiplyDialog(QWidget *context)
{
    const QVariant value = co_await openDialog(buildMultiplyDialog(context));
    // Only a dialog closed without a value stops here. Empty or unreadable text is still a valid
    // QVariant and is left to factorFromInput.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return factorFromInput(value.toString());
}

} // namespace velmar
