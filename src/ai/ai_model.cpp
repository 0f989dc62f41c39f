/*
 * Turns provider names, `aiModels` rows and stored choice texts into AiModel values and decides
 * which model a request goes to. aiModelsLoad() fills one process-wide list, and the lookups read
 * it afresh, so a reload counts from the next call on. current() lets parseChoice() read the
 * user's stored text first, then falls back to the loaded list and at last to the built-in model,
 * so it yields a model even before a load.
 */
#include "ai/ai_model.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"

#include <QRegularExpression>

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

QString aiProviderText(AiProvider provider)
{
    return QStringLiteral("AiProvider.") + aiProviderName(provider);
}

QString aiProviderDisplayName(AiProvider provider)
{
    switch (provider) {
    case AiProvider::openai:
        return QStringLiteral("OpenAI");
    case AiProvider::gemini:
        return QStringLiteral("Google Gemini");
    case AiProvider::anthropic:
        break;
    }
    return QStringLiteral("Anthropic");
}

const QList<AiProvider> &aiProviders()
{
    static const QList<AiProvider> providers{AiProvider::anthropic, AiProvider::openai, AiProvider::gemini};
    return providers;
}

std::optional<AiProvider> aiProviderFromName(const QString &name)
{
    for (const AiProvider provider : aiProviders()) {
        // Comparing with aiProviderName() keeps both directions in step: a name changed there is
        // read back here too.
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
    // The list is assigned only once the backend has answered; when the load throws, the former
    // list stays.
    aiModelList() = co_await DatabaseBackendSupabase::instance().aiModelsLoad(call);
}

AiModel AiModel::builtInDefault()
{
    return AiModel{AiProvider::gemini, QStringLiteral("gemini-3.8-flash"), QStringLiteral("Gemini 3.8 Flash"), true};
}

AiModel AiModel::current()
{
    if (const std::optional<AiModel> chosen = parseChoice(AppState::instance().user.aiModelOverride)) {
        return *chosen;
    }
    return defaultOrFirst();
}

AiModel AiModel::defaultOrFirst()
{
    const QList<AiModel> &loaded = aiModelList();
    for (const AiModel &model : loaded) {
        if (model.isDefault) {
            return model;
        }
    }
    return loaded.isEmpty() ? builtInDefault() : loaded.first();
}

std::optional<AiModel> AiModel::findLoaded(const QString &apiModelId)
{
    for (const AiModel &model : aiModelList()) {
        if (model.apiModelId == apiModelId) {
            return model;
        }
    }
    return std::nullopt;
}

std::optional<AiModel> AiModel::parseChoice(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Pieces after the id are joined again because a label may hold colons: "openai:gpt-5:Fast:
    // new" gives the id "gpt-5" and the label "Fast: new". An unknown first piece does not end the
    // search; the whole text is then tried as an id below.
    const QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() >= 2) {
        if (const std::optional<AiProvider> provider = aiProviderFromName(pieces.first())) {
            const QString &id = pieces.at(1);
            if (id.isEmpty()) {
                return std::nullopt;
            }
            QString label = pieces.size() >= 3 ? pieces.mid(2).join(QLatin1Char(':')) : id;
            if (label.isEmpty()) {
                label = id;
            }
            return AiModel{*provider, id, label, false};
        }
    }
    // Has to precede the guess by prefix: a loaded row brings its own provider and label, while a
    // guess can only use the id as label.
    if (std::optional<AiModel> loaded = findLoaded(text)) {
        return loaded;
    }
    static const QRegularExpression openaiReasoning(QStringLiteral("^o[0-9]"));
    std::optional<AiProvider> provider;
    if (text.startsWith(QLatin1String("claude"))) {
        provider = AiProvider::anthropic;
    } else if (text.startsWith(QLatin1String("gpt")) || openaiReasoning.match(text).hasMatch()) {
        provider = AiProvider::openai;
    } else if (text.startsWith(QLatin1String("gemini"))) {
        provider = AiProvider::gemini;
    }
    if (!provider) {
        return std::nullopt;
    }
    return AiModel{*provider, text, text, false};
}

QString AiModel::choiceText(const AiModel &model)
{
    // The id must hold no colon, or parseChoice() would take its tail for the label. isDefault is
    // not stored and reads back as false, so a default model does not equal its restored copy.
    return aiProviderName(model.provider) + QLatin1Char(':') + model.apiModelId + QLatin1Char(':') + model.label;
}

QList<AiModel> &aiModelList()
{
    static QList<AiModel> list;
    return list;
}

} // namespace velmar
