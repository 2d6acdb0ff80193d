/*
 * Adds the work-tracking side effects around plain row writes. Before a write, completeWorkInsert
 * fills a new row in place and workUpdate extends a patch with its counters; neither stores
 * anything. The notify functions put entries in people's inboxes through writeWorkInbox, and
 * recordWorkEvents compares a row before and after a change to write its history. Item numbers and
 * history ids both come from the largest number in a group plus one, with the groups defined once
 * in numbering.
 */
#include "tests/support/stand_in_backend/work_rules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QMap>
#include <QtCore/QUuid>
#include <tuple>

#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {
qint64 numberedAt(const QJsonObject &row) { return row.value(QLatin1String("number")).toInteger(); }
QString numberedInProject(const QJsonObject &row) { return row.value(QLatin1String("project_id")).toString(); }
QString numberedInOrg(const QJsonObject &row) { return row.value(QLatin1String("org_id")).toString(); }
// Makes names compare without regard to case or outer spaces: " Beta " and "BETA" both become
// "beta".
QString releaseNameFolded(const QString &name) { return name.trimmed().toCaseFolded(); }
// Joins project and folded name with a separator, without which "a" with "bc" and "ab" with "c"
// would fall into one group. releasesNamed builds the same text for its lookup, so the two must
// change together.
QString releaseNameGroup(const QJsonObject &row) {
    const QString project = numberedInProject(row);
    return project.isEmpty() ? QString()
                             : project + QChar(0x1f) + releaseNameFolded(row.value(QLatin1String("name")).toString());
}
// Releases are looked up by group alone; releasesNamed asks for this same 0.
qint64 unnumbered(const QJsonObject &) { return 0; }
// The history's ids are integers kept as their digits, one sequence for the whole table.
QString allEvents(const QJsonObject &) { return QStringLiteral("*"); }
// Compared as a number, since as text "9" would come after "10".
qint64 eventNumber(const QJsonObject &row) { return row.value(QLatin1String("id")).toString().toLongLong(); }

// The groupings are static, so the returned reference stays valid. A table not named in the choice
// below gets the work_items grouping.
const World::Grouping &numbering(const QString &table) {
    static const World::Grouping items{QStringLiteral("work_items by number"), QStringLiteral("work_items"),
                                       numberedInProject, numberedAt};
    static const World::Grouping sprints{QStringLiteral("sprints by number"), QStringLiteral("sprints"),
                                         numberedInProject, numberedAt};
    static const World::Grouping initiatives{QStringLiteral("initiatives by number"), QStringLiteral("initiatives"),
                                             numberedInOrg, numberedAt};
    static const World::Grouping events{QStringLiteral("work_item_events by id"), QStringLiteral("work_item_events"),
                                        allEvents, eventNumber};
    return table == QLatin1String("sprints")            ? sprints
           : table == QLatin1String("initiatives")      ? initiatives
           : table == QLatin1String("work_item_events") ? events
                                                        : items;
}
}  // namespace

// The scope must suit the table's grouping: a project id for work items and sprints, an org id for
// initiatives, "*" for events.
qint64 largestNumber(const World &world, const QString &table, const QString &scope) {
    return world.largestNumber(numbering(table), scope);
}

QStringList numberedIds(const World &world, const QString &table, const QString &scope, qint64 number) {
    return world.numbered(numbering(table), scope, number);
}

// The name is folded like the stored ones, so " V1 " finds a release called "v1" in the same
// project.
QStringList releasesNamed(const World &world, const QString &projectId, const QString &name) {
    static const World::Grouping names{QStringLiteral("releases by name"), QStringLiteral("releases"), releaseNameGroup,
                                       unnumbered};
    return world.numbered(names, projectId + QChar(0x1f) + releaseNameFolded(name), 0);
}

// Values the caller gave are kept; only absent or null fields are filled. The row's id must
// already be set for a work item, because its thread root is taken from it.
void completeWorkInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row) {
    const auto fill = [&row](const char *key, const QJsonValue &value) {
        if (!row.contains(QLatin1String(key)) || row.value(QLatin1String(key)).isNull()) {
            row.insert(QLatin1String(key), value);
        }
    };
    if (table == QLatin1String("work_items")) {
        const QString projectId = row.value(QLatin1String("project_id")).toString();
        // An unknown project leaves org_id as it came.
        if (const auto project = world.row(QStringLiteral("projects"), projectId)) {
            fill("org_id", project->value(QLatin1String("org_id")));
        }
        if (!userId.isEmpty()) {
            fill("reporter_id", userId);
        }
        // With 41 as the largest number in the project, the new item gets 42. A number already in
        // the row stays.
        fill("number", largestNumber(world, table, projectId) + 1);
        fill("version", 1);
        fill("description_version", 1);
        fill("status_category", QStringLiteral("not_started"));
        fill("priority", QStringLiteral("none"));
        fill("thread_root_id", row.value(QLatin1String("id")));
    } else if (table == QLatin1String("work_item_watchers") || table == QLatin1String("work_item_links") ||
               table == QLatin1String("work_item_pages")) {
        // A link takes its org from the item it starts at; the other two tables have a single item
        // to take it from.
        const char *itemKey = table == QLatin1String("work_item_links") ? "from_item_id" : "work_item_id";
        if (const auto item = world.row(QStringLiteral("work_items"), row.value(QLatin1String(itemKey)).toString())) {
            fill("org_id", item->value(QLatin1String("org_id")));
        }
        if (table == QLatin1String("work_item_watchers")) {
            fill("id", World::newId());
            fill("reason", QStringLiteral("manual"));
        }
    }
    // These run whatever the table is, and they see the row with the values filled in above.
    completePlanningInsert(world, userId, table, row);
    completeProjectInsert(world, userId, table, row);
}

// Other tables get their patch back as it is. For a work item the counters are set from the
// current row, over anything the patch says about them.
QJsonObject workUpdate(const QString &table, const QJsonObject &current, const QJsonObject &patch) {
    if (table != QLatin1String("work_items")) {
        return patch;
    }
    QJsonObject out = patch;
    // Rises on every update, even one that changes no value: a current version of 4 gives 5,
    // though the patch may say 9. A row without a version counts as 1.
    out.insert(QStringLiteral("version"), current.value(QLatin1String("version")).toInteger(1) + 1);
    // The description's version is the service's counter, whatever the patch says: a saved
    // description is checked against it.
    const bool described = patch.contains(QLatin1String("description")) &&
                           patch.value(QLatin1String("description")) != current.value(QLatin1String("description"));
    // Sending the same text again doesn't count as an edit: from 3, a new text gives 4 and an
    // equal one stays at 3.
    out.insert(QStringLiteral("description_version"),
               current.value(QLatin1String("description_version")).toInteger(1) + (described ? 1 : 0));
    return out;
}

// Adds one unread entry, or silently nothing if the person may not read the item. That check needs
// an item with a text id; a caller that passes one without it, as notifyBulkChanged does, must
// check reading itself.
void writeWorkInbox(World &world, const QJsonObject &item, const QString &userId, const QString &event,
                    const QString &actorId, const QJsonObject &detail) {
    // An item's news is for those who may read the item: a watcher or assignee outside its
    // project's channel hears nothing of it.
    if (item.value(QLatin1String("id")).isString() && !world.canRead(userId, QStringLiteral("work_items"), item)) return;
    world.insert(QStringLiteral("work_inbox"),
                 QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {QStringLiteral("org_id"), item.value(QLatin1String("org_id"))},
                             {QStringLiteral("user_id"), userId},
                             {QStringLiteral("project_id"), item.value(QLatin1String("project_id"))},
                             {QStringLiteral("work_item_id"), item.isEmpty() ? QJsonValue() : item.value(QLatin1String("id"))},
                             {QStringLiteral("event"), event},
                             {QStringLiteral("actor_id"), actorId},
                             {QStringLiteral("detail"), detail},
                             {QStringLiteral("created_at"), World::timestampText(world.stamp())},
                             {QStringLiteral("read_at"), QJsonValue::Null}});
}

// Tells the item's watchers of a new status, leaving out the person who made the change. Without
// watcher rows nobody is told.
void notifyStatusChanged(World &world, const QJsonObject &item, const QString &actorId) {
    const QString id = item.value(QLatin1String("id")).toString();
    for (const QJsonObject &w :
         world.rowsHolding(QStringLiteral("work_item_watchers"), QStringLiteral("work_item_id"), id)
             .value_or(QList<QJsonObject>{})) {
        const QString user = w.value(QLatin1String("user_id")).toString();
        if (w.value(QLatin1String("work_item_id")).toString() != id || user == actorId || user.isEmpty()) continue;
        // Only an explicit false mutes a watcher; a row with watching absent or null still gets
        // the news.
        if (w.value(QLatin1String("watching")) == QJsonValue(false)) continue;
        writeWorkInbox(world, item, user, QStringLiteral("status_changed"), actorId);
    }
}

// Gathers a bulk change into one entry a person: three items given to the same assignee make one
// entry with a count of 3. The items are the rows as they were before the patch.
void notifyBulkChanged(World &world, const QList<QJsonObject> &before, const QJsonObject &patch, const QString &actorId) {
    QMap<QString, QJsonArray> itemsOf;
    QMap<QString, QJsonObject> firstOf;
    const bool reassigned = patch.contains(QLatin1String("assignee_id"));
    for (const QJsonObject &item : before) {
        // If the patch sets an assignee, the news goes to the new one, otherwise to the one each
        // item already has. A patch that clears the assignee gives an empty user, so nobody is
        // told.
        const QString user = reassigned ? patch.value(QLatin1String("assignee_id")).toString()
                                        : item.value(QLatin1String("assignee_id")).toString();
        // Reading is checked here, item by item, because the entry is later written without an id
        // and writeWorkInbox then skips its own check. Items the person can't read are left out of
        // the list and the count.
        if (user.isEmpty() || user == actorId || !world.canRead(user, QStringLiteral("work_items"), item)) continue;
        QString key;
        // A project key of "ABC" and number 7 give "ABC-7"; if the project isn't found the key
        // stays empty.
        if (const auto project = world.row(QStringLiteral("projects"), item.value(QLatin1String("project_id")).toString()))
            key = project->value(QLatin1String("key")).toString() + QLatin1Char('-') +
                  QString::number(item.value(QLatin1String("number")).toInteger());
        itemsOf[user].append(QJsonObject{{QStringLiteral("id"), item.value(QLatin1String("id"))},
                                         {QStringLiteral("key"), key},
                                         {QStringLiteral("title"), item.value(QLatin1String("title"))}});
        // The first item lends the entry its org and project, even when the others belong to
        // another project.
        if (!firstOf.contains(user)) firstOf.insert(user, item);
    }
    for (auto it = itemsOf.begin(); it != itemsOf.end(); ++it) {
        // Only these three kinds of change are named. A patch of other fields still makes an
        // entry, with an empty list here.
        QJsonArray changes;
        if (reassigned) changes.append(QStringLiteral("assigned"));
        if (patch.contains(QLatin1String("status_id"))) changes.append(QStringLiteral("status"));
        if (patch.contains(QLatin1String("due_date"))) changes.append(QStringLiteral("due"));
        QJsonObject detail{{QStringLiteral("count"), it.value().size()}, {QStringLiteral("items"), it.value()},
                           {QStringLiteral("changes"), changes}};
        if (patch.contains(QLatin1String("due_date"))) {
            // A cleared date is told by its own flag, so that it differs from a patch that didn't
            // touch the date.
            if (patch.value(QLatin1String("due_date")).isNull()) detail.insert(QStringLiteral("due_removed"), true);
            else detail.insert(QStringLiteral("due"), patch.value(QLatin1String("due_date")));
        }
        QJsonObject item = firstOf.value(it.key());
        item.remove(QStringLiteral("id"));  // the entry names its items in the detail, not one item
        writeWorkInbox(world, item, it.key(), QStringLiteral("bulk_changed"), actorId, detail);
    }
}

namespace {

// Appends one line of history and numbers it after the newest: a last id of 9 gives "10". An empty
// actor is stored as null.
void writeEvent(World &world, const QJsonObject &item, const QString &actorId, const QString &kind,
                const QJsonValue &field, const QJsonValue &oldValue, const QJsonValue &newValue) {
    // The world keys rows by text: the integer id is kept as its digits.
    const qint64 last = largestNumber(world, QStringLiteral("work_item_events"), QStringLiteral("*"));
    world.insert(QStringLiteral("work_item_events"),
                 QJsonObject{{QStringLiteral("id"), QString::number(last + 1)},
                             {QStringLiteral("org_id"), item.value(QLatin1String("org_id"))},
                             {QStringLiteral("project_id"), item.value(QLatin1String("project_id"))},
                             {QStringLiteral("work_item_id"), item.value(QLatin1String("id"))},
                             {QStringLiteral("actor_id"), actorId.isEmpty() ? QJsonValue() : QJsonValue(actorId)},
                             {QStringLiteral("at"), World::timestampText(world.stamp())},
                             {QStringLiteral("kind"), kind},
                             {QStringLiteral("field"), field},
                             {QStringLiteral("old"), oldValue},
                             {QStringLiteral("new"), newValue},
                             {QStringLiteral("via_agent"), QJsonValue()},
                             {QStringLiteral("details"), QJsonValue()}});
}

// The description saves itself as it is typed: the saves of one editing session (the same
// person, the item's newest event, within ten minutes of it) are one line of its history,
// from the text before the session to the text after it.
bool foldDescriptionEdit(World &world, const QJsonObject &item, const QString &actorId, const QJsonValue &now) {
    // Ten minutes in microseconds, 600,000,000, the unit in which the stamps are compared.
    constexpr qint64 kSession = 10LL * 60 * 1000 * 1000;
    // The newest event of the item, whatever its field, is the one that counts: a change of title
    // between two saves ends the session.
    std::optional<QJsonObject> newest;
    for (const QJsonObject &e : world
                                    .rowsHolding(QStringLiteral("work_item_events"), QStringLiteral("work_item_id"),
                                                 item.value(QLatin1String("id")).toString())
                                    .value_or(QList<QJsonObject>{}))
        if (e.value(QLatin1String("work_item_id")) == item.value(QLatin1String("id")) &&
            (!newest || e.value(QLatin1String("id")).toString().toLongLong() >
                            newest->value(QLatin1String("id")).toString().toLongLong()))
            newest = e;
    // An unknown actor never continues a session, since two empty ids don't show that it was the
    // same person.
    if (!newest || newest->value(QLatin1String("field")).toString() != QLatin1String("description") ||
        newest->value(QLatin1String("actor_id")).toString() != actorId || actorId.isEmpty())
        return false;
    const qint64 at = World::parseTimestamp(newest->value(QLatin1String("at")).toString()).value_or(0);
    const qint64 stamp = world.stamp();
    if (stamp - at > kSession) return false;
    // The old text stays as it was at the start of the session, while the time moves to this save.
    // The window therefore slides: saves at minutes 0, 8 and 16 become one line, as each gap is
    // under ten minutes.
    world.update(QStringLiteral("work_item_events"), newest->value(QLatin1String("id")).toString(),
                 QJsonObject{{QStringLiteral("new"), now}, {QStringLiteral("at"), World::timestampText(stamp)}});
    return true;
}

}  // namespace

// An empty before means the row was inserted, an empty after that it was removed. Removing a work
// item writes no history; removing a link does.
void recordWorkEvents(World &world, const QString &table, const QJsonObject &before, const QJsonObject &after,
                      const QString &actorId) {
    if (table == QLatin1String("work_items")) {
        if (before.isEmpty()) {
            if (!after.isEmpty()) writeEvent(world, after, actorId, QStringLiteral("created"), {}, {}, {});
            return;
        }
        if (after.isEmpty()) return;
        // Changes of fields outside this list, such as version or status_category, leave no line.
        static const char *fields[] = {"title",       "description", "status_id",  "assignee_id", "priority",
                                       "due_date",    "start_date",  "estimate",   "parent_id",   "sprint_id",
                                       "fix_release_id", "label_ids", "type_id",   "initiative_id"};
        for (const char *f : fields) {
            const QJsonValue was = before.value(QLatin1String(f));
            const QJsonValue now = after.value(QLatin1String(f));
            // Absent and null count as the same value, so a field that goes from one to the other
            // isn't a change.
            if ((was.isUndefined() ? QJsonValue() : was) == (now.isUndefined() ? QJsonValue() : now)) continue;
            // A save that joins the running session has already updated its line, so no new one is
            // written.
            if (QLatin1String(f) == QLatin1String("description") && foldDescriptionEdit(world, after, actorId, now))
                continue;
            // One line a field: an update of title and priority writes two.
            writeEvent(world, after, actorId, QStringLiteral("changed"), QString::fromLatin1(f), was, now);
        }
        return;
    }
    if (table != QLatin1String("work_item_links")) return;
    const bool linked = before.isEmpty();
    // The filled side describes the link, whether it was just made or just removed.
    const QJsonObject link = linked ? after : before;
    const QString kind = link.value(QLatin1String("kind")).toString();
    const QString from = link.value(QLatin1String("from_item_id")).toString();
    const QString to = link.value(QLatin1String("to_item_id")).toString();
    // Both ends get a line: the item at the start names the other with "out", the item at the end
    // with "in". If one of them no longer exists, the other still gets its own.
    for (const auto &[self, other, dir] : {std::tuple{from, to, "out"}, std::tuple{to, from, "in"}}) {
        const std::optional<QJsonObject> item = world.row(QStringLiteral("work_items"), self);
        if (!item) continue;
        const QJsonObject value{{QStringLiteral("item"), other}, {QStringLiteral("dir"), QString::fromLatin1(dir)}};
        // The link's kind takes the place of the field name. The other item stands as the new
        // value when linked and as the old value when unlinked.
        writeEvent(world, *item, actorId, linked ? QStringLiteral("linked") : QStringLiteral("unlinked"), kind,
                   linked ? QJsonValue() : QJsonValue(value), linked ? QJsonValue(value) : QJsonValue());
    }
}

}  // namespace vantery::test
