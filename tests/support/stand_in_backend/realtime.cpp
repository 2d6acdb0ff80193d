#include "tests/support/stand_in_backend/realtime.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/change_frames.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {
const QString kPrefix = QStringLiteral("realtime:");
// The key under which a call's topic stamps the sending user into broadcasts and presence.
const QString kSenderKey = QStringLiteral("sender_id");


QString valueText(const QJsonValue &v) {
    if (v.isString()) {
        return v.toString();
    }
    if (v.isDouble()) {
        return QString::number(v.toDouble(), 'g', 17);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}
}  // namespace

Realtime::Realtime(StandInBackend &transport, World &world, Auth &auth)
    : _transport(transport), _world(world), _auth(auth) {
    _transport.setPhoenixHook([this](int socket, const PhoenixMessage &m) {
        // A socket's message is a request of its own: the rows it has the world visit are bounded.
        const World::Visits visits(_world);
        try {
            return onMessage(socket, m);
        } catch (const PgError &e) {
            reply(socket, m, QStringLiteral("error"), QJsonObject{{QStringLiteral("reason"), e.message}});
            return true;
        }
    });
    _transport.setSocketClosedHook([this](int socket) {
        for (int i = int(_subs.size()) - 1; i >= 0; --i) {
            if (_subs[i].socket == socket) {
                const Subscription gone = _subs.takeAt(i);
                _listening.valid = false;
                if (!gone.presenceKey.isEmpty() && !gone.presence.isEmpty()) {
                    sendPresenceDiff(gone.topic, {},
                                     QJsonObject{{gone.presenceKey,
                                                  QJsonObject{{QStringLiteral("metas"), QJsonArray{gone.presence}}}}});
                }
            }
        }
    });
    _world.onCommit([this](const Change &c) { onCommit(c); });
    _auth.sessionEnded = [this](const QString &) { closeLapsedJoins(); };
    // The account's devices re-read their two-factor state.
    _auth.factorsChanged = [this](const QString &user) {
        broadcast(QStringLiteral("user:") + user, QStringLiteral("two_factor_changed"), QJsonObject{});
    };
    _lapse = std::make_unique<QTimer>();
    _lapse->setInterval(1000);
    QObject::connect(_lapse.get(), &QTimer::timeout, [this] { closeLapsedJoins(); });
    _lapse->start();
    // After the whole write: its last changes (the call's end among them) reach the member first.
    _world.onSettled([this] {
        if (std::exchange(_accessChanged, false)) closeEndedJoins();
    });
}

void Realtime::closeEndedJoins() {
    for (int i = int(_subs.size()) - 1; i >= 0; --i) {
        if (i >= _subs.size()) continue;
        const Subscription &s = _subs[i];
        if (s.service) continue;
        if (!passes(s)) closeJoin(i);
    }
}

void Realtime::closeLapsedJoins() {
    const qint64 now = _world.nowMicros() / 1000000;
    for (int i = int(_subs.size()) - 1; i >= 0; --i) {
        if (i >= _subs.size()) continue;
        const Subscription &s = _subs[i];
        if (s.service || s.userId.isEmpty()) continue;
        if ((s.expiresAt > 0 && s.expiresAt <= now) || (!s.sessionId.isEmpty() && !_auth.sessionLive(s.sessionId)))
            closeJoin(i);
    }
}

void Realtime::closeJoin(int index) {
    const Subscription gone = _subs.takeAt(index);
    _listening.valid = false;
    const QString topic = gone.topic.mid(kPrefix.size());
    _transport.sendToSocket(gone.socket, gone.topic, QStringLiteral("system"),
                            QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                        {QStringLiteral("extension"), QStringLiteral("system")},
                                        {QStringLiteral("message"),
                                         QStringLiteral("Unauthorized: You do not have permissions to read from this "
                                                        "Channel topic: ") +
                                             topic},
                                        {QStringLiteral("channel"), topic}},
                            {}, gone.joinRef);
    _transport.sendToSocket(gone.socket, gone.topic, QStringLiteral("phx_close"), QJsonObject{}, {}, gone.joinRef);
    if (!gone.presenceKey.isEmpty() && !gone.presence.isEmpty()) {
        sendPresenceDiff(
            gone.topic, {},
            QJsonObject{{gone.presenceKey, QJsonObject{{QStringLiteral("metas"), QJsonArray{gone.presence}}}}});
    }
}

Realtime::Subscription *Realtime::find(int socket, const QString &topic) {
    for (Subscription &s : _subs) {
        if (s.socket == socket && s.topic == topic) {
            return &s;
        }
    }
    return nullptr;
}

void Realtime::reply(int socket, const PhoenixMessage &to, const QString &status, const QJsonObject &response) {
    _transport.sendToSocket(socket, to.topic, QStringLiteral("phx_reply"),
                            QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}},
                            to.ref, to.joinRef);
}

bool Realtime::onMessage(int socket, const PhoenixMessage &m) {
    if (m.topic == QLatin1String("phoenix")) {
        if (m.event == QLatin1String("heartbeat")) {
            reply(socket, m, QStringLiteral("ok"));
        }
        return true;
    }
    if (m.event == QLatin1String("phx_join")) {
        join(socket, m);
        return true;
    }
    Subscription *sub = find(socket, m.topic);
    if (m.event == QLatin1String("phx_leave")) {
        reply(socket, m, QStringLiteral("ok"));
        for (int i = 0; i < _subs.size(); ++i) {
            if (_subs[i].socket == socket && _subs[i].topic == m.topic) {
                _subs.removeAt(i);
                _listening.valid = false;
                break;
            }
        }
        return true;
    }
    if (!sub) {
        reply(socket, m, QStringLiteral("error"),
              QJsonObject{{QStringLiteral("reason"), QStringLiteral("unmatched topic")}});
        return true;
    }
    if (m.event == QLatin1String("access_token")) {
        if (const auto caller = _auth.callerOf(m.object().value(QLatin1String("access_token")).toString())) {
            sub->userId = caller->userId;
            sub->aal = caller->aal;
            sub->expiresAt = caller->expiresAt;
            sub->sessionId = caller->sessionId;
            sub->service = caller->service();
            // The channel is checked again under the new token; one it no longer passes ends.
            if (!sub->service && !passes(*sub)) {
                for (int i = 0; i < _subs.size(); ++i) {
                    if (&_subs[i] == sub) {
                        closeJoin(i);
                        break;
                    }
                }
            }
        }
        return true;
    }
    if (m.event == QLatin1String("broadcast")) {
        const QString topic = sub->topic;
        // An agent's "writing" comes only from the service: a member's broadcast naming an app
        // or the service as its origin is dropped, as the real channel authorisation does; so is
        // a member's word that agent sessions changed, which only the service sends.
        const QJsonObject sent = m.object().value(QLatin1String("payload")).toObject();
        const QString sentEvent = m.object().value(QLatin1String("event")).toString();
        if ((sentEvent == QLatin1String("typing") &&
             (sent.contains(QLatin1String("app_id")) || sent.contains(QLatin1String("origin")))) ||
            (sentEvent == QLatin1String("agent_sessions") && !sub->service)) {
            reply(socket, m, QStringLiteral("ok"));
            return true;
        }
        const int from = socket;
        QJsonValue relayed = m.payload;
        if (!sub->service) {
            // Listeners learn who really sent each broadcast: the socket's user, whatever it says.
            QJsonObject outer = m.object();
            QJsonObject inner = sent;
            inner.insert(kSenderKey, sub->userId);
            outer.insert(QStringLiteral("payload"), inner);
            relayed = outer;
        }
        const auto subs = _subs;
        for (const Subscription &s : subs) {
            if (s.topic == topic && (s.socket != from || s.self)) {
                _transport.sendToSocket(s.socket, topic, QStringLiteral("broadcast"), relayed, {}, s.joinRef);
            }
        }
        reply(socket, m, QStringLiteral("ok"));
        return true;
    }
    if (m.event == QLatin1String("presence")) {
        const QJsonObject o = m.object();
        const QJsonObject before = sub->presence;
        if (o.value(QLatin1String("event")).toString() == QLatin1String("track")) {
            QJsonObject meta = o.value(QLatin1String("payload")).toObject();
            // Presence is fanned out to everyone on the topic, as a broadcast is: the same bound.
            const qint64 size = QJsonDocument(meta).toJson(QJsonDocument::Compact).size();
            if (size > StandInBackend::kMaxBroadcastBytes) {
                _transport.closeForSize(socket);
                return true;
            }
            // And bounded over all of a member's channels: many joins do not multiply it.
            qint64 held = size;
            for (const Subscription &s : std::as_const(_subs)) {
                held += &s != sub && !s.service && s.userId == sub->userId ? s.presenceBytes : 0;
            }
            if (!sub->service && held > kMaxPresenceBytesPerMember) {
                reply(socket, m, QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("reason"), QStringLiteral("presence over this member's bound")}});
                return true;
            }
            sub->presenceBytes = size;
            meta.insert(QStringLiteral("phx_ref"), m.ref);
            // A presence is its socket's user's, whatever its meta says.
            if (sub->service) {
                meta.remove(kSenderKey);
            } else {
                meta.insert(kSenderKey, sub->userId);
            }
            sub->presence = meta;
            QJsonObject leaves;
            if (!before.isEmpty()) {
                leaves.insert(sub->presenceKey, QJsonObject{{QStringLiteral("metas"), QJsonArray{before}}});
            }
            const QString topic = sub->topic;
            const QString key = sub->presenceKey;
            reply(socket, m, QStringLiteral("ok"));
            sendPresenceDiff(topic, QJsonObject{{key, QJsonObject{{QStringLiteral("metas"), QJsonArray{meta}}}}},
                             leaves);
        } else {
            sub->presence = {};
            sub->presenceBytes = 0;
            const QString topic = sub->topic;
            const QString key = sub->presenceKey;
            reply(socket, m, QStringLiteral("ok"));
            if (!before.isEmpty()) {
                sendPresenceDiff(topic, {},
                                 QJsonObject{{key, QJsonObject{{QStringLiteral("metas"), QJsonArray{before}}}}});
            }
        }
        return true;
    }
    reply(socket, m, QStringLiteral("ok"));
    return true;
}

void Realtime::join(int socket, const PhoenixMessage &m) {
    const QJsonObject payload = m.object();
    const QJsonObject config = payload.value(QLatin1String("config")).toObject();
    Subscription sub;
    sub.socket = socket;
    sub.topic = m.topic;
    sub.joinRef = m.joinRef;
    const QJsonValue token = payload.value(QLatin1String("access_token"));
    if (token.isString()) {
        const auto caller = _auth.callerOf(token.toString());
        if (!caller) {
            reply(socket, m, QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("reason"), QStringLiteral("Invalid JWT Token")}});
            return;
        }
        sub.userId = caller->userId;
        sub.aal = caller->aal;
        sub.expiresAt = caller->expiresAt;
        sub.sessionId = caller->sessionId;
        sub.service = caller->service();
    }
    // A topic carries what its rows would: it is authorised by their rules, whatever "private"
    // the join asks for.
    if (!sub.service && !passes(sub)) {
        reply(
            socket, m, QStringLiteral("error"),
            QJsonObject{{QStringLiteral("reason"),
                         QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic: ") +
                             m.topic.mid(kPrefix.size())}});
        return;
    }
    sub.self = config.value(QLatin1String("broadcast")).toObject().value(QLatin1String("self")).toBool();
    const QJsonObject presence = config.value(QLatin1String("presence")).toObject();
    sub.presenceKey = presence.value(QLatin1String("key")).toString();
    // A presence key is its user's: the user id itself or "<user id>:<device>". Others read
    // the key as who is there (calls take the participant id from it).
    if (!sub.presenceKey.isEmpty() && !sub.service &&
        (sub.userId.isEmpty() || (sub.presenceKey != sub.userId && !sub.presenceKey.startsWith(sub.userId + u':')))) {
        reply(socket, m, QStringLiteral("error"),
              QJsonObject{{QStringLiteral("reason"), QStringLiteral("Unauthorized: the presence key is not yours")}});
        return;
    }
    if (sub.topic.size() > kMaxJoinNameChars || sub.joinRef.size() > kMaxJoinNameChars ||
        sub.presenceKey.size() > kMaxJoinNameChars) {
        reply(socket, m, QStringLiteral("error"),
              QJsonObject{{QStringLiteral("reason"), QStringLiteral("topic, ref or presence key too long")}});
        return;
    }
    if (sub.presenceKey.isEmpty()) {
        sub.presenceKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    sub.joinBytes = QJsonDocument(config).toJson(QJsonDocument::Compact).size() + sub.topic.size() +
                    sub.joinRef.size() + sub.presenceKey.size();
    if (config.value(QLatin1String("postgres_changes")).toArray().size() > kMaxBindingsPerJoin) {
        reply(socket, m, QStringLiteral("error"),
              QJsonObject{{QStringLiteral("reason"), QStringLiteral("too many postgres_changes bindings")}});
        return;
    }
    QJsonArray answered;
    for (const QJsonValue &v : config.value(QLatin1String("postgres_changes")).toArray()) {
        QJsonObject c = v.toObject();
        Binding b;
        b.id = _nextBindingId++;
        b.event = c.value(QLatin1String("event")).toString(QStringLiteral("*"));
        // No table, or "*": every table of the schema.
        b.table = c.value(QLatin1String("table")).toString(QStringLiteral("*"));
        if (b.table.isEmpty()) b.table = QStringLiteral("*");
        const QString filter = c.value(QLatin1String("filter")).toString();
        if (!filter.isEmpty()) {
            // "column=eq.value", the one filter form realtime offers here.
            const int eq = filter.indexOf(QLatin1Char('='));
            const QString rest = filter.mid(eq + 1);
            if (eq <= 0 || !rest.startsWith(QLatin1String("eq."))) {
                reply(socket, m, QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("reason"), QStringLiteral("unsupported filter: ") + filter}});
                return;
            }
            b.filterColumn = filter.left(eq);
            b.filterValue = rest.mid(3);
        }
        sub.bindings.append(b);
        sub.onTable[b.table].append(b);
        c.insert(QStringLiteral("id"), double(b.id));
        answered.append(c);
    }
    // A rejoin of the same topic on the same socket replaces the old channel.
    for (int i = int(_subs.size()) - 1; i >= 0; --i) {
        if (_subs[i].socket == socket && _subs[i].topic == m.topic) {
            _subs.removeAt(i);
            _listening.valid = false;
        }
    }
    if (!sub.service) {
        int joins = 0;
        qint64 held = sub.joinBytes;
        QHash<QString, int> onTable;  // the member's bindings by table ("*": every table)
        for (const Binding &b : std::as_const(sub.bindings)) ++onTable[b.table];
        QSet<int> sockets;
        for (const Subscription &s : std::as_const(_subs)) {
            if (s.userId != sub.userId || s.service) continue;
            ++joins;
            held += s.joinBytes;
            for (const Binding &b : s.bindings) ++onTable[b.table];
            sockets.insert(s.socket);
        }
        // Each binding of a table is matched at every write of it, and each channel that matches
        // is sent the change: what one member holds on a table is what every write of it costs.
        const int everyTable = onTable.value(QStringLiteral("*"));
        bool past = everyTable > kMaxBindingsPerTable;
        for (auto it = onTable.cbegin(); it != onTable.cend() && !past; ++it)
            past = it.key() != QLatin1String("*") && it.value() + everyTable > kMaxBindingsPerTable;
        if (past) {
            reply(socket, m, QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("reason"),
                               QStringLiteral("ChannelRateLimitReached: Too many postgres_changes bindings of this "
                                              "member on one table (at most %1 over all channels)")
                                   .arg(kMaxBindingsPerTable)}});
            return;
        }
        if (held > kMaxJoinBytesPerMember) {
            reply(socket, m, QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("reason"), QStringLiteral("channels joined by this member hold too much")}});
            return;
        }
        if (joins >= kMaxJoinsPerMember) {
            reply(socket, m, QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("reason"), QStringLiteral("too many channels joined by this member")}});
            return;
        }
        if (!sockets.contains(socket) && sockets.size() >= kMaxSocketsPerMember) {
            reply(socket, m, QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("reason"), QStringLiteral("too many sockets of this member")}});
            return;
        }
    }
    _subs.append(sub);
    _listening.valid = false;
    reply(socket, m, QStringLiteral("ok"), QJsonObject{{QStringLiteral("postgres_changes"), answered}});
    if (!answered.isEmpty()) {
        _transport.sendToSocket(socket, m.topic, QStringLiteral("system"),
                                QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                            {QStringLiteral("message"), QStringLiteral("Subscribed to PostgreSQL")},
                                            {QStringLiteral("extension"), QStringLiteral("postgres_changes")},
                                            {QStringLiteral("channel"), m.topic.mid(kPrefix.size())}},
                                {}, m.joinRef);
    }
    if (presence.value(QLatin1String("enabled")).toBool()) {
        QJsonObject state;
        for (const Subscription &s : std::as_const(_subs)) {
            if (s.topic == m.topic && !s.presence.isEmpty()) {
                state.insert(s.presenceKey, QJsonObject{{QStringLiteral("metas"), QJsonArray{s.presence}}});
            }
        }
        _transport.sendToSocket(socket, m.topic, QStringLiteral("presence_state"), state, {}, m.joinRef);
    }
}

QStringList Realtime::topicKinds() {
    return {QStringLiteral("user"), QStringLiteral("org"), QStringLiteral("room"), QStringLiteral("call"),
            QStringLiteral("project")};
}

bool Realtime::passes(const Subscription &s) const {
    const World::ActingSession acting(_world, s.userId, s.aal);
    return mayJoin(s.userId, s.topic.mid(kPrefix.size()));
}

bool Realtime::mayJoin(const QString &userId, const QString &topic) const {
    // The channel policies: one's own user topic, an organisation one is an active member
    // of, a conversation one can read. The anonymous key alone hears nothing.
    if (userId.isEmpty()) {
        return false;
    }
    const int colon = topic.indexOf(QLatin1Char(':'));
    const QString kind = colon < 0 ? QString() : topic.left(colon);
    const QString id = topic.mid(colon + 1);
    if (kind == QLatin1String("user")) {
        return id == userId;
    }
    if (kind == QLatin1String("org")) {
        return _world.orgMember(userId, id).has_value();
    }
    if (kind == QLatin1String("room")) {
        return _world.canSeeConversation(userId, id);
    }
    if (kind == QLatin1String("call")) {
        // Only while in the call (or rung for it): a member who left or declined hears none of it.
        return mayHearCall(_world, userId, id);
    }
    if (kind == QLatin1String("project")) {
        const auto project = _world.row(QStringLiteral("projects"), id);
        return project && _world.canRead(userId, QStringLiteral("projects"), *project);
    }
    // A topic of no known kind is nobody's.
    return false;
}

void Realtime::sendPresenceDiff(const QString &topic, const QJsonObject &joins, const QJsonObject &leaves) {
    const auto subs = _subs;
    for (const Subscription &s : subs) {
        if (s.topic == topic) {
            _transport.sendToSocket(s.socket, topic, QStringLiteral("presence_diff"),
                                    QJsonObject{{QStringLiteral("joins"), joins}, {QStringLiteral("leaves"), leaves}},
                                    {}, s.joinRef);
        }
    }
}

const Realtime::Listening &Realtime::listening() {
    if (_listening.valid) return _listening;
    _listening = {};
    for (int i = 0; i < _subs.size(); ++i) {
        const Subscription &s = _subs[i];
        _listening.byTopic[s.topic].append(i);
        for (auto it = s.onTable.cbegin(); it != s.onTable.cend(); ++it) _listening.byTable[it.key()].append(i);
    }
    _listening.valid = true;
    return _listening;
}

void Realtime::onCommit(const Change &c) {
    // Who may hear a topic follows calls and memberships: a join whose user no longer passes ends.
    if (c.table == QLatin1String("call_participants") || c.table == QLatin1String("call_sessions") ||
        c.table == QLatin1String("org_members") || c.table == QLatin1String("conversation_members") ||
        c.table == QLatin1String("conversations") || c.table == QLatin1String("orgs")) {
        _accessChanged = true;
    }
    const QJsonObject &row = c.type == QLatin1String("DELETE") ? c.oldRecord : c.record;
    // Only the channels with a binding on the table are read; each listener's right to the row
    // is decided once for the change, however many of their channels match.
    QList<int> channels = listening().byTable.value(c.table);
    if (const QList<int> everyTable = listening().byTable.value(QStringLiteral("*")); !everyTable.isEmpty()) {
        channels += everyTable;
        std::sort(channels.begin(), channels.end());
        channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    }
    QByteArray data, keyOnly;  // the change as JSON, made once for all the channels it reaches
    struct Reads {
        bool row = false;
        bool old = false;
    };
    QHash<QString, Reads> readers;  // user and session level -> what they may read of it
    for (const int i : channels) {
        if (i >= _subs.size()) continue;
        const Subscription &s = _subs[i];
        QJsonArray ids;
        for (const QString &table : {c.table, QStringLiteral("*")}) {
            for (const Binding &b : s.onTable.value(table)) {
                if (b.event != QLatin1String("*") && b.event != c.type) {
                    continue;
                }
                if (!b.filterColumn.isEmpty() && valueText(row.value(b.filterColumn)) != b.filterValue) {
                    continue;
                }
                ids.append(double(b.id));
            }
        }
        if (ids.isEmpty()) {
            continue;
        }
        // A change reaches those who may read its row under the table's rule (a delete: the
        // row as it was). An update that brings a row into sight does not show what it was
        // before: the old row goes only to those who could read it, the others get its key.
        Reads reads{true, true};
        if (!s.service) {
            const QString reader = s.userId + QChar(0x1f) + s.aal;
            const auto known = readers.constFind(reader);
            if (known != readers.cend()) {
                reads = *known;
            } else {
                const World::ActingSession acting(_world, s.userId, s.aal);
                reads.row = _world.canRead(s.userId, c.table, row);
                reads.old =
                    reads.row && (c.type != QLatin1String("UPDATE") || _world.canRead(s.userId, c.table, c.oldRecord));
                readers.insert(reader, reads);
            }
        }
        if (!reads.row) {
            continue;
        }
        QByteArray &sent = reads.old ? data : keyOnly;
        if (sent.isEmpty()) {
            const QJsonObject old =
                reads.old ? c.oldRecord : QJsonObject{{QStringLiteral("id"), c.oldRecord.value(QLatin1String("id"))}};
            sent = QJsonDocument(postgresChangeData(c.type, c.table, c.record, old, World::timestampText(c.at)))
                       .toJson(QJsonDocument::Compact);
        }
        // {"data": ..., "ids": [...]}, its keys in the order a JSON object of them is written.
        QByteArray payload = "{\"data\":" + sent + ",\"ids\":[";
        for (qsizetype n = 0; n < ids.size(); ++n) {
            payload += (n ? "," : "") + QByteArray::number(qint64(ids.at(n).toDouble()));
        }
        _transport.sendJsonToSocket(s.socket, s.topic, QStringLiteral("postgres_changes"), payload + "]}", {},
                                    s.joinRef);
    }
    announceProjectChange(c, row);
}

void Realtime::announceProjectChange(const Change &c, const QJsonObject &row) {
    // A link, a doc link or a watcher row changes its items: announced as an update of each.
    if (c.table == QLatin1String("work_item_links") || c.table == QLatin1String("work_item_pages") ||
        c.table == QLatin1String("work_item_watchers")) {
        for (const char *column : {"from_item_id", "to_item_id", "work_item_id"}) {
            const QString itemId = row.value(QLatin1String(column)).toString();
            if (itemId.isEmpty()) continue;
            const std::optional<QJsonObject> item = _world.row(QStringLiteral("work_items"), itemId);
            if (!item) continue;
            const QString projectId = item->value(QLatin1String("project_id")).toString();
            broadcast(QStringLiteral("project:") + projectId, QStringLiteral("item"),
                      QJsonObject{{QStringLiteral("op"), QStringLiteral("update")}, {QStringLiteral("id"), itemId}});
            // A page's links are read on the page, by members who hold none of the project's
            // views: the organisation hears of them too.
            if (c.table == QLatin1String("work_item_pages") && !c.orgId.isEmpty()) {
                announceProjectToOrg(c.orgId, projectId);
            }
        }
        return;
    }
    // The backend announces a project's changes on its topic: items with their operation and
    // id, the rest by kind only; the apps pull what changed.
    // The projects row is the project itself: its id is the topic's.
    const bool projectRow = c.table == QLatin1String("projects");
    const QString projectId = row.value(QLatin1String(projectRow ? "id" : "project_id")).toString();
    if (projectId.isEmpty()) return;
    const QString topic = QStringLiteral("project:") + projectId;
    static const QStringList config{QStringLiteral("projects"),          QStringLiteral("board_columns"),
                                    QStringLiteral("custom_field_defs"), QStringLiteral("labels"),
                                    QStringLiteral("project_types"),     QStringLiteral("workflows"),
                                    QStringLiteral("workflow_statuses"), QStringLiteral("workflow_transitions"),
                                    QStringLiteral("project_admins")};
    // A project turned on or off, or its configuration changed, concerns the organisation's
    // members wherever they are, not only those with one of its views open.
    if (config.contains(c.table) && !c.orgId.isEmpty()) announceProjectToOrg(c.orgId, projectId);
    if (c.table == QLatin1String("work_items")) {
        broadcast(topic, QStringLiteral("item"),
                  QJsonObject{{QStringLiteral("op"), c.type.toLower()}, {QStringLiteral("id"), row.value(QLatin1String("id"))}});
    } else if (config.contains(c.table)) {
        broadcast(topic, QStringLiteral("config"), {});
    } else if (c.table == QLatin1String("sprints")) {
        broadcast(topic, QStringLiteral("sprint"), {});
    } else if (c.table == QLatin1String("releases")) {
        broadcast(topic, QStringLiteral("release"), {});
    }
}

void Realtime::announceProjectToOrg(const QString &orgId, const QString &projectId) {
    // A project of a private channel is not news to those outside it; one just turned off or
    // gone is news to every member (the apps drop what they held of it).
    const std::optional<QJsonObject> project = _world.row(QStringLiteral("projects"), projectId);
    broadcast(QStringLiteral("org:") + orgId, QStringLiteral("project"), QJsonObject{{QStringLiteral("project_id"), projectId}},
              [this, project](const QString &userId) {
                  return !project || _world.canRead(userId, QStringLiteral("projects"), *project);
              });
}

void Realtime::broadcast(const QString &topic, const QString &event, const QJsonObject &payload) {
    broadcast(topic, event, payload, {});
}

void Realtime::broadcast(const QString &topic, const QString &event, const QJsonObject &payload,
                         const std::function<bool(const QString &userId)> &hears) {
    const QList<int> channels = listening().byTopic.value(kPrefix + topic);
    QHash<QString, bool> heard;  // each listener asked once, however many of their channels are on the topic
    const QJsonObject sent{{QStringLiteral("type"), QStringLiteral("broadcast")},
                           {QStringLiteral("event"), event},
                           {QStringLiteral("payload"), payload}};
    QByteArray text;  // written out once for all the channels on the topic
    for (const int i : channels) {
        if (i >= _subs.size()) continue;
        const Subscription &s = _subs[i];
        if (hears && !s.service && !heard.contains(s.userId)) heard.insert(s.userId, hears(s.userId));
        if (hears && !s.service && !heard.value(s.userId)) continue;
        if (_transport.sendsArrays(s.socket)) {
            _transport.sendToSocket(s.socket, s.topic, QStringLiteral("broadcast"), sent, {}, s.joinRef);
            continue;
        }
        if (text.isEmpty()) text = QJsonDocument(sent).toJson(QJsonDocument::Compact);
        _transport.sendJsonToSocket(s.socket, s.topic, QStringLiteral("broadcast"), text, {}, s.joinRef);
    }
}

int Realtime::joined(const QString &topic) { return int(listening().byTopic.value(kPrefix + topic).size()); }

}  // namespace vantery::test
