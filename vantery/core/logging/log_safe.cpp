#include "vantery/core/logging/log_safe.h"

#include <cstdio>
#include <mutex>
#include <typeinfo>

namespace vantery {

namespace {
std::mutex sinkMutex;
LogSink &sink() {
    static LogSink s;
    return s;
}

QString errorTypeName(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
}  // namespace

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex);
    sink() = std::move(s);
}

void logSafe(const QString &message, std::exception_ptr error, const QString &stack) {
    Q_UNUSED(stack);
    QString line = message;
    if (error) {
        line += QStringLiteral(": ") + errorTypeName(error);
    }
    std::lock_guard lock(sinkMutex);
    if (sink()) {
        sink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

}  // namespace vantery
