#pragma once

#include "app/widgets/dialogs.h"
#include "routes/route_polyline.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <functional>

class QVBoxLayout;

namespace velmar
{

struct AppTexts;

// What the route action menu of one route end is computed from, read when its flag is tapped.
struct RouteActionSituation {
    bool atStart = false;      // the start flag (else the end flag) was tapped
    bool explicitList = false; // the map shows an explicit route list, not the cruise's own routes
    bool recording = false;    // a recording of the cruise runs
    bool skipperRights = false;
    bool hasEvent = false;          // an event is attached to this route end
    bool explicitEventList = false; // the map was opened with an explicit event list
    bool online = true;
    RouteType routeType = RouteType::sailing;
    int pointCount = 0;
    int sailingRouteCount = 0; // sailing routes in the map's route list
    bool unmergeable = false;  // canUnmerge of the route's sources and point count
    // Whether the event operations are part of the application; their entries are left out otherwise.
    bool canOpenEvents = false;
    bool canAttachEvents = false;

    // Skipper rights and no recording running.
    [[nodiscard]] bool canEdit() const { return skipperRights && !recording; }
};

// The results the menu's entries close it with.
namespace RouteActionResult
{
inline const QString hide = QStringLiteral("hide");
inline const QString showEvent = QStringLiteral("showEvent");
inline const QString attachEvent = QStringLiteral("attachEvent");
inline const QString merge = QStringLiteral("merge");
inline const QString unmerge = QStringLiteral("unmerge");
inline const QString split = QStringLiteral("split");
inline const QString extendStart = QStringLiteral("extendStart");
inline const QString extendEnd = QStringLiteral("extendEnd");
inline const QString repair = QStringLiteral("repair");
inline const QString remove = QStringLiteral("delete");
} // namespace RouteActionResult

// One entry of the menu: a leading icon (of the material set, else of the community set) and a label. An
// entry without result is the recording notice, drawn with a red accent icon and not tappable.
struct RouteActionEntry {
    QString result;
    QString label;
    QString icon;
    bool materialIcon = false;

    [[nodiscard]] bool isNotice() const { return result.isEmpty(); }

    friend bool operator==(const RouteActionEntry &, const RouteActionEntry &) = default;
};

// The entries offered in `situation`, in menu order.
[[nodiscard]] QList<RouteActionEntry> routeActionEntries(const RouteActionSituation &situation, const AppTexts &texts);

// The "Route action" dialog: one row per entry and "cancel". A tap on an entry closes the dialog with the
// entry's result; "cancel", Escape and the backdrop close it without one.
class RouteActionMenu : public AppDialog
{
    Q_OBJECT

public:
    RouteActionMenu(QWidget *context, RouteActionSituation situation);

    [[nodiscard]] const QList<RouteActionEntry> &entries() const { return m_entries; }

    // The row of each entry, in entry order.
    [[nodiscard]] const QList<QWidget *> &rows() const { return m_rows; }

    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void fill();

    RouteActionSituation m_situation;
    QList<RouteActionEntry> m_entries;
    QList<QWidget *> m_rows;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_cancel = nullptr;
};

// Opens the menu over `context`; completes with the chosen result, or an empty text.
QCoro::Task<QString> showRouteActionMenu(QWidget *context, RouteActionSituation situation);

} // namespace velmar
