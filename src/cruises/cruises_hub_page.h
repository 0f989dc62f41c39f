#pragma once

#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HubTile;

// The page on which one cruise opens: a header card with picture, name, dates, places, description and trip
// statistics, the "On board" tiles for everybody who sees the cruise and the "Skipper" tiles for its creator
// and co-skippers. It holds a copy of the cruise and takes it again from the global cruise list after a tile
// returns.
class CruisesHubScreen : public QWidget
{
    Q_OBJECT

public:
    CruisesHubScreen(CruisesData cruise, std::function<void()> onChanged, QWidget *parent = nullptr);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    // The tiles shown now, by their titles in the current language.
    [[nodiscard]] QList<HubTile *> tiles() const;
    [[nodiscard]] HubTile *tile(const QString &title) const;

    [[nodiscard]] QWidget *headerCard() const { return m_header; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // Draws the page again from the cruise.
    void rebuild();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    void buildTiles(QVBoxLayout *column);
    // Runs a tile's screen, then (when asked) renews the trip statistics, takes the cruise again from the list,
    // calls the change callback when asked and redraws when still shown.
    QCoro::Task<> runScreen(std::function<QCoro::Task<>(QWidget *, CruisesData, std::function<void()>)> open,
                            bool callOnChanged,
                            bool redraw,
                            bool renewStatistics = false);
    // The backend derives the trip statistics from the logbook: after a screen that changes entries, every
    // copy of the cruise (the list's and the hub's) takes them again. Offline, or when the load fails (it is
    // logged), the figures stay as they were.
    QCoro::Task<> renewTripStatistics();
    QCoro::Task<> openShipsCash();
    QCoro::Task<> openMileageCertificate();
    QCoro::Task<> openShipPdf();
    QCoro::Task<> openDocuments();
    QCoro::Task<> openDocument(int index);
    QCoro::Task<> openCrewList();
    QCoro::Task<> openCruiseData();
    QCoro::Task<> openLogbookSync();
    QCoro::Task<> loadRoutesAfterFirstFrame();
    // Adds the members who joined the stored crew meanwhile (an accepted invitation) to the hub's cruise and
    // to its copies in the list.
    QCoro::Task<> refreshCrew();
    void takeCruiseFromList();
    void closeHub();
    [[nodiscard]] bool shown() const;

    CruisesData m_cruise;
    std::function<void()> m_onChanged;
    AppBar *m_appBar;
    QWidget *m_body;
    QWidget *m_header = nullptr;
    bool m_closed = false;
    bool m_rebuildConnected = false;
    bool m_routesLoadStarted = false;
};

// Pushes the hub of `cruise` over `context`; completes when it has closed.
QCoro::Task<> openCruiseHub(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

// The address a place link opens: "https://" put in front of a link without scheme; none for anything that
// is not http or https afterwards.
[[nodiscard]] std::optional<QUrl> placeLinkAddress(const QString &link);

} // namespace velmar
