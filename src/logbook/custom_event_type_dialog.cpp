/*
 * Lets the user edit one event type and hands the result back to the awaiting caller.
 * showCustomEventTypeEditor opens the dialog and waits; save() runs the fields through buildResult
 * and closes with the type, and any other way of closing ends as nullopt. The icon choice lives in
 * m_selectedIcon, apart from the tiles, so it survives a search that does not list it. Each change
 * of the search text makes rebuildIcons replace all tiles, while a click on a tile only restyles
 * them through selectIcon. IconGrid computes the tile positions itself instead of using a Qt
 * layout.
 */
#include "logbook/custom_event_type_dialog.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "logbook/event_icons.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kIconSize = 26;
constexpr int kSelectedIconSize = 28;

QColor bodyTextColor()
{
    const QColor text = AppState::instance().colors.text;
    return text.isValid() ? text : QColor(Qt::black);
}

// The candidate tiles in rows that fill the width: as many columns as tiles of at most kMaxTileSize fit
// (rounded up), the tiles square and shrunk to share the width.
class IconGrid : public QWidget
{
public:
    explicit IconGrid(QWidget *parent)
        : QWidget(parent)
    {
        // The height depends on how many columns fit, so a parent layout has to ask heightForWidth
        // for it.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The grid keeps bare pointers and places them again on each resize, so a tile must be taken
    // out of this list before it is deleted.
    void setTiles(QList<QToolButton *> tiles)
    {
        m_tiles = std::move(tiles);
        placeTiles();
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }

    [[nodiscard]] int heightForWidth(int width) const override
    {
        const Grid grid = gridFor(width);
        // Rounds up to whole rows: 13 tiles in 6 columns give (13 + 5) / 6 = 3.
        const qsizetype rows = (m_tiles.size() + grid.columns - 1) / grid.columns;
        // Without the check for zero rows, an empty grid would get a height of minus one spacing.
        return rows == 0 ? 0 : static_cast<int>(rows * grid.tile + (rows - 1) * CustomEventTypeDialog::kTileSpacing);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const int width = AppDialog::kContentWidth;
        return {width, heightForWidth(width)};
    }

    // The height is 0 here because placeTiles sets the real minimum height, which depends on the
    // width.
    [[nodiscard]] QSize minimumSizeHint() const override { return {CustomEventTypeDialog::kMaxTileSize, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeTiles();
    }

private:
    struct Grid {
        int columns = 1;
        int tile = CustomEventTypeDialog::kMaxTileSize;
    };

    static Grid gridFor(int width)
    {
        constexpr int step = CustomEventTypeDialog::kMaxTileSize + CustomEventTypeDialog::kTileSpacing;
        Grid grid;
        // Rounding the column count up keeps the tiles at or below kMaxTileSize. At width 300, 304
        // / 52 = 5.8 gives 6 columns and a tile of (300 - 20) / 6 = 46; at 308 it is exactly 6
        // columns of 48, and at 309 it becomes 7 of 40. Both lower bounds of 1 guard very small
        // widths, where the division by the columns or the tile size would otherwise fail.
        grid.columns = qMax(1, static_cast<int>(std::ceil(double(width + CustomEventTypeDialog::kTileSpacing) / step)));
        grid.tile = qMax(1, (width - (grid.columns - 1) * CustomEventTypeDialog::kTileSpacing) / grid.columns);
        return grid;
    }

    // Places the tiles for the current width and keeps the widget as high as they need: the dialog's
    // content scrolls instead of squeezing the grid.
    void placeTiles()
    {
        // Before the first layout the width is not known yet; the content width stands in.
        const int width = this->width() > CustomEventTypeDialog::kMaxTileSize ? this->width() : sizeHint().width();
        // Raising the minimum can resize the widget and so enter placeTiles again through
        // resizeEvent. The width is the same then, so the inner call sets the same minimum and the
        // recursion ends.
        setMinimumHeight(heightForWidth(width));
        const Grid grid = gridFor(width);
        for (qsizetype i = 0; i < m_tiles.size(); ++i) {
            const int row = static_cast<int>(i / grid.columns);
            const int column = static_cast<int>(i % grid.columns);
            const int step = grid.tile + CustomEventTypeDialog::kTileSpacing;
            // With 6 columns of 46 the step is 50, so tile 7 lands in row 1, column 1 at (50, 50).
            // Pixels lost in the integer division stay free at the right edge.
            m_tiles[i]->setGeometry(column * step, row * step, grid.tile, grid.tile);
        }
    }

    QList<QToolButton *> m_tiles;
};

} // namespace

// An empty icon name, which customEventTypeAdd passes for a new type, is replaced before anything
// is drawn, so the dialog has a selected icon from the start.
CustomEventTypeDialog::CustomEventTypeDialog(QWidget *context, AddChangeFunction mode, const CustomEventType &type)
    : AppDialog(context)
    , m_selectedIcon(type.iconName.isEmpty() ? CustomEventType::defaultIconName : type.iconName)
{
    setObjectName(QStringLiteral("customEventTypeDialog"));
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    const QString title = mode == AddChangeFunction::add ? texts.addEventType : texts.editEventType;
    setWindowTitle(title);
    setTitle(title);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The submitted text is ignored because save() reads both fields itself, whichever of them
    // Enter was pressed in.
    const auto submit = [this](const QString &) {
        save();
    };
    AppTextFormFieldOptions name;
    name.label = texts.eventTypeName;
    name.text = type.name;
    name.maxLines = 1;
    name.icon = InputIcon{QStringLiteral("label")};
    name.showIcon = true;
    name.onSubmitted = submit;
    m_name = new AppTextFormField(name, content);
    m_name->setObjectName(QStringLiteral("nameField"));
    column->addWidget(m_name);

    AppTextFormFieldOptions defaultTitle;
    defaultTitle.label = texts.defaultTitle;
    defaultTitle.text = type.defaultTitle;
    defaultTitle.maxLines = 1;
    defaultTitle.icon = InputIcon{QStringLiteral("title")};
    defaultTitle.showIcon = true;
    defaultTitle.onSubmitted = submit;
    m_defaultTitle = new AppTextFormField(defaultTitle, content);
    m_defaultTitle->setObjectName(QStringLiteral("defaultTitleField"));
    column->addWidget(m_defaultTitle);

    auto *card = new QFrame(content);
    card->setObjectName(QStringLiteral("iconCard"));
    const QColor surface = state.colors.surface.isValid() ? state.colors.surface : QColor(0xFFEAF0F7);
    // The rule names the card by its object name. A bare QFrame selector would also match the
    // labels inside, since QLabel derives from QFrame.
    card->setStyleSheet(
        QStringLiteral("QFrame#iconCard { background: %1; border-radius: 12px; }").arg(cssRgba(surface)));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(12, 12, 12, 12);
    cardColumn->setSpacing(8);

    auto *searchRow = new QHBoxLayout();
    searchRow->setSpacing(12);
    m_selectedIconLabel = new QLabel(card);
    m_selectedIconLabel->setObjectName(QStringLiteral("selectedIcon"));
    m_selectedIconLabel->setFixedSize(kSelectedIconSize, kSelectedIconSize);
    m_selectedIconLabel->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    searchRow->addWidget(m_selectedIconLabel, 0, Qt::AlignVCenter);
    AppTextFormFieldOptions search;
    search.label = texts.searchIcon;
    search.maxLines = 1;
    search.icon = InputIcon{QStringLiteral("search")};
    search.showIcon = true;
    m_search = new AppTextFormField(search, card);
    // rebuildIcons uses m_noIcon and m_grid, which are created further down, so the search text
    // must not change before they exist.
    connect(m_search, &AppTextFormField::textChanged, this, &CustomEventTypeDialog::rebuildIcons);
    m_search->setObjectName(QStringLiteral("searchField"));
    searchRow->addWidget(m_search, 1);
    cardColumn->addLayout(searchRow);

    m_noIcon = new QLabel(texts.noIconFound, card);
    m_noIcon->setObjectName(QStringLiteral("noIconFound"));
    m_noIcon->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    cardColumn->addWidget(m_noIcon);
    m_grid = new IconGrid(card);
    m_grid->setObjectName(QStringLiteral("iconGrid"));
    cardColumn->addWidget(m_grid);
    column->addWidget(card);
    column->addStretch(1);
    setContent(content);

    m_saveButton = addIconAction(u"checkCircle", texts.save);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QToolButton::clicked, this, &CustomEventTypeDialog::save);
    m_closeButton = addIconAction(u"closeCircleOutline", texts.close);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Closes without a CustomEventType, which showCustomEventTypeEditor turns into nullopt.
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);

    // There are no tiles yet, so this only fills the label beside the search field; rebuildIcons
    // then creates the tiles with the selected one already marked.
    selectIcon(m_selectedIcon);
    rebuildIcons();
    m_name->editor()->setFocus();
}

QStringList CustomEventTypeDialog::searchIcons(const QString &searchText)
{
    return searchEventIcons(searchText);
}

std::optional<CustomEventType>
CustomEventTypeDialog::buildResult(const QString &name, const QString &iconName, const QString &defaultTitle)
{
    QString cleaned = name;
    // ";" separates the names in the older stored form, so a name must not contain it. " Run; walk
    // " becomes "Run, walk", and a lone ";" becomes ",", which counts as a name.
    cleaned.replace(QLatin1Char(';'), QLatin1Char(','));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    return CustomEventType{cleaned, iconName, defaultTitle.trimmed()};
}

void CustomEventTypeDialog::save()
{
    const std::optional<CustomEventType> result = buildResult(m_name->text(), m_selectedIcon, m_defaultTitle->text());
    // Without a result the dialog stays open and the fields keep what was typed.
    if (result) {
        closeWith(QVariant::fromValue(*result));
    }
}

void CustomEventTypeDialog::selectIcon(const QString &iconName)
{
    m_selectedIcon = iconName;
    m_selectedIconLabel->setPixmap(mdiPixmap(eventIconName(iconName), kHighlight, kSelectedIconSize));
    m_selectedIconLabel->setToolTip(iconName);
    // The object name of a tile is its icon name. When the search has filtered the selected icon
    // out, no tile is marked and only the label shows the choice.
    for (QToolButton *tile : std::as_const(m_tiles)) {
        styleTile(tile, tile->objectName() == iconName);
    }
}

void CustomEventTypeDialog::rebuildIcons()
{
    // The grid lays out the tiles it holds on every resize; it lets go of the old ones before they die.
    auto *grid = static_cast<IconGrid *>(m_grid);
    grid->setTiles({});
    // The tiles are deleted at once, not through deleteLater, so this must not run from a tile's
    // own click, where the sender would die during its signal. selectIcon, which does run there,
    // leaves the tiles alive.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    const QStringList candidates = searchIcons(m_search->text());
    for (const QString &name : candidates) {
        auto *tile = new QToolButton(m_grid);
        tile->setObjectName(name);
        tile->setToolTip(name);
        tile->setAccessibleName(name);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setIconSize(QSize(kIconSize, kIconSize));
        styleTile(tile, name == m_selectedIcon);
        connect(tile, &QToolButton::clicked, this, [this, name] {
            selectIcon(name);
        });
        // A child created after its parent was shown stays hidden until it is shown explicitly, as
        // happens on each search in the open dialog.
        tile->show();
        m_tiles.append(tile);
    }
    // The message and the grid exclude each other: exactly one of them is set visible, depending
    // on whether there are candidates.
    m_noIcon->setVisible(candidates.isEmpty());
    grid->setTiles(m_tiles);
    m_grid->setVisible(!candidates.isEmpty());
}

// Reads the icon from the tile's object name, so that name must be set before the first call. Both
// the icon colour and the style sheet are replaced each time, which lets a tile go from selected
// back to normal.
void CustomEventTypeDialog::styleTile(QToolButton *tile, bool selected) const
{
    const QColor text = bodyTextColor();
    tile->setIcon(mdiIcon(tile->objectName(), selected ? kHighlight : text, kIconSize));
    const QString style =
        selected ? QStringLiteral("QToolButton { border: 2px solid %1; background: %2; border-radius: 6px; }")
                       .arg(cssRgba(kHighlight), cssRgba(withAlpha(kHighlight, qRound(255 * 0.15))))
                 : QStringLiteral("QToolButton { border: 1px solid %1; background: transparent; border-radius: 6px; }"
                                  "QToolButton:hover { background: %2; }")
                       .arg(cssRgba(withAlpha(text, qRound(255 * 0.2))), cssRgba(withAlpha(text, 20)));
    tile->setStyleSheet(style);
}

QCoro::Task<std::optional<CustomEventType>>
showCustomEventTypeEditor(AddChangeFunction mode, QWidget *context, CustomEventType type)
{
    auto *dialog = new CustomEventTypeDialog(context, mode, type);
    const QVariant value = co_await openDialog(dialog);
    // Only save() closes with a value of exactly this type, so the type check tells a saved result
    // from a closed dialog.
    if (value.metaType() != QMetaType::fromType<CustomEventType>()) {
        co_return std::nullopt;
    }
    co_return value.value<CustomEventType>();
}

} // namespace velmar
