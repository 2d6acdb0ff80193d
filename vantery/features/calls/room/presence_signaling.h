#pragma once

// A room's signaling over the call's realtime channel ("call:<id>"): each member's participant
// state is its presence payload under the key "<user id>:<device>", which the server binds to
// the signed-in user. A received state is only a claim: one naming another user than its key's,
// or a second claim on a session id, is dropped (trustedParticipants), and so is one that does
// not parse.

#include <QtCore/QPointer>

#include "vantery/features/calls/room/room.h"

namespace vantery {
class RealtimeClient;
class RealtimeChannel;
}  // namespace vantery

namespace vantery::calls {

class PresenceSignaling final : public Signaling {
public:
    PresenceSignaling(RealtimeClient &client, QString callId, QString userId, QString device);
    ~PresenceSignaling() override;

    QCoro::Task<void> join(const PublishGate::PresencePass &pass, ParticipantState state) override;
    QCoro::Task<void> update(ParticipantState state) override;
    QCoro::Task<void> leave() override;
    Subscription listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                    std::function<void(const QString &error)> onError) override;

    // The others' states now, as trusted.
    QList<ParticipantState> participants() const;

private:
    void publish();
    RealtimeClient &_client;
    QString _topic;
    QString _key;
    RealtimeChannel *_channel = nullptr;
    Broadcast<QList<ParticipantState>> _lists;
    Broadcast<QString> _errors;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::calls
