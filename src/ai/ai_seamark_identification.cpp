/*
 * Asks the current AI model which seamark a photo shows and turns the reply into a
 * SeamarkIdentificationResult. identify drives it: it awaits the catalogue, builds the system and
 * user texts, awaits the model and hands the raw reply to parseResult. systemText and parseResult
 * share five JSON key names, so a key renamed in one must be renamed in the other. Reading is all
 * or nothing: one unreadable key raises an exception instead of a partly filled result.
 */
#include "ai/ai_seamark_identification.h"

#include "ai/ai_client.h"
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "reference/seamarks/seamark_catalog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <memory>

namespace velmar::AiSeamarkIdentification
{
namespace
{

const QString kSeamarkParseFailure = QStringLiteral("could not parse identification result");

// The key's text; `fallback` when it is missing or null. Any other JSON value is no readable answer.
QString seamarkAnswerText(const QJsonObject &object, const QString &key, const QString &fallback, bool &readable)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    // `readable` is lowered here and not raised again, so one flag can run through several calls.
    // With {"confidence": 0.9} the number makes it false, and parseResult rejects the whole
    // answer.
    if (!value.isString()) {
        readable = false;
        return fallback;
    }
    return value.toString();
}

} // namespace

QString catalogList()
{
    QStringList lines;
    for (const SeamarkCatalogEntry &entry : seamarkCatalogEntries()) {
        lines << entry.id + QStringLiteral(": ") + entry.name;
    }
    return lines.join(QLatin1Char('\n'));
}

QString systemText(const QString &language)
{
    // `language` lands inside a sentence: "German" gives "... behavior in German. If the photo
    // ...".
    return QStringLiteral(
               "You are an experienced sailing instructor identifying maritime objects on photos: IALA buoys and "
               "beacons (region A and B), lighthouses, vessel navigation lights and day shapes. Respond with a "
               "single valid JSON object and nothing else — no prose, no markdown code fences. Schema: "
               "{\"catalogId\": string, \"name\": string, \"meaning\": string, \"behavior\": string, "
               "\"confidence\": \"high\"|\"medium\"|\"low\"}. \"catalogId\" MUST be one id from the provided catalog "
               "list, or an empty string when nothing in the list matches. \"name\" is a short designation of the "
               "identified object, \"meaning\" explains what it marks or signals (2-3 sentences), \"behavior\" gives "
               "the practical advice for a sailing skipper (1-2 sentences). Write name, meaning and behavior in ")
           + language
           + QStringLiteral(". If the photo shows no identifiable maritime mark, signal or vessel, set catalogId to "
                            "\"\" and confidence to \"low\".");
}

QString prompt(const QString &catalogList)
{
    // Here `catalogList` is the parameter, which hides the function of the same name.
    return QStringLiteral("Identify the maritime mark / signal / vessel lighting on this photo.\n\nCatalog list (id: "
                          "name):\n")
           + catalogList;
}

// `photo` is taken by value so that the coroutine owns it: it is read after the first co_await,
// when a caller's reference could be gone.
QCoro::Task<SeamarkIdentificationResult> identify(QByteArray photo)
{
    auto load = loadSeamarkCatalog();
    // Must finish before catalogList() below reads the entries.
    co_await std::move(load);
    const QString system = systemText(aiAnswerLanguage());
    const QString user = prompt(catalogList());
    // Held in the coroutine's frame, so the client outlives the request awaited below.
    const std::unique_ptr<AiClient> client = AiClient::forCurrentModel();
    auto request = client->completeWithImage(QString::fromLatin1(photo.toBase64()), system, user);
    const QString answer = co_await std::move(request);
    SeamarkIdentificationResult result = parseResult(answer);
    co_return result;
}

SeamarkIdentificationResult parseResult(const QString &answer)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stripCodeFences(answer).toUtf8(), &error);
    // Empty means readable so far. The answer "[]" parses without an error, yet gets a reason here
    // because it is an array.
    QString why;
    if (error.error != QJsonParseError::NoError) {
        why = error.errorString();
    } else if (!document.isObject()) {
        why = QStringLiteral("the answer is no JSON object");
    }
    SeamarkIdentificationResult result;
    if (why.isEmpty()) {
        const QJsonObject object = document.object();
        bool readable = true;
        result.catalogId = seamarkAnswerText(object, QStringLiteral("catalogId"), QString(), readable);
        result.name = seamarkAnswerText(object, QStringLiteral("name"), QString(), readable);
        result.meaning = seamarkAnswerText(object, QStringLiteral("meaning"), QString(), readable);
        result.behavior = seamarkAnswerText(object, QStringLiteral("behavior"), QString(), readable);
        result.confidence = seamarkAnswerText(object, QStringLiteral("confidence"), QStringLiteral("low"), readable);
        if (readable) {
            return result;
        }
        why = QStringLiteral("a key holds a value that is not a text");
    }
    // The reason and the raw answer go to the log; the exception carries the same fixed text for
    // each kind of failure.
    AppState::instance().logger().error(QStringLiteral("AiSeamarkIdentification - json decode: ") + why
                                        + QStringLiteral(" | raw: ") + answer);
    throw AiException(kSeamarkParseFailure);
}

} // namespace velmar::AiSeamarkIdentification
