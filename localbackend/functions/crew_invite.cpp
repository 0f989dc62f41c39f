/*
 * Handles a signed-in user's request to invite someone to a cruise's crew. It checks the method,
 * caller and body, lets the SQL function public.crew_invite decide within one transaction, and
 * maps the database errors it knows to HTTP refusals. Only after the commit does it send the mail,
 * so a rolled-back invitation never produces one.
 */
#include "localbackend/functions/crew_invite.h"

#include "localbackend/caller_transaction.h"
#include "localbackend/pg.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace velmar::localbackend
{

namespace
{

HttpResponse refusal(int status, const char *code)
{
    const QJsonObject body{{QStringLiteral("error"), QLatin1String(code)}};
    return HttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The application's name for the mail text: the brand's folder name, capitalised; anything that is not a
// plain name gives the default brand.
QString appName(const QJsonValue &brand)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    QString name = brand.toString();
    if (!plain.match(name).hasMatch())
        name = QStringLiteral("velmar");
    // The name cannot be empty here, as the pattern demands at least one character. A missing or
    // non-text brand reads as empty, fails the match and ends up as "Velmar".
    name[0] = name[0].toUpper();
    return name;
}

// The four values are filled in by a single arg() call, so a cruise name that contains "%3" is
// kept as it is and not taken for a placeholder.
OutboxMail invitationMail(const QString &to, const QJsonObject &mail, const QString &app)
{
    const QString cruise = mail.value(u"cruiseName").toString();
    const QString inviter = mail.value(u"inviterName").toString();
    const QString who = inviter.isEmpty() ? QStringLiteral("A skipper") : inviter;
    OutboxMail out;
    out.to = to;
    out.subject = QStringLiteral("Invitation to the crew of \"%1\"").arg(cruise);
    out.text = QStringLiteral("%1 invites you to join the crew of \"%2\" in %3.\n\n"
                              "Register in %3 with this e-mail address (%4) and you join the crew automatically.\n")
                   .arg(who, cruise, app, to);
    return out;
}

} // namespace

HttpResponse crewInvite(const FunctionCall &call)
{
    if (call.request.method != "POST")
        return refusal(405, "METHOD_NOT_ALLOWED");
    // A missing or malformed sub gives a null UUID, so the role alone is not enough: the token
    // must name a user.
    if (call.caller.role != u"authenticated" || QUuid(call.caller.claims.value(u"sub").toString()).isNull())
        return refusal(401, "UNAUTHORIZED");
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(call.request.body, &parseError);
    const QJsonObject body = document.object();
    // An array is valid JSON too, hence the separate object check. The name and brand are
    // optional.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !body.value(u"cruisesId").isString()
        || !body.value(u"email").isString())
        return refusal(400, "BAD_REQUEST");
    const QString email = body.value(u"email").toString().trimmed().toLower();
    const QString name = body.value(u"name").toString().trimmed();

    QJsonObject answer;
    try {
        const QString result = inTransaction(call.db, [&] {
            // Must come before the switch to service_role, because the settings queued here
            // include the caller's role and the later value wins.
            actAsCaller(call.db, call.caller, call.request.method, call.request.path);
            // the caller's claims stay; the procedure is not open to the API roles
            call.db.exec(QStringLiteral("SELECT set_config('role', 'service_role', true)"));
            return call.db
                .exec(QStringLiteral("SELECT public.crew_invite($1, $2, $3)::text"),
                      {body.value(u"cruisesId").toString(), email, name})
                .value(0, 0)
                .value_or(QString());
        });
        // A NULL result becomes empty text and then an empty object, which skips the mail and is
        // answered with 200 and {}.
        answer = QJsonDocument::fromJson(result.toUtf8()).object();
    } catch (const PgError &error) {
        // 42501 is PostgreSQL's insufficient_privilege. The two cases below compare the whole
        // message, so those texts must stay the same in the SQL that raises them. Any other
        // database error goes on to the caller, already rolled back.
        if (error.sqlState() == u"42501")
            return refusal(403, "FORBIDDEN");
        if (error.message() == u"EMAIL_INVALID")
            return refusal(400, "EMAIL_INVALID");
        if (error.message() == u"CRUISE_NOT_SAVED")
            return refusal(400, "CRUISE_NOT_SAVED");
        throw;
    }

    if (answer.value(u"status").toString() == u"invited") {
        // Taken out of the answer, so the mail's details do not reach the client, which gets
        // mailSent instead.
        const QJsonObject mail = answer.take(QStringLiteral("mail")).toObject();
        // Without a mail function the invitation still stands, and mailSent is false.
        const bool canSend = static_cast<bool>(call.sendMail);
        if (canSend)
            call.sendMail(invitationMail(email, mail, appName(body.value(u"brand"))));
        answer.insert(QStringLiteral("mailSent"), canSend);
    }
    return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace velmar::localbackend
