/*
 * Translates between the stored service names and the enum values, and keeps the loaded keys in
 * one process-wide list. Both directions search the same table, so reading and writing a name
 * cannot drift apart. `apiKeysLoad` replaces the list and `apiKeyFor` searches it, so a lookup
 * finds nothing until the list has been filled.
 */
#include "backend/api_key.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"

#include <array>

namespace velmar
{
namespace
{

// A new enum value needs an entry in the table below: without one it is named "unknown", and its
// stored name reads back as `unknown`.
struct InterfaceName {
    Interfaces value;
    const char *name;
};

// In declaration order: the first equal name wins.
constexpr std::array<InterfaceName, 10> kInterfaceNames{{{Interfaces::unknown, "unknown"},
                                                         {Interfaces::google, "google"},
                                                         {Interfaces::navily, "navily"},
                                                         {Interfaces::freecurrencyapi, "freecurrencyapi"},
                                                         {Interfaces::openweathermap, "openweathermap"},
                                                         {Interfaces::anthropic, "anthropic"},
                                                         {Interfaces::openai, "openai"},
                                                         {Interfaces::gemini, "gemini"},
                                                         {Interfaces::worldtides, "worldtides"},
                                                         {Interfaces::carto, "carto"}}};

} // namespace

QString interfacesName(Interfaces value)
{
    for (const InterfaceName &entry : kInterfaceNames) {
        if (entry.value == value) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QStringLiteral("unknown");
}

QString interfacesText(Interfaces value)
{
    return QStringLiteral("Interfaces.") + interfacesName(value);
}

Interfaces interfacesFromName(const QString &name)
{
    for (const InterfaceName &entry : kInterfaceNames) {
        if (name == QLatin1String(entry.name)) {
            return entry.value;
        }
    }
    return Interfaces::unknown;
}

ApiKey ApiKey::fromRow(const QJsonObject &row)
{
    (void)rows::textOrNull(row, QStringLiteral("id"));
    ApiKey apiKey;
    apiKey.key = rows::textOrNull(row, QStringLiteral("key")).value_or(QString());
    // A null name becomes the empty text, which no table entry has, and so ends as `unknown`.
    apiKey.interface = interfacesFromName(rows::textOrNull(row, QStringLiteral("interfaceName")).value_or(QString()));
    return apiKey;
}

QCoro::Task<QList<ApiKey>> ApiKey::apiKeysLoad(QPointer<QWidget> context)
{
    const DataAccessCall call{context, true};
    QList<ApiKey> loaded = co_await DatabaseBackendSupabase::instance().apiKeysLoad(call);
    // Assigned only once the wait is over: until then lookups see the previous keys, and an
    // exception from the load leaves them in place.
    apiKeyList() = loaded;
    co_return loaded;
}

QList<ApiKey> &apiKeyList()
{
    // Returned by reference, so assigning to the result changes the list for every caller.
    static QList<ApiKey> list;
    return list;
}

QString apiKeyFor(Interfaces interface)
{
    for (const ApiKey &entry : apiKeyList()) {
        if (entry.interface == interface) {
            // The first match ends the search even when its key is empty.
            return entry.key;
        }
    }
    return QString();
}

} // namespace velmar
