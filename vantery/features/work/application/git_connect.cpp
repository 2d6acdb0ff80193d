/*
 * Tracks an organisation's git connection status, runs the wait that follows a connect attempt,
 * and performs the git write actions. GitStatusController loads the status and announces changes;
 * GitConnectFlow records what is already linked when the wait starts, polls by reloading that same
 * controller, and ends the wait once a later status shows something new. GitActions sends each
 * write to the repository and then reloads the controllers that show its result. The providers at
 * the end tie these together per organisation or project, so the flow and the actions reach one
 * shared status through the container.
 */
#include "vantery/features/work/application/git_connect.h"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

bool offline(ProviderContainer &container) {
    return container.read(connectivityProvider) == ConnectivityState::offline;
}

}  // namespace

// ---- the status ---------------------------------------------------------------------------------

GitStatusController::GitStatusController(ProviderContainer &container, QString orgId)
    : _container(container), _orgId(std::move(orgId)) {
    // The connecting state is skipped because it settles nothing. Going offline does come through
    // here, and reload() turns it into an error without asking the repository.
    _online = _container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &state) {
        if (state != ConnectivityState::connecting) reload();
    });
    reload();
}

// A load still in flight then holds an outdated number, so run() drops its answer.
GitStatusController::~GitStatusController() { ++_generation; }

// Taking a new number first makes every earlier load stale, including when this call ends in the
// offline branch. If load 3 is waiting and load 4 starts, the answer to 3 is discarded however
// late it arrives.
void GitStatusController::reload() {
    const int generation = ++_generation;
    ++_loads;
    if (offline(_container)) {
        // The last known value travels along with the error, so going offline does not wipe a
        // status that was already loaded.
        setState(GitStatusValue{GitStatusValue::Kind::error, state().value, std::make_exception_ptr(gitNeedsConnection())});
        return;
    }
    std::shared_ptr<GitRepository> repository;
    // A failing read leaves the pointer null, and run() reports that as a missing connection
    // through the same error path as a failed load.
    try {
        repository = _container.read(gitRepositoryProvider);
    } catch (...) {
    }
    run(QPointer<GitStatusController>(this), std::move(repository), _orgId, generation);
}

// Works on its own copies and reaches the controller only through self, since the controller may
// be destroyed during the wait. Failures, the null repository included, are caught and become an
// error state, so the caller can drop the returned task.
QCoro::Task<void> GitStatusController::run(QPointer<GitStatusController> self, std::shared_ptr<GitRepository> repository,
                                           QString orgId, int generation) {
    GitStatusValue next;
    try {
        if (!repository) throw gitNeedsConnection();
        auto asking = repository->status(orgId);
        GitConnectionStatus status = co_await std::move(asking);
        next = GitStatusValue::data(std::move(status));
    } catch (...) {
        next.kind = GitStatusValue::Kind::error;
        next.error = std::current_exception();
    }
    // The null test has to come first, because the generation can only be read from a living
    // controller.
    if (!self || generation != self->_generation) co_return;
    // The value is taken now and not before the wait, so an error keeps whatever is current at
    // this moment.
    if (next.hasError()) next.value = self->state().value;
    self->setState(std::move(next));
}

// ---- the connect flow ---------------------------------------------------------------------------

GitConnectFlow::GitConnectFlow(ProviderContainer &container, QString orgId)
    : _container(container), _orgId(std::move(orgId)) {
    _poll.setInterval(kPollMs);
    connect(&_poll, &QTimer::timeout, this, &GitConnectFlow::tick);
    _release.setSingleShot(true);
    _release.setInterval(kReleaseMs);
    connect(&_release, &QTimer::timeout, this, &GitConnectFlow::release);
    // Back at the front: a running wait checks at once, else the status only reloads.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s != Qt::ApplicationActive) return;
            if (state().waiting()) check();
            else refresh();
        });
    }
}

// The base class would cut the signal only after the members are gone, so it is cut here to keep
// onStatus() from running on a half-destroyed flow. If no wait was ever started the connection is
// empty and disconnect does nothing.
GitConnectFlow::~GitConnectFlow() {
    _poll.stop();
    _release.stop();
    disconnect(_statusChanged);
}

std::shared_ptr<GitStatusController> GitConnectFlow::statusController() const {
    return _container.read(gitConnectionStatusProvider(_orgId));
}

// Takes the given status as the baseline: ids present now are old news, and only what appears
// later can end the wait. Calling it during a wait starts over with a fresh baseline and tick
// count, and clears an untaken linked result.
void GitConnectFlow::start(const GitConnectionStatus &status, GitLinkMode mode) {
    _poll.stop();
    _release.stop();
    _pollCount = 0;
    _knownInstallations.clear();
    for (const GitInstallation &i : status.installations) _knownInstallations.insert(i.id);
    _knownPending.clear();
    for (const GitPendingLink &p : status.pendingLinks) _knownPending.insert(p.id);
    _baseline = status.lastConfirmedAt;
    // The hold is taken once and carried over a restart, so the single close in release() is
    // enough.
    if (!_holding) {
        _keepAlive = keepAlive();
        _holding = true;
    }
    // Every later status is compared with the baseline, whoever asked for it.
    if (!_status) {
        _status = statusController();
        _statusChanged = connect(_status.get(), &GitStatusController::changed, this, [this] {
            if (_status && _status->status()) onStatus(*_status->status());
        });
    }
    // The first check comes one poll interval from now, not immediately.
    setState({mode, false});
    _poll.start();
}

// The tick that reaches kLastTick gives up instead of checking. With a limit of 5, ticks 1 to 4
// would check and tick 5 would stop the wait. Checks made on returning to the front do not count.
void GitConnectFlow::tick() {
    ++_pollCount;
    if (_pollCount < kLastTick) check();
    else stop();
}

void GitConnectFlow::check() { refresh(); }

// Only starts a load; the outcome arrives later through the changed signal and onStatus(). Before
// the first start() no controller is held, so it is fetched from the provider.
void GitConnectFlow::refresh() {
    if (auto status = _status ? _status : statusController()) status->reload();
}

// Decides whether a status ends the wait. Only additions count: with a known, a status listing a
// and b means linked, while one listing nothing changes nothing. Installations are tested first,
// so a new one gives the linked result even if a pending link is new too.
void GitConnectFlow::onStatus(const GitConnectionStatus &status) {
    if (!state().waiting()) return;
    const bool newInstallation = std::any_of(status.installations.begin(), status.installations.end(),
                                             [this](const GitInstallation &i) { return !_knownInstallations.contains(i.id); });
    if (newInstallation) {
        _poll.stop();
        setState({std::nullopt, true});
        // Keeps the flow alive a while longer so that takeLinked() can still collect the result;
        // the timer lets go if nobody does.
        _release.start();
        return;
    }
    const bool newPending = std::any_of(status.pendingLinks.begin(), status.pendingLinks.end(),
                                        [this](const GitPendingLink &p) { return !_knownPending.contains(p.id); });
    // Without a baseline time, any confirmation time counts as newer. An equal time does not, so
    // reloading the same status never ends the wait.
    const bool newer = status.lastConfirmedAt && (!_baseline || *status.lastConfirmedAt > *_baseline);
    // This ends the wait without reporting a link.
    if (newPending || newer) stop();
}

// Ends the wait but preserves a linked result that has not been taken. In that case the hold stays
// too, until takeLinked() or the release timer drops it.
void GitConnectFlow::stop() {
    _poll.stop();
    if (state().waiting()) setState({std::nullopt, state().linked});
    if (!state().linked) release();
}

// May be called repeatedly; the flag ensures that each hold is closed once.
void GitConnectFlow::release() {
    _release.stop();
    if (_holding) {
        _keepAlive.close();
        _holding = false;
    }
}

// Hands out the linked result once: the first call returns true and clears it, the next returns
// false. The hold is dropped as well, unless a wait is running that needs it.
bool GitConnectFlow::takeLinked() {
    if (!state().linked) return false;
    setState({state().mode, false});
    if (!state().waiting()) release();
    return true;
}

// ---- actions ------------------------------------------------------------------------------------

namespace {
void refreshGitStatus(ProviderContainer &container, const QString &orgId) {
    // Reading would create a missing controller, which loads by itself on construction, so only an
    // existing one is told to reload.
    if (container.exists(gitConnectionStatusProvider(orgId)))
        container.read(gitConnectionStatusProvider(orgId))->reload();
}
}  // namespace

std::shared_ptr<GitRepository> GitActions::repository() const {
    std::shared_ptr<GitRepository> repository = _container.read(gitRepositoryProvider);
    if (!repository) throw gitNeedsConnection();
    return repository;
}

void GitActions::refreshStatus(const QString &orgId) const { refreshGitStatus(_container, orgId); }

// The actions are often let go while a write runs, and the container with a quit: after a wait
// nothing of `this` is read, and the container is looked at before it is.
QCoro::Task<bool> GitActions::connect(QString orgId, GitLinkMode mode) const {
    QPointer<ProviderContainer> container(&_container);
    const GitConnectClient client = _container.read(gitConnectClientProvider);
    const std::shared_ptr<GitRepository> repo = repository();
    auto starting = repo->start(orgId, client, mode);
    const GitStartResult started = co_await std::move(starting);
    if (!container) co_return false;
    QList<QUrl> origins;
    // Without a known API origin the list stays empty and the link is judged by gitSafeUri's own
    // rules alone.
    if (const std::optional<QUrl> api = container->read(gitApiOriginProvider)) origins.append(*api);
    const std::optional<QUrl> safe = gitSafeUri(started.urlText, origins);
    if (!safe) throw gitUnsafeLink();
    const GitFlowOpener opener = container->read(gitFlowOpenerProvider);
    auto opening = opener(*safe);
    const bool opened = co_await std::move(opening);
    co_return opened;
}

// Reloads the status even when the decision fails, unlike the other writes, which reload only
// after success. The exception is therefore stored, the reload started, and only then is it
// rethrown.
QCoro::Task<GitPendingDecision> GitActions::decidePendingLink(QString orgId, QString pendingId, bool connect) const {
    QPointer<ProviderContainer> container(&_container);
    std::exception_ptr failure;
    // This starting value never reaches the caller: either the answer replaces it or the stored
    // failure is thrown.
    GitPendingDecision decision = GitPendingDecision::linked;
    try {
        const std::shared_ptr<GitRepository> repo = repository();
        auto deciding = repo->decidePendingLink(pendingId, connect);
        decision = co_await std::move(deciding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (container) refreshGitStatus(*container, orgId);
    if (failure) std::rethrow_exception(failure);
    co_return decision;
}

QCoro::Task<void> GitActions::setRepoEnabled(QString orgId, QString repoId, bool enabled) const {
    QPointer<ProviderContainer> container(&_container);
    const std::shared_ptr<GitRepository> repo = repository();
    auto switching = repo->setRepoEnabled(repoId, enabled);
    co_await std::move(switching);
    if (!container) co_return;
    refreshGitStatus(*container, orgId);
    if (auto pings = container->read(sync::gitRefsPingsProvider)) pings->refreshAll();
}

QCoro::Task<GitUnlinkResult> GitActions::unlink(QString orgId, QString installationId, bool uninstall) const {
    QPointer<ProviderContainer> container(&_container);
    const std::shared_ptr<GitRepository> repo = repository();
    auto unlinking = repo->unlink(installationId, uninstall);
    GitUnlinkResult result = co_await std::move(unlinking);
    // The write has already succeeded, so its result is returned even if there is no container
    // left to refresh.
    if (!container) co_return result;
    refreshGitStatus(*container, orgId);
    if (auto pings = container->read(sync::gitRefsPingsProvider)) pings->refreshAll();
    co_return result;
}

QCoro::Task<void> GitActions::setOnMerge(QString projectId, GitOnMerge rule, QStringList repoIds) const {
    QPointer<ProviderContainer> container(&_container);
    const std::shared_ptr<GitRepository> repo = repository();
    auto saving = repo->setOnMerge(projectId, rule, repoIds);
    co_await std::move(saving);
    if (container && container->exists(projectGitSettingsProvider(projectId)))
        container->read(projectGitSettingsProvider(projectId))->reload();
}

QCoro::Task<bool> GitActions::openUrl(QString link) const {
    const std::optional<QUrl> safe = gitSafeUri(link);
    if (!safe) throw gitUnsafeLink();
    co_return openLinkOutside(*safe);
}

// ---- providers ----------------------------------------------------------------------------------

const ProviderFamily<std::shared_ptr<GitStatusController>, QString> gitConnectionStatusProvider(
    QStringLiteral("gitConnectionStatusProvider"),
    [](Ref &ref, const QString &orgId) { return std::make_shared<GitStatusController>(ref.container(), orgId); });

const ProviderFamily<std::shared_ptr<GitConnectFlow>, QString> gitConnectFlowProvider(
    QStringLiteral("gitConnectFlowProvider"),
    [](Ref &ref, const QString &orgId) { return std::make_shared<GitConnectFlow>(ref.container(), orgId); });

const Provider<std::optional<QUrl>> gitApiOriginProvider(QStringLiteral("gitApiOriginProvider"), [](Ref &ref) {
    SupabaseClient *client = ref.watch(supabaseClientProvider);
    return client ? gitApiOriginOf(client->url().toString()) : std::nullopt;
});

const Provider<GitConnectClient> gitConnectClientProvider(QStringLiteral("gitConnectClientProvider"),
                                                          [](Ref &) { return GitConnectClient::native; });

const Provider<GitFlowOpener> gitFlowOpenerProvider(QStringLiteral("gitFlowOpenerProvider"), [](Ref &) -> GitFlowOpener {
    // Captures nothing and takes the url by value, so the coroutine owns all it uses.
    return [](QUrl url) -> QCoro::Task<bool> { co_return openLinkOutside(url); };
});

const Provider<std::shared_ptr<GitActions>> gitActionsProvider(
    QStringLiteral("gitActionsProvider"), [](Ref &ref) { return std::make_shared<GitActions>(ref.container()); },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<GitLoadController<GitProjectSettings>>, QString> projectGitSettingsProvider(
    QStringLiteral("projectGitSettingsProvider"), [](Ref &ref, const QString &projectId) {
        // The flag is fixed for the controller built here; watching connectivity is what lets a
        // change produce a new one. Connecting does not count as offline, so a load is attempted
        // then.
        const bool isOffline = ref.watch(connectivityProvider) == ConnectivityState::offline;
        ProviderContainer *container = &ref.container();
        return std::make_shared<GitLoadController<GitProjectSettings>>(
            [container, projectId, isOffline]() -> QCoro::Task<GitProjectSettings> {
                if (isOffline) throw gitNeedsConnection();
                // Captures belong to the lambda object and not to the coroutine, so they are all
                // read before the wait; afterwards only locals are used.
                std::shared_ptr<GitRepository> repo = container->read(gitRepositoryProvider);
                if (!repo) throw gitNeedsConnection();
                auto reading = repo->projectSettings(projectId);
                GitProjectSettings settings = co_await std::move(reading);
                co_return settings;
            });
    });

const ProviderFamily<std::shared_ptr<GitLoadController<QList<GitRepo>>>, QString> gitOrgReposProvider(
    QStringLiteral("gitOrgReposProvider"), [](Ref &ref, const QString &orgId) {
        const bool isOffline = ref.watch(connectivityProvider) == ConnectivityState::offline;
        ProviderContainer *container = &ref.container();
        return std::make_shared<GitLoadController<QList<GitRepo>>>(
            [container, orgId, isOffline]() -> QCoro::Task<QList<GitRepo>> {
                if (isOffline) throw gitNeedsConnection();
                std::shared_ptr<GitRepository> repo = container->read(gitRepositoryProvider);
                if (!repo) throw gitNeedsConnection();
                auto reading = repo->orgRepos(orgId);
                QList<GitRepo> repos = co_await std::move(reading);
                co_return repos;
            });
    });

// The order of the tests sets the priority: a running wait hides everything else, and no status
// gives no line. Pending links ask for confirmation only while both switches are on. With 2
// installations, 1 pending link and gitEnabled false, the result is the off line with 2; with both
// switches on it is the confirm line.
std::optional<QString> gitStatusLine(const AppLocalizations &l, const std::optional<GitConnectionStatus> &status,
                                     bool waiting) {
    if (waiting) return l.settingsOrgGitHubWaiting();
    if (!status) return std::nullopt;
    if (!status->configured) return l.gitErrorNotConfigured();
    const bool on = status->projectsEnabled && status->gitEnabled;
    if (!status->pendingLinks.isEmpty() && on) return l.settingsOrgGitHubConfirm();
    if (!on) return l.settingsOrgGitHubOff(int(status->installations.size()));
    return l.settingsOrgGitHubLinked(int(status->installations.size()));
}

}  // namespace vantery::work
