/*
 * Keeps the catalogue of sea marks in memory and answers questions about it, and stores the chosen
 * buoyage region in the preferences. Loading joins two JSON documents by entry id: a structure
 * common to the languages and the texts of one language. The result sits in one state object
 * shared by the functions here, so loadSeamarkCatalog has to finish before the lookups find
 * anything; until then they return empty results. The name tables at the top translate the
 * enumerators to and from the words used in the JSON.
 */
#include "reference/seamarks/seamark_catalog.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "l10n/app_languages.h"
#include "platform/settings/settings_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <utility>

namespace velmar
{
namespace
{

// Serves both directions, name to category and back, and its order is the order seamarkCategories
// returns. The size has to match the rows: a slot left over would hold a null name, which an empty
// text would match.
constexpr std::array<std::pair<SeamarkCategory, const char *>, 7> kSeamarkCategoryNames{{
    {SeamarkCategory::lateral, "lateral"},
    {SeamarkCategory::cardinal, "cardinal"},
    {SeamarkCategory::otherMarks, "otherMarks"},
    {SeamarkCategory::lightCharacters, "lightCharacters"},
    {SeamarkCategory::soundSignals, "soundSignals"},
    {SeamarkCategory::vesselLights, "vesselLights"},
    {SeamarkCategory::dayShapes, "dayShapes"},
}};

// The names are matched against the region values in the structure document, so a changed name
// here would no longer find them.
constexpr std::array<std::pair<SeamarkRegion, const char *>, 3> kSeamarkRegionNames{{
    {SeamarkRegion::a, "a"},
    {SeamarkRegion::b, "b"},
    {SeamarkRegion::both, "both"},
}};

// Reading and storing the region share this key; under another key a choice saved earlier would
// not be found.
const QString kSeamarkRegionKey = QStringLiteral("seamarkIalaRegion");

// Entries and language belong together: they are replaced in one go after a load. The language has
// no value before the first load. An empty reader means that the resources are read.
struct SeamarkCatalogState {
    QList<SeamarkCatalogEntry> entries;
    std::optional<QString> language;
    SeamarkAssetReader reader;
};

// Created on first use, which makes it independent of the order in which globals are initialised.
SeamarkCatalogState &seamarkState()
{
    static SeamarkCatalogState state;
    return state;
}

QByteArray readSeamarkResource(const QString &path)
{
    (void)initAssets();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SeamarkCatalogError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// `what` names the document at the start of the error text, so that a failure tells which of the
// two was malformed.
QJsonObject seamarkJsonObject(const QByteArray &bytes, const QString &what)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw SeamarkCatalogError(QStringLiteral("%1 is not JSON: %2").arg(what, error.errorString()));
    }
    if (!document.isObject()) {
        throw SeamarkCatalogError(QStringLiteral("%1 is not a JSON object").arg(what));
    }
    return document.object();
}

// A text value: missing or null gives `fallback`; any other type than text is an error.
QString seamarkText(const QJsonObject &object, const QString &key, const QString &fallback, const QString &where)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isString()) {
        throw SeamarkCatalogError(QStringLiteral("%1: \"%2\" is not a text").arg(where, key));
    }
    return value.toString();
}

// An object value: missing or null gives an empty object; any other type than an object is an error.
QJsonObject seamarkObject(const QJsonObject &object, const QString &key, const QString &where)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        throw SeamarkCatalogError(QStringLiteral("%1: \"%2\" is not an object").arg(where, key));
    }
    return value.toObject();
}

} // namespace

// A value that is not in the table gives a null text, not an error.
QString seamarkCategoryName(SeamarkCategory category)
{
    for (const auto &[value, name] : kSeamarkCategoryNames) {
        if (value == category) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

// Puts the type name in front, for example "SeamarkCategory.lateral"; seamarkCategoryFromName
// takes only the bare name and does not read this form back.
QString seamarkCategoryText(SeamarkCategory category)
{
    return QStringLiteral("SeamarkCategory.") + seamarkCategoryName(category);
}

QString seamarkRegionName(SeamarkRegion region)
{
    for (const auto &[value, name] : kSeamarkRegionNames) {
        if (value == region) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

QString seamarkRegionText(SeamarkRegion region)
{
    return QStringLiteral("SeamarkRegion.") + seamarkRegionName(region);
}

// The comparison is exact and case-sensitive: "lateral" is found, "Lateral" is not. The caller
// decides what an unknown name means.
std::optional<SeamarkCategory> seamarkCategoryFromName(const QString &name)
{
    for (const auto &[value, text] : kSeamarkCategoryNames) {
        if (name == QLatin1StringView(text)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<SeamarkRegion> seamarkRegionFromName(const QString &name)
{
    for (const auto &[value, text] : kSeamarkRegionNames) {
        if (name == QLatin1StringView(text)) {
            return value;
        }
    }
    return std::nullopt;
}

QList<SeamarkCategory> seamarkCategories()
{
    QList<SeamarkCategory> categories;
    for (const auto &[value, name] : kSeamarkCategoryNames) {
        categories << value;
    }
    return categories;
}

QString seamarkStructureAssetPath()
{
    return QStringLiteral(":/assets/seamarks/seamarks_structure.json");
}

// The language code is put in unchanged: "en" gives a path ending in seamarks_texts_en.json.
QString seamarkTextsAssetPath(const QString &languageCode)
{
    return QStringLiteral(":/assets/seamarks/seamarks_texts_") + languageCode + QStringLiteral(".json");
}

// Works on the bytes alone and does not touch the shared state. The order of the structure's list
// is kept, and texts whose id is not in the structure are ignored.
QList<SeamarkCatalogEntry> parseSeamarkCatalog(const QByteArray &structure, const QByteArray &texts)
{
    const QJsonObject structureObject = seamarkJsonObject(structure, QStringLiteral("The seamark structure"));
    const QJsonObject textsObject = seamarkJsonObject(texts, QStringLiteral("The seamark texts"));
    const QJsonValue entriesValue = structureObject.value(QStringLiteral("entries"));
    if (!entriesValue.isArray()) {
        throw SeamarkCatalogError(QStringLiteral("The seamark structure has no list \"entries\""));
    }
    const QJsonArray elements = entriesValue.toArray();
    QList<SeamarkCatalogEntry> entries;
    entries.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // The index counts from 0, so the third element is reported as "Seamark entry 2".
        const QString where = QStringLiteral("Seamark entry %1").arg(i);
        if (!elements.at(i).isObject()) {
            throw SeamarkCatalogError(where + QStringLiteral(" is not an object"));
        }
        const QJsonObject element = elements.at(i).toObject();
        SeamarkCatalogEntry entry;
        entry.id = seamarkText(element, QStringLiteral("id"), QString(), where);
        // An id without texts gives an empty object, so the entry is kept with empty name,
        // description, behavior and mnemonic.
        const QJsonObject entryTexts = seamarkObject(textsObject, entry.id, QStringLiteral("Seamark texts"));
        // A missing or unknown category name falls back to otherMarks, so the entry stays visible;
        // a category that is not a text still raises.
        entry.category = seamarkCategoryFromName(seamarkText(element, QStringLiteral("category"), QString(), where))
                             .value_or(SeamarkCategory::otherMarks);
        // Two fallbacks lead to both: the first for a missing region, the second for a name not in
        // the table.
        entry.region =
            seamarkRegionFromName(seamarkText(element, QStringLiteral("region"), QStringLiteral("both"), where))
                .value_or(SeamarkRegion::both);
        // Held by a shared pointer to const, so the copies of an entry that the lookups return
        // share one graphic object.
        entry.graphic = std::make_shared<const QJsonObject>(seamarkObject(element, QStringLiteral("graphic"), where));
        entry.lightCharacter = seamarkText(element, QStringLiteral("lightCharacter"), QString(), where);
        const QString textsWhere = QStringLiteral("Seamark texts of \"%1\"").arg(entry.id);
        entry.name = seamarkText(entryTexts, QStringLiteral("name"), QString(), textsWhere);
        entry.description = seamarkText(entryTexts, QStringLiteral("description"), QString(), textsWhere);
        entry.behavior = seamarkText(entryTexts, QStringLiteral("behavior"), QString(), textsWhere);
        entry.mnemonic = seamarkText(entryTexts, QStringLiteral("mnemonic"), QString(), textsWhere);
        entries.append(std::move(entry));
    }
    return entries;
}

// The reference is to the shared list itself; a later load in another language replaces its
// content, so iterators into it must not be kept across a load.
const QList<SeamarkCatalogEntry> &seamarkCatalogEntries()
{
    return seamarkState().entries;
}

std::optional<QString> seamarkCatalogLanguage()
{
    return seamarkState().language;
}

// There is no co_await inside, so on this thread nothing else runs between the check and the
// assignments. An exception from reading or parsing is kept in the task and reaches whoever awaits
// it.
QCoro::Task<> loadSeamarkCatalog()
{
    const QString code = appLanguageCode(AppState::instance().texts.language);
    SeamarkCatalogState &state = seamarkState();
    // A catalogue that loaded with no entries does not count as loaded and is read again on the
    // next call.
    if (!state.entries.isEmpty() && state.language == code) {
        co_return;
    }
    const SeamarkAssetReader read = state.reader ? state.reader : SeamarkAssetReader(readSeamarkResource);
    const QByteArray structure = read(seamarkStructureAssetPath());
    const QByteArray texts = read(seamarkTextsAssetPath(code));
    // Parsed into a local list first: if reading or parsing raises, the previous entries and their
    // language stay in place together.
    QList<SeamarkCatalogEntry> entries = parseSeamarkCatalog(structure, texts);
    state.entries = std::move(entries);
    state.language = code;
    co_return;
}

// The rule is not symmetric. An entry marked both passes for each region, but asking for both lets
// only entries marked both through, not those of a or b.
bool seamarkEntryPassesRegion(const SeamarkCatalogEntry &entry, SeamarkRegion region)
{
    return entry.region == SeamarkRegion::both || entry.region == region;
}

// Without a region the category alone decides. The result is a list of copies, so it outlasts a
// later reload.
QList<SeamarkCatalogEntry> seamarkEntriesOfCategory(SeamarkCategory category, std::optional<SeamarkRegion> region)
{
    QList<SeamarkCatalogEntry> result;
    for (const SeamarkCatalogEntry &entry : seamarkState().entries) {
        if (entry.category == category && (!region || seamarkEntryPassesRegion(entry, *region))) {
            result.append(entry);
        }
    }
    return result;
}

// With duplicate ids the first entry in catalogue order wins.
std::optional<SeamarkCatalogEntry> seamarkCatalogEntry(const QString &id)
{
    for (const SeamarkCatalogEntry &entry : seamarkState().entries) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

// Only exactly "b" selects region b; a missing setting and any other text, "both" included, give
// a.
SeamarkRegion seamarkRegionFromSetting(const std::optional<QString> &stored)
{
    return stored == QStringLiteral("b") ? SeamarkRegion::b : SeamarkRegion::a;
}

SeamarkRegion storedSeamarkIalaRegion()
{
    return seamarkRegionFromSetting(AppState::instance().preferences().getString(kSeamarkRegionKey));
}

QCoro::Task<bool> storeSeamarkIalaRegion(SeamarkRegion region)
{
    // The setting knows two values, so both is stored as "a", in line with how it is read back.
    const QString name = region == SeamarkRegion::b ? QStringLiteral("b") : QStringLiteral("a");
    auto write = AppState::instance().preferences().setString(kSeamarkRegionKey, name);
    const bool written = co_await std::move(write);
    co_return written;
}

// Does not drop a loaded catalogue: the next load in the same language returns early without
// calling the new reader unless the catalogue is reset. An empty function brings back reading from
// the resources.
void setSeamarkAssetReaderForTests(SeamarkAssetReader reader)
{
    seamarkState().reader = std::move(reader);
}

// Clearing makes the next load read again; a reader that was set stays in place.
void resetSeamarkCatalogForTests()
{
    seamarkState().entries.clear();
    seamarkState().language.reset();
}

} // namespace velmar
