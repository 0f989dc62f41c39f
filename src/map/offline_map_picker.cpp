/*
 * Lets the user choose the offline map of a cruise and puts that choice into effect. The menu
 * entry starts a detached coroutine that loads the cruise's active map and then the list of maps,
 * opens the sheet, stores the answer and finally runs a callback that activates the tiles and
 * redraws. An invalid answer ends this without storing anything, and an empty one stands for no
 * offline map. The map screen is held through guarded pointers, because it can be destroyed while
 * the coroutine waits.
 */
#include "map/offline_map_picker.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/settings/settings_card.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "cruises/cruises_data.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QString kPickerRowSeparator = QStringLiteral("   ·   ");

// The sheet's column. Its wrapping rows ask for their height at their narrowest as a minimum; the column
// does not, so that it takes its height for the sheet's width (and scrolls only when that does not fit).
class PickerColumn : public QWidget
{
public:
    // The width stays as the layout asks, so only the height is free to shrink.
    [[nodiscard]] QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }

protected:
    // The sheet's own texts follow a language switch; the maps' names and lines are the files' own.
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::LanguageChange) {
            return;
        }
        // The texts are read when the event arrives, so AppState must already hold the new
        // language by then.
        const AppTexts &texts = AppState::instance().texts;
        // The widgets are found by the object names given in pickerTitleRow and buildSheet. A name
        // changed in one place only would leave the old language standing without an error, as a
        // missing child is skipped.
        if (auto *title = findChild<QLabel *>(QStringLiteral("offlineMapPickerTitle"))) {
            title->setText(texts.mapForThisCruise);
        }
        if (auto *close = findChild<QToolButton *>(QStringLiteral("offlineMapPickerClose"))) {
            close->setToolTip(texts.close);
            close->setAccessibleName(texts.close);
        }
        if (auto *none = findChild<SelectableListTile *>(QStringLiteral("offlineMapPickerNone"))) {
            none->titleLabel()->setText(texts.noneUseOnlineMaps);
            none->setAccessibleName(texts.noneUseOnlineMaps);
        }
    }
};

// The title takes all spare width and may wrap; the button beside it closes the sheet through
// reject(), without choosing a map.
QWidget *pickerTitleRow(AppDialog *sheet)
{
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("offlineMapPickerTitleRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *title = new QLabel(AppState::instance().texts.mapForThisCruise);
    title->setObjectName(QStringLiteral("offlineMapPickerTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(dialogTitleStyle().css()));
    layout->addWidget(title, 1);

    auto *close = new QToolButton();
    close->setObjectName(QStringLiteral("offlineMapPickerClose"));
    const int size = qRound(24 * iconScale());
    close->setIcon(materialIcon(u"close", themeTextColor(), size));
    close->setIconSize(QSize(size, size));
    // The button is 16 larger than its icon, and half of that is the corner radius, which makes a
    // circle: 24 gives 40 with radius 20, and at a scale of 1.5, 36 gives 52 with radius 26.
    close->setFixedSize(size + 16, size + 16);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::StrongFocus);
    const QString closeLabel = AppState::instance().texts.close;
    close->setToolTip(closeLabel);
    close->setAccessibleName(closeLabel);
    const QColor ink = themeTextColor();
    // The number fills %1 first; the call with two strings then fills %2 and %3 together.
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                        "QToolButton:hover { background: %2; }"
                                        "QToolButton:focus { background: %3; }")
                             .arg((size + 16) / 2)
                             .arg(cssRgba(withAlpha(ink, 20)), cssRgba(withAlpha(ink, 40))));
    QObject::connect(close, &QToolButton::clicked, sheet, &AppDialog::reject);
    // Top alignment keeps the button on the first line when the title wraps.
    layout->addWidget(close, 0, Qt::AlignTop);
    return row;
}

} // namespace

// Zooms 5 to 14 in format "png" give "5–14   ·   PNG", followed by a further separator and the
// attribution if there is one. The attribution is appended and not passed through arg(), so a
// percent sign in it stays as it is.
QString OfflineMapPicker::rowSubtitle(const MBTilesMapData &map)
{
    QString text =
        QStringLiteral("%1–%2").arg(map.minZoom).arg(map.maxZoom) + kPickerRowSeparator + map.format.toUpper();
    if (!map.attribution.isEmpty()) {
        text += kPickerRowSeparator + map.attribution;
    }
    return text;
}

// Builds the sheet without opening it; the tapped row's closeWith() value becomes the answer. With
// a currentId that matches none of the maps no row is marked, not even the one for online maps.
AppDialog *OfflineMapPicker::buildSheet(QWidget *context,
                                        const QList<MBTilesMapData> &maps,
                                        const std::optional<QString> &currentId)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("offlineMapPicker"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    sheet->setWindowTitle(texts.mapForThisCruise);

    auto *content = new PickerColumn();
    content->setObjectName(QStringLiteral("offlineMapPickerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pickerTitleRow(sheet));
    column->addSpacing(8);

    SelectableListTileOptions none;
    none.title = texts.noneUseOnlineMaps;
    none.icon = InputIcon{QStringLiteral("earthOff"), InputIcon::Font::mdi};
    none.selected = !currentId.has_value();
    none.onTap = [sheet] {
        sheet->closeWith(QString(QLatin1String("")));
    };
    auto *noneRow = new SelectableListTile(none);
    noneRow->setObjectName(QStringLiteral("offlineMapPickerNone"));
    column->addWidget(noneRow);
    // The keyboard starts on the chosen row.
    SelectableListTile *chosenRow = none.selected ? noneRow : nullptr;

    // Without maps the first row stands alone and needs no line below it.
    if (!maps.isEmpty()) {
        auto *divider = new QFrame();
        divider->setObjectName(QStringLiteral("offlineMapPickerDivider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("QFrame { border: none; background: %1; }").arg(cssRgba(withAlpha(themeTextColor(), 40))));
        column->addWidget(divider);
    }
    for (const MBTilesMapData &map : maps) {
        SelectableListTileOptions options;
        options.title = map.name;
        options.subtitle = rowSubtitle(map);
        options.icon =
            InputIcon{map.isBaseLayer ? QStringLiteral("map") : QStringLiteral("layers"), InputIcon::Font::mdi};
        options.selected = currentId.has_value() && *currentId == map.id;
        // The id is copied into the handler, since the map reference lasts only for this pass of
        // the loop.
        options.onTap = [sheet, id = map.id] {
            sheet->closeWith(id);
        };
        auto *row = new SelectableListTile(options);
        row->setObjectName(QStringLiteral("offlineMapPickerRow"));
        // All map rows share one object name, so this property is what tells them apart.
        row->setProperty("mapId", map.id);
        column->addWidget(row);
        if (options.selected) {
            chosenRow = row;
        }
    }
    column->addStretch(1);
    sheet->setContent(content, AppDialog::ContentHeight::content);
    // The row gets the focus only after the content is in the sheet, because Qt keeps focus per
    // window. If no row is chosen, the focus is left alone.
    if (chosenRow != nullptr) {
        chosenRow->setFocus();
    }
    return sheet;
}

// The cruise and the callback are taken by value: the coroutine outlives the call that started it,
// and references could dangle after the first wait.
QCoro::Task<> OfflineMapPicker::choose(QWidget *mapScreen, CruisesData cruise, std::function<QCoro::Task<>()> onChosen)
{
    const QPointer<QWidget> screen(mapScreen);
    const std::optional<MBTilesMapData> current = co_await MBTilesMapData::activeFor(cruise.id);
    // The screen may have been closed during the load, and the sheet needs it as its context. The
    // same test follows the second load.
    if (screen.isNull()) {
        co_return;
    }
    const QList<MBTilesMapData> maps = co_await MBTilesMapData::loadAll();
    if (screen.isNull()) {
        co_return;
    }
    std::optional<QString> currentId;
    if (current.has_value()) {
        currentId = current->id;
    }
    const QVariant choice = co_await openDialog(buildSheet(screen, maps, currentId));
    if (!choice.isValid()) {
        co_return;
    }
    // The row ids arrive as strings; an empty one becomes nullopt, which setActive() receives as
    // no map for this cruise.
    const QString id = choice.toString();
    std::optional<QString> chosen;
    if (!id.isEmpty()) {
        chosen = id;
    }
    (void)co_await storeSettingOrSay(
        screen.data(), QStringLiteral("OfflineMapPicker"), MBTilesMapData::setActive(cruise.id, chosen));
    // Runs only after the store has finished, and whatever its result was, since that is discarded
    // above.
    if (onChosen) {
        co_await onChosen();
    }
}

// The entry keeps its own copy of the cruise, so skipper rights and id are those of the moment it
// was built.
AppBarAction mapLayerMenuEntry(QWidget *mapScreen, const CruisesData &cruise, std::function<void()> redraw)
{
    AppBarAction entry;
    entry.icon = QStringLiteral("mdi:mapOutline");
    entry.label = AppState::instance().texts.map;
    entry.visible = cruise.hasSkipperRights;
    entry.onPressed = [screen = QPointer<QWidget>(mapScreen), cruise, redraw = std::move(redraw)] {
        if (screen.isNull()) {
            return;
        }
        const QString cruiseId = cruise.id;
        // This lambda is a coroutine, and its captures live in the lambda object, not in the
        // coroutine's frame. It works because choose() holds a copy as its parameter until the
        // awaited call is done.
        auto afterChoice = [screen, cruiseId, redraw]() -> QCoro::Task<> {
            // The tiles must be switched before the redraw, otherwise the map would be drawn with
            // the former ones.
            co_await TileLayers::activateMBTiles(cruiseId);
            if (!screen.isNull() && redraw) {
                redraw();
            }
        };
        // The press handler returns at once; loading, choosing and storing go on in the detached
        // task.
        startDetached(OfflineMapPicker::choose(screen, cruise, afterChoice));
    };
    return entry;
}

} // namespace velmar
