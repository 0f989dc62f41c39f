/*
 * Checks the text table behind the app's user interface and the ways the language is switched. The
 * table tests read rows by index and compare keys, offsets, placeholders and fixed wordings across
 * six languages. The switching tests work on the shared AppState: a switch refills its text fields
 * at once, while the language code reaches the preferences through a coroutine. Tests that read
 * the stored code therefore run the event loop first, by awaiting the task or by a short sleep.
 */
#include "l10n/app_texts.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/menu_dropdown.h"
#include "l10n/language_selector.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

namespace velmar
{
namespace
{

// The loops below cover just the languages listed here, so a new language has to be added or its
// texts and code go unchecked.
const QList<AppLanguages> kAll{
    AppLanguages::en, AppLanguages::de, AppLanguages::hr, AppLanguages::it, AppLanguages::es, AppLanguages::fr};

// Collects each {word} token, repeats included, and sorts the result so that translations may
// reorder them. "{b} of {a}" and "{a}: {b}" both give {a},{b}, whereas a token used twice in one
// language and once in another gives lists of different length.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression token(QStringLiteral("\\{\\w+\\}"));
    QStringList found;
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        found << it.next().captured();
    }
    found.sort();
    return found;
}

// Linear search for the first row with this key; -1 means no such row, so check the result before
// using it as an index when the key may be absent.
int rowOf(const char *key)
{
    for (int row = 0; row < AppTexts::rowCount(); ++row) {
        if (AppTexts::rowKey(row) == QLatin1String(key)) {
            return row;
        }
    }
    return -1;
}

TEST(TextTable, EveryRowHasSixTextsWithTheEnglishPlaceholdersAndLineBreaks)
{
    // With an empty table the loop would run zero times and the test would pass without checking
    // anything.
    ASSERT_GT(AppTexts::rowCount(), 0);
    QSet<QString> keys;
    for (int row = 0; row < AppTexts::rowCount(); ++row) {
        const QString key = AppTexts::rowKey(row);
        EXPECT_FALSE(keys.contains(key)) << "duplicate key " << key.toStdString();
        keys.insert(key);
        const QString english = AppTexts::rowText(row, AppLanguages::en);
        for (AppLanguages language : kAll) {
            const QString text = AppTexts::rowText(row, language);
            EXPECT_FALSE(text.trimmed().isEmpty())
                << key.toStdString() << " " << appLanguageCode(language).toStdString();
            // A renamed or dropped token shows up here: {user} translated as {benutzer} makes the
            // two sorted lists differ.
            EXPECT_EQ(placeholders(text), placeholders(english))
                << key.toStdString() << " " << appLanguageCode(language).toStdString();
            EXPECT_EQ(text.count(u'\n'), english.count(u'\n'))
                << key.toStdString() << " " << appLanguageCode(language).toStdString();
        }
    }
}

TEST(TextTable, EveryAreaHasItsRowsInTheOrderOfTheTextObject)
{
    // The first key of each area and the number of rows of the areas before it.
    const struct {
        const char *firstKey;
        int offset;
    } areas[] = {
        {"languageLabel", 0},                              // general use, settings and the shell: 85
        {"emailOrUserName", 85},                           // accounts and sign-in: 79
        {"enterNameConfirm", 164},                         // cruises, crew, ship and pictures: 135
        {"calculateDistanceRouteAgainAutomatically", 299}, // logbook, diary and sailing career: 140
        {"routeAction", 439},                              // routes: 68
        {"navigationMap", 507},                            // map, anchor watch, AIS, weather and tides: 166
        {"shipsCash", 673},                                // ship's cash: 99
        {"notifySkipper", 772},                            // provisioning and AI: 167
        {"recipeChanged", 939},                            // messaging and support: 104
        {"anchorGround", 1043},                            // places and reference: 75
        {"reload", 1118},                                  // the home screen and its cruise list: 4
    };

    // Each offset is the sum of the row counts before it, for example 85 + 79 = 164 for the third
    // area. Adding a row to the second area therefore moves every later offset, and the total
    // below, up by one.
    for (const auto &area : areas) {
        EXPECT_EQ(rowOf(area.firstKey), area.offset) << area.firstKey;
    }
    EXPECT_EQ(AppTexts::rowCount(), 1122);
}

TEST(TextTable, FixedRowsAreKeptWordForWord)
{
    const struct {
        const char *key;
        AppLanguages language;
        const char *text;
    } cases[] = {
        {"appTitle", AppLanguages::de, "Törn - App"},
        {"appTitle", AppLanguages::hr, "Jedrilicom - Aplikacija"},
        {"appTitle", AppLanguages::es, "App de Cruceros"},
        {"admin", AppLanguages::es, "Admin"},
        {"admin", AppLanguages::fr, "Admin"},
        {"cancel", AppLanguages::fr, "annuler"},
        {"yes", AppLanguages::it, "Sì"},
        {"installedAndRequiredVersion", AppLanguages::fr, "Installée : {current} · Requise : {required}"},
        {"spanish", AppLanguages::hr, "Španjolski"},
        {"compassE", AppLanguages::de, "O"},
        {"compassNe", AppLanguages::fr, "NE"},
        {"lw", AppLanguages::de, "NW"},
        {"hw", AppLanguages::fr, "PM"},
        {"noRoutesYetTapNew", AppLanguages::de, "Noch keine Routen angelegt. Tippe auf \"Neue Route\" zum Anlegen."},
        {"anchorAlarmSummary", AppLanguages::en, "Duration: {duration} • Max drift: {maxDrift} m • Radius: {radius} m"},
    };

    for (const auto &c : cases) {
        const int row = rowOf(c.key);
        // Stops the test on a missing key, since -1 must not go on to rowText as an index.
        ASSERT_GE(row, 0) << c.key;
        // The expected literals hold characters such as ö, Š and •, so they are decoded as UTF-8.
        EXPECT_EQ(AppTexts::rowText(row, c.language), QString::fromUtf8(c.text)) << c.key;
    }
}

TEST(TextTable, ALineBreakInATextShowsAsASecondLine)
{
    AppTexts texts;
    texts.fill(AppLanguages::en);
    ASSERT_TRUE(texts.userWouldLikeViewCruise.contains(u'\n'));
    QLabel single(QStringLiteral("{user} would like to view the cruise"));
    QLabel twoLines(texts.userWouldLikeViewCruise);
    // The factor 3/2 leaves room for margins and line spacing: if one line is 16 high, the label
    // has to exceed 24, which a single line in the same font would not.
    EXPECT_GT(twoLines.sizeHint().height(), single.sizeHint().height() * 3 / 2);
}

// Matching is exact in case, length and spacing, and anything else falls back to English. "DE",
// "de_DE" and " de" all give en although each resembles the German code.
TEST(AppLanguagesCodes, OnlyTheSixExactCodesAreKnown)
{
    const struct {
        const char *code;
        AppLanguages language;
    } cases[] = {
        {"de", AppLanguages::de},
        {"hr", AppLanguages::hr},
        {"it", AppLanguages::it},
        {"es", AppLanguages::es},
        {"fr", AppLanguages::fr},
        {"en", AppLanguages::en},
        {"EN", AppLanguages::en},
        {"DE", AppLanguages::en},
        {"de_DE", AppLanguages::en},
        {"", AppLanguages::en},
        {"pt", AppLanguages::en},
        {" de", AppLanguages::en},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(appLanguageFromCode(QString::fromLatin1(c.code)), c.language) << c.code;
    }
    for (AppLanguages language : kAll) {
        EXPECT_EQ(appLanguageFromCode(appLanguageCode(language)), language);
    }
    EXPECT_EQ(appLanguageText(AppLanguages::hr), QStringLiteral("AppLanguages.hr"));
    EXPECT_EQ(localeOfLanguage(AppLanguages::hr).name(), QStringLiteral("hr_HR"));
    EXPECT_EQ(localeOfLanguage(AppLanguages::en).name(), QStringLiteral("en_US"));
    QStringList supported;
    for (const QLocale &locale : supportedAppLocales()) {
        supported << locale.name();
    }
    // Joining the names pins the order as well as the content; Croatian comes last here but third
    // in kAll.
    EXPECT_EQ(supported.join(u','), QStringLiteral("en_US,de_DE,it_IT,es_ES,fr_FR,hr_HR"));
}

// Adds nothing to AppFixture but a suite name; googletest builds a fresh fixture object for each
// test.
class Languages : public test::AppFixture
{
};

TEST_F(Languages, ASwitchFillsEveryFieldAtOnceAndStoresTheCode)
{
    AppState &state = AppState::instance();
    // Before the first fill the field is a null QString, not merely an empty one.
    EXPECT_TRUE(state.texts.save.isNull());
    for (AppLanguages language : kAll) {
        auto pending = state.texts.setLanguage(language);
        // The fields are filled before the write completes.
        EXPECT_EQ(state.texts.language, language);
        EXPECT_EQ(state.texts.languageLabel, AppTexts::rowText(rowOf("languageLabel"), language));
        // The pending task is passed as a parameter, so it is moved into the coroutine frame and
        // lives as long as the coroutine does. The preference is read only after this await has
        // finished.
        test::runTask([](QCoro::Task<> task) -> QCoro::Task<> {
            co_await std::move(task);
        }(std::move(pending)));
        EXPECT_EQ(state.preferences().getString(QStringLiteral("lastLanguage")), appLanguageCode(language));
    }
}

TEST_F(Languages, TheSelectorListsTheLanguagesInTheCurrentLanguageAndSwitches)
{
    AppState &state = AppState::instance();
    // Filled before the selector is built, because the expected labels are the German names of the
    // languages.
    state.texts.fill(AppLanguages::de);
    MainApp root;
    int ownerRebuilds = 0;
    auto *selector = new LanguageSelector([&ownerRebuilds] {
        ++ownerRebuilds;
    });
    root.navigator()->push(selector);
    QStringList labels;
    for (const MenuDropdownItem &item : selector->dropdown()->items()) {
        labels << item.label;
    }
    EXPECT_EQ(labels.join(u','), QStringLiteral("Englisch,Deutsch,Kroatisch,Italienisch,Spanisch,Französisch"));
    EXPECT_EQ(selector->dropdown()->label(), QStringLiteral("Deutsch"));

    selector->choose(QStringLiteral("hr"));
    EXPECT_EQ(state.texts.language, AppLanguages::hr);
    EXPECT_EQ(state.texts.german, QStringLiteral("Njemački"));
    EXPECT_EQ(state.user.language, AppLanguages::hr);
    EXPECT_EQ(ownerRebuilds, 1);
    EXPECT_EQ(root.appLocale().name(), QStringLiteral("hr_HR"));
    EXPECT_EQ(selector->dropdown()->label(), QStringLiteral("Hrvatski"));
    // choose hands back no task to await here, so a short sleep lets the event loop finish the
    // write. The checks above come before it and thus require their effects to be immediate.
    test::runTask([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }());
    EXPECT_EQ(state.preferences().getString(QStringLiteral("lastLanguage")), QStringLiteral("hr"));

    // The active language chosen again still refills, stores, calls back and sets the locale.
    (void)state.preferences().remove(QStringLiteral("lastLanguage"));
    // The stored code was removed just before, so an "hr" left from the first choice cannot
    // satisfy the last check.
    selector->choose(QStringLiteral("hr"));
    EXPECT_EQ(ownerRebuilds, 2);
    test::runTask([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }());
    EXPECT_EQ(state.preferences().getString(QStringLiteral("lastLanguage")), QStringLiteral("hr"));
}

// Here the selector has no callback and no MainApp around it, and choose must still refill the
// shared texts.
TEST_F(Languages, ASelectorOutsideTheRootSwitchesOnlyTheTexts)
{
    LanguageSelector selector;
    selector.choose(QStringLiteral("fr"));
    EXPECT_EQ(AppState::instance().texts.language, AppLanguages::fr);
}

TEST_F(Languages, TheCrewListDropdownLeavesTheUiLanguageAlone)
{
    AppState::instance().texts.fill(AppLanguages::en);
    // Starts empty, so the comparison with hr fails if the callback never runs. It is declared
    // before the dropdown and so outlives the lambda that refers to it.
    std::optional<AppLanguages> chosen;
    std::unique_ptr<MenuDropdown> dropdown(crewListLanguageDropdown(AppLanguages::it, [&chosen](AppLanguages l) {
        chosen = l;
    }));
    EXPECT_EQ(dropdown->label(), QStringLiteral("Italian"));
    EXPECT_EQ(dropdown->items().size(), 6);
    dropdown->show();
    QTest::mouseClick(dropdown.get(), Qt::LeftButton);
    // The click has to return with the menu still open; a menu that blocked until closed would
    // keep the test from getting here.
    ASSERT_NE(dropdown->openMenu(), nullptr);
    // Index 2 is Croatian in the order English, German, Croatian, and differs from the initial
    // Italian, so the callback reports a real change.
    dropdown->openMenu()->actions().at(2)->trigger();
    EXPECT_EQ(chosen, AppLanguages::hr);
    EXPECT_EQ(AppState::instance().texts.language, AppLanguages::en);
}

} // namespace
} // namespace velmar
