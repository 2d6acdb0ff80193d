#pragma once

// The snapshots of the work scopes: the organisation's work data and one project's
// configuration, items and thread roots.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include "vantery/core/sync/snapshot/snapshot.h"

namespace vantery::sync {

// work_item_types, initiatives (the summaries for a guest), org_features, initiative keys,
// then the user's work inbox and project settings, and the saved filters.
QCoro::Task<Snapshot> workOrgScope(SupabaseSyncApi &api, QString orgId, QString userId);

// The project's configuration, its open items and the closed ones changed since
// `closedSince`, what hangs off those items, and the roots of its work item threads.
QCoro::Task<Snapshot> projectScope(SupabaseSyncApi &api, QString projectId, QDateTime closedSince);

// Rows of `table` whose work item (through the foreign key `foreignKey`) belongs to the
// project; `filter` is applied first. Every row is read, the embedded item left out.
QCoro::Task<QList<ServerRow>> throughItem(SupabaseSyncApi &api, QString table, QString columns, QString foreignKey,
                                          QString projectId, QueryFilter filter = {});

}  // namespace vantery::sync
