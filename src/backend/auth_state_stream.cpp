/*
 * Creates the one shared stream on the first `instance` call.
 */
#include "backend/auth_state_stream.h"

namespace velmar
{

AuthStateStream &AuthStateStream::instance()
{
    static AuthStateStream stream;
    return stream;
}

} // namespace velmar
