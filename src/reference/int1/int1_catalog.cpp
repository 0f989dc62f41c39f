/*
 * Holds the INT 1 catalogue of chart symbols, plates and abbreviations in memory, joining a
 * language-neutral structure with texts in the app's language. loadInt1Catalog reads the JSON
 * assets, looks up each text in the current language and then in English, and puts the results
 * into one process-wide state. The accessors and searches only read that state, so they yield
 * nothing until a load has run. A missing or malformed structure or abbreviation file raises
 * Int1CatalogError, whereas a missing or unparsable texts file falls back to English and finally
 * to empty texts. The state has no lock, so loads and reads belong on one thread.
 */
#include "reference/int1/int1_catalog.h"

#include "app/app_state.h"
#include "l10n/app_languages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

namespace velmar
{
namespace
{

// loadedLanguage stays empty until a load has reached its end. The reader sits beside the data,
// which is why a reset has to carry it over.
struct Int1CatalogState {
    QStringList sectionLetters;
    QHash<QString, QString> sectionTitles;
    QList<Int1Symbol> symbols;
    QList<Int1Plate> plates;
    QList<Int1Abbreviation> abbreviations;
    std::optional<QString> loadedLanguage;
    Int1AssetReader reader;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
// References into it stay valid, but a load or reset replaces the contents behind them; copy a
// list that must outlast either.
Int1CatalogState &int1State()
{
    static Int1CatalogState state;
    return state;
}

// Written without the ":/" prefix, because the same path goes either to a replacement reader or,
// with the prefix added, to the Qt resources.
const QString kInt1StructurePath = QStringLiteral("assets/int1/int1_structure.json");
const QString kInt1AbbreviationsPath = QStringLiteral("assets/int1/int1_abbreviations.json");

// A set reader replaces the resources entirely: when it finds nothing, the resource is not tried.
// An existing but empty file gives an empty array, not none, and so fails later as invalid JSON
// rather than as missing.
std::optional<QByteArray> readInt1Asset(const QString &path)
{
    if (int1State().reader) {
        return int1State().reader(path);
    }
    QFile file(QStringLiteral(":/") + path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

[[noreturn]] void failInt1(const QString &asset, const QString &what)
{
    // The two-argument form of arg fills both places in one pass, so a "%1" inside the asset name
    // or the message is not replaced by mistake.
    throw Int1CatalogError(QStringLiteral("INT 1 catalogue: %1: %2").arg(asset, what));
}

QJsonDocument parseInt1Json(const QByteArray &json, const QString &asset)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        failInt1(asset, QStringLiteral("not JSON (%1 at %2)").arg(error.errorString()).arg(error.offset));
    }
    return document;
}

// A value "in its text form": texts as they are, numbers and flags written out, lists and objects as compact
// JSON. Null counts as missing.
std::optional<QString> int1TextForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // The shortest form that reads back as the same number: 12.50 in the file becomes "12.5"
        // and 0.1 stays "0.1", without rounding digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // QJsonObject::value answers Undefined for an absent key, so an absent key and a null both end
    // as none, and int1LookUp passes on to English for either.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// A key that must hold a text when present; missing gives an empty text.
QString int1TextField(const QJsonObject &object, QLatin1StringView key, const QString &asset, bool required = false)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd()) {
        if (required) {
            failInt1(asset, QStringLiteral("\"%1\" is missing").arg(key));
        }
        return {};
    }
    // A key that is present with null is not missing: it holds no text and fails the load, as a
    // bare number does.
    if (!found->isString()) {
        failInt1(asset, QStringLiteral("\"%1\" is not a text").arg(key));
    }
    return found->toString();
}

// The objects of a list; a missing list is empty.
QList<QJsonObject> int1ObjectList(const QJsonObject &object, QLatin1StringView key, const QString &asset)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd()) {
        return {};
    }
    if (!found->isArray()) {
        failInt1(asset, QStringLiteral("\"%1\" is not a list").arg(key));
    }
    QList<QJsonObject> objects;
    for (const QJsonValue &element : found->toArray()) {
        // One wrong element fails the whole list instead of being skipped, so a damaged file
        // cannot pass as a shorter catalogue.
        if (!element.isObject()) {
            failInt1(asset, QStringLiteral("an element of \"%1\" is not an object").arg(key));
        }
        objects.append(element.toObject());
    }
    return objects;
}

// A part of a texts file: an object, or empty when missing. Any other value fails the load.
QJsonObject int1TextsPart(const QJsonObject &texts, QLatin1StringView key, const QString &code)
{
    const auto found = texts.constFind(key);
    if (found == texts.constEnd()) {
        return {};
    }
    if (!found->isObject()) {
        failInt1(QStringLiteral("int1_texts_%1.json").arg(code), QStringLiteral("\"%1\" is not an object").arg(key));
    }
    return found->toObject();
}

// Only a missing key or a null leads to the English text. With English "Rock", a null in the
// language gives "Rock", but an empty text in the language counts as found and stays empty.
// Without either, the result is empty.
QString int1LookUp(const QJsonObject &language, const QJsonObject &english, const QString &key)
{
    if (const auto text = int1TextForm(language.value(key))) {
        return *text;
    }
    return int1TextForm(english.value(key)).value_or(QString());
}

QString int1StructureName()
{
    return QStringLiteral("int1_structure.json");
}

} // namespace

const QStringList &int1SectionLetters()
{
    return int1State().sectionLetters;
}

const QHash<QString, QString> &int1SectionTitles()
{
    return int1State().sectionTitles;
}

const QList<Int1Symbol> &int1Symbols()
{
    return int1State().symbols;
}

const QList<Int1Plate> &int1Plates()
{
    return int1State().plates;
}

const QList<Int1Abbreviation> &int1Abbreviations()
{
    return int1State().abbreviations;
}

// None until a load has completed, which tells a catalogue that was never loaded from one that is
// loaded but has no entries.
std::optional<QString> int1LoadedLanguage()
{
    return int1State().loadedLanguage;
}

// Works on the bytes alone and leaves the shared state untouched. The symbols and plates come back
// without their texts, which loadInt1Catalog fills in.
Int1Structure parseInt1Structure(const QByteArray &json)
{
    const QString asset = int1StructureName();
    const QJsonDocument document = parseInt1Json(json, asset);
    if (!document.isObject()) {
        failInt1(asset, QStringLiteral("not an object"));
    }
    const QJsonObject root = document.object();
    Int1Structure structure;
    for (const QJsonObject &section : int1ObjectList(root, QLatin1StringView("sections"), asset)) {
        // The section letter is the one required key; in entries and plates a missing key becomes
        // an empty text.
        structure.sectionLetters.append(int1TextField(section, QLatin1StringView("letter"), asset, true));
    }
    for (const QJsonObject &entry : int1ObjectList(root, QLatin1StringView("entries"), asset)) {
        // The "number" of an entry is only checked, not kept: a value that is not a text fails the
        // load.
        Int1Symbol symbol;
        symbol.id = int1TextField(entry, QLatin1StringView("id"), asset);
        symbol.section = int1TextField(entry, QLatin1StringView("section"), asset);
        (void)int1TextField(entry, QLatin1StringView("number"), asset);
        symbol.intDesignation = int1TextField(entry, QLatin1StringView("int"), asset);
        symbol.symbol = int1TextField(entry, QLatin1StringView("symbol"), asset);
        structure.symbols.append(symbol);
    }
    for (const QJsonObject &entry : int1ObjectList(root, QLatin1StringView("plates"), asset)) {
        // plateIds and plates grow together, one element each per round, so the same index means
        // the same plate. The loader relies on this to find a plate's text.
        structure.plateIds.append(int1TextField(entry, QLatin1StringView("id"), asset));
        Int1Plate plate;
        plate.section = int1TextField(entry, QLatin1StringView("section"), asset);
        plate.image = int1TextField(entry, QLatin1StringView("image"), asset);
        structure.plates.append(plate);
    }
    return structure;
}

// The root here is a list, unlike the structure file's object. The meaning stays empty until the
// loader looks it up in the texts.
QList<Int1Abbreviation> parseInt1Abbreviations(const QByteArray &json)
{
    const QString asset = QStringLiteral("int1_abbreviations.json");
    const QJsonDocument document = parseInt1Json(json, asset);
    if (!document.isArray()) {
        failInt1(asset, QStringLiteral("not a list"));
    }
    QList<Int1Abbreviation> abbreviations;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject()) {
            failInt1(asset, QStringLiteral("an element is not an object"));
        }
        const QJsonObject object = element.toObject();
        Int1Abbreviation abbreviation;
        abbreviation.abbreviation = int1TextField(object, QLatin1StringView("abbreviation"), asset);
        abbreviation.reference = int1TextField(object, QLatin1StringView("reference"), asset);
        const auto entries = object.constFind(QLatin1StringView("entries"));
        if (entries != object.constEnd()) {
            if (!entries->isArray()) {
                failInt1(asset, QStringLiteral("\"entries\" is not a list"));
            }
            for (const QJsonValue &entry : entries->toArray()) {
                // Elements may be of any type, and a null becomes the text "null" so that no
                // element is lost: ["K 1", 12, null] gives "K 1", "12" and "null".
                abbreviation.entries.append(int1TextForm(entry).value_or(QStringLiteral("null")));
            }
        }
        // Only the JSON literal true sets the flag; the text "true" does not.
        abbreviation.international = object.value(QLatin1StringView("international")) == QJsonValue(true);
        abbreviations.append(abbreviation);
    }
    return abbreviations;
}

// Any failure to get an object leads to the English file without raising. For "de" without a
// usable file the function calls itself with "en"; if that fails too, the result is an empty
// object. The code is taken by value so that it lives in the coroutine's frame across the await.
QCoro::Task<QJsonObject> loadInt1Texts(QString code)
{
    const QString path = kInt1AssetFolder.toString() + QStringLiteral("/int1_texts_") + code + QStringLiteral(".json");
    const std::optional<QByteArray> bytes = readInt1Asset(path);
    if (bytes) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            QJsonObject texts = document.object();
            co_return texts;
        }
    }
    // Ends the recursion: without this check an unusable English file would make the function call
    // itself forever.
    if (code == QLatin1StringView("en")) {
        co_return QJsonObject();
    }
    auto english = loadInt1Texts(QStringLiteral("en"));
    QJsonObject fallback = co_await std::move(english);
    co_return fallback;
}

QCoro::Task<> loadInt1Catalog()
{
    const QString code = appLanguageCode(AppState::instance().texts.language);
    Int1CatalogState &state = int1State();
    // Reading again is needed after a language change and while there are no symbols, so a
    // catalogue whose structure lists none is read on every call.
    if (!state.symbols.isEmpty() && state.loadedLanguage == code) {
        co_return;
    }
    // The whole structure is read before any list is replaced, so a malformed structure leaves the catalogue
    // as it was.
    const std::optional<QByteArray> structureBytes = readInt1Asset(kInt1StructurePath);
    if (!structureBytes) {
        failInt1(int1StructureName(), QStringLiteral("missing"));
    }
    Int1Structure structure = parseInt1Structure(*structureBytes);

    auto languageTask = loadInt1Texts(code);
    const QJsonObject texts = co_await std::move(languageTask);
    // English serves as its own fallback, which saves a second read. For another language the
    // English file is always read as well, since any single key may be missing from the
    // translation.
    QJsonObject fallback = texts;
    if (code != QLatin1StringView("en")) {
        auto englishTask = loadInt1Texts(QStringLiteral("en"));
        fallback = co_await std::move(englishTask);
    }
    // These checks come before the first write to the state, so a texts file with a part that is
    // not an object raises while the old lists still stand.
    const QJsonObject entries = int1TextsPart(texts, QLatin1StringView("entries"), code);
    const QJsonObject terms = int1TextsPart(texts, QLatin1StringView("terms"), code);
    const QJsonObject englishEntries = int1TextsPart(fallback, QLatin1StringView("entries"), QStringLiteral("en"));
    const QJsonObject englishTerms = int1TextsPart(fallback, QLatin1StringView("terms"), QStringLiteral("en"));

    // The English titles stand in only when the language has no "sections" object at all.
    QJsonObject sections;
    if (texts.contains(QLatin1StringView("sections"))) {
        sections = int1TextsPart(texts, QLatin1StringView("sections"), code);
    } else {
        sections = int1TextsPart(fallback, QLatin1StringView("sections"), QStringLiteral("en"));
    }
    QHash<QString, QString> titles;
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        // A null title stays in the table as an empty text, and a number is written out.
        titles.insert(it.key(), int1TextForm(it.value()).value_or(QString()));
    }
    state.sectionTitles = titles;

    state.sectionLetters = structure.sectionLetters;
    // Taken by reference, because the texts must end up in the structure's own list before it is
    // copied into the state.
    for (Int1Symbol &symbol : structure.symbols) {
        symbol.text = int1LookUp(entries, englishEntries, symbol.id);
    }
    state.symbols = structure.symbols;
    for (qsizetype at = 0; at < structure.plates.size(); ++at) {
        structure.plates[at].text = int1LookUp(entries, englishEntries, structure.plateIds.at(at));
    }
    state.plates = structure.plates;

    const std::optional<QByteArray> abbreviationBytes = readInt1Asset(kInt1AbbreviationsPath);
    if (!abbreviationBytes) {
        failInt1(QStringLiteral("int1_abbreviations.json"), QStringLiteral("missing"));
    }
    QList<Int1Abbreviation> abbreviations = parseInt1Abbreviations(*abbreviationBytes);
    for (Int1Abbreviation &abbreviation : abbreviations) {
        // The abbreviation itself is the key into "terms", as there is no separate id. One without
        // a term in either language keeps an empty meaning.
        abbreviation.meaning = int1LookUp(terms, englishTerms, abbreviation.abbreviation);
    }
    state.abbreviations = abbreviations;
    // Set last, so that a load which raised on the way is not taken for complete and the next call
    // for the same language reads again.
    state.loadedLanguage = code;
}

// Compares the letter exactly, case included, and returns copies in file order; an unknown letter
// gives an empty list.
QList<Int1Symbol> int1SymbolsOfSection(const QString &letter)
{
    QList<Int1Symbol> found;
    for (const Int1Symbol &symbol : int1Symbols()) {
        if (symbol.section == letter) {
            found.append(symbol);
        }
    }
    return found;
}

QList<Int1Plate> int1PlatesOfSection(const QString &letter)
{
    QList<Int1Plate> found;
    for (const Int1Plate &plate : int1Plates()) {
        if (plate.section == letter) {
            found.append(plate);
        }
    }
    return found;
}

// An unknown letter gives an empty title and adds nothing to the table.
QString int1SectionTitle(const QString &letter)
{
    return int1SectionTitles().value(letter);
}

// An empty path means that the symbol has no picture, so callers test for it before loading.
// Whether the resource exists is not checked.
QString int1SymbolPicturePath(const Int1Symbol &symbol)
{
    if (symbol.symbol.isEmpty()) {
        return {};
    }
    return QStringLiteral(":/") + kInt1PictureFolder.toString() + QLatin1Char('/') + symbol.symbol;
}

QString int1PlatePicturePath(const Int1Plate &plate)
{
    if (plate.image.isEmpty()) {
        return {};
    }
    return QStringLiteral(":/") + kInt1PictureFolder.toString() + QLatin1Char('/') + plate.image;
}

// Scans in file order, so the first of several symbols with the same id wins. An empty id finds
// the first symbol that came without one.
std::optional<Int1Symbol> int1FindSymbol(const QString &id)
{
    for (const Int1Symbol &symbol : int1Symbols()) {
        if (symbol.id == id) {
            return symbol;
        }
    }
    return std::nullopt;
}

// Surrounding blanks and case do not matter: " RK " searches for "rk" anywhere in the abbreviation
// or its meaning. A blank query returns the whole list; the entries and the reference are not
// searched.
QList<Int1Abbreviation> filterInt1Abbreviations(const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return int1Abbreviations();
    }
    QList<Int1Abbreviation> found;
    for (const Int1Abbreviation &abbreviation : int1Abbreviations()) {
        if (abbreviation.abbreviation.toLower().contains(q) || abbreviation.meaning.toLower().contains(q)) {
            found.append(abbreviation);
        }
    }
    return found;
}

// With meaning "Rock", seeWord "see" and reference "K 11" the result is "Rock  ·  see K 11";
// without a reference only the meaning remains.
QString int1AbbreviationSubtitle(const Int1Abbreviation &abbreviation, const QString &seeWord)
{
    if (abbreviation.reference.isEmpty()) {
        return abbreviation.meaning;
    }
    return abbreviation.meaning + QStringLiteral("  ·  ") + seeWord + QLatin1Char(' ') + abbreviation.reference;
}

// Resets first, so that nothing loaded through the former reader remains. An empty reader brings
// the Qt resources back.
void setInt1AssetReaderForTests(Int1AssetReader reader)
{
    resetInt1CatalogForTests();
    int1State().reader = std::move(reader);
}

// Empties the catalogue but keeps the reader, which is moved out before the state is replaced and
// put back after; otherwise the next load would read the Qt resources instead.
void resetInt1CatalogForTests()
{
    Int1AssetReader reader = std::move(int1State().reader);
    int1State() = Int1CatalogState{};
    int1State().reader = std::move(reader);
}

} // namespace velmar
