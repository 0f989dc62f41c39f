/*
 * Detects people who join a cruise while one of its screens is open and works out whom that screen
 * still lacks. followCrewJoins waits for the change stream and calls refresh when an update of the
 * cruise names an unknown user. storedCrewLoad reads the crew from the backend, and
 * membersJoinedMeanwhile picks the members to add to the screen's own list. The functions share no
 * state; the caller connects them.
 */
#include "cruises/crew_refresh.h"

#include "app/app_state.h"
#include "backend/change_notices.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <algorithm>

namespace velmar
{

QCoro::Task<> followCrewJoins(QPointer<QObject> screen,
                              QString cruiseId,
                              std::function<bool(const QString &userId)> known,
                              std::function<void()> refresh)
{
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    // Offline, or before a sign-in, no change of the user's cruises can arrive.
    if (cruiseId.isEmpty() || AppState::instance().offlineMode || !backend.client().auth().currentSession()) {
        co_return;
    }
    BroadcastStream<CruisesChange> changes;
    try {
        auto open = backend.dataCruisesReloadStream();
        changes = co_await std::move(open);
    } catch (...) {
        // The backend has logged why the channel did not open; the screen works with the crew it has.
        AppState::instance().logger().warning(QStringLiteral("cruise crew changes: ")
                                              + errorText(std::current_exception()));
        co_return;
    }
    // The screen may have been destroyed during the wait above; the QPointer is null then.
    if (!screen) {
        co_return;
    }
    (void)changes.listen(
        screen.data(),
        [cruiseId, known, refresh](const CruisesChange &change) {
            if (change.event != CruisesChangeEvent::update || change.id != cruiseId) {
                return;
            }
            // SkipEmptyParts drops empty entries and the trimmed test drops blank ones, so "a, ,b"
            // asks `known` about "a" and "b" only.
            const QStringList members = change.crewMemberIdList.split(QLatin1Char(','), Qt::SkipEmptyParts);
            const bool joined = std::any_of(members.cbegin(), members.cend(), [&known](const QString &userId) {
                return !userId.trimmed().isEmpty() && !known(userId.trimmed());
            });
            if (joined) {
                refresh();
            }
        },
        refresh);
}

QCoro::Task<std::optional<QList<CrewData>>> storedCrewLoad(QString cruiseId)
{
    const DataAccessCall call{QPointer<QWidget>(), false, true};
    auto load = DatabaseBackendSupabase::instance().crewDataLoadStrict(call, cruiseId, std::nullopt);
    co_return co_await std::move(load);
}

QList<CrewData>
membersJoinedMeanwhile(const QList<CrewData> &crew, const QList<CrewData> &stored, const QStringList &takenOut)
{
    QList<CrewData> joined;
    for (const CrewData &member : stored) {
        // With crew A and B, stored A, C and D, and D taken out, only C is returned. Stored
        // members without a user id are skipped.
        if (!crewHoldsUser(crew, member.userId) && !member.userId.isEmpty() && !takenOut.contains(member.userId)) {
            joined.append(member);
        }
    }
    return joined;
}

} // namespace velmar
