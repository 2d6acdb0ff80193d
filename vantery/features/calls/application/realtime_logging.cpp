#include "vantery/features/calls/application/realtime_logging.h"

#include <mutex>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery {

namespace {
std::mutex &handlerMutex() {
    static std::mutex m;
    return m;
}
RealtimeLogHandler &handler() {
    static RealtimeLogHandler h;
    return h;
}

void logRealtimeRecord(const RealtimeLogRecord &record) {
    // The engine may log from its own threads; logSafe is thread-safe.
    logSafe(QStringLiteral("realtime: ") + clipLogText(record.message), record.error, record.stack);
}
}  // namespace

void setRealtimeLogHandler(RealtimeLogHandler h) {
    std::lock_guard lock(handlerMutex());
    handler() = std::move(h);
}

void emitRealtimeLog(const RealtimeLogRecord &record) {
    RealtimeLogHandler h;
    {
        std::lock_guard lock(handlerMutex());
        h = handler();
    }
    if (!h) {
        return;
    }
    try {
        h(record);
    } catch (...) {
    }
}

void installRealtimeLogging() {
    setRealtimeLogHandler(&logRealtimeRecord);
    // The transport's records: the message, then its safe code when the error text lacks it.
    calls::RealtimeLog::setLogger([](const calls::EngineLogRecord &r) {
        QString message = r.message;
        if (r.errorCode) message += QStringLiteral(" (code: ") + *r.errorCode + u')';
        emitRealtimeLog({message, r.error, {}});
    });
}

}  // namespace vantery
