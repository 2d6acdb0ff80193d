#pragma once

// Projects and their configuration as the device holds them: reads of the organisation
// database only, each a watch that gives its value at once and again after every change.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

struct ProjectRepositoryDeps {
    std::shared_ptr<local_db::OrgDatabase> db;  // none: no organisation is current
    QString orgId;
    std::function<std::optional<QString>()> userId;
    // The database of another organisation.
    std::function<std::shared_ptr<local_db::OrgDatabase>(const QString &)> dbOf;
};

// A value given at once and never again: the answers while no organisation is current.
template <class T>
class WorkConstantWatch : public WorkWatchRelay {
public:
    explicit WorkConstantWatch(T value) : value_(std::move(value)) { emitNow(); }
    const T &value() const { return value_; }

private:
    T value_;
};

class LocalProjectRepository {
public:
    explicit LocalProjectRepository(ProjectRepositoryDeps deps) : deps_(std::move(deps)) {}
    bool hasOrganisation() const { return deps_.db != nullptr; }

    // Each read once: the project row, then its workflows, the organisation's types, and the
    // project's types, statuses, transitions (only with workflows), columns, fields, labels
    // and admins. None when the project row is missing.
    static QCoro::Task<std::optional<ProjectConfig>> loadConfig(std::shared_ptr<local_db::OrgDatabase> db,
                                                                QString projectId);

    // Without an organisation every watch below gives one constant value at once: no projects,
    // no project or configuration, no admins, notify level all, features off, and the feature
    // switches and the channel's project known.
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &orgId) const;
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &projectId) const;
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &projectId) const;
    // The live project of the channel, else its archived one with the smallest id.
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &channelId) const;
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &projectId) const;
    // The user's level; none (all) without a user, which the caller answers without watching.
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &projectId,
                                                                    const QString &orgId) const;
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &orgId,
                                                       const QString &feature = QStringLiteral("projects")) const;
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &orgId) const;
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &channelId) const;

private:
    local_db::OrgDatabase *of(const QString &orgId) const;
    ProjectRepositoryDeps deps_;
};

}  // namespace vantery::work
