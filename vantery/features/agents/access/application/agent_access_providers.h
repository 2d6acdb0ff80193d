#pragma once

// The shared state of the agent access screens: the organisation's status, the token lists and
// the call logs, each reloaded in place (the last value stays shown while it reloads and after a
// failed reload; only a failed first load is an error), the three writes and what each reloads,
// the agent API's address, and what the create-token dialog can limit a token to.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/agents/access/data/agent_access_repository.h"

namespace vantery {
class ProviderContainer;
}
namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::agents {

template <class T>
struct AgentAccessLoad {
    std::optional<T> value;
    std::exception_ptr error;  // of the last failed load
    bool loading = false;
    // Nothing loaded and the load failed: the one case a screen shows as an error.
    bool failed() const { return !value && error; }
};

// One backend read, loaded on creation and again on reload(); a late answer of an earlier load
// is dropped.
template <class T>
class AgentAccessLoader : public Controller<AgentAccessLoad<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>()>;
    explicit AgentAccessLoader(Fetch fetch) : _fetch(std::move(fetch)) { reload(); }

    void reload() {
        AgentAccessLoad<T> next = this->state();
        next.loading = true;
        this->setState(std::move(next));
        auto task = run(QPointer<AgentAccessLoader>(this), _fetch, ++_epoch);
        Q_UNUSED(task);
    }

private:
    static QCoro::Task<void> run(QPointer<AgentAccessLoader> self, Fetch fetch, int epoch) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            auto loading = fetch();
            value = co_await std::move(loading);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || self->_epoch != epoch) co_return;
        AgentAccessLoad<T> next = self->state();
        next.loading = false;
        if (value) {
            next.value = std::move(value);
            next.error = nullptr;
        } else {
            next.error = error;
        }
        self->setState(std::move(next));
    }
    Fetch _fetch;
    int _epoch = 0;
};

using AgentAccessStatusController = AgentAccessLoader<AgentAccessStatus>;
using AgentTokensController = AgentAccessLoader<QList<AgentToken>>;

struct AgentTokensKey {
    bool all = false;
    QString orgId;
};
struct AgentCallsKey {
    bool all = false;
    QString orgId;
    std::optional<QString> tokenId;
};
QString providerKeyString(const AgentTokensKey &key);
QString providerKeyString(const AgentCallsKey &key);

struct AgentCallsPage {
    QList<AgentCall> calls;
    bool hasMore = false;
    bool loadingMore = false;
    std::exception_ptr moreError;

    // The same calls with a new `loadingMore`; the error is the one given, else none.
    AgentCallsPage copyWith(bool loadingMore, std::exception_ptr moreError = nullptr) const;
};

// One call log: its newest page, then older pages on loadMore, one at a time.
class AgentCallsController final : public Controller<AgentAccessLoad<AgentCallsPage>> {
    Q_OBJECT
public:
    AgentCallsController(std::shared_ptr<AgentAccessRepository> repository, AgentCallsKey key);
    // Starts again from the newest page.
    void reload();
    void loadMore();
    // Requests sent so far (tests).
    int requests() const { return _requests; }

private:
    static QCoro::Task<void> first(QPointer<AgentCallsController> self, std::shared_ptr<AgentAccessRepository> repository,
                                   AgentCallsKey key, int epoch);
    static QCoro::Task<void> more(QPointer<AgentCallsController> self, std::shared_ptr<AgentAccessRepository> repository,
                                  AgentCallsKey key, AgentCallCursor cursor, int epoch);
    std::shared_ptr<AgentAccessRepository> _repository;
    AgentCallsKey _key;
    int _epoch = 0;
    int _requests = 0;
};

extern const Provider<std::shared_ptr<AgentAccessRepository>> agentAccessRepositoryProvider;
extern const ProviderFamily<std::shared_ptr<AgentAccessStatusController>, QString> agentAccessStatusProvider;
extern const ProviderFamily<std::shared_ptr<AgentTokensController>, AgentTokensKey> agentTokensProvider;
extern const ProviderFamily<std::shared_ptr<AgentCallsController>, AgentCallsKey> agentCallsProvider;
// The backend's public address followed by "/functions/v1/agent-api".
extern const Provider<QString> agentApiUrlProvider;

// Reloads of whole families: every member that is open loads again.
enum class AgentAccessFamily { status = 1, tokens = 2, calls = 4 };
void reloadAgentAccess(ProviderContainer &container, int families);
inline void reloadEverything(ProviderContainer &container) { reloadAgentAccess(container, 7); }

struct AgentProjectChoice {
    QString id;
    QString key;
    std::optional<QString> channelName;
    friend bool operator==(const AgentProjectChoice &, const AgentProjectChoice &) = default;
};
struct AgentChannelChoice {
    QString id;
    std::optional<QString> name;
    friend bool operator==(const AgentChannelChoice &, const AgentChannelChoice &) = default;
};
// The member's channels that are not archived, in list order.
extern const Provider<QList<AgentChannelChoice>> agentTokenChannelChoicesProvider;

// The organisation's projects that are not archived, by key, each with its channel's name when
// the member has that channel.
class AgentProjectChoicesController final : public Controller<QList<AgentProjectChoice>> {
    Q_OBJECT
public:
    AgentProjectChoicesController(std::shared_ptr<local_db::OrgDatabase> db, QHash<QString, QString> channelNames);
    // A fixed list.
    explicit AgentProjectChoicesController(QList<AgentProjectChoice> choices);
    ~AgentProjectChoicesController() override;

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    QHash<QString, QString> _channelNames;
    std::unique_ptr<local_db::QueryWatch> _watch;
};
extern const Provider<std::shared_ptr<AgentProjectChoicesController>> agentTokenProjectChoicesProvider;

// The three writes; a failure is rethrown as it came and reloads nothing.
namespace access {
// Reloads the status, every token list and every call log.
QCoro::Task<void> setEnabled(ProviderContainer *container, QString orgId, bool enabled);
// Reloads every token list.
QCoro::Task<CreatedAgentToken> create(ProviderContainer *container, QString orgId, AgentTokenDraft draft);
QCoro::Task<void> revoke(ProviderContainer *container, QString tokenId);
}  // namespace access

}  // namespace vantery::agents
