#pragma once

#include "vantery/core/errors/app_exception.h"

namespace vantery {

// Every rate-limited request of the account flows: code "rate_limited", worded as
// errorRateLimited, never the server's own message.
class AuthRateLimitException : public AppException {
public:
    explicit AuthRateLimitException(std::exception_ptr cause = nullptr)
        : AppException(ErrorTextKey::RateLimited, QStringLiteral("rate_limited"), std::move(cause)) {}
};

}  // namespace vantery
