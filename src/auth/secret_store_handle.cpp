#include "auth/secret_store_handle.h"

#include "platform/secrets/secret_store.h"

namespace velmar
{

SecretStore &secretStore()
{
    static SecretStore store(QStringLiteral("velmar"));
    return store;
}

} // namespace velmar
