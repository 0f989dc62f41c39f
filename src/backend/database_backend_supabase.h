#pragma once

#include "backend/change_notices.h"
#include "messaging/chat_message.h"
#include "messaging/notification_data.h"
#include "platform/async/broadcast.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class SupabaseClient;
class RealtimeChannel;
struct PostgresChangePayload;
enum class RealtimeSubscribeStatus;
struct UserData;
struct AiModel;
struct ApiKey;
struct AppVersionPolicy;
struct GlobalParameter;
struct CurrencyExchangeRate;
struct ShipsCashData;
struct ShipsCashMovement;
enum class CashCurrency;
struct ShipsCashPendingPayment;
struct CrewData;
struct CrewInvitation;
struct CrewInviteResult;
struct CruisesData;
struct PicturesData;
struct PicturesLoad;
struct PackingListCatalogData;
struct PackingListData;
struct PackingListEntriesData;
struct PackingListPersonalEntriesData;
struct PlaceData;
struct RecipeData;
struct ShipData;
struct ShipDeleteResult;
struct ShoppingListData;
struct ShoppingListEntriesData;
enum class UploadDataType;
struct CruisePayloadOptions;
struct DiaryEntriesData;
struct DiaryEntriesLoad;
struct LogbookData;
struct MaritimeLocationData;
struct PlannedRoute;
struct PlannedRoutePoint;
struct RoutePolyline;
struct SailingCertificate;
struct SupportAccessGrant;
struct SupportCruiseRow;
struct SupportUserRow;
enum class AppLanguages;

// Options of one data-access call: the calling screen (for the loading overlay) and whether to show it.
// `background` marks work the user did not start (a badge load, a reload after a change notice): when it
// cannot reach the server, that is expected while offline and logged as a warning rather than an error.
struct DataAccessCall {
    QPointer<QWidget> context;
    bool showLoader = true;
    bool background = false;
};

// A map area for the harbour query: its bounds in decimal degrees. A west bound east of the east bound is an
// area across the 180th meridian.
struct MapArea {
    double north = 0.0;
    double south = 0.0;
    double east = 0.0;
    double west = 0.0;
};

// The trip statistics the backend derives from a cruise's logbook entries: nautical miles, knots and hours.
struct CruiseTripStatistics {
    double totalDistance = 0.0;
    double avgSpeed = 0.0;
    double totalEngineHours = 0.0;
};

// How a data-access method logs a failure: the error line alone, or followed by a line with the stack trace.
enum class FailureLog { errorLine, withStackTrace };

// The application's one gateway to the backend: owns the backend client and carries one asynchronous method
// per backend operation (added by the data-access parts of each feature). Created on first use, after the
// sign-in store is open; lives for the whole run.
class DatabaseBackendSupabase
{
public:
    static DatabaseBackendSupabase &instance();

    // Tests only: drop the instance (and its client) so the next use builds a fresh one.
    static void resetForTests();

    ~DatabaseBackendSupabase();

    [[nodiscard]] SupabaseClient &client() { return *m_client; }

    // The shape every data-access method shares: shows the overlay over the calling screen while `body`
    // runs (when the screen is still shown and `showLoader` is set), hides it again, and on any failure
    // logs "DatabaseBackendSupabase - <method>: <error>" and the stack trace with the same prefix and returns
    // `fallback`. With FailureLog::errorLine the stack trace line is left out.
    template <typename T>
    QCoro::Task<T> guarded(QString method,
                           DataAccessCall call,
                           std::function<QCoro::Task<T>()> body,
                           T fallback,
                           FailureLog log = FailureLog::withStackTrace);

    // The same, raising the failure again after logging it (for callers that turn failures into their own errors).
    template <typename T>
    QCoro::Task<T> guardedOrThrow(QString method,
                                  DataAccessCall call,
                                  std::function<QCoro::Task<T>()> body,
                                  FailureLog log = FailureLog::withStackTrace);

    // Users
    // The user's record by e-mail (compared in lower case); without such a row, the signed-in auth user's own
    // row, whose e-mail is then brought in line with the auth user's. Stamps the sign-in on the row and gives
    // the record a new session id. The empty record when there is no row or on failure.
    QCoro::Task<UserData> userLogIn(DataAccessCall call, QString email);
    // The same steps and log lines, telling a failure from a missing row: none when a step failed (no
    // answer, a refusal, a malformed answer), the empty record when there is no row.
    QCoro::Task<std::optional<UserData>> userLogInStrict(DataAccessCall call, QString email);
    // Writes the time, application version, brand and platform of this sign-in into the row `rowId`.
    QCoro::Task<> userSetLastLoginDate(DataAccessCall call, QString rowId);
    // The raw row for the e-mail (compared in lower case); none when there is none or on failure.
    QCoro::Task<std::optional<QJsonObject>> userLoginRowFetch(QString email);
    // Writes `sessionId` into the signed-in auth user's own row.
    QCoro::Task<> userSetSessionId(DataAccessCall call, QString sessionId);
    // Whether a user row holds exactly this e-mail (asked through `user_check_if_exists`, which reveals
    // nothing else); false on failure.
    QCoro::Task<bool> userCheckIfExists(DataAccessCall call, QString email);
    // The record of the user `userId`; the empty record when there is none or on failure. The signed-in
    // user's own row is read whole; another user's record only as the view `crewMateUserData` shows it (the
    // fields it leaves out keep their defaults).
    QCoro::Task<UserData> userDataLoadWithId(DataAccessCall call, QString userId);
    // As userDataLoadWithId, for callers that must not take a failure for a missing row: the outer none on
    // failure, the inner none when there is no such row.
    QCoro::Task<std::optional<std::optional<UserData>>> userDataLoadWithIdStrict(DataAccessCall call, QString userId);
    // Upserts the record's row form by `id`. False when the save failed, and for the empty record, which is
    // never sent.
    [[nodiscard]] QCoro::Task<bool> userDataSaveAndChange(DataAccessCall call, UserData user);

    // Realtime change streams. Each getter opens its channel when none is held (registering its handlers,
    // handing the channel the signed-in user's token and subscribing it) and yields the stream of its
    // controller; a held channel is reused as it is. The controllers live as long as the instance, so
    // listeners keep receiving across a close and a reopen. Each time a channel joins again after a gap (a
    // lost connection, a channel the server ended; not its first join) its stream sends one reload notice
    // (BroadcastController::addReload), since changes made meanwhile were never delivered. A failure while
    // opening logs two error lines and raises an AppError with an empty text; a channel stored before the
    // failure stays held.
    QCoro::Task<BroadcastStream<ChatMessage>> dataChatStream();
    QCoro::Task<BroadcastStream<NotificationData>> dataNotificationsStream();
    QCoro::Task<BroadcastStream<ShipsCashChange>> dataShipsCashReloadStream();
    QCoro::Task<BroadcastStream<CruisesChange>> dataCruisesReloadStream();
    QCoro::Task<BroadcastStream<ShoppingListChange>> dataShoppingListReloadStream();

    // Remove a held channel from the client (not awaited) and empty its slot; nothing when none is held.
    void dataChatStreamClose();
    void dataNotificationsStreamClose();
    void dataShipsCashReloadStreamClose();
    void dataCruisesReloadStreamClose();
    void dataShoppingListReloadStreamClose();
    // All five; runs on every sign-out.
    void closeAllChannels();

    // Subscribes a prepared channel (not awaited) and logs each status the client reports for it.
    void subscribeChannel(RealtimeChannel *channel, const QString &label);
    // The status log of a channel: subscribed at info level, every other status as a warning.
    static void logStatus(const QString &label, RealtimeSubscribeStatus status, const std::optional<QString> &error);

    // The change handlers of the channels.
    void onChatMessageChange(const PostgresChangePayload &change);
    void onNotificationInsert(const PostgresChangePayload &change);
    void onShipsCashMovementChange(const PostgresChangePayload &change);
    void onCruisesDataChange(const PostgresChangePayload &change);
    void onShoppingListDataChange(const PostgresChangePayload &change);

    [[nodiscard]] RealtimeChannel *chatChannel() const { return m_chatChannel; }

    [[nodiscard]] RealtimeChannel *notificationsChannel() const { return m_notificationsChannel; }

    [[nodiscard]] RealtimeChannel *shipsCashChannel() const { return m_shipsCashChannel; }

    [[nodiscard]] RealtimeChannel *cruisesChannel() const { return m_cruisesChannel; }

    [[nodiscard]] RealtimeChannel *shoppingListChannel() const { return m_shoppingListChannel; }

    static void showLoader(const DataAccessCall &call);
    static void hideLoader(const DataAccessCall &call);
    // Error lines, or warning lines for a network failure of background work and for an access refusal
    // (isAccessRefusal).
    static void logFailure(const QString &method,
                           std::exception_ptr error,
                           FailureLog log = FailureLog::withStackTrace,
                           bool background = false);

    // Parameters, keys, models and version policy

    // Every row of `apiKeys` in the order the backend returns them. A row that cannot be read is skipped
    // with an error line; a failed request gives an empty list.
    QCoro::Task<QList<ApiKey>> apiKeysLoad(DataAccessCall call);
    // The active rows of `aiModels` by `sortOrder` (nulls last). A row naming no known provider, or one that
    // cannot be read, is skipped with an error line; a failed request gives an empty list.
    QCoro::Task<QList<AiModel>> aiModelsLoad(DataAccessCall call);
    // The signed-in user's `globalParameter` row; the defaults when there is none; nothing when the request
    // or the row failed.
    QCoro::Task<std::optional<GlobalParameter>> globalParametersLoad(DataAccessCall call);
    // Inserts the signed-in user's row (without `debugMode`) or updates the existing one; false when nothing
    // was saved.
    [[nodiscard]] QCoro::Task<bool> globalParametersSave(DataAccessCall call, GlobalParameter parameters);
    // The policy row of `brandKey`; empty texts when there is none or the request failed. No overlay.
    QCoro::Task<AppVersionPolicy> appVersionPolicyLoad(QString brandKey);

    // Exchange rates

    // Every row of `currencyExchangeRates`, by currency descending and then newest day first (nulls last).
    // Nothing when the read fails (one error line): a row that does not read fails the whole read.
    QCoro::Task<std::optional<QList<CurrencyExchangeRate>>> currencyExchangeRatesLoad(DataAccessCall call);
    // Stores the rates through the procedure that keeps one rate per currency and day: a day stored before
    // keeps its rate, and a rate more than 1.5 times above or below the currency's neighbouring stored rate is
    // not stored (the reload afterwards shows what was). An empty list sends nothing and shows no overlay. A
    // failure is logged only.
    QCoro::Task<> currencyExchangeRatesSave(DataAccessCall call, QList<CurrencyExchangeRate> rates);

    // Ship's cash writes. A refusal because the cash is closed or the booking is settled raises
    // ShipsCashClosedException / ShipsCashCompensatedException without a log line; anything else is logged
    // and raised again.

    // Upserts the booking by id; answers it with the backend's new `updated_at`. A crew member who is not a
    // skipper books a settlement pair as its debtor, the settlement payment first: the backend accepts the
    // counter booking from its receiver only once the payment it mirrors is stored.
    QCoro::Task<ShipsCashMovement> shipsCashMovementUpsert(ShipsCashMovement movement, QString shipsCashId);
    // Upserts the bookings by id in one request, so that either all of them are stored or none; answers them
    // with the backend's new `updated_at`. A settlement pair goes this way, its payment ahead of its counter
    // booking.
    QCoro::Task<QList<ShipsCashMovement>> shipsCashMovementsUpsert(QList<ShipsCashMovement> movements,
                                                                   QString shipsCashId);
    // Updates the booking only while its stored `updated_at` is still `expectedUpdatedAt`; otherwise (changed
    // or deleted meanwhile) raises ShipsCashConflictException and writes nothing.
    QCoro::Task<ShipsCashMovement>
    shipsCashMovementUpdateChecked(QString expectedUpdatedAt, ShipsCashMovement movement, QString shipsCashId);
    // The same for the receipt columns only.
    QCoro::Task<ShipsCashMovement> shipsCashMovementDocumentUpdateChecked(QString expectedUpdatedAt,
                                                                          ShipsCashMovement movement);
    QCoro::Task<> shipsCashMovementDeleteByIds(DataAccessCall call, QStringList ids);
    // Replaces the share lines of the booking by `lines` in one transaction (replace_ships_cash_share_lines):
    // a refusal leaves the stored lines as they were. Answers the lines with the backend's `updated_at`.
    QCoro::Task<QList<ShipsCashMovement>>
    shipsCashShareLinesReplace(QString bookingId, QList<ShipsCashMovement> lines, QString shipsCashId);
    // Writes the cash row and, with `saveMovements`, its booking list; logs and raises on failure.
    QCoro::Task<>
    shipsCashSaveAndChange(DataAccessCall call, QString cruisesId, ShipsCashData cash, bool saveMovements);
    // The booking list through `sync_ships_cash_movements`, each booking with the stamp it was read with.
    QCoro::Task<> shipsCashMovementsSave(QString shipsCashId, QList<ShipsCashMovement> movements);
    // A second pending payment between the same two raises ShipsCashPendingExistsException.
    QCoro::Task<> shipsCashPendingPaymentInsert(ShipsCashPendingPayment payment);
    // Oldest first; a failure logs and answers the payments read before it.
    // None when the read failed (logged), so that a failure never passes for "no pending payments".
    QCoro::Task<std::optional<QList<ShipsCashPendingPayment>>> shipsCashPendingPaymentsLoad(QString shipsCashId);
    // None when there is no such payment; a failed read logs one line and raises, so that it never passes
    // for a payment that is gone.
    QCoro::Task<std::optional<ShipsCashPendingPayment>> shipsCashPendingPaymentLoadWithId(QString pendingPaymentId);
    // As the receiver; a payment withdrawn meanwhile raises ShipsCashPendingGoneException.
    QCoro::Task<> shipsCashPendingPaymentConfirm(QString description, QString pendingPaymentId);
    QCoro::Task<> shipsCashPendingPaymentDelete(QString pendingPaymentId);
    // Converts the cash into `currency` in one transaction: every booking takes its amount from `movements`,
    // each checked against the `updated_at` it was read with, and the cash its new currency. Answers the
    // movements with their new stamps. A cash whose bookings differ from the list raises
    // ShipsCashConflictException; a closed cash, a standing settlement pair and waiting pending payments
    // raise ShipsCashClosedException, ShipsCashCompensatedException and ShipsCashPendingOpenException.
    QCoro::Task<QList<ShipsCashMovement>> shipsCashConvertCurrency(DataAccessCall call,
                                                                   QString shipsCashId,
                                                                   CashCurrency currency,
                                                                   QList<ShipsCashMovement> movements);
    // ---- Crew, invitations, ships, pictures, storage and the single-cruise load ----
    //
    // Loads whose result a later save could write back come in two forms: the plain one answers what it
    // read before a failure (or its empty record), the strict one (…Strict) answers nothing on any failure,
    // so that a caller never saves a partial crew, list or recipe set over the stored one. Both log a
    // failure under the plain method's name.

    // Crew
    // The crew of a cruise with each member's user record (as a crew mate may see it), co-skipper flags
    // set from `coSkipperUserIds` (read from the cruise row when not given) and sorted by rank. On failure
    // the members read so far, without co-skipper flags and unsorted.
    QCoro::Task<QList<CrewData>>
    crewDataLoad(DataAccessCall call, QString cruiseId, std::optional<QString> coSkipperUserIds = std::nullopt);
    QCoro::Task<std::optional<QList<CrewData>>>
    crewDataLoadStrict(DataAccessCall call, QString cruiseId, std::optional<QString> coSkipperUserIds);
    // Invites a person by e-mail through the `crew-invite` function (e-mail trimmed and lower-cased, name
    // trimmed). Raises an AppError whose text carries the function's error code (EMAIL_INVALID,
    // CRUISE_NOT_SAVED, …) or "unknown error".
    QCoro::Task<CrewInviteResult> crewInvite(DataAccessCall call, QString cruiseId, QString email, QString name);
    // The pending invitations of a cruise, newest first; on failure those read so far.
    QCoro::Task<QList<CrewInvitation>> crewInvitationsLoad(QString cruiseId);
    // Withdraws an invitation; false on failure and when no invitation was deleted (none of that id the user
    // may remove).
    [[nodiscard]] QCoro::Task<bool> crewInvitationDelete(QString invitationId);
    // Tells the backend that the signed-in user opened the cruise (`crew_member_opened_cruise`): from then on
    // the cruise's skippers see the user's passport and address fields. Nothing happens for a cruise the user
    // is not in. A failure is logged as a warning and answers false; it never raises.
    [[nodiscard]] QCoro::Task<bool> crewMemberOpenedCruise(QString cruiseId);

    // Ships
    // The ship of that id; none when there is no such ship or the load failed.
    QCoro::Task<std::optional<ShipData>> shipDataLoadWithId(QString shipId);
    // The outer none on failure; the inner none when there is no such ship (or the id is empty).
    QCoro::Task<std::optional<std::optional<ShipData>>> shipDataLoadWithIdStrict(QString shipId);
    // Asks the backend to delete the ship; a refusal (ship still used by other cruises, not the owner) and a
    // failure both answer `deleted` false and are logged.
    QCoro::Task<ShipDeleteResult> shipDataDelete(DataAccessCall call, QString cruiseId, QString shipId);

    // Pictures
    // The pictures of one owner in the backend's order; on failure those read so far.
    QCoro::Task<QList<PicturesData>> picturesDataLoad(DataAccessCall call, QString storageId);
    // The same read, telling a completed one from a failed one (which holds the pictures read so far).
    QCoro::Task<PicturesLoad> picturesDataLoadChecked(DataAccessCall call, QString storageId);
    // The picture of that id; PicturesData::empty() when there is none or the load failed.
    QCoro::Task<PicturesData> picturesDataLoadWithId(DataAccessCall call, QString pictureId);
    // Delete picture rows (never their files); false when the delete failed. The picture of an id must have
    // been deleted; a storage id without pictures is no failure.
    [[nodiscard]] QCoro::Task<bool> picturesDataDelete(DataAccessCall call, QString pictureId);
    // With a `storageName`, only the rows of pictures stored in that bucket go.
    [[nodiscard]] QCoro::Task<bool>
    picturesDataDeleteWithStorageId(DataAccessCall call, QString storageId, QString storageName = QString());

    // Planned routes, places, harbours and live shares

    // The cruise's planned routes with their waypoints in one request (PlannedRoute::fromRow), oldest first
    // (equal times keep the answer's order). A route that does not read is skipped with an error line; a
    // failed request gives the empty list (one error line).
    QCoro::Task<QList<PlannedRoute>> plannedRouteLoadByCruisesId(DataAccessCall call, QString cruisesId);
    // Upsert by id of the route's row (not its waypoints) and of one waypoint's row. No overlay; a failure is
    // logged in one line and raised again.
    QCoro::Task<> plannedRouteUpsert(PlannedRoute route);
    QCoro::Task<> routePointUpsert(PlannedRoutePoint point);
    // Upserts the rows of several waypoints by id in one request, which the backend applies as one
    // transaction: either every row is written or none. An empty list sends nothing. No overlay; a failure
    // is logged in one line and raised again.
    QCoro::Task<> routePointsUpsert(QList<PlannedRoutePoint> points);
    // Delete one waypoint; delete one route, whose waypoints the backend deletes with it. No overlay; a
    // failure is logged in one line and raised again.
    QCoro::Task<> routePointDeleteById(QString id);
    QCoro::Task<> plannedRouteDeleteById(QString id);
    // Saves the place through `sync_place_data` (a cruise's place only by the cruise's skippers, a place
    // without cruise only by the user who stored it first). False when it was not stored (one error line).
    [[nodiscard]] QCoro::Task<bool> placeSaveAndChange(DataAccessCall call, PlaceData place);
    // The harbours inside the area (bounds included) with their pictures' ids, in answer order; an area across
    // the 180th meridian is asked as two ranges, the western part first. A harbour that does not read, or whose
    // pictures do not load, is skipped with an error line; a failed request logs with the stack trace and
    // gives the harbours read before it.
    QCoro::Task<QList<MaritimeLocationData>> maritimeLocationDataLoadWithBounds(DataAccessCall call, MapArea area);
    // The harbour with `id` and its pictures' ids, or none when there is no such row. A failure is logged with
    // the stack trace and gives none.
    QCoro::Task<std::optional<MaritimeLocationData>> maritimeLocationDataLoadWithId(DataAccessCall call, QString id);
    // Upserts each harbour's row in list order, sets `createdAt` at its first save and `changedAt` at every
    // save. True when all were saved (an empty list sends nothing); on failure false (logged with the stack
    // trace), the harbours before the failing one staying saved.
    [[nodiscard]] QCoro::Task<bool> maritimeLocationDataSaveAndChange(DataAccessCall call,
                                                                      QList<MaritimeLocationData> harbours);
    // Updates the signed-in user's share of `token` with `values` and `updatedAt` = now (a given `updatedAt`
    // is replaced). Not logged: every failure reaches the caller, also an update that reached no row (a share
    // of another user, or one that is gone).
    QCoro::Task<> routeShareUpdate(QJsonObject values, QString token);

    // Storage
    // Stores the local file at `storagePath` in `bucket`: replaces an existing object, else uploads a new
    // one (content type from the file's extension). False when the file could not be read or stored.
    [[nodiscard]] QCoro::Task<bool> documentSaveStorage(
        DataAccessCall call, QString localFile, QString storagePath, QString bucket, UploadDataType kind);
    // The object's bytes; empty bytes when there is no object (not logged) or on failure.
    QCoro::Task<QByteArray> documentLoadStorage(DataAccessCall call, QString storagePath, QString bucket);
    // Removes the object; true also when there was none. False on failure.
    [[nodiscard]] QCoro::Task<bool> documentDeleteStorage(DataAccessCall call, QString storagePath, QString bucket);

    // Parts of a cruise
    // The place of that id; PlaceData::initDefaults() when there is none or the load failed.
    QCoro::Task<PlaceData> placeLoad(QString placeId);
    // None on failure; PlaceData::initDefaults() when there is no such place.
    QCoro::Task<std::optional<PlaceData>> placeLoadStrict(QString placeId);
    // The shopping-list headers of a cruise (no entries), sorted by name; on failure those read so far,
    // unsorted.
    QCoro::Task<QList<ShoppingListData>> shoppingListDataLoadHeader(QString cruiseId);
    QCoro::Task<std::optional<QList<ShoppingListData>>> shoppingListDataLoadHeaderStrict(QString cruiseId);
    // The recipes of a cruise with their ingredients (sorted by name); on failure those read so far.
    QCoro::Task<QList<RecipeData>> recipeDataLoad(DataAccessCall call, QString cruiseId);
    QCoro::Task<std::optional<QList<RecipeData>>> recipeDataLoadStrict(DataAccessCall call, QString cruiseId);
    // Shopping lists of a cruise. Loads by id answer nothing on failure (a caller would save the partial list
    // back); a missing row gives ShoppingListData::empty(). The writes without a flag raise after logging.
    QCoro::Task<std::optional<ShoppingListData>> shoppingListDataLoadWithID(DataAccessCall call, QString listId);
    // The list's entries, category descending then name descending; none when any entry does not read.
    QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> shoppingItemListDataLoad(DataAccessCall call,
                                                                                        QString listId);
    QCoro::Task<> shoppingListDataSaveAndChange(QString cruiseId, QList<ShoppingListData> lists);
    // Never writes `purchased`: a stale editor must not reset a tick made meanwhile.
    QCoro::Task<> shoppingItemDataSaveAndChange(ShoppingListEntriesData entry);
    QCoro::Task<> shoppingItemDeleteByIds(QStringList entryIds);
    QCoro::Task<> shoppingItemPurchasedUpdate(QString entryId, bool purchased);
    // `assignments`: category value name → user id.
    QCoro::Task<> shoppingListCategoryAssignmentsSave(QJsonObject assignments, QString listId);
    [[nodiscard]] QCoro::Task<bool> shoppingListDelete(DataAccessCall call, QString listId);

    // Shopping-list catalogue: the user's own lists by name, then the other users' shared ones by name.
    QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoadHeader(DataAccessCall call, bool ownOnly);
    // The same two groups, restricted to names holding `searchText` literally, ignoring case.
    QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoadWithString(DataAccessCall call, QString searchText);
    // The same search answering nothing on any failure, for a screen that must tell a failure from no match.
    QCoro::Task<std::optional<QList<ShoppingListData>>> shoppingListCatalogDataLoadWithStringStrict(DataAccessCall call,
                                                                                                    QString searchText);
    // Both groups, each list with its entries (one request per list).
    QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoad(DataAccessCall call);
    // One catalogue list with `shared` and its entries; none on failure, ShoppingListData::empty() without a row.
    QCoro::Task<std::optional<ShoppingListData>> shoppingListCatalogDataLoadWithId(DataAccessCall call, QString listId);
    // The entries of a catalogue list, category descending; on failure those read before it.
    QCoro::Task<QList<ShoppingListEntriesData>> shoppingItemCatalogDataLoad(DataAccessCall call, QString listId);
    // Saves a catalogue list as the signed-in user's, its entries replaced by the list's, in one transaction.
    [[nodiscard]] QCoro::Task<bool> shoppingListCatalogSaveAndChange(DataAccessCall call, ShoppingListData list);
    [[nodiscard]] QCoro::Task<bool> shoppingListCatalogRename(QString listId, DataAccessCall call, QString name);
    [[nodiscard]] QCoro::Task<bool> shoppingListCatalogDataDelete(DataAccessCall call, QString listId);
    // The completion names: "leer" first, then the user's catalogue entry names, then their catalogue
    // ingredient names; only "leer" on failure.
    QCoro::Task<QStringList> loadAllNames(DataAccessCall call);

    // Recipes of a cruise and the recipe catalogue.
    // A cruise recipe's ingredients by name descending; none on failure.
    QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> recipeShoppingEntriesLoad(QString recipeId);
    QCoro::Task<> recipeForCruiseSaveAndChange(QString cruiseId, RecipeData recipe);
    [[nodiscard]] QCoro::Task<bool> recipeDataDelete(DataAccessCall call, QString recipeId);
    QCoro::Task<QList<RecipeData>> recipeCatalogDataLoadHeader(DataAccessCall call, bool ownOnly);
    // None on failure; RecipeData::empty() without a row.
    QCoro::Task<std::optional<RecipeData>> recipeCatalogDataLoadWithId(DataAccessCall call, QString recipeId);
    // A catalogue recipe's ingredients, category descending; none on failure.
    QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> recipeCatalogShoppingEntriesLoad(QString recipeId);
    // Own recipes whose name holds `searchText`, then the others' shared ones, each with its ingredients.
    QCoro::Task<QList<RecipeData>> recipeCatalogDataLoad(DataAccessCall call, QString searchText);
    [[nodiscard]] QCoro::Task<bool> recipeCatalogDataSaveAndChange(DataAccessCall call, RecipeData recipe);
    [[nodiscard]] QCoro::Task<bool> recipeCatalogDataDelete(DataAccessCall call, QString recipeId);

    // Packing lists of a cruise, each member's ticks and personal items, and the packing catalogue. Loads whose
    // result a save could write back answer nothing on failure; a missing row gives the empty record. The
    // replacing saves run in one transaction each (a failure keeps the stored rows) and raise after logging,
    // as do the two deletes for a member who leaves the crew; the other writes answer whether they went through.

    // The cruise's first list with its items by position; PackingListData::empty() without one.
    QCoro::Task<std::optional<PackingListData>> packingTripDataLoadByCruisesId(DataAccessCall call, QString cruiseId);
    // Header and items through `save_packing_list`: kept items keep their rows (and the crew's ticks on them).
    QCoro::Task<> packingTripDataSaveAndChange(DataAccessCall call, PackingListData list);
    // Deletes the cruise's lists; their items and ticks go with them.
    [[nodiscard]] QCoro::Task<bool> packingTripDataDelete(DataAccessCall call, QString cruiseId);
    // Replaces the cruise's lists by a copy of the catalogue list (fresh ids, `sourceCatalogId` set) through
    // `assign_packing_list_from_catalog`; PackingListData::empty() and nothing changed when the caller has no
    // such catalogue list; none on failure.
    QCoro::Task<std::optional<PackingListData>>
    packingTripAssignFromCatalog(QString catalogListId, DataAccessCall call, QString cruiseId);
    // The user's ticks on the list's items (item id → packed); none on failure.
    QCoro::Task<std::optional<QMap<QString, bool>>> packingItemPackedLoadForUser(QString listId, QString userId);
    // Upserts the user's tick on the item (one row per item and user).
    [[nodiscard]] QCoro::Task<bool> packingItemPackedSet(QString entryId, bool packed, QString userId);
    // Deletes the user's ticks on the items of the cruise's first list; sends no delete when the cruise has no
    // list or the list no items.
    QCoro::Task<> packingItemPackedDeleteForUser(QString cruiseId, QString userId);
    // The user's personal items of the cruise by position; none on failure.
    QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>>
    packingPersonalEntriesLoad(DataAccessCall call, QString cruiseId, QString userId);
    // Replaces the user's personal items of the cruise through `replace_packing_personal_entries`.
    QCoro::Task<> packingPersonalEntriesSaveAndChange(DataAccessCall call,
                                                      QString cruiseId,
                                                      QList<PackingListPersonalEntriesData> items,
                                                      QString userId);
    [[nodiscard]] QCoro::Task<bool> packingPersonalEntryToggle(QString itemId, bool packed);
    QCoro::Task<> packingPersonalEntriesDeleteForUser(QString cruiseId, QString userId);
    // The catalogue: the user's own lists by name, then (unless `ownOnly`) the others' shared ones by name;
    // headers only. On failure the headers read before it.
    QCoro::Task<QList<PackingListCatalogData>> packingListCatalogDataLoadHeader(DataAccessCall call, bool ownOnly);
    // The same two groups, restricted to names holding `searchText` literally (ignoring case).
    QCoro::Task<QList<PackingListCatalogData>> packingListCatalogDataLoadWithString(DataAccessCall call,
                                                                                    QString searchText);
    // One catalogue list with its items; PackingListCatalogData::empty() without a row; none on failure.
    QCoro::Task<std::optional<PackingListCatalogData>> packingListCatalogDataLoadWithId(DataAccessCall call,
                                                                                        QString listId);
    // Header and items through `save_packing_list_catalog`, owned by the signed-in user.
    QCoro::Task<> packingListCatalogSaveAndChange(DataAccessCall call, PackingListCatalogData list);
    // Only the signed-in user's own list is renamed or deleted; another id matches nothing and succeeds.
    [[nodiscard]] QCoro::Task<bool> packingListCatalogRename(QString listId, DataAccessCall call, QString name);
    [[nodiscard]] QCoro::Task<bool> packingListCatalogDataDelete(DataAccessCall call, QString listId);
    // The ship's cash of that id with all its bookings (newest first) and the saldo over them; a new cash
    // with that id when there is no row (a new id when the id is empty); none when the cash or any of its
    // bookings could not be read.
    QCoro::Task<std::optional<ShipsCashData>> shipsCashLoadWithId(DataAccessCall call, QString shipsCashId);
    // Every booking of the cash, newest booking date first (undated last); none on failure, also when one
    // booking does not read: a partial list would show a wrong saldo. One error line.
    QCoro::Task<std::optional<QList<ShipsCashMovement>>> shipsCashMovementLoad(QString shipsCashId);
    // One cruise with all its parts: places, crew, shopping-list headers, recipes, ship and ship's cash.
    // Unless `asSupport`, only a cruise whose crew lists the signed-in user, who is then recorded as having
    // opened it (crewMemberOpenedCruise, whose failure does not fail the load). None when there is no such
    // cruise, on failure, and when any part failed to load.
    QCoro::Task<std::optional<CruisesData>>
    cruisesDataLoadWithId(DataAccessCall call, QString cruiseId, bool asSupport = false);
    // Cruise list, cruise save and routes; the ship list
    //
    // Backend errors that the cruise methods log in their own form are PostgrestExceptions that carry an
    // answer of the backend (a status other than 0); a request that got no answer counts as any other error.

    // The signed-in user's cruise rows from `load_cruises_full` (only the cruises not yet over and not
    // excluded when `onlyActive`; the route texts only `withRoutes`); a null answer is the empty list. Raises
    // every failure, also when nobody is signed in.
    QCoro::Task<QJsonArray> cruisesDataLoadFull(bool onlyActive, bool withRoutes = false);
    // The user's cruises (without routes), sorted by start date, each with the current record of its ship
    // from the ship table when that ship is readable. Nothing on failure, logged with the stack trace.
    QCoro::Task<std::optional<QList<CruisesData>>> cruisesDataLoad(DataAccessCall call, bool onlyActive);
    // Saves the whole cruise through `sync_cruises_data` (arguments in the order p_cruise, p_start_place,
    // p_end_place, p_crew, p_shopping_lists, p_recipes, p_ship, p_ships_cash, p_ships_cash_movements); the
    // answer is not read. A cruise whose crew has no creator is not sent. Every failure is logged (a backend
    // error as "PostgrestException code=… message=… details=… hint=…", a missing field as null) with the
    // stack trace and raised again.
    QCoro::Task<> cruisesDataSaveAndChange(DataAccessCall call, CruisesData cruise, CruisePayloadOptions options);
    // Writes the co-skipper list (user ids joined by ",") through `set_cruise_co_skippers`; only the
    // creator may. False on failure, logged in one line.
    [[nodiscard]] QCoro::Task<bool> cruisesCoSkippersSet(QString cruiseId, QString coSkipperUserIds);
    // False on failure, logged with the stack trace.
    [[nodiscard]] QCoro::Task<bool> cruisesDataSetExcludeFromActive(QString cruiseId, bool excludeFromActive);
    // Deletes the cruise through `delete_cruise` (as the signed-in user) and then its picture rows (the
    // pictures join below, which handles its own failures; stored files stay). A failed delete is logged with
    // the stack trace and raised again, and leaves the picture rows alone.
    QCoro::Task<> cruisesDataDelete(DataAccessCall call, QString cruiseId);
    // The cruise's `coverPictureId`; the empty text when no row matched, the column is null or on failure
    // (logged in one line).
    QCoro::Task<QString> cruisesDataLoadCoverPictureId(QString cruiseId);
    // Writes `coverPictureId`; the empty id writes null. False on failure, logged with the stack trace.
    [[nodiscard]] QCoro::Task<bool> cruisesDataSetCoverPictureId(QString cruiseId, QString pictureId);
    // Writes the language's code into `crewListLanguage`. Failures are only logged (with the stack trace).
    QCoro::Task<> cruisesDataChangeCrewLisLanguage(DataAccessCall call, AppLanguages language, QString cruiseId);
    // Whether the cruise still exists with the signed-in user in its crew member list. Raises every failure.
    QCoro::Task<bool> cruisesDataExistsForUser(QString cruiseId);
    // The cruise's trip statistics as the backend has them now; none when the cruise cannot be read, and on a
    // failure, which is logged as background work (a network failure as a warning).
    QCoro::Task<std::optional<CruiseTripStatistics>> cruisesDataLoadTripStatistics(QString cruiseId);

    // One route through `upsert_cruise_route`, `append_cruise_route` or `delete_cruise_route`; each answers
    // with the cruise's whole route list after the change (no answer: the empty list). None when the backend
    // lacks the procedure (PGRST202 or 42883, logged as a warning). Another backend error (e.g. 42501, not
    // the owner) is logged in one line and raised again; any other failure, also an answer that is no route
    // list, is logged with the stack trace and raised again.
    QCoro::Task<std::optional<QList<RoutePolyline>>> cruisesRouteUpsert(QString cruiseId, RoutePolyline route);
    QCoro::Task<std::optional<QList<RoutePolyline>>> cruisesRouteAppend(QString cruiseId, RoutePolyline route);
    QCoro::Task<std::optional<QList<RoutePolyline>>> cruisesRouteDelete(QString cruiseId, QString routeId);
    // Stores `routes` and then removes the routes named in `removedRouteIds` in one transaction through
    // `replace_cruise_routes`, answering the whole list after the change; none, errors and logging as above.
    // `routeOrder`, the ids of all the cruise's routes in the caller's order, puts routes new to the cruise
    // next to the routes they follow there instead of at the end (without it the call keeps the older form).
    QCoro::Task<std::optional<QList<RoutePolyline>>>
    cruisesRoutesReplace(QString cruiseId,
                         QList<RoutePolyline> routes,
                         QStringList removedRouteIds,
                         std::optional<QStringList> routeOrder = std::nullopt);
    // The cruise's stored route list; none when no row matched (a null column is the empty list). Raises
    // every failure.
    QCoro::Task<std::optional<QList<RoutePolyline>>> cruisesRoutesLoad(QString cruiseId);

    // Every row of `shipData` the user may read, as the backend returns them. Raises every failure.
    QCoro::Task<QJsonArray> shipDataLoadAllRows();
    // The ships of those rows, in row order; nothing on failure (logged in one line).
    QCoro::Task<std::optional<QList<ShipData>>> shipDataLoad(DataAccessCall call);

    // ---- Messaging: the support conversation, the badge notifications, the supporter check, support access ----

    // The `conversationId` of the newest support message (`cruisesId` "support") that `userId` sent or
    // received; the empty text when there is none or on failure (logged with the stack trace). No overlay.
    QCoro::Task<QString> chatSupportConversationFind(QString userId);
    // The signed-in user's notifications, newest `createTimestamp` first; a row that cannot be read is
    // skipped with an error line. Nothing when the request failed (one error line).
    QCoro::Task<std::optional<QList<NotificationData>>> notificationGetAllForUser(DataAccessCall call);
    // Inserts the notification's row; false on failure (one error line).
    [[nodiscard]] QCoro::Task<bool> notificationSave(DataAccessCall call, NotificationData notification);
    // Deletes the notification row with that id; false when that failed (one error line, not raised).
    [[nodiscard]] QCoro::Task<bool> notificationDelete(DataAccessCall call, QString notificationId);
    // Deletes the signed-in user's "chatMessage" notifications of the conversation. No overlay; a failure is
    // only logged (one line).
    QCoro::Task<> notificationsChatDeleteForConversation(QString conversationId);
    // Whether the signed-in user has a row in `supportUsers`; false on failure (one error line). No overlay;
    // SupportData::supportIsSupporter adds the per-user cache.
    QCoro::Task<bool> supportIsSupporter();
    // The user id the remote procedure `support_contact_user_id` names; the empty text for none or on
    // failure (one error line). No overlay.
    QCoro::Task<QString> supportContactUserId();

    // Every row of `supportAccessGrants` the user may read, newest `requestedAt` first (nulls last). A row
    // that cannot be read is skipped with an error line; the empty list when the request failed (one line).
    QCoro::Task<QList<SupportAccessGrant>> supportAccessGrantsLoad(DataAccessCall call);
    // `support_access_grant_all` for the cruise and `hours`, with the caller's local time as `p_date_time`
    // ("dd.MM.yyyy HH:mm:ss"): the number of support accounts granted, 0 for null. Logs one line and raises
    // on failure.
    QCoro::Task<int> supportAccessGrantAll(DataAccessCall call, QString cruiseId, int hours);
    // `support_access_revoke` for the grant. Logs one line and raises on failure.
    QCoro::Task<> supportAccessRevoke(DataAccessCall call, QString grantId);

    // ---- Chat messages and notification read marks ----
    //
    // Failures are logged as "DatabaseBackendSupabase - <method>: <error>" (and the stack trace where said).

    // Inserts the message's eleven text columns (ChatMessage::toInsertRow); the backend fills the creation
    // time and the flags. No overlay; logs with the stack trace and raises on failure.
    QCoro::Task<> chatMessageSend(ChatMessage message);
    // Marks the message deleted and empties its text and attachment; its picture path stays. No overlay;
    // logs with the stack trace and raises on failure, also when the update reached no row (a message that is
    // not the caller's, or gone).
    QCoro::Task<> chatMessageDelete(QString messageId);
    // Sets the message's text and `editedAt` (now, UTC, ISO-8601 with milliseconds). No overlay; logs with
    // the stack trace and raises on failure, also when the update reached no row.
    QCoro::Task<> chatMessageEdit(QString messageId, QString newText);
    // The conversation's messages, oldest `createdAt` first. A row that cannot be read is skipped with one
    // error line and the others load; nothing when the request failed (logged with the stack trace), so a
    // failure never passes for an empty conversation. No overlay.
    QCoro::Task<std::optional<QList<ChatMessage>>> chatMessagesLoad(QString conversationId);
    // Deletes the conversation's messages, or only those created before `before`, through
    // `clear_chat_conversation` (`p_before` as UTC ISO-8601 text, sent only when given), and answers the
    // attachment paths of the deleted messages that the server handed back. Logs one line and raises.
    QCoro::Task<QStringList>
    chatConversationClear(DataAccessCall call, QString conversationId, std::optional<QDateTime> before);
    // Sets the notification's `read` flag; false when that failed (one error line, not raised).
    [[nodiscard]] QCoro::Task<bool> notificationSetAsRead(DataAccessCall call, QString notificationId, bool read);

    // ---- Support console: access requests and answers, broadcasts, overviews, user and cruise actions ----
    //
    // The procedures check the caller's rights themselves. Each method below that raises logs one line
    // ("DatabaseBackendSupabase - <method>: <error>") first; `p_date_time` is always the local time as
    // "dd.MM.yyyy HH:mm:ss", which the backend only shows in the notification it writes.

    // `support_access_request`: a supporter asks the cruise's creator for access; the new grant's id, the
    // empty text for null.
    QCoro::Task<QString> supportAccessRequest(DataAccessCall call, QString cruiseId, QString reason);
    // `support_access_grant`: the cruise shared with one support account for `hours`; the grant's id, the
    // empty text for null.
    QCoro::Task<QString> supportAccessGrant(DataAccessCall call, QString cruiseId, int hours, QString supportUserId);
    // `support_access_respond`: the creator's answer to a pending request. The backend's "GRANT_NOT_FOUND" or
    // "GRANT_NOT_PENDING" reaches the caller as raised.
    QCoro::Task<> supportAccessRespond(DataAccessCall call, QString grantId, bool granted, int hours);
    // `support_broadcast_notification`: how many users the message went to, 0 for null.
    QCoro::Task<int> supportBroadcastNotification(DataAccessCall call, QString text, QString title);
    // `support_delete_cruise`, which removes the cruise's picture rows along with it.
    QCoro::Task<> supportCruiseDelete(DataAccessCall call, QString cruiseId);
    // `support_delete_user`; a protected account fails with an error whose text holds "USER_PROTECTED".
    QCoro::Task<> supportUserDelete(DataAccessCall call, QString userId);
    // `support_set_user_excluded`, waiting at most supportExclusionTimeLimit() for the answer; after that
    // the wait ends with a TimeoutError (logged and raised like any failure, the overlay hidden).
    QCoro::Task<> supportUserSetExcluded(DataAccessCall call, bool excluded, QString userId);
    // 15 seconds; tests shorten it.
    static std::chrono::milliseconds &supportExclusionTimeLimit();

    // The reads below never raise. A row that cannot be read is skipped with one error line naming it, so one
    // bad row hides nothing else; a failed request gives nothing (not an empty list), with its log line(s).

    // Every row of `appVersionPolicy`, by brand (nulls last). No overlay; one line on failure.
    QCoro::Task<std::optional<QList<AppVersionPolicy>>> appVersionPolicyLoadAll();
    // Upserts the policy's row by its key: the brand unchanged, the three values trimmed, `updatedAt` (now in
    // UTC) and `updatedByUserId` (the signed-in user; the backend sets both itself). False on failure (one
    // line).
    [[nodiscard]] QCoro::Task<bool> appVersionPolicySave(DataAccessCall call, AppVersionPolicy policy);
    // The newest message of each support conversation that `userId` sent or received, the conversation with
    // the newest message first. No overlay; two lines (error and stack trace) on failure.
    QCoro::Task<std::optional<QList<ChatMessage>>> chatSupportConversationsLoad(QString userId);
    // `support_load_users` / `support_load_cruises`. No overlay; one line on failure.
    QCoro::Task<std::optional<QList<SupportUserRow>>> supportUsersLoadAll();
    QCoro::Task<std::optional<QList<SupportCruiseRow>>> supportCruisesLoadAll();

    // Joins to data access that lives beside the cruise methods, replaceable as a whole (tests, or a fuller
    // implementation). The defaults: one delete of the `picturesData` rows whose `storageId` is the cruise's
    // id (failures logged, never raised), and one read of the cruise's `recipeData` rows with their
    // ingredients (the empty list on failure, logged).
    struct CruiseDataJoins {
        std::function<QCoro::Task<>(DataAccessCall call, QString storageId)> deletePictureRows;
        std::function<QCoro::Task<QList<RecipeData>>(QString cruiseId)> loadStoredRecipes;

        [[nodiscard]] static CruiseDataJoins defaults();
    };

    static CruiseDataJoins &cruiseDataJoins();

    // ---- Logbook, diary, picture saves and storage folders ----
    //
    // Failures are logged as "DatabaseBackendSupabase - <method>: <error>" (and the stack trace where said).

    // Upserts the entry's 29 columns (LogbookData::toJson) into `logbookData` by id, with the loading overlay
    // over a shown context. False on any failure, logged with the stack trace.
    [[nodiscard]] QCoro::Task<bool> logbookDataSaveAndChange(DataAccessCall call, LogbookData entry);
    // The same without a screen and without the overlay.
    [[nodiscard]] QCoro::Task<bool> logbookDataSaveAndChangeNoContext(LogbookData entry);
    // The cruise's first entry of the local calendar day of `day` (from 00:00:00 to 23:59:59.000 of that
    // day, both included), without its pictures; none when the day has none and on failure (one line).
    QCoro::Task<std::optional<LogbookData>> logbookDataLoadForDate(QString cruiseId, QDateTime day);
    // The same, but a failure raises (after the same log line), so that it is not taken for an empty day.
    QCoro::Task<std::optional<LogbookData>> logbookDataLoadForDateOrThrow(QString cruiseId, QDateTime day);
    // Whether the cruise has an entry on the local calendar day of `day` (the same window). None when the
    // question failed (one line): a caller then cannot tell an empty day from an unreachable backend.
    QCoro::Task<std::optional<bool>> logbookDataExistsForDate(QString cruiseId, QDateTime day);
    // The ids of the cruise's entries on that day (the same window; at most two, enough to tell whether a
    // day holds an entry other than a given one). None when the question failed (one line).
    QCoro::Task<std::optional<QStringList>> logbookDataIdsForDate(QString cruiseId, QDateTime day);
    // The cruise's entries in the backend's order, each with its pictures: those stored under the entry's id,
    // then those its `picturesDataList` names, each picture once. A listed picture whose row cannot be read
    // stays a reference (PicturesData::reference), so a later save keeps the link. Empty on any failure,
    // also when one row or one picture request fails (logged with the stack trace): never a partial list.
    QCoro::Task<QList<LogbookData>> logbookDataLoadWithCruisesId(DataAccessCall call, QString cruiseId);
    // The same, but a failure raises (after the same log lines), so that it is not taken for a cruise
    // without entries.
    QCoro::Task<QList<LogbookData>> logbookDataLoadWithCruisesIdOrThrow(DataAccessCall call, QString cruiseId);
    // Deletes the entry with its files: the picture rows stored under it, the pictures of its events
    // (LogbookSpecialEventsData::picturesDeleteForEvent), every file of its folder in `logbookAudio`, then
    // the row. The clean-up steps log warnings and never stop the delete; false when the row's delete failed.
    [[nodiscard]] QCoro::Task<bool> logbookDataDelete(DataAccessCall call, QString entryId);

    // The user's diary of the cruise, newest `entryDate` first (nulls last); on failure the entries read
    // before it (logged with the stack trace).
    QCoro::Task<QList<DiaryEntriesData>> diaryEntriesLoad(DataAccessCall call, QString cruiseId, QString userId);
    // The same read, telling a completed one from a failed one (which holds the entries read so far).
    QCoro::Task<DiaryEntriesLoad> diaryEntriesLoadChecked(DataAccessCall call, QString cruiseId, QString userId);
    // Replaces the user's diary of the cruise with `entries` (`position` = index) through
    // `replace_diary_entries`, in one transaction: when it fails, the stored entries stay. An empty list
    // clears the diary. Logs with the stack trace and raises on failure.
    QCoro::Task<>
    diaryEntriesSaveAndChange(DataAccessCall call, QString cruiseId, QList<DiaryEntriesData> entries, QString userId);
    // Removes the user's diary entries of the cruise (the writer's own call, or a skipper's for a leaving
    // member) through `delete_diary_entries_for_user`. No overlay; logs with the stack trace and raises.
    QCoro::Task<> diaryEntriesDeleteForUser(QString cruiseId, QString userId);

    // The user's sailing certificates, ascending by `position` (nulls last). A row that cannot be read is
    // skipped with an error line and the others are listed; the empty list when the request failed (logged
    // with the stack trace).
    QCoro::Task<QList<SailingCertificate>> sailingCertificatesLoad(DataAccessCall call, QString userId);
    // Upserts the certificate's row by `id`. Logs with the stack trace and raises on failure.
    QCoro::Task<> sailingCertificateSaveAndChange(SailingCertificate certificate, DataAccessCall call);
    // Deletes the certificate's row. Logs with the stack trace and raises on failure.
    QCoro::Task<> sailingCertificateDelete(DataAccessCall call, QString certificateId);

    // Upserts the rows of the pictures that describe a stored file (PicturesData::holdsFile; one row per id,
    // the last record of an id wins) into `picturesData` under `storageId`, in one request. True when they
    // were written (also for nothing to write); false on failure, logged with the stack trace, and then no
    // row of the list is written.
    [[nodiscard]] QCoro::Task<bool>
    picturesDataSaveAndChange(DataAccessCall call, QList<PicturesData> pictures, QString storageId);
    // Sets the picture's rotation (quarter turns clockwise, 0 … 3) through the server's procedure, which
    // changes nothing else of the row and lets the picture's owner and the crew of its cruise turn it. True
    // when the row holds the turn; false on failure or refusal, logged with the stack trace.
    [[nodiscard]] QCoro::Task<bool> pictureTurn(DataAccessCall call, QString pictureId, int turn);

    // The names of every file directly in `folder` of `bucket`, read page by page (sorted by name) until a
    // page comes back short; sub-folders are left out. Raises on failure.
    QCoro::Task<QStringList> storageFolderFileNames(QString bucket, QString folder);
    // Removes every file directly in `folder` of `bucket` (all pages of the listing; the removals in batches)
    // and answers how many the service removed. Raises on failure.
    QCoro::Task<int> storageFolderRemoveAll(QString bucket, QString folder);

private:
    DatabaseBackendSupabase();

    // The optimistic-lock update of a booking's `columns` behind both checked updates.
    QCoro::Task<ShipsCashMovement>
    updateMovementChecked(QString method, QJsonObject columns, QString expectedUpdatedAt, ShipsCashMovement movement);

    struct ChannelSpec;
    QCoro::Task<> openChannel(RealtimeChannel **slot, const ChannelSpec *spec);
    void closeChannel(RealtimeChannel **slot);

    std::unique_ptr<SupabaseClient> m_client;

    // In the order they are created.
    BroadcastController<CruisesChange> m_cruisesStreamController;
    BroadcastController<ShipsCashChange> m_shipsCashStreamController;
    BroadcastController<ShoppingListChange> m_shoppingListStreamController;
    BroadcastController<NotificationData> m_notificationsStreamController;
    BroadcastController<ChatMessage> m_chatStreamController;

    RealtimeChannel *m_cruisesChannel = nullptr;
    RealtimeChannel *m_shipsCashChannel = nullptr;
    RealtimeChannel *m_shoppingListChannel = nullptr;
    RealtimeChannel *m_notificationsChannel = nullptr;
    RealtimeChannel *m_chatChannel = nullptr;
};

// Reading backend rows into records: a missing text is the empty text, a missing number 0, a missing bool
// false, a missing date 1 January 1900 (local time). Numbers are accepted whether the JSON holds 54 or 54.0.
namespace rows
{
[[nodiscard]] QString text(const QJsonObject &row, const QString &column);
[[nodiscard]] double number(const QJsonObject &row, const QString &column);
[[nodiscard]] qint64 integer(const QJsonObject &row, const QString &column);
[[nodiscard]] bool flag(const QJsonObject &row, const QString &column);
// ISO-8601 text turned into local time; missing or unreadable: 1 January 1900, 00:00 local time.
[[nodiscard]] QDateTime date(const QJsonObject &row, const QString &column);
// A date written to the backend: UTC, ISO-8601 with milliseconds, ending in "Z".
[[nodiscard]] QString dateText(const QDateTime &value);
[[nodiscard]] QDateTime missingDate();
} // namespace rows

template <typename T>
QCoro::Task<T> DatabaseBackendSupabase::guardedOrThrow(QString method,
                                                       DataAccessCall call,
                                                       std::function<QCoro::Task<T>()> body,
                                                       FailureLog log)
{
    showLoader(call);
    std::exception_ptr failure;
    try {
        T result = co_await body();
        hideLoader(call);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(method, failure, log, call.background);
    hideLoader(call);
    std::rethrow_exception(failure);
}

template <typename T>
QCoro::Task<T> DatabaseBackendSupabase::guarded(
    QString method, DataAccessCall call, std::function<QCoro::Task<T>()> body, T fallback, FailureLog log)
{
    // The call stands in its own statement: g++ 12 mishandles temporaries inside a co_await expression.
    auto task = guardedOrThrow<T>(std::move(method), std::move(call), std::move(body), log);
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return fallback;
    }
}

} // namespace velmar
