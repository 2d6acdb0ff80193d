#pragma once

// Declines given while the backend could not be reached, kept in the preferences for ten
// minutes (the call has stopped ringing by then) until the backend confirms them.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/app_clock.h"

namespace vantery {
class PrefsStore;
}

namespace vantery::calls {

class CallRepository;

struct PendingDecline {
    QDateTime at;  // UTC, when it was queued
    QString callId;
    std::optional<QString> deviceId;
    bool operator==(const PendingDecline &) const = default;
};

class PendingDeclines {
public:
    static constexpr auto kKey = "calls.pending_declines";
    static constexpr qint64 kTtlSeconds = 600;

    PendingDeclines(std::shared_ptr<PrefsStore> prefs, NowFn now) : _prefs(std::move(prefs)), _now(std::move(now)) {}

    // The queue at the clock's time, oldest first; a malformed text reads as empty.
    std::vector<PendingDecline> read() const;
    QCoro::Task<void> add(QString callId, std::optional<QString> deviceId);
    QCoro::Task<void> remove(QString callId);
    // Whether every pending decline was sent.
    QCoro::Task<bool> flush(std::shared_ptr<CallRepository> repository);
    // Queues and sends one decline; whether it was sent.
    QCoro::Task<bool> send(std::shared_ptr<CallRepository> repository, QString callId, std::optional<QString> deviceId);

private:
    QCoro::Task<bool> sendOne(std::shared_ptr<CallRepository> repository, QString callId,
                              std::optional<QString> deviceId);
    QCoro::Task<void> write(std::vector<PendingDecline> list);
    QDateTime now() const;

    std::shared_ptr<PrefsStore> _prefs;
    NowFn _now;
};

}  // namespace vantery::calls
