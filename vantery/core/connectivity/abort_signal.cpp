/*
 * A one-time abort flag with callbacks, which can also stop a network reply.
 */
#include "vantery/core/connectivity/abort_signal.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkReply>

namespace vantery {

void AbortSignal::abort() {
    if (_aborted) {
        return;
    }
    // Set before the signal goes out, so a callback that calls abort() again returns early and one
    // that registers another callback has it run at once.
    _aborted = true;
    Q_EMIT aborted();
}

void AbortSignal::onAbort(std::function<void()> callback) {
    if (_aborted) {
        callback();
        return;
    }
    connect(this, &AbortSignal::aborted, this, [cb = std::move(callback)] { cb(); });
}

void AbortSignal::bindReply(QNetworkReply *reply) {
    QPointer<QNetworkReply> guard(reply);
    onAbort([guard] {
        if (guard && guard->isRunning()) {
            guard->abort();
        }
    });
}

}  // namespace vantery
