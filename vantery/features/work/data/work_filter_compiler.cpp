/*
 * Turns the set parts of a work filter into SQL clauses with question-mark placeholders, gathers
 * the bind values beside them, and joins the clauses with AND. One builder per call holds both
 * lists, and since placeholders are positional, text and values must grow in the same order.
 * Clauses that read a JSON column are folded into one CASE before clauses of another kind follow
 * them. The free-text clause comes last because its form depends on what was added before it. The
 * table list comes from a separate method that repeats the same tests on the filter, so a new
 * clause that reads another table needs a change in both.
 */
#include "vantery/features/work/data/work_filter_compiler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/search/search_query.h"

namespace vantery::work {
namespace {

// A custom field id is written into a JSON path, so only the ids the backend issues get there.
bool isFieldId(const QString &id) {
    // Built once, on the first call. The pattern ends in \z because $ would also accept a newline
    // after the id. Upper-case hex digits do not match.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return uuid.match(id).hasMatch();
}

// Placeholders for an IN list: 3 gives "?, ?, ?". The callers test for an empty list first, so "IN
// ()" is not produced.
QString marks(qsizetype n) {
    QString out;
    out.reserve(int(n) * 3);
    for (qsizetype i = 0; i < n; ++i) {
        out += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    }
    return out;
}

// "none" is kept apart from the ids because SQL needs IS NULL for it; an IN list does not match
// NULL.
struct People {
    QStringList ids;
    bool none = false;
};

// Replaces "me" by the user's id and drops duplicates, keeping the order of first appearance.
// "me", that same user's id and "none" together give one id and none = true.
People resolvePeople(const QStringList &values, const QString &userId) {
    People out;
    for (const QString &v : values) {
        if (v == QLatin1String("none")) {
            out.none = true;
            continue;
        }
        const QString id = v == QLatin1String("me") ? userId : v;
        if (!out.ids.contains(id)) {
            out.ids.append(id);
        }
    }
    return out;
}

// Keeps one rule: args_ holds the values for the placeholders of clauses_, read from the first
// clause to the last. Anything that moves, repeats or removes a clause must do the same to its
// values.
class Builder {
public:
    // Today is worked out once, so the date conditions of one compile count from the same day.
    Builder(const QDateTime &now, QString userId) : now_(now), today_(workToday(now)), userId_(std::move(userId)) {}

    // The clause may have a bare OR at its top level, since finish and guardJson put the
    // parentheses around it. The values must match its placeholders in number and order.
    void add(const QString &clause, local_db::SqlArgs values = {}) {
        clauses_.append(clause);
        for (auto &v : values) {
            args_.push_back(std::move(v));
        }
    }

    // An empty list means no restriction, not an empty result. The column name goes into the text
    // as it stands, so it must be a fixed name from the code; the values are bound.
    void inList(const char *column, const QStringList &values) {
        if (values.isEmpty()) {
            return;
        }
        local_db::SqlArgs args;
        for (const QString &v : values) {
            args.emplace_back(v);
        }
        add(QLatin1String(column) + QStringLiteral(" IN (") + marks(values.size()) + QLatin1Char(')'),
            std::move(args));
    }

    // Ids and "none" are alternatives: "me" with "none" gives "column IN (?) OR column IS NULL".
    // With "none" alone only the IS NULL part remains and nothing is bound.
    void people(const char *column, const QStringList &values) {
        if (values.isEmpty()) {
            return;
        }
        const People p = resolvePeople(values, userId_);
        QStringList alternatives;
        local_db::SqlArgs args;
        if (!p.ids.isEmpty()) {
            alternatives.append(QLatin1String(column) + QStringLiteral(" IN (") + marks(p.ids.size()) +
                                QLatin1Char(')'));
            for (const QString &id : p.ids) {
                args.emplace_back(id);
            }
        }
        if (p.none) {
            alternatives.append(QLatin1String(column) + QStringLiteral(" IS NULL"));
        }
        if (!alternatives.isEmpty()) {
            add(alternatives.join(QStringLiteral(" OR ")), std::move(args));
        }
    }

    // Adds one clause for each kind of condition set on the field, so they must all hold. The
    // reads of w.custom repeat the same iif(json_valid(...)) text letter for letter, because
    // guardJson finds them by that text; a read spelled differently would be left out of its
    // rewrite.
    void custom(const QString &fieldId, const WorkCustomCondition &c) {
        if (!isFieldId(fieldId)) {
            // A constant false clause: an id of the wrong form makes the whole condition select
            // nothing, where skipping it would widen the result.
            add(QStringLiteral("0"));
            return;
        }
        const QString path = QStringLiteral("$.\"") + fieldId + QLatin1Char('"');
        // Three ways for a field to be empty: the key is missing (json_type gives SQL NULL), the
        // value is JSON null, or it is an array of length 0. The text has four placeholders, each
        // taking the path, which is why the loops below add it four times.
        const QString noneAlternative = QStringLiteral(
            "(json_type(iif(json_valid(w.custom), w.custom, NULL), ?) IS NULL OR json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'null' OR "
            "(json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'array' AND json_array_length(iif(json_valid(w.custom), w.custom, NULL), ?) = 0))");
        // Both lists compile to the same form but to separate clauses, so a filter with both needs
        // a match in each.
        for (const QStringList *values : {&c.inValues, &c.isValues}) {
            if (values->isEmpty()) {
                continue;
            }
            const People p = resolvePeople(*values, userId_);
            QStringList alternatives;
            local_db::SqlArgs args;
            // A text value matches if it is one of the ids, an array if at least one element is.
            // The two forms take the path twice and then the ids, so three ids bind 2 * (2 + 3) =
            // 10 values.
            if (!p.ids.isEmpty()) {
                const QString m = marks(p.ids.size());
                alternatives.append(QStringLiteral("(json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'text' AND json_extract(iif(json_valid(w.custom), w.custom, NULL), ?) IN (") +
                                    m + QStringLiteral("))"));
                args.emplace_back(path);
                args.emplace_back(path);
                for (const QString &id : p.ids) {
                    args.emplace_back(id);
                }
                alternatives.append(QStringLiteral("(json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'array' AND EXISTS (SELECT 1 FROM "
                                                   "json_each(iif(json_valid(w.custom), w.custom, NULL), ?) j WHERE j.value IN (") +
                                    m + QStringLiteral(")))"));
                args.emplace_back(path);
                args.emplace_back(path);
                for (const QString &id : p.ids) {
                    args.emplace_back(id);
                }
            }
            if (p.none) {
                alternatives.append(noneAlternative);
                for (int i = 0; i < 4; ++i) {
                    args.emplace_back(path);
                }
            }
            if (!alternatives.isEmpty()) {
                add(alternatives.join(QStringLiteral(" OR ")), std::move(args));
            }
        }
        // Here the value must be an array that holds each of the ids, hence one EXISTS per id
        // joined with AND. "none" is still an alternative to that.
        if (!c.contains.isEmpty()) {
            const People p = resolvePeople(c.contains, userId_);
            QStringList alternatives;
            local_db::SqlArgs args;
            if (!p.ids.isEmpty()) {
                QStringList each;
                // This first path belongs to the json_type test, which is put in front of the
                // EXISTS parts after the loop. Two ids bind path, path, id1, path, id2.
                args.emplace_back(path);
                for (const QString &id : p.ids) {
                    each.append(QStringLiteral("EXISTS (SELECT 1 FROM json_each(iif(json_valid(w.custom), w.custom, NULL), ?) j WHERE j.value = ?)"));
                    args.emplace_back(path);
                    args.emplace_back(id);
                }
                alternatives.append(QStringLiteral("(json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'array' AND ") +
                                    each.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
            }
            if (p.none) {
                alternatives.append(noneAlternative);
                for (int i = 0; i < 4; ++i) {
                    args.emplace_back(path);
                }
            }
            if (!alternatives.isEmpty()) {
                add(alternatives.join(QStringLiteral(" OR ")), std::move(args));
            }
        }
        // The type test comes first because SQLite sorts text above numbers, so a text value would
        // pass any lower bound. It also keeps out booleans, which json_extract returns as 1 and 0.
        if (c.min) {
            add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) IN ('integer', 'real') AND json_extract(iif(json_valid(w.custom), w.custom, NULL), ?) >= ?"),
                {path, path, *c.min});
        }
        if (c.max) {
            add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) IN ('integer', 'real') AND json_extract(iif(json_valid(w.custom), w.custom, NULL), ?) <= ?"),
                {path, path, *c.max});
        }
        // Days are compared as text, which works because year-month-day strings sort in date
        // order. The lower bound is included and the upper one is not.
        if (c.after || c.before) {
            const WorkDayRange days = WorkDayRange::resolve(WorkDateRange{c.after, c.before}, today_);
            if (days.after) {
                add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'text' AND json_extract(iif(json_valid(w.custom), w.custom, NULL), ?) >= ?"),
                    {path, path, days.after->toJson()});
            }
            if (days.before) {
                add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'text' AND json_extract(iif(json_valid(w.custom), w.custom, NULL), ?) < ?"),
                    {path, path, days.before->toJson()});
            }
        }
        if (c.checked) {
            if (*c.checked) {
                add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) = 'true'"), {path});
            } else {
                // A missing field counts as unchecked. Its json_type is NULL, and NULL <> 'true'
                // is not true, so it needs the IS NULL test. Values of other types count as
                // unchecked too.
                add(QStringLiteral("json_type(iif(json_valid(w.custom), w.custom, NULL), ?) IS NULL OR json_type(iif(json_valid(w.custom), w.custom, NULL), ?) <> 'true'"), {path, path});
            }
        }
    }

    const QDateTime &now() const { return now_; }
    const WorkDate &today() const { return today_; }
    const QString &userId() const { return userId_; }

    // Where the clauses stand now, for guardJson.
    std::pair<qsizetype, size_t> mark() const { return {clauses_.size(), args_.size()}; }

    // The clauses added since `from`, which read the JSON column `column` through
    // iif(json_valid(column), column, NULL), become one clause that checks the column once per
    // row: a malformed cell reads as empty (as NULL), a valid one is read as it stands.
    void guardJson(std::pair<qsizetype, size_t> from, const QString &column) {
        // Takes everything from the mark to the end of the list, so it must run before clauses on
        // anything else are added.
        const qsizetype count = clauses_.size() - from.first;
        if (count <= 0) {
            return;
        }
        const QString guarded = QStringLiteral("iif(json_valid(") + column + QStringLiteral("), ") + column +
                                QStringLiteral(", NULL)");
        // If no clause reads the column, for instance when bad field ids left only "0", the
        // clauses stay as they are, without a CASE.
        bool reads = false;
        for (qsizetype i = from.first; i < clauses_.size(); ++i) {
            reads = reads || clauses_.at(i).contains(guarded);
        }
        if (!reads) {
            return;
        }
        QStringList valid;
        QStringList malformed;
        for (qsizetype i = from.first; i < clauses_.size(); ++i) {
            QString clause = clauses_.at(i);
            // The guarded read becomes the bare column in the THEN branch and NULL in the ELSE
            // branch. replace edits in place, so the first one works on a copy.
            valid.append(QLatin1Char('(') + QString(clause).replace(guarded, column) + QLatin1Char(')'));
            malformed.append(QLatin1Char('(') + clause.replace(guarded, QStringLiteral("NULL")) + QLatin1Char(')'));
        }
        clauses_.resize(from.first);
        // The tail must be copied before the resize cuts it off.
        local_db::SqlArgs args(args_.begin() + qsizetype(from.second), args_.end());
        args_.resize(from.second);
        clauses_.append(QStringLiteral("CASE WHEN json_valid(") + column + QStringLiteral(") THEN ") +
                        valid.join(QStringLiteral(" AND ")) + QStringLiteral(" ELSE ") +
                        malformed.join(QStringLiteral(" AND ")) + QStringLiteral(" END"));
        // Each placeholder now stands in both branches, so the values go in twice: a, b, c, d
        // becomes a, b, c, d, a, b, c, d. They are copied, not moved, because the second pass
        // needs them again.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto &v : args) {
                args_.push_back(v);
            }
        }
    }

    // Moves the arguments out, so it has to be the last call on a builder.
    WorkCondition finish(QSet<QString> tables) {
        WorkCondition out;
        if (clauses_.size() == 1) {
            out.sql = clauses_.front();
        } else {
            QStringList wrapped;
            wrapped.reserve(clauses_.size());
            // AND binds tighter than OR, so a clause such as "x IN (?) OR x IS NULL" would change
            // meaning without its parentheses.
            for (const QString &c : clauses_) {
                wrapped.append(QLatin1Char('(') + c + QLatin1Char(')'));
            }
            out.sql = wrapped.join(QStringLiteral(" AND "));
        }
        out.args = std::move(args_);
        out.tables = std::move(tables);
        return out;
    }

private:
    QDateTime now_;
    WorkDate today_;
    QString userId_;
    QStringList clauses_;
    local_db::SqlArgs args_;
};

}  // namespace

QStringList workSearchTerms(const QString &text) { return search::SearchQuery::parse(text).terms(); }

QString workFtsMatch(const QStringList &terms) {
    QStringList quoted;
    for (QString t : terms) {
        t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted.append(QLatin1Char('"') + t + QStringLiteral("\"*"));
    }
    // FTS5 reads phrases with a space between them as AND, so a row needs all terms. plan and q3
    // give "plan"* "q3"*.
    return quoted.join(QLatin1Char(' '));
}

WorkCondition LocalWorkFilterCompiler::compile(const WorkFilter &filter, const QDateTime &now,
                                               const QString &userId) const {
    Builder b(now, userId);
    // Added whatever the filter holds, so finish has at least one clause and an empty filter still
    // leaves out deleted items.
    b.add(QStringLiteral("w.deleted_at IS NULL"));
    b.inList("w.project_id", filter.projects);
    const auto projectScope = b.mark();  // the clauses every filter has, and its projects
    b.inList("w.type_id", filter.types);
    b.inList("w.status_id", filter.statuses);
    QStringList categories;
    for (WorkStatusCategory c : filter.statusCategories) {
        categories.append(wireName(c));
    }
    b.inList("w.status_category", categories);
    QStringList priorities;
    for (WorkPriority p : filter.priorities) {
        priorities.append(wireName(p));
    }
    b.inList("w.priority", priorities);
    b.people("w.assignee_id", filter.assignees);
    b.people("w.reporter_id", filter.reporters);
    // "none" and "active" are reserved words here; any other text is bound as a sprint id.
    if (filter.sprint) {
        if (*filter.sprint == QLatin1String("none")) {
            b.add(QStringLiteral("w.sprint_id IS NULL"));
        } else if (*filter.sprint == QLatin1String("active")) {
            // The subquery is tied to the item's own project, so a sprint active in another
            // project does not count.
            b.add(QStringLiteral("w.sprint_id IN (SELECT s.id FROM sprints s WHERE s.project_id = w.project_id AND "
                                 "s.state = 'active')"));
        } else {
            b.add(QStringLiteral("w.sprint_id = ?"), {*filter.sprint});
        }
    }
    if (filter.release) {
        if (*filter.release == QLatin1String("none")) {
            b.add(QStringLiteral("w.fix_release_id IS NULL"));
        } else {
            b.add(QStringLiteral("w.fix_release_id = ?"), {*filter.release});
        }
    }
    // An item without a due date fails either bound, because a comparison with NULL is not true.
    if (filter.due) {
        const WorkDayRange days = WorkDayRange::resolve(*filter.due, b.today());
        if (days.after) {
            b.add(QStringLiteral("w.due_date >= ?"), {days.after->toJson()});
        }
        if (days.before) {
            b.add(QStringLiteral("w.due_date < ?"), {days.before->toJson()});
        }
    }
    // The bounds are days, but the column is compared in microseconds since the epoch, so each day
    // becomes its first moment in the zone of the given time. 2024-03-15 in UTC binds
    // 1710460800000000.
    if (filter.updated) {
        const WorkDayRange days = WorkDayRange::resolve(*filter.updated, b.today());
        if (days.after) {
            b.add(QStringLiteral("w.updated_at >= ?"),
                  {qint64(workDayStart(*days.after, b.now()).toMSecsSinceEpoch()) * 1000});
        }
        if (days.before) {
            b.add(QStringLiteral("w.updated_at < ?"),
                  {qint64(workDayStart(*days.before, b.now()).toMSecsSinceEpoch()) * 1000});
        }
    }
    // Clauses on plain columns come first: AND stops at the first false one, so the JSON and
    // subquery clauses below run only for rows the cheap ones kept.
    if (filter.watching) {
        // NOT EXISTS covers both an item with no watcher row for the user and one whose row has
        // watching set to something other than 1.
        const QString exists = QStringLiteral(
            "EXISTS (SELECT 1 FROM work_item_watchers ww WHERE ww.work_item_id = w.id AND ww.user_id = ? AND "
            "ww.watching = 1)");
        b.add(*filter.watching ? exists : QStringLiteral("NOT ") + exists, {userId});
    }
    if (filter.labels) {
        const auto labelsFrom = b.mark();
        if (!filter.labels->any.isEmpty()) {
            local_db::SqlArgs args;
            for (const QString &id : filter.labels->any) {
                args.emplace_back(id);
            }
            b.add(QStringLiteral("EXISTS (SELECT 1 FROM json_each(iif(json_valid(w.label_ids), w.label_ids, NULL)) l WHERE l.value IN (") +
                      marks(filter.labels->any.size()) + QStringLiteral("))"),
                  std::move(args));
        }
        // One EXISTS per label, because a single IN list would be satisfied by any one of them.
        for (const QString &id : filter.labels->all) {
            b.add(QStringLiteral("EXISTS (SELECT 1 FROM json_each(iif(json_valid(w.label_ids), w.label_ids, NULL)) l WHERE l.value = ?)"), {id});
        }
        // Must come before the custom field clauses, which read a different column.
        b.guardJson(labelsFrom, QStringLiteral("w.label_ids"));
    }
    const auto customFrom = b.mark();
    for (const auto &[fieldId, condition] : filter.custom.entries()) {
        b.custom(fieldId, condition);
    }
    b.guardJson(customFrom, QStringLiteral("w.custom"));
    if (filter.text) {
        // Text that leaves no terms, such as only stop words, adds no restriction.
        const QStringList terms = terms_(*filter.text);
        if (!terms.isEmpty()) {
            // mark().first is the number of clauses so far. With one project the scope ends at 2,
            // so a status list makes it 3 and selects the row-by-row check. This only works while
            // the text clause is added after the others.
            if (filter.projects.size() == 1 && b.mark().first > projectScope.first) {
                // One project and clauses besides it: check the words on the rows those leave.
                // The index's prefix match reads the whole organisation's rows for every term,
                // whatever id range it is given.
                b.add(QStringLiteral("EXISTS (SELECT 1 FROM work_items_search s WHERE s.item_id = w.id AND "
                                     "vty_search_words(?, s.title, s.item_key, s.body))"),
                      {QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(terms)).toJson(QJsonDocument::Compact))});
            } else if (filter.projects.size() == 1) {
                // One project: match only its id range of the index (see work_search_buckets).
                b.add(QStringLiteral(
                          "w.id IN (SELECT s.item_id FROM work_items_fts CROSS JOIN work_items_search s ON s.id = "
                          "work_items_fts.rowid WHERE work_items_fts MATCH ? AND work_items_fts.rowid >= "
                          "(SELECT bucket * 4294967296 FROM work_search_buckets WHERE project_id = ?) AND "
                          "work_items_fts.rowid < (SELECT (bucket + 1) * 4294967296 FROM work_search_buckets "
                          "WHERE project_id = ?))"),
                      {workFtsMatch(terms), filter.projects.first(), filter.projects.first()});
            } else {
                // No project or several: the match runs over the whole index, and the project
                // clause, if there is one, narrows the result.
                b.add(QStringLiteral("w.id IN (SELECT s.item_id FROM work_items_fts JOIN work_items_search s ON s.id = "
                                     "work_items_fts.rowid WHERE work_items_fts MATCH ?)"),
                      {workFtsMatch(terms)});
            }
        }
    }
    const QStringList tables = readsFrom(filter);
    return b.finish(QSet<QString>(tables.begin(), tables.end()));
}

// Runs the term splitter again, so a splitter passed to the constructor must give the same terms
// for the same text each time.
QStringList LocalWorkFilterCompiler::readsFrom(const WorkFilter &filter) const {
    QStringList tables{QStringLiteral("work_items")};
    if (filter.watching) {
        tables.append(QStringLiteral("work_item_watchers"));
    }
    if (filter.sprint && *filter.sprint == QLatin1String("active")) {
        tables.append(QStringLiteral("sprints"));
    }
    if (filter.text && !terms_(*filter.text).isEmpty()) {
        tables.append(QStringLiteral("work_items_search"));
        tables.append(QStringLiteral("work_items_fts"));
        // Asks only whether there is one project, so the bucket table is named for both
        // single-project forms of the text clause.
        if (filter.projects.size() == 1) {
            tables.append(QStringLiteral("work_search_buckets"));
        }
    }
    return tables;
}

// One instance can serve many callers: compile is const and keeps its working state in a local
// builder.
const Provider<std::shared_ptr<const WorkFilterCompiler>> workFilterCompilerProvider(
    QStringLiteral("workFilterCompilerProvider"), [](Ref &) -> std::shared_ptr<const WorkFilterCompiler> {
        return std::make_shared<LocalWorkFilterCompiler>();
    });

}  // namespace vantery::work
