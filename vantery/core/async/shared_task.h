#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantery {

// One running task whose result many callers await (a pending open shared by every caller;
// one fetch of a key, in_flight.h). The task runs once; each waiter gets a copy of the value
// or the same error. UI thread only.
template <class T>
class SharedTask {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedTask() = default;

    static SharedTask start(QCoro::Task<T> task) {
        SharedTask shared;
        shared._state = std::make_shared<State>();
        // The driver runs on by itself; its frame lives until the task completes.
        drive(shared._state, std::move(task));
        return shared;
    }

    explicit operator bool() const { return bool(_state); }
    bool isDone() const { return _state && _state->done; }
    bool failed() const { return _state && _state->done && _state->error; }
    bool operator==(const SharedTask &other) const { return _state == other._state; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const {
            if (state->error) {
                std::rethrow_exception(state->error);
            }
            return *state->value;
        }
    };
    Awaiter wait() const { return Awaiter{_state}; }

private:
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto waiters = std::exchange(state->waiters, {});
        for (auto h : waiters) {
            h.resume();
        }
    }

    std::shared_ptr<State> _state;
};

// A one-time event that coroutines can await (set once, stays set).
class OneShotEvent {
public:
    bool isSet() const { return _state->set; }
    void set() {
        if (_state->set) {
            return;
        }
        _state->set = true;
        auto waiters = std::exchange(_state->waiters, {});
        for (auto h : waiters) {
            h.resume();
        }
    }
    struct Awaiter {
        std::shared_ptr<void> keep;
        bool *setFlag;
        std::vector<std::coroutine_handle<>> *waiters;
        bool await_ready() const { return *setFlag; }
        void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
        void await_resume() const {}
    };
    Awaiter wait() const { return Awaiter{_state, &_state->set, &_state->waiters}; }

private:
    struct State {
        bool set = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace vantery
