#pragma once

#include "ai/ai_model.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

// What the AI clients and the model lists share on the wire: request objects written with their keys in the
// order given (a QJsonObject would sort them), the strict reading of replies, and the providers' addresses.
namespace velmar::aiwire
{

// How long a completion and a model list wait for the whole answer (180 s and 15 s). Tests may shorten both
// through setTimeoutsForTests; a zero restores them.
[[nodiscard]] std::chrono::milliseconds completionTimeout();
[[nodiscard]] std::chrono::milliseconds modelListTimeout();
void setTimeoutsForTests(std::chrono::milliseconds completion, std::chrono::milliseconds modelList);

// An object's members: the key and the member's JSON text.
using Fields = QList<QPair<QByteArray, QByteArray>>;

[[nodiscard]] QByteArray object(const Fields &fields);
[[nodiscard]] QByteArray array(const QList<QByteArray> &items);
// A JSON string.
[[nodiscard]] QByteArray text(const QString &value);

// The service address of `provider` from its deployment setting, without a trailing "/".
[[nodiscard]] QString serviceUrl(AiProvider provider);

// The reply body as a JSON object: strictly UTF-8, valid JSON, an object; else an AppError says why.
[[nodiscard]] QJsonObject objectOf(const QByteArray &body);

// Members read by the answer paths: missing or null give the empty value; a value of another type raises an
// AppError naming the member.
[[nodiscard]] QJsonArray listOrEmpty(const QJsonObject &json, const QString &key);
[[nodiscard]] QString textOrEmpty(const QJsonObject &json, const QString &key);
[[nodiscard]] std::optional<QJsonObject> objectOrNone(const QJsonObject &json, const QString &key);

// A refused request's body: as text for the log and the "message" of its "error" object (empty when the
// body holds none, is no JSON or no UTF-8), both with the key replaced by "***".
struct ErrorReply {
    QString bodyText;
    QString message;
};

[[nodiscard]] ErrorReply readErrorReply(const QByteArray &body, const QString &key);

} // namespace velmar::aiwire
