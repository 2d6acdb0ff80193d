#pragma once

// A project's row and configuration read from the organisation database.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <optional>

#include "vantery/core/models/work/project_config.h"

namespace vantery::local_db {
class DatabaseSession;
class GeneratedDatabase;
}

namespace vantery::work {

QCoro::Task<std::optional<Project>> loadProject(local_db::DatabaseSession &session, QString projectId);
// A project's whole configuration, read once: the project row, then its workflows, the
// organisation's types, and the project's types, statuses, transitions (only with workflows),
// columns, fields, labels and admins. None when the project row is not on the device. Runs on
// the database as well as inside a write's transaction.
QCoro::Task<std::optional<ProjectConfig>> loadProjectConfig(local_db::DatabaseSession &session, QString projectId);

// Projects and configurations as last read, so that a local write checks its rules without a
// dozen reads first. Everything is dropped when a table they come from commits a change; a read
// that a change overtook is not kept.
class WorkConfigCache {
public:
    explicit WorkConfigCache(local_db::GeneratedDatabase &db);
    WorkConfigCache(const WorkConfigCache &) = delete;
    WorkConfigCache &operator=(const WorkConfigCache &) = delete;

    QCoro::Task<std::optional<Project>> project(local_db::DatabaseSession &session, QString projectId);
    QCoro::Task<std::optional<ProjectConfig>> config(local_db::DatabaseSession &session, QString projectId);

private:
    QObject context_;
    quint64 generation_ = 0;
    QHash<QString, std::optional<Project>> projects_;
    QHash<QString, std::optional<ProjectConfig>> configs_;
};

}  // namespace vantery::work
