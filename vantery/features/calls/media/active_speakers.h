/*
 * Forms a chain of three parts. An AudioLevelSource yields levels by participant id,
 * ActiveSpeakerDetector turns them into snapshots, and ActiveSpeakerMonitor polls the one, feeds
 * the other and publishes the outcome. The detector reads no clock itself and knows time only
 * through the value passed to addSample. Its state is changed by polls and also by the mute and
 * removal calls that the monitor forwards.
 */
#pragma once

// Who is speaking now, in which order, who dominates, and whether the local user speaks while
// muted: audio levels from statistics, smoothed, with start and stop holds.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QList>
#include <QtCore/QMap>

#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/call_stats_reader.h"

namespace vantery::calls {

struct ActiveSpeakerOptions {
    Micros pollInterval{250000};
    // Time constant of the level filter: after this long about 63% of a step is covered. It is a
    // divisor, so it must be above zero.
    Micros smoothing{300000};
    double startThreshold = 0.04;
    // Kept below startThreshold, so that a level wavering around one value does not switch speech
    // on and off.
    double stopThreshold = 0.02;
    Micros startHold{200000};
    Micros stopHold{800000};
    double reorderMargin = 0.02;
    Micros dominantHold{1500000};
    bool unusedFlag = false;
    Micros mutedStartHold{500000};
    bool operator==(const ActiveSpeakerOptions &) const = default;
};

// Equality includes levels, so snapshots with the same speakers still differ when a level moved.
// The dominant id is never the local one, and it may be missing from speakers once it falls
// silent.
struct ActiveSpeakerSnapshot {
    QList<QString> speakers;
    std::optional<QString> dominant;
    bool localSpeakingWhileMuted = false;
    QMap<QString, double> levels;
    bool operator==(const ActiveSpeakerSnapshot &) const = default;
    QString text() const;
};

class ActiveSpeakerDetector {
public:
    explicit ActiveSpeakerDetector(QString localId, ActiveSpeakerOptions options = {})
        : _options(options), _localId(std::move(localId)) {}

    ActiveSpeakerSnapshot addSample(const QHash<QString, double> &levels, Micros now);
    void setLocalMuted(bool muted);
    void removeParticipant(const QString &id);
    void reset();

private:
    struct Participant {
        double level = 0;
        bool speaking = false;
        // Set only while not speaking, and quietSince only while speaking, so at most one of the
        // two timers runs.
        std::optional<Micros> loudSince;
        std::optional<Micros> quietSince;
    };
    void updateSpeaking(const QString &id, Participant &p, Micros now);
    bool audible(const QString &id) const;
    void orderSpeakers();
    void updateDominant(Micros now);

    ActiveSpeakerOptions _options;
    QString _localId;
    QList<QString> _order;  // insertion order of participants
    // Holds the same ids as _order; add and remove in both together.
    QHash<QString, Participant> _participants;
    std::optional<Micros> _lastSample;
    bool _localMuted = false;
    // Kept between samples because the next ordering starts from it.
    QList<QString> _speakers;
    std::optional<QString> _dominant;
    std::optional<QString> _pending;
    // Has meaning only while _pending is set.
    Micros _pendingSince{0};
};

struct InboundAudioStream {
    std::optional<QString> track;
    std::optional<QString> mid;
    bool operator==(const InboundAudioStream &) const = default;
};

// An id left out of the result is taken as silent, and an exception makes the monitor skip that
// sample.
class AudioLevelSource {
public:
    virtual ~AudioLevelSource() = default;
    virtual QCoro::Task<QHash<QString, double>> getAudioLevels() = 0;
};

class StatsAudioLevelSource final : public AudioLevelSource {
public:
    using StatsFn = std::function<QCoro::Task<QJsonArray>()>;
    // micTrackId and resolve may be empty functions. Without resolve, or when it returns nullopt,
    // an inbound stream is credited to nobody.
    StatsAudioLevelSource(StatsFn stats, QString localId, std::function<std::optional<QString>()> micTrackId,
                          std::function<std::optional<QString>(const InboundAudioStream &)> resolve)
        : _stats(std::move(stats)), _localId(std::move(localId)), _micTrackId(std::move(micTrackId)), _resolve(std::move(resolve)) {}
    QCoro::Task<QHash<QString, double>> getAudioLevels() override;
    // The level of one report, remembering its energy counters.
    std::optional<double> levelOf(const QJsonObject &report);

private:
    struct Energy {
        double duration, energy;
    };
    StatsFn _stats;
    QString _localId;
    std::function<std::optional<QString>()> _micTrackId;
    std::function<std::optional<QString>(const InboundAudioStream &)> _resolve;
    // Last counters by report id; entries not seen in the newest fetch are erased.
    QHash<QString, Energy> _energy;
};

class ActiveSpeakerMonitor : public std::enable_shared_from_this<ActiveSpeakerMonitor> {
public:
    ActiveSpeakerMonitor(ElapsedFn elapsed, QString localId, std::shared_ptr<AudioLevelSource> source,
                         std::shared_ptr<TimerFactory> timers, ActiveSpeakerOptions options = {});
    void start();
    void stop();
    QCoro::Task<void> pollNow();
    void setLocalMuted(bool muted) { _detector.setLocalMuted(muted); }
    void removeParticipant(const QString &id) { _detector.removeParticipant(id); }
    void dispose();

    StateStream<QList<QString>> activeSpeakers{{}, true};
    StateStream<std::optional<QString>> dominantSpeaker{std::nullopt, true};
    StateStream<bool> localSpeakingWhileMuted{false, true};
    StateStream<ActiveSpeakerSnapshot> snapshot{ActiveSpeakerSnapshot{}, true};

private:
    void publish(const ActiveSpeakerSnapshot &s);
    ElapsedFn _elapsed;
    std::shared_ptr<AudioLevelSource> _source;
    std::shared_ptr<TimerFactory> _timers;
    ActiveSpeakerOptions _options;
    ActiveSpeakerDetector _detector;
    // Non-null while running, which makes a second start() do nothing.
    std::unique_ptr<Timer> _timer;
    bool _polling = false;
    bool _disposed = false;
};

}  // namespace vantery::calls
