// The notification dialog over scripted services: its cards by class and read state, the read toggle, and
// every action with its outcomes, also when the user acts while an answer is on its way.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/link_text.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "messaging/custom_notification_dialog.h"
#include "platform/async/async.h"
#include "platform/settings/settings_store.h"
#include "ships_cash/ships_cash_exceptions.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

// The two users behind the tests: kMe is signed in and receives the notices, kAnna sends them.
// Conversation ids and reply addressees are built from both, so the two values have to differ.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kAnna = QStringLiteral("00000000-0000-4000-8000-0000000000bb");

// Draws a small red square and returns it as base64 text of a PNG, the form in which a notice
// carries its sender's picture. The buffer writes straight into bytes, which is declared first and
// so outlives it.
QString pngBase64()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Builds a notice from kAnna to kMe whose texts derive from the id: "n1" gives the title "Title of
// n1" and the text "Text of n1", so cards can be told apart. The date is fixed because the card
// test compares its printed form. Tests that need a sharedDataId set it afterwards.
NotificationData notice(const char *id, NotificationClass kind, bool read = false)
{
    NotificationData n;
    n.id = QString::fromLatin1(id);
    n.userId = kMe;
    n.notificationClass = kind;
    n.sharedUserId = kAnna;
    n.sharedUserName = QStringLiteral("Anna");
    n.messageTitle = QStringLiteral("Title of ") + n.id;
    n.messageText = QStringLiteral("Text of ") + n.id;
    n.read = read;
    n.notificationDateTime = QDateTime(QDate(2024, 6, 1), QTime(9, 30, 5));
    return n;
}

// Takes the gate by value so that the coroutine's own frame keeps it alive while it waits,
// whatever happens to the vector or closure the pointer came from.
QCoro::Task<> gateOf(std::shared_ptr<Completion<bool>> gate)
{
    co_await gate->wait();
}

// Fixture that replaces the dialog's services with recording ones. Tests fill the shared
// notificationList(), open the dialog on a shown root, click, then compare the records, the list
// and the unread badge. GoogleTest builds a new fixture object for each test, so counters and
// records start empty; tests that loop over cases clear deleted themselves.
class NotificationDialogTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        // The tests find buttons and dialogs by their English texts, so the language is pinned
        // before the root is shown.
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user.id = kMe;
        state.user.name = QStringLiteral("Marta");
        // An arbitrary marker, never decoded here: the reply test expects exactly this string as
        // the picture of the replying user.
        state.user.imageUint8ListString = QStringLiteral("bXkgcGljdHVyZQ==");

        NotificationDialogServices &services = notificationDialogServices();
        // Only counts. The shared list is left as the test filled it, so a reload shows what the
        // test and the scripted deletion put there.
        services.loadNotifications = [this](DataAccessCall) -> QCoro::Task<> {
            ++loads;
            co_return;
        };
        // Records the write at once but returns a task that stays pending until the test completes
        // its gate. That lets a test look at the card while the backend still owes its answer.
        services.setRead = [this](QPointer<QWidget>, QString id, bool read) -> QCoro::Task<> {
            marked << qMakePair(id, read);
            // One gate per write: a gate resumes one waiter.
            readGates.push_back(std::make_shared<Completion<bool>>());
            return gateOf(readGates.back());
        };
        // Plays the backend's part in a deletion: it notes the id and takes the notice out of the
        // shared list. As loadNotifications adds nothing back, the list stays shorter after the
        // dialog reloads.
        services.deleteNotification = [this](QPointer<QWidget>, QString id) -> QCoro::Task<> {
            deleted << id;
            notificationList().removeIf([&id](const NotificationData &n) {
                return n.id == id;
            });
            co_return;
        };
        // Reads the member at call time, so a test can switch the role between two dialogs without
        // setting the service again.
        services.cachedIsSupporter = [this] {
            return supporter;
        };
        root = test::showRoot(QSize(900, 800));
    }

    // Closes what is left from the top down, since closing one dialog can uncover another below
    // it. The short wait runs the event loop so that coroutines waiting on a closed dialog can
    // finish before the root and then the base fixture go.
    void TearDown() override
    {
        // Anything still open closes before the next test.
        while (AppDialog *open = test::shownDialog()) {
            open->reject();
            QTest::qWait(5);
        }
        test::closeRoot(root);
        test::AppFixture::TearDown();
    }

    // Starts showFor without waiting for it to end, as it lasts as long as the dialog is open, and
    // then waits for the dialog to appear. The cast yields null when none came or it is of another
    // type, so callers assert on the result before using it.
    CustomNotificationDialog *openDialog()
    {
        dialogDone = test::startTracked(CustomNotificationDialog::showFor(root.get(), QStringLiteral("Notifications")));
        return qobject_cast<CustomNotificationDialog *>(test::waitForDialogTitled(QStringLiteral("Notifications")));
    }

    // Clicks the first visible button with exactly this label; hidden ones are skipped. A missing
    // button is recorded as a failure, but the test carries on from there.
    static void press(AppDialog *dialog, const QString &label)
    {
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == label && button->isVisible()) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    // Waits for the information dialog with these texts and closes it; false when it did not come.
    static bool acknowledge(const QString &title, const QString &message)
    {
        AppDialog *info = test::waitForDialogShowing({title, message});
        test::pressClose(info);
        return info != nullptr;
    }

    // The ids in list order, so a comparison checks order as well as content. as_const keeps the
    // loop from detaching the shared list.
    static QStringList listIds()
    {
        QStringList ids;
        for (const NotificationData &n : std::as_const(notificationList())) {
            ids << n.id;
        }
        return ids;
    }

    std::unique_ptr<MainApp> root;
    std::shared_ptr<const bool> dialogDone;
    // Gates in the order of the writes: the first toggle click waits on the front one. They are
    // shared pointers because the pending coroutine and the test both hold them.
    std::vector<std::shared_ptr<Completion<bool>>> readGates;
    int loads = 0;
    QList<QPair<QString, bool>> marked;
    QStringList deleted;
    bool supporter = false;
};

// Puts each class into the list twice, unread and read, and compares every card with the parts its
// class should have and the style its read state should give.
TEST_F(NotificationDialogTest, EachCardShowsItsClassesBodyAndActionInTheStyleOfItsReadState)
{
    // One row for each class: whether the card has a body text, whether it has an action button,
    // and how many answer buttons it carries. A class added to the dialog needs a row here to be
    // covered.
    const struct {
        NotificationClass kind;
        bool body;
        bool action;
        int answers;
    } cases[] = {
        {NotificationClass::recipeChange, true, false, 0},
        {NotificationClass::supportBroadcast, true, false, 0},
        {NotificationClass::supportAccessResponse, true, false, 0},
        {NotificationClass::crewAdded, true, false, 0},
        {NotificationClass::crewInvitationAccepted, true, false, 0},
        {NotificationClass::chatMessage, true, true, 0},
        {NotificationClass::shipsCashPaymentConfirm, true, true, 0},
        {NotificationClass::supportAccessRequest, true, false, 3},
        {NotificationClass::textMessage, true, true, 0},
        {NotificationClass::audioMessage, false, false, 0},
        {NotificationClass::pictureMessage, false, false, 0},
        {NotificationClass::shoppingListChange, false, false, 0},
        {NotificationClass::unknown, false, false, 0},
    };

    QList<NotificationData> list;
    int index = 0;
    // Each case adds two notices, unread first, so notice i belongs to case i / 2 and even
    // positions are unread. The 13 cases give 26 notices with the ids "0" to "25".
    for (const auto &c : cases) {
        for (const bool read : {false, true}) {
            NotificationData n = notice(QByteArray::number(index++).constData(), c.kind, read);
            // Only a non-empty picture text gives the picture row.
            n.sharedUserImageUint8ListString = read ? QString() : pngBase64();
            list << n;
        }
    }
    notificationList() = list;
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Has to hold before the loop below, which indexes the cards by position in the list.
    ASSERT_EQ(dialog->cards().size(), list.size());

    // An unread header differs from the normal title style by colour and slant, an unread body by
    // slant alone. Read cards use the plain styles.
    TextStyle unreadHeader = textStyleTitle();
    unreadHeader.color = QColor(0xFFFFC107);
    unreadHeader.italic = true;
    TextStyle unreadBody = textStyleBody();
    unreadBody.italic = true;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const NotificationData &n = list.at(i);
        const auto &c = cases[i / 2];
        SCOPED_TRACE(notificationClassName(n.notificationClass).toStdString() + (n.read ? " read" : " unread"));
        NotificationCard *card = dialog->cards().at(i);
        EXPECT_EQ(card->notificationId(), n.id);
        EXPECT_EQ(card->titleText()->text(), n.displayTitle());
        EXPECT_EQ(card->senderText()->text(), QStringLiteral("Anna"));
        EXPECT_EQ(card->dateText()->text(), QStringLiteral("01.06.2024 09:30:05"));
        for (const EmphasisText *header : {card->titleText(), card->senderText(), card->dateText()}) {
            EXPECT_EQ(header->style(), n.read ? textStyleTitle() : unreadHeader);
        }
        // The picture goes with the read state only because the list above gave pictures to unread
        // notices alone; the dialog itself decides by the picture text.
        EXPECT_EQ(card->picture() != nullptr, !n.read);
        if (card->picture() != nullptr) {
            // The source image is 8 by 8, so this size shows that the picture was scaled up for
            // the card.
            EXPECT_EQ(card->picture()->pixmap().size(), QSize(40, 40));
        }
        EXPECT_EQ(card->bodyText() != nullptr, c.body);
        if (card->bodyText() != nullptr) {
            // A text message shows its stored text as it is, while the other classes with a body
            // go through displayText().
            EXPECT_EQ(card->bodyText()->text(),
                      n.notificationClass == NotificationClass::textMessage ? n.messageText : n.displayText());
            EXPECT_EQ(card->bodyText()->style(), n.read ? textStyleBody() : unreadBody);
        }
        EXPECT_EQ(card->actionButton() != nullptr, c.action);
        EXPECT_EQ(card->answerButtons().size(), c.answers);
        EXPECT_TRUE(card->readToggle()->isVisible());
        EXPECT_TRUE(card->deleteButton()->isVisible());
    }
    // Card 14 is the unread support access request: it is case 7, and 7 * 2 = 14. The order of the
    // buttons matters, since the answer test below picks them by index.
    const QList<QPushButton *> &answers = dialog->cards().at(14)->answerButtons();
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers.at(0)->text(), QStringLiteral("Grant 24 h"));
    EXPECT_EQ(answers.at(1)->text(), QStringLiteral("Grant 7 days"));
    EXPECT_EQ(answers.at(2)->text(), QStringLiteral("Deny"));
}

// The card and the badge have to change on the click itself, not when the write ends, so the gates
// stay closed while both are checked.
TEST_F(NotificationDialogTest, TheReadToggleChangesTheCardAndTheBadgeBeforeTheBackendAnswers)
{
    notificationList() = {notice("n1", NotificationClass::recipeChange),
                          notice("n2", NotificationClass::crewAdded, true)};
    // n1 is the only unread notice, so marking it read must clear the badge. Marking n2 unread
    // afterwards must bring it back.
    AppState::instance().hasUnreadNotifications = true;
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);

    dialog->cardFor(QStringLiteral("n1"))->readToggle()->click();
    // The backend has not answered yet.
    ASSERT_EQ(readGates.size(), 1U);
    EXPECT_FALSE(readGates.front()->isDone());
    EXPECT_EQ(marked, (QList<QPair<QString, bool>>{{QStringLiteral("n1"), true}}));
    EXPECT_EQ(dialog->cardFor(QStringLiteral("n1"))->titleText()->style(), textStyleTitle());
    EXPECT_TRUE(dialog->cardFor(QStringLiteral("n1"))->titleText()->flag());
    EXPECT_FALSE(AppState::instance().hasUnreadNotifications);

    dialog->cardFor(QStringLiteral("n2"))->readToggle()->click();
    EXPECT_EQ(marked.last(), qMakePair(QStringLiteral("n2"), false));
    EXPECT_NE(dialog->cardFor(QStringLiteral("n2"))->titleText()->style(), textStyleTitle());
    EXPECT_TRUE(AppState::instance().hasUnreadNotifications);
    // Two clicks made two gates, and both are opened so that no write is left suspended when the
    // fixture is taken down.
    for (const std::shared_ptr<Completion<bool>> &gate : readGates) {
        gate->complete(true);
    }
    // The writes end before the test does.
    QTest::qWait(20);
}

TEST_F(NotificationDialogTest, DeletingReloadsTheListAndTheBadge)
{
    notificationList() = {notice("n1", NotificationClass::recipeChange),
                          notice("n2", NotificationClass::crewAdded, true)};
    AppState::instance().hasUnreadNotifications = true;
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cardFor(QStringLiteral("n1"))->deleteButton()->click();
    // The deletion and the reload run as coroutines, so the test waits for the card count rather
    // than checking straight after the click.
    ASSERT_TRUE(QTest::qWaitFor(
        [dialog] {
            return dialog->cards().size() == 1;
        },
        test::scaledMs()));
    EXPECT_EQ(deleted, QStringList{QStringLiteral("n1")});
    // The counter covers the whole test, so one load also means that opening the dialog did not
    // load by itself.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(dialog->cards().first()->notificationId(), QStringLiteral("n2"));
    // The notice that remains, n2, is read, so nothing is left to justify the badge.
    EXPECT_FALSE(AppState::instance().hasUnreadNotifications);
}

// Every chat notice is deleted when its button is pressed. What follows depends on the
// conversation id: the dialog closes and the chat opens, or, when the id names a cruise that is
// not in the list, the dialog stays with one card fewer.
TEST_F(NotificationDialogTest, AChatNotificationOpensItsConversationOrOnlyGoesWhenItsCruiseIsGone)
{
    CruisesData kept;
    kept.id = QStringLiteral("c1");
    kept.name = QStringLiteral("Kept cruise");
    const QString support = QStringLiteral("direct:support:") + kMe + QLatin1Char('_') + kAnna;

    // The same support conversation appears twice with only the role changed: a user sees the
    // title "Support", a supporter sees the other person's name. Support requests carry no cruise,
    // and the crew chat has no peer. "group:gone" names a cruise missing from the list and so
    // opens nothing.
    const struct {
        const char *name;
        QString conversationId;
        bool supporter;
        bool opens;
        ChatScope scope;
        QString title;
        bool withCruise;
        QString peer;
    } cases[] = {
        {"support, asked by a user", support, false, true, ChatScope::direct, QStringLiteral("Support"), false, kAnna},
        {"support, answered by a supporter",
         support,
         true,
         true,
         ChatScope::direct,
         QStringLiteral("Anna"),
         false,
         kAnna},
        {"crew chat", QStringLiteral("group:c1"), false, true, ChatScope::group, QStringLiteral("Crew chat"), true, {}},
        {"direct",
         QStringLiteral("direct:c1:") + kMe + QLatin1Char('_') + kAnna,
         false,
         true,
         ChatScope::direct,
         QStringLiteral("Anna"),
         true,
         kAnna},
        {"cruise no longer there", QStringLiteral("group:gone"), false, false, ChatScope::group, {}, false, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        supporter = c.supporter;
        deleted.clear();
        globalCruiseList() = {kept};
        NotificationData chat = notice("chat", NotificationClass::chatMessage);
        chat.sharedDataId = c.conversationId;
        notificationList() = {chat, notice("other", NotificationClass::recipeChange, true)};
        QList<ChatConversationRequest> opened;
        // Set anew in each round because it writes into that round's own opened list.
        homeJoins().openChatConversation = [&opened](QWidget *, ChatConversationRequest request) -> QCoro::Task<> {
            opened << request;
            co_return;
        };
        CustomNotificationDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        // The dialog may be destroyed once it closes. The guarded pointer then turns null, so the
        // check further down can tell an open dialog from a deleted one.
        QPointer<CustomNotificationDialog> shown(dialog);
        dialog->cardFor(QStringLiteral("chat"))->actionButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !deleted.isEmpty();
            },
            test::scaledMs()));
        EXPECT_EQ(deleted, QStringList{QStringLiteral("chat")});
        EXPECT_FALSE(AppState::instance().hasUnreadNotifications);
        if (!c.opens) {
            // Nothing signals that a conversation was not opened, so the test gives a wrong
            // opening some time to show itself before it checks.
            QTest::qWait(50);
            EXPECT_TRUE(opened.isEmpty());
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(shown->cards().size(), 1);
            shown->reject();
            ASSERT_TRUE(test::waitForNoDialog());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&opened] {
                return !opened.isEmpty();
            },
            test::scaledMs()));
        // The dialog has closed first.
        EXPECT_TRUE(test::waitForNoDialog());
        ASSERT_EQ(opened.size(), 1);
        const ChatConversationRequest &request = opened.first();
        EXPECT_EQ(request.conversationId, c.conversationId);
        EXPECT_EQ(request.scope, c.scope);
        EXPECT_EQ(request.title, c.title);
        EXPECT_EQ(request.cruise.has_value(), c.withCruise);
        // The check above does not stop the test, so the value is read only if it is there.
        if (request.cruise) {
            EXPECT_EQ(request.cruise->id, QStringLiteral("c1"));
        }
        EXPECT_EQ(request.peerUserId, c.peer);
    }
}

// Runs the two steps behind the button, loading the pending payment and confirming it, through
// each way they can end. The notice goes when the payment is booked or no longer pending, and
// stays when trying again or reading it later still makes sense.
TEST_F(NotificationDialogTest, ConfirmingAPaymentSaysHowItEndedAndKeepsTheNoticeOnlyWhenThereIsStillSomethingToDo)
{
    // Load scripts the first step, Confirm the second. Where Load is none or fails, the second
    // step is not reached, so those rows carry Confirm::ok only as a filler.
    enum class Load { none, found, fails };
    enum class Confirm { ok, gone, closed, compensated, other };
    const QString saveFailed = QStringLiteral("Save failed");
    const QString noConnection =
        QStringLiteral("The data could not be saved. Please check your internet connection and try again.");
    const QString gone = QStringLiteral("Payment no longer available");
    const QString goneText = QStringLiteral("This payment was withdrawn or has already been confirmed.");

    const struct {
        const char *name;
        Load load;
        Confirm confirm;
        bool kept;
        QString title;
        QString message;
    } cases[] = {
        {"no pending payment", Load::none, Confirm::ok, false, gone, goneText},
        {"confirmed",
         Load::found,
         Confirm::ok,
         false,
         QStringLiteral("Payment confirmed"),
         QStringLiteral("The payment has been booked into the ship's cash.")},
        {"withdrawn meanwhile", Load::found, Confirm::gone, false, gone, goneText},
        {"cash closed",
         Load::found,
         Confirm::closed,
         true,
         QStringLiteral("Ships cash closed"),
         QStringLiteral("The ships cash has been closed in the meantime. Your entry was not saved.")},
        {"cash compensated", Load::found, Confirm::compensated, true, saveFailed, noConnection},
        {"another failure", Load::found, Confirm::other, true, saveFailed, noConnection},
        // A payment that could not be read is not taken for one that is gone.
        {"the payment could not be read", Load::fails, Confirm::ok, true, saveFailed, noConnection},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deleted.clear();
        QStringList loaded;
        QList<ShipsCashPendingPayment> confirmed;
        NotificationDialogServices &services = notificationDialogServices();
        // Returning nullopt and throwing are different answers: the first means there is no such
        // payment and removes the notice, the second means it is not known and keeps it. The
        // exception reaches the dialog when it awaits the task.
        services.loadPendingPayment =
            [&loaded, load = c.load](QString id) -> QCoro::Task<std::optional<ShipsCashPendingPayment>> {
            loaded << id;
            if (load == Load::fails) {
                throw AppError(QStringLiteral("connection refused"));
            }
            if (load == Load::none) {
                co_return std::nullopt;
            }
            ShipsCashPendingPayment payment;
            payment.id = id;
            payment.toUserName = QStringLiteral("Marta");
            co_return payment;
        };
        // Records the payment before it ends as scripted, so a refused confirmation still counts
        // as one attempt.
        services.confirmPendingPayment = [&confirmed,
                                          confirm = c.confirm](ShipsCashPendingPayment payment) -> QCoro::Task<> {
            confirmed << payment;
            switch (confirm) {
            case Confirm::ok:
                break;
            case Confirm::gone:
                throw ShipsCashPendingGoneException();
            case Confirm::closed:
                throw ShipsCashClosedException();
            case Confirm::compensated:
                throw ShipsCashCompensatedException();
            case Confirm::other:
                throw AppError(QStringLiteral("500"));
            }
            co_return;
        };
        NotificationData payment = notice("pay", NotificationClass::shipsCashPaymentConfirm);
        payment.sharedDataId = QStringLiteral("pending-7");
        notificationList() = {payment};
        CustomNotificationDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->cardFor(QStringLiteral("pay"))->actionButton()->click();
        EXPECT_TRUE(acknowledge(c.title, c.message));
        EXPECT_EQ(loaded, QStringList{QStringLiteral("pending-7")});
        // Confirming may be tried only with a payment that was actually loaded: one call for
        // Load::found, none for the other two.
        EXPECT_EQ(confirmed.size(), c.load == Load::found ? 1 : 0);
        EXPECT_EQ(listIds(), c.kept ? QStringList{QStringLiteral("pay")} : QStringList());
        EXPECT_EQ(dialog->cards().size(), c.kept ? 1 : 0);
        // The next round looks for a dialog with the same title, so this one has to be gone first.
        dialog->reject();
        ASSERT_TRUE(test::waitForNoDialog());
    }
}

// The application's own data access against a backend that answers nothing: a payment that could not be
// read is not taken for a withdrawn one, and its notice stays.
TEST_F(NotificationDialogTest, APaymentThatCouldNotBeReadKeepsItsNotice)
{
    // The settings are written and awaited before the dialog opens, so they are in place when the
    // button starts the load.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"),
                                                              QStringLiteral("http://127.0.0.1:9"));
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.publishableKey"),
                                                              QStringLiteral("key"));
    }());
    // Only the loading goes back to the application's own function. Deletion stays scripted, which
    // is why deleted can still show that the notice was not removed.
    notificationDialogServices().loadPendingPayment = NotificationDialogServices::defaults().loadPendingPayment;
    NotificationData payment = notice("pay", NotificationClass::shipsCashPaymentConfirm);
    payment.sharedDataId = QStringLiteral("pending-7");
    notificationList() = {payment};
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cardFor(QStringLiteral("pay"))->actionButton()->click();
    EXPECT_TRUE(acknowledge(
        QStringLiteral("Save failed"),
        QStringLiteral("The data could not be saved. Please check your internet connection and try again.")));
    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_EQ(dialog->cards().size(), 1);
    // Drops the backend state this test caused, so that later tests do not carry on with its
    // settings.
    DatabaseBackendSupabase::resetForTests();
}

// Each button has to send its own decision and duration. The request leaves the list when the
// answer is stored or the backend says that it is no longer open; after any other failure tried
// here it stays so that the user can answer again.
TEST_F(NotificationDialogTest, AnsweringAnAccessRequestSendsTheOptionAndRemovesTheRequestOnceItIsSettled)
{
    const QString title = QStringLiteral("Support access requested");

    // option is the index of the button: 0 grants 24 hours, 1 grants 7 days, sent as 7 * 24 = 168
    // hours, and 2 denies with 0 hours. The two GRANT_ errors count as settled although the call
    // failed, whereas a refused connection says nothing about the request and keeps it.
    const struct {
        const char *name;
        int option;
        QString failure; // empty: the answer goes through
        bool kept;
        QString message;
        bool granted;
        int hours;
    } cases[] = {
        {"grant 24 h", 0, {}, false, QStringLiteral("Answer sent"), true, 24},
        {"grant 7 days", 1, {}, false, QStringLiteral("Answer sent"), true, 168},
        {"deny", 2, {}, false, QStringLiteral("Answer sent"), false, 0},
        {"answered already",
         0,
         QStringLiteral("P0001: GRANT_NOT_PENDING"),
         false,
         QStringLiteral("The request no longer exists or has already been answered."),
         true,
         24},
        {"withdrawn",
         1,
         QStringLiteral("P0001: GRANT_NOT_FOUND"),
         false,
         QStringLiteral("The request no longer exists or has already been answered."),
         true,
         168},
        {"no connection",
         0,
         QStringLiteral("Connection refused"),
         true,
         QStringLiteral("The data could not be saved. Please check your internet connection and try again."),
         true,
         24},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);

        struct Sent {
            QString grantId;
            bool granted;
            int hours;
        };

        QList<Sent> sent;
        // Notes the arguments before it fails, so the failing rows also check what was sent.
        notificationDialogServices().answerAccessRequest =
            [&sent, failure = c.failure](QPointer<QWidget>, QString grantId, bool granted, int hours) -> QCoro::Task<> {
            sent << Sent{grantId, granted, hours};
            if (!failure.isEmpty()) {
                throw AppError(failure);
            }
            co_return;
        };
        NotificationData request = notice("req", NotificationClass::supportAccessRequest);
        request.sharedDataId = QStringLiteral("grant-3");
        notificationList() = {request};
        CustomNotificationDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->cardFor(QStringLiteral("req"))->answerButtons().at(c.option)->click();
        EXPECT_TRUE(acknowledge(title, c.message));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.first().grantId, QStringLiteral("grant-3"));
        EXPECT_EQ(sent.first().granted, c.granted);
        EXPECT_EQ(sent.first().hours, c.hours);
        EXPECT_EQ(listIds(), c.kept ? QStringList{QStringLiteral("req")} : QStringList());
        EXPECT_EQ(dialog->cards().size(), c.kept ? 1 : 0);
        dialog->reject();
        ASSERT_TRUE(test::waitForNoDialog());
    }
}

// Changes the list and closes the dialog while an answer is pending. The request starts at
// position 1 of three; deleting "first" moves it to 0 and "last" to 1, so code that remembered the
// position would now remove "last".
TEST_F(NotificationDialogTest, AnAnswerOnItsWayFindsItsNoticeByIdAndShowsNothingOnceTheDialogIsClosed)
{
    auto answer = std::make_shared<Completion<bool>>();
    notificationDialogServices().answerAccessRequest =
        [answer](QPointer<QWidget>, QString, bool, int) -> QCoro::Task<> {
        co_await answer->wait();
    };
    NotificationData request = notice("req", NotificationClass::supportAccessRequest);
    notificationList() = {
        notice("first", NotificationClass::recipeChange), request, notice("last", NotificationClass::crewAdded)};
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cardFor(QStringLiteral("req"))->answerButtons().at(0)->click();
    // While the answer is on its way the user deletes the card above and closes the dialog.
    dialog->cardFor(QStringLiteral("first"))->deleteButton()->click();
    // The deletion has to be through before the dialog closes, or the list would not yet have
    // shifted when the answer arrives.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return notificationList().size() == 2;
        },
        test::scaledMs()));
    test::pressClose(dialog);
    ASSERT_TRUE(test::waitForNoDialog());

    // The answer arrives with no dialog left. The notice must still go from the shared list, but
    // no message may appear, which the wait at the end gives time to show up.
    answer->complete(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return notificationList().size() == 1;
        },
        test::scaledMs()));
    EXPECT_EQ(listIds(), QStringList{QStringLiteral("last")});
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), nullptr);
}

// Follows a reply from the input dialog over the confirmation to the save, which the test holds
// back. It checks that an abandoned reply leaves no trace and that success is reported only after
// the save has ended.
TEST_F(NotificationDialogTest, AReplyGoesToTheSenderFromTheReplyingUserAndIsConfirmedOnlyOnceSaved)
{
    auto save = std::make_shared<Completion<bool>>();
    QList<NotificationData> saves;
    notificationDialogServices().saveNotification = [&saves, save](QPointer<QWidget>,
                                                                   NotificationData n) -> QCoro::Task<bool> {
        saves << n;
        // The value the test completes the gate with becomes the result of the save, so true means
        // stored.
        const bool stored = co_await save->wait();
        co_return stored;
    };
    NotificationData message = notice("msg", NotificationClass::textMessage);
    notificationList() = {message};
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    const QString ask = QStringLiteral("Send a text message");

    // Cancelled, or nothing typed: nothing is sent and nothing is said.
    for (const QString &button : {QStringLiteral("cancel"), QStringLiteral("yes")}) {
        SCOPED_TRACE(button.toStdString());
        dialog->cardFor(QStringLiteral("msg"))->actionButton()->click();
        AppDialog *asking = test::waitForDialogTitled(ask);
        ASSERT_NE(asking, nullptr);
        press(asking, button);
        // The notification dialog being on top again means that the input dialog has closed. The
        // further wait would catch a confirmation or message that came late.
        ASSERT_TRUE(QTest::qWaitFor(
            [dialog] {
                return test::shownDialog() == dialog;
            },
            test::scaledMs()));
        QTest::qWait(50);
        EXPECT_EQ(test::shownDialog(), dialog);
        EXPECT_TRUE(saves.isEmpty());
    }

    dialog->cardFor(QStringLiteral("msg"))->actionButton()->click();
    AppDialog *asking = test::waitForDialogTitled(ask);
    ASSERT_NE(asking, nullptr);
    // Found by object name, so the field in the dialog has to keep the name "replyText".
    auto *field = asking->findChild<AppTextFormField *>(QStringLiteral("replyText"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("On my way"));
    press(asking, QStringLiteral("yes"));
    // The confirmation has the same title as the input dialog, so the question is needed as well
    // to tell the two apart.
    AppDialog *confirm = test::waitForDialogShowing({ask, QStringLiteral("Should the current text message be sent?")});
    ASSERT_NE(confirm, nullptr);
    press(confirm, QStringLiteral("yes"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&saves] {
            return !saves.isEmpty();
        },
        test::scaledMs()));
    const NotificationData &reply = saves.first();
    EXPECT_EQ(reply.notificationClass, NotificationClass::textMessage);
    EXPECT_EQ(reply.messageTitle, QStringLiteral("Testmessages"));
    EXPECT_EQ(reply.messageText, QStringLiteral("On my way"));
    // The roles are swapped: the sender of the original message is now the addressee, and the
    // signed-in user's id, name and picture fill the sender's fields.
    EXPECT_EQ(reply.userId, kAnna);
    EXPECT_EQ(reply.sharedUserId, kMe);
    EXPECT_EQ(reply.sharedUserName, QStringLiteral("Marta"));
    EXPECT_EQ(reply.sharedUserImageUint8ListString, QStringLiteral("bXkgcGljdHVyZQ=="));
    EXPECT_FALSE(reply.read);

    // Not said to be sent before it is stored.
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), dialog);
    save->complete(true);
    EXPECT_TRUE(acknowledge(QStringLiteral("Testmessages"), QStringLiteral("Text message has been sent.")));
}

// Here the save fails by returning false and not by throwing. The user must get the failure
// message in that case too, in place of the confirmation.
TEST_F(NotificationDialogTest, AReplyThatCouldNotBeStoredSaysSo)
{
    notificationDialogServices().saveNotification = [](QPointer<QWidget>, NotificationData) -> QCoro::Task<bool> {
        co_return false;
    };
    notificationList() = {notice("msg", NotificationClass::textMessage)};
    CustomNotificationDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cardFor(QStringLiteral("msg"))->actionButton()->click();
    AppDialog *asking = test::waitForDialogTitled(QStringLiteral("Send a text message"));
    ASSERT_NE(asking, nullptr);
    asking->findChild<AppTextFormField *>(QStringLiteral("replyText"))->setText(QStringLiteral("Hi"));
    press(asking, QStringLiteral("yes"));
    AppDialog *confirm = test::waitForDialogShowing(
        {QStringLiteral("Send a text message"), QStringLiteral("Should the current text message be sent?")});
    ASSERT_NE(confirm, nullptr);
    press(confirm, QStringLiteral("yes"));
    EXPECT_TRUE(acknowledge(QStringLiteral("Save failed"),
                            QStringLiteral("The data could not be saved. Please check your internet connection and "
                                           "try again.")));
}

} // namespace
} // namespace velmar
