/*
 * Checks the seamark assets that ship with the application instead of test data. The fixture
 * removes any test reader, so a load goes to the real files. One test walks through the languages
 * and compares their ids, one looks up entries and sound sequences by name, and one reads the
 * structure file itself and checks its keys and values. The raw file is needed there because the
 * loader replaces unknown categories and regions with defaults, which would hide a misspelling.
 */
#include "app/app_state.h"
#include "reference/seamarks/seamark_catalog.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace velmar::seamark_shipped_data_test
{

using test::AppFixture;

class SeamarkShippedData : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // An empty reader stands for the normal source of the assets. The reset that follows makes
        // sure the first load really reads them.
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
    }

    void TearDown() override
    {
        resetSeamarkCatalogForTests();
        // EveryLanguageNamesEveryEntry leaves the last language of its loop in AppState, so it is
        // set back for later tests.
        AppState::instance().texts.language = AppLanguages::en;
        AppFixture::TearDown();
    }
};

const QSet<QString> &seamarkColourNames()
{
    static const QSet<QString> names{"red", "green", "black", "yellow", "white", "blue"};
    return names;
}

// The graphic's keys and values that the format allows for its type; returns what is wrong, empty if nothing.
QStringList graphicProblems(const QJsonObject &graphic)
{
    // Each type fills a table from key to check, and the loop at the end holds the graphic against
    // it. Only keys that are present are checked: a buoy without a shape passes, while
    // {"type":"buoy","size":3} gives one problem, the key "size". A missing graphic arrives as an
    // empty object and is reported for its empty type.
    QStringList problems;
    const auto isColour = [](const QJsonValue &value) {
        return value.isString() && seamarkColourNames().contains(value.toString());
    };
    const auto isColourList = [&](const QJsonValue &value) {
        if (!value.isArray()) {
            return false;
        }
        // An empty list passes, because there is no element to reject.
        for (const QJsonValue &element : value.toArray()) {
            if (!isColour(element)) {
                return false;
            }
        }
        return true;
    };
    const auto isOneOf = [](const QJsonValue &value, const QStringList &allowed) {
        return value.isString() && allowed.contains(value.toString());
    };
    using Check = std::function<bool(const QJsonValue &)>;
    QMap<QString, Check> allowed;
    const QString type = graphic.value(QStringLiteral("type")).toString();
    if (type == QLatin1StringView("buoy")) {
        // The checks capture local lambdas by reference, so the table must not outlive this call.
        allowed.insert(QStringLiteral("shape"), [&](const QJsonValue &v) {
            return isOneOf(v, {"pillar", "can", "cone", "sphere", "spar"});
        });
        allowed.insert(QStringLiteral("bands"), isColourList);
        allowed.insert(QStringLiteral("stripes"), [&](const QJsonValue &v) {
            return isOneOf(v, {"vertical"});
        });
        allowed.insert(QStringLiteral("topmark"), [&](const QJsonValue &v) {
            return isOneOf(v,
                           {"cylinder",
                            "coneUp",
                            "coneDown",
                            "conesUp",
                            "conesDown",
                            "conesBase",
                            "conesPoint",
                            "sphere",
                            "spheres2",
                            "cross",
                            "x"});
        });
        allowed.insert(QStringLiteral("topmarkColor"), isColour);
        allowed.insert(QStringLiteral("lightColor"), isColour);
    } else if (type == QLatin1StringView("light")) {
        allowed.insert(QStringLiteral("pattern"), [](const QJsonValue &v) {
            // Phases may be zero but not negative, and their sum must be above zero. [1,3] adds up
            // to 4 and passes; [0,0] and [] add up to 0 and fail. A value that is no array gives
            // an empty loop and is turned down by isArray.
            double total = 0;
            for (const QJsonValue &phase : v.toArray()) {
                if (!phase.isDouble() || phase.toDouble() < 0) {
                    return false;
                }
                total += phase.toDouble();
            }
            return v.isArray() && total > 0;
        });
        allowed.insert(QStringLiteral("repeat"), [](const QJsonValue &v) {
            return v.isBool();
        });
        allowed.insert(QStringLiteral("altColors"), isColourList);
        allowed.insert(QStringLiteral("color"), isColour);
    } else if (type == QLatin1StringView("vessel")) {
        allowed.insert(QStringLiteral("lights"), [&](const QJsonValue &v) {
            for (const QJsonValue &light : v.toArray()) {
                const QJsonArray l = light.toArray();
                // A light is a list of two numbers from 0 to 1, limits included, and a colour.
                // [0.5,0.2,"red"] passes, [1.2,0.2,"red"] does not.
                if (l.size() != 3 || !l.at(0).isDouble() || !l.at(1).isDouble() || !isColour(l.at(2))
                    || l.at(0).toDouble() < 0 || l.at(0).toDouble() > 1 || l.at(1).toDouble() < 0
                    || l.at(1).toDouble() > 1) {
                    return false;
                }
            }
            return v.isArray() && !v.toArray().isEmpty();
        });
    } else if (type == QLatin1StringView("dayshape")) {
        allowed.insert(QStringLiteral("shapes"), [&](const QJsonValue &v) {
            for (const QJsonValue &shape : v.toArray()) {
                if (!isOneOf(shape, {"ball", "coneDown", "coneUp", "conesTogether", "diamond", "cylinder"})) {
                    return false;
                }
            }
            return v.isArray() && !v.toArray().isEmpty();
        });
    } else if (type == QLatin1StringView("sound")) {
        allowed.insert(QStringLiteral("sequence"), [](const QJsonValue &v) {
            // Accepts one or more of the letters S and L, such as "SSL"; the two bell names are
            // compared separately. A value that is not a string becomes an empty text and fails.
            static const QRegularExpression blasts(QStringLiteral("^[SL]+$"));
            const QString sequence = v.toString();
            return blasts.match(sequence).hasMatch() || sequence == QLatin1StringView("bell")
                   || sequence == QLatin1StringView("bell3");
        });
    } else {
        // The table stays empty for an unknown type, so the graphic's other keys are reported as
        // well.
        problems << QStringLiteral("type \"%1\"").arg(type);
    }
    for (auto it = graphic.begin(); it != graphic.end(); ++it) {
        if (it.key() == QLatin1StringView("type")) {
            continue;
        }
        // The key has to be looked up first: for an unknown key value() would return an empty
        // function, and calling that throws.
        if (!allowed.contains(it.key())) {
            problems << QStringLiteral("key \"%1\"").arg(it.key());
        } else if (!allowed.value(it.key())(it.value())) {
            problems << QStringLiteral("value of \"%1\"").arg(it.key());
        }
    }
    return problems;
}

TEST_F(SeamarkShippedData, EveryLanguageNamesEveryEntry)
{
    QStringList structureIds;
    for (const AppLanguages language : languageChoiceOrder()) {
        const QString code = appLanguageCode(language);
        SCOPED_TRACE(code.toStdString());
        AppState::instance().texts.language = language;
        QCoro::waitFor(loadSeamarkCatalog());
        // waitFor drops the exception of a failed load, and the earlier catalogue then stays in
        // place. This comparison is what notices it; without it the loop would check the previous
        // language a second time.
        ASSERT_EQ(seamarkCatalogLanguage(), code);
        QStringList ids;
        for (const SeamarkCatalogEntry &entry : seamarkCatalogEntries()) {
            ids << entry.id;
            EXPECT_FALSE(entry.name.trimmed().isEmpty()) << entry.id.toStdString();
            EXPECT_FALSE(entry.description.trimmed().isEmpty()) << entry.id.toStdString();
        }
        // The first language sets the reference. The others must give the same ids in the same
        // order, since lists are compared.
        if (structureIds.isEmpty()) {
            structureIds = ids;
        }
        EXPECT_EQ(ids, structureIds);

        // The text file holds no entry that the structure does not know.
        QFile textsFile(seamarkTextsAssetPath(code));
        ASSERT_TRUE(textsFile.open(QIODevice::ReadOnly));
        const QStringList textIds = QJsonDocument::fromJson(textsFile.readAll()).object().keys();
        // Sets are compared because a QJsonObject returns its keys sorted, not in the order of the
        // structure. Text that is not valid JSON gives no keys and fails here too.
        EXPECT_EQ(QSet<QString>(textIds.begin(), textIds.end()), QSet<QString>(ids.begin(), ids.end()));
    }
    // A set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(QSet<QString>(structureIds.begin(), structureIds.end()).size(), structureIds.size()) << "ids unique";
    EXPECT_GE(structureIds.size(), 60);
    EXPECT_LE(structureIds.size(), 80);
}

TEST_F(SeamarkShippedData, HoldsTheEntriesOtherScreensLookUp)
{
    QCoro::waitFor(loadSeamarkCatalog());
    for (const char *id : {"lightFixed",
                           "lightFlashing",
                           "lightGroupFlashing2",
                           "lightGroupFlashing3",
                           "lightLongFlashing",
                           "lightQuick",
                           "lightVeryQuick",
                           "lightOcculting",
                           "lightIsophase",
                           "cardinalNorth",
                           "cardinalEast",
                           "cardinalSouth",
                           "cardinalWest",
                           "isolatedDanger",
                           "safeWater"}) {
        EXPECT_TRUE(seamarkCatalogEntry(QString::fromLatin1(id)).has_value()) << id;
    }
    QStringList sequences;
    for (const SeamarkCatalogEntry &entry : seamarkEntriesOfCategory(SeamarkCategory::soundSignals)) {
        sequences << entry.graphic->value(QStringLiteral("sequence")).toString();
    }
    for (const char *sequence : {"SSL", "bell", "bell3", "S", "SS", "SSS", "SSSSS"}) {
        EXPECT_TRUE(sequences.contains(QString::fromLatin1(sequence))) << sequence;
    }
    for (const SeamarkCategory category : seamarkCategories()) {
        EXPECT_FALSE(seamarkEntriesOfCategory(category).isEmpty()) << seamarkCategoryName(category).toStdString();
    }
    for (const SeamarkRegion region : {SeamarkRegion::a, SeamarkRegion::b}) {
        int regional = 0;
        for (const SeamarkCatalogEntry &entry : seamarkEntriesOfCategory(SeamarkCategory::lateral)) {
            // Entries marked both are not counted: each region needs at least four lateral entries
            // of its own.
            regional += entry.region == region ? 1 : 0;
        }
        EXPECT_GE(regional, 4) << seamarkRegionName(region).toStdString();
    }
}

TEST_F(SeamarkShippedData, GraphicsUseOnlyTheFormatsKeysAndValues)
{
    QFile file(seamarkStructureAssetPath());
    QCoro::waitFor(loadSeamarkCatalog());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray entries =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toArray();
    // Equal sizes show that the loader took over as many entries as the file lists. An unreadable
    // structure would give an empty array here and fail, unless the catalogue were empty too.
    ASSERT_EQ(entries.size(), seamarkCatalogEntries().size());
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        SCOPED_TRACE(id.toStdString());
        EXPECT_TRUE(seamarkCategoryFromName(entry.value(QStringLiteral("category")).toString()).has_value());
        const QJsonValue region = entry.value(QStringLiteral("region"));
        // A region may be left out, but one that is present has to match a name exactly. "B" would
        // load as both without an error and is caught only here.
        EXPECT_TRUE(region.isUndefined() || seamarkRegionFromName(region.toString()).has_value());
        for (const QString &key : entry.keys()) {
            EXPECT_TRUE(QStringList({"id", "category", "region", "graphic", "lightCharacter"}).contains(key))
                << key.toStdString();
        }
        EXPECT_EQ(graphicProblems(entry.value(QStringLiteral("graphic")).toObject()), QStringList());
    }
}

} // namespace velmar::seamark_shipped_data_test
