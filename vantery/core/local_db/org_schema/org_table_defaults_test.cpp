/*
 * Runs the organisation tables' constraints and column defaults against a real in-memory SQLite
 * database. Each test walks a list of cases, builds or takes an SQL text for each, and sends it
 * through the fixture's exec() and select(). The fixture opens a new database for each test, but
 * all cases of one test share that database, so rows from earlier cases are still there when later
 * ones run. The lists therefore have to avoid clashes between their own cases. SCOPED_TRACE adds
 * the current case to a failure message, since the loops would otherwise hide which one failed.
 */
#include "vantery/core/local_db/org_schema/org_test_db.h"

#include <QtCore/QStringList>

#include <map>
#include <vector>

namespace vantery::local_db {
namespace {

using test_support::OrgDbTest;
using Values = std::vector<std::pair<QString, SqlValue>>;

// Makes the text a QString, the alternative that describe() prints in quotes, so a column holding
// the text 0 never passes for one holding the number 0.
SqlValue t(const char *text) { return QString::fromUtf8(text); }
// The qint64 parameter fixes the type of plain literals: n(14) becomes the integer alternative
// that describe() looks for, with no cast in each case.
SqlValue n(qint64 number) { return number; }

// One table's case. Together, the two lists have to name every column that is not NULL after the
// insert. A new column with a default of 0 needs an entry in `defaults`, or the test reports 0
// against NULL; a new nullable column without a default needs none.
struct MinimalInsert {
    const char *table;
    // Bound as arguments in this order and also expected back unchanged, so a value that SQLite
    // would convert to another type on storing does not fit here.
    Values given;     // the columns an insert must have
    Values defaults;  // what the other non-NULL columns hold afterwards; every other column is NULL
};

// An insert with only the required columns, and what the row holds afterwards.
const std::vector<MinimalInsert> kMinimalInserts = {
    {"org", {{"id", t("o1")}}, {{"local_state", t("synced")}, {"name", t("")}}},
    {"org_features", {{"id", t("f1")}, {"org_id", t("o1")}, {"feature", t("projects")}}, {{"local_state", t("synced")}}},
    {"projects",
     {{"id", t("p1")}, {"channel_id", t("c1")}},
     {{"local_state", t("synced")}, {"key", t("")}, {"sprints_enabled", n(0)}, {"releases_enabled", n(0)},
      {"calendar_enabled", n(0)}, {"estimate_scale", t("none")}, {"sprint_length_days", n(14)},
      {"board_done_days", n(14)}, {"time_zone", t("UTC")}}},
    {"project_keys", {{"id", t("k1")}, {"key", t("ABC")}},
     {{"local_state", t("synced")}, {"kind", t("project")}, {"is_current", n(1)}}},
    {"project_admins", {{"id", t("a1")}, {"project_id", t("p1")}, {"user_id", t("u1")}}, {{"local_state", t("synced")}}},
    {"project_types", {{"id", t("t1")}, {"project_id", t("p1")}, {"type_id", t("ty")}, {"workflow_id", t("w1")}},
     {{"local_state", t("synced")}, {"position", n(0)}}},
    {"project_user_settings", {{"id", t("s1")}, {"project_id", t("p1")}, {"user_id", t("u1")}},
     {{"local_state", t("synced")}, {"notify", t("all")}}},
    {"workflows", {{"id", t("w1")}, {"project_id", t("p1")}},
     {{"local_state", t("synced")}, {"restrict_transitions", n(0)}}},
    {"workflow_statuses", {{"id", t("s1")}, {"project_id", t("p1")}, {"workflow_id", t("w1")}},
     {{"local_state", t("synced")}, {"category", t("not_started")}, {"position", n(0)}, {"is_initial", n(0)}}},
    {"workflow_transitions", {{"id", t("x1")}, {"workflow_id", t("w1")}, {"to_status_id", t("s1")}},
     {{"local_state", t("synced")}, {"required_fields", t("[]")}, {"admins_only", n(0)}}},
    {"messages", {{"id", t("m1")}, {"conversation_id", t("c1")}, {"created_at", n(5)}},
     {{"local_state", t("synced")}, {"kind", t("text")}, {"body", t("")}, {"mention_ids", t("[]")},
      {"reply_count", n(0)}, {"reply_user_ids", t("[]")}}},
    {"reactions", {{"id", t("r1")}, {"message_id", t("m1")}, {"user_id", t("u1")}, {"emoji", t(":+1:")}},
     {{"local_state", t("synced")}}},
    {"message_pins", {{"id", t("p1")}, {"message_id", t("m1")}, {"conversation_id", t("c1")}, {"pinned_at", n(7)}},
     {{"local_state", t("synced")}}},
    {"card_responses",
     {{"id", t("a1")}, {"conversation_id", t("c1")}, {"message_id", t("m1")}, {"user_id", t("u1")}, {"answer", t("{}")}},
     {{"local_state", t("synced")}, {"status", t("recorded")}, {"revision", n(1)}}},
    {"conversations", {{"id", t("c1")}, {"org_id", t("o1")}},
     {{"local_state", t("synced")}, {"kind", t("channel")}, {"visibility", t("public")}, {"is_org_wide", n(0)},
      {"is_archived", n(0)}, {"pin_policy", t("everyone")}}},
    {"conversation_members", {{"id", t("cm1")}, {"conversation_id", t("c1")}, {"user_id", t("u1")}},
     {{"local_state", t("synced")}, {"role", t("member")}}},
    {"conversation_state", {{"conversation_id", t("c1")}},
     {{"local_state", t("synced")}, {"notify_level", t("all")}, {"has_draft", n(0)}, {"unread_count", n(0)},
      {"mention_count", n(0)}}},
    {"thread_state", {{"root_id", t("m1")}, {"conversation_id", t("c1")}},
     {{"local_state", t("synced")}, {"following", n(0)}, {"opted_out", n(0)}, {"unread_count", n(0)},
      {"mention_count", n(0)}}},
    {"drafts", {{"conversation_id", t("c1")}, {"updated_at", n(9)}},
     {{"root_id", t("")}, {"body", t("")}, {"mentions", t("[]")}}},
    {"scope_state", {{"conversation_id", t("c1")}}, {{"loaded", n(0)}, {"has_older_on_server", n(1)}}},
    {"members", {{"user_id", t("u1")}, {"org_id", t("o1")}},
     {{"local_state", t("synced")}, {"role", t("guest")}, {"status", t("active")}}},
    {"files", {{"id", t("f1")}, {"file_name", t("a.png")}, {"content_type", t("image/png")}},
     {{"local_state", t("synced")}, {"size_bytes", n(0)}, {"status", t("pending")}, {"purpose", t("message")},
      {"has_thumbnail", n(0)}}},
    {"custom_emoji", {{"id", t("e1")}, {"org_id", t("o1")}, {"name", t("party")}},
     {{"local_state", t("synced")}, {"animated", n(0)}}},
    {"work_items", {{"id", t("w1")}, {"project_id", t("p1")}},
     {{"local_state", t("synced")}, {"status_category", t("not_started")}, {"title", t("")},
      {"description_version", n(1)}, {"priority", t("none")}, {"label_ids", t("[]")}, {"needs", t("[]")},
      {"rank", t("")}, {"custom", t("{}")}, {"version", n(1)}}},
    {"work_item_links",
     {{"id", t("l1")}, {"from_item_id", t("w1")}, {"to_item_id", t("w2")}, {"kind", t("blocks")}},
     {{"local_state", t("synced")}}},
    {"work_item_watchers", {{"id", t("ww1")}, {"work_item_id", t("w1")}, {"user_id", t("u1")}},
     {{"local_state", t("synced")}, {"reason", t("manual")}, {"watching", n(1)}}},
    {"work_item_pages", {{"id", t("wp1")}, {"work_item_id", t("w1")}, {"page_id", t("pg1")}},
     {{"local_state", t("synced")}}},
    {"work_item_aliases", {{"id", t("al1")}, {"project_id", t("p1")}, {"number", n(4)}, {"work_item_id", t("w1")}},
     {{"local_state", t("synced")}, {"alias_keys", t("[]")}}},
    {"sprints", {{"id", t("sp1")}, {"project_id", t("p1")}},
     {{"local_state", t("synced")}, {"name", t("")}, {"state", t("planned")}}},
    {"releases", {{"id", t("rl1")}, {"project_id", t("p1")}},
     {{"local_state", t("synced")}, {"name", t("")}, {"status", t("unreleased")}}},
    {"initiatives", {{"id", t("i1")}},
     {{"local_state", t("synced")}, {"name", t("")}, {"status", t("planned")}, {"rank", t("")}, {"version", n(1)}}},
    {"labels", {{"id", t("lb1")}, {"project_id", t("p1")}}, {{"local_state", t("synced")}, {"name", t("")}}},
    {"custom_field_defs", {{"id", t("cf1")}, {"project_id", t("p1")}},
     {{"local_state", t("synced")}, {"kind", t("text")}, {"options", t("[]")}, {"required_on_create", n(0)},
      {"position", n(0)}}},
    {"board_columns", {{"id", t("bc1")}, {"project_id", t("p1")}}, {{"local_state", t("synced")}, {"position", n(0)}}},
    {"work_drafts", {{"item_id", t("w1")}, {"base_version", n(3)}, {"description", t("text")}, {"updated_at", n(1)}},
     {{"base_description", t("")}, {"needs_attention", n(0)}}},
    {"work_item_types", {{"id", t("ty1")}},
     {{"local_state", t("synced")}, {"level", t("standard")}, {"position", n(0)}}},
    {"saved_filters", {{"id", t("sf1")}},
     {{"local_state", t("synced")}, {"name", t("")}, {"filter", t("{}")}, {"shared", n(0)}}},
    {"work_inbox", {{"id", t("in1")}, {"user_id", t("u1")}, {"event", t("assigned")}}, {{"local_state", t("synced")}}},
    {"work_scope_state", {{"scope", t("org")}, {"loaded_at", n(11)}}, {}},
};

// Turns a value into text that keeps its type visible: the number 0 gives 0, the text 0 gives '0',
// a null gives NULL and the text NULL gives 'NULL'. Comparing these strings makes a mismatch
// readable in the test output. The expected values are built from text, integers and null alone,
// so a stored value of another type becomes <other> and matches none of them.
QString describe(const SqlValue &value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return QStringLiteral("NULL");
    if (const qint64 *i = std::get_if<qint64>(&value)) return QString::number(*i);
    if (const QString *s = std::get_if<QString>(&value)) return QLatin1Char('\'') + *s + QLatin1Char('\'');
    return QStringLiteral("<other>");
}

using OrgTableDefaultsTest = OrgDbTest;

// Each table may appear just once in the list. A second case for the same table would add to the
// first one's row, and the SELECT without a WHERE would then return two rows.
TEST_F(OrgTableDefaultsTest, InsertWithOnlyRequiredColumnsStoresTheDefaults) {
    for (const MinimalInsert &c : kMinimalInserts) {
        SCOPED_TRACE(c.table);
        // The three lists grow together in the loop below, so the nth column name, the nth
        // question mark and the nth argument belong to each other. For project_keys the result is
        // INSERT INTO "project_keys" ("id", "key") VALUES (?, ?), with k1 and ABC as the
        // arguments.
        QStringList names;
        QStringList marks;
        SqlArgs args;
        for (const auto &[name, value] : c.given) {
            // Quoted because a column name such as key is also an SQL keyword.
            names << QLatin1Char('"') + name + QLatin1Char('"');
            marks << QStringLiteral("?");
            args.push_back(value);
        }
        const QString table = QString::fromUtf8(c.table);
        // The three texts go into one arg() call, which replaces all markers in a single pass; the
        // values themselves are bound and never become part of the SQL.
        exec(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)").arg(table, names.join(QStringLiteral(", ")),
                                                                      marks.join(QStringLiteral(", "))),
             args);
        const SqlResultSet stored = select(QStringLiteral("SELECT * FROM \"%1\"").arg(table));
        // An ASSERT rather than an EXPECT, because rows[0] is read below. When it fails the whole
        // test ends, and the tables after this one are not checked.
        ASSERT_EQ(stored.rows.size(), 1u);
        std::map<QString, SqlValue> expected;
        for (const auto &[name, value] : c.given) expected[name] = value;
        // Runs after the given columns, so a name present in both lists would be expected to hold
        // its `defaults` value.
        for (const auto &[name, value] : c.defaults) expected[name] = value;
        // Walks the columns the table really has, not those of the case, so a column that the case
        // does not mention is checked as well.
        for (int i = 0; i < stored.columns.size(); ++i) {
            const auto found = expected.find(stored.columns[i]);
            // A column without an entry has to be NULL. For org, only id, local_state and name
            // have entries, so gifs_enabled is expected to be NULL.
            const SqlValue want = found == expected.end() ? SqlValue(nullptr) : found->second;
            EXPECT_EQ(describe(stored.rows[0][i]), describe(want)) << stored.columns[i].toStdString();
            // Entries are struck off once their column has been seen; what is left after the loop
            // names columns that the table does not have.
            if (found != expected.end()) expected.erase(found);
        }
        // Catches a column that was renamed or dropped, or misspelled in the case. Without this
        // check its entry would simply go unused and the test would still pass.
        EXPECT_TRUE(expected.empty()) << "expected columns missing from the table";
    }
}

// The second insert has to fail because of the repeated key alone. Where a table has an id, the
// two statements use different ones, so a clash of ids cannot be what refuses the second row.
TEST_F(OrgTableDefaultsTest, UniqueKeysRefuseASecondRowForTheSameKey) {
    struct Case {
        const char *first;
        const char *second;
    };
    // Differences other than the id show what is not part of a key. The app_reactions rows differ
    // in conversation_id (c1, c2), the feedback_items rows in kind and severity, the members rows
    // in member_id, and only the second reaction has a custom_emoji_id; all of them still have to
    // be refused.
    const Case cases[] = {
        {"INSERT INTO reactions (id, message_id, user_id, emoji) VALUES ('r1', 'm1', 'u1', ':x:')",
         "INSERT INTO reactions (id, message_id, user_id, emoji, custom_emoji_id) VALUES ('r2', 'm1', 'u1', ':x:', 'e9')"},
        {"INSERT INTO message_pins (id, message_id, conversation_id, pinned_at) VALUES ('p1', 'm1', 'c1', 1)",
         "INSERT INTO message_pins (id, message_id, conversation_id, pinned_at) VALUES ('local-pin:m1', 'm1', 'c1', 2)"},
        {"INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer) VALUES ('a1', 'c1', 'm1', 'u1', '{}')",
         "INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer) VALUES ('a2', 'c1', 'm1', 'u1', '{}')"},
        {"INSERT INTO conversation_members (id, conversation_id, user_id) VALUES ('x1', 'c1', 'u1')",
         "INSERT INTO conversation_members (id, conversation_id, user_id) VALUES ('x2', 'c1', 'u1')"},
        {"INSERT INTO app_channel_members (id, conversation_id, app_id) VALUES ('x1', 'c1', 'a1')",
         "INSERT INTO app_channel_members (id, conversation_id, app_id) VALUES ('x2', 'c1', 'a1')"},
        {"INSERT INTO app_reactions (id, conversation_id, message_id, app_id, emoji) VALUES ('x1', 'c1', 'm1', 'a1', ':x:')",
         "INSERT INTO app_reactions (id, conversation_id, message_id, app_id, emoji) VALUES ('x2', 'c2', 'm1', 'a1', ':x:')"},
        {"INSERT INTO feedback_items (id, work_item_id, org_name, org_label, kind, severity) "
         "VALUES ('x1', 'w1', 'o', 'l', 'bug', 'low')",
         "INSERT INTO feedback_items (id, work_item_id, org_name, org_label, kind, severity) "
         "VALUES ('x2', 'w1', 'o', 'l', 'idea', 'high')"},
        {"INSERT INTO members (user_id, member_id, org_id) VALUES ('u1', 'mm1', 'o1')",
         "INSERT INTO members (user_id, member_id, org_id) VALUES ('u1', 'mm2', 'o1')"},
        {"INSERT INTO work_drafts (item_id, base_version, description, updated_at) VALUES ('w1', 1, 'a', 1)",
         "INSERT INTO work_drafts (item_id, base_version, description, updated_at) VALUES ('w1', 2, 'b', 2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        // Stands outside any EXPECT: if the first insert is refused, the exception itself fails
        // the test instead of passing for the expected one.
        exec(QString::fromUtf8(c.first));
        // Any SqliteException satisfies this, so the second statement has to be valid apart from
        // its key; a misspelled column or a missing required value would also throw.
        EXPECT_THROW(exec(QString::fromUtf8(c.second)), SqliteException);
    }
}

// The mirror keeps these pairs unique; the tables themselves must not refuse duplicates.
TEST_F(OrgTableDefaultsTest, NaturalKeysWithoutUniqueConstraintAcceptDuplicates) {
    // The id is the only parameter in each statement. Running the same text twice gives two rows
    // that agree in everything else.
    const char *pairs[] = {
        "INSERT INTO project_admins (id, project_id, user_id) VALUES (?, 'p1', 'u1')",
        "INSERT INTO project_types (id, project_id, type_id, workflow_id) VALUES (?, 'p1', 't1', 'w1')",
        "INSERT INTO org_features (id, org_id, feature) VALUES (?, 'o1', 'projects')",
        "INSERT INTO work_item_links (id, from_item_id, to_item_id, kind) VALUES (?, 'a', 'b', 'blocks')",
        "INSERT INTO work_item_watchers (id, work_item_id, user_id) VALUES (?, 'w1', 'u1')",
        "INSERT INTO work_item_pages (id, work_item_id, page_id) VALUES (?, 'w1', 'pg1')",
        "INSERT INTO work_item_aliases (id, project_id, number, work_item_id) VALUES (?, 'p1', 4, 'w1')",
        "INSERT INTO project_keys (id, \"key\") VALUES (?, 'ABC')",
    };
    for (const char *sql : pairs) {
        SCOPED_TRACE(sql);
        exec(QString::fromUtf8(sql), {QStringLiteral("one")});
        // A unique index over the other columns, such as project_id and user_id in project_admins,
        // would make this second insert throw.
        EXPECT_NO_THROW(exec(QString::fromUtf8(sql), {QStringLiteral("two")}));
    }
}

// Tries 2, which the column has to refuse, and then 1, which it has to accept, on an otherwise
// identical row.
TEST_F(OrgTableDefaultsTest, BooleanColumnsAcceptOnlyZeroAndOne) {
    struct Case {
        const char *table;
        const char *column;
        // Has to contain the exact text ") VALUES (" and leave off the last closing parenthesis,
        // because the code below cuts at the first and appends the second.
        const char *required;  // columns and values an insert needs besides the boolean
    };
    const Case cases[] = {
        {"org", "gifs_enabled", "id) VALUES ('x'"},
        {"projects", "sprints_enabled", "id, channel_id) VALUES ('x', 'c'"},
        {"project_keys", "is_current", "id, \"key\") VALUES ('x', 'K'"},
        {"workflow_statuses", "is_initial", "id, project_id, workflow_id) VALUES ('x', 'p', 'w'"},
        {"files", "has_thumbnail", "id, file_name, content_type) VALUES ('x', 'n', 't'"},
        {"custom_emoji", "animated", "id, org_id, name) VALUES ('x', 'o', 'n'"},
        {"work_item_watchers", "watching", "id, work_item_id, user_id) VALUES ('x', 'w', 'u'"},
        {"custom_field_defs", "required_on_create", "id, project_id) VALUES ('x', 'p'"},
        {"saved_filters", "shared", "id) VALUES ('x'"},
        {"work_drafts", "needs_attention", "item_id, base_version, description, updated_at) VALUES ('x', 1, 'd', 1"},
        {"scope_state", "has_older_on_server", "conversation_id) VALUES ('x'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        // "INSERT INTO t (cols..., flag) VALUES (vals..., ?)"
        QString sql = QStringLiteral("INSERT INTO %1 (%2").arg(QString::fromUtf8(c.table), QString::fromUtf8(c.required));
        // Finds the end of the column list. For org the text is INSERT INTO org (id) VALUES ('x',
        // so split is 19, the parenthesis after id. Inserting there gives (id, gifs_enabled), and
        // the appended text closes the values as ('x', ?).
        const int split = sql.indexOf(QLatin1String(") VALUES ("));
        sql.insert(split, QStringLiteral(", ") + QString::fromUtf8(c.column));
        sql += QStringLiteral(", ?)");
        // The refused value goes first, as it leaves no row behind. In the other order the
        // accepted row would already hold the same id, and the insert of 2 could be refused for
        // that instead of for the flag.
        EXPECT_THROW(exec(sql, {qint64(2)}), SqliteException);
        EXPECT_NO_THROW(exec(sql, {qint64(1)}));
    }
}

}  // namespace
}  // namespace vantery::local_db
