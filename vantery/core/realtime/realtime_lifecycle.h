#pragma once

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/app_lifecycle.h"

#include <QtCore/QObject>
#include <QCoroTask>

#include <deque>
#include <memory>

namespace vantery {

class RealtimeClient;
class SupabaseClient;

// What the lifecycle needs of the realtime socket.
class RealtimeConnection {
public:
    virtual ~RealtimeConnection() = default;
    virtual QCoro::Task<void> connect() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Sends the join of every joined channel again.
    virtual void rejoin() = 0;
    // Connecting or open.
    virtual bool isUp() const = 0;
    virtual bool hasChannels() const = 0;
};

class SupabaseRealtimeConnection final : public RealtimeConnection {
public:
    explicit SupabaseRealtimeConnection(RealtimeClient &client) : _client(client) {}
    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    void rejoin() override;
    bool isUp() const override;
    bool hasChannels() const override;

private:
    RealtimeClient &_client;
};

// Keeps the socket up in the foreground, and in the background only while held. Connects
// and disconnects run strictly one after another; a step that a later request overtook
// does nothing.
class RealtimeLifecycle : public QObject {
    Q_OBJECT
public:
    RealtimeLifecycle(std::shared_ptr<RealtimeConnection> connection, bool background, QObject *parent = nullptr);
    ~RealtimeLifecycle() override;

    void setHeld(bool held);
    void onLifecycleChanged(AppLifecycleState state);

    bool background() const { return _background; }
    bool target() const { return _target; }
    // True while steps are queued or running.
    bool busy() const { return _running; }

private:
    void apply();
    QCoro::Task<void> run();
    QCoro::Task<void> process(bool wanted);

    std::shared_ptr<RealtimeConnection> _connection;
    bool _background;
    bool _held = false;
    bool _target = true;
    std::deque<bool> _queue;
    bool _running = false;
    friend RealtimeLifecycle *followAppLifecycle(ProviderContainer &, SupabaseClient &, AppLifecycleSource *);
    ProviderSubscription _holdsSubscription;
    std::function<void()> _stopListening;
};

// Makes the realtime socket follow the app lifecycle and the realtime holds, for the life
// of `client` (which owns the returned object).
RealtimeLifecycle *followAppLifecycle(ProviderContainer &container, SupabaseClient &client,
                                      AppLifecycleSource *source = nullptr);

}  // namespace vantery
