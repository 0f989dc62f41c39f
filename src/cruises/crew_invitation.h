#pragma once

#include <QJsonObject>
#include <QString>

namespace velmar
{

// One open invitation to a cruise's crew: a row of `crewInvitations`, or the `invitation` object of the
// `crew-invite` function's answer.
struct CrewInvitation {
    QString id;
    QString email; // lower case
    QString name;

    friend bool operator==(const CrewInvitation &, const CrewInvitation &) = default;

    // `id` and `name` empty when missing or null; `email` the text form of its value in lower case. The
    // columns `cruisesId`, `status`, `createdAt` and `expiresAt` are not kept. Raises an AppError for an
    // `id` or `name` that is not a text, and for an `email` that is an object or a list.
    [[nodiscard]] static CrewInvitation fromJson(const QJsonObject &json);
};

// What an invitation did: the person already had an account and joined the crew at once, or a pending
// invitation was stored.
enum class CrewInviteStatus { registered, invited };

// The answer of `crew-invite` as the cruise editor uses it.
struct CrewInviteResult {
    CrewInviteStatus status = CrewInviteStatus::invited;
    QJsonObject user;          // registered: the person's user data (at least id, name, email, photoUrl, …)
    CrewInvitation invitation; // invited: the stored invitation
    bool mailSent = false;     // invited: the invitation e-mail went out; always false for registered

    friend bool operator==(const CrewInviteResult &, const CrewInviteResult &) = default;

    // The result of a status-200 answer object: `status` "registered" takes the object under `user`, any
    // other value (or none) the invitation under `invitation`, with `mailSent` true only for the JSON value
    // true. Raises an AppError when the object it needs is missing or not an object.
    [[nodiscard]] static CrewInviteResult fromAnswer(const QJsonObject &answer);
};

} // namespace velmar
