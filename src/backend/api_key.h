#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

// Outside services whose central keys come from the backend table `apiKeys`. The value's name is the text
// stored in the column `interfaceName`; the order is fixed.
enum class Interfaces {
    unknown,
    google,
    navily,
    freecurrencyapi,
    openweathermap,
    anthropic,
    openai,
    gemini,
    worldtides,
    carto
};

// The stored name: "google", "worldtides", …
[[nodiscard]] QString interfacesName(Interfaces value);
// "Interfaces." followed by the name.
[[nodiscard]] QString interfacesText(Interfaces value);
// The value whose name equals `name` exactly (case counts); unknown for anything else.
[[nodiscard]] Interfaces interfacesFromName(const QString &name);

// One central key of an outside service. Only loaded; the application never writes the table.
struct ApiKey {
    QString key;
    Interfaces interface = Interfaces::unknown;

    // From an `apiKeys` row: `key` (the empty text when null), `interfaceName` mapped by interfacesFromName
    // (unknown when null); `id` must be a text or null and is not kept. A column of another type raises an
    // AppError naming the column.
    [[nodiscard]] static ApiKey fromRow(const QJsonObject &row);

    // Loads every key through the backend and makes the result the process-wide apiKeyList(); returns it.
    // The loading overlay covers `context` while it runs.
    static QCoro::Task<QList<ApiKey>> apiKeysLoad(QPointer<QWidget> context);

    friend bool operator==(const ApiKey &, const ApiKey &) = default;
};

// The keys of the last load, in the order the backend returned them; empty until the first sign-in and
// kept until the next load replaces it.
[[nodiscard]] QList<ApiKey> &apiKeyList();

// The key of the first entry of apiKeyList() for `interface`, or the empty text when there is none.
[[nodiscard]] QString apiKeyFor(Interfaces interface);

} // namespace velmar
