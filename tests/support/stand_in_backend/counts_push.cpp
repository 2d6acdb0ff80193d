#include "tests/support/stand_in_backend/counts_push.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

// The user's badge in every organisation of theirs: one per conversation with unread messages.
QJsonObject badgeSummary(const World &world, const QString &userId) {
    QSet<QString> orgs;
    for (const QJsonObject &m : world.rows(QStringLiteral("org_members"))) {
        const QString org = m.value(QLatin1String("org_id")).toString();
        if (m.value(QLatin1String("user_id")).toString() == userId && world.orgMember(userId, org)) {
            orgs.insert(org);
        }
    }
    QStringList sorted(orgs.begin(), orgs.end());
    sorted.sort();
    QJsonArray entries;
    int total = 0;
    for (const QString &org : std::as_const(sorted)) {
        int badge = 0;
        for (const QJsonValue &c : unreadCounts(world, userId, org)) {
            const QJsonObject counts = c.toObject();
            badge += counts.value(QLatin1String("unread_count")).toInt() > 0 ||
                             counts.value(QLatin1String("mention_count")).toInt() > 0
                         ? 1
                         : 0;
        }
        total += badge;
        entries.append(QJsonObject{{QStringLiteral("org_id"), org},
                                   {QStringLiteral("badge"), badge},
                                   {QStringLiteral("has_unread"), badge > 0}});
    }
    return QJsonObject{{QStringLiteral("total"), total}, {QStringLiteral("orgs"), entries}};
}

void pushCountsAfter(const Change &change, const World &world, Realtime &realtime) {
    if (change.table != QLatin1String("messages") || change.type != QLatin1String("INSERT")) {
        return;
    }
    const QString conversation = change.record.value(QLatin1String("conversation_id")).toString();
    const QString sender = change.record.value(QLatin1String("sender_id")).toString();
    const QString org = change.record.value(QLatin1String("org_id")).toString();
    const QJsonValue parent = change.record.value(QLatin1String("parent_id"));
    const QString root = parent.isString() ? parent.toString() : QString();
    for (const QJsonObject &member : world.conversationMembers(conversation)) {
        const QString user = member.value(QLatin1String("user_id")).toString();
        // Only someone with an open user channel can be told; the summary is not worked out for others.
        if (user == sender || realtime.joined(QStringLiteral("user:") + user) == 0) {
            continue;
        }
        QJsonObject threads;
        if (!root.isEmpty()) {
            // A reply moves only the counts of those who follow its thread.
            const QJsonValue counts = threadCounts(world, user, org).value(root);
            if (!counts.isObject()) {
                continue;
            }
            threads.insert(root, counts);
        }
        QJsonObject payload = badgeSummary(world, user);
        payload.insert(QStringLiteral("counts"), unreadCounts(world, user, org, {conversation}));
        if (!root.isEmpty()) {
            payload.insert(QStringLiteral("threads"), threads);
        }
        realtime.broadcast(QStringLiteral("user:") + user, QStringLiteral("badge"), payload);
    }
}

}  // namespace vantery::test
