// Gallery pictures of the AI model settings: the settings row scrolled to the AI card, and the AI settings
// screen with a live list, with the stored list and its amber note, and while a list loads.
#include "ai/ai_settings_screen.h"
#include "app/app_state.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/loader_overlay.h"
#include "backend/api_key.h"
#include "gallery.h"

#include <QCoroTimer>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Fills the shared application state with a known AI setup, then pictures the pages that show it.
// Each entry calls useAiSample before it builds its page, which overwrites the user's model choice
// and keys, the model list and the key list left by an earlier entry. The AI settings pages then
// go through shownAiSettings with a set of services, whose fetchModels decides whether a list
// arrives at once or stays pending. The card picture uses the ordinary settings screen and only
// scrolls it.
void useAiSample(const char *choice, const QString &ownAnthropicKey)
{
    UserData &user = AppState::instance().user;
    user.aiModelOverride = QString::fromUtf8(choice);
    user.anthropicKeyOverride = ownAnthropicKey;
    user.openaiKeyOverride.clear();
    user.geminiKeyOverride.clear();
    aiModelList() = {
        AiModel{AiProvider::gemini, QStringLiteral("gemini-3.8-flash"), QStringLiteral("Gemini 3.8 Flash"), true},
        AiModel{AiProvider::gemini, QStringLiteral("gemini-2.5-pro"), QStringLiteral("Gemini 2.5 Pro"), false},
        AiModel{AiProvider::anthropic, QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6"), false},
    };
    // With the list empty and the other overrides cleared, the Anthropic key passed in is the one
    // key this sample sets.
    apiKeyList().clear();
}

QWidget *shownAiSettings(QWidget *root, AiSettingsServices services)
{
    auto *screen = new AiSettingsScreen(std::move(services));
    QWidget *page = showPage(root, new LoaderOverlayHost(screen));
    // A fetch that finishes at once has 80 ms to reach the page, while one that sleeps longer is
    // still pending when the picture is due.
    QTest::qWait(80);
    return page;
}

VELMAR_GALLERY_ENTRY("settings-ai-card", [](QWidget *root) -> QWidget * {
    useAiSample("anthropic:claude-sonnet-4-6:Claude Sonnet 4.6", QString());
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    // The row must be laid out first: a scroll bar clamps setValue to its range, and before layout
    // neither that range nor the card's x can be relied on.
    QTest::qWait(30);
    for (QWidget *card : screen->cards()) {
        if (qobject_cast<AiModelSettingsCard *>(card) != nullptr) {
            QScrollBar *row = screen->cardRow()->horizontalScrollBar();
            // Scrolling to the card's x less the end gap leaves that gap visible to the left of
            // the card.
            row->setValue(card->x() - SettingsScreen::kRowEndGap);
        }
    }
    return root;
});

VELMAR_GALLERY_ENTRY("ai-settings-live", [](QWidget *root) -> QWidget * {
    useAiSample("anthropic:claude-sonnet-4-6:Claude Sonnet 4.6", QStringLiteral("own-key"));
    AiSettingsServices services;
    // The key is ignored and every model is tagged with the provider asked for. Nothing is
    // awaited, so the task is complete as soon as it has run.
    services.fetchModels = [](QString, AiProvider provider) -> QCoro::Task<QList<AiModel>> {
        co_return QList<AiModel>{
            {provider, QStringLiteral("claude-opus-4-8"), QStringLiteral("Claude Opus 4.8"), false},
            {provider, QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6"), false},
            {provider, QStringLiteral("claude-haiku-4-5"), QStringLiteral("Claude Haiku 4.5"), false},
        };
    };
    return shownAiSettings(root, services);
});

VELMAR_GALLERY_ENTRY("ai-settings-stored", [](QWidget *root) -> QWidget * {
    useAiSample("", QString());
    return shownAiSettings(root, {});
});

VELMAR_GALLERY_ENTRY("ai-settings-loading", [](QWidget *root) -> QWidget * {
    useAiSample("anthropic:claude-sonnet-4-6:Claude Sonnet 4.6", QStringLiteral("own-key"));
    AiSettingsServices services;
    services.fetchModels = [](QString, AiProvider) -> QCoro::Task<QList<AiModel>> {
        // An hour far outlasts the 80 ms wait in shownAiSettings, so the picture is taken while
        // the list is still loading and the empty result below plays no part in it.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return QList<AiModel>{};
    };
    return shownAiSettings(root, services);
});

} // namespace
} // namespace velmar::gallery
