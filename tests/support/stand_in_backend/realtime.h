#pragma once

// The stand-in's realtime service over the Phoenix transport of StandInBackend: joins
// with postgres_changes bindings (checked against the join's access token), every
// committed write pushed to the channels whose bindings and filters match and whose user
// may read the row, broadcasts relayed between clients or sent by a test, and presence.
// Every join (whatever its "private" flag) passes the channel policies: "user:<id>" only for that user, "org:<id>" for
// its active members, "room:<id>" for those who can read the conversation, "call:<id>" for
// those in the call. When a member's access ends (they left or were counted out of a call, the
// call ended, they left or were removed from the channel or organisation), or a new access token no longer passes a private channel's policy, the
// server ends that join itself: a system error, then phx_close.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <memory>
#include <functional>

#include "tests/support/stand_in_backend/auth.h"

namespace vantery::test {

class StandInBackend;
class World;
struct Change;
struct PhoenixMessage;

class Realtime {
public:
    Realtime(StandInBackend &transport, World &world, Auth &auth);

    // Sends a broadcast to every channel joined on `topic` (the app's topic, e.g. "user:<id>").
    void broadcast(const QString &topic, const QString &event, const QJsonObject &payload);
    // The same to the channels whose user `hears` takes.
    void broadcast(const QString &topic, const QString &event, const QJsonObject &payload,
                   const std::function<bool(const QString &userId)> &hears);
    // The number of channels joined on `topic` (the app's topic).
    int joined(const QString &topic);
    // The kinds of topic the channel policies know ("user", "org", ...): "<kind>:<id>".
    static QStringList topicKinds();
    // One member's bounds, whatever the topics: channels joined, the sockets they are joined
    // on, and presence held in all.
    // Each of a member's sockets joined to a topic is sent what the topic hears: a write's
    // broadcasts cost what one member's sockets multiply them by.
    static constexpr int kMaxJoinsPerMember = 500;
    static constexpr int kMaxSocketsPerMember = 8;
    // The change bindings one join may ask for, and one member over all their joins on one table
    // (a binding of "*" is on every table): each is matched at every write of its table, and
    // each channel that matches is sent the change.
    static constexpr int kMaxBindingsPerJoin = 256;
    static constexpr int kMaxBindingsPerTable = 8;
    static constexpr qint64 kMaxPresenceBytesPerMember = 512 * 1024;
    // What a join keeps for its life (its topic, ref, presence key, bindings), over all of a
    // member's joins; and the names a join gives, each at most kMaxJoinNameChars.
    static constexpr qint64 kMaxJoinBytesPerMember = 4 * 1024 * 1024;
    static constexpr int kMaxJoinNameChars = 256;
    // Ends the joins whose token expired or whose session ended (a timer calls it each second).
    void closeLapsedJoins();

private:
    struct Binding {
        qint64 id = 0;
        QString event;
        QString table;
        QString filterColumn;
        QString filterValue;
    };
    struct Subscription {
        int socket = 0;
        QString topic;  // wire topic
        QString joinRef;
        QString userId;
        QString aal;  // the join's session level: an organisation requiring aal2 is closed below it
        bool service = false;
        bool self = false;
        QList<Binding> bindings;
        QHash<QString, QList<Binding>> onTable;  // the same by table
        QJsonObject presence;
        qint64 presenceBytes = 0;
        qint64 joinBytes = 0;
        QString presenceKey;
        qint64 expiresAt = 0;  // the join's token: the channel ends when it expires
        QString sessionId;     // or when its session is signed out
    };

    bool onMessage(int socket, const PhoenixMessage &m);
    void join(int socket, const PhoenixMessage &m);
    bool mayJoin(const QString &userId, const QString &topic) const;
    // mayJoin() for a subscription's user at its session's level.
    bool passes(const Subscription &s) const;
    // Ends every join whose user may no longer hear its topic (a call left, a membership ended).
    void closeEndedJoins();
    // Takes the subscription at `index` out as the server does when access ends.
    void closeJoin(int index);
    void onCommit(const Change &c);
    void announceProjectChange(const Change &c, const QJsonObject &row);
    // The organisation's word that a project changed, to those of its members who may read it.
    void announceProjectToOrg(const QString &orgId, const QString &projectId);
    void reply(int socket, const PhoenixMessage &to, const QString &status, const QJsonObject &response = {});
    void sendPresenceDiff(const QString &topic, const QJsonObject &joins, const QJsonObject &leaves);
    Subscription *find(int socket, const QString &topic);
    // The channels by topic and by the tables their bindings name (positions in _subs), made
    // again after a join or a leave.
    struct Listening {
        bool valid = false;
        QHash<QString, QList<int>> byTopic;
        QHash<QString, QList<int>> byTable;
    };
    const Listening &listening();

    StandInBackend &_transport;
    World &_world;
    Auth &_auth;
    QList<Subscription> _subs;
    Listening _listening;
    std::unique_ptr<QTimer> _lapse;
    qint64 _nextBindingId = 1;
    bool _accessChanged = false;
};

}  // namespace vantery::test
