#pragma once

#include <QtCore/QString>
#include <exception>
#include <functional>

namespace vantery {

// An error the toolkit caught while delivering an event or running a callback.
struct FrameworkErrorDetails {
    QString library;  // e.g. "qt event" or a subsystem name
    std::exception_ptr error;
    QString stack;
};

// The process-wide hooks. A later installer puts its hook in front of the current one
// and passes errors on to it.
using FrameworkErrorHook = std::function<void(const FrameworkErrorDetails &)>;
using UncaughtErrorHook = std::function<bool(const std::exception_ptr &error, const QString &stack)>;

FrameworkErrorHook frameworkErrorHook();
void setFrameworkErrorHook(FrameworkErrorHook hook);
UncaughtErrorHook uncaughtErrorHook();
void setUncaughtErrorHook(UncaughtErrorHook hook);

// Entry points for code that catches such errors: hand them to the current hook.
void reportFrameworkError(const FrameworkErrorDetails &details);
// True when the error counts as handled (false without a hook).
bool reportUncaughtError(const std::exception_ptr &error, const QString &stack = {});

// Runs `deliver` (for example the base QApplication::notify) and reports an exception that
// escapes it as a framework error of `library`; the event then counts as not handled.
bool deliverReportingErrors(const std::function<bool()> &deliver, const QString &library = QStringLiteral("qt event"));

// Logs "uncaught" with the error and its stack, and answers true (handled).
bool logUncaughtError(const std::exception_ptr &error, const QString &stack);
// Logs "native (<library>)" with the details' error and stack.
void logNativeError(const FrameworkErrorDetails &details);

// True once std::terminate has begun ending the process: an uncaught-error hook then sees
// the process's last error, and the abort that follows is the same crash.
bool processTerminating();

// Routes framework errors and uncaught errors into logSafe, and makes std::terminate log
// the escaping exception through the uncaught-error hook before the process ends.
void installCrashLogging();

}  // namespace vantery
