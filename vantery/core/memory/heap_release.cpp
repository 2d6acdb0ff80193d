#include "vantery/core/memory/heap_release.h"

#include <malloc.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace vantery {

namespace {

// Long enough for a burst of freeing (widgets deleted later, providers disposed on the next
// turn of the loop) to end first, short enough to come before anyone looks.
constexpr int kQuietMs = 750;

QTimer *releaseTimer() {
    static QPointer<QTimer> timer;
    if (!timer && QCoreApplication::instance()) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(kQuietMs);
        // Under AddressSanitizer the C library's heaps were never set up: nothing to trim.
#if !defined(__SANITIZE_ADDRESS__)
        QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
#endif
    }
    return timer;
}

}  // namespace

void releaseFreedMemorySoon() {
    if (QTimer *timer = releaseTimer()) timer->start();
}

}  // namespace vantery
