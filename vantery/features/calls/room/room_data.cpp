// Named data channels of a room that outlive its sessions: local channels are published again
// on a new session, and a subscription follows its participant to the participant's current
// session, keeping one message stream throughout.

#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

// The name is empty when the message carries no channel, and an unknown sender prints as null. A
// five-letter text on a channel named chat gives "RoomDataMessage(chat, from: null, 5 chars)"; a
// QString's size counts UTF-16 units, not bytes.
QString RoomDataMessage::text() const {
    const QString name = message.channel ? message.channel->name() : QString();
    const QString size = message.isBinary() ? QStringLiteral("%1 bytes").arg(std::get<QByteArray>(message.payload).size())
                                            : QStringLiteral("%1 chars").arg(std::get<QString>(message.payload).size());
    return QStringLiteral("RoomDataMessage(%1, from: %2, %3)").arg(name, from.value_or(QStringLiteral("null")), size);
}

// Defined here and not in the header, where CoalescingRunner is only declared: the unique_ptr
// needs the complete type to delete it.
RemoteDataSubscription::~RemoteDataSubscription() = default;

bool RemoteDataSubscription::isOpen() const { return _channel && _channel->isOpen(); }

QString RemoteDataSubscription::text() const {
    return QStringLiteral("RemoteDataSubscription(%1/%2, %3)")
        .arg(_participant ? _participant->id() : QString(), _name,
             _channel ? sfuDataChannelStateName(_channel->state()) : QStringLiteral("none"));
}

// Points the one lasting message stream at the current _channel. The old listener goes first, so
// two channels never feed _messages at once. Called on subscribing and again whenever follow()
// puts in another channel.
void RemoteDataSubscription::listenToChannel() {
    _channelMessages.cancel();
    if (!_channel) return;
    Room *room = _room;
    std::weak_ptr<bool> alive = _roomAlive;
    std::weak_ptr<RemoteDataSubscription> weak = weak_from_this();
    _channelMessages = _channel->messages().listen([room, alive, weak](const SfuDataMessage &m) {
        RemoteDataSubscriptionPtr self = weak.lock();
        // `room` is a raw pointer, usable only while the room's alive flag exists, so this check
        // must stay ahead of the lookup below.
        if (!self || self->_disposed || self->_messages.isClosed() || alive.expired()) return;
        RoomDataMessage out{m, std::nullopt};
        // The sender is the participant whose (trusted) state holds the session, and only that.
        if (m.from) out.from = room->participantForSession(*m.from);
        self->_messages.emit(out);
    });
}

// The first call does the work; a later one returns at once, without waiting for the first to
// finish.
QCoro::Task<void> RemoteDataSubscription::close() {
    if (std::exchange(_disposed, true)) co_return;
    auto keep = shared_from_this();
    if (_room && !_roomAlive.expired()) {
        auto &subs = _room->_data->_subscriptions;
        // Takes this subscription off the room's list, along with entries whose subscription is
        // already gone.
        subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto &w) { return w.lock().get() == this || w.expired(); }),
                   subs.end());
    }
    _participantChanges.cancel();
    _channelMessages.cancel();
    _messages.close();
    // The message stream has ended by now, so a failure to close the channel is swallowed and
    // never reaches the caller.
    if (_channel) {
        try {
            QCoro::Task<void> closing = _channel->close();
            co_await std::move(closing);
        } catch (...) {
        }
    }
}

QCoro::Task<LocalDataChannelPtr> RoomData::publish(QString name, DataChannelProfile profile) {
    // The caller may let the room go while this waits: the room (and so this) is held.
    const RoomPtr keep = _room.shared_from_this();
    _room._in->checkNotLeft();
    QCoro::Task<LocalDataChannelPtr> publishing = _room._in->onSessionWithRetry<LocalDataChannelPtr>(
        [name, profile](std::shared_ptr<SfuSession> s) { return s->dataChannels().publish(name, profile); });
    LocalDataChannelPtr channel = co_await std::move(publishing);
    // Listed only once published: republishAll() walks this list, and a failed publish must leave
    // nothing there to bring back.
    _local << channel;
    co_return channel;
}

QCoro::Task<RemoteDataSubscriptionPtr> RoomData::subscribe(RemoteParticipantPtr participant, QString name, DataChannelProfile profile) {
    // The caller may let the room go while this waits: the room (and so this) is held.
    const RoomPtr keep = _room.shared_from_this();
    _room._in->checkNotLeft();
    // Compares the object and not just the id, so a stale participant whose id now belongs to a
    // new object is refused.
    if (!participant || &participant->room() != &_room || _room._participants.value(participant->id()) != participant) {
        throw ArgumentError(QStringLiteral("is not in this room"), QStringLiteral("participant"));
    }
    const std::optional<QString> remote = participant->sessionId();
    if (!remote) throw ArgumentError(QStringLiteral("has no session"), QStringLiteral("participant"));
    const QString remoteSession = *remote;
    QCoro::Task<RemoteDataChannelPtr> subscribing = _room._in->onSessionWithRetry<RemoteDataChannelPtr>(
        [remoteSession, name, profile](std::shared_ptr<SfuSession> s) { return s->dataChannels().subscribe(remoteSession, name, profile); });
    RemoteDataChannelPtr channel = co_await std::move(subscribing);
    // The room was left during the wait. The new channel is in no list that the teardown goes
    // through, so it is closed here.
    if (_room._left) {
        QCoro::Task<void> closing = channel->close();
        co_await std::move(closing);
        throw leftError(_room._id);
    }
    RemoteDataSubscriptionPtr sub(new RemoteDataSubscription());
    sub->_room = &_room;
    sub->_roomAlive = _room._alive;
    sub->_participant = participant;
    sub->_name = name;
    sub->_profile = profile;
    sub->_channel = channel;
    std::weak_ptr<RemoteDataSubscription> weak = sub;
    // The runner belongs to the subscription, so it holds it weakly; a strong pointer would be a
    // cycle that keeps both alive.
    sub->_runner = std::make_unique<CoalescingRunner>([this, weak] { return follow(weak); });
    _subscriptions << weak;
    sub->listenToChannel();
    sub->_participantChanges = participant->changes().listen([weak](RemoteParticipant *) {
        if (RemoteDataSubscriptionPtr s = weak.lock()) s->_runner->run();
    });
    // The participant may have changed session during the wait above, before anyone listened to
    // its changes. This first run catches that.
    sub->_runner->run();
    co_return sub;
}

// Brings the channel in line with the participant's session. With a channel on session A:
// participant now on B, close it and subscribe on B; still on A but interrupted, resubscribe the
// same channel; still on A in another state, do nothing.
QCoro::Task<void> RoomData::follow(std::weak_ptr<RemoteDataSubscription> weak) {
    RemoteDataSubscriptionPtr sub = weak.lock();
    if (!sub || sub->_disposed || _room._left || !sub->_participant->present()) co_return;
    const RoomPtr keep = _room.shared_from_this();
    const std::optional<QString> remote = sub->_participant->sessionId();
    const std::shared_ptr<SfuSession> session = _room._session;
    RemoteDataChannelPtr channel = sub->_channel;
    if (!remote || !channel) co_return;
    const bool otherSession = channel->remoteSessionId() != remote;
    const SfuDataChannelState state = channel->state();
    const bool detached = state == SfuDataChannelState::interrupted;
    if (!otherSession && !detached) co_return;
    // Nothing has been touched yet, so a later run can make the same decision again.
    if (!session->usable()) co_return;
    try {
        if (detached && !otherSession) {
            // The channel object stays, and with it the listener, so listenToChannel() is not
            // needed on this path.
            QCoro::Task<void> again = session->dataChannels().resubscribe(channel, *remote);
            co_await std::move(again);
            co_return;
        }
        {
            QCoro::Task<void> closing = channel->close();
            try {
                co_await std::move(closing);
            } catch (...) {
            }
        }
        QCoro::Task<RemoteDataChannelPtr> subscribing = session->dataChannels().subscribe(*remote, sub->_name, sub->_profile);
        RemoteDataChannelPtr next = co_await std::move(subscribing);
        // Whoever disposed of the subscription during the wait saw only the old channel, so the
        // new one must be closed here.
        if (sub->_disposed) {
            QCoro::Task<void> closing = next->close();
            co_await std::move(closing);
            co_return;
        }
        // Replaced only after success: when the subscribe fails, the old, closed channel stays and
        // the next run compares against it.
        sub->_channel = next;
        sub->listenToChannel();
    } catch (...) {
        // Once the subscription is disposed, a failure concerns nobody and is not reported.
        if (!sub->_disposed) _room._in->error(QStringLiteral("data.subscribe"), std::current_exception());
    }
}

// Drops closed channels for good and returns one task per interrupted channel. The tasks start as
// they are made, so the channels come back side by side; the caller waits for them. With one
// closed, one open and one interrupted channel, two stay listed and one task is returned.
std::vector<QCoro::Task<void>> RoomData::republishAll(std::shared_ptr<SfuSession> session) {
    _local.erase(std::remove_if(_local.begin(), _local.end(), [](const LocalDataChannelPtr &c) { return c->state() == SfuDataChannelState::closed; }),
                 _local.end());
    std::vector<QCoro::Task<void>> out;
    for (const LocalDataChannelPtr &c : _local) {
        if (c->state() != SfuDataChannelState::interrupted) continue;
        // The room may be left and let go while a channel comes back.
        // await-safe: `in` is read after the wait only once `alive` (the room's) says it lives
        auto one = [](RoomInternals *in, std::weak_ptr<bool> alive, std::shared_ptr<SfuSession> session,
                      LocalDataChannelPtr c) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> again = session->dataChannels().republish(c);
                co_await std::move(again);
            } catch (const SfuDataChannelException &) {
                // Only data channel errors end here as room events; another exception stays in the
                // task and reaches whoever awaits it.
                if (alive.lock()) in->error(QStringLiteral("data.republish ") + c->name(), std::current_exception());
            }
        };
        // Everything is passed as an argument because a coroutine's parameters live in its frame,
        // while a lambda's captures would die with `one` at the end of this pass.
        out.push_back(one(_room._in.get(), _room._alive, session, c));
    }
    return out;
}

void RoomData::disposeForLeave() {
    for (const auto &weak : std::exchange(_subscriptions, {})) {
        if (RemoteDataSubscriptionPtr s = weak.lock()) {
            // Set first, so that a follow() still waiting finds it afterwards and closes the
            // channel it got, and a later close() returns at once.
            s->_disposed = true;
            s->_participantChanges.cancel();
            s->_channelMessages.cancel();
            s->_messages.close();
        }
    }
    // Lets go of the room's references only; the channels are not closed here.
    _local.clear();
}

}  // namespace vantery::calls
