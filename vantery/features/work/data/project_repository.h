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

// What a project's tile tells beside its name: its open items (not started or started, not
// deleted) and the name of its first active sprint.
struct ProjectTileFacts {
    QString projectId;
    int openCount = 0;
    std::optional<QString> activeSprint;
    friend bool operator==(const ProjectTileFacts &, const ProjectTileFacts &) = default;
};

// Projects and their configuration on the device, as streams that give their value at once and
// again after every change.
class ProjectRepository {
public:
    virtual ~ProjectRepository() = default;
    virtual std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &orgId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &projectId) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &projectId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &channelId) const = 0;
    virtual std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &projectId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &projectId, const QString &orgId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &orgId, const QString &feature = QStringLiteral("projects")) const = 0;
    virtual std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &orgId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &channelId) const = 0;
    // Every item type of the organisation, archived ones too, by position then id; an empty
    // list for an organisation that is not the current one.
    virtual std::unique_ptr<WorkRowsWatch<WorkItemType>> watchOrgTypes(const QString &orgId) const {
        (void)orgId;
        return std::make_unique<WorkRowsWatch<WorkItemType>>(QList<WorkItemType>{});
    }
    // The facts of every live project of the organisation; none for another organisation.
    virtual std::unique_ptr<WorkRowsWatch<ProjectTileFacts>> watchProjectFacts(const QString &orgId) const {
        (void)orgId;
        return std::make_unique<WorkRowsWatch<ProjectTileFacts>>(QList<ProjectTileFacts>{});
    }
};

class LocalProjectRepository final : public ProjectRepository {
public:
    explicit LocalProjectRepository(ProjectRepositoryDeps deps) : deps_(std::move(deps)) {}

    // Each read once: the project row, then its workflows, the organisation's types, and the
    // project's types, statuses, transitions (only with workflows), columns, fields, labels
    // and admins. None when the project row is missing.
    static QCoro::Task<std::optional<ProjectConfig>> loadConfig(std::shared_ptr<local_db::OrgDatabase> db,
                                                                QString projectId);

    // The live project of the channel, else its archived one with the smallest id; the user's
    // notify level is all without a user.
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &projectId) const override;
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &projectId) const override;
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &channelId) const override;
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &projectId) const override;
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &projectId, const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &orgId, const QString &feature = QStringLiteral("projects")) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &channelId) const override;
    std::unique_ptr<WorkRowsWatch<WorkItemType>> watchOrgTypes(const QString &orgId) const override;
    std::unique_ptr<WorkRowsWatch<ProjectTileFacts>> watchProjectFacts(const QString &orgId) const override;

private:
    local_db::OrgDatabase *of(const QString &orgId) const;
    ProjectRepositoryDeps deps_;
};

// While no organisation is current: no projects, no project or configuration, no admins, notify
// level all, features off, and the feature switches and the channel's project known; each given
// at once.
class NoProjectsRepository final : public ProjectRepository {
public:
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &projectId) const override;
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &projectId) const override;
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &channelId) const override;
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &projectId) const override;
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &projectId, const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &orgId, const QString &feature = QStringLiteral("projects")) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &orgId) const override;
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &channelId) const override;
};

}  // namespace vantery::work
