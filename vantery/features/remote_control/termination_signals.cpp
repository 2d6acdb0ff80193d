#include "vantery/features/remote_control/termination_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
int pipeFds[2] = {-1, -1};

// What the watchdog thread and the signal handler share: plain and never destroyed, so that a
// signal during the exit handlers finds them.
sem_t signalled;
std::atomic<bool> watchdogRuns{false};
std::atomic<bool> takenUp{false};
std::atomic<bool> endingBegun{false};
std::atomic<int> lastSignal{0};
std::atomic<const char *> markPath{nullptr};
std::atomic<long long> takenUpMs{3000};
std::atomic<long long> begunMs{15000};
std::atomic<long long> endedMs{30000};
std::atomic<bool> flushed{false};
bool earlierUnanswered = false;

constexpr char kMarkName[] = "/ended-unanswered";

extern "C" void onTerminationSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Async-signal-safe: a write to the pipe, and a post to the watchdog.
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    lastSignal.store(sig);
    if (watchdogRuns.load()) ::sem_post(&signalled);
    errno = saved;
}

void writeAll(int fd, const char *text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

// Ends the process from the watchdog's thread. Nothing here takes a lock the UI thread may hold
// for ever but the C library's buffers, which another thread writes out within a bound.
[[noreturn]] void endUnanswered(const char *why) {
    if (const char *mark = markPath.load()) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[64];
            std::snprintf(line, sizeof line, "%d %lld\n", lastSignal.load(),
                          static_cast<long long>(std::time(nullptr)));
            writeAll(fd, line);
            ::close(fd);
        }
    }
    writeAll(2, "app: ");
    writeAll(2, why);
    writeAll(2, " after a termination signal; the process ends\n");
    std::thread([] {
        std::fflush(nullptr);
        flushed.store(true);
    }).detach();
    for (int i = 0; i < 50 && !flushed.load(); ++i) ::usleep(10'000);
    ::_exit(0);
}

// Sleeps until `done` holds or `boundMs` since `from` has passed; whether it holds.
template <class Done>
bool waitFor(const timespec &from, long long boundMs, Done done) {
    for (;;) {
        if (done()) return true;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long ms = (now.tv_sec - from.tv_sec) * 1000LL + (now.tv_nsec - from.tv_nsec) / 1'000'000;
        if (ms >= boundMs) return done();
        ::usleep(20'000);
    }
}

void watchdog() {
    while (::sem_wait(&signalled) != 0) {
    }
    timespec from{};
    ::clock_gettime(CLOCK_MONOTONIC, &from);
    if (!waitFor(from, takenUpMs.load(), [] { return takenUp.load(); }))
        endUnanswered("the UI thread did not take the signal up");
    if (!waitFor(from, begunMs.load(), [] { return endingBegun.load(); })) endUnanswered("the ending did not begin");
    waitFor(from, endedMs.load(), [] { return false; });
    endUnanswered("the ending did not end");
}

// Started once: a thread of its own that no signal reaches.
void startWatchdog() {
    if (watchdogRuns.load() || ::sem_init(&signalled, 0, 0) != 0) return;
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread(watchdog).detach();
        watchdogRuns.store(true);
    } catch (...) {
        logSafe(QStringLiteral("app: the termination watchdog did not start"));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

struct Watcher {
    QSocketNotifier *notifier = nullptr;
    std::map<quint64, std::function<void(int)>> listeners;
    quint64 nextId = 1;

    bool install() {
        if (notifier) {
            return true;
        }
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            logSafe(QStringLiteral("remote control: termination signals not watched"));
            unblock();
            return false;
        }
        notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [this] { drain(); });
        struct sigaction action {};
        action.sa_handler = &onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(sig, &action, nullptr);
        }
        // The runner holds them back until the app watches them: one that came meanwhile is
        // delivered now, to the handler.
        unblock();
        return true;
    }

    static void unblock() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    }

    void drain() {
        unsigned char byte = 0;
        while (::read(pipeFds[0], &byte, 1) == 1) {
            takenUp.store(true);
            const auto copy = listeners;  // a listener may cancel itself
            for (const auto &[id, listener] : copy) {
                try {
                    listener(int(byte));
                } catch (...) {
                    logSafe(QStringLiteral("remote control: a termination listener failed"), std::current_exception());
                }
            }
        }
    }
};

// Never destroyed: a signal may come while the process exits.
Watcher &watcher() {
    static auto *w = new Watcher;
    return *w;
}
}  // namespace

std::function<void()> watchTerminationSignals(std::function<void(int)> onSignal) {
    Watcher &w = watcher();
    if (!w.install()) {
        return [] {};
    }
    const quint64 id = w.nextId++;
    w.listeners.emplace(id, std::move(onSignal));
    // A signal held back until now reaches this listener too.
    Watcher::unblock();
    return [id] { watcher().listeners.erase(id); };
}

void endUnansweredTerminations(const QString &folder, UnansweredEndingBounds bounds) {
    takenUpMs.store(bounds.takenUp.count());
    begunMs.store(bounds.begun.count());
    endedMs.store(bounds.ended.count());
    if (!watchdogRuns.load()) {
        startWatchdog();
        // A signal that came before: counted from now.
        if (watchdogRuns.load() && lastSignal.load() != 0) ::sem_post(&signalled);
    }
    if (folder.isEmpty()) {
        markPath.store(nullptr);
        return;
    }
    const QString path = folder + QLatin1String(kMarkName);
    earlierUnanswered = QFile::exists(path);
    if (earlierUnanswered) {
        logSafe(QStringLiteral("app: the earlier run was ended when it did not answer a termination signal"));
        QFile::remove(path);
    }
    // Kept for the process's life: the watchdog may read it during the exit handlers.
    markPath.store(::strdup(QFile::encodeName(path).constData()));
}

bool earlierRunEndedUnanswered() { return earlierUnanswered; }

void terminationEndingBegun() { endingBegun.store(true); }

}  // namespace vantery
