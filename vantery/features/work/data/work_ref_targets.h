#pragma once

// What work references point at, read from the organisation database: the item with its
// project, type and status, or the initiative with the organisation's prefix, and the access
// the viewer has (live, archived, deleted, or no access when the device does not hold it).

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <memory>

#include "vantery/core/models/work/work_query.h"

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::work {

template <class T>
class WorkTablesWatch;
class WorkConfigCache;

using WorkRefTargets = QHash<QString, WorkRefTarget>;  // by WorkRef::target()

// The tables a target is read from.
QSet<QString> workRefTargetTables();

// One read of the targets of `refs` (the first reference of a key wins). With `configs` the
// projects' configurations come from that cache, which keeps them until they change.
QCoro::Task<WorkRefTargets> readWorkRefTargets(std::shared_ptr<local_db::OrgDatabase> db, QList<WorkRef> refs,
                                               std::shared_ptr<WorkConfigCache> configs = nullptr);

// The same, read again after every change of those tables; equal maps are not passed on. A
// change of items only reads the items again: the configurations are kept between reads.
std::unique_ptr<WorkTablesWatch<WorkRefTargets>> watchWorkRefTargets(std::shared_ptr<local_db::OrgDatabase> db,
                                                                      QList<WorkRef> refs);

}  // namespace vantery::work
