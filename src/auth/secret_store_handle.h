#pragma once

namespace velmar
{

class SecretStore;

// The encrypted secret store of the sign-in flows, created once (no I/O) at start-up.
SecretStore &secretStore();

} // namespace velmar
