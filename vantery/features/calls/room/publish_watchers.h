#pragma once

// What keeps a published video honest: the size the encoder really sends (for the simulcast
// hint) and, for a screen share, whether any frame leaves at all.

#include <QtCore/QJsonArray>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/transport/participant_state.h"

namespace vantery::calls {

// The full size a track is sent at, read from statistics: the least scaled layer that is active
// and not held back by bandwidth, times its factor; else the source's size, turned like the sent
// layers. None when the reports do not tell.
std::optional<std::pair<int, int>> sentSizeOf(const QJsonArray &reports, const QString &trackId, const SimulcastInfo &hint);

// Whether frames leave for a track: true when a matching counter is above 0, false when matching
// reports show only zeros, none without a matching report.
std::optional<bool> framesFlowing(const QJsonArray &reports, const QString &trackId, const std::optional<QString> &mid);

// Polls a screen share's statistics every second until frames flow; after `limit` of polls
// that saw none, reports the stall once. Polls only while `mayCheck` says so.
class ScreenShareWatchdog {
public:
    struct Hooks {
        std::function<QCoro::Task<QJsonArray>()> stats;
        std::function<std::optional<QString>()> mid;
        std::function<bool()> mayCheck;   // connected and not reconnecting
        std::function<bool()> stillOn;    // the room not left and the share published
        std::function<void()> onStalled;
    };
    ScreenShareWatchdog(std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds limit, std::chrono::milliseconds interval,
                        Hooks hooks);
    ~ScreenShareWatchdog();
    // The share's captured track changed (none: nothing to watch).
    void follow(rtc::MediaTrackPtr track);
    void dispose();
    bool disposed() const;

private:
    struct State;
    static QCoro::Task<void> poll(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

}  // namespace vantery::calls
