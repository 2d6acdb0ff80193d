#pragma once

// Work items for benchmarks over a BenchOrgDb: rows of one type and status with varied values,
// and the item repository over them as the app builds it for the user "me".

#include <memory>

#include "tests/support/org_db_fixture.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"

namespace vantery::test {

// `count` items "Item N of the plan …" with ids w-00000000…, spread over the projects p-00…
// (`projects` of them), numbered within each project, all of type "task" in status "s1". The
// other values vary from row to row, so no reader's cache hits on every row: titles of 18 to
// 120 characters, four priorities, 40 assignees or none, 0 to 3 of 12 labels, due dates around
// today and estimates on two items in three.
inline QCoro::Task<void> seedBenchWorkItems(local_db::OrgDatabase &db, int count, int projects) {
    auto items = db.customStatement(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
            "title, priority, assignee_id, label_ids, due_date, estimate, reporter_id, rank, version, created_at, "
            "updated_at, local_state, fetched_at) "
            "SELECT printf('w-%08d', i), 'org', printf('p-%02d', i % ?), i / ? + 1, 'task', 's1', 'not_started', "
            "substr(printf('Item %d of the plan ', i) || 'for the harbour release and the board that tracks what "
            "is left before it ships to everyone', 1, 18 + (i * 37) % 103), "
            "CASE i % 4 WHEN 0 THEN 'medium' WHEN 1 THEN 'high' WHEN 2 THEN 'low' ELSE 'none' END, "
            "CASE WHEN i % 9 = 0 THEN NULL ELSE printf('u%d', i % 40) END, "
            "CASE i % 4 WHEN 0 THEN '[]' WHEN 1 THEN json_array(printf('l%d', 1 + i % 12)) "
            "WHEN 2 THEN json_array(printf('l%d', 1 + i % 12), printf('l%d', 1 + (i + 5) % 12)) "
            "ELSE json_array(printf('l%d', 1 + i % 12), printf('l%d', 1 + (i + 5) % 12), printf('l%d', 1 + (i + 9) % 12)) "
            "END, "
            "CASE WHEN i % 3 = 0 THEN NULL ELSE date('now', printf('%+d days', i % 42 - 14)) END, "
            "CASE WHEN i % 3 = 2 THEN NULL ELSE (i % 8) + 1 END, "
            "'me', printf('a%08d', i), 1, 1700000000000000 + i, 1700000000000000 + i, 'synced', 1 FROM n"),
        {qint64(count - 1), qint64(projects), qint64(projects)});
    co_await std::move(items);
}

// Project "p-00" (key ENG, channel "c-00") with the type "task" and the statuses s1 "To do",
// s2 "Doing" and s3 "Done"; then `count` items in it (seedBenchWorkItems).
// await-safe: every seed runs to its end (test::await) while its caller's database lives
inline QCoro::Task<void> seedBenchEngProject(local_db::OrgDatabase &db, int count) {
    const QStringList sql{
        QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key) VALUES ('p-00', 'org', 'c-00', 'ENG')"),
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
        QStringLiteral("INSERT INTO project_types (id, project_id, type_id, workflow_id) VALUES ('pt', 'p-00', 'task', 'wf')"),
        QStringLiteral("INSERT INTO workflows (id, project_id) VALUES ('wf', 'p-00')"),
        QStringLiteral("INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, position, is_initial) "
                       "VALUES ('s1', 'p-00', 'wf', 'To do', 'not_started', 0, 1), "
                       "('s2', 'p-00', 'wf', 'Doing', 'started', 1, 0), ('s3', 'p-00', 'wf', 'Done', 'done', 2, 0)"),
    };
    for (const QString &s : sql) {
        auto step = db.customStatement(s);
        co_await std::move(step);
    }
    auto items = seedBenchWorkItems(db, count, 1);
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

// A work screen's providers over the benchmark's database: the item repository, the project
// repository, online, the organisation "org" and the user "me".
inline std::vector<ProviderOverride> benchWorkOverrides(BenchOrgDb &f) {
    auto projects = std::make_shared<work::LocalProjectRepository>(work::ProjectRepositoryDeps{
        f.db, QStringLiteral("org"), [] { return std::optional<QString>(QStringLiteral("me")); }, {}});
    std::vector<ProviderOverride> o;
    o.push_back(work::workItemRepositoryProvider.overrideWithValue(
        std::shared_ptr<work::WorkItemRepository>(benchItemRepository(f))));
    o.push_back(work::projectRepositoryProvider.overrideWithValue(std::shared_ptr<work::ProjectRepository>(projects)));
    o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
    // The organisation's own database answers the reads made outside the repositories.
    o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
    std::shared_ptr<local_db::OrgDatabase> db = f.db;
    o.push_back(local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }));
    o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
    return o;
}

}  // namespace vantery::test
