#pragma once

#include "cruises/cruises_data.h"
#include "messaging/support/support_screen.h"
#include "messaging/support_records.h"

#include <QCoroTask>

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace velmar
{

class SupportCardList;

// The rows whose lower-cased name, creator name or creator e-mail holds `search` (the output of
// supportSearchText); all rows for an empty search. Backend order.
[[nodiscard]] QList<SupportCruiseRow> filteredSupportCruises(const QList<SupportCruiseRow> &rows,
                                                             const QString &search);

// The user's newest grant per cruise: `grants` come newest request first, so the first grant of the user for
// a cruise is kept and later ones are older.
[[nodiscard]] QHash<QString, SupportAccessGrant> supportGrantsByCruise(const QList<SupportAccessGrant> &grants,
                                                                       const QString &userId);

// Whether the row is the user's own cruise: with the cruise in `cruises`, when a crew member marked as its
// creator carries `userId`; without it, when `email` (trimmed, lower case, not empty) equals the row's
// creator e-mail taken the same way. A shortcut of the console only; the server decides what may be read.
[[nodiscard]] bool isOwnSupportCruise(const SupportCruiseRow &row,
                                      const QList<CruisesData> &cruises,
                                      const QString &userId,
                                      const QString &email);

// How a cruise row shows the supporter's access: the icon colour (green #4CAF50 when the cruise opens, orange
// #FF9800 while a request waits; invalid: the body text colour) and the status line (empty for an own cruise).
struct SupportCruiseAccess {
    QColor color;
    QString statusText;
};

[[nodiscard]] SupportCruiseAccess supportCruiseAccess(bool own,
                                                      const std::optional<SupportAccessGrant> &grant,
                                                      const QDateTime &now = QDateTime::currentDateTime());

// The row's subtitle: the creator, " (address)" with an address, a line "dd.MM.yyyy – dd.MM.yyyy" for a start
// after 1900 (the end left out when missing), and the status line when there is one.
[[nodiscard]] QString supportCruiseSubtitle(const SupportCruiseRow &row, const QString &statusText);

// Appends `cruise` to the global cruise list unless a cruise with its id is there; whether it was appended.
bool addCruiseToGlobalList(const CruisesData &cruise);

// What the Cruises tab asks of the backend and of the cruise screens; defaults() calls the data access.
struct SupportCruisesServices {
    // Every grant the user may read, newest request first; empty when the load failed (logged).
    std::function<QCoro::Task<QList<SupportAccessGrant>>(QPointer<QWidget> context, bool showLoader)> loadGrants;
    // These raise the backend's error.
    std::function<QCoro::Task<QString>(QPointer<QWidget> context, QString cruiseId, QString reason)> requestAccess;
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString cruiseId)> deleteCruise;
    // Any user's cruise with all its parts; none when it cannot be read.
    std::function<QCoro::Task<std::optional<CruisesData>>(QPointer<QWidget> context, QString cruiseId)> loadCruise;
    // Pushes the cruise hub and completes when it has closed.
    std::function<QCoro::Task<>(QWidget *context, CruisesData cruise)> openHub;

    [[nodiscard]] static SupportCruisesServices defaults();
};

// The access request for a cruise: its name and creator over a reason field. The reason (not yet trimmed)
// when "Request access" was pressed with a reason that is not only blanks; none for "cancel" or a dismissal.
QCoro::Task<std::optional<QString>> showRequestAccessDialog(QWidget *context, SupportCruiseRow row);

// The console's Cruises tab: every cruise with its creator, dates and the supporter's access; a tap opens an
// own or granted cruise in its hub, or asks the creator for access; each row deletes its cruise.
class SupportCruisesTab : public QWidget
{
    Q_OBJECT

public:
    explicit SupportCruisesTab(SupportScreen *screen,
                               SupportCruisesServices services = SupportCruisesServices::defaults(),
                               QWidget *parent = nullptr);

    [[nodiscard]] QList<SupportCruiseRow> shownCruises() const { return m_shown; }

    [[nodiscard]] const QHash<QString, SupportAccessGrant> &grantsByCruise() const { return m_grantsByCruise; }

    [[nodiscard]] SupportCardList *list() const { return m_list; }

    [[nodiscard]] QLabel *summary() const { return m_summary; }

    [[nodiscard]] QLabel *emptyText() const { return m_empty; }

    [[nodiscard]] SupportScreen::ListPhase phase() const;

    [[nodiscard]] bool isOwnCruise(const SupportCruiseRow &row) const;

    // Loads the grants again and redraws the page from them.
    QCoro::Task<> reloadGrants(bool showLoader = false);
    // The row actions; each finds its row again by the cruise id after every wait.
    QCoro::Task<> openCruise(QString cruiseId);
    QCoro::Task<> requestAccess(QString cruiseId);
    QCoro::Task<> deleteCruise(QString cruiseId);

    // Draws the tab again from the page's state and search.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void restyle();
    [[nodiscard]] std::optional<SupportCruiseRow> rowOf(const QString &cruiseId) const;

    QPointer<SupportScreen> m_screen;
    SupportCruisesServices m_services;
    QLabel *m_summary;
    SupportCardList *m_list;
    QLabel *m_empty;
    QStackedWidget *m_area;
    QList<SupportCruiseRow> m_shown;
    QHash<QString, SupportAccessGrant> m_grantsByCruise;
    bool m_rebuildConnected = false;
};

} // namespace velmar
