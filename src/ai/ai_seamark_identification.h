#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QString>

namespace velmar
{

// What the AI model made of a seamark photo. `catalogId` names the matching catalogue entry (empty when none
// matches); `confidence` is passed through as answered ("high", "medium", "low" or anything else).
struct SeamarkIdentificationResult {
    QString catalogId;
    QString name;
    QString meaning;
    QString behavior;
    QString confidence = QStringLiteral("low");

    bool operator==(const SeamarkIdentificationResult &) const = default;
};

namespace AiSeamarkIdentification
{

// The catalogue as the model sees it: one "id: name" line per entry, in catalogue order.
[[nodiscard]] QString catalogList();
// The system instruction, asking for the answer's texts in `language` (an English language name).
[[nodiscard]] QString systemText(const QString &language);
// The user prompt around the catalogue list.
[[nodiscard]] QString prompt(const QString &catalogList);

// Asks the current AI model what the photo (JPEG bytes) shows. Loads the catalogue in the UI language first
// (its failure reaches the caller as it is); the AI layer's failures and an answer that cannot be read raise
// AiException.
QCoro::Task<SeamarkIdentificationResult> identify(QByteArray photo);

// Reads the model's answer, with or without a code fence around the JSON object. A missing or null key takes
// its default; an answer that is no JSON object, or a key that holds anything but a text, raises AiException
// "could not parse identification result".
[[nodiscard]] SeamarkIdentificationResult parseResult(const QString &answer);

} // namespace AiSeamarkIdentification

} // namespace velmar
