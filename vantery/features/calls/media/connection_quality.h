/*
 * Turns call statistics into a participant's rating in two steps. The sample functions condense
 * room or track statistics into a QualitySample, and rateQuality compares that with the thresholds
 * and may give no rating. A QualityTracker then takes each optional rating with the interval it
 * covers, and keeps the current quality and the running times across calls, so it needs one
 * instance per participant.
 */
#pragma once

// Call quality on a five-step scale, from statistics snapshots, smoothed per participant.

#include <QtCore/QMap>

#include "vantery/features/calls/media/call_stats_reader.h"

namespace vantery::calls {

// Declared from worst to best after unknown, so a relational comparison ranks the values; unknown
// compares below lost.
enum class ConnectionQuality { unknown, lost, poor, good, excellent };
QString connectionQualityText(ConnectionQuality q);

struct QualitySample {
    std::optional<Micros> rtt;
    std::optional<double> loss;
    std::optional<Micros> jitter;
    std::optional<double> frozen;
    bool bandwidthLimited = false;
    bool starved = false;
    // An unset optional means not measured, which differs from a measured zero: a loss of 0.0
    // makes the sample non-empty. The two flags have no such third state, so one counts here when
    // it is true.
    bool isEmpty() const { return !rtt && !loss && !jitter && !frozen && !bandwidthLimited && !starved; }
    QString text() const;
};

struct QualityThresholds {
    Micros rtt;
    double loss;
    Micros jitter;
    double frozen;
    bool operator==(const QualityThresholds &) const = default;
};

struct ConnectionQualityOptions {
    QualityThresholds excellent{Micros(150000), 0.01, Micros(20000), 0.0};
    QualityThresholds good{Micros(300000), 0.05, Micros(50000), 0.1};
    qint64 minOutgoingBitrate = 150000;
    // By default an upgrade has the longer time, 6000000 against 4000000 for a downgrade.
    Micros downgradeAfter{4000000};
    Micros upgradeAfter{6000000};
    Micros lostAfter{5000000};
    bool operator==(const ConnectionQualityOptions &) const = default;
};

std::optional<ConnectionQuality> rateQuality(const QualitySample &sample, const ConnectionQualityOptions &options = {});
QualitySample localQualitySample(const RoomStats &stats, const ConnectionQualityOptions &options = {});
// The call's own connection alone (the selected candidate pair's round trip), for a participant
// none of whose media has come yet.
QualitySample transportQualitySample(const RoomStats &stats);
QualitySample remoteQualitySample(const QList<RemoteTrackStats> &tracks, const QMap<QString, RemoteTrackStats> &previous,
                                  std::optional<Micros> interval);

class QualityTracker {
public:
    explicit QualityTracker(ConnectionQualityOptions options = {}) : _options(options) {}
    ConnectionQuality quality() const { return _quality; }
    ConnectionQuality add(std::optional<ConnectionQuality> rating, Micros interval);
    ConnectionQuality set(ConnectionQuality quality);

private:
    void clearCounts();
    ConnectionQualityOptions _options;
    ConnectionQuality _quality = ConnectionQuality::unknown;
    Micros _worseFor{0};
    std::optional<ConnectionQuality> _worseBest;
    Micros _betterFor{0};
    std::optional<ConnectionQuality> _betterWorst;
};

}  // namespace vantery::calls
