/*
 * Answers project and configuration watches by calling two functions handed in at construction,
 * and the remaining watches with constants. The ids passed in are ignored, so whatever project,
 * channel or user is asked about gets the same answer. The value is taken when the watch is made,
 * so a test that changes its data has to open a new watch to see the change.
 */
#pragma once

// A project repository for the work tabs' tests and measurements: one project and its
// configuration (none when the function gives none), read afresh on every watch, every feature on.

#include <functional>
#include <optional>

#include "vantery/features/work/application/project_providers.h"

namespace vantery::work {

class FixedProjects final : public ProjectRepository {
public:
    FixedProjects(std::function<Project()> project, std::function<std::optional<ProjectConfig>()> config)
        : _project(std::move(project)), _config(std::move(config)) {}
    std::unique_ptr<WorkRowsWatch<Project>> watchProjects(const QString &) const override {
        return std::make_unique<WorkRowsWatch<Project>>(QList<Project>{_project()});
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProject(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(_project());
    }
    // A std::nullopt from the function is passed on as the value of the watch, which lets a test
    // hold a tab in the state where the project is known and its configuration is not.
    std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> watchConfig(const QString &) const override {
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(_config());
    }
    std::unique_ptr<WorkRowWatch<Project>> watchProjectForChannel(const QString &) const override {
        return std::make_unique<WorkRowWatch<Project>>(_project());
    }
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> watchAdmins(const QString &) const override {
        return std::make_unique<WorkRowsWatch<ProjectAdmin>>(QList<ProjectAdmin>{});
    }
    // No level is given, as for a user who has chosen none.
    std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> watchMyNotify(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(std::nullopt);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFeatureOn(const QString &, const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchFlagsKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }
    std::unique_ptr<WorkRowWatch<bool>> watchChannelProjectKnown(const QString &) const override {
        return std::make_unique<WorkRowWatch<bool>>(true);
    }

private:
    // Must hold a callable: calling an empty std::function throws std::bad_function_call, which
    // would happen at the first watch and not in the constructor.
    std::function<Project()> _project;
    std::function<std::optional<ProjectConfig>()> _config;
};

}  // namespace vantery::work
