// Random and mutated input for the readers of what other members and the SFU send: the
// participant state, the broker's records, the SDP repair and the live mids. Nothing may
// crash, and no error other than the readers' own format errors may escape.
// VANTERY_FUZZ_INPUTS sets the number of inputs (the suite runs 20,000).

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <random>

#include "vantery/features/calls/engine/sdp_repair.h"
#include "vantery/features/calls/transport/broker_json.h"
#include "vantery/features/calls/transport/broker_records.h"
#include "vantery/features/calls/transport/participant_state.h"
#include "vantery/features/calls/transport/sfu_session.h"

using namespace vantery::calls;

namespace {

// Names drawn as object keys. Several also occur in the seed texts below, so random objects often
// hit fields that get read rather than carrying only unknown keys.
const char *const kKeys[] = {"participantId", "sessionId", "tracks", "metadata", "layerDemand", "kind", "source",
                             "muted", "simulcast", "rids", "width", "height", "scaleDownBy", "cam", "mic", "a", "b",
                             "sessionDescription", "type", "sdp", "mid", "trackName", "errorCode", "id", "dataChannels",
                             "status", "location", "preferredRid", "requiresImmediateRenegotiation"};
const char *const kWords[] = {"audio", "video", "data", "camera", "screen", "window", "offer", "answer", "pranswer",
                              "local", "remote", "active", "a", "b", "c", "", "session_error", "u:d"};

// Builds a random JSON value by recursion. Beyond depth 3 the upper bound falls from 8 to 5, which
// leaves only scalars, so containers sit at depths 0 to 3 and the recursion ends at depth 4.
// Objects have two of the nine choices and arrays one.
QJsonValue randomValue(std::mt19937 &rng, int depth) {
    std::uniform_int_distribution<int> pick(0, depth > 3 ? 5 : 8);
    switch (pick(rng)) {
    case 0: return QJsonValue();
    case 1: return QJsonValue(bool(rng() & 1));
    case 2: {
        // Numbers at the edges of integer reading: fractions, negatives, 2147483648 as one more
        // than a 32-bit int holds, and 1e300, which no integer type holds.
        const double specials[] = {0, -1, 0.5, 1, 2, 4.0, 4.5, 1e300, -1e300, 1279.6, 16385, 2147483648.0};
        return QJsonValue(specials[rng() % std::size(specials)]);
    }
    // The cast to int comes before the subtraction: rng() is unsigned, and 5 - 1000 would wrap to
    // a huge number instead of giving -995.
    case 3: return QJsonValue(static_cast<double>(static_cast<int>(rng() % 2000) - 1000));
    case 4: return QJsonValue(QString::fromLatin1(kWords[rng() % std::size(kWords)]));
    case 5: return QJsonValue(QString(static_cast<int>(rng() % 300), QChar(u'x' + static_cast<char16_t>(rng() % 3))));
    case 6:
    case 7: {
        QJsonObject o;
        const int n = static_cast<int>(rng() % 6);
        // Inserting a key that is already there replaces its value, so an object may end with
        // fewer than n members.
        for (int i = 0; i < n; ++i) o.insert(QString::fromLatin1(kKeys[rng() % std::size(kKeys)]), randomValue(rng, depth + 1));
        return o;
    }
    default: {
        QJsonArray a;
        const int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) a.append(randomValue(rng, depth + 1));
        return a;
    }
    }
}

// Works on its own copy, so the shared seeds stay intact for the next input. It makes one to four
// edits and stops early once the text is empty, as the modulo by size would then divide by zero.
QByteArray mutate(QByteArray text, std::mt19937 &rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.isEmpty(); ++e) {
        const qsizetype at = static_cast<qsizetype>(rng() % text.size());
        switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng() & 0xff); break;
        // A removal that runs past the end is cut there: eight bytes asked for at the last
        // position remove one.
        case 1: text.remove(at, 1 + static_cast<qsizetype>(rng() % 8)); break;
        // Repeats one of twelve characters one to four times: JSON punctuation, or the line breaks
        // that split SDP. The modulo of 12 leaves out the literal's closing NUL.
        case 2: text.insert(at, QByteArray(1 + static_cast<int>(rng() % 4), "{}[],:\"0a \r\n"[rng() % 12])); break;
        default: text.insert(at, text.mid(static_cast<qsizetype>(rng() % text.size()), 16)); break;
        }
    }
    return text;
}

// The rids and scaleDownBy lists both have three entries, so a small edit can put them out of
// step.
const QByteArray kState = R"({"participantId":"u:d","sessionId":"s1","tracks":{"cam":{"kind":"video","source":"camera",
 "muted":true,"simulcast":{"rids":["a","b","c"],"width":1280,"height":720,"scaleDownBy":[1,2,4]}},
 "mic":{"kind":"audio","source":"microphone"}},"layerDemand":{"x":"a"}})";
const QByteArray kTracks = R"({"requiresImmediateRenegotiation":true,"sessionDescription":{"type":"offer","sdp":"v=0"},
 "tracks":[{"mid":"1","trackName":"cam","sessionId":"s","simulcast":{"preferredRid":"a"}}]})";
// Payload type 97 repairs 96, which is listed, but 99 names 100, which the m= line lacks, so a
// dangling association is present even where no edit lands. The audio section has port 0, which in
// SDP marks a rejected stream.
const QByteArray kSdp = "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\na=mid:1\r\na=rtpmap:96 H264/90000\r\n"
                        "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\na=rtpmap:98 VP8/90000\r\na=rtpmap:99 rtx/90000\r\n"
                        "a=fmtp:99 apt=100\r\na=rtcp-fb:99 nack\r\nm=audio 0 RTP 111\r\na=mid:2\r\n";
// Here 100 is listed as VP8 with 101 as its retransmission, so the number that 99 refers to in
// kSdp has a meaning on this side.
const QByteArray kLocal = "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 100 101\r\na=mid:1\r\na=rtpmap:100 VP8/90000\r\n"
                          "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n";

// A format error counts as a proper answer. Anything else thrown leaves this function and fails
// the test.
template <class F>
void readerMayOnlyRefuse(const QJsonObject &o, F read) {
    try {
        read(o);
    } catch (const ParticipantStateFormatError &) {
    } catch (const broker::BrokerFormatError &) {
    }
}

}  // namespace

TEST(TransportFuzz, ReadersAndRepairSurviveRandomInput) {
    // Text that is not a number converts to 0. The loop then runs no input and the last check
    // fails, so a mistyped setting can't pass unnoticed.
    const qint64 inputs = qEnvironmentVariableIsSet("VANTERY_FUZZ_INPUTS") ? qEnvironmentVariable("VANTERY_FUZZ_INPUTS").toLongLong() : 20000;
    // The fixed seed repeats the same inputs on the same build. Another standard library may map
    // uniform_int_distribution differently and so produce others.
    std::mt19937 rng(20261228);
    qint64 accepted = 0;
    for (qint64 i = 0; i < inputs; ++i) {
        QJsonObject o;
        // The four sources take turns, so 20,000 inputs give 5,000 of each. A random value that is
        // not an object, or a mutated text that no longer parses, becomes an empty object and is
        // still read.
        switch (i % 4) {
        case 0: o = randomValue(rng, 0).toObject(); break;
        case 1: o = QJsonDocument::fromJson(mutate(kState, rng)).object(); break;
        case 2: o = QJsonDocument::fromJson(mutate(kTracks, rng)).object(); break;
        default: {
            // SDP text: mutated, with random lines and numbers past any range.
            QByteArray sdp = mutate(kSdp, rng);
            // Nineteen nines already exceed a signed 64-bit integer, and up to 25 are written
            // here.
            if (rng() % 3 == 0) sdp += "a=fmtp:" + QByteArray::number(rng()) + " apt=" + QByteArray(1 + rng() % 25, '9') + "\r\n";
            const QString remote = QString::fromUtf8(sdp);
            const QString repaired = repairRtxAssociations(remote, rng() % 2 ? std::optional<QString>(QString::fromUtf8(mutate(kLocal, rng)))
                                                                              : std::nullopt);
            // Null and empty differ here: an empty result passes, a null one for non-null input
            // does not.
            EXPECT_FALSE(repaired.isNull() && !remote.isNull());
            // Called outside readerMayOnlyRefuse, like the repair above, so even a format error
            // thrown here fails the test.
            liveMids(repaired);
            continue;
        }
        }
        // Each reader either gives a record or refuses with its format error.
        readerMayOnlyRefuse(o, [&](const QJsonObject &x) {
            const ParticipantState s = ParticipantState::fromJson(x);
            ++accepted;
            EXPECT_EQ(ParticipantState::fromJson(s.toJson()), s);  // what it writes, it reads back
            for (const TrackInfo &t : s.tracks) {
                // The result is ignored; the call checks that any simulcast the reader accepted
                // can also be turned into a ladder.
                if (t.simulcast) simulcastLadderFor(*t.simulcast);
            }
        });
        // Objects are not matched to the reader their seed was written for: each one goes through
        // all the readers.
        readerMayOnlyRefuse(o, [](const QJsonObject &x) { broker::TracksResponse::fromJson(x); });
        readerMayOnlyRefuse(o, [](const QJsonObject &x) { broker::SessionState::fromJson(x); });
        readerMayOnlyRefuse(o, [](const QJsonObject &x) { broker::IceServersResponse::fromJson(x); });
        readerMayOnlyRefuse(o, [](const QJsonObject &x) { broker::EstablishDataChannelsResponse::fromJson(x); });
        readerMayOnlyRefuse(o, [](const QJsonObject &x) { SimulcastInfo::fromJson(x); });
    }
    std::printf("%lld inputs, %lld participant states accepted\n", static_cast<long long>(inputs), static_cast<long long>(accepted));
    // Without this, a reader that refused everything would pass.
    EXPECT_GT(accepted, 0);
}
