#pragma once

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QCoroFuture>
#include <QCoroTask>

#include <functional>
#include <memory>

namespace vantery::calls {

// A one-shot signal that releases a native step's count when its guard gives up on it.
class AbandonSignal {
public:
    void complete() {
        if (_done) return;
        _done = true;
        auto hooks = std::move(_hooks);
        for (auto &h : hooks) h();
    }
    bool done() const { return _done; }
    void onComplete(std::function<void()> hook) {
        if (_done) hook();
        else _hooks.push_back(std::move(hook));
    }

private:
    bool _done = false;
    std::vector<std::function<void()>> _hooks;
};

// Counts the native negotiation steps in flight across the process, so that statistics reads
// and capture-device opening wait until none runs. UI thread only.
class NativeNegotiation {
public:
    // Counts one step from now until it ends. `start` makes the step (a task starts when it is
    // made), so the count and the abandon signal are in place before the native call is posted.
    template <class T>
    static QCoro::Task<T> run(const std::function<QCoro::Task<T>()> &start) {
        auto release = begin();
        return counted<T>(start(), std::move(release));
    }

    // Completes when no step is in flight (at once when none is).
    static QFuture<void> whenIdle();
    static int inFlight();

    // Runs body with `abandon` as the abandon signal of the steps it starts synchronously
    // (before its first suspension): completing it releases their counts early.
    template <class R>
    static R releasingOn(const std::shared_ptr<AbandonSignal> &abandon, const std::function<R()> &body) {
        auto previous = std::exchange(current(), abandon);
        struct Restore {
            std::shared_ptr<AbandonSignal> previous;
            ~Restore() { current() = previous; }
        } restore{previous};
        return body();
    }

private:
    template <class T>
    static QCoro::Task<T> counted(QCoro::Task<T> step, std::shared_ptr<std::function<void()>> release) {
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(step);
            } catch (...) {
                error = std::current_exception();
            }
            (*release)();
            if (error) std::rethrow_exception(error);
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await std::move(step));
            } catch (...) {
                error = std::current_exception();
            }
            (*release)();
            if (error) std::rethrow_exception(error);
            co_return std::move(*result);
        }
    }

    // Adds one to the count; the returned release acts once.
    static std::shared_ptr<std::function<void()>> begin();
    static std::shared_ptr<AbandonSignal> &current();
};

}  // namespace vantery::calls
