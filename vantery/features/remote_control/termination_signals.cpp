#include "vantery/features/remote_control/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <map>

#include "vantery/core/logging/log_safe.h"

namespace vantery {

namespace {
int pipeFds[2] = {-1, -1};

extern "C" void onTerminationSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Async-signal-safe: nothing but a write to the pipe.
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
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

}  // namespace vantery
