/*
 * Turns exceptions into AppException pointers, with toAppError as the last step for whatever no
 * earlier rule has worded.
 */
#include "vantery/features/auth/domain/app_errors.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/features/auth/domain/auth_rate_limit_exception.h"

namespace vantery {

std::exception_ptr appErrorWith(LocalizedText text, std::optional<QString> code, std::exception_ptr cause) {
    return std::make_exception_ptr(
        AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause)));
}

std::exception_ptr toAppError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        // The same pointer goes back, so a subclass such as AuthRateLimitException keeps its type.
        return error;
    } catch (...) {
    }
    return std::make_exception_ptr(AppException(*AppException::from(error)));
}

std::exception_ptr mapFunctionFailure(const std::exception_ptr &error,
                                      const std::function<std::exception_ptr(const FunctionError &)> &byCode) {
    try {
        std::rethrow_exception(error);
    } catch (const FunctionException &e) {
        // Tested before byCode, so a 429 whose body says invalid_code is still a rate limit.
        if (e.status == 429) {
            return std::make_exception_ptr(AuthRateLimitException(error));
        }
        // The catch-all below does not cover this handler: whatever parse or byCode throws leaves
        // the function.
        if (std::exception_ptr mapped = byCode(FunctionError::parse(e))) {
            return mapped;
        }
    } catch (...) {
    }
    return toAppError(error);
}

}  // namespace vantery
