/*
 * Turns engine events into log records and passes them to one replaceable logger. warning() and
 * error() fill in a code derived from the exception unless the caller gave one, and log() delivers
 * the record. Records are described by type name and code, so an exception's own message stays out
 * of the text. The logger lives in a function-local static guarded by a mutex.
 */
#include "vantery/features/calls/engine/realtime_log.h"

#include <QtCore/QDebug>

#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/core/channels/method_channel.h"

namespace vantery::calls {

namespace {

std::mutex &loggerMutex() {
    static std::mutex m;
    return m;
}

RealtimeLog::Logger &logger() {
    static RealtimeLog::Logger l = &RealtimeLog::defaultLogger;
    return l;
}

// An exception_ptr can only be inspected by rethrowing it. Errors outside the three families end
// in the catch-all and give no code; PeerConnectionTimeoutError, for one, gives
// "negotiationTimeout" through LogSafeCoded.
std::optional<QString> rawCode(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException &e) {
        return e.code;
    } catch (const rtc::RtcError &e) {
        return QString::fromStdString(e.kind());
    } catch (const LogSafeCoded &e) {
        return e.logSafeCode();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> logSafeErrorCode(const std::exception_ptr &error) {
    std::optional<QString> code = rawCode(error);
    if (!code || code->isEmpty()) return std::nullopt;
    QString out;
    out.reserve(code->size());
    // Joins a run of breaks into one space: "a\r\nb" becomes "a b".
    bool inBreak = false;
    for (const QChar c : *code) {
        if (c == u'\r' || c == u'\n') {
            if (!inBreak) out += u' ';
            inBreak = true;
            continue;
        }
        inBreak = false;
        out += c;
    }
    if (out.size() > 64) out = out.left(64) + QChar(0x2026);
    return out;
}

QString EngineLogRecord::errorType() const {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString out = QString::fromUtf8(status == 0 && name ? name : typeid(e).name());
        // __cxa_demangle allocates its result with malloc, so it is released with free; null after
        // a failure is fine.
        std::free(name);
        // Keeps what follows the last "::", so vantery::calls::PeerConnectionTimeoutError becomes
        // PeerConnectionTimeoutError.
        return out.mid(out.lastIndexOf(QLatin1String("::")) + (out.contains(QLatin1String("::")) ? 2 : 0));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString EngineLogRecord::text() const {
    QString out = message;
    const QString type = errorType();
    if (!type.isEmpty() || errorCode) {
        out += QStringLiteral(" (");
        out += type;
        // The comma appears only after a type: "prewarm failed (PeerConnectionTimeoutError, code:
        // negotiationTimeout)", but "message (code: x)" when there is a code and no error.
        if (errorCode) out += (type.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("code: ") + *errorCode;
        out += u')';
    }
    return out;
}

void RealtimeLog::setLogger(Logger l) {
    std::lock_guard lock(loggerMutex());
    // An empty function is replaced by the default, so the stored logger can always be called.
    logger() = l ? std::move(l) : Logger(&RealtimeLog::defaultLogger);
}

void RealtimeLog::defaultLogger(const EngineLogRecord &record) {
    qDebug().noquote() << QStringLiteral("realtime:") << record.text();
}

void RealtimeLog::warning(const QString &message, std::exception_ptr error, std::optional<QString> errorCode) {
    log({message, error, errorCode ? errorCode : logSafeErrorCode(error)});
}

void RealtimeLog::error(const QString &message, std::exception_ptr error, std::optional<QString> errorCode) {
    log({message, error, errorCode ? errorCode : logSafeErrorCode(error)});
}

void RealtimeLog::log(const EngineLogRecord &record) {
    Logger current;
    {
        std::lock_guard lock(loggerMutex());
        // Copied under the lock and called outside it: a logger that itself logs or calls
        // setLogger would otherwise block on this non-recursive mutex.
        current = logger();
    }
    try {
        current(record);
    } catch (...) {
        // A throwing logger must not disturb the caller, which may be inside its own catch block,
        // so the record goes to the default logger instead.
        defaultLogger(record);
    }
}

}  // namespace vantery::calls
