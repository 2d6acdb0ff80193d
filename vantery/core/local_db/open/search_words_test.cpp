/*
 * Checks the row-by-row search function against a real FTS5 index over the same rows. Each list of
 * terms is written once as a MATCH query and once as a JSON array, and both queries have to give
 * the same rowids. A few fixed results then guard against both sides agreeing only because they
 * find nothing.
 */
#include "vantery/core/local_db/open/connection_setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

namespace vantery::local_db {
namespace {

// An in-memory database with one indexed table. Nothing here registers the search function
// directly, so the queries count on configureConnection for it. Each statement is finalized before
// its method ends, because sqlite3_close refuses to close a connection with open statements.
struct Db {
    sqlite3 *db = nullptr;
    Db() {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        configureConnection(db);
        exec("CREATE VIRTUAL TABLE f USING fts5(title, item_key, body, tokenize = 'unicode61 remove_diacritics 2')");
    }
    ~Db() { sqlite3_close(db); }
    void exec(const char *sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }
    void insert(const std::string &title, const std::string &key, const std::string &body) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO f (title, item_key, body) VALUES (?, ?, ?)", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, body.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    // The set drops order and duplicates, so two queries compare equal when they find the same
    // rows in whatever order.
    std::set<long long> rows(const char *sql, const std::string &arg) {
        std::set<long long> out;
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_text(s, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            out.insert(sqlite3_column_int64(s, 0));
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
        return out;
    }
};

// Each term becomes a quoted prefix phrase with inner quotes doubled: {"plan", "item"} gives
// "plan"* "item"*, which FTS5 reads as both being required.
std::string ftsQuery(const std::vector<std::string> &terms) {
    std::string q;
    for (std::string t : terms) {
        std::string quoted;
        for (char c : t) {
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        q += (q.empty() ? "\"" : " \"") + quoted + "\"*";
    }
    return q;
}

// Escapes quotes and backslashes only, so a term must not hold control characters.
std::string json(const std::vector<std::string> &terms) {
    std::string out = "[";
    for (const std::string &t : terms) {
        out += (out.size() > 1 ? ",\"" : "\"");
        for (char c : t) {
            out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        out += "\"";
    }
    return out + "]";
}

// The row check finds what the index's prefix match finds, term list by term list.
TEST(SearchWords, FindsWhatThePrefixMatchOfTheIndexFinds) {
    // The rows get rowids 1 to 6 in the order of insertion, and the fixed results further down use
    // those numbers.
    Db d;
    d.insert("item 1 of the plan", "eng-1", "");
    d.insert("other work", "eng-12", "Plan the release, then planning");
    d.insert("écran noir", "des-3", "le plan d'écran");
    d.insert("Straße bauen", "ops-40", "");
    d.insert("", "", "");
    d.insert("release-notes v2.1", "eng-2", "a \"quoted\" word");
    // Some cases turn on token borders. "eng-1" is the tokens eng and 1, so it also finds
    // "eng-12", where 1 is a prefix of 12. "2.1" does not find "v2.1", whose tokens are v2 and 1:
    // only the last token of a phrase may be a prefix.
    const std::vector<std::vector<std::string>> cases = {
        {"plan"}, {"plan", "item"}, {"pla", "ite"}, {"plan", "eng"}, {"eng-1"}, {"eng-12"}, {"of the"}, {"the plan"},
        {"1 of"}, {"plan 1"}, {"ecran"}, {"écran"}, {"strasse"}, {"straße"}, {"!!"}, {"plan", "!!"}, {"release"},
        {"release-notes"}, {"v2"}, {"2.1"}, {"\"quoted\""}, {"quoted word"}, {"work", "planning"}, {"noir", "des"},
        {"zzz"}, {"plan", "zzz"}, {"e"}, {"d'écran"}};
    for (const auto &terms : cases) {
        const auto viaIndex = d.rows("SELECT rowid FROM f WHERE f MATCH ?", ftsQuery(terms));
        const auto viaRows = d.rows("SELECT rowid FROM f WHERE vty_search_words(?, title, item_key, body)", json(terms));
        EXPECT_EQ(viaRows, viaIndex) << json(terms);
    }
    // The cases are not all empty: "plan" is in three rows, "eng" with it in two.
    EXPECT_EQ(d.rows("SELECT rowid FROM f WHERE vty_search_words(?, title, item_key, body)", json({"plan"})),
              (std::set<long long>{1, 2, 3}));
    // Terms may come from different columns: row 1 has "plan" in its title and "eng" in its key.
    // Row 3 has the plan in its body but a "des" key, so it drops out.
    EXPECT_EQ(d.rows("SELECT rowid FROM f WHERE vty_search_words(?, title, item_key, body)", json({"plan", "eng"})),
              (std::set<long long>{1, 2}));
    // No term at all, or only terms without words, matches nothing (as a MATCH of them would).
    EXPECT_TRUE(d.rows("SELECT rowid FROM f WHERE vty_search_words(?, title, item_key, body)", "[]").empty());
    EXPECT_TRUE(d.rows("SELECT rowid FROM f WHERE vty_search_words(?, title, item_key, body)", "not json").empty());
}

}  // namespace
}  // namespace vantery::local_db
