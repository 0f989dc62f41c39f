#pragma once

#include "ai/ai_model.h"
#include "app/settings/source_settings_page.h"
#include "auth/user_record_change.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace velmar
{

class AppBar;
class HelpButton;

// The settings card "AI model": what the model is for, "Model: " and the current model's label, and the
// button to the AI settings. It shows the current model again whenever the settings close.
class AiModelSettingsCard : public SourceSettingsCard
{
    Q_OBJECT

public:
    explicit AiModelSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] const AiModel &shownModel() const { return m_model; }

    [[nodiscard]] QPushButton *configureButton() const { return openButton(); }

    void retranslate() override;

protected:
    [[nodiscard]] QWidget *createPage() override;
    void reread() override;

private:
    AiModel m_model = AiModel::builtInDefault();
};

// Where the AI settings get a live list and how they store the user record; an empty member takes the
// default (AiModelsLive::forProvider, the data access's save with the loading overlay).
struct AiSettingsServices {
    std::function<QCoro::Task<QList<AiModel>>(QString key, AiProvider provider)> fetchModels;
    UserRecordSave saveRecord;
};

// The AI settings: the provider, a model of its live list (the stored list when the live one cannot be had),
// and the user's own key per provider. Saving writes the choice and the keys into the signed-in user's record
// and closes the screen; when the record cannot be saved the screen says so, stays open, and the record in
// memory gets its previous choice and keys back.
class AiSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit AiSettingsScreen(AiSettingsServices services = {}, QWidget *parent = nullptr);

    [[nodiscard]] AiProvider provider() const { return m_provider; }

    [[nodiscard]] const std::optional<AiModel> &selectedModel() const { return m_selected; }

    [[nodiscard]] const QList<AiModel> &models() const { return m_models; }

    [[nodiscard]] bool loading() const { return m_loading; }

    [[nodiscard]] bool liveListFailed() const { return m_liveListFailed; }

    [[nodiscard]] QComboBox *providerBox() const { return m_providerBox; }

    [[nodiscard]] QComboBox *modelBox() const { return m_modelBox; }

    [[nodiscard]] QToolButton *refreshButton() const { return m_refresh; }

    [[nodiscard]] QLabel *failedNote() const { return m_note; }

    [[nodiscard]] QWidget *loadingRow() const { return m_loadingRow; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] QLineEdit *keyField(AiProvider provider) const { return m_keys.at(providerIndex(provider)); }

    // The text a model's entry in the drop-down shows: the label, with the id in parentheses after two blanks
    // when they differ.
    [[nodiscard]] static QString modelEntryText(const AiModel &model);

    // Chooses a provider as the drop-down does.
    void chooseProvider(AiProvider provider);

    // Fetches the chosen provider's models and selects one.
    QCoro::Task<> loadModels();

    // The key the live list is asked with: the chosen provider's field, trimmed, else its stored key.
    [[nodiscard]] QString keyForList() const;

    // The loaded models of the chosen provider (the built-in default alone when none are loaded).
    [[nodiscard]] QList<AiModel> storedModels() const;

    // Stores the choice and the keys, and closes the screen when the record was saved.
    QCoro::Task<> save();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] static int providerIndex(AiProvider provider);
    void showModels();
    void retranslate();
    void restyle();

    AiSettingsServices m_services;
    AiProvider m_provider = AiProvider::gemini;
    std::optional<AiModel> m_selected;
    QList<AiModel> m_models;
    bool m_loading = false;
    bool m_liveListFailed = false;
    bool m_saving = false;
    bool m_firstShown = false;
    bool m_rebuildConnected = false;
    int m_loadId = 0;

    AppBar *m_appBar;
    QToolButton *m_save;
    HelpButton *m_help;
    QLabel *m_providerHeading;
    QComboBox *m_providerBox;
    QLabel *m_modelHeading;
    QToolButton *m_refresh;
    QComboBox *m_modelBox;
    QLabel *m_note;
    QWidget *m_loadingRow;
    QLabel *m_loadingText;
    QLabel *m_keysHeading;
    QLabel *m_keysHint;
    std::array<QLineEdit *, 3> m_keys{};
};

} // namespace velmar
