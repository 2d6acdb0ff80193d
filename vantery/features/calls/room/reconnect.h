#pragma once

// When a room gives its SFU session up, and how long it waits between tries: a randomised
// exponential backoff with a time budget, and the trigger that turns connection states, session
// failures and the app's stays in the background into reasons to reconnect. Both read time from
// a function so that tests can drive it.

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vantery::calls {

using Micros = std::chrono::microseconds;
using ElapsedFn = std::function<Micros()>;

enum class ReconnectReason {
    peerConnectionFailed,
    sessionGone,
    disconnectedTooLong,
    connectTimeout,
    resumedFromBackground,
    manual,
    networkChanged
};
QString reconnectReasonName(ReconnectReason r);  // "peerConnectionFailed"
QString reconnectReasonText(ReconnectReason r);  // "ReconnectReason.peerConnectionFailed"

struct BackoffOptions {
    Micros initial;
    Micros max;
    double factor = 2.0;
    std::optional<int> maxAttempts;
    Micros maxElapsed;
    bool operator==(const BackoffOptions &) const = default;
    // "BackoffOptions(initial: 0:00:00.500000, max: 0:00:10.000000, x2.0, maxAttempts: null, maxElapsed: …)"
    QString text() const;
    // Reconnecting a room: 0.5 s up to 10 s, no attempt limit, 120 s in all.
    static BackoffOptions reconnect();
    // Pulling a remote track again: 250 ms up to 4 s, 8 attempts, 60 s in all.
    static BackoffOptions trackRetry();
};

// "0:00:00.500000"
QString durationText(Micros d);

class Backoff {
public:
    // `random` gives a uniform value in [0, 1); by default an unseeded generator.
    explicit Backoff(BackoffOptions options, ElapsedFn clock = {}, std::function<double()> random = {});

    // The next delay, or none once the attempts or the time budget are spent.
    std::optional<Micros> nextDelay();
    Micros ceilingFor(int attempt) const;
    void reset();
    int attempt() const { return _attempt; }
    const BackoffOptions &options() const { return _options; }

private:
    BackoffOptions _options;
    ElapsedFn _clock;
    std::function<double()> _random;
    int _attempt = 0;
    std::optional<Micros> _startedAt;
};

enum class PeerState { fresh, connecting, connected, disconnected, failed, closed };

struct ReconnectTriggerOptions {
    Micros disconnectedLimit{5'000'000};
    Micros connectingLimit{15'000'000};
    Micros networkChangeWindow{10'000'000};
    Micros backgroundLimit{30'000'000};
    bool operator==(const ReconnectTriggerOptions &) const = default;
};

// Latches the first reason it finds; after that every input gives none until reset().
class ReconnectTrigger {
public:
    explicit ReconnectTrigger(ReconnectTriggerOptions options = {}) : _options(options) {}

    std::optional<ReconnectReason> peerConnectionStateChanged(PeerState state, Micros now);
    std::optional<ReconnectReason> sessionGone();
    void appPaused(Micros now);
    std::optional<ReconnectReason> appResumed(Micros now);
    // The network came back: a disconnect seen within the window of it is the change's doing.
    std::optional<ReconnectReason> networkChanged(Micros now);
    std::optional<ReconnectReason> check(Micros now);
    std::optional<Micros> nextCheckAt() const;
    void reset();
    std::optional<ReconnectReason> latched() const { return _latched; }

private:
    std::optional<ReconnectReason> latch(ReconnectReason r);
    ReconnectTriggerOptions _options;
    std::optional<PeerState> _last;
    std::optional<Micros> _disconnectedSince;
    std::optional<Micros> _connectingSince;
    std::optional<Micros> _pausedAt;
    std::optional<Micros> _networkChangedAt;
    std::optional<ReconnectReason> _latched;
};

}  // namespace vantery::calls
