/*
 * Derives what the console's tabs show from one SupportConsoleState: user rows filtered and
 * sorted, counts, card texts and conversation titles. The two rebuild methods turn the loaded
 * lists into lookup tables, and the free functions only read the state, so a changed list needs
 * its rebuild before the next query. Search texts must come from supportSearchText, since the
 * filters lower-case the fields but not the search. The user filter works on positions first and
 * copies rows only for callers that want them. Texts for display are taken from AppState at the
 * moment of the call.
 */
#include "messaging/support/support_console.h"

#include "app/app_state.h"
#include "messaging/chat_conversations.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace velmar
{
namespace
{

const QString kDash = QStringLiteral("—");

// A missing date becomes midnight of 1 January 1900, so users without one sort together, ahead of
// later dates when ascending and behind them when descending.
QDateTime dateOr1900(const std::optional<QDateTime> &date)
{
    static const QDateTime kNone(QDate(1900, 1, 1), QTime(0, 0));
    return date.value_or(kNone);
}

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// "1.2.3+45" gives {1, 2, 3, 45} and "1.x.3" gives {1, 0, 3}: an unreadable piece keeps its place,
// so the parts after it are still compared at the right position. An empty text gives {0}.
QList<qint64> versionParts(const QString &text)
{
    static const QRegularExpression kSeparators(QStringLiteral("[.+]"));
    QList<qint64> parts;
    for (const QString &piece : text.split(kSeparators)) {
        bool ok = false;
        qint64 value = 0;
        // A decimal whole number only: no sign, no blanks, digits within range.
        const bool digits = !piece.isEmpty() && std::all_of(piece.cbegin(), piece.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        // toLongLong alone would also take a sign or surrounding blanks, hence the digit test
        // first. Digits too many for 64 bits leave ok false, and the part counts as 0.
        if (digits) {
            value = piece.toLongLong(&ok);
        }
        parts.append(ok ? value : 0);
    }
    return parts;
}

// Declared ahead because compareVersionTexts uses it before its definition further down.
int comparePartLists(const QList<qint64> &a, const QList<qint64> &b);

} // namespace

// Cruises without a creator e-mail are counted too, under the empty key; cruiseCountOfUser keeps
// that entry from being read.
void SupportConsoleState::rebuildCruiseCounts()
{
    cruisesByCreatorEmail.clear();
    for (const SupportCruiseRow &cruise : std::as_const(cruises)) {
        ++cruisesByCreatorEmail[cruise.creatorEmail];
    }
}

// Both tables describe positions in `users`, so they go stale with an insertion, removal or
// reordering there. Entry n of userKeys belongs to row n. Should an id occur twice, the later row
// takes the index entry.
void SupportConsoleState::rebuildUserIndex()
{
    userIndexById.clear();
    userIndexById.reserve(users.size());
    userKeys.clear();
    userKeys.reserve(users.size());
    for (qsizetype at = 0; at < users.size(); ++at) {
        const SupportUserRow &row = users.at(at);
        userIndexById.insert(row.id, at);
        // The search text holds no line break (it comes from a one-line field): no match spans two fields.
        userKeys.append({row.name.toLower(),
                         row.email.toLower(),
                         row.name.toLower() + u'\n' + row.email.toLower() + u'\n' + row.lastAppBrand.toLower() + u'\n'
                             + row.lastAppPlatform.toLower()});
    }
}

QString supportSearchText(const QString &text)
{
    return text.trimmed().toLower();
}

int compareVersionTexts(const QString &x, const QString &y)
{
    return comparePartLists(versionParts(x), versionParts(y));
}

namespace
{
// The first differing part decides: {1, 10, 0} against {1, 9, 9} stops at 10 > 9 and gives 1.
// Padding the shorter list with zeros makes {1, 2} equal to {1, 2, 0}.
int comparePartLists(const QList<qint64> &a, const QList<qint64> &b)
{
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype at = 0; at < length; ++at) {
        const qint64 left = at < a.size() ? a.at(at) : 0;
        const qint64 right = at < b.size() ? b.at(at) : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}
} // namespace

// Names and e-mails are compared by character code after lower-casing, not by the rules of a
// language. Descending order negates the result, so equal rows stay at 0 either way.
// filteredUserIndexes has the same choice of keys in prepared form, so a change to a sort belongs
// in both places.
int compareUsers(const SupportUserRow &a, const SupportUserRow &b, UserSort sort, bool ascending)
{
    int result = 0;
    switch (sort) {
    case UserSort::name:
        result = threeWay(a.name.toLower(), b.name.toLower());
        break;
    case UserSort::email:
        result = threeWay(a.email.toLower(), b.email.toLower());
        break;
    case UserSort::lastSignIn:
        result = threeWay(dateOr1900(a.lastSignInAt), dateOr1900(b.lastSignInAt));
        break;
    case UserSort::createdAt:
        result = threeWay(dateOr1900(a.createdAt), dateOr1900(b.createdAt));
        break;
    case UserSort::appVersion:
        result = compareVersionTexts(a.lastAppVersion, b.lastAppVersion);
        break;
    }
    return ascending ? result : -result;
}

// One pass drops the rows that don't match and makes a key for each remaining one, then the keys
// are sorted and their positions returned. `state` must stay unchanged until the caller has used
// the positions.
QList<qsizetype> filteredUserIndexes(const SupportConsoleState &state, const QString &search)
{
    // Each row's sort key is made once (or taken from the state's keys), not once per comparison.
    struct Keyed {
        qsizetype index;
        QString text;
        qint64 date = 0;
        QList<qint64> version;
    };

    // Only the sizes are compared: a row edited in place leaves them equal, and its old keys are
    // used until rebuildUserIndex runs. With differing sizes the texts are made from the rows
    // instead.
    const bool haveKeys = state.userKeys.size() == state.users.size();
    const UserSort sort = state.userSort;
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(state.users.size()));
    for (qsizetype at = 0; at < state.users.size(); ++at) {
        const SupportUserRow &row = state.users.at(at);
        if (!search.isEmpty()) {
            // The prepared text joins the four fields with line breaks, so one contains() finds
            // the same rows as the four separate tests.
            const bool found = haveKeys ? state.userKeys.at(at).searched.contains(search)
                                        : (row.name.toLower().contains(search) || row.email.toLower().contains(search)
                                           || row.lastAppBrand.toLower().contains(search)
                                           || row.lastAppPlatform.toLower().contains(search));
            if (!found) {
                continue;
            }
        }
        // Only the field that the current sort reads is filled; the comparator below must pick the
        // same field for the same sort.
        Keyed entry{at, {}, 0, {}};
        switch (sort) {
        case UserSort::name:
            entry.text = haveKeys ? state.userKeys.at(at).name : row.name.toLower();
            break;
        case UserSort::email:
            entry.text = haveKeys ? state.userKeys.at(at).email : row.email.toLower();
            break;
        case UserSort::lastSignIn:
            entry.date = dateOr1900(row.lastSignInAt).toMSecsSinceEpoch();
            break;
        case UserSort::createdAt:
            entry.date = dateOr1900(row.createdAt).toMSecsSinceEpoch();
            break;
        case UserSort::appVersion:
            entry.version = versionParts(row.lastAppVersion);
            break;
        }
        keyed.push_back(std::move(entry));
    }
    const bool ascending = state.userSortAscending;
    std::sort(keyed.begin(), keyed.end(), [sort, ascending](const Keyed &a, const Keyed &b) {
        int result = 0;
        switch (sort) {
        case UserSort::name:
        case UserSort::email:
            result = threeWay(a.text, b.text);
            break;
        case UserSort::lastSignIn:
        case UserSort::createdAt:
            result = threeWay(a.date, b.date);
            break;
        case UserSort::appVersion:
            result = comparePartLists(a.version, b.version);
            break;
        }
        // Negating and then testing for below zero gives false for equal keys in both directions,
        // as std::sort requires. Returning the opposite of the ascending answer would claim that
        // equal rows precede each other.
        return (ascending ? result : -result) < 0;
    });
    QList<qsizetype> indexes;
    indexes.reserve(static_cast<qsizetype>(keyed.size()));
    for (const Keyed &entry : keyed) {
        indexes.append(entry.index);
    }
    return indexes;
}

QList<SupportUserRow> filteredUsers(const SupportConsoleState &state, const QString &search)
{
    QList<SupportUserRow> rows;
    const QList<qsizetype> indexes = filteredUserIndexes(state, search);
    rows.reserve(indexes.size());
    for (const qsizetype at : indexes) {
        rows.append(state.users.at(at));
    }
    return rows;
}

// The text starts with a blank because it is made to be appended to a summary line as its suffix.
QString userBrandBreakdown(const QList<SupportUserRow> &rows)
{
    QMap<QString, int> perBrand; // ordered by key as text
    for (const SupportUserRow &row : rows) {
        ++perBrand[row.lastAppBrand.isEmpty() ? kDash : row.lastAppBrand];
    }
    if (perBrand.isEmpty() || (perBrand.size() == 1 && perBrand.contains(kDash))) {
        return {};
    }
    QStringList entries;
    for (auto it = perBrand.cbegin(); it != perBrand.cend(); ++it) {
        entries.append(it.key() + u' ' + QString::number(it.value()));
    }
    return QStringLiteral(" (") + entries.join(QStringLiteral(" · ")) + u')';
}

// Gives the same text as the overload above without copying user rows. The positions must be valid
// in `state.users`, as those from filteredUserIndexes are until the list changes.
QString userBrandBreakdown(const SupportConsoleState &state, const QList<qsizetype> &indexes)
{
    QHash<QString, int> perBrand;
    for (const qsizetype at : indexes) {
        const QString &brand = state.users.at(at).lastAppBrand;
        ++perBrand[brand.isEmpty() ? kDash : brand];
    }
    if (perBrand.isEmpty() || (perBrand.size() == 1 && perBrand.contains(kDash))) {
        return {};
    }
    // A hash has no order, so the brands are sorted here to match the order that QMap gives in the
    // other overload.
    QStringList brands = perBrand.keys();
    std::sort(brands.begin(), brands.end());
    QStringList entries;
    for (const QString &brand : std::as_const(brands)) {
        entries.append(brand + u' ' + QString::number(perBrand.value(brand)));
    }
    return QStringLiteral(" (") + entries.join(QStringLiteral(" · ")) + u')';
}

// Without the check for an empty e-mail, a user lacking one would be credited with the cruises
// that have no creator e-mail.
int cruiseCountOfUser(const SupportConsoleState &state, const SupportUserRow &row)
{
    if (row.email.isEmpty()) {
        return 0;
    }
    return state.cruisesByCreatorEmail.value(row.email, 0);
}

// The suffix is appended as it is, so it has to bring its own leading blank.
QString supportSummaryLine(int count, const QString &noun, const QString &suffix)
{
    const AppTexts &texts = AppState::instance().texts;
    return texts.totalMessaging + QStringLiteral(": ") + QString::number(count) + u' ' + noun + suffix;
}

// Five entries are made for each user and a sixth for one excluded from broadcasts. Missing values
// show a dash instead of dropping their line, so code that works out a card's height can count on
// this.
QString userRowSubtitle(const SupportConsoleState &state, const SupportUserRow &row)
{
    const AppTexts &texts = AppState::instance().texts;
    QStringList lines;
    lines.append(row.email);
    lines.append(QString::number(cruiseCountOfUser(state, row)) + u' ' + texts.cruisesMessaging);
    lines.append(texts.lastSignIn + QStringLiteral(": ")
                 + (row.lastSignInAt ? row.lastSignInAt->toString(QStringLiteral("dd.MM.yyyy HH:mm")) : kDash));
    lines.append(texts.createdOn + QStringLiteral(": ")
                 + (row.createdAt ? row.createdAt->toString(QStringLiteral("dd.MM.yyyy")) : kDash));
    // A row with brand "alpha", no version and platform "ios" reads "alpha — (ios)" after the
    // label; brand and platform vanish when empty, the version becomes a dash.
    QString version = texts.appVersion + QStringLiteral(": ");
    if (!row.lastAppBrand.isEmpty()) {
        version += row.lastAppBrand + u' ';
    }
    version += row.lastAppVersion.isEmpty() ? kDash : row.lastAppVersion;
    if (!row.lastAppPlatform.isEmpty()) {
        version += QStringLiteral(" (") + row.lastAppPlatform + u')';
    }
    lines.append(version);
    if (row.supportExcluded) {
        lines.append(texts.excludedMailingListBroadcasts);
    }
    return lines.join(u'\n');
}

// Once an index exists, a miss in it is final and the slow scan is not tried. The scan serves only
// a state whose index is empty. The row is returned as a copy.
std::optional<SupportUserRow>
conversationPeerRow(const SupportConsoleState &state, const ChatMessage &message, const QString &ownUserId)
{
    const QString peerId = conversationPeerId(message.conversationId, ownUserId);
    if (peerId.isEmpty()) {
        return std::nullopt;
    }
    if (!state.userIndexById.isEmpty()) {
        const auto found = state.userIndexById.constFind(peerId);
        // Guards against an index older than the list: the position is checked against the size
        // before it is used, then the id found there must still be the one asked for.
        if (found != state.userIndexById.cend() && *found < state.users.size() && state.users.at(*found).id == peerId) {
            return state.users.at(*found);
        }
        return std::nullopt;
    }
    // No index built: look the row up the long way.
    for (const SupportUserRow &row : state.users) {
        if (row.id == peerId) {
            return row;
        }
    }
    return std::nullopt;
}

QList<ChatMessage>
filteredConversations(const SupportConsoleState &state, const QString &search, const QString &ownUserId)
{
    if (search.isEmpty()) {
        return state.supportConversations;
    }
    QList<ChatMessage> found;
    for (const ChatMessage &message : state.supportConversations) {
        const std::optional<SupportUserRow> peer = conversationPeerRow(state, message, ownUserId);
        // Without a peer row both texts stay empty and cannot contain the search, which is not
        // empty here; the message's own sender and text can still match.
        const QString peerName = peer ? peer->name.toLower() : QString();
        const QString peerEmail = peer ? peer->email.toLower() : QString();
        if (peerName.contains(search) || peerEmail.contains(search) || message.senderName.toLower().contains(search)
            || message.text.toLower().contains(search)) {
            found.append(message);
        }
    }
    return found;
}

// The sender's name is used only for a message from the other side; on the user's own message it
// would title the conversation with the user.
QString conversationTitle(const SupportConsoleState &state, const ChatMessage &message, const QString &ownUserId)
{
    const std::optional<SupportUserRow> peer = conversationPeerRow(state, message, ownUserId);
    if (peer && !peer->name.isEmpty()) {
        return peer->name;
    }
    if (message.senderId != ownUserId && !message.senderName.isEmpty()) {
        return message.senderName;
    }
    if (peer && !peer->email.isEmpty()) {
        return peer->email;
    }
    return kDash;
}

// Deletion is tested first, so text still held by a deleted message is not shown. Text comes
// before image and attachment, so a picture with a caption shows the caption.
QString conversationPreview(const ChatMessage &message, const QString &ownUserId)
{
    const AppTexts &texts = AppState::instance().texts;
    QString preview;
    if (message.deleted) {
        preview = texts.messageDeleted;
    } else if (!message.text.isEmpty()) {
        preview = message.text;
    } else if (!message.imagePath.isEmpty()) {
        preview = texts.image;
    } else if (!message.attachmentPath.isEmpty()) {
        preview = texts.attachment + QStringLiteral(": ") + message.attachmentName;
    }
    if (message.senderId == ownUserId) {
        return texts.you + QStringLiteral(": ") + preview;
    }
    return preview;
}

} // namespace velmar
