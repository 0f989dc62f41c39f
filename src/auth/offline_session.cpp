/*
 * Keeps a local copy of the signed-in user's record, ships and changeable cruises, plus a salted
 * password hash, so that a later sign-in can work without the backend. persistSnapshot loads the
 * rows from the backend and stores them; hasSnapshotFor and verifyPassword check an address and a
 * password against what is stored; restoreInto puts the data back into the application state. The
 * user record and the hash parts go to the secret store, the ship and cruise rows, address and
 * time to the settings store. Checking the password and restoring are separate steps, so a caller
 * has to verify before it restores.
 */
#include "auth/offline_session.h"

#include "app/app_state.h"
#include "auth/secret_store_handle.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"

#include <QCoroFuture>

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <array>

namespace velmar
{
namespace
{

// The kPwd keys and kSnapshotUser name entries of the secret store, the remaining kSnapshot keys
// entries of the settings store. Changing a string orphans what is already stored under it, and a
// new key also has to be added to the lists in clear().
const QString kPwdHash = QStringLiteral("offline_pwd_hash");
const QString kPwdSalt = QStringLiteral("offline_pwd_salt");
const QString kPwdEmail = QStringLiteral("offline_pwd_email");
const QString kPwdIter = QStringLiteral("offline_pwd_iter");
const QString kSnapshotUser = QStringLiteral("offline_snapshot_user");
const QString kSnapshotShips = QStringLiteral("offline_snapshot_ships");
const QString kSnapshotCruises = QStringLiteral("offline_snapshot_cruises");
const QString kSnapshotEmail = QStringLiteral("offline_snapshot_email");
const QString kSnapshotAt = QStringLiteral("offline_snapshot_at");

// A stored count beyond this is not ours (we write 200000) and would stall the check for minutes.
constexpr qint64 kMaxIterations = 10'000'000;

// Columns of another user's record that the screens show; every other column stays out of the snapshot.
const QStringList &sharedUserColumns()
{
    // cruiseRowForSnapshot copies exactly these columns, so adding one here also puts it on the
    // device for the other crew members of each stored cruise.
    static const QStringList columns = {QStringLiteral("id"),
                                        QStringLiteral("name"),
                                        QStringLiteral("email"),
                                        QStringLiteral("language"),
                                        QStringLiteral("photoUrl"),
                                        QStringLiteral("imageUint8ListString")};
    return columns;
}

// Writes two error entries with the same prefix, for example "OfflineSession - restoreInto: ",
// first the message and then a stack trace. An exception that carries no trace gets the one of
// this call instead.
void logFailure(const QString &method, const std::exception_ptr &error)
{
    Logger &logger = AppState::instance().logger();
    const QString prefix = QStringLiteral("OfflineSession - ") + method + QStringLiteral(": ");
    logger.error(prefix + errorText(error));
    const QString stack = errorStackTrace(error);
    logger.error(prefix + (stack.isEmpty() ? currentStackTrace() : stack));
}

// Turns a refused write, reported as false, into an exception, so a chain of awaited writes stops
// at the first failure. The parameters are taken by value because the coroutine outlives its call
// expression, and a reference could dangle after a suspension.
QCoro::Task<> writeSecret(QString key, QString value)
{
    const bool written = co_await secretStore().write(key, value);
    if (!written) {
        throw AppError(QStringLiteral("the secret store did not keep \"%1\"").arg(key));
    }
}

// The settings counterpart of writeSecret, with the same conversion of false into an exception.
QCoro::Task<> writeSetting(QString key, QString value)
{
    const bool written = co_await AppState::instance().preferences().setString(key, value);
    if (!written) {
        throw AppError(QStringLiteral("the settings store did not keep \"%1\"").arg(key));
    }
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compactJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Accepts an object or an array at the top level, so callers still have to test which one they
// got. `what` only labels the error message.
QJsonDocument parseJson(const QString &text, const QString &what)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("%1 is not valid JSON: %2").arg(what, error.errorString()));
    }
    return document;
}

// Runs the derivation on a thread pool thread, since hundreds of thousands of HMAC rounds would
// block the calling thread. QtConcurrent::run copies the arguments, so the worker shares no
// mutable state with the caller.
QCoro::Task<QByteArray> deriveOnWorker(int iterations, QString password, QByteArray salt)
{
    QFuture<QByteArray> future = QtConcurrent::run(pbkdf2HmacSha256, iterations, password, salt);
    co_return co_await future;
}

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Differing bits are collected with OR and can't be cleared again: 0x41 against 0x43 gives
        // 0x02, and the result stays non-zero through all later equal bytes.
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

// Strict decoding: a character outside the alphabet gives nullopt instead of being skipped, so a
// damaged entry is told apart from a readable one.
std::optional<QByteArray> fromBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

// Writes hash, salt, address and iteration count of `password`, each awaited, in this order.
QCoro::Task<> writePasswordHash(QString emailLower, QString password)
{
    // Each call draws a new salt, so the same password yields a different hash every time. Hash,
    // salt and count therefore belong together and can't be mixed between calls.
    const QByteArray salt = randomSalt16();
    // The derivation finishes before the first write, so an error in it leaves the stored entries
    // as they were. The 32-byte key becomes 44 Base64 characters, the 16-byte salt 24.
    const QByteArray key = co_await deriveOnWorker(kOfflinePasswordIterations, password, salt);
    co_await writeSecret(kPwdHash, QString::fromLatin1(key.toBase64()));
    co_await writeSecret(kPwdSalt, QString::fromLatin1(salt.toBase64()));
    co_await writeSecret(kPwdEmail, emailLower);
    co_await writeSecret(kPwdIter, QString::number(kOfflinePasswordIterations));
}

QCoro::Task<QJsonArray> loadAllShipRows()
{
    auto task = DatabaseBackendSupabase::instance().shipDataLoadAllRows();
    co_return co_await std::move(task);
}

QCoro::Task<QJsonArray> loadCruiseRowsWithRoutes(bool onlyActive)
{
    auto task = DatabaseBackendSupabase::instance().cruisesDataLoadFull(onlyActive, true);
    co_return co_await std::move(task);
}

} // namespace

OfflineSnapshotSources OfflineSnapshotSources::defaults()
{
    OfflineSnapshotSources sources;
    sources.cruiseListLoaded = globalCruiseListLoaded;
    sources.userCanChangeAnyCruise = velmar::userCanChangeAnyCruise;
    sources.loadShipRows = loadAllShipRows;
    sources.loadCruiseRows = loadCruiseRowsWithRoutes;
    sources.restoreShips = restoreGlobalShipList;
    sources.restoreCruises = restoreGlobalCruiseList;
    return sources;
}

// Returns a mutable reference to one instance for the whole process, so an assignment through it
// affects every later snapshot and restore.
OfflineSnapshotSources &offlineSnapshotSources()
{
    static OfflineSnapshotSources sources = OfflineSnapshotSources::defaults();
    return sources;
}

// Returns true only when every part was stored. Exceptions are logged and reported as false, so
// the caller needs no handler of its own.
QCoro::Task<bool> OfflineSession::persistSnapshot(QString email, QString password)
{
    const QString emailLower = email.toLower();
    // A copy, so that replacing the sources while this coroutine is suspended can't mix two sets
    // in one run.
    const OfflineSnapshotSources sources = offlineSnapshotSources();
    try {
        if (!sources.cruiseListLoaded()) {
            // An empty list left by a failed load says nothing about the user's cruises.
            AppState::instance().logger().warning(
                QStringLiteral("OfflineSession - persistSnapshot: skipped, the cruise list was not loaded; the stored "
                               "snapshot stays"));
            co_return false;
        }
        // Unlike the unloaded list above, this is a definite answer: nothing would be kept for
        // this user, so an earlier snapshot is removed and not merely left alone.
        if (!sources.userCanChangeAnyCruise()) {
            co_await clear();
            AppState::instance().logger().info(QStringLiteral(
                "OfflineSession - persistSnapshot: skipped, user has no changeable cruises (crew-only)"));
            co_return false;
        }
        const std::optional<QJsonObject> userRow =
            co_await DatabaseBackendSupabase::instance().userLoginRowFetch(emailLower);
        if (!userRow) {
            co_return false;
        }
        const QJsonArray shipRows = co_await sources.loadShipRows();
        // With showAllCruises off, only active cruises are requested, and the snapshot holds no
        // others.
        const bool onlyActive = !AppState::instance().showAllCruises;
        const QJsonArray cruiseRows = co_await sources.loadCruiseRows(onlyActive);

        const QString userId = AppState::instance().user.id;
        QJsonArray kept;
        for (const QJsonValue &row : cruiseRows) {
            // Drops rows the user can't change, then strips the other crew members' records in
            // those that remain.
            if (row.isObject() && isChangeableCruiseJson(row.toObject(), userId)) {
                kept.append(cruiseRowForSnapshot(row.toObject(), userId));
            }
        }

        // Writing starts only after all rows are loaded and filtered, so a failed download leaves
        // the previous snapshot untouched.
        co_await writePasswordHash(emailLower, password);
        co_await writeSecret(kSnapshotUser, compactJson(*userRow));

        co_await writeSetting(kSnapshotShips, compactJson(shipRows));
        co_await writeSetting(kSnapshotCruises, compactJson(kept));
        // Written after the ships and cruises because hasSnapshotFor looks for this address: an
        // address without an earlier snapshot is not offered until its rows are stored.
        co_await writeSetting(kSnapshotEmail, emailLower);
        co_await writeSetting(kSnapshotAt, QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        co_return true;
    } catch (...) {
        logFailure(QStringLiteral("persistSnapshot"), std::current_exception());
    }
    co_return false;
}

// Compares the address without regard to case, and reads the secret store only if it matches. It
// does not look at the ship and cruise rows, so restoreInto can still return false after a true
// here.
QCoro::Task<bool> OfflineSession::hasSnapshotFor(QString email)
{
    const std::optional<QString> stored = AppState::instance().preferences().getString(kSnapshotEmail);
    if (!stored || stored->toLower() != email.toLower()) {
        co_return false;
    }
    const std::optional<QString> user = co_await secretStore().read(kSnapshotUser);
    co_return user.has_value();
}

// Derives a key from the typed password with the stored salt and count and compares it with the
// stored hash. A missing or unreadable entry counts as a wrong password.
QCoro::Task<bool> OfflineSession::verifyPassword(QString email, QString password)
{
    const std::optional<QString> storedEmail = co_await secretStore().read(kPwdEmail);
    if (!storedEmail || storedEmail->toLower() != email.toLower()) {
        co_return false;
    }
    const std::optional<QString> hashText = co_await secretStore().read(kPwdHash);
    const std::optional<QString> saltText = co_await secretStore().read(kPwdSalt);
    const std::optional<QString> iterText = co_await secretStore().read(kPwdIter);
    if (!hashText || !saltText || !iterText) {
        co_return false;
    }
    bool isNumber = false;
    // The count comes from the store and not from the current constant, so hashes written with a
    // different count still verify. The range test also makes the later cast to int lossless, and
    // keeps out 0, for which pbkdf2HmacSha256 returns an empty array.
    const qint64 iterations = iterText->trimmed().toLongLong(&isNumber);
    if (!isNumber || iterations < 1 || iterations > kMaxIterations) {
        co_return false;
    }
    const std::optional<QByteArray> storedHash = fromBase64(*hashText);
    const std::optional<QByteArray> salt = fromBase64(*saltText);
    if (!storedHash || !salt) {
        co_return false;
    }
    const QByteArray derived = co_await deriveOnWorker(static_cast<int>(iterations), password, *salt);
    co_return sameBytes(derived, *storedHash);
}

// Returns false without a log entry when a part is absent, and with one when a part is present but
// can't be parsed or has the wrong shape.
QCoro::Task<bool> OfflineSession::restoreInto()
{
    try {
        const std::optional<QString> userText = co_await secretStore().read(kSnapshotUser);
        SettingsStore &preferences = AppState::instance().preferences();
        const std::optional<QString> shipsText = preferences.getString(kSnapshotShips);
        const std::optional<QString> cruisesText = preferences.getString(kSnapshotCruises);
        if (!userText || !shipsText || !cruisesText) {
            co_return false;
        }
        const QJsonDocument userDocument = parseJson(*userText, kSnapshotUser);
        if (!userDocument.isObject()) {
            throw AppError(QStringLiteral("%1 is not a JSON object").arg(kSnapshotUser));
        }
        AppState::instance().user = UserData::fromJson(userDocument.object());

        const QJsonDocument shipsDocument = parseJson(*shipsText, kSnapshotShips);
        if (!shipsDocument.isArray()) {
            throw AppError(QStringLiteral("%1 is not a JSON array").arg(kSnapshotShips));
        }
        const QJsonArray ships = shipsDocument.array();
        // Checks every element before anything is handed on, so one bad row prevents the ship list
        // from being restored in part.
        for (const QJsonValue &ship : ships) {
            if (!ship.isObject()) {
                throw AppError(QStringLiteral("%1 holds an element that is not a JSON object").arg(kSnapshotShips));
            }
        }
        const QJsonDocument cruisesDocument = parseJson(*cruisesText, kSnapshotCruises);
        if (!cruisesDocument.isArray()) {
            throw AppError(QStringLiteral("%1 is not a JSON array").arg(kSnapshotCruises));
        }
        const OfflineSnapshotSources sources = offlineSnapshotSources();
        sources.restoreShips(ships);
        sources.restoreCruises(cruisesDocument.array());
        // Set last, so offline mode is switched on only after both lists were handed over without
        // an exception.
        AppState::instance().offlineMode = true;
        co_return true;
    } catch (...) {
        logFailure(QStringLiteral("restoreInto"), std::current_exception());
    }
    co_return false;
}

// Removes all nine entries that persistSnapshot writes. A removal that reports false does not end
// the loops, so the remaining keys are still tried.
QCoro::Task<> OfflineSession::clear()
{
    const QStringList secretKeys = {kPwdHash, kPwdSalt, kPwdEmail, kPwdIter, kSnapshotUser};
    for (const QString &key : secretKeys) {
        (void)co_await secretStore().remove(key);
    }
    const QStringList settingKeys = {kSnapshotShips, kSnapshotCruises, kSnapshotEmail, kSnapshotAt};
    for (const QString &key : settingKeys) {
        const bool removed = co_await AppState::instance().preferences().remove(key);
        warnUnlessSettingWritten(AppState::instance().logger(), removed, key);
    }
}

// Changes the hash only if one is stored for this address; otherwise it returns false and writes
// nothing. The snapshot rows are not touched.
QCoro::Task<bool> OfflineSession::replacePasswordHash(QString email, QString newPassword)
{
    const QString emailLower = email.toLower();
    const std::optional<QString> storedEmail = co_await secretStore().read(kPwdEmail);
    if (!storedEmail || storedEmail->toLower() != emailLower) {
        co_return false;
    }
    try {
        co_await writePasswordHash(emailLower, newPassword);
        co_return true;
    } catch (...) {
        logFailure(QStringLiteral("replacePasswordHash"), std::current_exception());
    }
    // A half-written hash must not keep the old password valid: drop it, the next online sign-in writes one.
    (void)co_await secretStore().remove(kPwdHash);
    co_return false;
}

// PBKDF2 reduced to a single output block, which is enough because the 32 bytes wanted are exactly
// one SHA-256 result. The value is the XOR of all HMAC rounds, each fed with the previous one.
QByteArray pbkdf2HmacSha256(int iterations, const QString &password, const QByteArray &salt)
{
    if (iterations < 1) {
        return {};
    }
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password.toUtf8());
    mac.addData(salt);
    // The block number 1 as four big-endian bytes. The length is passed explicitly because the
    // literal begins with a zero byte and would otherwise read as an empty string.
    mac.addData("\x00\x00\x00\x01", 4);
    QByteArray u = mac.result();
    QByteArray result = u;
    // Round 1 is already in `result`, so the loop starts at 2: a count of 1 skips it, a count of 3
    // runs it twice.
    for (int i = 2; i <= iterations; ++i) {
        // Clears the message but keeps the key, so the password is not set again for each round.
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype j = 0; j < result.size(); ++j) {
            result[j] = static_cast<char>(result.at(j) ^ u.at(j));
        }
    }
    return result;
}

// Four 32-bit words from the operating system's generator make 16 bytes. Their byte order doesn't
// matter, because the salt is stored and reused as plain bytes.
QByteArray randomSalt16()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words));
}

bool isChangeableCruiseJson(const QJsonObject &row, const QString &userId)
{
    // Splitting an empty co-skipper text yields one empty part, which would equal an empty id, so
    // without this test a user without an id would match such cruises.
    if (userId.isEmpty()) {
        return false;
    }
    const QJsonValue creator = row.value(QStringLiteral("creatorId"));
    if (creator.isString() && creator.toString() == userId) {
        return true;
    }
    const QJsonValue coSkippers = row.value(QStringLiteral("coSkipperUserIds"));
    if (!coSkippers.isString()) {
        return false;
    }
    // Whole entries are compared after trimming: "a1, b2" matches "b2" despite the space, while
    // "a1" does not match an entry "a12".
    const QStringList parts = coSkippers.toString().split(QLatin1Char(','));
    for (const QString &part : parts) {
        if (part.trimmed() == userId) {
            return true;
        }
    }
    return false;
}

// Works on its own copy of the row. The signed-in user's crew entry stays complete; in the others
// only the nested user object is reduced, and the entry's remaining fields are kept.
QJsonObject cruiseRowForSnapshot(QJsonObject row, const QString &userId)
{
    const QJsonValue crewValue = row.value(QStringLiteral("crew"));
    if (!crewValue.isArray()) {
        return row;
    }
    QJsonArray crew = crewValue.toArray();
    for (qsizetype i = 0; i < crew.size(); ++i) {
        if (!crew.at(i).isObject()) {
            continue;
        }
        QJsonObject entry = crew.at(i).toObject();
        const QJsonValue userValue = entry.value(QStringLiteral("user"));
        if (!userValue.isObject()) {
            continue;
        }
        const QJsonObject user = userValue.toObject();
        // A record without an id reads as an empty string. The emptiness test keeps it from
        // passing as the signed-in user's own and staying unreduced.
        if (!userId.isEmpty() && user.value(QStringLiteral("id")).toString() == userId) {
            continue;
        }
        QJsonObject shown;
        for (const QString &column : sharedUserColumns()) {
            // A column absent from the source stays absent and is not stored as null.
            if (user.contains(column)) {
                shown.insert(column, user.value(column));
            }
        }
        entry.insert(QStringLiteral("user"), shown);
        // Qt's JSON values are copies, so the changed entry has to be put back into the array, and
        // the array into the row below.
        crew.replace(i, entry);
    }
    row.insert(QStringLiteral("crew"), crew);
    return row;
}

} // namespace velmar
