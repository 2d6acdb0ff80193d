#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/provider.h"

class QObject;

namespace vantery {

class PrefsStore;

// A decline of an incoming call made while offline, waiting to be sent.
struct PendingDecline {
    QString callId;
    std::optional<QString> deviceId;
    QDateTime at;  // UTC, when it was queued
    bool operator==(const PendingDecline &) const = default;
};

// Listens for incoming calls and app resume, and sends the declines queued while offline.
// The call backend is not part of the app yet: until a sender is set (setDeclineSender),
// the queued declines stay in the preferences untouched.
class IncomingCallCoordinator {
public:
    // Delivers the queued declines (oldest first) and updates the queue itself.
    using DeclineSender = std::function<QCoro::Task<void>(std::vector<PendingDecline>)>;

    static constexpr auto kPendingDeclinesKey = "calls.pending_declines";
    static constexpr qint64 kDeclineTtlSeconds = 600;

    IncomingCallCoordinator(std::shared_ptr<PrefsStore> prefs, NowFn now);
    ~IncomingCallCoordinator();
    IncomingCallCoordinator(const IncomingCallCoordinator &) = delete;
    IncomingCallCoordinator &operator=(const IncomingCallCoordinator &) = delete;

    // Does nothing when already started. Otherwise registers the resume listener (a
    // failure to register is ignored) and sends the pending declines.
    void start();
    bool started() const { return _started; }

    void setDeclineSender(DeclineSender sender) { _sender = std::move(sender); }

    // The queued declines younger than 10 minutes, in queue order; unreadable text gives none.
    std::vector<PendingDecline> pendingDeclines() const;

private:
    void sendPendingDeclines();

    std::shared_ptr<PrefsStore> _prefs;
    NowFn _now;
    DeclineSender _sender;
    bool _started = false;
    std::unique_ptr<QObject> _anchor;  // context of Qt connections
};

// The app's coordinator; disposed with the provider.
extern const Provider<std::shared_ptr<IncomingCallCoordinator>> incomingCallCoordinatorProvider;

}  // namespace vantery
