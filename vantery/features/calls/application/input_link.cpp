/*
 * Carries input bytes between a host and a viewer over named data channels of a room.
 * CallInputLink::open publishes the local channels, which live until close, while attach
 * subscribes to one participant's channels and fills a fresh InputAttachment that detach or a lost
 * channel ends for good. Incoming messages pass the attachment's sender check and reach an
 * InboundBytes, which buffers until somebody listens. An attachment reports open once its
 * subscriptions are complete and its local and remote channels are open.
 */
#include "vantery/features/calls/application/input_link.h"

#include <QtCore/QRegularExpression>

#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

QString RemoteInputChannelNames::host(const QString &key) { return QStringLiteral("remote-input/") + key + QStringLiteral("/host"); }
QString RemoteInputChannelNames::reliable(const QString &key) {
    return QStringLiteral("remote-input/") + key + QStringLiteral("/reliable");
}
QString RemoteInputChannelNames::moves(const QString &key) { return QStringLiteral("remote-input/") + key + QStringLiteral("/moves"); }

bool isChannelKey(const QString &key) {
    // Static, so the expression is built once. Uppercase hex digits do not match, and open refuses
    // such a key before it publishes anything.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(key).hasMatch();
}

void InboundBytes::deliver(const QByteArray &bytes) {
    if (_closed) return;
    if (_listener) {
        _listener(bytes);
        return;
    }
    // Nobody listens yet: keep the first ones, so a late listener misses nothing early, and never grow without bound.
    if (int(_waiting.size()) < kLimit) _waiting.push_back(bytes);
}

// Replaces any earlier listener, then replays the waiting bytes in arrival order. Closing does not
// clear the buffer, so a listener that comes after close still gets the early bytes and then
// onDone.
Subscription InboundBytes::listen(std::function<void(const QByteArray &)> onBytes, std::function<void()> onDone) {
    _listener = std::move(onBytes);
    _onDone = std::move(onDone);
    while (!_waiting.empty() && _listener) {
        // Taken off the queue before the callback runs, so a listener that calls back into this
        // object does not see the same bytes again.
        const QByteArray next = std::move(_waiting.front());
        _waiting.pop_front();
        _listener(next);
    }
    if (_closed && _onDone) _onDone();
    // The subscription may outlive this object; the weak pointer keeps a late cancel from writing
    // to freed memory.
    return Subscription([this, alive = std::weak_ptr<bool>(_alive)] {
        if (alive.expired()) return;
        _listener = nullptr;
        _onDone = nullptr;
    });
}

void InboundBytes::close() {
    if (_closed) return;
    _closed = true;
    // Emptied before it is called, so a callback that re-enters or cancels its own subscription
    // cannot make it run twice.
    if (auto done = std::exchange(_onDone, nullptr)) done();
}

void InputAttachment::Channel::send(const QByteArray &bytes) {
    if (!outbound || !isOpen()) return;
    outbound->send(bytes);  // its failure is remote control's to notice, not the link's
}

// A host link passes no second channel, so sends on its _unreliable channel are dropped, though
// that channel still receives the viewer's moves.
InputAttachment::InputAttachment(LocalDataChannelPtr first, LocalDataChannelPtr second)
    : _first(std::move(first)), _second(std::move(second)) {
    _reliable.attachment = this;
    _reliable.outbound = _first;
    _unreliable.attachment = this;
    _unreliable.outbound = _second;
}

InputAttachment::~InputAttachment() = default;

void InputAttachment::deliver(Channel &to, const RoomDataMessage &message) {
    // Drops text messages, messages from anyone but the attached participant, and whatever arrives
    // before a participant is set or after the end.
    if (_ended || !_participantId || message.from != _participantId || !message.isBinary()) return;
    to.inbound.deliver(std::get<QByteArray>(message.message.payload));
}

// A channel that is not open yet just keeps the attachment waiting, but one that closes after
// everything was open ends it. There is no way back to open; a new attach is needed.
void InputAttachment::update() {
    if (_ended || !_ready) return;
    bool open = _first && _first->isOpen() && (!_second || _second->isOpen());
    for (const RemoteDataSubscriptionPtr &r : _remote) open = open && r->isOpen();
    if (open && !_open) {
        _open = true;
        _openChanges.emit(true);
    } else if (!open && _open) {
        // Not awaited: QCoro starts a coroutine at once, so the flags, listeners and inbound
        // channels are settled before this returns, and at most the remote closes finish later.
        auto t = end();
        Q_UNUSED(t);
    }
}

QCoro::Task<void> InputAttachment::end() {
    if (_ended) co_return;
    // Set before any listener is told, so a listener that calls end or update from the false
    // signal returns immediately.
    _ended = true;
    if (_open) _openChanges.emit(false);
    for (Subscription &s : _subscriptions) s.cancel();
    _subscriptions.clear();
    _reliable.inbound.close();
    _unreliable.inbound.close();
    _openChanges.close();
    // Moved into a local so that nothing after the first wait reads a member; the attachment may
    // be destroyed while the remote channels close.
    const auto remote = std::exchange(_remote, {});
    for (const RemoteDataSubscriptionPtr &r : remote) {
        // A failed close is swallowed so that the remaining channels are still closed.
        try {
            auto t = r->close();
            co_await std::move(t);
        } catch (...) {
        }
    }
}

CallInputLink::CallInputLink(RoomPtr room, QString key, CallInputLinkRole role, LocalDataChannelPtr first,
                             LocalDataChannelPtr second)
    : _room(std::move(room)),
      _key(std::move(key)),
      _role(role),
      _first(std::move(first)),
      _second(std::move(second)),
      _attachment(std::make_shared<InputAttachment>(_first, _second)) {}

CallInputLink::~CallInputLink() = default;

// Leaves out the channel key, from which the channel names are built.
QString CallInputLink::text() const {
    return QStringLiteral("CallInputLink(") + (_role == CallInputLinkRole::Host ? QStringLiteral("host") : QStringLiteral("viewer")) +
           QStringLiteral(", attached: ") + (attachedTo() ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

// A host publishes one channel and a viewer two. Failures while publishing are turned into a video
// exception, whichever channel they came from.
QCoro::Task<std::shared_ptr<CallInputLink>> CallInputLink::open(RoomPtr room, QString key, CallInputLinkRole role) {
    if (!isChannelKey(key)) throw ArgumentError(QStringLiteral("not a channel key"), QStringLiteral("channelKey"));
    LocalDataChannelPtr first, second;
    std::exception_ptr failure;
    try {
        auto t = room->data().publish(role == CallInputLinkRole::Host ? RemoteInputChannelNames::host(key)
                                                                      : RemoteInputChannelNames::reliable(key),
                                      DataChannelProfile::reliable);
        first = co_await std::move(t);
        if (role == CallInputLinkRole::Viewer) {
            std::exception_ptr movesFailure;
            try {
                auto m = room->data().publish(RemoteInputChannelNames::moves(key), DataChannelProfile::unreliable);
                second = co_await std::move(m);
            } catch (...) {
                movesFailure = std::current_exception();
            }
            // Handled outside the catch block because C++ does not allow co_await in a handler.
            // The first channel is closed so that a failed open leaves no half-published link
            // behind.
            if (movesFailure) {
                auto c = first->close();
                co_await std::move(c);
                std::rethrow_exception(movesFailure);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw videoExceptionFrom(failure);
    co_return std::shared_ptr<CallInputLink>(new CallInputLink(room, key, role, first, second));
}

QCoro::Task<void> CallInputLink::attach(QString participantId) {
    const auto self = shared_from_this();
    if (_closed) throw StateError(QStringLiteral("The input link is closed."));
    // The former attachment ends before the participant is looked up, so attaching to somebody who
    // is not in the room still detaches the previous one.
    auto detaching = detach();
    co_await std::move(detaching);
    RemoteParticipantPtr participant;
    for (const RemoteParticipantPtr &p : _room->participants()) {
        if (p->id() == participantId) participant = p;
    }
    if (!participant) throw VideoException(VideoErrorKind::Other);
    std::shared_ptr<InputAttachment> a = _attachment;
    // Set before subscribing, because deliver drops messages while no participant is known.
    a->_participantId = participantId;
    struct Wanted {
        QString name;
        DataChannelProfile profile;
        InputAttachment::Channel *feeds;
    };
    std::vector<Wanted> wanted;
    // Each side subscribes to what the other publishes: the host reads the viewer's reliable and
    // moves channels, the viewer reads the host's single channel into _reliable.
    if (_role == CallInputLinkRole::Host) {
        wanted = {{RemoteInputChannelNames::reliable(_key), DataChannelProfile::reliable, &a->_reliable},
                  {RemoteInputChannelNames::moves(_key), DataChannelProfile::unreliable, &a->_unreliable}};
    } else {
        wanted = {{RemoteInputChannelNames::host(_key), DataChannelProfile::reliable, &a->_reliable}};
    }
    // The attachment stores the subscriptions made below; a strong pointer in their callbacks
    // would form a cycle and keep it alive.
    std::weak_ptr<InputAttachment> weak = a;
    for (const Wanted &w : wanted) {
        RemoteDataSubscriptionPtr sub;
        std::exception_ptr failure;
        try {
            auto t = _room->data().subscribe(participant, w.name, w.profile);
            sub = co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        // A detach, close or newer attach may have ended this attachment during the wait. The late
        // subscription is then closed here, as end never saw it, and a failure is not reported
        // because nobody needs this attachment now.
        if (a->_ended) {
            if (sub) {
                auto c = sub->close();
                co_await std::move(c);
            }
            co_return;
        }
        // One missing channel ends the whole attachment, including subscriptions made in earlier
        // rounds.
        if (failure) {
            auto e = a->end();
            co_await std::move(e);
            throw videoExceptionFrom(failure);
        }
        a->_remote.push_back(sub);
        InputAttachment::Channel *feeds = w.feeds;
        a->_subscriptions.push_back(sub->messages().listen(
            [weak, feeds](const RoomDataMessage &m) {
                if (auto at = weak.lock()) at->deliver(*feeds, m);
            },
            [weak] {
                if (auto at = weak.lock()) {
                    auto t = at->end();
                    Q_UNUSED(t);
                }
            }));
        if (const RemoteDataChannelPtr &channel = sub->channel()) {
            a->_subscriptions.push_back(channel->stateChanges().onChange([weak](const SfuDataChannelState &) {
                if (auto at = weak.lock()) at->update();
            }));
        }
    }
    for (const LocalDataChannelPtr &local : {_first, _second}) {
        if (!local) continue;
        a->_subscriptions.push_back(local->stateChanges().onChange([weak](const SfuDataChannelState &) {
            if (auto at = weak.lock()) at->update();
        }));
    }
    // Held back until now because a host could otherwise report open after the first of its two
    // subscriptions. The update that follows catches state changes that were ignored while _ready
    // was false.
    a->_ready = true;
    a->update();
}

QCoro::Task<void> CallInputLink::detach() {
    const auto self = shared_from_this();
    // The fresh attachment is in place before the wait and reuses the same local channels, so
    // detaching publishes nothing anew.
    std::shared_ptr<InputAttachment> old = std::exchange(_attachment, std::make_shared<InputAttachment>(_first, _second));
    auto t = old->end();
    co_await std::move(t);
}

QCoro::Task<void> CallInputLink::close() {
    const auto self = shared_from_this();
    if (_closed) co_return;
    // Set before the first wait, so a second close returns at once and a new attach throws.
    _closed = true;
    // Detaching first cancels the state listeners, so closing the local channels below does not
    // call back into the old attachment.
    auto d = detach();
    co_await std::move(d);
    // await-safe: the list is a temporary of copies, kept for the loop; `self` holds the link
    for (const LocalDataChannelPtr &local : {_first, _second}) {
        if (!local) continue;
        try {
            auto t = local->close();
            co_await std::move(t);
        } catch (...) {
        }
    }
}

}  // namespace vantery::calls
