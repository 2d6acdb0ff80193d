#include "vantery/core/sync/realtime/connection_errors.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/errors/error_checks.h"

namespace vantery::sync {

bool isConnectionError(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        bool whole = false;
        const int code = e.code.value_or(QString()).toInt(&whole);
        return whole && code >= 500 && code <= 599;
    } catch (const AuthRetryableFetchException &) {
        return true;
    } catch (const AuthException &) {
        return false;
    } catch (const ParallelWaitError &) {
        for (const auto &gathered : parallelWaitErrors(error)) {
            if (isConnectionError(gathered)) {
                return true;
            }
        }
        return false;
    } catch (...) {
    }
    if (isProgrammingFault(error)) {
        return false;
    }
    // Only transport failures (timeouts, the HTTP client, sockets) count; a format error or an
    // error of unknown kind is a fault of the answer or the program.
    return isNetworkError(error);
}

}  // namespace vantery::sync
