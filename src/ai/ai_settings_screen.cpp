/*
 * Lets the user pick an AI provider, one of its models and own API keys, and shows the current
 * model on a settings card that opens this screen. A provider change, the refresh button, Return
 * in a key field and the first show lead to loadModels, which fills m_models and m_selected and
 * has showModels draw them. save copies the selection and the key fields into the user record in
 * AppState, then stores it. Both are coroutines that can outlast the screen, so they hold a
 * QPointer to it and test that before touching members after a wait.
 */
#include "ai/ai_settings_screen.h"

#include "ai/ai_client.h"
#include "ai/ai_models_live.h"
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmar
{
namespace
{

constexpr auto kAiSavedNoticeTime = std::chrono::seconds(4);
constexpr int kAiScreenMaxWidth = 640;

// The four fields of the user record that the screen changes.
struct AiUserSettings {
    QString aiModelOverride;
    QString anthropicKeyOverride;
    QString openaiKeyOverride;
    QString geminiKeyOverride;

    // The values are matched to the members by position, and all four are QString, so a changed
    // order here or in the struct would still compile and put a key under the wrong provider.
    static AiUserSettings of(const UserData &user)
    {
        return {user.aiModelOverride, user.anthropicKeyOverride, user.openaiKeyOverride, user.geminiKeyOverride};
    }

    void applyTo(UserData &user) const
    {
        user.aiModelOverride = aiModelOverride;
        user.anthropicKeyOverride = anthropicKeyOverride;
        user.openaiKeyOverride = openaiKeyOverride;
        user.geminiKeyOverride = geminiKeyOverride;
    }

    // save relies on this comparison to see whether the record in memory still holds what it
    // wrote.
    friend bool operator==(const AiUserSettings &, const AiUserSettings &) = default;
};

QColor aiSettingsAccent()
{
    const AppColors &colors = AppState::instance().colors;
    // An invalid theme accent falls back to a fixed navy. On a dark theme a dark accent would
    // vanish, so below a lightness of 0.45 the text colour takes over: the navy itself has (82 +
    // 26) / 2 / 255, about 0.21, and is replaced there.
    const QColor accent = colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
    return colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? themeTextColor() : accent;
}

QLabel *aiSettingsLabel(const char *objectName)
{
    return sourceSettingsLabel(QString::fromLatin1(objectName));
}

} // namespace

// The card

AiModelSettingsCard::AiModelSettingsCard(QWidget *parent)
    : SourceSettingsCard(AppState::instance().texts.aiModel,
                         QStringLiteral("aiModel"),
                         QStringLiteral("aiModelCardConfigure"),
                         QStringLiteral("robotOutline"),
                         parent)
    , m_model(AiModel::current())
{
    // Called here because a virtual call from the base constructor cannot reach this class's
    // override. It needs m_model, which is set by then.
    retranslate();
    restyle();
}

QWidget *AiModelSettingsCard::createPage()
{
    // The screen is wrapped in an overlay host, so the page handed out is the host and not the
    // AiSettingsScreen. The caller gets it without a parent.
    auto *page = new LoaderOverlayHost(new AiSettingsScreen());
    page->setObjectName(QStringLiteral("aiSettingsPage"));
    return page;
}

void AiModelSettingsCard::reread()
{
    m_model = AiModel::current();
    showSource(AppState::instance().texts.model, m_model.label);
}

void AiModelSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.aiModel);
    introLabel()->setText(texts.selectsAiModelAiAssisted);
    openButton()->setText(texts.configureAiModel);
    // Uses the model read last; a language change renews the texts without asking for the current
    // model, which is reread's part.
    showSource(texts.model, m_model.label);
}

// The screen

AiSettingsScreen::AiSettingsScreen(AiSettingsServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_save(new QToolButton())
    , m_help(new HelpButton(HelpTopic::kiModel))
    , m_providerHeading(aiSettingsLabel("aiProviderHeading"))
    , m_providerBox(new QComboBox())
    , m_modelHeading(aiSettingsLabel("aiModelHeading"))
    , m_refresh(new QToolButton())
    , m_modelBox(new QComboBox())
    , m_note(aiSettingsLabel("aiModelListNote"))
    , m_loadingRow(new QWidget())
    , m_loadingText(aiSettingsLabel("aiModelsLoadingText"))
    , m_keysHeading(aiSettingsLabel("aiKeysHeading"))
    , m_keysHint(aiSettingsLabel("aiKeysHint"))
{
    setObjectName(QStringLiteral("aiSettingsScreen"));
    // Empty members get the live implementations, so a caller can replace one service and leave
    // the other out.
    if (!m_services.fetchModels) {
        m_services.fetchModels = AiModelsLive::forProvider;
    }
    if (!m_services.saveRecord) {
        m_services.saveRecord = [](QPointer<QWidget> context, UserData user) {
            return UserData::userDataSaveAndChange(DataAccessCall{context, true}, std::move(user));
        };
    }
    const AiModel current = AiModel::current();
    m_provider = current.provider;
    // The current model is selected before any list exists. loadModels then looks for it in the
    // new list instead of taking the first entry.
    m_selected = current;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_save->setObjectName(QStringLiteral("aiSettingsSave"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setFocusPolicy(Qt::StrongFocus);
    m_save->setFixedSize(48, 48);
    m_save->setIconSize(QSize(30, 30));
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, m_help});

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("aiSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The selector names this one object. A rule without it would cascade to the child widgets and
    // make the drop-downs and fields transparent as well.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#aiSettingsScroll { background: transparent; }"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("aiSettingsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#aiSettingsContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kAiScreenMaxWidth);
    centred->addStretch(1);
    // The stretch of 100 against 1 and 1 gives the form nearly the full width until it reaches its
    // maximum; after that the sides share the rest. A content width of 968 leaves 640 for the form
    // and 164 on either side.
    centred->addWidget(formWidget, 100);
    centred->addStretch(1);
    auto *form = new QVBoxLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    form->addWidget(m_providerHeading);
    form->addSpacing(8);
    m_providerBox->setObjectName(QStringLiteral("aiProviderBox"));
    for (const AiProvider provider : aiProviders()) {
        m_providerBox->addItem(aiProviderDisplayName(provider), static_cast<int>(provider));
    }
    m_providerBox->setCurrentIndex(providerIndex(m_provider));
    // `activated` reports choices by the user, not setCurrentIndex, so chooseProvider can set the
    // index without calling itself again. An index outside the list yields the present provider,
    // which chooseProvider ignores.
    connect(m_providerBox, &QComboBox::activated, this, [this](int index) {
        chooseProvider(aiProviders().value(index, m_provider));
    });
    form->addWidget(m_providerBox);

    form->addSpacing(24);
    auto *modelRow = new QHBoxLayout();
    modelRow->setContentsMargins(0, 0, 0, 0);
    modelRow->setSpacing(8);
    modelRow->addWidget(m_modelHeading);
    m_refresh->setObjectName(QStringLiteral("aiModelsRefresh"));
    m_refresh->setAutoRaise(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setMinimumSize(32, 32);
    m_refresh->setIconSize(QSize(22, 22));
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        startDetached(loadModels());
    });
    modelRow->addWidget(m_refresh);
    modelRow->addStretch(1);
    form->addLayout(modelRow);
    form->addSpacing(8);
    m_modelBox->setObjectName(QStringLiteral("aiModelBox"));
    // Again `activated`: showModels clears and refills this box, and those changes must not
    // overwrite m_selected. The entries stand in the order of m_models, so the index fits both.
    connect(m_modelBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_models.size()) {
            m_selected = m_models.at(index);
        }
    });
    form->addWidget(m_modelBox);
    m_note->setObjectName(QStringLiteral("aiModelListNote"));
    form->addSpacing(6);
    form->addWidget(m_note);
    m_loadingRow->setObjectName(QStringLiteral("aiModelsLoading"));
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(4, 0, 0, 0);
    loadingLayout->setSpacing(10);
    loadingLayout->addWidget(new Spinner(18, 2, aiSettingsAccent()));
    loadingLayout->addWidget(m_loadingText, 1);
    form->addWidget(m_loadingRow);

    form->addSpacing(24);
    form->addWidget(m_keysHeading);
    form->addSpacing(4);
    form->addWidget(m_keysHint);
    for (const AiProvider provider : aiProviders()) {
        auto *field = new QLineEdit();
        field->setObjectName(QStringLiteral("aiKey_") + aiProviderName(provider));
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                                   | Qt::ImhSensitiveData);
        field->setAccessibleName(aiProviderDisplayName(provider));
        // Shows the user's own key alone, not the one apiKeyFor falls back to. Otherwise save
        // would write that fallback into the record as if the user had typed it.
        field->setText(AiClient::userKeyOverride(provider));
        connect(field, &QLineEdit::returnPressed, this, [this, provider] {
            // The list is asked for the chosen provider, so Return in another provider's field has
            // nothing to reload.
            if (provider == m_provider) {
                startDetached(loadModels());
            }
        });
        auto *label = aiSettingsLabel("aiKeyLabel");
        // Replaces the name given above. These labels are not kept as members; restyle finds them
        // by this name, so the two places must agree.
        label->setObjectName(QStringLiteral("aiKeyLabel_") + aiProviderName(provider));
        label->setText(aiProviderDisplayName(provider));
        label->setBuddy(field);
        form->addSpacing(12);
        form->addWidget(label);
        form->addSpacing(4);
        form->addWidget(field);
        m_keys[providerIndex(provider)] = field;
    }
    form->addStretch(1);

    // These three calls need the finished widgets: restyle goes through m_keys and dereferences
    // each entry. The model box stays empty until the first show starts a load.
    showModels();
    retranslate();
    restyle();
}

int AiSettingsScreen::providerIndex(AiProvider provider)
{
    // The position in aiProviders() serves as the index of the provider box and of m_keys. m_keys
    // has three places and restyle uses them all, so the list must hold exactly three providers.
    // One that is not listed gives -1, on which keyField throws.
    return static_cast<int>(aiProviders().indexOf(provider));
}

QString AiSettingsScreen::modelEntryText(const AiModel &model)
{
    if (model.label == model.apiModelId) {
        return model.label;
    }
    return model.label + QStringLiteral("  (") + model.apiModelId + QLatin1Char(')');
}

void AiSettingsScreen::chooseProvider(AiProvider provider)
{
    // Done even when the provider stays the same, so that a call from code and the drop-down end
    // in the same state.
    m_providerBox->setCurrentIndex(providerIndex(provider));
    if (provider == m_provider) {
        return;
    }
    // m_provider has to change before loadModels runs, as the key, the request and the stored list
    // depend on it. The old selection and models go at once, so nothing of the former provider can
    // be picked or saved during the load.
    m_provider = provider;
    m_selected.reset();
    m_models.clear();
    showModels();
    startDetached(loadModels());
}

QString AiSettingsScreen::keyForList() const
{
    // A typed key counts before it is saved, so the user can try it by loading the list.
    const QString typed = keyField(m_provider)->text().trimmed();
    return typed.isEmpty() ? AiClient::apiKeyFor(m_provider) : typed;
}

QList<AiModel> AiSettingsScreen::storedModels() const
{
    // The built-in default stands in for an empty list before the filter by provider. The result
    // can therefore still be empty, when neither the list nor the default has a model of this
    // provider.
    const QList<AiModel> stored = aiModelList().isEmpty() ? QList<AiModel>{AiModel::builtInDefault()} : aiModelList();
    QList<AiModel> ofProvider;
    for (const AiModel &model : stored) {
        if (model.provider == m_provider) {
            ofProvider.append(model);
        }
    }
    return ofProvider;
}

QCoro::Task<> AiSettingsScreen::loadModels()
{
    const QPointer<AiSettingsScreen> self(this);
    // Loads can overlap, since a provider change or Return in a key field starts one while another
    // waits. If load 1 is waiting when load 2 begins, m_loadId is 2; the late answer of load 1 no
    // longer matches and is dropped.
    const int loadId = ++m_loadId;
    m_loading = true;
    m_liveListFailed = false;
    showModels();
    const AiProvider provider = m_provider;
    const QString key = keyForList();
    QList<AiModel> list;
    // Without a key there is no request; the empty list leads to the stored models and the note
    // below.
    if (!key.isEmpty()) {
        try {
            auto fetch = m_services.fetchModels(key, provider);
            list = co_await std::move(fetch);
        } catch (...) {
            // Uses locals and AppState only, because the screen may already be gone when the fetch
            // fails. The exception ends here, and a failed fetch goes on like an empty answer.
            AppState::instance().logger().error(QStringLiteral("AiSettingsScreen - loadModels: ")
                                                + aiWithoutKey(errorText(std::current_exception()), key));
            list.clear();
        }
    }
    // The screen may have closed, or another provider or another load may have come meanwhile.
    if (!self || m_loadId != loadId) {
        // m_loading is left alone on purpose: a newer load has set it and will clear it when it
        // ends.
        co_return;
    }
    bool failed = false;
    if (list.isEmpty()) {
        failed = true;
        list = storedModels();
    }
    std::optional<AiModel> selection;
    // No selection, or one of another provider, takes the first model. If the stored list is empty
    // too, the selection stays empty and the box shows nothing.
    if (!m_selected || m_selected->provider != m_provider) {
        if (!list.isEmpty()) {
            selection = list.first();
        }
    } else {
        for (const AiModel &model : std::as_const(list)) {
            // Compared by id, so a model whose label differs in the new list is still found. The
            // list's own copy becomes the selection, which the full comparison in showModels
            // needs.
            if (model.apiModelId == m_selected->apiModelId) {
                selection = model;
                break;
            }
        }
        // A selected model that the list lacks is kept at the top instead of being swapped
        // silently: with "x" selected, the list a, b becomes x, a, b.
        if (!selection) {
            list.prepend(*m_selected);
            selection = m_selected;
        }
    }
    m_models = list;
    m_selected = selection;
    m_loading = false;
    m_liveListFailed = failed;
    showModels();
}

void AiSettingsScreen::showModels()
{
    // Blocks a second click during a load; the other ways to start one stay open, which is why
    // loadModels counts its runs.
    m_refresh->setEnabled(!m_loading);
    m_modelBox->setVisible(!m_loading);
    m_note->setVisible(!m_loading && m_liveListFailed);
    m_loadingRow->setVisible(m_loading);
    m_modelBox->clear();
    // Stays -1 when nothing is selected or the selection is not in m_models, and
    // setCurrentIndex(-1) then leaves the box without a current entry. Without that call the box
    // would show its first entry as though it were chosen.
    int selectedIndex = -1;
    for (qsizetype i = 0; i < m_models.size(); ++i) {
        m_modelBox->addItem(modelEntryText(m_models.at(i)));
        if (m_selected && m_models.at(i) == *m_selected) {
            selectedIndex = int(i);
        }
    }
    m_modelBox->setCurrentIndex(selectedIndex);
}

QCoro::Task<> AiSettingsScreen::save()
{
    // A second save during the first is ignored. It would take the first one's unconfirmed values
    // for `previous` and could roll back to something that was not stored.
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<AiSettingsScreen> self(this);
    UserData &user = AppState::instance().user;
    const QString userId = user.id;
    const AiUserSettings previous = AiUserSettings::of(user);
    AiUserSettings chosen = previous;
    // While a new provider's list is loading there is no selection; the record then keeps its
    // former model choice and just the keys change.
    if (m_selected) {
        chosen.aiModelOverride = AiModel::choiceText(*m_selected);
    }
    chosen.anthropicKeyOverride = keyField(AiProvider::anthropic)->text().trimmed();
    chosen.openaiKeyOverride = keyField(AiProvider::openai)->text().trimmed();
    chosen.geminiKeyOverride = keyField(AiProvider::gemini)->text().trimmed();
    // In memory first: the next AI request uses the new choice, even before the save has answered.
    chosen.applyTo(user);
    // Copied after applyTo, so the record to store carries the new values along with the user's
    // other fields.
    const UserData record = user;
    auto saving = m_services.saveRecord(QPointer<QWidget>(this), record);
    const bool saved = co_await std::move(saving);
    if (!saved) {
        // The data access has logged the failure. The record in memory goes back to what is stored, unless
        // it has changed again meanwhile (another save, another sign-in).
        UserData &now = AppState::instance().user;
        // Going from key A to B, a failed save finds B in memory and restores A. If memory holds C
        // by then, or another user's record, it is left as it is.
        if (now.id == userId && AiUserSettings::of(now) == chosen) {
            previous.applyTo(now);
        }
    }
    // Tested after the rollback, since that concerns AppState and has to happen even when the
    // screen was closed during the save.
    if (!self) {
        co_return;
    }
    m_saving = false;
    const AppTexts &texts = AppState::instance().texts;
    if (!saved) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        // Nothing follows the dialog, so it does not matter whether the screen still exists when
        // the dialog closes.
        co_return;
    }
    // The notice is raised while the screen still belongs to its page; removing the page comes
    // last, and no member is used after it.
    SnackBar::hideCurrent(this);
    SnackBar::show(this, texts.aiSettingsSaved, kAiSavedNoticeTime);
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

void AiSettingsScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.aiModel);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_providerHeading->setText(texts.provider);
    m_modelHeading->setText(texts.model);
    m_refresh->setToolTip(texts.loadingModels);
    m_refresh->setAccessibleName(texts.model);
    m_note->setText(texts.modelListCouldNotLoaded);
    m_loadingText->setText(texts.loadingModels);
    m_keysHeading->setText(texts.ownApiKeyOptional);
    m_keysHint->setText(texts.leaveEmptyUseCentralKey);
    m_help->retranslate();
}

void AiSettingsScreen::restyle()
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    const QColor accent = aiSettingsAccent();
    m_save->setIcon(materialIcon(u"check_circle_outline", Qt::white, 30));
    // The radius of 24 is half the fixed size of 48, which makes the hover area a circle. The
    // refresh button does the same with 16 and its minimum of 32.
    m_save->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 60); }"
                       "QToolButton:focus { border: 2px solid white; }"));
    const QString large = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css());
    const QString smallBold = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css());
    const QString body = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css());
    m_providerHeading->setStyleSheet(large);
    m_modelHeading->setStyleSheet(large);
    m_keysHeading->setStyleSheet(large);
    m_keysHint->setStyleSheet(smallBold);
    m_loadingText->setStyleSheet(smallBold);
    // Amber, in a shade that stays readable on the theme's background.
    const QColor amber =
        swatches::amber().shade(AppState::instance().colors.brightness == Brightness::dark ? 300 : 800);
    m_note->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(TextStyle{amber, 12 * fontScale()}.css()));
    m_refresh->setIcon(mdiIcon(u"refresh", accent, 22));
    m_refresh->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 16px; padding: 0;"
                                            " background: transparent; }"
                                            "QToolButton:hover { background: %1; }"
                                            "QToolButton:disabled { background: transparent; }"
                                            "QToolButton:focus { border: 2px solid %2; }")
                                 .arg(cssRgba(withAlpha(text, 20)), cssRgba(withAlpha(text, 160))));
    const QString combo = QStringLiteral("QComboBox { %1 background: transparent; border: 1px solid %2;"
                                         " border-radius: 4px; padding: 8px 10px; min-height: 20px; }"
                                         "QComboBox:focus { border: 2px solid %3; }")
                              .arg(textStyleBody().css(), cssRgba(withAlpha(text, 102)), cssRgba(accent));
    m_providerBox->setStyleSheet(combo);
    m_modelBox->setStyleSheet(combo);
    const QString field = QStringLiteral("QLineEdit { %1 background: transparent; border: 1px solid %2;"
                                         " border-radius: 4px; padding: 10px 10px; lineedit-password-character: 8226; }"
                                         "QLineEdit:focus { border: 2px solid %3; }")
                              .arg(textStyleBody().css(), cssRgba(withAlpha(text, 102)), cssRgba(accent));
    for (QLineEdit *key : m_keys) {
        key->setStyleSheet(field);
    }
    for (const AiProvider provider : aiProviders()) {
        if (auto *label = findChild<QLabel *>(QStringLiteral("aiKeyLabel_") + aiProviderName(provider))) {
            label->setStyleSheet(body);
        }
    }
    update();
}

void AiSettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The styles carry colours and font sizes as fixed text, so they have to be built anew by
    // restyle when the theme or the scale changes.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
    // A widget can be shown many times, for example after being hidden; the flag keeps this
    // automatic load to the first time, so a later show does not replace the list.
    if (!m_firstShown) {
        m_firstShown = true;
        // After the first frame, as the list may take a while.
        const QPointer<AiSettingsScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                startDetached(self->loadModels());
            }
        });
    }
}

void AiSettingsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only the texts are renewed; the selection, the loaded models and typed keys stay as they
    // are.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
