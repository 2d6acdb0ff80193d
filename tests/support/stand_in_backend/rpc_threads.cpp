// The threads inbox procedure: the caller's followed threads and threads that mention them, in
// one organisation, newest activity first, a page at a time. The cursor is the root id the
// previous page ended with; an empty cursor says there is nothing more.

#include <QtCore/QJsonArray>
#include <algorithm>

#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// A missing or unreadable time becomes 0, which places it last in the newest-first orders here.
qint64 timeOf(const QJsonValue &v) { return World::parseTimestamp(v.toString()).value_or(0); }

// A thread without replies counts as active at the time its root was written.
qint64 activityOf(const QJsonObject &root) {
    const QJsonValue last = root.value(QLatin1String("last_reply_at"));
    return last.isString() ? timeOf(last) : timeOf(root.value(QLatin1String("created_at")));
}

// Gives up to two undeleted replies of a thread, newest first, as the preview shown with each
// inbox entry.
QJsonArray latestReplies(const World &world, const QString &rootId) {
    QList<QJsonObject> replies;
    for (const QJsonObject &m : world.rows(QStringLiteral("messages"))) {
        if (m.value(QLatin1String("parent_id")).toString() == rootId && !m.value(QLatin1String("deleted_at")).isString()) {
            replies.append(m);
        }
    }
    std::sort(replies.begin(), replies.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return timeOf(a.value(QLatin1String("created_at"))) > timeOf(b.value(QLatin1String("created_at")));
    });
    QJsonArray out;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, replies.size()); ++i) {
        out.append(messageRow(world, replies.at(i)));
    }
    return out;
}

QJsonValue threadInbox(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString me = call.me();
    call.roleIn(orgId);
    // An absent limit means 30; 500 becomes 100 and 0 becomes 1.
    const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(30), 1, 100);
    const QString after = call.param(QStringLiteral("p_after")).toString();

    struct Entry {
        QJsonObject root;
        QJsonObject state;
        qint64 activity = 0;
    };
    QList<Entry> entries;
    for (const QJsonObject &state : call.world.rows(QStringLiteral("thread_user_state"))) {
        if (state.value(QLatin1String("user_id")).toString() != me) continue;
        // Following or an open mention is enough alone, so an unfollowed thread stays in the inbox
        // while its mention count is above zero.
        if (!state.value(QLatin1String("following")).toBool() &&
            state.value(QLatin1String("mention_count")).toInt() <= 0) {
            continue;
        }
        const auto root = call.world.row(QStringLiteral("messages"), state.value(QLatin1String("root_id")).toString());
        // The organisation is taken from the root message, so a state whose root has gone is
        // dropped here. The caller must also still be in the conversation.
        if (!root || root->value(QLatin1String("org_id")).toString() != orgId) continue;
        if (!call.world.inConversation(me, root->value(QLatin1String("conversation_id")).toString())) continue;
        entries.append({*root, state, activityOf(*root)});
    }
    // Equal activity is settled by id, so the order is complete and a cursor marks the same place
    // from one call to the next.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.activity != b.activity) return a.activity > b.activity;
        return a.root.value(QLatin1String("id")).toString() > b.root.value(QLatin1String("id")).toString();
    });
    // The page starts just after the root named by the cursor. If that root is no longer in the
    // list, start stays 0 and the first page is given.
    qsizetype start = 0;
    if (!after.isEmpty()) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries.at(i).root.value(QLatin1String("id")).toString() == after) {
                start = i + 1;
                break;
            }
        }
    }
    QJsonArray threads;
    const qsizetype end = std::min<qsizetype>(entries.size(), start + limit);
    for (qsizetype i = start; i < end; ++i) {
        const Entry &e = entries.at(i);
        const QString rootId = e.root.value(QLatin1String("id")).toString();
        threads.append(QJsonObject{{QStringLiteral("root"), messageRow(call.world, e.root)},
                                   {QStringLiteral("state"), e.state},
                                   {QStringLiteral("latest"), latestReplies(call.world, rootId)}});
    }
    // With 5 entries and a limit of 2, the pages end at 2, 4 and 5: the first two answer the ids
    // at positions 1 and 3, the last an empty text. Testing end > start keeps end - 1 on an entry
    // of this page.
    const QString next =
        end < entries.size() && end > start ? entries.at(end - 1).root.value(QLatin1String("id")).toString() : QString();
    return QJsonObject{{QStringLiteral("threads"), threads}, {QStringLiteral("next"), next}};
}

}  // namespace

void registerThreadRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("thread_inbox"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_limit"), QStringLiteral("p_after")}, &threadInbox);
}

}  // namespace vantery::test
