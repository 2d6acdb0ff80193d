#pragma once

// Rings incoming calls inside the app: ringing participant rows of the signed-in user on the
// user channel, and on every (re)join of that channel the calls that ring for the user, become
// incoming-call payloads for the coordinator (which opens the call screen) and the notifier.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/features/calls/domain/call_records.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::calls {

class CallRepository;

// The notification data of a ringing call, as a push would carry it. `callerName` only shows
// when the preview allows it.
PushPayload incomingCallPayload(const CallSnapshot &call, const std::optional<QString> &callerName,
                                const AppLocalizations &texts, PushPreview preview);

class InAppCallRing {
public:
    struct Deps {
        QString userId;
        std::function<std::shared_ptr<CallRepository>()> repository;
        std::function<QCoro::Task<void>(PushPayload)> present;
        std::function<QCoro::Task<void>(PushPayload)> show;  // none without system notifications
        std::function<QCoro::Task<std::optional<QString>>(QString orgId, QString userId)> nameOf;
        std::function<PushPreview()> preview;
        std::function<AppLocalizations()> texts;
        // The ring's notification goes: the call was answered or declined (here or elsewhere).
        std::function<void(QString callId)> withdraw;
    };
    explicit InAppCallRing(Deps deps) : _deps(std::move(deps)) {}

    QCoro::Task<void> onEvent(FeedEvent event);
    QCoro::Task<void> ring(QString callId);
    bool rung(const QString &callId) const { return _rung.contains(callId); }

private:
    // The user's row of a rung call stopped ringing: a missed ring becomes a missed call in
    // the ring's place, any other end takes the ring's notification away.
    QCoro::Task<void> ended(QString callId, bool missed);
    Deps _deps;
    QSet<QString> _rung;
    // The rings shown as notifications, by call id.
    QHash<QString, PushPayload> _shown;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::calls
