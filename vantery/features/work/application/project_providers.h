#pragma once

// What chat and the channel tabs know of projects: the project repository of the current
// organisation, the live project of a channel with the user's right to administer it, and
// whether the projects feature is on (and known) for the organisation.

#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/data/project_repository.h"

namespace vantery::work {

struct ChannelProject {
    QString projectId;
    QString templateKey;  // "" when the project has none
    bool sprintsEnabled = false;
    bool releasesEnabled = false;
    bool calendarEnabled = true;
    bool isAdmin = false;

    static ChannelProject of(const Project &project, bool isAdmin);
    friend bool operator==(const ChannelProject &, const ChannelProject &) = default;
};

// The channel's live project; follows the project row and, for members who are not
// organisation admins, the project's admin rows.
class ChannelProjectController : public Controller<std::optional<ChannelProject>> {
public:
    ChannelProjectController(std::shared_ptr<const ProjectRepository> repository, std::optional<QString> userId,
                             std::optional<OrgRole> role, const QString &channelId);
    bool loaded() const { return loaded_; }

private:
    void follow(const std::optional<Project> &project);
    void publish(std::optional<ChannelProject> next);

    std::shared_ptr<const ProjectRepository> repository_;
    std::optional<QString> userId_;
    bool orgAdmin_ = false;
    std::unique_ptr<WorkRowWatch<Project>> projectWatch_;
    std::unique_ptr<WorkRowsWatch<ProjectAdmin>> adminsWatch_;
    bool loaded_ = false;
};

// A flag read from the database: null until the first answer.
class WorkFlagController : public Controller<std::optional<bool>> {
public:
    // Without a watch the value is `constant` at once.
    WorkFlagController(std::unique_ptr<WorkRowWatch<bool>> watch, bool constant);

private:
    std::unique_ptr<WorkRowWatch<bool>> watch_;
};

// True: on; false: known to be off; none: not known yet.
std::optional<bool> knownOrgFlag(std::optional<bool> feature, std::optional<bool> flagsKnown);

extern const Provider<std::shared_ptr<ProjectRepository>> projectRepositoryProvider;
extern const ProviderFamily<std::shared_ptr<ChannelProjectController>, QString> channelProjectProvider;
extern const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> projectsFeatureProvider;
extern const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> orgFlagsKnownProvider;
extern const ProviderFamily<std::optional<bool>, QString> projectsFeatureKnownProvider;
extern const Provider<bool> projectsFeatureOnProvider;
extern const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> channelProjectKnownProvider;

}  // namespace vantery::work
