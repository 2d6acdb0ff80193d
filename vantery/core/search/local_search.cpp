/*
 * Parses the typed text into a SearchQuery, runs one SQL statement through the select function
 * given at construction, and turns the rows into hits. The same query object first supplies the
 * index's match expression and later marks the matching words in the rows, so both follow the same
 * terms. Once the rows are awaited, only locals are used, not the members.
 */
#include "vantery/core/search/local_search.h"

#include <QtCore/QTimeZone>

#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::search {

namespace {

// Keeps SQL null apart from empty text: null, or a column missing from the row, gives nullopt,
// while an empty string stays an empty string.
std::optional<QString> optionalTextOf(const QVariant &v) {
    if (v.isNull() || !v.isValid()) return std::nullopt;
    return v.toString();
}

// Integer division drops the part below a millisecond: 1700000000123456 becomes 1700000000123. A
// null value would read as 0, the start of 1970, so a caller with an optional time has to test for
// null first.
QDateTime fromMicros(const QVariant &v) {
    return QDateTime::fromMSecsSinceEpoch(v.toLongLong() / 1000, QTimeZone::utc());
}

// Any state other than "synced" counts as pending, a null or missing one included.
bool pendingOf(const QVariantMap &row) {
    return row.value(QStringLiteral("local_state")).toString() != QLatin1String("synced");
}

}  // namespace

SqlLocalSearch::SqlLocalSearch(SearchSelect select, PlainText plainText)
    : _select(std::move(select)), _plainText(std::move(plainText)) {}

// The text and the id are taken by value because the coroutine can outlive the caller's arguments
// while it waits.
QCoro::Task<QList<LocalHit>> SqlLocalSearch::messages(QString text, std::optional<QString> conversationId) const {
    QList<LocalHit> out;
    const SearchQuery query = SearchQuery::parse(text);
    if (query.isEmpty()) co_return out;
    // The hits are read twice below, for the cutoff and for the join, so they are materialized to
    // run the match and its ranking once.
    QString sql = QStringLiteral(
        "WITH hits AS MATERIALIZED (SELECT messages_fts.rowid AS sid, bm25(messages_fts) AS score FROM messages_fts "
        "WHERE messages_fts MATCH ? ");
    if (conversationId) {
        // The unary plus keeps SQLite from using this condition as a rowid lookup on the index, so
        // the match drives the statement and the rowids are checked afterwards.
        sql += QStringLiteral("AND +messages_fts.rowid IN (SELECT id FROM messages_search WHERE conversation_id = ?) ");
    }
    // Lower bm25 scores are better. The cutoff is the worst score among the best 30, and rows
    // equal to it pass too, so ties are settled by the newer message and then the id, not by index
    // order.
    sql += QStringLiteral(
        ") SELECT m.id, m.conversation_id, m.parent_id, m.sender_id, m.app_id, m.body, m.created_at, m.local_state, "
        "h.score FROM hits h JOIN messages_search s ON s.id = h.sid JOIN messages m ON m.id = s.message_id WHERE "
        "h.score <= (SELECT max(score) FROM (SELECT score FROM hits ORDER BY score LIMIT ?)) AND m.kind = 'text' AND "
        "m.deleted_at IS NULL ORDER BY h.score, m.created_at DESC, m.id LIMIT ?");
    // The arguments follow the order of the question marks: match, the conversation if given,
    // cutoff, final limit.
    QVariantList args{query.ftsMatch()};
    if (conversationId) args << *conversationId;
    args << kMessageLimit << kMessageLimit;
    // By value: the search may be let go while the rows come.
    const PlainText plainText = _plainText;
    auto selecting = _select(std::move(sql), std::move(args));
    const QList<QVariantMap> rows = co_await std::move(selecting);
    for (const QVariantMap &row : rows) {
        LocalHit hit;
        hit.id = row.value(QStringLiteral("id")).toString();
        hit.conversationId = row.value(QStringLiteral("conversation_id")).toString();
        hit.parentId = optionalTextOf(row.value(QStringLiteral("parent_id")));
        hit.senderId = optionalTextOf(row.value(QStringLiteral("sender_id")));
        hit.appId = optionalTextOf(row.value(QStringLiteral("app_id")));
        const QString body = row.value(QStringLiteral("body")).toString();
        // Without a plain-text function the body is used as it is. Bodies of up to 300 code points
        // are shown whole.
        hit.snippet = query.snippet(plainText ? plainText(body) : body, kWholeBodyUpTo);
        hit.createdAt = fromMicros(row.value(QStringLiteral("created_at")));
        hit.pending = pendingOf(row);
        out.append(hit);
    }
    co_return out;
}

QCoro::Task<QList<LocalHit>> SqlLocalSearch::pages(QString text) const {
    QList<LocalHit> out;
    const SearchQuery query = SearchQuery::parse(text);
    if (query.isEmpty()) co_return out;
    // The same tie-keeping cutoff as for messages, here with the best 20.
    QString sql = QStringLiteral(
        "WITH hits AS MATERIALIZED (SELECT pages_fts.rowid AS sid, bm25(pages_fts, 2.5, 1.0) AS score FROM pages_fts "
        "WHERE pages_fts MATCH ?) SELECT p.id, p.conversation_id, p.parent_id, p.title, p.body, p.updated_at, "
        "p.local_state, h.score FROM hits h JOIN pages_search s ON s.id = h.sid JOIN pages p ON p.id = s.page_id "
        "WHERE h.score <= (SELECT max(score) FROM (SELECT score FROM hits ORDER BY score LIMIT ?)) ORDER BY h.score, "
        "p.updated_at DESC, p.id LIMIT ?");
    QVariantList args{query.ftsMatch(), kPageLimit, kPageLimit};
    auto selecting = _select(std::move(sql), std::move(args));
    const QList<QVariantMap> rows = co_await std::move(selecting);
    for (const QVariantMap &row : rows) {
        LocalHit hit;
        hit.id = row.value(QStringLiteral("id")).toString();
        hit.conversationId = row.value(QStringLiteral("conversation_id")).toString();
        hit.parentId = optionalTextOf(row.value(QStringLiteral("parent_id")));
        hit.title = query.highlight(row.value(QStringLiteral("title")).toString());
        // No whole-text limit is passed, so even a short body goes through the excerpt path.
        hit.snippet = query.snippet(markdownSearchText(row.value(QStringLiteral("body")).toString()));
        const QVariant updated = row.value(QStringLiteral("updated_at"));
        if (!updated.isNull() && updated.isValid()) hit.updatedAt = fromMicros(updated);
        hit.pending = pendingOf(row);
        out.append(hit);
    }
    co_return out;
}

}  // namespace vantery::search
