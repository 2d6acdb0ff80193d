#pragma once

// The media broker edge function ("/functions/v1/realtime-broker/..."): it checks the caller
// (a signed-in user's bearer, the app key, a device id, a room) and forwards the SFU API's
// requests to the media service with the service's own secret. Each SFU session it creates
// gets a token bound to the user, the device and the room, which every later call for that
// session must bring back in X-Realtime-Session-Token.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <functional>
#include <optional>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"

class QNetworkAccessManager;

namespace vantery::test {

class RealtimeBroker : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxBody = 1 << 20;

    explicit RealtimeBroker(const Auth &auth);
    ~RealtimeBroker() override;

    // The media service: its API base (".../v1/apps/<app>") and its secret. Without one every
    // call is answered 503.
    void setMediaService(const QUrl &base, const QString &secret);
    bool hasMediaService() const { return _base.isValid(); }

    // `rest`: the path after the function's name, without its leading slash.
    StandInReply handle(const QString &rest, const StandInRequest &request, const Caller &caller);

    // Sessions made through the broker, and whose they are.
    struct Grant {
        QString userId;
        QString device;
        QString room;
        QString token;
    };
    QHash<QString, Grant> grants() const { return _grants; }
    // Told of each session the broker opens (the backend records a call's media sessions).
    void setSessionHook(std::function<void(const Grant &, const QString &sessionId)> hook) { _hook = std::move(hook); }
    // Whether the user may open media in the room now (the backend: joined in the room's live
    // call). Without one every room is open.
    void setRoomCheck(std::function<bool(const QString &userId, const QString &device, const QString &room)> check) {
        _roomCheck = std::move(check);
    }
    // Whether the session may publish (location "local") or subscribe to (location "remote") the
    // named data channel now (the backend: a remote-control input channel only for the grant's
    // two sides while it is granted). Without one every channel is open.
    void setChannelCheck(std::function<bool(const QString &sessionId, const QString &name, const QString &location)> check) {
        _channelCheck = std::move(check);
    }
    // Live sessions one member keeps in one room: each device needs one, a few devices at most.
    static constexpr int kMaxSessionsPerMember = 8;
    static constexpr int kMaxSessionsPerMemberOverall = 16;
    // The session's member is gone (left the call, or silent too long): no request for it is
    // forwarded any more, and the media service is told to drop it (setEndHook).
    void endSession(const QString &sessionId);
    void setEndHook(std::function<void(const QString &sessionId)> hook) { _endHook = std::move(hook); }

private:
    // The sessions a pull or a subscription names must be live ones of the caller's room.
    std::optional<StandInReply> checkNamedSessions(const QString &operation, const QByteArray &body,
                                                   const Grant &claim, const QString &sessionId) const;
    StandInReply forward(const QByteArray &method, const QString &path, const QByteArray &body, const Grant &claim,
                         bool mintToken);

    const Auth &_auth;
    QUrl _base;
    QString _secret;
    QNetworkAccessManager *_net;
    QHash<QString, Grant> _grants;  // by SFU session id
    std::function<void(const Grant &, const QString &)> _hook;
    std::function<bool(const QString &, const QString &, const QString &)> _roomCheck;
    std::function<void(const QString &)> _endHook;
    std::function<bool(const QString &, const QString &, const QString &)> _channelCheck;
    QSet<QString> _ended;  // sessions whose member is gone
};

}  // namespace vantery::test
