/*
 * Checks the records that call members announce about themselves, and the functions that read,
 * compare and filter them. The first tests feed JSON to the parser and pin down which faults
 * refuse a whole state and which only drop one field, then write the result back. The later ones
 * compare two lists of states for joins, leaves and track changes, and filter states by who sent
 * them. The last test fixes the error texts of the media session and the reading of mids from an
 * SDP.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/features/calls/transport/broker_json.h"
#include "vantery/features/calls/transport/data_channel_manager.h"
#include "vantery/features/calls/transport/participant_state.h"

using namespace vantery::calls;

namespace {

// Malformed JSON gives an empty object here, not an error. A typo in a test literal therefore
// shows up as a complaint about a missing participantId.
QJsonObject parsed(const char *json) { return QJsonDocument::fromJson(json).object(); }

// Catches only the format error, so another kind of exception fails the test. The word "accepted"
// is also an expected value in the table, for a state that has to pass.
QString failureOf(const char *json) {
    try {
        ParticipantState::fromJson(parsed(json));
    } catch (const ParticipantStateFormatError &e) {
        return e.message();
    }
    return QStringLiteral("accepted");
}

// Leaves the last two optional fields empty. A state without a session is made by passing
// std::nullopt, which the comparison treats as not taking part.
ParticipantState state(const QString &id, std::optional<QString> session, QMap<QString, TrackInfo> tracks = {}) {
    return ParticipantState{id, std::move(session), std::move(tracks), std::nullopt, std::nullopt};
}

const TrackInfo kCamera{TrackKind::video, TrackSource::camera, false, std::nullopt};
const TrackInfo kMic{TrackKind::audio, TrackSource::microphone, false, std::nullopt};

}  // namespace

TEST(ParticipantState, RefusesMalformedStatesWithTheirTexts) {
    struct Case {
        const char *json;
        const char *text;
    };
    // Nine tracks are one more than the limit of 8. In the last row adjacent literals join into
    // one JSON text, with the run of letters between raw strings. That row is accepted, while the
    // metadata of 5000 letters further down is refused.
    const QList<Case> cases{
        {R"({"tracks":{}})", "ParticipantState needs a string \"participantId\"."},
        {R"({"participantId":"u:d","sessionId":3,"tracks":{}})", "\"sessionId\" must be a string or null."},
        {R"({"participantId":"u:d","tracks":[]})", "\"tracks\" must be an object."},
        {R"({"participantId":"u:d","tracks":{},"metadata":"x"})", "\"metadata\" must be an object or absent."},
        {R"({"participantId":"u:d","tracks":{"t":"video"}})", "Each track must be an object."},
        {R"({"participantId":"u:d","tracks":{"t":{"kind":"data","source":"camera"}}})", "Unknown track kind \"data\"."},
        {R"({"participantId":"u:d","tracks":{"t":{"kind":"video"}}})", "TrackInfo needs string \"kind\" and \"source\" fields."},
        // The bounds of a claim.
        {R"({"participantId":"u:d","tracks":{"1":{"kind":"audio","source":"camera"},"2":{"kind":"audio","source":"camera"},
            "3":{"kind":"audio","source":"camera"},"4":{"kind":"audio","source":"camera"},"5":{"kind":"audio","source":"camera"},
            "6":{"kind":"audio","source":"camera"},"7":{"kind":"audio","source":"camera"},"8":{"kind":"audio","source":"camera"},
            "9":{"kind":"audio","source":"camera"}}})",
         "ParticipantState has more than 8 tracks."},
        {R"({"participantId":"u:d","tracks":{},"metadata":{"x":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"("}})",
         "accepted"},
    };
    for (const Case &c : cases) EXPECT_EQ(failureOf(c.json), QString::fromUtf8(c.text)) << c.json;
    // Built in code because of its length. A track name of 129 characters refuses the whole state,
    // not just that track.
    const QString longName(129, u'n');
    const QJsonObject tooLongName{{"participantId", "u:d"},
                                  {"tracks", QJsonObject{{longName, QJsonObject{{"kind", "audio"}, {"source", "microphone"}}}}}};
    EXPECT_THROW(ParticipantState::fromJson(tooLongName), ParticipantStateFormatError);
    const QJsonObject bigMetadata{{"participantId", "u:d"}, {"tracks", QJsonObject{}}, {"metadata", QJsonObject{{"x", QString(5000, u'a')}}}};
    EXPECT_THROW(ParticipantState::fromJson(bigMetadata), ParticipantStateFormatError);
}

TEST(ParticipantState, ReadsLenientlyAndWritesBack) {
    // Each track carries a different oddity that must cost only the field concerned. The state
    // itself is accepted, so one odd field from another member does not hide that member.
    const ParticipantState s = ParticipantState::fromJson(parsed(R"({
        "participantId":"u:d",
        "tracks":{
          "screen-1":{"kind":"video","source":"window","muted":"true",
                      "simulcast":{"rids":["a","b","c"],"scaleDownBy":[1,2],"width":1279.6,"height":720}},
          "cam-1":{"kind":"video","source":"camera","muted":true,
                   "simulcast":{"rids":["a","b"],"scaleDownBy":[1.0,2.0],"height":0}},
          "cam-2":{"kind":"video","source":"camera","simulcast":{"rids":["a","b"],"scaleDownBy":[1,0.5],"width":1e300,"height":360}},
          "cam-3":{"kind":"video","source":"camera","simulcast":{"rids":[]}}
        },
        "layerDemand":{"cam-9":"a","cam-8":""}})"));
    EXPECT_EQ(s.sessionId, std::nullopt);
    // A source word that is not known, here "window", becomes custom. The string "true" is not a
    // JSON boolean, so the track counts as not muted.
    EXPECT_EQ(s.tracks["screen-1"].source, TrackSource::custom);
    EXPECT_FALSE(s.tracks["screen-1"].muted);
    EXPECT_EQ(s.tracks["screen-1"].simulcast->rids, (QStringList{"a", "b", "c"}));
    // Three rids with only two factors do not match, so the factors are dropped and the rids stay.
    // The width 1279.6 is rounded to 1280.
    EXPECT_EQ(s.tracks["screen-1"].simulcast->scaleDownBy, std::nullopt);
    EXPECT_EQ(s.tracks["screen-1"].simulcast->width, 1280);
    // A height of 0 is treated as absent, and without a height no ladder can be worked out.
    EXPECT_EQ(s.tracks["cam-1"].simulcast->height, std::nullopt);
    EXPECT_EQ(simulcastLadderFor(*s.tracks["cam-1"].simulcast), std::nullopt);
    // The factor 0.5 invalidates the list as a whole, including the valid 1 beside it.
    EXPECT_EQ(s.tracks["cam-2"].simulcast->scaleDownBy, std::nullopt);
    EXPECT_EQ(s.tracks["cam-2"].simulcast->width, std::nullopt);  // beyond any picture
    // A simulcast entry with no rids at all says nothing, so it is removed completely and the
    // track remains.
    EXPECT_EQ(s.tracks["cam-3"].simulcast, std::nullopt);
    EXPECT_EQ(s.layerDemand, std::nullopt);  // one empty rid drops all

    const QJsonObject written = s.toJson();
    // Absent values are not written alike: sessionId is written as null, metadata is left out, and
    // muted appears only when it is true.
    EXPECT_TRUE(written.value("sessionId").isNull());
    EXPECT_FALSE(written.contains("metadata"));
    EXPECT_FALSE(written.value("tracks")["screen-1"].toObject().contains("muted"));
    EXPECT_EQ(written.value("tracks")["cam-1"]["muted"], QJsonValue(true));
    // The height dropped while reading does not come back when writing, and the factors 1.0 and
    // 2.0 are printed as 1 and 2.
    EXPECT_EQ(QJsonDocument(written.value("tracks")["cam-1"]["simulcast"].toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"rids":["a","b"],"scaleDownBy":[1,2]})"));
    // Reading the written form gives an equal state, so the leniency acts once and a state passed
    // on again does not change further.
    EXPECT_EQ(ParticipantState::fromJson(written), s);
    SimulcastInfo half{{"a", "b"}, std::nullopt, 720, QList<double>{1, 1.5}};
    EXPECT_EQ(half.toJson().value("scaleDownBy").toArray(), (QJsonArray{1, 1.5}));
}

TEST(ParticipantState, LaddersAndSimulcastOptions) {
    // From a height of 720 each layer has half the size of the one before: 1280x720, 640x360,
    // 320x180.
    const SimulcastInfo hd{{"a", "b", "c"}, std::nullopt, 720, std::nullopt};
    EXPECT_EQ(simulcastLadderFor(hd)->specs,
              (QList<SimulcastLayerSpec>{{"a", 1280, 720}, {"b", 640, 360}, {"c", 320, 180}}));
    // Three rids but only two layers: 360 gives 640x360 and 320x180. A further halving would be
    // 160x90, and no layer is made for "c".
    const SimulcastInfo sd{{"a", "b", "c"}, std::nullopt, 360, std::nullopt};
    EXPECT_EQ(simulcastLadderFor(sd)->specs, (QList<SimulcastLayerSpec>{{"a", 640, 360}, {"b", 320, 180}}));
    EXPECT_EQ(SimulcastLadder::fromPreset({16384, 16384, 30}).specs.size(), 3);  // no int overflow on the area
    EXPECT_EQ(SimulcastLadder::h720().lowest().rid, QStringLiteral("c"));

    // An unknown ordering word is dropped without an error. A missing preferredRid or a
    // ridNotAvailable that is a number is refused.
    const SimulcastOptions o = SimulcastOptions::fromJson(parsed(R"({"preferredRid":"a","priorityOrdering":"random"})"));
    EXPECT_EQ(o.priorityOrdering, std::nullopt);
    EXPECT_EQ(o.toJson(), (QJsonObject{{"preferredRid", "a"}}));
    EXPECT_THROW(SimulcastOptions::fromJson(parsed(R"({"priorityOrdering":"none"})")), vantery::calls::broker::BrokerFormatError);
    EXPECT_THROW(SimulcastOptions::fromJson(parsed(R"({"preferredRid":"a","ridNotAvailable":2})")),
                 vantery::calls::broker::BrokerFormatError);
}

TEST(ParticipantsDiff, JoinsLeavesAndUpdates) {
    const QString s1 = QStringLiteral("s1");
    // The starting point has one participant with two tracks, one that will vanish, and one that
    // is known but has no session yet.
    const QList<ParticipantState> before{state("a:1", s1, {{"cam", kCamera}, {"mic", kMic}}), state("b:1", QStringLiteral("s2")),
                                         state("c:1", std::nullopt)};
    TrackInfo mutedMic = kMic;
    mutedMic.muted = true;
    TrackInfo screen = kCamera;
    screen.source = TrackSource::screen;
    // Here "a:1" keeps its session, so its tracks are compared one by one. "b:1" is missing, and
    // "d:1" appears twice with different sessions.
    const QList<ParticipantState> after{state("a:1", s1, {{"cam", screen}, {"mic", mutedMic}, {"new", kMic}}),
                                        state("c:1", QStringLiteral("s3")), state("d:1", QStringLiteral("s4")),
                                        state("d:1", QStringLiteral("s5"))};
    const ParticipantsDiff d = diffParticipants(before, after);
    ASSERT_EQ(d.joined.size(), 2);
    EXPECT_EQ(d.joined[0].participantId, QStringLiteral("c:1"));  // a session makes it a participant
    EXPECT_EQ(d.joined[1].sessionId, QStringLiteral("s5"));        // the later state of one id wins
    ASSERT_EQ(d.left.size(), 1);
    EXPECT_EQ(d.left[0].participantId, QStringLiteral("b:1"));
    ASSERT_EQ(d.updated.size(), 1);
    const ParticipantChange &c = d.updated[0];
    // The camera shows up as both added and removed because its source changed under the same
    // name. The microphone only changed its muted flag, so it counts as changed. The keys come out
    // sorted, as QMap keeps them.
    EXPECT_EQ(c.added.keys(), (QStringList{"cam", "new"}));  // a new source is a new publication
    EXPECT_EQ(c.removed.keys(), (QStringList{"cam"}));
    EXPECT_EQ(c.changed.keys(), (QStringList{"mic"}));
    EXPECT_EQ(c.text(), QStringLiteral("ParticipantChange(a:1, +cam, new, -cam, ~mic)"));
    // Comparing a list with itself gives nothing even though it holds "d:1" twice, so repeated ids
    // are settled in the same way on both sides.
    EXPECT_TRUE(diffParticipants(after, after).isEmpty());
    // The list holds three participants, a, c and d. Two are absent from the new one, and c is
    // there without a session, so all three have left.
    EXPECT_EQ(diffParticipants(after, {state("c:1", std::nullopt)}).left.size(), 3);  // no session: gone too
}

// A state is another member's claim: its participant id must be its sender's, and a session
// id belongs to the first participant that claims it.
TEST(ParticipantsDiff, TrustsOnlyClaimsTheSenderCanMake) {
    // The order matters, since the first claim of a session id wins: alice holds s1 before mallory
    // names it. An empty sender is refused although ":dev" would fit an empty prefix. Refusing two
    // of mallory's states does not bar the third, which names its own id and a free session.
    const QList<ReceivedState> received{
        {QStringLiteral("alice"), state("alice:dev1", QStringLiteral("s1"))},
        {QStringLiteral("bob"), state("bob:dev1", QStringLiteral("s2"))},
        {QStringLiteral("mallory"), state("alice:dev1", QStringLiteral("s9"))},  // another's participant id
        {QStringLiteral("mallory"), state("mallory:dev1", QStringLiteral("s1"))},  // another's session
        {QString(), state(":dev", QStringLiteral("s7"))},
        {QStringLiteral("mallory"), state("mallory:dev2", QStringLiteral("s3"))},
    };
    QStringList kept;
    for (const ParticipantState &s : trustedParticipants(received)) kept << s.participantId;
    EXPECT_EQ(kept, (QStringList{"alice:dev1", "bob:dev1", "mallory:dev2"}));
}

TEST(SfuSessionTexts, NameTheirKindAndNoPayload) {
    EXPECT_EQ(SfuSessionClosedException().text(), QStringLiteral("SfuSessionClosedException(the session is closed)"));
    EXPECT_EQ(SfuRequestException(QStringLiteral("renegotiate"), QStringLiteral("x")).text(),
              QStringLiteral("SfuRequestException(renegotiate, errorCode: x)"));
    EXPECT_EQ(SfuTrackException(QStringLiteral("tracks/new"), QStringLiteral("cam"), std::nullopt, std::nullopt).text(),
              QStringLiteral("SfuTrackException(tracks/new, trackName: cam, no result)"));
    EXPECT_EQ(SfuDataChannelException(QStringLiteral("datachannels/new"), QStringLiteral("chat"), QStringLiteral("gone")).text(),
              QStringLiteral("SfuDataChannelException(datachannels/new, name: chat, errorCode: gone)"));
    // The wrapper keeps the whole text of the error it was made from, so the request and the
    // status stay visible.
    EXPECT_EQ(RemoteSessionGoneException(SessionGoneException(QStringLiteral("tracks/new"), 410)).text(),
              QStringLiteral("RemoteSessionGoneException(SessionGoneException(tracks/new, status: 410))"));
    // Only the peer failure is set. The exception text and describe() share the same inner wording
    // and differ in the name in front.
    SfuSessionFailure f;
    f.peerFailure = PeerConnectionFailureKind::iceFailed;
    EXPECT_EQ(SfuSessionFailedException(f).text(), QStringLiteral("SfuSessionFailedException(peer connection failed (iceFailed))"));
    EXPECT_EQ(f.describe(), QStringLiteral("SfuPeerConnectionFailed(peer connection failed (iceFailed))"));
    // Four cases in one SDP: the mid before the first m= line is ignored, " 0 " is trimmed to "0",
    // mid 1 is skipped because its section has port 0, and mid 2 counts although its m= line has
    // no port. Lines may end with or without a carriage return.
    EXPECT_EQ(liveMids(QStringLiteral("v=0\r\na=mid:x\r\nm=audio 9 RTP 0\r\na=mid: 0 \r\nm=video 0 RTP 96\ra=mid:1\nm=application\na=mid:2")),
              (QSet<QString>{"0", "2"}));
}
