/*
 * Carries data channels over one SFU session, from publish or subscribe to a working native
 * channel. The manager registers and binds the channel and puts an Item in a batch; the session's
 * queue runs the batch, which gets ids from the broker, creates the native channels and activates
 * them. Callers wait on the item's completer and rethrow its error. A channel's _manager pointer
 * shows that it still belongs here: detach clears it, so code resuming after an await checks it
 * again. An interrupted channel can move to another session; a closed one can't.
 */
#include "vantery/features/calls/transport/data_channel_manager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPromise>
#include <QCoroFuture>

namespace vantery::calls {

namespace {

// The name establish() asks the broker for, which is why checkName refuses it to callers.
const QString kReserved = QStringLiteral("server-events");

// Unreliable means no retransmission, so the limit is 0. Reliable gives no limit, and the key is
// then left out of the request.
std::optional<int> maxRetransmits(DataChannelProfile p) {
    return p == DataChannelProfile::unreliable ? std::optional<int>(0) : std::nullopt;
}
// An unreliable channel is also unordered, so the profile decides both settings together.
bool orderedOf(DataChannelProfile p) { return p == DataChannelProfile::reliable; }

void checkName(const QString &name) {
    if (name.isEmpty()) throw BrokerArgumentError(QStringLiteral("name"), QStringLiteral("is empty"));
    if (name == kReserved) throw BrokerArgumentError(QStringLiteral("name"), QStringLiteral("is reserved by the SFU"));
}

QString idText(const std::optional<int> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

QString sfuDataChannelStateName(SfuDataChannelState s) {
    // The array is indexed by the enum's value, so its order has to follow the enumerators and a
    // new state needs a name here.
    static const char *const names[] = {"pending", "connecting", "open", "interrupted", "closed", "failed"};
    return QStringLiteral("SfuDataChannelState.") + QString::fromLatin1(names[static_cast<int>(s)]);
}
QString dataChannelProfileName(DataChannelProfile p) {
    return p == DataChannelProfile::reliable ? QStringLiteral("DataChannelProfile.reliable") : QStringLiteral("DataChannelProfile.unreliable");
}

QString SfuDataMessage::text() const {
    // The payload holds bytes at index 0 and text at index 1. The text form gives just the size
    // and unit, for example "12 bytes", not the content.
    const QString size = isBinary() ? QString::number(std::get<0>(payload).size()) + QStringLiteral(" bytes")
                                    : QString::number(std::get<1>(payload).size()) + QStringLiteral(" chars");
    return QStringLiteral("DataChannelMessage(%1, from: %2, %3)").arg(channel ? channel->name() : QString(), from.value_or(QStringLiteral("null")), size);
}

SfuDataChannel::~SfuDataChannel() {
    // The listeners capture a raw this, so they are dropped before the members they use are
    // destroyed.
    _listeners.clear();
}

// Reading the state can change it: the native channel is polled first, and one found closing or
// closed makes the manager drop this channel, so the caller sees interrupted.
SfuDataChannelState SfuDataChannel::state() {
    checkStillOpen();
    return _state.value();
}

void SfuDataChannel::checkStillOpen() {
    // After lost() has run, both pointers are null, so a repeated call does nothing. A channel
    // without a manager is left alone, since there is no one to tell.
    if (!_native || !_manager) return;
    const std::optional<rtc::DataChannelState> s = _native->state();
    if (s == rtc::DataChannelState::Closing || s == rtc::DataChannelState::Closed) _manager->lost(this);
}

// Reports failure as false, whether the channel is unbound, not yet open or the native send
// throws; no exception gets out. The bytes go out marked as binary.
bool SfuDataChannel::send(const QByteArray &bytes) {
    try {
        if (!_native || _state.value() != SfuDataChannelState::open) return false;
        return _native->send({bytes, true});
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> SfuDataChannel::close() {
    // With a manager, the close also frees the SFU's side and may throw its error. Nothing of this
    // object is touched after the await, because the manager may have released it by then.
    if (_manager) {
        QCoro::Task<void> closing = _manager->close(this);
        co_await std::move(closing);
        co_return;
    }
    // An unbound channel has no id on a session, so there is nothing to ask of the broker.
    closeLocally();
}

QString SfuDataChannel::text() { return {}; }

QString LocalDataChannel::text() {
    // Read before the id, because state() may end in lost(), which clears the id; the printed pair
    // then agrees.
    const SfuDataChannelState s = state();
    return QStringLiteral("LocalDataChannel(%1, %2, %3, id: %4)")
        .arg(name(), dataChannelProfileName(profile()), sfuDataChannelStateName(s), idText(id()));
}

QString RemoteDataChannel::text() {
    const SfuDataChannelState s = state();
    return QStringLiteral("RemoteDataChannel(%1/%2, %3, %4, id: %5)")
        .arg(_remote, name(), dataChannelProfileName(profile()), sfuDataChannelStateName(s), idText(id()));
}

void SfuDataChannel::setState(SfuDataChannelState s) {
    // Closed is final. Once the holder is closed, later states are ignored, so an interrupted that
    // arrives after a close changes nothing.
    if (_state.isClosed()) return;
    _state.set(s);
    if (s == SfuDataChannelState::closed) _state.close();
}

// The old id belonged to another session, so it is dropped before the channel becomes pending on
// the new one.
void SfuDataChannel::bind(DataChannelManager *manager) {
    _manager = manager;
    _id.reset();
    setState(SfuDataChannelState::pending);
}

void SfuDataChannel::activate(PeerDataChannelPtr native, int id) {
    _native = native;
    _id = id;
    // With a threshold of 0 the low event comes when the send buffer has drained completely.
    native->setBufferedAmountLowThreshold(0);
    std::weak_ptr<PeerDataChannel> mine = native;
    // Handlers compare their own native channel with the present one, so a late event from a
    // channel that has since been replaced is ignored. The weak pointer keeps a handler from
    // holding the native channel alive.
    auto current = [this, mine] { return mine.lock() == _native; };
    _listeners.push_back(native->onMessage().listen([this, current](const DataChannelMessage &m) {
        if (!current() || _messages.isClosed()) return;
        SfuDataMessage out{this, remoteSessionId(), {}};
        // Binary data stays as bytes and anything else is decoded from UTF-8, which fixes which
        // alternative of the payload the receiver finds.
        if (m.binary) out.payload = m.data;
        else out.payload = QString::fromUtf8(m.data);
        _messages.emit(out);
    }));
    _listeners.push_back(native->onStateChange().listen([this, current](const rtc::DataChannelState &s) {
        if (!current()) return;
        // Open and connecting map directly; closing and closed both mean the channel is lost, and
        // lost() detaches it and frees its slot.
        if (s == rtc::DataChannelState::Open) setState(SfuDataChannelState::open);
        else if (s == rtc::DataChannelState::Connecting) setState(SfuDataChannelState::connecting);
        else if (_manager) _manager->lost(this);
    }));
    _listeners.push_back(native->onBufferedAmountLow().listen([this, current](const int &amount) {
        if (current() && !_bufferedLow.isClosed()) _bufferedLow.emit(amount);
    }));
    // The state is read once more after the listeners are attached, so an Open that came before
    // them is not missed.
    setState(native->state() == rtc::DataChannelState::Open ? SfuDataChannelState::open : SfuDataChannelState::connecting);
}

// Unbinds the channel but leaves its message streams open, so the same object can be published
// again on another session. The listeners go first and _native is emptied before the close starts,
// so the native channel's own closing isn't taken for a loss.
void SfuDataChannel::detach(SfuDataChannelState state) {
    _listeners.clear();
    PeerDataChannelPtr old = std::exchange(_native, nullptr);
    _manager = nullptr;
    _id.reset();
    // The native channel is passed as an argument, not captured: arguments live in the coroutine's
    // frame, while the lambda object is gone after this statement.
    if (old) {
        // Closed without waiting; its errors are of no use here.
        [](PeerDataChannelPtr c) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> closing = c->close();
                co_await std::move(closing);
            } catch (...) {
            }
        }(old);
    }
    // Set last, so that whoever reacts to the new state finds the channel already without a
    // manager and free to move.
    setState(state);
}

// The final form of detach: the streams are closed too, so listeners learn that nothing more will
// come.
void SfuDataChannel::closeLocally() {
    detach(SfuDataChannelState::closed);
    _messages.close();
    _bufferedLow.close();
}

// One caller's wish inside a batch. Publish and subscribe items use channel, close items use id
// and name, since their channel may be gone before they run.
struct DataChannelManager::Item {
    enum class Kind { publish, subscribe, close } kind;
    std::shared_ptr<SfuDataChannel> channel;
    int id = -1;
    QString name;
    bool done = false;
    std::exception_ptr error;
    // Finished without an exception even on failure; the waiting code reads error after it
    // resumes.
    std::shared_ptr<QPromise<void>> completer = std::make_shared<QPromise<void>>();
    explicit Item(Kind k) : kind(k) { completer->start(); }
    // The first outcome stands: code that assigns done or error checks this first, so a later
    // failure of the batch can't overwrite it.
    bool settled() const { return done || error; }
};

DataChannelManager::DataChannelManager(SfuSession &session) : _session(session) {
    // Each kind has its own dispatcher, so a batch holds a single kind, which runBatch relies on.
    // Closes pass false for requireAlive, and runCloseBatch itself deals with a session that is no
    // longer usable.
    auto batch = [this](bool requireAlive) {
        return [this, requireAlive](QList<std::shared_ptr<Item>> items) { enqueue(std::move(items), requireAlive); };
    };
    _publishes = std::make_unique<BatchDispatcher<std::shared_ptr<Item>>>(&session, batch(true));
    _subscribes = std::make_unique<BatchDispatcher<std::shared_ptr<Item>>>(&session, batch(true));
    _closes = std::make_unique<BatchDispatcher<std::shared_ptr<Item>>>(&session, batch(false));
}

DataChannelManager::~DataChannelManager() = default;

// The list holds strong references, so the channels stay alive while a caller walks it, even if
// the manager forgets them meanwhile.
QList<std::shared_ptr<SfuDataChannel>> DataChannelManager::channels() const {
    QList<std::shared_ptr<SfuDataChannel>> out;
    for (const auto &c : _local) out << c;
    for (const auto &c : _remote) out << c;
    return out;
}

// Hands the manager's reference back instead of dropping it, so the caller decides when the
// channel may die. Returns null if the channel isn't registered. The search is by pointer because
// a remote's key isn't known here.
std::shared_ptr<SfuDataChannel> DataChannelManager::forget(SfuDataChannel *channel) {
    for (qsizetype i = 0; i < _local.size(); ++i) {
        if (_local[i].get() == channel) return _local.takeAt(i);
    }
    for (auto it = _remote.begin(); it != _remote.end(); ++it) {
        if (it->get() == channel) {
            std::shared_ptr<SfuDataChannel> held = *it;
            _remote.erase(it);
            return held;
        }
    }
    return nullptr;
}

namespace {
// The manager may hold a channel's last reference, and the channel's own code is on the stack
// (its state listener, its close): it goes on the next turn, not in the middle of that code.
void releaseLater(std::shared_ptr<SfuDataChannel> channel) {
    if (!channel) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [channel = std::move(channel)]() mutable { channel.reset(); }, Qt::QueuedConnection);
}
}  // namespace

// Queues the request rather than sending it, so closes that come together share one call. The
// caller may wait on the returned item or ignore it, as lost() does.
std::shared_ptr<DataChannelManager::Item> DataChannelManager::closeItem(int id, const QString &name) {
    auto item = std::make_shared<Item>(Item::Kind::close);
    item->id = id;
    item->name = name;
    _closes->add(item);
    return item;
}

void DataChannelManager::lost(SfuDataChannel *channel) {
    // The id and name are copied now because detach clears the id and the close request needs
    // both.
    const std::optional<int> id = channel->_id;
    const QString name = channel->name();
    releaseLater(forget(channel));
    channel->detach(SfuDataChannelState::interrupted);
    // Without an id the SFU has given no slot to free.
    if (id && _session.usable()) closeItem(*id, name);  // frees the SFU's slot; its failure is ignored
}

// Closes locally first, so the channel reads closed at once whatever the SFU answers; a broker
// error still reaches the caller afterwards. The channel itself isn't used after the first await.
QCoro::Task<void> DataChannelManager::close(SfuDataChannel *channel) {
    const std::optional<int> id = channel->_id;
    const QString name = channel->name();
    releaseLater(forget(channel));
    channel->closeLocally();
    // A channel closed while its publish is still under way has no id yet. If the broker grants
    // one later, open() finds the channel unbound and closes that id as an orphan.
    if (!id || !_session.usable()) co_return;
    std::shared_ptr<Item> item = closeItem(*id, name);
    QFuture<void> settled = item->completer->future();
    co_await settled;
    if (item->error) std::rethrow_exception(item->error);
}

void DataChannelManager::detachAll() {
    // Works on a copy that keeps the channels alive, since detaching sets their state and
    // listeners may run in the middle. No close requests are queued here.
    const QList<std::shared_ptr<SfuDataChannel>> all = channels();
    for (const auto &c : all) c->detach(SfuDataChannelState::interrupted);
    _local.clear();
    _remote.clear();
}

// Explains why an item's channel is no longer bound: the session's own failure takes precedence,
// and otherwise the channel was closed, giving for example "closed before publish".
std::exception_ptr DataChannelManager::unboundError(const QString &operation) const {
    try {
        _session.throwIfUnusable();
    } catch (...) {
        return std::current_exception();
    }
    return std::make_exception_ptr(SfuInterruptedException(QStringLiteral("closed before ") + operation));
}

void DataChannelManager::checkMovable(SfuDataChannel &channel) {
    // Polled first, so a channel whose native side died unnoticed is unbound by lost() and passes
    // the last check instead of being refused as still on a session.
    channel.checkStillOpen();
    if (channel._state.isClosed()) throw std::logic_error("The data channel is closed.");
    if (channel._manager) throw std::logic_error("The data channel is still on a session.");
}

QCoro::Task<LocalDataChannelPtr> DataChannelManager::publish(QString name, DataChannelProfile profile) {
    // Checked before the channel exists, so a bad name leaves nothing registered.
    checkName(name);
    auto channel = std::make_shared<LocalDataChannel>(name, profile);
    QCoro::Task<void> publishing = publishChannel(channel);
    // The channel is returned after the broker has accepted it and its native channel is made. It
    // may still be connecting at that point.
    co_await std::move(publishing);
    co_return channel;
}

QCoro::Task<RemoteDataChannelPtr> DataChannelManager::subscribe(QString remoteSessionId, QString name, DataChannelProfile profile) {
    if (remoteSessionId.isEmpty()) throw BrokerArgumentError(QStringLiteral("remoteSessionId"), QStringLiteral("is empty"));
    checkName(name);
    auto channel = std::make_shared<RemoteDataChannel>(name, profile);
    QCoro::Task<void> subscribing = subscribeChannel(channel, remoteSessionId);
    co_await std::move(subscribing);
    co_return channel;
}

// Keeps the caller's channel object, and with it the message listeners, and gives it a new id on
// this session.
QCoro::Task<void> DataChannelManager::republish(LocalDataChannelPtr channel) {
    checkMovable(*channel);
    QCoro::Task<void> publishing = publishChannel(channel);
    co_await std::move(publishing);
}

// The remote session id may differ from the earlier one; subscribeChannel stores the new value in
// the channel.
QCoro::Task<void> DataChannelManager::resubscribe(RemoteDataChannelPtr channel, QString remoteSessionId) {
    checkMovable(*channel);
    if (remoteSessionId.isEmpty()) throw BrokerArgumentError(QStringLiteral("remoteSessionId"), QStringLiteral("is empty"));
    QCoro::Task<void> subscribing = subscribeChannel(channel, remoteSessionId);
    co_await std::move(subscribing);
}

QCoro::Task<void> DataChannelManager::publishChannel(LocalDataChannelPtr channel) {
    _session.throwIfUnusable();
    // Names are unique among the channels published here. Registration comes before the first
    // await, so two publishes of "chat" in one batch can't both pass.
    for (const auto &c : std::as_const(_local)) {
        if (c->name() == channel->name()) {
            throw std::logic_error(QStringLiteral("A data channel named \"%1\" is already published on this session.").arg(c->name()).toStdString());
        }
    }
    _local << channel;
    channel->bind(this);
    auto item = std::make_shared<Item>(Item::Kind::publish);
    item->channel = channel;
    _publishes->add(item);
    QFuture<void> settled = item->completer->future();
    co_await settled;
    // The failure paths have already removed the channel from the manager, so the error needs no
    // cleanup here.
    if (item->error) std::rethrow_exception(item->error);
}

QCoro::Task<void> DataChannelManager::subscribeChannel(RemoteDataChannelPtr channel, QString remoteSessionId) {
    _session.throwIfUnusable();
    // The key pairs session and name, so "chat" from session A and "chat" from session B are two
    // subscriptions, while a second "chat" from A is refused.
    const QPair<QString, QString> key{remoteSessionId, channel->name()};
    if (_remote.contains(key)) {
        throw std::logic_error(QStringLiteral("This session already subscribes to \"%1\" from that session.").arg(channel->name()).toStdString());
    }
    // Set before the item is queued, because the batch reads it to build the request and match the
    // replies.
    channel->_remote = remoteSessionId;
    _remote.insert(key, channel);
    channel->bind(this);
    auto item = std::make_shared<Item>(Item::Kind::subscribe);
    item->channel = channel;
    _subscribes->add(item);
    QFuture<void> settled = item->completer->future();
    co_await settled;
    if (item->error) std::rethrow_exception(item->error);
}

void DataChannelManager::enqueue(QList<std::shared_ptr<Item>> items, bool requireAlive) {
    // Gives the error to the items that have no outcome yet and drops their channels. Close items
    // have no channel, and a channel that has since left this manager is not touched, as it may be
    // bound elsewhere.
    auto failAll = [this, items](std::exception_ptr e) {
        for (const auto &i : items) {
            if (i->settled()) continue;
            i->error = e;
            if (i->kind != Item::Kind::close && i->channel && i->channel->_manager == this) {
                forget(i->channel.get());
                i->channel->detach(SfuDataChannelState::failed);
            }
        }
    };
    // The last callback first gives a protocol error to items still without an outcome, then
    // finishes the completers. That order matters, because waiting callers read the item's error
    // as soon as they resume.
    _session.runQueued([this, items]() { return runBatch(items); }, requireAlive, failAll,
                       [items, failAll] {
                           failAll(std::make_exception_ptr(SfuProtocolException(QStringLiteral("the operation had no result"))));
                           for (const auto &i : items) i->completer->finish();
                       });
}

QCoro::Task<void> DataChannelManager::runBatch(QList<std::shared_ptr<Item>> items) {
    // The first item speaks for the batch, so the list must not be empty or mixed.
    switch (items.first()->kind) {
    case Item::Kind::publish: return runNewBatch(std::move(items), true);
    case Item::Kind::subscribe: return runNewBatch(std::move(items), false);
    default: return runCloseBatch(std::move(items));
    }
}

// await-safe: run only inside the session's queue (runQueued), which holds the session (the owner of this manager)
// while it awaits this
QCoro::Task<void> DataChannelManager::establish() {
    // One successful run is enough for the life of this manager; later batches go straight on.
    if (_established) co_return;
    broker::EstablishDataChannelsRequest request;
    request.dataChannel.location = broker::TrackLocation::Remote;
    request.dataChannel.dataChannelName = kReserved;
    QCoro::Task<broker::EstablishDataChannelsResponse> sending =
        _session.call(_session.broker().establishDataChannels(_session.sessionId(), request));
    const broker::EstablishDataChannelsResponse r = co_await std::move(sending);
    // The session may have failed during the await, so its state is checked again before the reply
    // is used.
    _session.throwIfUnusable();
    if (r.errorCode) throw SfuRequestException(QStringLiteral("datachannels/establish"), *r.errorCode);
    // An offer leads to a renegotiation even if the flag is false. With the flag false, an answer
    // is an error, because no offer was sent, and no description at all means there is nothing to
    // negotiate.
    if (r.requiresImmediateRenegotiation || (r.sessionDescription && r.sessionDescription->type == broker::SdpType::Offer)) {
        QCoro::Task<void> renegotiating = _session.renegotiateFor(QStringLiteral("datachannels/establish"), r.sessionDescription);
        co_await std::move(renegotiating);
        _session.throwIfUnusable();
    } else if (r.sessionDescription) {
        throw SfuProtocolException(QStringLiteral("datachannels/establish returned an answer to no offer"));
    }
    // Set after the last step that can throw, so a failed attempt is made again by the next batch.
    _established = true;
}

// Brings the transport up without a channel of the caller's. It goes through the same queue as the
// batches, and the promise and error are shared pointers so the callbacks own what they write to.
QCoro::Task<void> DataChannelManager::establishTransport() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto error = std::make_shared<std::exception_ptr>();
    _session.runQueued(
        [this]() -> QCoro::Task<void> {
            // Tested inside the queue, so work that ran ahead of this may already have negotiated
            // the session.
            if (_session.negotiated()) co_return;
            QCoro::Task<void> establishing = establish();
            co_await std::move(establishing);
        },
        true, [error](std::exception_ptr e) { *error = e; }, [done] { done->finish(); });
    QFuture<void> settled = done->future();
    co_await settled;
    if (*error) std::rethrow_exception(*error);
}

// await-safe: run only inside the session's queue (runQueued), which holds the session (the owner of this manager)
// while it awaits this
QCoro::Task<void> DataChannelManager::runNewBatch(QList<std::shared_ptr<Item>> items, bool publishing) {
    const QString operation = publishing ? QStringLiteral("publish") : QStringLiteral("subscribe");
    QList<std::shared_ptr<Item>> kept;
    for (const auto &i : items) {
        // A channel can be closed between being queued and this point. It is left out of the
        // request and its caller gets an error, while the rest of the batch goes on.
        if (i->channel->_manager == this) {
            kept << i;
        } else if (!i->settled()) {
            i->error = unboundError(operation);
        }
    }
    // With no channel left, neither the transport nor the broker is bothered.
    if (kept.isEmpty()) co_return;
    QCoro::Task<void> establishing = establish();
    co_await std::move(establishing);
    broker::DataChannelsRequest request;
    for (const auto &i : kept) {
        broker::DataChannelObject o;
        o.location = publishing ? broker::TrackLocation::Local : broker::TrackLocation::Remote;
        o.dataChannelName = i->channel->name();
        // The remote session id is needed to find a subscribed channel; a published one belongs to
        // this session.
        if (!publishing) o.sessionId = i->channel->remoteSessionId();
        o.ordered = orderedOf(i->channel->profile());
        o.maxRetransmits = maxRetransmits(i->channel->profile());
        request.dataChannels << o;
    }
    broker::DataChannelsResponse response;
    std::optional<SessionGoneException> gone;
    try {
        // A subscribe also names other sessions, so its SessionGoneException doesn't by itself
        // mean that this session is gone. It is sent without _session.call, and the exception is
        // looked into below.
        QCoro::Task<broker::DataChannelsResponse> sending =
            publishing ? _session.call(_session.broker().newDataChannels(_session.sessionId(), request))
                       : _session.broker().newDataChannels(_session.sessionId(), request);
        response = co_await std::move(sending);
    } catch (const SessionGoneException &e) {
        if (publishing) throw;
        // Kept for later because co_await is not allowed inside a catch handler.
        gone = e;
    }
    if (gone) {
        QCoro::Task<bool> checking = _session.confirmAliveFor();
        // If this session is gone, it is failed and the exception goes on to the whole batch. If
        // it is alive, just the subscriptions of this batch fail and the session stays in use.
        if (!co_await std::move(checking)) {
            _session.fail({SfuSessionFailure::Kind::sessionGone, {}, gone->operation()});
            throw *gone;
        }
        for (const auto &i : kept) {
            if (i->settled()) continue;
            i->error = std::make_exception_ptr(SfuDataChannelException(QStringLiteral("datachannels/new"), i->channel->name(),
                                                                       gone->errorCode().value_or(QStringLiteral("session_error"))));
            if (i->channel->_manager == this) {
                forget(i->channel.get());
                i->channel->detach(SfuDataChannelState::failed);
            }
        }
        co_return;
    }
    QCoro::Task<void> opening = open(kept, response, publishing);
    co_await std::move(opening);
}

// await-safe: run only inside the session's queue (runQueued), which holds the session (the owner of this manager)
// while it awaits this
QCoro::Task<void> DataChannelManager::open(QList<std::shared_ptr<Item>> items, broker::DataChannelsResponse response, bool publishing) {
    _session.throwIfUnusable();
    if (response.errorCode) throw SfuRequestException(QStringLiteral("datachannels/new"), *response.errorCode);
    // Matched results are taken out of this copy, so one result can't serve two items.
    QList<broker::DataChannelResult> results = response.dataChannels;
    QList<int> orphans;
    auto failOne = [this](const std::shared_ptr<Item> &i, std::exception_ptr e) {
        if (i->settled()) return;
        i->error = e;
        if (i->channel->_manager == this) {
            forget(i->channel.get());
            i->channel->detach(SfuDataChannelState::failed);
        }
    };
    for (const auto &i : items) {
        SfuDataChannel &c = *i->channel;  // await-safe: held by `items`, this frame's own
        qsizetype at = -1;
        for (qsizetype k = 0; k < results.size() && at < 0; ++k) {
            const broker::DataChannelResult &r = results[k];
            if (r.dataChannelName != c.name()) continue;
            // A publish accepts a result whose location is missing or local. A subscribe accepts
            // one with its own session id or none: for "chat" from A and from B with two results
            // that lack ids, the first item takes the first result and the second item the other.
            if (publishing ? r.location != broker::TrackLocation::Remote : (!r.sessionId || r.sessionId == c.remoteSessionId())) at = k;
        }
        std::optional<broker::DataChannelResult> result;
        if (at >= 0) result = results.takeAt(at);
        // A missing result, an error code and a missing id each fail this one item; the loop goes
        // on with the others.
        if (!result || result->errorCode || !result->id) {
            failOne(i, std::make_exception_ptr(SfuDataChannelException(QStringLiteral("datachannels/new"), c.name(),
                                                                       result ? result->errorCode : std::nullopt)));
            continue;
        }
        // The caller closed the channel while the request was under way. The SFU has a slot for it
        // now, so the id is noted for closing.
        if (c._manager != this) {
            orphans << *result->id;
            failOne(i, unboundError(QStringLiteral("datachannels/new")));
            continue;
        }
        PeerDataChannelPtr native;
        std::exception_ptr creating;
        try {
            QCoro::Task<PeerDataChannelPtr> making =
                _session.guard().createDataChannel(c.name(), *result->id, maxRetransmits(c.profile()), orderedOf(c.profile()));
            native = co_await std::move(making);
        } catch (...) {
            creating = std::current_exception();
        }
        // The broker side succeeded but the native channel could not be made, so the id is given
        // up along with the item.
        if (creating) {
            orphans << *result->id;
            failOne(i, creating);
            continue;
        }
        // Checked again because the channel may have been closed during createDataChannel. The new
        // native channel has not been handed over yet, so it has to be closed here.
        if (c._manager != this) {
            orphans << *result->id;
            try {
                QCoro::Task<void> closing = native->close();
                co_await std::move(closing);
            } catch (...) {
            }
            failOne(i, unboundError(QStringLiteral("datachannels/new")));
            continue;
        }
        // No await lies between the check above and this call, so the channel is still bound when
        // it gets its native side.
        c.activate(native, *result->id);
        if (!i->settled()) i->done = true;
    }
    // The leftover ids are closed in one request, here in the running batch. Its errors are
    // swallowed, since the items have their outcomes already.
    if (!orphans.isEmpty() && _session.usable()) {
        broker::DataChannelsRequest close;
        for (int id : orphans) {
            broker::DataChannelObject o;
            o.id = id;
            close.dataChannels << o;
        }
        try {
            QCoro::Task<broker::DataChannelsResponse> closing = _session.call(_session.broker().closeDataChannels(_session.sessionId(), close));
            co_await std::move(closing);
        } catch (...) {
        }
    }
}

QCoro::Task<void> DataChannelManager::runCloseBatch(QList<std::shared_ptr<Item>> items) {
    // Once the session is unusable no request is sent and the closes count as done, so close()
    // returns without an error.
    if (!_session.usable()) {
        for (const auto &i : items) {
            if (!i->settled()) i->done = true;
        }
        co_return;
    }
    broker::DataChannelsRequest request;
    for (const auto &i : items) {
        broker::DataChannelObject o;
        o.id = i->id;
        request.dataChannels << o;
    }
    QCoro::Task<broker::DataChannelsResponse> sending = _session.call(_session.broker().closeDataChannels(_session.sessionId(), request));
    const broker::DataChannelsResponse response = co_await std::move(sending);
    // An error on the whole reply is thrown and reaches the items through the batch's error
    // callback.
    if (response.errorCode) throw SfuRequestException(QStringLiteral("datachannels/close"), *response.errorCode);
    QList<broker::DataChannelResult> results = response.dataChannels;
    for (const auto &i : items) {
        qsizetype at = -1;
        for (qsizetype k = 0; k < results.size() && at < 0; ++k) {
            // Closes are matched by id, not by name. For ids 3 and 5 and a reply with just 5, item
            // 5 takes that result and item 3 finds none.
            if (results[k].id == i->id) at = k;
        }
        std::optional<broker::DataChannelResult> r;
        if (at >= 0) r = results.takeAt(at);
        if (i->settled()) continue;
        // Only an explicit error code fails a close; an id that the reply doesn't mention counts
        // as closed.
        if (r && r->errorCode) {
            i->error = std::make_exception_ptr(SfuDataChannelException(QStringLiteral("datachannels/close"), i->name, r->errorCode));
        } else {
            i->done = true;
        }
    }
}

}  // namespace vantery::calls
