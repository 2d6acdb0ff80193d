// A process whose UI thread is held, as a handler that never returns holds it, when a termination
// signal comes; or one that answers it by ending; or, started next in the same folder, one that
// says how the earlier run ended.
//
//     remote_control_held_ending FOLDER held|answered|next
//
// "held" and "answered" print "ready" once the signals are watched.

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vantery/features/remote_control/termination_signals.h"

using namespace std::chrono_literals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool held = std::strcmp(argv[2], "held") == 0;
    const bool next = std::strcmp(argv[2], "next") == 0;
    const auto stop = vantery::watchTerminationSignals([](int) {
        vantery::terminationEndingBegun();
        QCoreApplication::quit();
    });
    vantery::endUnansweredTerminations(folder, {300ms, 1000ms, 3000ms});
    if (next) {
        std::printf("%s\n", vantery::earlierRunEndedUnanswered() ? "ended-unanswered" : "ended-as-asked");
        return 0;
    }
    if (held) {
        // The first turn of the loop never comes back: the signal's byte is never read.
        QTimer::singleShot(0, [] {
            for (;;) ::usleep(1000);
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int code = app.exec();
    stop();
    return code;
}
