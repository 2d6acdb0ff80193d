// The scripted client of a collected session: for each request queued to it, it "writes" in
// the request's conversation for a while (a typing broadcast the service sends, never a
// member), then replies in the thread; a thread turned into items gets one item per message
// of the thread in the channel's project, reported by the member the agent works for.

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"

namespace vantery::test {

namespace {

QString itemTitleOf(const QString &body) {
    const QString line = body.section(QLatin1Char('\n'), 0, 0).simplified();
    return line.size() > 80 ? line.left(79) + QChar(0x2026) : line;
}

void agentWriting(AgentSettings &s, const QString &conversationId, const QString &appId, const QString &threadId, bool on) {
    if (!s.broadcast) return;
    QJsonObject payload{{QStringLiteral("app_id"), appId},
                        {QStringLiteral("typing"), on},
                        {QStringLiteral("ttl_s"), 30},
                        {QStringLiteral("origin"), QStringLiteral("server")}};
    if (!threadId.isEmpty()) payload.insert(QStringLiteral("thread_id"), threadId);
    s.broadcast(QStringLiteral("room:") + conversationId, QStringLiteral("typing"), payload);
}

QStringList itemsFromThread(World &world, const QJsonObject &conversation, const QJsonObject &root,
                            const QString &ownerId) {
    std::optional<QJsonObject> project;
    for (const QJsonObject &p : world.rows(QStringLiteral("projects")))
        if (rowText(p, "channel_id") == rowText(conversation, "id") && !rowHeld(p, "archived_at")) project = p;
    if (!project) return {};
    QList<QJsonObject> messages{root};
    for (const QJsonObject &m : world.rows(QStringLiteral("messages")))
        if (rowText(m, "parent_id") == rowText(root, "id") && !rowHeld(m, "deleted_at") && !rowHeld(m, "app_id"))
            messages << m;
    QStringList keys;
    for (const QJsonObject &m : messages.mid(0, 5)) {
        const QString title = itemTitleOf(rowText(m, "body"));
        if (title.isEmpty()) continue;
        QJsonObject item{{QStringLiteral("id"), World::newId()},
                         {QStringLiteral("project_id"), project->value(QLatin1String("id"))},
                         {QStringLiteral("type_id"), project->value(QLatin1String("default_type_id"))},
                         {QStringLiteral("title"), title},
                         {QStringLiteral("description"), QString()},
                         {QStringLiteral("rank"), QStringLiteral("zz") + QString::number(world.stamp())},
                         {QStringLiteral("source_message_id"), m.value(QLatin1String("id"))}};
        completeWorkInsert(world, ownerId, QStringLiteral("work_items"), item);
        const QJsonObject stored = world.insert(QStringLiteral("work_items"), item);
        keys << rowText(*project, "key") + QLatin1Char('-') + QString::number(stored.value(QLatin1String("number")).toInteger());
    }
    return keys;
}

void answerRequest(World &world, AgentSettings &s, const QString &requestId) {
    const auto request = world.row(QStringLiteral("agent_requests"), requestId);
    if (!request || rowText(*request, "status") != QLatin1String("queued")) return;
    const auto session = world.row(QStringLiteral("agent_sessions"), rowText(*request, "session_id"));
    if (!session || rowText(*session, "status") != QLatin1String("active")) return;
    if (!agentSessionsEnabled(world, rowText(*session, "org_id"))) {
        if (s.trace) s.trace(QStringLiteral("no answer: agent sessions are off (request %1)").arg(requestId));
        return;
    }
    const QString appId = rowText(*session, "app_id");
    const QJsonObject context = request->value(QLatin1String("context")).toObject();
    const auto conversation = world.row(QStringLiteral("conversations"), rowText(context, "conversation_id"));
    const auto root = world.row(QStringLiteral("messages"), rowText(context, "root_message_id"));
    QString body;
    if (conversation && root && rowText(*request, "kind") == QLatin1String("thread_to_items")) {
        World::Transaction transaction(world);
        const QStringList keys = itemsFromThread(world, *conversation, *root, rowText(*request, "user_id"));
        body = keys.isEmpty() ? QStringLiteral("I found nothing in this thread to turn into items.")
                              : QStringLiteral("I made %1 items from this thread: %2").arg(keys.size()).arg(keys.join(QStringLiteral(", ")));
        const QString now = World::timestampText(world.stamp());
        world.insert(QStringLiteral("messages"), appTextMessage(*conversation, appId, body, root->value(QLatin1String("id")), now));
        world.update(QStringLiteral("messages"), rowText(*root, "id"),
                     QJsonObject{{QStringLiteral("reply_count"), root->value(QLatin1String("reply_count")).toInt() + 1},
                                 {QStringLiteral("last_reply_at"), now}});
        world.update(QStringLiteral("agent_requests"), requestId, QJsonObject{{QStringLiteral("status"), QStringLiteral("done")}});
        transaction.commit();
    }
    if (conversation) agentWriting(s, rowText(*conversation, "id"), appId, root ? rowText(*root, "id") : QString(), false);
}

}  // namespace

void runScriptedAgent(World &world, AgentSettings &settings) {
    AgentSettings *s = &settings;
    World *w = &world;
    world.onCommit([s, w](const Change &c) {
        if (c.table != QLatin1String("agent_requests")) return;
        // A new request, or a waiting one handed to this session.
        const bool handed = c.type == QLatin1String("UPDATE") && rowText(c.record, "status") == QLatin1String("queued") &&
                            rowText(c.oldRecord, "status") == QLatin1String("waiting");
        if (c.type != QLatin1String("INSERT") && !handed) return;
        if (!s->collected.contains(c.record.value(QLatin1String("session_id")).toString())) return;
        const QJsonObject context = c.record.value(QLatin1String("context")).toObject();
        const QString conversationId = rowText(context, "conversation_id");
        const QString requestId = c.rowId;
        const std::weak_ptr<int> alive = s->alive;
        const auto session = w->row(QStringLiteral("agent_sessions"), c.record.value(QLatin1String("session_id")).toString());
        const QString appId = session ? rowText(*session, "app_id") : QString();
        QTimer::singleShot(0, [s, conversationId, appId, context, alive] {
            if (alive.lock() && !conversationId.isEmpty())
                agentWriting(*s, conversationId, appId, rowText(context, "root_message_id"), true);
        });
        QTimer::singleShot(s->writingMs, [s, w, requestId, alive] {
            if (alive.lock()) answerRequest(*w, *s, requestId);
        });
    });
}

}  // namespace vantery::test
