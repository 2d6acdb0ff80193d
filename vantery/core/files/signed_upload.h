#pragma once

// A file's bytes into the object store: one PUT to an upload ticket's signed link, streamed
// chunk by chunk with the exact length declared, progress per taken chunk, and a watchdog
// that aborts an upload that does not start, stalls, or waits too long for its answer.
// Every failure leaves as an AppException ("put_failed" for a refused answer).

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/files/upload_ticket.h"

namespace vantery {

class ConnectionLoss;
class SignedLinkClient;

struct UploadTimeouts {
    std::chrono::milliseconds start{30000};
    std::chrono::milliseconds stall{30000};
    std::chrono::milliseconds answerBase{30000};
    qint64 answerBytesPerSecond = 32768;

    // 30 s plus 1 s for every 32 KiB, at millisecond grain.
    std::chrono::milliseconds answerFor(qint64 bytes) const {
        return answerBase + std::chrono::milliseconds(bytes * 1000 / answerBytesPerSecond);
    }
};

// The next chunk of a body, or none at its end; an empty chunk while the next one is not there
// yet (the body asks again a moment later). Chunks may be views of memory kept alive by the
// source's owner.
using ChunkSource = std::function<std::optional<QByteArray>()>;
using ProgressFn = std::function<void(qint64 sent)>;

struct SignedPutOptions {
    std::shared_ptr<ConnectionLoss> connectionLoss;
    ProgressFn onProgress;
    std::shared_ptr<TimerFactory> timers = systemTimerFactory();
    UploadTimeouts timeouts;
};

namespace detail {
// Tells a waiting transfer that its outcome is known.
class TransferSettled : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};
}  // namespace detail

// Views of 65,536 bytes of `bytes`, without copying (`bytes` must outlive the source).
ChunkSource chunkViews(const QByteArray &bytes, qsizetype chunk = 65536);

QCoro::Task<void> putPresignedStream(SignedLinkClient &http, UploadTicket ticket, ChunkSource chunks, qint64 length,
                                     SignedPutOptions options = {});
QCoro::Task<void> putPresigned(SignedLinkClient &http, UploadTicket ticket, QByteArray bytes,
                               SignedPutOptions options = {});

// The body of a signed PUT: hands on the source's chunks as the network reads them, counts
// them, and tells its owner when a chunk was taken, when the body ended and when it failed
// (a source longer or shorter than declared).
class CountingBody final : public QIODevice {
    Q_OBJECT
public:
    CountingBody(ChunkSource source, qint64 length);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 size() const override { return _length; }
    std::exception_ptr failure() const { return _failure; }

Q_SIGNALS:
    void taken(qint64 total);
    void ended();
    void failed();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool pull();
    void fail(const std::string &why);

    ChunkSource _source;
    qint64 _length;
    qint64 _total = 0;
    QByteArray _chunk;
    qsizetype _offset = 0;
    bool _ended = false;
    bool _retryPending = false;
    std::exception_ptr _failure;
};

}  // namespace vantery
