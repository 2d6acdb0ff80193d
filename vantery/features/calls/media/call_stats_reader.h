/*
 * Declares the caller's track refs, the snapshot built from them and the reader that keeps
 * counters between reads. Refs go into CallStatsReader::read and a RoomStats comes out, holding
 * entries only for tracks whose streams were found. An empty optional means the figure was not
 * reported or could not be computed. Rates need two reads, so the same reader has to be used from
 * one read to the next.
 */
#pragma once

// Turns one list of W3C statistics reports into a snapshot of the connection, the sent layers
// of every local track and the received stream of every remote track, with counter rates.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <optional>

#include "vantery/features/calls/media/media_types.h"

namespace vantery::calls {

using Micros = std::chrono::microseconds;
using ElapsedFn = std::function<Micros()>;

enum class IceCandidateType { host, srflx, prflx, relay };
enum class QualityLimitationReason { none, cpu, bandwidth, other };

struct IceCandidateStats {
    std::optional<IceCandidateType> type;
    std::optional<QString> protocol;
    std::optional<QString> relayProtocol;
    QString text() const;
};

struct ConnectionStats {
    std::optional<Micros> roundTripTime;
    std::optional<qint64> availableOutgoingBitrate;
    std::optional<IceCandidateStats> localCandidate;
    std::optional<IceCandidateStats> remoteCandidate;
    QString text() const;
};

struct OutboundLayerStats {
    std::optional<QString> rid;
    std::optional<QString> codec;
    // Bits per second over the last interval; empty on the stream's first read.
    std::optional<qint64> bitrate;
    std::optional<qint64> frameWidth;
    std::optional<qint64> frameHeight;
    std::optional<double> framesPerSecond;
    std::optional<QualityLimitationReason> qualityLimitationReason;
    std::optional<qint64> framesEncoded;
    std::optional<Micros> roundTripTime;
    // As the receiver reported it; empty when no remote-inbound report was matched.
    std::optional<double> fractionLost;
    std::optional<Micros> jitter;
    QString text() const;
};

struct LocalTrackStats {
    QString trackName;
    TrackKind kind = TrackKind::audio;
    QList<OutboundLayerStats> layers;
    std::optional<QString> codec() const;
};

struct RemoteTrackStats {
    QString id;
    QString participantId;
    QString trackName;
    TrackKind kind = TrackKind::audio;
    std::optional<QString> rid;
    std::optional<QString> codec;
    std::optional<qint64> bitrate;
    std::optional<qint64> frameWidth;
    std::optional<qint64> frameHeight;
    std::optional<double> framesPerSecond;
    std::optional<qint64> packetsReceived;
    std::optional<qint64> packetsLost;
    // Loss since the previous read, unlike packetsLost above, which is the running total.
    std::optional<double> lossRatio;
    std::optional<Micros> jitter;
    std::optional<Micros> totalFreezesDuration;
    // The received stream's own report id: a re-subscribed track keeps its id but gets a new
    // stream whose counters start again, so figures of two streams must not be compared.
    QString streamId;
};

struct RoomStats {
    // Time since the previous read; empty on the first one and after reset.
    std::optional<Micros> interval;
    std::optional<ConnectionStats> connection;
    // Keyed by trackName, so of two matched refs with one name the later wins.
    QMap<QString, LocalTrackStats> local;
    QMap<QString, RemoteTrackStats> remote;
};

// A ref is matched by mid or by trackId; with neither set, read finds no stream for it.
struct LocalTrackRef {
    TrackKind kind = TrackKind::audio;
    std::optional<QString> mid;
    TrackSource source = TrackSource::microphone;
    std::optional<QString> trackId;
    QString trackName;
};

struct RemoteTrackRef {
    QString id;
    TrackKind kind = TrackKind::audio;
    std::optional<QString> mid;
    QString participantId;
    std::optional<QString> rid;
    TrackSource source = TrackSource::microphone;
    std::optional<QString> trackId;
    QString trackName;
};

namespace stats_values {
std::optional<double> number(const QJsonValue &v);
std::optional<double> decimal(const QJsonValue &v);
std::optional<qint64> integer(const QJsonValue &v);
std::optional<Micros> seconds(const QJsonValue &v);
}  // namespace stats_values

class CallStatsReader {
public:
    // elapsed should count up from a fixed point: when it stands still or goes back, a read yields
    // no rates.
    explicit CallStatsReader(ElapsedFn elapsed) : _elapsed(std::move(elapsed)) {}

    RoomStats read(const QJsonArray &reports, const QList<LocalTrackRef> &local, const QList<RemoteTrackRef> &remote);
    void reset();

    // One report's counters as of the last read that used it; at is the reader's clock, timestamp
    // the report's own.
    struct Previous {
        Micros at{0};
        double timestamp = 0;
        QHash<QString, double> values;
    };

private:
    ElapsedFn _elapsed;
    QHash<QString, Previous> _previous;
    std::optional<Micros> _lastRead;
};

}  // namespace vantery::calls
