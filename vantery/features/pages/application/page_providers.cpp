/*
 * Holds the state behind the wiki page screens: the tree, an open page, drafts, search and small
 * view settings. Store watches push lists and pages into the controllers, while user actions go
 * out through the repository or the local store. Edits held back by a full disk sit in one map
 * that the tree and page controllers share and lay over what the store reports. Coroutines can
 * outlive their controller, so they check that it still exists before changing its state. The
 * providers at the end build these objects from the current org, user and store.
 */
#include "vantery/features/pages/application/page_providers.h"

#include <QCoroSignal>
#include <QtCore/QPointer>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/data/local_page_search.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

namespace {

// QPointer turns null when its object is destroyed, so the pointer is tested before mounted() is
// called. Coroutines here ask this after a wait and before they touch the controller.
bool alive(const QPointer<ControllerBase> &self) { return self && self->mounted(); }

}  // namespace

// --- tree -----------------------------------------------------------------------------------

namespace {
// The edits of pages a full disk keeps, by page id, for every view that opens the page meanwhile.
QHash<QString, PageEdit> &keptPageEdits() {
    // One edit is held per page id, and a later insert replaces the earlier one. Nothing locks the
    // map, so its users must share a thread.
    static QHash<QString, PageEdit> edits;
    return edits;
}
// Page "42" gives "page:42". Saving and the later keeps() checks must build the same id, or an
// edit that is still waiting would look settled.
QString keptPageWriteId(const QString &id) { return QStringLiteral("page:") + id; }
}  // namespace

// Without a store there is no watch to end a loading state, so the tree starts as an empty forest
// instead.
PageTreeController::PageTreeController(std::shared_ptr<LocalPageRepository> store, RepositoryReader repository,
                                       std::optional<QString> orgId)
    : Controller(store ? AsyncValue<PageForest>::loading() : AsyncValue<PageForest>::data(PageForest())),
      repository_(std::move(repository)),
      orgId_(std::move(orgId)) {
    if (!store) {
        return;
    }
    watch_ = store->watchSummaries();
    connect(watch_.get(), &PageStoreWatch::changed, this,
            [this] { setState(AsyncValue<PageForest>::data(forestOf(watch_->value()))); });
    // A page's title a full disk keeps (or lets go of) reads so in the tree at once.
    // Queued: a save notes the edit it kept once the full disk's keeping has been told.
    connect(
        &local_db::appUnstoredWrites(), &local_db::UnstoredWrites::changed, this,
        [this] {
            // Before the first list arrives there is nothing to rebuild, and the loading state
            // stays.
            if (watch_->hasValue()) setState(AsyncValue<PageForest>::data(forestOf(watch_->value())));
        },
        Qt::QueuedConnection);
    connect(watch_.get(), &PageStoreWatch::failed, this, [this] {
        // A failure after a forest keeps the forest on screen.
        if (!state().value) {
            setState(AsyncValue<PageForest>::failure(watch_->error()));
        }
    });
}

PageTreeController::~PageTreeController() = default;

// Lays kept titles over the stored ones, on its own copy of the list. If the store says "Plan" and
// the kept edit says "Plan B", the tree shows "Plan B" for as long as keeps() is true. An entry in
// the map isn't enough, because it can stay there after its write is settled; withKept is what
// removes it.
PageForest PageTreeController::forestOf(QList<PageSummary> list) const {
    if (diskFull_ && !keptPageEdits().isEmpty()) {
        for (PageSummary &s : list) {
            const auto kept = keptPageEdits().constFind(s.id);
            if (kept != keptPageEdits().constEnd() && diskFull_->keeps(keptPageWriteId(s.id))) s.title = MemberText(kept->title);
        }
    }
    return PageForest(list);
}

// Fetches the summaries once through the repository, independently of the watch. A failed fetch
// becomes state and isn't thrown, so callers needn't catch it.
QCoro::Task<void> PageTreeController::reload() {
    if (!orgId_) {
        co_return;
    }
    QPointer<ControllerBase> self(this);
    AsyncValue<PageForest> next;
    try {
        auto reading = repository_()->fetchSummaries(*orgId_);
        const QList<PageSummary> list = co_await std::move(reading);
        next = AsyncValue<PageForest>::data(forestOf(list));
    } catch (...) {
        next = AsyncValue<PageForest>::failure(std::current_exception());
    }
    // The controller may have gone during the fetch, and state() below belongs to it.
    if (!alive(self)) {
        co_return;
    }
    if (next.hasError() && state().value) {
        co_return;  // the old forest stays
    }
    setState(std::move(next));
}

// Pages missing from the map keep their position, and ids the forest doesn't hold are ignored.
// That lets a caller pass the positions of one sibling group.
void PageTreeController::applyPositions(const QHash<QString, qint64> &positions) {
    if (!state().value || positions.isEmpty()) {
        return;
    }
    QList<PageSummary> list = state().value->summaries();
    for (PageSummary &s : list) {
        const auto found = positions.constFind(s.id);
        if (found != positions.cend() && *found != s.position) {
            s.position = *found;
        }
    }
    // The summaries come from the forest on screen, which already carries kept titles, so forestOf
    // isn't needed again.
    setState(AsyncValue<PageForest>::data(PageForest(list)));
}

// Shows the new order at once, then asks the repository and applies the positions it returns. The
// index counts places after the page has been taken out: with A, B, C, moving A to 2 leaves B, C
// and gives B, C, A.
QCoro::Task<void> PageTreeController::reorder(QString id, int index) {
    if (!state().value || !state().value->find(id)) {
        co_return;
    }
    QList<PageSummary> siblings = state().value->siblingsOf(id);
    const auto self_it = std::find_if(siblings.begin(), siblings.end(), [&](const PageSummary &s) { return s.id == id; });
    const PageSummary moved = *self_it;
    siblings.erase(self_it);
    // After the removal, size() itself is a valid place and means the end. With two siblings left,
    // an index of 9 becomes 2 and -1 becomes 0.
    const int clamped = std::clamp<int>(index, 0, int(siblings.size()));
    siblings.insert(clamped, moved);
    QHash<QString, qint64> optimistic;
    for (qsizetype i = 0; i < siblings.size(); ++i) {
        // Siblings are renumbered from 0 without gaps, so B, C, A get 0, 1, 2 until the
        // repository's own numbers arrive.
        optimistic.insert(siblings.at(i).id, i);
    }
    applyPositions(optimistic);
    QPointer<ControllerBase> self(this);
    std::exception_ptr failure;
    try {
        auto reordering = repository_()->reorderPage(id, clamped);
        const QHash<QString, qint64> positions = co_await std::move(reordering);
        if (alive(self)) {
            applyPositions(positions);
        }
    } catch (...) {
        // Stored for later because C++ doesn't allow co_await inside a catch block, and the
        // recovery below has to await a reload.
        failure = std::current_exception();
    }
    if (failure) {
        if (alive(self)) {
            auto reloading = reload();
            co_await std::move(reloading);
        }
        // The reload fetches the order anew, but the caller still has to hear that the move
        // failed, even when the controller is gone.
        std::rethrow_exception(failure);
    }
}

// Moves a page by a number of places among its siblings. A step past either end does nothing
// instead of being clamped: delta -1 on the first page gives target -1 and returns. With A, B, C,
// moving A by 1 calls reorder with 1 and gives B, A, C.
QCoro::Task<void> PageTreeController::moveBy(QString id, int delta) {
    if (!state().value) {
        co_return;
    }
    const QList<PageSummary> siblings = state().value->siblingsOf(id);
    const auto found = std::find_if(siblings.begin(), siblings.end(), [&](const PageSummary &s) { return s.id == id; });
    if (found == siblings.end()) {
        co_return;
    }
    const int target = int(found - siblings.begin()) + delta;
    if (target < 0 || target >= siblings.size()) {
        co_return;
    }
    auto reordering = reorder(id, target);
    co_await std::move(reordering);
}

// Checks the title before anything is sent, then creates the page after its future siblings as the
// tree knows them. While the tree has no value, the position is worked out from an empty forest.
QCoro::Task<WikiPage> PageTreeController::create(QString conversationId, QString title,
                                                 std::optional<PageContent> content, std::optional<QString> parentId) {
    if (const auto problem = checkPageTitle(title)) {
        throw problemException(*problem);
    }
    const PageForest empty;
    const qint64 position = (state().value ? *state().value : empty).nextPosition(conversationId, parentId);
    QPointer<ControllerBase> self(this);
    auto creating = repository_()->createPage(content, conversationId, parentId, position, title);
    WikiPage page = co_await std::move(creating);
    // The page exists by now whether or not this controller does, so just the tree update is
    // skipped and the page is still returned.
    if (alive(self)) {
        upsert(page.summary);
    }
    co_return page;
}

// Puts a page into the tree without waiting for the watch. With version 5 shown, a summary of
// version 4 is dropped as stale, while another version 5 is taken. Before the first forest there
// is nothing to add to.
void PageTreeController::upsert(const PageSummary &summary) {
    if (!state().value) {
        return;
    }
    const PageSummary *shown = state().value->find(summary.id);
    if (shown && shown->version > summary.version) {
        return;
    }
    QList<PageSummary> list = state().value->summaries();
    // For a page already in the tree the list now holds its id twice, the new summary last, and
    // PageForest receives both.
    list.push_back(summary);
    setState(AsyncValue<PageForest>::data(forestOf(list)));
}

// --- one page -------------------------------------------------------------------------------

WikiPageController::WikiPageController(QString id, std::shared_ptr<LocalPageRepository> store,
                                       PageTreeController::RepositoryReader repository, TreeReader tree)
    : Controller(store ? AsyncValue<std::optional<WikiPage>>::loading()
                       : AsyncValue<std::optional<WikiPage>>::data(std::nullopt)),
      id_(std::move(id)),
      store_(std::move(store)),
      repository_(std::move(repository)),
      tree_(std::move(tree)) {
    // The state set above, a value with no page in it, then stays as it is.
    if (!store_) {
        return;
    }
    // Takes the store and id as parameters, not captures: parameters are copied into the
    // coroutine, while captures would die with this lambda when the constructor returns. A failed
    // mark is dropped, so it can't stop the page from loading.
    auto marking = [](std::shared_ptr<LocalPageRepository> s, QString id) -> QCoro::Task<void> {
        try {
            co_await s->markOpened(id);
        } catch (...) {
        }
    };
    auto marked = marking(store_, id_);
    // A constructor can't await. A QCoro coroutine runs on after its task handle is destroyed.
    Q_UNUSED(marked);
    watch_ = store_->watchPage(id_);
    connect(watch_.get(), &PageStoreWatch::changed, this,
            [this] { setState(AsyncValue<std::optional<WikiPage>>::data(withKept(watch_->value()))); });
    connect(watch_.get(), &PageStoreWatch::failed, this, [this] {
        // The outer optional asks whether anything was loaded at all. A loaded "no such page"
        // counts as a value too, so a later failure doesn't replace it.
        if (!state().value) {
            setState(AsyncValue<std::optional<WikiPage>>::failure(watch_->error()));
        }
    });
}

WikiPageController::~WikiPageController() = default;

// Lays the kept title and body over the stored page; its version and other fields stay the
// store's. Without a stored page the kept edit isn't shown. Although const, this also cleans up
// the shared map once the write is no longer kept.
std::optional<WikiPage> WikiPageController::withKept(std::optional<WikiPage> page) const {
    const auto it = keptPageEdits().constFind(id_);
    if (!page || it == keptPageEdits().constEnd() || !diskFull_) return page;
    if (!diskFull_->keeps(keptPageWriteId(id_))) {
        keptPageEdits().remove(id_);  // stored, dropped or failed for good: the store tells
        return page;
    }
    page->summary.title = MemberText(it->title);
    page->body.markdown = it->body;
    return page;
}

namespace {
QCoro::Task<void> queueOnce(std::shared_ptr<LocalPageRepository> store, QString id, WikiPage page, PageEdit edit,
                            // await-safe: only the save's first try, which it awaits, passes one
                            bool overwrite, std::optional<QueuedSave> *answer) {
    // Thrown instead of returned, because a normal return would tell the awaiting code that the
    // edit had been queued.
    if (!store) throw local_db::KeptWriteWaits();
    auto queueing = store->queueSave(id, page, edit, overwrite);
    QueuedSave queued = co_await std::move(queueing);
    if (answer) *answer = std::move(queued);
}
}  // namespace

// Checks the edit, queues it in the local store through storeOrKeep, and turns the store's answer
// into a result for the caller. An invalid title or body, a missing store and a failed write are
// reported by exception; a conflict that needs a decision is a normal result.
QCoro::Task<PageSaveResult> WikiPageController::save(WikiPage page, PageEdit edit, bool overwrite) {
    // Trimmed first, so the check, the queued edit and any kept copy all see the same title: "
    // Plan " becomes "Plan".
    edit.title = edit.title.trimmed();
    if (const auto problem = checkPageTitle(edit.title)) {
        throw problemException(*problem);
    }
    if (const auto problem = checkPageContent(PageContent{edit.body})) {
        throw problemException(*problem);
    }
    // The link lives in the coroutine frame and is released when the save returns or throws.
    KeepAliveLink keep = keepAlive();
    // No store is no account signed in, not a page gone: only the store's answer says that.
    if (!store_) throw local_db::KeptWriteWaits();
    QPointer<ControllerBase> self(this);
    // Members can't be read after the wait if the controller has gone, so the store and id are
    // copied into the frame here.
    const std::shared_ptr<LocalPageRepository> store = store_;
    const QString id = id_;
    // Read after the wait, when an org switch may have let this controller go.
    const std::shared_ptr<local_db::DiskFullWrites> diskFull = diskFull_;
    std::optional<QueuedSave> answer;
    // The lambda isn't a coroutine itself: it passes copies to queueOnce, whose frame then owns
    // them. The pointer to answer leads into this save's frame, so this attempt must not run once
    // the save has ended.
    const local_db::DiskFullWrites::Attempt attempt = [store, id, page, edit, overwrite, &answer]() -> QCoro::Task<void> {
        return queueOnce(store, id, page, edit, overwrite, &answer);
    };
    // Tried again with no one to take its answer: the caller may be long gone.
    const StoreReader later = later_ ? later_ : StoreReader([store] { return store; });
    // Asks for the store anew on each run instead of holding today's. When later() gives null, as
    // after an org switch, queueOnce throws KeptWriteWaits and nothing is written.
    const local_db::DiskFullWrites::Attempt again = [later, id, page, edit, overwrite] {
        return queueOnce(later(), id, page, edit, overwrite, nullptr);
    };
    auto storing = local_db::storeOrKeep(diskFull, owner_, keptPageWriteId(id), local_db::UnstoredKind::page,
                                         edit.title + QStringLiteral("\n\n") + edit.body, attempt, again);
    try {
        co_await std::move(storing);
    } catch (...) {
        // A page opened again while this waits for room opens on it, not on the stored one.
        if (diskFull && diskFull->keeps(keptPageWriteId(id))) keptPageEdits().insert(id, edit);
        // Rethrown even when the edit is kept, so the caller learns that it hasn't been stored
        // yet.
        throw;
    }
    if (!answer) co_return SaveGone{};
    const QueuedSave queued = *answer;
    if (const auto *done = std::get_if<QueuedSaveDone>(&queued)) {
        // A controller that has gone loses just the state update; the caller still gets its
        // result.
        if (alive(self)) {
            setState(AsyncValue<std::optional<WikiPage>>::data(done->page));
        }
        co_return SaveDone{done->page, done->merged};
    }
    if (const auto *choice = std::get_if<QueuedSaveNeedsChoice>(&queued)) {
        // The shown page is left alone here, since which side wins isn't decided yet.
        co_return SaveNeedsChoice{choice->theirs, choice->conflict};
    }
    co_return SaveGone{};
}

QCoro::Task<PageSaveResult> WikiPageController::rename(QString title) {
    // A page not loaded yet and a page known to be missing both end here, as there is no body to
    // save with the new title.
    if (!state().value || !*state().value) {
        co_return SaveGone{};
    }
    // A copy, because the state can change while the save waits. The body goes along unchanged,
    // and save trims and checks the title.
    const WikiPage current = **state().value;
    auto saving = save(current, PageEdit{title, current.body.markdown});
    PageSaveResult result = co_await std::move(saving);
    co_return result;
}

// The page leaves the screen after the repository has confirmed the deletion; if that throws, the
// state is untouched and the caller gets the exception.
QCoro::Task<void> WikiPageController::remove() {
    QPointer<ControllerBase> self(this);
    auto deleting = repository_()->deletePage(id_);
    co_await std::move(deleting);
    if (alive(self)) {
        setState(AsyncValue<std::optional<WikiPage>>::data(std::nullopt));
        if (const auto tree = tree_()) {
            auto reloading = tree->reload();
            co_await std::move(reloading);
        }
    }
}

// Takes a page that came back from the repository. With version 7 shown, a version 6 is ignored
// here, while another 7 replaces it. The tree is told either way, because upsert makes its own
// version check.
void WikiPageController::accept(const WikiPage &page) {
    const bool newer = !state().value || !*state().value || (*state().value)->summary.version <= page.summary.version;
    if (newer) {
        setState(AsyncValue<std::optional<WikiPage>>::data(page));
    }
    if (const auto tree = tree_()) {
        tree->upsert(page.summary);
    }
}

// Moves the page under another parent, sending the version it believes is current. If the page has
// changed meanwhile, the answer carries the current page and the move is tried again on that:
// version 4 is refused, version 6 comes back, and the second try sends 6.
QCoro::Task<void> WikiPageController::move(std::optional<QString> parentId) {
    if (!state().value || !*state().value) {
        co_return;
    }
    QPointer<ControllerBase> self(this);
    WikiPage page = **state().value;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read again on each try, since accept() may have changed the tree after a conflict and
        // the next free position with it.
        const std::shared_ptr<PageTreeController> tree = tree_();
        const PageForest empty;
        const qint64 position = (tree && tree->state().value ? *tree->state().value : empty)
                                    .nextPosition(page.summary.conversationId, parentId);
        auto moving = repository_()->movePage(id_, page.summary.version, parentId, position);
        const SaveOutcome outcome = co_await std::move(moving);
        if (!alive(self)) {
            co_return;
        }
        if (const auto *saved = std::get_if<PageSaved>(&outcome)) {
            accept(saved->page);
            co_return;
        }
        if (std::holds_alternative<PageGone>(outcome)) {
            setState(AsyncValue<std::optional<WikiPage>>::data(std::nullopt));
            co_return;
        }
        // With saved and gone handled above, a conflict is what remains; std::get would throw for
        // any other alternative.
        page = std::get<PageConflict>(outcome).page;
        accept(page);
    }
    // Reached after three conflicts in a row. The latest page has been accepted by then, so the
    // screen shows current data beside the error.
    throw AppException(
        std::nullopt, [](const AppLocalizations &l) { return l.pagesErrorBusyMoving(); }, false, std::nullopt);
}

// --- drafts and screen state ----------------------------------------------------------------

PageDrafts::PageDrafts(std::shared_ptr<LocalPageRepository> store) : store_(std::move(store)) {
    if (!store_) {
        return;
    }
    watch_ = store_->watchDrafts();
    connect(watch_.get(), &PageStoreWatch::changed, this, [this] {
        // Built from nothing each time, so a draft deleted from the store also disappears from the
        // state.
        QMap<QString, PageDraft> next;
        for (const StoredPageDraft &d : watch_->value()) {
            next.insert(d.pageId, PageDraft{d.base, d.edit, d.attention});
        }
        setState(std::move(next));
    });
}

PageDrafts::~PageDrafts() = default;

// Updates the state first, so the draft is visible before the disk has it. A failed write is
// logged and the draft stays in memory.
void PageDrafts::put(const QString &pageId, const PageDraft &draft) {
    QMap<QString, PageDraft> next = state();
    next.insert(pageId, draft);
    setState(std::move(next));
    if (store_) {
        auto putting = [](std::shared_ptr<LocalPageRepository> s, QString id, WikiPage base, PageEdit edit,
                          PageAttention attention) -> QCoro::Task<void> {
            try {
                co_await s->putDraft(id, base, edit, attention);
            } catch (...) {
                logSafe(QStringLiteral("pages: a draft could not be kept"), std::current_exception());
            }
        };
        // The store takes a plain attention value, so a draft without one is written as
        // PageAttention::invalid.
        track(putting(store_, pageId, draft.base, draft.edit, draft.attention.value_or(PageAttention::invalid)));
    }
}

void PageDrafts::drop(const QString &pageId) {
    if (state().contains(pageId)) {
        QMap<QString, PageDraft> next = state();
        next.remove(pageId);
        setState(std::move(next));
    }
    // Deleted from the store even when the state doesn't hold it, because the watch may not have
    // reported that draft yet.
    if (store_) {
        auto dropping = [](std::shared_ptr<LocalPageRepository> s, QString id) -> QCoro::Task<void> {
            try {
                co_await s->deleteDraft(id);
            } catch (...) {
            }
        };
        track(dropping(store_, pageId));
    }
}

// Counts a write until it ends, so that written() can wait for all of them. The task passed in
// must catch its own exceptions, as those from put and drop do; one that threw would skip the
// decrement and leave written() waiting.
void PageDrafts::track(QCoro::Task<void> write) {
    ++writing_;
    auto settle = [](QPointer<PageDrafts> self, QCoro::Task<void> w) -> QCoro::Task<void> {
        co_await std::move(w);
        // The pointer is tested before the count is touched, as the drafts may be gone. With two
        // writes open, the first to end takes the count from 2 to 1 silently and the second
        // reaches 0 and signals.
        if (self && --self->writing_ == 0) Q_EMIT self->writesSettled();
    };
    auto settled = settle(QPointer<PageDrafts>(this), std::move(write));
    Q_UNUSED(settled);
}

QCoro::Task<void> PageDrafts::written() {
    QPointer<PageDrafts> self(this);
    // A loop, because another write may have begun between the signal and this coroutine resuming.
    // It also ends when the drafts object is destroyed.
    while (self && self->writing_ > 0) {
        co_await qCoro(self.data(), &PageDrafts::writesSettled);
    }
}

// A guard set for another page stays: clearing "a" while "b" holds the guard changes nothing.
void PageEditGuards::clear(const QString &pageId) {
    if (state() && state()->pageId == pageId) {
        setState(std::nullopt);
    }
}

// Adds to what is already open and collapses nothing.
void PageTreeExpansion::expandAll(const QSet<QString> &ids) { setState(state() | ids); }

// --- search ---------------------------------------------------------------------------------

PageSearchController::PageSearchController(QString query, std::optional<QString> orgId,
                                           std::shared_ptr<LocalPageSearch> device,
                                           std::shared_ptr<PageRepository> server, bool offline)
    : Controller(PageSearchResults{PageSearchStage::device, {}}), device_(std::move(device)), server_(std::move(server)) {
    const QString trimmed = query.trimmed();
    if (!orgId || !isSearchableQuery(trimmed)) {
        // Nothing will be searched, so the result is marked as the final server stage with no hits
        // instead of staying at the device stage.
        setState(PageSearchResults{PageSearchStage::server, {}});
        return;
    }
    auto running = run(trimmed, *orgId, offline);
    Q_UNUSED(running);
}

// A running search shares this flag and reads it after each wait, which tells it that the
// controller is gone without touching the controller.
PageSearchController::~PageSearchController() { *alive_ = false; }

// Searches the device first and shows those hits, then adds the server's. Everything needed after
// a wait is copied into locals up front, because the controller can be destroyed meanwhile.
QCoro::Task<void> PageSearchController::run(QString query, QString orgId, bool offline) {
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<LocalPageSearch> device = device_;
    const std::shared_ptr<PageRepository> server = server_;
    QList<PageSearchHit> local;
    try {
        // The device search is used without a null check, so whoever builds the controller must
        // supply one whenever it passes an org id.
        auto searching = device->pages(query);
        local = co_await std::move(searching);
    } catch (...) {
        local.clear();  // the server's hits still come
    }
    if (!*alive) {
        co_return;
    }
    setState(PageSearchResults{PageSearchStage::device, local});
    // The same hits are set again under deviceOnly, which tells the screen that no server results
    // will follow.
    if (offline || !server) {
        setState(PageSearchResults{PageSearchStage::deviceOnly, local});
        co_return;
    }
    // Device hits come first and win over the server's copy of the same page: a, b from the device
    // and b, c from the server give a, b, c.
    QList<PageSearchHit> merged = local;
    PageSearchStage stage = PageSearchStage::server;
    try {
        auto searching = server->search(orgId, query);
        const QList<PageSearchHit> remote = co_await std::move(searching);
        QSet<QString> seen;
        for (const PageSearchHit &h : local) {
            seen.insert(h.id);
        }
        for (const PageSearchHit &h : remote) {
            if (!seen.contains(h.id)) {
                merged.push_back(h);
            }
        }
    } catch (...) {
        merged = local;  // after a server error, the device's hits alone
        stage = PageSearchStage::deviceOnly;
    }
    if (*alive) {
        setState(PageSearchResults{stage, merged});
    }
}

// --- providers ------------------------------------------------------------------------------

const Provider<std::shared_ptr<LocalPageRepository>> localPageRepositoryProvider(
    QStringLiteral("localPageRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<LocalPageRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // Null stands for having no local store, whether for lack of an org or of its database.
        // The providers below then fall back to the remote repository or to empty state.
        if (!orgId) {
            return nullptr;
        }
        LocalPageDeps deps;
        deps.db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!deps.db) {
            return nullptr;
        }
        ProviderContainer *container = &ref.container();
        const QString org = *orgId;
        // Looked up when it is called, not while this repository is being built. The container is
        // captured as a plain pointer, so it has to outlive the repository.
        deps.outbox = [container, org] { return container->read(outbox::outboxProvider(org)); };
        deps.remote = ref.watch(remotePageRepositoryProvider);
        deps.clock = ref.watch(clockProvider);
        deps.signals = ref.watch(connectivitySignalsProvider);
        return std::make_shared<LocalPageRepository>(std::move(deps));
    });

const Provider<std::shared_ptr<PageRepository>> pageRepositoryProvider(
    QStringLiteral("pageRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<PageRepository> {
        if (std::shared_ptr<LocalPageRepository> local = ref.watch(localPageRepositoryProvider)) {
            return local;
        }
        return ref.watch(remotePageRepositoryProvider);
    });

const Provider<std::shared_ptr<PageTreeController>> pageTreeProvider(
    QStringLiteral("pageTreeProvider"),
    [](Ref &ref) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        std::shared_ptr<LocalPageRepository> store = ref.watch(localPageRepositoryProvider);
        ProviderContainer *container = &ref.container();
        // Reads the provider on each call, so a long-lived tree uses the repository that is
        // current at that moment.
        PageTreeController::RepositoryReader repository = [container] { return container->read(pageRepositoryProvider); };
        // Without both an org and a user the tree gets no store and shows an empty forest.
        auto tree = std::make_shared<PageTreeController>(orgId && userId ? store : nullptr, std::move(repository), orgId);
        tree->setDiskFullWrites(ref.watch(local_db::diskFullWritesProvider));
        return tree;
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<WikiPageController>, QString> wikiPageProvider(
    QStringLiteral("wikiPageProvider"), [](Ref &ref, const QString &id) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        // The value isn't used; the watch ties the page controller to the signed-in user.
        ref.watch(currentUserIdProvider);
        std::shared_ptr<LocalPageRepository> store = ref.watch(localPageRepositoryProvider);
        ProviderContainer *container = &ref.container();
        PageTreeController::RepositoryReader repository = [container] { return container->read(pageRepositoryProvider); };
        WikiPageController::TreeReader tree = [container] { return container->read(pageTreeProvider); };
        auto page = std::make_shared<WikiPageController>(id, std::move(store), std::move(repository), std::move(tree));
        WikiPageController::StoreReader later = [container, orgId]() -> std::shared_ptr<LocalPageRepository> {
            // An edit kept in one org must not be queued in another's store. If the org has
            // changed since this controller was built, the null makes queueOnce leave the edit
            // waiting.
            if (!orgId || container->read(currentOrgIdProvider) != orgId) return nullptr;
            return container->read(localPageRepositoryProvider);
        };
        const std::shared_ptr<local_db::DiskFullWrites> writes = ref.watch(local_db::diskFullWritesProvider);
        page->setDiskFullWrites(writes, std::move(later), writes ? writes->owner() : std::nullopt);
        return page;
    });

const Provider<std::shared_ptr<PageDrafts>> pageDraftsProvider(QStringLiteral("pageDraftsProvider"), [](Ref &ref) {
    // With a null store the drafts live in memory alone.
    return std::make_shared<PageDrafts>(ref.watch(localPageRepositoryProvider));
});

const Provider<std::shared_ptr<PageEditGuards>> pageEditGuardProvider(
    QStringLiteral("pageEditGuardProvider"), [](Ref &) { return std::make_shared<PageEditGuards>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<PageTreeExpansion>> pageTreeExpansionProvider(
    QStringLiteral("pageTreeExpansionProvider"), [](Ref &ref) {
        // The value isn't used; the watch ties the expanded pages to the current org. The channel
        // filter and search text below do the same.
        ref.watch(currentOrgIdProvider);
        return std::make_shared<PageTreeExpansion>();
    });

const Provider<std::shared_ptr<PageChannelFilter>> pageChannelFilterProvider(
    QStringLiteral("pageChannelFilterProvider"), [](Ref &ref) {
        ref.watch(currentOrgIdProvider);
        return std::make_shared<PageChannelFilter>();
    });

const Provider<std::shared_ptr<PageSearchQuery>> pageSearchQueryProvider(
    QStringLiteral("pageSearchQueryProvider"), [](Ref &ref) {
        ref.watch(currentOrgIdProvider);
        return std::make_shared<PageSearchQuery>();
    });

const Provider<std::optional<std::vector<conversations::Conversation>>> pageChannelsProvider(
    QStringLiteral("pageChannelsProvider"),
    [](Ref &ref) -> std::optional<std::vector<conversations::Conversation>> {
        const conversations::ConversationListPtr list = ref.watch(conversations::conversationListProvider)->current();
        // Separates channels not loaded yet, nullopt, from an org that has none, an empty vector.
        if (!ref.read(conversations::conversationListProvider)->state().value) {
            return std::nullopt;
        }
        std::vector<conversations::Conversation> out;
        for (const conversations::ConversationSummary &s : list->channels) {
            out.push_back(s.conversation);
        }
        return out;
    });

const ProviderFamily<PageAccess, QString> pageAccessProvider(
    QStringLiteral("pageAccessProvider"), [](Ref &ref, const QString &conversationId) {
        PageAccess access;
        if (const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider)) {
            access.role = membership->role;
        }
        // Until the channels are loaded, or when none matches the id, the access carries no
        // conversation.
        if (const auto channels = ref.watch(pageChannelsProvider)) {
            for (const conversations::Conversation &c : *channels) {
                if (c.id == conversationId) {
                    access.conversation = c;
                }
            }
        }
        access.userId = ref.watch(currentUserIdProvider).value_or(QString());
        return access;
    });

const Provider<bool> pageNeedsConnectionProvider(QStringLiteral("pageNeedsConnectionProvider"), [](Ref &ref) {
    return ref.watch(connectivityProvider) == ConnectivityState::offline;
});

const ProviderFamily<std::shared_ptr<PageSearchController>, QString> pageSearchResultsProvider(
    QStringLiteral("pageSearchResultsProvider"), [](Ref &ref, const QString &query) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        std::shared_ptr<LocalPageSearch> device;
        if (orgId) {
            device = std::make_shared<LocalPageSearch>(ref.watch(local_db::orgDbProvider(*orgId)));
        }
        // Passed in as a fixed value, so a search that is already running doesn't notice a change
        // of connection.
        const bool offline = ref.watch(connectivityProvider) == ConnectivityState::offline;
        return std::make_shared<PageSearchController>(query, orgId, std::move(device), ref.watch(pageRepositoryProvider),
                                                      offline);
    });

}  // namespace vantery::pages
