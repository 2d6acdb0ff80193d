#pragma once

#include "vantery/core/realtime/realtime_feed.h"

#include <QtCore/QHash>

#include <chrono>
#include <memory>

namespace vantery {

class RealtimeChannel;
class RealtimeClient;
class TimerFactory;

// The feed over the backend client's realtime socket. Watches of the same topic share one
// reference-counted channel joined with the union of their tables, broadcast names and
// presence (two joins of one topic on one socket would make the server drop the first);
// the last cancel leaves it. Back-off and rejoin are per topic.
class SupabaseRealtimeFeed final : public RealtimeFeed {
public:
    SupabaseRealtimeFeed(RealtimeClient &client, std::shared_ptr<TimerFactory> timers);
    ~SupabaseRealtimeFeed() override;

    std::unique_ptr<FeedStream> watch(QString topic, QList<TableWatch> tables, QStringList broadcastEvents,
                                      bool presence = false,
                                      std::optional<QJsonObject> presenceTrack = std::nullopt) override;
    QCoro::Task<bool> broadcast(QString topic, QString event, QJsonObject payload) override;
    QCoro::Task<bool> track(QString topic, QJsonObject payload) override;
    QCoro::Task<bool> untrack(QString topic) override;

    static constexpr std::chrono::seconds kBackoff[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                        std::chrono::seconds(5), std::chrono::seconds(15),
                                                        std::chrono::seconds(30)};

    struct Watch;
    struct Topic;

private:
    class Stream;
    void listen(const std::shared_ptr<Watch> &watch);
    QCoro::Task<void> cancel(std::shared_ptr<Watch> watch);
    void join(const std::shared_ptr<Topic> &topic);
    void rejoinLater(const std::shared_ptr<Topic> &topic, RealtimeChannel *channel);
    QCoro::Task<void> leave(std::shared_ptr<Topic> topic, RealtimeChannel *channel);
    void onSystem(const std::shared_ptr<Topic> &topic, RealtimeChannel *channel, const QJsonObject &message);
    void emitTo(const std::shared_ptr<Topic> &topic, const FeedEvent &event,
                const std::function<bool(const Watch &)> &wants = nullptr);
    RealtimeChannel *channelFor(const QString &topic) const;

    RealtimeClient &_client;
    std::shared_ptr<TimerFactory> _timers;
    QHash<QString, std::shared_ptr<Topic>> _topics;
    QHash<QString, QJsonObject> _tracked;
    std::shared_ptr<bool> _alive;
};

// Whether a system message of a channel confirms (true) or fails (false) its database
// changes, or says nothing about them (none).
std::optional<bool> postgresSubscriptionStatus(const QJsonValue &message);

}  // namespace vantery
