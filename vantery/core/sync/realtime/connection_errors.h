#pragma once

#include <exception>

namespace vantery::sync {

// Whether a failed backend call failed for lack of a connection. A server fault (5xx) and a
// transport failure are; a programming fault, a refusal, a malformed answer or an unknown
// error are not: those are failures to log, not a reason to show the user "offline".
bool isConnectionError(const std::exception_ptr &error);

}  // namespace vantery::sync
