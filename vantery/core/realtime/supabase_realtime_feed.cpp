/*
 * Turns watches on a topic into one realtime channel per topic and passes its events back to the
 * watches that asked for them. A watch starts when its stream is listened to; it is added to the
 * topic's members, and the channel is joined, shared or replaced as needed. Channel callbacks go
 * through emitTo(), which filters by what each watch wants. A closed channel or a failed database
 * subscription leads to a delayed rejoin, and callbacks of a replaced channel are dropped by
 * comparing it with the topic's current one. Tracked presence is kept per topic, so it can be sent
 * again after a rejoin.
 */
#include "vantery/core/realtime/supabase_realtime_feed.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

QString toString(DbEvent event) {
    switch (event) {
    case DbEvent::Insert:
        return QStringLiteral("DbEvent.insert");
    case DbEvent::Update:
        return QStringLiteral("DbEvent.update");
    case DbEvent::Delete:
        return QStringLiteral("DbEvent.delete");
    }
    return {};
}

namespace {
// No event means every kind of change, written as "*".
QString wireEvent(const std::optional<DbEvent> &e) {
    if (!e) {
        return QStringLiteral("*");
    }
    switch (*e) {
    case DbEvent::Insert:
        return QStringLiteral("INSERT");
    case DbEvent::Update:
        return QStringLiteral("UPDATE");
    case DbEvent::Delete:
        return QStringLiteral("DELETE");
    }
    return QStringLiteral("*");
}

QString statusText(SubscribeStatus s) {
    switch (s) {
    case SubscribeStatus::Subscribed:
        return QStringLiteral("subscribed");
    case SubscribeStatus::ChannelError:
        return QStringLiteral("channelError");
    case SubscribeStatus::Closed:
        return QStringLiteral("closed");
    case SubscribeStatus::TimedOut:
        return QStringLiteral("timedOut");
    }
    return {};
}
}  // namespace

// A success may omit the extension, but a failure must name it. For example, status "ok" with
// "Subscribed to PostgreSQL" and no extension gives true, while status "error" without an
// extension gives none. A message that names another extension gives none whatever its status.
std::optional<bool> postgresSubscriptionStatus(const QJsonValue &value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject m = value.toObject();
    const QJsonValue extension = m.value(QLatin1String("extension"));
    const QString text = m.value(QLatin1String("message")).toString();
    const bool hasExtension = !extension.isUndefined() && !extension.isNull();
    if (hasExtension && extension.toString() != QLatin1String("postgres_changes")) {
        return std::nullopt;
    }
    const QString status = m.value(QLatin1String("status")).toString();
    if (status == QLatin1String("ok") && text.contains(QLatin1String("Subscribed to PostgreSQL"))) {
        return true;
    }
    if (status == QLatin1String("error") && extension.toString() == QLatin1String("postgres_changes")) {
        return false;
    }
    return std::nullopt;
}

// One caller's request, shared by its stream and, while listening, by the topic's member list.
struct SupabaseRealtimeFeed::Watch {
    QString topic;
    QList<TableWatch> tables;
    QStringList events;
    bool presence = false;
    std::optional<QJsonObject> presenceTrack;
    std::function<void(const FeedEvent &)> sink;
    bool listening = false;
    // Stays set after a cancel, so a stream can be listened to only once.
    bool listenedOnce = false;
};

// State shared by the watches of one topic name. The channel is null while a rejoin is pending,
// and ready is true only after the server has confirmed the database changes of the current
// channel.
struct SupabaseRealtimeFeed::Topic {
    QString name;
    QList<std::shared_ptr<Watch>> members;
    RealtimeChannel *channel = nullptr;
    std::unique_ptr<Timer> rejoinTimer;
    int attempts = 0;
    bool ready = false;
    // What the current channel was joined with.
    QList<TableWatch> tables;
    QStringList events;
    bool presence = false;

    bool anyListening() const {
        return std::any_of(members.begin(), members.end(), [](const auto &w) { return w->listening; });
    }
    // Tells whether the current channel already serves a new watch. If it was joined with tables A
    // and B, a watch of B is covered and a watch of B and C is not. Presence matters only when the
    // watch wants it.
    bool covers(const Watch &w) const {
        for (const auto &t : w.tables) {
            if (!tables.contains(t)) {
                return false;
            }
        }
        for (const auto &e : w.events) {
            if (!events.contains(e)) {
                return false;
            }
        }
        return !w.presence || presence;
    }
};

class SupabaseRealtimeFeed::Stream final : public FeedStream {
public:
    Stream(SupabaseRealtimeFeed *feed, std::shared_ptr<Watch> watch, std::weak_ptr<bool> alive)
        : _feed(feed), _watch(std::move(watch)), _alive(std::move(alive)) {}
    ~Stream() override {
        // The task is dropped here, but the coroutine holds its own reference to the watch, so it
        // can finish after the stream is gone. An earlier cancel() has already cleared listening,
        // which prevents a second one.
        if (_watch->listening && _alive.lock()) {
            _feed->cancel(_watch);
        }
    }
    void listen(std::function<void(const FeedEvent &)> onEvent) override {
        if (_watch->listenedOnce) {
            return;
        }
        _watch->sink = std::move(onEvent);
        _feed->listen(_watch);
    }
    QCoro::Task<void> cancel() override {
        if (_watch->listening && _alive.lock()) {
            co_await _feed->cancel(_watch);
        }
    }

private:
    SupabaseRealtimeFeed *_feed;
    std::shared_ptr<Watch> _watch;
    // Expires with the feed, which holds the lasting strong reference; _feed may be used for
    // cancelling only while this can be locked.
    std::weak_ptr<bool> _alive;
};

SupabaseRealtimeFeed::SupabaseRealtimeFeed(RealtimeClient &client, std::shared_ptr<TimerFactory> timers)
    : _client(client), _timers(timers ? std::move(timers) : systemTimerFactory()), _alive(std::make_shared<bool>(true)) {}

SupabaseRealtimeFeed::~SupabaseRealtimeFeed() { *_alive = false; }

// Only records the request. Nothing is joined and no topic entry exists until the returned stream
// is listened to.
std::unique_ptr<FeedStream> SupabaseRealtimeFeed::watch(QString topic, QList<TableWatch> tables,
                                                        QStringList broadcastEvents, bool presence,
                                                        std::optional<QJsonObject> presenceTrack) {
    auto w = std::make_shared<Watch>();
    w->topic = std::move(topic);
    w->tables = std::move(tables);
    w->events = std::move(broadcastEvents);
    w->presence = presence;
    w->presenceTrack = std::move(presenceTrack);
    return std::make_unique<Stream>(this, std::move(w), _alive);
}

void SupabaseRealtimeFeed::emitTo(const std::shared_ptr<Topic> &topic, const FeedEvent &event,
                                  const std::function<bool(const Watch &)> &wants) {
    const auto members = topic->members;  // a sink may cancel
    for (const auto &w : members) {
        // Checked again for each watch, because an earlier sink in this loop may have cancelled a
        // later one. An empty filter lets every listening watch through.
        if (w->listening && w->sink && (!wants || wants(*w))) {
            w->sink(event);
        }
    }
}

// Adds the watch and then takes one of four paths: wait for a pending rejoin, join for the first
// time, replace a channel that is too narrow, or share the channel as it is.
void SupabaseRealtimeFeed::listen(const std::shared_ptr<Watch> &watch) {
    watch->listening = true;
    watch->listenedOnce = true;
    if (watch->presence && watch->presenceTrack) {
        _tracked.insert(watch->topic, *watch->presenceTrack);
    }
    std::shared_ptr<Topic> &slot = _topics[watch->topic];
    if (!slot) {
        slot = std::make_shared<Topic>();
        slot->name = watch->topic;
    }
    // A copy, because a reference into the hash does not survive later inserts or removals.
    std::shared_ptr<Topic> topic = slot;
    topic->members.append(watch);
    if (topic->rejoinTimer) {
        return;  // the pending rejoin joins with this watch included
    }
    if (!topic->channel) {
        join(topic);
        return;
    }
    if (!topic->covers(*watch)) {
        // The shared channel lacks this watch's tables or names: join again with all of them.
        RealtimeChannel *old = topic->channel;
        // QCoro tasks start at once, so leave() has cleared topic->channel and called
        // removeChannel() before join() asks for the new channel.
        leave(topic, old);
        join(topic);
        return;
    }
    // The confirmation that set ready came before this watch was added, so the watch is told
    // directly.
    if (topic->ready && !watch->tables.isEmpty() && watch->sink) {
        watch->sink(FeedReady{});
    }
}

// Rebuilds the union from the current members, then creates the channel, registers its handlers
// and subscribes last, so that no handler is missing once events arrive. Two watches with tables
// A, B and B, C give A, B, C, with one handler for B.
void SupabaseRealtimeFeed::join(const std::shared_ptr<Topic> &topic) {
    topic->tables.clear();
    topic->events.clear();
    topic->presence = false;
    for (const auto &w : std::as_const(topic->members)) {
        for (const auto &t : w->tables) {
            if (!topic->tables.contains(t)) {
                topic->tables.append(t);
            }
        }
        for (const auto &e : w->events) {
            if (!topic->events.contains(e)) {
                topic->events.append(e);
            }
        }
        topic->presence = topic->presence || w->presence;
    }
    ChannelOptions options;
    options.isPrivate = true;
    options.broadcastAck = false;
    options.broadcastSelf = false;
    options.presenceKey = QString();
    options.presenceEnabled = topic->presence;
    RealtimeChannel *ch = _client.channel(topic->name, options);
    topic->channel = ch;
    topic->ready = false;
    // The handlers hold the topic weakly, so a channel does not keep a cancelled topic alive.
    std::weak_ptr<Topic> weak = topic;

    // The filter is built from column and value: column "room_id" with value "7" becomes
    // "room_id=eq.7".
    for (const TableWatch &t : std::as_const(topic->tables)) {
        ch->onPostgresChanges(wireEvent(t.event), QStringLiteral("public"), t.table,
                              t.column + QStringLiteral("=eq.") + t.value, [this, weak, ch, t](const QJsonObject &data) {
                                  auto topic = weak.lock();
                                  // A replaced channel may still deliver; without this check its
                                  // late events would reach watches now served by the new one.
                                  if (!topic || topic->channel != ch) {
                                      return;
                                  }
                                  DbChange change;
                                  change.table = data.value(QLatin1String("table")).toString();
                                  const QString type = data.value(QLatin1String("type")).toString();
                                  change.event = type == QLatin1String("INSERT")   ? DbEvent::Insert
                                                 : type == QLatin1String("UPDATE") ? DbEvent::Update
                                                                                    : DbEvent::Delete;
                                  // A missing or non-object record becomes an empty object.
                                  change.newRecord = data.value(QLatin1String("record")).toObject();
                                  change.oldRecord = data.value(QLatin1String("old_record")).toObject();
                                  emitTo(topic, FeedChange{change}, [&t](const Watch &w) { return w.tables.contains(t); });
                              });
    }
    for (const QString &name : std::as_const(topic->events)) {
        ch->onBroadcast(name, [this, weak, ch, name](const QJsonObject &message) {
            auto topic = weak.lock();
            if (!topic || topic->channel != ch) {
                return;
            }
            const QJsonValue payload = message.value(QLatin1String("payload"));
            // Without an object under "payload", the whole message is passed on as the body.
            const QJsonObject body = payload.isObject() ? payload.toObject() : message;
            emitTo(topic, FeedBroadcast{name, body}, [&name](const Watch &w) { return w.events.contains(name); });
        });
    }
    if (topic->presence) {
        ch->onPresenceSync([this, weak, ch] {
            auto topic = weak.lock();
            if (!topic || topic->channel != ch) {
                return;
            }
            emitTo(topic, FeedPresence{ch->presencePayloads()}, [](const Watch &w) { return w.presence; });
        });
    }
    ch->onSystem([this, weak, ch](const QJsonObject &message) {
        if (auto topic = weak.lock()) {
            onSystem(topic, ch, message);
        }
    });
    ch->subscribe([this, weak, ch](SubscribeStatus status, QVariant error) {
        auto topic = weak.lock();
        if (!topic || topic->channel != ch) {
            return;
        }
        // The sink gets a value even without an error: a bare timeout is reported as "timedOut".
        const QVariant failure = error.isValid() ? error : QVariant(statusText(status));
        switch (status) {
        case SubscribeStatus::Subscribed:
            // With tables, joining alone proves too little: the database subscription can still
            // fail. Resetting here would then restart the back-off at one second on every round,
            // so onSystem() resets it once the changes are confirmed.
            if (topic->tables.isEmpty()) {
                topic->attempts = 0;
            }
            // Runs after each successful join, so a rejoined channel announces the same presence
            // as before.
            if (_tracked.contains(topic->name)) {
                auto replay = ch->track(_tracked.value(topic->name));  // its failure is ignored
                Q_UNUSED(replay);
            }
            break;
        case SubscribeStatus::ChannelError:
            // A sink may cancel or replace the channel during this call, so the channel is
            // compared again before a rejoin is planned.
            emitTo(topic, FeedFailed{failure});
            // An errored channel is retried by the client itself.
            if (topic->channel == ch && ch->state() != ChannelState::Errored) {
                rejoinLater(topic, ch);
            }
            break;
        case SubscribeStatus::Closed:
            emitTo(topic, FeedFailed{failure});
            rejoinLater(topic, ch);
            break;
        case SubscribeStatus::TimedOut:
            emitTo(topic, FeedFailed{failure});
            break;
        }
    });
}

// Handles the server's word on database changes. A confirmation resets the back-off and tells the
// watches with tables; a failure goes to every listening watch, with the whole message as its
// error, and plans a rejoin.
void SupabaseRealtimeFeed::onSystem(const std::shared_ptr<Topic> &topic, RealtimeChannel *channel,
                                    const QJsonObject &message) {
    if (topic->channel != channel) {
        return;
    }
    const std::optional<bool> status = postgresSubscriptionStatus(message);
    if (!status) {
        return;
    }
    if (*status) {
        topic->attempts = 0;
        topic->ready = true;
        emitTo(topic, FeedReady{}, [](const Watch &w) { return !w.tables.isEmpty(); });
    } else {
        emitTo(topic, FeedFailed{message.toVariantMap()});
        rejoinLater(topic, channel);
    }
}

// Does nothing if nobody listens, the channel was already replaced or a rejoin is pending, so
// several failures of one channel cause one rejoin.
void SupabaseRealtimeFeed::rejoinLater(const std::shared_ptr<Topic> &topic, RealtimeChannel *channel) {
    if (!topic->anyListening() || topic->channel != channel || topic->rejoinTimer) {
        return;
    }
    // The index stops at the last entry: attempts 0, 1, 2, 3 and 4 wait 1, 2, 5, 15 and 30
    // seconds, and attempt 5 waits 30 again.
    const auto delay = kBackoff[std::min<int>(topic->attempts, int(std::size(kBackoff)) - 1)];
    ++topic->attempts;
    leave(topic, channel);
    std::weak_ptr<Topic> weak = topic;
    std::weak_ptr<bool> alive = _alive;
    topic->rejoinTimer = _timers->oneShot(delay, [this, weak, alive] {
        auto topic = weak.lock();
        if (!topic || !alive.lock()) {
            return;
        }
        // The slot is emptied before joining; otherwise listen() would still see a pending rejoin
        // and rejoinLater() would refuse to plan the next one.
        auto fired = std::move(topic->rejoinTimer);
        if (topic->anyListening() && !topic->channel) {
            join(topic);
        }
    });
}

// Takes the topic by value because the coroutine can outlive the caller's reference. The channel
// is cleared before the first suspension, so callers that do not await the task can rely on it at
// once.
QCoro::Task<void> SupabaseRealtimeFeed::leave(std::shared_ptr<Topic> topic, RealtimeChannel *channel) {
    if (topic->channel == channel) {
        topic->channel = nullptr;
        topic->ready = false;
    }
    co_await _client.removeChannel(channel);
}

// Removes the watch and, if it was the last, the topic as well. While others remain, the channel
// keeps its wider set of tables and names until the next join.
QCoro::Task<void> SupabaseRealtimeFeed::cancel(std::shared_ptr<Watch> watch) {
    watch->listening = false;
    auto it = _topics.find(watch->topic);
    if (it == _topics.end()) {
        co_return;
    }
    std::shared_ptr<Topic> topic = it.value();
    topic->members.removeAll(watch);
    if (!topic->members.isEmpty()) {
        co_return;  // other watches still use the channel
    }
    topic->rejoinTimer.reset();
    // Erased before the await, so a listen() on the same name in the meantime starts a fresh topic
    // instead of reviving this one.
    _topics.erase(it);
    _tracked.remove(watch->topic);
    if (RealtimeChannel *ch = topic->channel) {
        co_await leave(topic, ch);
    }
}

// Returns null both for an unknown topic and for one waiting to rejoin, so sends during the
// back-off report false.
RealtimeChannel *SupabaseRealtimeFeed::channelFor(const QString &topic) const {
    const auto t = _topics.value(topic);
    return t ? t->channel : nullptr;
}

QCoro::Task<bool> SupabaseRealtimeFeed::broadcast(QString topic, QString event, QJsonObject payload) {
    RealtimeChannel *ch = channelFor(topic);
    if (!ch) {
        co_return false;
    }
    // Exceptions from the send become false, so callers have one failure result to handle.
    try {
        const PushResult r = co_await ch->sendBroadcast(event, payload);
        co_return r.ok();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> SupabaseRealtimeFeed::track(QString topic, QJsonObject payload) {
    RealtimeChannel *ch = channelFor(topic);
    if (!ch) {
        co_return false;
    }
    // Stored before sending, so even if this send fails the payload is sent again after the next
    // join.
    _tracked.insert(topic, payload);
    try {
        const PushResult r = co_await ch->track(payload);
        co_return r.ok();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> SupabaseRealtimeFeed::untrack(QString topic) {
    // Forgotten even when there is no channel; otherwise a pending rejoin would announce the
    // presence again.
    _tracked.remove(topic);
    RealtimeChannel *ch = channelFor(topic);
    if (!ch) {
        co_return false;
    }
    try {
        const PushResult r = co_await ch->untrack();
        co_return r.ok();
    } catch (...) {
        co_return false;
    }
}

const Provider<std::shared_ptr<RealtimeFeed>> realtimeFeedProvider(
    QStringLiteral("realtimeFeedProvider"),
    [](Ref &ref) -> std::shared_ptr<RealtimeFeed> {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        // The null factory makes the feed use the system timers.
        return std::make_shared<SupabaseRealtimeFeed>(client->realtime(), nullptr);
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
