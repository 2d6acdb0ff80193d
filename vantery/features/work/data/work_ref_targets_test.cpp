/*
 * Checks which access and details readWorkRefTargets gives for held, deleted, archived and unknown
 * references, and that the watch follows later changes. Rows are altered with raw SQL behind the
 * repositories, then either read again directly or waited for through processUntil.
 */
#include "vantery/features/work/data/work_ref_targets.h"

#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

class WorkRefTargetsTest : public WorkDataTest {};

// The result is keyed by the id given here. The number stays 1 whatever the item's real one is,
// since a reference with an id is looked up by the id.
WorkRef itemRef(const QString &id, qint64 number = 1) { return WorkRef{QStringLiteral("ENG"), number, id, WorkRefKind::item}; }

TEST_F(WorkRefTargetsTest, AccessOfItemsAndInitiatives) {
    const QString live = create(QStringLiteral("Live one"));
    const QString gone = create(QStringLiteral("Gone one"));
    // The row stays in the table with deleted_at set, which is what tells deleted apart from
    // noAccess.
    org.exec(QStringLiteral("UPDATE work_items SET deleted_at = 5 WHERE id = ?"), {gone});
    org.exec(QStringLiteral("INSERT INTO project_keys (id, org_id, key, kind, is_current) VALUES ('k1', ?, 'INIT', 'initiative', 1)"),
             {test::kOrgId});
    org.exec(QStringLiteral("INSERT INTO initiatives (id, org_id, number, name, status) VALUES ('i1', ?, 3, 'Growth', 'active')"),
             {test::kOrgId});
    const WorkRef unknown{QStringLiteral("ENG"), 99, std::nullopt, WorkRefKind::item};
    const WorkRef missingId = itemRef(QStringLiteral("no-such-item"));
    const WorkRef initiative{QStringLiteral("INIT"), 3, std::nullopt, WorkRefKind::initiative};
    // The prefix exists but number 4 has no row, so this has to end as noAccess.
    const WorkRef noInitiative{QStringLiteral("INIT"), 4, std::nullopt, WorkRefKind::initiative};
    WorkRefTargets t = test::await(
        readWorkRefTargets(org.db, {itemRef(live), itemRef(gone), unknown, missingId, initiative, noInitiative}));
    EXPECT_EQ(t.value(live).access, WorkRefAccess::live);
    ASSERT_TRUE(t.value(live).status);
    EXPECT_EQ(t.value(live).status->id, kTodo);
    ASSERT_TRUE(t.value(live).type);
    EXPECT_EQ(t.value(gone).access, WorkRefAccess::deleted);
    // A key without an id is looked up by its text, and the device cannot tell it.
    EXPECT_EQ(t.value(QStringLiteral("ENG-99")).access, WorkRefAccess::noAccess);
    EXPECT_EQ(t.value(QStringLiteral("no-such-item")).access, WorkRefAccess::noAccess);
    EXPECT_EQ(t.value(QStringLiteral("initiative:3")).access, WorkRefAccess::live);
    EXPECT_EQ(t.value(QStringLiteral("initiative:3")).initiativePrefix, QStringLiteral("INIT"));
    EXPECT_EQ(t.value(QStringLiteral("initiative:4")).access, WorkRefAccess::noAccess);

    // In an archived project an item is archived, and a deleted one stays deleted.
    org.exec(QStringLiteral("UPDATE projects SET archived_at = 7 WHERE id = ?"), {kProjectId});
    org.exec(QStringLiteral("UPDATE initiatives SET archived_at = 7"));
    t = test::await(readWorkRefTargets(org.db, {itemRef(live), itemRef(gone), initiative}));
    EXPECT_EQ(t.value(live).access, WorkRefAccess::archived);
    EXPECT_EQ(t.value(gone).access, WorkRefAccess::deleted);
    EXPECT_EQ(t.value(QStringLiteral("initiative:3")).access, WorkRefAccess::archived);
}

// The live lookup keeps the projects' configurations between reads: a status renamed while it
// watches still shows under its new name, and a title change reads only the item again.
TEST_F(WorkRefTargetsTest, TheLiveLookupSeesConfigurationChanges) {
    const QString live = create(QStringLiteral("Live one"));
    auto watch = watchWorkRefTargets(org.db, {itemRef(live)});
    // Gives an empty string until the first read has arrived and while no status is known, so it
    // can be polled from the start.
    const auto statusName = [&]() -> QString {
        if (!watch->value()) return {};
        const WorkRefTarget t = watch->value()->value(live);
        return t.status ? t.status->name : QString();
    };
    // Waiting for the status name also means the configuration has been loaded once, so the later
    // steps run against a filled cache.
    ASSERT_TRUE(test::processUntil([&] { return statusName() == QStringLiteral("s-todo"); }));
    org.exec(QStringLiteral("UPDATE work_items SET title = 'Renamed item' WHERE id = ?"), {live});
    // value() can be dereferenced here because the wait above has already seen a first result.
    ASSERT_TRUE(test::processUntil([&] { const auto item = watch->value()->value(live).item; return item && item->title == QStringLiteral("Renamed item"); }));
    org.exec(QStringLiteral("UPDATE workflow_statuses SET name = 'To do' WHERE id = ?"), {kTodo});
    EXPECT_TRUE(test::processUntil([&] { return statusName() == QStringLiteral("To do"); }));
}

}  // namespace
}  // namespace vantery::work
