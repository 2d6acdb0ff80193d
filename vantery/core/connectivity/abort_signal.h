#pragma once

#include <QtCore/QObject>

#include <functional>

class QNetworkReply;

namespace vantery {

// Tells a running request to abort its transfer. Completed at most once.
class AbortSignal : public QObject {
    Q_OBJECT
public:
    AbortSignal() = default;

    bool isAborted() const { return _aborted; }
    // Completes the signal (only the first call counts).
    void abort();
    // Runs `callback` at the abort, or at once when already aborted.
    void onAbort(std::function<void()> callback);
    // Aborts `reply` at the abort (at once when already aborted); nothing after the reply is gone.
    void bindReply(QNetworkReply *reply);

Q_SIGNALS:
    void aborted();

private:
    bool _aborted = false;
};

}  // namespace vantery
