#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// The catalogue's categories, in the order of the catalogue screen's tabs.
enum class SeamarkCategory { lateral, cardinal, otherMarks, lightCharacters, soundSignals, vesselLights, dayShapes };

// IALA buoyage regions; `both` marks an entry that holds in either region.
enum class SeamarkRegion { a, b, both };

// The value's name ("lateral", "a", …) and the text form ("SeamarkCategory.lateral", "SeamarkRegion.a").
[[nodiscard]] QString seamarkCategoryName(SeamarkCategory category);
[[nodiscard]] QString seamarkCategoryText(SeamarkCategory category);
[[nodiscard]] QString seamarkRegionName(SeamarkRegion region);
[[nodiscard]] QString seamarkRegionText(SeamarkRegion region);
// Exact, case-sensitive match of a value's name; nothing for any other text.
[[nodiscard]] std::optional<SeamarkCategory> seamarkCategoryFromName(const QString &name);
[[nodiscard]] std::optional<SeamarkRegion> seamarkRegionFromName(const QString &name);
// Every category in tab order.
[[nodiscard]] QList<SeamarkCategory> seamarkCategories();

// The picture description of an entry, shared and never changed after loading: the painter tells a new
// graphic from the one it already shows by the object it points to.
using SeamarkGraphicMap = std::shared_ptr<const QJsonObject>;

// One entry of the catalogue: what it is (structure file) and its texts in the loaded language.
struct SeamarkCatalogEntry {
    QString id;
    SeamarkCategory category = SeamarkCategory::otherMarks;
    SeamarkRegion region = SeamarkRegion::both;
    SeamarkGraphicMap graphic = std::make_shared<const QJsonObject>();
    QString lightCharacter;
    QString name;
    QString description;
    QString behavior;
    QString mnemonic;
};

// A catalogue asset that is missing, not JSON or not of the expected shape.
class SeamarkCatalogError : public AppError
{
public:
    using AppError::AppError;
};

// The resource paths of the structure file and of the texts of one language code.
[[nodiscard]] QString seamarkStructureAssetPath();
[[nodiscard]] QString seamarkTextsAssetPath(const QString &languageCode);

// Builds the entries from the two files' contents, in the structure file's order. Raises
// SeamarkCatalogError when either is not a JSON object or holds a value of the wrong type.
[[nodiscard]] QList<SeamarkCatalogEntry> parseSeamarkCatalog(const QByteArray &structure, const QByteArray &texts);

// The process-wide catalogue: empty and without a language until the first successful load.
[[nodiscard]] const QList<SeamarkCatalogEntry> &seamarkCatalogEntries();
[[nodiscard]] std::optional<QString> seamarkCatalogLanguage();

// Makes seamarkCatalogEntries() hold the catalogue in the current UI language. Returns at once when a
// non-empty catalogue of that language is loaded. A failure reaches the caller and leaves the catalogue
// loaded earlier in place. GUI thread.
QCoro::Task<> loadSeamarkCatalog();

// The entries of `category` in catalogue order; with a region only those of that region and of `both`.
[[nodiscard]] QList<SeamarkCatalogEntry> seamarkEntriesOfCategory(SeamarkCategory category,
                                                                  std::optional<SeamarkRegion> region = {});
[[nodiscard]] bool seamarkEntryPassesRegion(const SeamarkCatalogEntry &entry, SeamarkRegion region);

// The entry with this id, or nothing.
[[nodiscard]] std::optional<SeamarkCatalogEntry> seamarkCatalogEntry(const QString &id);

// The buoyage region the user chose, under "seamarkIalaRegion": exactly "b" gives B, anything else A.
[[nodiscard]] SeamarkRegion seamarkRegionFromSetting(const std::optional<QString> &stored);
[[nodiscard]] SeamarkRegion storedSeamarkIalaRegion();
// Stores "a" or "b" (`both` is stored as "a"); the result tells whether the settings file was written.
QCoro::Task<bool> storeSeamarkIalaRegion(SeamarkRegion region);

// Tests only: reads the assets through `reader` (path → contents; it raises for a missing asset); an empty
// function restores reading the compiled-in resources.
using SeamarkAssetReader = std::function<QByteArray(const QString &path)>;
void setSeamarkAssetReaderForTests(SeamarkAssetReader reader);
// Tests only: empties the catalogue and forgets its language.
void resetSeamarkCatalogForTests();

} // namespace velmar
