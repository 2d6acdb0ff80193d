/*
 * Turns the state a participant publishes into JSON and back, and compares lists of such states.
 * Parsing has two degrees of strictness: a bad id, session, track or metadata throws and loses the
 * whole state, while a malformed simulcast layout or layer demand is dropped and the rest stands.
 * Parsed states, paired with their sender, can then go through trustedParticipants, and
 * diffParticipants reduces two lists with usableParticipants before comparing them. The diff
 * checks neither senders nor session claims, so that filtering has to come first. The functions
 * keep nothing between calls.
 */
#include "vantery/features/calls/transport/participant_state.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/transport/broker_json.h"

namespace vantery::calls {

namespace {

// Exact, case-sensitive search through a small table; an unknown name gives nullopt, and the
// caller decides whether that is an error or has a fallback.
template <class E, size_t N>
std::optional<E> byName(const QString &name, const std::pair<E, const char *> (&table)[N]) {
    for (const auto &[value, text] : table) {
        if (name == QLatin1String(text)) return value;
    }
    return std::nullopt;
}
// The reverse search over the same table. A value without a row gives a null string, so a new
// enumerator needs its row here too.
template <class E, size_t N>
QString nameOf(E value, const std::pair<E, const char *> (&table)[N]) {
    for (const auto &[v, text] : table) {
        if (v == value) return QString::fromLatin1(text);
    }
    return {};
}

// These spellings are the wire format. TrackInfo::toJson writes through trackKindName and
// trackSourceName rather than this table and the next, so both sides must agree or a written track
// won't read back as the same one.
constexpr std::pair<TrackKind, const char *> kKinds[] = {{TrackKind::audio, "audio"}, {TrackKind::video, "video"}};
constexpr std::pair<TrackSource, const char *> kSources[] = {{TrackSource::camera, "camera"},
                                                             {TrackSource::microphone, "microphone"},
                                                             {TrackSource::screen, "screen"},
                                                             {TrackSource::screenAudio, "screenAudio"},
                                                             {TrackSource::custom, "custom"}};
constexpr std::pair<SimulcastOrdering, const char *> kOrderings[] = {{SimulcastOrdering::None, "none"},
                                                                     {SimulcastOrdering::Asciibetical, "asciibetical"}};

// A finite size above 0, rounded half away from zero; sizes beyond any real picture count as unknown.
std::optional<int> pictureSide(const QJsonValue &v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    const double r = std::round(d);
    // The range is checked after rounding and before the cast: 0.4 rounds to 0 and is refused, 0.5
    // becomes 1, 16384.4 still passes as 16384. A double outside the range of int would make the
    // cast undefined.
    if (r < 1 || r > kMaxPictureSide) return std::nullopt;
    return static_cast<int>(r);
}

// Writes whole factors as integers, so 2.0 goes out as 2 while 1.5 stays a double. The 1e15 limit
// keeps the cast well inside qint64 and within the whole numbers a double holds exactly.
QJsonValue number(double d) {
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) return QJsonValue(static_cast<qint64>(d));
    return QJsonValue(d);
}

// All or nothing: one value that is empty, too long or not a string discards the whole map. An
// empty object gives an empty map, which compares unequal to nullopt.
std::optional<QMap<QString, QString>> layerDemandFrom(const QJsonValue &v) {
    if (!v.isObject()) return std::nullopt;
    QMap<QString, QString> out;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it->isString() || it->toString().isEmpty()) return std::nullopt;
        if (it.key().size() > kMaxNameLength || it->toString().size() > kMaxNameLength) return std::nullopt;
        out.insert(it.key(), it->toString());
    }
    return out;
}

QString listed(const QStringList &l) { return l.join(QStringLiteral(", ")); }

}  // namespace

std::optional<TrackKind> trackKindByName(const QString &name) { return byName(name, kKinds); }
std::optional<TrackSource> trackSourceByName(const QString &name) { return byName(name, kSources); }
QString simulcastOrderingName(SimulcastOrdering o) { return nameOf(o, kOrderings); }
std::optional<SimulcastOrdering> simulcastOrderingByName(const QString &name) { return byName(name, kOrderings); }

QJsonObject SimulcastInfo::toJson() const {
    QJsonObject o{{QStringLiteral("rids"), QJsonArray::fromStringList(rids)}};
    if (width) o.insert(QStringLiteral("width"), *width);
    if (height) o.insert(QStringLiteral("height"), *height);
    if (scaleDownBy) {
        QJsonArray a;
        for (double f : *scaleDownBy) a.append(number(f));
        o.insert(QStringLiteral("scaleDownBy"), a);
    }
    return o;
}

// Only the rids decide whether there is a layout at all. Unusable sizes or factors are left unset
// and the layout is kept.
std::optional<SimulcastInfo> SimulcastInfo::fromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue ridsValue = o.value(QLatin1String("rids"));
    if (!ridsValue.isArray() || ridsValue.toArray().isEmpty()) return std::nullopt;
    SimulcastInfo info;
    for (const QJsonValue &r : ridsValue.toArray()) {
        if (!r.isString() || r.toString().size() > kMaxNameLength) return std::nullopt;
        info.rids << r.toString();
    }
    if (info.rids.size() > kMaxTracks) return std::nullopt;
    const QJsonValue scales = o.value(QLatin1String("scaleDownBy"));
    // Factors are matched to rids by position, so a list of another length is ignored rather than
    // cut or padded.
    if (scales.isArray() && scales.toArray().size() == info.rids.size()) {
        QList<double> factors;
        for (const QJsonValue &f : scales.toArray()) {
            // A factor below 1 would enlarge the picture. Clearing the list is enough to reject
            // it: rids is not empty here, so the size comparison after the loop fails. With two
            // rids, [1, 0.5] leaves scaleDownBy unset and simulcastLadderFor falls back to 1 and
            // 2.
            if (!f.isDouble() || !std::isfinite(f.toDouble()) || f.toDouble() < 1) {
                factors.clear();
                break;
            }
            factors << f.toDouble();
        }
        if (factors.size() == info.rids.size()) info.scaleDownBy = factors;
    }
    info.width = pictureSide(o.value(QLatin1String("width")));
    info.height = pictureSide(o.value(QLatin1String("height")));
    return info;
}

QJsonObject TrackInfo::toJson() const {
    QJsonObject o{{QStringLiteral("kind"), trackKindName(kind)}, {QStringLiteral("source"), trackSourceName(source)}};
    // Written only when true; fromJson reads a missing field as not muted, so the round trip
    // holds.
    if (muted) o.insert(QStringLiteral("muted"), true);
    if (simulcast) o.insert(QStringLiteral("simulcast"), simulcast->toJson());
    return o;
}

TrackInfo TrackInfo::fromJson(const QJsonObject &o) {
    const QJsonValue kind = o.value(QLatin1String("kind"));
    const QJsonValue source = o.value(QLatin1String("source"));
    if (!kind.isString() || !source.isString()) {
        throw ParticipantStateFormatError(QStringLiteral("TrackInfo needs string \"kind\" and \"source\" fields."), o);
    }
    TrackInfo t;
    const std::optional<TrackKind> k = trackKindByName(kind.toString());
    if (!k) {
        // The name comes from the sender, so at most kMaxNameLength characters of it enter the
        // message.
        throw ParticipantStateFormatError(QStringLiteral("Unknown track kind \"%1\".").arg(kind.toString().left(kMaxNameLength)), o);
    }
    t.kind = *k;
    // An unknown source becomes custom, unlike an unknown kind, which throws: a source name this
    // build lacks doesn't cost the participant its state.
    t.source = trackSourceByName(source.toString()).value_or(TrackSource::custom);
    // Only the JSON value true mutes; 1 or "true" reads as false.
    t.muted = o.value(QLatin1String("muted")) == QJsonValue(true);
    t.simulcast = SimulcastInfo::fromJson(o.value(QLatin1String("simulcast")));
    return t;
}

// A missing session is written as an explicit null, while missing metadata and layerDemand are
// left out. fromJson accepts null or absence for the session, and an empty layerDemand survives as
// an empty object.
QJsonObject ParticipantState::toJson() const {
    QJsonObject trackJson;
    for (auto it = tracks.begin(); it != tracks.end(); ++it) trackJson.insert(it.key(), it->toJson());
    QJsonObject o{{QStringLiteral("participantId"), participantId},
                  {QStringLiteral("sessionId"), sessionId ? QJsonValue(*sessionId) : QJsonValue(QJsonValue::Null)},
                  {QStringLiteral("tracks"), trackJson}};
    if (metadata) o.insert(QStringLiteral("metadata"), *metadata);
    if (layerDemand) {
        QJsonObject d;
        for (auto it = layerDemand->begin(); it != layerDemand->end(); ++it) d.insert(it.key(), *it);
        o.insert(QStringLiteral("layerDemand"), d);
    }
    return o;
}

ParticipantState ParticipantState::fromJson(const QJsonObject &o) {
    // Builds the error and leaves the throw to the caller. It carries the whole state object,
    // whereas an error thrown by TrackInfo::fromJson carries only that track's object.
    auto fail = [&o](const QString &message) -> ParticipantStateFormatError { return {message, o}; };
    ParticipantState s;
    const QJsonValue id = o.value(QLatin1String("participantId"));
    if (!id.isString()) throw fail(QStringLiteral("ParticipantState needs a string \"participantId\"."));
    s.participantId = id.toString();
    const QJsonValue session = o.value(QLatin1String("sessionId"));
    if (!session.isUndefined() && !session.isNull()) {
        if (!session.isString()) throw fail(QStringLiteral("\"sessionId\" must be a string or null."));
        s.sessionId = session.toString();
    }
    const QJsonValue tracks = o.value(QLatin1String("tracks"));
    if (!tracks.isObject()) throw fail(QStringLiteral("\"tracks\" must be an object."));
    const QJsonValue metadata = o.value(QLatin1String("metadata"));
    if (!metadata.isUndefined() && !metadata.isNull()) {
        if (!metadata.isObject()) throw fail(QStringLiteral("\"metadata\" must be an object or absent."));
        s.metadata = metadata.toObject();
    }
    // The bounds of a claim another member makes: each would otherwise cost pulls,
    // transceivers or memory without limit.
    if (s.participantId.size() > kMaxNameLength * 2 || (s.sessionId && s.sessionId->size() > kMaxNameLength)) {
        throw fail(QStringLiteral("ParticipantState ids are too long."));
    }
    // Checked before the loop below, so an oversized map is refused without parsing any track.
    if (tracks.toObject().size() > kMaxTracks) {
        throw fail(QStringLiteral("ParticipantState has more than %1 tracks.").arg(kMaxTracks));
    }
    // Measured as UTF-8 bytes of the compact form written again here, so the sender's whitespace
    // doesn't count and a non-ASCII character counts as several bytes. Exactly kMaxMetadataBytes
    // still passes.
    if (s.metadata && QJsonDocument(*s.metadata).toJson(QJsonDocument::Compact).size() > kMaxMetadataBytes) {
        throw fail(QStringLiteral("\"metadata\" is larger than %1 bytes.").arg(kMaxMetadataBytes));
    }
    const QJsonObject trackObject = tracks.toObject();
    for (auto it = trackObject.begin(); it != trackObject.end(); ++it) {
        if (it.key().isEmpty() || it.key().size() > kMaxNameLength) {
            throw fail(QStringLiteral("Track names must have 1 to %1 characters.").arg(kMaxNameLength));
        }
        if (!it->isObject()) throw fail(QStringLiteral("Each track must be an object."));
        s.tracks.insert(it.key(), TrackInfo::fromJson(it->toObject()));
    }
    // Doesn't throw: a malformed demand leaves the field unset and the state is still returned.
    s.layerDemand = layerDemandFrom(o.value(QLatin1String("layerDemand")));
    return s;
}

QString ParticipantState::text() const {
    // One arg call with all three strings substitutes in a single pass, so a "%2" inside an id is
    // printed as it is. Chained calls would replace it.
    QString out = QStringLiteral("ParticipantState(%1, session: %2, tracks: [%3]")
                      .arg(participantId, sessionId.value_or(QStringLiteral("null")), listed(tracks.keys()));
    if (metadata) out += QStringLiteral(", metadata: ") + QString::fromUtf8(QJsonDocument(*metadata).toJson(QJsonDocument::Compact));
    if (layerDemand) {
        QStringList d;
        for (auto it = layerDemand->begin(); it != layerDemand->end(); ++it) d << it.key() + u'=' + *it;
        out += QStringLiteral(", layerDemand: {") + listed(d) + u'}';
    }
    return out + u')';
}

QJsonObject SimulcastOptions::toJson() const {
    QJsonObject o{{QStringLiteral("preferredRid"), preferredRid}};
    if (priorityOrdering) o.insert(QStringLiteral("priorityOrdering"), simulcastOrderingName(*priorityOrdering));
    if (ridNotAvailable) o.insert(QStringLiteral("ridNotAvailable"), simulcastOrderingName(*ridNotAvailable));
    return o;
}

SimulcastOptions SimulcastOptions::fromJson(const QJsonObject &o) {
    SimulcastOptions s;
    s.preferredRid = broker::json::reqString(o, QStringLiteral("preferredRid"));
    s.priorityOrdering = broker::json::optEnum(o, QStringLiteral("priorityOrdering"), &simulcastOrderingByName);
    s.ridNotAvailable = broker::json::optEnum(o, QStringLiteral("ridNotAvailable"), &simulcastOrderingByName);
    return s;
}

// Without a height there is nothing to scale from, so no ladder. Without a width, 16:9 is assumed:
// height 720 gives 1280, height 480 gives 853.
std::optional<SimulcastLadder> simulcastLadderFor(const SimulcastInfo &info) {
    if (!info.height || info.rids.isEmpty()) return std::nullopt;
    const int width = info.width.value_or(static_cast<int>(std::lround(*info.height * 16.0 / 9.0)));
    QList<double> factors;
    if (info.scaleDownBy) {
        factors = *info.scaleDownBy;
    } else {
        // Each layer halves the one before it, so three rids get 1, 2 and 4. This relies on rids
        // listing the full size first.
        for (qsizetype i = 0; i < info.rids.size(); ++i) factors << std::pow(2.0, static_cast<double>(i));
    }
    return SimulcastLadder::fromPreset({width, *info.height, 30}, info.rids, factors);
}

QString ParticipantChange::text() const {
    QString out = QStringLiteral("ParticipantChange(") + current.participantId;
    if (sessionChanged) {
        out += QStringLiteral(", session %1 -> %2")
                   .arg(previous.sessionId.value_or(QStringLiteral("null")), current.sessionId.value_or(QStringLiteral("null")));
    }
    // The marks are + for added, - for removed and ~ for changed tracks; parts without a change
    // are left out.
    if (!added.isEmpty()) out += QStringLiteral(", +") + listed(added.keys());
    if (!removed.isEmpty()) out += QStringLiteral(", -") + listed(removed.keys());
    if (!changed.isEmpty()) out += QStringLiteral(", ~") + listed(changed.keys());
    if (metadataChanged) out += QStringLiteral(", metadata");
    return out + u')';
}

QString ParticipantsDiff::text() const {
    QStringList j, l, u;
    for (const ParticipantState &s : joined) j << s.participantId;
    for (const ParticipantState &s : left) l << s.participantId;
    for (const ParticipantChange &c : updated) u << c.text();
    return QStringLiteral("ParticipantsDiff(joined: [%1], left: [%2], updated: [%3])").arg(listed(j), listed(l), listed(u));
}

// The hash maps each id to its index in the output, so a replacement keeps the first position: A1,
// B, A2 gives A2, B.
QList<ParticipantState> usableParticipants(const QList<ParticipantState> &states) {
    QList<ParticipantState> out;
    QHash<QString, qsizetype> at;
    for (const ParticipantState &s : states) {
        // Skipped before the lookup, so a state without a session doesn't displace an earlier one
        // of the same id that has one.
        if (!s.sessionId) continue;
        if (auto it = at.constFind(s.participantId); it != at.cend()) {
            out[*it] = s;
        } else {
            at.insert(s.participantId, out.size());
            out.append(s);
        }
    }
    return out;
}

// Both lists are reduced to states with a session first, so a participant whose session goes away
// appears in left, and one that gains its first session in joined. Joined and updated follow the
// order of the current list, left that of the previous one.
ParticipantsDiff diffParticipants(const QList<ParticipantState> &previous, const QList<ParticipantState> &current) {
    const QList<ParticipantState> before = usableParticipants(previous);
    const QList<ParticipantState> now = usableParticipants(current);
    // The pointers refer to elements of before and now, so neither list may be changed while these
    // hashes are in use; const enforces that.
    QHash<QString, const ParticipantState *> beforeById, nowById;
    for (const ParticipantState &s : before) beforeById.insert(s.participantId, &s);
    for (const ParticipantState &s : now) nowById.insert(s.participantId, &s);
    ParticipantsDiff diff;
    for (const ParticipantState &s : now) {
        const ParticipantState *old = beforeById.value(s.participantId);
        if (!old) {
            diff.joined << s;
            continue;
        }
        if (*old == s) continue;
        ParticipantChange c{*old, s, {}, {}, {}, old->sessionId != s.sessionId, old->metadata != s.metadata};
        for (auto it = s.tracks.begin(); it != s.tracks.end(); ++it) {
            const auto was = old->tracks.constFind(it.key());
            // A track that keeps its name but changes kind or source counts as a different track:
            // its new form goes into added here and its old form into removed in the next loop. A
            // mere mute or simulcast change goes into changed.
            if (was == old->tracks.cend() || was->kind != it->kind || was->source != it->source) {
                c.added.insert(it.key(), *it);
            } else if (*was != *it) {
                c.changed.insert(it.key(), *it);
            }
        }
        for (auto it = old->tracks.begin(); it != old->tracks.end(); ++it) {
            const auto is = s.tracks.constFind(it.key());
            if (is == s.tracks.cend() || is->kind != it->kind || is->source != it->source) c.removed.insert(it.key(), *it);
        }
        // States that differ only in layerDemand get this far with nothing set, and so yield no
        // update.
        if (c.sessionChanged || c.metadataChanged || !c.added.isEmpty() || !c.removed.isEmpty() || !c.changed.isEmpty()) {
            diff.updated << c;
        }
    }
    for (const ParticipantState &s : before) {
        if (!nowById.contains(s.participantId)) diff.left << s;
    }
    return diff;
}

// Order matters: the first state to claim a session keeps it, so the result depends on how the
// list is sorted.
QList<ParticipantState> trustedParticipants(const QList<ReceivedState> &received) {
    QList<ParticipantState> out;
    QHash<QString, QString> sessionHolder;  // session id -> participant id
    for (const ReceivedState &r : received) {
        // The part before the first colon: "u1:phone" gives "u1", and an id without a colon is
        // compared whole.
        const QString claimedUser = r.state.participantId.section(u':', 0, 0);
        // The empty sender needs its own test, because an id starting with a colon has an empty
        // user part and would otherwise match it. A state refused here never reaches
        // sessionHolder, so it can't block the session's real claimant.
        if (r.senderUserId.isEmpty() || claimedUser != r.senderUserId) {
            RealtimeLog::warning(QStringLiteral("participant state refused: its id names another user than its sender"));
            continue;
        }
        if (r.state.sessionId) {
            const auto holder = sessionHolder.constFind(*r.state.sessionId);
            // The same participant may repeat its own session; only another id is refused. If
            // "a:1" and then "b:1" claim s1, the state of "b:1" is dropped whole. States without a
            // session skip this check.
            if (holder != sessionHolder.cend() && *holder != r.state.participantId) {
                RealtimeLog::warning(QStringLiteral("participant state refused: its session is claimed by another participant"));
                continue;
            }
            sessionHolder.insert(*r.state.sessionId, r.state.participantId);
        }
        out << r.state;
    }
    return out;
}

}  // namespace vantery::calls
