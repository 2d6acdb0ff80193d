#include "tests/support/stand_in_backend/world_backend.h"

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/agent_access_rules.h"
#include "tests/support/stand_in_backend/counts_push.h"

#include <QtCore/QTimer>

namespace vantery::test {

WorldBackend::WorldBackend(const QJsonObject &seed)
    : _auth(_world), _rest(_world), _realtime(_transport, _world, _auth), _storage(_world, _auth, _transport) {
    if (!seed.isEmpty()) {
        _world.seed(seed);
        _storage.seed(seed.value(QLatin1String("storage")).toObject());
    }
    _functions.setStorage(&_storage);
    registerSyncRpcs(_rpcs, _sync);
    registerChatRpcs(_rpcs, _chat);
    _rest.setChatSettings(&_chat);
    registerConversationRpcs(_rpcs);
    registerChannelRpcs(_rpcs);
    registerAccountCalls(_rpcs, _functions, _accounts);
    registerOrgCalls(_rpcs, _functions, _accounts);
    registerEmojiCalls(_rpcs, _functions);
    registerFileCalls(_functions);
    registerPollRpcs(_rpcs);
    registerLinkPreviewCalls(_rpcs, _functions);
    registerThreadRpcs(_rpcs);
    registerSearchRpcs(_rpcs);
    registerGifRpcs(_rpcs);
    registerWorkRpcs(_rpcs);
    registerWorkImportRpcs(_rpcs);
    registerPlanningRpcs(_rpcs);
    registerPageRpcs(_rpcs);
    registerProjectRpcs(_rpcs);
    registerAgentRpcs(_rpcs);
    registerAgentAccessRpcs(_rpcs);
    registerAgentSessionRpcs(_rpcs, _world);
    registerFeedbackRpcs(_rpcs);
    registerBadgeRpcs(_rpcs);
    registerGitCalls(_rpcs, _functions);
    registerCallRpcs(_rpcs);
    registerCaptureRpcs(_rpcs);
    registerRemoteControlRpcs(_rpcs);
    _broker.setSessionHook([this](const RealtimeBroker::Grant &grant, const QString &sessionId) {
        recordCallMediaSession(_world, grant.userId, grant.device, grant.room, sessionId);
    });
    _callClock = std::make_unique<QTimer>();
    _callClock->setInterval(1000);
    QObject::connect(_callClock.get(), &QTimer::timeout, [this] { settleCalls(_world); });
    _callClock->start();
    _broker.setChannelCheck([this](const QString &sessionId, const QString &name, const QString &location) {
        return mayUseRemoteInputChannel(_world, sessionId, name, location);
    });
    _broker.setRoomCheck([this](const QString &userId, const QString &device, const QString &room) {
        const std::optional<QString> call = joinedCallOfRoom(_world, userId, room);
        // A call is read like its row: closed with its organisation to a session below aal2.
        const std::optional<QJsonObject> session = call ? _world.row(QStringLiteral("call_sessions"), *call) : std::nullopt;
        return session && !_world.closedToSession(userId, _world.orgOf(QStringLiteral("call_sessions"), *session)) &&
               callDeviceAdmitted(_world, userId, device, *call);
    });
    // A membership that ends takes its member out of the calls it reached, at once.
    _world.onCommit([this](const Change &c) {
        if (c.table == QLatin1String("org_members") || c.table == QLatin1String("conversation_members"))
            _membershipChanged = true;
    });
    _world.onSettled([this] {
        if (std::exchange(_membershipChanged, false)) endCallsOutOfReach(_world);
    });
    // A media session that ends (its member left, or went silent) is ended at the broker too.
    _world.onCommit([this](const Change &c) {
        if (c.table != QLatin1String("call_media_sessions") || c.type == QLatin1String("INSERT")) return;
        const bool ended = c.type == QLatin1String("DELETE") || rowHeld(c.record, "ended_at");
        const QJsonObject &row = c.type == QLatin1String("DELETE") ? c.oldRecord : c.record;
        if (ended) _broker.endSession(row.value(QLatin1String("sfu_session_id")).toString());
    });
    registerAppCalls(_rpcs, _functions, _world, _apps);
    // Tied to the transport: a delivery try never runs after the backend that scheduled it is gone.
    _apps.later = [this](int delayMs, std::function<void()> fn) { QTimer::singleShot(delayMs, &_transport, std::move(fn)); };

    registerAgentConnectCalls(_rpcs, _functions, _agents);
    runScriptedAgent(_world, _agents);
    registerAgentCardCalls(_rpcs, _agents);
    runScriptedAgentCards(_world, _agents);
    _agents.broadcast = [this](const QString &topic, const QString &event, const QJsonObject &payload) {
        _realtime.broadcast(topic, event, payload);
    };
    _auth.mail = [this](const QString &to, const QString &kind, const QString &code) {
        _accounts.mail.append(SentMail{to, kind, code});
    };
    _accounts.broadcast = [this](const QString &topic, const QString &event, const QJsonObject &payload) {
        _realtime.broadcast(topic, event, payload);
    };
    _transport.setFallback([this](const StandInRequest &request) { return handle(request); });
    // As the gateway does: a request without a valid key is answered before its body is read.
    _transport.setHeadCheck([this](const StandInRequest &head) -> std::optional<StandInReply> {
        if (head.path.startsWith(QLatin1String("/storage/v1/"))) return _storage.headRefusal(head);
        // Agents and apps call with their own tokens: an unknown one is refused from the head.
        if (head.path == QLatin1String("/functions/v1/agent-api")) {
            if (agentTokenOf(_world, head)) return std::nullopt;
            return handleAgentApi(_world, head);
        }
        if (head.path == QLatin1String("/functions/v1/app-api") && _apps.apiTokenKnown) {
            if (_apps.apiTokenKnown(head)) return std::nullopt;
            return _apps.api(head);
        }
        // Every other route: its key, and a route there is none of, from the head.
        if (_auth.caller(head)) return std::nullopt;
        return route(head);
    });
    // Storage takes its largest object (and a form's few lines around it); the rest far less.
    _transport.setBodyLimit([this](const StandInRequest &head) -> qint64 {
        if (!head.path.startsWith(QLatin1String("/storage/v1/"))) return StandInBackend::kMaxBodyBytes;
        // A file's upload link takes the size its upload declared (and a form's few lines around it).
        static const QString filesLink = QStringLiteral("/storage/v1/object/upload/sign/files/");
        if (head.path.startsWith(filesLink)) {
            const QString key = head.path.mid(filesLink.size());
            const QString id = key.section(QLatin1Char('/'), 1, 1);
            if (const auto file = _world.row(QStringLiteral("files"), id);
                file && rowText(*file, "storage_key") == key && rowText(*file, "status") == QLatin1String("pending"))
                return qint64(file->value(QLatin1String("size_bytes")).toDouble()) + 64 * 1024;
        }
        // Any other object: its bucket's largest, where the path names a bucket.
        QStringList parts = head.path.mid(int(sizeof("/storage/v1/")) - 1).split(QLatin1Char('/'));
        if (parts.value(0) == QLatin1String("object")) {
            parts.removeFirst();
            for (const char *word : {"upload", "sign", "public", "authenticated"})
                if (parts.value(0) == QLatin1String(word)) parts.removeFirst();
        }
        if (const auto bucket = _storage.buckets().find(parts.value(0));
            bucket != _storage.buckets().end() && bucket->fileSizeLimit > 0)
            return bucket->fileSizeLimit + 1024 * 1024;
        return _storage.serviceSizeLimit + 1024 * 1024;
    });
    // After the realtime service's own listener: the message's frame goes out before the counts.
    _world.onCommit([this](const Change &c) { pushCountsAfter(c, _world, _realtime); });
    // A session that starts, ends, is renamed or goes on or offline is announced on its
    // organisation's topic: every app showing that agent's sessions loads them again.
    _world.onCommit([this](const Change &c) {
        // The organisation's switch itself: every agent's sessions are concerned.
        if (c.table == QLatin1String("orgs") && c.type == QLatin1String("UPDATE") &&
            c.record.value(QLatin1String("agent_sessions_enabled")) !=
                c.oldRecord.value(QLatin1String("agent_sessions_enabled"))) {
            _realtime.broadcast(QStringLiteral("org:") + c.rowId, QStringLiteral("agent_sessions"), {});
            return;
        }
        if (c.table != QLatin1String("agent_sessions")) return;
        const QJsonObject &row = c.record.isEmpty() ? c.oldRecord : c.record;
        if (c.type == QLatin1String("UPDATE")) {
            bool shown = false;
            for (const char *column : {"status", "online", "label"})
                shown = shown || c.record.value(QLatin1String(column)) != c.oldRecord.value(QLatin1String(column));
            if (!shown) return;
        }
        const QString orgId = row.value(QLatin1String("org_id")).toString();
        if (orgId.isEmpty()) return;
        _realtime.broadcast(QStringLiteral("org:") + orgId, QStringLiteral("agent_sessions"),
                            QJsonObject{{QStringLiteral("app_id"), row.value(QLatin1String("app_id"))}});
    });
    // A new inbox row is announced on its user's channel; the app pulls the inbox then.
    _world.onCommit([this](const Change &c) {
        if (c.table != QLatin1String("work_inbox") || c.type != QLatin1String("INSERT")) return;
        const QString user = c.record.value(QLatin1String("user_id")).toString();
        if (user.isEmpty()) return;
        _realtime.broadcast(QStringLiteral("user:") + user, QStringLiteral("work_inbox"),
                            QJsonObject{{QStringLiteral("id"), c.rowId}});
    });
    // The git host's links to items are pinged on their project's topic; the apps ask again.
    _world.onCommit([this](const Change &c) {
        if (c.table != QLatin1String("work_item_git_refs")) return;
        const QJsonObject &row = c.record.isEmpty() ? c.oldRecord : c.record;
        const QString projectId = row.value(QLatin1String("project_id")).toString();
        if (projectId.isEmpty()) return;
        _realtime.broadcast(QStringLiteral("project:") + projectId, QStringLiteral("git_refs"),
                            QJsonObject{{QStringLiteral("item_ids"), QJsonArray{row.value(QLatin1String("work_item_id"))}}});
    });
    // A project's members hear of its sprints and releases on the project's topic, and pull.
    _world.onCommit([this](const Change &c) {
        if (c.table != QLatin1String("sprints") && c.table != QLatin1String("releases")) return;
        const QJsonObject &row = c.record.isEmpty() ? c.oldRecord : c.record;
        const QString projectId = row.value(QLatin1String("project_id")).toString();
        if (projectId.isEmpty()) return;
        _realtime.broadcast(QStringLiteral("project:") + projectId,
                            c.table == QLatin1String("sprints") ? QStringLiteral("sprint") : QStringLiteral("release"),
                            QJsonObject{{QStringLiteral("id"), c.rowId}});
    });
}

StandInReply WorldBackend::handle(const StandInRequest &request) {
    const std::optional<Fault> fault = _faults.take(request.method, request.path, request.rawQuery);
    if (fault && !fault->runsRequest()) {
        return Faults::replyFor(*fault);
    }
    StandInReply reply = route(request);
    if (fault) {
        Faults::apply(*fault, reply);
    }
    return reply;
}

namespace {
// What a session below aal2 may still call where an organisation requires two-factor sign-in:
// reading its own state, and recovering its factor by a recovery code.
bool reachesSecondFactor(const QString &path) {
    static const QStringList procedures{QStringLiteral("/rest/v1/rpc/two_factor_status"),
                                        QStringLiteral("/rest/v1/rpc/two_factor_recover"),
                                        QStringLiteral("/rest/v1/rpc/two_factor_recovery_codes_create")};
    return procedures.contains(path);
}
}  // namespace

StandInReply WorldBackend::route(const StandInRequest &request) {
    // Every row this request has the world visit counts against its one bound, whatever code asks.
    const World::Visits visits(_world);
    if (request.path.startsWith(QLatin1String("/auth/v1/"))) {
        return _auth.handle(request);
    }
    // The one gate of two-factor sign-in: the caller's session, for everything below.
    const std::optional<Caller> session = _auth.caller(request);
    std::optional<World::ActingSession> acting;
    if (session && !session->userId.isEmpty() && !reachesSecondFactor(request.path)) {
        acting.emplace(_world, session->userId, session->aal);
    }
    // What a write refuses ends as its answer on every path, never through the event loop.
    try {
        return routeSigned(request, session);
    } catch (const PgError &e) {
        return StandInReply::json(e.status, e.body());
    }
}

StandInReply WorldBackend::routeSigned(const StandInRequest &request, const std::optional<Caller> &session) {
    if (request.path.startsWith(QLatin1String("/storage/v1/"))) {
        return _storage.handle(request);
    }
    const bool functions = request.path.startsWith(QLatin1String("/functions/v1/"));
    if (!request.path.startsWith(QLatin1String("/rest/v1/")) && !functions) {
        return StandInReply::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no stand-in route")}});
    }
    // Outside agents call with their own token, which is no session of the auth service.
    if (request.path == QLatin1String("/functions/v1/agent-api")) {
        return handleAgentApi(_world, request);
    }
    // So do apps, with their app token.
    if (request.path == QLatin1String("/functions/v1/app-api") && _apps.api) {
        return _apps.api(request);
    }
    const std::optional<Caller> &caller = session;
    if (!caller) {
        return StandInReply::json(
            401, PgError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT could not be verified")).body());
    }
    static const QString brokerPrefix = QStringLiteral("/functions/v1/realtime-broker/");
    if (request.path.startsWith(brokerPrefix)) {
        return _broker.handle(request.path.mid(brokerPrefix.size()), request, *caller);
    }
    if (functions) {
        return _functions.call(request.path.mid(QStringLiteral("/functions/v1/").size()), request, _world, _auth,
                               *caller);
    }
    static const QString rpcPrefix = QStringLiteral("/rest/v1/rpc/");
    if (request.path.startsWith(rpcPrefix)) {
        if (request.method != "POST") {
            throw PgError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
        }
        return _rpcs.call(request.path.mid(rpcPrefix.size()), request, _world, _rest, *caller);
    }
    return _rest.handle(request, *caller);
}

}  // namespace vantery::test
