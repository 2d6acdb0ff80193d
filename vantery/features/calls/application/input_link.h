#pragma once

// The remote-input link of a joined call: remote control's bytes over named data channels of
// the call's room. The host publishes "remote-input/<key>/host" (reliable); the viewer publishes
// ".../reliable" and ".../moves" (unreliable). Attached to one remote participant, the link
// takes messages from that participant only, and keeps at most 256 per channel until someone
// listens.

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/room/room.h"

namespace vantery::calls {

enum class CallInputLinkRole { Host, Viewer };

namespace RemoteInputChannelNames {
QString host(const QString &key);
QString reliable(const QString &key);
QString moves(const QString &key);
}  // namespace RemoteInputChannelNames

// 32 lower-case hexadecimal digits.
bool isChannelKey(const QString &key);

// Inbound bytes of one channel: one listener; until it comes, up to `limit` messages wait.
class InboundBytes {
public:
    static constexpr int kLimit = 256;
    void deliver(const QByteArray &bytes);
    // The waiting messages first, then each new one; `onDone` when the channel closes.
    Subscription listen(std::function<void(const QByteArray &)> onBytes, std::function<void()> onDone = {});
    void close();
    bool isClosed() const { return _closed; }
    int waiting() const { return int(_waiting.size()); }

private:
    std::deque<QByteArray> _waiting;
    std::function<void(const QByteArray &)> _listener;
    std::function<void()> _onDone;
    bool _closed = false;
    // A listener's subscription may outlive the attachment that holds these bytes.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class CallInputLink;

// One binding of a link to a remote participant.
class InputAttachment {
public:
    struct Channel {
        InputAttachment *attachment = nullptr;
        InboundBytes inbound;
        LocalDataChannelPtr outbound;
        bool isOpen() const { return attachment->_open && !attachment->_ended; }
        std::optional<int> bufferedAmount() const {
            return outbound ? std::optional<int>(outbound->bufferedAmount()) : std::nullopt;
        }
        // Not awaited, never queued; nothing without an outbound channel or while not open.
        void send(const QByteArray &bytes);
    };

    InputAttachment(LocalDataChannelPtr first, LocalDataChannelPtr second);
    ~InputAttachment();
    Channel &reliable() { return _reliable; }
    Channel &unreliable() { return _unreliable; }
    Broadcast<bool> &openChanges() { return _openChanges; }
    const std::optional<QString> &participantId() const { return _participantId; }
    bool ended() const { return _ended; }
    // A message of a subscribed channel: only the attached participant's binary ones count.
    void deliver(Channel &to, const RoomDataMessage &message);

private:
    friend class CallInputLink;
    void update();
    QCoro::Task<void> end();

    LocalDataChannelPtr _first, _second;
    std::optional<QString> _participantId;
    std::vector<RemoteDataSubscriptionPtr> _remote;
    std::vector<Subscription> _subscriptions;
    Channel _reliable, _unreliable;
    Broadcast<bool> _openChanges;
    bool _ready = false, _ended = false, _open = false;
};

// Always held by a shared pointer (open makes it so): its attach, detach and close keep it
// alive until they are done, so a caller may let go of it at any time.
class CallInputLink : public std::enable_shared_from_this<CallInputLink> {
public:
    // Publishes the local channels; "not a channel key" for a key that fails the test.
    static QCoro::Task<std::shared_ptr<CallInputLink>> open(RoomPtr room, QString key, CallInputLinkRole role);
    ~CallInputLink();

    QCoro::Task<void> attach(QString participantId);
    QCoro::Task<void> detach();
    QCoro::Task<void> close();
    std::optional<QString> attachedTo() const { return _attachment->participantId(); }
    InputAttachment &current() { return *_attachment; }
    bool closed() const { return _closed; }
    // For logs: the role and whether attached, never the channel key.
    QString text() const;

private:
    CallInputLink(RoomPtr room, QString key, CallInputLinkRole role, LocalDataChannelPtr first, LocalDataChannelPtr second);
    RoomPtr _room;
    QString _key;
    CallInputLinkRole _role;
    LocalDataChannelPtr _first, _second;
    std::shared_ptr<InputAttachment> _attachment;
    bool _closed = false;
};

}  // namespace vantery::calls
