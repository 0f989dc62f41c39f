/*
 * Turns the answer to a crew invitation into a typed result. fromAnswer chooses between two
 * branches by the status text, insists on the object that branch needs, and leaves reading the
 * invitation to CrewInvitation::fromJson. Problems surface as exceptions, so a returned result has
 * passed these checks.
 */
#include "cruises/crew_invitation.h"

#include "backend/strict_rows.h"
#include "platform/async/errors.h"

namespace velmar
{

CrewInvitation CrewInvitation::fromJson(const QJsonObject &json)
{
    CrewInvitation invitation;
    invitation.id = rows::textOrNull(json, QStringLiteral("id")).value_or(QString());
    // Lower case lets the defaulted comparison treat addresses that differ only in case as equal.
    invitation.email = rows::textFormOrNull(json, QStringLiteral("email")).value_or(QString()).toLower();
    invitation.name = rows::textOrNull(json, QStringLiteral("name")).value_or(QString());
    return invitation;
}

CrewInviteResult CrewInviteResult::fromAnswer(const QJsonObject &answer)
{
    CrewInviteResult result;
    const QJsonValue status = answer.value(QStringLiteral("status"));
    if (status.isString() && status.toString() == QLatin1String("registered")) {
        const QJsonValue user = answer.value(QStringLiteral("user"));
        if (!user.isObject()) {
            throw AppError(QStringLiteral("the answer names a registered user but carries no user object"));
        }
        // invitation and mailSent keep their defaults on this branch.
        result.status = CrewInviteStatus::registered;
        result.user = user.toObject();
        return result;
    }
    const QJsonValue invitation = answer.value(QStringLiteral("invitation"));
    if (!invitation.isObject()) {
        throw AppError(QStringLiteral("the answer carries no invitation object"));
    }
    result.status = CrewInviteStatus::invited;
    result.invitation = CrewInvitation::fromJson(invitation.toObject());
    const QJsonValue mailSent = answer.value(QStringLiteral("mailSent"));
    // The text "true" or the number 1 leaves the flag false.
    result.mailSent = mailSent.isBool() && mailSent.toBool();
    return result;
}

} // namespace velmar
