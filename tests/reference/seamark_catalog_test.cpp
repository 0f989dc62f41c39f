/*
 * Checks how the seamark catalogue is decoded, cached per language, filtered and kept after a
 * failed load, with assets held in memory. The fixture installs a fake reader, a load asks it for
 * the structure and for the texts of the language set in AppState, and the tests look at the
 * result through the catalogue's global accessors. That catalogue outlives a single test, so it is
 * reset before and after each fixture test. The last two tests do without the fixture and call the
 * name functions and the parser directly.
 */
#include "reference/seamarks/seamark_catalog.h"

#include "app/app_state.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <QMap>
#include <QRandomGenerator>

namespace velmar::seamark_catalog_test
{

using test::AppFixture;

// Three entries that exercise the defaults: no category, a category in the wrong letter case, no region, a
// region in upper case, an id the texts do not know.
const char *const kStructure = R"({"entries":[
    {"id":"portA","category":"lateral","region":"a","graphic":{"type":"buoy","shape":"can","bands":["red"]}},
    {"id":"starboardB","category":"lateral","region":"b","lightCharacter":"Fl G 4s"},
    {"id":"anyLateral","category":"lateral"},
    {"id":"noCategory","region":"A"},
    {"id":"upperCase","category":"Lateral","region":"both"},
    {"id":"unknownText","category":"cardinal"}
]})";

const char *const kTextsEn = R"({
    "portA":{"name":"Port","description":"Left","behavior":"Keep it to port","mnemonic":"red left"},
    "starboardB":{"name":"Starboard B"},
    "anyLateral":{"name":"Any"},
    "noCategory":{"name":"None","description":null},
    "upperCase":{"name":"Upper"}
})";

// Only portA has a German name, so a test can see that starboardB gets none from English. The same
// bytes also serve as valid French texts in the failure cases.
const char *const kTextsDe = R"({"portA":{"name":"Backbord"}})";

// Serves the assets from memory and counts what was read.
struct SeamarkAssetFake {
    QMap<QString, QByteArray> files;
    int reads = 0;

    // The returned function holds a pointer to this object, not a copy of the files. The fake must
    // stay alive and at the same address while its reader is in use; in return, a later change to
    // files is seen by the next read.
    SeamarkAssetReader reader()
    {
        return [this](const QString &path) {
            ++reads;
            if (!files.contains(path)) {
                throw SeamarkCatalogError(QStringLiteral("missing ") + path);
            }
            return files.value(path);
        };
    }
};

// How one catalogue load ended (waitFor itself drops a task's exception).
enum class SeamarkLoadEnd { loaded, catalogueError, otherError };

// Turns the exception into a return value that a test can compare. The co_await has to stay inside
// the try block, because a task's exception is rethrown where the task is awaited.
QCoro::Task<SeamarkLoadEnd> seamarkLoadEnd()
{
    SeamarkLoadEnd end = SeamarkLoadEnd::loaded;
    try {
        auto load = loadSeamarkCatalog();
        co_await std::move(load);
    } catch (const SeamarkCatalogError &) {
        end = SeamarkLoadEnd::catalogueError;
    } catch (...) {
        end = SeamarkLoadEnd::otherError;
    }
    co_return end;
}

class SeamarkCatalog : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Without this reset a catalogue left by an earlier test could answer the first load, and
        // the read counts would be wrong.
        resetSeamarkCatalogForTests();
        assets.files.insert(seamarkStructureAssetPath(), kStructure);
        assets.files.insert(seamarkTextsAssetPath(QStringLiteral("en")), kTextsEn);
        assets.files.insert(seamarkTextsAssetPath(QStringLiteral("de")), kTextsDe);
        setSeamarkAssetReaderForTests(assets.reader());
        AppState::instance().texts.language = AppLanguages::en;
    }

    void TearDown() override
    {
        // The installed reader points into assets, which is destroyed with the fixture after
        // TearDown, so it is taken out here. The reset then drops the entries that came from the
        // fake.
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        AppFixture::TearDown();
    }

    static QStringList ids(const QList<SeamarkCatalogEntry> &entries)
    {
        QStringList result;
        for (const SeamarkCatalogEntry &entry : entries) {
            result << entry.id;
        }
        return result;
    }

    SeamarkAssetFake assets;
};

TEST_F(SeamarkCatalog, EntriesTakeTheDefaultsOfMissingAndUnknownValues)
{
    QCoro::waitFor(loadSeamarkCatalog());
    const QList<SeamarkCatalogEntry> &entries = seamarkCatalogEntries();
    ASSERT_EQ(ids(entries),
              (QStringList{"portA", "starboardB", "anyLateral", "noCategory", "upperCase", "unknownText"}));

    struct Expected {
        SeamarkCategory category;
        SeamarkRegion region;
    };

    // Row i belongs to entry i, counted from 0. Names are matched by exact case: "A" in row 3 is
    // not region a and becomes both, and "Lateral" in row 4 becomes otherMarks, just like the
    // missing category in row 3.
    const QList<Expected> expected{
        {SeamarkCategory::lateral, SeamarkRegion::a},
        {SeamarkCategory::lateral, SeamarkRegion::b},
        {SeamarkCategory::lateral, SeamarkRegion::both},
        {SeamarkCategory::otherMarks, SeamarkRegion::both},
        {SeamarkCategory::otherMarks, SeamarkRegion::both},
        {SeamarkCategory::cardinal, SeamarkRegion::both},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(entries.at(i).id.toStdString());
        EXPECT_EQ(entries.at(i).category, expected.at(i).category);
        EXPECT_EQ(entries.at(i).region, expected.at(i).region);
    }
    EXPECT_EQ(entries.at(0).name, QStringLiteral("Port"));
    EXPECT_EQ(entries.at(0).behavior, QStringLiteral("Keep it to port"));
    EXPECT_EQ(entries.at(0).mnemonic, QStringLiteral("red left"));
    EXPECT_EQ(entries.at(0).graphic->value(QStringLiteral("shape")).toString(), QStringLiteral("can"));
    EXPECT_EQ(entries.at(1).lightCharacter, QStringLiteral("Fl G 4s"));
    // The structure gives starboardB no graphic, yet the pointer is not null and leads to an empty
    // object.
    EXPECT_TRUE(entries.at(1).graphic->isEmpty());
    // A null text reads as an empty string, while a text of another type, such as a number, fails
    // the load.
    EXPECT_TRUE(entries.at(3).description.isEmpty());
    const SeamarkCatalogEntry &unknown = entries.at(5);
    EXPECT_TRUE(unknown.name.isEmpty() && unknown.description.isEmpty() && unknown.behavior.isEmpty()
                && unknown.mnemonic.isEmpty());
    EXPECT_EQ(seamarkCatalogLanguage(), QStringLiteral("en"));
}

TEST_F(SeamarkCatalog, LoadsOncePerLanguage)
{
    QCoro::waitFor(loadSeamarkCatalog());
    EXPECT_EQ(assets.reads, 2);
    QCoro::waitFor(loadSeamarkCatalog());
    EXPECT_EQ(assets.reads, 2) << "the same language again reads no asset";

    AppState::instance().texts.language = AppLanguages::de;
    QCoro::waitFor(loadSeamarkCatalog());
    // A change of language reads the structure again along with the texts, so the count goes from
    // 2 to 4.
    EXPECT_EQ(assets.reads, 4);
    EXPECT_EQ(seamarkCatalogLanguage(), QStringLiteral("de"));
    EXPECT_EQ(seamarkCatalogEntries().at(0).name, QStringLiteral("Backbord"));
    EXPECT_TRUE(seamarkCatalogEntries().at(1).name.isEmpty()) << "no fallback to another language";
}

TEST_F(SeamarkCatalog, AnEmptyCatalogueIsReadAgainByTheNextCall)
{
    // An empty list is valid and loads without error, but it does not count as loaded. The second
    // call therefore reads both assets again, which makes 2 + 2 = 4 reads.
    assets.files.insert(seamarkStructureAssetPath(), R"({"entries":[]})");
    QCoro::waitFor(loadSeamarkCatalog());
    EXPECT_TRUE(seamarkCatalogEntries().isEmpty());
    QCoro::waitFor(loadSeamarkCatalog());
    EXPECT_EQ(assets.reads, 4);
}

TEST_F(SeamarkCatalog, AFailedLoadKeepsTheCatalogueLoadedEarlier)
{
    // English is loaded first so that there is a catalogue to keep. The loop then asks for French,
    // because a further request for English would be answered without reading the damaged asset.
    QCoro::waitFor(loadSeamarkCatalog());
    const QStringList before = ids(seamarkCatalogEntries());

    struct Broken {
        const char *name;
        QString path;
        QByteArray contents; // empty: the asset is missing
    };

    // A case damages one asset and leaves the other valid, so the error can be traced to that
    // asset.
    const QList<Broken> cases{
        {"missing texts", seamarkTextsAssetPath(QStringLiteral("fr")), {}},
        {"texts not JSON", seamarkTextsAssetPath(QStringLiteral("fr")), "{\"portA\":"},
        {"structure not JSON", seamarkStructureAssetPath(), "entries"},
        {"entries not a list", seamarkStructureAssetPath(), R"({"entries":{}})"},
        {"structure a list", seamarkStructureAssetPath(), R"([])"},
        {"element not an object", seamarkStructureAssetPath(), R"({"entries":[3]})"},
        {"graphic not an object", seamarkStructureAssetPath(), R"({"entries":[{"id":"x","graphic":[]}]})"},
        {"id not a text", seamarkStructureAssetPath(), R"({"entries":[{"id":7}]})"},
        {"texts entry not an object", seamarkTextsAssetPath(QStringLiteral("fr")), R"({"portA":"Port"})"},
        {"name not a text", seamarkTextsAssetPath(QStringLiteral("fr")), R"({"portA":{"name":1}})"},
    };
    AppState::instance().texts.language = AppLanguages::fr;
    for (const Broken &broken : cases) {
        SCOPED_TRACE(broken.name);
        // A new fake per case keeps damage from carrying over. Its reader is replaced by the next
        // round, or by TearDown after the last one, before another load starts.
        SeamarkAssetFake local;
        local.files = assets.files;
        local.files.insert(seamarkTextsAssetPath(QStringLiteral("fr")), kTextsDe);
        if (broken.contents.isEmpty()) {
            local.files.remove(broken.path);
        } else {
            local.files.insert(broken.path, broken.contents);
        }
        setSeamarkAssetReaderForTests(local.reader());
        EXPECT_EQ(QCoro::waitFor(seamarkLoadEnd()), SeamarkLoadEnd::catalogueError);
        // Entries and language have to stay together: a load that fails at the texts must not
        // leave its structure or its language behind.
        EXPECT_EQ(ids(seamarkCatalogEntries()), before);
        EXPECT_EQ(seamarkCatalogLanguage(), QStringLiteral("en"));
    }
}

TEST_F(SeamarkCatalog, LateralFilterPassesBothAndTheChosenRegion)
{
    QCoro::waitFor(loadSeamarkCatalog());
    // Without a region the filter goes by category alone. With region a, portA (a) and anyLateral
    // (both) pass, and starboardB (b) does not.
    EXPECT_EQ(ids(seamarkEntriesOfCategory(SeamarkCategory::lateral)),
              (QStringList{"portA", "starboardB", "anyLateral"}));
    EXPECT_EQ(ids(seamarkEntriesOfCategory(SeamarkCategory::lateral, SeamarkRegion::a)),
              (QStringList{"portA", "anyLateral"}));
    EXPECT_EQ(ids(seamarkEntriesOfCategory(SeamarkCategory::lateral, SeamarkRegion::b)),
              (QStringList{"starboardB", "anyLateral"}));
    EXPECT_EQ(ids(seamarkEntriesOfCategory(SeamarkCategory::otherMarks)), (QStringList{"noCategory", "upperCase"}));
    EXPECT_TRUE(seamarkEntriesOfCategory(SeamarkCategory::dayShapes).isEmpty());
}

TEST_F(SeamarkCatalog, StoredRegionIsBOnlyForLowerCaseB)
{
    struct Case {
        std::optional<QString> stored;
        SeamarkRegion region;
    };

    // Anything but the exact text "b" gives region a, even "both", which is a valid region name in
    // the structure.
    const QList<Case> cases{
        {QStringLiteral("b"), SeamarkRegion::b},
        {QStringLiteral("B"), SeamarkRegion::a},
        {QStringLiteral("a"), SeamarkRegion::a},
        {QStringLiteral("both"), SeamarkRegion::a},
        {std::nullopt, SeamarkRegion::a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(seamarkRegionFromSetting(c.stored), c.region);
    }

    SettingsStore &settings = AppState::instance().preferences();
    EXPECT_EQ(storedSeamarkIalaRegion(), SeamarkRegion::a);
    EXPECT_TRUE(QCoro::waitFor(storeSeamarkIalaRegion(SeamarkRegion::b)));
    EXPECT_EQ(settings.getString(QStringLiteral("seamarkIalaRegion")), QStringLiteral("b"));
    EXPECT_EQ(storedSeamarkIalaRegion(), SeamarkRegion::b);
    EXPECT_TRUE(QCoro::waitFor(storeSeamarkIalaRegion(SeamarkRegion::a)));
    EXPECT_EQ(settings.getString(QStringLiteral("seamarkIalaRegion")), QStringLiteral("a"));
}

TEST(SeamarkCatalogNames, EnumerationsRoundTripExactly)
{
    // The loop covers just what seamarkCategories() returns, so a value missing from that list
    // would go unnoticed here. The count of 7 at the end guards the list and changes with it.
    for (const SeamarkCategory category : seamarkCategories()) {
        EXPECT_EQ(seamarkCategoryFromName(seamarkCategoryName(category)), category);
    }
    EXPECT_EQ(seamarkCategoryText(SeamarkCategory::otherMarks), QStringLiteral("SeamarkCategory.otherMarks"));
    EXPECT_EQ(seamarkRegionText(SeamarkRegion::both), QStringLiteral("SeamarkRegion.both"));
    EXPECT_EQ(seamarkRegionFromName(QStringLiteral("b")), SeamarkRegion::b);
    EXPECT_FALSE(seamarkRegionFromName(QStringLiteral("B")).has_value());
    EXPECT_EQ(seamarkCategories().size(), 7);
}

// Truncated and randomly changed assets either decode or fail with the catalogue's own error.
TEST(SeamarkCatalogFuzz, DamagedAssetsFailCleanly)
{
    const QByteArray structure(kStructure);
    const QByteArray texts(kTextsEn);
    // Only the catalogue's own error is swallowed. Another exception type leaves the lambda and
    // fails the test.
    const auto decode = [](const QByteArray &s, const QByteArray &t) {
        try {
            (void)parseSeamarkCatalog(s, t);
        } catch (const SeamarkCatalogError &) {
        }
    };
    for (qsizetype length = 0; length <= structure.size(); ++length) {
        decode(structure.left(length), texts);
    }
    for (qsizetype length = 0; length <= texts.size(); ++length) {
        decode(structure, texts.left(length));
    }
    QRandomGenerator random(94);
    const QByteArray alphabet = "{}[]\":,0123456789.-truefalsnl ab\\";
    for (int round = 0; round < 2000; ++round) {
        QByteArray s = structure;
        QByteArray t = texts;
        // Even rounds damage the structure, odd rounds the texts. Both are fresh copies, so
        // changes do not add up over the rounds.
        QByteArray &target = round % 2 == 0 ? s : t;
        // The upper limit of bounded is exclusive, so this gives 1 to 4 changes, and the index
        // below stays within the array.
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i) {
            const qsizetype at = random.bounded(int(target.size()));
            target[at] = alphabet.at(random.bounded(int(alphabet.size())));
        }
        decode(s, t);
    }
    SUCCEED();
}

} // namespace velmar::seamark_catalog_test
