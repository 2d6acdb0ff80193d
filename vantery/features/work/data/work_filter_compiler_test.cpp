/*
 * Checks the filter compiler in three ways. Some tests compare the exact SQL text and bind values
 * for chosen filters. Others swap awkward strings into a filter that sets all kinds of condition,
 * and check that the text stays the same and that running it changes nothing. The last one fills
 * an in-memory SQLite database built from the organisation schema with random items, and compares
 * the selected ids with those from a plain C++ evaluator. A fixed clock and user id keep relative
 * days and "me" the same in each run.
 */
#include "vantery/features/work/data/work_filter_compiler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtCore/QTimeZone>
#include <random>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/open/search_words.h"

namespace vantery::work {
namespace {

const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
// Has the lower-case form the compiler accepts for field ids. With another form the custom
// conditions would compile to a constant 0 and test nothing.
const QString kField = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");

// Makes "today" 2024-03-15, which the expected dates below are worked out from.
const QDateTime kUtcNow(QDate(2024, 3, 15), QTime(10, 30), Qt::UTC);

WorkFilter filterOf(const char *json) { return WorkFilter::fromJson(Json::parse(json)); }

WorkCondition compile(const WorkFilter &f, const QDateTime &now = kUtcNow) {
    return LocalWorkFilterCompiler().compile(f, now, kMe);
}

// Wraps strings as bind values, so that expected and actual lists are compared by type as well as
// by content.
local_db::SqlArgs texts(const QStringList &values) {
    local_db::SqlArgs out;
    for (const QString &v : values) {
        out.emplace_back(v);
    }
    return out;
}

// The SQL is compared letter for letter, so a change in spacing or parentheses in the compiler
// also has to be made here.
TEST(WorkFilterCompiler, ClausesAndBindsOfTheDocumentedShapes) {
    struct Case {
        const char *filter;
        QString sql;
        local_db::SqlArgs args;
    };
    const QString path = QStringLiteral("$.\"") + kField + QLatin1Char('"');
    // A JSON column is checked once per row; a malformed one reads as NULL (as empty).
    const auto guarded = [](const QString &column, const QString &clauses) {
        // In the clauses @ stands for the column: it becomes the column itself where the JSON is
        // valid and NULL where it is not. Each replace works on a copy, as the argument is const.
        return QStringLiteral("CASE WHEN json_valid(") + column + QStringLiteral(") THEN ") +
               QString(clauses).replace(QStringLiteral("@"), column) + QStringLiteral(" ELSE ") +
               QString(clauses).replace(QStringLiteral("@"), QStringLiteral("NULL")) + QStringLiteral(" END");
    };
    // Of the two outer pairs of parentheses, one belongs to the "none" test itself and one is
    // added around each clause inside the CASE.
    const QString none = guarded(
        QStringLiteral("w.custom"),
        QStringLiteral("((json_type(@, ?) IS NULL OR json_type(@, ?) = 'null' OR (json_type(@, ?) = 'array' "
                       "AND json_array_length(@, ?) = 0)))"));
    // Some expected values show a rule. "me" next to the same user's id binds once. Label values
    // appear twice, once per CASE branch, and the four paths of the "none" test become eight for
    // the same reason. A field id with a quote in it and one in upper case each give 0. Text made
    // of stop words leaves only the clause on deleted items.
    const std::vector<Case> cases = {
        {"{}", "w.deleted_at IS NULL", {}},
        {R"({"assignees": ["me", "11111111-1111-4111-8111-111111111111", "none"]})",
         "(w.deleted_at IS NULL) AND (w.assignee_id IN (?) OR w.assignee_id IS NULL)", texts({kMe})},
        {R"({"reporters": ["none"]})", "(w.deleted_at IS NULL) AND (w.reporter_id IS NULL)", {}},
        {R"({"labels": {"any": ["a", "b"], "all": ["c", "d"]}})",
         "(w.deleted_at IS NULL) AND (" +
             guarded(QStringLiteral("w.label_ids"),
                     QStringLiteral("(EXISTS (SELECT 1 FROM json_each(@) l WHERE l.value IN (?, ?))) AND "
                                    "(EXISTS (SELECT 1 FROM json_each(@) l WHERE l.value = ?)) AND "
                                    "(EXISTS (SELECT 1 FROM json_each(@) l WHERE l.value = ?))")) +
             ")",
         texts({"a", "b", "c", "d", "a", "b", "c", "d"})},
        {R"({"due": {"after": "-1w", "before": "today"}})",
         "(w.deleted_at IS NULL) AND (w.due_date >= ?) AND (w.due_date < ?)", texts({"2024-03-08", "2024-03-15"})},
        {R"({"sprint": "none", "release": "r1"})",
         "(w.deleted_at IS NULL) AND (w.sprint_id IS NULL) AND (w.fix_release_id = ?)", texts({"r1"})},
        {R"({"custom": {"a\"b": {"in": ["x"]}, "AAAAAAAA-0000-4000-8000-000000000001": {"checked": true}}})",
         "(w.deleted_at IS NULL) AND (0) AND (0)", {}},
        {R"({"custom": {"aaaaaaaa-0000-4000-8000-000000000001": {"in": ["none"]}}})",
         "(w.deleted_at IS NULL) AND (" + none + ")", texts({path, path, path, path, path, path, path, path})},
        {R"({"text": "the and of"})", "w.deleted_at IS NULL", {}},
        {R"({"text": "plan \"q3"})",
         "(w.deleted_at IS NULL) AND (w.id IN (SELECT s.item_id FROM work_items_fts JOIN work_items_search s ON "
         "s.id = work_items_fts.rowid WHERE work_items_fts MATCH ?))",
         texts({"\"plan\"* \"q3\"*"})},
    };
    for (const Case &c : cases) {
        const WorkCondition got = compile(filterOf(c.filter));
        EXPECT_EQ(got.sql, c.sql) << c.filter;
        EXPECT_EQ(got.args, c.args) << c.filter;
    }
}

TEST(WorkFilterCompiler, UpdatedBoundsBindTheStartOfTheDayInTheClocksZone) {
    const WorkFilter f = filterOf(R"({"updated": {"after": "today"}})");
    const WorkCondition utc = compile(f, kUtcNow);
    // The clause on deleted items binds nothing, so the day bound is the only value.
    ASSERT_EQ(utc.args.size(), 1u);
    EXPECT_EQ(std::get<qint64>(utc.args[0]), QDateTime(QDate(2024, 3, 15), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);

    // Uses the zone of the machine that runs the test. The expected value is built in the same
    // zone, so the test holds wherever it runs.
    const QDateTime local(QDate(2024, 3, 15), QTime(10, 30), Qt::LocalTime);
    const WorkCondition atHome = compile(f, local);
    EXPECT_EQ(std::get<qint64>(atHome.args[0]),
              QDateTime(QDate(2024, 3, 15), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
}

TEST(WorkFilterCompiler, ReadsFromNamesOnlyTheTablesTheFilterNeeds) {
    const LocalWorkFilterCompiler compiler;
    EXPECT_EQ(compiler.readsFrom(filterOf("{}")), QStringList{"work_items"});
    // A sprint given by id is compared on the item itself and needs no sprints table, and a text
    // of stop words needs no search table.
    EXPECT_EQ(compiler.readsFrom(filterOf(R"({"sprint": "s1", "text": "of the"})")), QStringList{"work_items"});
    // watching: false still reads the watcher table, since it asks for the absence of a row. No
    // project is set, so the bucket table is not named.
    EXPECT_EQ(compiler.readsFrom(filterOf(R"({"text": "login", "sprint": "active", "watching": false})")),
              (QStringList{"work_items", "work_item_watchers", "sprints", "work_items_search", "work_items_fts"}));
}

// Every condition of the filter, with `v` standing for each value.
WorkFilter everyClause(const QString &v) {
    WorkFilter f;
    // Two entries, although equal, make this a filter over several projects, so the text clause
    // takes the form that matches against the whole index.
    f.projects = {v, v};
    f.types = {v};
    f.statuses = {v};
    f.statusCategories = {WorkStatusCategory::started};
    f.priorities = {WorkPriority::high};
    // With v, "me" and "none" the clause has two bound ids and an IS NULL part. v must differ from
    // the user's id, or the two would merge and change the number of placeholders.
    f.assignees = {v, QStringLiteral("me"), QStringLiteral("none")};
    f.reporters = {v};
    f.watching = true;
    f.labels = WorkLabelCondition{{v}, {v}};
    f.sprint = v;
    f.release = v;
    f.due = WorkDateRange{WorkDateBound::parse(QStringLiteral("-2d")), WorkDateBound::parse(QStringLiteral("+1w"))};
    f.updated = WorkDateRange{WorkDateBound::parse(QStringLiteral("today")), std::nullopt};
    WorkCustomCondition c;
    c.inValues = {v, QStringLiteral("none")};
    c.isValues = {v};
    c.contains = {v, QStringLiteral("me")};
    c.min = 1;
    c.max = 2;
    c.after = WorkDateBound::parse(QStringLiteral("2024-01-01"));
    c.before = WorkDateBound::parse(QStringLiteral("today"));
    c.checked = false;
    f.custom.set(kField, c);
    // However many terms v splits into, they end up in one bound MATCH string, so the SQL stays
    // the same. If no term were left, the whole clause would vanish; the word in front gives the
    // splitter something besides v.
    f.text = QStringLiteral("word ") + v;
    return f;
}

// Strings that would show if they reached the SQL text: quotes and comment marks, the parameter
// forms ?1, :a and $a, a wildcard, a line break, a NUL character, a character outside the 16-bit
// range, and a very long value.
QStringList hostileValues() {
    return {QStringLiteral("x' OR 1=1 --"), QStringLiteral("\"; DROP TABLE work_items; --"), QStringLiteral("?1"),
            QStringLiteral(":a"), QStringLiteral("$a"), QStringLiteral("100%"), QStringLiteral("line\nbreak"),
            QString(QChar(0)) + QStringLiteral("nul"), QStringLiteral("\U0001F600 emoji"),
            QString(10000, QLatin1Char('z'))};
}

TEST(WorkFilterCompiler, TextDependsOnlyOnTheShapeOfTheFilter) {
    const WorkCondition plain = compile(everyClause(QStringLiteral("plainvalue")));
    for (const QString &hostile : hostileValues()) {
        const WorkCondition got = compile(everyClause(hostile));
        EXPECT_EQ(got.sql.toUtf8(), plain.sql.toUtf8()) << hostile.left(40).toStdString();
        // Works as a count of placeholders because no question mark in the text is anything else.
        EXPECT_EQ(qsizetype(got.args.size()), got.sql.count(QLatin1Char('?')));
        EXPECT_FALSE(got.sql.contains(hostile));
    }
    EXPECT_FALSE(plain.sql.contains(QStringLiteral("plainvalue")));
}

// Returns its first argument unchanged. It is registered for exactly one argument, so values[0]
// exists.
void sameText(sqlite3_context *context, int, sqlite3_value **values) { sqlite3_result_value(context, values[0]); }

// A private copy of the organisation schema on a raw connection.
class SchemaDb {
public:
    SchemaDb() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // The search triggers fold text; the plain value serves here.
        for (const char *name : {"vty_fold", "vty_fold_markdown"}) {
            // Inserts fire the triggers that call these names, so they must be known to this
            // connection before the first row goes in.
            sqlite3_create_function(db_, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sameText, nullptr,
                                    nullptr);
        }
        // Conditions for one project plus other clauses call vty_search_words, which plain SQLite
        // does not have.
        local_db::registerSearchWords(db_);
        // Never opened: only its schema declarations are read.
        local_db::OrgDatabase schema(local_db::openEncryptedExecutor(QStringLiteral("unused.db"), QByteArray(32, 1)));
        for (const local_db::SchemaEntity *e : schema.allSchemaEntities()) {
            exec(e->createStatement());
        }
    }
    // sqlite3_close refuses while a statement is still open, so the helpers below finalize theirs
    // before they return.
    ~SchemaDb() { sqlite3_close(db_); }
    sqlite3 *db() const { return db_; }

    void exec(const QString &sql) {
        char *error = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql.toStdString();
        // SQLite allocates the message and the caller frees it; on success it is null, which
        // sqlite3_free accepts.
        sqlite3_free(error);
    }
    // For a statement known to prepare and give a row; only the first column of that row is read.
    qint64 single(const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        sqlite3_step(st);
        const qint64 v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }

    // Ids of the items the condition selects, in id order.
    QStringList select(const WorkCondition &c) {
        // The alias w is the name the compiled clauses use for the item. The order by id lets
        // callers compare the result with a plain list.
        const QByteArray sql = (QStringLiteral("SELECT w.id FROM work_items w WHERE ") + c.sql +
                                QStringLiteral(" ORDER BY w.id"))
                                   .toUtf8();
        sqlite3_stmt *st = nullptr;
        const int rc = sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &st, nullptr);
        EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_) << " in " << sql.constData();
        if (rc != SQLITE_OK) {
            return {};
        }
        // A mismatch here means that the text and the values of the condition have come apart.
        EXPECT_EQ(sqlite3_bind_parameter_count(st), int(c.args.size()));
        for (size_t i = 0; i < c.args.size(); ++i) {
            // SQLite numbers parameters from 1, so args[0] is bound to parameter 1.
            const int n = int(i) + 1;
            const local_db::SqlValue &v = c.args[i];
            if (const auto *s = std::get_if<QString>(&v)) {
                const QByteArray utf8 = s->toUtf8();
                // The byte array ends with this block, so SQLite must take its own copy. The
                // length is passed because a value may hold a NUL character, which would otherwise
                // end it early.
                sqlite3_bind_text(st, n, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            } else if (const auto *q = std::get_if<qint64>(&v)) {
                sqlite3_bind_int64(st, n, *q);
            } else if (const auto *d = std::get_if<double>(&v)) {
                sqlite3_bind_double(st, n, *d);
            } else {
                sqlite3_bind_null(st, n);
            }
        }
        QStringList ids;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
            ids.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
        }
        // An error while stepping also ends the loop, and without this check it would look like a
        // shorter result.
        EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return ids;
    }

private:
    sqlite3 *db_ = nullptr;
};

// SQLite asks this callback about each action while it prepares a statement.
int readsOnly(void *, int action, const char *table, const char *, const char *, const char *) {
    // json_each declares its columns through a schema parse that SQLite reports as an update of
    // sqlite_master; nothing a statement does gets there.
    if (action == SQLITE_UPDATE && table && std::string_view(table) == "sqlite_master") {
        return SQLITE_OK;
    }
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        // A refusal makes the prepare call fail, which select reports along with the SQL.
        return SQLITE_DENY;
    }
}

TEST(WorkFilterCompiler, EveryClausePreparesReadOnlyAndHostileBindsChangeNothing) {
    SchemaDb db;
    // One row is enough to see a change. Its ids differ from all values used below, so the filters
    // are expected to select nothing.
    db.exec(QStringLiteral("INSERT INTO work_items (id, org_id, project_id, type_id, status_id, title, rank, "
                           "reporter_id, created_at, updated_at, label_ids, custom) VALUES ('i1', 'o', 'p', 't', 's', "
                           "'Title', 'a0', 'me', 1, 1, '[\"l\"]', '{}')"));
    const qint64 changes = db.single("SELECT total_changes()");
    const qint64 schemaVersion = db.single("PRAGMA schema_version");
    sqlite3_set_authorizer(db.db(), readsOnly, nullptr);
    QStringList values = hostileValues();
    // An ordinary value runs the same course as the awkward ones.
    values.append(QStringLiteral("plain"));
    for (const QString &hostile : values) {
        const QStringList ids = db.select(compile(everyClause(hostile)));
        EXPECT_TRUE(ids.isEmpty());
    }
    sqlite3_set_authorizer(db.db(), nullptr, nullptr);
    EXPECT_EQ(db.single("SELECT total_changes()"), changes);
    EXPECT_EQ(db.single("PRAGMA schema_version"), schemaVersion);
    EXPECT_EQ(db.single("SELECT count(*) FROM work_items"), 1);
}

// An item as the evaluator below sees it.
struct Item {
    QString id;
    QString project;
    QString category;
    // Empty means unassigned and is stored as NULL.
    std::optional<QString> assignee;
    QStringList labels;
    std::optional<QString> due;
    Json custom;  // the field's value, null when absent
    QStringList title;  // its words
};

// An absent value is in no list, just as NULL matches no IN list.
bool contains(const QStringList &list, const std::optional<QString> &v) { return v && list.contains(*v); }

// Restates the filter's meaning without SQL, leaving at the first condition that fails. It knows
// only the conditions the random filters below use, so one added there needs a branch here, or the
// two results will differ.
bool matches(const WorkFilter &f, const Item &item) {
    if (!f.projects.isEmpty() && !f.projects.contains(item.project)) {
        return false;
    }
    if (!f.statusCategories.isEmpty()) {
        bool any = false;
        for (WorkStatusCategory c : f.statusCategories) {
            any = any || wireName(c) == item.category;
        }
        if (!any) {
            return false;
        }
    }
    if (!f.assignees.isEmpty()) {
        QStringList ids = f.assignees;
        // Replaces "me" anywhere inside a string, so the ids used in this test must not contain
        // those letters.
        ids.replaceInStrings(QStringLiteral("me"), kMe);
        const bool ok = (ids.contains(QStringLiteral("none")) && !item.assignee) || contains(ids, item.assignee);
        if (!ok) {
            return false;
        }
    }
    if (f.labels) {
        if (!f.labels->any.isEmpty() &&
            std::none_of(f.labels->any.begin(), f.labels->any.end(),
                         [&](const QString &l) { return item.labels.contains(l); })) {
            return false;
        }
        for (const QString &l : f.labels->all) {
            if (!item.labels.contains(l)) {
                return false;
            }
        }
    }
    if (f.due) {
        const WorkDayRange days = WorkDayRange::resolve(*f.due, workToday(kUtcNow));
        // A missing due date fails as soon as either bound is set, like a comparison with NULL in
        // SQL.
        if (days.after && (!item.due || *item.due < days.after->toJson())) {
            return false;
        }
        if (days.before && (!item.due || *item.due >= days.before->toJson())) {
            return false;
        }
    }
    if (const WorkCustomCondition *c = f.custom.find(kField)) {
        const Json &v = item.custom;
        // The same idea of empty as the compiler's "none" test: missing, null, or an array with no
        // elements.
        const bool blank = v.is_null() || (v.is_array() && v.empty());
        if (!c->inValues.isEmpty()) {
            // Text must be one of the wanted values, and for an array one matching element is
            // enough. Numbers and booleans do not match.
            bool ok = c->inValues.contains(QStringLiteral("none")) && blank;
            if (v.is_string()) {
                ok = ok || c->inValues.contains(toQString(v));
            }
            if (v.is_array()) {
                for (const Json &e : v) {
                    ok = ok || (e.is_string() && c->inValues.contains(toQString(e)));
                }
            }
            if (!ok) {
                return false;
            }
        }
        // A boolean is not a number for the JSON library, which agrees with the integer and real
        // test in the SQL.
        if (c->min && !(v.is_number() && v.get<double>() >= *c->min)) {
            return false;
        }
        // Compares two booleans, so checked = false accepts anything that is not true, including a
        // missing value.
        if (c->checked && (*c->checked != (v.is_boolean() && v.get<bool>()))) {
            return false;
        }
    }
    if (f.text) {
        // Each term is a word prefix of the title (the text clause's full-text match).
        for (const QString &term : f.text->split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (std::none_of(item.title.begin(), item.title.end(),
                             [&](const QString &w) { return w.startsWith(term); })) {
                return false;
            }
        }
    }
    return true;
}

TEST(WorkFilterCompiler, AnswersAgreeWithAPlainEvaluatorOverRandomItems) {
    // The fixed seed lets a failing round be repeated.
    std::mt19937 random(20240315);
    const QStringList projects{"p1", "p2", "p3"};
    const QStringList categories{"not_started", "started", "done", "canceled"};
    const QStringList people{kMe, "u2", "u3"};
    const QStringList labels{"l1", "l2", "l3"};
    const QStringList words{"alpha", "alpine", "beta", "gamma", "delta"};
    // The list must not be empty, since its size is the divisor.
    const auto pick = [&random](const QStringList &from) { return from[int(random() % from.size())]; };

    SchemaDb db;
    std::vector<Item> items;
    for (int i = 0; i < 200; ++i) {
        Item item;
        // Padding to three digits, i000 to i199, makes the text order of the ids the same as the
        // order of insertion, so the database and the evaluator list them alike.
        item.id = QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0'));
        item.project = pick(projects);
        item.category = pick(categories);
        // About one item in three stays unassigned, which gives "none" something to find.
        if (random() % 3) {
            item.assignee = pick(people);
        }
        for (const QString &l : labels) {
            if (random() % 2) {
                item.labels.append(l);
            }
        }
        if (random() % 2) {
            // Dates run from 1 to 30 March, while the bounds used below stay within nine days of
            // the 15th, so items can fall before, inside and after the range.
            item.due = WorkDate{2024, 3, 1}.addDays(random() % 30).toJson();
        }
        // The five cases are no value, text, an array with one element, a number and a boolean, so
        // the type tests in the SQL meet values of the wrong type too.
        switch (random() % 5) {
        case 0: item.custom = Json(); break;
        case 1: item.custom = pick(people).toStdString(); break;
        case 2: item.custom = Json::array({pick(people).toStdString()}); break;
        case 3: item.custom = double(random() % 5); break;
        default: item.custom = bool(random() % 2); break;
        }
        item.title = QStringList{pick(words), pick(words)};
        items.push_back(item);
        Json custom = Json::object();
        // Null leaves the key out of the object, so "none" is tested here against a missing key.
        if (!item.custom.is_null()) {
            custom[kField.toStdString()] = item.custom;
        }
        // The values are written straight into the statement, which works only because none of
        // them contains a single quote. One arg call with all the strings fills the numbered
        // markers in a single pass, so %8 may stand before %4.
        const QString sql = QStringLiteral(
                                "INSERT INTO work_items (id, org_id, project_id, type_id, status_id, status_category, "
                                "title, rank, reporter_id, created_at, updated_at, assignee_id, label_ids, due_date, "
                                "custom) VALUES ('%1', 'o', '%2', 't', 's', '%3', '%8', 'a0', 'me', 1, 1, %4, '%5', %6, "
                                "'%7')")
                                .arg(item.id, item.project, item.category,
                                     item.assignee ? "'" + *item.assignee + "'" : QStringLiteral("NULL"),
                                     QString::fromStdString(fromStrings(item.labels).dump()),
                                     item.due ? "'" + *item.due + "'" : QStringLiteral("NULL"),
                                     QString::fromStdString(custom.dump()), item.title.join(QLatin1Char(' ')));
        db.exec(sql);
    }

    // Each condition is drawn by chance, so the rounds mix different combinations, from few
    // conditions to many.
    for (int round = 0; round < 300; ++round) {
        WorkFilter f;
        if (random() % 2) {
            f.projects = {pick(projects)};
        }
        if (random() % 2) {
            f.statusCategories = {parseWorkStatusCategory(Json(pick(categories).toStdString()))};
        }
        if (random() % 2) {
            // The two picks can be equal, or name the same user as "me" and by id, so duplicates
            // are covered as well.
            f.assignees = {pick(people + QStringList{"me", "none"}), pick(people + QStringList{"none"})};
        }
        if (random() % 3 == 0) {
            // Half of these filters leave the second list empty and so ask for one label only.
            f.labels = WorkLabelCondition{{pick(labels)}, random() % 2 ? QStringList{pick(labels)} : QStringList{}};
        }
        if (random() % 3 == 0) {
            f.due = WorkDateRange{WorkDateBound::parse(QStringLiteral("-%1d").arg(random() % 10)),
                                  WorkDateBound::parse(QStringLiteral("+%1d").arg(random() % 10))};
        }
        if (random() % 2) {
            WorkCustomCondition c;
            // One kind of condition per round, limited to the three the evaluator knows.
            switch (random() % 3) {
            case 0: c.inValues = {pick(people + QStringList{"none"})}; break;
            case 1: c.min = double(random() % 5); break;
            default: c.checked = bool(random() % 2); break;
            }
            f.custom.set(kField, c);
        }
        if (random() % 3 == 0) {
            // Within one project the clause reads only that project's range of the index.
            const QStringList terms{"alp", "alpha", "bet", "gamma", "delta", "zeta"};
            // alp is a prefix of both alpha and alpine, and bet of beta, while zeta starts no
            // title word and must give an empty result. The form of the text clause depends on
            // whether this round also drew a project and other conditions.
            f.text = random() % 2 ? pick(terms) : pick(terms) + QLatin1Char(' ') + pick(terms);
        }
        QStringList expected;
        for (const Item &item : items) {
            if (matches(f, item)) {
                expected.append(item.id);
            }
        }
        // Stops at the first difference and prints the filter that caused it, since later rounds
        // would add little.
        ASSERT_EQ(db.select(compile(f)), expected) << f.toJson().dump();
    }
}

}  // namespace
}  // namespace vantery::work
