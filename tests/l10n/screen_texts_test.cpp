// Every built screen follows a language switch at once: after the switch it shows exactly the texts that
// the same screen shows when it is built in the new language, and none that the text table holds for the
// old language only. Both directions, English to German and back.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/settings/log_viewer_screen.h"
#include "app/settings/settings_screen.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "auth/account_settings_page.h"
#include "auth/change_password_screen.h"
#include "auth/email_change_screen.h"
#include "auth/login_screen.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/global_cruise_list.h"
#include "home/home_screen.h"
#include "l10n/app_texts.h"
#include "l10n/language_selector.h"
#include "logbook/logbook_synchronization_screen.h"
#include "platform/async/async.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTabBar>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace velmar
{
namespace
{

QCoro::Task<bool> probeOnline()
{
    co_return true;
}

// Lets posted events, deferred deletions and single-shot timers of a rebuild run.
void settle()
{
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(1);
}

// Whether `widget` belongs to the alert of logged errors (a failed load of a screen raises it; it carries
// the logged line, no text of the screen's own).
bool inErrorAlert(const QWidget *widget)
{
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const ErrorAlertOverlay *>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

// What the shown part of `root` says: label and button texts, tool tips, placeholders, accessible names,
// tab, choice and drop-down texts and window titles, each with its kind, sorted. The typed or loaded
// content of inputs is no text of the screen's own and stays out.
QStringList shownTexts(QWidget *root)
{
    QStringList texts;
    const auto add = [&texts](const char *kind, const QString &text) {
        if (!text.trimmed().isEmpty()) {
            texts << QString::fromLatin1(kind) + QStringLiteral(": ") + text;
        }
    };
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        if (widget != root && (!widget->isVisibleTo(root) || inErrorAlert(widget))) {
            continue;
        }
        add("tool tip", widget->toolTip());
        add("accessible name", widget->accessibleName());
        if (widget->isWindow()) {
            add("window title", widget->windowTitle());
        }
        if (const auto *label = qobject_cast<QLabel *>(widget)) {
            add("label", label->text());
        } else if (const auto *button = qobject_cast<QAbstractButton *>(widget)) {
            add("button", button->text());
        } else if (const auto *line = qobject_cast<QLineEdit *>(widget)) {
            add("placeholder", line->placeholderText());
        } else if (const auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
            add("placeholder", plain->placeholderText());
        } else if (const auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add("tab", tabs->tabText(i));
            }
        } else if (const auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i) {
                add("choice", combo->itemText(i));
            }
        } else if (const auto *dropdown = qobject_cast<MenuDropdown *>(widget)) {
            add("drop-down", dropdown->label());
            for (const MenuDropdownItem &item : dropdown->items()) {
                add("choice", item.label);
            }
        }
    }
    texts.sort();
    return texts;
}

// The texts the table has for `from` and in another form for `to`, and that are no text of `to` either:
// a screen switched to `to` that still shows one of them kept the old language.
QSet<QString> textsOnlyOf(AppLanguages from, AppLanguages to)
{
    QSet<QString> ofTarget;
    for (int row = 0; row < AppTexts::rowCount(); ++row) {
        ofTarget << AppTexts::rowText(row, to);
    }
    QSet<QString> only;
    for (int row = 0; row < AppTexts::rowCount(); ++row) {
        const QString text = AppTexts::rowText(row, from);
        if (!ofTarget.contains(text)) {
            only << text;
        }
    }
    return only;
}

QStringList missingFrom(const QStringList &texts, const QStringList &other)
{
    QStringList missing;
    QStringList rest = other;
    for (const QString &text : texts) {
        if (!rest.removeOne(text)) {
            missing << text;
        }
    }
    return missing;
}

struct ScreenCase {
    const char *name;
    std::function<void(MainApp &root)> open;
};

class ScreenTexts : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        LoginScreen::hooks().probe = probeOnline;
        // The loads a screen starts (the cruise search's) fail at once: nothing listens there.
        QTcpServer nowhere;
        ASSERT_TRUE(nowhere.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(nowhere.serverPort());
        nowhere.close();
        test::runTask([](QString u) -> QCoro::Task<> {
            (void)co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"), u);
        }(url));
        DatabaseBackendSupabase::resetForTests();
    }

    void TearDown() override
    {
        Navigator::setTransitionsEnabled(true);
        resetUiScaleForTests();
        test::AppFixture::TearDown();
    }

    // The screen of `c` built in `language`, in a new root window.
    std::unique_ptr<MainApp> build(const ScreenCase &c, AppLanguages language)
    {
        AppState &state = AppState::instance();
        state.texts.fill(language);
        state.user = signedInUser();
        state.user.language = language;
        state.offlineMode = false;
        state.logger().clearHistory();
        auto root = test::showRoot(QSize(1280, 800));
        c.open(*root);
        settle();
        return root;
    }

    static UserData signedInUser()
    {
        UserData user = UserData::filled();
        user.id = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
        user.name = QStringLiteral("Marta Kovač");
        user.email = QStringLiteral("marta.kovac@example.org");
        return user;
    }

    static CruisesData sampleCruise()
    {
        CruisesData cruise;
        cruise.id = QStringLiteral("cruise-1");
        cruise.name = QStringLiteral("Kornati");
        cruise.hasSkipperRights = true;
        cruise.cruisesStartDateTime = QDateTime(QDate(2026, 6, 13), QTime(10, 0));
        cruise.cruisesEndDateTime = cruise.cruisesStartDateTime.addDays(7);
        return cruise;
    }

    // Switches the language as the user does, with the screen's language drop-down where it has one, else
    // as a choice elsewhere does (a sign-in with another language, the account card in the settings).
    static void switchTo(MainApp &root, AppLanguages language)
    {
        for (LanguageSelector *selector : root.findChildren<LanguageSelector *>()) {
            if (selector->isVisibleTo(&root)) {
                selector->choose(appLanguageCode(language));
                return;
            }
        }
        AppState::instance().user.language = language;
        startDetached(AppState::instance().texts.setLanguage(language));
    }

    void expectFollows(const ScreenCase &c, AppLanguages from, AppLanguages to)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + appLanguageCode(from).toStdString() + " to "
                     + appLanguageCode(to).toStdString());
        QStringList switched;
        {
            auto root = build(c, from);
            const QStringList before = shownTexts(root.get());
            switchTo(*root, to);
            // One turn of the event loop (widgets made anew show there), no timers waited for.
            QCoreApplication::processEvents();
            switched = shownTexts(root.get());
            EXPECT_NE(before, switched) << "the screen shows no text of the table";
            settle();
            EXPECT_EQ(shownTexts(root.get()), switched) << "texts changed only later";
            test::closeRoot(root);
        }
        auto fresh = build(c, to);
        const QStringList expected = shownTexts(fresh.get());
        test::closeRoot(fresh);
        EXPECT_EQ(switched, expected) << "shown after the switch but not when built anew:\n  "
                                      << missingFrom(switched, expected).join(QStringLiteral("\n  ")).toStdString()
                                      << "\nshown when built anew but not after the switch:\n  "
                                      << missingFrom(expected, switched).join(QStringLiteral("\n  ")).toStdString();
        const QSet<QString> stale = textsOnlyOf(from, to);
        for (const QString &entry : std::as_const(switched)) {
            const QString text = entry.section(QStringLiteral(": "), 1);
            EXPECT_FALSE(stale.contains(text)) << "still in the old language: " << entry.toStdString();
        }
    }
};

TEST_F(ScreenTexts, EveryBuiltScreenFollowsALanguageSwitchAtOnce)
{
    const auto push = [](MainApp &root, QWidget *page) {
        root.navigator()->push(page);
    };
    const auto home = [](MainApp &root) {
        globalCruiseList() = {sampleCruise()};
        auto *screen = new HomeScreen();
        root.navigator()->replaceAll(screen);
        return screen;
    };
    const ScreenCase cases[] = {
        {"sign-in",
         [push](MainApp &root) {
             AppState::instance().userLastLoggedIn = QStringLiteral("marta.kovac@example.org");
             push(root, new LoginScreen());
         }},
        {"registration",
         [push](MainApp &root) {
             push(root, new RegisterScreen());
         }},
        {"password recovery",
         [push](MainApp &root) {
             push(root, new PasswordRecoveryScreen(QStringLiteral("marta.kovac@example.org")));
         }},
        {"password change",
         [push](MainApp &root) {
             push(root, new ChangePasswordScreen());
         }},
        {"e-mail change",
         [push](MainApp &root) {
             push(root, new EmailChangeScreen());
         }},
        {"account page",
         [push](MainApp &root) {
             push(root, new AccountSettingsPage());
         }},
        {"settings page",
         [push](MainApp &root) {
             push(root, new SettingsScreen());
         }},
        {"log viewer",
         [push](MainApp &root) {
             AppState::instance().logger().warning(QStringLiteral("HomeScreen - sample line"));
             push(root, new LogViewerScreen(AppState::instance().logger()));
         }},
        {"logbook synchronisation",
         [push](MainApp &root) {
             push(root, new LogbookSynchronizationScreen(sampleCruise()));
         }},
        {"home: cruises",
         [home](MainApp &root) {
             home(root);
         }},
        {"home: cruise search",
         [home](MainApp &root) {
             HomeScreen *screen = home(root);
             settle();
             screen->cruiseList()->searchButton()->click();
             // The search shows once the list's load has ended, which takes longer on a busy machine.
             QPointer<CruiseListScreen> list(screen->cruiseList());
             EXPECT_TRUE(QTest::qWaitFor(
                 [list] {
                     return list && list->isSearchVisible();
                 },
                 test::scaledMs()));
         }},
        {"home: settings",
         [home](MainApp &root) {
             HomeScreen *screen = home(root);
             screen->_onDestinationSelected(
                 static_cast<int>(screen->destinations().indexOf(HomeDestination::settings)));
         }},
        {"home: offline",
         [home](MainApp &root) {
             AppState::instance().offlineMode = true;
             home(root);
         }},
    };
    for (const ScreenCase &c : cases) {
        expectFollows(c, AppLanguages::en, AppLanguages::de);
        expectFollows(c, AppLanguages::de, AppLanguages::en);
    }
}

} // namespace
} // namespace velmar
