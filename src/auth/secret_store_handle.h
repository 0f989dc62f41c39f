#pragma once

#include <QString>

namespace velmar
{

class SecretStore;

// The encrypted secret store of the sign-in flows, created once (no I/O) at start-up.
SecretStore &secretStore();

// Tests only, before the first use: the keyring service that groups the secrets, so that test programs
// running side by side on one keyring keep apart.
void setSecretStoreServiceForTests(const QString &service);

} // namespace velmar
