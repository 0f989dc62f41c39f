#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace velmar
{

// The iteration count every new password hash is derived with.
inline constexpr int kOfflinePasswordIterations = 200000;

// The offline sign-in: a snapshot of the signed-in user's data and a slow salted hash of the password,
// kept in the secret store and the settings store, so that a user can sign in without internet.
//
// Where the items live:
// - secret store: "offline_pwd_hash", "offline_pwd_salt" (Base64), "offline_pwd_email" (lower case),
//   "offline_pwd_iter" (decimal), "offline_snapshot_user" (the user's own `userData` row as JSON text);
// - settings store (an owner-only file replaced atomically on every write): "offline_snapshot_ships",
//   "offline_snapshot_cruises" (JSON arrays), "offline_snapshot_email" (lower case), "offline_snapshot_at"
//   (local time, ISO-8601 without zone).
// The cruise rows keep only the shown columns of other users' records (see cruiseRowForSnapshot).
class OfflineSession
{
public:
    // True when a snapshot was written. Never raises: failures are logged and give false. The stored
    // snapshot is replaced, or cleared for a crew-only user, only from data loaded in this sign-in: when
    // the global cruise list was not loaded, everything stored stays as it is.
    static QCoro::Task<bool> persistSnapshot(QString email, QString password);
    static QCoro::Task<bool> hasSnapshotFor(QString email);
    // The derivation runs on a worker thread; the caller's event loop keeps running meanwhile.
    static QCoro::Task<bool> verifyPassword(QString email, QString password);
    // True when the snapshot was restored into the app state. Never raises.
    static QCoro::Task<bool> restoreInto();
    // Deletes every stored item of the snapshot and the hash.
    static QCoro::Task<> clear();

    // After a password change of `email`: when the stored hash belongs to that address it is derived again
    // from the new password with a new salt, so the old password no longer opens the offline session.
    // True when the hash was replaced; false when no hash of that address exists or a write failed.
    static QCoro::Task<bool> replacePasswordHash(QString email, QString newPassword);
};

// Where the snapshot takes the user's ships and cruises from and where a restore puts them back. The
// defaults are the backend's ship rows and cruise rows (with routes), the global cruise list's load state
// and rights check, and the restore of the global ship and cruise lists (global_cruise_list.h); tests replace them.
struct OfflineSnapshotSources {
    // Whether the global cruise list holds what a load of this sign-in gave (not a failed load's leftover).
    std::function<bool()> cruiseListLoaded;
    // Whether the signed-in user creates or co-skippers at least one cruise of the global cruise list.
    std::function<bool()> userCanChangeAnyCruise;
    // All ship rows the backend lets the user read.
    std::function<QCoro::Task<QJsonArray>()> loadShipRows;
    // The user's cruise rows with routes, only the active ones when `onlyActive`.
    std::function<QCoro::Task<QJsonArray>(bool onlyActive)> loadCruiseRows;
    // Replace the global lists with the records read from snapshot rows (and select the active cruise); a
    // row that cannot be read is left out with an error line, a failure raises an AppError.
    std::function<void(const QJsonArray &shipRows)> restoreShips;
    std::function<void(const QJsonArray &cruiseRows)> restoreCruises;

    [[nodiscard]] static OfflineSnapshotSources defaults();
};

// The sources in use; assign to replace them. Tests put the defaults back through AppFixture.
OfflineSnapshotSources &offlineSnapshotSources();

// PBKDF2 (RFC 8018) with HMAC-SHA-256 and a 32-byte key. An iteration count below 1 gives an empty result.
[[nodiscard]] QByteArray pbkdf2HmacSha256(int iterations, const QString &password, const QByteArray &salt);
// 16 bytes from the system's cryptographically secure generator.
[[nodiscard]] QByteArray randomSalt16();
// The row's `creatorId` is the user, or the user is one of the comma-separated (trimmed) `coSkipperUserIds`.
// An empty user id matches nothing.
[[nodiscard]] bool isChangeableCruiseJson(const QJsonObject &row, const QString &userId);
// A cruise row as the snapshot keeps it: the embedded record (`crew[].user`) of every crew member other
// than `userId` reduced to the columns the screens show of another user (id, name, e-mail, language,
// picture). Everything else stays as it is.
[[nodiscard]] QJsonObject cruiseRowForSnapshot(QJsonObject row, const QString &userId);

} // namespace velmar
