#pragma once

#include <exception>

#include "vantery/features/auth/domain/app_errors.h"

namespace vantery {

class AuthException;

// An auth failure as the user sees it: rate limits become AuthRateLimitException, the rest
// goes through AppException::from.
std::exception_ptr mapAuthError(const AuthException &error, const std::exception_ptr &cause);
// Runs `error` through mapAuthError when it is an auth failure, else through toAppError.
std::exception_ptr guardAuthError(const std::exception_ptr &error);

}  // namespace vantery
