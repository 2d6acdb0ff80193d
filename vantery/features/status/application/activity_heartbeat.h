#pragma once

// Reports the user's activity to the backend at most once a minute: in-app activity
// (pointer, keys, the app coming into view) names the current organisation; activity
// elsewhere on the computer, measured by the system idle time, names none.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <chrono>
#include <functional>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class ActivityHeartbeat {
public:
    static constexpr std::chrono::seconds kInterval{60};
    using Send = std::function<QCoro::Task<void>(bool inApp)>;

    ActivityHeartbeat(Send send, NowFn now) : _send(std::move(send)), _now(std::move(now)) {}

    // Sends when due: nothing of any kind within 60 s, except that in-app activity goes out
    // when no in-app heartbeat was sent within 60 s.
    void activity(bool inApp = true);

private:
    static QCoro::Task<void> run(Send send, bool inApp);
    static bool due(const std::optional<qint64> &atMs, qint64 nowMs);

    Send _send;
    NowFn _now;
    // As milliseconds since the epoch: this runs for every pointer move over the app, and each
    // local time compared costs a look at the system's time zone file.
    std::optional<qint64> _lastSentMs;
    std::optional<qint64> _lastSentInAppMs;
};

// The system idle time, or none when it cannot be read now.
using IdleReader = std::function<std::optional<std::chrono::milliseconds>()>;

class SystemActivityPoll {
public:
    static constexpr std::chrono::seconds kPeriod{60};
    static constexpr std::chrono::milliseconds kActiveWithin{70'000};
    SystemActivityPoll(IdleReader idle, std::function<void()> onActive)
        : _idle(std::move(idle)), _onActive(std::move(onActive)) {}
    void check();

private:
    IdleReader _idle;
    std::function<void()> _onActive;
};

// The idle reader of this machine, or none where the system idle time cannot be read.
extern const Provider<std::optional<IdleReader>> systemIdleProvider;
// Kept alive by the root view; rebuilt whenever the signed-in user changes.
extern const Provider<bool> activityHeartbeatProvider;

}  // namespace vantery
