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
#include <memory>
#include <source_location>
#include <stdexcept>
#include <type_traits>

namespace vantery::test {

namespace detail {
// What a run leaves for its caller. The runner holds it too: a loop left before the task ends (an
// application quit) lets the caller go while the runner still waits.
template <class T>
struct Capture {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};
template <>
struct Capture<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};
template <class T>
QCoro::Task<void> runCapturing(QCoro::Task<T> task, std::shared_ptr<Capture<T>> capture) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            capture->result.emplace(co_await std::move(task));
        }
    } catch (...) {
        capture->error = std::current_exception();
    }
    capture->done = true;
    capture->loop.quit();
}
template <class T>
std::shared_ptr<Capture<T>> runToEnd(QCoro::Task<T> &&task) {
    auto capture = std::make_shared<Capture<T>>();
    auto runner = runCapturing(std::move(task), capture);
    if (!capture->done) {
        capture->loop.exec();
    }
    if (!capture->done) {
        throw std::runtime_error("test::await: the event loop left before the task ended");
    }
    if (capture->error) {
        std::rethrow_exception(capture->error);
    }
    return capture;
}
}  // namespace detail

// Runs the event loop until `task` completes and gives its result (or rethrows its error).
template <class T>
T await(QCoro::Task<T> &&task) {
    return std::move(*detail::runToEnd(std::move(task))->result);
}
inline void await(QCoro::Task<void> &&task) { detail::runToEnd(std::move(task)); }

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
inline bool processUntil(const std::function<bool()> &done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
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
