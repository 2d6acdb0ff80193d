/*
 * Loads the details of agent cards through remote procedures and shares them between the cards
 * that show them. The store keeps weak pointers by kind and message, so cards own the entries and
 * the store only finds them again. An entry announces a change when a load starts and when it
 * settles, and numbers its loads so that only the latest may write its result. Pulling the sync
 * engine stands apart from this state and reports nothing back.
 */
#include "vantery/features/cards/application/agent/agent_card_details.h"

#include <stdexcept>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/procedure_call.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {

class SupabaseAgentCardRemote final : public AgentCardRemote {
public:
    explicit SupabaseAgentCardRemote(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}

    QCoro::Task<QJsonObject> approvalDetails(QString messageId) override {
        auto run = object(QStringLiteral("agent_approval_details"), messageId);
        QJsonObject answer = co_await std::move(run);
        co_return answer;
    }
    QCoro::Task<QJsonObject> planCardDetails(QString messageId) override {
        auto run = object(QStringLiteral("agent_plan_card_details"), messageId);
        QJsonObject answer = co_await std::move(run);
        co_return answer;
    }
    QCoro::Task<bool> closeAgentCard(QString messageId) override {
        auto run = object(QStringLiteral("close_agent_card"), messageId);
        const QJsonObject answer = co_await std::move(run);
        // A missing or non-boolean "closed" reads as false, so {"closed":"yes"} does not count as
        // closed.
        co_return answer.value(QLatin1String("closed")).toBool(false);
    }

private:
    // The strings are taken by value because a coroutine's frame keeps its own copies, while
    // references could dangle once the caller has gone on.
    QCoro::Task<QJsonObject> object(QString procedure, QString messageId) {
        auto call = callProcedure(_client, std::move(procedure), {{QStringLiteral("p_message"), messageId}},
                                  &agents::agentsErrorOf);
        const QJsonValue answer = co_await std::move(call);
        if (!answer.isObject()) throw std::runtime_error("agent card details: the answer is not an object");
        QJsonObject result = answer.toObject();
        co_return result;
    }
    std::function<SupabaseClient *()> _client;
};

// The prefix keeps both kinds apart for one message: "m1" becomes "a/m1" or "p/m1".
QString entryKey(AgentCardDetailsKind kind, const QString &messageId) {
    return (kind == AgentCardDetailsKind::approval ? QStringLiteral("a/") : QStringLiteral("p/")) + messageId;
}

}  // namespace

const Provider<std::shared_ptr<AgentCardRemote>> agentCardRemoteProvider(
    QStringLiteral("agentCardRemoteProvider"),
    [](Ref &ref) -> std::shared_ptr<AgentCardRemote> {
        // The getter keeps the container's address and reads the client when called, not when the
        // remote is built. The container must therefore outlive every such call.
        ProviderContainer *c = &ref.container();
        return std::make_shared<SupabaseAgentCardRemote>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AgentCardDetailsStore>> agentCardDetailsStoreProvider(
    QStringLiteral("agentCardDetailsStoreProvider"),
    [](Ref &ref) -> std::shared_ptr<AgentCardDetailsStore> {
        // Details belong to one organisation and one member.
        ref.watch(currentOrgIdProvider);
        return std::make_shared<AgentCardDetailsStore>(ref.watch(agentCardRemoteProvider));
    },
    ProviderLifetime::KeepAlive);

AgentCardDetails::AgentCardDetails(std::shared_ptr<AgentCardRemote> remote, AgentCardDetailsKind kind, QString messageId)
    : _remote(std::move(remote)), _kind(kind), _messageId(std::move(messageId)) {}

QCoro::Task<void> AgentCardDetails::reload() {
    // The raised epoch makes loads still under way stale. run is static and gets a QPointer
    // because the entry may be destroyed while the answer is awaited.
    auto running = run(QPointer<AgentCardDetails>(this), ++_epoch);
    co_await std::move(running);
}

QCoro::Task<void> AgentCardDetails::run(QPointer<AgentCardDetails> self, int epoch) {
    self->_loading = true;
    Q_EMIT self->changed();
    // Copied before the first wait, since self may be null afterwards; the shared pointer also
    // keeps the remote alive during the call.
    std::shared_ptr<AgentCardRemote> remote = self->_remote;
    const QString id = self->_messageId;
    const AgentCardDetailsKind kind = self->_kind;
    std::optional<QJsonObject> value;
    std::exception_ptr error;
    try {
        if (!remote) throw std::runtime_error("agent card details: no backend");
        if (kind == AgentCardDetailsKind::approval) {
            auto loading = remote->approvalDetails(id);
            value = co_await std::move(loading);
        } else {
            auto loading = remote->planCardDetails(id);
            value = co_await std::move(loading);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // If load 2 starts while load 1 waits, load 1 returns with epoch 1 against 2 and leaves
    // without touching the state. loading() then stays true until load 2 settles.
    if (!self || epoch != self->_epoch) co_return;
    self->_loading = false;
    // A successful load stores a null error and so clears the former one; a failed load leaves the
    // earlier value in place beside the error.
    self->_error = error;
    if (value) self->_value = value;
    Q_EMIT self->changed();
}

std::shared_ptr<AgentCardDetails> AgentCardDetailsStore::watch(AgentCardDetailsKind kind, const QString &messageId) {
    const QString key = entryKey(kind, messageId);
    // A held entry is returned as it is, even if its last load failed. A missing or expired one
    // locks to null and is replaced below.
    if (std::shared_ptr<AgentCardDetails> held = _entries.value(key).lock()) return held;
    auto entry = std::make_shared<AgentCardDetails>(_remote, kind, messageId);
    _entries.insert(key, entry);
    // QCoro tasks start at once, so the entry is already loading when it is returned, and the load
    // goes on after the task object is discarded.
    auto loading = entry->reload();
    Q_UNUSED(loading);
    return entry;
}

void AgentCardDetailsStore::drop(AgentCardDetailsKind kind, const QString &messageId) {
    // Despite the name nothing is removed. Without a holder there is nothing to reload, as the
    // next watch creates a fresh entry.
    if (std::shared_ptr<AgentCardDetails> held = _entries.value(entryKey(kind, messageId)).lock()) {
        auto loading = held->reload();
        Q_UNUSED(loading);
    }
}

void pullAgentCards(ProviderContainer &container, const QString &reason) {
    std::shared_ptr<sync::SyncEngine> engine;
    try {
        engine = container.read(sync::currentOrgSyncProvider);
    } catch (...) {
    }
    if (!engine) return;
    // Engine and reason are parameters, not captures: captures live in the closure, which is gone
    // after this statement, while parameters are kept in the coroutine's frame.
    auto pulling = [](std::shared_ptr<sync::SyncEngine> engine, QString reason) -> QCoro::Task<void> {
        try {
            auto p = engine->pullNow(reason);
            co_await std::move(p);
        } catch (...) {
            // A failed pull is caught up by the next one.
        }
    }(engine, reason);
    Q_UNUSED(pulling);
}

}  // namespace vantery
