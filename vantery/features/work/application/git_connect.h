#pragma once

// Connecting an organisation to its git host: the connection status per organisation (reloaded
// on demand, kept while offline), the wait for the browser part of the connect journey, and the
// one action object every git screen calls.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <functional>
#include <memory>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/git_refs.h"

namespace vantery::work {

using GitStatusValue = AsyncValue<GitConnectionStatus>;

// The status of one organisation. Offline it fails with "GitHub needs a connection." without
// asking, keeping the status it had; it asks again when the connection comes back.
class GitStatusController final : public Controller<GitStatusValue> {
    Q_OBJECT
public:
    GitStatusController(ProviderContainer &container, QString orgId);
    ~GitStatusController() override;
    // A fresh call; the current status stays shown until it answers.
    void reload();
    // The status shown now: the fresh one, or the one kept through a reload or an error.
    const std::optional<GitConnectionStatus> &status() const { return state().value; }
    int loads() const { return _loads; }

private:
    static QCoro::Task<void> run(QPointer<GitStatusController> self, std::shared_ptr<GitRepository> repository,
                                 QString orgId, int generation);
    ProviderContainer &_container;
    QString _orgId;
    int _generation = 0;
    int _loads = 0;
    ProviderSubscription _online;
};

struct GitConnectFlowState {
    std::optional<GitLinkMode> mode;
    bool linked = false;
    bool waiting() const { return mode.has_value(); }
    friend bool operator==(const GitConnectFlowState &, const GitConnectFlowState &) = default;
};

// Waits for the browser part of the journey: polls the status every 5 s for up to 10 minutes (and
// whenever the app comes back to the front) and ends at a new installation (linked), a new
// pending link or a newer confirmation.
class GitConnectFlow final : public Controller<GitConnectFlowState> {
    Q_OBJECT
public:
    static constexpr int kPollMs = 5000;
    static constexpr int kLastTick = 120;
    static constexpr int kReleaseMs = 600'000;

    GitConnectFlow(ProviderContainer &container, QString orgId);
    ~GitConnectFlow() override;
    void start(const GitConnectionStatus &status, GitLinkMode mode);
    // True once per found link.
    bool takeLinked();
    void stop();
    int pollCount() const { return _pollCount; }
    // What a new status ends; public for the tests that drive ticks by hand.
    void onStatus(const GitConnectionStatus &status);
    void tick();

private:
    void check();
    void refresh();
    void release();
    std::shared_ptr<GitStatusController> statusController() const;
    ProviderContainer &_container;
    QString _orgId;
    KeepAliveLink _keepAlive;
    bool _holding = false;
    QTimer _poll;
    QTimer _release;
    int _pollCount = 0;
    QSet<QString> _knownInstallations;
    QSet<QString> _knownPending;
    std::optional<QDateTime> _baseline;
    QMetaObject::Connection _statusChanged;
    std::shared_ptr<GitStatusController> _status;
};

using GitFlowOpener = std::function<QCoro::Task<bool>(QUrl)>;

// The calls of the git screens; reads the repository at each call.
class GitActions {
public:
    explicit GitActions(ProviderContainer &container) : _container(container) {}
    // Opens the connect address in the browser; false when the opener could not. An address off
    // the git host (and off the backend API origin) raises the unsafe-link error, unopened.
    QCoro::Task<bool> connect(QString orgId, GitLinkMode mode) const;
    QCoro::Task<GitPendingDecision> decidePendingLink(QString orgId, QString pendingId, bool connect) const;
    QCoro::Task<void> setRepoEnabled(QString orgId, QString repoId, bool enabled) const;
    QCoro::Task<GitUnlinkResult> unlink(QString orgId, QString installationId, bool uninstall) const;
    QCoro::Task<void> setOnMerge(QString projectId, GitOnMerge rule, QStringList repoIds) const;
    // The git host's web pages only.
    QCoro::Task<bool> openUrl(QString link) const;

private:
    std::shared_ptr<GitRepository> repository() const;
    void refreshStatus(const QString &orgId) const;
    ProviderContainer &_container;
};

// A loaded value that reloads on demand: a project's on-merge rule, the organisation's repositories.
template <class T>
class GitLoadController final : public Controller<AsyncValue<T>> {
public:
    using Load = std::function<QCoro::Task<T>()>;
    explicit GitLoadController(Load load) : _load(std::move(load)) { reload(); }
    ~GitLoadController() override { *_alive = false; }
    void reload() {
        const int generation = ++_generation;
        run(this, _alive, generation);
    }

private:
    // await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
    static QCoro::Task<void> run(GitLoadController *self, std::shared_ptr<bool> alive, int generation) {
        AsyncValue<T> next;
        try {
            auto loading = self->_load();
            T value = co_await std::move(loading);
            next = AsyncValue<T>::data(std::move(value));
        } catch (...) {
            next = AsyncValue<T>::failure(std::current_exception());
        }
        if (!*alive || generation != self->_generation) co_return;
        self->setState(std::move(next));
    }
    Load _load;
    int _generation = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

extern const ProviderFamily<std::shared_ptr<GitStatusController>, QString> gitConnectionStatusProvider;
extern const ProviderFamily<std::shared_ptr<GitConnectFlow>, QString> gitConnectFlowProvider;
extern const Provider<std::optional<QUrl>> gitApiOriginProvider;
extern const Provider<GitConnectClient> gitConnectClientProvider;
extern const Provider<GitFlowOpener> gitFlowOpenerProvider;
extern const Provider<std::shared_ptr<GitActions>> gitActionsProvider;
extern const ProviderFamily<std::shared_ptr<GitLoadController<GitProjectSettings>>, QString> projectGitSettingsProvider;
extern const ProviderFamily<std::shared_ptr<GitLoadController<QList<GitRepo>>>, QString> gitOrgReposProvider;

// The organisation tile's line under "GitHub"; none when there is nothing to say.
std::optional<QString> gitStatusLine(const AppLocalizations &l, const std::optional<GitConnectionStatus> &status,
                                     bool waiting);

}  // namespace vantery::work
