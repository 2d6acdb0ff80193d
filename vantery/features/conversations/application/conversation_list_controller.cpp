/*
 * Keeps one observable conversation list per signed-in user and organisation, and carries out the
 * actions on it. Data moves in two stages: rebuild() joins the rows of a database watch with
 * thread totals into _base, then overlay() adds outbox counts, saved channel fields and the
 * loading flag to a copy before publish() compares and stores it. Actions go to the repository or
 * to hooks and do not edit the list themselves. The providers at the end build the controller for
 * the current organisation and user and derive smaller values such as unread sums and conversation
 * kinds.
 */
#include "vantery/features/conversations/application/conversation_list_controller.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/sync/history/history_loader.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/data/saved_channel_fields.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/conversations/domain/list_order.h"
#include "vantery/features/messages/data/chat_remote.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::conversations {

namespace {
// One shared object serves every request for an empty list. The pointee is const, so no holder can
// change it for the others.
const ConversationListPtr &emptyList() {
    static const ConversationListPtr empty = std::make_shared<const ConversationListData>();
    return empty;
}

// Does nothing when the engine is null or already gone. Once locked, the shared pointer lives in
// the coroutine frame and keeps the engine alive until the pull ends. A failed pull reaches the
// caller.
QCoro::Task<void> pullOf(std::weak_ptr<sync::SyncEngine> weak, QString reason) {
    if (auto engine = weak.lock()) {
        auto pull = engine->pullNow(reason);
        co_await std::move(pull);
    }
}

// Runs without anyone awaiting it, so a failure has to be caught and logged here or it would
// vanish with the task. Taking the shared pointer by value keeps the engine alive for the whole
// pull.
QCoro::Task<void> pullOnItsOwn(std::shared_ptr<sync::SyncEngine> engine) {
    try {
        auto pull = engine->pullNow(QStringLiteral("membership_changed"));
        co_await std::move(pull);
    } catch (...) {
        logSafe(QStringLiteral("conversations: pull after a membership change"), std::current_exception());
    }
}

// The caller waits for the conversation's own rows only; the pull that brings the rest runs on
// (a whole pull can take long, and the user is waiting for the conversation to open).
QCoro::Task<void> membershipRefresh(std::weak_ptr<sync::SyncEngine> weak, QString conversationId) {
    auto engine = weak.lock();
    // Without a running engine the refresh ends at once and the caller simply goes on.
    if (!engine) co_return;
    // A QCoro task starts when it is called, and dropping its handle does not cancel it. The pull
    // is therefore already under way when the conversation's own rows are requested, and it
    // outlives this coroutine.
    auto pull = pullOnItsOwn(engine);
    Q_UNUSED(pull);
    auto ensure = engine->ensureConversation(conversationId);
    co_await std::move(ensure);
}

// The loader is held by value so that it survives until the record has been written, even if its
// provider lets go of it meanwhile.
QCoro::Task<void> openedOf(std::shared_ptr<sync::HistoryLoader> loader, QString conversationId) {
    auto record = loader->conversationOpened(conversationId);
    co_await std::move(record);
}

// The running engine of `orgId` when it is the current organisation's; never creates one.
std::shared_ptr<sync::SyncEngine> runningEngine(ProviderContainer &container, const std::optional<QString> &orgId) {
    // The existence check has to come before any read, because reading would build the engine.
    if (!container.exists(sync::currentOrgSyncProvider)) return nullptr;
    // A hook keeps the organisation it was made for. If the user has since switched from
    // organisation A to B, a late call for A gets null here instead of B's engine.
    if (!orgId || container.read(currentOrgIdProvider) != orgId) return nullptr;
    return container.read(sync::currentOrgSyncProvider);
}
}  // namespace

// The state is a finished empty list, not a loading one. _db, _repo and the ids stay unset, so
// current() gives the plain empty list, reload() and opened() return quietly, and actions that
// need the repository throw.
ConversationListController::ConversationListController()
    : Controller<ConversationListState>(ConversationListState::data(emptyList())) {}

ConversationListController::ConversationListController(QString orgId, QString userId,
                                                       std::shared_ptr<local_db::OrgDatabase> db,
                                                       std::shared_ptr<sync::ThreadTotalsStream> totals,
                                                       std::shared_ptr<outbox::OutboxQueue> outbox,
                                                       std::shared_ptr<LocalConversationRepository> repository,
                                                       ListHooks hooks)
    : _orgId(std::move(orgId)),
      _userId(std::move(userId)),
      _db(std::move(db)),
      _threadTotals(std::move(totals)),
      _outbox(std::move(outbox)),
      _repo(std::move(repository)),
      _hooks(std::move(hooks)) {
    // Rows become the ordered list on the database thread; this thread only adds thread totals.
    _watch = _db->watchInto(conversationListSql(), {*_userId, *_orgId}, conversationListTables(),
                            [] { return std::make_shared<ConversationListReader>(); });
    // New rows need the full rebuild; the signals wired to overlay() below only redo the cheaper
    // second stage on the existing _base.
    connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, &ConversationListController::rebuild);
    connect(_watch.get(), &local_db::QueryWatch::failed, this, [this] {
        // Once a list is shown a failed run keeps it.
        if (!state().value) setState(ConversationListState::failure(_watch->lastError()));
    });
    // The first load writes the cursor last: until then the list may still be filling.
    _loaded = _db->watch(QStringLiteral("SELECT cursor IS NOT NULL FROM sync_state WHERE id = 1"), {},
                         {QStringLiteral("sync_state")});
    connect(_loaded.get(), &local_db::QueryWatch::resultChanged, this, &ConversationListController::overlay);
    // Thread totals are merged into _base and counted in the unread sums, so a change in them has
    // to go through rebuild() and not just overlay().
    if (_threadTotals) connect(_threadTotals.get(), &ControllerBase::changed, this, &ConversationListController::rebuild);
    if (_outbox) connect(_outbox.get(), &outbox::OutboxQueue::summaryChanged, this, &ConversationListController::overlay);
    // This source is shared and not owned by the controller. Passing this as the receiver lets Qt
    // drop the connection when the controller is destroyed.
    connect(&savedChannelFields(), &SavedChannelFields::changed, this, &ConversationListController::overlay);
}

// Defined here because the header only forward-declares QueryWatch, and destroying the unique_ptr
// members needs the complete type.
ConversationListController::~ConversationListController() = default;

// First stage: runs when rows or thread totals change, and waits until both have arrived. If the
// rows come first, nothing is built until the totals stream has a state, so a list without its
// thread counts is not shown briefly.
void ConversationListController::rebuild() {
    if (!_watch || !_watch->hasResult()) return;
    if (_threadTotals && !_threadTotals->state()) return;  // both inputs first
    // Without a totals stream an empty map stands in, and the list is built from rows alone.
    const sync::ThreadTotalsMap totals = _threadTotals ? *_threadTotals->state() : sync::ThreadTotalsMap();
    _base = withThreadTotals(_watch->readerAs<ConversationListReader>(), totals);
    ++_builds;
    // Sums start from zero on each build. With an unmuted channel at 3, a muted one at 5, a DM at
    // 2 and one thread entry with 1 badge thread, the result is channels 4 and dms 2.
    UnreadTotals sums;
    for (const auto &s : _base->channels) {
        if (!s.isMuted()) sums.channels += int(s.unreadCount);
    }
    for (const auto &s : _base->dms) {
        if (!s.isMuted()) sums.dms += int(s.unreadCount);
    }
    for (const auto &t : totals) sums.channels += int(t.badgeThreads);
    // Stored before overlay() because that call may publish, and a listener reacting to the new
    // list must already find the matching totals.
    _totals = sums;
    overlay();
}

// Second stage: always starts again from _base, never from the published list, so outbox counts
// are replaced and not added up over repeated runs.
void ConversationListController::overlay() {
    // Outbox, saved-field and first-load signals can arrive before the first rebuild; there is
    // nothing to decorate yet, and rebuild() calls back here once there is.
    if (!_base) return;
    ConversationListPtr list = withOutboxCounts(_base, _outbox ? _outbox->summary() : outbox::OutboxSummary());
    // Published lists are shared and const, so the change is made on a full copy. That copy is
    // skipped when no saved fields exist.
    if (!savedChannelFields().isEmpty()) {
        // Every conversation the list holds reads what the service saved and the device lacks.
        auto saved = std::make_shared<ConversationListData>(*list);
        for (ConversationSummary &s : saved->channels) s.conversation = savedChannelFields().over(std::move(s.conversation));
        for (ConversationSummary &s : saved->dms) s.conversation = savedChannelFields().over(std::move(s.conversation));
        for (Conversation &c : saved->joinable) c = savedChannelFields().over(std::move(c));
        for (Conversation &c : saved->archived) c = savedChannelFields().over(std::move(c));
        list = std::move(saved);
    }
    // Unknown until the watch answers: an empty list then is taken as still loading.
    bool pending = true;
    // The query yields 1 once a cursor is stored and 0 while it is null. So 1 gives pending false,
    // while 0, a missing row or a value that is not an integer all leave pending true.
    if (_loaded && _loaded->hasResult()) {
        const auto &rows = _loaded->result().rows;
        const auto *ended = rows.empty() || rows.front().empty() ? nullptr : std::get_if<qint64>(&rows.front().front());
        pending = !ended || *ended == 0;
    }
    // Copies the list only if the flag really differs, again because the shared object must not be
    // modified.
    if (pending != list->firstLoadPending) {
        auto marked = std::make_shared<ConversationListData>(*list);
        marked->firstLoadPending = pending;
        list = std::move(marked);
    }
    publish(std::move(list));
}

// Compares contents, not pointers, so an overlay run that yields the same list does not replace
// the state. With no value yet, as before the first result, even an empty list is published.
void ConversationListController::publish(ConversationListPtr list) {
    const ConversationListState &now = state();
    if (now.value && *now.value && **now.value == *list) return;  // nothing changed: keep the same object
    setState(ConversationListState::data(std::move(list)));
}

// Never returns null, so callers may dereference the result directly. The returned pointer also
// keeps its snapshot alive when a newer list is published.
ConversationListPtr ConversationListController::current() const {
    const ConversationListState &now = state();
    if (now.value && *now.value) return *now.value;
    // An organisation's list before its first read: empty, and possibly still loading.
    static const ConversationListPtr waiting = [] {
        auto list = std::make_shared<ConversationListData>();
        list->firstLoadPending = true;
        return list;
    }();
    // _db tells the two cases apart: with a database the list is still to come, so the flag says
    // loading; without one there is no organisation or user and the empty list is final.
    return _db ? waiting : emptyList();
}

// Throws when the controller was built without an organisation and user. The callers are
// coroutines, so the exception surfaces when their task is awaited, not at the call itself.
std::shared_ptr<LocalConversationRepository> ConversationListController::repository() const {
    if (!_repo) throw AppException(ErrorTextKey::SignInRequired, QStringLiteral("no_org"));
    return _repo;
}

// Ends when the pull ends and passes its failure on to the caller, unlike opened(). With no
// running engine it completes without pulling.
QCoro::Task<void> ConversationListController::reload() {
    if (!_orgId || !_userId || !_hooks.pull) co_return;
    auto pull = _hooks.pull(QStringLiteral("list_refresh"));
    co_await std::move(pull);
}

// Recording an open is a side effect, so its failure is only logged and the caller can carry on
// showing the conversation.
QCoro::Task<void> ConversationListController::opened(QString conversationId) {
    if (!_orgId || !_hooks.opened) co_return;
    try {
        auto record = _hooks.opened(conversationId);
        co_await std::move(record);
    } catch (...) {
        logSafe(QStringLiteral("conversations: recording an open failed"), std::current_exception());
    }
}

QCoro::Task<void> ConversationListController::join(QString channelId) {
    // The local copy keeps the repository alive while the call is suspended, even if the
    // controller is replaced. The other actions do the same and read no members after their last
    // wait.
    auto repo = repository();
    auto call = repo->joinChannel(channelId);
    co_await std::move(call);
}

QCoro::Task<QString> ConversationListController::openDm(QStringList userIds) {
    // Must come before _orgId is dereferenced: on the empty controller this throws, and the
    // optional is never touched.
    auto repo = repository();
    auto call = repo->getOrCreateDm(*_orgId, userIds);
    const QString id = co_await std::move(call);
    co_return id;
}

QCoro::Task<Conversation> ConversationListController::createChannel(QString name, bool isPrivate, QString description) {
    auto repo = repository();
    auto call = repo->createChannel(*_orgId, name, isPrivate, description);
    Conversation created = co_await std::move(call);
    co_return created;
}

QCoro::Task<void> ConversationListController::setNotifyLevel(QString conversationId, NotifyLevel level) {
    auto repo = repository();
    // The level belongs to one user's membership, so the user id goes along; it is set whenever a
    // repository is, and repository() has already thrown otherwise.
    auto call = repo->setNotifyLevel(conversationId, level, *_userId);
    co_await std::move(call);
}

QCoro::Task<void> ConversationListController::setPin(QString conversationId, std::optional<QString> rank) {
    auto repo = repository();
    auto call = repo->setConversationPin(conversationId, *_userId, rank);
    co_await std::move(call);
}

// Gives the conversation a rank after the existing pins. An unknown or already pinned conversation
// causes no write, so pinning twice keeps its place.
QCoro::Task<void> ConversationListController::pin(QString conversationId) {
    const ConversationListPtr list = current();
    const ConversationSummary *summary = list->byId(conversationId);
    if (!summary || summary->isPinned()) co_return;
    // Channels and DMs are ranked separately, so the end is looked up only in the list the
    // conversation belongs to.
    const QString rank = pinRankAtEnd(summary->conversation.isDm() ? list->dms : list->channels);
    auto repo = repository();
    auto call = repo->setConversationPin(conversationId, *_userId, rank);
    co_await std::move(call);
}

// Moves a pinned conversation among the pins of its own kind. Returns nothing when it is unknown,
// not pinned, or when the move needs no write.
QCoro::Task<std::optional<PinMoved>> ConversationListController::movePin(QString conversationId, int target) {
    const ConversationListPtr list = current();
    const ConversationSummary *summary = list->byId(conversationId);
    if (!summary || !summary->isPinned()) co_return std::nullopt;
    // Copies the pinned entries in list order; target is an index into this sequence, not into the
    // whole list.
    std::vector<ConversationSummary> pins;
    for (const auto &s : summary->conversation.isDm() ? list->dms : list->channels) {
        if (s.isPinned()) pins.push_back(s);
    }
    const PinWrites writes = pinMoveWrites(pins, conversationId, target);
    if (writes.empty()) co_return std::nullopt;
    auto repo = repository();
    // Copied before the loop because each write suspends, and the controller may be gone when it
    // resumes.
    const QString userId = *_userId;
    // Writes run one after another. If one fails, the exception leaves the loop: earlier ranks
    // stay written and later ones are not attempted.
    for (const auto &[id, rank] : writes) {
        auto call = repo->setConversationPin(id, userId, rank);
        co_await std::move(call);
    }
    // The reported position counts from 1 and is clamped to the pins. With 4 pins, target 9
    // becomes index 3 and is reported as 4, and target -2 is reported as 1.
    const int count = int(pins.size());
    co_return PinMoved{count, std::clamp(target, 0, count - 1) + 1};
}

const Provider<std::shared_ptr<ConversationRemote>> remoteConversationRepositoryProvider(
    QStringLiteral("remoteConversationRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ConversationRemote> {
        ProviderContainer *c = &ref.container();
        // The clients are passed as functions, so they are looked up when needed and building this
        // provider does not require them.
        return std::make_shared<SupabaseConversationRemote>([c] { return c->read(supabaseClientProvider); },
                                                            [c] { return c->read(messages::chatRemoteProvider); });
    });

const Provider<std::shared_ptr<LocalConversationRepository>> conversationRepositoryProvider(
    QStringLiteral("conversationRepositoryProvider"), [](Ref &ref) {
        ProviderContainer *c = &ref.container();
        RepositoryServices s;
        s.remote = ref.watch(remoteConversationRepositoryProvider);
        // These services are read at call time and not watched, so a change of organisation, user
        // or connectivity does not rebuild the repository. The raw container pointer they capture
        // must outlive it.
        s.database = [c](const QString &orgId) { return c->read(local_db::orgDbProvider(orgId)); };
        s.outbox = [c](const QString &orgId) { return c->read(outbox::outboxProvider(orgId)); };
        s.connectivity = [c] { return c->read(connectivityProvider); };
        s.currentOrgId = [c] { return c->read(currentOrgIdProvider); };
        s.currentUserId = [c] { return c->read(currentUserIdProvider); };
        s.membershipChanged = [c](QString orgId, QString conversationId) -> QCoro::Task<void> {
            return membershipRefresh(runningEngine(*c, orgId), conversationId);
        };
        return std::make_shared<LocalConversationRepository>(std::move(s));
    });

const Provider<std::shared_ptr<ConversationListController>> conversationListProvider(
    QStringLiteral("conversationListProvider"),
    [](Ref &ref) {
        // Watching both ids means that switching organisation or user yields a new controller with
        // its own watches, while the old one keeps the ids it was built with.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) return std::make_shared<ConversationListController>();
        ProviderContainer *c = &ref.container();
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        auto totals = ref.watch(sync::threadTotalsProvider(*orgId));
        // The outbox only adds counts: a queue that cannot be built leaves the list without them.
        std::shared_ptr<outbox::OutboxQueue> queue;
        try {
            queue = ref.watch(outbox::outboxQueueProvider(*orgId));
        } catch (...) {
            logSafe(QStringLiteral("conversations: outbox"), std::current_exception());
        }
        ListHooks hooks;
        const QString org = *orgId;
        // These lambdas are not coroutines themselves: they return the task of a helper whose
        // parameters are copied into its own frame. A suspended hook therefore does not depend on
        // the lambda object still existing.
        hooks.pull = [c, org](QString reason) -> QCoro::Task<void> { return pullOf(runningEngine(*c, org), reason); };
        hooks.opened = [c, org](QString conversationId) -> QCoro::Task<void> {
            return openedOf(c->read(sync::historyLoaderProvider(org)), conversationId);
        };
        return std::make_shared<ConversationListController>(*orgId, *userId, db, totals, queue,
                                                            ref.watch(conversationRepositoryProvider), hooks);
    },
    ProviderLifetime::KeepAlive);

const Provider<UnreadTotals> conversationUnreadTotalsProvider(
    QStringLiteral("conversationUnreadTotalsProvider"),
    [](Ref &ref) { return ref.watch(conversationListProvider)->unreadTotals(); });

// Only the offline state counts; any other connectivity value answers false, so actions are not
// held back while the state is unclear.
const Provider<bool> conversationActionsNeedConnectionProvider(
    QStringLiteral("conversationActionsNeedConnectionProvider"),
    [](Ref &ref) { return ref.watch(connectivityProvider) == ConnectivityState::offline; });

const Provider<std::shared_ptr<DmLastMessagesStream>> dmLastMessagesProvider(
    QStringLiteral("dmLastMessagesProvider"),
    [](Ref &ref) -> std::shared_ptr<DmLastMessagesStream> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // Without an organisation the stream is null, so users of this provider have to check the
        // pointer.
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        return std::make_shared<DmLastMessagesStream>(db, dmLastMessagesSql(), local_db::SqlArgs{*orgId},
                                                      dmLastMessagesTables(), &dmLastMessagesFrom);
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<ConversationKindsStream>, QString> conversationKindsProvider(
    QStringLiteral("conversationKindsProvider"), [](Ref &ref, const QString &orgId) {
        auto db = ref.watch(local_db::orgDbProvider(orgId));
        return std::make_shared<ConversationKindsStream>(db, conversationKindsSql(), local_db::SqlArgs{orgId},
                                                         conversationKindsTables(), &conversationKindsFrom);
    });

const ProviderFamily<std::optional<ConversationKind>, QString> conversationKindProvider(
    QStringLiteral("conversationKindProvider"),
    [](Ref &ref, const QString &id) -> std::optional<ConversationKind> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return std::nullopt;
        // A conversation the member is not in (a link to another person's DM, a channel
        // outside the loaded list) still has a kind.
        try {
            // The kinds stream is asked first because it covers more than the user's own list.
            // While it has no state, lacks the id or throws, the lookup goes on to the list below.
            if (const auto &kinds = ref.watch(conversationKindsProvider(*orgId))->state()) {
                if (const auto kind = kinds->constFind(id); kind != kinds->constEnd()) return kind.value();
            }
        } catch (...) {
            logSafe(QStringLiteral("conversations: kinds"), std::current_exception());
        }
        const ConversationListPtr list = ref.watch(conversationListProvider)->current();
        if (const ConversationSummary *s = list->byId(id)) return s->conversation.kind;
        // Joinable channels are plain conversations without a summary, so they need a search of
        // their own.
        for (const auto &c : list->joinable) {
            if (c.id == id) return ConversationKind::channel;
        }
        return std::nullopt;
    });

// Kept alive so that everyone shares the same object and what it holds is not lost between
// listeners.
const Provider<std::shared_ptr<ConversationExits>> conversationExitsProvider(
    QStringLiteral("conversationExitsProvider"), [](Ref &) { return std::make_shared<ConversationExits>(); },
    ProviderLifetime::KeepAlive);

const Provider<Members> conversationMembersProvider(QStringLiteral("conversationMembersProvider"), [](Ref &ref) {
    const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
    if (!orgId) return Members();
    // Names fall back to "Unknown" while the directory cannot be read.
    try {
        // A directory that is loading or failed without a value gives empty members, the same
        // result as having no organisation.
        const AsyncValue<MemberMap> state = ref.watch(orgMembersProvider(*orgId))->state();
        return state.value ? Members(*state.value) : Members();
    } catch (...) {
        logSafe(QStringLiteral("conversations: members"), std::current_exception());
        return Members();
    }
});

const Provider<int> threadsUnreadCountProvider(QStringLiteral("threadsUnreadCountProvider"), [](Ref &ref) {
    const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
    if (!orgId) return 0;
    int count = 0;
    // Counts unreadThreads, whereas the channel total of the list uses badgeThreads, so the two
    // numbers can differ. Entries with 2 and 3 unread threads give 5; totals that have not loaded
    // give 0.
    if (auto totals = ref.watch(sync::threadTotalsProvider(*orgId)); totals && totals->state()) {
        for (const auto &t : *totals->state()) count += int(t.unreadThreads);
    }
    return count;
});

}  // namespace vantery::conversations
