#pragma once

// Work items for benchmarks over a BenchOrgDb: plain rows of one type and status, and the item
// repository over them as the app builds it for the user "me".

#include <memory>

#include "tests/support/bench_org_db.h"
#include "vantery/features/work/data/local_work_item_repository.h"

namespace vantery::test {

// `count` items "Item N of the plan" with ids w-00000000…, spread over the projects p-00…
// (`projects` of them), numbered within each project.
inline QCoro::Task<void> seedBenchWorkItems(local_db::OrgDatabase &db, int count, int projects) {
    auto items = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
                       "title, priority, reporter_id, rank, version, created_at, updated_at, local_state, fetched_at) "
                       "SELECT printf('w-%08d', i), 'org', printf('p-%02d', i % ?), i / ? + 1, 'task', 's1', "
                       "'not_started', printf('Item %d of the plan', i), 'medium', 'me', printf('a%08d', i), 1, "
                       "1700000000000000 + i, 1700000000000000 + i, 'synced', 1 FROM n"),
        {qint64(count - 1), qint64(projects), qint64(projects)});
    co_await std::move(items);
}

inline std::shared_ptr<work::LocalWorkItemRepository> benchItemRepository(BenchOrgDb &f) {
    std::shared_ptr<outbox::Outbox> box = f.queue;
    work::WorkRepositoryDeps deps{f.db,
                                  [box] { return box; },
                                  {},
                                  QStringLiteral("org"),
                                  [] { return work::WorkActor{QStringLiteral("me"), false, false}; },
                                  [] { return false; },
                                  {},
                                  {},
                                  {}};
    return std::make_shared<work::LocalWorkItemRepository>(std::move(deps));
}

}  // namespace vantery::test
