// sync_pull, unread_counts and messages_around.
//
// sync_pull reads the change log. A cursor is a change id: a round covers the changes
// after the cursor up to "upto" (the log head when the round began), in pages of p_limit
// changes; "after" is the last change a page looked at. The last page of a round carries
// the new cursor and the caller's membership.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <algorithm>

#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// Reads an optional change id: a missing or null value gives -1, and syncPull reads a negative
// mark as not given. Marks arrive as a number or as decimal text; text that does not parse or is
// negative, such as "abc" or "-3", is refused with 400 and "invalid cursor" (or whichever name was
// passed).
qint64 markOf(const QJsonValue &v, const QString &name) {
    if (v.isNull() || v.isUndefined()) {
        return -1;
    }
    bool ok = false;
    const qint64 n = v.isDouble() ? qint64(v.toDouble()) : v.toString().toLongLong(&ok);
    // ok is set only by the text branch, so a JSON number has to be let past this test first.
    if (!v.isDouble() && (!ok || n < 0)) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid %1").arg(name));
    }
    return n;
}

// Whether the caller may learn of a change: it saw the row then or sees it now. A delete
// whose parent went with it (a deleted conversation) is told to the organisation's members.
bool changeVisible(const World &world, const QString &userId, const Change &c) {
    // A deleted row has no present version to ask about, so the caller's right is judged on the
    // record it held before.
    if (c.type == QLatin1String("DELETE")) {
        if (world.canRead(userId, c.table, c.oldRecord)) {
            return true;
        }
        // A conversation's own change carries its id as the row id; rows of other tables name
        // their conversation in a column.
        const QString conversation = c.table == QLatin1String("conversations")
                                         ? c.rowId
                                         : c.oldRecord.value(QLatin1String("conversation_id")).toString();
        // The fallback applies only once the conversation itself is gone; while it exists, the
        // refusal of canRead stands. A row with a user_id is told to that user alone, and a row
        // without one defaults to the caller and so passes.
        return !conversation.isEmpty() && !world.row(QStringLiteral("conversations"), conversation) &&
               !world.orgRole(userId, c.orgId).isEmpty() &&
               c.oldRecord.value(QLatin1String("user_id")).toString(userId) == userId;
    }
    // The record is the row as the change left it. The present row is asked as well, so a row the
    // caller gained access to later is still reported.
    if (world.canRead(userId, c.table, c.record)) {
        return true;
    }
    const auto now = world.row(c.table, c.rowId);
    return now && world.canRead(userId, c.table, *now);
}

// Builds the caller's standing in the organisation, sent when a copy starts, is reset or ends a
// round. "conversations" holds the ids they are in and "directory" those they can see without
// being in; the first test wins, so no id is in both.
QJsonObject membership(const World &world, const QString &userId, const QString &orgId, bool delta) {
    const QString role = world.orgRole(userId, orgId);
    QJsonArray conversations;
    QJsonArray directory;
    for (const QJsonObject &c : world.rows(QStringLiteral("conversations"))) {
        if (c.value(QLatin1String("org_id")).toString() != orgId) {
            continue;
        }
        const QString id = c.value(QLatin1String("id")).toString();
        if (world.inConversation(userId, id)) {
            conversations.append(id);
        } else if (world.canSeeConversation(userId, id)) {
            directory.append(id);
        }
    }
    QJsonObject counts;
    for (const QJsonValue &v : unreadCounts(world, userId, orgId)) {
        QJsonObject o = v.toObject();
        // take removes the id from the object while reading it, because the id becomes the key: an
        // entry for c1 ends up as counts["c1"] with only its remaining fields.
        const QString id = o.take(QStringLiteral("conversation_id")).toString();
        counts.insert(id, o);
    }
    QJsonObject m{{QStringLiteral("role"), role},
                  {QStringLiteral("conversations"), conversations},
                  {QStringLiteral("directory"), directory},
                  {QStringLiteral("counts"), counts},
                  {QStringLiteral("threads"), threadCounts(world, userId, orgId)},
                  {QStringLiteral("delta"), delta}};
    const auto org = world.row(QStringLiteral("orgs"), orgId);
    m.insert(QStringLiteral("offline_max_days"), org ? org->value(QLatin1String("offline_max_days")) : QJsonValue());
    QJsonArray initiatives;
    for (const QJsonObject &i : world.rows(QStringLiteral("initiatives"))) {
        if (i.value(QLatin1String("org_id")).toString() == orgId &&
            world.canRead(userId, QStringLiteral("initiatives"), i)) {
            initiatives.append(i.value(QLatin1String("id")));
        }
    }
    // The key is left out when the caller reads no initiative, rather than sent as an empty list.
    if (!initiatives.isEmpty()) {
        m.insert(QStringLiteral("initiatives"), initiatives);
    }
    return m;
}

// Answers one page of a round. There are four outcomes: a start without a cursor, a refused
// cursor, a reset, or a page of changes. The page object begins with every field at its neutral
// value, and each outcome fills in only what it needs.
QJsonValue syncPull(RpcCall &call, const SyncSettings &settings) {
    const QString me = call.me();
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    call.roleIn(orgId);
    const bool delta = call.param(QStringLiteral("p_delta")).toBool();
    const World &world = call.world;
    const qint64 head = world.head();
    const qint64 cursor = markOf(call.param(QStringLiteral("p_cursor")), QStringLiteral("cursor"));
    QJsonObject page{{QStringLiteral("upto"), QJsonValue::Null},
                     {QStringLiteral("after"), QJsonValue::Null},
                     {QStringLiteral("more"), false},
                     {QStringLiteral("reset"), false},
                     {QStringLiteral("changes"), QJsonArray{}},
                     {QStringLiteral("rows"), QJsonObject{}}};
    if (cursor < 0) {
        // A new copy starts from the head; its snapshots hold everything before it.
        page.insert(QStringLiteral("cursor"), QString::number(head));
        page.insert(QStringLiteral("membership"), membership(world, me, orgId, delta));
        return page;
    }
    // A cursor past the head was never given out by this log. The refusal comes before the reset
    // test, so a cursor below both thresholds of the settings is refused, not reset.
    if (cursor > head || cursor < settings.refuseCursorsBelow) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("cursor is stale"), QStringLiteral("p_cursor"));
    }
    // Changes after such a cursor may no longer be in the log, so no partial list is sent: the
    // cursor jumps to the head and "reset" is true.
    if (cursor < settings.resetCursorsBelow || cursor < world.logStart()) {
        page.insert(QStringLiteral("cursor"), QString::number(head));
        page.insert(QStringLiteral("reset"), true);
        page.insert(QStringLiteral("membership"), membership(world, me, orgId, delta));
        return page;
    }
    const qint64 givenUpto = markOf(call.param(QStringLiteral("p_upto")), QStringLiteral("upto"));
    // The first page fixes the end of the round at the head and later pages send it back. Changes
    // logged meanwhile have larger ids and wait for the next round. An upto beyond the head is cut
    // to it.
    const qint64 upto = givenUpto < 0 ? head : std::min(givenUpto, head);
    const qint64 givenAfter = markOf(call.param(QStringLiteral("p_after")), QStringLiteral("after"));
    // The first page starts at the cursor, a later one where the previous page stopped looking.
    qint64 after = givenAfter < 0 ? cursor : givenAfter;
    // A page is bounded as a table read's answer: its changes and rows within the objects an
    // answer holds, its rows within its bytes, and the log it looks at within the rows a read
    // examines; past any it ends, saying there is more.
    const int limit =
        int(std::clamp<qint64>(call.param(QStringLiteral("p_limit")).toInt(500), 1, bounds::kAnswerObjects / 2));
    // Counts every change looked at in the range, hidden ones too, so a page may come back with no
    // changes and still say there is more.
    qint64 examined = 0;
    qint64 bytes = 0;

    QJsonArray changes;
    QHash<QString, QJsonArray> rows;
    QStringList tableOrder;
    // Table and id of each row already sent. A row changed three times gives three entries in
    // "changes" but its content once in "rows".
    QSet<QString> rowSeen;
    bool more = false;
    // The log is in id order: a page starts after the last change looked at.
    const QList<Change> &log = world.changes();
    // Finds the first id greater than "after": with ids 3, 5, 9 and after 5 the page starts at 9,
    // and after 6 starts there as well.
    const auto first = std::upper_bound(log.begin(), log.end(), after,
                                        [](qint64 id, const Change &c) { return id < c.id; });
    for (auto it = first; it != log.end(); ++it) {
        const Change &c = *it;
        if (c.id > upto) {
            break;
        }
        // "after" is not moved to this change, so the next page begins with it. The byte bound is
        // tested before a row is added, so a page can pass it by one row, and a single large row
        // still gets through.
        if (++examined > bounds::kRowsExamined || (!changes.isEmpty() && bytes >= bounds::kAnswerBytes)) {
            more = true;
            break;
        }
        // Moving "after" past a hidden change keeps the next page from examining it again. Such
        // changes do not count towards the limit.
        if (c.orgId != orgId || !changeVisible(world, me, c)) {
            after = c.id;
            continue;
        }
        // Tested only when another visible change is at hand, so a round with exactly "limit"
        // visible changes ends on this page without an empty one after it.
        if (changes.size() == limit) {
            more = true;
            break;
        }
        after = c.id;
        const bool deleted = c.type == QLatin1String("DELETE");
        changes.append(
            QJsonObject{{QStringLiteral("t"), c.table},
                        {QStringLiteral("id"), c.rowId},
                        {QStringLiteral("op"), deleted ? QStringLiteral("delete") : QStringLiteral("upsert")}});
        if (deleted || rowSeen.contains(c.table + c.rowId)) {
            continue;
        }
        // The row is sent as it stands now, not as it was at the change. If it has since gone or
        // become unreadable, the change is still listed as an upsert but without a row.
        const auto now = world.row(c.table, c.rowId);
        if (now && world.canRead(me, c.table, *now)) {
            rowSeen.insert(c.table + c.rowId);
            if (!tableOrder.contains(c.table)) {
                tableOrder.append(c.table);
            }
            const QJsonObject row = c.table == QLatin1String("messages") ? messageRow(world, *now) : *now;
            bytes += QJsonDocument(row).toJson(QJsonDocument::Compact).size();
            rows[c.table].append(row);
        }
    }
    QJsonObject rowsJson;
    for (const QString &t : tableOrder) {
        rowsJson.insert(t, rows.value(t));
    }
    page.insert(QStringLiteral("changes"), changes);
    page.insert(QStringLiteral("rows"), rowsJson);
    if (more) {
        // While there is more, the cursor stays at the start of the round. From cursor 10 with the
        // head at 50 a page might answer cursor "10", upto "50", after "30", and the next call
        // sends all three back. Marks go out as text, which markOf reads.
        page.insert(QStringLiteral("cursor"), QString::number(cursor));
        page.insert(QStringLiteral("upto"), QString::number(upto));
        page.insert(QStringLiteral("after"), QString::number(after));
        page.insert(QStringLiteral("more"), true);
    } else {
        // The new cursor is the end of the round, not the last visible change, so hidden changes
        // at its end are not read again.
        page.insert(QStringLiteral("cursor"), QString::number(upto));
        page.insert(QStringLiteral("membership"), membership(world, me, orgId, delta));
    }
    return page;
}

// Gives a window of messages about a target, in its own timeline: same conversation and same
// parent, so replies are not mixed with top-level messages. A target the caller cannot read is
// answered like a missing one.
QJsonValue messagesAround(RpcCall &call) {
    const QString me = call.me();
    const auto target = call.world.row(QStringLiteral("messages"), call.text(QStringLiteral("p_message_id")));
    if (!target || !call.world.canRead(me, QStringLiteral("messages"), *target)) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("message not found"));
    }
    QStringList kinds;
    for (const QJsonValue &k : call.param(QStringLiteral("p_kinds")).toArray()) {
        kinds.append(k.toString());
    }
    QList<QJsonObject> timeline;
    for (const QJsonObject &m : call.world.rows(QStringLiteral("messages"))) {
        // An empty kind list admits every kind. The target is kept whatever its kind, since the
        // search for its position below relies on finding it.
        if (m.value(QLatin1String("conversation_id")) == target->value(QLatin1String("conversation_id")) &&
            m.value(QLatin1String("parent_id")) == target->value(QLatin1String("parent_id")) &&
            (kinds.isEmpty() || kinds.contains(m.value(QLatin1String("kind")).toString()) ||
             m.value(QLatin1String("id")) == target->value(QLatin1String("id")))) {
            timeline.append(m);
        }
    }
    orderRows(timeline, QStringLiteral("created_at,id"));
    int at = 0;
    while (at < timeline.size() && timeline[at].value(QLatin1String("id")) != target->value(QLatin1String("id"))) {
        ++at;
    }
    const int before = std::max(0, call.param(QStringLiteral("p_before")).toInt());
    const int afterCount = std::max(0, call.param(QStringLiteral("p_after")).toInt());
    QJsonArray out;
    // The window is cut at both ends of the timeline: with 10 messages, the target at 1, 3 before
    // and 2 after, it covers positions 0 to 3.
    for (int i = std::max(0, at - before); i <= std::min(int(timeline.size()) - 1, at + afterCount); ++i) {
        out.append(messageRow(call.world, timeline[i]));
    }
    return out;
}

}  // namespace

// The settings are held by reference: they must outlive the registered procedure, and a change to
// them takes effect at the next sync_pull.
void registerSyncRpcs(RpcRegistry &registry, const SyncSettings &settings) {
    registry.add(
        QStringLiteral("sync_pull"),
        {QStringLiteral("p_org_id"), QStringLiteral("p_cursor"), QStringLiteral("p_upto"), QStringLiteral("p_after"),
         QStringLiteral("p_limit"), QStringLiteral("p_schema"), QStringLiteral("p_delta")},
        [&settings](RpcCall &call) { return syncPull(call, settings); });
    registry.add(QStringLiteral("unread_counts"), {QStringLiteral("p_org_id")}, [](RpcCall &call) -> QJsonValue {
        const QString orgId = call.text(QStringLiteral("p_org_id"));
        call.roleIn(orgId);
        return unreadCounts(call.world, call.me(), orgId);
    });
    registry.add(QStringLiteral("messages_around"),
                 {QStringLiteral("p_message_id"), QStringLiteral("p_before"), QStringLiteral("p_after"),
                  QStringLiteral("p_kinds")},
                 [](RpcCall &call) { return messagesAround(call); });
}

}  // namespace vantery::test
