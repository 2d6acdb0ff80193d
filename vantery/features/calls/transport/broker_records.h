/*
 * Defines plain value types for requests to the broker and its replies. The request types have a
 * toJson and no fromJson, while reply types can be read and written. Replies such as
 * TracksResponse and entries such as TrackResult both derive from ErrorFields, so an error can
 * belong to a whole reply or to one entry in it. An optional member keeps a missing value apart
 * from an empty string, false or 0.
 */
#pragma once

// The media broker's JSON records: what the app sends and what it reads back. Readers throw
// broker::BrokerFormatError; writers leave absent values out unless a key is always written.
// Text forms never show SDP text or ICE credentials.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "vantery/features/calls/transport/participant_state.h"

namespace vantery::calls::broker {

enum class TrackLocation { Local, Remote };
// Unknown doubles as the default of the state records below: it stands for a missing status as
// well as for an unfamiliar one.
enum class ResourceStatus { Active, Inactive, Initializing, Unknown };
enum class SdpType { Offer, Answer };

QString trackLocationName(TrackLocation l);
// Returns nullopt for an unfamiliar name, in the form optEnum expects from its lookup function.
std::optional<TrackLocation> trackLocationByName(const QString &name);
std::optional<ResourceStatus> resourceStatusByName(const QString &name);
QString resourceStatusName(ResourceStatus s);

// errorCode / errorDescription of a record; hasError when a code is there.
struct ErrorFields {
    std::optional<QString> errorCode;
    std::optional<QString> errorDescription;
    // A description without a code doesn't count as an error.
    bool hasError() const { return errorCode.has_value(); }
    void read(const QJsonObject &o);
    void write(QJsonObject &o) const;
};

struct SessionDescription {
    SdpType type = SdpType::Offer;
    QString sdp;
    // Everything but Offer is named "answer", so a new enumerator would need its own case here.
    QString typeName() const { return type == SdpType::Offer ? QStringLiteral("offer") : QStringLiteral("answer"); }
    QJsonObject toJson() const;
    static SessionDescription fromJson(const QJsonObject &o);
    QString text() const;  // "SessionDescription(type: offer, sdp: 1234 chars)"
};

// The description is optional while the session id is not; an empty sessionId in a record means it
// was not filled by fromJson or the broker sent an empty string.
struct NewSessionResponse : ErrorFields {
    QString sessionId;
    std::optional<SessionDescription> sessionDescription;
    QJsonObject toJson() const;
    static NewSessionResponse fromJson(const QJsonObject &o);
};

// One server may have several URLs that share a username and credential; toRtcIceServers splits
// them up.
struct IceServer {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
    QJsonObject toJson() const;
    static IceServer fromJson(const QJsonObject &o);
    QString text() const;  // "IceServer(urls: [...], hasCredential: true)"
};

struct IceServersResponse {
    QList<IceServer> iceServers;
    QJsonObject toJson() const;
    static IceServersResponse fromJson(const QJsonObject &o);
};

// One entry of a peer-connection configuration's iceServers: exactly one URL.
struct RtcIceServer {
    QString url;
    std::optional<QString> username;
    std::optional<QString> credential;
    // Compares the URL, username and credential, so two entries for the same URL with different
    // credentials are unequal.
    bool operator==(const RtcIceServer &) const = default;
};
// Keeps the order of the servers and of the URLs within each.
QList<RtcIceServer> toRtcIceServers(const IceServersResponse &r);

// The track as a request names it. Its location and trackName are not optional, in contrast to
// TrackResult, where the broker may leave them out.
struct TrackObject {
    TrackLocation location = TrackLocation::Local;
    std::optional<QString> mid;
    std::optional<QString> sessionId;
    QString trackName;
    std::optional<SimulcastOptions> simulcast;
    QJsonObject toJson() const;
};

// The description accompanies the whole list of tracks, not a single one.
struct TracksRequest {
    QList<TrackObject> tracks;
    std::optional<SessionDescription> sessionDescription;
    QJsonObject toJson() const;
};

struct UpdateTracksRequest {
    QList<TrackObject> tracks;
    QJsonObject toJson() const;
};

// The constructor is the single place where the arguments are checked, and the members are private
// with no setters, so toJson can rely on the checks having passed.
struct CloseTracksRequest {
    // Throws BrokerArgumentError: "mids" must not be empty; "sessionDescription" is required
    // when force is false.
    CloseTracksRequest(QStringList mids, std::optional<SessionDescription> sessionDescription, bool force = false);
    const QStringList &mids() const { return _mids; }
    bool force() const { return _force; }
    const std::optional<SessionDescription> &sessionDescription() const { return _description; }
    QJsonObject toJson() const;

private:
    QStringList _mids;
    std::optional<SessionDescription> _description;
    // When this is true, the description may be missing; when false, one is present.
    bool _force;
};

// The outcome for one track. A caller should look at hasError() on the entry as well as on the
// reply around it, because the two are read separately.
struct TrackResult : ErrorFields {
    std::optional<TrackLocation> location;
    std::optional<QString> mid;
    std::optional<QString> sessionId;
    std::optional<QString> trackName;
    std::optional<QString> kind;
    std::optional<SimulcastOptions> simulcast;
    QJsonObject toJson() const;
    static TrackResult fromJson(const QJsonObject &o);
};

// The flag and the description are independent fields; a true flag doesn't guarantee that a
// description came with it.
struct TracksResponse : ErrorFields {
    bool requiresImmediateRenegotiation = false;
    std::optional<SessionDescription> sessionDescription;
    QList<TrackResult> tracks;
    QJsonObject toJson() const;
    static TracksResponse fromJson(const QJsonObject &o);
};

// The description is a plain member, so this request can't be built without one; a default one is
// an offer with an empty sdp.
struct RenegotiateRequest {
    SessionDescription sessionDescription;
    QJsonObject toJson() const;
};

struct RenegotiateResponse : ErrorFields {
    std::optional<SessionDescription> sessionDescription;
    QJsonObject toJson() const;
    static RenegotiateResponse fromJson(const QJsonObject &o);
};

// Adds a status to the fields of a track result and hides the base toJson. The functions are not
// virtual, so calling toJson through a TrackResult reference leaves the status out.
struct SessionTrackState : TrackResult {
    ResourceStatus status = ResourceStatus::Unknown;
    QJsonObject toJson() const;
    static SessionTrackState fromJson(const QJsonObject &o);
};

struct SessionDataChannelState {
    std::optional<TrackLocation> location;
    std::optional<QString> sessionId;
    std::optional<QString> dataChannelName;
    // Empty when the broker reported no id, which is different from an id of 0.
    std::optional<int> id;
    ResourceStatus status = ResourceStatus::Unknown;
    QJsonObject toJson() const;
    static SessionDataChannelState fromJson(const QJsonObject &o);
};

// A snapshot of what a session holds; a missing list in the reply reads as an empty one.
struct SessionState : ErrorFields {
    QList<SessionTrackState> tracks;
    QList<SessionDataChannelState> dataChannels;
    QJsonObject toJson() const;
    static SessionState fromJson(const QJsonObject &o);
};

// Used in both directions of a channel's life: opening fills in the name and delivery settings,
// closing sets the id alone.
struct DataChannelObject {
    std::optional<TrackLocation> location;
    std::optional<QString> dataChannelName;
    std::optional<QString> sessionId;
    std::optional<bool> ordered;
    std::optional<int> maxRetransmits;
    std::optional<int> id;
    QJsonObject toJson() const;
};

struct DataChannelsRequest {
    QList<DataChannelObject> dataChannels;
    QJsonObject toJson() const;
};

struct EstablishDataChannelsRequest {
    DataChannelObject dataChannel;
    QJsonObject toJson() const;
};

// Has delivery fields that DataChannelObject lacks, such as maxPacketLifeTime and waitForAck; they
// are read from the broker and can't be asked for through that request record.
struct DataChannelResult : ErrorFields {
    std::optional<TrackLocation> location;
    std::optional<QString> dataChannelName;
    std::optional<QString> sessionId;
    std::optional<bool> ordered;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTime;
    std::optional<bool> waitForAck;
    std::optional<bool> canReply;
    std::optional<int> id;
    QJsonObject toJson() const;
    static DataChannelResult fromJson(const QJsonObject &o);
};

// Entries have their own error fields, so one refused channel doesn't turn the whole reply into an
// error.
struct DataChannelsResponse : ErrorFields {
    QList<DataChannelResult> dataChannels;
    QJsonObject toJson() const;
    static DataChannelsResponse fromJson(const QJsonObject &o);
};

// May carry an SDP offer that has to be answered before the transport is usable, in addition to
// the channel itself.
struct EstablishDataChannelsResponse : ErrorFields {
    bool requiresImmediateRenegotiation = false;
    std::optional<SessionDescription> sessionDescription;
    std::optional<DataChannelResult> dataChannel;
    QJsonObject toJson() const;
    static EstablishDataChannelsResponse fromJson(const QJsonObject &o);
};

}  // namespace vantery::calls::broker
