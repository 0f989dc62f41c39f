/*
 * Checks how version texts are parsed and compared, and how the update prompt reacts to its
 * buttons, to Escape and to a click beside it. The version tests are plain tables; the prompt
 * tests use a fixture with a visible window and an external URL opener that records each address
 * and answers with `openerWorks`. A prompt is started as a coroutine without waiting for it,
 * looked up among the open dialogs by object name and then driven by simulated input. Its end
 * shows in a flag that the wrapping coroutine sets, so a test waits for that flag before it goes
 * on.
 */
#include "app/app_update_check.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/dialogs.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace velmar
{
namespace
{

TEST(VersionTexts, ParseIntoNumbersWithoutTheBuildPart)
{
    // The build part is cut off at the plus before the rest is split at the dots, so "1. 7 .+3"
    // leaves 1, 7 and an empty last part. Blanks around a part are ignored, and a part that is
    // empty, not a number or too large for 64 bits counts as 0 but keeps its place: "1..2" gives
    // 1, 0, 2. The result has at least one number, even for an empty text.
    const struct {
        const char *text;
        QList<qint64> parts;
    } cases[] = {
        {"1.4.2", {1, 4, 2}},
        {"1.2.3+45", {1, 2, 3}},
        {" 2.0 ", {2, 0}},
        {"1.2.x", {1, 2, 0}},
        {"1. 7 .+3", {1, 7, 0}},
        {"-1.+2", {-1, 0}},
        {" 1 .-2", {1, -2}},
        {"", {0}},
        {"   ", {0}},
        {"+45", {0}},
        {"1..2", {1, 0, 2}},
        {"99999999999999999999.1", {0, 1}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(parseVersion(QString::fromLatin1(c.text)), c.parts) << c.text;
    }
}

TEST(VersionTexts, CompareAsNumbersWithMissingPartsZero)
{
    const struct {
        const char *installed;
        const char *policy;
        int order;
        bool below;
    } cases[] = {
        {"1.10.0", "1.9.9", 1, false}, // numbers, not texts
        {"2.0", "2.0.0", 0, false},
        {"1.2.3+45", "1.2.3", 0, false},
        {"1.4.2", "1.4.3", -1, true},
        {"1.4.2", "1.5", -1, true},
        {"1.2.0", "1.2.x", 0, false},
        {"1.2", "1.2.0.1", -1, true},
        {"0.9", "", 1, false}, // no policy: never below
        {"0.9", "  ", 1, false},
    };

    for (const auto &c : cases) {
        const QString installed = QString::fromLatin1(c.installed);
        const QString policy = QString::fromLatin1(c.policy);
        EXPECT_EQ(compareVersions(installed, policy), c.order) << c.installed << " vs " << c.policy;
        // Swapping the sides must flip the sign and keep 0 as 0; a comparison that fills up only
        // one side with zeros would fail here.
        EXPECT_EQ(compareVersions(policy, installed), -c.order) << c.policy << " vs " << c.installed;
        EXPECT_EQ(isBelowVersion(installed, policy), c.below) << c.installed << " vs " << c.policy;
    }
}

class UpdatePrompt : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The opener captures the fixture, so `TearDown` has to take it out again before the
        // fixture is destroyed.
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            return openerWorks;
        });
    }

    void TearDown() override
    {
        setExternalUrlOpener({});
        window.reset();
        // One short run of the event loop lets deletions and events still queued by the window
        // finish before the base fixture takes its state down.
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    static QString text(const QWidget *dialog, const char *name)
    {
        const auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
        return label != nullptr ? label->text() : QStringLiteral("<none>");
    }

    std::unique_ptr<QWidget> window;
    QList<QUrl> opened;
    bool openerWorks = true;
};

// The task is taken by value so that it lives in this coroutine's frame while it is awaited.
// `done` points into the calling test and must outlive the prompt.
QCoro::Task<> markPromptDone(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

TEST_F(UpdatePrompt, ShowsTheVersionsInTheUserLanguageAndOpensThePage)
{
    AppState::instance().texts.fill(AppLanguages::de);
    AppState::instance().user.language = AppLanguages::de;
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("website.baseUrl"),
                                                              QStringLiteral("https://sail.example.org/"));
    }());
    const QString page = updatePageUrl();
    // The stored base address ends in a slash and the page address must still have just one before
    // the page name.
    EXPECT_EQ(page, QStringLiteral("https://sail.example.org/try-sailing.html?lang=de"));

    bool done = false;
    markPromptDone(showUpdatePrompt(window.get(), QStringLiteral("1.4.2"), QStringLiteral("1.4.3"), page), &done);
    AppDialog *dialog = nullptr;
    for (AppDialog *open : openDialogs()) {
        if (open->objectName() == QStringLiteral("updatePromptDialog"))
            dialog = open;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "title"), QStringLiteral("Update verfügbar"));
    EXPECT_EQ(text(dialog, "message"), AppState::instance().texts.newerVersionAppAvailableUpdate);
    EXPECT_EQ(text(dialog, "versions"), QStringLiteral("Installiert: 1.4.2 · Benötigt: 1.4.3"));
    auto *later = dialog->findChild<QPushButton *>(QStringLiteral("laterButton"));
    auto *updateNow = dialog->findChild<QPushButton *>(QStringLiteral("updateNowButton"));
    ASSERT_NE(later, nullptr);
    ASSERT_NE(updateNow, nullptr);
    EXPECT_EQ(later->text(), QStringLiteral("Später"));
    EXPECT_EQ(updateNow->text(), QStringLiteral("Jetzt aktualisieren"));

    // A page the system cannot open leaves the prompt open; once it opens, the prompt closes.
    openerWorks = false;
    QTest::mouseClick(updateNow, Qt::LeftButton);
    // Gives a wrongly closing prompt time to close before the next two checks look at it.
    QTest::qWait(10);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(done);
    openerWorks = true;
    QTest::mouseClick(updateNow, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return done;
    }));
    // Two entries, because the opener records the address before it answers: one from the refused
    // attempt and one from the successful one.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(page), QUrl(page)}));
}

TEST_F(UpdatePrompt, LaterEscapeAndTheBackdropCloseItWithoutOpeningAnything)
{
    AppState::instance().texts.fill(AppLanguages::en);

    const struct {
        const char *how;
        std::function<void(AppDialog *)> close;
    } ways[] = {
        {"Later",
         [](AppDialog *d) {
             QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("laterButton")), Qt::LeftButton);
         }},
        {"Escape",
         [](AppDialog *d) {
             QTest::keyClick(d, Qt::Key_Escape);
         }},
        {"backdrop",
         [](AppDialog *d) {
             QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
         }},
    };

    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        bool done = false;
        markPromptDone(showUpdatePrompt(window.get(), QStringLiteral("1.0"), QStringLiteral("1.1"), updatePageUrl()),
                       &done);
        AppDialog *dialog = nullptr;
        for (AppDialog *open : openDialogs()) {
            if (open->objectName() == QStringLiteral("updatePromptDialog"))
                dialog = open;
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(text(dialog, "versions"), QStringLiteral("Installed: 1.0 · Required: 1.1"));
        way.close(dialog);
        // The flag is local to this round and the coroutine writes to it, so the round may not end
        // before the prompt has.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return done;
        }));
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(updatePageUrl(), QStringLiteral("https://velmar.app/try-sailing.html?lang=en"));
}

} // namespace
} // namespace velmar
