#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <coroutine>
#include <memory>

namespace vantery {

// `co_await nextSignal(obj, &T::signal)` waits for the next emission of `signal`, resuming on a
// later turn of the event loop (never inside the emitter). A signal emitted twice in one turn
// posts two queued calls; the second finds the wait already answered and does nothing, so a
// coroutine that has moved on (or finished) is never touched again. If `obj` is destroyed
// first, the waiting coroutine is never resumed: resuming would hand it a dangling object.
template <typename T, typename Signal>
auto nextSignal(T *obj, Signal signal) {
    struct State {
        std::coroutine_handle<> waiter;
        QMetaObject::Connection connection;
        bool answered = false;
    };
    struct Awaiter {
        QPointer<T> obj;
        Signal signal;
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return obj.isNull(); }
        void await_suspend(std::coroutine_handle<> waiter) {
            state->waiter = waiter;
            state->connection = QObject::connect(
                obj.data(), signal, obj.data(),
                // Takes none of the signal's arguments: a queued private signal (QTimer::timeout)
                // carries none for its QPrivateSignal, and binding one would bind a null reference.
                [state = state]() {
                    if (state->answered) {
                        return;
                    }
                    state->answered = true;
                    QObject::disconnect(state->connection);
                    state->waiter.resume();
                },
                Qt::QueuedConnection);
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{QPointer<T>(obj), signal, std::make_shared<State>()};
}

}  // namespace vantery
