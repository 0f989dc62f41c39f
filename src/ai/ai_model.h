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

    friend bool operator==(const AiModel &, const AiModel &) = default;
};

// The models of the last load in the backend's sort order; empty until the first sign-in and kept until
// the next load replaces it.
[[nodiscard]] QList<AiModel> &aiModelList();

} // namespace velmar
