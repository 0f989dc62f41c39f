/*
 * Lists the conversations open to the signed-in user on one cruise, the crew's group chat first
 * and then one direct chat per other crew member, as cards that open a conversation by mouse or
 * key. One function derives the entries, and the screen turns them into cards. An activated card
 * hands back just its conversation id; the screen derives the entries again, finds the match and
 * awaits the opener with its request. Cards are not updated in place: opening a chat, a language
 * change or an app rebuild ends in a redraw that replaces them all.
 */
#include "messaging/chat/chat_overview_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kIconSize = 28;

// The name in the crew entry wins; the name of the linked user stands in only when that is empty.
QString memberName(const CrewData &member)
{
    return member.name.isEmpty() ? member.user.name : member.name;
}

} // namespace

// The group entry is appended unconditionally, so the result is never empty and index 0 is the
// group; redraw relies on both. Direct entries follow in crew order. With a crew of four, of whom
// one is the signed-in user and one has an empty user id, the list has 1 + 2 = 3 entries.
QList<ChatOverviewEntry> chatOverviewEntries(const CruisesData &cruise, const QString &ownUserId)
{
    const AppTexts &texts = AppState::instance().texts;
    QList<ChatOverviewEntry> entries;
    ChatOverviewEntry group;
    group.conversationId = groupConversationId(cruise.id);
    group.title = texts.crewChat;
    group.request = ChatConversationRequest{cruise, group.conversationId, ChatScope::group, texts.crewChat, {}};
    group.unread = isConversationUnread(group.conversationId);
    entries.append(group);
    for (const CrewData &member : cruise.crew) {
        // A direct conversation id is built from both user ids, so a member without one cannot
        // have a chat, and nobody gets a chat with themselves.
        if (member.userId.isEmpty() || member.userId == ownUserId) {
            continue;
        }
        ChatOverviewEntry direct;
        direct.conversationId = directConversationId(cruise.id, ownUserId, member.userId);
        direct.title = memberName(member);
        direct.request =
            ChatConversationRequest{cruise, direct.conversationId, ChatScope::direct, direct.title, member.userId};
        direct.unread = isConversationUnread(direct.conversationId);
        entries.append(direct);
    }
    return entries;
}

// Colours, font scale and the unread state are read once, here. A card therefore does not follow
// later changes and has to be replaced to show them.
ChatOverviewCard::ChatOverviewCard(const ChatOverviewEntry &entry, bool group, QWidget *parent)
    : QFrame(parent)
    , m_conversationId(entry.conversationId)
{
    setObjectName(QStringLiteral("chatOverviewCard"));
    setProperty("conversationId", entry.conversationId);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(entry.title);
    const QColor text = themeTextColor();
    setStyleSheet(QStringLiteral("QFrame#chatOverviewCard { background: %1; border-radius: 8px; }")
                      .arg(cssRgba(darkenColor(themeSurfaceColor(), 0.05))));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto *icon = new QLabel();
    icon->setObjectName(QStringLiteral("chatOverviewIcon"));
    icon->setPixmap(materialIconPixmap(group ? u"forum" : u"person", text, kIconSize));
    icon->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    row->addWidget(icon);
    auto *label = new QLabel(entry.title);
    label->setObjectName(QStringLiteral("chatOverviewLabel"));
    label->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(TextStyle{text, 13 * fontScale()}.css()));
    row->addWidget(label, 1);
    if (entry.unread) {
        auto *dot = new QLabel();
        dot->setObjectName(QStringLiteral("chatUnreadDot"));
        dot->setFixedSize(kDotSize, kDotSize);
        // A radius of half the side rounds the square label into a dot.
        dot->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; }")
                               .arg(cssRgba(kDotColor))
                               .arg(kDotSize / 2));
        row->addWidget(dot);
        m_dot = dot;
    }
}

void ChatOverviewCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // Letting go outside the card does not activate it, so a press can still be cancelled by
    // dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT activated();
    }
}

void ChatOverviewCard::keyPressEvent(QKeyEvent *event)
{
    // Return, Enter and Space stop here, with the event left accepted. Other keys go to the base
    // class, which ignores them, so that they reach the parents and can still scroll the list.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    QFrame::keyPressEvent(event);
}

// An empty opener is replaced by the app's own, which lets openEntry call m_open without a check.
// The closing redraw needs m_title and m_column, so it has to stay last.
ChatOverviewScreen::ChatOverviewScreen(CruisesData cruise, OpenConversation openConversation, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_open(openConversation ? std::move(openConversation) : OpenConversation(&velmar::openChatConversation))
    , m_appBar(new AppBar())
    , m_title(new QLabel())
    , m_help(new HelpButton(HelpTopic::chat))
{
    setObjectName(QStringLiteral("chatOverviewScreen"));
    m_title->setObjectName(QStringLiteral("chatOverviewTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_appBar->setTitleWidget(m_title);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("chatOverviewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the content must both stay unfilled, or they would cover the page
    // background behind them.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#chatOverviewScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("chatOverviewContent"));
    content->setStyleSheet(QStringLiteral("QWidget#chatOverviewContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(10, 10, 10, 10);
    contentLayout->setSpacing(0);
    // The cards get a layout of their own inside contentLayout, so redraw can empty it completely
    // while the stretch below, which keeps the cards at the top, survives.
    m_column = new QVBoxLayout();
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    contentLayout->addLayout(m_column);
    contentLayout->addStretch(1);
    redraw();
}

// Goes through the layout instead of searching the whole screen, because cards replaced by a
// redraw remain children of the content until the event loop deletes them. The heading and the
// note for an empty crew contain no card and drop out.
QList<ChatOverviewCard *> ChatOverviewScreen::cards() const
{
    QList<ChatOverviewCard *> found;
    for (int at = 0; at < m_column->count(); ++at) {
        QWidget *widget = m_column->itemAt(at)->widget();
        if (widget == nullptr) {
            continue;
        }
        if (auto *card = widget->findChild<ChatOverviewCard *>(QString(), Qt::FindDirectChildrenOnly)) {
            found.append(card);
        }
    }
    return found;
}

// Rebuilds the titles and the whole column from the current texts, user and unread states. It may
// be called any number of times.
void ChatOverviewScreen::redraw()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.chat);
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitleAccent().css()));
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget is deleted later because a redraw can start from a card's own activated signal, while
    // that card's event handler is still running; hiding it keeps it from showing until then.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old label is already due for deletion, so the pointer must not outlive it; it is set
    // again only when the note is shown.
    m_noMembers = nullptr;
    QPointer<ChatOverviewScreen> self(this);
    // Each card in a holder that keeps the card's vertical margin of 4 (and room for its shadow).
    const auto addCard = [this, self](const ChatOverviewEntry &entry, bool group) {
        auto *holder = new QWidget();
        auto *holderLayout = new QVBoxLayout(holder);
        // The column has no spacing, so neighbouring cards stand 4 + 4 = 8 apart.
        holderLayout->setContentsMargins(2, 4, 2, 4);
        auto *card = new ChatOverviewCard(entry, group, holder);
        holderLayout->addWidget(card);
        // Only the id is kept for the click, as the entry belongs to a list that ends with redraw.
        const QString conversationId = entry.conversationId;
        connect(card, &ChatOverviewCard::activated, this, [self, conversationId] {
            if (self) {
                startDetached(self->openEntry(conversationId));
            }
        });
        m_column->addWidget(holder);
    };
    const QList<ChatOverviewEntry> entries = chatOverviewEntries(m_cruise, AppState::instance().user.id);
    addCard(entries.first(), true);

    auto *heading = new QLabel(texts.directMessages);
    heading->setObjectName(QStringLiteral("chatOverviewHeading"));
    heading->setContentsMargins(6, 4, 6, 4);
    heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    m_column->addWidget(heading);
    // A single entry is the group itself, so there is nobody to write to directly.
    if (entries.size() == 1) {
        m_noMembers = new QLabel(texts.noOtherCrewMembers);
        m_noMembers->setObjectName(QStringLiteral("chatOverviewNoMembers"));
        m_noMembers->setContentsMargins(12, 12, 12, 12);
        m_noMembers->setWordWrap(true);
        m_noMembers->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
        m_column->addWidget(m_noMembers);
        return;
    }
    for (qsizetype at = 1; at < entries.size(); ++at) {
        addCard(entries.at(at), false);
    }
}

// Looks the entry up afresh, so the request matches the current user and texts; an id that is no
// longer listed, for instance after a change of user, opens nothing. The id is taken by value
// because a coroutine can outlive its caller's variables.
QCoro::Task<> ChatOverviewScreen::openEntry(QString conversationId)
{
    QPointer<ChatOverviewScreen> self(this);
    const QList<ChatOverviewEntry> entries = chatOverviewEntries(m_cruise, AppState::instance().user.id);
    const auto found = std::find_if(entries.cbegin(), entries.cend(), [&conversationId](const ChatOverviewEntry &e) {
        return e.conversationId == conversationId;
    });
    if (found == entries.cend()) {
        co_return;
    }
    auto open = m_open(this, found->request);
    co_await std::move(open);
    // The screen may be destroyed while the conversation is open, and the coroutine does not keep
    // it alive. If it still exists, the redraw reads the unread states again.
    if (self) {
        redraw();
    }
}

void ChatOverviewScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The help button stays across redraws, so it needs its own call to change language.
        m_help->retranslate();
        redraw();
    }
}

void ChatOverviewScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The app bar is kept and only restyled, whereas the cards must be built anew to take on other
    // colours or another font scale.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        redraw();
    });
}

// Takes the cruise by value, so that the page owns its data, and finishes when the task of
// pushPage does; the result of the push is dropped.
QCoro::Task<> openChatOverview(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    auto *page = new ChatOverviewScreen(std::move(cruise));
    page->setObjectName(QStringLiteral("chatOverviewScreen"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
