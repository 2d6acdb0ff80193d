#include "vantery/features/conversations/data/conversation_list_query.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cmath>

#include "vantery/core/local_db/schema/chat_kinds.h"
#include "vantery/features/conversations/domain/list_order.h"

namespace vantery::conversations {

namespace {
// Column access by name over one result row.
class RowReader {
public:
    RowReader(const local_db::SqlResultSet &set) {
        for (int i = 0; i < set.columns.size(); ++i) _index.insert(set.columns[i], i);
    }
    void at(const std::vector<local_db::SqlValue> &row) { _row = &row; }
    const local_db::SqlValue &value(const QString &name) const {
        static const local_db::SqlValue null = nullptr;
        const int i = _index.value(name, -1);
        return i < 0 ? null : (*_row)[size_t(i)];
    }
    std::optional<QString> text(const QString &name) const {
        const auto &v = value(name);
        if (const auto *s = std::get_if<QString>(&v)) return *s;
        if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
        return std::nullopt;
    }
    std::optional<qint64> integer(const QString &name) const {
        const auto &v = value(name);
        if (const auto *i = std::get_if<qint64>(&v)) return *i;
        if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
        return std::nullopt;
    }
    bool flag(const QString &name) const { return integer(name).value_or(0) != 0; }

private:
    QHash<QString, int> _index;
    const std::vector<local_db::SqlValue> *_row = nullptr;
};

QStringList jsonTexts(const std::optional<QString> &text) {
    QStringList out;
    if (!text) return out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text->toUtf8()).array()) {
        if (v.isString()) out << v.toString();
    }
    return out;
}

std::optional<QJsonObject> jsonObject(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

Conversation conversationOf(const RowReader &r) {
    Conversation c;
    c.id = r.text(QStringLiteral("id")).value_or(QString());
    c.orgId = r.text(QStringLiteral("org_id")).value_or(QString());
    c.kind = parseConversationKind(r.text(QStringLiteral("kind")));
    c.name = r.text(QStringLiteral("name"));
    c.description = r.text(QStringLiteral("description"));
    c.isPrivate = r.text(QStringLiteral("visibility")) == QStringLiteral("private");
    c.isOrgWide = r.flag(QStringLiteral("is_org_wide"));
    c.isArchived = r.flag(QStringLiteral("is_archived"));
    c.lastMessageAt = r.integer(QStringLiteral("last_message_at"));
    c.createdBy = r.text(QStringLiteral("created_by"));
    c.createdAt = r.integer(QStringLiteral("created_at"));
    c.pinPolicy = parsePinPolicy(r.text(QStringLiteral("pin_policy")));
    c.agentAppId = r.text(QStringLiteral("agent_app_id"));
    return c;
}

void placeNonMember(ConversationListData &out, Conversation c) {
    if (c.kind != ConversationKind::channel || c.isPrivate) return;
    (c.isArchived ? out.archived : out.joinable).push_back(std::move(c));
}
}  // namespace

const QString &conversationListSql() {
    static const QString sql = QStringLiteral(
        "SELECT c.*, s.conversation_id AS s_conversation_id, s.unread_count AS s_unread_count, "
        "s.mention_count AS s_mention_count, s.last_read_at AS s_last_read_at, s.has_draft AS s_has_draft, "
        "s.notify_level AS s_notify_level, s.pin_rank AS s_pin_rank, EXISTS (SELECT 1 FROM conversation_members m "
        "WHERE m.conversation_id = c.id AND m.user_id = ?1) AS s_is_member, d.body AS s_draft_body, CASE WHEN "
        "c.kind = 'dm' THEN (SELECT json_group_array(user_id) FROM (SELECT user_id FROM conversation_members WHERE "
        "conversation_id = c.id ORDER BY joined_at, user_id)) END AS s_participant_ids FROM conversations c LEFT "
        "JOIN conversation_state s ON s.conversation_id = c.id LEFT JOIN drafts d ON d.conversation_id = c.id AND "
        "d.root_id = '' WHERE c.org_id = ?2");
    return sql;
}

const QSet<QString> &conversationListTables() {
    static const QSet<QString> tables{QStringLiteral("conversations"), QStringLiteral("conversation_state"),
                                      QStringLiteral("conversation_members"), QStringLiteral("drafts")};
    return tables;
}

ConversationListData buildLocalList(const local_db::SqlResultSet &rows, const sync::ThreadTotalsMap &totals) {
    ConversationListData out;
    RowReader r(rows);
    for (const auto &row : rows.rows) {
        r.at(row);
        Conversation c = conversationOf(r);
        const bool member = r.text(QStringLiteral("s_conversation_id")).has_value() || r.flag(QStringLiteral("s_is_member"));
        if (!member) {
            placeNonMember(out, std::move(c));
            continue;
        }
        ConversationSummary s;
        s.unreadCount = r.integer(QStringLiteral("s_unread_count")).value_or(0);
        s.mentionCount = r.integer(QStringLiteral("s_mention_count")).value_or(0);
        if (auto it = totals.constFind(c.id); it != totals.constEnd()) {
            s.threadUnreadCount = it->unreadThreads;
            s.threadMentionCount = it->mentions;
        }
        s.lastReadAt = r.integer(QStringLiteral("s_last_read_at"));
        const std::optional<QString> draft = r.text(QStringLiteral("s_draft_body"));
        s.hasDraft = draft ? !draft->trimmed().isEmpty() : r.flag(QStringLiteral("s_has_draft"));
        s.participantIds = jsonTexts(r.text(QStringLiteral("s_participant_ids")));
        s.notifyLevel = parseNotifyLevel(r.text(QStringLiteral("s_notify_level")));
        s.pinRank = r.text(QStringLiteral("s_pin_rank"));
        const bool dm = c.isDm();
        s.conversation = std::move(c);
        (dm ? out.dms : out.channels).push_back(std::move(s));
    }
    return orderConversationList(out);
}

ConversationListPtr withOutboxCounts(const ConversationListPtr &list, const outbox::OutboxSummary &summary) {
    if (!list || (summary.pendingSends.isEmpty() && summary.failedSends.isEmpty())) return list;
    auto out = std::make_shared<ConversationListData>(*list);
    for (auto *section : {&out->channels, &out->dms}) {
        for (auto &s : *section) {
            const auto pending = summary.pendingSends.constFind(s.id());
            const auto failed = summary.failedSends.constFind(s.id());
            if (pending == summary.pendingSends.constEnd() && failed == summary.failedSends.constEnd()) continue;
            s = s.withOutbox(failed == summary.failedSends.constEnd() ? 0 : *failed,
                             pending == summary.pendingSends.constEnd() ? 0 : *pending);
        }
    }
    return out;
}

qint64 lenientCount(const QJsonValue &value) {
    if (value.isDouble()) return qint64(std::trunc(value.toDouble()));
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

ConversationListData buildConversationList(const QJsonArray &conversationRows, const QJsonArray &memberRows,
                                           const QJsonArray &pinRows, const QJsonArray &stateRows) {
    QHash<QString, QString> pins;
    for (const QJsonValue &v : pinRows) {
        const QJsonObject row = v.toObject();
        if (row.value(QLatin1String("pin_rank")).isString()) {
            pins.insert(row.value(QLatin1String("conversation_id")).toString(),
                        row.value(QLatin1String("pin_rank")).toString());
        }
    }
    QHash<QString, QJsonObject> states;
    for (const QJsonValue &v : stateRows) {
        const QJsonObject row = v.toObject();
        states.insert(row.value(QLatin1String("conversation_id")).toString(), row);
    }
    QHash<QString, QStringList> members;
    for (const QJsonValue &v : memberRows) {
        const QJsonObject row = v.toObject();
        members[row.value(QLatin1String("conversation_id")).toString()] << row.value(QLatin1String("user_id")).toString();
    }
    ConversationListData out;
    for (const QJsonValue &v : conversationRows) {
        Conversation c = Conversation::fromRow(v.toObject());
        const auto state = states.constFind(c.id);
        if (state == states.constEnd()) {
            placeNonMember(out, std::move(c));
            continue;
        }
        ConversationSummary s;
        s.unreadCount = lenientCount(state->value(QLatin1String("unread_count")));
        const qint64 mentions = lenientCount(state->value(QLatin1String("mention_count")));
        const qint64 threadMentions = lenientCount(state->value(QLatin1String("thread_mention_count")));
        s.mentionCount = std::max<qint64>(0, mentions - threadMentions);
        s.threadUnreadCount = lenientCount(state->value(QLatin1String("thread_unread_count")));
        s.threadMentionCount = threadMentions;
        const QJsonValue readAt = state->value(QLatin1String("last_read_at"));
        if (readAt.isString()) s.lastReadAt = isoToMicros(readAt.toString());
        s.hasDraft = state->value(QLatin1String("has_draft")).toBool(false);
        s.participantIds = members.value(c.id);
        const QJsonValue level = state->value(QLatin1String("notify_level"));
        s.notifyLevel = parseNotifyLevel(level.isString() ? std::optional<QString>(level.toString()) : std::nullopt);
        if (auto pin = pins.constFind(c.id); pin != pins.constEnd()) s.pinRank = *pin;
        const bool dm = c.isDm();
        s.conversation = std::move(c);
        (dm ? out.dms : out.channels).push_back(std::move(s));
    }
    return orderConversationList(out);
}

const QString &dmLastMessagesSql() {
    static const QString sql = [] {
        QStringList quoted;
        for (const QString &kind : local_db::chatKinds()) quoted << QLatin1Char('\'') + kind + QLatin1Char('\'');
        return QStringLiteral(
                   "SELECT m.*, f.file_name AS p_file_name, f.content_type AS p_file_type, CASE WHEN m.files IS NOT "
                   "NULL THEN (SELECT json_group_array(f2.content_type) FROM json_each(m.files) j LEFT JOIN files f2 "
                   "ON f2.id = json_extract(j.value, '$.id')) END AS p_set_types FROM conversations c JOIN messages m "
                   "ON m.id = (SELECT m2.id FROM messages m2 WHERE m2.conversation_id = c.id AND m2.parent_id IS NULL "
                   "AND m2.kind IN (") +
               quoted.join(QStringLiteral(", ")) +
               QStringLiteral(
                   ") ORDER BY m2.created_at DESC, m2.id DESC LIMIT 1) LEFT JOIN files f ON f.id = m.file_id WHERE "
                   "c.org_id = ?1 AND c.kind = 'dm'");
    }();
    return sql;
}

const QSet<QString> &dmLastMessagesTables() {
    static const QSet<QString> tables{QStringLiteral("conversations"), QStringLiteral("messages"),
                                      QStringLiteral("files")};
    return tables;
}

DmLastMessages dmLastMessagesFrom(const local_db::SqlResultSet &rows) {
    DmLastMessages out;
    RowReader r(rows);
    for (const auto &row : rows.rows) {
        r.at(row);
        DmLastMessage m;
        m.conversationId = r.text(QStringLiteral("conversation_id")).value_or(QString());
        m.messageId = r.text(QStringLiteral("id")).value_or(QString());
        m.kind = r.text(QStringLiteral("kind")).value_or(QStringLiteral("text"));
        m.body = r.text(QStringLiteral("body")).value_or(QString());
        m.senderId = r.text(QStringLiteral("sender_id"));
        m.appId = r.text(QStringLiteral("app_id"));
        m.deleted = r.integer(QStringLiteral("deleted_at")).has_value();
        const std::optional<QString> previews = r.text(QStringLiteral("link_previews"));
        m.linkPreviews = previews ? int(QJsonDocument::fromJson(previews->toUtf8()).array().size()) : 0;
        m.hasGif = r.text(QStringLiteral("gif")).has_value();
        m.code = r.text(QStringLiteral("code"));
        m.card = jsonObject(r.text(QStringLiteral("card")));
        m.event = jsonObject(r.text(QStringLiteral("event")));
        m.hasFileSet = r.text(QStringLiteral("files")).has_value();
        m.fileId = r.text(QStringLiteral("file_id"));
        m.fileName = r.text(QStringLiteral("p_file_name"));
        m.fileType = r.text(QStringLiteral("p_file_type"));
        if (const auto types = r.text(QStringLiteral("p_set_types"))) {
            for (const QJsonValue &v : QJsonDocument::fromJson(types->toUtf8()).array()) {
                m.setTypes.push_back(v.isString() ? std::optional<QString>(v.toString()) : std::nullopt);
            }
        }
        m.createdAt = r.integer(QStringLiteral("created_at")).value_or(0);
        out.insert(m.conversationId, std::move(m));
    }
    return out;
}

}  // namespace vantery::conversations
