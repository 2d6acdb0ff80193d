#pragma once

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/abort_signal.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/backend_exceptions.h"

#include <QtCore/QObject>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vantery {

namespace detail {
class RunSettled : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

template <class T>
struct RunState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    RunSettled signal;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::shared_ptr<AbortSignal> abort = std::make_shared<AbortSignal>();

    void settle() {
        done = true;
        Q_EMIT signal.settled();
    }
    // A limit fired: fail the run and tell the request to abort.
    void stop(std::exception_ptr e) {
        if (!done) {
            error = std::move(e);
            settle();
        }
        abort->abort();
    }
};

// Carries the request's own outcome into the run unless a limit fired first; a late
// value or error is dropped.
template <class T>
QCoro::Task<void> pumpRequest(std::shared_ptr<RunState<T>> state, QCoro::Task<T> request) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(request);
            if (!state->done) {
                state->value = true;
                state->settle();
            }
        } else {
            T v = co_await std::move(request);
            if (!state->done) {
                state->value.emplace(std::move(v));
                state->settle();
            }
        }
    } catch (...) {
        if (!state->done) {
            state->error = std::current_exception();
            state->settle();
        }
    }
}
}  // namespace detail

// Bounds a backend request by a time limit and by the next connection loss. Whichever
// comes first fails the request at once and aborts its transfer through the AbortSignal.
class RequestLimits {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{30000};

    explicit RequestLimits(std::shared_ptr<ConnectionLoss> loss = nullptr,
                           std::shared_ptr<TimerFactory> timers = systemTimerFactory(),
                           std::chrono::milliseconds timeLimit = defaultTimeLimit)
        : _loss(std::move(loss)), _timers(std::move(timers)), _timeLimit(timeLimit) {}

    std::chrono::milliseconds timeLimit() const { return _timeLimit; }
    const std::shared_ptr<ConnectionLoss> &connectionLoss() const { return _loss; }

    // Runs `request`, which must hand the AbortSignal to its transfer. Gives the request's
    // value or error, TimeoutException("No answer") after the time limit, or
    // ConnectionLostException at a drop to offline.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>(std::shared_ptr<AbortSignal>)> request) const {
        auto state = std::make_shared<detail::RunState<T>>();
        const auto limit = _timeLimit;
        std::weak_ptr<detail::RunState<T>> weak = state;
        auto onTimeout = [weak, limit] {
            if (auto s = weak.lock()) {
                s->stop(std::make_exception_ptr(TimeoutException(QStringLiteral("No answer"), limit)));
            }
        };
        std::unique_ptr<Timer> timer = _timers->oneShot(limit, onTimeout);
        std::function<void()> unregister;
        if (_loss) {
            auto onLoss = [weak] {
                if (auto s = weak.lock()) {
                    s->stop(std::make_exception_ptr(ConnectionLostException()));
                }
            };
            unregister = _loss->onNextLoss(onLoss);
        }

        std::exception_ptr startFailure;
        try {
            QCoro::Task<T> task = request(state->abort);
            auto pump = detail::pumpRequest<T>(state, std::move(task));
            Q_UNUSED(pump);
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (!startFailure && !state->done) {
            co_await nextSignal(&state->signal, &detail::RunSettled::settled);
        }

        timer->cancel();
        if (unregister) {
            unregister();
        }
        if (startFailure) {
            std::rethrow_exception(startFailure);
        }
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*state->value);
        }
    }

private:
    std::shared_ptr<ConnectionLoss> _loss;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _timeLimit;
};

}  // namespace vantery
