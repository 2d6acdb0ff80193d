#pragma once

// The two realtime channels of a signed-in user: "org:<id>" (the organisation's shared rows,
// a few broadcasts and presence) and "user:<id>" (the user's own rows and personal
// broadcasts). Every feature listens through orgEventsProvider / userEventsProvider; the
// channel stays joined while at least one listener is alive.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"

namespace vantery {

class PresenceBudget;
class TimerFactory;

QString orgTopic(const QString &orgId);    // "org:" + id
QString userTopic(const QString &userId);  // "user:" + id

// "initiative", "initiative_prefix", "status", "project", "agent_sessions".
QStringList orgBroadcastEvents();
// "membership_ended", "work_inbox", "work_assigned", "status", "two_factor_changed", "badge".
QStringList userBroadcastEvents();

// The fifteen row subscriptions of the organisation channel, in join order. The user's own
// read states are filtered by user id, everything else by organisation id.
QList<TableWatch> orgWatches(const QString &orgId, const QString &userId);
// The three row subscriptions of the user channel.
QList<TableWatch> userWatches(const QString &userId);

// A "membership_ended" broadcast with a non-empty text "org_id" becomes an update of the
// user's org_members row to "deactivated", so listeners handle both alike; none keeps the
// event as it is.
std::optional<FeedEvent> membershipEndedChange(const FeedEvent &event, const QString &userId);

// The user's own presence as it is published on organisation channels.
struct OwnPresence {
    QString status = QStringLiteral("online");  // "online" or "away"
    bool inCall = false;
    bool operator==(const OwnPresence &) const = default;
};
// {"user_id", "status"} plus "in_call": true only while in a call (never false).
QJsonObject presencePayload(const QString &userId, const OwnPresence &presence);

// Holds the user's own presence. The presence state of the organisation feature sets it;
// each change is published on every joined organisation channel, within the presence budget.
class OwnPresenceController final : public Controller<OwnPresence> {
    Q_OBJECT
public:
    void set(OwnPresence presence) {
        if (presence != state()) {
            setState(std::move(presence));
        }
    }
};
extern const Provider<std::shared_ptr<OwnPresenceController>> ownPresenceProvider;

// Opens the organisation channel with presence on, tracking `presence` on join.
std::unique_ptr<FeedStream> watchOrgChannel(RealtimeFeed &feed, const QString &orgId, const QString &userId,
                                            const OwnPresence &presence);
// Opens the user channel (presence off); events pass through membershipEndedChange.
std::unique_ptr<FeedStream> watchUserChannel(RealtimeFeed &feed, const QString &userId);

// A broadcast stream of one channel's events for any number of listeners: the first listener
// opens the channel, the last one gone leaves it, a later listener opens it again. Channel
// failures reach every listener as FeedFailed events; reconnecting is the feed's business.
class ChannelEvents final : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const FeedEvent &)>;
    // `open` is null for a stream that never opens anything (nobody signed in).
    explicit ChannelEvents(std::function<std::unique_ptr<FeedStream>()> open);
    ~ChannelEvents() override;

    // Listens until the subscription is closed or destroyed.
    ProviderSubscription listen(Listener onEvent);
    // Whether the channel is joined on behalf of listeners.
    bool isOpen() const { return static_cast<bool>(_stream); }
    int listenerCount() const { return int(_listeners.size()); }
    // Leaves the channel and drops every listener; later listens open nothing.
    void close();
    bool isClosed() const { return _closed; }

private:
    void unlisten(quint64 id);
    void leave();
    void deliver(const FeedEvent &event);

    std::function<std::unique_ptr<FeedStream>()> _open;
    std::unique_ptr<FeedStream> _stream;
    std::vector<std::unique_ptr<FeedStream>> _retired;  // left while delivering
    int _delivering = 0;
    std::map<quint64, std::shared_ptr<Listener>> _listeners;
    quint64 _nextId = 1;
    bool _closed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// One listener of `events` as a single-listener stream (what the sync engine takes as its
// feeds): listening adds the listener, cancelling or destroying the stream removes it.
std::unique_ptr<FeedStream> channelFeed(std::shared_ptr<ChannelEvents> events);

// Timers of the presence budget; tests replace them.
extern const Provider<std::shared_ptr<TimerFactory>> orgChannelTimersProvider;

// Events of the organisation channel of an organisation id. Without a signed-in user the
// stream is closed and opens nothing. Each instance owns one presence budget (a join counts
// as a send; changes of the own presence are published at most 4 times in 30 s).
extern const ProviderFamily<std::shared_ptr<ChannelEvents>, QString> orgEventsProvider;
// Events of the user channel of a user id.
extern const ProviderFamily<std::shared_ptr<ChannelEvents>, QString> userEventsProvider;

}  // namespace vantery
