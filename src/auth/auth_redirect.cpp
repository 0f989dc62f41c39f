/*
 * Hands every caller the same set of notifiers, created on first use.
 */
#include "auth/auth_redirect.h"

namespace velmar
{

AuthRedirectNotifiers &authRedirectNotifiers()
{
    static AuthRedirectNotifiers notifiers;
    return notifiers;
}

} // namespace velmar
