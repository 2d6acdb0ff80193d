/*
 * Matches raw statistics reports to the tracks the caller asks about and computes rates from the
 * counters of the last read. read indexes the reports by id, picks the candidate pair in use, then
 * follows ids, mids and sources from each track ref to its RTP reports. Rates looks up the
 * counters stored in _previous and collects the new ones apart, and read merges them only at the
 * end. A figure that is absent or unusable stays an empty optional in the snapshot rather than a
 * zero.
 */
#include "vantery/features/calls/media/call_stats_reader.h"

#include <cmath>

namespace vantery::calls {

namespace stats_values {
// Takes a JSON number or a string holding one, so "12.5" gives 12.5; other types give nothing.
std::optional<double> number(const QJsonValue &v) {
    double d = 0;
    if (v.isDouble()) d = v.toDouble();
    else if (v.isString()) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}
std::optional<double> decimal(const QJsonValue &v) { return number(v); }
std::optional<qint64> integer(const QJsonValue &v) {
    const auto d = number(v);
    // The limit sits just under the qint64 maximum of about 9.22e18; converting a double beyond
    // that range is undefined.
    if (!d || std::fabs(*d) > 9.0e18) return std::nullopt;
    return qint64(std::round(*d));
}
std::optional<Micros> seconds(const QJsonValue &v) {
    const auto d = decimal(v);
    // 9.0e12 seconds times a million is 9.0e18 microseconds, which still fits qint64. Example:
    // 0.0425 s becomes 42500 microseconds.
    if (!d || *d < 0 || *d > 9.0e12) return std::nullopt;
    return Micros(qint64(std::round(*d * 1000000.0)));
}
}  // namespace stats_values

using namespace stats_values;

namespace {

// mediaType is consulted only when kind is absent altogether, not when kind holds some other type.
QString kindOf(const QJsonObject &r) {
    const QJsonValue k = r.value(QStringLiteral("kind"));
    if (!k.isUndefined()) return k.toString();
    return r.value(QStringLiteral("mediaType")).toString();
}

std::optional<QString> textOf(const QJsonObject &r, const char *key) {
    const QJsonValue v = r.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

bool truthy(const QJsonValue &v) { return v.isBool() ? v.toBool() : v.toString() == QLatin1String("true"); }

// Counters of one report now and at the last read. Without an interval, which is the case for a
// report that was not in the last read, each rate is empty.
struct ReportRates {
    std::optional<double> interval;
    QHash<QString, double> current, previous;

    std::optional<double> delta(const QString &key) const {
        if (!interval || !current.contains(key) || !previous.contains(key)) return std::nullopt;
        const double c = current.value(key), p = previous.value(key);
        // A counter that fell points to a restarted stream, so the difference is meaningless.
        // packetsLost is exempt because it can really go down, for instance when late packets
        // count as received after all.
        if (c < p && key != QLatin1String("packetsLost")) return std::nullopt;
        return c - p;
    }
    std::optional<double> perSecond(const QString &key) const {
        const auto d = delta(key);
        if (!d || !interval || *interval <= 0) return std::nullopt;
        return *d / *interval;
    }
    std::optional<qint64> bitrate(const QString &key) const {
        const auto r = perSecond(key);
        if (!r) return std::nullopt;
        // Counters are in bytes: 250000 bytes over 2 s is 125000 per second, hence 1000000 bits
        // per second.
        return qint64(std::round(*r * 8));
    }
};

// One read's pass over the counters. previous refers to the reader's own map, which must not
// change while of is still being called.
struct Rates {
    const QHash<QString, CallStatsReader::Previous> &previous;
    Micros now;
    QSet<QString> seen;
    QHash<QString, CallStatsReader::Previous> next;

    ReportRates of(const QJsonObject &report, std::initializer_list<const char *> keys) {
        const QString id = report.value(QStringLiteral("id")).toString();
        seen.insert(id);
        ReportRates out;
        for (const char *k : keys) {
            if (const auto v = number(report.value(QLatin1String(k)))) out.current.insert(QLatin1String(k), *v);
        }
        // New counters go to next and not to previous, so a report matched by two refs is compared
        // with the last read both times.
        CallStatsReader::Previous &n = next[id];
        n.at = now;
        n.timestamp = report.value(QStringLiteral("timestamp")).toDouble();
        for (auto it = out.current.begin(); it != out.current.end(); ++it) n.values.insert(it.key(), it.value());
        const auto p = previous.constFind(id);
        if (p == previous.constEnd()) return out;
        out.previous = p->values;
        // Time by the reader's own clock, in seconds. If that clock did not advance, the interval
        // stays empty and no rate is computed.
        const double a = double((now - p->at).count()) / 1e6;
        if (a <= 0) return out;
        out.interval = a;
        if (n.timestamp > 0 && p->timestamp > 0) {
            // Report timestamps are taken as microseconds and preferred only when they roughly
            // agree with the clock. With a = 2.0 s, c = 1.9 s lies between 1.0 and 4.0 and is
            // used; a stale report with c = 0 falls back to 2.0 s.
            const double c = (n.timestamp - p->timestamp) / 1e6;
            if (a / 2 < c && c < 2 * a) out.interval = c;
        }
        return out;
    }
};

std::optional<IceCandidateStats> candidateOf(const QHash<QString, QJsonObject> &index, const QJsonValue &id) {
    if (!id.isString()) return std::nullopt;
    const auto it = index.constFind(id.toString());
    if (it == index.constEnd()) return std::nullopt;
    IceCandidateStats c;
    const QString type = it->value(QStringLiteral("candidateType")).toString();
    // An unknown candidateType leaves type empty but still returns the candidate with its
    // protocols.
    if (type == QLatin1String("host")) c.type = IceCandidateType::host;
    else if (type == QLatin1String("srflx")) c.type = IceCandidateType::srflx;
    else if (type == QLatin1String("prflx")) c.type = IceCandidateType::prflx;
    else if (type == QLatin1String("relay")) c.type = IceCandidateType::relay;
    c.protocol = textOf(*it, "protocol");
    c.relayProtocol = textOf(*it, "relayProtocol");
    return c;
}

// The codec is a separate report that codecId points to; a broken link gives nullopt.
std::optional<QString> codecOf(const QHash<QString, QJsonObject> &index, const QJsonObject &r) {
    const auto id = textOf(r, "codecId");
    if (!id) return std::nullopt;
    const auto it = index.constFind(*id);
    if (it == index.constEnd()) return std::nullopt;
    return textOf(*it, "mimeType");
}

std::optional<QualityLimitationReason> limitationOf(const QJsonObject &r) {
    const QString s = r.value(QStringLiteral("qualityLimitationReason")).toString();
    if (s == QLatin1String("none")) return QualityLimitationReason::none;
    if (s == QLatin1String("cpu")) return QualityLimitationReason::cpu;
    if (s == QLatin1String("bandwidth")) return QualityLimitationReason::bandwidth;
    if (s == QLatin1String("other")) return QualityLimitationReason::other;
    return std::nullopt;
}

}  // namespace

QString IceCandidateStats::text() const {
    // Indexed by the enum value, so the order must match IceCandidateType.
    static const char *names[] = {"host", "srflx", "prflx", "relay"};
    QString s = (type ? QLatin1String(names[int(*type)]) : QLatin1String("?")) + u'/' + (protocol ? *protocol : QStringLiteral("?"));
    if (relayProtocol) s += QStringLiteral(" via ") + *relayProtocol;
    return s;
}

QString ConnectionStats::text() const {
    return QStringLiteral("ConnectionStats(rtt: ") +
           (roundTripTime ? QString::number(roundTripTime->count() / 1000) : QStringLiteral("null")) + QStringLiteral(" ms, out: ") +
           (availableOutgoingBitrate ? QString::number(*availableOutgoingBitrate) : QStringLiteral("?")) + QStringLiteral(" bps, ") +
           (localCandidate ? localCandidate->text() : QStringLiteral("null")) + QStringLiteral(" -> ") +
           (remoteCandidate ? remoteCandidate->text() : QStringLiteral("null")) + u')';
}

QString OutboundLayerStats::text() const {
    // Indexed by the enum value; keep it in step with QualityLimitationReason.
    static const char *reasons[] = {"none", "cpu", "bandwidth", "other"};
    auto n = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("?"); };
    QString s = (rid ? *rid : QStringLiteral("-")) + QStringLiteral(": ") + n(frameWidth) + u'x' + n(frameHeight) + u'@' +
                (framesPerSecond ? QString::number(*framesPerSecond, 'f', 0) : QStringLiteral("?")) + u' ' +
                (bitrate ? QString::number(*bitrate / 1000) : QStringLiteral("?")) + QStringLiteral(" kbps");
    if (qualityLimitationReason && *qualityLimitationReason != QualityLimitationReason::none) {
        s += QStringLiteral(" (") + QLatin1String(reasons[int(*qualityLimitationReason)]) + u')';
    }
    return s;
}

std::optional<QString> LocalTrackStats::codec() const {
    for (const OutboundLayerStats &l : layers)
        if (l.codec) return l.codec;
    return std::nullopt;
}

// After this the next read has no interval and no rates, as if it were the first.
void CallStatsReader::reset() {
    _previous.clear();
    _lastRead.reset();
}

RoomStats CallStatsReader::read(const QJsonArray &reports, const QList<LocalTrackRef> &localRefs,
                                const QList<RemoteTrackRef> &remoteRefs) {
    const Micros now = _elapsed();
    QHash<QString, QJsonObject> index;
    QList<QJsonObject> ordered;
    for (const QJsonValue &v : reports) {
        const QJsonObject r = v.toObject();
        const QString id = r.value(QStringLiteral("id")).toString();
        if (!index.contains(id)) ordered.append(r);
        else {
            // A repeated id replaces the earlier report in its old position, so ordered and index
            // hold the same object for an id.
            for (QJsonObject &o : ordered)
                if (o.value(QStringLiteral("id")).toString() == id) o = r;
        }
        index.insert(id, r);
    }
    auto ofType = [&](const char *type) {
        QList<QJsonObject> out;
        for (const QJsonObject &r : ordered)
            if (r.value(QStringLiteral("type")).toString() == QLatin1String(type)) out.append(r);
        return out;
    };
    Rates rates{_previous, now, {}, {}};
    RoomStats stats;
    if (_lastRead) stats.interval = now - *_lastRead;

    // Connection.
    std::optional<QJsonObject> pair;
    // There are three ways to find the pair in use, most direct first: the transport's own
    // selection, a pair flagged as selected, then the busiest nominated pair. A transport that
    // names a pair not in the index is passed over.
    for (const QJsonObject &t : ofType("transport")) {
        const auto id = textOf(t, "selectedCandidatePairId");
        if (id && index.contains(*id)) {
            pair = index.value(*id);
            break;
        }
    }
    const QList<QJsonObject> pairs = ofType("candidate-pair");
    if (!pair) {
        for (const QJsonObject &p : pairs)
            if (truthy(p.value(QStringLiteral("selected")))) {
                pair = p;
                break;
            }
    }
    if (!pair) {
        // Starting at -1 lets a pair that has carried 0 bytes still win; on a tie the earlier pair
        // stays.
        double best = -1;
        for (const QJsonObject &p : pairs) {
            if (!truthy(p.value(QStringLiteral("nominated"))) || p.value(QStringLiteral("state")).toString() != QLatin1String("succeeded")) continue;
            const double bytes = number(p.value(QStringLiteral("bytesSent"))).value_or(0) + number(p.value(QStringLiteral("bytesReceived"))).value_or(0);
            if (bytes > best) {
                best = bytes;
                pair = p;
            }
        }
    }
    if (pair) {
        ConnectionStats c;
        c.roundTripTime = seconds(pair->value(QStringLiteral("currentRoundTripTime")));
        c.availableOutgoingBitrate = integer(pair->value(QStringLiteral("availableOutgoingBitrate")));
        c.localCandidate = candidateOf(index, pair->value(QStringLiteral("localCandidateId")));
        c.remoteCandidate = candidateOf(index, pair->value(QStringLiteral("remoteCandidateId")));
        stats.connection = c;
    }

    const QList<QJsonObject> outbound = ofType("outbound-rtp"), remoteInbound = ofType("remote-inbound-rtp"),
                             inbound = ofType("inbound-rtp"), mediaSources = ofType("media-source");
    for (const LocalTrackRef &ref : localRefs) {
        std::optional<QJsonObject> source;
        // Without this check an unset trackId would match a report that has no trackIdentifier,
        // since two empty optionals compare equal.
        if (ref.trackId) {
            for (const QJsonObject &m : mediaSources)
                if (textOf(m, "trackIdentifier") == ref.trackId) {
                    source = m;
                    break;
                }
        }
        // A simulcast track has several outbound streams, one per layer, so matches are collected
        // rather than stopping at the first.
        QList<QJsonObject> streams;
        for (const QJsonObject &o : outbound) {
            if (kindOf(o) != trackKindName(ref.kind)) continue;
            // ref.mid must be set for the same reason. bySource also finds the stream when mid is
            // absent on either side.
            const bool byMid = ref.mid && textOf(o, "mid") == ref.mid;
            const bool bySource = source && textOf(o, "mediaSourceId") == source->value(QStringLiteral("id")).toString();
            if (byMid || bySource) streams.append(o);
        }
        if (streams.isEmpty()) continue;
        std::stable_sort(streams.begin(), streams.end(), [](const QJsonObject &a, const QJsonObject &b) {
            // encodingIndex decides when both have one and they differ. Failing that, rid does, in
            // text order: f, h, q. There, a stream with a rid precedes one without.
            const QJsonValue ea = a.value(QStringLiteral("encodingIndex")), eb = b.value(QStringLiteral("encodingIndex"));
            if (ea.isDouble() && eb.isDouble() && ea.toDouble() != eb.toDouble()) return ea.toDouble() < eb.toDouble();
            const auto ra = textOf(a, "rid"), rb = textOf(b, "rid");
            if (ra && rb) return *ra < *rb;
            return ra.has_value() && !rb.has_value();
        });
        LocalTrackStats lt{ref.trackName, ref.kind, {}};
        for (const QJsonObject &o : streams) {
            std::optional<QJsonObject> ri;
            // index.value gives an empty object for an unknown id, whose type cannot match, so a
            // dangling remoteId falls through to the lookups below.
            if (const auto rid = textOf(o, "remoteId"); rid && index.value(*rid).value(QStringLiteral("type")).toString() == QLatin1String("remote-inbound-rtp")) {
                ri = index.value(*rid);
            }
            if (!ri) {
                for (const QJsonObject &r : remoteInbound)
                    if (textOf(r, "localId") == o.value(QStringLiteral("id")).toString()) {
                        ri = r;
                        break;
                    }
            }
            if (!ri && o.contains(QStringLiteral("ssrc"))) {
                // ssrc may be a number in one report and a string in the other; comparing as text
                // treats 1234 and "1234" as equal.
                const QString ssrc = o.value(QStringLiteral("ssrc")).toVariant().toString();
                for (const QJsonObject &r : remoteInbound)
                    if (r.value(QStringLiteral("ssrc")).toVariant().toString() == ssrc) {
                        ri = r;
                        break;
                    }
            }
            const ReportRates rr = rates.of(o, {"bytesSent", "framesSent", "framesEncoded"});
            OutboundLayerStats l;
            l.rid = textOf(o, "rid");
            l.codec = codecOf(index, o);
            l.bitrate = rr.bitrate(QStringLiteral("bytesSent"));
            l.frameWidth = integer(o.value(QStringLiteral("frameWidth")));
            l.frameHeight = integer(o.value(QStringLiteral("frameHeight")));
            l.framesPerSecond = decimal(o.value(QStringLiteral("framesPerSecond")));
            // The reported frame rate is preferred; otherwise it is derived from frames sent, then
            // from frames encoded. 60 more framesSent in 2 s gives 30.
            if (!l.framesPerSecond) l.framesPerSecond = rr.perSecond(QStringLiteral("framesSent"));
            if (!l.framesPerSecond) l.framesPerSecond = rr.perSecond(QStringLiteral("framesEncoded"));
            l.qualityLimitationReason = limitationOf(o);
            l.framesEncoded = integer(o.value(QStringLiteral("framesEncoded")));
            if (ri) {
                l.roundTripTime = seconds(ri->value(QStringLiteral("roundTripTime")));
                l.fractionLost = decimal(ri->value(QStringLiteral("fractionLost")));
                l.jitter = seconds(ri->value(QStringLiteral("jitter")));
            }
            lt.layers.append(l);
        }
        stats.local.insert(ref.trackName, lt);
    }

    for (const RemoteTrackRef &ref : remoteRefs) {
        std::optional<QJsonObject> in;
        // mid is tried first over all inbound streams; trackIdentifier is only a fallback, so a
        // mid match wins even if listed later.
        if (ref.mid) {
            for (const QJsonObject &r : inbound)
                if (kindOf(r) == trackKindName(ref.kind) && textOf(r, "mid") == ref.mid) {
                    in = r;
                    break;
                }
        }
        if (!in && ref.trackId) {
            for (const QJsonObject &r : inbound)
                if (kindOf(r) == trackKindName(ref.kind) && textOf(r, "trackIdentifier") == ref.trackId) {
                    in = r;
                    break;
                }
        }
        if (!in) continue;
        const ReportRates rr = rates.of(*in, {"bytesReceived", "packetsReceived", "packetsLost", "framesDecoded"});
        RemoteTrackStats t;
        t.id = ref.id;
        t.streamId = in->value(QStringLiteral("id")).toString();
        t.participantId = ref.participantId;
        t.trackName = ref.trackName;
        t.kind = ref.kind;
        t.rid = ref.rid;
        t.codec = codecOf(index, *in);
        t.bitrate = rr.bitrate(QStringLiteral("bytesReceived"));
        t.frameWidth = integer(in->value(QStringLiteral("frameWidth")));
        t.frameHeight = integer(in->value(QStringLiteral("frameHeight")));
        t.framesPerSecond = decimal(in->value(QStringLiteral("framesPerSecond")));
        if (!t.framesPerSecond) t.framesPerSecond = rr.perSecond(QStringLiteral("framesDecoded"));
        t.packetsReceived = integer(in->value(QStringLiteral("packetsReceived")));
        t.packetsLost = integer(in->value(QStringLiteral("packetsLost")));
        // Both deltas cover the same interval. 5 lost and 95 received give 0.05; a falling
        // packetsLost, say -3, counts as 0 lost.
        const auto lost = rr.delta(QStringLiteral("packetsLost")), received = rr.delta(QStringLiteral("packetsReceived"));
        if (lost && received) {
            const double total = std::max(0.0, *lost) + *received;
            // Nothing lost of nothing received is no figure, not a ratio (0/0).
            if (total > 0) t.lossRatio = std::max(0.0, *lost) / total;
        }
        t.jitter = seconds(in->value(QStringLiteral("jitter")));
        t.totalFreezesDuration = seconds(in->value(QStringLiteral("totalFreezesDuration")));
        stats.remote.insert(ref.id, t);
    }

    // A report not used in this read is forgotten. If it returns later it starts without rates
    // instead of averaging over the gap. This has to wait until here because rates reads _previous
    // through its reference.
    for (auto it = _previous.begin(); it != _previous.end();) {
        if (!rates.seen.contains(it.key())) it = _previous.erase(it);
        else ++it;
    }
    for (auto it = rates.next.begin(); it != rates.next.end(); ++it) _previous.insert(it.key(), it.value());
    _lastRead = now;
    return stats;
}

}  // namespace vantery::calls
