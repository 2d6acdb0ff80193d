/*
 * Decides when a connection has to be replaced and how long to wait before the next try. The
 * trigger is fed peer states, pauses, resumes and network returns with the time they happened, and
 * checks its limits against the marks it keeps. It sets no timer itself: the owner calls check()
 * at the time nextCheckAt() gives. The backoff is independent of it and draws a random delay below
 * a growing ceiling until its attempts or its time run out. Both start over with reset().
 */
#include "vantery/features/calls/room/reconnect.h"

#include <QtCore/QRandomGenerator>

#include <cmath>

namespace vantery::calls {

QString reconnectReasonName(ReconnectReason r) {
    switch (r) {
    case ReconnectReason::peerConnectionFailed: return QStringLiteral("peerConnectionFailed");
    case ReconnectReason::sessionGone: return QStringLiteral("sessionGone");
    case ReconnectReason::disconnectedTooLong: return QStringLiteral("disconnectedTooLong");
    case ReconnectReason::connectTimeout: return QStringLiteral("connectTimeout");
    case ReconnectReason::resumedFromBackground: return QStringLiteral("resumedFromBackground");
    case ReconnectReason::manual: return QStringLiteral("manual");
    case ReconnectReason::networkChanged: return QStringLiteral("networkChanged");
    }
    return {};
}

QString reconnectReasonText(ReconnectReason r) { return QStringLiteral("ReconnectReason.") + reconnectReasonName(r); }

// Hours are not padded and the fraction has six digits: 3,725,500,000 microseconds give
// "1:02:05.500000".
QString durationText(Micros d) {
    const qint64 us = d.count();
    const qint64 totalSeconds = us / 1'000'000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(totalSeconds / 3600)
        .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'))
        .arg(us % 1'000'000, 6, 10, QLatin1Char('0'));
}

QString BackoffOptions::text() const {
    return QStringLiteral("BackoffOptions(initial: %1, max: %2, x%3, maxAttempts: %4, maxElapsed: %5)")
        .arg(durationText(initial), durationText(max), QString::number(factor, 'f', 1),
             maxAttempts ? QString::number(*maxAttempts) : QStringLiteral("null"), durationText(maxElapsed));
}

BackoffOptions BackoffOptions::reconnect() { return {Micros(500'000), Micros(10'000'000), 2.0, std::nullopt, Micros(120'000'000)}; }
BackoffOptions BackoffOptions::trackRetry() { return {Micros(250'000), Micros(4'000'000), 2.0, 8, Micros(60'000'000)}; }

Backoff::Backoff(BackoffOptions options, ElapsedFn clock, std::function<double()> random)
    : _options(options), _clock(std::move(clock)), _random(std::move(random)) {
    if (!_clock) {
        // The default clock counts from construction. Only differences are used, so its zero point
        // does not matter.
        const auto start = std::chrono::steady_clock::now();
        _clock = [start] { return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start); };
    }
    if (!_random) _random = [] { return QRandomGenerator::global()->generateDouble(); };
}

// With reconnect() the attempts from 0 give 0.5, 1, 2, 4, 8 and then 10 seconds, where the cap
// holds. A power too large for a double becomes infinite and also ends at the cap.
Micros Backoff::ceilingFor(int attempt) const {
    const double us = double(_options.initial.count()) * std::pow(_options.factor, double(attempt));
    const double capped = std::isfinite(us) ? std::min(us, double(_options.max.count())) : double(_options.max.count());
    return Micros(std::llround(capped));
}

std::optional<Micros> Backoff::nextDelay() {
    const Micros now = _clock();
    // The time budget starts with the first delay asked for, not with construction, and starts
    // anew after reset().
    if (!_startedAt) _startedAt = now;
    if (_options.maxAttempts && _attempt >= *_options.maxAttempts) return std::nullopt;
    if (now - *_startedAt >= _options.maxElapsed) return std::nullopt;
    const Micros ceiling = ceilingFor(_attempt);
    ++_attempt;
    double u = _random();
    // Written as a negation so that NaN is caught too. A value out of range gives no delay at all.
    if (!(u >= 0) || u >= 1) u = 0;
    // The whole range below the ceiling is used, which spreads clients that lost their connection
    // together: 0.5 under a ceiling of 4 s waits 2 s.
    return Micros(std::llround(u * double(ceiling.count())));
}

void Backoff::reset() {
    _attempt = 0;
    _startedAt.reset();
}

std::optional<ReconnectReason> ReconnectTrigger::latch(ReconnectReason r) {
    _latched = r;
    // With both marks gone, nothing is left to time until reset().
    _disconnectedSince.reset();
    _connectingSince.reset();
    return r;
}

std::optional<ReconnectReason> ReconnectTrigger::peerConnectionStateChanged(PeerState state, Micros now) {
    if (_latched) return std::nullopt;
    _last = state;
    switch (state) {
    case PeerState::connected:
        _disconnectedSince.reset();
        _connectingSince.reset();
        break;
    case PeerState::fresh:
    case PeerState::connecting:
        _disconnectedSince.reset();
        // Kept when already set: moving from fresh to connecting, or a repeated state, must not
        // extend the limit.
        if (!_connectingSince) _connectingSince = now;
        break;
    case PeerState::disconnected:
        _connectingSince.reset();
        if (!_disconnectedSince) _disconnectedSince = now;
        break;
    case PeerState::failed: return latch(ReconnectReason::peerConnectionFailed);
    case PeerState::closed:
        _disconnectedSince.reset();
        _connectingSince.reset();
        break;
    }
    return check(now);
}

std::optional<ReconnectReason> ReconnectTrigger::sessionGone() {
    if (_latched) return std::nullopt;
    return latch(ReconnectReason::sessionGone);
}

void ReconnectTrigger::appPaused(Micros now) {
    // A second pause without a resume keeps the earlier time, so the whole stay counts.
    if (!_pausedAt) _pausedAt = now;
}

std::optional<ReconnectReason> ReconnectTrigger::appResumed(Micros now) {
    // Taken even when a reason is latched, so an old pause is not measured at a later resume.
    const std::optional<Micros> paused = std::exchange(_pausedAt, std::nullopt);
    if (_latched) return std::nullopt;
    // After a short stay the other limits may still have passed while the app was paused.
    if (!paused || now - *paused < _options.backgroundLimit) return check(now);
    return latch(ReconnectReason::resumedFromBackground);
}

std::optional<ReconnectReason> ReconnectTrigger::networkChanged(Micros now) {
    if (_latched) return std::nullopt;
    _networkChangedAt = now;
    return check(now);
}

std::optional<ReconnectReason> ReconnectTrigger::check(Micros now) {
    if (_latched) return std::nullopt;
    // A session that broke around a network change will not come back on its own: waiting out the
    // disconnected limit only delays the new session.
    if (_disconnectedSince && _networkChangedAt && now - *_networkChangedAt < _options.networkChangeWindow) {
        return latch(ReconnectReason::networkChanged);
    }
    if (_disconnectedSince && now - *_disconnectedSince >= _options.disconnectedLimit) {
        return latch(ReconnectReason::disconnectedTooLong);
    }
    if (_connectingSince && now - *_connectingSince >= _options.connectingLimit) return latch(ReconnectReason::connectTimeout);
    return std::nullopt;
}

// The network window needs no time here, because check() already runs when the change or the
// disconnect comes in.
std::optional<Micros> ReconnectTrigger::nextCheckAt() const {
    if (_latched) return std::nullopt;
    std::optional<Micros> out;
    if (_disconnectedSince) out = *_disconnectedSince + _options.disconnectedLimit;
    if (_connectingSince) {
        const Micros c = *_connectingSince + _options.connectingLimit;
        if (!out || c < *out) out = c;
    }
    return out;
}

void ReconnectTrigger::reset() {
    // The pause mark is left alone, so a stay in the background that spans a reset is still
    // measured in full.
    _latched.reset();
    _last.reset();
    _disconnectedSince.reset();
    _connectingSince.reset();
    _networkChangedAt.reset();
}

}  // namespace vantery::calls
