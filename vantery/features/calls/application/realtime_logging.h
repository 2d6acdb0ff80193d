#pragma once

#include <QtCore/QString>
#include <exception>
#include <functional>

namespace vantery {

// One log record of the realtime media engine.
struct RealtimeLogRecord {
    QString message;           // a short text of the engine's own, never a payload
    std::exception_ptr error;  // or null
    QString stack;             // or empty
};

// The media engine's log hook: one process-wide handler that the engine calls with each
// record. Empty until installRealtimeLogging (the engine then drops its records).
using RealtimeLogHandler = std::function<void(const RealtimeLogRecord &)>;
void setRealtimeLogHandler(RealtimeLogHandler handler);
// What the engine calls for each record; never throws.
void emitRealtimeLog(const RealtimeLogRecord &record);

// Routes the engine's records into logSafe as "realtime: <message>" with the error and
// stack. Start-up calls it once, right after the crash-logging hooks.
void installRealtimeLogging();

}  // namespace vantery
