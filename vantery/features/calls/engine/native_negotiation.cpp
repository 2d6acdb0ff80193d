/*
 * Counts the negotiation steps in flight: begin raises the count, its release lowers it, and all
 * waiters share one promise until zero. The globals have no lock, so calls must not overlap across
 * threads.
 */
#include "vantery/features/calls/engine/native_negotiation.h"

namespace vantery::calls {

namespace {
int g_count = 0;
std::shared_ptr<QPromise<void>> g_idle;
}  // namespace

std::shared_ptr<AbandonSignal> &NativeNegotiation::current() {
    static std::shared_ptr<AbandonSignal> signal;
    return signal;
}

std::shared_ptr<std::function<void()>> NativeNegotiation::begin() {
    ++g_count;
    auto released = std::make_shared<bool>(false);
    auto release = std::make_shared<std::function<void()>>([released] {
        // Both the caller and the abandon signal may release; only the first counts.
        if (*released) return;
        *released = true;
        if (--g_count == 0 && g_idle) {
            // Emptied first, so a woken waiter can begin and wait afresh.
            auto idle = std::exchange(g_idle, nullptr);
            idle->finish();
        }
    });
    if (const std::shared_ptr<AbandonSignal> &abandon = current()) {
        // Weak, so the signal does not keep the release alive.
        std::weak_ptr<std::function<void()>> weak = release;
        abandon->onComplete([weak] {
            if (auto r = weak.lock()) (*r)();
        });
    }
    return release;
}

QFuture<void> NativeNegotiation::whenIdle() {
    if (g_count == 0) {
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    if (!g_idle) {
        g_idle = std::make_shared<QPromise<void>>();
        g_idle->start();
    }
    return g_idle->future();
}

int NativeNegotiation::inFlight() { return g_count; }

}  // namespace vantery::calls
