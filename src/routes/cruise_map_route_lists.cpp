/*
 * Provides the two bottom sheets that switch recorded and planned routes on and off, with the rows
 * and set helpers they share. A sheet keeps no selection of its own: a tap on a route reads the
 * current one through Read and toggles the route, choose hands the result to Apply, and refresh
 * reads again to update the rows. Apply therefore has to take effect before it returns if the rows
 * are to show the change. Recorded routes are picked by list index, where an empty selection can
 * mean all; planned routes by id, where an empty set means none.
 */
#include "routes/cruise_map_route_lists.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "l10n/app_texts.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace velmar
{
namespace
{

const QString kRouteListArrow = QStringLiteral(" → ");
const QString kRouteListNoName = QStringLiteral("—");
constexpr int kRouteListIconSize = 24;
constexpr int kRouteListTitleMargin = 16;

// The body style may carry no valid colour; the theme's text colour then takes its place, so
// icons, texts and dividers agree.
QColor routeListInk()
{
    const QColor text = textStyleBody().color;
    return text.isValid() ? text : themeTextColor();
}

// The sheet's column: it asks for its height at the sheet's width, so that the sheet is as high as its rows
// (and scrolls only when they do not fit), and it sets its texts anew after a language switch.
class RouteListColumn : public QWidget
{
public:
    explicit RouteListColumn(std::function<void()> onLanguageChange)
        : m_onLanguageChange(std::move(onLanguageChange))
    {
    }

    // Only the height is given up; the width still comes from the base class, so the rows are not
    // squeezed below their own minimum width.
    [[nodiscard]] QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        // changeEvent also reports font, palette and style changes, so the event's type is checked
        // before the texts are set anew.
        if (event->type() == QEvent::LanguageChange && m_onLanguageChange) {
            m_onLanguageChange();
        }
    }

private:
    std::function<void()> m_onLanguageChange;
};

} // namespace

QLabel *routeListTitle(const QString &objectName)
{
    // Created without a parent: the caller has to add it to a widget's layout, which gives it an
    // owner.
    auto *title = new QLabel();
    title->setObjectName(objectName);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    TextStyle style = textStyleLarge(); // 18
    style.color = routeListInk();
    style.weight = 700;
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    title->setContentsMargins(0, kRouteListTitleMargin, 0, kRouteListTitleMargin);
    return title;
}

QFrame *routeListDivider(const QString &objectName)
{
    auto *divider = new QFrame();
    divider->setObjectName(objectName);
    divider->setFixedHeight(1);
    // The line is the text colour at alpha 40 of 255, about 16 %, so it stays faint on light and
    // dark backgrounds alike.
    divider->setStyleSheet(
        QStringLiteral("QFrame { border: none; background: %1; }").arg(cssRgba(withAlpha(routeListInk(), 40))));
    return divider;
}

void routeListPlaceSheet(AppDialog *sheet, const QString &objectName, QWidget *content)
{
    sheet->setObjectName(objectName);
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    sheet->setContent(content, AppDialog::ContentHeight::content);
}

QWidget *routeListColumn(std::function<void()> onLanguageChange)
{
    return new RouteListColumn(std::move(onLanguageChange));
}

// Expands the short form of a selection into plain indices, so that single routes can be toggled.
// With three routes shown and nothing selected it gives 0, 1 and 2. Selected indices are passed on
// as they are, without a check against `routeCount`.
QSet<int> shownRouteIndices(const CruiseMapRouteSelection &selection, int routeCount)
{
    QSet<int> shown;
    // Tested before the selection, so indices still selected while routes are hidden do not count
    // as shown.
    if (!selection.showRoutes) {
        return shown;
    }
    if (!selection.selectedRouteIndices.isEmpty()) {
        return selection.selectedRouteIndices;
    }
    for (int i = 0; i < routeCount; ++i) {
        shown.insert(i);
    }
    return shown;
}

// The reverse of shownRouteIndices. Of three routes, {1} is stored as the selection {1}, while {0,
// 1, 2} is stored as routes shown with an empty selection.
CruiseMapRouteSelection selectionShowing(const QSet<int> &shown, int routeCount)
{
    CruiseMapRouteSelection selection;
    // Has to come before the size test: routes shown with an empty selection would read as every
    // route, not as none.
    if (shown.isEmpty()) {
        return selection;
    }
    selection.showRoutes = true;
    // Comparing sizes is enough because a set holds no duplicates; it relies on the indices lying
    // between 0 and `routeCount` - 1.
    if (shown.size() != routeCount) {
        selection.selectedRouteIndices = shown;
    }
    return selection;
}

QSet<int> toggledIn(QSet<int> set, int value)
{
    // remove returns whether the value was in the set, so one call both tests and switches off.
    // The set is a copy, and the caller's own stays unchanged.
    if (!set.remove(value)) {
        set.insert(value);
    }
    return set;
}

QSet<QString> toggledIn(QSet<QString> set, const QString &value)
{
    if (!set.remove(value)) {
        set.insert(value);
    }
    return set;
}

QString routeTimeSpanText(const RoutePolyline &route, const QString &dateFormat)
{
    // Both times are converted to the device's time zone before they are formatted.
    return route.start.toLocalTime().toString(dateFormat) + kRouteListArrow
           + route.end.toLocalTime().toString(dateFormat);
}

bool plannedRouteDrawn(const PlannedRoute &route, const QSet<QString> &shownPlannedRouteIds)
{
    // A line needs two points, so a route with a single waypoint is not drawn even while its id is
    // switched on.
    return route.points.size() >= 2 && shownPlannedRouteIds.contains(route.id);
}

QString plannedRouteListTitle(const PlannedRoute &route)
{
    return route.name.isEmpty() ? kRouteListNoName : route.name;
}

QString plannedRouteListSubtitle(const PlannedRoute &route, const AppTexts &texts)
{
    // Works on a copy, so the shared text keeps its placeholders for the next row. The distance
    // gets one decimal and a point whatever the language: 12.34 becomes "12.3".
    QString text = texts.waypointsCountDistance;
    text.replace(QStringLiteral("{count}"), QString::number(route.points.size()));
    text.replace(QStringLiteral("{distance}"), QString::number(route.totalDistanceNm(), 'f', 1));
    return text;
}

// ---- CruiseMapListTile ----

CruiseMapListTile::CruiseMapListTile(std::function<void()> onTap, QWidget *parent)
    : TappableWidget(std::move(onTap), parent)
    , m_icon(new QLabel())
    , m_title(new QLabel())
    , m_subtitle(new QLabel())
    , m_check(new QLabel())
{
    // A row takes the full width but keeps its natural height, so spare height goes to the stretch
    // at the end of the sheet's column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    m_icon->setObjectName(QStringLiteral("cruiseMapListTileIcon"));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("cruiseMapListTileTitle"));
    // Route names are shown as typed; with automatic detection a name containing tags could be
    // drawn as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_subtitle->setObjectName(QStringLiteral("cruiseMapListTileSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    // A hidden label takes no room in the layout, so a row without a subtitle is only as high as
    // its title. subtitle() relies on this hidden state too.
    m_subtitle->hide();
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_check->setObjectName(QStringLiteral("cruiseMapListTileCheck"));
    m_check->hide();
    row->addWidget(m_check, 0, Qt::AlignVCenter);
}

void CruiseMapListTile::setContents(const QString &iconName, const QString &title, bool bold, bool checked)
{
    // Icon name and weight are kept because restyle needs them again when it runs without new
    // contents, as after setIconColor.
    m_iconName = iconName;
    m_bold = bold;
    m_checked = checked;
    m_title->setText(title);
    // The text sits in a child label, so the tile is given the name itself for screen readers.
    setAccessibleName(title);
    m_check->setVisible(checked);
    restyle();
}

void CruiseMapListTile::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void CruiseMapListTile::setIconColor(std::optional<QColor> color)
{
    // Without a value the icon goes back to the text colour in restyle.
    m_iconColor = color;
    restyle();
}

void CruiseMapListTile::addTrailing(QWidget *widget)
{
    // The cast holds because the constructor gives the tile a QHBoxLayout; another kind of layout
    // there would break it. The widget lands to the right of the check mark, and the tile becomes
    // its parent.
    static_cast<QHBoxLayout *>(layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

QString CruiseMapListTile::title() const
{
    return m_title->text();
}

QString CruiseMapListTile::subtitle() const
{
    // isHidden is asked instead of isVisible, which is also false for a label whose sheet is not
    // on screen yet.
    return m_subtitle->isHidden() ? QString() : m_subtitle->text();
}

void CruiseMapListTile::restyle()
{
    const QColor ink = routeListInk();
    const int iconSize = qRound(kRouteListIconSize * iconScale());
    const QColor iconInk = m_iconColor.value_or(ink);
    // The prefix picks the icon font and is cut off before the lookup: "mdi:anchor" is looked up
    // as "anchor", and a name without the prefix goes to the Material icons unchanged.
    m_icon->setPixmap(m_iconName.startsWith(QStringLiteral("mdi:"))
                          ? mdiPixmap(QStringView(m_iconName).mid(4), iconInk, iconSize)
                          : materialIconPixmap(m_iconName, iconInk, iconSize));
    m_icon->setFixedSize(iconSize, iconSize);
    m_check->setPixmap(materialIconPixmap(u"check", ink, iconSize));
    m_check->setFixedSize(iconSize, iconSize);
    TextStyle title = m_bold ? textStyleBodyBold() : textStyleBody();
    title.color = ink;
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(title.css()));
    TextStyle subtitle = textStyleSmallBold();
    subtitle.color = ink;
    m_subtitle->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(subtitle.css()));
    update();
}

void CruiseMapListTile::paintEvent(QPaintEvent *)
{
    // An idle row paints no background, so the sheet shows through.
    if (!underMouse() && !hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Focus wins over hovering: a row with both gets alpha 28 of 255, about 11 %, and a row merely
    // under the mouse gets 16, about 6 %.
    painter.setBrush(withAlpha(routeListInk(), hasFocus() ? 28 : 16));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- RoutePickerSheet ----

RoutePickerSheet::RoutePickerSheet(
    QWidget *context, QList<RoutePolyline> routes, QList<int> order, QString dateFormat, Read read, Apply apply)
    : AppDialog(context)
    , m_routes(std::move(routes))
    , m_order(std::move(order))
    , m_dateFormat(std::move(dateFormat))
    , m_read(std::move(read))
    , m_apply(std::move(apply))
{
    auto *content = new RouteListColumn([this] {
        refresh();
    });
    content->setObjectName(QStringLiteral("routePickerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = routeListTitle(QStringLiteral("routePickerTitle"));
    column->addWidget(m_title);

    const int count = int(m_routes.size());
    m_showAll = new CruiseMapListTile([this, count] {
        // Listing every index lets selectionShowing recognise the full set and store it as an
        // empty selection with routes shown.
        QSet<int> all;
        for (int i = 0; i < count; ++i) {
            all.insert(i);
        }
        choose(all);
    });
    m_showAll->setObjectName(QStringLiteral("routePickerShowAll"));
    column->addWidget(m_showAll);
    column->addWidget(routeListDivider(QStringLiteral("routePickerDivider")));

    // Rows follow `m_order`, whose entries are positions in `m_routes`. Tile i belongs to entry i,
    // and refresh relies on that match.
    for (int index : std::as_const(m_order)) {
        auto *tile = new CruiseMapListTile([this, index] {
            // Read at the tap, not when the sheet is built, so earlier taps count. While all of
            // three routes are shown, a tap on route 1 leaves 0 and 2; a tap on the last shown
            // route hides them all.
            const CruiseMapRouteSelection selection = m_read ? m_read() : CruiseMapRouteSelection{};
            choose(toggledIn(shownRouteIndices(selection, int(m_routes.size())), index));
        });
        tile->setObjectName(QStringLiteral("routePickerRoute"));
        tile->setProperty("routeIndex", index);
        column->addWidget(tile);
        m_routeTiles.append(tile);
    }

    m_hideAllDivider = routeListDivider(QStringLiteral("routePickerHideAllDivider"));
    column->addWidget(m_hideAllDivider);
    m_hideAll = new CruiseMapListTile([this] {
        choose({});
    });
    m_hideAll->setObjectName(QStringLiteral("routePickerHideAll"));
    column->addWidget(m_hideAll);
    column->addStretch(1);

    routeListPlaceSheet(this, QStringLiteral("routePicker"), content);
    // Comes last because refresh writes to the title, the tiles and the hide-all row created
    // above.
    refresh();
}

void RoutePickerSheet::choose(const QSet<int> &shown)
{
    // Applied before the refresh, which reads the selection back instead of trusting `shown`.
    if (m_apply) {
        m_apply(selectionShowing(shown, int(m_routes.size())));
    }
    refresh();
}

void RoutePickerSheet::refresh()
{
    const AppTexts &texts = AppState::instance().texts;
    const CruiseMapRouteSelection selection = m_read ? m_read() : CruiseMapRouteSelection{};
    const QSet<int> shown = shownRouteIndices(selection, int(m_routes.size()));
    setWindowTitle(texts.pickRoute);
    m_title->setText(texts.pickRoute);
    // The selection itself is asked, not the number of shown routes: show all is marked only for
    // the empty form.
    const bool all = selection.showRoutes && selection.selectedRouteIndices.isEmpty();
    m_showAll->setContents(QStringLiteral("layers"), texts.showAll, all, all);
    for (int i = 0; i < m_routeTiles.size(); ++i) {
        const int index = m_order.at(i);
        const bool drawn = shown.contains(index);
        // An entry of `m_order` outside the route list gives a row without text, as QList::at must
        // not be called with such an index.
        const QString span =
            index >= 0 && index < m_routes.size() ? routeTimeSpanText(m_routes.at(index), m_dateFormat) : QString();
        // A drawn route is marked by the filled box and bold text; the check mark on the right is
        // left to the show-all row, hence the false.
        m_routeTiles.at(i)->setContents(
            drawn ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"), span, drawn, false);
    }
    m_hideAllDivider->setVisible(selection.showRoutes);
    m_hideAll->setVisible(selection.showRoutes);
    m_hideAll->setContents(QStringLiteral("visibility_off"), texts.hideAll, false, false);
}

// ---- PlannedRoutePickerSheet ----

PlannedRoutePickerSheet::PlannedRoutePickerSheet(QWidget *context,
                                                 QList<PlannedRoute> plannedRoutes,
                                                 Read read,
                                                 Apply apply)
    : AppDialog(context)
    , m_routes(std::move(plannedRoutes))
    , m_read(std::move(read))
    , m_apply(std::move(apply))
{
    for (const PlannedRoute &route : std::as_const(m_routes)) {
        m_allIds.insert(route.id);
    }
    auto *content = new RouteListColumn([this] {
        refresh();
    });
    content->setObjectName(QStringLiteral("plannedRoutePickerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = routeListTitle(QStringLiteral("plannedRoutePickerTitle"));
    column->addWidget(m_title);

    m_showAll = new CruiseMapListTile([this] {
        // Replaces the whole set, so shown ids that are not in this list drop out, whereas a tap
        // on a single row keeps them.
        choose(m_allIds);
    });
    m_showAll->setObjectName(QStringLiteral("plannedRoutePickerShowAll"));
    column->addWidget(m_showAll);
    column->addWidget(routeListDivider(QStringLiteral("plannedRoutePickerDivider")));

    for (const PlannedRoute &route : std::as_const(m_routes)) {
        // The id is copied into the handler, so the tap does not depend on the loop's reference.
        auto *tile = new CruiseMapListTile([this, id = route.id] {
            choose(toggledIn(m_read ? m_read() : QSet<QString>(), id));
        });
        tile->setObjectName(QStringLiteral("plannedRoutePickerRoute"));
        tile->setProperty("plannedRouteId", route.id);
        column->addWidget(tile);
        m_routeTiles.append(tile);
    }

    m_hideAllDivider = routeListDivider(QStringLiteral("plannedRoutePickerHideAllDivider"));
    column->addWidget(m_hideAllDivider);
    m_hideAll = new CruiseMapListTile([this] {
        choose({});
    });
    m_hideAll->setObjectName(QStringLiteral("plannedRoutePickerHideAll"));
    column->addWidget(m_hideAll);
    column->addStretch(1);

    routeListPlaceSheet(this, QStringLiteral("plannedRoutePicker"), content);
    refresh();
}

void PlannedRoutePickerSheet::choose(const QSet<QString> &shown)
{
    // The set goes out unchanged: an empty one already means no planned route, so nothing like
    // selectionShowing is needed.
    if (m_apply) {
        m_apply(shown);
    }
    refresh();
}

void PlannedRoutePickerSheet::refresh()
{
    const AppTexts &texts = AppState::instance().texts;
    const QSet<QString> shown = m_read ? m_read() : QSet<QString>();
    setWindowTitle(texts.pickPlannedRoute);
    m_title->setText(texts.pickPlannedRoute);
    // Tests for a superset: with a and b in the list, a shown set of a, b and x still counts as
    // all.
    const bool all = shown.contains(m_allIds);
    m_showAll->setContents(QStringLiteral("layers"), texts.showAll, all, all);
    for (int i = 0; i < m_routeTiles.size(); ++i) {
        // Tiles were added in the order of `m_routes`, so both share the index and no separate
        // order list is needed.
        const PlannedRoute &route = m_routes.at(i);
        const bool on = shown.contains(route.id);
        CruiseMapListTile *tile = m_routeTiles.at(i);
        tile->setContents(on ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"),
                          plannedRouteListTitle(route),
                          on,
                          false);
        tile->setSubtitle(plannedRouteListSubtitle(route, texts));
    }
    m_hideAllDivider->setVisible(!shown.isEmpty());
    m_hideAll->setVisible(!shown.isEmpty());
    m_hideAll->setContents(QStringLiteral("visibility_off"), texts.hideAll, false, false);
}

// The parameters are taken by value because a coroutine can outlive the call that started it, and
// references to the caller's objects could dangle after a suspension.
QCoro::Task<> openRoutePicker(QWidget *screen,
                              QList<RoutePolyline> routes,
                              QList<int> order,
                              QString dateFormat,
                              RoutePickerSheet::Read read,
                              RoutePickerSheet::Apply apply)
{
    auto *sheet = new RoutePickerSheet(
        screen, std::move(routes), std::move(order), std::move(dateFormat), std::move(read), std::move(apply));
    co_await openDialog(sheet);
}

QCoro::Task<> openPlannedRoutePicker(QWidget *screen,
                                     QList<PlannedRoute> plannedRoutes,
                                     PlannedRoutePickerSheet::Read read,
                                     PlannedRoutePickerSheet::Apply apply)
{
    auto *sheet = new PlannedRoutePickerSheet(screen, std::move(plannedRoutes), std::move(read), std::move(apply));
    // The task gives no result: choices reach the caller through `apply` at each tap, while the
    // sheet is still open.
    co_await openDialog(sheet);
}

} // namespace velmar
