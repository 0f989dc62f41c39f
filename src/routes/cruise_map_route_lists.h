#pragma once

#include "app/widgets/dialogs.h"
#include "app/widgets/tappable_widget.h"
#include "routes/planned_route.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace velmar
{

struct AppTexts;

// Which recorded routes the cruise map draws: none while `showRoutes` is off; while it is on, the routes in
// `selectedRouteIndices`, or every route when that set is empty.
struct CruiseMapRouteSelection {
    bool showRoutes = false;
    QSet<int> selectedRouteIndices;

    friend bool operator==(const CruiseMapRouteSelection &, const CruiseMapRouteSelection &) = default;
};

// The indices of the routes drawn out of `routeCount` routes.
[[nodiscard]] QSet<int> shownRouteIndices(const CruiseMapRouteSelection &selection, int routeCount);

// The selection that draws exactly `shown`: routes hidden for an empty set, all routes (an empty selection)
// when it holds as many indices as there are routes, else the set itself.
[[nodiscard]] CruiseMapRouteSelection selectionShowing(const QSet<int> &shown, int routeCount);

// `set` with `value` taken out when it holds it, else added.
[[nodiscard]] QSet<int> toggledIn(QSet<int> set, int value);
[[nodiscard]] QSet<QString> toggledIn(QSet<QString> set, const QString &value);

// The route's start and end in local time, each written in `dateFormat`, joined by " → "
// ("03.07.2025 09:00 → 03.07.2025 10:00").
[[nodiscard]] QString routeTimeSpanText(const RoutePolyline &route, const QString &dateFormat);

// Whether a planned route is drawn: it is switched on and has at least two waypoints.
[[nodiscard]] bool plannedRouteDrawn(const PlannedRoute &route, const QSet<QString> &shownPlannedRouteIds);

// The planned route's name, or "—" when it has none.
[[nodiscard]] QString plannedRouteListTitle(const PlannedRoute &route);

// "Waypoints: 12 · 34.5 NM": the number of waypoints and the route's length with one decimal.
[[nodiscard]] QString plannedRouteListSubtitle(const PlannedRoute &route, const AppTexts &texts);

// The parts of the route list sheets: the column that holds the rows (as high as they are; it calls
// `onLanguageChange` after a language switch), the bold title of 18 with its spacing of 16, a thin divider,
// and the sheet around `content` at the bottom of the window.
[[nodiscard]] QWidget *routeListColumn(std::function<void()> onLanguageChange);
[[nodiscard]] QLabel *routeListTitle(const QString &objectName);
[[nodiscard]] QFrame *routeListDivider(const QString &objectName);
void routeListPlaceSheet(AppDialog *sheet, const QString &objectName, QWidget *content);

// One row of the cruise map's route lists: a leading icon of the material set, a title, an optional
// subtitle and an optional trailing check mark, all in the body text colour. A tap (or Space, Return, Enter
// with the focus on it) runs its action.
class CruiseMapListTile : public TappableWidget
{
    Q_OBJECT

public:
    CruiseMapListTile(std::function<void()> onTap, QWidget *parent = nullptr);

    // Sets what the row shows; `bold` writes the title in weight 700 instead of 400.
    void setContents(const QString &iconName, const QString &title, bool bold, bool checked);
    // An empty subtitle hides it.
    void setSubtitle(const QString &subtitle);
    // The leading icon's colour (none: the body text colour). An icon name starting with "mdi:" is one of
    // the other icon set.
    void setIconColor(std::optional<QColor> color);
    // A widget at the end of the row (e.g. a button of its own), after the check mark.
    void addTrailing(QWidget *widget);

    [[nodiscard]] QString iconName() const { return m_iconName; }

    [[nodiscard]] QString title() const;

    [[nodiscard]] QString subtitle() const;

    [[nodiscard]] bool isBold() const { return m_bold; }

    // Whether the trailing check mark shows.
    [[nodiscard]] bool isChecked() const { return m_checked; }

    // Reads the colour set and the font factor again.
    void restyle();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_check;
    QString m_iconName;
    std::optional<QColor> m_iconColor;
    bool m_bold = false;
    bool m_checked = false;
};

// The "Pick route" list of the cruise map: a bottom sheet with "Show all", one row per route in the given
// order (each with its start and end in `dateFormat`) and, while routes are drawn, "Hide all". The selection is the
// map's: the sheet reads it through `read` whenever it draws its rows, and every tap hands the new selection to
// `apply`, which stores it and redraws the map; the sheet then shows it and stays open.
class RoutePickerSheet : public AppDialog
{
    Q_OBJECT

public:
    using Read = std::function<CruiseMapRouteSelection()>;
    using Apply = std::function<void(const CruiseMapRouteSelection &)>;

    RoutePickerSheet(
        QWidget *context, QList<RoutePolyline> routes, QList<int> order, QString dateFormat, Read read, Apply apply);

    [[nodiscard]] CruiseMapListTile *showAllTile() const { return m_showAll; }

    // In list order; the row of the route at order[i] is routeTiles()[i].
    [[nodiscard]] const QList<CruiseMapListTile *> &routeTiles() const { return m_routeTiles; }

    [[nodiscard]] CruiseMapListTile *hideAllTile() const { return m_hideAll; }

    // Draws the rows for the map's selection as it is now, and the texts in the current language.
    void refresh();

private:
    void choose(const QSet<int> &shown);

    QList<RoutePolyline> m_routes;
    QList<int> m_order;
    QString m_dateFormat;
    Read m_read;
    Apply m_apply;
    QLabel *m_title = nullptr;
    CruiseMapListTile *m_showAll = nullptr;
    QList<CruiseMapListTile *> m_routeTiles;
    QWidget *m_hideAllDivider = nullptr;
    CruiseMapListTile *m_hideAll = nullptr;
};

// The "Pick planned route" list: "Show all", one row per planned route in list order (its name, or "—", and
// its number of waypoints and length) and, while one is switched on, "Hide all". The switched-on ids are the
// map's, read through `read`; every tap hands the new set to `apply`, and the sheet stays open.
class PlannedRoutePickerSheet : public AppDialog
{
    Q_OBJECT

public:
    using Read = std::function<QSet<QString>()>;
    using Apply = std::function<void(const QSet<QString> &)>;

    PlannedRoutePickerSheet(QWidget *context, QList<PlannedRoute> plannedRoutes, Read read, Apply apply);

    [[nodiscard]] CruiseMapListTile *showAllTile() const { return m_showAll; }

    [[nodiscard]] const QList<CruiseMapListTile *> &routeTiles() const { return m_routeTiles; }

    [[nodiscard]] CruiseMapListTile *hideAllTile() const { return m_hideAll; }

    void refresh();

private:
    void choose(const QSet<QString> &shown);

    QList<PlannedRoute> m_routes;
    QSet<QString> m_allIds;
    Read m_read;
    Apply m_apply;
    QLabel *m_title = nullptr;
    CruiseMapListTile *m_showAll = nullptr;
    QList<CruiseMapListTile *> m_routeTiles;
    QWidget *m_hideAllDivider = nullptr;
    CruiseMapListTile *m_hideAll = nullptr;
};

// Open the lists over `screen` and complete when they are closed.
QCoro::Task<> openRoutePicker(QWidget *screen,
                              QList<RoutePolyline> routes,
                              QList<int> order,
                              QString dateFormat,
                              RoutePickerSheet::Read read,
                              RoutePickerSheet::Apply apply);
QCoro::Task<> openPlannedRoutePicker(QWidget *screen,
                                     QList<PlannedRoute> plannedRoutes,
                                     PlannedRoutePickerSheet::Read read,
                                     PlannedRoutePickerSheet::Apply apply);

} // namespace velmar
