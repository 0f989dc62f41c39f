#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmar
{

// The AI providers the assistants can talk to; the value names are stored in `aiModels.provider`.
enum class AiProvider { anthropic, openai, gemini };

[[nodiscard]] QString aiProviderName(AiProvider provider);
// "AiProvider." followed by the value name.
[[nodiscard]] QString aiProviderText(AiProvider provider);
// The name shown to the user: "Anthropic", "OpenAI" or "Google Gemini".
[[nodiscard]] QString aiProviderDisplayName(AiProvider provider);
// The three providers in their fixed order.
[[nodiscard]] const QList<AiProvider> &aiProviders();
// The provider whose name equals `name` exactly (case counts), or nothing.
[[nodiscard]] std::optional<AiProvider> aiProviderFromName(const QString &name);

// One AI model offered to the user (a row of `aiModels`).
struct AiModel {
    AiProvider provider = AiProvider::anthropic;
    QString apiModelId; // the provider's model identifier
    QString label;      // shown to the user
    bool isDefault = false;

    // From an `aiModels` row whose provider is already known: `apiModelId` and `label` (empty when null),
    // `isDefault` (false when null); `id` must be a text or null and is not kept. A column of another type
    // raises an AppError naming the column.
    [[nodiscard]] static AiModel fromRow(AiProvider provider, const QJsonObject &row);

    // Loads the active models through the backend and makes them the process-wide aiModelList(). The loading
    // overlay covers `context` while it runs.
    static QCoro::Task<> aiModelsLoad(QPointer<QWidget> context);

    // Gemini "gemini-3.8-flash", the model used when nothing is stored and nothing was loaded.
    [[nodiscard]] static AiModel builtInDefault();

    // The model the AI requests go to, looked up afresh at every call: the signed-in user's stored choice
    // when it reads as a model, else defaultOrFirst().
    [[nodiscard]] static AiModel current();

    // The first loaded model marked as default, else the first loaded model, else builtInDefault().
    [[nodiscard]] static AiModel defaultOrFirst();

    // The first loaded model whose apiModelId is `apiModelId`, or nothing.
    [[nodiscard]] static std::optional<AiModel> findLoaded(const QString &apiModelId);

    // Reads a stored choice: "provider:id[:label…]" with a provider's exact value name (an empty id gives
    // nothing), else a loaded model's id, else an id whose start names its provider ("claude", "gpt", "o"
    // and a digit, "gemini"); anything else gives nothing.
    [[nodiscard]] static std::optional<AiModel> parseChoice(const QString &text);

    // The stored form of a choice: "provider:apiModelId:label".
    [[nodiscard]] static QString choiceText(const AiModel &model);

    friend bool operator==(const AiModel &, const AiModel &) = default;
};

// The models of the last load in the backend's sort order; empty until the first sign-in and kept until
// the next load replaces it.
[[nodiscard]] QList<AiModel> &aiModelList();

} // namespace velmar
