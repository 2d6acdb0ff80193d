#pragma once

// Keeps the display awake while any room wants it (live video in a call): one inhibitor for
// all rooms, over D-Bus.

#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/state_stream.h"

namespace vantery::calls {

class ScreenAwakeBackend {
public:
    virtual ~ScreenAwakeBackend() = default;
    // True when an inhibitor is held afterwards.
    virtual QCoro::Task<bool> setKeepAwake(bool keep) = 0;
};

// org.freedesktop.ScreenSaver.Inhibit on the session bus, else logind's "idle" inhibitor on
// the system bus. At most one is held.
class DBusScreenAwakeBackend final : public ScreenAwakeBackend {
public:
    DBusScreenAwakeBackend();
    ~DBusScreenAwakeBackend() override;
    QCoro::Task<bool> setKeepAwake(bool keep) override;

private:
    std::optional<uint> _cookie;
    int _logindFd = -1;
};

class ScreenAwake {
public:
    using ProximitySource = std::function<StateStream<bool> *()>;
    static ScreenAwake &instance();
    ScreenAwake(std::unique_ptr<ScreenAwakeBackend> backend, ProximitySource proximity);

    void update(const void *room, bool wanted);
    QFuture<void> leave(const void *room);
    bool wanted() const;
    bool applied() const { return _applied; }

private:
    void startListening();
    void stopListening();
    QCoro::Task<void> apply();

    std::unique_ptr<ScreenAwakeBackend> _backend;
    ProximitySource _proximitySource;
    QList<std::pair<const void *, bool>> _wishes;
    StateStream<bool> *_proximity = nullptr;
    Subscription _proximitySubscription;
    bool _applied = false;
    CoalescingRunner _runner;
};

}  // namespace vantery::calls
