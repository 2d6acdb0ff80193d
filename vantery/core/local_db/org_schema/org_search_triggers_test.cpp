/*
 * Writes rows to the messages, pages, work_items and projects tables and checks what reaches their
 * search copies. The tests never write a search row themselves: each change to a source table has
 * to show up through the database's own triggers. Every kind of source row has two search tables,
 * a *_search content table with folded text and an *_fts FTS5 index joined to it by row id, and
 * the tests look at both because one can be right while the other is stale. Single-rule tests come
 * first, then a long random run that compares whole tables with their sources.
 */
#include "vantery/core/local_db/org_schema/org_test_db.h"

#include <QtCore/QStringList>

#include <random>

namespace vantery::local_db {
namespace {

using test_support::OrgDbTest;

// The matching helpers sort by id, so a test can compare whole lists whatever order FTS5 finds the
// rows in.
class OrgSearchTriggersTest : public OrgDbTest {
protected:
    // Ids of the messages whose folded body matches an FTS5 query.
    QStringList messagesMatching(const QString &query) {
        // FTS5 only knows row ids, so the join turns them back into message ids. The query is
        // bound as it stands and follows FTS5 syntax, which lets a test name a column or quote a
        // phrase.
        return column(select(QStringLiteral("SELECT s.message_id FROM messages_fts JOIN messages_search AS s "
                                            "ON s.id = messages_fts.rowid WHERE messages_fts MATCH ? ORDER BY 1"),
                             {query}));
    }
    // A bare word is looked up in every indexed column of the item; a prefix such as item_key: or
    // body: narrows it to one.
    QStringList itemsMatching(const QString &query) {
        return column(select(QStringLiteral("SELECT s.item_id FROM work_items_fts JOIN work_items_search AS s "
                                            "ON s.id = work_items_fts.rowid WHERE work_items_fts MATCH ? ORDER BY 1"),
                             {query}));
    }
    QStringList pagesMatching(const QString &query) {
        return column(select(QStringLiteral("SELECT s.page_id FROM pages_fts JOIN pages_search AS s "
                                            "ON s.id = pages_fts.rowid WHERE pages_fts MATCH ? ORDER BY 1"),
                             {query}));
    }
    // The conversation and the creation time are fixed, so two messages differ only in what is
    // passed here. The default deletedAt binds NULL, which makes the message a live one.
    void insertMessage(const QString &id, const QString &body, const QString &kind = QStringLiteral("text"),
                       SqlValue deletedAt = nullptr) {
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at, body, kind, deleted_at) "
                            "VALUES (?, 'c1', 1, ?, ?, ?)"),
             {id, body, kind, deletedAt});
    }
    // A null result means the message has no search row. Any other value identifies the row, so a
    // test can compare it before and after a write that should leave the entry alone.
    SqlValue contentRowId(const QString &messageId) {
        const SqlResultSet r = select(QStringLiteral("SELECT id FROM messages_search WHERE message_id = ?"), {messageId});
        return r.rows.empty() ? SqlValue(nullptr) : r.rows[0][0];
    }
    // std::get throws unless the stored key is text, so an item without a key must hold an empty
    // string, not NULL.
    QString itemKey(const QString &itemId) {
        return std::get<QString>(scalar(QStringLiteral("SELECT item_key FROM work_items_search WHERE item_id = ?"),
                                        {itemId}));
    }
    // FTS5 takes an insert into the column named after the table as a command and stores no row. A
    // failed check comes back as an SQL error, so passing means that nothing is thrown.
    void checkIntegrity() {
        for (const char *fts : {"messages_fts", "pages_fts", "work_items_fts"}) {
            SCOPED_TRACE(fts);
            // The table name cannot be a bound parameter, so it is put into the text; one arg()
            // call fills both %1 marks, giving messages_fts(messages_fts).
            EXPECT_NO_THROW(exec(QStringLiteral("INSERT INTO %1(%1) VALUES('integrity-check')").arg(QLatin1String(fts))));
        }
    }
    // The first column must be text in every row: std::get throws on NULL or a number.
    static QStringList column(const SqlResultSet &result) {
        QStringList out;
        for (const auto &row : result.rows) out << std::get<QString>(row[0]);
        return out;
    }
};

TEST_F(OrgSearchTriggersTest, OnlyTextMessagesThatAreNotDeletedOrEmptyAreIndexed) {
    struct Case {
        const char *id;
        const char *kind;
        const char *body;
        SqlValue deletedAt;
        bool indexed;
    };
    // The first case meets all the conditions and each other case breaks exactly one of them: the
    // kind, the empty body or the deletion time. A failure therefore points at a single condition.
    const Case cases[] = {
        {"text", "text", "hello harbour", nullptr, true},
        {"meeting", "meeting", "hello harbour", nullptr, false},
        {"system", "system", "hello harbour", nullptr, false},
        {"empty", "text", "", nullptr, false},
        {"deleted", "text", "hello harbour", qint64(5), false},
    };
    for (const Case &c : cases) {
        insertMessage(QString::fromUtf8(c.id), QString::fromUtf8(c.body), QString::fromUtf8(c.kind), c.deletedAt);
        EXPECT_EQ(!std::holds_alternative<std::nullptr_t>(contentRowId(QString::fromUtf8(c.id))), c.indexed) << c.id;
    }
    // Three of the rejected messages contain the same word, so finding "text" alone shows that
    // they are missing from the index as well as from the content table.
    EXPECT_EQ(messagesMatching(QStringLiteral("harbour")), QStringList{QStringLiteral("text")});
    checkIntegrity();
}

TEST_F(OrgSearchTriggersTest, EditingAMessageReplacesItsSearchEntry) {
    insertMessage(QStringLiteral("m1"), QStringLiteral("meet at the lighthouse"));
    const SqlValue before = contentRowId(QStringLiteral("m1"));

    // Columns the search does not read, or a body set to its current value, leave the entry alone.
    exec(QStringLiteral("UPDATE messages SET reply_count = 3, local_state = 'pending' WHERE id = 'm1'"));
    // SQLite fires an UPDATE OF trigger for a column named in SET even when its value stays the
    // same, so this is a different case from the update above, which does not name the body.
    exec(QStringLiteral("UPDATE messages SET body = 'meet at the lighthouse' WHERE id = 'm1'"));
    EXPECT_EQ(contentRowId(QStringLiteral("m1")), before);

    // The old word must stop matching as well as the new one start: an entry that was only added
    // to would still answer to "lighthouse".
    exec(QStringLiteral("UPDATE messages SET body = 'meet at the harbour', edited_at = 2 WHERE id = 'm1'"));
    EXPECT_TRUE(messagesMatching(QStringLiteral("lighthouse")).isEmpty());
    EXPECT_EQ(messagesMatching(QStringLiteral("harbour")), QStringList{QStringLiteral("m1")});

    exec(QStringLiteral("UPDATE messages SET deleted_at = 9 WHERE id = 'm1'"));
    EXPECT_TRUE(messagesMatching(QStringLiteral("harbour")).isEmpty());
    // Only deleted_at is written here, so the entry has to be rebuilt from the body still held in
    // messages.
    exec(QStringLiteral("UPDATE messages SET deleted_at = NULL WHERE id = 'm1'"));
    EXPECT_EQ(messagesMatching(QStringLiteral("harbour")), QStringList{QStringLiteral("m1")});

    exec(QStringLiteral("UPDATE messages SET kind = 'meeting' WHERE id = 'm1'"));
    EXPECT_TRUE(messagesMatching(QStringLiteral("harbour")).isEmpty());
    // The kind goes back to text first, so that the DELETE below meets a message that has a search
    // entry to remove.
    exec(QStringLiteral("UPDATE messages SET kind = 'text' WHERE id = 'm1'"));
    exec(QStringLiteral("DELETE FROM messages WHERE id = 'm1'"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_search")), 0);
    EXPECT_TRUE(messagesMatching(QStringLiteral("harbour")).isEmpty());
    checkIntegrity();
}

// The queries are plain lower-case Latin while the messages have capitals, accents and Cyrillic:
// "beogradu" has to find "Београду".
TEST_F(OrgSearchTriggersTest, SearchFoldsCaseDiacriticsAndScripts) {
    insertMessage(QStringLiteral("fr"), QStringLiteral("Réunion à GENÈVE"));
    insertMessage(QStringLiteral("sr"), QStringLiteral("Састанак у Београду"));
    EXPECT_EQ(messagesMatching(QStringLiteral("reunion")), QStringList{QStringLiteral("fr")});
    EXPECT_EQ(messagesMatching(QStringLiteral("geneve")), QStringList{QStringLiteral("fr")});
    EXPECT_EQ(messagesMatching(QStringLiteral("beogradu")), QStringList{QStringLiteral("sr")});
}

TEST_F(OrgSearchTriggersTest, ARolledBackWriteLeavesTheSearchTablesAlone) {
    {
        auto tx = db->transaction();
        // The insert goes through tx so that it belongs to the transaction being undone. The
        // rollback is awaited before the counts, which then read the settled state.
        vantery::test::await(tx->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, created_at, body) VALUES ('m1', 'c1', 1, 'lost')")));
        vantery::test::await(tx->rollback());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_search")), 0);
    EXPECT_TRUE(messagesMatching(QStringLiteral("lost")).isEmpty());
}

TEST_F(OrgSearchTriggersTest, PagesAreIndexedByTitleAndMarkdownText) {
    exec(QStringLiteral("INSERT INTO pages (id, conversation_id, title, body) VALUES ('p1', 'c1', 'Onboarding', NULL)"));
    // A page without a body is still indexed, with an empty string as its body: std::get would
    // throw on NULL, and QString() compares equal to an empty string.
    EXPECT_EQ(std::get<QString>(scalar(QStringLiteral("SELECT body FROM pages_search WHERE page_id = 'p1'"))), QString());
    exec(QStringLiteral("UPDATE pages SET body = '## Checklist\n[the handbook](https://example.com/secretpath)' "
                        "WHERE id = 'p1'"));
    EXPECT_EQ(pagesMatching(QStringLiteral("handbook")), QStringList{QStringLiteral("p1")});
    EXPECT_EQ(pagesMatching(QStringLiteral("checklist")), QStringList{QStringLiteral("p1")});
    // The link's label is found above but its target is not, so words that a reader cannot see on
    // the page give no hits.
    EXPECT_TRUE(pagesMatching(QStringLiteral("secretpath")).isEmpty());
    // The earlier update set only the body, so this also shows that the title stays searchable
    // when the entry is rewritten.
    EXPECT_EQ(pagesMatching(QStringLiteral("title:onboarding")), QStringList{QStringLiteral("p1")});
    exec(QStringLiteral("DELETE FROM pages WHERE id = 'p1'"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM pages_search")), 0);
    checkIntegrity();
}

TEST_F(OrgSearchTriggersTest, WorkItemKeysFollowTheirProject) {
    // Items synced before their project have no key yet.
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title) VALUES ('w12', 'p1', 12, 'Fix login')"));
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, title) VALUES ('wnew', 'p1', 'Made offline')"));
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title) VALUES ('other', 'p2', 12, 'Elsewhere')"));
    // The item has a number, but no row for p1 exists yet, so there is nothing to build the key
    // from.
    EXPECT_EQ(itemKey(QStringLiteral("w12")), QString());

    // Adding the project has to reach back to items already stored: ABC and 12 give "abc-12". The
    // item without a number stays without a key, and the one in p2 stays untouched although its
    // number is also 12.
    exec(QStringLiteral("INSERT INTO projects (id, channel_id, \"key\") VALUES ('p1', 'c1', 'ABC')"));
    EXPECT_EQ(itemKey(QStringLiteral("w12")), QStringLiteral("abc-12"));
    EXPECT_EQ(itemKey(QStringLiteral("wnew")), QString());
    EXPECT_EQ(itemKey(QStringLiteral("other")), QString());
    // The quotes are needed because a hyphen is not allowed in an unquoted FTS5 word.
    EXPECT_EQ(itemsMatching(QStringLiteral("item_key:\"abc-12\"")), QStringList{QStringLiteral("w12")});

    // The number arriving with the server's copy fills the key in.
    exec(QStringLiteral("UPDATE work_items SET number = 13 WHERE id = 'wnew'"));
    EXPECT_EQ(itemKey(QStringLiteral("wnew")), QStringLiteral("abc-13"));

    // A new project key must be carried to all of the project's numbered items, and the old one
    // must leave the index too.
    exec(QStringLiteral("UPDATE projects SET \"key\" = 'XYZ' WHERE id = 'p1'"));
    EXPECT_EQ(itemKey(QStringLiteral("w12")), QStringLiteral("xyz-12"));
    EXPECT_EQ(itemKey(QStringLiteral("wnew")), QStringLiteral("xyz-13"));
    EXPECT_TRUE(itemsMatching(QStringLiteral("item_key:abc")).isEmpty());
    EXPECT_EQ(itemsMatching(QStringLiteral("item_key:\"xyz-12\"")), QStringList{QStringLiteral("w12")});

    // The same key again, or other project columns, change nothing.
    const SqlValue rowBefore = scalar(QStringLiteral("SELECT id FROM work_items_search WHERE item_id = 'w12'"));
    exec(QStringLiteral("UPDATE projects SET \"key\" = 'XYZ', time_zone = 'Europe/Paris' WHERE id = 'p1'"));
    exec(QStringLiteral("UPDATE work_items SET priority = 'high', rank = 'b' WHERE id = 'w12'"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT id FROM work_items_search WHERE item_id = 'w12'")), rowBefore);

    // A project added without a key gives "-12", not an empty key. The missing project key
    // therefore counts as empty text: a NULL would make the whole concatenation NULL, and the item
    // would have no key.
    exec(QStringLiteral("INSERT INTO projects (id, channel_id) VALUES ('p2', 'c2')"));
    EXPECT_EQ(itemKey(QStringLiteral("other")), QStringLiteral("-12"));
    checkIntegrity();
}

TEST_F(OrgSearchTriggersTest, DeletedWorkItemsLeaveTheSearch) {
    // An item that arrives already deleted must get no search row at all.
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, title, deleted_at) VALUES ('w1', 'p1', 'Gone', 4)"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM work_items_search")), 0);
    // The item is restored and given a description in one statement, so the new entry must hold
    // the new text. The description is indexed in the column named body.
    exec(QStringLiteral("UPDATE work_items SET deleted_at = NULL, description = 'See [the design page](https://x.example/hidden)' "
                        "WHERE id = 'w1'"));
    EXPECT_EQ(itemsMatching(QStringLiteral("gone")), QStringList{QStringLiteral("w1")});
    EXPECT_EQ(itemsMatching(QStringLiteral("body:page")), QStringList{QStringLiteral("w1")});
    EXPECT_TRUE(itemsMatching(QStringLiteral("hidden")).isEmpty());
    exec(QStringLiteral("UPDATE work_items SET deleted_at = 8 WHERE id = 'w1'"));
    EXPECT_TRUE(itemsMatching(QStringLiteral("gone")).isEmpty());
    // Restored first, so that the DELETE has a search row to take away.
    exec(QStringLiteral("UPDATE work_items SET deleted_at = NULL WHERE id = 'w1'"));
    exec(QStringLiteral("DELETE FROM work_items WHERE id = 'w1'"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM work_items_search")), 0);
    checkIntegrity();
}

// Many random writes must leave every content table a function of its source rows and
// every FTS5 index in step with its content table.
TEST_F(OrgSearchTriggersTest, RandomWritesKeepTheIndexesConsistent) {
    // The seed is fixed and std::mt19937 gives the same numbers with every standard library, so a
    // failing run can be repeated. Taking % of them keeps that property, which the standard
    // distributions do not promise.
    std::mt19937 rng(20261217);
    const QStringList words = {QStringLiteral("alpha"), QStringLiteral("béta"), QStringLiteral("Gamma"),
                               QStringLiteral("delta"), QStringLiteral("**bold**"), QStringLiteral("[link](https://e.x/y)"),
                               QStringLiteral("ЉУБАВ"), QStringLiteral("straße"), QString()};
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Joins zero to three words. With none the text is empty, which for a message means that it
    // must not be indexed.
    const auto text = [&] {
        QStringList parts;
        for (int i = pick(4); i > 0; --i) parts << words[pick(words.size())];
        return parts.join(QLatin1Char(' '));
    };
    // "text" is listed twice so that about half of the messages written have the kind that is
    // indexed.
    const QStringList kinds = {QStringLiteral("text"), QStringLiteral("text"), QStringLiteral("meeting"),
                               QStringLiteral("system")};
    for (int op = 0; op < 3000; ++op) {
        // Only 60 ids are shared by 3000 operations, so writes keep landing on rows that already
        // exist, and deleted ids come back.
        const QString id = QString::number(pick(60));
        const QString project = QStringLiteral("p") + QString::number(pick(4));
        // About one write in five marks its row deleted. Any non-null value will do, including the
        // 0 of the first operation.
        const SqlValue deletedAt = pick(5) == 0 ? SqlValue(qint64(op)) : SqlValue(nullptr);
        switch (pick(9)) {
            case 0:
                // When the id is taken, the insert turns into an update of the existing row, so
                // one statement can change body, kind and deletion together and move a message
                // into or out of the search.
                exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at, body, kind, deleted_at) "
                                    "VALUES (?, 'c', 1, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET body = excluded.body, "
                                    "kind = excluded.kind, deleted_at = excluded.deleted_at"),
                     {id, text(), kinds[pick(kinds.size())], deletedAt});
                break;
            case 1:
                // The search row carries the conversation too, so moving a message must update it;
                // the comparison after the loop checks this.
                exec(QStringLiteral("UPDATE messages SET body = ?, conversation_id = ? WHERE id = ?"),
                     {text(), QStringLiteral("c") + QString::number(pick(3)), id});
                break;
            case 2:
                exec(QStringLiteral("DELETE FROM messages WHERE id = ?"), {id});
                break;
            case 3:
                exec(QStringLiteral("INSERT INTO pages (id, conversation_id, title, body) VALUES (?, 'c', ?, ?) "
                                    "ON CONFLICT (id) DO UPDATE SET title = excluded.title, body = excluded.body"),
                     {id, text(), pick(3) == 0 ? SqlValue(nullptr) : SqlValue(text())});
                break;
            case 4:
                exec(QStringLiteral("DELETE FROM pages WHERE id = ?"), {id});
                break;
            case 5:
                // A conflict can move the item to another project and change or clear its number,
                // both of which affect its key. The old description is kept; case 6 is what
                // changes it.
                exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, title, description, deleted_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET project_id = excluded.project_id, "
                                    "number = excluded.number, title = excluded.title, deleted_at = excluded.deleted_at"),
                     {id, project, pick(3) == 0 ? SqlValue(nullptr) : SqlValue(qint64(pick(100))), text(), text(), deletedAt});
                break;
            case 6:
                exec(QStringLiteral("UPDATE work_items SET description = ?, deleted_at = ? WHERE id = ?"),
                     {text(), deletedAt, id});
                break;
            case 7:
                exec(QStringLiteral("DELETE FROM work_items WHERE id = ?"), {id});
                break;
            case 8:
                // Four projects share five possible keys, so this adds a project after its items,
                // renames it, or sets the key it already has.
                exec(QStringLiteral("INSERT INTO projects (id, channel_id, \"key\") VALUES (?, 'c', ?) "
                                    "ON CONFLICT (id) DO UPDATE SET \"key\" = excluded.\"key\""),
                     {project, QStringLiteral("K") + QString::number(pick(5))});
                break;
        }
    }
    // The queries that follow count rows that break a rule, so each must give 0. FULL JOIN keeps
    // unmatched rows from both sides, which brings out a missing search row as well as one whose
    // source is gone, and IS NOT compares NULL like an ordinary value where <> would drop the row.
    checkIntegrity();
    // Each content table holds exactly the indexable source rows, with freshly folded texts.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT count(*) FROM messages AS m FULL JOIN messages_search AS s ON s.message_id = m.id "
                  "WHERE (m.deleted_at IS NULL AND m.body <> '' AND m.kind = 'text') IS NOT (s.id IS NOT NULL) "
                  "OR (s.id IS NOT NULL AND (s.body IS NOT vty_fold(m.body) OR s.conversation_id IS NOT m.conversation_id))")),
              0);
    // Pages have no condition for being indexed, so a row missing on either side is an error in
    // itself.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM pages AS p FULL JOIN pages_search AS s ON s.page_id = p.id "
                                   "WHERE s.id IS NULL OR p.id IS NULL OR s.title IS NOT vty_fold(p.title) "
                                   "OR s.body IS NOT vty_fold_markdown(coalesce(p.body, ''))")),
              0);
    // The key is worked out again from the project and the number: K3 and 42 give "k3-42", while a
    // missing project or number makes the concatenation NULL and the key empty. A search row whose
    // item is gone passes the deleted_at comparison, as that column is NULL for it, but is counted
    // because its project_id differs from NULL.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT count(*) FROM work_items AS w FULL JOIN work_items_search AS s ON s.item_id = w.id "
                  "WHERE (w.deleted_at IS NULL) IS NOT (s.id IS NOT NULL) OR (s.id IS NOT NULL AND ("
                  "s.title IS NOT vty_fold(w.title) OR s.project_id IS NOT w.project_id OR s.item_key IS NOT "
                  "coalesce(vty_fold((SELECT p.\"key\" FROM projects AS p WHERE p.id = w.project_id) || '-' || w.number), '')))")),
              0);
    // Each item's search row lies in its project's id range, which a project's text filter reads.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT count(*) FROM work_items_search AS s LEFT JOIN work_search_buckets AS b ON b.project_id = "
                  "s.project_id WHERE b.bucket IS NULL OR s.id < b.bucket * 4294967296 OR s.id >= (b.bucket + 1) * "
                  "4294967296")),
              0);
    // Equal counts mean that no two projects share a bucket, so their id ranges cannot overlap.
    EXPECT_EQ(count(QStringLiteral("SELECT count(DISTINCT bucket) FROM work_search_buckets")),
              count(QStringLiteral("SELECT count(*) FROM work_search_buckets")));
    // Makes sure the comparison of messages had indexed rows to work on at the end of the run.
    EXPECT_GT(count(QStringLiteral("SELECT count(*) FROM messages_search")), 0);
}

TEST_F(OrgSearchTriggersTest, AProjectsSearchRowsKeepTheirRangeThroughMovesAndReplaces) {
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, title) VALUES ('a', 'p1', 'First')"));
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, title) VALUES ('b', 'p2', 'Second')"));
    exec(QStringLiteral("INSERT INTO work_items (id, project_id, title) VALUES ('c', 'p1', 'Third')"));
    // No projects row is added in this test, so the bucket has to come from writing the items.
    // Bucket n owns the ids from n * 4294967296 up to, but not including, (n + 1) * 4294967296;
    // for bucket 1 that is 4294967296 to 8589934591.
    const qint64 p1 = count(QStringLiteral("SELECT bucket FROM work_search_buckets WHERE project_id = 'p1'"));
    // An outer OR REPLACE must not renumber the bucket the trigger reads.
    exec(QStringLiteral("INSERT OR REPLACE INTO work_items (id, project_id, title) VALUES ('d', 'p1', 'Fourth')"));
    // In SQLite the conflict rule of the outer statement replaces the one written inside a
    // trigger. If that gave p1 a new bucket, the rows of "a" and "c" would be left behind in the
    // old range.
    EXPECT_EQ(count(QStringLiteral("SELECT bucket FROM work_search_buckets WHERE project_id = 'p1'")), p1);
    // The project is part of the row id, so moving an item means giving its search row a new id in
    // the other range.
    exec(QStringLiteral("UPDATE work_items SET project_id = 'p2' WHERE id = 'c'"));
    // Selects by id range alone and does not look at the row's own project_id, so it shows where
    // the rows really lie.
    const auto idsIn = [&](const char *project) {
        return column(select(QStringLiteral(
            "SELECT s.item_id FROM work_items_search AS s JOIN work_search_buckets AS b ON s.id >= b.bucket * "
            "4294967296 AND s.id < (b.bucket + 1) * 4294967296 WHERE b.project_id = ? ORDER BY 1"),
                             {QString::fromLatin1(project)}));
    };
    EXPECT_EQ(idsIn("p1"), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(idsIn("p2"), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    checkIntegrity();
}

}  // namespace
}  // namespace vantery::local_db
