#pragma once

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QCoroTask>

#include <functional>
#include <memory>

namespace vantery::calls {

// Runs one asynchronous task at a time; every request made while it runs folds into a single
// run after it. The future of `run` completes when no run is in flight any more and never
// fails: a failing task goes to the process's uncaught-error hook.
class CoalescingRunner {
public:
    explicit CoalescingRunner(std::function<QCoro::Task<void>()> task);
    ~CoalescingRunner();

    QFuture<void> run();
    bool running() const { return static_cast<bool>(_state->running); }

private:
    struct State {
        std::function<QCoro::Task<void>()> task;
        std::shared_ptr<QPromise<void>> running;
        bool rerun = false;
        bool gone = false;
    };
    static QCoro::Task<void> loop(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

}  // namespace vantery::calls
