#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <functional>
#include <source_location>

namespace vantery::test {

namespace detail {
template <class T>
QCoro::Task<void> runCapturing(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done,
                               QEventLoop &loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<void> runCapturing(QCoro::Task<void> task, std::exception_ptr &error, bool &done, QEventLoop &loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
}  // namespace detail

// Runs the event loop until `task` completes and gives its result (or rethrows its error).
template <class T>
T await(QCoro::Task<T> &&task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::runCapturing(std::move(task), result, error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}
inline void await(QCoro::Task<void> &&task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::runCapturing(std::move(task), error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Runs queued events (zero-delay timers, queued calls) without waiting for real time.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Processes events until `done` holds or `timeout` of real time passes (for real I/O). The
// default is only a cap for a wait that never ends: a machine busy with other tests can take
// seconds for what takes milliseconds alone. Between looks it sleeps until an event comes (a
// busy wait would hold a core that the tests running beside it need), then runs everything that
// event set off before it looks again, as the tests expect. The short tick still sees a
// condition that another thread changes without posting an event.
// A wait of 5 s or more that runs out says where on stderr: such a cap is a hang guard, so a
// test that reaches it and ignores the result sat there checking nothing.
inline bool processUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         std::source_location where = std::source_location::current()) {
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > timeout.count()) {
            if (timeout >= std::chrono::seconds(5)) {
                std::fprintf(stderr, "processUntil: the wait at %s:%u ran to its %lld ms cap\n", where.file_name(),
                             static_cast<unsigned>(where.line()), static_cast<long long>(timeout.count()));
            }
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace vantery::test
