#include "auth/user_data.h"

namespace velmar
{

UserData UserData::fromJson(const QJsonObject &json)
{
    UserData user;
    user.id = json.value(QStringLiteral("id")).toString();
    const QJsonValue language = json.value(QStringLiteral("language"));
    user.language = appLanguageFromCode(language.isString() ? language.toString() : QStringLiteral("en"));
    const QJsonValue time = json.value(QStringLiteral("logbookAutomaticTime"));
    if (time.isString() && !time.toString().isEmpty()) {
        user.logbookAutomaticTime = time.toString();
    }
    const QJsonValue refresh = json.value(QStringLiteral("navigationRefreshTime"));
    if (refresh.isDouble()) {
        user.navigationRefreshTime = refresh.toInt();
    }
    user.autoRouteRecording = json.value(QStringLiteral("autoRouteRecording")).toBool(false);
    user.signatureUint8ListString = json.value(QStringLiteral("signatureUint8ListString")).toString();
    return user;
}

QJsonObject UserData::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("language"), appLanguageCode(language)},
        {QStringLiteral("logbookAutomaticTime"), logbookAutomaticTime},
        {QStringLiteral("navigationRefreshTime"), navigationRefreshTime},
        {QStringLiteral("autoRouteRecording"), autoRouteRecording},
        {QStringLiteral("signatureUint8ListString"), signatureUint8ListString},
    };
}

} // namespace velmar
