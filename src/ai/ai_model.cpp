#include "ai/ai_model.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"

namespace velmar
{

QString aiProviderName(AiProvider provider)
{
    switch (provider) {
    case AiProvider::openai:
        return QStringLiteral("openai");
    case AiProvider::gemini:
        return QStringLiteral("gemini");
    case AiProvider::anthropic:
        break;
    }
    return QStringLiteral("anthropic");
}

std::optional<AiProvider> aiProviderFromName(const QString &name)
{
    for (const AiProvider provider : {AiProvider::anthropic, AiProvider::openai, AiProvider::gemini}) {
        if (name == aiProviderName(provider)) {
            return provider;
        }
    }
    return std::nullopt;
}

AiModel AiModel::fromRow(AiProvider provider, const QJsonObject &row)
{
    (void)rows::textOrNull(row, QStringLiteral("id"));
    AiModel model;
    model.provider = provider;
    model.apiModelId = rows::textOrNull(row, QStringLiteral("apiModelId")).value_or(QString());
    model.label = rows::textOrNull(row, QStringLiteral("label")).value_or(QString());
    model.isDefault = rows::flagOrNull(row, QStringLiteral("isDefault")).value_or(false);
    return model;
}

QCoro::Task<> AiModel::aiModelsLoad(QPointer<QWidget> context)
{
    const DataAccessCall call{context, true};
    aiModelList() = co_await DatabaseBackendSupabase::instance().aiModelsLoad(call);
}

QList<AiModel> &aiModelList()
{
    static QList<AiModel> list;
    return list;
}

} // namespace velmar
