/*
 * Sorts errors held as std::exception_ptr by rethrowing them and letting the catch clauses pick
 * the type. isNetworkError() first peels AppException wrappers, then judges what is left by type,
 * by status or, through errorTypeName(), by class name; it recurses over parallelWaitErrors() for
 * a group and asks isProgrammingFault() about a failed function fetch. isOrgReadOnlyError() walks
 * the same cause chain under its own limit. Null is an ordinary input: neither a fault nor a
 * network error.
 */
#include "vantery/core/errors/error_checks.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/errors/retryable_status.h"

#include <cxxabi.h>

#include <any>
#include <cstdlib>
#include <optional>
#include <typeinfo>
#include <variant>

namespace vantery {

namespace {

QString demangledName(const std::type_info &type) {
    int status = 0;
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString full = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(type.name());
    // The demangler allocates with malloc, so the name is released with free(), which accepts the
    // null of a failed call.
    std::free(name);
    // Keep the last component of a qualified name, ignoring template arguments.
    int depth = 0;
    // For "a::B<c::D>" start moves to 3, the inner "::" is passed over at depth 1, and the result
    // is "B<c::D>".
    int start = 0;
    for (int i = 0; i < full.size(); ++i) {
        const QChar c = full.at(i);
        if (c == QLatin1Char('<')) {
            ++depth;
        } else if (c == QLatin1Char('>')) {
            --depth;
        } else if (depth == 0 && c == QLatin1Char(':') && i + 1 < full.size() && full.at(i + 1) == QLatin1Char(':')) {
            start = i + 2;
            ++i;
        }
    }
    return full.mid(start);
}

}  // namespace

QString errorTypeName(const std::exception_ptr &error) {
    if (!error) {
        return QStringLiteral("null");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, the object keeps its dynamic type, so typeid names the derived
        // class and not std::exception.
        return demangledName(typeid(e));
    } catch (...) {
        // A thrown value outside std::exception, such as an int, still gets its name from the
        // runtime.
        if (const std::type_info *t = abi::__cxa_current_exception_type()) {
            return demangledName(*t);
        }
    }
    return QStringLiteral("unknown");
}

bool isProgrammingFault(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::logic_error &) {
        return true;
    } catch (const std::bad_cast &) {
        // This also covers std::bad_any_cast, which derives from std::bad_cast.
        return true;
    } catch (const std::bad_variant_access &) {
        return true;
    } catch (const std::bad_optional_access &) {
        return true;
    } catch (const AsyncError &e) {
        // AsyncError only carries another error, so the verdict is that of the one inside.
        return isProgrammingFault(e.error);
    } catch (...) {
    }
    return false;
}

std::vector<std::exception_ptr> parallelWaitErrors(const std::exception_ptr &error) {
    std::vector<std::exception_ptr> out;
    if (!error) {
        return out;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ParallelWaitError &e) {
        for (const auto &entry : e.errors) {
            if (!entry) {
                continue;
            }
            try {
                std::rethrow_exception(entry);
            } catch (const AsyncError &wrapped) {
                // One AsyncError layer is taken off so that callers can match on the task's own
                // error.
                out.push_back(wrapped.error);
            } catch (...) {
                out.push_back(entry);
            }
        }
    } catch (...) {
        // An error that is not a parallel wait counts as a list of one.
        out.push_back(error);
    }
    return out;
}

bool isNetworkError(const std::exception_ptr &input) {
    std::exception_ptr error = input;
    // Four wrappers around a timeout are all removed and the timeout is judged below; with five,
    // an AppException is still left after the loop and the answer is false.
    for (int followed = 0; followed < 4; ++followed) {
        if (!error) {
            return false;
        }
        try {
            std::rethrow_exception(error);
        } catch (const AppException &e) {
            error = e.cause();
            continue;
        } catch (...) {
        }
        break;
    }
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return false;  // a chain longer than 4 causes
    } catch (const ParallelWaitError &) {
        for (const auto &e : parallelWaitErrors(error)) {
            if (isNetworkError(e)) {
                return true;
            }
        }
        return false;
    } catch (const TimeoutException &) {
        return true;
    } catch (const HttpClientException &) {
        return true;
    } catch (const AuthRetryableFetchException &) {
        return true;
    } catch (const FunctionFetchException &e) {
        // A fetch without an inner error counts as a network error, because isProgrammingFault()
        // is false for null.
        return !isProgrammingFault(e.inner);
    } catch (const FunctionException &e) {
        return isRetryableStatus(e.status);
    } catch (const PostgrestException &e) {
        // A gateway's answer is judged by its status, whatever its body holds.
        bool ok = false;
        // Code "503" parses to 503 and matches; "PGRST301" does not parse, so e.status alone
        // decides.
        const int status = e.code.value_or(QString()).toInt(&ok);
        return (ok && isRetryableStatus(status)) || isRetryableStatus(e.status);
    } catch (...) {
    }
    // The match is on the unqualified class name, so the namespace that declares the class does
    // not matter.
    static const QStringList transportFailures = {
        QStringLiteral("SocketException"),    QStringLiteral("HandshakeException"),
        QStringLiteral("TlsException"),       QStringLiteral("HttpException"),
        QStringLiteral("WebSocketException"), QStringLiteral("WebSocketChannelException"),
    };
    return transportFailures.contains(errorTypeName(error));
}

bool isOrgReadOnlyError(const std::exception_ptr &input) {
    std::exception_ptr error = input;
    // Five wrappers and the refusal inside them make six errors, which fits; a sixth wrapper puts
    // the refusal out of reach.
    for (int looked = 0; looked < 6 && error; ++looked) {
        try {
            std::rethrow_exception(error);
        } catch (const PostgrestException &e) {
            // Both parts must match, since 42501 alone is PostgreSQL's general code for
            // insufficient privilege.
            return e.code.value_or(QString()) == QLatin1String("42501") && e.message == QLatin1String("org_read_only");
        } catch (const FunctionException &e) {
            return FunctionError::parse(e).code.value_or(QString()) == QLatin1String("org_read_only");
        } catch (const AppException &e) {
            if (e.code().value_or(QString()) == QLatin1String("org_read_only")) {
                return true;
            }
            error = e.cause();
            continue;
        } catch (...) {
            return false;
        }
    }
    return false;
}

}  // namespace vantery
