/*
 * Plays a media forwarding service in process: HTTP requests arrive at handle, which checks the
 * secret and path and passes session operations to sessionCall. That checks the body, and work
 * that has to wait runs as a coroutine through later. Each session owns an engine and one peer
 * connection; a pull forwards a publisher's track through the puller's engine, so sessions refer
 * to each other's tracks and channels and must be unlinked before either engine goes. That is the
 * task of retire. Timers in each session watch for dead connections and for publishers whose
 * packets stop.
 */
#include "tests/support/stand_in_sfu/stand_in_sfu.h"

#include <malloc.h>

#include <optional>
#include <stdexcept>

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QCoroFuture>

#include "packages/rtc_engine/rtc_engine_loader.h"

namespace vantery::test {

namespace {

QString text(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); }

StandInReply errorReply(int status, const QString &code, const QString &description) {
    return StandInReply::json(status, QJsonObject{{QStringLiteral("errorCode"), code},
                                                  {QStringLiteral("errorDescription"), description}});
}

// "remote-input/<32 hex digits>/host" → "remote-input/<first 4>…/host": a log keeps no key.
QString loggedChannelName(const QString &name) {
    // Runs of exactly 32 lowercase hex digits match, because of the word boundaries; a longer run
    // is left as it is. The expression is static, so it is built once.
    static const QRegularExpression key(QStringLiteral("\\b([0-9a-f]{4})[0-9a-f]{28}\\b"));
    QString out = name;
    return out.replace(key, QStringLiteral("\\1…"));
}

QJsonObject description(const rtc::SessionDescription &d) {
    return QJsonObject{{QStringLiteral("type"), d.type}, {QStringLiteral("sdp"), d.sdp}};
}

StandInReply badRequest(const QString &description) {
    return errorReply(400, QStringLiteral("bad_request"), description);
}

// A description the client sends: an object with its type and a non-empty SDP text.
QString descriptionFault(const QJsonValue &d, const char *type) {
    if (!d.isObject()) return QStringLiteral("sessionDescription: must be an object");
    const QJsonObject o = d.toObject();
    if (o.value(QLatin1String("type")).toString() != QLatin1String(type))
        return QStringLiteral("sessionDescription.type: must be \"%1\"").arg(QLatin1String(type));
    if (!o.value(QLatin1String("sdp")).isString() || o.value(QLatin1String("sdp")).toString().trimmed().isEmpty())
        return QStringLiteral("sessionDescription.sdp: must be a non-empty text");
    return {};
}

bool nonEmptyText(const QJsonObject &o, const char *key) {
    return o.value(QLatin1String(key)).isString() && !o.value(QLatin1String(key)).toString().isEmpty();
}

// The first fault of a session operation's body, named by its field; empty when it is sound.
QString bodyFault(const QString &operation, const QByteArray &raw, int pulledBefore) {
    // Let through before parsing, as an empty body is not valid JSON and would be refused below.
    if (operation == QLatin1String("datachannels/establish")) return {};  // takes no body
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("body: must be a JSON object");
    const QJsonObject body = doc.object();
    if (operation == QLatin1String("renegotiate"))
        return descriptionFault(body.value(QLatin1String("sessionDescription")), "answer");
    if (operation == QLatin1String("datachannels/new")) {
        const QJsonValue list = body.value(QLatin1String("dataChannels"));
        const QJsonValue one = body.value(QLatin1String("dataChannel"));
        if (!list.isUndefined() && !list.isArray()) return QStringLiteral("dataChannels: must be an array");
        if (!one.isUndefined() && !one.isObject()) return QStringLiteral("dataChannel: must be an object");
        QJsonArray channels = list.toArray();
        // The single form joins the end of the list, as in newDataChannels, so the index in a
        // fault message is its place in the joined list: with two in dataChannels, the lone one is
        // dataChannels[2].
        if (one.isObject()) channels.append(one);
        if (channels.isEmpty()) return QStringLiteral("dataChannels: must name at least one channel");
        if (channels.size() > StandInSfu::kMaxTracksPerRequest)
            return QStringLiteral("dataChannels: at most %1 channels a request").arg(StandInSfu::kMaxTracksPerRequest);
        for (qsizetype i = 0; i < channels.size(); ++i) {
            const QString at = QStringLiteral("dataChannels[%1]").arg(i);
            if (!channels[i].isObject()) return at + QStringLiteral(": must be an object");
            const QJsonObject c = channels[i].toObject();
            const QString location = c.value(QLatin1String("location")).toString();
            if (location != QLatin1String("local") && location != QLatin1String("remote"))
                return at + QStringLiteral(".location: must be \"local\" or \"remote\"");
            if (!nonEmptyText(c, "dataChannelName")) return at + QStringLiteral(".dataChannelName: must be a non-empty text");
            if (location == QLatin1String("remote") && !nonEmptyText(c, "sessionId"))
                return at + QStringLiteral(".sessionId: must be a non-empty text");
        }
        return {};
    }
    // The other operations, among them datachannels/close and unknown names, need just a JSON
    // object here; sessionCall decides later whether it knows the name.
    if (!operation.startsWith(QLatin1String("tracks/"))) return {};
    const QJsonValue list = body.value(QLatin1String("tracks"));
    if (!list.isArray()) return QStringLiteral("tracks: must be an array");
    const QJsonArray tracks = list.toArray();
    // An offer marks the request as a push. In tracks/new the loop below holds pushes and pulls
    // apart: a local track needs the offer and a remote one must come without it, so newTracks can
    // tell the two by this one field.
    const bool offered = body.contains(QLatin1String("sessionDescription"));
    if (offered && operation != QLatin1String("tracks/update")) {
        const QString fault = descriptionFault(body.value(QLatin1String("sessionDescription")), "offer");
        if (!fault.isEmpty()) return fault;
    }
    if (tracks.size() > StandInSfu::kMaxTracksPerRequest)
        return QStringLiteral("tracks: at most %1 tracks a request").arg(StandInSfu::kMaxTracksPerRequest);
    int pulls = 0;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QString at = QStringLiteral("tracks[%1]").arg(i);
        if (!tracks[i].isObject()) return at + QStringLiteral(": must be an object");
        const QJsonObject t = tracks[i].toObject();
        // An update is judged by shape alone: its list must hold objects, and their fields are not
        // looked at.
        if (operation == QLatin1String("tracks/update")) continue;
        if (operation == QLatin1String("tracks/close")) {
            if (!nonEmptyText(t, "mid")) return at + QStringLiteral(".mid: must be a non-empty text");
            continue;
        }
        const QString location = t.value(QLatin1String("location")).toString();
        if (location != QLatin1String("local") && location != QLatin1String("remote"))
            return at + QStringLiteral(".location: must be \"local\" or \"remote\"");
        if (!nonEmptyText(t, "trackName")) return at + QStringLiteral(".trackName: must be a non-empty text");
        if (location == QLatin1String("local")) {
            if (!offered) return QStringLiteral("sessionDescription: a local track needs the client's offer");
            if (!nonEmptyText(t, "mid")) return at + QStringLiteral(".mid: must be a non-empty text");
        } else {
            if (offered) return at + QStringLiteral(".location: a request with an offer pushes local tracks only");
            if (!nonEmptyText(t, "sessionId")) return at + QStringLiteral(".sessionId: must be a non-empty text");
            ++pulls;
        }
    }
    // pulledBefore counts the pulled tracks still active, so closing some makes room. With a limit
    // of N and N - 1 already pulled, one more passes and two are refused.
    if (pulledBefore + pulls > StandInSfu::kMaxPulledPerSession)
        return QStringLiteral("tracks: at most %1 pulled tracks a session").arg(StandInSfu::kMaxPulledPerSession);
    return {};
}

// The codecs an SDP's media section with this mid carries, one per name ("video/VP8", "video/rtx").
QList<rtc::CodecCapability> sectionCodecs(const QString &sdp, const QString &mid) {
    // Walks the SDP line by line: an m= line opens a section, and its codecs count once the wanted
    // mid has been seen in it, so the a=mid line has to come before the section's a=rtpmap lines.
    QList<rtc::CodecCapability> out;
    QString kind;
    bool inside = false;
    for (const QString &line : sdp.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (line.startsWith(QLatin1String("m="))) {
            kind = line.mid(2).section(u' ', 0, 0);
            inside = false;
        } else if (line == QLatin1String("a=mid:") + mid) {
            inside = true;
        } else if (inside && line.startsWith(QLatin1String("a=rtpmap:"))) {
            // From "a=rtpmap:96 VP8/90000" under "m=video" this takes "VP8/90000", which becomes
            // "video/VP8" with clock rate 90000.
            const QString codec = line.section(u' ', 1, 1);  // "VP8/90000"
            rtc::CodecCapability c;
            c.mimeType = kind + u'/' + codec.section(u'/', 0, 0);
            c.clockRate = codec.section(u'/', 1, 1).toInt();
            bool seen = false;
            for (const rtc::CodecCapability &o : std::as_const(out)) {
                // Payload types that differ just in their parameters, such as several H264
                // profiles, share name and rate and give one entry.
                seen = seen || (o.mimeType.compare(c.mimeType, Qt::CaseInsensitive) == 0 && o.clockRate == c.clockRate);
            }
            if (!seen) out.append(c);
        }
    }
    return out;
}

}  // namespace

// One client's connection to the service. Coroutines hold it by shared pointer while they work,
// timers and connection callbacks by weak pointer, so a callback that fires late finds nothing
// instead of keeping a session and its engine alive.
struct StandInSfu::Session {
    QString id;
    std::unique_ptr<rtc::Engine> engine;
    rtc::PeerConnectionPtr pc;
    // Set once the session has left the service. Work that was waiting may still hold the session
    // then, so holding a pointer does not prove that it is live.
    bool gone = false;
    bool disconnected = false;
    bool connected = false;
    QElapsedTimer idle;                  // since the connection last changed
    std::unique_ptr<QTimer> idleCheck;
    std::unique_ptr<QTimer> flowCheck;  // what of its pushed tracks still arrives
    // True while a statistics read is under way, so that checkFlow does not start a second one on
    // top of it.
    bool readingFlow = false;
    struct Track {
        QString name;
        QString mid;
        QString location;  // "local": pushed here; "remote": pulled from another session
        QString publisher;
        rtc::MediaKind kind = rtc::MediaKind::Video;
        rtc::MediaTrackPtr track;  // received (local) or forwarded (remote)
        rtc::TransceiverPtr transceiver;
        // False from the moment the client closes the track. The entry may stay in the list for a
        // while, so a search for a live track has to test this.
        bool active = true;
        // A pushed track: packets counted at the last look, and when some last came.
        qint64 packets = -1;
        qint64 arrivedAt = 0;  // msecs since epoch
        // Starts true: a new track counts as arriving until checkFlow has seen its packet count
        // stand still for kSilentAfterMs.
        bool arriving = true;
        // A pulled track: whether its sender carries the forwarded track now.
        bool forwarding = true;
    };
    QList<Track> tracks;
    struct Channel {
        int id = 0;
        QString name;
        QString location;
        QString publisher;
        rtc::DataChannelPtr dc;
        // The channels that this one's messages are passed to. It is shared so that copies of the
        // Channel use one list, which the message callback watches through a weak pointer.
        std::shared_ptr<QList<rtc::DataChannelPtr>> peers = std::make_shared<QList<rtc::DataChannelPtr>>();
    };
    QList<Channel> channels;
    rtc::DataChannelPtr events;  // "server-events"
    // Serves server-events and the named channels alike. It only rises, so an id does not come
    // back after its channel closes.
    int nextChannelId = 1;
    bool offerPending = false;  // the service's offer waits for the client's answer (renegotiate)

    // Closed pulls do not count, so the limit in bodyFault is on tracks pulled at the same time.
    int pulled() const {
        int n = 0;
        for (const Track &t : tracks) n += t.location == QLatin1String("remote") && t.active ? 1 : 0;
        return n;
    }

    // The tracks, the channels and the connection come from the engine, so they are let go before
    // it.
    ~Session() {
        tracks.clear();
        channels.clear();
        events.reset();
        pc.reset();
        engine.reset();  // last: the engine's threads run the connection's work
    }
};

StandInSfu::StandInSfu(QString appId, QString secret) : _appId(std::move(appId)), _secret(std::move(secret)) {
    if (_secret.isEmpty()) {
        // 32 random bytes are drawn as eight 32-bit words and written as 64 hex digits. A secret
        // given by the caller is kept as it is.
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        _secret = QString::fromLatin1(bytes.toHex());
    }
    _http.setFallback([this](const StandInRequest &r) { return handle(r); });
}

StandInSfu::~StandInSfu() {
    // Links between sessions go first, while every session's engine still runs: a forwarded
    // track reaches into its publisher's engine when it stops.
    for (const auto &s : std::as_const(_sessions)) {
        // This loop runs over all the sessions before the first one is destroyed below. Destroying
        // each as it is visited could stop a track whose publisher's engine is already gone.
        for (Session::Track &t : s->tracks) {
            if (t.location == QLatin1String("remote") && t.track) t.track->stop();
        }
        for (Session::Channel &c : s->channels) c.peers->clear();
    }
    _sessions.clear();
    // Sessions whose close is still awaited are held in this list. Letting them go now ends their
    // engines while this object, which they were given as context, still exists.
    _retiring.clear();
}

QUrl StandInSfu::url() const {
    QUrl u = _http.url();
    u.setPath(QStringLiteral("/v1/apps/") + _appId);
    return u;
}

// Holds one refusal for an operation: a second call with the same name replaces the first. It is
// taken out when used, so the request after it is answered normally. The names are those handle
// and sessionCall look up, such as "sessions/new" or "tracks/new".
void StandInSfu::refuseNext(const QString &operation, int status, const QString &errorCode, const QString &errorDescription) {
    _refusals.insert(operation, QJsonObject{{QStringLiteral("status"), status},
                                            {QStringLiteral("errorCode"), errorCode},
                                            {QStringLiteral("errorDescription"), errorDescription}});
}

void StandInSfu::dropSession(const QString &sessionId) {
    if (auto s = _sessions.value(sessionId)) {
        s->gone = true;
        retire(sessionId);
    }
}

// Reached from a lost connection, the idle timer and dropSession, sometimes more than once for one
// session. The session leaves the table first, so a second call with the same id finds nothing and
// returns.
void StandInSfu::retire(const QString &sessionId) {
    std::shared_ptr<Session> s = _sessions.take(sessionId);
    if (!s) return;
    s->gone = true;
    // As in the destructor: forwarded tracks stop and relayed channels unlink while both
    // engines still run.
    QSet<const rtc::DataChannel *> mine;
    // Collected once so that the peer lists of the other sessions can be filtered against the
    // whole set; the raw pointers serve for comparison alone.
    for (const Session::Channel &c : s->channels) {
        if (c.dc) mine.insert(c.dc.get());
    }
    for (const auto &other : std::as_const(_sessions)) {
        for (Session::Track &t : other->tracks) {
            // Pulls of this session's tracks stop, yet stay listed in the sessions that made them
            // until those close them.
            if (t.location == QLatin1String("remote") && t.publisher == sessionId && t.track) t.track->stop();
        }
        for (Session::Channel &c : other->channels) {
            c.peers->removeIf([&mine](const rtc::DataChannelPtr &dc) { return mine.contains(dc.get()); });
        }
    }
    for (Session::Track &t : s->tracks) {
        if (t.location == QLatin1String("remote") && t.track) t.track->stop();
    }
    for (Session::Channel &c : s->channels) c.peers->clear();
    s->idleCheck.reset();
    s->flowCheck.reset();
    QFuture<void> closed = QtFuture::makeReadyFuture();
    if (s->pc) {
        // Cleared before the close, whose own state change would otherwise schedule another
        // retire.
        s->pc->onConnectionState = {};
        closed = s->pc->close();
    }
    // Held here, not by the close: the session's engine tells this object, so it never outlives it.
    _retiring.append(s);
    // The lambda captures nothing and takes its values as parameters, because those live in the
    // coroutine's frame, whereas captures would go with the lambda when retire returns. The
    // session comes in as a weak pointer, so this frame does not keep it alive while the close is
    // awaited.
    auto closing = [](QPointer<StandInSfu> self, std::weak_ptr<Session> weak, QFuture<void> closed) -> QCoro::Task<void> {
        co_await closed;
        if (!self) co_return;  // gone with the service
        // The session (and its engine) goes when this frame ends, off the connection's callbacks;
        // the heap its pulls grew is handed back to the system once it is gone.
        const std::shared_ptr<Session> s = weak.lock();
        self->_retiring.removeAll(s);
        QTimer::singleShot(0, [] { malloc_trim(0); });
    };
    closing(this, s, std::move(closed));
}

// Acts out a member losing its network: with ms at 5000 its session goes at once, and requests for
// new sessions, from whichever member, get 503 for five seconds. The sessions already open go on.
void StandInSfu::cutOff(const QString &sessionId, int ms) {
    // Nothing of the member reaches the others any more: their pulls of its tracks send no
    // packets (a pulled sound track is the puller's own mix and would go on with silence).
    for (const auto &other : std::as_const(_sessions)) {
        if (other->id == sessionId) continue;
        for (Session::Track &t : other->tracks) {
            if (t.location == QLatin1String("remote") && t.publisher == sessionId && t.transceiver) {
                // The track comes off the sender before dropSession, which leads to retire
                // stopping it. The flag is cleared as well, so that it still tells what the sender
                // carries.
                t.forwarding = false;
                t.transceiver->replaceTrack(nullptr);
            }
        }
    }
    dropSession(sessionId);
    _refuseSessionsUntil = QDateTime::currentMSecsSinceEpoch() + ms;
}

QJsonArray StandInSfu::firstPackets() const {
    QJsonArray out;
    for (const QJsonObject &o : _firstPackets) out.append(o);
    return out;
}

// Run by the session's flowCheck timer. It compares the connection's packet counts with those of
// the last look and has forwarding turned off or on in the pulling sessions where a pushed track
// has gone silent or come back.
void StandInSfu::checkFlow(std::shared_ptr<Session> s) {
    if (s->readingFlow || s->gone || !s->pc) return;
    bool pushes = false;
    for (const Session::Track &t : s->tracks) pushes = pushes || (t.location == QLatin1String("local") && t.active);
    if (!pushes) return;
    s->readingFlow = true;
    auto reading = [](QPointer<StandInSfu> self, std::weak_ptr<Session> weak, QFuture<QJsonArray> stats) -> QCoro::Task<void> {
        QJsonArray reports;
        try {
            reports = co_await stats;
        } catch (const std::exception &) {
        }
        const std::shared_ptr<Session> s = weak.lock();
        if (!self || !s) co_return;
        // Cleared before the test for gone and after a failed read too, so that one failure does
        // not end the later checks.
        s->readingFlow = false;
        if (s->gone) co_return;
        QHash<QString, qint64> packetsByMid;
        for (const QJsonValue &v : std::as_const(reports)) {
            const QJsonObject r = v.toObject();
            if (r.value(QLatin1String("type")).toString() != QLatin1String("inbound-rtp")) continue;
            // A track sent in several layers has one report for each stream under the same mid.
            // Their counts are added, so 300 and 120 packets give 420, and the track counts as
            // arriving while at least one layer moves.
            packetsByMid[r.value(QLatin1String("mid")).toString()] += r.value(QLatin1String("packetsReceived")).toInteger();
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (Session::Track &t : s->tracks) {
            if (t.location != QLatin1String("local") || !t.active) continue;
            const qint64 packets = packetsByMid.value(t.mid, 0);
            // Noted on the step from none to some: packets is -1 before the first look and 0 while
            // nothing has come. The list keeps the newest kMaxFirstPackets entries.
            if (packets > 0 && t.packets <= 0) {
                if (self->_firstPackets.size() >= kMaxFirstPackets) self->_firstPackets.removeFirst();
                self->_firstPackets.append(
                    QJsonObject{{QStringLiteral("session"), s->id}, {QStringLiteral("track"), t.name},
                                {QStringLiteral("kind"), t.kind == rtc::MediaKind::Audio ? QStringLiteral("audio") : QStringLiteral("video")},
                                {QStringLiteral("at"), now}});
            }
            // The first look changes -1 to 0 or more, which counts as a change and sets the time.
            // A new track therefore has kSilentAfterMs from that look before it is called silent.
            if (packets != t.packets) t.arrivedAt = now;
            t.packets = packets;
            // A silent publisher's last sound or picture is not sent on in its place: its
            // pullers get nothing, as from a real service, and see the member as lost.
            const bool arriving = now - t.arrivedAt < kSilentAfterMs;
            // What follows runs on a change alone, so a key frame is asked for once for a return
            // and not at each look.
            if (arriving == t.arriving) continue;
            t.arriving = arriving;
            // Back after a silence: his picture starts again from a key frame, as his pullers' do.
            if (arriving && t.kind == rtc::MediaKind::Video && t.track) t.track->requestKeyFrame();
            self->forwardWhileArriving(s->id, t.name, arriving);
        }
    };
    reading(this, s, s->pc->getStats());
}

// Swaps the sender's track without a new offer: replaceTrack leaves the transceiver and its mid as
// negotiated, so a puller has nothing to do when a publisher falls silent or returns.
void StandInSfu::forwardWhileArriving(const QString &publisher, const QString &trackName, bool arriving) {
    for (const auto &other : std::as_const(_sessions)) {
        if (other->id == publisher || other->gone) continue;
        for (Session::Track &t : other->tracks) {
            // The last test skips a sender already in the wanted state, such as one of a pull made
            // while its source was silent.
            if (t.location != QLatin1String("remote") || t.publisher != publisher || t.name != trackName || !t.active ||
                !t.transceiver || t.forwarding == arriving)
                continue;
            t.forwarding = arriving;
            t.transceiver->replaceTrack(arriving ? t.track : nullptr);
        }
    }
}

int StandInSfu::sessionCount() const { return static_cast<int>(_sessions.size()); }

// False also stands for an unknown session or track. A pushed track that checkFlow has not judged
// yet is reported as arriving.
bool StandInSfu::arriving(const QString &sessionId, const QString &trackName) const {
    const std::shared_ptr<Session> s = _sessions.value(sessionId);
    if (!s) return false;
    for (const Session::Track &t : s->tracks)
        if (t.location == QLatin1String("local") && t.name == trackName) return t.arriving;
    return false;
}

int StandInSfu::openConnections() const {
    int n = 0;
    for (const auto &s : _sessions) n += s->gone ? 0 : 1;
    return n;
}

StandInReply StandInSfu::later(std::function<QCoro::Task<StandInReply>()> work) {
    StandInReply reply;
    // Read now, so a later change of the delay does not touch a request already taken in.
    const int delay = _answerDelayMs;
    reply.later = [work = std::move(work), delay](std::function<void(StandInReply)> send) {
        // Captures nothing, for the same reason as the coroutine in retire. A std::exception from
        // the work ends as a 500 reply, so the client still gets an answer when a session
        // operation throws.
        auto run = [](std::function<QCoro::Task<StandInReply>()> w, std::function<void(StandInReply)> out,
                      int delayMs) -> QCoro::Task<void> {
            StandInReply r;
            try {
                QCoro::Task<StandInReply> working = w();
                r = co_await std::move(working);
            } catch (const std::exception &e) {
                r = errorReply(500, QStringLiteral("internal_error"), QString::fromUtf8(e.what()));
            }
            if (delayMs > 0) {
                // Tied to the application and not to this object, so the timer still fires if the
                // service closes during the delay.
                QTimer::singleShot(delayMs, QCoreApplication::instance(), [out, r] { out(r); });
            } else {
                out(r);
            }
        };
        run(work, std::move(send), delay);
    };
    return reply;
}

StandInReply StandInSfu::handle(const StandInRequest &request) {
    // Nothing reads the service's own requests: each call's offers and answers are not kept.
    _http.clearLogs();
    if (request.header("authorization") != "Bearer " + _secret.toUtf8()) {
        return errorReply(401, QStringLiteral("unauthorized"), QStringLiteral("bad app secret"));
    }
    const QString prefix = QStringLiteral("/v1/apps/") + _appId + u'/';
    if (!request.path.startsWith(prefix)) return errorReply(404, QStringLiteral("not_found"), QStringLiteral("no such app"));
    // "/v1/apps/demo/sessions/abc/tracks/new" leaves "sessions", "abc", "tracks" and "new", which
    // gives sessionCall the id "abc" and the operation "tracks/new". With nothing after the id,
    // the operation is "sessions/{id}".
    const QStringList parts = request.path.mid(prefix.size()).split(u'/');
    if (parts == QStringList{QStringLiteral("generate-ice-servers")} && request.method == "POST") {
        // Loopback needs no server; the shape is the real one.
        return StandInReply::json(200, QJsonObject{{QStringLiteral("iceServers"), QJsonArray{}}});
    }
    if (parts.size() >= 2 && parts[0] == QLatin1String("sessions")) {
        if (parts[1] == QLatin1String("new") && parts.size() == 2 && request.method == "POST") {
            // Tested before the planted refusal, which therefore stays in place for the first
            // request after the cut-off ends.
            if (QDateTime::currentMSecsSinceEpoch() < _refuseSessionsUntil) {
                return errorReply(503, QStringLiteral("unavailable"), QStringLiteral("the media service cannot be reached"));
            }
            if (auto refusal = _refusals.take(QStringLiteral("sessions/new")); !refusal.isEmpty()) {
                return errorReply(refusal.value(QLatin1String("status")).toInt(), text(refusal, "errorCode"),
                                  text(refusal, "errorDescription"));
            }
            return later([this] { return newSession(); });
        }
        const QString operation = parts.size() == 2 ? QStringLiteral("sessions/{id}") : parts.mid(2).join(u'/');
        return sessionCall(parts[1], operation, request);
    }
    return errorReply(404, QStringLiteral("not_found"), QStringLiteral("no such operation"));
}

// The order of the tests matters: a gone session answers 410 and leaves a planted refusal in
// place, a refusal is used up before the body is looked at, and the GET for the state comes before
// bodyFault, which would refuse its empty body.
StandInReply StandInSfu::sessionCall(const QString &id, const QString &operation, const StandInRequest &request) {
    std::shared_ptr<Session> s = _sessions.value(id);
    if (!s || s->gone) {
        return errorReply(410, QStringLiteral("session_error"), QStringLiteral("a session named in the request is gone"));
    }
    if (auto refusal = _refusals.take(operation); !refusal.isEmpty()) {
        return errorReply(refusal.value(QLatin1String("status")).toInt(), text(refusal, "errorCode"),
                          text(refusal, "errorDescription"));
    }
    if (operation == QLatin1String("sessions/{id}") && request.method == "GET") return sessionState(*s);
    // A body the service cannot use is refused here, naming the field, before any of it is done.
    if (const QString fault = bodyFault(operation, request.body, s->pulled()); !fault.isEmpty())
        return badRequest(fault);
    // offerIfNeeded raises this flag and renegotiate lowers it once an answer has been applied, so
    // a second answer to the same offer is refused here.
    if (operation == QLatin1String("renegotiate") && !s->offerPending) {
        return badRequest(QStringLiteral("sessionDescription: no offer of the service waits for an answer"));
    }
    const QJsonObject body = request.json();
    // The work captures the session pointer and a copy of the body because it is started through
    // the reply, when the request reference may no longer hold.
    if (operation == QLatin1String("tracks/new") && request.method == "POST") return later([this, s, body] { return newTracks(s, body); });
    if (operation == QLatin1String("renegotiate") && request.method == "PUT") return later([this, s, body] { return renegotiate(s, body); });
    if (operation == QLatin1String("tracks/close") && request.method == "PUT") return later([this, s, body] { return closeTracks(s, body); });
    if (operation == QLatin1String("tracks/update") && request.method == "PUT") {
        // The layer asked for is noted and the tracks are echoed back; what the session forwards
        // does not change.
        QJsonArray out;
        for (const QJsonValue &v : body.value(QLatin1String("tracks")).toArray()) {
            const QJsonObject t = v.toObject();
            // The latest layers asked for only, each no longer than a layer's id can be.
            if (_preferredRids.size() >= kKeptPreferredRids) _preferredRids.removeFirst();
            _preferredRids << t.value(QLatin1String("simulcast")).toObject().value(QLatin1String("preferredRid")).toString().left(16);
            out.append(QJsonObject{{QStringLiteral("trackName"), text(t, "trackName")}, {QStringLiteral("mid"), text(t, "mid")}});
        }
        return StandInReply::json(200, QJsonObject{{QStringLiteral("requiresImmediateRenegotiation"), false},
                                                   {QStringLiteral("tracks"), out}});
    }
    if (operation == QLatin1String("datachannels/new") && request.method == "POST") {
        return later([this, s, body] { return newDataChannels(s, body); });
    }
    if (operation == QLatin1String("datachannels/establish") && request.method == "POST") {
        return later([this, s] { return establish(s); });
    }
    if (operation == QLatin1String("datachannels/close") && request.method == "PUT") {
        QJsonArray out;
        for (const QJsonValue &v : body.value(QLatin1String("dataChannels")).toArray()) {
            // A missing or non-numeric id becomes -1, which no channel has, as ids start at 1. A
            // number that matches nothing is left out of the reply.
            const int cid = v.toObject().value(QLatin1String("id")).toInt(-1);
            for (qsizetype i = 0; i < s->channels.size(); ++i) {
                if (s->channels[i].id != cid) continue;
                // Unlinked from every channel it was relayed with, as a session that goes is:
                // nothing may hold it past its session's engine.
                const rtc::DataChannel *closing = s->channels[i].dc.get();
                for (const auto &other : std::as_const(_sessions)) {
                    for (Session::Channel &c : other->channels) {
                        c.peers->removeIf([closing](const rtc::DataChannelPtr &dc) { return dc.get() == closing; });
                    }
                }
                s->channels[i].peers->clear();
                s->channels[i].dc->close();
                // The loop ends after this removal, since i and the raw pointer above no longer
                // stand for the closed channel.
                s->channels.removeAt(i);
                out.append(QJsonObject{{QStringLiteral("id"), cid}});
                break;
            }
        }
        return StandInReply::json(200, QJsonObject{{QStringLiteral("dataChannels"), out}});
    }
    if (operation == QLatin1String("datachannels/update") && request.method == "PUT") {
        return StandInReply::json(200, QJsonObject{{QStringLiteral("dataChannels"), QJsonArray{}}});
    }
    return errorReply(404, QStringLiteral("not_found"), QStringLiteral("no such operation"));
}

// Makes the engine and the connection, hangs the timers and callbacks on them and puts the session
// in the table last, so that no request can find one that is half built. Until then the
// coroutine's frame owns it.
QCoro::Task<StandInReply> StandInSfu::newSession() {
    auto s = std::make_shared<Session>();
    s->id = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-');
    rtc::EngineOptions o;
    o.audio = rtc::EngineOptions::Audio::Synthetic;
    o.rawInput = true;
    o.loopbackOnly = true;
    // Every pull is encoded here on its own, so one thread per codec: the threads of one spin
    // on each other while the members' apps want the processor.
    o.codecCores = 1;
    o.context = this;
    s->engine = rtc::createEngine(o);
    rtc::Configuration config;
    config.maxBundle = true;
    // A pulled video is encoded again here, on the puller's connection: a forwarding service
    // relays the publisher's packets as they come, and does not pace a new puller's first key
    // frame out from a cold estimate of 300 kbit/s.
    config.startBitrateBps = 2'000'000;
    // The service may close while the connection is made (a test ends).
    QPointer<StandInSfu> self(this);
    QFuture<rtc::PeerConnectionPtr> creating = s->engine->createPeerConnection(config);
    s->pc = co_await creating;
    // The service may be gone after the wait, so nothing of it is touched before this test. The
    // exception becomes a 500 reply in later.
    if (!self) throw std::runtime_error("the service closed");
    // A member that closed its connection is gone: let its session go.
    const QString id = s->id;
    std::weak_ptr<Session> weakSession = s;
    // A session not connected for 30 s (never, or no more) has no member behind it.
    s->idleCheck = std::make_unique<QTimer>();
    // With a look every 5 s, a session without a connection goes at the first look past the 30 s,
    // so roughly 30 to 35 s after its state last changed.
    s->idleCheck->setInterval(5000);
    QObject::connect(s->idleCheck.get(), &QTimer::timeout, this, [self, id, weakSession] {
        auto live = weakSession.lock();
        if (!self || !live) return;
        if (live->connected) {
            live->idle.restart();
        } else if (live->idle.elapsed() > 30000) {
            self->retire(id);
        }
    });
    s->idle.start();
    s->idleCheck->start();
    s->flowCheck = std::make_unique<QTimer>();
    s->flowCheck->setInterval(kFlowCheckMs);
    QObject::connect(s->flowCheck.get(), &QTimer::timeout, this, [self, weakSession] {
        if (auto live = weakSession.lock(); self && live) self->checkFlow(live);
    });
    s->flowCheck->start();
    s->pc->onConnectionState = [self, id, weakSession](rtc::PeerConnectionState state) {
        if (auto live = weakSession.lock()) {
            live->disconnected = state == rtc::PeerConnectionState::Disconnected;
            live->connected = state == rtc::PeerConnectionState::Connected;
            live->idle.restart();
        }
        if (state == rtc::PeerConnectionState::Disconnected) {
            // Down for 10 s (the member's own limit is 7 s): the member has given it up.
            QTimer::singleShot(10000, self.data(), [self, id, weakSession] {
                auto live = weakSession.lock();
                // A connection that came back and stayed up has cleared the flag by now, and its
                // session is kept.
                if (self && live && live->disconnected) self->retire(id);
            });
            return;
        }
        if (state != rtc::PeerConnectionState::Failed && state != rtc::PeerConnectionState::Closed) return;
        // Put off to the event loop, so that the connection is not closed and released from inside
        // its own callback.
        QTimer::singleShot(0, self.data(), [self, id] {
            if (self) self->retire(id);
        });
    };
    _sessions.insert(s->id, s);
    co_return StandInReply::json(201, QJsonObject{{QStringLiteral("sessionId"), s->id}});
}

// Makes an offer whenever it is called; the callers decide if one is needed. It gives back the
// reply it was handed with the offer added, and the client has to answer through renegotiate.
QCoro::Task<QJsonObject> StandInSfu::offerIfNeeded(std::shared_ptr<Session> s, QJsonObject answer) {
    QFuture<rtc::SessionDescription> making = s->pc->createOffer();
    const rtc::SessionDescription offer = co_await making;
    QFuture<void> setting = s->pc->setLocalDescription(offer);
    co_await setting;
    // Candidates are not sent one by one, so the offer waits for gathering to end and is then read
    // back from the connection: the text that createOffer made lacks them.
    QFuture<void> gathered = s->pc->iceGatheringComplete();
    co_await gathered;
    QFuture<std::optional<rtc::SessionDescription>> reading = s->pc->localDescription();
    const std::optional<rtc::SessionDescription> local = co_await reading;
    s->offerPending = true;
    // Replaces the false that establish has already put in its reply.
    answer.insert(QStringLiteral("requiresImmediateRenegotiation"), true);
    answer.insert(QStringLiteral("sessionDescription"), description(*local));
    co_return answer;
}

// Applies the client's offer in the body and gives the answer with every candidate.
QCoro::Task<std::optional<rtc::SessionDescription>> StandInSfu::answerTo(std::shared_ptr<Session> s, QJsonObject body) {
    const QJsonObject d = body.value(QLatin1String("sessionDescription")).toObject();
    const rtc::SessionDescription remote{text(d, "type"), text(d, "sdp")};
    QCoro::Task<bool> applying = applyRemote(s, remote);
    // No value means that the engine refused the client's SDP, which the callers answer with 400.
    // Errors in the later steps are thrown and end as 500.
    if (!co_await std::move(applying)) co_return std::nullopt;
    QFuture<rtc::SessionDescription> making = s->pc->createAnswer();
    const rtc::SessionDescription answer = co_await making;
    QFuture<void> setting = s->pc->setLocalDescription(answer);
    co_await setting;
    QFuture<void> gathered = s->pc->iceGatheringComplete();
    co_await gathered;
    QFuture<std::optional<rtc::SessionDescription>> reading = s->pc->localDescription();
    const std::optional<rtc::SessionDescription> local = co_await reading;
    co_return local;
}

// Serves both directions, told apart by the offer. A push applies the offer and finds the named
// tracks by their mids; a pull makes sending transceivers and returns an offer of its own. A
// single track that cannot be found gets an error inside a 200 reply, while a failure of the
// engine undoes the whole pull with 502.
QCoro::Task<StandInReply> StandInSfu::newTracks(std::shared_ptr<Session> s, QJsonObject body) {
    // The service may close while a track is made (a test ends).
    QPointer<StandInSfu> self(this);
    const QJsonArray requested = body.value(QLatin1String("tracks")).toArray();
    QJsonArray results;
    if (body.contains(QLatin1String("sessionDescription"))) {
        // A push: the client's offer names the mids of its tracks.
        QCoro::Task<std::optional<rtc::SessionDescription>> answering = answerTo(s, body);
        const std::optional<rtc::SessionDescription> local = co_await std::move(answering);
        if (!local) co_return badRequest(QStringLiteral("sessionDescription.sdp: the offer cannot be read"));
        QFuture<QList<rtc::TransceiverPtr>> listing = s->pc->transceivers();
        const QList<rtc::TransceiverPtr> transceivers = co_await listing;
        QList<std::optional<QString>> mids;  // read once: a batch may name dozens
        for (const rtc::TransceiverPtr &tr : transceivers) {
            QFuture<std::optional<QString>> midReading = tr->mid();
            mids << co_await midReading;
        }
        for (const QJsonValue &v : requested) {
            const QJsonObject t = v.toObject();
            Session::Track track;
            track.name = text(t, "trackName");
            track.mid = text(t, "mid");
            track.location = QStringLiteral("local");
            for (qsizetype i = 0; i < transceivers.size(); ++i) {
                // The two lists run in step: mids[i] belongs to transceivers[i]. A mid that
                // matches none leaves track.track null, which becomes this track's invalid_mid
                // error while the others go on.
                if (mids[i] != track.mid) continue;
                const rtc::TransceiverPtr &tr = transceivers[i];
                track.transceiver = tr;
                track.track = tr->receiverTrack();
                track.kind = tr->kind();
            }
            QJsonObject r{{QStringLiteral("trackName"), track.name}, {QStringLiteral("mid"), track.mid},
                          {QStringLiteral("location"), QStringLiteral("local")}};
            if (!track.track) {
                r.insert(QStringLiteral("errorCode"), QStringLiteral("invalid_mid"));
                r.insert(QStringLiteral("errorDescription"), QStringLiteral("no transceiver for the mid in the offer"));
            } else {
                // Listed before the wait below, and the loop goes on with its own copy, so a
                // change to the session's list meanwhile does not matter here.
                s->tracks.append(track);
            }
            results.append(r);
            if (track.track && track.kind == rtc::MediaKind::Video) {
                // The service's own offers (for pulls on this connection) keep offering what this
                // answer took: an offer listing every codec changes what the engine receives on,
                // and it restarts the pushed video's decoding, which then waits for a key frame
                // the publisher may not make again for a while. The real service keeps relaying.
                const QList<rtc::CodecCapability> taken = sectionCodecs(local->sdp, track.mid);
                // taken comes from the answer, which names what both sides accepted: for a section
                // with VP8 and rtx, later offers list those two. With none found, the engine's own
                // list stays.
                if (!taken.isEmpty()) {
                    try {
                        QFuture<void> preferring = track.transceiver->setCodecPreferences(taken);
                        co_await preferring;
                    } catch (const std::exception &) {
                        // The engine's full list then, as before.
                    }
                }
            }
        }
        co_return StandInReply::json(200, QJsonObject{{QStringLiteral("requiresImmediateRenegotiation"), false},
                                                      {QStringLiteral("sessionDescription"), description(*local)},
                                                      {QStringLiteral("tracks"), results}});
    }
    // A pull: each track is forwarded from its publisher on a transceiver of this session. A
    // pull that fails keeps none of its tracks: the session stays as it was before it.
    QList<std::pair<qsizetype, rtc::TransceiverPtr>> added;
    // Marks where this request's tracks begin in the list, for the undo at the end.
    const qsizetype before = s->tracks.size();
    bool failed = false;
    try {
        for (const QJsonValue &v : requested) {
            const QJsonObject t = v.toObject();
            const QString publisher = text(t, "sessionId");
            const QString name = text(t, "trackName");
            QJsonObject r{{QStringLiteral("trackName"), name},
                          {QStringLiteral("sessionId"), publisher},
                          {QStringLiteral("location"), QStringLiteral("remote")}};
            std::shared_ptr<Session> from = _sessions.value(publisher);
            const Session::Track *source = nullptr;
            if (from && !from->gone) {
                for (const Session::Track &pt : from->tracks) {
                    // There is no break, so among live tracks of the same name the one listed last
                    // is taken.
                    if (pt.location == QLatin1String("local") && pt.name == name && pt.active) source = &pt;
                }
            }
            if (!source) {
                r.insert(QStringLiteral("errorCode"), QStringLiteral("not_found"));
                r.insert(QStringLiteral("errorDescription"), QStringLiteral("no such track is published"));
                results.append(r);
                continue;
            }
            Session::Track track;
            track.name = name;
            track.location = QStringLiteral("remote");
            track.publisher = publisher;
            track.kind = source->kind;
            // A pull from a silent publisher is set up with no track on its sender;
            // forwardWhileArriving puts the track there when packets come back.
            track.forwarding = source->arriving;
            if (source->kind == rtc::MediaKind::Video) {
                track.track = s->engine->createForwardedVideoTrack(source->track);
                // A returning member's picture is pulled anew: the publisher sends a key frame
                // at once, as to a relay's new receiver, rather than at its next interval.
                source->track->requestKeyFrame();
            } else {
                // Sound goes another way than video: the publisher's track feeds this session's
                // engine input, and the track that is sent is the engine's own audio track.
                s->engine->forwardAudioToInput(source->track);
                track.track = s->engine->createAudioTrack();
            }
            const QList<rtc::Encoding> noEncodings;
            QFuture<rtc::TransceiverPtr> adding = s->pc->addTransceiver(source->kind, rtc::Direction::SendOnly, noEncodings,
                                                                        track.forwarding ? track.track : nullptr);
            // source points into the publisher's list, which may change during this wait, so it
            // must not be read after it.
            track.transceiver = co_await adding;
            if (!self) throw std::runtime_error("the service closed");
            s->tracks.append(track);
            // results also holds the tracks that were not found, so the place is kept with the
            // transceiver: when the first of two is missing, added holds index 1, and the mid read
            // later goes to the second result.
            added.append({results.size(), track.transceiver});
            results.append(r);
        }
        // No transceiver was added, so there is nothing to negotiate and the reply carries the
        // errors alone.
        if (added.isEmpty()) {
            co_return StandInReply::json(200, QJsonObject{{QStringLiteral("requiresImmediateRenegotiation"), false},
                                                          {QStringLiteral("tracks"), results}});
        }
        const QJsonObject none;
        QCoro::Task<QJsonObject> offering = offerIfNeeded(s, none);
        QJsonObject answer = co_await std::move(offering);
        // A new transceiver has no mid until the offer is set as the local description, so the
        // mids are read in this second pass.
        for (const auto &[at, transceiver] : added) {
            QFuture<std::optional<QString>> midReading = transceiver->mid();
            const std::optional<QString> mid = co_await midReading;
            if (!self) throw std::runtime_error("the service closed");
            if (!mid || mid->isEmpty()) {
                failed = true;
                break;
            }
            QJsonObject r = results[at].toObject();
            // When _misnameMid is set, one result carries "999" and the flag is cleared. The
            // session keeps the true mid below, so that reply disagrees with its own offer.
            r.insert(QStringLiteral("mid"), std::exchange(_misnameMid, false) ? QStringLiteral("999") : *mid);
            results[at] = r;
            // Matched by transceiver and not by name, as one request may pull tracks of the same
            // name from two publishers.
            for (Session::Track &t : s->tracks) {
                if (t.transceiver == transceiver) t.mid = *mid;
            }
        }
        if (!failed) {
            answer.insert(QStringLiteral("tracks"), results);
            co_return StandInReply::json(200, answer);
        }
    } catch (const std::exception &) {
        failed = true;
    }
    // Undone: the tracks this request made stop and leave the session.
    QList<Session::Track> undone = s->tracks.mid(before);
    // The undo works on the session and the frame's own values and not on this object, because it
    // also runs after the service has closed. The tracks leave the list before the first wait, so
    // other requests do not meet them while they stop.
    s->tracks.resize(before);
    for (Session::Track &t : undone) {
        if (t.track) t.track->stop();
        if (!t.transceiver) continue;
        try {
            QFuture<void> stopping = t.transceiver->stop();
            co_await stopping;
        } catch (const std::exception &) {
            // Already closed with its connection.
        }
    }
    co_return errorReply(502, QStringLiteral("tracks_failed"),
                         QStringLiteral("the tracks could not be forwarded; none of this request was kept"));
}

// Turns the exception into false, so that the callers can answer 400 for a description the engine
// will not take, rather than the 500 that later gives for an exception.
QCoro::Task<bool> StandInSfu::applyRemote(std::shared_ptr<Session> s, rtc::SessionDescription remote) {
    bool applied = true;
    try {
        QFuture<void> applying = s->pc->setRemoteDescription(remote);
        co_await applying;
    } catch (const std::exception &) {
        applied = false;  // the engine could not read it: the client's fault, told as such
    }
    co_return applied;
}

QCoro::Task<StandInReply> StandInSfu::renegotiate(std::shared_ptr<Session> s, QJsonObject body) {
    const QJsonObject d = body.value(QLatin1String("sessionDescription")).toObject();
    const rtc::SessionDescription remote{text(d, "type"), text(d, "sdp")};
    QCoro::Task<bool> applying = applyRemote(s, remote);
    if (!co_await std::move(applying))
        co_return badRequest(QStringLiteral("sessionDescription.sdp: the answer cannot be read"));
    // Lowered on success alone: after an unreadable answer the offer still waits, and the client
    // can send another.
    s->offerPending = false;
    co_return StandInReply::json(200, QJsonObject{});
}

// A mid that is unknown or already closed stops nothing and is still listed in the reply. The
// stops are awaited one after another, so the reply comes when the last has ended.
QCoro::Task<StandInReply> StandInSfu::closeTracks(std::shared_ptr<Session> s, QJsonObject body) {
    QJsonArray results;
    // await-safe: the array is the frame's own (the body is a value parameter, the loop's temporary lives as long)
    for (const QJsonValue &v : body.value(QLatin1String("tracks")).toArray()) {
        const QString mid = text(v.toObject(), "mid");
        // Marked first, stopped after: the list may change while a stop is awaited (a pull or
        // a leave meanwhile), so nothing in it is held across the wait.
        QList<rtc::TransceiverPtr> stops;
        for (Session::Track &t : s->tracks) {
            if (t.mid != mid || !t.active) continue;
            // From now on the track is not counted by pulled(), found by new pulls or watched by
            // checkFlow, even though its transceiver is still to be stopped.
            t.active = false;
            if (t.transceiver) stops.append(t.transceiver);
        }
        while (!stops.isEmpty()) {
            const rtc::TransceiverPtr one = stops.takeFirst();
            QFuture<void> stopping = one->stop();
            co_await stopping;
        }
        results.append(QJsonObject{{QStringLiteral("mid"), mid}});
    }
    // A closed track is listed as inactive, as the service does, but holds no media, and only the
    // newest kKeptClosedTracks are listed: a session that shares again and again does not grow.
    int closed = 0;
    for (auto it = s->tracks.rbegin(); it != s->tracks.rend(); ++it) {
        if (it->active) continue;
        it->track.reset();
        it->transceiver.reset();
        ++closed;
    }
    // Goes from the front, where the oldest entries are: with two more closed tracks than
    // kKeptClosedTracks, the first two inactive ones go, and active ones between them stay.
    for (auto it = s->tracks.begin(); it != s->tracks.end() && closed > kKeptClosedTracks;) {
        if (it->active) {
            ++it;
            continue;
        }
        it = s->tracks.erase(it);
        --closed;
    }
    QJsonObject out{{QStringLiteral("requiresImmediateRenegotiation"), false}, {QStringLiteral("tracks"), results}};
    // With force set, an offer in the body is left unanswered and the reply has no description.
    if (body.contains(QLatin1String("sessionDescription")) && !body.value(QLatin1String("force")).toBool()) {
        QCoro::Task<std::optional<rtc::SessionDescription>> answering = answerTo(s, body);
        const std::optional<rtc::SessionDescription> local = co_await std::move(answering);
        if (!local) co_return badRequest(QStringLiteral("sessionDescription.sdp: the offer cannot be read"));
        out.insert(QStringLiteral("sessionDescription"), description(*local));
    }
    co_return StandInReply::json(200, out);
}

QCoro::Task<StandInReply> StandInSfu::newDataChannels(std::shared_ptr<Session> s, QJsonObject body) {
    QJsonArray requested = body.value(QLatin1String("dataChannels")).toArray();
    if (body.contains(QLatin1String("dataChannel"))) requested.append(body.value(QLatin1String("dataChannel")));
    QJsonArray results;
    // A line reads like "datachannels/new a1 remote chat from b2 -> 3", ending in the new
    // channel's id or in not_found.
    const auto logChannel = [this](const Session &session, const Session::Channel &c, const QString &outcome) {
        if (!_channelLog) return;
        QString line = QStringLiteral("datachannels/new %1 %2 %3").arg(session.id, c.location, loggedChannelName(c.name));
        if (!c.publisher.isEmpty()) line += QStringLiteral(" from ") + c.publisher;
        _channelLog(line + QStringLiteral(" -> ") + outcome);
    };
    // A publisher's live channel of that name, or by its id: looked up afresh each time.
    const auto publishedChannel = [this](const QString &sessionId, const QString &name) -> std::optional<int> {
        const std::shared_ptr<Session> from = _sessions.value(sessionId);
        if (!from || from->gone) return std::nullopt;
        std::optional<int> found;
        for (const Session::Channel &pc : std::as_const(from->channels)) {
            if (pc.location == QLatin1String("local") && pc.name == name) found = pc.id;
        }
        return found;
    };
    const auto channelOf = [this](const QString &sessionId, int id) -> Session::Channel * {
        const std::shared_ptr<Session> from = _sessions.value(sessionId);
        if (!from || from->gone) return nullptr;
        for (Session::Channel &pc : from->channels) {
            if (pc.id == id) return &pc;
        }
        return nullptr;
    };
    const auto notFound = [](QJsonObject &r, QJsonArray &results) {
        r.insert(QStringLiteral("errorCode"), QStringLiteral("not_found"));
        r.insert(QStringLiteral("errorDescription"), QStringLiteral("no such data channel is published"));
        results.append(r);
    };
    for (qsizetype at = 0; at < requested.size(); ++at) {
        const QJsonObject c = requested.at(at).toObject();
        Session::Channel channel;
        // Taken before the source is looked up, so a channel that is not found still uses up an
        // id.
        channel.id = s->nextChannelId++;
        channel.name = text(c, "dataChannelName");
        channel.location = text(c, "location");
        channel.publisher = text(c, "sessionId");
        rtc::DataChannelInit init;
        // Both ends open a negotiated channel themselves, with no message on the connection to
        // announce it, so the client must open its side with the id given in the reply.
        init.negotiated = true;
        init.id = channel.id;
        init.ordered = c.value(QLatin1String("ordered")).toBool(true);
        // Left unset when the client does not name it, which means reliable delivery. Order is
        // kept unless the client asks otherwise.
        if (c.contains(QLatin1String("maxRetransmits"))) init.maxRetransmits = c.value(QLatin1String("maxRetransmits")).toInt();
        QJsonObject r{{QStringLiteral("dataChannelName"), channel.name}, {QStringLiteral("location"), channel.location}};
        // The publisher's channel is named by its id and found again after the wait: its
        // session's list may grow or shrink meanwhile (another new channel, a close, a leave).
        const bool remote = channel.location == QLatin1String("remote");
        std::optional<int> sourceId;
        if (remote) {
            sourceId = publishedChannel(channel.publisher, channel.name);
            if (!sourceId) {
                notFound(r, results);
                logChannel(*s, channel, QStringLiteral("not_found"));
                continue;
            }
            r.insert(QStringLiteral("sessionId"), channel.publisher);
        }
        QFuture<rtc::DataChannelPtr> creating = s->pc->createDataChannel(channel.name, init);
        channel.dc = co_await creating;
        // The pointer is used without a further wait up to the linking below, so the list it
        // points into does not change in between.
        Session::Channel *source = remote ? channelOf(channel.publisher, *sourceId) : nullptr;
        if (remote && !source) {
            // The publisher's channel went while this one was being made, so the new one is closed
            // again and not listed.
            channel.dc->close();
            notFound(r, results);
            logChannel(*s, channel, QStringLiteral("not_found"));
            continue;
        }
        // Messages go to every linked channel: a publisher's to its subscribers, a subscriber's back.
        std::weak_ptr<QList<rtc::DataChannelPtr>> peers = channel.peers;
        // The callback holds the list weakly: once the Channel that owns it is gone, a late
        // message goes nowhere.
        channel.dc->onMessage = [peers](const QByteArray &data, bool binary) {
            if (auto p = peers.lock()) {
                for (const rtc::DataChannelPtr &peer : *p) peer->send(data, binary);
            }
        };
        if (source) {
            // Links both ways. With publisher P and subscribers A and B, P's list holds A and B
            // and theirs hold P alone, so a message from P reaches both, and one from A reaches P
            // but not B.
            source->peers->append(channel.dc);
            channel.peers->append(source->dc);
        }
        r.insert(QStringLiteral("id"), channel.id);
        logChannel(*s, channel, QString::number(channel.id));
        s->channels.append(channel);
        results.append(r);
    }
    QJsonObject out{{QStringLiteral("dataChannels"), results}};
    // A connection negotiated without a data section needs a new offer for one.
    QFuture<std::optional<rtc::SessionDescription>> reading = s->pc->remoteDescription();
    const std::optional<rtc::SessionDescription> remote = co_await reading;
    // Before the client has sent any description this makes no offer and the reply holds just the
    // channels, unlike in establish, which makes one in that case too.
    if (remote && !remote->sdp.contains(QLatin1String("m=application"))) {
        QCoro::Task<QJsonObject> offering = offerIfNeeded(s, out);
        out = co_await std::move(offering);
    }
    co_return StandInReply::json(200, out);
}

// The SFU's own "server-events" channel: it sets up the session's data transport, with an
// offer for it when the connection has no data section yet.
QCoro::Task<StandInReply> StandInSfu::establish(std::shared_ptr<Session> s) {
    rtc::DataChannelInit init;
    init.negotiated = true;
    init.id = s->nextChannelId++;
    QFuture<rtc::DataChannelPtr> creating = s->pc->createDataChannel(QStringLiteral("server-events"), init);
    rtc::DataChannelPtr events = co_await creating;
    // Kept by the session itself, as this channel is not an entry of channels and so does not show
    // in sessionState.
    s->events = events;
    QJsonObject out{{QStringLiteral("dataChannel"), QJsonObject{{QStringLiteral("dataChannelName"), QStringLiteral("server-events")},
                                                                 {QStringLiteral("location"), QStringLiteral("remote")},
                                                                 {QStringLiteral("id"), init.id}}},
                    {QStringLiteral("requiresImmediateRenegotiation"), false}};
    QFuture<std::optional<rtc::SessionDescription>> reading = s->pc->remoteDescription();
    const std::optional<rtc::SessionDescription> remote = co_await reading;
    if (!remote || !remote->sdp.contains(QLatin1String("m=application"))) {
        QCoro::Task<QJsonObject> offering = offerIfNeeded(s, out);
        out = co_await std::move(offering);
    }
    co_return StandInReply::json(200, out);
}

// Closed tracks still in the list show as inactive. A closed channel leaves its list at once, so
// those found here are given as active.
StandInReply StandInSfu::sessionState(const Session &s) const {
    QJsonArray tracks;
    for (const Session::Track &t : s.tracks) {
        QJsonObject o{{QStringLiteral("location"), t.location}, {QStringLiteral("mid"), t.mid},
                      {QStringLiteral("trackName"), t.name},
                      {QStringLiteral("status"), t.active ? QStringLiteral("active") : QStringLiteral("inactive")}};
        if (!t.publisher.isEmpty()) o.insert(QStringLiteral("sessionId"), t.publisher);
        tracks.append(o);
    }
    QJsonArray channels;
    for (const Session::Channel &c : s.channels) {
        channels.append(QJsonObject{{QStringLiteral("location"), c.location}, {QStringLiteral("dataChannelName"), c.name},
                                    {QStringLiteral("id"), c.id}, {QStringLiteral("status"), QStringLiteral("active")}});
    }
    return StandInReply::json(200, QJsonObject{{QStringLiteral("tracks"), tracks}, {QStringLiteral("dataChannels"), channels}});
}

}  // namespace vantery::test
