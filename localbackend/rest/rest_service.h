#pragma once

#include "localbackend/http_types.h"

namespace velmar::localbackend
{

class PgConnection;

// Serves every request under /rest/v1/: tables and views at /rest/v1/<table>, functions at /rest/v1/rpc/<fn>.
// Each request runs in one transaction under ctx.role with request.jwt.claims set, so row-level security
// applies. Errors come back in the wire's shape ({code, message, details, hint}) with their HTTP status.
HttpResponse handleRest(PgConnection &db, const RequestContext &ctx, const HttpRequest &req);

namespace rest
{
// Re-reads tables, foreign keys and functions (after start-up and after migrations).
void reloadSchema(PgConnection &db);
} // namespace rest

} // namespace velmar::localbackend
