/*
 * Turns broker records into JSON and JSON into records. A toJson starts from the keys that are
 * written in any case and adds the optional ones through put, putLocation or putDescription; a
 * fromJson fills its record with the opt and req readers, and nested records go through optObject
 * or optList. Records derived from ErrorFields move their two error fields with write and read.
 * The calls share no state but the constant key names, and a failure in a nested record fails the
 * outer one too.
 */
#include "vantery/features/calls/transport/broker_records.h"

#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/transport/broker_json.h"

namespace vantery::calls::broker {

using namespace json;

namespace {

// The readers and writers below share these key names, so a changed spelling takes effect on both
// sides at once.
const QString kLocation = QStringLiteral("location");
const QString kMid = QStringLiteral("mid");
const QString kSessionId = QStringLiteral("sessionId");
const QString kTrackName = QStringLiteral("trackName");
const QString kKind = QStringLiteral("kind");
const QString kSimulcast = QStringLiteral("simulcast");
const QString kDescription = QStringLiteral("sessionDescription");
const QString kTracks = QStringLiteral("tracks");
const QString kStatus = QStringLiteral("status");
const QString kChannels = QStringLiteral("dataChannels");
const QString kChannelName = QStringLiteral("dataChannelName");
const QString kRenegotiate = QStringLiteral("requiresImmediateRenegotiation");

// The generic put can't be used for a location, because the enum has to be turned into its name
// before it goes into the object.
void putLocation(QJsonObject &o, const std::optional<TrackLocation> &l) {
    if (l) o.insert(kLocation, trackLocationName(*l));
}
void putDescription(QJsonObject &o, const std::optional<SessionDescription> &d) {
    if (d) o.insert(kDescription, d->toJson());
}
// A missing or null description is fine, but one that is present must be complete:
// SessionDescription::fromJson throws on a bad type or a missing sdp, and that fails the record
// around it.
std::optional<SessionDescription> optDescription(const QJsonObject &o) {
    return optObject(o, kDescription, &SessionDescription::fromJson);
}

}  // namespace

QString trackLocationName(TrackLocation l) { return l == TrackLocation::Local ? QStringLiteral("local") : QStringLiteral("remote"); }
// The match is exact and case-sensitive, so "Local" names nothing. Through optEnum such a string
// leaves the location empty rather than failing the record.
std::optional<TrackLocation> trackLocationByName(const QString &name) {
    if (name == QLatin1String("local")) return TrackLocation::Local;
    if (name == QLatin1String("remote")) return TrackLocation::Remote;
    return std::nullopt;
}
// Two inputs end up as the same status in a record: "unknown" is matched here, and an unfamiliar
// word gives nullopt, which the callers replace with Unknown through value_or.
std::optional<ResourceStatus> resourceStatusByName(const QString &name) {
    if (name == QLatin1String("active")) return ResourceStatus::Active;
    if (name == QLatin1String("inactive")) return ResourceStatus::Inactive;
    if (name == QLatin1String("initializing")) return ResourceStatus::Initializing;
    if (name == QLatin1String("unknown")) return ResourceStatus::Unknown;
    return std::nullopt;
}
QString resourceStatusName(ResourceStatus s) {
    switch (s) {
    case ResourceStatus::Active: return QStringLiteral("active");
    case ResourceStatus::Inactive: return QStringLiteral("inactive");
    case ResourceStatus::Initializing: return QStringLiteral("initializing");
    // Unknown leaves the switch and shares the final return, which also gives the function a
    // result for a value outside the enumerators.
    case ResourceStatus::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// Both fields are assigned in either case, so reading an object without them clears what the
// record held before.
void ErrorFields::read(const QJsonObject &o) {
    errorCode = optString(o, QStringLiteral("errorCode"));
    errorDescription = optString(o, QStringLiteral("errorDescription"));
}
void ErrorFields::write(QJsonObject &o) const {
    put(o, QStringLiteral("errorCode"), errorCode);
    put(o, QStringLiteral("errorDescription"), errorDescription);
}

QJsonObject SessionDescription::toJson() const { return {{QStringLiteral("type"), typeName()}, {QStringLiteral("sdp"), sdp}}; }
SessionDescription SessionDescription::fromJson(const QJsonObject &o) {
    // The raw value is compared, not a string taken from it, so a missing type, a number and an
    // unfamiliar word all end in the same exception below.
    const QJsonValue type = o.value(QLatin1String("type"));
    SessionDescription d;
    if (type == QJsonValue(QStringLiteral("offer"))) d.type = SdpType::Offer;
    else if (type == QJsonValue(QStringLiteral("answer"))) d.type = SdpType::Answer;
    else throw BrokerFormatError(QStringLiteral("Missing or unknown SDP \"type\"."));
    // The sdp must be there and be a string, but its content isn't examined; an empty string
    // passes.
    d.sdp = reqString(o, QStringLiteral("sdp"));
    return d;
}
QString SessionDescription::text() const {
    // The number is QString::size(), which counts UTF-16 code units, not encoded bytes.
    return QStringLiteral("SessionDescription(type: %1, sdp: %2 chars)").arg(typeName()).arg(sdp.size());
}

QJsonObject NewSessionResponse::toJson() const {
    QJsonObject o{{kSessionId, sessionId}};
    putDescription(o, sessionDescription);
    write(o);
    return o;
}
// The sessionId is required even when an errorCode is present, so a reply with an error code and
// no id throws instead of coming back with hasError() true.
NewSessionResponse NewSessionResponse::fromJson(const QJsonObject &o) {
    NewSessionResponse r;
    r.read(o);
    r.sessionId = reqString(o, kSessionId);
    r.sessionDescription = optDescription(o);
    return r;
}

// The urls are written as an array even when there is one, so a record read from a single string
// comes out in a different but equivalent form.
QJsonObject IceServer::toJson() const {
    QJsonObject o{{QStringLiteral("urls"), QJsonArray::fromStringList(urls)}};
    put(o, QStringLiteral("username"), username);
    put(o, QStringLiteral("credential"), credential);
    return o;
}
IceServer IceServer::fromJson(const QJsonObject &o) {
    IceServer s;
    QJsonValue urls = o.value(QLatin1String("urls"));
    // The singular "url" is looked at when "urls" is missing or null. If both are present, "urls"
    // wins and "url" is not read, even if "urls" then turns out to be of a wrong type.
    if (urls.isUndefined() || urls.isNull()) urls = o.value(QLatin1String("url"));
    // A lone string becomes a list of one: "stun:a" gives the list ["stun:a"]. An empty array is
    // accepted and gives a server without URLs.
    if (urls.isString()) {
        s.urls << urls.toString();
    } else if (urls.isArray()) {
        for (const QJsonValue &u : urls.toArray()) {
            if (!u.isString()) throw BrokerFormatError(QStringLiteral("Expected a string or array for \"urls\"."));
            s.urls << u.toString();
        }
    } else {
        throw BrokerFormatError(QStringLiteral("Expected a string or array for \"urls\"."));
    }
    s.username = optString(o, QStringLiteral("username"));
    s.credential = optString(o, QStringLiteral("credential"));
    return s;
}
QString IceServer::text() const {
    return QStringLiteral("IceServer(urls: [%1], hasCredential: %2)")
        .arg(urls.join(QStringLiteral(", ")), credential ? QStringLiteral("true") : QStringLiteral("false"));
}

QJsonObject IceServersResponse::toJson() const {
    return {{QStringLiteral("iceServers"), array(iceServers, [](const IceServer &s) { return s.toJson(); })}};
}
// Accepts one bare server object as well as an array of them. Unlike optList, a missing or null
// key is an error here, so an empty result means the broker sent an empty array.
IceServersResponse IceServersResponse::fromJson(const QJsonObject &o) {
    const QString key = QStringLiteral("iceServers");
    const QJsonValue v = o.value(key);
    IceServersResponse r;
    if (v.isObject()) {
        r.iceServers << IceServer::fromJson(v.toObject());
    } else if (v.isArray()) {
        for (const QJsonValue &e : v.toArray()) r.iceServers << IceServer::fromJson(object(e, key));
    } else {
        fail("Expected an array for ", key);
    }
    return r;
}

// Flattens servers to one entry per URL and repeats the username and credential on each. A server
// with two URLs followed by one with a single URL gives three entries in that order; a server
// without URLs gives none.
QList<RtcIceServer> toRtcIceServers(const IceServersResponse &r) {
    QList<RtcIceServer> out;
    for (const IceServer &s : r.iceServers) {
        for (const QString &url : s.urls) out.append({url, s.username, s.credential});
    }
    return out;
}

// The location and trackName are plain members and so are written in any case; an empty trackName
// goes out as an empty string.
QJsonObject TrackObject::toJson() const {
    QJsonObject o{{kLocation, trackLocationName(location)}, {kTrackName, trackName}};
    put(o, kMid, mid);
    put(o, kSessionId, sessionId);
    // Inserted by hand because put stores the value itself, while this one has to be turned into
    // JSON first.
    if (simulcast) o.insert(kSimulcast, simulcast->toJson());
    return o;
}

QJsonObject TracksRequest::toJson() const {
    QJsonObject o{{kTracks, array(tracks, [](const TrackObject &t) { return t.toJson(); })}};
    // Without a description the key is left out altogether, not sent as null.
    putDescription(o, sessionDescription);
    return o;
}

QJsonObject UpdateTracksRequest::toJson() const {
    return {{kTracks, array(tracks, [](const TrackObject &t) { return t.toJson(); })}};
}

CloseTracksRequest::CloseTracksRequest(QStringList mids, std::optional<SessionDescription> sessionDescription, bool force)
    : _mids(std::move(mids)), _description(std::move(sessionDescription)), _force(force) {
    // The checks read the members because the parameters were moved from in the initializer list
    // and no longer hold their values.
    if (_mids.isEmpty()) throw BrokerArgumentError(QStringLiteral("mids"), QStringLiteral("must not be empty"));
    if (!_force && !_description) {
        throw BrokerArgumentError(QStringLiteral("sessionDescription"), QStringLiteral("is required when force is false"));
    }
}
// The broker gets the mids as track objects under "tracks": mids "0" and "1" with force false
// become [{"mid":"0"},{"mid":"1"}], a force of false and the description.
QJsonObject CloseTracksRequest::toJson() const {
    QJsonArray mids;
    for (const QString &m : _mids) mids.append(QJsonObject{{kMid, m}});
    QJsonObject o{{kTracks, mids}, {QStringLiteral("force"), _force}};
    putDescription(o, _description);
    return o;
}

QJsonObject TrackResult::toJson() const {
    QJsonObject o;
    putLocation(o, location);
    put(o, kMid, mid);
    put(o, kSessionId, sessionId);
    put(o, kTrackName, trackName);
    put(o, kKind, kind);
    if (simulcast) o.insert(kSimulcast, simulcast->toJson());
    write(o);
    return o;
}
// Nothing in a track result is required, so an entry that carries nothing but an errorCode can be
// read. A field with a wrong type still throws.
TrackResult TrackResult::fromJson(const QJsonObject &o) {
    TrackResult r;
    r.read(o);
    r.location = optEnum(o, kLocation, &trackLocationByName);
    r.mid = optString(o, kMid);
    r.sessionId = optString(o, kSessionId);
    r.trackName = optString(o, kTrackName);
    r.kind = optString(o, kKind);
    r.simulcast = optObject(o, kSimulcast, &SimulcastOptions::fromJson);
    return r;
}

// The flag and the tracks array are written even when they are false or empty, which the reader
// takes the same way as missing keys.
QJsonObject TracksResponse::toJson() const {
    QJsonObject o{{kRenegotiate, requiresImmediateRenegotiation},
                  {kTracks, array(tracks, [](const TrackResult &t) { return t.toJson(); })}};
    putDescription(o, sessionDescription);
    write(o);
    return o;
}
TracksResponse TracksResponse::fromJson(const QJsonObject &o) {
    TracksResponse r;
    r.read(o);
    // A reply that doesn't mention renegotiation counts as one that needs none.
    r.requiresImmediateRenegotiation = optBool(o, kRenegotiate).value_or(false);
    r.sessionDescription = optDescription(o);
    // The tracks keep the order of the array; a missing key gives an empty list.
    r.tracks = optList(o, kTracks, &TrackResult::fromJson);
    return r;
}

QJsonObject RenegotiateRequest::toJson() const { return {{kDescription, sessionDescription.toJson()}}; }

QJsonObject RenegotiateResponse::toJson() const {
    QJsonObject o;
    putDescription(o, sessionDescription);
    write(o);
    return o;
}
// An empty object is a valid reply: it leaves no error and no description.
RenegotiateResponse RenegotiateResponse::fromJson(const QJsonObject &o) {
    RenegotiateResponse r;
    r.read(o);
    r.sessionDescription = optDescription(o);
    return r;
}

QJsonObject SessionTrackState::toJson() const {
    // The base writer already includes the error fields, so adding the status is the one step
    // left.
    QJsonObject o = TrackResult::toJson();
    // Unknown is shown by leaving the key out. Reading that back gives Unknown again, so the value
    // survives the round trip.
    if (status != ResourceStatus::Unknown) o.insert(kStatus, resourceStatusName(status));
    return o;
}
SessionTrackState SessionTrackState::fromJson(const QJsonObject &o) {
    SessionTrackState s;
    // TrackResult::fromJson returns the base type, so it is assigned to the base part of this
    // object; the status is then filled in separately.
    static_cast<TrackResult &>(s) = TrackResult::fromJson(o);
    s.status = optEnum(o, kStatus, &resourceStatusByName).value_or(ResourceStatus::Unknown);
    return s;
}

QJsonObject SessionDataChannelState::toJson() const {
    QJsonObject o;
    putLocation(o, location);
    put(o, kSessionId, sessionId);
    put(o, kChannelName, dataChannelName);
    put(o, QStringLiteral("id"), id);
    if (status != ResourceStatus::Unknown) o.insert(kStatus, resourceStatusName(status));
    return o;
}
// This record has no error fields, so an errorCode on a single channel state is not kept.
SessionDataChannelState SessionDataChannelState::fromJson(const QJsonObject &o) {
    SessionDataChannelState s;
    s.location = optEnum(o, kLocation, &trackLocationByName);
    s.sessionId = optString(o, kSessionId);
    s.dataChannelName = optString(o, kChannelName);
    // An id of 0 is a value like others and stays distinct from a missing one, which gives an
    // empty optional.
    s.id = optInt(o, QStringLiteral("id"));
    s.status = optEnum(o, kStatus, &resourceStatusByName).value_or(ResourceStatus::Unknown);
    return s;
}

// Both arrays are written even when they are empty.
QJsonObject SessionState::toJson() const {
    QJsonObject o{{kTracks, array(tracks, [](const SessionTrackState &t) { return t.toJson(); })},
                  {kChannels, array(dataChannels, [](const SessionDataChannelState &c) { return c.toJson(); })}};
    write(o);
    return o;
}
SessionState SessionState::fromJson(const QJsonObject &o) {
    SessionState s;
    s.read(o);
    s.tracks = optList(o, kTracks, &SessionTrackState::fromJson);
    s.dataChannels = optList(o, kChannels, &SessionDataChannelState::fromJson);
    return s;
}

// Nothing here is mandatory, so the same record serves to open a channel, with name, order and
// retransmits, and to close one, where it holds just an id.
QJsonObject DataChannelObject::toJson() const {
    QJsonObject o;
    putLocation(o, location);
    put(o, kChannelName, dataChannelName);
    put(o, kSessionId, sessionId);
    put(o, QStringLiteral("ordered"), ordered);
    // A limit of 0 is written, since put tests whether the optional has a value and not whether
    // the value is zero.
    put(o, QStringLiteral("maxRetransmits"), maxRetransmits);
    put(o, QStringLiteral("id"), id);
    return o;
}

QJsonObject DataChannelsRequest::toJson() const {
    return {{kChannels, array(dataChannels, [](const DataChannelObject &c) { return c.toJson(); })}};
}

// Wraps a single channel under the singular key "dataChannel", unlike DataChannelsRequest, which
// sends an array.
QJsonObject EstablishDataChannelsRequest::toJson() const { return {{QStringLiteral("dataChannel"), dataChannel.toJson()}}; }

QJsonObject DataChannelResult::toJson() const {
    QJsonObject o;
    putLocation(o, location);
    put(o, kChannelName, dataChannelName);
    put(o, kSessionId, sessionId);
    put(o, QStringLiteral("ordered"), ordered);
    put(o, QStringLiteral("maxRetransmits"), maxRetransmits);
    put(o, QStringLiteral("maxPacketLifeTime"), maxPacketLifeTime);
    put(o, QStringLiteral("waitForAck"), waitForAck);
    put(o, QStringLiteral("canReply"), canReply);
    put(o, QStringLiteral("id"), id);
    write(o);
    return o;
}
// The broker may answer with a part of these fields, so each is read as optional; the caller has
// to test id before using it.
DataChannelResult DataChannelResult::fromJson(const QJsonObject &o) {
    DataChannelResult r;
    r.read(o);
    r.location = optEnum(o, kLocation, &trackLocationByName);
    r.dataChannelName = optString(o, kChannelName);
    r.sessionId = optString(o, kSessionId);
    r.ordered = optBool(o, QStringLiteral("ordered"));
    r.maxRetransmits = optInt(o, QStringLiteral("maxRetransmits"));
    r.maxPacketLifeTime = optInt(o, QStringLiteral("maxPacketLifeTime"));
    r.waitForAck = optBool(o, QStringLiteral("waitForAck"));
    r.canReply = optBool(o, QStringLiteral("canReply"));
    r.id = optInt(o, QStringLiteral("id"));
    return r;
}

QJsonObject DataChannelsResponse::toJson() const {
    QJsonObject o{{kChannels, array(dataChannels, [](const DataChannelResult &c) { return c.toJson(); })}};
    write(o);
    return o;
}
// A code on the whole reply and codes on single channels are kept apart: read takes the outer one,
// DataChannelResult::fromJson the inner ones.
DataChannelsResponse DataChannelsResponse::fromJson(const QJsonObject &o) {
    DataChannelsResponse r;
    r.read(o);
    r.dataChannels = optList(o, kChannels, &DataChannelResult::fromJson);
    return r;
}

QJsonObject EstablishDataChannelsResponse::toJson() const {
    QJsonObject o{{kRenegotiate, requiresImmediateRenegotiation}};
    putDescription(o, sessionDescription);
    // An absent channel leaves the key out, and optObject reads that back as absent.
    if (dataChannel) o.insert(QStringLiteral("dataChannel"), dataChannel->toJson());
    write(o);
    return o;
}
// The description and the channel are independent of each other here; which combinations make
// sense is left to the caller.
EstablishDataChannelsResponse EstablishDataChannelsResponse::fromJson(const QJsonObject &o) {
    EstablishDataChannelsResponse r;
    r.read(o);
    r.requiresImmediateRenegotiation = optBool(o, kRenegotiate).value_or(false);
    r.sessionDescription = optDescription(o);
    r.dataChannel = optObject(o, QStringLiteral("dataChannel"), &DataChannelResult::fromJson);
    return r;
}

}  // namespace vantery::calls::broker
