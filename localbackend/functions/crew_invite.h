#pragma once

#include "localbackend/functions/functions.h"

namespace velmar::localbackend
{

// The edge function `crew-invite`: a skipper adds a person to a cruise's crew by e-mail address.
// Body {cruisesId, email, name, brand}. The database work is public.crew_invite, run as the service role
// with the caller's claims (so that auth.uid() is the caller). Answers
//   200 {status: "registered", user: {…}}                      the address has an account: it joined the crew;
//   200 {status: "invited", invitation: {…}, mailSent: true}   a pending invitation and a mail in the outbox;
//   400 {error: "EMAIL_INVALID"} / {error: "CRUISE_NOT_SAVED"} / {error: "BAD_REQUEST"};
//   403 {error: "FORBIDDEN"} for a caller without skipper rights on the cruise.
HttpResponse crewInvite(const FunctionCall &call);

} // namespace velmar::localbackend
