/*
 * Keeps two process-wide hooks, one for framework errors and one for uncaught errors, behind a
 * single mutex, and passes errors to whichever hook is set at that moment. The report functions
 * copy the hook under the lock and run the copy after the lock is released, so a hook may itself
 * read or replace hooks. installCrashLogging points both hooks at logSafe and puts onTerminate in
 * front of the earlier terminate handler.
 */
#include "vantery/core/logging/crash_logging.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
std::mutex &hookMutex() {
    static std::mutex m;
    return m;
}
FrameworkErrorHook &frameworkHook() {
    static FrameworkErrorHook h;
    return h;
}
UncaughtErrorHook &uncaughtHook() {
    static UncaughtErrorHook h;
    return h;
}

std::terminate_handler previousTerminate = nullptr;
bool terminateInstalled = false;
std::atomic<bool> terminating{false};

[[noreturn]] void onTerminate() {
    // A second entry, for example when reporting itself ends in std::terminate, skips the report
    // and goes on to the previous handler.
    static bool entered = false;
    if (!entered) {
        entered = true;
        // Set before the hook runs, so the hook can already ask processTerminating().
        terminating = true;
        if (std::exception_ptr error = std::current_exception()) {
            reportUncaughtError(error, {});
        }
    }
    if (previousTerminate) {
        previousTerminate();
    }
    // Covers a missing previous handler and one that returns.
    std::abort();
}
}  // namespace

bool processTerminating() { return terminating; }

FrameworkErrorHook frameworkErrorHook() {
    std::lock_guard lock(hookMutex());
    return frameworkHook();
}

void setFrameworkErrorHook(FrameworkErrorHook hook) {
    std::lock_guard lock(hookMutex());
    frameworkHook() = std::move(hook);
}

UncaughtErrorHook uncaughtErrorHook() {
    std::lock_guard lock(hookMutex());
    return uncaughtHook();
}

void setUncaughtErrorHook(UncaughtErrorHook hook) {
    std::lock_guard lock(hookMutex());
    uncaughtHook() = std::move(hook);
}

void reportFrameworkError(const FrameworkErrorDetails &details) {
    if (auto hook = frameworkErrorHook()) {
        try {
            hook(details);
        } catch (...) {
        }
    }
}

bool reportUncaughtError(const std::exception_ptr &error, const QString &stack) {
    if (auto hook = uncaughtErrorHook()) {
        try {
            return hook(error, stack);
        } catch (...) {
        }
    }
    // Reached without a hook and also when the hook threw.
    return false;
}

bool deliverReportingErrors(const std::function<bool()> &deliver, const QString &library) {
    try {
        return deliver();
    } catch (...) {
        reportFrameworkError({library, std::current_exception(), {}});
        return false;
    }
}

bool logUncaughtError(const std::exception_ptr &error, const QString &stack) {
    logSafe(QStringLiteral("uncaught"), error, stack);
    return true;
}

void logNativeError(const FrameworkErrorDetails &details) {
    logSafe(QStringLiteral("native (") + details.library + QLatin1Char(')'), details.error, details.stack);
}

void installCrashLogging() {
    setFrameworkErrorHook(&logNativeError);
    setUncaughtErrorHook(&logUncaughtError);
    // Taken after both setters have returned, because they lock this same non-recursive mutex.
    std::lock_guard lock(hookMutex());
    // On a second install set_terminate would return onTerminate itself, and previousTerminate
    // would then make it call itself without end.
    if (!terminateInstalled) {
        terminateInstalled = true;
        previousTerminate = std::set_terminate(&onTerminate);
    }
}

}  // namespace vantery
