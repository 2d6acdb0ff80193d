#include "tests/support/stand_in_backend/table_rules.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

TableRule serviceOnly() { return TableRule{Writer::Service, Writer::Service, Writer::Service, {}, {}}; }

const QHash<QString, TableRule> &rules() {
    static const QHash<QString, TableRule> table = [] {
        QHash<QString, TableRule> r;
        // Filled by procedures, triggers and the service's own functions only.
        for (const char *t : {// the history and what the agent, git and apps services keep
                              "work_item_events", "agent_sessions", "agent_requests", "sprint_commitments",
                              "work_item_git_refs", "git_installations", "git_repos", "git_pending_links",
                              "git_connect_states", "project_git_settings", "git_host_config", "agent_tokens",
                              "agent_calls", "agent_access_settings", "agent_subscriptions", "agent_app_settings",
                              "agent_thread_bindings", "app_access_requests", "apps", "app_installations",
                              "app_channel_members", "app_reactions",
                              // file rows: the file functions check the stored bytes; a message's
                              // files are attached by send_message, which checks whose they are
                              "files", "message_files", "avatar_uploads", "emoji_uploads",
                              "link_preview_images", "github_cards",
                              // calls and remote control change through their procedures; a media
                              // session row is recorded by the broker for the session it opened
                              "call_sessions", "call_participants", "call_media_sessions", "remote_control_grants",
                              "remote_control_channel_keys", "call_captures", "org_capture_settings",
                              // answers are recorded by card_respond, which checks the card
                              "card_responses",
                              // the feedback app's and the planning night's own records
                              "feedback_question_marks", "feedback_relays", "feedback_submissions",
                              "feedback_hosts", "planning_snapshots", "initiative_summaries"}) {
            r.insert(QLatin1String(t), serviceOnly());
        }
        // Inbox rows come from the service's triggers; a member marks their own read.
        r.insert(QStringLiteral("work_inbox"), TableRule{Writer::Service, Writer::Member, Writer::Service, {}, {}});
        // A profile is its owner's; the account's end removes it.
        r.insert(QStringLiteral("profiles"),
                 TableRule{Writer::Member, Writer::Member, Writer::Service, {}, QStringLiteral("id")});
        // Messages: a member sends and edits; deleting is the tombstone of delete_message.
        r.insert(QStringLiteral("messages"),
                 TableRule{Writer::Member,
                           Writer::Member,
                           Writer::Service,
                           {QStringLiteral("reply_count"), QStringLiteral("reply_user_ids"),
                            QStringLiteral("last_reply_at"), QStringLiteral("mention_ids"),
                            QStringLiteral("edited_at"), QStringLiteral("deleted_at"), QStringLiteral("deleted_by"),
                            QStringLiteral("broadcast_of_id"), QStringLiteral("card"), QStringLiteral("card_state"),
                            QStringLiteral("link_previews"), QStringLiteral("file_id"),
                            QStringLiteral("call_session_id"), QStringLiteral("app_id"),
                            QStringLiteral("agent_session_id"), QStringLiteral("agent_session_label"),
                            QStringLiteral("work_refs")},
                           {}});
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

void checkMessage(const ChatSettings *chat, WriteOp op, const std::optional<QJsonObject> &old, QJsonObject &row) {
    const QString table = QStringLiteral("messages");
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

const TableRule &tableRule(const QString &table) {
    static const TableRule members;
    const auto it = rules().constFind(table);
    return it == rules().cend() ? members : *it;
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

bool memberMessageKind(const QString &kind) { return kind == QLatin1String("text"); }

void checkMemberRow(const World &world, const ChatSettings *chat, const QString &table, WriteOp op,
                    const std::optional<QJsonObject> &old, QJsonObject &row) {
    Q_UNUSED(world);
    if (op == WriteOp::Delete) return;
    const TableRule &rule = tableRule(table);
    for (const QString &column : rule.serviceColumns) {
        const QJsonValue v = row.value(column);
        const bool kept = op == WriteOp::Insert ? atDefault(v) : (old && v == old->value(column));
        if (!kept) throw columnDenied(table, column);
    }
    checkTypes(table, row);
    if (table == QLatin1String("messages")) checkMessage(chat, op, old, row);
}

}  // namespace vantery::test
