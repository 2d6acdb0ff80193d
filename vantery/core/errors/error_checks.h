#pragma once

#include <QtCore/QString>

#include <exception>
#include <vector>

namespace vantery {

// The request got no real answer (timeout, lost connection, HTTP client failure, a status of
// isRetryableStatus). Looks through up to 4 AppException causes.
bool isNetworkError(const std::exception_ptr &error);

// The errors a parallel wait holds, in task order, without the tasks that succeeded.
std::vector<std::exception_ptr> parallelWaitErrors(const std::exception_ptr &error);

// The organisation is read-only (looks at up to 6 errors along the cause chain).
bool isOrgReadOnlyError(const std::exception_ptr &error);

// A fault of the program rather than of the outside world (logic errors, failed casts).
bool isProgrammingFault(const std::exception_ptr &error);

// The unqualified name of the error's runtime type ("PostgrestException"); "null" for none.
QString errorTypeName(const std::exception_ptr &error);

}  // namespace vantery
