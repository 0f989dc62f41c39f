#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmar
{

// One chart symbol of the INT 1 reference. `intDesignation` is the second designation that the catalogue
// search also matches ("int" in the structure file); `symbol` is the picture's file name under
// assets/int1/symbols, empty when the symbol has no picture; `text` is its explanation in the loaded language.
struct Int1Symbol {
    QString id;
    QString section;
    QString intDesignation;
    QString symbol;
    QString text;

    friend bool operator==(const Int1Symbol &, const Int1Symbol &) = default;
};

// One plate picture of a section; `text` is its caption in the loaded language.
struct Int1Plate {
    QString section;
    QString image;
    QString text;

    friend bool operator==(const Int1Plate &, const Int1Plate &) = default;
};

// One chart abbreviation. `entries` are the ids of related symbols; the first one links the abbreviation to
// its symbol.
struct Int1Abbreviation {
    QString abbreviation;
    QString meaning;
    QString reference;
    QStringList entries;
    bool international = false;

    friend bool operator==(const Int1Abbreviation &, const Int1Abbreviation &) = default;
};

// A structure or abbreviations asset that is missing, not JSON or holds a value of the wrong type. The text
// names the asset and what was wrong with it.
class Int1CatalogError : public AppError
{
public:
    using AppError::AppError;
};

// Asset paths below the asset bundle's root.
inline constexpr QStringView kInt1AssetFolder = u"assets/int1";
inline constexpr QStringView kInt1PictureFolder = u"assets/int1/symbols";

// The catalogue as the last load left it, read by the screens. Each list is replaced wholesale by a load.
[[nodiscard]] const QStringList &int1SectionLetters();
[[nodiscard]] const QHash<QString, QString> &int1SectionTitles();
[[nodiscard]] const QList<Int1Symbol> &int1Symbols();
[[nodiscard]] const QList<Int1Plate> &int1Plates();
[[nodiscard]] const QList<Int1Abbreviation> &int1Abbreviations();
// The language code of the last completed load; none before the first.
[[nodiscard]] std::optional<QString> int1LoadedLanguage();

// Loads the catalogue for the current UI language, or keeps it when it is loaded in that language already.
// Missing texts of the language fall back to English. A missing or malformed structure or abbreviations asset
// (or a texts part that is not an object) raises Int1CatalogError; the lists replaced before the failing step
// stay replaced and the loaded language stays as it was, so the next call loads again. Runs on the GUI thread.
QCoro::Task<> loadInt1Catalog();

// The texts object of one language ("de", "hr", "it", "es", "fr", "en"); a missing or broken file gives the
// English one, a missing or broken English file an empty object. Never fails.
QCoro::Task<QJsonObject> loadInt1Texts(QString code);

// Parsers of the three asset formats (exposed for the decoder tests). They raise Int1CatalogError.
struct Int1Structure {
    QStringList sectionLetters;
    QList<Int1Symbol> symbols; // texts empty
    QList<Int1Plate> plates;   // texts empty
    QStringList plateIds;      // the caption key of each plate, in the order of `plates`
};

[[nodiscard]] Int1Structure parseInt1Structure(const QByteArray &json);
// Meanings stay empty; the loader fills them from the texts.
[[nodiscard]] QList<Int1Abbreviation> parseInt1Abbreviations(const QByteArray &json);

// Derived values of the screens, computed from the lists above on every call.
[[nodiscard]] QList<Int1Symbol> int1SymbolsOfSection(const QString &letter);
[[nodiscard]] QList<Int1Plate> int1PlatesOfSection(const QString &letter);
[[nodiscard]] QString int1SectionTitle(const QString &letter);
// The picture in the asset bundle (":/assets/int1/symbols/<file>"), empty when the symbol has none.
[[nodiscard]] QString int1SymbolPicturePath(const Int1Symbol &symbol);
[[nodiscard]] QString int1PlatePicturePath(const Int1Plate &plate);
[[nodiscard]] std::optional<Int1Symbol> int1FindSymbol(const QString &id);
// All abbreviations for a blank query; else those whose abbreviation or meaning contains the trimmed query,
// letter case ignored; catalogue order.
[[nodiscard]] QList<Int1Abbreviation> filterInt1Abbreviations(const QString &query);
// The second line of an abbreviation row: the meaning, and with a reference "  ·  " + `seeWord` + " " + it.
[[nodiscard]] QString int1AbbreviationSubtitle(const Int1Abbreviation &abbreviation, const QString &seeWord);

// Tests: where the loader reads its assets ("assets/int1/…" paths; none: the asset bundle). The reader
// answers none for a missing asset. Also drops the loaded catalogue.
using Int1AssetReader = std::function<std::optional<QByteArray>(const QString &path)>;
void setInt1AssetReaderForTests(Int1AssetReader reader);
void resetInt1CatalogForTests();

} // namespace velmar
