/*
 * Decides what an error thrown during a replay means for its outbox entry: try again later, or
 * give up with a short code. classifyOutboxError combines the steps: the read-only check, then
 * isTransientError, then genericErrorCode. These lean on unwrapOutboxError, which follows app
 * exceptions down to the underlying cause, and on kindOf, which sorts that cause by type.
 * serverErrorCode walks the chain by its own rules and reports the server's code unmapped, while
 * isClosedDatabaseError separately recognises a database that has been shut.
 */
#include "vantery/core/outbox/outbox_errors.h"

#include <QtCore/QRegularExpression>
#include <filesystem>
#include <ios>
#include <system_error>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/errors/retryable_status.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"
#include "vantery/core/local_db/open/local_db_state_error.h"

namespace vantery::outbox {

namespace {

// What an error is, for the rules below.
enum class Kind {
    none,
    app,
    timeout,
    transport,
    io,
    postgrest,
    function,
    functionFetch,
    // Auth errors that are retried whatever status they carry; plain auth errors are judged by
    // their status.
    authAlwaysRetryable,
    auth,
    program,
    other,
};

// Rethrowing is the way to learn the type behind an exception_ptr. The first matching clause wins,
// so the specific auth exceptions must stay above AuthException, or they would be judged by status
// instead of always being retried.
Kind kindOf(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null gets its own kind first.
    if (!error) {
        return Kind::none;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return Kind::app;
    } catch (const TimeoutException &) {
        return Kind::timeout;
    } catch (const HttpClientException &) {
        return Kind::transport;
    } catch (const std::filesystem::filesystem_error &) {
        return Kind::io;
    } catch (const std::ios_base::failure &) {
        return Kind::io;
    } catch (const std::system_error &) {
        return Kind::io;
    } catch (const PostgrestException &) {
        return Kind::postgrest;
    } catch (const FunctionException &) {
        return Kind::function;
    } catch (const FunctionFetchException &) {
        return Kind::functionFetch;
    } catch (const AuthRetryableFetchException &) {
        return Kind::authAlwaysRetryable;
    } catch (const AuthSessionMissingException &) {
        return Kind::authAlwaysRetryable;
    } catch (const AuthException &) {
        return Kind::auth;
    } catch (...) {
    }
    return isProgrammingFault(error) ? Kind::program : Kind::other;
}

// Returns the held exception as an E, or null when it is of another type; classes derived from E
// match too. The pointer must not outlive the exception_ptr, and the argument must not be null,
// which callers check beforehand.
template <class E>
const E *as(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return &e;  // the object lives as long as the exception_ptr holding it
    } catch (...) {
    }
    return nullptr;
}

// The file errors give their status line ("HTTP 503") as a plain runtime error.
std::optional<QString> statusLineOf(const std::exception_ptr &cause) {
    // A CauseText is returned whatever it says, while a plain runtime error counts only when it
    // begins with "HTTP ".
    if (const CauseText *text = as<CauseText>(cause)) {
        return text->text;
    }
    try {
        std::rethrow_exception(cause);
    } catch (const std::runtime_error &e) {
        const QString line = QString::fromUtf8(e.what());
        if (line.startsWith(QLatin1String("HTTP "))) {
            return line;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Separates a cause that is just a piece of text from a real error worth unwrapping. The cause
// must not be null.
bool isCauseText(const std::exception_ptr &cause) { return as<CauseText>(cause) != nullptr || statusLineOf(cause); }

// An HTTP status written as exactly three digits (100 to 599).
std::optional<int> httpCode(const QString &code) {
    // The length test keeps five-character codes such as "23505" from being read as a status. The
    // range test then drops what toInt accepts but is no status: "099" parses to 99 and "+50" to
    // 50, and both give none.
    if (code.size() != 3) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = code.toInt(&ok);
    if (!ok || value < 100 || value > 599) {
        return std::nullopt;
    }
    return value;
}

// Accepts null and finds the number inside the line, so "HTTP 503" gives 503. Text without such a
// number gives none, which callers treat as an unknown status.
std::optional<int> statusInText(const std::exception_ptr &value) {
    const std::optional<QString> text = value ? statusLineOf(value) : std::nullopt;
    if (!text) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("HTTP (\\d{3})"));
    const auto match = pattern.match(*text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

// Tries the code as an HTTP status, then as a listed code, then by the first two characters of a
// five-character code. "40001" falls in class "40" and is retried; "23505" has class "23" and is
// not. 55P03 is listed in full because the rest of its class is not retried.
bool transientPostgrest(const QString &code) {
    if (code.isEmpty()) {
        return false;
    }
    if (const auto status = httpCode(code)) {
        return isRetryableWriteStatus(*status);
    }
    static const QStringList always = {
        QStringLiteral("PGRST000"), QStringLiteral("PGRST001"), QStringLiteral("PGRST002"), QStringLiteral("PGRST003"),
        QStringLiteral("PGRST301"), QStringLiteral("PGRST302"), QStringLiteral("PGRST303"), QStringLiteral("55P03")};
    if (always.contains(code)) {
        return true;
    }
    static const QStringList classes = {QStringLiteral("08"), QStringLiteral("40"), QStringLiteral("53"),
                                        QStringLiteral("57"), QStringLiteral("58"), QStringLiteral("XX")};
    return code.size() == 5 && classes.contains(code.left(2));
}

// Statuses without a case of their own, 500 included, become "rejected".
QString mapStatus(int status) {
    switch (status) {
        case 400:
        case 422:
            return QStringLiteral("invalid");
        case 401:
        case 403:
            return QStringLiteral("forbidden");
        case 404:
        case 410:
            return QStringLiteral("not_found");
        case 409:
            return QStringLiteral("conflict");
        case 413:
            return QStringLiteral("too_large");
        default:
            return QStringLiteral("rejected");
    }
}

// Matches whole codes only, with no fallback by class, so an unlisted code becomes "rejected".
// PGRST301 also counts as transient above, so classifyOutboxError retries it, and its "forbidden"
// appears only when genericErrorCode is called directly.
QString codeForPostgres(const QString &code) {
    if (code == QLatin1String("23505")) {
        return QStringLiteral("conflict");
    }
    if (code == QLatin1String("42501") || code == QLatin1String("PGRST301")) {
        return QStringLiteral("forbidden");
    }
    if (code == QLatin1String("PGRST116") || code == QLatin1String("P0002")) {
        return QStringLiteral("not_found");
    }
    if (code == QLatin1String("22001")) {
        return QStringLiteral("too_large");
    }
    if (code == QLatin1String("23514") || code == QLatin1String("23502") || code == QLatin1String("23503") ||
        code == QLatin1String("22P02")) {
        return QStringLiteral("invalid");
    }
    return QStringLiteral("rejected");
}

std::optional<QString> authStatusText(const AuthException &e) {
    return e.statusCode.isEmpty() ? std::nullopt : std::optional<QString>(e.statusCode);
}

}  // namespace

// Returns the deepest error that still says something useful, which drops the codes of the app
// exceptions passed on the way. Null comes back as null.
std::exception_ptr unwrapOutboxError(const std::exception_ptr &error) {
    std::exception_ptr current = error;
    // A cause chain is finite, but guard against a cycle built by hand.
    for (int i = 0; i < 64; ++i) {
        const AppException *app = current ? as<AppException>(current) : nullptr;
        // Stops at an app exception whose cause is missing or only text, because its own code is
        // then the best information. For put_failed caused by "HTTP 503" the app exception itself
        // is returned, so callers can read both the code and the status.
        if (!app || !app->cause() || isCauseText(app->cause())) {
            break;
        }
        current = app->cause();
    }
    return current;
}

bool isTransientError(const std::exception_ptr &error) {
    const std::exception_ptr e = unwrapOutboxError(error);
    switch (kindOf(e)) {
        case Kind::app: {
            const AppException *app = as<AppException>(e);
            const auto &code = app->code();
            // An app exception without a code is retried, since nothing says the request was
            // refused. Other codes, apart from put_failed below, are final.
            if (!code || *code == QLatin1String("rate_limited") || *code == QLatin1String("unauthorized")) {
                return true;
            }
            if (*code == QLatin1String("put_failed")) {
                // Unlike other calls, an upload refused with 401 is not retried.
                const auto status = statusInText(app->cause());
                // An upload with no readable status is retried, because no answer from the server
                // is known.
                return !status || (*status != 401 && isRetryableWriteStatus(*status));
            }
            return false;
        }
        case Kind::timeout:
        case Kind::transport:
        case Kind::io:
        case Kind::authAlwaysRetryable:
            return true;
        case Kind::postgrest: {
            // A gateway's answer is retried whatever its body says.
            const PostgrestException *pg = as<PostgrestException>(e);
            return isRetryableStatus(pg->status) || transientPostgrest(pg->code.value_or(QString()));
        }
        case Kind::auth: {
            const auto status = authStatusText(*as<AuthException>(e));
            bool ok = false;
            const int value = status ? status->toInt(&ok) : 0;
            // A missing or non-numeric status leaves ok false and counts as transient; only a
            // parsed number is judged.
            return !ok || isRetryableWriteStatus(value);
        }
        case Kind::functionFetch:
            // The fetch error wraps another one, and a programming fault inside it would only
            // repeat, so that case is not retried.
            return !isProgrammingFault(as<FunctionFetchException>(e)->inner);
        case Kind::function:
            return isRetryableWriteStatus(as<FunctionException>(e)->status);
        // Unrecognised errors are not retried, so classifyOutboxError makes them permanent.
        case Kind::none:
        case Kind::program:
        case Kind::other:
            return false;
    }
    return false;
}

// Leaves out a code that is really a three-digit HTTP status. httpStatusOf picks up those, so for
// a non-empty code exactly one of the two functions answers: "409" there, "23505" here.
std::optional<QString> postgresCodeOf(const std::exception_ptr &error) {
    const std::exception_ptr e = unwrapOutboxError(error);
    const PostgrestException *pg = e ? as<PostgrestException>(e) : nullptr;
    if (!pg || !pg->code || pg->code->isEmpty() || httpCode(*pg->code)) {
        return std::nullopt;
    }
    return pg->code;
}

std::optional<int> httpStatusOf(const std::exception_ptr &error) {
    const std::exception_ptr e = unwrapOutboxError(error);
    switch (kindOf(e)) {
        case Kind::function:
            return as<FunctionException>(e)->status;
        case Kind::auth:
        // Both auth kinds report their status here, although isTransientError looks at it for only
        // one of them.
        case Kind::authAlwaysRetryable: {
            const auto status = authStatusText(*as<AuthException>(e));
            bool ok = false;
            const int value = status ? status->toInt(&ok) : 0;
            return ok ? std::optional<int>(value) : std::nullopt;
        }
        case Kind::postgrest:
            // Reads the code field, not the status field, so an error with code "23505" gives none
            // here even if its response had a status.
            return httpCode(as<PostgrestException>(e)->code.value_or(QString()));
        case Kind::app: {
            const AppException *app = as<AppException>(e);
            if (app->code().value_or(QString()) == QLatin1String("put_failed")) {
                return statusInText(app->cause());
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Produces a code from the app's own small vocabulary where a mapping exists, and otherwise passes
// on the code the function or app exception carries. Errors with neither a code nor a status, such
// as a timeout, end as "unexpected".
QString genericErrorCode(const std::exception_ptr &error) {
    if (isOrgReadOnlyError(error)) {
        return QStringLiteral("org_read_only");
    }
    const std::exception_ptr e = unwrapOutboxError(error);
    switch (kindOf(e)) {
        case Kind::functionFetch:
            return QStringLiteral("unexpected");
        case Kind::function: {
            const FunctionException *fn = as<FunctionException>(e);
            // A code in the function's answer is more specific than its status, so the status is
            // mapped only when that code is missing or empty.
            if (const auto code = FunctionError::parse(*fn).code; code && !code->isEmpty()) {
                return *code;
            }
            return mapStatus(fn->status);
        }
        case Kind::app: {
            const AppException *app = as<AppException>(e);
            if (!app->code()) {
                return QStringLiteral("unexpected");
            }
            if (*app->code() == QLatin1String("put_failed")) {
                const auto status = statusInText(app->cause());
                return status ? mapStatus(*status) : QStringLiteral("rejected");
            }
            return *app->code();
        }
        default:
            break;
    }
    // Postgrest and auth errors arrive here. The database code goes first and the HTTP status
    // second: "23505" gives "conflict", and an auth error with status "403" gives "forbidden".
    if (const auto code = postgresCodeOf(e)) {
        return codeForPostgres(*code);
    }
    if (const auto status = httpStatusOf(e)) {
        return mapStatus(*status);
    }
    return QStringLiteral("unexpected");
}

// The order matters: a read-only organisation must end as permanent even if the error would also
// pass as transient. A transient result keeps the original error with its wrappers, not the
// unwrapped cause.
OutboxResult classifyOutboxError(const std::exception_ptr &error) {
    if (isOrgReadOnlyError(error)) {
        return OutboxResult::permanent(QStringLiteral("org_read_only"));
    }
    if (isTransientError(error)) {
        return OutboxResult::transient(error);
    }
    return OutboxResult::permanent(genericErrorCode(error));
}

// Differs from genericErrorCode in keeping codes as the server sent them: an app exception caused
// by Postgrest code "23505" gives "23505" here and "conflict" there.
QString serverErrorCode(const std::exception_ptr &error) {
    if (isOrgReadOnlyError(error)) {
        return QStringLiteral("org_read_only");
    }
    std::exception_ptr current = error;
    for (int i = 0; i < 64 && current; ++i) {
        if (const AppException *app = as<AppException>(current)) {
            const Kind causeKind = kindOf(app->cause());
            // A direct server cause outranks the app exception's own code. With any other cause
            // the app's code wins, and the walk goes deeper only when there is no code.
            if (causeKind == Kind::postgrest || causeKind == Kind::function) {
                current = app->cause();
                continue;
            }
            if (app->code()) {
                return *app->code();
            }
            if (app->cause() && !isCauseText(app->cause())) {
                current = app->cause();
                continue;
            }
            return QStringLiteral("unexpected");
        }
        if (const FunctionException *fn = as<FunctionException>(current)) {
            if (const auto code = FunctionError::parse(*fn).code; code && !code->isEmpty()) {
                return *code;
            }
            // With no code in the answer the status is kept visible, so 503 becomes "http_503".
            return QStringLiteral("http_") + QString::number(fn->status);
        }
        if (const PostgrestException *pg = as<PostgrestException>(current)) {
            return pg->code && !pg->code->isEmpty() ? *pg->code : QStringLiteral("unexpected");
        }
        break;
    }
    return QStringLiteral("unexpected");
}

// Peels AsyncError wrappers only; an app exception around the error is not looked through.
bool isClosedDatabaseError(const std::exception_ptr &error) {
    std::exception_ptr current = error;
    // Errors raised on the database worker may reach us wrapped with their stack.
    for (int layers = 0;; ++layers) {
        const AsyncError *wrapped = current ? as<AsyncError>(current) : nullptr;
        if (!wrapped) {
            break;
        }
        // Four wrappers are removed at layers 0 to 3. If a fifth is still there, the answer is
        // false, which also ends the loop on a cycle.
        if (layers == 4) {
            return false;
        }
        current = wrapped->error;
    }
    if (!current) {
        return false;
    }
    if (as<local_db::LocalDbClosed>(current)) {
        return true;
    }
    // State errors carry no separate type for this condition, so their message decides. The word
    // boundaries let "Database is closed" match but not "enclosed".
    static const QRegularExpression closedText(QStringLiteral("\\b(closed|not open)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (const auto *state = as<local_db::LocalDbStateError>(current)) {
        return closedText.match(state->message).hasMatch();
    }
    if (const auto *state = as<StateError>(current)) {
        return closedText.match(state->message).hasMatch();
    }
    return false;
}

}  // namespace vantery::outbox
