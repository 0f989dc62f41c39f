/*
 * Creates the one secret store on first use, under the service name set by then; tests must change
 * the name earlier.
 */
#include "auth/secret_store_handle.h"

#include "platform/secrets/secret_store.h"

namespace velmar
{
namespace
{

QString &serviceName()
{
    static QString name = QStringLiteral("velmar");
    return name;
}

} // namespace

SecretStore &secretStore()
{
    static SecretStore store(serviceName());
    return store;
}

void setSecretStoreServiceForTests(const QString &service)
{
    serviceName() = service;
}

} // namespace velmar
