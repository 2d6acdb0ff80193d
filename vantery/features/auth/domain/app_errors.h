#pragma once

#include <exception>
#include <functional>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {

// An app error worded by `text`, not a server error.
std::exception_ptr appErrorWith(LocalizedText text, std::optional<QString> code, std::exception_ptr cause);
// `error` unchanged when it already is an AppException (of any family), else AppException::from.
std::exception_ptr toAppError(const std::exception_ptr &error);

struct FunctionError;

// A backend function's failure: AuthRateLimitException for HTTP 429, else what `byCode` makes
// of its parsed error body; anything `byCode` leaves (null) and every other failure go
// through toAppError.
std::exception_ptr mapFunctionFailure(const std::exception_ptr &error,
                                      const std::function<std::exception_ptr(const FunctionError &)> &byCode);

}  // namespace vantery
