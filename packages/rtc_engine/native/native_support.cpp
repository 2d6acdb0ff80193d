#include "packages/rtc_engine/native/native_support.h"

#include <QtCore/QCoreApplication>

namespace vantery::rtc::native {

namespace {

// The application whose end cuts every delivery, and whether it has begun to end. Its
// destructor runs the post routines first, before it takes its event dispatcher down; the
// destroyed signal of a context that is the application itself comes only at the very end.
QCoreApplication *g_watchedApp = nullptr;
bool g_appEnding = false;

}  // namespace

std::mutex &Delivery::mutex() {
    // Never destroyed: the application's engine posts from its threads while the process exits.
    static std::mutex *m = new std::mutex;
    return *m;
}

Delivery::Delivery(QObject *context) {
    std::lock_guard lock(mutex());
    _state->context = context;
    if (QCoreApplication *app = QCoreApplication::instance(); app && app != g_watchedApp) {
        g_watchedApp = app;
        g_appEnding = false;
        qAddPostRoutine([] {
            std::lock_guard lock(mutex());
            g_appEnding = true;
            g_watchedApp = nullptr;
        });
    }
    if (context) {
        // Direct: emitted on the context's own thread, while its memory is still whole.
        _watch = QObject::connect(context, &QObject::destroyed, [state = _state] {
            std::lock_guard lock(mutex());
            state->context = nullptr;
        });
    }
}

Delivery::~Delivery() {
    QObject::disconnect(_watch);
    std::lock_guard lock(mutex());
    _state->context = nullptr;
}

bool Delivery::attachedLocked() const { return _state->context && !g_appEnding; }

}  // namespace vantery::rtc::native
