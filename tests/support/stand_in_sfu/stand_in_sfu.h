#pragma once

// A stand-in for the media service on a loopback port: the SFU's HTTP API with the real
// service's request and answer shapes, where each session is a real peer connection of the
// call engine. Media really flows: a pulled video track carries the pushing session's frames
// (decoded and encoded again), a pulled audio track its sound (mixed into the pulling
// session's input, so two audio tracks pulled by one session both carry the mix), and a
// pulled data channel carries the pushing session's messages both ways. A pushed simulcast
// track is relayed as the one layer the engine answers with.
//
// Paths under /v1/apps/<app>/: sessions/new, sessions/<id>, sessions/<id>/tracks/new|update|close,
// sessions/<id>/renegotiate, sessions/<id>/datachannels/new|update|close|establish, and
// generate-ice-servers. Every request needs "Authorization: Bearer <secret>", the secret made at
// each start unless one is given.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <memory>

#include "packages/rtc_engine/rtc_engine.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class StandInSfu : public QObject {
    Q_OBJECT
public:
    // Bounds of one tracks/new request and of the tracks one session pulls: a request or a
    // session past them is refused (400) before anything is made.
    static constexpr int kMaxTracksPerRequest = 64;
    static constexpr int kKeptPreferredRids = 256;
    static constexpr int kMaxPulledPerSession = 256;
    static constexpr int kKeptClosedTracks = 32;
    // A pushed track from which no packet came for this long is silent: its pulls carry nothing
    // until packets come again. Looked at this often.
    static constexpr int kSilentAfterMs = 1000;
    static constexpr int kFlowCheckMs = 250;

    // Without a secret, one is made at this start: only whom secret() is handed to gets in.
    explicit StandInSfu(QString appId = QStringLiteral("stand-in-app"), QString secret = {});
    ~StandInSfu() override;

    QUrl url() const;  // http://127.0.0.1:<port>/v1/apps/<app>
    QString secret() const { return _secret; }

    // Switches for tests.
    // The next request of `operation` ("tracks/new", "renegotiate", ...) fails with this answer.
    void refuseNext(const QString &operation, int status, const QString &errorCode, const QString &errorDescription = {});
    // Answers of session operations wait this long (0: none).
    void setAnswerDelay(int ms) { _answerDelayMs = ms; }
    // Closes the session's connection at once; later requests for it are answered as gone.
    void dropSession(const QString &sessionId);
    // Cuts a member off: its session is dropped at once, the others' pulls of its tracks carry
    // nothing more, and no new session is made for `ms` (sessions/new answers 503 until then), as
    // when the member's network is gone for a while.
    void cutOff(const QString &sessionId, int ms);
    // The network is back: sessions are made again.
    void endCutOff() { _refuseSessionsUntil = 0; }
    // The next pull answers its first track with a mid that no media section has.
    void misnameNextPulledMid() { _misnameMid = true; }

    // Told one line for each data channel a session publishes or subscribes to, and how it
    // went ("datachannels/new <session> local <name> -> 3", "... remote <name> from <session>
    // -> not_found"); a channel key in a name is shortened.
    void setChannelLog(std::function<void(const QString &)> log) { _channelLog = std::move(log); }

    // Forgets the requests seen so far (a long run keeps no history).
    void clearLogs() { _http.clearLogs(); }

    int sessionCount() const;
    int openConnections() const;
    // Whether packets of the session's pushed track are still seen arriving (false once silent).
    bool arriving(const QString &sessionId, const QString &trackName) const;
    // Every preferred rid a tracks/update asked for, in order.
    QStringList preferredRids() const { return _preferredRids; }
    // When the first packet of each pushed track came (the flow check's look, to 250 ms), the
    // newest kMaxFirstPackets: {"session", "track", "kind", "at"} (msecs since epoch).
    static constexpr int kMaxFirstPackets = 512;
    QJsonArray firstPackets() const;

private:
    struct Session;
    StandInReply handle(const StandInRequest &request);
    // Lets go of a session whose member is gone: its links to other sessions first, then its
    // connection and engine.
    void retire(const QString &sessionId);
    StandInReply sessionCall(const QString &id, const QString &operation, const StandInRequest &request);
    StandInReply later(std::function<QCoro::Task<StandInReply>()> work);

    QCoro::Task<StandInReply> newSession();
    QCoro::Task<StandInReply> newTracks(std::shared_ptr<Session> s, QJsonObject body);
    QCoro::Task<StandInReply> renegotiate(std::shared_ptr<Session> s, QJsonObject body);
    QCoro::Task<StandInReply> closeTracks(std::shared_ptr<Session> s, QJsonObject body);
    QCoro::Task<StandInReply> newDataChannels(std::shared_ptr<Session> s, QJsonObject body);
    QCoro::Task<StandInReply> establish(std::shared_ptr<Session> s);
    QCoro::Task<bool> applyRemote(std::shared_ptr<Session> s, rtc::SessionDescription remote);
    QCoro::Task<std::optional<rtc::SessionDescription>> answerTo(std::shared_ptr<Session> s, QJsonObject body);
    QCoro::Task<QJsonObject> offerIfNeeded(std::shared_ptr<Session> s, QJsonObject answer);
    StandInReply sessionState(const Session &s) const;
    // Reads which of the session's pushed tracks packets still reach, and forwards each to its
    // pullers only while they do.
    void checkFlow(std::shared_ptr<Session> s);
    void forwardWhileArriving(const QString &publisher, const QString &trackName, bool arriving);

    QString _appId;
    QString _secret;
    StandInBackend _http;
    QHash<QString, std::shared_ptr<Session>> _sessions;
    QList<std::shared_ptr<Session>> _retiring;  // closing; they go with this object at the latest
    QHash<QString, QJsonObject> _refusals;
    QStringList _preferredRids;
    QList<QJsonObject> _firstPackets;
    int _answerDelayMs = 0;
    qint64 _refuseSessionsUntil = 0;  // msecs since epoch
    bool _misnameMid = false;
    int _nextChannelId = 1;
    std::function<void(const QString &)> _channelLog;
};

}  // namespace vantery::test
