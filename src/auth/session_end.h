#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

// Forgets everything held in memory for the signed-in user: the user record, the loaded API keys, AI models,
// global parameters and exchange rates, the open chat and the unread flag, the cruise and ship lists with the
// active cruise and the hand-made activations; stops the app state's idle timer and closes the realtime
// channels. Every end of a session runs it (logout, the sign-out after an e-mail change, a lost session, the
// way back to the sign-in page from offline mode), so that the next user of this device never sees or saves
// the previous user's data. Features that load further data of the signed-in user add their clearing here.
void forgetSignedInUserData();

// Ends the session at the backend for this device only (local scope), marked beforehand as the
// application's own sign-out so that the session-loss watcher ignores it. A failure there (offline, no
// answer) is logged as a warning "<logSource>: <error>" and goes no further.
[[nodiscard]] QCoro::Task<> endBackendSessionHere(QString logSource);

// Why a sign-out on this device stopped before it was done.
enum class SignOutFailure { none, secretStore };

// The sign-out of this device that the logout and the e-mail change share, in this order:
// 1. forget the stored password ("supabase_key") and write "automatic_login" = "false", so that the next
//    start does not sign in by itself; when the secret store fails, nothing further happens and the user
//    stays signed in (SignOutFailure::secretStore);
// 2. endBackendSessionHere(logSource) (`logSource` such as "UserAccountScreen - logout"); a failure there
//    is logged and the sign-out goes on;
// 3. forgetSignedInUserData(), stop the anchor watch;
// 4. start the local redirect server (not awaited) for the links the next sign-in may need;
// 5. when `context` is still shown: the root window's locale follows the current language and the sign-in
//    page replaces every page of the navigator.
// The offline snapshot and its password check stay, as do the last signed-in address and device settings.
[[nodiscard]] QCoro::Task<SignOutFailure> signOutOnThisDevice(QPointer<QWidget> context, QString logSource);

} // namespace velmar
