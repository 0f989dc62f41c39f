/*
 * Shows the sheet that assigns the open categories of a shopping list to crew members. The
 * constructor fixes the members, the open counts and the rows, so the split in m_split is what
 * changes while the sheet is open. Chips and action buttons each build a complete new split and
 * send it through applyDetached to apply, which stores it, redraws the checks with showSplit and
 * then awaits the callback. The chips hold no state of their own: whatever a click does to them is
 * overwritten from m_split.
 */
#include "provisioning/category_split_dialog.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/wrap_layout.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "provisioning/shopping_amounts.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace category_split_sheet
{

constexpr int kActionIconSize = 20;
constexpr int kSheetContentHeight = 420;

// Bold is used for the chip of the current user. The rule for a checked chip under the mouse
// repeats the checked background, because the plain hover rule comes after the checked one and
// would otherwise replace the accent colour with the faint hover tint.
QString chipCss(bool bold)
{
    const QColor ink = themeTextColor();
    const QColor accent = themeAccentColor();
    return QStringLiteral(
               "QPushButton#categorySplitChip { border: 1px solid %1; border-radius: 14px; padding: 4px 12px;"
               " background: transparent; color: %2; font-weight: %3; }"
               "QPushButton#categorySplitChip:checked { background: %4; border-color: %5; }"
               "QPushButton#categorySplitChip:hover { background: %6; }"
               "QPushButton#categorySplitChip:checked:hover { background: %4; }"
               "QPushButton#categorySplitChip:focus { border: 2px solid %5; }")
        .arg(cssRgba(withAlpha(ink, 90)),
             cssRgba(ink),
             bold ? QStringLiteral("700") : QStringLiteral("400"),
             cssRgba(withAlpha(accent, 70)),
             cssRgba(accent),
             cssRgba(withAlpha(ink, 24)));
}

QString actionCss()
{
    const QColor ink = themeTextColor();
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 12px;"
                          " background: transparent; color: %2; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:focus { border: 2px solid %2; }"
                          "QPushButton:disabled { color: %4; border-color: %5; }")
        .arg(cssRgba(withAlpha(ink, 90)),
             cssRgba(ink),
             cssRgba(withAlpha(ink, 24)),
             cssRgba(withAlpha(ink, 100)),
             cssRgba(withAlpha(ink, 40)));
}

// The button is created without a parent and gets one when it is added to a layout. Auto-default
// is switched off because push buttons in a dialog have it on, and Enter could then trigger an
// action that replaces the whole split. The colours are read here once, when the button is built.
QPushButton *actionButton(const QString &objectName, QStringView icon, const QString &label)
{
    auto *button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setIcon(mdiIcon(icon, themeTextColor(), kActionIconSize));
    button->setIconSize(QSize(kActionIconSize, kActionIconSize));
    button->setStyleSheet(actionCss());
    return button;
}

} // namespace category_split_sheet

using namespace category_split_sheet;

// The split starts with all assignments of the list, including those of categories that have no
// open entries and therefore get no row. A chip keeps such assignments, since it edits a copy of
// the current split, while the three actions replace the split as a whole and drop them.
CategorySplitDialog::CategorySplitDialog(QWidget *context,
                                         const ShoppingListData &list,
                                         const QList<CrewData> &crew,
                                         QString currentUserId,
                                         OnChange onChange)
    : AppDialog(context)
    , m_members(assignableMembers(crew))
    , m_openCounts(openItemsPerCategory(list))
    , m_currentUserId(std::move(currentUserId))
    , m_onChange(std::move(onChange))
    , m_split(list.categoryAssignments)
{
    const AppTexts &texts = AppState::instance().texts;
    setObjectName(QStringLiteral("categorySplitDialog"));
    setPlacement(Placement::bottomSheet);
    setWindowTitle(texts.splitCategories);
    setTitle(texts.splitCategories);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("categorySplitContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The actions wrap where the sheet is narrow, so that none is cut off.
    auto *actions = new QWidget();
    actions->setObjectName(QStringLiteral("categorySplitActions"));
    actions->setAutoFillBackground(false);
    auto *actionsRow = new WrapLayout(actions, 8);
    m_allToMe = actionButton(QStringLiteral("categorySplitAllToMe"), u"account", texts.allToMe);
    m_distribute = actionButton(QStringLiteral("categorySplitDistribute"), u"accountGroup", texts.distributeEvenly);
    m_clear = actionButton(QStringLiteral("categorySplitClear"), u"close", texts.clearSplit);
    actionsRow->addWidget(m_allToMe);
    actionsRow->addWidget(m_distribute);
    actionsRow->addWidget(m_clear);
    column->addWidget(actions);

    auto *divider = new QFrame();
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssRgba(withAlpha(themeTextColor(), 60))));
    column->addWidget(divider);

    connect(m_allToMe, &QPushButton::clicked, this, [this] {
        applyDetached(allCategoriesTo(m_currentUserId, m_openCounts));
    });
    connect(m_distribute, &QPushButton::clicked, this, [this] {
        applyDetached(distributeCategoriesEvenly(m_members, m_openCounts));
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        applyDetached(CategoryAssignments());
    });

    m_noOpenItems = new QLabel(texts.noOpenItems);
    m_noOpenItems->setObjectName(QStringLiteral("categorySplitNoOpenItems"));
    m_noOpenItems->setTextFormat(Qt::PlainText);
    m_noOpenItems->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_noOpenItems->setVisible(m_openCounts.isEmpty());
    column->addWidget(m_noOpenItems);

    // One row per category with open entries, in the order of the category menus.
    const TextStyle rowTitleStyle = textStyleBodyBold();
    // The menu order decides the position of a row and the counts decide whether it exists. The
    // order in which the categories occur in the list plays no part here.
    for (const ShoppingCategory category : categoryMenuOrder(texts)) {
        const auto count = std::find_if(m_openCounts.cbegin(), m_openCounts.cend(), [category](const auto &open) {
            return open.category == category;
        });
        if (count == m_openCounts.cend()) {
            continue;
        }
        Row row;
        row.category = category;
        row.title = new QLabel(QStringLiteral("%1 (%2)").arg(shoppingCategoryLabel(category, texts)).arg(count->count));
        row.title->setObjectName(QStringLiteral("categorySplitRowTitle"));
        row.title->setTextFormat(Qt::PlainText);
        row.title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(rowTitleStyle.css()));
        column->addWidget(row.title);
        auto *chipBox = new QWidget();
        auto *chipRow = new WrapLayout(chipBox, 6);
        // This helper captures by reference because it runs only within the current pass of the
        // loop. The click handler inside it lives as long as the chip and so copies the category
        // and the user id.
        const auto addChip = [&](const QString &label, const QString &userId, bool bold) {
            // A single ampersand in button text marks a keyboard shortcut and is not drawn.
            // Doubling it makes a name such as "Ann & Bo" appear as written.
            auto *chip = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
            chip->setObjectName(QStringLiteral("categorySplitChip"));
            chip->setCheckable(true);
            chip->setAutoDefault(false);
            chip->setCursor(Qt::PointingHandCursor);
            // showSplit and chip() find out whom a chip stands for from this property, not from
            // its label, which may be the same for two members.
            chip->setProperty("userId", userId);
            chip->setStyleSheet(chipCss(bold));
            // A click has already toggled the chip when this runs. Clicking the member who holds
            // the category unchecks the chip, the split stays the same, and showSplit checks it
            // again, so a row cannot lose its mark that way.
            connect(chip, &QPushButton::clicked, this, [this, category, userId] {
                CategoryAssignments split = m_split;
                if (userId.isEmpty()) {
                    split.remove(category);
                } else {
                    split.insert(category, userId);
                }
                applyDetached(std::move(split));
            });
            chipRow->addWidget(chip);
            row.chips.append(chip);
        };
        // The empty id stands for "nobody": a click on this chip removes the category from the
        // split instead of storing an empty id.
        addChip(texts.nobody, QString(), false);
        for (const CrewData &member : std::as_const(m_members)) {
            addChip(crewDisplayName(member), member.userId, member.userId == m_currentUserId);
        }
        column->addWidget(chipBox);
        m_rows.append(row);
    }
    column->addStretch(1);

    setContent(content, ContentHeight::fixed);
    setContentHeight(kSheetContentHeight);
    // Besides dragging the sheet down or a click beside it.
    QToolButton *close = addIconAction(u"closeCircleOutline", texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    // Must come after the buttons and all rows exist, since it sets the enabled state of the
    // former and the checks of the latter.
    showSplit();
}

QList<ShoppingCategory> CategorySplitDialog::rowCategories() const
{
    QList<ShoppingCategory> categories;
    for (const Row &row : m_rows) {
        categories.append(row.category);
    }
    return categories;
}

QString CategorySplitDialog::rowTitle(ShoppingCategory category) const
{
    for (const Row &row : m_rows) {
        if (row.category == category) {
            return row.title->text();
        }
    }
    return QString();
}

QList<QPushButton *> CategorySplitDialog::chips(ShoppingCategory category) const
{
    for (const Row &row : m_rows) {
        if (row.category == category) {
            return row.chips;
        }
    }
    return {};
}

QPushButton *CategorySplitDialog::chip(ShoppingCategory category, const QString &userId) const
{
    // An unknown category gives an empty list, so the loop is skipped and the result is null.
    for (QPushButton *candidate : chips(category)) {
        if (candidate->property("userId").toString() == userId) {
            return candidate;
        }
    }
    return nullptr;
}

void CategorySplitDialog::showSplit()
{
    const bool anyOpen = !m_openCounts.isEmpty();
    m_allToMe->setEnabled(anyOpen);
    // Distributing needs someone to receive a category, so a crew without any user id disables
    // this button even when entries are open.
    m_distribute->setEnabled(anyOpen && !m_members.isEmpty());
    // Depends on the split, not on the open counts: assignments of categories without a row can
    // still be cleared.
    m_clear->setEnabled(!m_split.isEmpty());
    for (const Row &row : std::as_const(m_rows)) {
        const bool assigned = m_split.contains(row.category);
        const QString userId = m_split.value(row.category);
        for (QPushButton *chip : row.chips) {
            const QString chipUser = chip->property("userId").toString();
            // The "nobody" chip is checked when the category is missing from the split, any other
            // chip when its id is the assigned one. With chips nobody, A and B and the category
            // assigned to B, only B is checked. If the assigned user has no chip in the row, none
            // is checked, which differs from "nobody".
            chip->setChecked(chipUser.isEmpty() ? !assigned : (assigned && chipUser == userId));
        }
    }
}

// Click handlers cannot await, so they start the coroutine here and return at once.
void CategorySplitDialog::applyDetached(CategoryAssignments split)
{
    startDetached(apply(std::move(split)));
}

QCoro::Task<> CategorySplitDialog::apply(CategoryAssignments split)
{
    // The new split is stored and shown before the callback is awaited, so the sheet reacts at
    // once however long the callback takes. The result of the callback is not used to change the
    // split back.
    m_split = std::move(split);
    showSplit();
    if (!m_onChange) {
        co_return;
    }
    // The callback may outlive the sheet: it gets its own copies.
    const OnChange onChange = m_onChange;
    co_await onChange(CategoryAssignments(m_split));
}

QCoro::Task<> showCategorySplitDialog(QWidget *context,
                                      ShoppingListData list,
                                      QList<CrewData> crew,
                                      QString currentUserId,
                                      CategorySplitDialog::OnChange onChange)
{
    // The list and the crew are passed by reference, but the constructor copies what it needs from
    // them. The sheet does not refer to them afterwards.
    auto *sheet = new CategorySplitDialog(context, list, crew, std::move(currentUserId), std::move(onChange));
    co_await openDialog(sheet);
}

} // namespace velmar
