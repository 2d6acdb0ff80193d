/*
 * Turns auth failures into errors for the user, with rate limits kept apart from the rest.
 */
#include "vantery/features/auth/data/auth_errors.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/auth/domain/auth_rate_limit_exception.h"

namespace vantery {

std::exception_ptr mapAuthError(const AuthException &error, const std::exception_ptr &cause) {
    const QString code = error.code.value_or(QString());
    // The status is compared as text. Either code counts as a rate limit even without a 429.
    if (error.statusCode == QLatin1String("429") || code == QLatin1String("over_email_send_rate_limit") ||
        code == QLatin1String("over_request_rate_limit")) {
        return std::make_exception_ptr(AuthRateLimitException(cause));
    }
    return toAppError(cause);
}

std::exception_ptr guardAuthError(const std::exception_ptr &error) {
    try {
        // Rethrowing reveals the type behind the pointer; `error` must not be null.
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        return mapAuthError(e, error);
    } catch (...) {
    }
    return toAppError(error);
}

}  // namespace vantery
