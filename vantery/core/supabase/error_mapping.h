#pragma once

#include <exception>

namespace vantery {

struct HttpResponse;

// Turn an error answer of each service into its exception type.
[[noreturn]] void throwAuthError(const HttpResponse &response);
[[noreturn]] void throwPostgrestError(const HttpResponse &response);
[[noreturn]] void throwFunctionError(const HttpResponse &response);
[[noreturn]] void throwStorageError(const HttpResponse &response);

}  // namespace vantery
