/*
 * Wires agent access (status, tokens and calls) to its repository through providers, and pages the
 * call list. The family providers build a controller per key and note it in a shared registry of
 * weak pointers, through which reloadAgentAccess() reaches the open ones. The actions at the end
 * change something on the repository first and reload the affected families once that has
 * succeeded. The choice providers derive the channels and projects on offer from local data.
 */
#include "vantery/features/agents/access/application/agent_access_providers.h"

#include <QtCore/QHash>
#include <QtCore/QList>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::agents {

// The unit separator keeps the parts apart: the caller's own tokens in org "o1" give "mine", 0x1f,
// "o1".
QString providerKeyString(const AgentTokensKey &key) {
    return (key.all ? QStringLiteral("all") : QStringLiteral("mine")) + QChar(0x1f) + key.orgId;
}

// Without a token the last part is empty but its separator stays, so the string has three parts in
// either case.
QString providerKeyString(const AgentCallsKey &key) {
    return (key.all ? QStringLiteral("all") : QStringLiteral("mine")) + QChar(0x1f) + key.orgId + QChar(0x1f) +
           key.tokenId.value_or(QString());
}

namespace {

// The open members of the three families, for the reloads that reach all of them.
struct OpenAgentAccess {
    // Weak pointers: the registry must not keep a controller alive after its provider has let it
    // go.
    QList<QPointer<AgentAccessStatusController>> status;
    QList<QPointer<AgentTokensController>> tokens;
    QList<QPointer<AgentCallsController>> calls;
};
// Kept alive for the container's lifetime; a registry rebuilt midway would have lost the
// controllers already open.
const Provider<std::shared_ptr<OpenAgentAccess>> openAgentAccessProvider(
    QStringLiteral("openAgentAccessProvider"), [](Ref &) { return std::make_shared<OpenAgentAccess>(); },
    ProviderLifetime::KeepAlive);
OpenAgentAccess &openOf(ProviderContainer &container) { return *container.read(openAgentAccessProvider); }

template <class T>
void remember(QList<QPointer<T>> &list, T *item) {
    // Destroyed controllers have become null pointers by now. Clearing them at each addition keeps
    // the list from growing as keys open and close.
    list.removeAll(QPointer<T>());
    list << QPointer<T>(item);
}

}  // namespace

// Keeps the calls and hasMore but not the old error: copyWith(true) also clears the moreError of a
// failed earlier attempt.
AgentCallsPage AgentCallsPage::copyWith(bool loadingMore_, std::exception_ptr moreError_) const {
    AgentCallsPage next;
    next.calls = calls;
    next.hasMore = hasMore;
    next.loadingMore = loadingMore_;
    next.moreError = std::move(moreError_);
    return next;
}

AgentCallsController::AgentCallsController(std::shared_ptr<AgentAccessRepository> repository, AgentCallsKey key)
    : _repository(std::move(repository)), _key(std::move(key)) {
    reload();
}

// Keeps the value already held while loading, so a list on screen does not blank. The raised epoch
// outdates the requests still under way, both first() and more().
void AgentCallsController::reload() {
    AgentAccessLoad<AgentCallsPage> next = state();
    next.loading = true;
    setState(std::move(next));
    ++_requests;
    // Dropping the returned task does not cancel it: a QCoro task runs on by itself, which is why
    // first() takes a weak `self` and its own copies of the repository and key.
    auto task = first(QPointer<AgentCallsController>(this), _repository, _key, ++_epoch);
    Q_UNUSED(task);
}

QCoro::Task<void> AgentCallsController::first(QPointer<AgentCallsController> self,
                                              std::shared_ptr<AgentAccessRepository> repository, AgentCallsKey key,
                                              int epoch) {
    std::optional<QList<AgentCall>> calls;
    std::exception_ptr error;
    try {
        auto loading = repository->listCalls(key.orgId, key.all, key.tokenId, std::nullopt);
        calls = co_await std::move(loading);
    } catch (...) {
        // The error is kept for later so that success and failure both pass the check for a stale
        // answer below.
        error = std::current_exception();
    }
    // The controller may be gone, or a newer reload may have begun. With two reloads under way,
    // the first holds epoch n, finds n + 1 and drops its answer, whichever arrives first.
    if (!self || self->_epoch != epoch) co_return;
    AgentAccessLoad<AgentCallsPage> next = self->state();
    next.loading = false;
    if (calls) {
        AgentCallsPage page;
        // A full page is taken to mean there are more. If the total is exactly two pages, a third
        // request comes back empty and turns hasMore off.
        page.hasMore = calls->size() >= kAgentCallsPageSize;
        page.calls = std::move(*calls);
        next.value = std::move(page);
        next.error = nullptr;
    } else {
        // A failure sets the error and leaves the previous value in place.
        next.error = error;
    }
    self->setState(std::move(next));
}

void AgentCallsController::loadMore() {
    const std::optional<AgentCallsPage> &page = state().value;
    // The loadingMore check stops a second request for the same page, as when a scroll handler
    // fires repeatedly; the empty check guards last() below.
    if (!page || !page->hasMore || page->loadingMore || page->calls.isEmpty()) return;
    // `page` and `oldest` refer into the current state, so the cursor and the next state are both
    // made before setState() replaces it.
    const AgentCall &oldest = page->calls.last();
    const AgentCallCursor cursor{oldest.atText, oldest.id};
    AgentAccessLoad<AgentCallsPage> next = state();
    next.value = page->copyWith(true);
    setState(std::move(next));
    ++_requests;
    // Passes the epoch without raising it: a further page belongs to the generation of the list it
    // extends.
    auto task = more(QPointer<AgentCallsController>(this), _repository, _key, cursor, _epoch);
    Q_UNUSED(task);
}

QCoro::Task<void> AgentCallsController::more(QPointer<AgentCallsController> self,
                                             std::shared_ptr<AgentAccessRepository> repository, AgentCallsKey key,
                                             AgentCallCursor cursor, int epoch) {
    std::optional<QList<AgentCall>> calls;
    std::exception_ptr error;
    try {
        auto loading = repository->listCalls(key.orgId, key.all, key.tokenId, cursor);
        calls = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    // A reload meanwhile started another generation: its pages are not mixed with these.
    if (!self || self->_epoch != epoch || !self->state().value) co_return;
    // `before` points into the live state while `next` is a separate copy, so `before` can be read
    // until the setState() at the end.
    const AgentCallsPage &before = *self->state().value;
    AgentAccessLoad<AgentCallsPage> next = self->state();
    if (calls) {
        AgentCallsPage page;
        page.calls = before.calls + *calls;
        // Judged by the new page alone, not by the joined list, which would stay over the page
        // size for good.
        page.hasMore = calls->size() >= kAgentCallsPageSize;
        next.value = std::move(page);
    } else {
        // The calls and hasMore survive a failure, so another loadMore() asks again from the same
        // cursor.
        next.value = before.copyWith(false, error);
    }
    self->setState(std::move(next));
}

const Provider<std::shared_ptr<AgentAccessRepository>> agentAccessRepositoryProvider(
    QStringLiteral("agentAccessRepositoryProvider"),
    [](Ref &ref) -> std::shared_ptr<AgentAccessRepository> {
        ProviderContainer *c = &ref.container();
        // The repository is handed a way to get the client, not the client itself, and the
        // provider does not watch it. The raw container pointer must stay valid as long as that
        // function can be called.
        return std::make_shared<SupabaseAgentAccessRepository>([c] { return c->read(supabaseClientProvider); });
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<AgentAccessStatusController>, QString> agentAccessStatusProvider(
    QStringLiteral("agentAccessStatusProvider"), [](Ref &ref, const QString &orgId) {
        const std::shared_ptr<AgentAccessRepository> repository = ref.watch(agentAccessRepositoryProvider);
        auto controller = std::make_shared<AgentAccessStatusController>([repository, orgId] { return repository->status(orgId); });
        // read(), not watch(): noting a controller in the registry must not make its provider
        // depend on the registry.
        remember(ref.read(openAgentAccessProvider)->status, controller.get());
        return controller;
    });

const ProviderFamily<std::shared_ptr<AgentTokensController>, AgentTokensKey> agentTokensProvider(
    QStringLiteral("agentTokensProvider"), [](Ref &ref, const AgentTokensKey &key) {
        const std::shared_ptr<AgentAccessRepository> repository = ref.watch(agentAccessRepositoryProvider);
        auto controller = std::make_shared<AgentTokensController>(
            [repository, key] { return repository->listTokens(key.orgId, key.all); });
        remember(ref.read(openAgentAccessProvider)->tokens, controller.get());
        return controller;
    });

const ProviderFamily<std::shared_ptr<AgentCallsController>, AgentCallsKey> agentCallsProvider(
    QStringLiteral("agentCallsProvider"), [](Ref &ref, const AgentCallsKey &key) {
        auto controller = std::make_shared<AgentCallsController>(ref.watch(agentAccessRepositoryProvider), key);
        remember(ref.read(openAgentAccessProvider)->calls, controller.get());
        return controller;
    });

const Provider<QString> agentApiUrlProvider(
    QStringLiteral("agentApiUrlProvider"),
    [](Ref &ref) -> QString {
        // Watched, so the address follows a change of client; with no client it comes from the
        // configured backend. Stripping the trailing slash avoids a double one at the join.
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        QString base = client ? client->url().toString(QUrl::StripTrailingSlash) : backendUrl().toString(QUrl::StripTrailingSlash);
        return base + QStringLiteral("/functions/v1/agent-api");
    },
    ProviderLifetime::KeepAlive);

// `families` is a set of AgentAccessFamily bits: tokens | calls reloads those two and leaves the
// status alone. The reloads are started here, not waited for.
void reloadAgentAccess(ProviderContainer &container, int families) {
    OpenAgentAccess &open = openOf(container);
    auto each = [](auto &list) {
        // Goes over a copy, because reload() sets state at once and a listener may open another
        // controller, which changes the registry's list. A controller destroyed by an earlier step
        // reads as null and is skipped.
        const auto now = list;
        for (const auto &c : now)
            if (c) c->reload();
    };
    if (families & int(AgentAccessFamily::status)) each(open.status);
    if (families & int(AgentAccessFamily::tokens)) each(open.tokens);
    if (families & int(AgentAccessFamily::calls)) each(open.calls);
}

const Provider<QList<AgentChannelChoice>> agentTokenChannelChoicesProvider(
    QStringLiteral("agentTokenChannelChoicesProvider"), [](Ref &ref) -> QList<AgentChannelChoice> {
        const auto list = ref.watch(conversations::conversationListProvider);
        QList<AgentChannelChoice> out;
        // A list that has not loaded yet gives no choices, the same as an org without channels.
        if (!list) return out;
        const conversations::ConversationListPtr now = list->current();
        if (!now) return out;
        for (const conversations::ConversationSummary &s : now->channels) {
            const conversations::Conversation &c = s.conversation;
            if (c.kind == conversations::ConversationKind::channel && !c.isArchived) out << AgentChannelChoice{c.id, c.name};
        }
        return out;
    });

AgentProjectChoicesController::AgentProjectChoicesController(std::shared_ptr<local_db::OrgDatabase> db,
                                                             QHash<QString, QString> channelNames)
    : _db(std::move(db)), _channelNames(std::move(channelNames)) {
    // Without a database there is no watch, and the choices stay as they began.
    if (!_db) return;
    _watch = _db->watch(QStringLiteral("SELECT id, key, channel_id FROM projects WHERE archived_at IS NULL ORDER BY key, id"),
                        {}, {QStringLiteral("projects")});
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        QList<AgentProjectChoice> choices;
        for (const auto &row : _watch->result().rows) {
            // A row without a text id cannot be chosen and is skipped; a missing key or channel
            // just leaves that field unset.
            if (row.size() != 3 || !std::holds_alternative<QString>(row[0])) continue;
            AgentProjectChoice p;
            p.id = std::get<QString>(row[0]);
            if (std::holds_alternative<QString>(row[1])) p.key = std::get<QString>(row[1]);
            if (std::holds_alternative<QString>(row[2])) {
                const auto name = _channelNames.constFind(std::get<QString>(row[2]));
                // The names cover the channels on offer, so a project in an archived channel is
                // still listed, without a channel name.
                if (name != _channelNames.cend()) p.channelName = *name;
            }
            choices << p;
        }
        // A change to a project column not shown here gives equal choices, and listeners are not
        // disturbed.
        if (choices != state()) setState(std::move(choices));
    });
}

// A fixed list: no database is watched, so nothing here changes it later.
AgentProjectChoicesController::AgentProjectChoicesController(QList<AgentProjectChoice> choices) : Controller(std::move(choices)) {}

AgentProjectChoicesController::~AgentProjectChoicesController() = default;

const Provider<std::shared_ptr<AgentProjectChoicesController>> agentTokenProjectChoicesProvider(
    QStringLiteral("agentTokenProjectChoicesProvider"), [](Ref &ref) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        QHash<QString, QString> names;
        // The controller copies the names when built, so a renamed channel reaches it by this
        // watch building a new controller.
        for (const AgentChannelChoice &c : ref.watch(agentTokenChannelChoicesProvider))
            if (c.name) names.insert(c.id, *c.name);
        return std::make_shared<AgentProjectChoicesController>(std::move(db), std::move(names));
    });

namespace access {

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> setEnabled(ProviderContainer *container, QString orgId, bool enabled) {
    const std::shared_ptr<AgentAccessRepository> repository = container->read(agentAccessRepositoryProvider);
    auto setting = repository->setEnabled(orgId, enabled);
    // If the request fails, the exception leaves here for the awaiting caller and nothing is
    // reloaded. The local shared pointer keeps the repository alive across the wait.
    co_await std::move(setting);
    reloadEverything(*container);
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<CreatedAgentToken> create(ProviderContainer *container, QString orgId, AgentTokenDraft draft) {
    const std::shared_ptr<AgentAccessRepository> repository = container->read(agentAccessRepositoryProvider);
    auto creating = repository->createToken(orgId, std::move(draft));
    CreatedAgentToken created = co_await std::move(creating);
    // Starts the reload and returns the new token without waiting, so the token lists may still be
    // the old ones when the caller resumes.
    reloadAgentAccess(*container, int(AgentAccessFamily::tokens));
    co_return created;
}

// await-safe: `container` is the app's one (let go last at the quit, after the event loop; kept at an org switch)
QCoro::Task<void> revoke(ProviderContainer *container, QString tokenId) {
    const std::shared_ptr<AgentAccessRepository> repository = container->read(agentAccessRepositoryProvider);
    auto revoking = repository->revokeToken(tokenId);
    co_await std::move(revoking);
    // Open call lists are not reloaded; they keep what they hold.
    reloadAgentAccess(*container, int(AgentAccessFamily::tokens));
}

}  // namespace access

}  // namespace vantery::agents
