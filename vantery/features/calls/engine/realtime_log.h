#pragma once

// The media engine's one log sink. The engine never writes to the app's log itself: start-up
// sets the logger (installRealtimeLogging); until then records go to the debug console.

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>

namespace vantery::calls {

// An engine error that carries a short code safe to log (a broker status, an SFU error
// code, a failure kind). Error families of the engine implement it.
class LogSafeCoded {
public:
    virtual ~LogSafeCoded() = default;
    virtual std::optional<QString> logSafeCode() const = 0;
};

struct EngineLogRecord {
    QString message;  // short lower-case text of what happened, never a payload
    std::exception_ptr error;
    std::optional<QString> errorCode;

    // The run-time type name of the error, or empty.
    QString errorType() const;
    // "message (errorType, code: errorCode)": never the error's own text.
    QString text() const;
};

// The error's safe code: a platform-channel error's code, a native engine error's kind, an
// engine error's own code; none otherwise. Line breaks become single spaces and a code over
// 64 characters keeps its first 64 and "…".
std::optional<QString> logSafeErrorCode(const std::exception_ptr &error);

class RealtimeLog {
public:
    using Logger = std::function<void(const EngineLogRecord &)>;
    static void setLogger(Logger logger);
    static void defaultLogger(const EngineLogRecord &record);

    static void warning(const QString &message, std::exception_ptr error = nullptr,
                        std::optional<QString> errorCode = std::nullopt);
    static void error(const QString &message, std::exception_ptr error = nullptr,
                      std::optional<QString> errorCode = std::nullopt);

private:
    static void log(const EngineLogRecord &record);
};

}  // namespace vantery::calls
