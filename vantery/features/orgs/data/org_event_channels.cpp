/*
 * Defines what the organisation and user channels carry, and lets many listeners share one stream
 * per channel. A provider gives ChannelEvents a function that opens the stream; the first listener
 * runs it, the last one to go drops the stream, and close() ends the channel for good. Events go
 * from the stream through deliver() to the listeners, with the user channel's membership ends
 * first rewritten as row changes. The user's own presence goes out with each organisation join
 * and, through a budget, after later changes. Since listeners may unlisten or destroy the channel
 * while being told, streams are never destroyed inside their own callback.
 */
#include "vantery/features/orgs/data/org_event_channels.h"

#include <QtCore/QCoreApplication>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/presence_budget.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

// Joining and later presence updates must name the same topic, so both build it here: organisation
// "7" gives "org:7".
QString orgTopic(const QString &orgId) { return QStringLiteral("org:") + orgId; }
QString userTopic(const QString &userId) { return QStringLiteral("user:") + userId; }

QStringList orgBroadcastEvents() {
    // "project": a project of the organisation was turned on or off or its configuration
    // changed; members pull wherever they are in the app. "agent_sessions": an agent's sessions
    // changed (one started, ended, went on or offline); what shows them loads them again.
    return {QStringLiteral("initiative"), QStringLiteral("initiative_prefix"), QStringLiteral("status"),
            QStringLiteral("project"), QStringLiteral("agent_sessions")};
}

QStringList userBroadcastEvents() {
    return {QStringLiteral("membership_ended"), QStringLiteral("work_inbox"),         QStringLiteral("work_assigned"),
            QStringLiteral("status"),           QStringLiteral("two_factor_changed"), QStringLiteral("badge")};
}

// Each entry names a table, a column and the value to match. The two user state tables match on
// the user alone, so a listener must not assume that their rows belong to this organisation.
QList<TableWatch> orgWatches(const QString &orgId, const QString &userId) {
    const QString org = QStringLiteral("org_id");
    const QString user = QStringLiteral("user_id");
    return {
        {QStringLiteral("org_members"), org, orgId, std::nullopt},
        {QStringLiteral("conversations"), org, orgId, std::nullopt},
        {QStringLiteral("conversation_members"), org, orgId, std::nullopt},
        {QStringLiteral("messages"), org, orgId, std::nullopt},
        {QStringLiteral("conversation_user_state"), user, userId, std::nullopt},
        {QStringLiteral("thread_user_state"), user, userId, std::nullopt},
        {QStringLiteral("pages"), org, orgId, std::nullopt},
        {QStringLiteral("reactions"), org, orgId, std::nullopt},
        {QStringLiteral("app_reactions"), org, orgId, std::nullopt},
        {QStringLiteral("message_pins"), org, orgId, std::nullopt},
        {QStringLiteral("card_responses"), org, orgId, std::nullopt},
        {QStringLiteral("schedules"), org, orgId, std::nullopt},
        {QStringLiteral("holidays"), org, orgId, std::nullopt},
        {QStringLiteral("custom_emoji"), org, orgId, std::nullopt},
        {QStringLiteral("apps"), org, orgId, std::nullopt},
        {QStringLiteral("app_installations"), org, orgId, std::nullopt},
        {QStringLiteral("app_channel_members"), org, orgId, std::nullopt},
        {QStringLiteral("orgs"), QStringLiteral("id"), orgId, std::nullopt},
    };
}

// Memberships are matched by user here, across organisations, while the organisation channel
// matches them by organisation. Remote control grants match the user as presenter only.
QList<TableWatch> userWatches(const QString &userId) {
    return {
        {QStringLiteral("org_members"), QStringLiteral("user_id"), userId, std::nullopt},
        {QStringLiteral("call_participants"), QStringLiteral("user_id"), userId, std::nullopt},
        {QStringLiteral("remote_control_grants"), QStringLiteral("presenter_id"), userId, std::nullopt},
        // Settings chosen on another device (what a notification may show) apply here at once.
        {QStringLiteral("user_settings"), QStringLiteral("user_id"), userId, std::nullopt},
    };
}

// Gives nothing for an event that is to be passed on as it is: another kind of event, another
// broadcast, or a membership end whose org_id is missing, not a string or empty.
std::optional<FeedEvent> membershipEndedChange(const FeedEvent &event, const QString &userId) {
    const auto *broadcast = std::get_if<FeedBroadcast>(&event);
    if (!broadcast || broadcast->event != QLatin1String("membership_ended")) {
        return std::nullopt;
    }
    const QJsonValue orgId = broadcast->payload.value(QLatin1String("org_id"));
    if (!orgId.isString() || orgId.toString().isEmpty()) {
        return std::nullopt;
    }
    // For organisation "o1" and user "u1" this makes an update of org_members holding just org_id
    // "o1", user_id "u1" and status "deactivated". Listeners can treat it like a row change, but
    // must not count on other columns being there.
    DbChange change;
    change.table = QStringLiteral("org_members");
    change.event = DbEvent::Update;
    change.newRecord = QJsonObject{{QStringLiteral("org_id"), orgId.toString()},
                                   {QStringLiteral("user_id"), userId},
                                   {QStringLiteral("status"), QStringLiteral("deactivated")}};
    return FeedEvent(FeedChange{std::move(change)});
}

// The in_call key is left out instead of being sent as false, so a reader must take its absence as
// not in a call.
QJsonObject presencePayload(const QString &userId, const OwnPresence &presence) {
    QJsonObject payload{{QStringLiteral("user_id"), userId}, {QStringLiteral("status"), presence.status}};
    if (presence.inCall) {
        payload.insert(QStringLiteral("in_call"), true);
    }
    return payload;
}

// Kept alive apart from the channels, so a channel opened later joins with the latest presence.
const Provider<std::shared_ptr<OwnPresenceController>> ownPresenceProvider(
    QStringLiteral("ownPresenceProvider"), [](Ref &) { return std::make_shared<OwnPresenceController>(); },
    ProviderLifetime::KeepAlive);

std::unique_ptr<FeedStream> watchOrgChannel(RealtimeFeed &feed, const QString &orgId, const QString &userId,
                                            const OwnPresence &presence) {
    return feed.watch(orgTopic(orgId), orgWatches(orgId, userId), orgBroadcastEvents(), true,
                      presencePayload(userId, presence));
}

namespace {
// Hands each event of an inner stream on, replacing a membership end by its row change.
class UserChannelStream final : public FeedStream {
public:
    UserChannelStream(std::unique_ptr<FeedStream> inner, QString userId)
        : _inner(std::move(inner)), _userId(std::move(userId)) {}
    void listen(std::function<void(const FeedEvent &)> onEvent) override {
        // The callback takes its own copy of the user id and does not refer to this wrapper. A
        // rewritten event lives only for the duration of the call, so a listener that needs it
        // later must copy it.
        _inner->listen([onEvent = std::move(onEvent), userId = _userId](const FeedEvent &event) {
            if (auto replaced = membershipEndedChange(event, userId)) {
                onEvent(*replaced);
            } else {
                onEvent(event);
            }
        });
    }
    QCoro::Task<void> cancel() override { return _inner->cancel(); }

private:
    std::unique_ptr<FeedStream> _inner;
    QString _userId;
};
}  // namespace

std::unique_ptr<FeedStream> watchUserChannel(RealtimeFeed &feed, const QString &userId) {
    return std::make_unique<UserChannelStream>(
        feed.watch(userTopic(userId), userWatches(userId), userBroadcastEvents(), false), userId);
}

ChannelEvents::ChannelEvents(std::function<std::unique_ptr<FeedStream>()> open) : _open(std::move(open)) {
    // Without an opening function the channel is closed from the start, and listen() never tries
    // to call it.
    _closed = !_open;
}

ChannelEvents::~ChannelEvents() {
    *_alive = false;
    if (_delivering > 0) {
        // Destroyed from inside the stream's callback: the streams go on the next turn.
        auto held = std::make_shared<std::vector<std::unique_ptr<FeedStream>>>(std::move(_retired));
        if (_stream) {
            held->push_back(std::move(_stream));
        }
        // Posted to the application object, because this one no longer exists on the next turn.
        // The streams sit behind a shared pointer since a vector of unique pointers would make the
        // lambda impossible to copy.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [held] { held->clear(); }, Qt::QueuedConnection);
    }
}

ProviderSubscription ChannelEvents::listen(Listener onEvent) {
    if (_closed) {
        return {};
    }
    const quint64 id = _nextId++;
    // Registered before the stream opens, so an event delivered during opening already reaches
    // this listener. Ids only grow, so an old subscription cannot remove a newer listener.
    _listeners.emplace(id, std::make_shared<Listener>(std::move(onEvent)));
    // Later listeners join the stream already open and hear what comes from then on; earlier
    // events are not repeated.
    if (!_stream) {
        _stream = _open();
        std::weak_ptr<bool> alive = _alive;
        _stream->listen([this, alive](const FeedEvent &event) {
            if (alive.lock()) {
                deliver(event);
            }
        });
    }
    std::weak_ptr<bool> alive = _alive;
    // The subscription may outlive the channel; closing it then does nothing.
    return ProviderSubscription([this, alive, id] {
        if (alive.lock()) {
            unlisten(id);
        }
    });
}

void ChannelEvents::unlisten(quint64 id) {
    _listeners.erase(id);
    // Leaving is not closing: the next listen() opens a new stream and joins again.
    if (_listeners.empty()) {
        leave();
    }
}

void ChannelEvents::leave() {
    // Destroying the stream leaves the channel; never from inside the stream's own callback.
    if (_delivering > 0 && _stream) {
        _retired.push_back(std::move(_stream));
    }
    // _stream is null after either path, which is what lets a later listen() open again.
    _stream.reset();
}

void ChannelEvents::deliver(const FeedEvent &event) {
    // A listener may unlisten (or listen) while being told: walk a copy.
    std::vector<std::shared_ptr<Listener>> listeners;
    listeners.reserve(_listeners.size());
    for (const auto &[id, listener] : _listeners) {
        // The shared pointer keeps a callback alive while it runs, even if it unlistens itself. A
        // listener removed by an earlier one in this round still gets this event; one added during
        // the round does not.
        listeners.push_back(listener);
    }
    std::weak_ptr<bool> alive = _alive;
    // A count and not a flag, because a listener may cause another delivery from within its own;
    // retired streams wait for the outermost to finish.
    ++_delivering;
    for (const auto &listener : listeners) {
        (*listener)(event);
        // The listener may have destroyed this object, and _alive with it. No member may be
        // touched after that, not even _delivering; the destructor has already passed the streams
        // on.
        if (!alive.lock()) {
            return;
        }
    }
    if (--_delivering == 0 && !_retired.empty()) {
        // Still inside the stream's callback: let the retired streams go on the next turn.
        auto retired = std::make_shared<std::vector<std::unique_ptr<FeedStream>>>(std::move(_retired));
        _retired.clear();
        QMetaObject::invokeMethod(
            this, [retired] { retired->clear(); }, Qt::QueuedConnection);
    }
}

// Final, unlike losing the last listener: from here on listen() returns an empty subscription.
// Subscriptions closed afterwards find no listener to erase and no stream to leave.
void ChannelEvents::close() {
    _closed = true;
    _listeners.clear();
    leave();
}

namespace {
// Presents the shared channel as a stream of its own. Cancelling ends this one subscription, and
// the channel is left only if no other listener remains.
class ChannelFeed final : public FeedStream {
public:
    explicit ChannelFeed(std::shared_ptr<ChannelEvents> events) : _events(std::move(events)) {}
    void listen(std::function<void(const FeedEvent &)> onEvent) override {
        // Takes one listener in its lifetime; a second call is ignored, even after cancel().
        if (!_listened) {
            _listened = true;
            _subscription = _events->listen(std::move(onEvent));
        }
    }
    QCoro::Task<void> cancel() override {
        _subscription.close();
        // Completes once the subscription is closed, without waiting for the cancel of the stream
        // beneath.
        co_return;
    }

private:
    std::shared_ptr<ChannelEvents> _events;
    ProviderSubscription _subscription;
    bool _listened = false;
};
}  // namespace

std::unique_ptr<FeedStream> channelFeed(std::shared_ptr<ChannelEvents> events) {
    return std::make_unique<ChannelFeed>(std::move(events));
}

const Provider<std::shared_ptr<TimerFactory>> orgChannelTimersProvider(
    QStringLiteral("orgChannelTimersProvider"), [](Ref &) { return systemTimerFactory(); },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<ChannelEvents>, QString> orgEventsProvider(
    QStringLiteral("orgEventsProvider"), [](Ref &ref, const QString &orgId) -> std::shared_ptr<ChannelEvents> {
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            // Signed out, callers still get a channel object they can listen to; it just never
            // delivers anything.
            return std::make_shared<ChannelEvents>(nullptr);
        }
        std::shared_ptr<RealtimeFeed> feed = ref.watch(realtimeFeedProvider);
        // Read and not watched: a watched presence would rebuild the provider and rejoin the
        // channel, where a change should only send an update.
        std::shared_ptr<OwnPresenceController> own = ref.read(ownPresenceProvider);
        auto budget = std::make_shared<PresenceBudget>(ref.read(orgChannelTimersProvider));
        const QString user = *userId;
        // Runs at every opening, not once: a rejoin after all listeners had left spends from the
        // same budget and sends the presence of that moment.
        auto events = std::make_shared<ChannelEvents>([feed, own, budget, orgId, user] {
            budget->spend();  // the join publishes the presence too
            return watchOrgChannel(*feed, orgId, user, own->state());
        });
        // The connection below is held by the long-lived presence controller, so a shared pointer
        // in it would keep the channel alive.
        std::weak_ptr<ChannelEvents> weakEvents = events;
        const QMetaObject::Connection onChange =
            QObject::connect(own.get(), &ControllerBase::changed, events.get(), [=] {
                auto channel = weakEvents.lock();
                if (!channel || !channel->isOpen()) {
                    return;
                }
                budget->send([=] {
                    // The budget may run this later than it was asked to, so the channel is
                    // checked again; it may have closed in between.
                    auto still = weakEvents.lock();
                    if (!still || !still->isOpen()) {
                        return;
                    }
                    // The latest presence, read when the send finally runs.
                    auto tracking = feed->track(orgTopic(orgId), presencePayload(user, own->state()));
                    Q_UNUSED(tracking);
                });
            });
        // Updates are stopped before the channel closes: first the signal, then sends still
        // waiting in the budget, then the stream. Disconnecting also frees the presence controller
        // from a connection that holds a shared pointer to it.
        ref.onDispose([budget, events, onChange] {
            QObject::disconnect(onChange);
            budget->dispose();
            events->close();
        });
        return events;
    });

// Keyed by the user id itself, so it does not watch who is signed in. It publishes no presence and
// therefore needs neither budget nor change signal.
const ProviderFamily<std::shared_ptr<ChannelEvents>, QString> userEventsProvider(
    QStringLiteral("userEventsProvider"), [](Ref &ref, const QString &userId) -> std::shared_ptr<ChannelEvents> {
        std::shared_ptr<RealtimeFeed> feed = ref.watch(realtimeFeedProvider);
        auto events = std::make_shared<ChannelEvents>([feed, userId] { return watchUserChannel(*feed, userId); });
        ref.onDispose([events] { events->close(); });
        return events;
    });

}  // namespace vantery
