// The help topics and their button, and the small shared cards, tiles and chips.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/status_chips.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace velmar
{
namespace
{

// The expected addresses are made by plain concatenation, so this must keep its trailing slash:
// with "help/support/" it gives the German support page. The second test also stores it as the
// documentation base.
const QString kBase = QStringLiteral("https://velmar.app/documentation/");

// Fixture for widgets that reach for global state: the AppState singleton, the process-wide opener
// for external addresses and the UI scale. SetUp puts all of it into a known condition and
// TearDown undoes what would leak into the next test. Widgets under test go through place(), which
// hands them to the window.
class HelpAndCards : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        // The literals the tests compare with, such as "Help" or "Offline", are English. A test
        // that needs another language fills the texts again itself.
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // Stands in for the system: it records the address and starts no browser. The answer is
        // read at the time of the call, so a test can change openerAnswer between two clicks. The
        // lambda holds this, so it must not stay installed after the fixture is gone.
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            return openerAnswer;
        });
        window = std::make_unique<QWidget>();
        column = new QVBoxLayout(window.get());
        window->resize(420, 500);
    }

    void TearDown() override
    {
        // The window goes first and takes the placed widgets with it, while the opener and the
        // application state they may use still exist.
        window.reset();
        setExternalUrlOpener({});
        // The chip test changes the global scale. Without the reset, sizes in later tests would
        // depend on the order of the tests.
        resetUiScaleForTests();
        test::AppFixture::TearDown();
    }

    template <typename W>
    W *place(W *widget)
    {
        // The layout gives the widget the window as its parent, so the window deletes it and the
        // tests may pass a bare new.
        column->addWidget(widget);
        window->show();
        // The check is EXPECT because the ASSERT macros need a function that returns void. A
        // failure here is reported, but the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // One short turn of the event loop lets posted layout and paint events arrive before a
        // test measures or clicks.
        QTest::qWait(1);
        return widget;
    }

    // Picks the messages of level Warning out of the log history, in the order of the history.
    // Entries of other levels are left out, so a test can compare the whole list.
    QStringList warnings() const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }

    void setDocumentationBase(const QString &base)
    {
        // The value goes in as a parameter, which is copied into the coroutine frame. A captured
        // value would live in the lambda object instead, and that is a temporary here. Callers
        // click right after this returns and count on the setting being stored by then.
        test::runTask([](QString value) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(QStringLiteral("documentation.baseUrl"), value);
        }(base));
    }

    QList<QUrl> opened;
    bool openerAnswer = true;
    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
};

// German readers get the German pages at the documentation root, every other language the English ones.
TEST_F(HelpAndCards, TheHelpAddressFollowsTheLanguage)
{
    const struct {
        AppLanguages language;
        HelpTopic topic;
        QString address;
    } cases[] = {
        {AppLanguages::de, HelpTopic::support, kBase + QStringLiteral("help/support/")},
        {AppLanguages::hr, HelpTopic::diary, kBase + QStringLiteral("en/guides/cruisesDairy/")},
        {AppLanguages::de, HelpTopic::navigation, kBase + QStringLiteral("guides/navigation/")},
        {AppLanguages::fr, HelpTopic::settingsUser, kBase + QStringLiteral("en/guides/settingsUserCrew/")},
        {AppLanguages::en, HelpTopic::login, kBase + QStringLiteral("en/getting-started/login/")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(helpTopicText(c.topic).toStdString());
        // helpTopicUrl() takes only the topic and finds the language in the application state, so
        // the language has to be switched before the address is asked for.
        AppState::instance().texts.fill(c.language);
        EXPECT_EQ(helpTopicUrl(c.topic), QUrl(c.address));
    }
}

// A page that cannot be opened leaves a warning with its address and a notice over the window of the
// help button; an address that is not http, https or mailto never reaches the system.
TEST_F(HelpAndCards, APageThatCannotBeOpenedLeavesAWarningAndANotice)
{
    // systemOpens is the answer of the opener, handedOver whether the opener is called at all, and
    // warned whether log and notice appear. In the last two rows the opener would answer true, so
    // their warning can come only from the refused scheme.
    const struct {
        const char *name;
        QString base;
        bool systemOpens;
        bool handedOver;
        bool warned;
    } cases[] = {
        {"opened", kBase, true, true, false},
        {"no browser", kBase, false, true, true},
        {"file address", QStringLiteral("file:///tmp/docs/"), true, false, true},
        {"script address", QStringLiteral("javascript:alert(1)//"), true, false, true},
    };

    AppState::instance().texts.fill(AppLanguages::de);
    auto *button = place(new HelpButton(HelpTopic::support));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One button serves all rows, so each row starts by clearing the addresses, the log and
        // the notice. Otherwise the row "file address" would also find the warning and the notice
        // of "no browser". The base is stored before the log is cleared, so entries from storing
        // it don't count.
        setDocumentationBase(c.base);
        opened.clear();
        openerAnswer = c.systemOpens;
        AppState::instance().logger().clearHistory();
        SnackBar::hideCurrent(window.get());
        button->click();
        QTest::qWait(1);
        const SnackBar *notice = SnackBar::current(window.get());
        // A missing notice is turned into an empty string, so a single comparison covers both the
        // rows with a notice and those without.
        EXPECT_EQ(notice != nullptr ? notice->text() : QString(),
                  c.warned ? AppState::instance().texts.helpPageCouldNotBeOpened : QString());
        EXPECT_EQ(opened.size(), c.handedOver ? 1 : 0);
        const QString address = c.base + QStringLiteral("help/support/");
        EXPECT_EQ(warnings(),
                  c.warned ? QStringList{QStringLiteral("HelpTopic: Seite konnte nicht geoeffnet werden: ")
                                         + QUrl(address).toString()}
                           : QStringList());
    }
}

TEST_F(HelpAndCards, TheHelpButtonIsWhiteUnlessGivenAColourAndOpensItsTopic)
{
    const struct {
        std::optional<QColor> color;
        QColor drawn;
    } cases[] = {
        {std::nullopt, QColor(Qt::white)},
        {QColor(0xFF1A2E52), QColor(0xFF1A2E52)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.drawn.name().toStdString());
        auto *button = place(new HelpButton(HelpTopic::logbook, c.color));
        EXPECT_EQ(button->toolTip(), QStringLiteral("Help"));
        // The colour is read from the drawn icon, not from a property, so the test also notices a
        // glyph that is missing or tinted wrongly.
        const QImage icon = button->icon().pixmap(28, 28).toImage();
        // The most opaque pixel of the glyph carries the colour.
        QRgb strongest = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                if (qAlpha(icon.pixel(x, y)) > qAlpha(strongest)) {
                    strongest = icon.pixel(x, y);
                }
            }
        }
        // The search starts from a fully transparent value, so an empty icon ends here with alpha
        // 0. Softened edge pixels have a lower alpha and lose against the solid inside of the
        // glyph.
        EXPECT_EQ(qAlpha(strongest), 255);
        EXPECT_EQ(QColor(strongest).rgb(), c.drawn.rgb());
        opened.clear();
        button->click();
        // The address may arrive some turns of the event loop after the click, so the test waits
        // for it. value(0) then yields an empty address instead of reading past the end if nothing
        // came.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return !opened.isEmpty();
        }));
        EXPECT_EQ(opened.value(0), helpTopicUrl(HelpTopic::logbook));
    }
}

TEST_F(HelpAndCards, ChipsShowTheirStateAndKeepTheirSizeWhenTheUiScales)
{
    int taps = 0;
    auto *offline = place(new OfflineChip([&taps] {
        ++taps;
    }));
    auto *connection = place(new ConnectionStatusChip(true));
    EXPECT_EQ(offline->text(), QStringLiteral("Offline"));
    EXPECT_EQ(connection->text(), QStringLiteral("Online"));
    connection->setOnline(false);
    EXPECT_EQ(connection->text(), QStringLiteral("Offline"));
    QTest::mouseClick(offline, Qt::LeftButton);
    offline->setFocus();
    QTest::keyClick(offline, Qt::Key_Space);
    // One tap comes from the mouse and one from the space bar, so the chip can be used without a
    // mouse.
    EXPECT_EQ(taps, 2);

    const QSize offlineSize = offline->sizeHint();
    const QSize connectionSize = connection->sizeHint();
    // The size hints are taken before the scale changes and compared after retranslate(), the
    // moment at which a chip could pick up the new scale.
    updateScreenScale(1920, 1080);
    offline->retranslate();
    connection->retranslate();
    EXPECT_EQ(offline->sizeHint(), offlineSize);
    EXPECT_EQ(connection->sizeHint(), connectionSize);
}

TEST_F(HelpAndCards, AHubTileShowsWhatItIsGivenAndRunsOneTapAtATime)
{
    int started = 0;
    bool release = false;
    HubTileOptions options;
    options.icon = InputIcon{QStringLiteral("sailBoat"), InputIcon::Font::mdi};
    options.title = QStringLiteral("Ship's cash");
    options.subtitle = QString();
    options.background = QColor(0xFF4A90D9);
    options.foreground = Qt::white;
    // The tap stays suspended until release becomes true, which gives the test time to click again
    // while it runs. The coroutine reaches both locals by reference, so it has to finish before
    // the test returns.
    options.onTap = [&started, &release]() -> QCoro::Task<> {
        ++started;
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    };
    auto *plain = place(new HubTile(options));
    // Without a subtitle there is no label at all, rather than an empty one that would take up
    // room. In the same way the gap is 0 without a trailing widget and 8 with one.
    EXPECT_EQ(plain->subtitleLabel(), nullptr);
    EXPECT_EQ(plain->trailingGap(), 0);
    EXPECT_EQ(plain->cardColor(), darkenColor(QColor(0xFF4A90D9), 0.1));

    QTest::mouseClick(plain, Qt::LeftButton);
    // This click falls into the running tap and is dropped, not queued: after the release one more
    // click brings the count to 2, where a queued click would have made it 3.
    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(plain->isRunning());
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([plain] {
        return !plain->isRunning();
    }));
    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(started, 2);

    options.subtitle = QStringLiteral("3 open payments");
    options.trailing = new QLabel(QStringLiteral("12"));
    auto *full = place(new HubTile(options));
    ASSERT_NE(full->subtitleLabel(), nullptr);
    EXPECT_EQ(full->subtitleLabel()->fullText(), QStringLiteral("3 open payments"));
    EXPECT_EQ(full->trailingGap(), 8);
}

TEST_F(HelpAndCards, ABusyActionTileShowsTheSpinnerAndTakesNoTaps)
{
    int taps = 0;
    IconActionTileOptions options;
    options.icon = InputIcon{QStringLiteral("lifebuoy"), InputIcon::Font::mdi};
    options.label = QStringLiteral("MOB");
    options.color = QColor(0xFFD32F2F);
    options.busy = true;
    options.onTap = [&taps] {
        ++taps;
    };
    // The tile starts out busy, so the first click has to be swallowed. Only after setBusy(false)
    // does the same click count.
    auto *tile = place(new IconActionTile(options));
    EXPECT_EQ(tile->size(), QSize(74, 74));
    EXPECT_TRUE(tile->spinner()->isVisible());
    EXPECT_FALSE(tile->iconLabel()->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(taps, 0);

    tile->setBusy(false);
    EXPECT_FALSE(tile->spinner()->isVisible());
    EXPECT_TRUE(tile->iconLabel()->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton);
    // A press in the square's corner lies outside the circle.
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Of three clicks only the second counts. A circle filling the 74 pixel square has its centre
    // near (37, 37) and a radius of 37, while (2, 2) lies about 49 away from that centre.
    EXPECT_EQ(taps, 1);
}

TEST_F(HelpAndCards, ASelectableRowCutsItsSubtitleAfterTwoLinesAndMarksTheSelection)
{
    SelectableListTileOptions plainOptions;
    plainOptions.title = QStringLiteral("Baltic.mbtiles");
    plainOptions.icon = InputIcon{QStringLiteral("map"), InputIcon::Font::material};
    auto *plain = place(new SelectableListTile(plainOptions));
    EXPECT_EQ(plain->subtitleLabel(), nullptr);
    EXPECT_FALSE(plain->checkMark()->isVisible());

    // The copy keeps title and icon, so the two rows differ only in subtitle, selection and
    // callback.
    SelectableListTileOptions longOptions = plainOptions;
    longOptions.subtitle = QStringLiteral("Zoom 5 to 14, 1.2 GB, from the Kiel Bight along the Danish islands to "
                                          "the Stockholm archipelago and the Åland islands, updated in June");
    longOptions.selected = true;
    int taps = 0;
    longOptions.onTap = [&taps] {
        ++taps;
    };
    auto *longRow = place(new SelectableListTile(longOptions));
    ASSERT_NE(longRow->subtitleLabel(), nullptr);
    const QString shown = longRow->subtitleLabel()->shownText();
    // One line break means two lines, and the ellipsis at the end shows that text was cut. The
    // subtitle has to stay too long for two lines at the window's width of 420, or there is
    // nothing to cut.
    EXPECT_EQ(shown.count(u'\n'), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longRow->checkMark()->isVisible());
    QTest::mouseClick(longRow, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

TEST_F(HelpAndCards, ADetailCardScrollsAChildWiderThanItself)
{
    auto *wide = new QLabel(QStringLiteral("Wind 14 kn NW · Gusts 22 kn · Waves 1.2 m · Pressure 1012 hPa · "
                                           "Water 17 °C · Visibility good"));
    auto *card = place(new DetailCard(wide, QColor(0xFFEAF0F7)));
    // The window shrinks only after the card has been shown, so the card must adapt to a later
    // resize as well.
    window->resize(300, 300);
    QTest::qWait(10);
    EXPECT_GT(card->scrollArea()->horizontalScrollBar()->maximum(), 0);
    // The child keeps its preferred width. If it were squeezed to the card instead, the scroll bar
    // would have no range and the end of the line would be lost.
    EXPECT_EQ(wide->width(), wide->sizeHint().width());
}

} // namespace
} // namespace velmar
