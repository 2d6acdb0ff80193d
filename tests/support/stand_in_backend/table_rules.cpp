#include "tests/support/stand_in_backend/table_rules.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <cmath>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

constexpr Writer M = Writer::Member, O = Writer::Owner, PA = Writer::ProjectAdmin, OA = Writer::OrgAdmin,
                 S = Writer::Service;

TableRule rule(Reader read, Writer insert, Writer update, Writer remove, QString owner = {},
               QStringList authors = {}, QStringList service = {}) {
    return TableRule{read, insert, update, remove, std::move(service), std::move(owner), std::move(authors)};
}

const QHash<QString, TableRule> &rules() {
    static const QHash<QString, TableRule> table = [] {
        QHash<QString, TableRule> r;
        const auto add = [&r](std::initializer_list<const char *> names, const TableRule &rule) {
            for (const char *n : names) r.insert(QLatin1String(n), rule);
        };
        const QString user = QStringLiteral("user_id");
        // Read through the service's procedures only, and written by the service alone.
        add({"agent_sessions", "agent_tokens", "agent_calls", "agent_access_settings", "agent_subscriptions",
             "agent_app_settings", "agent_thread_bindings", "app_access_requests", "git_installations",
             "git_pending_links", "git_connect_states", "git_host_config", "remote_control_channel_keys",
             // upload tickets and the shared preview pictures: the file functions' own records
             "avatar_uploads", "emoji_uploads", "link_preview_images"},
            rule(Reader::Service, S, S, S));
        // What procedures, triggers and the service's functions fill: read as the row's place
        // says, written by the service alone.
        add({"org_features", "custom_emoji",
             // the guests' view of the initiatives
             "initiative_summaries"},
            rule(Reader::Org, S, S, S));
        add({"apps", "app_installations", "app_channel_members", "org_capture_settings", "feedback_orgs",
             "feedback_submissions", "feedback_hosts", "git_repos", "message_files", "app_reactions", "card_responses", "call_sessions", "feedback_question_marks",
             "feedback_relays", "github_cards",
             // a project's history, keys, aliases, feedback records and git links
             "work_item_events", "project_keys", "work_item_aliases", "feedback_items", "work_item_git_refs",
             "project_git_settings", "planning_snapshots", "sprint_commitments"},
            rule(Reader::Channel, S, S, S));
        // Calls, remote control, captures and files have readers of their own.
        add({"call_participants", "call_media_sessions", "remote_control_grants", "call_captures", "files"},
            rule(Reader::Own, S, S, S));
        r.insert(QStringLiteral("agent_requests"), rule(Reader::Owner, S, S, S, user));
        // Views, read only.
        add({"org_member_profiles"}, rule(Reader::Own, S, S, S));
        add({"project_directory"}, rule(Reader::Org, S, S, S));

        // A picture's key is the avatar function's: it signs links to whatever object the key
        // names, so a key set by hand would hand out another's object.
        const QStringList picture{QStringLiteral("avatar_key")};
        // The organisation: its admins change it, and no one removes it over the table; the
        // account's end removes a profile.
        r.insert(QStringLiteral("orgs"), rule(Reader::Org, S, OA, S, {}, {}, picture));
        r.insert(QStringLiteral("profiles"), rule(Reader::Own, O, O, S, QStringLiteral("id"), {}, picture));
        // Admins add members; a member changes their own name and leaves (the membership checks
        // keep role and status to the admins).
        r.insert(QStringLiteral("org_members"), rule(Reader::Own, OA, M, M, {}, {}, picture));
        // Invitations are made by invite-create, which holds what role one gives; the admins
        // revoke them.
        r.insert(QStringLiteral("invites"),
                 rule(Reader::Admins, S, OA, OA, {}, {QStringLiteral("invited_by")},
                      {QStringLiteral("role"), QStringLiteral("token_hash"), QStringLiteral("email"),
                       QStringLiteral("expires_at"), QStringLiteral("consumed_at")}));
        // Channels, their members and pins, under the channel checks.
        r.insert(QStringLiteral("conversations"), rule(Reader::Own, M, M, M, {}, {QStringLiteral("created_by")}, picture));
        r.insert(QStringLiteral("conversation_members"), rule(Reader::Channel, M, M, M, {}, {QStringLiteral("added_by")}));
        r.insert(QStringLiteral("message_pins"), rule(Reader::Channel, M, M, M, {}, {QStringLiteral("pinned_by")}));
        // Messages: a member sends and edits; deleting is the tombstone of delete_message.
        r.insert(QStringLiteral("messages"),
                 rule(Reader::Channel, M, M, S, {}, {QStringLiteral("sender_id")},
                      {QStringLiteral("reply_count"), QStringLiteral("reply_user_ids"), QStringLiteral("last_reply_at"),
                       QStringLiteral("mention_ids"), QStringLiteral("edited_at"), QStringLiteral("deleted_at"),
                       QStringLiteral("deleted_by"), QStringLiteral("broadcast_of_id"), QStringLiteral("card"),
                       QStringLiteral("card_state"), QStringLiteral("link_previews"), QStringLiteral("file_id"),
                       QStringLiteral("call_session_id"), QStringLiteral("app_id"), QStringLiteral("agent_session_id"),
                       QStringLiteral("agent_session_label"), QStringLiteral("work_refs"), QStringLiteral("via_agent"),
                       // a forward's origin and a channel copy's thread are forward_message's and send_message's
                       QStringLiteral("forwarded_from_id"), QStringLiteral("forwarded_work_item_id"),
                       QStringLiteral("broadcast_root_id"), QStringLiteral("event")}));
        // A message's sender names its mentions.
        r.insert(QStringLiteral("message_mentions"), rule(Reader::Channel, M, S, M));
        r.insert(QStringLiteral("reactions"), rule(Reader::Channel, O, O, O, user));
        // Pages: the channel's writers; the agent's mark is the agent service's.
        r.insert(QStringLiteral("pages"),
                 rule(Reader::Channel, M, M, M, {}, {QStringLiteral("created_by"), QStringLiteral("updated_by")},
                      {QStringLiteral("updated_via_agent")}));
        // One's own rows.
        add({"conversation_user_state", "thread_user_state", "user_settings", "user_gifs", "project_user_settings"},
            rule(Reader::Owner, O, O, O, user));
        r.insert(QStringLiteral("user_statuses"), rule(Reader::Org, O, O, O, user));
        // Inbox rows come from the service's triggers; a member marks their own read.
        r.insert(QStringLiteral("work_inbox"), rule(Reader::Owner, S, O, S, user));
        // Hours and time off are their owner's, holidays the admins' (the schedule checks).
        add({"schedules", "holidays"}, rule(Reader::Org, M, M, M));
        // Projects: made, turned off and renamed by their procedures; their admins set them up.
        r.insert(QStringLiteral("projects"), rule(Reader::Channel, S, PA, S));
        add({"project_admins", "project_types", "workflows", "workflow_statuses", "workflow_transitions",
             "board_columns", "custom_field_defs", "labels"},
            rule(Reader::Channel, PA, PA, PA));
        // The organisation's types are its admins'; a project admin adds one (the project checks).
        r.insert(QStringLiteral("work_item_types"), rule(Reader::Channel, M, M, M));
        // Items, sprints and releases are written by the project's readers under the work and
        // planning checks, and removed by their procedures; initiatives the same, organisation-wide.
        // Their numbers are the service's counters, and an item is deleted by delete_work_item.
        r.insert(QStringLiteral("work_items"),
                 rule(Reader::Channel, M, M, S, {}, {QStringLiteral("reporter_id")},
                      {QStringLiteral("number"), QStringLiteral("deleted_at"), QStringLiteral("deleted_by")}));
        r.insert(QStringLiteral("sprints"), rule(Reader::Channel, M, M, S, {}, {}, {QStringLiteral("number")}));
        // The notes page and the version it was generated at are generate_release_notes'.
        r.insert(QStringLiteral("releases"), rule(Reader::Channel, M, M, S, {}, {},
                                                  {QStringLiteral("notes_page_id"), QStringLiteral("notes_version")}));
        r.insert(QStringLiteral("initiatives"), rule(Reader::Channel, M, M, S, {}, {}, {QStringLiteral("number")}));
        add({"work_item_links", "work_item_pages"}, rule(Reader::Channel, M, M, M, {}, {QStringLiteral("created_by")}));
        r.insert(QStringLiteral("work_item_watchers"), rule(Reader::Channel, O, O, O, user));
        // A saved filter is its owner's, and readable by those who see its project while shared.
        r.insert(QStringLiteral("saved_filters"), rule(Reader::Own, M, M, M));
        return r;
    }();
    return table;
}

PgError columnDenied(const QString &table, const QString &column) {
    return PgError(403, QStringLiteral("42501"),
                   QStringLiteral("permission denied for column %1 of relation %2").arg(column, table));
}

PgError constraint(const QString &table, const QString &name) {
    return PgError(400, QStringLiteral("23514"),
                   QStringLiteral("new row for relation \"%1\" violates check constraint \"%2\"").arg(table, name));
}

// An item's thread root is the message keyed by the item's own id, made with its first comment.
bool ownThreadRoot(const QString &column, const QJsonValue &value, const QJsonObject &row) {
    return column == QLatin1String("thread_root_id") && value == row.value(QLatin1String("id"));
}

bool unset(const QJsonValue &v) { return v.isNull() || v.isUndefined(); }

// What the column's default is when a member's insert names it at all.
bool atDefault(const QJsonValue &v) {
    return unset(v) || (v.isDouble() && v.toDouble() == 0) || (v.isArray() && v.toArray().isEmpty());
}

// The column types a member's values must have, by the column's name as the schema names them.
void checkTypes(const QString &table, const QJsonObject &row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString &column = it.key();
        const QJsonValue v = it.value();
        if (unset(v)) continue;
        const QString shown = v.isString() ? v.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if ((column.endsWith(QLatin1String("_at")) || column.endsWith(QLatin1String("_until"))) && !v.isString()) {
            throw PgError(400, QStringLiteral("22007"),
                          QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"").arg(shown));
        }
        if (column.endsWith(QLatin1String("_count")) &&
            (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()))) {
            throw PgError(400, QStringLiteral("22P02"),
                          QStringLiteral("invalid input syntax for type integer: \"%1\"").arg(shown));
        }
        if (column.endsWith(QLatin1String("_ids")) && !v.isArray()) {
            throw PgError(400, QStringLiteral("22P02"), QStringLiteral("malformed array literal: \"%1\"").arg(shown));
        }
    }
    Q_UNUSED(table);
}

void checkMessage(const World &world, const ChatSettings *chat, WriteOp op, const std::optional<QJsonObject> &old,
                  QJsonObject &row) {
    const QString table = QStringLiteral("messages");
    if (op == WriteOp::Insert && row.value(QLatin1String("parent_id")).isString()) {
        // A reply hangs off a top-level message of its own conversation, as send_message holds.
        const auto parent = world.row(table, row.value(QLatin1String("parent_id")).toString());
        // One out of the writer's sight is left to the reference check: it answers as for none.
        const bool seen = parent && world.canRead(row.value(QLatin1String("sender_id")).toString(), table, *parent);
        if (seen && (parent->value(QLatin1String("conversation_id")) != row.value(QLatin1String("conversation_id")) ||
                     parent->value(QLatin1String("parent_id")).isString())) {
            throw PgError(400, QStringLiteral("23514"), QStringLiteral("the thread parent is not a top-level message"));
        }
    }
    if (op == WriteOp::Insert) {
        if (!row.contains(QLatin1String("kind"))) row.insert(QStringLiteral("kind"), QStringLiteral("text"));
        if (!row.value(QLatin1String("kind")).isString() || !memberMessageKind(row.value(QLatin1String("kind")).toString())) {
            throw PgError(403, QStringLiteral("42501"),
                          QStringLiteral("new row violates row-level security policy for table \"messages\""));
        }
        // The counters start where the service starts them.
        if (!row.value(QLatin1String("reply_count")).isDouble()) row.insert(QStringLiteral("reply_count"), 0);
        for (const char *k : {"reply_user_ids", "mention_ids"}) {
            if (!row.value(QLatin1String(k)).isArray()) row.insert(QLatin1String(k), QJsonArray{});
        }
    } else if (old) {
        for (const char *k : {"kind", "sender_id", "org_id", "conversation_id", "parent_id", "created_at"}) {
            if (row.value(QLatin1String(k)) != old->value(QLatin1String(k))) throw columnDenied(table, QLatin1String(k));
        }
    }
    // The content checks of send_message and edit_message.
    const QJsonValue body = row.value(QLatin1String("body"));
    const QJsonValue code = row.value(QLatin1String("code"));
    if ((!unset(body) && !body.isString()) || (!unset(code) && !code.isString())) {
        throw constraint(table, QStringLiteral("messages_has_content"));
    }
    const bool otherContent = row.value(QLatin1String("gif")).isObject() || row.value(QLatin1String("file_id")).isString();
    if (!otherContent && body.toString().trimmed().isEmpty() && code.toString().trimmed().isEmpty()) {
        throw constraint(table, QStringLiteral("messages_has_content"));
    }
    const int limit = chat ? chat->maxBodyLength : ChatSettings{}.maxBodyLength;
    if (body.toString().size() > limit) throw constraint(table, QStringLiteral("messages_body_check"));
    if (code.toString().size() > limit) throw constraint(table, QStringLiteral("messages_code_check"));
    // A time a reader cannot place has no place in the conversation.
    const QString created = row.value(QLatin1String("created_at")).toString().trimmed().toLower();
    if (created == QLatin1String("-infinity")) throw constraint(table, QStringLiteral("messages_created_at_finite"));
}

}  // namespace

const TableRule *findTableRule(const QString &table) {
    const auto it = rules().constFind(table);
    return it == rules().cend() ? nullptr : &*it;
}

QStringList memberRowColumns(const QString &table) {
    const TableRule &rule = tableRule(table);
    QStringList columns{rule.ownerColumn};
    columns += rule.authorColumns;
    columns += {QStringLiteral("user_id"), QStringLiteral("owner_id"), QStringLiteral("created_by")};
    columns.removeAll(QString());
    columns.removeDuplicates();
    return columns;
}

const TableRule &tableRule(const QString &table) {
    static const TableRule nobodys;
    const TableRule *declared = findTableRule(table);
    return declared ? *declared : nobodys;
}

QStringList declaredTables() {
    QStringList out = rules().keys();
    out.sort();
    return out;
}

QStringList declaredServiceTables() {
    QStringList out;
    for (auto it = rules().cbegin(); it != rules().cend(); ++it) {
        if (it->insert == Writer::Service && it->update == Writer::Service && it->remove == Writer::Service)
            out.append(it.key());
    }
    out.sort();
    return out;
}

const QList<QPair<QString, QString>> &accountRows() {
    static const QList<QPair<QString, QString>> rows = [] {
        QList<QPair<QString, QString>> r;
        const QString user = QStringLiteral("user_id");
        for (const char *t : {"org_members", "conversation_members", "project_admins", "call_participants",
                              "work_item_watchers", "conversation_user_state", "thread_user_state", "user_settings",
                              "user_gifs", "user_statuses", "project_user_settings", "work_inbox"}) {
            r.append({QLatin1String(t), user});
        }
        r.append({QStringLiteral("saved_filters"), QStringLiteral("owner_id")});
        return r;
    }();
    return rows;
}

void stampMemberRow(const World &world, const QString &table, const QString &userId, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row) {
    if (op == WriteOp::Delete) return;
    QStringList stamped = tableRule(table).authorColumns;
    stamped.append(QStringLiteral("created_at"));
    for (const QString &column : stamped) {
        if (op == WriteOp::Update) {
            if (old && old->contains(column)) row.insert(column, old->value(column));
            else row.remove(column);
        } else if (column == QLatin1String("created_at")) {
            row.insert(column, World::timestampText(world.nowMicros()));
        } else if (row.contains(column)) {
            row.insert(column, userId);
        }
    }
}

namespace {

// What an id column of a member's row names, by the column's name wherever it is.
enum class Names { Row, User, Org, Opaque };
struct IdColumn {
    Names names;
    QString table;  // Names::Row: the table; "parent_id" names a row of its own table
};

// Every column ending in "_id" or "_ids" a member's row may carry, declared once; a member's
// write setting one that is not declared here is refused, since what it points at is unknown.
const QHash<QString, IdColumn> &idColumns() {
    static const QHash<QString, IdColumn> columns = [] {
        QHash<QString, IdColumn> c;
        const auto rows = [&c](const char *table, std::initializer_list<const char *> names) {
            for (const char *n : names) c.insert(QLatin1String(n), {Names::Row, QLatin1String(table)});
        };
        const auto of = [&c](Names kind, std::initializer_list<const char *> names) {
            for (const char *n : names) c.insert(QLatin1String(n), {kind, {}});
        };
        rows("messages", {"message_id", "message_ids", "root_id", "root_message_id", "reply_to_id", "last_read_message_id",
                          "source_message_id", "thread_root_id", "form_message_id", "earlier_message_id",
                          "submission_message_id", "system_message_id", "forwarded_from_id", "broadcast_of_id",
                          "broadcast_root_id"});
        rows("conversations", {"conversation_id", "channel_id", "channel_ids"});
        rows("projects", {"project_id", "project_ids", "target_project_id"});
        rows("work_items", {"work_item_id", "from_item_id", "to_item_id", "item_id", "item_ids", "forwarded_work_item_id"});
        rows("pages", {"page_id", "notes_page_id"});
        rows("call_sessions", {"call_session_id", "call_id"});
        rows("files", {"file_id", "file_ids"});
        rows("sprints", {"sprint_id", "carried_to_sprint_id"});
        rows("releases", {"release_id", "fix_release_id"});
        rows("initiatives", {"initiative_id"});
        rows("workflow_statuses", {"status_id", "status_ids", "from_status_id", "to_status_id", "complete_to_id"});
        rows("work_item_types", {"type_id", "type_ids", "default_type_id"});
        rows("workflows", {"workflow_id"});
        rows("board_columns", {"board_column_id"});
        rows("labels", {"label_ids", "add_label_ids", "remove_label_ids"});
        rows("custom_field_defs", {"field_id"});
        rows("custom_emoji", {"custom_emoji_id"});
        c.insert(QStringLiteral("parent_id"), {Names::Row, {}});
        of(Names::User, {"user_id", "actor_id", "assignee_id", "author_id", "owner_id", "owner_user_id", "reporter_id",
                         "sender_id", "inviter_user_id", "to_user_id", "controller_id", "presenter_id", "member_id",
                         "mention_ids", "reply_user_ids", "user_ids"});
        of(Names::Org, {"org_id"});
        // Devices, sessions, apps and outside systems' ids: the service's or the table's own checks'.
        of(Names::Opaque, {"device_id", "controller_device_id", "presenter_device_id", "external_id",
                           "installation_external_id", "installation_id", "local_id", "request_id", "session_id",
                           "sfu_session_id", "upload_id", "provider_id", "state_id", "thread_id", "event_id", "import_id",
                           "entity_id", "origin_id", "target_id", "before_id", "challenge_id", "grant_id", "invite_id",
                           "token_id", "capture_id", "app_id", "agent_app_id", "assignee_agent_app_id",
                           "agent_session_id", "application_id", "broadcast_id", "media_session_id",
                           "controller_media_session_id", "presenter_media_session_id", "from_session_id",
                           "to_session_id", "on_merge_repo_ids"});
        return c;
    }();
    return columns;
}

// The project-wide setup rows (statuses, types, workflows, columns, labels, fields, emoji) are
// named by those who see their project's items, or, with no project, by their organisation.
bool setupTable(const QString &table) {
    static const QSet<QString> setup{QStringLiteral("workflow_statuses"), QStringLiteral("work_item_types"),
                                     QStringLiteral("workflows"),         QStringLiteral("board_columns"),
                                     QStringLiteral("labels"),            QStringLiteral("custom_field_defs"),
                                     QStringLiteral("custom_emoji")};
    return setup.contains(table);
}

bool seesNamedRow(const World &world, const QString &userId, const QString &target, const QJsonObject &named) {
    const auto seesProject = [&](const QJsonValue &projectId) {
        // A project is named by those who see its items (a guest sees those, not its setup row).
        return world.canRead(userId, QStringLiteral("work_items"),
                             QJsonObject{{QStringLiteral("project_id"), projectId},
                                         {QStringLiteral("org_id"), named.value(QLatin1String("org_id"))}});
    };
    if (target == QLatin1String("projects")) return seesProject(named.value(QLatin1String("id")));
    if (setupTable(target)) {
        const QJsonValue projectId = named.value(QLatin1String("project_id"));
        return projectId.isString() ? seesProject(projectId)
                                    : !world.orgRole(userId, named.value(QLatin1String("org_id")).toString()).isEmpty();
    }
    return world.canRead(userId, target, named);
}

}  // namespace

bool declaredIdColumn(const QString &column) { return idColumns().contains(column); }

// A reference to a row that is not there, or that the writer may not see: alike, so that the
// answer tells nothing of rows out of sight.
PgError missingReference(const QString &table, const QString &column, const QString &id, const QString &target) {
    return PgError(409, QStringLiteral("23503"),
                   QStringLiteral("insert or update on table \"%1\" violates foreign key constraint \"%1_%2_fkey\"")
                       .arg(table, column),
                   QStringLiteral("Key (%1)=(%2) is not present in table \"%3\".").arg(column, id, target));
}

QStringList declaredIdColumns() {
    QStringList names = idColumns().keys();
    names.sort();
    return names;
}

bool uuidText(const QString &text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex) return false;
    }
    return true;
}

bool uuidColumn(const QString &table, const QString &column, QString *references) {
    if (references) references->clear();
    if (column == QLatin1String("id")) {
        // Events are numbered (bigint); every other table keys its rows by uuid.
        return table != QLatin1String("work_item_events");
    }
    const auto declared = idColumns().constFind(column);
    if (declared == idColumns().cend() || declared->names == Names::Opaque) return false;
    if (references && !column.endsWith(QLatin1String("_ids"))) {
        if (declared->names == Names::Row) *references = declared->table.isEmpty() ? table : declared->table;
        if (declared->names == Names::Org) *references = QStringLiteral("orgs");
    }
    return true;
}

void checkIdColumns(const World &world, const QString &table, const QJsonObject &row, const QJsonObject *old) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString &column = it.key();
        const QJsonValue value = it.value();
        QString target;
        if (value.isNull() || value.isUndefined() || (old && old->value(column) == value) ||
            !uuidColumn(table, column, &target)) {
            continue;
        }
        const auto typed = [&](const QJsonValue &v) {
            if (!v.isString() || !uuidText(v.toString())) {
                const QString shown = v.isString() ? v.toString().left(64) : QStringLiteral("<%1>").arg(int(v.type()));
                throw PgError(400, QStringLiteral("22P02"),
                              QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(shown));
            }
        };
        if (column.endsWith(QLatin1String("_ids"))) {
            if (!value.isArray()) typed(value);
            for (const QJsonValue &v : value.toArray()) typed(v);
            continue;
        }
        typed(value);
        if (!target.isEmpty() && !ownThreadRoot(column, value, row) && !world.row(target, value.toString())) {
            throw missingReference(table, column, value.toString(), target);
        }
        // A user named is an account (an owner may be an organisation's or a channel's picture's).
        if (target.isEmpty() && column != QLatin1String("id") && column != QLatin1String("owner_id") &&
            !world.hasUser(value.toString())) {
            throw missingReference(table, column, value.toString(), QStringLiteral("users"));
        }
    }
}

void checkNamedRowsSeen(const World &world, const QString &userId, const QString &table, const QJsonObject *old,
                        const QJsonObject &row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString &column = it.key();
        const QJsonValue value = it.value();
        if (!value.isString() || (old && old->value(column) == value) || !column.endsWith(QLatin1String("_id"))) continue;
        const auto declared = idColumns().constFind(column);
        if (declared == idColumns().cend() || declared->names != Names::Row) continue;
        const QString target = declared->table.isEmpty() ? table : declared->table;
        const auto named = world.row(target, value.toString());
        if (!named && ownThreadRoot(column, value.toString(), row)) continue;
        if (!named || !seesNamedRow(world, userId, target, *named))
            throw missingReference(table, column, value.toString(), target);
    }
}

void checkMemberReferences(const World &world, const QString &userId, const QString &table, WriteOp op,
                           const std::optional<QJsonObject> &old, const QJsonObject &row) {
    if (op == WriteOp::Delete) return;
    const auto refuse = [&table] {
        return PgError(403, QStringLiteral("42501"),
                       QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
    };
    const QString org = world.orgOf(table, row);
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString &column = it.key();
        if (!column.endsWith(QLatin1String("_id")) && !column.endsWith(QLatin1String("_ids"))) continue;
        const QJsonValue value = it.value();
        if (value.isNull() || value.isUndefined() || (old && old->value(column) == value)) continue;
        const auto declared = idColumns().constFind(column);
        if (declared == idColumns().cend()) throw columnDenied(table, column);
        QStringList ids;
        if (value.isArray()) {
            for (const QJsonValue &v : value.toArray()) {
                if (v.isString()) ids.append(v.toString());
            }
        } else if (value.isString()) {
            ids.append(value.toString());
        }
        for (const QString &id : ids) {
            switch (declared->names) {
            case Names::Opaque:
                break;
            case Names::Org:
                if (world.orgRole(userId, id).isEmpty()) throw refuse();
                break;
            case Names::User:
                // A user named in a row of an organisation is one of its people.
                // (A new membership names the one it makes so.)
                if (id != userId && !org.isEmpty() && table != QLatin1String("org_members") &&
                    world.orgRole(id, org).isEmpty()) {
                    throw refuse();
                }
                break;
            case Names::Row: {
                const QString target = declared->table.isEmpty() ? table : declared->table;
                const auto named = world.row(target, id);
                if (!named && ownThreadRoot(column, id, row)) break;
                // A row out of sight is named as one that is not there.
                if (!named || !seesNamedRow(world, userId, target, *named)) {
                    throw missingReference(table, column, id, target);
                }
                if (table == QLatin1String("messages") && column == QLatin1String("reply_to_id") &&
                    named->value(QLatin1String("conversation_id")) != row.value(QLatin1String("conversation_id"))) {
                    throw constraint(table, QStringLiteral("messages_reply_to_same_conversation"));
                }
                break;
            }
            }
        }
    }
}

bool memberMessageKind(const QString &kind) { return kind == QLatin1String("text"); }

void checkServiceColumns(const QString &table, WriteOp op, const std::optional<QJsonObject> &old, const QJsonObject &row) {
    for (const QString &column : tableRule(table).serviceColumns) {
        const QJsonValue v = row.value(column);
        const bool kept = op == WriteOp::Insert ? atDefault(v) : (old && v == old->value(column));
        if (!kept) throw columnDenied(table, column);
    }
}

void checkMemberRow(const World &world, const ChatSettings *chat, const QString &table, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row) {
    if (op == WriteOp::Delete) return;
    // An insert's are held as the member sent them, before the service fills its own.
    if (op == WriteOp::Update) checkServiceColumns(table, op, old, row);
    checkTypes(table, row);
    if (table == QLatin1String("messages")) checkMessage(world, chat, op, old, row);
}

}  // namespace vantery::test
