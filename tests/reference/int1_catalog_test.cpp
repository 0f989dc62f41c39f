/*
 * Tests loading, language fallback, value decoding and lookups of the int1 catalogue, first with
 * small files held in memory and then with the shipped resources. The fixture hands its file map
 * to the loader through a replaceable reader; a test edits the map, sets the language in AppState,
 * runs the load to its end and reads the result through free functions. Those functions serve
 * process-wide lists, so a test that wants a loaded language read again from changed files resets
 * the catalogue first. The mutation test calls the two parsers directly.
 */
#include "reference/int1/int1_catalog.h"

#include "app/app_state.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <optional>

namespace velmar::int1_catalog_test
{

using test::AppFixture;

// These strings are the keys of Int1Fixture::files and must equal the paths the loader asks for;
// any difference would look like a missing file.
const QString kStructure = QStringLiteral("assets/int1/int1_structure.json");
const QString kAbbreviations = QStringLiteral("assets/int1/int1_abbreviations.json");

QString textsPath(const char *code)
{
    return QStringLiteral("assets/int1/int1_texts_%1.json").arg(QLatin1StringView(code));
}

// A small catalogue: two sections, three symbols, one plate and two abbreviations, with English and French
// texts. Each test changes what it is about.
struct Int1Fixture {
    // The gaps matter to the tests: K2 has no picture and no French text, Q1 no "int" value,
    // Q-nowhere no text in either language, Fl no French term and the string "true" instead of a
    // boolean.
    QHash<QString, QByteArray> files{
        {kStructure, R"({
            "sections": [{"letter": "K"}, {"letter": "Q"}],
            "entries": [
                {"id": "K1", "section": "K", "number": "1", "int": "K 1", "symbol": "k1.png"},
                {"id": "K2", "section": "K", "int": "K 2", "symbol": ""},
                {"id": "Q1", "section": "Q", "symbol": "q1.png"}
            ],
            "plates": [{"id": "Q-plate", "section": "Q", "image": "plate.png"},
                       {"id": "Q-nowhere", "section": "Q", "image": "plate2.png"}]
        })"},
        {kAbbreviations, R"([
            {"abbreviation": "Wk", "entries": ["K1"], "reference": "Obstn", "international": true},
            {"abbreviation": "Fl", "international": "true"}
        ])"},
        {textsPath("en"), R"({
            "sections": {"K": "Rocks", "Q": "Buoys"},
            "entries": {"K1": "Rock", "K2": "Wreck", "Q1": "Buoy", "Q-plate": "Shapes"},
            "terms": {"Wk": "Wreck", "Fl": "Flashing"}
        })"},
        {textsPath("fr"), R"({
            "sections": {"K": "Roches", "Q": "Bouées"},
            "entries": {"K1": "Roche", "Q1": "Bouée", "Q-plate": "Formes"},
            "terms": {"Wk": "Épave"}
        })"},
    };
    QHash<QString, int> reads;

    // The function keeps a pointer to this object, so the object must stay in place while the
    // reader is installed. Edits to `files` show at the next read.
    Int1AssetReader reader()
    {
        return [this](const QString &path) -> std::optional<QByteArray> {
            // Counted before the lookup, so asking for a file that is not there counts as a read
            // too.
            ++reads[path];
            const auto found = files.constFind(path);
            if (found == files.constEnd()) {
                // nullopt stands for a missing file; an empty file would come back as an empty
                // array.
                return std::nullopt;
            }
            return *found;
        };
    }
};

// Runs one load; the error text of a failed load lands in `failure`.
QCoro::Task<> loadCatchingError(std::optional<QString> *failure)
{
    // An exception from the load comes out at the co_await, so that line has to stand inside the
    // try. Other exception types pass through.
    try {
        auto task = loadInt1Catalog();
        co_await std::move(task);
    } catch (const Int1CatalogError &error) {
        *failure = error.text();
    }
}

// Puts the in-memory files behind the loader. gtest builds a new object for each test, so edits to
// `fixture` and its read counts do not carry over.
class Int1Catalog : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        setInt1AssetReaderForTests(fixture.reader());
    }

    void TearDown() override
    {
        // The installed function points into `fixture`, so it is removed while that member still
        // exists.
        setInt1AssetReaderForTests({});
        AppFixture::TearDown();
    }

    // Loads in `language`; the error text of a failed load, or none.
    std::optional<QString> load(AppLanguages language)
    {
        // The loader takes no argument: it finds the language in AppState, which has to be set
        // before the call.
        AppState::instance().texts.fill(language);
        std::optional<QString> failure;
        // The coroutine writes through a pointer to this local, so it must have finished before
        // the function returns.
        test::runTask(loadCatchingError(&failure));
        return failure;
    }

    // Keeps the catalogue's order, so one comparison covers each symbol's text and its place.
    QStringList symbolTexts() const
    {
        QStringList texts;
        for (const Int1Symbol &symbol : int1Symbols()) {
            texts << symbol.text;
        }
        return texts;
    }

    Int1Fixture fixture;
};

TEST_F(Int1Catalog, EnglishLoadFillsEveryList)
{
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    EXPECT_EQ(int1SectionLetters(), (QStringList{"K", "Q"}));
    EXPECT_EQ(int1SectionTitle(QStringLiteral("Q")), QStringLiteral("Buoys"));
    ASSERT_EQ(int1Symbols().size(), 3);
    EXPECT_EQ(int1Symbols().at(0), (Int1Symbol{"K1", "K", "K 1", "k1.png", "Rock"}));
    // Q1 has no "int" key, which gives an empty designation instead of an error. QString() equals
    // any empty string.
    EXPECT_EQ(int1Symbols().at(2).intDesignation, QString());
    EXPECT_EQ(int1Plates().at(0), (Int1Plate{"Q", "plate.png", "Shapes"}));
    ASSERT_EQ(int1Abbreviations().size(), 2);
    EXPECT_EQ(int1Abbreviations().at(0), (Int1Abbreviation{"Wk", "Wreck", "Obstn", QStringList{"K1"}, true}));
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("en"));
}

// The French texts stand first; what they lack comes from English, what both lack is empty.
TEST_F(Int1Catalog, LanguageFallsBackToEnglishPerEntry)
{
    ASSERT_EQ(load(AppLanguages::fr), std::nullopt);
    // K2 is absent from the French entries, so only the middle text is English.
    EXPECT_EQ(symbolTexts(), (QStringList{"Roche", "Wreck", "Bouée"}));
    EXPECT_EQ(int1Plates().at(0).text, QStringLiteral("Formes"));
    EXPECT_EQ(int1Plates().at(1).text, QString()) << "a plate id in neither file";
    EXPECT_EQ(int1Abbreviations().at(0).meaning, QStringLiteral("Épave"));
    EXPECT_EQ(int1Abbreviations().at(1).meaning, QStringLiteral("Flashing"));
    EXPECT_EQ(int1SectionTitle(QStringLiteral("K")), QStringLiteral("Roches"));
}

// Titles fall back as a whole, not one by one as entry texts do: once the French file has a
// "sections" object, its gaps stay empty. With only {"K": "Roches"}, Q gives "" although English
// has "Buoys".
TEST_F(Int1Catalog, SectionTitlesFallBackOnlyWithoutAnySectionsObject)
{
    struct Case {
        const char *name;
        QByteArray french;
        QString titleK;
        QString titleQ;
    };

    const QList<Case> cases{
        {"no sections object", R"({"entries": {}})", "Rocks", "Buoys"},
        {"sections lacking Q", R"({"sections": {"K": "Roches"}})", "Roches", ""},
        {"empty sections object", R"({"sections": {}})", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture.files[textsPath("fr")] = c.french;
        // Without the reset, French would count as loaded from the second case on and the changed
        // file would not be read.
        resetInt1CatalogForTests();
        ASSERT_EQ(load(AppLanguages::fr), std::nullopt);
        EXPECT_EQ(int1SectionTitle(QStringLiteral("K")), c.titleK);
        EXPECT_EQ(int1SectionTitle(QStringLiteral("Q")), c.titleQ);
    }
}

TEST_F(Int1Catalog, MissingOrBrokenTextFiles)
{
    // No value for `french` or `english` means that file is absent. `texts` follows the order K1,
    // K2, Q1; `title` belongs to K and `flashing` to the abbreviation Fl.
    struct Case {
        const char *name;
        std::optional<QByteArray> french;
        std::optional<QByteArray> english;
        QStringList texts;
        QString title;
        QString flashing;
    };

    // Copied before the loop, which removes both text files in each round.
    const QByteArray english = fixture.files.value(textsPath("en"));
    const QList<Case> cases{
        {"no French file", std::nullopt, english, {"Rock", "Wreck", "Buoy"}, "Rocks", "Flashing"},
        {"French file not JSON", QByteArray("{\"entries\":"), english, {"Rock", "Wreck", "Buoy"}, "Rocks", "Flashing"},
        {"French file a list", QByteArray("[]"), english, {"Rock", "Wreck", "Buoy"}, "Rocks", "Flashing"},
        {"no file at all", std::nullopt, std::nullopt, {"", "", ""}, "", ""},
        {"no English file", fixture.files.value(textsPath("fr")), std::nullopt, {"Roche", "", "Bouée"}, "Roches", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture.files.remove(textsPath("fr"));
        fixture.files.remove(textsPath("en"));
        if (c.french) {
            fixture.files.insert(textsPath("fr"), *c.french);
        }
        if (c.english) {
            fixture.files.insert(textsPath("en"), *c.english);
        }
        resetInt1CatalogForTests();
        // The load succeeds even with no text file at all: texts are then empty, while the symbols
        // themselves still come from the structure.
        ASSERT_EQ(load(AppLanguages::fr), std::nullopt);
        EXPECT_EQ(symbolTexts(), c.texts);
        EXPECT_EQ(int1SectionTitle(QStringLiteral("K")), c.title);
        EXPECT_EQ(int1Abbreviations().at(1).meaning, c.flashing);
    }
}

// Each case replaces one file with a variant; the load either passes or fails with an Int1CatalogError.
TEST_F(Int1Catalog, ValueTypesOfTheStructureAndAbbreviations)
{
    struct Case {
        const char *name;
        QString path;
        QByteArray json;
        bool loads;
    };

    // A missing key mostly passes, even {} as the structure, but a section needs its letter. A key
    // that is present must have the right type, and null counts as a wrong one. Looser rules hold
    // for the single text values and for the elements of an abbreviation's "entries", where a
    // number passes too.
    const QList<Case> cases{
        {"number as text", kStructure, R"({"entries": [{"id": "K1", "section": "K", "number": "12"}]})", true},
        {"number as number", kStructure, R"({"entries": [{"id": "K1", "section": "K", "number": 12}]})", false},
        {"id as number", kStructure, R"({"entries": [{"id": 1}]})", false},
        {"symbol null", kStructure, R"({"entries": [{"id": "K1", "symbol": null}]})", false},
        {"entry not an object", kStructure, R"({"entries": ["K1"]})", false},
        {"plate not an object", kStructure, R"({"plates": [[]]})", false},
        {"section not an object", kStructure, R"({"sections": ["K"]})", false},
        {"section without letter", kStructure, R"({"sections": [{"title": "K"}]})", false},
        {"entries not a list", kStructure, R"({"entries": {}})", false},
        {"structure a list", kStructure, R"([])", false},
        {"structure not JSON", kStructure, R"({"entries": [)", false},
        {"no lists at all", kStructure, R"({})", true},
        {"abbreviations an object", kAbbreviations, R"({})", false},
        {"abbreviation not an object", kAbbreviations, R"([{"abbreviation": "Wk"}, "Fl"])", false},
        {"abbreviation as number", kAbbreviations, R"([{"abbreviation": 5}])", false},
        {"abbreviation entries not a list", kAbbreviations, R"([{"abbreviation": "Wk", "entries": "K1"}])", false},
        {"abbreviation entries of any value",
         kAbbreviations,
         R"([{"abbreviation": "Wk", "entries": [1, "K1"]}])",
         true},
        {"abbreviation without keys", kAbbreviations, R"([{}])", true},
        {"texts entries not an object", textsPath("en"), R"({"entries": []})", false},
        {"texts terms not an object", textsPath("en"), R"({"terms": "x"})", false},
        {"texts values of other types", textsPath("en"), R"({"entries": {"K1": 7, "K2": true}})", true},
    };
    // Each case starts from this copy, so only one file differs from the valid set.
    const QHash<QString, QByteArray> original = fixture.files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture.files = original;
        fixture.files[c.path] = c.json;
        resetInt1CatalogForTests();
        const std::optional<QString> failure = load(AppLanguages::en);
        EXPECT_EQ(!failure.has_value(), c.loads) << failure.value_or(QString()).toStdString();
        // The reset left no loaded language, and a failed load must not set one.
        EXPECT_EQ(int1LoadedLanguage().has_value(), c.loads);
    }
}

// The scalar's JSON spelling becomes the text: 7 gives "7", 0.1 gives "0.1" without extra digits,
// true gives "true"; null gives an empty text.
TEST_F(Int1Catalog, TextFormsOfValues)
{
    fixture.files[textsPath("en")] = R"({"entries": {"K1": 7, "K2": true, "Q1": null}, "terms": {"Wk": 0.1}})";
    fixture.files[kAbbreviations] = R"([{"abbreviation": "Wk", "entries": [3, "K1"]}])";
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    EXPECT_EQ(symbolTexts(), (QStringList{"7", "true", ""}));
    EXPECT_EQ(int1Abbreviations().at(0).entries, (QStringList{"3", "K1"}));
    EXPECT_EQ(int1Abbreviations().at(0).meaning, QStringLiteral("0.1"));
}

// The string "true", the number 1 and a missing key all give false, and none of them fails the
// load.
TEST_F(Int1Catalog, OnlyTheLiteralTrueMakesAnAbbreviationInternational)
{
    fixture.files[kAbbreviations] = R"([{"abbreviation": "A", "international": true},
        {"abbreviation": "B", "international": "true"}, {"abbreviation": "C", "international": 1},
        {"abbreviation": "D"}])";
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    QList<bool> flags;
    for (const Int1Abbreviation &abbreviation : int1Abbreviations()) {
        flags << abbreviation.international;
    }
    EXPECT_EQ(flags, (QList<bool>{true, false, false, false}));
}

TEST_F(Int1Catalog, LoadsOncePerLanguage)
{
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    EXPECT_EQ(fixture.reads.value(kStructure), 1);
    EXPECT_EQ(fixture.reads.value(kAbbreviations), 1);

    ASSERT_EQ(load(AppLanguages::fr), std::nullopt);
    // A new language reads the structure again as well, not just the texts.
    EXPECT_EQ(fixture.reads.value(kStructure), 2);
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(int1Symbols().at(0).text, QStringLiteral("Roche"));

    // No German file: German loads again, with the English texts.
    ASSERT_EQ(load(AppLanguages::de), std::nullopt);
    EXPECT_EQ(fixture.reads.value(kStructure), 3);
    EXPECT_EQ(fixture.reads.value(textsPath("de")), 1);
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("de"));
    EXPECT_EQ(int1Symbols().at(0).text, QStringLiteral("Rock"));
}

// A broken abbreviations file fails the load after the structure's lists were replaced; the language stays
// the old one, so the next call reads everything again.
TEST_F(Int1Catalog, FailureInALaterStepLoadsAgainNextTime)
{
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    // take() removes the file and hands back its bytes, which are put back further down.
    const QByteArray abbreviations = fixture.files.take(kAbbreviations);
    const std::optional<QString> failure = load(AppLanguages::fr);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("int1_abbreviations.json"))) << failure->toStdString();
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("en"));
    EXPECT_EQ(int1Symbols().at(0).text, QStringLiteral("Roche")) << "the earlier steps stay replaced";
    EXPECT_EQ(int1Abbreviations().at(0).meaning, QStringLiteral("Wreck")) << "the failed step keeps the old list";

    fixture.files.insert(kAbbreviations, abbreviations);
    ASSERT_EQ(load(AppLanguages::fr), std::nullopt);
    // Three reads: the English load, the failed French one and the French one repeated.
    EXPECT_EQ(fixture.reads.value(kStructure), 3);
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(int1Abbreviations().at(0).meaning, QStringLiteral("Épave"));
}

// The structure fails before any list is replaced, so here the English symbols survive, unlike
// after a failure in the abbreviations.
TEST_F(Int1Catalog, MissingStructureFailsAndKeepsTheCatalogue)
{
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);
    fixture.files.remove(kStructure);
    ASSERT_TRUE(load(AppLanguages::fr).has_value());
    EXPECT_EQ(int1LoadedLanguage(), QStringLiteral("en"));
    EXPECT_EQ(int1Symbols().at(0).text, QStringLiteral("Rock"));
}

TEST_F(Int1Catalog, DerivedValues)
{
    // The search word "ais" occurs in one abbreviation and, within a word, in two of the meanings
    // below; only Q lacks it.
    fixture.files[kAbbreviations] = R"([{"abbreviation": "AIS"}, {"abbreviation": "Rk"},
        {"abbreviation": "Q", "reference": "VQ"}, {"abbreviation": "X", "entries": ["nowhere"]}])";
    fixture.files[textsPath("en")] = R"({"terms": {"AIS": "Automatic identification", "Rk": "Rock, RAISED",
        "Q": "Quick", "X": "Chaise"}})";
    ASSERT_EQ(load(AppLanguages::en), std::nullopt);

    const auto names = [](const QList<Int1Abbreviation> &list) {
        QStringList out;
        for (const Int1Abbreviation &abbreviation : list) {
            out << abbreviation.abbreviation;
        }
        return out;
    };
    // The query is trimmed and case ignored: "  ais " finds AIS, "RAISED" and "Chaise", in list
    // order. A query of spaces trims to nothing and keeps all four.
    EXPECT_EQ(names(filterInt1Abbreviations(QStringLiteral("  ais "))), (QStringList{"AIS", "Rk", "X"}));
    EXPECT_EQ(names(filterInt1Abbreviations(QStringLiteral("   "))).size(), 4);
    EXPECT_EQ(names(filterInt1Abbreviations(QStringLiteral("zzz"))), QStringList());
    // The separator and the reference appear only when there is a reference.
    EXPECT_EQ(int1AbbreviationSubtitle(int1Abbreviations().at(2), QStringLiteral("See")),
              QStringLiteral("Quick  ·  See VQ"));
    EXPECT_EQ(int1AbbreviationSubtitle(int1Abbreviations().at(0), QStringLiteral("See")),
              QStringLiteral("Automatic identification"));

    EXPECT_EQ(int1SymbolsOfSection(QStringLiteral("K")).size(), 2);
    EXPECT_EQ(int1PlatesOfSection(QStringLiteral("Q")).size(), 2);
    EXPECT_EQ(int1PlatesOfSection(QStringLiteral("K")).size(), 0);
    EXPECT_EQ(int1SectionTitle(QStringLiteral("Z")), QString());
    EXPECT_EQ(int1SymbolPicturePath(int1Symbols().at(0)), QStringLiteral(":/assets/int1/symbols/k1.png"));
    // K2 names no picture, and an empty path rather than a path to a folder says so.
    EXPECT_EQ(int1SymbolPicturePath(int1Symbols().at(1)), QString());
    EXPECT_EQ(int1PlatePicturePath(int1Plates().at(0)), QStringLiteral(":/assets/int1/symbols/plate.png"));
    EXPECT_EQ(int1FindSymbol(QStringLiteral("Q1"))->section, QStringLiteral("Q"));
    EXPECT_FALSE(int1FindSymbol(QStringLiteral("nowhere")).has_value());
}

// Random bytes, truncations and single-byte changes of valid files end in a value or an Int1CatalogError,
// never in a crash or another exception.
TEST(Int1CatalogDecoder, MutatedInputsFailCleanly)
{
    const Int1Fixture valid;
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    QRandomGenerator random(97);
    const auto survives = [](const QByteArray &bytes) {
        // Both parsers get each input, so each also meets data of the other's shape. The try is
        // inside the loop, so an error in the first does not skip the second; any other exception
        // leaves the lambda and fails the test.
        for (int parser = 0; parser < 2; ++parser) {
            try {
                if (parser == 0) {
                    (void)parseInt1Structure(bytes);
                } else {
                    (void)parseInt1Abbreviations(bytes);
                }
            } catch (const Int1CatalogError &) {
            }
        }
    };
    const QList<QByteArray> seeds{valid.files.value(kStructure), valid.files.value(kAbbreviations)};
    for (const QByteArray &seed : seeds) {
        // The cut includes both ends, from empty input to the whole file.
        for (qsizetype cut = 0; cut <= seed.size(); ++cut) {
            survives(seed.left(cut));
        }
        for (int round = 0; round < 2000; ++round) {
            QByteArray mutated = seed;
            // bounded(4) gives 0 to 3, so one to four bytes are written. Positions may repeat.
            const int changes = 1 + random.bounded(4);
            for (int change = 0; change < changes; ++change) {
                const auto at = random.bounded(static_cast<int>(mutated.size()));
                mutated[at] = static_cast<char>(random.bounded(256));
            }
            survives(mutated);
        }
    }
    for (int round = 0; round < 500; ++round) {
        // 0 to 63 bytes; the loop fills each one before it is read.
        QByteArray noise(random.bounded(64), Qt::Uninitialized);
        for (char &byte : noise) {
            byte = static_cast<char>(random.bounded(256));
        }
        survives(noise);
    }
}

// The data the application ships: every language loads, every text is there, every picture exists.
class Int1ShippedData : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Lists left by an earlier test in the same process could pass for shipped data.
        resetInt1CatalogForTests();
    }

    void TearDown() override
    {
        resetInt1CatalogForTests();
        AppFixture::TearDown();
    }
};

TEST_F(Int1ShippedData, EveryLanguageLoadsWithAllTexts)
{
    for (AppLanguages language : languageChoiceOrder()) {
        const QString code = appLanguageCode(language);
        SCOPED_TRACE(code.toStdString());
        // The language's own file holds every text (no English stands in).
        QFile file(QStringLiteral(":/assets/int1/int1_texts_%1.json").arg(code));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject own = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject sections = own.value(QLatin1StringView("sections")).toObject();
        const QJsonObject entries = own.value(QLatin1StringView("entries")).toObject();
        const QJsonObject terms = own.value(QLatin1StringView("terms")).toObject();

        AppState::instance().texts.fill(language);
        std::optional<QString> failure;
        test::runTask(loadCatchingError(&failure));
        ASSERT_EQ(failure, std::nullopt);
        EXPECT_EQ(int1LoadedLanguage(), code);
        // Lower limits let the shipped data grow while a list that comes out cut short still
        // fails.
        EXPECT_GE(int1SectionLetters().size(), 4);
        EXPECT_GE(int1Symbols().size(), 30);
        EXPECT_GE(int1Plates().size(), 1);
        EXPECT_GE(int1Abbreviations().size(), 40);
        for (const QString &letter : int1SectionLetters()) {
            EXPECT_FALSE(sections.value(letter).toString().trimmed().isEmpty()) << letter.toStdString();
        }
        for (const Int1Symbol &symbol : int1Symbols()) {
            EXPECT_FALSE(entries.value(symbol.id).toString().trimmed().isEmpty()) << symbol.id.toStdString();
            EXPECT_TRUE(int1SectionLetters().contains(symbol.section)) << symbol.id.toStdString();
        }
        for (const Int1Plate &plate : int1Plates()) {
            // A plate carries no id, so its text cannot be looked up in the language's own file;
            // what is checked is the text after the fallback.
            EXPECT_FALSE(plate.text.trimmed().isEmpty()) << plate.image.toStdString();
        }
        QStringList seen;
        for (const Int1Abbreviation &abbreviation : int1Abbreviations()) {
            EXPECT_FALSE(terms.value(abbreviation.abbreviation).toString().trimmed().isEmpty())
                << abbreviation.abbreviation.toStdString();
            // Meanings are keyed by the abbreviation, so two equal ones could not have different
            // meanings.
            EXPECT_FALSE(seen.contains(abbreviation.abbreviation))
                << "twice: " << abbreviation.abbreviation.toStdString();
            seen << abbreviation.abbreviation;
            for (const QString &entry : abbreviation.entries) {
                EXPECT_TRUE(int1FindSymbol(entry).has_value()) << abbreviation.abbreviation.toStdString();
            }
        }
    }
}

TEST_F(Int1ShippedData, EveryNamedPictureExists)
{
    AppState::instance().texts.fill(AppLanguages::en);
    std::optional<QString> failure;
    test::runTask(loadCatchingError(&failure));
    ASSERT_EQ(failure, std::nullopt);
    ASSERT_FALSE(int1Symbols().isEmpty());
    // Counts the checked pictures, as the loop would also pass if no symbol named one.
    int withPicture = 0;
    for (const Int1Symbol &symbol : int1Symbols()) {
        const QString path = int1SymbolPicturePath(symbol);
        if (!path.isEmpty()) {
            ++withPicture;
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
    }
    EXPECT_GT(withPicture, 0);
    for (const Int1Plate &plate : int1Plates()) {
        EXPECT_TRUE(QFileInfo::exists(int1PlatePicturePath(plate))) << plate.image.toStdString();
    }
}

} // namespace velmar::int1_catalog_test
