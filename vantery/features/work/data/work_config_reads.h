#pragma once

// A project's row and configuration read from the organisation database.

#include <QCoroTask>
#include <optional>

#include "vantery/core/models/work/project_config.h"

namespace vantery::local_db {
class DatabaseSession;
}

namespace vantery::work {

QCoro::Task<std::optional<Project>> loadProject(local_db::DatabaseSession &session, QString projectId);
// A project's whole configuration, read once: the project row, then its workflows, the
// organisation's types, and the project's types, statuses, transitions (only with workflows),
// columns, fields, labels and admins. None when the project row is not on the device. Runs on
// the database as well as inside a write's transaction.
QCoro::Task<std::optional<ProjectConfig>> loadProjectConfig(local_db::DatabaseSession &session, QString projectId);

}  // namespace vantery::work
