#pragma once

// What each participant of a call publishes over the call's signaling: its SFU session, its
// tracks with their simulcast layout, and the layers it wants of the others' tracks; the
// broker's simulcast request of a pulled track; the ladder of layers a layout gives; and the
// diff of two lists of states into joined, left and updated participants.
//
// A received state is another member's claim: it is bounded (kMaxTracks, kMaxNameLength,
// kMaxMetadataBytes, sizes up to kMaxPictureSide) and over any bound it is refused whole.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>

#include "vantery/features/calls/engine/track_types.h"

namespace vantery::calls {

class ParticipantStateFormatError : public std::runtime_error {
public:
    ParticipantStateFormatError(const QString &message, QJsonObject source)
        : std::runtime_error(message.toStdString()), _message(message), _source(std::move(source)) {}
    const QString &message() const { return _message; }
    const QJsonObject &source() const { return _source; }

private:
    QString _message;
    QJsonObject _source;
};

enum class SimulcastOrdering { None, Asciibetical };

std::optional<TrackKind> trackKindByName(const QString &name);
std::optional<TrackSource> trackSourceByName(const QString &name);
QString simulcastOrderingName(SimulcastOrdering o);
std::optional<SimulcastOrdering> simulcastOrderingByName(const QString &name);

inline constexpr int kMaxTracks = 8;
inline constexpr int kMaxNameLength = 128;
inline constexpr int kMaxMetadataBytes = 4096;
inline constexpr int kMaxPictureSide = 16384;

struct SimulcastInfo {
    QStringList rids;  // full size first
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QList<double>> scaleDownBy;

    QJsonObject toJson() const;
    // None for anything malformed; never throws.
    static std::optional<SimulcastInfo> fromJson(const QJsonValue &value);
    bool operator==(const SimulcastInfo &) const = default;
};

struct TrackInfo {
    TrackKind kind = TrackKind::video;
    TrackSource source = TrackSource::custom;
    bool muted = false;
    std::optional<SimulcastInfo> simulcast;

    QJsonObject toJson() const;
    static TrackInfo fromJson(const QJsonObject &o);
    bool operator==(const TrackInfo &) const = default;
};

struct ParticipantState {
    QString participantId;
    std::optional<QString> sessionId;
    QMap<QString, TrackInfo> tracks;
    std::optional<QJsonObject> metadata;
    std::optional<QMap<QString, QString>> layerDemand;

    QJsonObject toJson() const;
    static ParticipantState fromJson(const QJsonObject &o);
    // "ParticipantState(id, session: s, tracks: [...])"
    QString text() const;
    bool operator==(const ParticipantState &) const = default;
};

struct SimulcastOptions {
    QString preferredRid;
    std::optional<SimulcastOrdering> priorityOrdering;
    std::optional<SimulcastOrdering> ridNotAvailable;

    QJsonObject toJson() const;
    // Throws the broker's format error (a required rid, strings for the orderings).
    static SimulcastOptions fromJson(const QJsonObject &o);
    bool operator==(const SimulcastOptions &) const = default;
};

std::optional<SimulcastLadder> simulcastLadderFor(const SimulcastInfo &info);

struct ParticipantChange {
    ParticipantState previous;
    ParticipantState current;
    QMap<QString, TrackInfo> added;
    QMap<QString, TrackInfo> removed;
    QMap<QString, TrackInfo> changed;
    bool sessionChanged = false;
    bool metadataChanged = false;
    QString text() const;
};

struct ParticipantsDiff {
    QList<ParticipantState> joined;
    QList<ParticipantState> left;
    QList<ParticipantChange> updated;
    bool isEmpty() const { return joined.isEmpty() && left.isEmpty() && updated.isEmpty(); }
    QString text() const;
};

// The states that have a session, by participant id; a later state of one id replaces the
// earlier one in its place.
QList<ParticipantState> usableParticipants(const QList<ParticipantState> &states);
ParticipantsDiff diffParticipants(const QList<ParticipantState> &previous, const QList<ParticipantState> &current);

// A state as it arrived, with the signed-in user who sent it (the signaling's presence key).
struct ReceivedState {
    QString senderUserId;
    ParticipantState state;
};
// The claims that hold: a state whose participant id ("user:installation") names another
// user than its sender is refused, and so is a second participant claiming a session id
// that an earlier one already holds. Each refusal is logged.
QList<ParticipantState> trustedParticipants(const QList<ReceivedState> &received);

}  // namespace vantery::calls
