// The AIS settings: the card of the settings screen and the page that chooses the source, with a running AIS
// connection against receivers of the test's own on the loopback interface.
#include "map/ais_settings.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/snack_bar.h"
#include "map/ais_source_nmea_tcp.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <functional>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// A receiver on 127.0.0.1 that counts the connections made to it.
class AisSettingsReceiver
{
public:
    // Port 0 lets the system pick a free port, so two receivers can listen side by side in one
    // test. One newConnection signal may stand for several waiting clients, so the handler takes
    // them until nextPendingConnection returns null.
    AisSettingsReceiver()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                clients.append(client);
            }
        });
    }

    [[nodiscard]] quint16 port() const { return server.serverPort(); }

    // Counts connections ever made: nothing removes a socket from the list, so a client that has
    // disconnected still counts. A reconnect would therefore show as 2.
    [[nodiscard]] int accepted() const { return int(clients.size()); }

    QTcpServer server;
    QList<QTcpSocket *> clients;
};

class AisSettings : public test::AppFixture
{
protected:
    // The base fixture comes first because the later steps use the application state. The stored
    // keys are removed before the window is shown, so nothing in it can start from an earlier
    // test's settings.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AisSourceNmeaTcp::setTimingsForTests(2s, 300ms);
        forget();
        root = test::showRoot(QSize(900, 700));
    }

    // The window closes before the manager is reset, and the base fixture goes last. Transitions
    // are a static switch, so they are turned on again here for tests outside this fixture.
    void TearDown() override
    {
        test::closeRoot(root);
        AisManager::instance().resetForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    // Nothing stored: the settings as on a fresh installation.
    static void forget()
    {
        // The lambda captures nothing and the settings come from a static function, so the
        // coroutine does not depend on the lambda object or on the fixture.
        test::runTask([]() -> QCoro::Task<> {
            co_await settings().remove(QStringLiteral("ais.mode"));
            co_await settings().remove(QStringLiteral("ais.tcp.host"));
            co_await settings().remove(QStringLiteral("ais.tcp.port"));
        }());
    }

    // Pushes a page and runs the event loop until it is visible. The page is destroyed when it
    // closes, so the returned pointer must not be used after saveAndClose.
    AisSettingsScreen *pushPage()
    {
        auto *page = new AisSettingsScreen();
        root->navigator()->push(page);
        EXPECT_TRUE(QTest::qWaitFor([page] {
            return page->isVisible();
        }));
        return page;
    }

    // Replaces the field's content key by key, so that whatever the field does to typed input
    // takes effect as it would for a user. An empty text just clears the field.
    static void type(AppTextFormField *field, const QString &text)
    {
        QLineEdit *edit = field->lineEdit();
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
    }

    // Saves with the page's button and waits until it has closed.
    void saveAndClose(AisSettingsScreen *page)
    {
        // QPointer turns null when the object is destroyed, so the wait ends once the page is
        // really gone and not merely hidden.
        const QPointer<AisSettingsScreen> alive(page);
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&alive] {
            return alive.isNull();
        }));
    }

    std::unique_ptr<MainApp> root;
};

// SetUp has removed the three keys, so everything read here is a default of the page. The address
// and port are already in their fields while the card around them is still hidden.
TEST_F(AisSettings, AFreshPageChoosesOffAndShowsTheDefaultReceiverOnlyForTcp)
{
    AisSettingsScreen *page = pushPage();
    EXPECT_EQ(page->mode(), AisMode::off);
    EXPECT_TRUE(page->modeTile(AisMode::off)->isChecked());
    EXPECT_FALSE(page->modeTile(AisMode::nmeaTcp)->isChecked());
    EXPECT_EQ(page->modeTile(AisMode::off)->text(), QStringLiteral("Off"));
    EXPECT_EQ(page->modeTile(AisMode::nmeaTcp)->text(), QStringLiteral("Onboard receiver (NMEA-TCP)"));
    EXPECT_EQ(page->hostField()->text(), QStringLiteral("192.168.1.100"));
    EXPECT_EQ(page->portField()->text(), QStringLiteral("2000"));
    EXPECT_FALSE(page->receiverCard()->isVisible());
    EXPECT_EQ(page->helpButton()->topic(), HelpTopic::aisShipTraffic);
    EXPECT_EQ(page->appBar()->title(), QStringLiteral("AIS vessel traffic"));

    QTest::mouseClick(page->modeTile(AisMode::nmeaTcp), Qt::LeftButton);
    EXPECT_EQ(page->mode(), AisMode::nmeaTcp);
    EXPECT_TRUE(page->receiverCard()->isVisible());
    EXPECT_TRUE(page->hostField()->isVisible());
    EXPECT_TRUE(page->portField()->isVisible());
    QTest::mouseClick(page->modeTile(AisMode::off), Qt::LeftButton);
    EXPECT_FALSE(page->receiverCard()->isVisible());

    // The port takes digits only.
    type(page->portField(), QStringLiteral("10a1-10"));
    // The letter and the minus sign are dropped and the digits keep their order: 10, 1 and 10
    // become 10110.
    EXPECT_EQ(page->portField()->text(), QStringLiteral("10110"));
}

TEST_F(AisSettings, SavingStoresWhatTheFieldsHold)
{
    // Each row gives the typed input and the expected content of the store. The port with eleven
    // digits exceeds the 32-bit range, whose unsigned maximum is 4294967295, and falls back to
    // 2000 just as an empty one does.
    const struct {
        const char *what;
        AisMode mode;
        QString host;
        QString port;
        QString storedMode;
        QString storedHost; // empty: not stored
        std::optional<qint64> storedPort;
    } cases[] = {
        {"tcp as typed",
         AisMode::nmeaTcp,
         QStringLiteral("10.0.0.7"),
         QStringLiteral("10110"),
         QStringLiteral("nmeaTcp"),
         QStringLiteral("10.0.0.7"),
         10110},
        {"an empty port is the default",
         AisMode::nmeaTcp,
         QStringLiteral("10.0.0.7"),
         QString(),
         QStringLiteral("nmeaTcp"),
         QStringLiteral("10.0.0.7"),
         2000},
        {"a port too long for a number is the default",
         AisMode::nmeaTcp,
         QStringLiteral("10.0.0.7"),
         QStringLiteral("99999999999"),
         QStringLiteral("nmeaTcp"),
         QStringLiteral("10.0.0.7"),
         2000},
        {"spaces around the host go",
         AisMode::nmeaTcp,
         QStringLiteral(" 127.0.0.1 "),
         QStringLiteral("2001"),
         QStringLiteral("nmeaTcp"),
         QStringLiteral("127.0.0.1"),
         2001},
        {"off stores only the mode",
         AisMode::off,
         QStringLiteral("10.9.9.9"),
         QStringLiteral("4000"),
         QStringLiteral("off"),
         QString(),
         std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a row would see what the row before it stored: the last one expects no
        // host, but the fourth has just saved 127.0.0.1.
        forget();
        AisSettingsScreen *page = pushPage();
        // The receiver's fields show in TCP mode, so they are filled in that mode and the row's
        // own mode is chosen last. In the off row this leaves typed values behind that saving has
        // to ignore.
        page->setMode(AisMode::nmeaTcp);
        type(page->hostField(), c.host);
        type(page->portField(), c.port);
        page->setMode(c.mode);
        saveAndClose(page);
        EXPECT_EQ(settings().getString(QStringLiteral("ais.mode")), c.storedMode);
        // An absent key and a stored empty string are different results, so the off row asks
        // whether there is a value at all.
        if (c.storedHost.isEmpty()) {
            EXPECT_FALSE(settings().getString(QStringLiteral("ais.tcp.host")).has_value());
        } else {
            EXPECT_EQ(settings().getString(QStringLiteral("ais.tcp.host")), c.storedHost);
        }
        // Compares two optionals: for the off row both must be empty, which means that the key was
        // never written.
        EXPECT_EQ(settings().getInt(QStringLiteral("ais.tcp.port")), c.storedPort);
    }
}

TEST_F(AisSettings, OffKeepsTheStoredReceiverForALaterSwitchBack)
{
    test::runTask(AisManager::saveTcp(QStringLiteral("10.0.0.7"), 10110));
    AisSettingsScreen *page = pushPage();
    page->setMode(AisMode::nmeaTcp);
    type(page->hostField(), QStringLiteral("10.1.1.1"));
    page->setMode(AisMode::off);
    saveAndClose(page);

    page = pushPage();
    EXPECT_EQ(page->mode(), AisMode::off);
    page->setMode(AisMode::nmeaTcp);
    EXPECT_EQ(page->hostField()->text(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(page->portField()->text(), QStringLiteral("10110"));
}

TEST_F(AisSettings, AFailedWriteOfTheSettingsFileRaises)
{
    // Must live to the end of the test, since the writes of both rows have to fail.
    const test::UnwritableSettings unwritable;

    const struct {
        const char *what;
        // Held as a function and not as a finished task, so that the write starts inside the try
        // block of the loop below.
        std::function<QCoro::Task<>()> store;
        QString key;
    } cases[] = {
        {"the mode",
         [] {
             return AisManager::saveMode(AisMode::nmeaTcp);
         },
         QStringLiteral("ais.mode")},
        {"the receiver",
         [] {
             return AisManager::saveTcp(QStringLiteral("10.0.0.7"), 10110);
         },
         QStringLiteral("ais.tcp.host")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString raisedFor;
        // The function and the result pointer are parameters, because a coroutine keeps its
        // parameters in its own frame, while captures stay in the lambda object. If nothing is
        // thrown, raisedFor stays empty and the comparison fails.
        test::runTask([](std::function<QCoro::Task<>()> store, QString *out) -> QCoro::Task<> {
            try {
                co_await store();
            } catch (const SettingsWriteError &error) {
                *out = error.key();
            }
        }(c.store, &raisedFor));
        EXPECT_EQ(raisedFor, c.key);
    }
}

TEST_F(AisSettings, LeavingWithoutSavingStoresNothing)
{
    AisSettingsScreen *page = pushPage();
    page->setMode(AisMode::nmeaTcp);
    type(page->hostField(), QStringLiteral("10.1.1.1"));
    const QPointer<AisSettingsScreen> alive(page);
    QTest::mouseClick(page->appBar()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    // Read after the page has been destroyed, so a write made while closing would be noticed too.
    EXPECT_FALSE(settings().getString(QStringLiteral("ais.mode")).has_value());
    EXPECT_FALSE(settings().getString(QStringLiteral("ais.tcp.host")).has_value());
}

TEST_F(AisSettings, TheCardShowsTheNewSourceOnceThePageCloses)
{
    // The card is pushed as a page of its own, which puts it in the same navigator that its button
    // opens the settings page on.
    auto *card = new AisSettingsCard();
    card->resize(390, 600);
    root->navigator()->push(card);
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("AIS vessel traffic"));
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("AIS source: Off"));
    EXPECT_EQ(card->configureButton()->text(), QStringLiteral("Configure AIS source"));

    QTest::mouseClick(card->configureButton(), Qt::LeftButton);
    AisSettingsScreen *page = nullptr;
    // The card creates the page itself, so the test has to fetch it from the navigator. While the
    // card is still on top the cast gives null and the wait goes on.
    ASSERT_TRUE(QTest::qWaitFor([this, &page] {
        page = qobject_cast<AisSettingsScreen *>(root->navigator()->top());
        return page != nullptr && page->isVisible();
    }));
    QTest::mouseClick(page->modeTile(AisMode::nmeaTcp), Qt::LeftButton);
    saveAndClose(page);

    SnackBar *notice = SnackBar::current(root.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("AIS settings saved"));
    EXPECT_EQ(notice->duration(), 4s);
    // The label may change a little after the page is gone, so the test waits for the text and
    // then reads the mode.
    EXPECT_TRUE(QTest::qWaitFor([card] {
        return card->sourceLabel()->text() == QStringLiteral("AIS source: Onboard receiver (NMEA-TCP)");
    }));
    EXPECT_EQ(card->mode(), AisMode::nmeaTcp);

    // The card follows a switch of language.
    AppState::instance().texts.fill(AppLanguages::de);
    // There is no wait here: the label must already be German when the change of texts returns.
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("AIS-Quelle: Bordempfänger (NMEA-TCP)"));
}

TEST_F(AisSettings, SavingLeavesARunningConnectionAloneUntilTheNextStart)
{
    // Two receivers on different ports, so their counts tell which address the manager has
    // connected to.
    AisSettingsReceiver first;
    AisSettingsReceiver second;
    test::runTask(AisManager::saveMode(AisMode::nmeaTcp));
    test::runTask(AisManager::saveTcp(QStringLiteral("127.0.0.1"), first.port()));
    AisManager &manager = AisManager::instance();
    test::runTask(manager.start());
    ASSERT_TRUE(QTest::qWaitFor([&first] {
        return first.accepted() == 1;
    }));
    // Kept to compare by identity: saving must neither replace nor remove the running source.
    AisSourceNmeaTcp *running = manager.source();

    AisSettingsScreen *page = pushPage();
    // The page opens in the stored TCP mode, so changing the port alone is enough to point the
    // settings at the second receiver.
    type(page->portField(), QString::number(second.port()));
    saveAndClose(page);
    // That nothing happens cannot be awaited by a condition. The event loop runs for a fixed time
    // instead, in which an unwanted connection would show up in the counts.
    QTest::qWait(int(test::scaled(300ms).count()));
    EXPECT_EQ(manager.source(), running);
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(second.accepted(), 0);

    // Off and on again: the new receiver.
    test::runTask(manager.stop());
    // This start picks up the port saved above. The first receiver must stay at one connection, or
    // the manager would have gone back to the old address.
    test::runTask(manager.start());
    EXPECT_TRUE(QTest::qWaitFor([&second] {
        return second.accepted() == 1;
    }));
    EXPECT_EQ(first.accepted(), 1);
}

} // namespace
} // namespace velmar
