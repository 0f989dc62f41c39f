#include "messaging/chat/chat_conversation_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "backend/database_backend_supabase.h"
#include "cruises/crew_data.h"
#include "cruises/pdf_image_service.h"
#include "messaging/chat/chat_message_list.h"
#include "messaging/chat_conversations.h"
#include "messaging/support_data.h"
#include "messaging/support_records.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "platform/supabase/storage_client.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmar
{
namespace
{

const QString kClass = QStringLiteral("ChatConversationScreen - ");
constexpr int kTitleIconSize = 30;
constexpr int kRowIconSize = 28;
constexpr int kInputLines = 4;
constexpr int kInputPaddingX = 14;
constexpr int kInputPaddingY = 10;

Logger &chatLog()
{
    return AppState::instance().logger();
}

QToolButton *titleButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kTitleIconSize, kTitleIconSize));
    return button;
}

// An icon button of the input row; amber while hovered or pressed.
QToolButton *rowButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kRowIconSize, kRowIconSize));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; padding: 6px; background: "
                                         "transparent; } QToolButton:hover { background: rgba(255, 193, 7, 70); } "
                                         "QToolButton:pressed { background: rgba(255, 193, 7, 140); }"));
    return button;
}

// The bytes of a bubble's picture: a cruise picture, or an attachment that is a picture.
QCoro::Task<std::optional<QByteArray>>
loadBubblePicture(std::function<QCoro::Task<QByteArray>(QString)> picture, ChatAttachmentStorage storage, QString key)
{
    const QString attachmentPrefix = chatAttachmentKey(QString());
    if (key.startsWith(attachmentPrefix)) {
        const QString attachment = key.mid(attachmentPrefix.size());
        auto loading = ChatAttachmentService::load(std::move(storage), attachment);
        co_return co_await std::move(loading);
    }
    const QString path = key.mid(chatPictureKey(QString()).size());
    try {
        auto loading = picture(path);
        co_return co_await std::move(loading);
    } catch (...) {
        // The broken-picture mark tells the user.
        chatLog().warning(kClass + QStringLiteral("picture ") + path + QStringLiteral(": ")
                          + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

} // namespace

ChatConversationServices ChatConversationServices::defaults()
{
    ChatConversationServices services;
    services.load = [](QString conversationId) {
        return ChatMessage::chatMessagesLoad(std::move(conversationId));
    };
    services.send = [](ChatMessage message) {
        return ChatMessage::chatMessageSend(std::move(message));
    };
    services.stream = [] {
        return DatabaseBackendSupabase::instance().dataChatStream();
    };
    services.deleteChatNotifications = [](QString conversationId) {
        return DatabaseBackendSupabase::instance().notificationsChatDeleteForConversation(std::move(conversationId));
    };
    services.isSupporter = [] {
        return SupportData::cachedIsSupporter();
    };
    services.edit = [](QString messageId, QString text) {
        return ChatMessage::chatMessageEdit(std::move(messageId), std::move(text));
    };
    services.remove = [](QString messageId) {
        return ChatMessage::chatMessageDelete(std::move(messageId));
    };
    services.clear = [](QPointer<QWidget> context, QString conversationId, std::optional<QDateTime> before) {
        return ChatMessage::chatConversationClear(std::move(context), std::move(conversationId), before);
    };
    services.grant = [](QPointer<QWidget> context, QString cruiseId, int hours, QString supportUserId) {
        return SupportAccessGrant::supportAccessGrant(
            std::move(context), std::move(cruiseId), hours, std::move(supportUserId));
    };
    services.attachments = ChatAttachmentStorage::defaults();
    services.picture = [](QString path) -> QCoro::Task<QByteArray> {
        const QString bucket = kChatPicturesBucket;
        auto fetch = [path, bucket]() -> QCoro::Task<QByteArray> {
            const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(bucket);
            auto download = files.download(path);
            co_return co_await std::move(download);
        };
        const QString cacheKey = storagePublicImage(path, bucket).cacheKey;
        auto cached = ImageCacheManager::instance().getBytes(cacheKey, fetch);
        co_return co_await std::move(cached);
    };
    services.uploadPictures = [](QPointer<QWidget> context, QString cruiseId) {
        return PdfImageService::pickAndUploadMultipleImages(
            std::move(context), cruiseId, cruiseId, kChatPicturesBucket);
    };
    services.savePictures = [](QPointer<QWidget> context, QList<PicturesData> pictures, QString cruiseId) {
        return PicturesData::picturesDataSaveAndChange(std::move(context), std::move(pictures), std::move(cruiseId));
    };
    services.removePictures = [](QStringList paths) -> QCoro::Task<> {
        const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(kChatPicturesBucket);
        auto removing = files.remove(paths);
        (void)co_await std::move(removing);
    };
    services.galleryPictures = [](QPointer<QWidget> context, QString cruiseId) {
        return PicturesData::picturesDataLoadChecked(std::move(context), std::move(cruiseId));
    };
    return services;
}

ChatConversationJoins ChatConversationJoins::defaults()
{
    ChatConversationJoins joins;
    joins.grantSupportAccess = [](ChatConversationScreen *screen) {
        return screen->grantSupportAccess();
    };
    joins.chooseClearing = [](ChatConversationScreen *screen) {
        return screen->chooseClearing();
    };
    joins.choosePicture = [](ChatConversationScreen *screen) {
        return screen->choosePicture();
    };
    joins.attachFile = [](ChatConversationScreen *screen) {
        return screen->attachFile();
    };
    return joins;
}

ChatConversationJoins &chatConversationJoins()
{
    static ChatConversationJoins joins = ChatConversationJoins::defaults();
    return joins;
}

namespace
{

ChatConversationServices withDefaults(ChatConversationServices services)
{
    const ChatConversationServices defaults = ChatConversationServices::defaults();
    if (!services.load) {
        services.load = defaults.load;
    }
    if (!services.send) {
        services.send = defaults.send;
    }
    if (!services.stream) {
        services.stream = defaults.stream;
    }
    if (!services.deleteChatNotifications) {
        services.deleteChatNotifications = defaults.deleteChatNotifications;
    }
    if (!services.isSupporter) {
        services.isSupporter = defaults.isSupporter;
    }
    if (!services.edit) {
        services.edit = defaults.edit;
    }
    if (!services.remove) {
        services.remove = defaults.remove;
    }
    if (!services.clear) {
        services.clear = defaults.clear;
    }
    if (!services.grant) {
        services.grant = defaults.grant;
    }
    services.attachments = services.attachments.withDefaults();
    if (!services.picture) {
        services.picture = defaults.picture;
    }
    if (!services.uploadPictures) {
        services.uploadPictures = defaults.uploadPictures;
    }
    if (!services.savePictures) {
        services.savePictures = defaults.savePictures;
    }
    if (!services.removePictures) {
        services.removePictures = defaults.removePictures;
    }
    if (!services.galleryPictures) {
        services.galleryPictures = defaults.galleryPictures;
    }
    return services;
}

} // namespace

ChatConversationScreen::ChatConversationScreen(ChatConversationRequest request,
                                               ChatConversationServices services,
                                               QWidget *parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_services(withDefaults(std::move(services)))
    , m_appBar(new AppBar())
    , m_title(new QLabel())
    , m_help(new HelpButton(HelpTopic::chat))
    , m_area(new QStackedWidget())
    , m_progress(new QProgressBar())
    , m_emptyText(new QLabel())
    , m_failure(new QWidget())
    , m_failureText(new QLabel())
    , m_reloadButton(new QPushButton())
    , m_model(new ChatMessageListModel(this))
    , m_list(new ChatMessageListView())
    , m_input(new QPlainTextEdit())
    , m_sendButton(rowButton(QStringLiteral("chatSendButton")))
{
    setObjectName(QStringLiteral("chatConversationScreen"));
    const bool support = isSupportConversation(m_request.conversationId);

    // Title bar.
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setText(m_request.title);
    m_appBar->setTitleWidget(m_title);
    m_appBar->setBackVisible(true);
    QList<QWidget *> actions;
    // Each button stands only where its flow is joined.
    const ChatConversationJoins &joins = chatConversationJoins();
    if (support && !m_services.isSupporter() && !m_request.peerUserId.isEmpty() && joins.grantSupportAccess) {
        m_grantButton = titleButton(QStringLiteral("chatGrantAccessButton"));
        connect(m_grantButton, &QToolButton::clicked, this, [this] {
            startJoined(chatConversationJoins().grantSupportAccess);
        });
        actions.append(m_grantButton);
    }
    const bool mayClear =
        m_request.scope == ChatScope::direct || (m_request.cruise && isCurrentUserCreator(m_request.cruise->crew));
    if (mayClear && joins.chooseClearing) {
        m_clearButton = titleButton(QStringLiteral("chatClearHistoryButton"));
        connect(m_clearButton, &QToolButton::clicked, this, [this] {
            startJoined(chatConversationJoins().chooseClearing);
        });
        actions.append(m_clearButton);
    }
    actions.append(m_help);
    m_appBar->setActions(actions);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    auto *body = new QVBoxLayout(background);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // Message area: progress, the list, the text for no messages, or the failed load.
    m_progress->setObjectName(QStringLiteral("chatProgress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(160, 6);
    auto *progressPage = new QWidget();
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_area->addWidget(progressPage);

    m_list->setObjectName(QStringLiteral("chatMessageList"));
    m_list->setModel(m_model);
    m_list->setPictureLoader([picture = m_services.picture, storage = m_services.attachments](QString key) {
        return loadBubblePicture(picture, storage, std::move(key));
    });
    connect(m_list, &ChatMessageListView::pictureTapped, this, [this](const QString &id) {
        startDetached(showPicture(id));
    });
    connect(m_list, &ChatMessageListView::attachmentTapped, this, [this](const QString &id) {
        startDetached(openAttachment(id));
    });
    connect(m_list, &ChatMessageListView::longPressed, this, [this](const QString &id) {
        startDetached(showMessageActions(id));
    });
    m_area->addWidget(m_list);

    m_emptyText->setObjectName(QStringLiteral("chatEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_area->addWidget(m_emptyText);

    m_failure->setObjectName(QStringLiteral("chatLoadFailed"));
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->addStretch(1);
    m_failureText->setObjectName(QStringLiteral("chatLoadFailedText"));
    m_failureText->setAlignment(Qt::AlignCenter);
    m_failureText->setWordWrap(true);
    failureLayout->addWidget(m_failureText);
    m_reloadButton->setObjectName(QStringLiteral("chatReloadButton"));
    failureLayout->addWidget(m_reloadButton, 0, Qt::AlignHCenter);
    failureLayout->addStretch(1);
    connect(m_reloadButton, &QPushButton::clicked, this, [this] {
        startDetached(load());
    });
    m_area->addWidget(m_failure);
    body->addWidget(m_area, 1);

    // Input row.
    auto *row = new QHBoxLayout();
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    if (m_request.cruise && joins.choosePicture) {
        m_pictureButton = rowButton(QStringLiteral("chatPictureButton"));
        connect(m_pictureButton, &QToolButton::clicked, this, [this] {
            startJoined(chatConversationJoins().choosePicture);
        });
        row->addWidget(m_pictureButton, 0, Qt::AlignVCenter);
    }
    if (support && joins.attachFile) {
        m_fileButton = rowButton(QStringLiteral("chatFileButton"));
        connect(m_fileButton, &QToolButton::clicked, this, [this] {
            startJoined(chatConversationJoins().attachFile);
        });
        row->addWidget(m_fileButton, 0, Qt::AlignVCenter);
    }
    m_input->setObjectName(QStringLiteral("chatInput"));
    m_input->setFrameShape(QFrame::NoFrame);
    m_input->setTabChangesFocus(true);
    m_input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->installEventFilter(this);
    connect(m_input->document(), &QTextDocument::contentsChanged, this, &ChatConversationScreen::fitInput);
    row->addWidget(m_input, 1, Qt::AlignVCenter);
    row->addSpacing(6);
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        startDetached(_send());
    });
    row->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    body->addLayout(row);

    retranslate();
    restyle();
    setPhase(Phase::loading);

    // Opening: this conversation is the one on screen and is read.
    AppState::instance().activeChatConversationId = m_request.conversationId;
    markConversationRead(m_request.conversationId);
    startDetached(m_services.deleteChatNotifications(m_request.conversationId));
    startDetached(open());
}

ChatConversationScreen::~ChatConversationScreen()
{
    m_subscription.cancel();
    AppState &state = AppState::instance();
    if (state.activeChatConversationId == m_request.conversationId) {
        state.activeChatConversationId.clear();
    }
}

QList<ChatMessage> ChatConversationScreen::messages() const
{
    return m_model->messages();
}

QCoro::Task<> ChatConversationScreen::open()
{
    QPointer<ChatConversationScreen> self(this);
    // Listening starts before the load: what arrives while it runs waits for it (see onRecord).
    BroadcastStream<ChatMessage> stream;
    try {
        auto subscribe = m_services.stream();
        stream = co_await std::move(subscribe);
    } catch (...) {
        // The data access has logged why; the screen works without live updates.
        if (self) {
            chatLog().warning(kClass + QStringLiteral("open: no live updates: ") + errorText(std::current_exception()));
        }
    }
    if (!self) {
        co_return;
    }
    m_subscription = stream.listen(this, [this](const ChatMessage &record) {
        onRecord(record);
    });
    co_await load();
}

QCoro::Task<> ChatConversationScreen::load()
{
    QPointer<ChatConversationScreen> self(this);
    setPhase(Phase::loading);
    std::optional<QList<ChatMessage>> loaded;
    try {
        auto read = m_services.load(m_request.conversationId);
        loaded = co_await std::move(read);
    } catch (...) {
        loaded.reset();
        chatLog().error(kClass + QStringLiteral("load: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (!loaded) {
        // Not an empty conversation: the user is told, and may load again.
        setPhase(Phase::failed);
        co_return;
    }
    // Messages sent from here during the load stay after the loaded ones.
    QList<ChatMessage> fresh;
    fresh.reserve(loaded->size());
    for (ChatMessage &message : *loaded) {
        if (!m_messageIds.contains(message.id)) {
            m_messageIds.insert(message.id);
            fresh.append(std::move(message));
        }
    }
    m_model->prepend(fresh);
    const QList<ChatMessage> waiting = std::exchange(m_waiting, {});
    setPhase(Phase::loaded);
    for (const ChatMessage &record : waiting) {
        apply(record);
    }
    m_list->scrollToEnd();
}

void ChatConversationScreen::onRecord(const ChatMessage &record)
{
    if (record.conversationId != m_request.conversationId) {
        return;
    }
    if (m_phase != Phase::loaded) {
        m_waiting.append(record);
        return;
    }
    apply(record);
}

void ChatConversationScreen::apply(const ChatMessage &record)
{
    if (record.isUpdate) {
        // Replaced where it stands; an update of a message not in the list is dropped.
        (void)m_model->replace(record);
        return;
    }
    if (m_messageIds.contains(record.id)) {
        return;
    }
    m_messageIds.insert(record.id);
    m_model->append(record);
    setPhase(m_phase);
    m_list->scrollToEnd();
}

QCoro::Task<> ChatConversationScreen::_send()
{
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty()) {
        co_return;
    }
    QPointer<ChatConversationScreen> self(this);
    const ChatMessage message = outgoing(text);
    clearTextField(m_input);
    showOutgoing(message);
    bool failed = false;
    try {
        auto send = m_services.send(message);
        co_await std::move(send);
    } catch (...) {
        failed = true;
        chatLog().error(kClass + QStringLiteral("_send: ") + errorText(std::current_exception()));
    }
    if (!failed || !self) {
        co_return;
    }
    takeBack(message.id);
    // What the user typed since stays after the text that returns.
    const QString typed = m_input->toPlainText();
    m_input->setPlainText(typed.isEmpty() ? text : text + QLatin1Char('\n') + typed);
    m_input->moveCursor(QTextCursor::End);
    co_await tellNotSent();
}

ChatMessage ChatConversationScreen::outgoing(const QString &text) const
{
    const AppState &state = AppState::instance();
    return ChatMessage::create(m_request.conversationId,
                               m_request.cruise ? m_request.cruise->id : QStringLiteral("support"),
                               m_request.peerUserId,
                               m_request.scope,
                               state.user.id,
                               state.user.name,
                               text,
                               QDateTime::currentDateTime());
}

void ChatConversationScreen::showOutgoing(const ChatMessage &message)
{
    if (m_messageIds.contains(message.id)) {
        return;
    }
    m_messageIds.insert(message.id);
    m_model->append(message);
    setPhase(m_phase);
    m_list->scrollToEnd();
}

void ChatConversationScreen::takeBack(const QString &messageId)
{
    m_model->remove(messageId);
    m_messageIds.remove(messageId);
    setPhase(m_phase);
}

std::optional<ChatMessage> ChatConversationScreen::listed(const QString &messageId) const
{
    const int at = m_model->rowOf(messageId);
    if (at < 0) {
        return std::nullopt;
    }
    return m_model->message(at);
}

QCoro::Task<> ChatConversationScreen::tellNotSent()
{
    const AppTexts &texts = AppState::instance().texts;
    auto notice = showInfoDialog(this, texts.messageCouldNotSentTry, texts.unfortunatelyErrorOccurred);
    co_await std::move(notice);
}

void ChatConversationScreen::setPhase(Phase phase)
{
    m_phase = phase;
    switch (phase) {
    case Phase::loading:
        m_area->setCurrentIndex(0);
        break;
    case Phase::failed:
        m_area->setCurrentWidget(m_failure);
        break;
    case Phase::loaded:
        if (m_model->rowCount() > 0) {
            m_area->setCurrentWidget(m_list);
        } else {
            m_area->setCurrentWidget(m_emptyText);
        }
        break;
    }
}

bool ChatConversationScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers().testFlag(Qt::ShiftModifier)) {
                m_input->textCursor().insertText(QStringLiteral("\n"));
            } else {
                startDetached(_send());
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// One to four lines high; longer texts scroll.
void ChatConversationScreen::fitInput()
{
    const QFontMetrics metrics(m_input->font());
    const auto lines = static_cast<int>(m_input->document()->documentLayout()->documentSize().height());
    const int shown = std::clamp(lines, 1, kInputLines);
    const int margins = static_cast<int>(m_input->document()->documentMargin() * 2);
    m_input->setFixedHeight(shown * metrics.lineSpacing() + margins + 2 * kInputPaddingY + 4);
    m_input->setVerticalScrollBarPolicy(lines > kInputLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void ChatConversationScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_input->setPlaceholderText(texts.writeAMessage);
    m_emptyText->setText(texts.noMessagesYet);
    m_failureText->setText(texts.dataNotLoadedCheckConnection);
    m_reloadButton->setText(texts.reload);
    if (m_grantButton != nullptr) {
        m_grantButton->setToolTip(texts.grantSupportAccessCruise);
        m_grantButton->setAccessibleName(texts.grantSupportAccessCruise);
    }
    if (m_clearButton != nullptr) {
        m_clearButton->setToolTip(texts.deleteChatHistory);
        m_clearButton->setAccessibleName(texts.deleteChatHistory);
    }
    if (m_fileButton != nullptr) {
        m_fileButton->setToolTip(texts.attachFile);
        m_fileButton->setAccessibleName(texts.attachFile);
    }
    if (m_pictureButton != nullptr) {
        m_pictureButton->setAccessibleName(texts.image);
    }
    m_sendButton->setAccessibleName(texts.message);
    m_help->retranslate();
}

void ChatConversationScreen::restyle()
{
    const QColor text = themeTextColor();
    const QColor white(Qt::white);
    m_appBar->restyle();
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    if (m_grantButton != nullptr) {
        m_grantButton->setIcon(mdiIcon(u"shieldAccount", white, kTitleIconSize));
    }
    if (m_clearButton != nullptr) {
        m_clearButton->setIcon(materialIcon(u"delete_sweep", white, kTitleIconSize));
    }
    if (m_pictureButton != nullptr) {
        m_pictureButton->setIcon(materialIcon(u"add_a_photo", text, kRowIconSize));
    }
    if (m_fileButton != nullptr) {
        m_fileButton->setIcon(materialIcon(u"attach_file", text, kRowIconSize));
    }
    m_sendButton->setIcon(materialIcon(u"send", text, kRowIconSize));

    const TextStyle large = textStyleLarge();
    m_emptyText->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(large.css()));
    m_failureText->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));

    const QColor field = darkenColor(themeSurfaceColor(), 0.12);
    m_input->setFont(TextStyle{text, 13 * fontScale()}.font());
    m_input->setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput { background: %1; color: %2; border: none; "
                                          "border-radius: 24px; padding: %3px %4px; }")
                               .arg(cssRgba(field), cssRgba(text))
                               .arg(kInputPaddingY)
                               .arg(kInputPaddingX));
    QPalette palette = m_input->palette();
    palette.setColor(QPalette::PlaceholderText, withAlpha(text, 128));
    palette.setColor(QPalette::Text, text);
    m_input->setPalette(palette);
    fitInput();
    m_list->remeasure();
}

void ChatConversationScreen::startJoined(const std::function<QCoro::Task<>(ChatConversationScreen *)> &flow)
{
    if (flow) {
        startDetached(flow(this));
    }
}

void ChatConversationScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        m_list->remeasure();
    }
}

void ChatConversationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        retranslate();
        restyle();
    });
}

QCoro::Task<> openChatConversation(QWidget *context, ChatConversationRequest request)
{
    auto *page = new LoaderOverlayHost(new ChatConversationScreen(std::move(request)));
    page->setObjectName(QStringLiteral("chatConversationPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
