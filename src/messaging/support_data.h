#pragma once

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmar
{

struct SupportCruiseRow;
struct SupportUserRow;

// What every user asks of the support team's side: whether they are a supporter, and whom to write to.
class SupportData
{
public:
    // Whether the signed-in user is a supporter. False without a signed-in user (nothing is asked). The answer
    // is kept for the user it was asked for, also a false caused by a failure, and reused while the same user
    // is signed in; another user asks again.
    static QCoro::Task<bool> supportIsSupporter();
    // The answer supportIsSupporter keeps, when it was asked for the signed-in user; false otherwise (no
    // answer yet, or one kept for another user). Asks nothing.
    [[nodiscard]] static bool cachedIsSupporter();
    // The user id of the support contact; the empty text when there is none or on failure.
    static QCoro::Task<QString> supportContactUserId();

    // The support console's calls. Those that change something raise the backend's error after logging it;
    // the two overviews give nothing when the load failed (logged), never an empty list in its place.

    // Sends a notification with `title` and `text` to every user not excluded; how many it reached.
    static QCoro::Task<int> supportBroadcastNotification(QPointer<QWidget> context, QString text, QString title);
    static QCoro::Task<std::optional<QList<SupportUserRow>>> supportUsersLoadAll();
    static QCoro::Task<std::optional<QList<SupportCruiseRow>>> supportCruisesLoadAll();
    // Deletes the user and the cruises the user created; a protected account raises an error whose text holds
    // "USER_PROTECTED".
    static QCoro::Task<> supportUserDelete(QPointer<QWidget> context, QString userId);
    // Excludes the user from broadcasts and the mailing list, or includes them again; raises a time-out error
    // when the backend does not answer within 15 seconds.
    static QCoro::Task<> supportUserSetExcluded(QPointer<QWidget> context, bool excluded, QString userId);
    // Deletes any user's cruise with everything under it, its picture rows included, then stops this device's
    // anchor watch when it runs for that cruise.
    static QCoro::Task<> supportCruiseDelete(QPointer<QWidget> context, QString cruiseId);

    // Tests only: forgets the cached answer.
    static void resetForTests();
};

} // namespace velmar
