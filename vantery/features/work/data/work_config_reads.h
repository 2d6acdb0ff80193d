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
// None when the project row is not on the device.
QCoro::Task<std::optional<ProjectConfig>> loadProjectConfig(local_db::DatabaseSession &session, QString projectId);
// The configuration of a project already read.
QCoro::Task<ProjectConfig> loadConfigOf(local_db::DatabaseSession &session, Project project);

}  // namespace vantery::work
