/*
 * Turns database rows and backend JSON into the conversation list, and also reads the last message
 * and the kind of stored conversations. For the local list, the rows of conversationListSql go
 * through a ConversationListReader: columns fixes the column positions, row puts one conversation
 * into its section, and finish orders the result. withThreadTotals and withOutboxCounts then lay
 * counts over a copy of that list, so a list already shared is not changed. buildConversationList
 * makes the same shape from backend rows. A conversation the user is not a member of is kept only
 * when it is a public channel.
 */
#include "vantery/features/conversations/data/conversation_list_query.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cmath>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/local_db/schema/chat_kinds.h"
#include "vantery/features/conversations/domain/list_order.h"

namespace vantery::conversations {

namespace {
// Column access by name over one result row.
class RowReader {
public:
    // When two columns share a name, the later one wins, because the insert replaces the earlier
    // index. This is why the joined file columns of dmLastMessagesSql carry their own aliases next
    // to m.*.
    RowReader(const local_db::SqlResultSet &set) {
        for (int i = 0; i < set.columns.size(); ++i) _index.insert(set.columns[i], i);
    }
    // Has to be called before a value is read. Only the address is kept, so the row must outlive
    // the reads made from it.
    void at(const std::vector<local_db::SqlValue> &row) { _row = &row; }
    // A column that the result does not have reads as SQL null, so callers treat a missing column
    // and a stored NULL alike. The reference stays valid in both cases: it points into the current
    // row or to the static null.
    const local_db::SqlValue &value(const QString &name) const {
        static const local_db::SqlValue null = nullptr;
        const int i = _index.value(name, -1);
        return i < 0 ? null : (*_row)[size_t(i)];
    }
    // Integers are accepted as well, so a stored 42 reads as "42". Any other stored type counts as
    // no text.
    std::optional<QString> text(const QString &name) const {
        const auto &v = value(name);
        if (const auto *s = std::get_if<QString>(&v)) return *s;
        if (const auto *i = std::get_if<qint64>(&v)) return QString::number(*i);
        return std::nullopt;
    }
    // A real loses its fraction towards zero: 3.9 gives 3 and -3.9 gives -3. A text of digits is
    // not converted and gives none.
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

// Malformed JSON and JSON that is not an array both give an empty list, since the document then
// yields an empty array. Entries that are not strings are dropped, so the result can be shorter
// than the array.
QStringList jsonTexts(const std::optional<QString> &text) {
    QStringList out;
    if (!text) return out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text->toUtf8()).array()) {
        if (v.isString()) out << v.toString();
    }
    return out;
}

// Gives none for a missing text, malformed JSON and any JSON that is not an object, so a caller
// never gets an empty object in place of an unreadable one.
std::optional<QJsonObject> jsonObject(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

// DMs and private channels are dropped here, so a non-member never sees that they exist. A public
// channel goes to archived or joinable. Both the local and the backend build place their
// non-members through this function, which keeps the two lists alike.
void placeNonMember(ConversationListData &out, Conversation c) {
    if (c.kind != ConversationKind::channel || c.isPrivate) return;
    (c.isArchived ? out.archived : out.joinable).push_back(std::move(c));
}
}  // namespace

// State, draft and membership are left joins, so a conversation without them still gives a row and
// the reader can offer it as joinable. The s_ aliases keep the joined columns apart from those of
// c.*. Participants are gathered for DMs only, from an inner select ordered by joining time and
// then user id, which makes their order stable.
const QString &conversationListSql() {
    static const QString sql = QStringLiteral(
        "SELECT c.*, s.conversation_id AS s_conversation_id, s.unread_count AS s_unread_count, "
        "s.mention_count AS s_mention_count, s.last_read_at AS s_last_read_at, s.has_draft AS s_has_draft, "
        "s.notify_level AS s_notify_level, s.pin_rank AS s_pin_rank, m.conversation_id IS NOT NULL AS s_is_member, "
        "d.body AS s_draft_body, CASE WHEN c.kind = 'dm' THEN (SELECT json_group_array(user_id) FROM (SELECT user_id "
        "FROM conversation_members WHERE conversation_id = c.id ORDER BY joined_at, user_id)) END AS s_participant_ids "
        "FROM conversations c LEFT JOIN conversation_state s ON s.conversation_id = c.id LEFT JOIN drafts d ON "
        "d.conversation_id = c.id AND d.root_id = '' "
        // At most one row: a member appears once per conversation. A join step is cheaper than a
        // correlated subquery run per row.
        "LEFT JOIN conversation_members m ON m.conversation_id = c.id AND m.user_id = ?1 WHERE c.org_id = ?2");
    return sql;
}

// Names each table conversationListSql reads, the members subquery included. The two have to
// change together.
const QSet<QString> &conversationListTables() {
    static const QSet<QString> tables{QStringLiteral("conversations"), QStringLiteral("conversation_state"),
                                      QStringLiteral("conversation_members"), QStringLiteral("drafts")};
    return tables;
}

// The list query's columns, looked up once per result instead of once per row and field.
struct ConversationListReader::Columns {
    // A name the result lacks gets -1. textAt, integerAt and flagAt read -1 as null, so a missing
    // column leaves its field at the default instead of failing the read.
    explicit Columns(const QStringList &names) {
        QHash<QString, int> index;
        for (int i = 0; i < names.size(); ++i) index.insert(names[i], i);
        const auto at = [&](const char *name) { return index.value(QLatin1String(name), -1); };
        id = at("id"), orgId = at("org_id"), kind = at("kind"), name = at("name"), description = at("description");
        visibility = at("visibility"), orgWide = at("is_org_wide"), archived = at("is_archived");
        lastMessageAt = at("last_message_at"), createdBy = at("created_by"), createdAt = at("created_at");
        pinPolicy = at("pin_policy"), agentAppId = at("agent_app_id");
        stateId = at("s_conversation_id"), unread = at("s_unread_count"), mentions = at("s_mention_count");
        lastReadAt = at("s_last_read_at"), hasDraft = at("s_has_draft"), notifyLevel = at("s_notify_level");
        pinRank = at("s_pin_rank"), isMember = at("s_is_member"), draftBody = at("s_draft_body");
        participants = at("s_participant_ids");
    }
    int id, orgId, kind, name, description, visibility, orgWide, archived, lastMessageAt, createdBy, createdAt,
        pinPolicy, agentAppId, stateId, unread, mentions, lastReadAt, hasDraft, notifyLevel, pinRank, isMember,
        draftBody, participants;
};

namespace {
using Kind = local_db::SqlCursorRow::Kind;

// A text, or an integer in its decimal form.
std::optional<QString> textAt(const local_db::SqlCursorRow &row, int i) {
    // The index is tested before the row is asked, so row.kind never receives -1.
    switch (i < 0 ? Kind::null : row.kind(i)) {
        case Kind::text:
            return row.text(i);
        case Kind::integer:
            return QString::number(row.integer(i));
        default:
            return std::nullopt;
    }
}
// An integer, or a real cut to one.
std::optional<qint64> integerAt(const local_db::SqlCursorRow &row, int i) {
    // As in textAt, a missing column counts as null. A text gives none even when it holds digits.
    switch (i < 0 ? Kind::null : row.kind(i)) {
        case Kind::integer:
            return row.integer(i);
        case Kind::real:
            return qint64(row.real(i));
        default:
            return std::nullopt;
    }
}
bool flagAt(const local_db::SqlCursorRow &row, int i) { return integerAt(row, i).value_or(0) != 0; }

// A JSON array of texts. Ids carry no escapes, so the common form is split directly; anything
// else goes through the JSON reader.
QStringList participantTexts(const std::optional<QString> &text) {
    if (!text) return {};
    const QString &t = *text;
    // Without a backslash no quote can sit inside a text, so a comma split is enough to find the
    // parts. The text ["u1","u2"] becomes the parts "u1" and "u2" with their quotes, and then u1
    // and u2.
    if (t.size() >= 2 && t.front() == QLatin1Char('[') && t.back() == QLatin1Char(']') &&
        !t.contains(QLatin1Char('\\'))) {
        const QStringView inner = QStringView(t).mid(1, t.size() - 2);
        if (inner.isEmpty()) return {};
        QStringList out;
        bool plain = true;
        for (QStringView part : inner.split(QLatin1Char(','))) {
            // A part that is not exactly one quoted text ends the short way: the null of [null],
            // the space after a comma in ["a", "b"], or the halves of ["a,b"]. What was gathered
            // so far is thrown away and the JSON reader takes the whole text.
            if (part.size() < 2 || part.front() != QLatin1Char('"') || part.back() != QLatin1Char('"')) {
                plain = false;
                break;
            }
            out << part.mid(1, part.size() - 2).toString();
        }
        if (plain) return out;
    }
    return jsonTexts(text);
}

// A conversation without an entry in the totals keeps the counts it has. Only counts are written,
// so the order of the section still holds afterwards.
void addThreadTotals(std::vector<ConversationSummary> &section, const sync::ThreadTotalsMap &totals) {
    for (auto &s : section) {
        if (auto it = totals.constFind(s.conversation.id); it != totals.constEnd()) {
            s.threadUnreadCount = it->unreadThreads;
            s.threadMentionCount = it->mentions;
        }
    }
}
}  // namespace

Conversation conversationFromRow(const local_db::ConversationRow &row) {
    Conversation c;
    c.id = row.id;
    c.orgId = row.orgId;
    c.kind = parseConversationKind(row.kind);
    c.name = row.name;
    c.description = row.description;
    // Only the exact text "private" makes a conversation private; any other visibility reads as
    // public.
    c.isPrivate = row.visibility == QLatin1String("private");
    c.isOrgWide = row.isOrgWide;
    c.isArchived = row.isArchived;
    c.lastMessageAt = row.lastMessageAt;
    c.createdBy = row.createdBy;
    c.createdAt = row.createdAt;
    c.pinPolicy = parsePinPolicy(row.pinPolicy);
    c.agentAppId = row.agentAppId;
    return c;
}

ConversationListReader::ConversationListReader() = default;
ConversationListReader::~ConversationListReader() = default;

// Must run before the first row, which dereferences these positions.
void ConversationListReader::columns(const QStringList &names) { columns_ = std::make_unique<Columns>(names); }

// Builds the conversation first and the summary only for a member, so a non-member row leaves
// early without parsing participants or state.
void ConversationListReader::row(const local_db::SqlCursorRow &row) {
    const Columns &k = *columns_;
    ConversationListData &out = list_;
    Conversation c;
    c.id = textAt(row, k.id).value_or(QString());
    c.orgId = textAt(row, k.orgId).value_or(QString());
    c.kind = parseConversationKind(textAt(row, k.kind));
    c.name = textAt(row, k.name);
    c.description = textAt(row, k.description);
    c.isPrivate = textAt(row, k.visibility) == QLatin1String("private");
    c.isOrgWide = flagAt(row, k.orgWide);
    c.isArchived = flagAt(row, k.archived);
    c.lastMessageAt = integerAt(row, k.lastMessageAt);
    c.createdBy = textAt(row, k.createdBy);
    c.createdAt = integerAt(row, k.createdAt);
    c.pinPolicy = parsePinPolicy(textAt(row, k.pinPolicy));
    c.agentAppId = textAt(row, k.agentAppId);
    // Either a state row or a membership row makes the user a member. A conversation that has its
    // membership row but no state row yet is therefore listed among the user's own, with counts of
    // 0.
    const bool member = (k.stateId >= 0 && row.kind(k.stateId) != Kind::null) || flagAt(row, k.isMember);
    if (!member) {
        placeNonMember(out, std::move(c));
        return;
    }
    ConversationSummary s;
    s.unreadCount = integerAt(row, k.unread).value_or(0);
    s.mentionCount = integerAt(row, k.mentions).value_or(0);
    s.lastReadAt = integerAt(row, k.lastReadAt);
    const std::optional<QString> draft = textAt(row, k.draftBody);
    // A stored draft body decides over the flag: a body of spaces means no draft even when
    // has_draft is 1. The flag counts only when no body is stored on this device.
    s.hasDraft = draft ? !draft->trimmed().isEmpty() : flagAt(row, k.hasDraft);
    s.participantIds = participantTexts(textAt(row, k.participants));
    s.notifyLevel = parseNotifyLevel(textAt(row, k.notifyLevel));
    s.pinRank = textAt(row, k.pinRank);
    // Read before c is moved into the summary, because it still chooses the section afterwards.
    const bool dm = c.isDm();
    s.conversation = std::move(c);
    (dm ? out.dms : out.channels).push_back(std::move(s));
}

// Thread totals never change the order, so the list is ordered once, where it was read.
void ConversationListReader::finish() { list_ = orderConversationList(std::move(list_)); }

ConversationListPtr withThreadTotals(std::shared_ptr<const ConversationListReader> rows,
                                     const sync::ThreadTotalsMap &totals) {
    // No read yet gives an empty list, not a null pointer, so callers can use the result without a
    // check.
    if (!rows) return std::make_shared<const ConversationListData>();
    // The returned pointer shares ownership of the reader while pointing at the list inside it, so
    // the reader stays alive for as long as someone holds the list.
    if (totals.isEmpty()) return ConversationListPtr(rows, &rows->list());
    // The reader's list is const and may be held elsewhere, so the totals go into a copy.
    auto out = std::make_shared<ConversationListData>(rows->list());
    addThreadTotals(out->channels, totals);
    addThreadTotals(out->dms, totals);
    return out;
}

// Runs a finished result set through the same reader the watch uses, so both ways place and order
// the rows by one set of rules.
ConversationListData buildLocalList(const local_db::SqlResultSet &rows, const sync::ThreadTotalsMap &totals) {
    ConversationListReader reader;
    local_db::readResultSet(rows, reader);
    ConversationListData out = reader.list();
    addThreadTotals(out.channels, totals);
    addThreadTotals(out.dms, totals);
    return out;
}

ConversationListPtr withOutboxCounts(const ConversationListPtr &list, const outbox::OutboxSummary &summary) {
    // A null list comes back as null. Returning the same pointer also lets a caller see by
    // comparing pointers that nothing changed.
    if (!list || (summary.pendingSends.isEmpty() && summary.failedSends.isEmpty())) return list;
    auto out = std::make_shared<ConversationListData>(*list);
    for (auto *section : {&out->channels, &out->dms}) {
        for (auto &s : *section) {
            const auto pending = summary.pendingSends.constFind(s.id());
            const auto failed = summary.failedSends.constFind(s.id());
            if (pending == summary.pendingSends.constEnd() && failed == summary.failedSends.constEnd()) continue;
            // The failed count goes first and the pending count second. A conversation with two
            // pending sends and no failed one gets withOutbox(0, 2).
            s = s.withOutbox(failed == summary.failedSends.constEnd() ? 0 : *failed,
                             pending == summary.pendingSends.constEnd() ? 0 : *pending);
        }
    }
    return out;
}

// The number 3.9 gives 3 and the text "12" gives 12, but the text "3.9" gives 0 because it is not
// a whole number. Null and booleans give 0 as well. A negative count is passed on as it is.
qint64 lenientCount(const QJsonValue &value) {
    if (value.isDouble()) return qint64(std::trunc(value.toDouble()));
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Indexes pins, states and members by conversation id first, so each conversation row needs only
// hash lookups. If two state or pin rows name the same conversation, the later one wins.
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
    // Participants keep the order in which the backend sent the member rows; nothing sorts them
    // here.
    QHash<QString, QStringList> members;
    for (const QJsonValue &v : memberRows) {
        const QJsonObject row = v.toObject();
        members[row.value(QLatin1String("conversation_id")).toString()] << row.value(QLatin1String("user_id")).toString();
    }
    ConversationListData out;
    for (const QJsonValue &v : conversationRows) {
        Conversation c = Conversation::fromRow(v.toObject());
        const auto state = states.constFind(c.id);
        // In this form the state row alone stands for membership, unlike the local read, which
        // also accepts a membership row.
        if (state == states.constEnd()) {
            placeNonMember(out, std::move(c));
            continue;
        }
        ConversationSummary s;
        s.unreadCount = lenientCount(state->value(QLatin1String("unread_count")));
        const qint64 mentions = lenientCount(state->value(QLatin1String("mention_count")));
        const qint64 threadMentions = lenientCount(state->value(QLatin1String("thread_mention_count")));
        // Mentions in threads are taken out of the total because they are kept in their own field:
        // 5 mentions with 2 in threads leave 3. The floor of 0 covers a thread count larger than
        // the total, such as 1 and 2.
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
    return orderConversationList(std::move(out));
}

// The subquery picks the newest message outside threads, with the id settling equal times, so the
// choice is stable. Deleted messages are not filtered out and can be the last one. A DM without a
// fitting message gives no row, because messages are joined with an inner join. The left join on
// the set's files yields a null for a file that is not stored, so the set keeps its length.
const QString &dmLastMessagesSql() {
    static const QString sql = [] {
        QStringList quoted;
        // The kinds are put into the statement as quoted literals without escaping, so a kind in
        // chatKinds must not contain a single quote.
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

const QString &conversationKindsSql() {
    static const QString sql = QStringLiteral("SELECT id, kind FROM conversations WHERE org_id = ?1");
    return sql;
}

const QSet<QString> &conversationKindsTables() {
    static const QSet<QString> tables{QStringLiteral("conversations")};
    return tables;
}

// A row without an id is skipped. A kind that is missing or unknown counts as a channel.
QHash<QString, ConversationKind> conversationKindsFrom(const local_db::SqlResultSet &rows) {
    QHash<QString, ConversationKind> out;
    out.reserve(int(rows.rows.size()));
    RowReader r(rows);
    for (const auto &row : rows.rows) {
        r.at(row);
        const std::optional<QString> id = r.text(QStringLiteral("id"));
        if (!id) continue;
        // Only a stored "dm" is a direct conversation.
        out.insert(*id, r.text(QStringLiteral("kind")) == QStringLiteral("dm") ? ConversationKind::dm
                                                                              : ConversationKind::channel);
    }
    return out;
}

// The result is keyed by conversation, which suits the query: it gives at most one row for each
// DM.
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
        // A row past the service's limit is shortened for one line: never laid out whole.
        cutAtServiceLimit(m.body);
        m.senderId = r.text(QStringLiteral("sender_id"));
        m.appId = r.text(QStringLiteral("app_id"));
        // Only the presence of a deletion time matters, not its value.
        m.deleted = r.integer(QStringLiteral("deleted_at")).has_value();
        const std::optional<QString> previews = r.text(QStringLiteral("link_previews"));
        // Counts the entries of the JSON array; a missing, malformed or non-array text gives 0.
        m.linkPreviews = previews ? int(QJsonDocument::fromJson(previews->toUtf8()).array().size()) : 0;
        m.hasGif = r.text(QStringLiteral("gif")).has_value();
        m.code = r.text(QStringLiteral("code"));
        if (m.code) cutAtServiceLimit(*m.code);
        m.card = jsonObject(r.text(QStringLiteral("card")));
        m.event = jsonObject(r.text(QStringLiteral("event")));
        // True for any stored set, even an empty array; the set's types are read separately below.
        m.hasFileSet = r.text(QStringLiteral("files")).has_value();
        m.fileId = r.text(QStringLiteral("file_id"));
        m.fileName = r.text(QStringLiteral("p_file_name"));
        m.fileType = r.text(QStringLiteral("p_file_type"));
        if (const auto types = r.text(QStringLiteral("p_set_types"))) {
            for (const QJsonValue &v : QJsonDocument::fromJson(types->toUtf8()).array()) {
                // An entry without a type is kept as none instead of being dropped, so the number
                // of entries still tells how many files the set has.
                m.setTypes.push_back(v.isString() ? std::optional<QString>(v.toString()) : std::nullopt);
            }
        }
        m.createdAt = r.integer(QStringLiteral("created_at")).value_or(0);
        out.insert(m.conversationId, std::move(m));
    }
    return out;
}

}  // namespace vantery::conversations
