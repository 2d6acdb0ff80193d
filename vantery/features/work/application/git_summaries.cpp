/*
 * Keeps one project's git summaries current by reading them through the repository and reading
 * again after pings. Each read runs as a detached coroutine that reports to a callback, and the
 * callback changes the state only while the controller still lives and the result differs. The
 * provider at the end decides whether there is a repository at all, so the conditions for reading
 * sit there and the controller only tests for null.
 */
#include "vantery/features/work/application/git_summaries.h"

#include <qcoro/qcorotask.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"

namespace vantery::work {

namespace {
// Both objects come in by value so the coroutine frame owns them across the wait, even when the
// controller that started the read is gone. A failed read still reaches `done`, as an empty
// optional.
QCoro::Task<void> runSummaries(std::shared_ptr<GitRepository> repository, QString projectId,
                               std::function<void(std::optional<GitSummaries>)> done) {
    std::optional<GitSummaries> read;
    try {
        auto reading = repository->projectSummaries(std::move(projectId));
        read = co_await std::move(reading);
    } catch (...) {
        // A refusal (git off meanwhile) or no connection: the chips keep what they had.
    }
    done(std::move(read));
}
}  // namespace

ProjectGitSummariesController::ProjectGitSummariesController(std::shared_ptr<GitRepository> repository,
                                                             std::shared_ptr<sync::GitRefsPings> pings,
                                                             QString projectId)
    : _repository(std::move(repository)), _pings(std::move(pings)), _projectId(std::move(projectId)) {
    // Returning before the connects leaves a controller without a repository deaf to pings, with
    // its initial state and a load count of 0.
    if (!_repository) return;
    _later.setSingleShot(true);
    _later.setInterval(600);
    connect(&_later, &QTimer::timeout, this, &ProjectGitSummariesController::reload);
    if (_pings)
        connect(_pings.get(), &sync::GitRefsPings::ping, this, [this](const sync::GitRefsPing &ping) {
            // Starting a running QTimer restarts it: pings at 0, 200 and 500 ms give one read, at
            // 1100 ms.
            if (ping.projectId == _projectId) _later.start();
        });
    if (_pings) connect(_pings.get(), &sync::GitRefsPings::everything, this, [this] { _later.start(); });
    reload();
}

ProjectGitSummariesController::~ProjectGitSummariesController() { *_alive = false; }

void ProjectGitSummariesController::reload() {
    if (!_repository) return;
    ++_loads;
    const std::shared_ptr<bool> alive = _alive;
    auto running = runSummaries(_repository, _projectId, [this, alive](std::optional<GitSummaries> read) {
        // The token is tested first because `state()` would touch a destroyed controller. An equal
        // result is dropped, so listeners are not told about a ping that changed nothing.
        if (!*alive || !read || *read == state()) return;
        setState(std::move(*read));
    });
    // Dropping the task does not cancel it: a QCoro coroutine runs on without its handle, which is
    // why the callback needs the token.
    Q_UNUSED(running);
}

const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> gitFeatureProvider(
    QStringLiteral("gitFeatureProvider"), [](Ref &ref, const QString &orgId) {
        return std::make_shared<WorkFlagController>(
            ref.watch(projectRepositoryProvider)->watchFeatureOn(orgId, QStringLiteral("git")), false);
    });

const ProviderFamily<std::shared_ptr<ProjectGitSummariesController>, QString> projectGitSummariesProvider(
    QStringLiteral("projectGitSummariesProvider"), [](Ref &ref, const QString &projectId) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider);
        const bool guest = membership && membership->role == OrgRole::guest;
        // A flag that has not loaded yet counts as off here.
        const bool gitOn = orgId && ref.watch(gitFeatureProvider(*orgId))->state().value_or(false);
        // Offline nothing is asked; the provider is built again once the connection is back.
        const bool offline = ref.watch(connectivityProvider) == ConnectivityState::offline;
        std::shared_ptr<GitRepository> repository =
            orgId && !guest && gitOn && !offline ? ref.watch(gitRepositoryProvider) : nullptr;
        return std::make_shared<ProjectGitSummariesController>(std::move(repository),
                                                               ref.read(sync::gitRefsPingsProvider), projectId);
    });

}  // namespace vantery::work
