// The CSV import procedure of the stand-in, import_work_items(p_project_id, p_rows, p_options):
// project admins only, never into an archived project; a dry run writes nothing; a row whose
// id was imported before answers "exists"; missing sprints, releases, labels and select options
// are created only under their flags, else the row is refused; unknown people and switched-off
// planning give row warnings; items get their numbers in the rows' order. Parents are linked
// once the parent row is in, at the latest by the run's final batch.

#include <QtCore/QDate>
#include <QtCore/QJsonArray>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

// Named, not anonymous: the stand-in is compiled as one unit, and other files have helpers of the same names.
namespace import_rpc {

// Refusals thrown with this end the whole call. importItems raises them all before it opens its
// transaction, so none of them has writes to undo. A RowRefused, by contrast, ends one row only.
PgError refusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire); }

// A row the procedure refuses, with its code.
struct RowRefused {
    // Goes out unchanged as the row's "error" text, so it has to be a complete wire code such as
    // "work_import_invalid:title".
    QString code;
};

// Parent links still waiting for their parent row, per import id (a run spans several calls).
QHash<QString, QList<QJsonObject>> &pendingParents() {
    // One map for the life of the process, shared by all calls. Hold pendingLock() for every read
    // and write of it, and copy the list out rather than working on it in place.
    static QHash<QString, QList<QJsonObject>> pending;
    return pending;
}
QMutex &pendingLock() {
    static QMutex lock;
    return lock;
}

// Gives an empty string when the type is not among the project's types. item() relies on that to
// refuse the row.
QString workflowOf(const World &world, const QString &projectId, const QString &typeId) {
    const auto pt = world.findRow(QStringLiteral("project_types"), QJsonObject{{QStringLiteral("project_id"), projectId},
                                                                              {QStringLiteral("type_id"), typeId}});
    return pt ? rowText(*pt, "workflow_id") : QString();
}

// Picks the type with the lowest position. The comparison is strict, so the first row read wins a
// tie: positions 3, 1, 1 give the second row. A project without types gives an empty string.
QString firstProjectType(const World &world, const QString &projectId) {
    QString best;
    qint64 pos = 0;
    for (const QJsonObject &pt : world.rowsHolding(QStringLiteral("project_types"), QStringLiteral("project_id"), projectId).value_or(QList<QJsonObject>())) {
        if (rowText(pt, "project_id") != projectId) continue;
        const qint64 p = pt.value(QLatin1String("position")).toInteger();
        if (best.isEmpty() || p < pos) {
            best = rowText(pt, "type_id");
            pos = p;
        }
    }
    return best;
}

// Writes n as three base-62 digits, padded with zeros. The digit table is in ASCII order, so
// comparing the texts byte by byte orders them like the numbers: 125 is 2 * 62 + 1 and becomes
// "021". This holds up to 238327, which is "zzz"; above that the higher digits are dropped.
QString rankDigits(qint64 n) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString out(3, QLatin1Char('0'));
    for (int i = 2; i >= 0; --i) {
        out[i] = QLatin1Char(digits[n % 62]);
        n /= 62;
    }
    return out;
}

// The one key form for names, used both when a map is filled and when it is searched: " Beta " and
// "beta" meet. Changing it on one side only would make lookups miss.
QString folded(const QString &name) { return name.trimmed().toLower(); }

// The organisation's active members by e-mail address and by display name (case ignored), read
// once a call: each row's people are looked up here, not by walking the members again.
QHash<QString, QString> peopleOf(World &world, const QString &orgId) {
    QHash<QString, QString> byName;
    QHash<QString, QString> byEmail;
    for (const QJsonObject &m : world.rowsHolding(QStringLiteral("org_members"), QStringLiteral("org_id"), orgId).value_or(QList<QJsonObject>())) {
        if (rowText(m, "org_id") != orgId || rowText(m, "status") != QLatin1String("active")) continue;
        const QString userId = rowText(m, "user_id");
        // Addresses are gathered apart from names so that they can be laid over them at the end,
        // whatever order the members are read in.
        if (const UserAccount *u = world.userById(userId)) byEmail.insert(u->email.toLower(), userId);
        if (const auto p = world.row(QStringLiteral("profiles"), userId))
            byName.insert(folded(rowText(*p, "display_name")), userId);
    }
    // An address wins over a name that reads the same.
    for (auto it = byEmail.begin(); it != byEmail.end(); ++it) byName.insert(it.key(), it.value());
    return byName;
}

// The state of one call: item() turns an input row into a work item, and linkParents() runs after
// all the rows. The caches outlive a refused row while that row's writes do not, so a cached
// planning id counts only while its row is still in the world.
struct Run {
    World &world;
    QString me;
    QJsonObject project;
    // The creation flags by kind. A flag that is absent reads as false, so nothing is created
    // unless the caller asks for it.
    QJsonObject create;
    // All four lists exist from the start, so the answer carries each key even when nothing was
    // created.
    QJsonObject created{{QStringLiteral("sprints"), QJsonArray()},
                        {QStringLiteral("releases"), QJsonArray()},
                        {QStringLiteral("labels"), QJsonArray()},
                        {QStringLiteral("options"), QJsonArray()}};

    // The project's sprints, releases and labels by folded name, each table read once a call by
    // the project's index; a row made since joins it.
    QHash<QString, QHash<QString, QString>> named;
    // Empty until the first lookup, so a call whose rows name no people never reads the members.
    std::optional<QHash<QString, QString>> people;
    // Optional rather than a plain string, because an empty string is a possible result and must
    // not cause the search to run again.
    std::optional<QString> firstType;

    QString projectId() const { return rowText(project, "id"); }

    // Accepts an address or a display name and gives an empty string for someone unknown. The
    // caller turns that into a warning, not a refusal.
    QString person(const QString &who) {
        if (!people) people = peopleOf(world, orgId());
        return people->value(folded(who));
    }
    QString orgId() const { return rowText(project, "org_id"); }

    void noteCreated(const char *kind, const QJsonObject &entry) {
        // The value read from a QJsonObject is a copy, so the longer list has to be put back under
        // its key.
        QJsonArray list = created.value(QLatin1String(kind)).toArray();
        list.append(entry);
        created.insert(QLatin1String(kind), list);
    }

    // Hands out the cached map itself, and planningId adds to it through the reference. Do not
    // keep that reference across a call for another table: a new entry in the outer hash can move
    // the maps it holds.
    QHash<QString, QString> &namesOf(const QString &table) {
        if (!named.contains(table)) {
            // The entry is made before the rows are read, so a table with no rows for this project
            // is also remembered and not read twice.
            QHash<QString, QString> &names = named[table];
            for (const QJsonObject &r :
                 world.rowsHolding(table, QStringLiteral("project_id"), projectId()).value_or(QList<QJsonObject>())) {
                // When two rows fold to the same name, the first one read keeps it.
                if (rowText(r, "project_id") == projectId() && !names.contains(folded(rowText(r, "name"))))
                    names.insert(folded(rowText(r, "name")), rowText(r, "id"));
            }
        }
        return named[table];
    }

    // Creates nothing, so item() can use it to count the labels a row would add. The row is looked
    // up as well as the id, since the id may belong to a label undone with a refused row.
    bool labelKnown(const QString &name) {
        const QString id = namesOf(QStringLiteral("labels")).value(folded(name));
        return !id.isEmpty() && world.row(QStringLiteral("labels"), id);
    }

    // A sprint, release or label of the project by name, made when the flag allows it.
    QString planningId(const QString &table, const char *flag, const char *kind, const QString &name) {
        QHash<QString, QString> &names = namesOf(table);
        // A row's own writes are undone when the row is refused: a name made for it is gone again.
        if (const QString id = names.value(folded(name)); !id.isEmpty() && world.row(table, id)) return id;
        // The flag is the plural key under "create", while the kind is the ending of the code.
        // With "sprints" off, an unknown sprint gives "work_import_invalid:sprint".
        if (!create.value(QLatin1String(flag)).toBool()) throw RowRefused{QStringLiteral("work_import_invalid:") + QLatin1String(kind)};
        QJsonObject row{{QStringLiteral("id"), World::newId()}, {QStringLiteral("project_id"), projectId()},
                        {QStringLiteral("org_id"), orgId()}, {QStringLiteral("name"), name.trimmed()}};
        if (table == QLatin1String("sprints")) {
            // With 4 as the largest sprint number in the project, the new sprint gets 5.
            row.insert(QStringLiteral("number"), largestNumber(world, table, projectId()) + 1);
            row.insert(QStringLiteral("state"), QStringLiteral("planned"));
        } else if (table == QLatin1String("releases")) {
            row.insert(QStringLiteral("status"), QStringLiteral("unreleased"));
        }
        world.insert(table, row);
        // This also overwrites the stale id of a row that was undone, so later rows with the same
        // name find the new one.
        names.insert(folded(name), rowText(row, "id"));
        noteCreated(table == QLatin1String("labels")    ? "labels"
                    : table == QLatin1String("sprints") ? "sprints"
                                                        : "releases",
                    QJsonObject{{QStringLiteral("name"), name.trimmed()}, {QStringLiteral("id"), rowText(row, "id")}});
        return rowText(row, "id");
    }

    // Builds the work item but does not store it; importItems does that. It can create sprints,
    // releases, labels and options on the way, so it must run inside the row's own transaction. A
    // RowRefused or PgError thrown here gives up the whole row, while a warning only drops the one
    // value.
    QJsonObject item(const QJsonObject &in, QJsonArray &warnings) {
        auto warn = [&warnings](const char *field, const char *code) {
            warnings.append(QJsonObject{{QStringLiteral("field"), QLatin1String(field)}, {QStringLiteral("code"), QLatin1String(code)}});
        };
        const QString title = rowText(in, "title").trimmed();
        // Measured after trimming and in UTF-16 units: 255 pass, 256 are refused.
        if (title.isEmpty() || title.size() > 255) throw RowRefused{QStringLiteral("work_import_invalid:title")};
        // The type comes from the row, else from the project's default, else from the project's
        // first type by position.
        QString typeId = rowHeld(in, "type_id") ? rowText(in, "type_id") : rowText(project, "default_type_id");
        if (typeId.isEmpty()) {
            if (!firstType) firstType = firstProjectType(world, projectId());
            typeId = *firstType;
        }
        // This checks that the type belongs to the project and also yields the workflow that the
        // status must come from.
        const QString workflowId = workflowOf(world, projectId(), typeId);
        if (workflowId.isEmpty()) throw RowRefused{QStringLiteral("work_type_not_in_project")};
        QJsonObject row{{QStringLiteral("id"), rowText(in, "id")},
                        {QStringLiteral("project_id"), projectId()},
                        {QStringLiteral("type_id"), typeId},
                        {QStringLiteral("title"), title}};
        if (rowHeld(in, "status_id")) {
            const auto status = world.row(QStringLiteral("workflow_statuses"), rowText(in, "status_id"));
            // The status may exist and still be wrong here: one from another type's workflow, or
            // an archived one, refuses the row.
            if (!status || rowText(*status, "workflow_id") != workflowId || rowHeld(*status, "archived_at"))
                throw RowRefused{QStringLiteral("work_import_invalid:status_id")};
            row.insert(QStringLiteral("status_id"), rowText(*status, "id"));
            // The category is kept on the item beside the status id, so the two must be set
            // together.
            row.insert(QStringLiteral("status_category"), rowText(*status, "category"));
        } else {
            // Without a status in the input, the first unarchived initial status of the workflow
            // is taken. If there is none, both status fields stay unset here.
            for (const QJsonObject &s :
                 world.rowsHolding(QStringLiteral("workflow_statuses"), QStringLiteral("workflow_id"), workflowId).value_or(QList<QJsonObject>()))
                if (rowText(s, "workflow_id") == workflowId && s.value(QLatin1String("is_initial")).toBool() &&
                    !rowHeld(s, "archived_at")) {
                    row.insert(QStringLiteral("status_id"), rowText(s, "id"));
                    row.insert(QStringLiteral("status_category"), rowText(s, "category"));
                    break;
                }
        }
        if (rowHeld(in, "description")) row.insert(QStringLiteral("description"), rowText(in, "description"));
        if (rowHeld(in, "priority")) {
            // Matched exactly, case included: "high" passes and "High" refuses the row.
            static const QSet<QString> priorities{"none", "low", "medium", "high", "urgent"};
            if (!priorities.contains(rowText(in, "priority")))
                throw RowRefused{QStringLiteral("work_import_invalid:priority")};
            row.insert(QStringLiteral("priority"), rowText(in, "priority"));
        }
        for (const char *date : {"start_date", "due_date"}) {
            if (!rowHeld(in, date)) continue;
            // The date must exist in the calendar, so "2023-02-30" refuses the row. The text
            // itself is stored, not the parsed date.
            if (!QDate::fromString(rowText(in, date), Qt::ISODate).isValid())
                throw RowRefused{QStringLiteral("work_import_invalid:") + QLatin1String(date)};
            row.insert(QLatin1String(date), rowText(in, date));
        }
        if (rowHeld(in, "assignee")) {
            const QString user = person(rowText(in, "assignee"));
            if (user.isEmpty()) warn("assignee", "user_unknown");
            else row.insert(QStringLiteral("assignee_id"), user);
        }
        // The caller is the reporter unless the row names a known one, which replaces this value
        // below. An unknown reporter leaves the caller in place and adds a warning.
        row.insert(QStringLiteral("reporter_id"), me);
        if (rowHeld(in, "reporter")) {
            const QString user = person(rowText(in, "reporter"));
            if (user.isEmpty()) warn("reporter", "user_unknown");
            else row.insert(QStringLiteral("reporter_id"), user);
        }
        // The caps the row's writes would meet are read before any of them is made (its sprint,
        // release, labels, options): a row refused part way would undo them, and the indexes with them.
        world.checkRowCaps(QStringLiteral("work_items"), row, nullptr);
        if (rowHeld(in, "estimate")) {
            // Only a JSON number will do; the text "3" refuses the row. This is tested before the
            // project's scale, so a malformed estimate is refused even where estimates are off.
            if (!in.value(QLatin1String("estimate")).isDouble()) throw RowRefused{QStringLiteral("work_import_invalid:estimate")};
            if (rowText(project, "estimate_scale") == QLatin1String("none"))
                warn("estimate", "estimates_off");
            else row.insert(QStringLiteral("estimate"), in.value(QLatin1String("estimate")));
        }
        if (rowHeld(in, "sprint")) {
            // With sprints off, planningId is not reached, so the named sprint is neither looked
            // up nor created.
            if (!project.value(QLatin1String("sprints_enabled")).toBool()) {
                warn("sprint", "sprints_off");
            } else {
                const QString id = planningId(QStringLiteral("sprints"), "sprints", "sprint", rowText(in, "sprint"));
                const auto sprint = world.row(QStringLiteral("sprints"), id);
                // A completed sprint takes no imported items: the row still goes in, without a
                // sprint. Sprints made by planningId start as "planned" and never end up here.
                if (sprint && rowText(*sprint, "state") == QLatin1String("completed"))
                    warn("sprint", "sprint_completed");
                else row.insert(QStringLiteral("sprint_id"), id);
            }
        }
        if (rowHeld(in, "release")) {
            if (!project.value(QLatin1String("releases_enabled")).toBool()) warn("release", "releases_off");
            else
                row.insert(QStringLiteral("fix_release_id"),
                           planningId(QStringLiteral("releases"), "releases", "release", rowText(in, "release")));
        }
        // Counts the labels this row would add before any is made. The names are folded into a
        // set, so "Bug" and " bug" count once.
        QSet<QString> newLabels;
        for (const QJsonValue &name : in.value(QLatin1String("labels")).toArray()) {
            if (name.isString() && !labelKnown(name.toString())) newLabels.insert(folded(name.toString()));
        }
        // With the flag off there is nothing to count: planningId refuses the row at its first
        // unknown label.
        if (!newLabels.isEmpty() && create.value(QLatin1String("labels")).toBool()) {
            for (const bounds::RowCap &cap : bounds::kRowCaps) {
                // The new labels are added to those already held. Were the cap 100, a project with
                // 98 labels could take two more, and a row bringing three would be refused with
                // none of them made.
                if (QLatin1String(cap.table) == QLatin1String("labels") &&
                    world.heldCount(QStringLiteral("labels"), QLatin1String(cap.column), projectId(), cap.cap) +
                            newLabels.size() > cap.cap)
                    throw RowRefused{QLatin1String(cap.refusal)};
            }
        }
        QJsonArray labelIds;
        for (const QJsonValue &name : in.value(QLatin1String("labels")).toArray()) {
            // One blank or non-text label refuses the row. Labels made for the names before it go
            // with the row's transaction.
            if (!name.isString() || name.toString().trimmed().isEmpty()) throw RowRefused{QStringLiteral("work_import_invalid:labels")};
            const QString id = planningId(QStringLiteral("labels"), "labels", "labels", name.toString());
            // Names that differ only in case or outer spaces give the same id, which is listed
            // once.
            if (!labelIds.contains(id)) labelIds.append(id);
        }
        if (!labelIds.isEmpty()) row.insert(QStringLiteral("label_ids"), labelIds);
        const QJsonObject custom = in.value(QLatin1String("custom")).toObject();
        QJsonObject values;
        for (auto it = custom.begin(); it != custom.end(); ++it) {
            // The keys of "custom" are field ids, not names. A field of another project or an
            // archived one refuses the row.
            auto def = world.row(QStringLiteral("custom_field_defs"), it.key());
            if (!def || rowText(*def, "project_id") != projectId() || rowHeld(*def, "archived_at"))
                throw RowRefused{QStringLiteral("work_import_invalid:cf:") + it.key()};
            const QString kind = rowText(*def, "kind");
            if (kind == QLatin1String("single_select") || kind == QLatin1String("multi_select")) {
                QJsonArray chosen;
                // A single value is treated as a list of one, so both kinds of select field take
                // the same path.
                const QJsonArray names = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
                // The field's options as this row found them, with every one it adds: each new
                // one is written beside those made before it.
                QJsonArray options = def->value(QLatin1String("options")).toArray();
                bool added = false;
                for (const QJsonValue &n : names) {
                    QString id;
                    // The search does not stop at a match, so if two options share a label, the
                    // later one is used.
                    for (const QJsonValue &o : std::as_const(options))
                        if (rowText(o.toObject(), "label").toLower() == n.toString().trimmed().toLower())
                            id = rowText(o.toObject(), "id");
                    if (id.isEmpty()) {
                        if (!create.value(QLatin1String("options")).toBool())
                            throw RowRefused{QStringLiteral("work_import_invalid:cf:") + it.key()};
                        // The id is made here because the chosen list and the option itself both
                        // need it before the field is written.
                        id = World::newId();
                        options.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("label"), n.toString().trimmed()}});
                        added = true;
                        noteCreated("options", QJsonObject{{QStringLiteral("label"), n.toString().trimmed()},
                                                           {QStringLiteral("id"), id}, {QStringLiteral("field_id"), it.key()}});
                    }
                    if (!chosen.contains(id)) chosen.append(id);
                }
                // Written once after the loop with the full list, since the update replaces
                // "options" as a whole.
                if (added) world.update(QStringLiteral("custom_field_defs"), it.key(), QJsonObject{{QStringLiteral("options"), options}});
                // An empty list is refused for a select field; it does not stand for "no value".
                if (chosen.isEmpty()) throw RowRefused{QStringLiteral("work_import_invalid:cf:") + it.key()};
                // A single select stores one id, the first chosen, and a multi select stores the
                // array.
                values.insert(it.key(), kind == QLatin1String("single_select") ? chosen.first() : QJsonValue(chosen));
            } else {
                // Values of the other kinds are passed on as they came, with no check at this
                // point.
                values.insert(it.key(), it.value());
            }
        }
        if (!values.isEmpty()) row.insert(QStringLiteral("custom"), values);
        return row;
    }

    // Links waiting children whose parent is now an item; the rest stay for a later batch.
    QJsonArray linkParents(QList<QJsonObject> &waiting, bool finalBatch) {
        // On return "waiting" holds only the links still open, and the result lists those settled
        // in this call as linked, failed or missing.
        QJsonArray out;
        QList<QJsonObject> still;
        for (const QJsonObject &w : waiting) {
            // Both ends are looked up in the world rather than in this call's results, so a parent
            // from an earlier batch, or one that was there before the import, is found too.
            const auto child = world.row(QStringLiteral("work_items"), rowText(w, "id"));
            const auto parent = world.row(QStringLiteral("work_items"), rowText(w, "parent_id"));
            QJsonObject result{{QStringLiteral("row"), w.value(QLatin1String("row"))},
                               {QStringLiteral("id"), rowText(w, "id")},
                               {QStringLiteral("parent_id"), rowText(w, "parent_id")}};
            // If the child itself is gone, the link is dropped without a result and appears in no
            // total.
            if (!child) continue;
            if (!parent || rowHeld(*parent, "deleted_at")) {
                // A deleted parent counts as absent. Before the final batch the link is kept, as
                // the parent row may still come; in the final batch it is reported as missing.
                if (!finalBatch) {
                    still.append(w);
                    continue;
                }
                result.insert(QStringLiteral("status"), QStringLiteral("missing"));
                out.append(result);
                continue;
            }
            const QJsonObject patch{{QStringLiteral("parent_id"), rowText(w, "parent_id")}};
            // Caught for each link, so one that breaks a rule does not stop the others. The child
            // stays imported without that parent, and the link is not tried again.
            try {
                checkWorkPatch(world, me, QStringLiteral("work_items"), *child, patch);
                world.update(QStringLiteral("work_items"), rowText(*child, "id"),
                             workUpdate(QStringLiteral("work_items"), *child, patch));
                result.insert(QStringLiteral("status"), QStringLiteral("linked"));
            } catch (const PgError &e) {
                result.insert(QStringLiteral("status"), QStringLiteral("failed"));
                result.insert(QStringLiteral("error"), e.message);
            }
            out.append(result);
        }
        // The caller reads this list afterwards, both for the pending total and to decide what to
        // keep for the next call.
        waiting = still;
        return out;
    }
};

QJsonValue importItems(RpcCall &call) {
    const QString me = call.me();
    const auto project = call.world.row(QStringLiteral("projects"), call.text(QStringLiteral("p_project_id")));
    // A project the caller cannot read is answered as one that is not there.
    if (!project || !call.world.canRead(me, QStringLiteral("projects"), *project)) {
        throw refusal(QStringLiteral("work_item_not_found"));
    }
    call.roleIn(rowText(*project, "org_id"));
    // Tested before the admin rule, so a reader who is not an admin gets "work_archived" for an
    // archived project.
    if (rowHeld(*project, "archived_at")) throw refusal(QStringLiteral("work_archived"));
    if (!isProjectAdmin(call.world, me, *project)) throw refusal(QStringLiteral("work_admins_only"));
    const QJsonValue rowsValue = call.param(QStringLiteral("p_rows"));
    const QJsonObject options = call.param(QStringLiteral("p_options")).toObject();
    // An empty array is accepted: a final call without rows still settles the links left by
    // earlier batches.
    if (!rowsValue.isArray()) throw refusal(QStringLiteral("work_import_invalid"));
    const QJsonArray rows = rowsValue.toArray();
    // 250 rows pass; 251 refuse the whole call before anything is written.
    if (rows.size() > 250) throw refusal(QStringLiteral("work_limit_reached:rows"));
    // True unless the caller sends a real JSON false. A missing option, or the text "false", still
    // means a dry run.
    const bool dryRun = options.value(QLatin1String("dry_run")).toBool(true);
    // Also true by default, so a run of one call needs no option. A run of several batches must
    // send false on each but the last, or its open links are reported as missing too early.
    const bool finalBatch = options.value(QLatin1String("final")).toBool(true);
    const QString importId = rowText(options, "import_id");

    // Covers the whole call. A dry run goes through the same checks and writes as a real one and
    // just never commits this, which undoes them.
    World::Transaction tx(call.world);
    Run run{call.world, me, *project, options.value(QLatin1String("create")).toObject()};
    QJsonArray results;
    int imported = 0, failed = 0, existing = 0;
    // Ranks go on from the largest item number. If that is 41, the first row gets rank 42, written
    // "c00g". A row refused after taking its rank leaves a gap, which does not disturb the order.
    qint64 rankBase = largestNumber(call.world, QStringLiteral("work_items"), run.projectId());
    QList<QJsonObject> waiting;
    {
        // The lock covers only the copy, not the work on the rows. A dry run starts with an empty
        // list and so leaves the waiting links of a real run alone.
        QMutexLocker lock(&pendingLock());
        waiting = dryRun ? QList<QJsonObject>() : pendingParents().value(importId);
    }
    for (const QJsonValue &value : rows) {
        const QJsonObject in = value.toObject();
        QJsonObject result{{QStringLiteral("row"), in.value(QLatin1String("row"))}, {QStringLiteral("id"), in.value(QLatin1String("id"))}};
        const QString id = rowText(in, "id");
        // A null QUuid is what text that is not a UUID parses to.
        if (QUuid(id).isNull()) {
            result.insert(QStringLiteral("status"), QStringLiteral("error"));
            result.insert(QStringLiteral("error"), QStringLiteral("work_import_invalid:id"));
            results.append(result);
            ++failed;
            continue;
        }
        // Sees the rows stored earlier in this call too, so an id given twice is imported once and
        // then answers "exists". A batch can therefore be sent again. The parent link of such a
        // row is not queued.
        if (call.world.row(QStringLiteral("work_items"), id)) {
            result.insert(QStringLiteral("status"), QStringLiteral("exists"));
            results.append(result);
            ++existing;
            continue;
        }
        // Fresh for each row and sent only with an "ok" result; a refused row reports just its
        // error.
        QJsonArray warnings;
        try {
            // One row's writes stand or fall together.
            World::Transaction rowTx(call.world);
            QJsonObject item = run.item(in, warnings);
            item.insert(QStringLiteral("rank"), QStringLiteral("c") + rankDigits(++rankBase));
            completeWorkInsert(call.world, me, QStringLiteral("work_items"), item);
            checkWorkInsert(call.world, me, QStringLiteral("work_items"), item);
            const QJsonObject stored = call.world.insert(QStringLiteral("work_items"), item);
            // If anything above throws, rowTx is destroyed without this commit before the catch
            // block runs, so the row's new labels or sprint are gone by the time its error is
            // recorded.
            rowTx.commit();
            result.insert(QStringLiteral("status"), QStringLiteral("ok"));
            // Read from the row as stored, because item() sets no number.
            result.insert(QStringLiteral("number"), stored.value(QLatin1String("number")));
            result.insert(QStringLiteral("warnings"), warnings);
            ++imported;
            // Queued only once the row is committed, so a refused row leaves no link behind. The
            // parent is not looked for yet, since its row may come later.
            if (rowHeld(in, "parent_id"))
                waiting.append(QJsonObject{{QStringLiteral("row"), in.value(QLatin1String("row"))},
                                           {QStringLiteral("id"), id},
                                           {QStringLiteral("parent_id"), rowText(in, "parent_id")}});
        } catch (const RowRefused &r) {
            result.insert(QStringLiteral("status"), QStringLiteral("error"));
            result.insert(QStringLiteral("error"), r.code);
            ++failed;
        } catch (const PgError &e) {
            // Caps and work rules raise PgError, and here it costs only this row. The loop goes on
            // with the next one.
            result.insert(QStringLiteral("status"), QStringLiteral("error"));
            result.insert(QStringLiteral("error"), e.message);
            ++failed;
        }
        results.append(result);
    }
    // Runs after all the rows, so a child in row 2 can be linked to a parent in row 7, and before
    // the commit, so a dry run undoes the links as well.
    const QJsonArray parents = run.linkParents(waiting, finalBatch);
    int linked = 0, parentsFailed = 0;
    for (const QJsonValue &p : parents) {
        // Missing parents are counted as failed here too; only "linked" counts as a success.
        if (rowText(p.toObject(), "status") == QLatin1String("linked"))
            ++linked;
        else ++parentsFailed;
    }
    if (!dryRun) {
        // The rows are committed before the shared list changes. A dry run skips both steps.
        tx.commit();
        QMutexLocker lock(&pendingLock());
        // The entry is removed once nothing waits, so finished runs do not pile up in the map.
        // Otherwise the shorter list replaces the old one.
        if (finalBatch || waiting.isEmpty()) pendingParents().remove(importId);
        else pendingParents().insert(importId, waiting);
    }
    // A dry run answers in the same shape, with counts and numbers from writes that are then
    // undone. An empty import id is sent as null.
    return QJsonObject{{QStringLiteral("dry_run"), dryRun},
                       {QStringLiteral("final"), finalBatch},
                       {QStringLiteral("import_id"), importId.isEmpty() ? QJsonValue() : QJsonValue(importId)},
                       {QStringLiteral("results"), results},
                       {QStringLiteral("parents"), parents},
                       {QStringLiteral("created"), run.created},
                       {QStringLiteral("totals"),
                        QJsonObject{{QStringLiteral("imported"), imported},
                                    {QStringLiteral("failed"), failed},
                                    {QStringLiteral("existing"), existing},
                                    {QStringLiteral("parents_linked"), linked},
                                    {QStringLiteral("parents_failed"), parentsFailed},
                                    {QStringLiteral("parents_pending"), int(waiting.size())}}}};
}

}  // namespace import_rpc

// The parameter names given here have to match those that importItems reads from the call.
void registerWorkImportRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("import_work_items"),
                 {QStringLiteral("p_project_id"), QStringLiteral("p_rows"), QStringLiteral("p_options")}, import_rpc::importItems);
}

}  // namespace vantery::test
