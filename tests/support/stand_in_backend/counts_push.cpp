/*
 * Works out how many things wait for a user and broadcasts that on the user's channel after a
 * change. pushCountsAfter sorts the change: a read mark or inbox entry concerns its one owner, a
 * new message concerns the other members of its conversation, and other changes send nothing. Both
 * paths build their payload on badgeSummary and add the counts of the conversation concerned where
 * there is one. The open channel is checked before the summary, because the summary goes through
 * every organisation of the user.
 */
#include "tests/support/stand_in_backend/counts_push.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <optional>

#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// A feature row alone does not switch projects on: its enabled_at must hold text, so a null time
// counts as off.
bool projectsOn(const World &world, const QString &orgId) {
    for (const QJsonObject &f : world.rows(QStringLiteral("org_features"))) {
        if (f.value(QLatin1String("org_id")).toString() == orgId &&
            f.value(QLatin1String("feature")).toString() == QLatin1String("projects") &&
            !f.value(QLatin1String("enabled_at")).toString().isEmpty()) {
            return true;
        }
    }
    return false;
}

// Read marks and inbox changes move a user's counts without a message.
std::optional<QString> countsOwner(const Change &change) {
    static const QSet<QString> tables{QStringLiteral("conversation_user_state"), QStringLiteral("thread_user_state"),
                                      QStringLiteral("work_inbox")};
    if (!tables.contains(change.table) || change.type == QLatin1String("DELETE")) return std::nullopt;
    const QString user = change.record.value(QLatin1String("user_id")).toString();
    // Without a user id the change falls through to the message test in pushCountsAfter, which
    // ignores these tables, so nothing is sent.
    if (user.isEmpty()) return std::nullopt;
    return user;
}

// A user's unread inbox entries of one organisation, kept by index: a badge is worked out at
// every message, for everyone listening.
QString unreadInboxOf(const QJsonObject &row) {
    // An entry already read gets an empty key. badgeSummary never asks for that one, since its key
    // contains the separator.
    if (!row.value(QLatin1String("read_at")).isNull() && !row.value(QLatin1String("read_at")).isUndefined()) return {};
    // The separator keeps the two ids apart: without it, "ab" with "c" and "a" with "bc" would
    // share a key. badgeSummary builds the same key, so both must change together.
    return row.value(QLatin1String("user_id")).toString() + QChar(0x1f) + row.value(QLatin1String("org_id")).toString();
}
// Every entry gets the same number, because the caller uses only how many entries a group has.
qint64 unreadInboxNumber(const QJsonObject &) { return 0; }

}  // namespace

// The user's badge in every organisation of theirs: one per conversation with unread messages,
// one per followed thread with unread replies, and, with projects on, one per unread inbox entry.
QJsonObject badgeSummary(const World &world, const QString &userId) {
    // A set, so that two member rows for one organisation do not count its badge twice.
    QSet<QString> orgs;
    for (const QJsonObject &m : world.rowsHolding(QStringLiteral("org_members"), QStringLiteral("user_id"), userId)
                                    .value_or(QList<QJsonObject>{})) {
        const QString org = m.value(QLatin1String("org_id")).toString();
        // A member row is not enough: orgMember must also find the user in that organisation.
        if (m.value(QLatin1String("user_id")).toString() == userId && world.orgMember(userId, org)) {
            orgs.insert(org);
        }
    }
    // A set has no fixed order; sorting gives the same answer for the same state.
    QStringList sorted(orgs.begin(), orgs.end());
    sorted.sort();
    QJsonArray entries;
    int total = 0;
    for (const QString &org : std::as_const(sorted)) {
        int badge = 0;
        for (const QJsonValue &c : unreadCounts(world, userId, org)) {
            const QJsonObject counts = c.toObject();
            // A conversation adds 1 however much is unread in it: 5 unread messages with 2
            // mentions still add 1, and a mention count alone is enough.
            badge += counts.value(QLatin1String("unread_count")).toInt() > 0 ||
                             counts.value(QLatin1String("mention_count")).toInt() > 0
                         ? 1
                         : 0;
        }
        const QJsonObject threads = threadCounts(world, userId, org);
        for (auto it = threads.begin(); it != threads.end(); ++it) {
            const QJsonObject counts = it.value().toObject();
            badge += counts.value(QLatin1String("unread_count")).toInt() > 0 ||
                             counts.value(QLatin1String("mention_count")).toInt() > 0
                         ? 1
                         : 0;
        }
        if (projectsOn(world, org)) {
            // Built once and shared by all calls, so it must hold nothing of one user or
            // organisation; those go into the key of the lookup.
            static const World::Grouping unread{QStringLiteral("unread work_inbox by user and org"),
                                                QStringLiteral("work_inbox"), unreadInboxOf, unreadInboxNumber};
            badge += int(world.numbered(unread, userId + QChar(0x1f) + org, 0).size());
        }
        // Two conversations with unread messages, one such thread and four unread inbox entries
        // give 2 + 1 + 4 = 7, or 3 with projects off.
        total += badge;
        // An organisation with a badge of 0 is listed too, with has_unread false.
        entries.append(QJsonObject{{QStringLiteral("org_id"), org},
                                   {QStringLiteral("badge"), badge},
                                   {QStringLiteral("has_unread"), badge > 0}});
    }
    return QJsonObject{{QStringLiteral("total"), total}, {QStringLiteral("orgs"), entries}};
}

// The counts are read from the world and not from the change, so the change must already be stored
// there when this is called.
void pushCountsAfter(const Change &change, const World &world, Realtime &realtime) {
    if (const std::optional<QString> user = countsOwner(change)) {
        if (realtime.joined(QStringLiteral("user:") + *user) == 0) return;
        QJsonObject payload = badgeSummary(world, *user);
        // A read mark from any device carries the conversation's new counts, as a message does.
        const QString conversation = change.record.value(QLatin1String("conversation_id")).toString();
        // A thread's read mark sends the summary without "counts", even if its row names a
        // conversation.
        if (change.table == QLatin1String("conversation_user_state") && !conversation.isEmpty()) {
            payload.insert(QStringLiteral("counts"), unreadCounts(world, *user, change.orgId, {conversation}));
        }
        realtime.broadcast(QStringLiteral("user:") + *user, QStringLiteral("badge"), payload);
        return;
    }
    if (change.table != QLatin1String("messages") || change.type != QLatin1String("INSERT")) {
        return;
    }
    const QString conversation = change.record.value(QLatin1String("conversation_id")).toString();
    const QString sender = change.record.value(QLatin1String("sender_id")).toString();
    const QString org = change.record.value(QLatin1String("org_id")).toString();
    const QJsonValue parent = change.record.value(QLatin1String("parent_id"));
    // A parent that is no string, such as null, leaves the root empty and marks a message outside
    // any thread.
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
            // No entry for the root means that the user gets nothing for this reply, not even a
            // summary.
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
