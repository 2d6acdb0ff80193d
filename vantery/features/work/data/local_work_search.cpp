/*
 * Searches items and initiatives on the device and merges both into one ranked list of hits. Items
 * come from the shared search component, while initiatives are read from their table and scored
 * here in memory. The merge puts exact key matches first, then item text matches, then initiative
 * text matches, and removes duplicates last so the better placed copy survives. A failure in one
 * source is swallowed, so the other can still answer.
 */
#include "vantery/features/work/data/local_work_search.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <algorithm>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/search/folding.h"
#include "vantery/core/search/search_query.h"

namespace vantery::work {

namespace {

// A blob is read as UTF-8 text, and SQL NULL becomes an invalid QVariant, which is why readers
// below test isNull before converting.
QVariant variantOf(const local_db::SqlValue &value) {
    if (const auto *n = std::get_if<qint64>(&value)) {
        return QVariant(*n);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        return QVariant(*d);
    }
    if (const auto *t = std::get_if<QString>(&value)) {
        return QVariant(*t);
    }
    if (const auto *b = std::get_if<QByteArray>(&value)) {
        return QVariant(QString::fromUtf8(*b));
    }
    return QVariant();
}

// Turns search arguments into bound values. Whole numbers and doubles keep their type, since
// SQLite compares by type; types without a case are bound as text, or as NULL when they hold
// nothing.
local_db::SqlValue sqlValueOf(const QVariant &value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong();
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QString:
            return value.toString();
        default:
            return value.isNull() ? local_db::SqlValue(nullptr) : local_db::SqlValue(value.toString());
    }
}

// Arguments are taken by value because the coroutine can outlive the caller's temporaries, and the
// shared pointer keeps the database alive until the rows are read.
QCoro::Task<QList<QVariantMap>> selectRows(std::shared_ptr<local_db::OrgDatabase> db, QString sql, QVariantList args) {
    local_db::SqlArgs bound;
    for (const QVariant &a : args) {
        bound.push_back(sqlValueOf(a));
    }
    auto selecting = db->customSelect(std::move(sql), std::move(bound));
    const auto found = co_await std::move(selecting);
    QList<QVariantMap> rows;
    for (const auto &values : found.rows) {
        QVariantMap row;
        // Stops at the shorter of the two lists, so a row with fewer values than columns is not
        // read past its end.
        for (qsizetype i = 0; i < found.columns.size() && i < qsizetype(values.size()); ++i) {
            row.insert(found.columns.at(i), variantOf(values[size_t(i)]));
        }
        rows.push_back(std::move(row));
    }
    co_return rows;
}

// Splits on whatever is neither a letter nor a digit, so punctuation never becomes part of a word:
// "road-map, v2" gives three words. The text is normalised first.
QSet<QString> wordsOf(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = search::normalizeForSearch(text).split(separators, Qt::SkipEmptyParts);
    return QSet<QString>(pieces.begin(), pieces.end());
}

// A term matches the beginning of a word, so results appear while a word is still being typed. A
// match inside a word does not count.
bool anyStartsWith(const QSet<QString> &words, const QString &term) {
    return std::any_of(words.begin(), words.end(), [&](const QString &w) { return w.startsWith(term); });
}

// These are the columns initiativeHit reads by name. One dropped here would not fail there but
// would silently read as an empty value.
const QString kInitiativeColumns = QStringLiteral("id, number, name, description, status, updated_at, local_state");

WorkSearchHit initiativeHit(const QVariantMap &row, const search::SearchQuery &query,
                            const std::optional<QString> &prefix, double score) {
    WorkSearchHit h;
    h.id = row.value(QStringLiteral("id")).toString();
    h.kind = WorkRefKind::initiative;
    h.onDevice = true;
    const QVariant number = row.value(QStringLiteral("number"));
    // A missing number stays unset in the hit and is not turned into 0.
    if (!number.isNull()) {
        h.number = number.toLongLong();
    }
    const QString name = row.value(QStringLiteral("name")).toString();
    h.title = name;
    h.key = prefix.value_or(QString());
    h.titleHighlight = query.highlight(name);
    const QString excerpt =
        query.snippet(search::markdownSearchText(row.value(QStringLiteral("description")).toString()));
    // The excerpt is kept only if it has a highlighted match. Otherwise the hit was found by its
    // name or key, and the description would explain nothing.
    if (excerpt.contains(search::kMatchStart)) {
        h.snippet = excerpt;
    }
    h.statusCategory = initiativeStatusCategory(row.value(QStringLiteral("status")).toString());
    const QVariant updated = row.value(QStringLiteral("updated_at"));
    if (!updated.isNull()) {
        h.updatedAt = updated.toLongLong();
    }
    // Any state other than "synced" counts as pending, a NULL one included.
    h.pending = row.value(QStringLiteral("local_state")).toString() != QLatin1String("synced");
    h.score = score;
    return h;
}

}  // namespace

// The returned function holds its own shared pointer, so it can be called after the caller has let
// go of the database.
search::SearchSelect searchSelectOf(std::shared_ptr<local_db::OrgDatabase> db) {
    return [db](QString sql, QVariantList args) { return selectRows(db, std::move(sql), std::move(args)); };
}

QCoro::Task<std::optional<QString>> LocalInitiativeSearch::prefix() const {
    // Reads the key that hits are shown with. If several are current, the first in key order is
    // taken, so the answer stays the same between calls.
    auto reading = selectRows(db_,
                              QStringLiteral("SELECT \"key\" FROM project_keys WHERE kind = 'initiative' AND "
                                             "is_current = 1 ORDER BY \"key\" LIMIT 1"),
                              {});
    const QList<QVariantMap> rows = co_await std::move(reading);
    if (rows.isEmpty() || rows.front().value(QStringLiteral("key")).toString().isEmpty()) {
        co_return std::nullopt;
    }
    co_return rows.front().value(QStringLiteral("key")).toString();
}

// await-safe: its one caller, deviceWorkHits, awaits it at once and holds this search (a shared pointer)
QCoro::Task<std::optional<WorkSearchHit>> LocalInitiativeSearch::byKey(QString key, qint64 number,
                                                                       search::SearchQuery query) const {
    const QVariantList keyArgs{key};
    // Does not ask for is_current, so a retired initiative key still finds its initiative. A key
    // of another kind ends the search here.
    auto checking = selectRows(
        db_, QStringLiteral("SELECT 1 AS found FROM project_keys WHERE \"key\" = ? AND kind = 'initiative' LIMIT 1"),
        keyArgs);
    const QList<QVariantMap> keys = co_await std::move(checking);
    if (keys.isEmpty()) {
        co_return std::nullopt;
    }
    const QVariantList numberArgs{number};
    // Archived initiatives are not excluded: someone who types the exact key gets the initiative,
    // unlike in the text search below.
    auto reading = selectRows(db_,
                              QStringLiteral("SELECT ") + kInitiativeColumns +
                                  QStringLiteral(" FROM initiatives WHERE number = ? ORDER BY id LIMIT 1"),
                              numberArgs);
    const QList<QVariantMap> rows = co_await std::move(reading);
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    auto prefixing = prefix();
    const std::optional<QString> current = co_await std::move(prefixing);
    // The hit shows the current key, not the typed one. The score of 1000 lies far above the 2.5
    // that a text match can reach at most.
    co_return initiativeHit(rows.front(), query, current, 1000.0);
}

// await-safe: its one caller, deviceWorkHits, awaits it at once and holds this search (a shared pointer)
QCoro::Task<QList<WorkSearchHit>> LocalInitiativeSearch::byText(search::SearchQuery query) const {
    QList<WorkSearchHit> out;
    // Besides saving the reads, this keeps the division by the number of terms further down away
    // from zero.
    if (query.isEmpty()) {
        co_return out;
    }
    auto prefixing = prefix();
    const std::optional<QString> current = co_await std::move(prefixing);
    // Loads all unarchived initiatives and matches them in memory, so the cost grows with the
    // table and not with the number of hits.
    auto reading = selectRows(db_,
                              QStringLiteral("SELECT ") + kInitiativeColumns +
                                  QStringLiteral(" FROM initiatives WHERE archived_at IS NULL"),
                              {});
    const QList<QVariantMap> rows = co_await std::move(reading);
    struct Scored {
        QVariantMap row;
        double score;
    };
    std::vector<Scored> matches;
    for (const QVariantMap &row : rows) {
        QSet<QString> names = wordsOf(row.value(QStringLiteral("name")).toString());
        // The key prefix and the number count as words of the name, so a query made of either of
        // them matches at the higher weight.
        if (current) {
            names.unite(wordsOf(*current));
        }
        const QVariant number = row.value(QStringLiteral("number"));
        if (!number.isNull()) {
            names.insert(QString::number(number.toLongLong()));
        }
        const QSet<QString> described =
            wordsOf(search::markdownSearchText(row.value(QStringLiteral("description")).toString()));
        double sum = 0;
        bool all = true;
        // Every term has to match somewhere, and one failure rules the row out. A term found in
        // both places counts once, as a name match.
        for (const QString &term : query.terms()) {
            if (anyStartsWith(names, term)) {
                sum += 2.5;
            } else if (anyStartsWith(described, term)) {
                sum += 1.0;
            } else {
                all = false;
                break;
            }
        }
        if (all) {
            // The average keeps long and short queries comparable: one term in the name and one in
            // the description give (2.5 + 1.0) / 2 = 1.75.
            matches.push_back(Scored{row, sum / double(query.terms().size())});
        }
    }
    // Equal scores are ordered by latest update, where a missing time reads as 0. The id settles
    // the rest, so the order does not vary between runs.
    std::sort(matches.begin(), matches.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        const qint64 ua = a.row.value(QStringLiteral("updated_at")).toLongLong();
        const qint64 ub = b.row.value(QStringLiteral("updated_at")).toLongLong();
        if (ua != ub) {
            return ua > ub;
        }
        return a.row.value(QStringLiteral("id")).toString() < b.row.value(QStringLiteral("id")).toString();
    });
    for (const Scored &m : matches) {
        // Applied after sorting, so the best 30 remain, and highlights and snippets are built only
        // for those.
        if (out.size() >= 30) {
            break;
        }
        out.push_back(initiativeHit(m.row, query, current, m.score));
    }
    co_return out;
}

WorkSearchHit workSearchHitFromLocal(const search::LocalWorkHit &hit) {
    WorkSearchHit h;
    h.id = hit.id;
    h.kind = WorkRefKind::item;
    h.onDevice = true;
    h.projectId = hit.projectId;
    h.number = hit.number;
    h.title = hit.title;
    h.titleHighlight = hit.titleHighlight;
    h.score = hit.score;
    h.updatedAt = hit.updatedAt;
    h.pending = hit.pending;
    h.key = hit.projectKey.value_or(QString());
    if (!hit.snippet.isEmpty()) {
        h.snippet = hit.snippet;
    }
    // The category arrives as text and is parsed here; an absent one leaves the field of the hit
    // untouched.
    if (hit.statusCategory) {
        h.statusCategory = tryParseWorkStatusCategory(Json(hit.statusCategory->toStdString()));
    }
    return h;
}

QCoro::Task<QList<WorkSearchHit>> deviceWorkHits(std::shared_ptr<const search::SqlLocalWorkSearch> items,
                                                 std::shared_ptr<const LocalInitiativeSearch> initiatives,
                                                 QString text) {
    const search::SearchQuery query = search::SearchQuery::parse(text);
    QList<WorkSearchHit> out;
    if (query.isEmpty()) {
        co_return out;
    }
    QList<search::LocalWorkHit> local;
    // If the item search fails, the list stays empty and the initiatives are still searched.
    try {
        auto searching = items->items(text);
        local = co_await std::move(searching);
    } catch (...) {
        local.clear();
    }
    std::optional<WorkSearchHit> keyHit;
    QList<WorkSearchHit> textHits;
    // Cleared when the key lookup throws, which also skips the text search over the same tables.
    // Item hits are returned regardless.
    bool initiativesReadable = true;
    if (const auto key = search::parseWorkKeyQuery(text)) {
        try {
            auto looking = initiatives->byKey(key->first, key->second, query);
            keyHit = co_await std::move(looking);
        } catch (...) {
            initiativesReadable = false;
        }
    }
    if (initiativesReadable) {
        try {
            auto matching = initiatives->byText(query);
            textHits = co_await std::move(matching);
        } catch (...) {
            textHits.clear();
        }
    }
    // The order is set by these groups and not by comparing scores, as items and initiatives are
    // scored by different code. Within a group the order of its source is kept.
    QList<WorkSearchHit> ordered;
    for (const search::LocalWorkHit &h : local) {
        if (h.match == search::LocalWorkMatch::key) {
            ordered.push_back(workSearchHitFromLocal(h));
        }
    }
    if (keyHit) {
        ordered.push_back(*keyHit);
    }
    for (const search::LocalWorkHit &h : local) {
        if (h.match != search::LocalWorkMatch::key) {
            ordered.push_back(workSearchHitFromLocal(h));
        }
    }
    ordered += textHits;
    // An initiative found by key can turn up again among the text hits. The first copy wins, which
    // is the one placed higher.
    QSet<QString> seen;
    for (const WorkSearchHit &h : ordered) {
        // The limit counts distinct hits, because duplicates are skipped without using up a place.
        if (out.size() >= 30) {
            break;
        }
        if (!seen.contains(h.id)) {
            seen.insert(h.id);
            out.push_back(h);
        }
    }
    co_return out;
}

}  // namespace vantery::work
