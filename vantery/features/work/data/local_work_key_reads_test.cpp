/*
 * Checks the resolution of written keys and the linked items of a page against rows inserted by
 * hand. Two tests call the coroutines directly on the database, and one goes through a repository
 * watch, which also has to drop repeated keys. The rows include deleted, moved and absent items,
 * so the tests settle what still resolves as well as what is left out.
 */
#include "vantery/features/work/data/local_work_key_reads.h"

#include <gtest/gtest.h>

#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {
namespace {

// Flattens each entry to text such as "ENG-7=i7", with "(i)" added for an initiative, so order,
// target and kind are compared in one go.
QStringList entries(const WorkKeyResolution &resolved) {
    QStringList out;
    for (const auto &[text, ref] : resolved) {
        out << text + QStringLiteral("=") + ref.id.value_or(QString()) +
                   (ref.kind == WorkRefKind::initiative ? QStringLiteral("(i)") : QString());
    }
    return out;
}

TEST_F(WorkDataTest, KeysResolveThroughCurrentAndRetiredKeysAliasesAndInitiatives) {
    // ENG and OLD lead to the same project, as a current and a retired key would. CLASH is stored
    // under both kinds to test which one wins.
    for (const auto &[key, kind, project] : std::vector<std::tuple<const char *, const char *, const char *>>{
             {"ENG", "project", "dddddddd-dddd-4ddd-8ddd-000000000001"},
             {"OLD", "project", "dddddddd-dddd-4ddd-8ddd-000000000001"},
             {"INIT", "initiative", nullptr},
             {"CLASH", "initiative", nullptr},
             {"CLASH", "project", "dddddddd-dddd-4ddd-8ddd-000000000001"}}) {
        // The row id joins key and kind, so the two CLASH rows get different ids.
        org.exec(QStringLiteral("INSERT INTO project_keys (id, key, kind, project_id) VALUES (?, ?, ?, ?)"),
                 {QString::fromLatin1(key) + QString::fromLatin1(kind), QString::fromLatin1(key),
                  QString::fromLatin1(kind),
                  project ? local_db::SqlValue(QString::fromLatin1(project)) : local_db::SqlValue(nullptr)});
    }
    // The item is marked deleted and is still expected to resolve.
    org.exec(QStringLiteral("INSERT INTO work_items (id, project_id, number, deleted_at) VALUES ('i7', ?, 7, 5)"),
             {kProjectId});
    // The alias belongs to a project that no key leads to, so WEB in its key list is the only way
    // to reach it.
    org.exec(QStringLiteral("INSERT INTO work_item_aliases (id, project_id, number, work_item_id, alias_keys) "
                            "VALUES ('a1', 'gone-project', 3, 'moved', '[\"WEB\"]')"));
    org.exec(QStringLiteral("INSERT INTO initiatives (id, number) VALUES ('ini3', 3)"));
    // NOPE-3 is dropped although an alias and an initiative have the number 3, because no row
    // knows that key. CLASH-7 is dropped although item 7 exists, because the key counts as an
    // initiative and no initiative has number 7.
    const QList<WorkKeyRef> refs{{"ENG", 7}, {"OLD", 7}, {"WEB", 3}, {"NOPE", 3}, {"INIT", 3}, {"CLASH", 7}};
    EXPECT_EQ(entries(test::await(resolveWorkKeysOnDevice(*org.db, refs))),
              QStringList({"ENG-7=i7", "OLD-7=i7", "WEB-3=moved", "INIT-3=ini3(i)"}));
    EXPECT_TRUE(test::await(resolveWorkKeysOnDevice(*org.db, {})).isEmpty());
}

TEST_F(WorkDataTest, AKeyWatchListsItemsAsAskedThenInitiatives) {
    org.exec(QStringLiteral("INSERT INTO project_keys (id, key, kind, project_id) VALUES ('k1', 'ENG', 'project', ?)"),
             {kProjectId});
    org.exec(QStringLiteral("INSERT INTO project_keys (id, key, kind) VALUES ('k2', 'INIT', 'initiative')"));
    org.exec(QStringLiteral("INSERT INTO work_items (id, project_id, number) VALUES ('i12', ?, 12), ('i7', ?, 7)"),
             {kProjectId, kProjectId});
    org.exec(QStringLiteral("INSERT INTO initiatives (id, number) VALUES ('ini3', 3)"));
    // The initiative stands between two items and ENG-12 is asked twice. The watch gives ENG-12
    // once and moves INIT-3 behind both items.
    const auto watch = repo->watchKeysOnDevice({{"ENG", 12}, {"INIT", 3}, {"ENG", 7}, {"ENG", 12}});
    ASSERT_TRUE(test::processUntil([&] { return watch->hasValue(); }));
    QStringList keys;
    for (const auto &[text, ref] : *watch->value()) {
        keys << text + QLatin1Char('=') + ref.id.value_or(QString());
    }
    EXPECT_EQ(keys, QStringList({"ENG-12=i12", "ENG-7=i7", "INIT-3=ini3"}));
}

TEST_F(WorkDataTest, APageListsEachLinkedItemOnce) {
    const QString id = create(QStringLiteral("Linked"));
    org.exec(QStringLiteral("UPDATE work_items SET number = 4 WHERE id = ?"), {id});
    // The first two links name the same item, and the third names one that has no row in
    // work_items.
    org.exec(QStringLiteral("INSERT INTO work_item_pages (id, work_item_id, page_id, created_at) VALUES "
                            "('l1', ?, 'pg', 1), ('l2', ?, 'pg', 2), ('l3', 'elsewhere', 'pg', 3)"),
             {id, id});
    const QList<WorkRef> linked = test::await(pageLinkedItemsOnDevice(*org.db, QStringLiteral("pg")));
    ASSERT_EQ(linked.size(), 2);
    EXPECT_EQ(linked[0].text(), "ENG-4");
    // The absent item still takes its place in the list, with an empty key and number 0, which
    // print as "-0".
    EXPECT_EQ(linked[1].text(), "-0");
}

}  // namespace
}  // namespace vantery::work
