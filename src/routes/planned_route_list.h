#pragma once

#include "app/widgets/dialogs.h"
#include "app/widgets/tappable_widget.h"
#include "routes/planned_route.h"

#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class FullScreenRoutingMapScreen;

// One route of the route list: a card with the route's icon, name and figures and its buttons: the eye that
// switches the route on and off the map (a plain mark on the selected route, which is always drawn) and, for
// skippers, the pencil and the delete button. A tap on the card itself runs its tap action.
class PlannedRouteCard : public TappableWidget
{
    Q_OBJECT

public:
    PlannedRouteCard(
        const PlannedRoute &route, bool selected, bool switchedOn, bool skipper, std::function<void()> onTap);

    [[nodiscard]] QString routeId() const { return m_routeId; }

    [[nodiscard]] bool isSelectedRoute() const { return m_selected; }

    // The community icon set's name of the leading icon ("checkCircle" or "mapMarkerPath").
    [[nodiscard]] QString iconName() const { return m_iconName; }

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;

    // The eye of another route (null on the selected route), the mark of the selected one (null on the
    // others), and the skipper's buttons (null without skipper rights).
    [[nodiscard]] QToolButton *eyeButton() const { return m_eye; }

    [[nodiscard]] QLabel *eyeMark() const { return m_eyeMark; }

    [[nodiscard]] QToolButton *renameButton() const { return m_rename; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_routeId;
    bool m_selected;
    QString m_iconName;
    QColor m_background;
    QColor m_ink;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_eyeMark = nullptr;
    QToolButton *m_rename = nullptr;
    QToolButton *m_delete = nullptr;
};

// The route list of the routing map, a bottom sheet over it: the header "Routes" with a close button, "Show
// all" and "Hide all", one card per loaded route (or a hint when there is none) and, for skippers, "New
// route". It keeps nothing of its own: it reads and changes the map's state (the routes, the selected route,
// the switched-on routes), has the map rebuild, and draws itself anew after every change.
class PlannedRouteListSheet : public AppDialog
{
    Q_OBJECT

public:
    explicit PlannedRouteListSheet(FullScreenRoutingMapScreen *screen);

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    [[nodiscard]] QToolButton *closeButton() const { return m_close; }

    // Null while there are no routes.
    [[nodiscard]] QPushButton *showAllButton() const { return m_showAll; }

    [[nodiscard]] QPushButton *hideAllButton() const { return m_hideAll; }

    // Null while there are routes.
    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    // Null without skipper rights.
    [[nodiscard]] QPushButton *newRouteButton() const { return m_newRoute; }

    // In the order of the map's routes.
    [[nodiscard]] const QList<PlannedRouteCard *> &cards() const { return m_cards; }

    // Draws the sheet for the map's state as it is now, in the current language and colours.
    void refresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    QPointer<FullScreenRoutingMapScreen> m_screen;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_body = nullptr;
    QPushButton *m_showAll = nullptr;
    QPushButton *m_hideAll = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_newRoute = nullptr;
    QList<PlannedRouteCard *> m_cards;
};

} // namespace velmar
