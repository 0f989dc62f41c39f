// The sound-signal identification: the input operations, the candidates of a small catalogue with their
// marks, the display, the input buttons and the opening of an entry's page.
#include "reference/seamarks/sound_signal_identifier.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "reference/lights/ui/reference_card.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "reference/seamarks/sound_signal_input.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

namespace velmar::sound_signal_identifier_test
{

// Sound signals in catalogue order, one without a sequence, and a mark of another category.
const char *const kSoundStructure = R"({"entries":[
    {"id":"alter","category":"soundSignals","graphic":{"type":"sound","sequence":"S"}},
    {"id":"danger","category":"soundSignals","graphic":{"type":"sound","sequence":"SSL"}},
    {"id":"dangerLong","category":"soundSignals","graphic":{"type":"sound","sequence":"SSLL"}},
    {"id":"port","category":"soundSignals","graphic":{"type":"sound","sequence":"SS"}},
    {"id":"overtake","category":"soundSignals","graphic":{"type":"sound","sequence":"LLS"}},
    {"id":"anchor","category":"soundSignals","graphic":{"type":"sound","sequence":"bell"}},
    {"id":"aground","category":"soundSignals","graphic":{"type":"sound","sequence":"bell3"}},
    {"id":"noSequence","category":"soundSignals","graphic":{"type":"sound"}},
    {"id":"safeWater","category":"otherMarks","graphic":{"type":"sound","sequence":"S"}}
]})";

// The entries port, overtake and noSequence have no text on purpose: the tests expect them among
// the candidates all the same.
const char *const kSoundTexts = R"({
    "alter":{"name":"Altering to starboard"},
    "danger":{"name":"Running into danger"},
    "dangerLong":{"name":"Long danger"},
    "anchor":{"name":"At anchor"},
    "aground":{"name":"Aground"}
})";

// Catalogue order, which the candidate list keeps. The entry safeWater is left out because its
// category differs, although it carries a sound sequence.
const QStringList kAllSoundIds{"alter", "danger", "dangerLong", "port", "overtake", "anchor", "aground", "noSequence"};

// Gives each test a small catalogue through a replaced asset reader. Screen and root are created
// by the tests that need them and taken down here.
class SoundIdentifier : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        (void)initAssets();
        // The tests compare English wording, so the language is fixed before a screen is built.
        AppState::instance().texts.fill(AppLanguages::en);
        // Drops a catalogue loaded earlier; otherwise the reader installed next might not be asked
        // at all.
        resetSeamarkCatalogForTests();
        useCatalog(kSoundStructure, kSoundTexts);
    }

    void TearDown() override
    {
        // The screen goes before the root that may contain it. The QPointer is null if the screen
        // was already deleted or never made, and deleting null does nothing.
        delete screen.data();
        if (root) {
            test::closeRoot(root);
        }
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        // One test switches the transitions off, and the setting is static, so it would carry over
        // into later tests.
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static void useCatalog(const char *structure, const char *texts)
    {
        // The reader runs after this function has returned, so the lambda captures its own copies
        // of the bytes. A path other than the structure's gets the texts.
        const QByteArray structureBytes(structure);
        const QByteArray textBytes(texts);
        setSeamarkAssetReaderForTests([structureBytes, textBytes](const QString &path) {
            return path == seamarkStructureAssetPath() ? structureBytes : textBytes;
        });
    }

    void open()
    {
        // Assigning to the QPointer doesn't delete a previous screen; a test that opens twice must
        // delete the first one itself.
        screen = new SoundSignalIdentifier();
        // The catalogue arrives through the event loop. A failed ASSERT here leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return screen->isCatalogLoaded();
        }));
    }

    // Clears itself when the screen is deleted from elsewhere, for example by the navigator it was
    // pushed onto.
    QPointer<SoundSignalIdentifier> screen;
    std::unique_ptr<MainApp> root;
};

// The input functions are pure: they take the heard text and return the new one. The bell is held
// as the whole word "bell", so a blast must replace it rather than give "bellS", and backspace
// must remove the word at once rather than leave "bel".
TEST(SoundSignalInput, BlastsBellAndBackspace)
{
    const struct {
        const char *name;
        QString heard;
        QString (*change)(const QString &);
        QString expected;
    } cases[] = {
        {"short appended",
         "SS",
         [](const QString &h) {
             return addSoundBlast(h, QLatin1Char('S'));
         },
         "SSS"},
        {"prolonged appended",
         "S",
         [](const QString &h) {
             return addSoundBlast(h, QLatin1Char('L'));
         },
         "SL"},
        {"a blast replaces the bell",
         "bell",
         [](const QString &h) {
             return addSoundBlast(h, QLatin1Char('S'));
         },
         "S"},
        {"backspace removes the last blast", "SSL", deleteLastSound, "SS"},
        {"backspace empties a bell", "bell", deleteLastSound, ""},
        {"backspace on nothing", "", deleteLastSound, ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.change(c.heard), c.expected);
    }
}

TEST_F(SoundIdentifier, OnlyTheProgressIndicatorUntilTheCatalogueHasLoaded)
{
    screen = new SoundSignalIdentifier();
    // Checked before the event loop gets a turn, while the load can't have been delivered yet.
    EXPECT_FALSE(screen->isCatalogLoaded());
    EXPECT_TRUE(screen->inputButtons().isEmpty());
    EXPECT_TRUE(screen->candidateCards().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->isCatalogLoaded();
    }));
    EXPECT_EQ(screen->inputButtons().size(), 5);
}

TEST_F(SoundIdentifier, NothingTappedListsEverySoundSignalUnmarked)
{
    open();
    EXPECT_EQ(screen->candidateIds(), kAllSoundIds);
    EXPECT_TRUE(screen->exactMatchId().isEmpty());
    // With nothing heard there is no exact match, so each card has the plain look: elevation 3, no
    // border and a chevron instead of the check mark.
    for (ReferenceCard *card : screen->candidateCards()) {
        EXPECT_EQ(card->elevation(), 3);
        EXPECT_EQ(card->borderWidth(), 0);
        EXPECT_NE(card->findChild<QLabel *>(QStringLiteral("soundCandidateChevron")), nullptr);
    }
    EXPECT_EQ(screen->displayHint(),
              QStringLiteral("Tap the heard sequence: ● short (about 1 s), ▬ prolonged (4–6 s)."));
    EXPECT_TRUE(screen->unknownText().isEmpty());
}

TEST_F(SoundIdentifier, ShortShortProlongedMarksTheExactEntry)
{
    open();
    screen->addBlast(QLatin1Char('S'));
    screen->addBlast(QLatin1Char('S'));
    screen->addBlast(QLatin1Char('L'));
    EXPECT_EQ(screen->heardSequence(), QStringLiteral("SSL"));
    // Candidates are the signals that begin with what was heard. SSL fits SSL and SSLL, while S
    // and SS are shorter than the input and drop out; only the equal sequence is the exact match.
    EXPECT_EQ(screen->candidateIds(), (QStringList{"danger", "dangerLong"}));
    EXPECT_EQ(screen->exactMatchId(), QStringLiteral("danger"));
    EXPECT_EQ(screen->displaySymbols(), QStringLiteral("● ● ▬"));
    EXPECT_FALSE(screen->displayShowsBell());
    EXPECT_TRUE(screen->displayHint().isEmpty());

    // Cards come in the order of candidateIds, so index 0 is the exact entry "danger".
    ReferenceCard *exact = screen->candidateCards().at(0);
    EXPECT_EQ(exact->elevation(), 6);
    EXPECT_EQ(exact->radius(), 12);
    EXPECT_EQ(exact->borderColor(), QColor(0xFFFFC107));
    EXPECT_EQ(exact->borderWidth(), 3);
    EXPECT_NE(exact->findChild<QLabel *>(QStringLiteral("soundCandidateCheck")), nullptr);
    EXPECT_EQ(exact->findChild<QLabel *>(QStringLiteral("soundCandidateTitle"))->text(),
              QStringLiteral("Running into danger"));
    ReferenceCard *other = screen->candidateCards().at(1);
    EXPECT_EQ(other->elevation(), 3);
    EXPECT_EQ(other->borderWidth(), 0);
    EXPECT_NE(other->findChild<QLabel *>(QStringLiteral("soundCandidateChevron")), nullptr);
}

TEST_F(SoundIdentifier, TheBellListsBothBellSignalsAndIsReplacedByABlast)
{
    open();
    screen->setBell();
    // The prefix rule covers the bell as well: "bell" is the start of "bell3", so both are listed,
    // but only the anchor signal equals it.
    EXPECT_EQ(screen->candidateIds(), (QStringList{"anchor", "aground"}));
    EXPECT_EQ(screen->exactMatchId(), QStringLiteral("anchor"));
    EXPECT_TRUE(screen->displayShowsBell());
    EXPECT_TRUE(screen->displaySymbols().isEmpty());

    screen->addBlast(QLatin1Char('S'));
    EXPECT_EQ(screen->heardSequence(), QStringLiteral("S"));
    EXPECT_EQ(screen->exactMatchId(), QStringLiteral("alter"));
    screen->deleteLast();
    EXPECT_TRUE(screen->heardSequence().isEmpty());
    // The second backspace meets an empty input and must leave it empty.
    screen->deleteLast();
    EXPECT_TRUE(screen->heardSequence().isEmpty()) << "backspace on an empty input";
    EXPECT_EQ(screen->candidateIds(), kAllSoundIds);
}

TEST_F(SoundIdentifier, AnUnknownSequenceOrAnEmptyCategoryAsksToCheckTheInput)
{
    open();
    // The only sequence starting with L is LLS, so four prolonged blasts fit nothing.
    for (int i = 0; i < 4; ++i) {
        screen->addBlast(QLatin1Char('L'));
    }
    EXPECT_TRUE(screen->candidateIds().isEmpty());
    EXPECT_EQ(screen->unknownText(), QStringLiteral("Unknown signal sequence — check the input."));
    screen->clear();
    EXPECT_TRUE(screen->unknownText().isEmpty());
    // The old screen has to go before the catalogue changes, because open() only overwrites the
    // pointer.
    delete screen.data();

    resetSeamarkCatalogForTests();
    // The catalogue now has no sound signals, so the notice appears even though nothing has been
    // tapped.
    useCatalog(R"({"entries":[{"id":"safeWater","category":"otherMarks"}]})", R"({})");
    open();
    EXPECT_TRUE(screen->candidateIds().isEmpty());
    EXPECT_EQ(screen->unknownText(), QStringLiteral("Unknown signal sequence — check the input."));
}

TEST_F(SoundIdentifier, TheButtonsTapInTheSequence)
{
    open();
    screen->resize(600, 800);
    screen->show();
    // Simulated clicks need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
    // Fetched once and used for all the steps, so the buttons must outlive each change of the
    // input.
    const QList<SoundInputButton *> buttons = screen->inputButtons();
    ASSERT_EQ(buttons.size(), 5);
    EXPECT_EQ(buttons.at(0)->symbol(), QStringLiteral("●"));
    EXPECT_EQ(buttons.at(1)->symbol(), QStringLiteral("▬"));
    EXPECT_EQ(buttons.at(2)->iconName(), QStringLiteral("bellRingOutline"));

    const struct {
        int button;
        // Indexes are 0 short, 1 prolonged, 2 bell, 3 backspace, 4 clear. Traced: S, SS, SSL, back
        // to SS, then the bell replaces both blasts, a short blast replaces the bell, and clear
        // empties the input.
        const char *heard;
    } steps[] = {{0, "S"}, {0, "SS"}, {1, "SSL"}, {3, "SS"}, {2, "bell"}, {0, "S"}, {4, ""}};

    for (const auto &step : steps) {
        SCOPED_TRACE(step.heard);
        QTest::mouseClick(buttons.at(step.button), Qt::LeftButton);
        EXPECT_EQ(screen->heardSequence(), QString::fromLatin1(step.heard));
    }
}

TEST_F(SoundIdentifier, ATapOnACandidateOpensItsPage)
{
    // Without transitions the pushed page is on top without an animation to wait for.
    Navigator::setTransitionsEnabled(false);
    root = test::showRoot(QSize(700, 900));
    open();
    root->navigator()->push(screen);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return screen->isVisible();
    }));
    QTest::qWait(20);
    screen->setBell();
    // Taken after setBell(), because the input decides which cards exist. Index 1 is "aground", a
    // card that is not the exact match, so the test shows that plain candidates open too.
    ReferenceCard *card = screen->candidateCards().at(1);
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return qobject_cast<SeamarkEntrySheet *>(root->navigator()->top()) != nullptr;
    }));
    // Compares the entry's id, which proves that the tapped card's own entry was opened and not
    // the marked one.
    EXPECT_EQ(qobject_cast<SeamarkEntrySheet *>(root->navigator()->top())->entry().id, QStringLiteral("aground"));
}

} // namespace velmar::sound_signal_identifier_test
