/*
 * Derives what the work screens know about projects from repository watches: the project of a
 * channel, whether the user administers it, and feature flags. Controllers turn a watch into
 * state, and the providers choose the repository for the current organisation and build the
 * controllers on it. Flags have three values, with an empty optional for "not known yet", so a
 * screen can tell a feature that is off from one whose setting has not arrived. A repository may
 * return no watch at all, and each controller then settles at once.
 */
#include "vantery/features/work/application/project_providers.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::work {

ChannelProject ChannelProject::of(const Project &project, bool isAdmin) {
    return ChannelProject{project.id,         project.templateKey.value_or(QString()), project.sprintsEnabled,
                          project.releasesEnabled, project.calendarEnabled,              isAdmin};
}

ChannelProjectController::ChannelProjectController(std::shared_ptr<const ProjectRepository> repository,
                                                   std::optional<QString> userId, std::optional<OrgRole> role,
                                                   const QString &channelId)
    : Controller(std::nullopt),
      repository_(std::move(repository)),
      userId_(std::move(userId)),
      orgAdmin_(role == OrgRole::owner || role == OrgRole::admin) {
    projectWatch_ = repository_->watchProjectForChannel(channelId);
    if (!projectWatch_) {
        // No watch means the answer is already final: the state stays empty but counts as loaded.
        loaded_ = true;
        return;
    }
    QObject::connect(projectWatch_->relay(), &WorkWatchBase::changed, this,
                     [this] { follow(projectWatch_->value()); });
    // A constant watch has its value already.
    if (projectWatch_->relay()->hasValue()) {
        follow(projectWatch_->value());
    }
}

void ChannelProjectController::follow(const std::optional<Project> &project) {
    // Dropping the old watch first keeps the previous project's admin list from publishing over
    // the new project, or over the empty state set just below.
    adminsWatch_.reset();
    if (!project || project->archivedAt) {
        publish(std::nullopt);
        return;
    }
    // Organisation owners and admins administer every project, so no admin list is watched for
    // them.
    if (orgAdmin_) {
        publish(ChannelProject::of(*project, true));
        return;
    }
    adminsWatch_ = repository_->watchAdmins(project->id);
    // Copied because `settle` runs again on later admin changes, when the `project` reference may
    // no longer be valid. Until the admin list has a value nothing is published, so the previous
    // state stays instead of briefly showing the user as a non-admin.
    const Project current = *project;
    const auto settle = [this, current] {
        bool admin = false;
        for (const ProjectAdmin &a : adminsWatch_->value()) {
            // Without a user id nobody matches, and the project is published with admin false.
            admin = admin || (userId_ && a.userId == *userId_);
        }
        publish(ChannelProject::of(current, admin));
    };
    QObject::connect(adminsWatch_->relay(), &WorkWatchBase::changed, this, settle);
    if (adminsWatch_->relay()->hasValue()) {
        settle();
    }
}

void ChannelProjectController::publish(std::optional<ChannelProject> next) {
    // The `loaded_` test lets the first result through even when it is empty and so equals the
    // initial state; later equal results are dropped.
    if (loaded_ && next == state()) {
        return;
    }
    loaded_ = true;
    setState(std::move(next));
}

WorkFlagController::WorkFlagController(std::unique_ptr<WorkRowWatch<bool>> watch, bool constant)
    : Controller(watch ? std::nullopt : std::optional<bool>(constant)), watch_(std::move(watch)) {
    if (watch_) {
        // Once the watch has answered, a missing value reads as false, so an empty state only ever
        // means that no answer has come.
        QObject::connect(watch_->relay(), &WorkWatchBase::changed, this,
                         [this] { setState(watch_->value().value_or(false)); });
        QObject::connect(watch_->relay(), &WorkWatchBase::failed, this, [this] {
            // A settled error counts as off.
            setState(false);
        });
        if (watch_->relay()->hasValue()) {
            setState(watch_->value().value_or(false));
        }
    }
}

// A true flag is believed at once, but a false one only when the flags are known to have arrived.
// So (false, true) gives false, while (false, false) and (false, empty) give empty.
std::optional<bool> knownOrgFlag(std::optional<bool> feature, std::optional<bool> flagsKnown) {
    if (!feature) {
        return std::nullopt;
    }
    if (*feature) {
        return true;
    }
    return flagsKnown == true ? std::optional<bool>(false) : std::nullopt;
}

const Provider<std::shared_ptr<ProjectRepository>> projectRepositoryProvider(
    QStringLiteral("projectRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<ProjectRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) {
            return std::make_shared<NoProjectsRepository>();
        }
        // The two functions below look things up when called, after this `ref` is done with, so
        // they hold the container, which must outlive the repository. The user id is thus the one
        // current at each call.
        ProviderContainer *container = &ref.container();
        ProjectRepositoryDeps deps;
        deps.db = ref.watch(local_db::orgDbProvider(*orgId));
        deps.orgId = *orgId;
        deps.userId = [container] { return container->read(currentUserIdProvider); };
        deps.dbOf = [container](const QString &id) { return container->read(local_db::orgDbProvider(id)); };
        return std::make_shared<LocalProjectRepository>(std::move(deps));
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<ChannelProjectController>, QString> channelProjectProvider(
    QStringLiteral("channelProjectProvider"), [](Ref &ref, const QString &channelId) {
        const auto repository = ref.watch(projectRepositoryProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider);
        const std::optional<OrgRole> role = membership ? std::optional(membership->role) : std::nullopt;
        return std::make_shared<ChannelProjectController>(repository, userId, role, channelId);
    });

const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> projectsFeatureProvider(
    QStringLiteral("projectsFeatureProvider"), [](Ref &ref, const QString &orgId) {
        return std::make_shared<WorkFlagController>(ref.watch(projectRepositoryProvider)->watchFeatureOn(orgId), false);
    });

const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> orgFlagsKnownProvider(
    QStringLiteral("orgFlagsKnownProvider"), [](Ref &ref, const QString &orgId) {
        // The fallback is true here, unlike for the feature itself: with no watch for either, the
        // pair is (false, true) and the feature reads as definitely off, not as unknown for ever.
        return std::make_shared<WorkFlagController>(ref.watch(projectRepositoryProvider)->watchFlagsKnown(orgId), true);
    });

const ProviderFamily<std::optional<bool>, QString> projectsFeatureKnownProvider(
    QStringLiteral("projectsFeatureKnownProvider"), [](Ref &ref, const QString &orgId) -> std::optional<bool> {
        const std::optional<bool> feature = ref.watch(projectsFeatureProvider(orgId))->state();
        // An empty optional also differs from false, so both "unknown" and "on" leave here; the
        // second watch is set up only when the feature reads false and the answer depends on it.
        if (feature != false) {
            return knownOrgFlag(feature, std::nullopt);
        }
        return knownOrgFlag(feature, ref.watch(orgFlagsKnownProvider(orgId))->state());
    });

const Provider<bool> projectsFeatureOnProvider(QStringLiteral("projectsFeatureOnProvider"), [](Ref &ref) {
    const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
    if (!orgId) {
        return false;
    }
    // Gives a plain bool for callers that need no third value: unknown counts as off, as does
    // having no organisation.
    return ref.watch(projectsFeatureProvider(*orgId))->state().value_or(false);
});

const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> channelProjectKnownProvider(
    QStringLiteral("channelProjectKnownProvider"), [](Ref &ref, const QString &channelId) {
        return std::make_shared<WorkFlagController>(
            ref.watch(projectRepositoryProvider)->watchChannelProjectKnown(channelId), true);
    });

}  // namespace vantery::work
