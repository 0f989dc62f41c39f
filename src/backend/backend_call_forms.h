#pragma once

#include "backend/database_backend_supabase.h"
#include "platform/supabase/supabase_errors.h"
#include "utils/json_fields.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace velmar
{

// Forms shared by the data-access methods: the failure log, the JSON texts they send or log, and the
// signed-in user and brand they name.

// The backend's own refusal when `error` is one: a PostgrestException that came with an answer (a request
// that got none carries status 0 and counts as any other failure).
[[nodiscard]] std::optional<PostgrestException> backendErrorOf(const std::exception_ptr &error);

// Whether `error` is the backend refusing the request under its access rules (HTTP 401 or 403: the login
// ran out, or the row is not the user's to change). Such a refusal is the backend doing its work, not a fault
// of this program, and the screen that asked says so in its own words: it is logged as a warning.
[[nodiscard]] bool isAccessRefusal(const std::exception_ptr &error);

// "PostgrestException code=… message=… details=… hint=…", a field the answer left out written as null.
[[nodiscard]] QString backendErrorText(const PostgrestException &error);

// Logs a failure of `method`: "DatabaseBackendSupabase - <method>: " followed by the backend error form for a
// backend error and by the error's text for any other; with FailureLog::withStackTrace a second line with the
// same prefix and the stack trace follows. An access refusal is logged as a warning, anything else as an
// error.
void logCruiseCallFailure(const QString &method, const std::exception_ptr &error, FailureLog log);

// The JSON object text of `fields`, keys in their order (a QJsonObject would sort them).
[[nodiscard]] QByteArray orderedObjectText(const JsonFields &fields);

// The JSON text of any value, scalars included.
[[nodiscard]] QByteArray jsonValueText(const QJsonValue &value);

// A value as the text of a log line or an error: a text as it is, any other value as its JSON text.
[[nodiscard]] QString textOrJsonText(const QJsonValue &value);

// The signed-in user's id, read when the request is built; raises an AppError when nobody is signed in.
[[nodiscard]] QString signedInUserId();

// The brand key the backend knows this build by: the asset folder's name.
[[nodiscard]] QString brandKey();

} // namespace velmar
