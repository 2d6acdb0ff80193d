/*
 * Turns audio statistics into a steady picture of who speaks. A monitor poll fetches levels per
 * participant, hands them with the elapsed time to the detector and publishes the resulting
 * snapshot. Inside the detector a sample smooths the levels and updates the speaking flags, then
 * settles the speaker order, then the dominant speaker; each step reads what the one before it
 * wrote. Much of this state lives on between samples, so a result depends on history. The
 * monitor's start and stop may alternate, while dispose is final.
 */
#include "vantery/features/calls/media/active_speakers.h"

#include <cmath>

namespace vantery::calls {

// Ids go in unescaped and levels are left out, so two unequal snapshots can give the same text.
QString ActiveSpeakerSnapshot::text() const {
    return QStringLiteral("ActiveSpeakerSnapshot(speakers: [") + speakers.join(QStringLiteral(", ")) + QStringLiteral("], dominant: ") +
           dominant.value_or(QStringLiteral("null")) + QStringLiteral(", localSpeakingWhileMuted: ") +
           (localSpeakingWhileMuted ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

namespace {
double sanitizeLevel(std::optional<double> v) {
    // NaN has to stop here: once mixed into a smoothed level it would stay there for good.
    if (!v || !std::isfinite(*v)) return 0;
    return std::clamp(*v, 0.0, 1.0);
}
}  // namespace

ActiveSpeakerSnapshot ActiveSpeakerDetector::addSample(const QHash<QString, double> &levels, Micros now) {
    const Micros interval = _lastSample ? now - *_lastSample : _options.pollInterval;
    _lastSample = now;
    // The weight follows the real gap, so a late poll catches up: with 300 ms smoothing, 250 ms
    // gives 1 - e^-0.83, about 0.57, and 500 ms about 0.81. A clock that steps back gives 0 and
    // leaves levels unchanged.
    const double w = 1 - std::exp(-double(std::max<qint64>(interval.count(), 0)) / double(_options.smoothing.count()));
    // A copy, because the loop below appends to _order. Known ids absent from this sample stay in
    // it and count as silent, so their levels decay.
    QList<QString> ids = _order;
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (!_participants.contains(it.key())) ids.append(it.key());
    // Levels of new ids in a stable order.
    std::stable_sort(ids.begin() + _order.size(), ids.end());
    for (const QString &id : ids) {
        if (!_participants.contains(id)) {
            _participants.insert(id, {});
            _order.append(id);
        }
        Participant &p = _participants[id];
        const auto found = levels.constFind(id);
        const double value = sanitizeLevel(found == levels.constEnd() ? std::nullopt : std::optional(*found));
        p.level += (value - p.level) * w;
        updateSpeaking(id, p, now);
    }
    // Runs backwards because removeAt shifts later entries. An absent id is kept until its level
    // has decayed, so a short gap in the reports does not lose its history.
    for (qsizetype i = _order.size() - 1; i >= 0; --i) {
        const QString id = _order[i];
        const Participant &p = _participants[id];
        if (!p.speaking && !p.loudSince && p.level < 0.0001 && !levels.contains(id)) {
            _participants.remove(id);
            _order.removeAt(i);
        }
    }
    orderSpeakers();
    updateDominant(now);
    ActiveSpeakerSnapshot s;
    s.speakers = _speakers;
    s.dominant = _dominant;
    // The contains check must come first: operator[] would insert a missing id and leave
    // _participants out of step with _order.
    s.localSpeakingWhileMuted = _localMuted && _participants.contains(_localId) && _participants[_localId].speaking;
    for (const QString &id : _order) s.levels.insert(id, _participants[id].level);
    return s;
}

// Between the two thresholds, at 0.03 for example, a speaker goes on speaking and a silent
// participant stays silent. A hold must be unbroken, as one sample back across its threshold
// clears the timer. With 250 ms polls and the default holds, speech starts at the second loud
// sample (250 ms) and ends at the fifth quiet one (1000 ms).
void ActiveSpeakerDetector::updateSpeaking(const QString &id, Participant &p, Micros now) {
    const Micros hold = id == _localId && _localMuted ? _options.mutedStartHold : _options.startHold;
    if (p.speaking) {
        if (p.level >= _options.stopThreshold) {
            p.quietSince.reset();
        } else {
            if (!p.quietSince) p.quietSince = now;
            if (now - *p.quietSince >= _options.stopHold) {
                p.speaking = false;
                p.loudSince.reset();
                p.quietSince.reset();
            }
        }
    } else if (p.level >= _options.startThreshold) {
        if (!p.loudSince) p.loudSince = now;
        if (now - *p.loudSince >= hold) {
            p.speaking = true;
            p.loudSince.reset();
            p.quietSince.reset();
        }
    } else {
        p.loudSince.reset();
    }
}

// A muted local user is kept out of the speakers here, while the speaking flag itself stays set
// for localSpeakingWhileMuted.
bool ActiveSpeakerDetector::audible(const QString &id) const {
    const auto it = _participants.constFind(id);
    return it != _participants.constEnd() && it->speaking && !(id == _localId && _localMuted);
}

void ActiveSpeakerDetector::orderSpeakers() {
    // Earlier speakers keep their places, and only newcomers are sorted, loudest first with the id
    // breaking ties.
    QList<QString> next;
    for (const QString &id : _speakers)
        if (audible(id)) next.append(id);
    QList<QString> added;
    for (const QString &id : _order)
        if (audible(id) && !next.contains(id)) added.append(id);
    std::sort(added.begin(), added.end(), [&](const QString &a, const QString &b) {
        const double la = _participants[a].level, lb = _participants[b].level;
        if (la != lb) return la > lb;
        return a < b;
    });
    next.append(added);
    // Neighbours swap only when the later one is louder by more than the margin. That relation is
    // not transitive, so std::sort cannot take it: with margin 0.02, levels 0.10, 0.115 and 0.13
    // stay put although the last beats the first by 0.03.
    for (qsizetype pass = 0; pass < next.size(); ++pass) {
        bool swapped = false;
        for (qsizetype i = 0; i + 1 < next.size(); ++i) {
            if (_participants[next[i + 1]].level > _participants[next[i]].level + _options.reorderMargin) {
                next.swapItemsAt(i, i + 1);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    _speakers = next;
}

void ActiveSpeakerDetector::updateDominant(Micros now) {
    std::optional<QString> candidate;
    for (const QString &id : _speakers)
        if (id != _localId) {
            candidate = id;
            break;
        }
    // With no remote speaker the last dominant one stays, so a pause in the talk does not clear
    // it.
    if (!candidate || candidate == _dominant) {
        _pending.reset();
        return;
    }
    if (!_dominant) {
        _dominant = candidate;
        _pending.reset();
        return;
    }
    // A new challenger restarts the clock: if B leads for 1 s and then C takes over, C still has
    // the full 1.5 s to wait.
    if (_pending != candidate) {
        _pending = candidate;
        _pendingSince = now;
    }
    if (now - _pendingSince >= _options.dominantHold) {
        _dominant = candidate;
        _pending.reset();
    }
}

// A real change drops the speech state but keeps the level, so someone who mutes while talking
// must stay loud for the muted hold before the flag rises. Repeating the same value must not
// restart that hold.
void ActiveSpeakerDetector::setLocalMuted(bool muted) {
    if (muted == _localMuted) return;
    _localMuted = muted;
    if (_participants.contains(_localId)) {
        Participant &p = _participants[_localId];
        p.speaking = false;
        p.loudSince.reset();
        p.quietSince.reset();
    }
}

// Dominance ends at once, without a hold. An id found in later levels comes back as a new
// participant.
void ActiveSpeakerDetector::removeParticipant(const QString &id) {
    _participants.remove(id);
    _order.removeAll(id);
    _speakers.removeAll(id);
    if (_dominant == id) _dominant.reset();
    if (_pending == id) _pending.reset();
}

void ActiveSpeakerDetector::reset() {
    _participants.clear();
    _order.clear();
    _lastSample.reset();
    _speakers.clear();
    _dominant.reset();
    _pending.reset();
}

// ---- level source

std::optional<double> StatsAudioLevelSource::levelOf(const QJsonObject &r) {
    const QString id = r.value(QStringLiteral("id")).toString();
    auto finite = [](const QJsonValue &v) -> std::optional<double> {
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
        return v.toDouble();
    };
    const auto energy = finite(r.value(QStringLiteral("totalAudioEnergy")));
    const auto duration = finite(r.value(QStringLiteral("totalSamplesDuration")));
    std::optional<Energy> previous;
    // Counters are stored even when audioLevel is present, so a later report without it has a base
    // to compare with.
    if (energy && duration) {
        if (_energy.contains(id)) previous = _energy.value(id);
        _energy.insert(id, {*duration, *energy});
    }
    if (const auto level = finite(r.value(QStringLiteral("audioLevel")))) return std::clamp(*level, 0.0, 1.0);
    if (!energy || !duration || !previous) return std::nullopt;
    const double dd = *duration - previous->duration, de = *energy - previous->energy;
    // Energy grows by the squared level times seconds, so 0.0025 more over 0.25 s gives the root
    // of 0.01, a level of 0.1. Without new samples, or with a counter that fell, the level is 0.
    if (dd > 0 && de >= 0) return std::clamp(std::sqrt(de / dd), 0.0, 1.0);
    return 0.0;
}

// await-safe: its owner (the room's level source) is held by the monitor's poll, one at a time, while it awaits this
QCoro::Task<QHash<QString, double>> StatsAudioLevelSource::getAudioLevels() {
    QCoro::Task<QJsonArray> fetching = _stats();
    const QJsonArray reports = co_await std::move(fetching);
    QHash<QString, double> levels;
    QSet<QString> seen;
    auto keep = [&](const QString &participant, double level) {
        if (!levels.contains(participant) || level > levels.value(participant)) levels.insert(participant, level);
    };
    const std::optional<QString> mic = _micTrackId ? _micTrackId() : std::nullopt;
    for (const QJsonValue &v : reports) {
        const QJsonObject r = v.toObject();
        const QString kind = r.contains(QStringLiteral("kind")) ? r.value(QStringLiteral("kind")).toString()
                                                                : r.value(QStringLiteral("mediaType")).toString();
        if (kind != QLatin1String("audio")) continue;
        const QString type = r.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("inbound-rtp")) {
            // Marked before the level check: a first report without audioLevel yields no level
            // yet, but its counters must survive the pruning below.
            seen.insert(r.value(QStringLiteral("id")).toString());
            const auto level = levelOf(r);
            if (!level) continue;
            InboundAudioStream stream;
            if (r.value(QStringLiteral("trackIdentifier")).isString()) stream.track = r.value(QStringLiteral("trackIdentifier")).toString();
            if (r.value(QStringLiteral("mid")).isString()) stream.mid = r.value(QStringLiteral("mid")).toString();
            const std::optional<QString> participant = _resolve ? _resolve(stream) : std::nullopt;
            if (participant) keep(*participant, *level);
        } else if (type == QLatin1String("media-source")) {
            seen.insert(r.value(QStringLiteral("id")).toString());
            const auto level = levelOf(r);
            if (!level) continue;
            // With no known microphone track, every audio media source counts as local and the
            // loudest wins.
            if (mic && r.value(QStringLiteral("trackIdentifier")).toString() != *mic) continue;
            keep(_localId, *level);
        }
    }
    for (auto it = _energy.begin(); it != _energy.end();) {
        if (!seen.contains(it.key())) it = _energy.erase(it);
        else ++it;
    }
    co_return levels;
}

// ---- monitor

ActiveSpeakerMonitor::ActiveSpeakerMonitor(ElapsedFn elapsed, QString localId, std::shared_ptr<AudioLevelSource> source,
                                           std::shared_ptr<TimerFactory> timers, ActiveSpeakerOptions options)
    : _elapsed(std::move(elapsed)), _source(std::move(source)), _timers(std::move(timers)), _options(options),
      _detector(std::move(localId), options) {}

void ActiveSpeakerMonitor::start() {
    if (_timer || _disposed) return;
    // This object owns the timer, so a shared_ptr in the callback would form a cycle and keep both
    // alive.
    std::weak_ptr<ActiveSpeakerMonitor> weak = weak_from_this();
    _timer = _timers->periodic(std::chrono::duration_cast<std::chrono::milliseconds>(_options.pollInterval), [weak] {
        if (auto self = weak.lock()) self->pollNow();
    });
}

void ActiveSpeakerMonitor::stop() {
    _timer.reset();
    _detector.reset();
    if (!_disposed) publish(ActiveSpeakerSnapshot{});
}

QCoro::Task<void> ActiveSpeakerMonitor::pollNow() {
    // Ticks during a slow fetch are dropped, not queued. Each exit below must clear _polling, or
    // no later poll would run.
    if (_polling || _disposed) co_return;
    // Keeps the monitor alive across the wait. It must be owned by a shared_ptr, or this call
    // throws.
    auto keep = shared_from_this();
    _polling = true;
    QHash<QString, double> levels;
    try {
        QCoro::Task<QHash<QString, double>> fetching = _source->getAudioLevels();
        levels = co_await std::move(fetching);
    } catch (...) {
        _polling = false;
        co_return;
    }
    // dispose may have run during the wait.
    if (_disposed) {
        _polling = false;
        co_return;
    }
    try {
        publish(_detector.addSample(levels, _elapsed()));
    } catch (...) {
        _polling = false;
        throw;
    }
    _polling = false;
}

void ActiveSpeakerMonitor::publish(const ActiveSpeakerSnapshot &s) {
    if (activeSpeakers.isClosed()) return;
    activeSpeakers.set(s.speakers);
    dominantSpeaker.set(s.dominant);
    localSpeakingWhileMuted.set(s.localSpeakingWhileMuted);
    snapshot.set(s);
}

void ActiveSpeakerMonitor::dispose() {
    if (_disposed) return;
    _timer.reset();
    _disposed = true;
    activeSpeakers.close();
    dominantSpeaker.close();
    localSpeakingWhileMuted.close();
    snapshot.close();
}

}  // namespace vantery::calls
