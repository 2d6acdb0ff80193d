/*
 * Rates a connection from statistics snapshots and smooths the ratings over time. The sample
 * functions condense a RoomStats or a list of remote tracks into a QualitySample, rateQuality
 * compares that with the option thresholds, and QualityTracker::add turns the ratings into a
 * steady quality. Only the tracker holds state, so its ratings must arrive in order, each with the
 * time it covers.
 */
#include "vantery/features/calls/media/connection_quality.h"

#include <cmath>

namespace vantery::calls {

QString connectionQualityText(ConnectionQuality q) {
    // Indexed by the enum value. add relies on the same order, worst to best, when it compares
    // ratings.
    static const char *names[] = {"unknown", "lost", "poor", "good", "excellent"};
    return QStringLiteral("ConnectionQuality.") + QLatin1String(names[int(q)]);
}

QString QualitySample::text() const {
    auto ms = [](const std::optional<Micros> &d) { return d ? QString::number(d->count() / 1000) : QStringLiteral("null"); };
    auto n = [](const std::optional<double> &d) { return d ? QString::number(*d) : QStringLiteral("null"); };
    QString s = QStringLiteral("QualitySample(rtt: ") + ms(rtt) + QStringLiteral(", loss: ") + n(loss) + QStringLiteral(", jitter: ") +
                ms(jitter) + QStringLiteral(", frozen: ") + n(frozen);
    if (bandwidthLimited) s += QStringLiteral(", bandwidth-limited");
    if (starved) s += QStringLiteral(", starved");
    return s + u')';
}

namespace {
bool within(const QualitySample &s, const QualityThresholds &t) {
    if (s.rtt && *s.rtt > t.rtt) return false;
    // A missing figure passes, and so does one equal to the limit. The negated <= makes a NaN
    // fail, which a plain > would let through.
    if (s.loss && !(*s.loss <= t.loss)) return false;
    if (s.jitter && *s.jitter > t.jitter) return false;
    if (s.frozen && !(*s.frozen <= t.frozen)) return false;
    return true;
}
}  // namespace

std::optional<ConnectionQuality> rateQuality(const QualitySample &sample, const ConnectionQualityOptions &options) {
    if (sample.isEmpty()) return std::nullopt;
    if (sample.starved) return ConnectionQuality::poor;
    if (within(sample, options.excellent) && !sample.bandwidthLimited) return ConnectionQuality::excellent;
    if (within(sample, options.good)) return ConnectionQuality::good;
    return ConnectionQuality::poor;
}

QualitySample localQualitySample(const RoomStats &stats, const ConnectionQualityOptions &options) {
    QualitySample s;
    std::optional<Micros> rtt = stats.connection ? stats.connection->roundTripTime : std::nullopt;
    const bool connectionRtt = rtt.has_value();
    double weighted = 0, weights = 0;
    bool sendingVideo = false;
    for (const LocalTrackStats &t : stats.local) {
        for (const OutboundLayerStats &l : t.layers) {
            // A layer's round trip stands in only when the connection has none. It is read before
            // the bitrate check, so an idle layer can supply it.
            if (!rtt && !connectionRtt && l.roundTripTime && l.roundTripTime->count() > 0) rtt = l.roundTripTime;
            if (!l.bitrate || *l.bitrate <= 0) continue;
            if (l.fractionLost) {
                // Loss is averaged by bitrate, so a thin layer cannot dominate: 1% at 2000 kbps
                // and 6% at 500 kbps give (20 + 30) / 2500 = 0.02. The floor of 1 keeps a layer
                // under 1 kbps in the average.
                const double w = std::max<double>(1, double(*l.bitrate / 1000));
                weighted += *l.fractionLost * w;
                weights += w;
            }
            if (t.kind == TrackKind::audio) {
                if (l.jitter && (!s.jitter || *l.jitter > *s.jitter)) s.jitter = l.jitter;
            } else {
                sendingVideo = true;
                if (l.qualityLimitationReason == QualityLimitationReason::bandwidth) s.bandwidthLimited = true;
            }
        }
    }
    // A zero round trip is dropped so that it does not count as a perfect one.
    if (rtt && rtt->count() == 0) rtt.reset();
    s.rtt = rtt;
    if (weights > 0) s.loss = weighted / weights;
    s.starved = sendingVideo && stats.connection && stats.connection->availableOutgoingBitrate &&
                *stats.connection->availableOutgoingBitrate < options.minOutgoingBitrate;
    return s;
}

QualitySample transportQualitySample(const RoomStats &stats) {
    QualitySample s;
    if (stats.connection && stats.connection->roundTripTime && stats.connection->roundTripTime->count() > 0) {
        s.rtt = stats.connection->roundTripTime;
    }
    return s;
}

QualitySample remoteQualitySample(const QList<RemoteTrackStats> &tracks, const QMap<QString, RemoteTrackStats> &previous,
                                  std::optional<Micros> interval) {
    QualitySample s;
    qint64 receivedTotal = 0, lostTotal = 0;
    bool measured = false;
    for (const RemoteTrackStats &t : tracks) {
        const auto p = previous.constFind(t.id);
        // A changed streamId counts as no previous figures, so the track adds neither loss nor
        // freezes to this sample.
        const bool hasPrevious = p != previous.constEnd() && p->streamId == t.streamId;
        if (hasPrevious && t.packetsReceived && p->packetsReceived && t.packetsLost && p->packetsLost) {
            const qint64 received = *t.packetsReceived - *p->packetsReceived, lost = *t.packetsLost - *p->packetsLost;
            // A falling lost count adds nothing, but the received packets still count. 190
            // received and 10 lost in total give 10 / 200 = 0.05.
            if (received >= 0) {
                receivedTotal += received;
                if (lost > 0) lostTotal += lost;
                measured = true;
            }
        }
        if (!t.bitrate || *t.bitrate <= 0) continue;
        if (t.kind == TrackKind::audio) {
            if (t.jitter && (!s.jitter || *t.jitter > *s.jitter)) s.jitter = t.jitter;
        } else if (hasPrevious && interval && interval->count() > 0 && t.totalFreezesDuration && p->totalFreezesDuration &&
                   *t.totalFreezesDuration >= *p->totalFreezesDuration) {
            // Share of the interval spent frozen: 500 ms more over 2 s is 0.25. The worst video
            // track sets the sample.
            const double share = std::clamp(double((*t.totalFreezesDuration - *p->totalFreezesDuration).count()) / double(interval->count()), 0.0, 1.0);
            if (!s.frozen || share > *s.frozen) s.frozen = share;
        }
    }
    if (measured && lostTotal + receivedTotal != 0) s.loss = double(lostTotal) / double(lostTotal + receivedTotal);
    return s;
}

void QualityTracker::clearCounts() {
    _worseFor = Micros(0);
    _worseBest.reset();
    _betterFor = Micros(0);
    _betterWorst.reset();
}

ConnectionQuality QualityTracker::set(ConnectionQuality quality) {
    _quality = quality;
    clearCounts();
    return _quality;
}

ConnectionQuality QualityTracker::add(std::optional<ConnectionQuality> rating, Micros interval) {
    // No rating leaves the running counts as they are, so a gap neither resets nor advances a
    // pending change.
    if (!rating || *rating == ConnectionQuality::unknown) return _quality;
    if (*rating == ConnectionQuality::lost) return set(ConnectionQuality::lost);
    if (_quality == ConnectionQuality::unknown || _quality == ConnectionQuality::lost) return set(*rating);
    if (*rating == _quality) {
        clearCounts();
        return _quality;
    }
    if (*rating < _quality) {
        _betterFor = Micros(0);
        _betterWorst.reset();
        _worseFor += interval;
        // The mildest of the worse ratings wins: from excellent, poor then good ends at good once
        // _worseFor reaches downgradeAfter.
        _worseBest = _worseBest ? std::max(*_worseBest, *rating) : *rating;
        if (_worseFor < _options.downgradeAfter) return _quality;
        return set(*_worseBest);
    }
    _worseFor = Micros(0);
    _worseBest.reset();
    _betterFor += interval;
    // Upgrades are just as cautious: from poor, excellent then good ends at good once upgradeAfter
    // is reached.
    _betterWorst = _betterWorst ? std::min(*_betterWorst, *rating) : *rating;
    if (_betterFor < _options.upgradeAfter) return _quality;
    return set(*_betterWorst);
}

}  // namespace vantery::calls
