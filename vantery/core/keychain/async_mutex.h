#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <coroutine>
#include <deque>

namespace vantery::detail {

// Serialises coroutines on the UI thread (read-modify-write of one keychain item).
// `co_await mutex.lock()` gives a guard; the next waiter resumes from the event loop.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex *m) : _m(m) {}
        Guard(Guard &&o) noexcept : _m(o._m) { o._m = nullptr; }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard() {
            if (_m) {
                _m->unlock();
            }
        }

    private:
        AsyncMutex *_m;
    };

    struct Awaiter {
        AsyncMutex *m;
        bool await_ready() {
            if (!m->_locked) {
                m->_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { m->_waiters.push_back(h); }
        Guard await_resume() { return Guard(m); }
    };

    Awaiter lock() { return Awaiter{this}; }

private:
    void unlock() {
        if (_waiters.empty()) {
            _locked = false;
            return;
        }
        // The lock passes straight to the next waiter.
        auto next = _waiters.front();
        _waiters.pop_front();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

}  // namespace vantery::detail
