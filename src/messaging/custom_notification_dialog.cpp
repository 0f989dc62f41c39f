#include "messaging/custom_notification_dialog.h"

#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/link_text.h"
#include "app/widgets/wrap_layout.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "messaging/chat_conversations.h"
#include "messaging/support_data.h"
#include "messaging/support_records.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "utils/color_utils.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kIconSize = 30;
constexpr int kPictureSize = 40;
const QColor kAmber(0xFFFFC107);
const QColor kGreen(0xFF4CAF50);

Logger &log()
{
    return AppState::instance().logger();
}

// The sender's picture from its Base64 text, clipped to a circle; null when it does not decode.
QPixmap roundPicture(const QString &base64, int size)
{
    const QImage image = QImage::fromData(QByteArray::fromBase64(base64.toLatin1()));
    if (image.isNull()) {
        return {};
    }
    const QImage square = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap round(size, size);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, size, size);
    painter.setClipPath(circle);
    painter.drawImage(QPoint((size - square.width()) / 2, (size - square.height()) / 2), square);
    return round;
}

QToolButton *cardIconButton(const QString &icon, const QColor &color, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(materialIcon(icon, color, kIconSize));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; }"
                                         "QToolButton:hover, QToolButton:focus { background: %1; border-radius: 6px; }")
                              .arg(cssRgba(withAlpha(AppState::instance().colors.text, 20))));
    return button;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: none; }").arg(AppState::instance().colors.border.name()));
    return line;
}

EmphasisText *headerLine(const QString &text, bool read, QWidget *parent)
{
    auto *line = new EmphasisText(text, read, textStyleTitle(), unreadHeaderStyle(), parent);
    return line;
}

// The outcomes of a payment confirmation that the user is told of.
enum class PaymentOutcome { confirmed, gone, closed, failed };

} // namespace

TextStyle unreadHeaderStyle()
{
    TextStyle style = textStyleTitle();
    style.color = kAmber;
    style.italic = true;
    return style;
}

TextStyle unreadBodyStyle()
{
    TextStyle style = textStyleBody();
    style.italic = true;
    return style;
}

QList<AccessAnswerOption> accessAnswerOptions()
{
    const AppTexts &texts = AppState::instance().texts;
    return {
        {texts.grant24h, true, 24, QStringLiteral("check_circle")},
        {texts.grant7Days, true, 168, QStringLiteral("check_circle")},
        {texts.deny, false, 0, QStringLiteral("cancel")},
    };
}

NotificationDialogServices NotificationDialogServices::defaults()
{
    NotificationDialogServices services;
    services.loadNotifications = [](DataAccessCall call) {
        return NotificationData::notificationGetAllForUser(std::move(call));
    };
    services.setRead = [](QPointer<QWidget> context, QString id, bool read) {
        return NotificationData::setReadWithId(std::move(context), std::move(id), read);
    };
    services.deleteNotification = [](QPointer<QWidget> context, QString id) {
        return NotificationData::deleteWithId(std::move(context), std::move(id));
    };
    services.loadPendingPayment = [](QString id) {
        return DatabaseBackendSupabase::instance().shipsCashPendingPaymentLoadWithId(std::move(id));
    };
    services.confirmPendingPayment = [](ShipsCashPendingPayment payment) {
        return ShipsCashPendingPayment::shipsCashPendingPaymentConfirm(std::move(payment));
    };
    services.answerAccessRequest = [](QPointer<QWidget> context, QString grantId, bool granted, int hours) {
        return SupportAccessGrant::supportAccessRespond(std::move(context), std::move(grantId), granted, hours);
    };
    services.cachedIsSupporter = &SupportData::cachedIsSupporter;
    services.saveNotification = [](QPointer<QWidget> context, NotificationData notification) {
        return NotificationData::notificationSave(std::move(context), std::move(notification));
    };
    return services;
}

NotificationDialogServices &notificationDialogServices()
{
    static NotificationDialogServices services = NotificationDialogServices::defaults();
    return services;
}

// ---- The card

NotificationCard::NotificationCard(const NotificationData &notification, QWidget *parent)
    : QFrame(parent)
    , m_id(notification.id)
{
    const AppColors &colors = AppState::instance().colors;
    const AppTexts &texts = AppState::instance().texts;
    const bool read = notification.read;
    setObjectName(QStringLiteral("notificationCard"));
    setStyleSheet(
        QStringLiteral("QFrame#notificationCard { background: %1; border-radius: 8px; }").arg(colors.surface.name()));
    // Elevation 5.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3.5);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(2);

    auto *headRow = new QHBoxLayout();
    headRow->setSpacing(0);
    if (!notification.sharedUserImageUint8ListString.isEmpty()) {
        m_picture = new QLabel(this);
        m_picture->setObjectName(QStringLiteral("senderPicture"));
        m_picture->setFixedSize(kPictureSize, kPictureSize);
        m_picture->setPixmap(roundPicture(notification.sharedUserImageUint8ListString, kPictureSize));
        headRow->addWidget(m_picture, 0, Qt::AlignVCenter);
        headRow->addSpacing(10);
    }
    m_title = headerLine(notification.displayTitle(), read, this);
    headRow->addWidget(m_title, 1);
    layout->addLayout(headRow);
    m_sender = headerLine(notification.sharedUserName, read, this);
    layout->addWidget(m_sender);
    m_date = headerLine(notification.notificationDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), read, this);
    layout->addWidget(m_date);

    auto *markRow = new QHBoxLayout();
    markRow->setSpacing(4);
    m_readToggle = cardIconButton(
        read ? QStringLiteral("mark_email_unread") : QStringLiteral("mark_email_read"), colors.text, QString(), this);
    m_readToggle->setObjectName(QStringLiteral("readToggle"));
    m_delete = cardIconButton(QStringLiteral("delete_forever"), colors.text, texts.deleteMessaging, this);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    markRow->addWidget(m_readToggle);
    markRow->addWidget(m_delete);
    markRow->addStretch(1);
    layout->addLayout(markRow);
    connect(m_readToggle, &QToolButton::clicked, this, [this] {
        Q_EMIT readToggled(m_id);
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        Q_EMIT deleteRequested(m_id);
    });

    const auto addBody = [this, layout, read](const QString &text) {
        m_body = new EmphasisText(text, read, textStyleBody(), unreadBodyStyle(), this);
        layout->addWidget(m_body);
    };
    const auto addAction = [this, layout](const QString &icon, const QColor &color, const QString &toolTip) {
        layout->addWidget(divider(this));
        m_action = cardIconButton(icon, color, toolTip, this);
        m_action->setObjectName(QStringLiteral("notificationAction"));
        layout->addWidget(m_action, 0, Qt::AlignLeft);
        connect(m_action, &QToolButton::clicked, this, [this] {
            Q_EMIT actionRequested(m_id);
        });
    };

    switch (notification.notificationClass) {
    case NotificationClass::recipeChange:
    case NotificationClass::supportBroadcast:
    case NotificationClass::supportAccessResponse:
    case NotificationClass::crewAdded:
    case NotificationClass::crewInvitationAccepted:
        addBody(notification.displayText());
        break;
    case NotificationClass::chatMessage:
        addBody(notification.displayText());
        addAction(QStringLiteral("forum"), colors.text, texts.chat);
        break;
    case NotificationClass::shipsCashPaymentConfirm:
        addBody(notification.displayText());
        addAction(QStringLiteral("check_circle"), kGreen, texts.confirmPayment);
        break;
    case NotificationClass::supportAccessRequest: {
        addBody(notification.displayText());
        layout->addWidget(divider(this));
        auto *answers = new QWidget(this);
        auto *answersRow = new WrapLayout(answers, 8);
        answersRow->setContentsMargins(0, 4, 0, 0);
        const QList<AccessAnswerOption> options = accessAnswerOptions();
        for (int index = 0; index < options.size(); ++index) {
            const AccessAnswerOption &option = options.at(index);
            auto *button = new QPushButton(
                materialIcon(option.icon, option.granted ? kGreen : colors.text, 20), option.label, answers);
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; "
                                                 "font-size: %2px; background: transparent; }"
                                                 "QPushButton:hover, QPushButton:focus { background: %3; "
                                                 "border-radius: 6px; }")
                                      .arg(colors.text.name())
                                      .arg(textStyleBody().size, 0, 'f', 1)
                                      .arg(cssRgba(withAlpha(colors.text, 20))));
            answersRow->addWidget(button);
            m_answers.append(button);
            connect(button, &QPushButton::clicked, this, [this, index] {
                Q_EMIT answerRequested(m_id, index);
            });
        }
        layout->addWidget(answers);
        break;
    }
    case NotificationClass::textMessage:
        addBody(notification.messageText);
        addAction(QStringLiteral("reply"), colors.text, texts.sendATextMessage);
        break;
    case NotificationClass::audioMessage:
    case NotificationClass::pictureMessage:
    case NotificationClass::shoppingListChange:
    case NotificationClass::unknown:
        break;
    }
}

// ---- The dialog

CustomNotificationDialog::CustomNotificationDialog(QWidget *context, const QString &title)
    : AppDialog(context)
    , m_context(context)
    , m_list(new QWidget())
    , m_listLayout(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("customNotificationDialog"));
    auto *head = new QWidget();
    auto *headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 4);
    headLayout->setSpacing(6);
    auto *titleLabel = new QLabel(title, head);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(dialogTitleStyle().css()));
    headLayout->addWidget(titleLabel);
    headLayout->addWidget(divider(head));
    setTitleWidget(head);
    setAccessibleName(title);

    m_list->setObjectName(QStringLiteral("notificationList"));
    m_listLayout->setContentsMargins(6, 6, 6, 6);
    m_listLayout->setSpacing(10);
    setContent(m_list, ContentHeight::fixed);
    // As high as the window lets it be.
    setContentHeight(100000);
    QToolButton *close = addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, this, [this] {
        closeWith(QVariant());
    });
    rebuildCards();
}

QCoro::Task<> CustomNotificationDialog::showFor(QWidget *context, QString title)
{
    auto *dialog = new CustomNotificationDialog(context, title);
    auto shown = openDialog(dialog);
    co_await std::move(shown);
}

QList<NotificationCard *> CustomNotificationDialog::cards() const
{
    QList<NotificationCard *> shown;
    for (const QPointer<NotificationCard> &card : m_cards) {
        if (card) {
            shown << card;
        }
    }
    return shown;
}

NotificationCard *CustomNotificationDialog::cardFor(const QString &notificationId) const
{
    for (NotificationCard *card : cards()) {
        if (card->notificationId() == notificationId) {
            return card;
        }
    }
    return nullptr;
}

void CustomNotificationDialog::rebuildCards()
{
    // The old cards go first; one of them may be running the action that rebuilds.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item;
    }
    for (const QPointer<NotificationCard> &card : std::as_const(m_cards)) {
        if (card) {
            card->hide();
            card->deleteLater();
        }
    }
    m_cards.clear();
    for (const NotificationData &notification : std::as_const(notificationList())) {
        auto *card = new NotificationCard(notification, m_list);
        connect(card, &NotificationCard::readToggled, this, &CustomNotificationDialog::toggleRead);
        connect(card, &NotificationCard::deleteRequested, this, [this](const QString &id) {
            startDetached(deleteNotification(id));
        });
        connect(card,
                &NotificationCard::actionRequested,
                this,
                [this, kind = notification.notificationClass](const QString &id) {
                    switch (kind) {
                    case NotificationClass::chatMessage:
                        startDetached(openConversation(id));
                        break;
                    case NotificationClass::shipsCashPaymentConfirm:
                        startDetached(pendingPaymentConfirm(id));
                        break;
                    case NotificationClass::textMessage:
                        startDetached(replyWithText(id));
                        break;
                    default:
                        break;
                    }
                });
        connect(card, &NotificationCard::answerRequested, this, [this](const QString &id, int option) {
            startDetached(answerAccessRequest(id, option));
        });
        m_listLayout->addWidget(card);
        m_cards << card;
    }
    m_listLayout->addStretch(1);
}

void CustomNotificationDialog::refresh()
{
    AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
    rebuildCards();
}

void CustomNotificationDialog::toggleRead(const QString &notificationId)
{
    QList<NotificationData> &list = notificationList();
    const auto found = std::find_if(list.cbegin(), list.cend(), [&notificationId](const NotificationData &entry) {
        return entry.id == notificationId;
    });
    if (found == list.cend()) {
        return;
    }
    const bool read = !found->read;
    startDetached(notificationDialogServices().setRead(m_context, notificationId, read));
    for (NotificationData &entry : list) {
        if (entry.id == notificationId) {
            entry.read = read;
        }
    }
    refresh();
}

QCoro::Task<> CustomNotificationDialog::deleteNotification(QString notificationId)
{
    QPointer<CustomNotificationDialog> self(this);
    const QPointer<QWidget> context = m_context;
    NotificationDialogServices &services = notificationDialogServices();
    auto remove = services.deleteNotification(context, notificationId);
    co_await std::move(remove);
    auto reload = services.loadNotifications(DataAccessCall{context, true});
    co_await std::move(reload);
    AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
    if (self) {
        self->refresh();
    }
}

QCoro::Task<> CustomNotificationDialog::openConversation(QString notificationId)
{
    const auto found = std::find_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    if (found == notificationList().cend()) {
        co_return;
    }
    const NotificationData notification = *found;
    const QString conversationId = notification.sharedDataId;
    const bool support = isSupportConversation(conversationId);
    std::optional<CruisesData> cruise;
    if (!support) {
        const QString cruiseId = conversationScope(conversationId);
        for (const CruisesData &candidate : std::as_const(globalCruiseList())) {
            if (candidate.id == cruiseId) {
                cruise = candidate;
                break;
            }
        }
    }

    QPointer<CustomNotificationDialog> self(this);
    const QPointer<QWidget> context = m_context;
    auto remove = notificationDialogServices().deleteNotification(context, notificationId);
    co_await std::move(remove);
    AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
    if (!support && !cruise) {
        if (self) {
            self->refresh();
        }
        co_return;
    }

    const AppTexts &texts = AppState::instance().texts;
    ChatConversationRequest request;
    request.cruise = cruise;
    request.conversationId = conversationId;
    request.scope = conversationId.startsWith(QLatin1String("direct:")) ? ChatScope::direct : ChatScope::group;
    if (support) {
        request.title = notificationDialogServices().cachedIsSupporter() ? notification.sharedUserName : texts.support;
    } else {
        request.title = request.scope == ChatScope::group ? texts.crewChat : notification.sharedUserName;
    }
    request.peerUserId = request.scope == ChatScope::direct ? notification.sharedUserId : QString();
    if (self) {
        self->closeWith(QVariant());
    }
    if (context && homeJoins().openChatConversation) {
        auto open = homeJoins().openChatConversation(context, std::move(request));
        co_await std::move(open);
    }
}

QCoro::Task<> CustomNotificationDialog::pendingPaymentConfirm(QString notificationId)
{
    const auto found = std::find_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    if (found == notificationList().cend()) {
        co_return;
    }
    const QString paymentId = found->sharedDataId;
    QPointer<CustomNotificationDialog> self(this);
    const QPointer<QWidget> context = m_context;
    NotificationDialogServices &services = notificationDialogServices();

    PaymentOutcome outcome = PaymentOutcome::failed;
    std::exception_ptr failure;
    try {
        auto load = services.loadPendingPayment(paymentId);
        const std::optional<ShipsCashPendingPayment> payment = co_await std::move(load);
        if (!payment) {
            outcome = PaymentOutcome::gone;
        } else {
            auto confirm = services.confirmPendingPayment(*payment);
            co_await std::move(confirm);
            outcome = PaymentOutcome::confirmed;
        }
    } catch (const ShipsCashPendingGoneException &) {
        outcome = PaymentOutcome::gone;
    } catch (const ShipsCashClosedException &) {
        outcome = PaymentOutcome::closed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log().error(QStringLiteral("CustomNotificationDialog - pendingPaymentConfirm: ") + errorText(failure));
    }
    // Only an answered payment takes its notice along; a refused or failed one stays to be tried again.
    if (outcome == PaymentOutcome::confirmed || outcome == PaymentOutcome::gone) {
        auto remove = services.deleteNotification(context, notificationId);
        co_await std::move(remove);
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
        if (self) {
            self->refresh();
        }
    }
    if (!self) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    QString title;
    QString message;
    switch (outcome) {
    case PaymentOutcome::confirmed:
        title = texts.paymentConfirmed;
        message = texts.paymentBookedIntoShipS;
        break;
    case PaymentOutcome::gone:
        title = texts.paymentNoLongerAvailable;
        message = texts.paymentWasWithdrawnAlreadyConfirmed;
        break;
    case PaymentOutcome::closed:
        title = texts.shipsCashClosedTitle;
        message = texts.shipsCashClosedMeantimeEntry;
        break;
    case PaymentOutcome::failed:
        title = texts.saveFailed;
        message = texts.dataCouldNotSavedCheck;
        break;
    }
    auto info = showInfoDialog(self, message, title);
    co_await std::move(info);
}

QCoro::Task<AccessAnswerOutcome>
CustomNotificationDialog::supportAccessRespond(QString grantId, bool granted, int hours)
{
    try {
        auto answer = notificationDialogServices().answerAccessRequest(m_context, grantId, granted, hours);
        co_await std::move(answer);
        co_return AccessAnswerOutcome::sent;
    } catch (...) {
        const QString error = errorText(std::current_exception());
        log().error(QStringLiteral("CustomNotificationDialog - supportAccessRespond: ") + error);
        if (error.contains(QLatin1String("GRANT_NOT_FOUND")) || error.contains(QLatin1String("GRANT_NOT_PENDING"))) {
            co_return AccessAnswerOutcome::settledAlready;
        }
        co_return AccessAnswerOutcome::failed;
    }
}

QCoro::Task<> CustomNotificationDialog::answerAccessRequest(QString notificationId, int option)
{
    const QList<AccessAnswerOption> options = accessAnswerOptions();
    const auto found = std::find_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    if (option < 0 || option >= options.size() || found == notificationList().cend()) {
        co_return;
    }
    const QString grantId = found->sharedDataId;
    QPointer<CustomNotificationDialog> self(this);
    const QPointer<QWidget> context = m_context;
    auto respond = supportAccessRespond(grantId, options.at(option).granted, options.at(option).hours);
    const AccessAnswerOutcome outcome = co_await std::move(respond);
    // A request that is answered, by now or before, leaves nothing to act on; after a failure it stays.
    if (outcome != AccessAnswerOutcome::failed) {
        auto remove = notificationDialogServices().deleteNotification(context, notificationId);
        co_await std::move(remove);
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
        if (self) {
            self->refresh();
        }
    }
    if (!self) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const QString message = outcome == AccessAnswerOutcome::sent             ? texts.answerSent
                            : outcome == AccessAnswerOutcome::settledAlready ? texts.requestNoLongerExistsAlready
                                                                             : texts.dataCouldNotSavedCheck;
    auto info = showInfoDialog(self, message, texts.supportAccessRequested);
    co_await std::move(info);
}

QCoro::Task<QString> CustomNotificationDialog::askReplyText(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("replyTextDialog"));
    dialog->setTitle(texts.sendATextMessage);
    AppTextFormFieldOptions options;
    options.label = texts.testmessages;
    options.minLines = 1;
    options.maxLines = 100;
    options.icon = InputIcon{QStringLiteral("chat")};
    options.showIcon = true;
    QPointer<AppDialog> shown(dialog);
    options.onSubmitted = [shown](const QString &text) {
        if (shown) {
            shown->closeWith(text);
        }
    };
    auto *field = new AppTextFormField(options);
    field->setObjectName(QStringLiteral("replyText"));
    dialog->setContent(field, AppDialog::ContentHeight::content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    QPushButton *yes = dialog->addTextAction(texts.yes);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(QString());
    });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, field] {
        dialog->closeWith(field->text());
    });
    auto asking = openDialog(dialog);
    const QVariant answer = co_await std::move(asking);
    co_return answer.toString();
}

QCoro::Task<> CustomNotificationDialog::replyWithText(QString notificationId)
{
    QPointer<CustomNotificationDialog> self(this);
    const QPointer<QWidget> context = m_context;
    auto ask = askReplyText(this);
    const QString text = co_await std::move(ask);
    if (text.isEmpty() || !self) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto question =
        showConfirmDialog(texts.cancel, texts.yes, texts.shouldCurrentTextMessageSent, self, texts.sendATextMessage);
    const bool confirmed = co_await std::move(question);
    if (!confirmed || !self) {
        co_return;
    }
    // The answered notification, found again after the questions.
    const auto found = std::find_if(
        notificationList().cbegin(), notificationList().cend(), [&notificationId](const NotificationData &entry) {
            return entry.id == notificationId;
        });
    if (found == notificationList().cend()) {
        co_return;
    }
    // The reply goes to whoever caused the answered notification, and comes from the replying user: the
    // backend lets a user write only notifications that carry their own id as the shared user.
    const UserData &me = AppState::instance().user;
    const NotificationData reply = NotificationData::create(NotificationClass::textMessage,
                                                            QDateTime::currentDateTime(),
                                                            me.id,
                                                            me.name,
                                                            found->sharedUserId,
                                                            me.imageUint8ListString,
                                                            QString(),
                                                            text,
                                                            texts.testmessages);
    auto save = notificationDialogServices().saveNotification(context, reply);
    const bool saved = co_await std::move(save);
    if (!self) {
        co_return;
    }
    auto info = saved ? showInfoDialog(self, texts.textMessageSent, texts.testmessages)
                      : showInfoDialog(self, texts.dataCouldNotSavedCheck, texts.saveFailed);
    co_await std::move(info);
}

QCoro::Task<> openNotificationDialog(QWidget *context, QString title)
{
    return CustomNotificationDialog::showFor(context, std::move(title));
}

} // namespace velmar
