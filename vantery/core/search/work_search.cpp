/*
 * Turns typed text into a list of work item hits, with at most two SQL statements run through the
 * select function. items() first reads the text as a key such as "ENG-12" and looks up that one
 * item, then matches the parsed terms against the full-text index. Rows of both go through hitOf,
 * so both statements must select kColumns under the names it reads. The order matters: an item
 * found both ways stays the key match, because the first hit with an id is the one kept.
 */
#include "vantery/core/search/work_search.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::search {

namespace {

// A long text is cut to its first 100 code points before it is trimmed.
QString trimmedHead(const QString &text) {
    QString head = text;
    // 100 code points take at most 200 UTF-16 units, so a text of 200 units or fewer passes uncut,
    // even when it holds more than 100 code points.
    if (head.size() > 200) {
        qsizetype i = 0;
        for (int count = 0; i < head.size() && count < 100; ++count) {
            // A surrogate pair counts as one and is stepped over whole, so the cut never splits
            // it.
            i += head.at(i).isHighSurrogate() && i + 1 < head.size() && head.at(i + 1).isLowSurrogate() ? 2 : 1;
        }
        head = head.left(i);
    }
    return head.trimmed();
}

const QString kColumns = QStringLiteral(
    "w.id, w.project_id, w.number, w.title, w.description, w.status_category, w.updated_at, w.local_state, "
    "p.\"key\" AS project_key");

std::optional<QString> textOrNone(const QVariant &v) {
    if (v.isNull() || !v.isValid()) {
        return std::nullopt;
    }
    return v.toString();
}

LocalWorkHit hitOf(const SearchQuery &query, const QVariantMap &row, double score, LocalWorkMatch match) {
    LocalWorkHit h;
    h.id = row.value(QStringLiteral("id")).toString();
    h.projectId = row.value(QStringLiteral("project_id")).toString();
    const QVariant number = row.value(QStringLiteral("number"));
    // A null number leaves the field empty, so it cannot be mistaken for 0.
    if (!number.isNull() && number.isValid()) {
        h.number = number.toLongLong();
    }
    h.title = row.value(QStringLiteral("title")).toString();
    h.titleHighlight = query.highlight(h.title);
    const QString description = row.value(QStringLiteral("description")).toString();
    if (!description.isEmpty()) {
        const QString excerpt = query.snippet(markdownSearchText(description));
        h.snippet = excerpt.contains(kMatchStart) ? excerpt : QString();
    }
    h.score = score;
    const QVariant updated = row.value(QStringLiteral("updated_at"));
    if (!updated.isNull() && updated.isValid()) {
        h.updatedAt = updated.toLongLong();
    }
    // Only the exact state "synced" is not pending; a null state reads as an empty string and so
    // counts as pending.
    h.pending = row.value(QStringLiteral("local_state")).toString() != QLatin1String("synced");
    const std::optional<QString> key = textOrNone(row.value(QStringLiteral("project_key")));
    h.projectKey = key && !key->isEmpty() ? key : std::nullopt;
    h.statusCategory = textOrNone(row.value(QStringLiteral("status_category")));
    h.match = match;
    return h;
}

}  // namespace

std::optional<std::pair<QString, qint64>> parseWorkKeyQuery(const QString &text) {
    // At most nine digits keep the number at 999999999 or below, so toLongLong() cannot overflow.
    // "#eng-12" gives ("ENG", 12); "ENG-012" and "E-12" do not match.
    static const QRegularExpression pattern(QStringLiteral("^#?([A-Za-z][A-Za-z0-9]{1,5})-([1-9][0-9]{0,8})\\z"));
    const auto m = pattern.match(trimmedHead(text));
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return std::pair<QString, qint64>(m.captured(1).toUpper(), m.captured(2).toLongLong());
}

// Reads a number alone, such as "#12". items() does not call this, so there a bare number is left
// to the text search.
std::optional<qint64> parseWorkNumberQuery(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^#?([1-9][0-9]{0,8})\\z"));
    const auto m = pattern.match(trimmedHead(text));
    return m.hasMatch() ? std::optional<qint64>(m.captured(1).toLongLong()) : std::nullopt;
}

// await-safe: its one caller, deviceWorkHits, awaits it at once and holds this search (a shared pointer)
QCoro::Task<QList<LocalWorkHit>> SqlLocalWorkSearch::items(QString text) const {
    const SearchQuery query = SearchQuery::parse(text);
    QList<LocalWorkHit> hits;
    QSet<QString> taken;
    // With a key hit and 30 other text rows there would be 31 hits, so the cap drops the last text
    // row.
    const auto add = [&](LocalWorkHit hit) {
        if (hits.size() < kLimit && !taken.contains(hit.id)) {
            taken.insert(hit.id);
            hits.push_back(std::move(hit));
        }
    };
    if (const auto key = parseWorkKeyQuery(text)) {
        // The key may be the project's own or one listed for it in project_keys, hence the same
        // argument for ?1 and ?2. If it leads to several projects, the item with the lowest id
        // wins.
        const QString sql = QStringLiteral("SELECT ") + kColumns +
                            QStringLiteral(
                                " FROM work_items w LEFT JOIN projects p ON p.id = w.project_id WHERE w.deleted_at IS "
                                "NULL AND w.number = ?3 AND w.project_id IN (SELECT id FROM projects WHERE \"key\" = ?1 "
                                "UNION SELECT project_id FROM project_keys WHERE \"key\" = ?2 AND kind = 'project' AND "
                                "project_id IS NOT NULL) ORDER BY w.id LIMIT 1");
        const QVariantList args{key->first, key->first, key->second};
        auto selecting = select_(sql, args);
        const QList<QVariantMap> rows = co_await std::move(selecting);
        for (const QVariantMap &row : rows) {
            add(hitOf(query, row, 1000.0, LocalWorkMatch::key));
        }
    }
    if (!query.isEmpty() && hits.size() < kLimit) {
        // The inner LIMIT finds the score of the last place, and every row at least as good is
        // joined, ties included. With scores -5, -3, -3 and a limit of 2, the cut-off is -3, all
        // three pass, and updated_at then id decide which -3 is returned.
        const QString sql =
            QStringLiteral(
                "WITH hits AS MATERIALIZED (SELECT work_items_fts.rowid AS sid, bm25(work_items_fts, 2.5, 2.5, 1.0) AS "
                "score FROM work_items_fts WHERE work_items_fts MATCH ? ) SELECT ") +
            kColumns +
            QStringLiteral(
                ", h.score FROM hits h JOIN work_items_search s ON s.id = h.sid JOIN work_items w ON w.id = s.item_id "
                "LEFT JOIN projects p ON p.id = w.project_id WHERE h.score <= (SELECT max(score) FROM (SELECT score FROM "
                "hits ORDER BY score LIMIT ?)) AND w.deleted_at IS NULL ORDER BY h.score, w.updated_at DESC, w.id "
                "LIMIT ?");
        const QVariantList args{query.ftsMatch(), kLimit, kLimit};
        auto selecting = select_(sql, args);
        const QList<QVariantMap> rows = co_await std::move(selecting);
        for (const QVariantMap &row : rows) {
            // bm25() gives better matches lower values, so the sign is turned: -7.5 becomes 7.5.
            add(hitOf(query, row, -row.value(QStringLiteral("score")).toDouble(), LocalWorkMatch::text));
        }
    }
    co_return hits;
}

}  // namespace vantery::search
