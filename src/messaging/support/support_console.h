#pragma once

#include "app/app_version_policy.h"
#include "messaging/chat_message.h"
#include "messaging/support_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// What the support console works on: every list as the last full load left it, and the Users tab's sort.
// Pure data: the page owns one, its tabs read it, and the functions below derive what the tabs show.
struct SupportConsoleState {
    QList<ChatMessage> supportConversations; // the newest message of each support conversation, newest first
    QList<SupportCruiseRow> cruises;         // in the order the backend delivers them
    QList<SupportUserRow> users;             // likewise
    QList<AppVersionPolicy> versionPolicies; // by brand
    QList<SupportAccessGrant> grants;        // the signed-in supporter's readable grants, newest request first
    QString installedVersion;                // this installation's "version+build"
    UserSort userSort = UserSort::name;
    bool userSortAscending = true;
    bool loaded = false; // the first full load has ended; never reset

    // The number of cruises per creator e-mail, exact text; rebuilt by rebuildCruiseCounts().
    QHash<QString, int> cruisesByCreatorEmail;

    // Per row of `users`, made by rebuildUserIndex(): its position by id, and the lower-cased texts that the
    // search and the sort read (name, e-mail, and the four searched fields joined by line breaks).
    QHash<QString, qsizetype> userIndexById;

    struct UserKeys {
        QString name;
        QString email;
        QString searched;
    };

    QList<UserKeys> userKeys;

    // Builds cruisesByCreatorEmail from `cruises` (once per load instead of a scan per row).
    void rebuildCruiseCounts();
    // Builds userIndexById from `users` (after every change of the list).
    void rebuildUserIndex();
};

// The search text of the console's filters: `text` trimmed and lower-cased; empty means no filter.
[[nodiscard]] QString supportSearchText(const QString &text);

// Compares two version texts part by part, the parts split at "." and "+" and read as whole numbers (a part
// that is no decimal whole number counts as 0, a missing part as 0): negative, zero or positive. So
// «1.9.9» < «1.10.0», «1.2.3+9» < «1.2.3+45», «1.2» == «1.2.0».
[[nodiscard]] int compareVersionTexts(const QString &x, const QString &y);

// The Users tab's order of `a` and `b` under `sort` and the direction: negative when `a` comes first.
[[nodiscard]] int compareUsers(const SupportUserRow &a, const SupportUserRow &b, UserSort sort, bool ascending);

// The rows the Users tab shows: those whose lower-cased name, e-mail, brand or platform holds `search` (the
// output of supportSearchText), sorted by compareUsers.
[[nodiscard]] QList<SupportUserRow> filteredUsers(const SupportConsoleState &state, const QString &search);
// The same as positions in `state.users`.
[[nodiscard]] QList<qsizetype> filteredUserIndexes(const SupportConsoleState &state, const QString &search);

// " (alpha 2 · — 1)": the rows per brand (no brand counted under "—"), brands in text order; empty when no
// row has a brand.
[[nodiscard]] QString userBrandBreakdown(const QList<SupportUserRow> &rows);
[[nodiscard]] QString userBrandBreakdown(const SupportConsoleState &state, const QList<qsizetype> &indexes);

// The number of cruises created by the row's user: 0 without an e-mail address, else the cruises whose
// creator e-mail equals it exactly.
[[nodiscard]] int cruiseCountOfUser(const SupportConsoleState &state, const SupportUserRow &row);

// The summary line of a tab: "Total: <count> <noun><suffix>".
[[nodiscard]] QString supportSummaryLine(int count, const QString &noun, const QString &suffix = {});

// The subtitle lines of a user's card, joined by line breaks.
[[nodiscard]] QString userRowSubtitle(const SupportConsoleState &state, const SupportUserRow &row);

// The user row of the other participant of a support conversation, or none.
[[nodiscard]] std::optional<SupportUserRow>
conversationPeerRow(const SupportConsoleState &state, const ChatMessage &message, const QString &ownUserId);

// The support conversations whose peer's name or e-mail, or whose newest message's sender name or text,
// holds `search`; in list order.
[[nodiscard]] QList<ChatMessage>
filteredConversations(const SupportConsoleState &state, const QString &search, const QString &ownUserId);

// A conversation's title: the peer's name, else the sender's name of a message not sent by the user, else
// the peer's e-mail, else "—".
[[nodiscard]] QString
conversationTitle(const SupportConsoleState &state, const ChatMessage &message, const QString &ownUserId);

// What a conversation row shows under its date: "You: " for the user's own message, then "Message deleted",
// the text, "Image" or "Attachment: <name>".
[[nodiscard]] QString conversationPreview(const ChatMessage &message, const QString &ownUserId);

} // namespace velmar
