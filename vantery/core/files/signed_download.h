#pragma once

// Bytes from the object store: one GET of a signed link. The wait for the answer's head is
// bounded, only status 200 is taken, and the body is read chunk by chunk with a stall
// watchdog that runs only while the reader waits for a chunk (a reader that pauses is never
// timed out). The network stops reading while the reader's buffer is full.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class ConnectivitySignals;
class SignedLinkClient;
class SignedLinkReply;

struct DownloadTimeouts {
    std::chrono::milliseconds answer{30000};
    std::chrono::milliseconds stall{30000};
};

namespace detail {
struct WatchedBody;
}

// The answer of a signed GET.
class DownloadedBody {
public:
    DownloadedBody(std::shared_ptr<detail::WatchedBody> body, std::optional<qint64> length);
    // The response's declared content length.
    std::optional<qint64> length() const { return _length; }
    // The next chunk, or none at the end of the body. Fails with "The download stopped" when
    // nothing arrives for the stall time while waiting, or with the transfer's failure.
    QCoro::Task<std::optional<QByteArray>> next();
    // The whole body, failing past `maxBytes` (the declared length when it is smaller).
    QCoro::Task<QByteArray> readAll(qint64 maxBytes);
    // Stops reading: the request is aborted.
    void cancel();

private:
    std::shared_ptr<detail::WatchedBody> _body;
    std::optional<qint64> _length;
};

QCoro::Task<DownloadedBody> getPresigned(SignedLinkClient &http, QUrl url,
                                         std::shared_ptr<TimerFactory> timers = systemTimerFactory(),
                                         DownloadTimeouts timeouts = {});

// Downloads for the rest of the app: getPresigned with each outcome reported to the
// connectivity signals and every failure as an AppException.
class FileDownloads {
public:
    virtual ~FileDownloads() = default;
    virtual QCoro::Task<DownloadedBody> get(QUrl url) = 0;
};

class SupabaseFileDownloads final : public FileDownloads {
public:
    SupabaseFileDownloads(std::shared_ptr<SignedLinkClient> http, std::shared_ptr<ConnectivitySignals> signals,
                          std::shared_ptr<TimerFactory> timers = systemTimerFactory())
        : _http(std::move(http)), _signals(std::move(signals)), _timers(std::move(timers)) {}
    QCoro::Task<DownloadedBody> get(QUrl url) override;

private:
    std::shared_ptr<SignedLinkClient> _http;
    std::shared_ptr<ConnectivitySignals> _signals;
    std::shared_ptr<TimerFactory> _timers;
};

extern const Provider<std::shared_ptr<FileDownloads>> fileDownloadsProvider;

}  // namespace vantery
