/*
 * Reads changes, rows and message history from the backend through PostgREST and turns the answers
 * into typed pages or plain rows. A pull goes from SupabaseSyncApi::pull through parseSyncPullText
 * to SyncPullPage::fromJson, which refuses a malformed page as a whole. Reads by id go through
 * byIds, which splits the ids into batches that `all` then reads page by page. History reads fetch
 * their messages first and pass them to historyWithExtras, which adds reactions, files and card
 * responses. The one piece of state changed here is the note that the service does not know delta
 * pulls.
 */
#include "vantery/core/sync/api/sync_api.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <algorithm>
#include <cmath>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/models/chat/message_photo.h"
#include "vantery/core/models/json/json_bounds.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/error_mapping.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/answer_texts.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::sync {

namespace {

// Every JSON number is truncated towards zero.
qint64 truncated(double v) { return qint64(std::trunc(v)); }

// A count that is missing, null or sent as text reads as 0 and is not refused: 4.9 gives 4, but
// "4" gives 0.
qint64 countOr0(const QJsonValue &v) { return v.isDouble() ? truncated(v.toDouble()) : 0; }

// Unlike countOr0, this keeps a count that was not sent apart from a count of zero.
std::optional<qint64> countOrNone(const QJsonObject &json, const QString &key) {
    const QJsonValue v = json.value(key);
    if (v.isDouble()) {
        return truncated(v.toDouble());
    }
    return std::nullopt;
}

// Missing and null values throw just like values of another type; an empty text passes.
QString requiredText(const QJsonValue &v, const char *what) {
    if (!v.isString()) {
        throw SyncTypeError(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    }
    return v.toString();
}

QJsonObject requiredObject(const QJsonValue &v, const char *what) {
    if (!v.isObject()) {
        throw SyncTypeError(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
    }
    return v.toObject();
}

// Each member of `o` read with T::fromJson, keyed by its name.
template <class T>
std::vector<std::pair<QString, T>> entriesByKey(const QJsonObject &o, const char *what) {
    std::vector<std::pair<QString, T>> list;
    list.reserve(size_t(o.size()));
    for (auto it = o.begin(); it != o.end(); ++it) {
        // One member that is not an object ends the whole read.
        list.emplace_back(it.key(), T::fromJson(requiredObject(it.value(), what)));
    }
    return list;
}

// The list is taken whole or not at all: one entry that is not a text throws. An absent list
// throws too, so callers that allow it test for it first.
QStringList idList(const QJsonValue &v, const char *what) {
    QStringList out;
    if (!v.isArray()) {
        throw SyncTypeError(QStringLiteral("%1 is not a list").arg(QLatin1String(what)));
    }
    for (const QJsonValue &e : v.toArray()) {
        out.append(requiredText(e, what));
    }
    return out;
}

std::optional<QString> optionalText(const QJsonValue &v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Gives an answer as text to attach to an error. QJsonDocument holds only an object or an array,
// so other values go through QVariant.
QString answerText(const QJsonValue &answer) {
    if (answer.isObject()) {
        return QString::fromUtf8(QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact));
    }
    if (answer.isArray()) {
        return QString::fromUtf8(QJsonDocument(answer.toArray()).toJson(QJsonDocument::Compact));
    }
    return answer.toVariant().toString();
}

// Keeps the first of each id in the order given: [b, a, b] becomes [b, a]. This matters before
// byIds, where a repeat that fell into another batch would bring its row back twice.
QStringList distinct(const QStringList &ids) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}

const QString kReactionColumns =
    QStringLiteral("id, message_id, user_id, emoji, org_id, conversation_id, created_at, custom_emoji_id");
// columnsFetchedById has no entry for app_reactions, so `rows` refuses that table;
// historyWithExtras reads it with these columns.
const QString kAppReactionColumns =
    QStringLiteral("id, org_id, conversation_id, message_id, app_id, emoji, created_at, custom_emoji_id");
const QString kFileColumns = QStringLiteral(
    "id, org_id, conversation_id, uploaded_by, file_name, content_type, size_bytes, width, height, blurhash, status, "
    "purpose, thumbnail_key, duration_ms, created_at, updated_at");
// `note:card_response_note` is PostgREST's renaming: the value of card_response_note arrives under
// the key `note`.
const QString kCardResponseColumns = QStringLiteral(
    "id, org_id, conversation_id, message_id, user_id, answer, status, note:card_response_note, revision, created_at, "
    "updated_at");

}  // namespace

// An answer that is not a list gives no rows, and an entry that is not an object becomes an empty
// row. The number of rows therefore equals the number of entries, which `all` compares with its
// page size to find the end.
QList<ServerRow> serverRowsOf(const QJsonValue &answer) {
    QList<ServerRow> out;
    const QJsonArray rows = answer.toArray();
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        out.append(v.toObject());
    }
    return out;
}

// The last two items embed other rows: the message's files and, under the name `replies`, the
// messages whose parent_id points at this one, reduced to a count such as [{"count":3}].
// countLiveReplies filters by that name, so the two must change together. `all` compares its
// columns with this text to know that it is reading messages.
const QString kMessageSelect = QStringLiteral(
    "id, org_id, conversation_id, sender_id, kind, body, code, code_language, parent_id, reply_to_id, file_id, "
    "call_session_id, edited_at, deleted_at, deleted_by, created_at, updated_at, mention_ids, reply_count, "
    "last_reply_at, reply_user_ids, broadcast_of_id, broadcast_root_id, work_refs, forwarded_from_id, "
    "forwarded_work_item_id, via_agent, link_previews, event, gif, app_id, agent_session_id, agent_session_label, "
    "card, card_state, message_files(file_id, alt_text, position), replies:messages!parent_id(count)");

namespace {
// The service counts a root's replies itself, deleted ones aside: its count, not the row's
// counter, says whether the root has a thread.
void countLiveReplies(PostgrestQuery &query) { query.is(QStringLiteral("replies.deleted_at"), QStringLiteral("null")); }
}  // namespace

// Selects what comes before the cursor in the order of time, then id. With messages a, b and c at
// the same instant and the cursor on b, the second half still finds a, and the first half finds
// everything older. A filter on time alone would lose a. The time is written to the microsecond,
// since a rounded one would not match in the equality.
QString messageBeforeFilter(const MessagePageCursor &cursor) {
    const QString at = postgrestQuote(local_db::formatTimestampMicros(cursor.createdAtMicros));
    const QString id = postgrestQuote(cursor.id);
    return QStringLiteral("(created_at.lt.%1,and(created_at.eq.%1,id.lt.%2))").arg(at, id);
}

// Only the exact text "delete" deletes; a missing, unknown or differently cased value reads as an
// upsert.
SyncOp parseSyncOp(const QJsonValue &value) {
    return value.isString() && value.toString() == QLatin1String("delete") ? SyncOp::delete_ : SyncOp::upsert;
}

QString toString(SyncOp op) { return op == SyncOp::delete_ ? QStringLiteral("delete") : QStringLiteral("upsert"); }

QString toString(const SyncChange &change) {
    return QStringLiteral("SyncChange(%1, %2, %3)").arg(change.t, change.id, toString(change.op));
}

SyncCounts SyncCounts::fromJson(const QJsonObject &json) {
    SyncCounts c;
    c.unreadCount = countOr0(json.value(QLatin1String("unread_count")));
    c.mentionCount = countOr0(json.value(QLatin1String("mention_count")));
    // The two thread counts stay empty when they were not sent, so a caller can tell that from
    // zero, which the two counts above cannot show.
    c.threadMentionCount = countOrNone(json, QStringLiteral("thread_mention_count"));
    c.threadUnreadCount = countOrNone(json, QStringLiteral("thread_unread_count"));
    return c;
}

SyncThreadCounts SyncThreadCounts::fromJson(const QJsonObject &json) {
    return {countOr0(json.value(QLatin1String("unread_count"))), countOr0(json.value(QLatin1String("mention_count")))};
}

QString toString(const SyncThreadCounts &counts) {
    return QStringLiteral("SyncThreadCounts(%1, %2)").arg(counts.unreadCount).arg(counts.mentionCount);
}

SyncMembership SyncMembership::fromJson(const QJsonObject &json) {
    SyncMembership m;
    m.role = requiredText(json.value(QLatin1String("role")), "role");
    const QJsonValue conversations = json.value(QLatin1String("conversations"));
    // An absent or null list leaves conversationsKnown unset, while [] sets it with no ids.
    // Readers need the flag to tell "not told" from "member of none". A value of any other type
    // throws in idList.
    if (!conversations.isNull() && !conversations.isUndefined()) {
        m.conversations = idList(conversations, "conversation id");
        m.conversationsKnown = true;
    }
    const QJsonValue days = json.value(QLatin1String("offline_max_days"));
    if (days.isDouble()) {
        m.offlineMaxDays = truncated(days.toDouble());
    }
    // The remaining parts are optional: a value of the wrong type counts as absent. Once a list or
    // object is there, though, a malformed entry inside it throws.
    const QJsonValue directory = json.value(QLatin1String("directory"));
    if (directory.isArray()) {
        m.directory = idList(directory, "conversation id");
    }
    const QJsonValue counts = json.value(QLatin1String("counts"));
    if (counts.isObject()) {
        m.counts = entriesByKey<SyncCounts>(counts.toObject(), "counts entry");
    }
    const QJsonValue initiatives = json.value(QLatin1String("initiatives"));
    if (initiatives.isArray()) {
        m.initiatives = idList(initiatives, "initiative id");
    }
    const QJsonValue threads = json.value(QLatin1String("threads"));
    if (threads.isObject()) {
        m.threads = entriesByKey<SyncThreadCounts>(threads.toObject(), "threads entry");
    }
    const QJsonValue delta = json.value(QLatin1String("delta"));
    // Only a literal true counts as a delta; a number or a text does not.
    m.delta = delta.isBool() && delta.toBool();
    return m;
}

SyncPullPage SyncPullPage::fromJson(const QJsonObject &json) {
    SyncPullPage p;
    // The cursor is the one field of the page itself that must be there. The flags below fall back
    // to false, and the optional texts stay empty when they are not texts.
    p.cursor = requiredText(json.value(QLatin1String("cursor")), "cursor");
    p.upto = optionalText(json.value(QLatin1String("upto")));
    p.after = optionalText(json.value(QLatin1String("after")));
    p.more = json.value(QLatin1String("more")).toBool(false);
    p.reset = json.value(QLatin1String("reset")).toBool(false);
    const QJsonValue membership = json.value(QLatin1String("membership"));
    if (membership.isObject()) {
        p.membership = SyncMembership::fromJson(membership.toObject());
    }
    const QJsonValue changes = json.value(QLatin1String("changes"));
    // Absent and null both mean no changes, but any other value that is not a list is refused, as
    // is a single bad entry. Dropping it quietly would lose a change while the cursor moved on.
    if (!changes.isNull() && !changes.isUndefined()) {
        if (!changes.isArray()) {
            throw SyncTypeError(QStringLiteral("changes is not a list"));
        }
        const QJsonArray list = changes.toArray();
        p.changes.reserve(list.size());
        for (const QJsonValue &v : list) {
            const QJsonObject c = requiredObject(v, "change");
            p.changes.append({requiredText(c.value(QLatin1String("t")), "change table"),
                              requiredText(c.value(QLatin1String("id")), "change id"),
                              parseSyncOp(c.value(QLatin1String("op")))});
        }
    }
    const QJsonValue rows = json.value(QLatin1String("rows"));
    if (!rows.isNull() && !rows.isUndefined()) {
        const QJsonObject byTable = requiredObject(rows, "rows");
        p.rows.reserve(byTable.size());
        // QJsonObject walks its keys in sorted order, not in the order of the text, so `files`
        // comes before `messages` here whatever the service wrote. parseSyncPullText restores the
        // order afterwards.
        for (auto it = byTable.begin(); it != byTable.end(); ++it) {
            if (!it.value().isArray()) {
                throw SyncTypeError(QStringLiteral("rows of a table is not a list"));
            }
            QList<ServerRow> list;
            const QJsonArray array = it.value().toArray();
            list.reserve(array.size());
            for (const QJsonValue &r : array) {
                list.append(requiredObject(r, "row"));
            }
            p.rows.emplace_back(it.key(), std::move(list));
        }
    }
    return p;
}

// Accepts the page as an object or as a JSON text that holds one, unwrapped once. What is not a
// page fails with SyncFormatError carrying the answer's text, while a wrong field inside a page
// fails with SyncTypeError from fromJson.
SyncPullPage parseSyncPullAnswer(const QJsonValue &answer) {
    QJsonValue value = answer;
    if (value.isString()) {
        const QJsonValue decoded = parseServerJson(value.toString().toUtf8()).value_or(QJsonValue());
        value = decoded.isObject() || decoded.isArray() ? decoded : QJsonValue();
    }
    if (!value.isObject()) {
        throw SyncFormatError(QStringLiteral("sync_pull: not an object"), answerText(answer));
    }
    const QJsonObject json = value.toObject();
    // Tested ahead of fromJson, which would also refuse a missing cursor but without the answer's
    // text.
    if (!json.value(QLatin1String("cursor")).isString()) {
        throw SyncFormatError(QStringLiteral("sync_pull: no cursor"), answerText(answer));
    }
    return SyncPullPage::fromJson(json);
}

namespace {

// The tables of the answer's "rows" in the order the text names them; empty when the text
// is not a page (parseSyncPullAnswer reports that). A scan rather than a second parse: it only
// follows strings and nesting, and a page can be hundreds of kilobytes.
QStringList rowTablesInOrder(const QByteArray &text) {
    QByteArray body = text.trimmed();
    // A page wrapped in a JSON text has its quotes escaped, so it is unwrapped before the scan.
    if (body.startsWith('"')) {
        const QJsonValue page = decodeRpcAnswer(body);
        if (!page.isString()) {
            return {};
        }
        body = page.toString().toUtf8();
    }
    QStringList tables;
    std::vector<char> open;  // '{' and '[' around the position
    QByteArray topKey;       // the latest key of the top object, quoted as written
    bool inRows = false;
    bool expectKey = false;
    const char *p = body.constData();
    const qsizetype n = body.size();
    // For {"cursor":"5","rows":{"messages":[{"id":"m"}],"files":[]}} the key `rows` is met at
    // depth 1 and the brace after it sets inRows. `messages` and `files` are then keys at depth 2
    // and are recorded, while `id` sits at depth 4 and is passed over. The value "5" is skipped
    // because expectKey is off after a key.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '"') {
            const qsizetype start = i;
            // Runs to the closing quote. The character after a backslash is stepped over, so \"
            // does not end the string, and braces or commas inside a string never reach the switch
            // below.
            for (++i; i < n && p[i] != '"'; ++i) {
                if (p[i] == '\\') {
                    ++i;
                }
            }
            if (expectKey) {
                const QByteArray quoted = body.mid(start, i - start + 1);
                if (open.size() == 1) {
                    topKey = quoted;
                } else if (open.size() == 2 && inRows) {
                    // The name is decoded from its quoted form so that it equals the key
                    // QJsonObject gives for the same table.
                    tables.append(decodeRpcAnswer(quoted).toString());
                }
                expectKey = false;
            }
            continue;
        }
        switch (c) {
            case '{':
                open.push_back(c);
                // Only an object directly under the top object's `rows` key qualifies; the depth
                // test keeps out a nested `rows` key inside some row.
                inRows = inRows || (open.size() == 2 && open.front() == '{' && topKey == "\"rows\"");
                expectKey = true;
                break;
            case '[':
                open.push_back(c);
                expectKey = false;
                break;
            case '}':
            case ']':
                // Closing a bracket at depth 2 ends the value of a top key, so keys of later
                // members are not taken for tables.
                if (open.size() == 2) {
                    inRows = false;
                }
                if (!open.empty()) {
                    open.pop_back();
                }
                expectKey = false;
                break;
            case ',':
                // A comma is followed by a key only inside an object; in a list the next string is
                // a value.
                expectKey = !open.empty() && open.back() == '{';
                break;
            default:
                break;
        }
    }
    return tables;
}

}  // namespace

// Parses the page, then puts its tables back in the order the service wrote them, which the parsed
// object no longer has. A table missing from `order` has index -1 and sorts first; among such
// tables the sort is stable and keeps the parsed order.
SyncPullPage parseSyncPullText(const QByteArray &text) {
    SyncPullPage page = parseSyncPullAnswer(decodeRpcAnswer(text));
    const QStringList order = rowTablesInOrder(text);
    std::stable_sort(page.rows.begin(), page.rows.end(), [&order](const auto &a, const auto &b) {
        return order.indexOf(a.first) < order.indexOf(b.first);
    });
    return page;
}

// Doubles as the list of tables that may be fetched by id: an empty result makes `rows` throw.
std::optional<QString> columnsFetchedById(const QString &table) {
    static const QHash<QString, QString> columns{
        {QStringLiteral("orgs"),
         QStringLiteral("id, name, avatar_key, offline_max_days, theme_color, link_previews_enabled, gifs_enabled, "
                        "gif_content_filter, embeds_enabled, created_at, updated_at, emoji_policy")},
        {QStringLiteral("conversations"),
         QStringLiteral("id, org_id, kind, name, description, visibility, is_org_wide, is_archived, avatar_key, "
                        "created_by, last_message_at, created_at, updated_at, pin_policy, agent_app_id")},
        {QStringLiteral("conversation_members"),
         QStringLiteral("id, conversation_id, org_id, user_id, added_by, joined_at, role")},
        {QStringLiteral("messages"), kMessageSelect},
        {QStringLiteral("reactions"), kReactionColumns},
        {QStringLiteral("card_responses"), kCardResponseColumns},
        {QStringLiteral("files"), kFileColumns},
        {QStringLiteral("pages"),
         QStringLiteral("id, org_id, conversation_id, parent_id, title, position, version, is_home, created_by, "
                        "updated_by, updated_via_agent, created_at, updated_at, body")},
        {QStringLiteral("schedules"),
         QStringLiteral("id, org_id, user_id, weekdays, start_time, end_time, time_zone, effective_from, "
                        "effective_until, note, created_at, updated_at")},
        {QStringLiteral("holidays"),
         QStringLiteral("id, org_id, user_id, name, starts_on, ends_on, created_by, created_at, updated_at")},
        {QStringLiteral("apps"),
         QStringLiteral("id, org_id, name, description, avatar_key, created_by, created_at, updated_at, disabled_at, "
                        "deleted_at, platform_kind, kind, mode, owner_user_id, directed_by")},
        {QStringLiteral("initiative_summaries"),
         QStringLiteral(
             "id, org_id, number, name, status, owner_id, start_date, target_date, archived_at, updated_at")},
    };
    const auto it = columns.constFind(table);
    return it == columns.cend() ? std::nullopt : std::optional<QString>(*it);
}

// Replaces the storage key by a yes or no: null becomes has_thumbnail false, a text becomes true.
// A row without thumbnail_key is returned as it is, so adapting a row twice does not turn an
// earlier true into false.
ServerRow adaptFileRow(const ServerRow &row) {
    if (!row.contains(QLatin1String("thumbnail_key"))) {
        return row;
    }
    ServerRow copy = row;
    const QJsonValue key = copy.take(QStringLiteral("thumbnail_key"));
    copy.insert(QStringLiteral("has_thumbnail"), !key.isNull() && !key.isUndefined());
    return copy;
}

QCoro::Task<SyncPullPage> SupabaseSyncApi::pull(QString orgId, std::optional<QString> cursor,
                                                std::optional<QString> upto, std::optional<QString> after, bool delta) {
    // Absent values are sent as explicit nulls, so the call has the same parameter names each
    // time.
    auto text = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
    QJsonObject params{{QStringLiteral("p_org_id"), orgId},     {QStringLiteral("p_cursor"), text(cursor)},
                       {QStringLiteral("p_upto"), text(upto)},  {QStringLiteral("p_after"), text(after)},
                       {QStringLiteral("p_limit"), kPullLimit}, {QStringLiteral("p_schema"), 1}};
    // Both are copied before the first wait because this object may be gone when the answer
    // arrives; the code after it must not reach for members without asking `alive`.
    const std::shared_ptr<bool> alive = _alive;
    SupabaseClient *const client = _client;
    if (delta && _deltaSupported) {
        QJsonObject withDelta = params;
        withDelta.insert(QStringLiteral("p_delta"), true);
        bool unsupported = false;
        try {
            auto call = _client->rpcText(QStringLiteral("sync_pull"), withDelta);
            const QByteArray answer = co_await std::move(call);
            co_return parseSyncPullText(answer);
        } catch (const PostgrestException &e) {
            // PGRST202 is PostgREST's code for no function matching the given name and parameters,
            // here a sync_pull without p_delta. Any other error goes to the caller.
            if (e.code != std::optional<QString>(QStringLiteral("PGRST202"))) {
                throw;
            }
            // A coroutine may not await inside a catch block, so the handler only sets a flag and
            // the plain call is made further down.
            unsupported = true;
        }
        // Later pulls through this object then skip the attempt that is bound to fail.
        if (unsupported && *alive) {
            _deltaSupported = false;
        }
    }
    auto call = client->rpcText(QStringLiteral("sync_pull"), params);
    const QByteArray answer = co_await std::move(call);
    co_return parseSyncPullText(answer);
}

// Fetches rows of one table by id. Ids the service returns nothing for are simply missing from the
// result, so the caller has to compare if it needs to know which.
QCoro::Task<QList<ServerRow>> SupabaseSyncApi::rows(QString table, QStringList ids) {
    const std::optional<QString> columns = columnsFetchedById(table);
    if (!columns) {
        throw SyncArgumentError(QStringLiteral("table"), QStringLiteral("not fetched by id"), table);
    }
    auto fetch = byIds(table, *columns, QStringLiteral("id"), distinct(ids));
    QList<ServerRow> rows = co_await std::move(fetch);
    if (table == QLatin1String("files")) {
        for (ServerRow &row : rows) {
            row = adaptFileRow(row);
        }
    }
    co_return rows;
}

// Splits the ids into groups of at most kIdBatch and joins the results in batch order. If kIdBatch
// were 100, 250 ids would make batches of 100, 100 and 50. Without ids it answers at once and
// sends nothing, which historyWithExtras relies on. Repeated ids should be removed by the caller.
QCoro::Task<QList<ServerRow>> SupabaseSyncApi::byIds(QString table, QString columns, QString key, QStringList ids) {
    if (ids.isEmpty()) {
        co_return QList<ServerRow>{};
    }
    std::vector<QCoro::Task<QList<ServerRow>>> batches;
    for (qsizetype at = 0; at < ids.size(); at += kIdBatch) {
        const QStringList batch = ids.mid(at, kIdBatch);
        // The filter owns copies of the key and the batch, since it runs again for each page,
        // after this loop has ended.
        QueryFilter filter = [key, batch](PostgrestQuery &q) { q.in(key, batch); };
        batches.push_back(all(table, columns, std::move(filter)));
    }
    auto waiting = awaitAll(std::move(batches));
    const std::vector<QList<ServerRow>> results = co_await std::move(waiting);
    QList<ServerRow> out;
    for (const QList<ServerRow> &part : results) {
        out.append(part);
    }
    co_return out;
}

// Reads all rows the filter admits. With pages of 2 and keys a, b, c, the first page gives a and
// b, the next asks for keys above b, gets c alone and stops. `orderBy` has to be among the columns
// and unique, because rows sharing the last key of a page would be skipped.
QCoro::Task<QList<ServerRow>> SupabaseSyncApi::all(QString table, QString columns, QueryFilter filter, QString orderBy,
                                                   int rows) {
    // Paged by key, not by offset: a row deleted between two pages would shift every later
    // row one place back, one would be skipped, and the caller would then delete it locally.
    QList<ServerRow> out;
    std::optional<QString> last;
    for (;;) {
        PostgrestQuery query = _client->from(table);
        query.select(columns);
        // Without this the embedded count would include deleted replies. It narrows the embedded
        // rows only, so messages without replies are still returned.
        if (columns == kMessageSelect) {
            countLiveReplies(query);
        }
        if (filter) {
            filter(query);
        }
        if (last) {
            query.gt(orderBy, *last);
        }
        query.order(orderBy).limit(rows);
        auto read = query.execute();
        const QJsonValue answer = co_await std::move(read);
        const QList<ServerRow> page = serverRowsOf(answer);
        out.append(page);
        // A short page is taken as the last, so `rows` must not exceed what the service gives in
        // one answer. When the total is an exact multiple, one more request returns an empty page
        // and ends the loop.
        if (page.size() < rows) {
            break;
        }
        const QJsonValue key = page.last().value(orderBy);
        if (key.isString()) {
            last = key.toString();
        } else if (key.isDouble()) {
            // Written through qint64 because QString::number would turn a large double into
            // exponent form with six digits.
            last = QString::number(qint64(key.toDouble()));
        } else {
            // Without a key the next request would repeat this page for ever, so the read fails
            // instead.
            throw StateError(QStringLiteral("sync: ") + table + QStringLiteral(" rows lack their paging key ") + orderBy);
        }
    }
    co_return out;
}

// One page of messages under the caller's filter, without the extras. Without a cursor it starts
// at the first page in the order below.
QCoro::Task<QList<ServerRow>> SupabaseSyncApi::messagePage(QueryFilter filter,
                                                           std::optional<MessagePageCursor> cursor) {
    PostgrestQuery query = _client->from(QStringLiteral("messages"));
    query.select(kMessageSelect);
    countLiveReplies(query);
    if (filter) {
        filter(query);
    }
    if (cursor) {
        query.orFilter(messageBeforeFilter(*cursor));
    }
    // The order uses the same two columns as messageBeforeFilter. If one changed without the
    // other, pages would overlap or leave gaps.
    query.order(QStringLiteral("created_at"), false, true).order(QStringLiteral("id"), false, true);
    query.limit(kMessagePageSize);
    auto read = query.execute();
    const QJsonValue answer = co_await std::move(read);
    co_return serverRowsOf(answer);
}

// Completes a list of messages with the rows that belong to them. The four reads do not depend on
// each other and are awaited together; a list of ids that is empty costs no request.
QCoro::Task<HistoryRows> SupabaseSyncApi::historyWithExtras(QList<ServerRow> messages, bool withCardResponses) {
    QStringList ids;
    QStringList fileIds;
    QStringList cardIds;
    for (const ServerRow &row : messages) {
        const QString id = row.value(QLatin1String("id")).toString();
        ids.append(id);
        fileIds.append(MessagePhoto::fileIdsOfRow(row));
        const QJsonValue card = row.value(QLatin1String("card"));
        // Only messages that carry a card can have responses, so the others are not asked about.
        if (withCardResponses && !card.isNull() && !card.isUndefined()) {
            cardIds.append(id);
        }
    }
    std::vector<QCoro::Task<QList<ServerRow>>> extras;
    extras.push_back(byIds(QStringLiteral("reactions"), kReactionColumns, QStringLiteral("message_id"), ids));
    extras.push_back(byIds(QStringLiteral("app_reactions"), kAppReactionColumns, QStringLiteral("message_id"), ids));
    // One file can belong to several messages, hence distinct here.
    extras.push_back(byIds(QStringLiteral("files"), kFileColumns, QStringLiteral("id"), distinct(fileIds)));
    extras.push_back(
        byIds(QStringLiteral("card_responses"), kCardResponseColumns, QStringLiteral("message_id"), cardIds));
    auto waiting = awaitAll(std::move(extras));
    std::vector<QList<ServerRow>> results = co_await std::move(waiting);
    // Results come back in the order the reads were added: 0 reactions, 1 app reactions, 2 files,
    // 3 card responses. A new read belongs at the end, or these indices must move with it.
    for (ServerRow &row : results[2]) {
        row = adaptFileRow(row);
    }
    HistoryRows answer;
    answer.insert(QStringLiteral("messages"), messages);
    answer.insert(QStringLiteral("reactions"), results[0]);
    answer.insert(QStringLiteral("app_reactions"), results[1]);
    answer.insert(QStringLiteral("files"), results[2]);
    // Unlike the other tables, which are present even when empty, card_responses appears only when
    // there are rows. Its absence therefore does not tell whether responses were asked for.
    if (!results[3].isEmpty()) {
        answer.insert(QStringLiteral("card_responses"), results[3]);
    }
    co_return answer;
}

QCoro::Task<HistoryRows> SupabaseSyncApi::threadPage(QString rootId, std::optional<MessagePageCursor> cursor) {
    QueryFilter filter = [rootId](PostgrestQuery &q) { q.eq(QStringLiteral("parent_id"), rootId); };
    auto page = messagePage(std::move(filter), cursor);
    QList<ServerRow> messages = co_await std::move(page);
    // Passes false, so the answer for a thread never holds card responses, even if a reply carries
    // a card.
    auto extras = historyWithExtras(std::move(messages), false);
    co_return co_await std::move(extras);
}

// Reads the messages around a given one through a stored procedure, with card responses among the
// extras. Without `kinds` the parameter is left out entirely, while an empty list is sent as [].
QCoro::Task<HistoryRows> SupabaseSyncApi::messagesAround(QString messageId, int after, int before,
                                                         std::optional<QStringList> kinds) {
    QJsonObject params{{QStringLiteral("p_message_id"), messageId},
                       {QStringLiteral("p_before"), before},
                       {QStringLiteral("p_after"), after}};
    if (kinds) {
        params.insert(QStringLiteral("p_kinds"), QJsonArray::fromStringList(*kinds));
    }
    HttpRequest req;
    req.method = "POST";
    // This query is never executed. It only supplies the query text, so the procedure's rows come
    // with the same columns and the same count of live replies as those of messagePage.
    PostgrestQuery shape(_client, QStringLiteral("rpc"));
    shape.select(kMessageSelect);
    countLiveReplies(shape);
    req.url = _client->restUrl(QStringLiteral("rpc"), shape.queryText());
    // The procedure's name is appended to the path that was built for `rpc`; the query text in the
    // URL stays as it is.
    req.url.setPath(req.url.path() + QStringLiteral("/messages_around"));
    req.headers = _client->serviceHeaders();
    req.setHeader("Content-Type", "application/json");
    req.setHeader("Accept", "application/json");
    req.body = QJsonDocument(params).toJson(QJsonDocument::Compact);
    auto send = _client->sendHttp(std::move(req));
    const HttpResponse response = co_await std::move(send);
    if (!response.ok()) {
        throwPostgrestError(response);
    }
    // A successful answer whose body cannot be parsed becomes null, then an empty list, and so
    // ends as a history without messages and not as an error.
    QJsonValue answer = parseServerJson(response.body).value_or(QJsonValue());
    cutAnswerTexts(answer, AnswerOf::procedure, QStringLiteral("messages_around"));
    QList<ServerRow> messages = serverRowsOf(answer.toArray());
    auto extras = historyWithExtras(std::move(messages), true);
    co_return co_await std::move(extras);
}

// Empty means there is no membership row for this user in the organisation.
QCoro::Task<std::optional<QString>> SupabaseSyncApi::ownMembershipStatus(QString orgId, QString userId) {
    PostgrestQuery query = _client->from(QStringLiteral("org_members"));
    query.select(QStringLiteral("status")).eq(QStringLiteral("org_id"), orgId).eq(QStringLiteral("user_id"), userId);
    query.limit(1);
    auto read = query.execute();
    const QJsonValue answer = co_await std::move(read);
    const QJsonArray rows = answer.toArray();
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    const QJsonValue status = rows.first().toObject().value(QLatin1String("status"));
    // A row whose status is missing or not a text still proves a membership and counts as active.
    co_return status.isString() ? status.toString() : QStringLiteral("active");
}

// A refused delta pull is remembered in the object made here, so that knowledge lasts as long as
// the object does.
const Provider<std::shared_ptr<SyncApi>> syncApiProvider(
    QStringLiteral("syncApiProvider"),
    [](Ref &ref) -> std::shared_ptr<SyncApi> {
        return std::make_shared<SupabaseSyncApi>(ref.watch(supabaseClientProvider));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
