/*
 * Builds and keeps up to date the list of messages one conversation or thread view shows. Rows
 * come from four places: the live window watched in the store (_live), pages held in memory
 * (_older), ranges read once and re-checked on change (the frozen rows), and sends not yet stored
 * (_sending). compose() and timeline() merge them, and update() publishes the result with the rows
 * that changed. start() must run first, and build() publishes the first state. Steps that move the
 * frozen range wait for a Turn, and a raised _epoch makes page loads begun before a jump drop
 * their answers.
 */
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"

#include "vantery/core/local_db/lifecycle/disk_full_writes.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <algorithm>
#include <iterator>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/unsent_files.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::messages {

namespace {

MessageCursor cursorOf(const Message &m) { return {m.createdAtMicros, m.id}; }

// Oldest first by time; equal times are left to the cursor's own order. The merge in timeline()
// and the sorts in this code share this order, so lists sorted here can be merged without sorting
// again.
bool byCursorLess(const Message &a, const Message &b) {
    if (a.createdAtMicros != b.createdAtMicros) {
        return a.createdAtMicros < b.createdAtMicros;
    }
    return cursorOf(a).isBefore(cursorOf(b));
}

// Sorts right after the message's own cursor: as an exclusive bound it still holds the message.
MessageCursor justAfter(const Message &m) {
    // U+10FFFF is the highest code point, so the id "m1" followed by it sorts after "m1" itself. A
    // range that ends here, with its end left out, therefore still includes message m1.
    const char32_t last = 0x10FFFF;
    return {m.createdAtMicros, m.id + QString::fromUcs4(&last, 1)};
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// An error without a code becomes "unexpected", so a failed send has a non-empty code to show.
// deliver() compares the result with "disk_full" to decide whether to wait for space.
QString errorCodeOf(const std::exception_ptr &error) {
    const std::shared_ptr<const AppException> e = AppException::from(error);
    return e->code() ? *e->code() : QStringLiteral("unexpected");
}

std::exception_ptr appError(QString code, LocalizedText text) {
    return std::make_exception_ptr(AppException(std::nullopt, std::move(text), false, std::move(code)));
}

QList<Message> chatOnly(const QList<Message> &messages) {
    QList<Message> out;
    out.reserve(messages.size());
    for (const Message &m : messages) {
        if (isChatKind(m.kind)) {
            out.push_back(m);
        }
    }
    return out;
}

// Waits for the first value (true) or a failure (false) of a live value.
// await-safe: `value` is read after the wait only through the QPointer `alive`
QCoro::Task<bool> firstValue(LiveValueBase *value) {
    // A value published before the call emits no further signal for it, so waiting here would hang
    // until the next change.
    if (value->publishCount() > 0) {
        co_return true;
    }
    auto latch = std::make_shared<Latch>();
    auto ok = std::make_shared<bool>(false);
    QMetaObject::Connection a = QObject::connect(value, &LiveValueBase::valueChanged, latch.get(), [latch, ok] {
        *ok = true;
        latch->open();
    });
    QMetaObject::Connection b = QObject::connect(value, &LiveValueBase::failed, latch.get(), [latch] { latch->open(); });
    // A controller disposed during its start drops the value: the wait ends instead of leaking.
    QMetaObject::Connection c = QObject::connect(value, &QObject::destroyed, latch.get(), [latch] { latch->open(); });
    // Tells after the wait whether the value still exists. The destroyed signal may have been what
    // opened the latch, and then touching `value`, even to disconnect, would read freed memory.
    QPointer<LiveValueBase> alive(value);
    auto waiting = latch->wait();
    co_await std::move(waiting);
    if (!alive) {
        co_return false;
    }
    // The handlers each hold the latch, so dropping the connections is also what frees it.
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    // A value that came in between the failure and this line still counts as success, hence the
    // second test.
    co_return *ok || value->publishCount() > 0;
}

}  // namespace

// An open latch returns at once: its signal has already gone by, and a wait begun afterwards would
// not see it.
QCoro::Task<void> Latch::wait() {
    if (_open) {
        co_return;
    }
    co_await nextSignal(this, &Latch::opened);
}

std::exception_ptr hiddenThreadError() {
    return appError(QStringLiteral("hidden_thread"),
                    [](const AppLocalizations &l) { return l.messagesThreadRootUnavailable(); });
}

// One holder's place in the queue that keeps changes to the frozen range apart; turn() hands it
// out and its destruction passes it on. It holds the controller as a bare pointer, so whoever
// holds a Turn must keep the controller alive as well.
class RoomTimelineController::Turn {
public:
    explicit Turn(RoomTimelineController *c) : _c(c) {}
    ~Turn() {
        // The front waiter is woken while _queueBusy stays true, so a newcomer calling turn() in
        // between queues up behind instead of slipping past. The flag falls only when nobody
        // waits.
        if (!_c->_queueWaiters.empty()) {
            std::shared_ptr<Latch> next = _c->_queueWaiters.front();
            _c->_queueWaiters.pop_front();
            next->open();
        } else {
            _c->_queueBusy = false;
        }
    }

private:
    RoomTimelineController *_c;
};

RoomTimelineController::RoomTimelineController(QString conversationId, std::optional<QString> rootId)
    : _conversationId(std::move(conversationId)), _rootId(std::move(rootId)) {}

RoomTimelineController::~RoomTimelineController() { dispose(); }

// Empties the row stores and flags for a new start. Watches and provider subscriptions are not
// touched here; dispose() is what lets those go.
void RoomTimelineController::reset() {
    _live.clear();
    _liveCursor.reset();
    _liveReactions.clear();
    _older.clear();
    _olderReactions.clear();
    clearFrozen();
    _sending.clear();
    _outbox = {};
    // Assumed true until a page says otherwise; with false here loadOlderNow would return before
    // its first request.
    _hasMoreOlder = true;
    _detached = false;
    _hasMoreNewer = false;
    _ready = false;
    _hidden = false;
    _threadRoot.reset();
    _asked.clear();
    _watchedQuoted.clear();
    _epoch = 0;
}

// May run twice, from the provider's onDispose and again from the destructor; the resets and
// clears bear repeating. Opening _started at the end releases callers waiting in ready(), who then
// find the controller no longer current.
void RoomTimelineController::dispose() {
    _disposed = true;
    _window.reset();
    _windowReactions.reset();
    _quotedRows.reset();
    _frozenChanges.reset();
    _subscriptions.clear();
    _providerSubs.clear();
    _started->open();
}

void RoomTimelineController::start(const std::shared_ptr<RoomTimelineController> &self, Ref &ref) {
    self->reset();
    self->_container = &ref.container();
    self->_repo = ref.watch(localMessageRepositoryProvider);
    // Without a local store there is nothing to watch, so the state is a failure and build() does
    // not run. _started still opens, or ready() and reveal() would wait forever.
    if (!self->_repo) {
        self->setState(AsyncValue<ConversationViewState>::failure(
            std::make_exception_ptr(std::runtime_error("no messages on this device"))));
        self->_started->open();
        return;
    }
    // Sends a full disk keeps show in every view of their conversation, not only the one they were made in;
    // only those it still keeps for this account and organisation (another account's sign-in let go of its own).
    const std::shared_ptr<local_db::DiskFullWrites> writes = ref.read(local_db::diskFullWritesProvider);
    self->_owner = writes ? writes->owner() : std::nullopt;
    QHash<QString, Sending> &kept = keptSends();
    for (auto it = kept.begin(); it != kept.end();) {
        // Prunes while walking: erase() returns the next entry, so the iterator moves on only in
        // the other branch. An entry goes when the disk-full writes no longer keep it, even if it
        // belongs to another conversation.
        if (!writes || !writes->keeps(it.key())) {
            it = kept.erase(it);
            continue;
        }
        // All three must match: a send made in a thread has that thread's root as its parent, so
        // it does not appear in the conversation's own timeline, and the reverse.
        if (it->orgId == self->_repo->orgId() && it->message.conversationId == self->_conversationId &&
            it->message.parentId == self->_rootId) {
            self->_sending.insert(it.key(), *it);
        }
        ++it;
    }
    // Keeps the room's realtime channel open while the view lives.
    self->_providerSubs.push_back(
        ref.watch(roomEventsProvider(self->_conversationId))->listen([](const FeedEvent &) {}));
    // Held weakly by the callbacks below, so that they do not keep a controller alive after its
    // provider has let go of it.
    std::weak_ptr<RoomTimelineController> weak = self;
    ref.onDispose([weak] {
        if (auto s = weak.lock()) {
            s->dispose();
        }
    });
    // Remembers the last connectivity so that only the step from offline to not offline calls
    // reconnected(). It is shared because the listener outlives this call.
    auto offline = std::make_shared<bool>(ref.read(connectivityProvider) == ConnectivityState::offline);
    ref.listen<ConnectivityState>(connectivityProvider, [weak, offline](const ConnectivityState &state) {
        const bool was = *offline;
        *offline = state == ConnectivityState::offline;
        if (was && !*offline) {
            if (auto s = weak.lock()) {
                auto t = s->reconnected();
                Q_UNUSED(t);
            }
        }
    });
    // The subclass sets up its own state before build() starts, since build() may publish as soon
    // as the store answers.
    self->onStart(ref);
    // Not awaited: build() runs up to its first wait and then goes on by itself, kept alive by its
    // own shared pointer. Callers that need the first state await ready().
    auto building = self->build();
    Q_UNUSED(building);
}

QCoro::Task<void> RoomTimelineController::ready() {
    auto keep = shared_from_this();
    auto waiting = _started->wait();
    co_await std::move(waiting);
}

bool RoomTimelineController::isOffline() const {
    return _container && _container->read(connectivityProvider) == ConnectivityState::offline;
}

std::optional<QString> RoomTimelineController::currentUserId() const {
    return _container ? _container->read(currentUserIdProvider) : std::nullopt;
}

// Produces the first state. A thread is first opened through its history; then the window, its
// reactions and the outbox are watched, the first value of each is awaited, and the rows, root and
// quoted messages are put together. After each wait current() is tested, as the view may have gone
// meanwhile. Failures other than a failed window read or a hidden root still leave a usable view.
QCoro::Task<void> RoomTimelineController::build() {
    auto keep = shared_from_this();
    std::exception_ptr olderError;
    bool needsConnection = false;
    if (_rootId) {
        try {
            auto opening = _repo->openThread(*_rootId);
            sync::HistoryPage page = co_await std::move(opening);
            if (!current()) {
                co_return;
            }
            _hasMoreOlder = page.hasOlder;
            needsConnection = page.offline;
            // A page the store did not keep will not appear in the watched window, so its rows
            // have to be held here.
            if (!page.stored) {
                keepInMemory(page);
            }
        } catch (...) {
            // Kept for the first state instead of ending the build: the thread still opens with
            // what the device has and shows the error at its older end.
            olderError = std::current_exception();
        }
        if (!current()) {
            co_return;
        }
        watchRoot();
    }
    _window = watchWindow();
    MessagesValue *window = _window.get();  // await-safe: read again after each wait (currentWatches)
    // Numbers this pair of watches. subscribeLive() raises the number, so a signal from a replaced
    // watch no longer matches and its rows are ignored.
    const int gen = ++_windowGen;
    connect(window, &LiveValueBase::valueChanged, this, [this, window, gen] {
        // Before _ready a change is passed over without loss, because build() reads the watch's
        // latest value itself once its waits are done.
        if (_ready && current() && gen == _windowGen) {
            onWindow(window->value());
        }
    });
    _windowReactions = watchWindowReactions();
    ReactionsValue *reactions = _windowReactions.get();  // await-safe: read again after each wait
    connect(reactions, &LiveValueBase::valueChanged, this, [this, reactions, gen] {
        if (_ready && current() && gen == _windowGen) {
            onReactions(reactions->value());
        }
    });
    std::unique_ptr<OutboxStateValue> outboxValue = _repo->watchOutboxState(_conversationId);
    OutboxStateValue *outbox = outboxValue.get();  // await-safe: _subscriptions keeps it while this lives
    connect(outbox, &LiveValueBase::valueChanged, this, [this, outbox] {
        if (_ready && current()) {
            onOutbox(outbox->value());
        }
    });
    _subscriptions.push_back(std::move(outboxValue));

    QList<Message> rootAnswer;
    if (_rootId) {
        try {
            auto fetching = _repo->fetchByIds(QStringList{*_rootId});
            // A failed fetch leaves the answer empty, and the thread opens without a root;
            // onWindow() asks again while no watched root row has come.
            rootAnswer = co_await std::move(fetching);
        } catch (...) {
        }
        if (!current()) {
            co_return;
        }
    }
    // A load meanwhile may move the live window on (subscribeLive), and the old watches go once
    // the new ones have their first value: after each wait only the current ones are read.
    const auto currentWatches = [this, gen, &window, &reactions] {
        if (gen != _windowGen) {
            window = _window.get();
            reactions = _windowReactions.get();
        }
    };
    currentWatches();
    auto firstWindow = firstValue(window);
    const bool windowOk = co_await std::move(firstWindow);
    if (!current()) {
        co_return;
    }
    currentWatches();
    // The window is the one watch the view cannot do without. The results of the two waits below
    // are ignored, and hasValue() decides later whether there is something to take over.
    if (!windowOk) {
        setState(AsyncValue<ConversationViewState>::failure(
            std::make_exception_ptr(std::runtime_error("the timeline could not be read"))));
        _started->open();
        co_return;
    }
    auto firstReactions = firstValue(reactions);
    co_await std::move(firstReactions);
    if (!current()) {
        co_return;
    }
    auto firstOutbox = firstValue(outbox);
    co_await std::move(firstOutbox);
    if (!current()) {
        co_return;
    }
    currentWatches();
    // The watched row is preferred to the fetched one, since the watch may have seen a later
    // change.
    std::optional<Message> root = _threadRoot;
    if (!root && !rootAnswer.isEmpty()) {
        root = rootAnswer.first();
    }
    // A root of a kind that timelines drop hides the whole thread. _hidden is set so that update()
    // cannot replace this failure with rows later.
    if (root && !isChatKind(root->kind)) {
        _hidden = true;
        setState(AsyncValue<ConversationViewState>::failure(hiddenThreadError()));
        _started->open();
        co_return;
    }
    if (outbox->hasValue()) {
        _outbox = outbox->value();
    }
    if (reactions->hasValue()) {
        _liveReactions = reactions->value();
    }
    // Fills _live before compose() reads it; the other way round the first state would have no
    // live rows.
    acceptWindow(window->value());

    ConversationViewState state;
    state.timeline = MessageTimeline::of({}, true, _rootId);
    state.olderError = olderError;
    state.olderNeedsConnection = needsConnection;
    state.reactions = reactionIndex();
    state.root = root;
    state = compose(std::move(state));
    auto quoting = loadQuoted(state, std::nullopt);
    QHash<QString, Message> quoted = co_await std::move(quoting);
    if (!current()) {
        co_return;
    }
    // Quoted messages join before the state is published, so the rows' quotes are there from the
    // first layout.
    state.quoted = quoted;
    // There is no previous state to compare with, so each row counts as inserted.
    for (const Message &m : state.timeline.messages()) {
        state.inserted.insert(m.id);
    }
    // From here the watch handlers apply their changes, and there is a composed state for update()
    // to work on.
    _ready = true;
    setState(AsyncValue<ConversationViewState>::data(state));
    watchQuoted(quoted);
    _started->open();
    // A thread has had its history opened above. A conversation checks for missing history only
    // after control returns to the event loop, so its first state is out before paging sets
    // loadingOlder.
    if (!_rootId) {
        std::weak_ptr<RoomTimelineController> weak = weak_from_this();
        QTimer::singleShot(0, this, [weak] {
            if (auto s = weak.lock()) {
                s->afterFirstWindow();
            }
        });
    }
}

// ---- live window -----------------------------------------------------------------------

std::unique_ptr<MessagesValue> RoomTimelineController::watchWindow() {
    return _rootId ? _repo->watchThread(*_rootId, _liveCursor) : _repo->watchLatest(_conversationId, _liveCursor);
}

std::unique_ptr<ReactionsValue> RoomTimelineController::watchWindowReactions() {
    return _repo->watchWindowReactions(_conversationId, _rootId, _liveCursor);
}

void RoomTimelineController::acceptWindow(const QList<Message> &messages) {
    QHash<QString, Message> previous = std::move(_live);
    _live = {};
    _live.reserve(messages.size());
    for (const Message &m : messages) {
        _live.insert(m.id, m);
    }
    // Without a cursor the list is a sliding page, so new messages can push old ones out. Rows it
    // lost are put back, and the oldest of them becomes the window's fixed lower edge. Say a page
    // held three: after rows 2 and 1, a list 4, 3, 2 lacks 1, which is kept, and follow() is
    // called with the cursor of 1. The list is taken as newest first, so last() is its oldest row.
    if (!_liveCursor && messages.size() >= MessageRepository::kPageSize) {
        MessageCursor smallest = cursorOf(messages.last());
        for (const Message &m : std::as_const(previous)) {
            if (!_live.contains(m.id)) {
                _live.insert(m.id, m);
                const MessageCursor c = cursorOf(m);
                if (c.isBefore(smallest)) {
                    smallest = c;
                }
            }
        }
        follow(smallest);
    }
    // A row the window shows must not also be held in memory. While detached, _older belongs to
    // the place jumped to, so it is left alone until join().
    if (!_detached) {
        for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
            _older.remove(it.key());
        }
    }
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        if (_sending.remove(it.key()) > 0 && _container) _container->read(unsentFilesProvider)->drop(it.key());
    }
}

// Moves the lower edge only towards older messages; an equal or newer cursor is ignored.
// trimLive() and backToLive(), which raise the edge, set _liveCursor themselves.
void RoomTimelineController::follow(const MessageCursor &cursor) {
    if (_liveCursor && !cursor.isBefore(*_liveCursor)) {
        return;
    }
    _liveCursor = cursor;
    subscribeLive();
}

void RoomTimelineController::subscribeLive() {
    // The old watches stay until the new window has its first value, so the view never empties.
    const int gen = ++_windowGen;
    std::shared_ptr<std::vector<std::unique_ptr<QObject>>> old = std::make_shared<std::vector<std::unique_ptr<QObject>>>();
    if (_window) {
        old->push_back(std::move(_window));
    }
    if (_windowReactions) {
        old->push_back(std::move(_windowReactions));
    }
    _window = watchWindow();
    _windowReactions = watchWindowReactions();
    MessagesValue *window = _window.get();
    ReactionsValue *reactions = _windowReactions.get();
    // The replaced watches belong to the new window's handler and go at its first value. If
    // another call comes before that, this window is itself moved into the next list and takes its
    // own list along.
    auto pending = std::make_shared<std::vector<std::unique_ptr<QObject>>>(std::move(*old));
    connect(window, &LiveValueBase::valueChanged, this, [this, window, gen, pending] {
        pending->clear();
        // Tested after the clear, so a window that has been replaced meanwhile still frees the
        // watches before it but does not apply its rows.
        if (_ready && current() && gen == _windowGen) {
            onWindow(window->value());
        }
    });
    connect(reactions, &LiveValueBase::valueChanged, this, [this, reactions, gen] {
        if (_ready && current() && gen == _windowGen) {
            onReactions(reactions->value());
        }
    });
}

// Takes over a new list of the live window. The rows are published first; the root, the quoted
// messages and trimming follow on their own, so none of them delays a new message.
void RoomTimelineController::onWindow(const QList<Message> &messages) {
    QElapsedTimer timer;
    timer.start();
    acceptWindow(messages);
    update([this](ConversationViewState s) { return compose(std::move(s)); });
    _lastApplyNanos = timer.nsecsElapsed();
    // No root row has come from the watch so far, so each new window is a chance to fetch it.
    if (_rootId && !_threadRoot) {
        auto t = refreshRootNow();
        Q_UNUSED(t);
    }
    if (!_detached) {
        auto t = refreshQuoted(QList<Message>(_live.cbegin(), _live.cend()));
        Q_UNUSED(t);
    }
    // Without a cursor the window is bounded by its page, so trimming concerns only one that has a
    // fixed lower edge.
    if (_liveCursor && _live.size() > kLiveLimit && !_detached) {
        auto t = trimLive();
        Q_UNUSED(t);
    }
}

// Rebuilds the reaction index alone; the rows do not depend on it, so compose() is not needed.
void RoomTimelineController::onReactions(const QList<Reaction> &list) {
    _liveReactions = list;
    update([this](ConversationViewState s) {
        s.reactions = reactionIndex();
        return s;
    });
}

// The outbox decides which rows read as pending, failed or unsent, so the state is composed again
// from the same rows.
void RoomTimelineController::onOutbox(const outbox::MessageOutboxState &state) {
    _outbox = state;
    update([this](ConversationViewState s) { return compose(std::move(s)); });
}

// Holds a page's rows in _older, either because the device did not store them or until the live
// window reaches down to them. A row already held is replaced by the new one, with the extras
// known from the old one carried over.
void RoomTimelineController::keepInMemory(const sync::HistoryPage &page) {
    for (const Message &m : page.messages) {
        if (!isChatKind(m.kind)) {
            continue;
        }
        auto it = _older.find(m.id);
        if (it != _older.end()) {
            *it = m.withKnownExtras(*it);
        } else {
            _older.insert(m.id, m);
        }
    }
    for (const Reaction &r : page.reactions) {
        _olderReactions.insert(r.id, r);
    }
}

// ---- older pages -----------------------------------------------------------------------

QCoro::Task<void> RoomTimelineController::loadOlder(bool retry) {
    auto keep = shared_from_this();
    auto running = runOlder(false, retry);
    co_await std::move(running);
}

QCoro::Task<void> RoomTimelineController::runOlder(bool fill, bool retry) {
    auto keep = shared_from_this();
    // One load at a time. A second caller waits for the running one and returns without starting
    // its own, so afterwards it has to look at the state to see what was loaded.
    if (_olderInFlight) {
        std::shared_ptr<Latch> inFlight = _olderInFlight;
        auto waiting = inFlight->wait();
        co_await std::move(waiting);
        co_return;
    }
    auto latch = std::make_shared<Latch>();
    _olderInFlight = latch;
    try {
        if (fill) {
            auto filling = fillLatest();
            co_await std::move(filling);
        } else {
            auto loading = loadOlderNow(retry);
            co_await std::move(loading);
        }
    } catch (...) {
    }
    if (_olderInFlight == latch) {
        _olderInFlight.reset();
    }
    latch->open();
}

// Gives the place to page back from. Sends without a live row are skipped because their time comes
// from this device's clock and the store may not know them. With an unsent row at 90 and a stored
// one at 100 the answer is 100.
std::optional<MessageCursor> RoomTimelineController::oldestCursor(const ConversationViewState &state) const {
    for (const Message &m : state.timeline.messages()) {
        if (_sending.contains(m.id) && !_live.contains(m.id)) {
            continue;
        }
        return cursorOf(m);
    }
    return std::nullopt;
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::loadOlderNow(bool retry, std::optional<MessageCursor> from) {
    const auto &st = state();
    if (!st.value || st.value->loadingOlder || !_hasMoreOlder) {
        co_return;
    }
    // After a failure or an offline answer, scrolling must not repeat the request over and over;
    // only a call with `retry` goes on.
    if (!retry && (st.value->olderError || st.value->olderNeedsConnection)) {
        co_return;
    }
    const std::optional<MessageCursor> cursor = from ? from : oldestCursor(*st.value);
    // Nothing to page from: a conversation asks for its newest page instead, while a thread stops
    // here.
    if (!cursor) {
        if (!_rootId) {
            auto filling = fillLatest();
            co_await std::move(filling);
        }
        co_return;
    }
    update([](ConversationViewState s) {
        s.loadingOlder = true;
        s.olderError = nullptr;
        s.olderNeedsConnection = false;
        return s;
    });
    // Remembered so that a page arriving after a jump, join or return to live is dropped: its rows
    // would adjoin a place no longer shown.
    const int epoch = _epoch;
    try {
        ++_olderCalls;
        auto loading = _repo->older(_conversationId, *cursor, _rootId);
        sync::HistoryPage page = co_await std::move(loading);
        if (!current() || epoch != _epoch) {
            co_return;
        }
        _hasMoreOlder = page.hasOlder;
        QList<Message> kept = chatOnly(page.messages);
        if (page.stored && !page.messages.isEmpty()) {
            // Taken from the unfiltered page, whose last row is its oldest. A page made up only of
            // kinds the timeline drops still moves the edge down, so the next range covers it.
            const MessageCursor pageCursor = cursorOf(page.messages.last());
            // With no lower edge so far, the live window itself is stretched down over the page.
            // The rows are held in memory until the wider window delivers them, and acceptWindow()
            // then removes them from there.
            if (!_liveCursor && !_detached) {
                keepInMemory(page);
                follow(pageCursor);
            } else {
                auto waiting = turn();
                std::unique_ptr<Turn> t = co_await std::move(waiting);
                if (current() && epoch == _epoch) {
                    // The new range must end where the rows already held begin. With the live
                    // window from 300 and frozen rows from 200, a page whose oldest row is 100 is
                    // frozen from 100 to 200. Without frozen rows it ends at the live cursor, or
                    // at _frozenUpper while detached.
                    std::optional<MessageCursor> bound = _frozenLower;
                    if (!bound) {
                        bound = _detached ? _frozenUpper : _liveCursor;
                    }
                    if (!bound) {
                        keepInMemory(page);
                    } else {
                        auto freezing = freeze(pageCursor, *bound);
                        co_await std::move(freezing);
                    }
                }
                // Given back before the quoted messages are fetched, so a slow fetch does not hold
                // up trimming or checks.
                t.reset();
                if (!current() || epoch != _epoch) {
                    co_return;
                }
            }
        } else {
            keepInMemory(page);
        }
        const bool offline = page.offline;
        update([this, offline](ConversationViewState s) {
            s.loadingOlder = false;
            s.olderNeedsConnection = offline;
            s.reactions = reactionIndex();
            return compose(std::move(s));
        });
        // Runs after the rows are published, so they appear at once and their quotes join later.
        auto quoting = refreshQuoted(kept);
        co_await std::move(quoting);
    } catch (...) {
        if (!current() || epoch != _epoch) {
            co_return;
        }
        // Offline is told apart from an error: it sets the flag that reconnected() looks for, and
        // olderError stays null.
        const bool offline = isOffline();
        std::exception_ptr error = offline ? nullptr : std::current_exception();
        update([offline, error](ConversationViewState s) {
            s.loadingOlder = false;
            s.olderNeedsConnection = offline;
            s.olderError = error;
            return s;
        });
    }
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::fillLatest() {
    // Fetches the newest page for a conversation with no row to page from. Rows the live window
    // lacks go to _older; if both turn out empty, paging starts from a point beyond the newest
    // message instead.
    update([](ConversationViewState s) {
        s.loadingOlder = true;
        s.olderError = nullptr;
        s.olderNeedsConnection = false;
        return s;
    });
    try {
        ++_olderCalls;
        auto fetching = _repo->fetchPage(_conversationId);
        QList<Message> page = co_await std::move(fetching);
        if (!current()) {
            co_return;
        }
        bool any = false;
        for (const Message &m : page) {
            if (isChatKind(m.kind) && !_live.contains(m.id)) {
                _older.insert(m.id, m);
                any = true;
            }
        }
        if (!any && _live.isEmpty() && !_rootId) {
            // The device holds none of this conversation although its history is loaded: all of
            // it may be older than what the device keeps. Page it from the newest end through the
            // history loader, which asks the backend unless the device's copy is proven complete.
            update([](ConversationViewState s) {
                // Must be cleared first, because loadOlderNow() returns at once while loadingOlder
                // is set.
                s.loadingOlder = false;
                return s;
            });
            _hasMoreOlder = true;
            const QDateTime now = (_container ? _container->read(clockProvider)() : systemNow()).toUTC();
            // A point one day ahead of this device's clock, so a clock that runs up to a day slow
            // does not cut off the newest messages. Milliseconds times 1000 give microseconds:
            // 2,000 ms becomes 2,000,000.
            const MessageCursor newest{now.addDays(1).toMSecsSinceEpoch() * 1000, QString()};
            auto paging = loadOlderNow(false, newest);
            co_await std::move(paging);
            co_return;
        }
        // A full page is taken to mean that more may follow; a short one ends the paging.
        _hasMoreOlder = page.size() >= MessageRepository::kPageSize;
        update([this](ConversationViewState s) {
            s.loadingOlder = false;
            return compose(std::move(s));
        });
        auto quoting = refreshQuoted(std::nullopt);
        co_await std::move(quoting);
    } catch (...) {
        if (!current()) {
            co_return;
        }
        const bool offline = isOffline();
        std::exception_ptr error = offline ? nullptr : std::current_exception();
        update([offline, error](ConversationViewState s) {
            s.loadingOlder = false;
            s.olderNeedsConnection = offline;
            s.olderError = error;
            return s;
        });
    }
}

// Fills up a thin start. An empty conversation asks for its newest page; a window shorter than a
// page loads older rows if there may be any. A full window needs nothing.
void RoomTimelineController::afterFirstWindow() {
    if (!current() || !state().value) {
        return;
    }
    if (_live.isEmpty() && _older.isEmpty() && !_rootId) {
        auto t = runOlder(true, false);
        Q_UNUSED(t);
    } else if (_live.size() < MessageRepository::kPageSize && _hasMoreOlder) {
        auto t = loadOlder();
        Q_UNUSED(t);
    }
}

// Repeats what failed for want of a connection: quoted messages, then newer rows, then older ones.
// The first two run by themselves, and only the older load is awaited. Work that failed for
// another reason is left for the user to retry.
QCoro::Task<void> RoomTimelineController::reconnected() {
    auto keep = shared_from_this();
    if (!current() || !state().value) {
        co_return;
    }
    // Quoted messages that could not be fetched are asked for again now that the backend answers.
    if (!_quotedMissing.isEmpty()) {
        // loadQuoted() skips ids in _asked, so the missing ones have to leave that set before
        // refreshQuoted() runs.
        _asked -= _quotedMissing;
        _quotedMissing.clear();
        auto quoting = refreshQuoted(std::nullopt);
        Q_UNUSED(quoting);
    }
    if (state().value->newerNeedsConnection) {
        auto t = loadNewer(true);
        Q_UNUSED(t);
    }
    if (state().value && state().value->olderNeedsConnection) {
        // Empty stores mean the first fill never succeeded, so that is repeated; otherwise paging
        // resumes from the oldest row held.
        if (_live.isEmpty() && _older.isEmpty() && !_rootId && !_detached) {
            auto running = runOlder(true, true);
            co_await std::move(running);
        } else {
            auto running = loadOlder(true);
            co_await std::move(running);
        }
    }
}

// ---- assembling ------------------------------------------------------------------------

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<std::unique_ptr<RoomTimelineController::Turn>> RoomTimelineController::turn() {
    // Waits for the queue, first come first served, and returns the place in it. A woken waiter
    // does not set _queueBusy, since the Turn before it left the flag true. State tested before
    // the call may be out of date afterwards, so callers test it again.
    if (_queueBusy) {
        auto latch = std::make_shared<Latch>();
        _queueWaiters.push_back(latch);
        auto waiting = latch->wait();
        co_await std::move(waiting);
    } else {
        _queueBusy = true;
    }
    co_return std::make_unique<Turn>(this);
}

// Publishes a changed state with the rows inserted, updated and removed. It does nothing before
// the first state, after the thread was hidden or once the controller is no longer current, so
// callers need not test for that. From rows a, b, c to an edited b, c and d it reports d inserted,
// b updated and a removed.
void RoomTimelineController::update(const std::function<ConversationViewState(ConversationViewState)> &change) {
    if (!state().value || _hidden || !current()) {
        return;
    }
    const ConversationViewState &before = *state().value;
    ConversationViewState next = change(before);
    next.inserted.clear();
    next.updated.clear();
    next.removed.clear();
    const QList<Message> &oldRows = before.timeline.messages();
    const QList<Message> &newRows = next.timeline.messages();
    if (&oldRows != &newRows) {
        QHash<QString, const Message *> old;
        old.reserve(oldRows.size());
        for (const Message &m : oldRows) {
            old.insert(m.id, &m);
        }
        for (const Message &m : newRows) {
            auto it = old.find(m.id);
            if (it == old.end()) {
                next.inserted.insert(m.id);
            } else {
                if (!(**it == m)) {
                    next.updated.insert(m.id);
                }
                // Rows found again are struck off, so those left in `old` after the loop are the
                // ones the new timeline lacks.
                old.erase(it);
            }
        }
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            next.removed.insert(it.key());
        }
    }
    setState(AsyncValue<ConversationViewState>::data(std::move(next)));
}

// Fills in all that depends on the row stores: delivery sets, session-only ids and the timeline.
// The outbox's sets are copied first and the unsent sends laid over them, so calling it again on
// the same state does not add up.
ConversationViewState RoomTimelineController::compose(ConversationViewState state) {
    state.pending = _outbox.pending;
    state.failed = _outbox.failed;
    state.unsent = _outbox.unsent;
    for (auto it = _sending.cbegin(); it != _sending.cend(); ++it) {
        // A send without an error reads as pending unless the outbox already reports it failed.
        // One with an error is failed and must leave pending, so that an id is not in both.
        if (!it->error) {
            if (!state.failed.contains(it.key())) {
                state.pending.insert(it.key());
            }
        } else {
            state.failed.insert(it.key(), *it->error);
            state.pending.remove(it.key());
        }
        state.unsent.insert(it.key());
    }
    // Ids held only in memory: neither the live window nor the frozen range would bring them back
    // after _older is cleared.
    state.sessionOnly.clear();
    for (auto it = _older.cbegin(); it != _older.cend(); ++it) {
        if (!_live.contains(it.key()) && !_frozenIds.contains(it.key())) {
            state.sessionOnly.insert(it.key());
        }
    }
    state.timeline = timeline();
    return state;
}

// Merges the row stores into one sorted timeline. It also changes state: _composed is where frozen
// rows are stored between calls, and _frozenPending holds those read since. Dropping either
// elsewhere would lose rows that _frozenIds still lists.
MessageTimeline RoomTimelineController::timeline() {
    QList<Message> messages(_older.cbegin(), _older.cend());
    // While detached the view shows another place in the history, so the live rows and unsent
    // sends stay out; they would leave a gap in the middle of the list.
    if (!_detached) {
        messages.reserve(messages.size() + _live.size() + _sending.size());
        for (const Message &m : std::as_const(_live)) {
            messages.push_back(m);
        }
        for (auto it = _sending.cbegin(); it != _sending.cend(); ++it) {
            // A send goes in only while no other store has a row with its id, which avoids showing
            // a message twice once it is stored.
            if (!_live.contains(it.key()) && !_older.contains(it.key()) && !_frozenIds.contains(it.key())) {
                messages.push_back(it->message);
            }
        }
    }
    // Done before the rows are ordered and merged, so the timeline built from them already has the
    // kept text.
    showKeptEdits(messages);
    MessageTimeline base = MessageTimeline::of(messages, _hasMoreOlder, _rootId);
    if (_frozenIds.isEmpty()) {
        _frozenPending.clear();
        _composed = base;
        return base;
    }
    // The frozen rows are those of the last composed timeline still frozen and not read again
    // since, and the rows read since; a row the window or a page also has is shown from there.
    const QList<Message> &rows = base.messages();
    QSet<QString> inRows;
    inRows.reserve(rows.size());
    for (const Message &m : rows) {
        inRows.insert(m.id);
    }
    QList<Message> fresh;
    fresh.reserve(_frozenPending.size());
    for (const Message &m : std::as_const(_frozenPending)) {
        // Leaves out rows another store already shows, and rows whose parent is not this view's
        // root.
        if (!inRows.contains(m.id) && m.parentId == _rootId) {
            fresh.push_back(m);
        }
    }
    std::sort(fresh.begin(), fresh.end(), byCursorLess);
    const QList<Message> &held = _composed.messages();
    // Picks from the last timeline the rows still frozen, without a newer reading and not supplied
    // by another store.
    auto keptHeld = [&](const Message &m) {
        return _frozenIds.contains(m.id) && !_frozenPending.contains(m.id) && !inRows.contains(m.id) &&
               m.parentId == _rootId;
    };
    QList<Message> merged;
    merged.reserve(rows.size() + _frozenIds.size());
    qsizetype h = 0;
    qsizetype f = 0;
    qsizetype r = 0;
    // Three sorted lists are merged in one pass, which spares sorting a long history at each
    // change. With held 1 and 4, fresh 2 and rows 5 the result is 1, 2, 4, 5.
    while (true) {
        while (h < held.size() && !keptHeld(held[h])) {
            ++h;
        }
        // The least of the three heads goes next.
        const Message *next = nullptr;
        int from = -1;
        if (h < held.size()) {
            next = &held[h];
            from = 0;
        }
        if (f < fresh.size() && (!next || byCursorLess(fresh[f], *next))) {
            next = &fresh[f];
            from = 1;
        }
        if (r < rows.size() && (!next || byCursorLess(rows[r], *next))) {
            next = &rows[r];
            from = 2;
        }
        if (!next) {
            break;
        }
        merged.push_back(*next);
        (from == 0 ? h : from == 1 ? f : r) += 1;
    }
    // The pending rows are now part of `merged`. Both steps belong together: kept pending they
    // would be merged as fresh again, and cleared without storing _composed they would be lost.
    _frozenPending.clear();
    _composed = MessageTimeline::sorted(std::move(merged), _hasMoreOlder, _rootId);
    return _composed;
}

// Visits each frozen row once, although they are spread over two stores: the last composed
// timeline, minus rows that have a newer reading, and then those newer readings.
void RoomTimelineController::forEachFrozen(const std::function<void(const Message &)> &each) const {
    for (const Message &m : _composed.messages()) {
        if (_frozenIds.contains(m.id) && !_frozenPending.contains(m.id)) {
            each(m);
        }
    }
    for (const Message &m : std::as_const(_frozenPending)) {
        each(m);
    }
}

ReactionIndex RoomTimelineController::reactionIndex() {
    // The frozen part is indexed once and then reused, as it is the large one and seldom changes.
    // putFrozen() patches it and clearFrozen() drops it. Live reactions and those held in memory
    // are laid over it at each call.
    if (!_frozenIndex) {
        QList<Reaction> all;
        for (const QList<Reaction> &list : std::as_const(_frozenReactions)) {
            all.append(list);
        }
        _frozenIndex = ReactionIndex().upsertAll(all);
    }
    QList<Reaction> older(_olderReactions.cbegin(), _olderReactions.cend());
    return _frozenIndex->upsertAll(_liveReactions).upsertAll(older);
}

// ---- quoted messages and the root ------------------------------------------------------

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<QHash<QString, Message>> RoomTimelineController::loadQuoted(ConversationViewState st,
                                                                         std::optional<QList<Message>> among) {
    // Finds the messages that rows quote or were broadcast from and fetches those the state lacks.
    // `among` limits the search to new rows; without it the whole timeline is searched. The answer
    // is the state's quoted messages plus those found, and a failed fetch gives them back without
    // additions.
    QList<Message> looked = among ? *among : st.timeline.messages();
    if (st.root) {
        looked.push_back(*st.root);
    }
    QStringList missing;
    QSet<QString> seen;
    for (const Message &m : looked) {
        for (const std::optional<QString> &candidate : {m.replyToId, m.broadcastRootId}) {
            // _asked stops an id from being fetched again at each refresh, `seen` stops one
            // repeated in this batch, and find() skips messages already at hand.
            if (candidate && !_asked.contains(*candidate) && !seen.contains(*candidate) && !st.find(*candidate)) {
                missing.push_back(*candidate);
                seen.insert(*candidate);
            }
        }
    }
    if (missing.isEmpty()) {
        QHash<QString, Message> same = st.quoted;
        co_return same;
    }
    // Recorded before the fetch, so an overlapping call does not ask for the same ids.
    for (const QString &id : missing) {
        _asked.insert(id);
    }
    QList<Message> fetched;
    try {
        auto fetching = _repo->fetchByIds(missing);
        fetched = co_await std::move(fetching);
    } catch (...) {
    }
    QHash<QString, Message> result = st.quoted;
    for (const Message &m : fetched) {
        result.insert(m.id, m);
    }
    // Covers both a failed fetch and ids the answer left out. reconnected() takes them out of
    // _asked to try once more.
    for (const QString &id : missing) {
        if (!result.contains(id)) {
            _quotedMissing.insert(id);
        }
    }
    co_return result;
}

void RoomTimelineController::watchQuoted(const QHash<QString, Message> &quoted) {
    if (!current()) {
        return;
    }
    QSet<QString> ids(quoted.keyBegin(), quoted.keyEnd());
    // The same set of ids keeps its watch; rebuilding it would only cost a new query.
    if (ids == _watchedQuoted) {
        return;
    }
    _watchedQuoted = ids;
    std::unique_ptr<MessagesValue> next;
    if (!ids.isEmpty()) {
        next = _repo->watchByIds(ids);
        MessagesValue *raw = next.get();
        connect(raw, &LiveValueBase::valueChanged, this, [this, raw] {
            if (_ready && current()) {
                onQuotedRows(raw->value());
            }
        });
    }
    // Replaces the old watch once the new one is connected. With no ids left `next` is null, which
    // ends the watching.
    _quotedRows = std::move(next);
}

void RoomTimelineController::onQuotedRows(const QList<Message> &rows) {
    update([&rows](ConversationViewState s) {
        for (const Message &m : rows) {
            // Only messages already quoted are replaced, so a late signal from an earlier watch
            // does not add entries.
            auto it = s.quoted.find(m.id);
            if (it != s.quoted.end() && !(*it == m)) {
                *it = m;
            }
        }
        return s;
    });
}

QCoro::Task<void> RoomTimelineController::refreshQuoted(std::optional<QList<Message>> among) {
    auto keep = shared_from_this();
    if (!state().value) {
        co_return;
    }
    // A copy, because the state may be replaced while the fetch is awaited. What was found is
    // compared with this copy and then added to the state of that later moment, so quotes another
    // call added meanwhile are kept.
    ConversationViewState snapshot = *state().value;
    auto loading = loadQuoted(snapshot, among);
    QHash<QString, Message> loaded = co_await std::move(loading);
    if (!current()) {
        co_return;
    }
    if (loaded.size() != snapshot.quoted.size() || loaded.keys() != snapshot.quoted.keys()) {
        update([&loaded](ConversationViewState s) {
            for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
                s.quoted.insert(it.key(), it.value());
            }
            return s;
        });
    }
    // Also runs when nothing new was found, so the watch matches the state's quoted ids in either
    // case; an unchanged set returns early there.
    watchQuoted(state().value ? state().value->quoted : QHash<QString, Message>{});
}

void RoomTimelineController::watchRoot() {
    std::unique_ptr<MessagesValue> value = _repo->watchByIds(QSet<QString>{*_rootId});
    MessagesValue *raw = value.get();
    connect(raw, &LiveValueBase::valueChanged, this, [this, raw] {
        const QList<Message> &rows = raw->value();
        // An empty answer says nothing about the root's kind, so the last known root stays.
        if (rows.isEmpty() || !current()) {
            return;
        }
        // Before _ready the row is merely recorded in _threadRoot, and build() judges its kind.
        // Afterwards a root that changed to a dropped kind hides the thread at once.
        if (_ready && !isChatKind(rows.first().kind)) {
            hide();
            return;
        }
        _threadRoot = rows.first();
        if (_ready) {
            const Message root = rows.first();
            update([&root](ConversationViewState s) {
                if (!s.root || !(*s.root == root)) {
                    s.root = root;
                }
                return s;
            });
        }
    });
    _subscriptions.push_back(std::move(value));
}

// Fetches the root once when the watch has not delivered it. A failure or an empty answer changes
// nothing, and the next window asks again.
QCoro::Task<void> RoomTimelineController::refreshRootNow() {
    auto keep = shared_from_this();
    QList<Message> rows;
    try {
        auto fetching = _repo->fetchByIds(QStringList{*_rootId});
        rows = co_await std::move(fetching);
    } catch (...) {
    }
    if (rows.isEmpty() || !current()) {
        co_return;
    }
    if (!isChatKind(rows.first().kind)) {
        hide();
        co_return;
    }
    const Message root = rows.first();
    update([&root](ConversationViewState s) {
        if (!s.root || !(*s.root == root)) {
            s.root = root;
        }
        return s;
    });
}

void RoomTimelineController::hide() {
    // Set before the failure is published: with _hidden true update() does nothing, so later rows
    // cannot bring the thread back.
    _hidden = true;
    setState(AsyncValue<ConversationViewState>::failure(hiddenThreadError()));
}

// ---- frozen store ----------------------------------------------------------------------

void RoomTimelineController::clearFrozen() {
    // Forgets the frozen rows together with their bounds, position and index, as one without the
    // others would describe a range that is not held. The change watch may stay, since
    // scheduleCheck() does nothing without _frozenLower.
    _frozenIds.clear();
    _frozenPending.clear();
    _composed = MessageTimeline::sorted({}, false, std::nullopt);
    _frozenReactions.clear();
    _frozenLower.reset();
    _frozenUpper.reset();
    _touchPosition.reset();
    _frozenIndex.reset();
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::freeze(MessageCursor from, MessageCursor to) {
    // Reads the rows from `from` up to but not including `to` and adds them to the frozen store.
    // It extends only the lower bound; callers that move the upper one do so themselves. Callers
    // hold a Turn, so two reads cannot change the bounds in between.
    ++_rangeReads;
    auto reading = _repo->readRange(_conversationId, from, _rootId, to);
    MessageRange range = co_await std::move(reading);
    if (!current()) {
        co_return;
    }
    if (!_frozenLower || from.isBefore(*_frozenLower)) {
        _frozenLower = from;
    }
    // The earliest position is kept, since it has to cover each range. With one range read at 10
    // and another at 15, asking for changes since 15 would miss a change at 12 to the first; from
    // 10 some rows may merely be read twice.
    if (!_touchPosition || range.position < *_touchPosition) {
        _touchPosition = range.position;
    }
    putFrozen(chatOnly(range.messages), range.reactions, {});
    if (!_frozenChanges) {
        _frozenChanges = _repo->windowChanges();
        connect(_frozenChanges.get(), &ChangeNotice::changed, this, [this] { scheduleCheck(); });
    }
}

// Brings the frozen store in line with a new reading and tells whether rows came, went or were
// read again. Ids in `gone` are removed unless the batch has them: with a and b gone and b in the
// batch, a is dropped and b replaced. The batch's reactions replace those held for its rows.
bool RoomTimelineController::putFrozen(const QList<Message> &messages, const QList<Reaction> &reactions,
                                       const QSet<QString> &gone) {
    // The batch by id, the last of a repeated id winning.
    QHash<QString, qsizetype> latest;
    latest.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        latest.insert(messages[i].id, i);
    }
    QSet<QString> removed;
    for (const QString &id : gone) {
        if (_frozenIds.contains(id) && !latest.contains(id)) {
            removed.insert(id);
        }
    }
    QList<Message> added;
    QHash<QString, qsizetype> changed;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        // An earlier copy of a repeated id is skipped, as `latest` points to the last one.
        if (latest.value(m.id) != i) {
            continue;
        }
        if (_frozenIds.contains(m.id)) {
            changed.insert(m.id, i);
        } else {
            added.push_back(m);
        }
    }
    if (removed.isEmpty() && added.isEmpty() && changed.isEmpty()) {
        return false;
    }
    for (const QString &id : removed) {
        _frozenIds.remove(id);
        _frozenPending.remove(id);
        _frozenReactions.remove(id);
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        // The old reactions are cleared before the batch's are appended below; otherwise a removed
        // reaction would stay and the others would double.
        _frozenReactions.remove(it.key());
        _frozenPending.insert(it.key(), messages[*it]);
    }
    for (const Message &m : std::as_const(added)) {
        _frozenIds.insert(m.id);
        _frozenPending.insert(m.id, m);
    }
    for (const Reaction &r : reactions) {
        _frozenReactions[r.messageId].push_back(r);
    }
    // An index already built is patched for the touched ids alone. If there is none,
    // reactionIndex() builds it from the updated lists when next asked.
    if (_frozenIndex) {
        QSet<QString> ids = removed;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            ids.insert(it.key());
        }
        for (const Message &m : added) {
            ids.insert(m.id);
        }
        _frozenIndex = _frozenIndex->replaceFor(ids, reactions);
    }
    // A row has one owner: once frozen it leaves memory, and so no longer counts as session-only.
    for (const QString &id : std::as_const(_frozenIds)) {
        _older.remove(id);
    }
    return true;
}

void RoomTimelineController::scheduleCheck() {
    // A burst of changes leads to one waiting check. With no lower bound there are no frozen rows
    // to compare.
    if (_checkScheduled || !_frozenLower) {
        return;
    }
    _checkScheduled = true;
    // The controller is passed as an argument because a coroutine copies its arguments into its
    // frame, while captures would be gone with the lambda when this function returns.
    auto checking = [](std::shared_ptr<RoomTimelineController> self) -> QCoro::Task<void> {
        auto waiting = self->turn();
        std::unique_ptr<Turn> t = co_await std::move(waiting);
        // Cleared before the check begins, so a change that arrives while it reads schedules
        // another one instead of being missed.
        self->_checkScheduled = false;
        if (!self->current()) {
            co_return;
        }
        try {
            auto check = self->checkFrozen();
            co_await std::move(check);
        } catch (...) {
        }
    };
    auto t = checking(shared_from_this());
    Q_UNUSED(t);
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::checkFrozen() {
    // Finds out which frozen rows changed since _touchPosition and reads only those again. The
    // range ends at _frozenUpper while detached and otherwise at the live cursor, where the live
    // window takes over.
    const std::optional<MessageCursor> upper = _detached ? _frozenUpper : _liveCursor;
    if (!_frozenLower || !upper || !_touchPosition) {
        co_return;
    }
    const MessageCursor lower = *_frozenLower;
    auto asking = _repo->touchedSince(*_touchPosition, _conversationId, lower, _rootId, *upper);
    std::optional<TouchedIds> touched = co_await std::move(asking);
    if (!current()) {
        co_return;
    }
    bool changed = false;
    QList<Message> batch;
    // The store could not name the changes, so the whole range is read again. All frozen ids are
    // passed as possibly gone, which removes those the new reading lacks.
    if (!touched) {
        ++_rangeReads;
        auto reading = _repo->readRange(_conversationId, lower, _rootId, *upper);
        MessageRange range = co_await std::move(reading);
        if (!current()) {
            co_return;
        }
        _touchPosition = range.position;
        batch = chatOnly(range.messages);
        const QSet<QString> all = _frozenIds;
        changed = putFrozen(batch, range.reactions, all);
    } else {
        _touchPosition = touched->position;
        if (touched->ids.isEmpty()) {
            co_return;
        }
        auto reading = _repo->readMessages(touched->ids);
        MessageReads reads = co_await std::move(reading);
        if (!current()) {
            co_return;
        }
        batch = chatOnly(reads.messages);
        // A touched row that cannot be read again no longer exists or no longer belongs here;
        // passing the touched ids as gone removes it.
        changed = putFrozen(batch, reads.reactions, touched->ids);
    }
    if (changed) {
        update([this](ConversationViewState s) {
            s.reactions = reactionIndex();
            return compose(std::move(s));
        });
        auto quoting = refreshQuoted(std::move(batch));
        Q_UNUSED(quoting);
    }
}

// Moves the older part of a long live window into the frozen store, so the watched query stays
// small. The rows on screen stay the same, as they merely change owner.
QCoro::Task<void> RoomTimelineController::trimLive() {
    auto keep = shared_from_this();
    if (_trimRunning) {
        co_return;
    }
    _trimRunning = true;
    auto waiting = turn();
    std::unique_ptr<Turn> t = co_await std::move(waiting);
    try {
        // Tested again after the wait for the turn: a jump, a return to live or another window may
        // have made trimming pointless.
        if (!current() || !_liveCursor || _live.size() <= kLiveLimit || _detached) {
            _trimRunning = false;
            co_return;
        }
        QList<Message> live(_live.cbegin(), _live.cend());
        std::sort(live.begin(), live.end(), [](const Message &a, const Message &b) { return byCursorLess(b, a); });
        // The list is newest first, so this is the oldest row of the newest page. With a page of 3
        // and live rows 1 to 6 the new edge is 4: rows 1 to 3 are frozen and 4 to 6 stay live.
        const MessageCursor next = cursorOf(live[MessageRepository::kPageSize - 1]);
        if (!_liveCursor->isBefore(next)) {
            _trimRunning = false;
            co_return;
        }
        // Freezing comes before the edge moves. In the other order the rows between the old and
        // new edge would belong to no store while the range is read.
        auto freezing = freeze(*_liveCursor, next);
        co_await std::move(freezing);
        if (!current()) {
            _trimRunning = false;
            co_return;
        }
        _liveCursor = next;
        subscribeLive();
        update([this](ConversationViewState s) {
            s.reactions = reactionIndex();
            return compose(std::move(s));
        });
    } catch (...) {
    }
    _trimRunning = false;
}

// ---- jumps -----------------------------------------------------------------------------

QCoro::Task<MessageReveal> RoomTimelineController::reveal(QString messageId) {
    // Brings a message on screen, or says why it cannot. In turn it tries the rows shown, the
    // state's other copies and the store; then it checks that the message belongs to this view;
    // and only then does it jump. The answer may also point to a thread or to a missing
    // connection.
    auto keep = shared_from_this();
    auto starting = ready();
    co_await std::move(starting);
    if (!current() || !state().value) {
        co_return MessageReveal::notFound();
    }
    auto shownNow = [this, &messageId] {
        return state().value && (state().value->timeline.byId(messageId) || (_rootId && *_rootId == messageId));
    };
    if (shownNow()) {
        co_return MessageReveal::shown();
    }
    // May come from the root or a quoted copy, which gives the message's place without a fetch
    // although no row shows it.
    std::optional<Message> message = state().value->find(messageId);
    if (!message) {
        QList<Message> rows;
        try {
            auto fetching = _repo->fetchByIds(QStringList{messageId});
            rows = co_await std::move(fetching);
        } catch (...) {
        }
        if (!current()) {
            co_return MessageReveal::notFound();
        }
        for (const Message &m : rows) {
            if (m.id == messageId) {
                message = m;
            }
        }
    }
    if (!message) {
        co_return isOffline() ? MessageReveal::needsConnection() : MessageReveal::notFound();
    }
    if (message->conversationId != _conversationId || !isChatKind(message->kind)) {
        co_return MessageReveal::notFound();
    }
    // A conversation does not list thread replies, so the caller is sent to the thread instead,
    // unless its root is known to be of a dropped kind. If the root cannot be fetched, the thread
    // is still named.
    if (!_rootId && message->parentId) {
        QList<Message> rows;
        try {
            auto fetching = _repo->fetchByIds(QStringList{*message->parentId});
            rows = co_await std::move(fetching);
        } catch (...) {
        }
        if (!current()) {
            co_return MessageReveal::notFound();
        }
        for (const Message &m : rows) {
            if (m.id == *message->parentId && !isChatKind(m.kind)) {
                co_return MessageReveal::notFound();
            }
        }
        co_return MessageReveal::inThread(*message->parentId);
    }
    if (message->parentId != _rootId || !state().value) {
        co_return MessageReveal::notFound();
    }
    // The live window has it but the view is elsewhere, so returning to live is enough and no page
    // is loaded.
    if (_detached && _live.contains(messageId)) {
        auto back = backToLive();
        co_await std::move(back);
        co_return shownNow() ? MessageReveal::shown() : MessageReveal::notFound();
    }
    const MessageTimeline &tl = state().value->timeline;
    const MessageCursor at = cursorOf(*message);
    // A place inside the loaded span should already have shown its row. With rows from 100 to 200
    // on screen and nothing at 150, a message at 150 is reported as not found rather than jumped
    // to. An end with no more history counts as loaded all the way.
    const bool inPast = (!tl.messages().isEmpty() && !at.isBefore(cursorOf(tl.messages().first()))) || !_hasMoreOlder;
    const bool inFuture = !_hasMoreNewer || (!tl.messages().isEmpty() && !cursorOf(tl.messages().last()).isBefore(at));
    if (inPast && inFuture && !tl.messages().isEmpty()) {
        co_return MessageReveal::notFound();
    }
    auto jumping = jumpTo(*message);
    MessageReveal answer = co_await std::move(jumping);
    co_return answer;
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<MessageReveal> RoomTimelineController::jumpTo(Message message) {
    // Running page loads finish first, since they may bring the very message, which is why the
    // timeline is looked at again below.
    if (std::shared_ptr<Latch> older = _olderInFlight) {
        auto waiting = older->wait();
        co_await std::move(waiting);
    }
    if (std::shared_ptr<Latch> newer = _newerInFlight) {
        auto waiting = newer->wait();
        co_await std::move(waiting);
    }
    if (!current()) {
        co_return MessageReveal::notFound();
    }
    if (state().value && state().value->timeline.byId(message.id)) {
        co_return MessageReveal::shown();
    }
    sync::HistoryPage page;
    try {
        auto loading = _repo->around(_conversationId, _rootId, cursorOf(message));
        page = co_await std::move(loading);
    } catch (...) {
        if (!current()) {
            co_return MessageReveal::notFound();
        }
        co_return isOffline() ? MessageReveal::needsConnection() : MessageReveal::notFound();
    }
    if (!current()) {
        co_return MessageReveal::notFound();
    }
    QList<Message> kept = chatOnly(page.messages);
    // The page must really contain the message. Detaching for one that does not would leave the
    // view at a place without its target.
    const bool has = std::any_of(kept.cbegin(), kept.cend(), [&message](const Message &m) { return m.id == message.id; });
    if (!has) {
        co_return page.offline ? MessageReveal::needsConnection() : MessageReveal::notFound();
    }
    {
        auto waiting = turn();
        std::unique_ptr<Turn> t = co_await std::move(waiting);
        if (!current()) {
            co_return MessageReveal::notFound();
        }
        // From here to the end of the block the old place is given up and the new one set up. The
        // Turn keeps trimming and checks out, and the raised epoch makes loads begun earlier drop
        // their pages.
        ++_epoch;
        _detached = true;
        clearFrozen();
        _older.clear();
        _olderReactions.clear();
        // An offline page cannot prove that the history ends there, so both directions stay open.
        _hasMoreOlder = page.hasOlder || page.offline;
        _hasMoreNewer = page.hasNewer || page.offline;
        QList<Message> sorted = kept;
        std::sort(sorted.begin(), sorted.end(), byCursorLess);
        // The upper bound of a range is left out, so it lies just behind the newest row in order
        // to include it.
        _frozenUpper = justAfter(sorted.last());
        if (page.stored) {
            auto freezing = freeze(cursorOf(sorted.first()), *_frozenUpper);
            co_await std::move(freezing);
        } else {
            keepInMemory(page);
        }
    }
    if (!current()) {
        co_return MessageReveal::notFound();
    }
    const bool offline = page.offline;
    const QString center = message.id;
    update([this, offline, center](ConversationViewState s) {
        s.loadingOlder = false;
        s.olderError = nullptr;
        s.olderNeedsConnection = offline;
        s.hasMoreNewer = true;
        s.loadingNewer = false;
        s.newerError = nullptr;
        s.newerNeedsConnection = offline;
        // Tells the view which row to centre on; it stays set until settle() or backToLive()
        // clears it.
        s.centerId = center;
        s.reactions = reactionIndex();
        return compose(std::move(s));
    });
    auto quoting = refreshQuoted(kept);
    co_await std::move(quoting);
    // A jump to a recent message may already overlap the live rows, and then the two are joined at
    // once.
    if (meetsLive()) {
        auto joining = join();
        co_await std::move(joining);
    }
    co_return MessageReveal::shown();
}

QCoro::Task<void> RoomTimelineController::loadNewer(bool retry) {
    auto keep = shared_from_this();
    // Works like runOlder(): one load at a time, further callers wait for it, and the latch opens
    // even when the load throws.
    if (_newerInFlight) {
        std::shared_ptr<Latch> inFlight = _newerInFlight;
        auto waiting = inFlight->wait();
        co_await std::move(waiting);
        co_return;
    }
    auto latch = std::make_shared<Latch>();
    _newerInFlight = latch;
    try {
        auto loading = loadNewerNow(retry);
        co_await std::move(loading);
    } catch (...) {
    }
    if (_newerInFlight == latch) {
        _newerInFlight.reset();
    }
    latch->open();
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::loadNewerNow(bool retry) {
    const auto &st = state();
    // Newer pages exist only after a jump; at the live end new messages arrive through the window.
    if (!st.value || !_detached || st.value->loadingNewer || !_hasMoreNewer) {
        co_return;
    }
    if (!retry && (st.value->newerError || st.value->newerNeedsConnection)) {
        co_return;
    }
    const std::optional<Message> newest = st.value->timeline.newest();
    if (!newest) {
        co_return;
    }
    const int epoch = _epoch;
    update([](ConversationViewState s) {
        s.loadingNewer = true;
        s.newerError = nullptr;
        s.newerNeedsConnection = false;
        return s;
    });
    try {
        auto loading = _repo->newer(_conversationId, cursorOf(*newest), _rootId);
        sync::HistoryPage page = co_await std::move(loading);
        if (!current() || epoch != _epoch) {
            co_return;
        }
        QList<Message> kept = chatOnly(page.messages);
        // An offline page does not know what the backend has, so the earlier answer is kept.
        if (!page.offline) {
            _hasMoreNewer = page.hasNewer;
        }
        if (!kept.isEmpty()) {
            if (page.stored) {
                QList<Message> sorted = kept;
                std::sort(sorted.begin(), sorted.end(), byCursorLess);
                const MessageCursor upper = justAfter(sorted.last());
                auto waiting = turn();
                std::unique_ptr<Turn> t = co_await std::move(waiting);
                if (current() && epoch == _epoch) {
                    // Starts where the last range ended, so nothing is left out between them. With
                    // frozen rows up to just after 200 and a page from 210 to 260, the range runs
                    // from just after 200 to just after 260. Without a frozen range it starts at
                    // the page's first row.
                    const MessageCursor lower =
                        (_frozenLower && _frozenUpper) ? *_frozenUpper : cursorOf(sorted.first());
                    auto freezing = freeze(lower, upper);
                    co_await std::move(freezing);
                    // Moved only once the read has succeeded; if it throws, the bound still
                    // describes what is held.
                    _frozenUpper = upper;
                }
                t.reset();
                if (!current() || epoch != _epoch) {
                    co_return;
                }
            } else {
                keepInMemory(page);
            }
        }
        const bool offline = page.offline;
        update([this, offline](ConversationViewState s) {
            s.loadingNewer = false;
            s.newerNeedsConnection = offline;
            s.reactions = reactionIndex();
            return compose(std::move(s));
        });
        auto quoting = refreshQuoted(kept);
        co_await std::move(quoting);
        // This page may have reached the live rows, which ends the detached state.
        if (meetsLive()) {
            auto joining = join();
            co_await std::move(joining);
        }
    } catch (...) {
        if (!current() || epoch != _epoch) {
            co_return;
        }
        const bool offline = isOffline();
        std::exception_ptr error = offline ? nullptr : std::current_exception();
        update([offline, error](ConversationViewState s) {
            s.loadingNewer = false;
            s.newerNeedsConnection = offline;
            s.newerError = error;
            return s;
        });
    }
}

// Tells whether the place jumped to has grown up to the live rows: either there is nothing newer
// left, or the newest row shown is at or past the start of the live window. With live rows from
// 300, a newest row of 300 meets it and 290 does not.
bool RoomTimelineController::meetsLive() const {
    if (!_detached) {
        return false;
    }
    if (!_hasMoreNewer) {
        return true;
    }
    if (!state().value) {
        return false;
    }
    const std::optional<Message> newest = state().value->timeline.newest();
    if (!newest) {
        return false;
    }
    std::optional<MessageCursor> start = _liveCursor;
    // Without a fixed edge the oldest live row marks the start. An empty live window has none, and
    // then the answer is no.
    if (!start) {
        for (const Message &m : _live) {
            const MessageCursor c = cursorOf(m);
            if (!start || c.isBefore(*start)) {
                start = c;
            }
        }
    }
    return start && !cursorOf(*newest).isBefore(*start);
}

// Ends the detached state without losing the rows around it: the place jumped to becomes the older
// part of the live timeline.
QCoro::Task<void> RoomTimelineController::join() {
    auto keep = shared_from_this();
    {
        auto waiting = turn();
        std::unique_ptr<Turn> t = co_await std::move(waiting);
        if (!_detached || !current()) {
            co_return;
        }
        ++_epoch;
        _detached = false;
        _hasMoreNewer = false;
        _frozenUpper.reset();
        // The live window owns the rows from its cursor on, so frozen copies there are removed.
        // With the cursor at 300 and frozen rows from 250 to 320, those below 300 stay.
        if (_liveCursor) {
            QSet<QString> gone;
            forEachFrozen([&](const Message &m) {
                if (!cursorOf(m).isBefore(*_liveCursor)) {
                    gone.insert(m.id);
                }
            });
            putFrozen({}, {}, gone);
            // With no frozen rows left below the cursor the lower bound goes as well; otherwise
            // the next older page would be joined to a range that no longer exists.
            if (_frozenIds.isEmpty() || (_frozenLower && !_frozenLower->isBefore(*_liveCursor))) {
                _frozenLower.reset();
            }
        }
        for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
            _older.remove(it.key());
        }
    }
    if (!current()) {
        co_return;
    }
    update([this](ConversationViewState s) {
        s.hasMoreNewer = false;
        s.loadingNewer = false;
        s.newerError = nullptr;
        s.newerNeedsConnection = false;
        s.reactions = reactionIndex();
        return compose(std::move(s));
    });
    auto quoting = refreshQuoted(QList<Message>(_live.cbegin(), _live.cend()));
    co_await std::move(quoting);
}

// Drops what was paged or jumped to and shows the live window alone. Unlike join() it keeps none
// of the older rows; they are loaded again when asked for.
QCoro::Task<void> RoomTimelineController::backToLive() {
    auto keep = shared_from_this();
    {
        auto waiting = turn();
        std::unique_ptr<Turn> t = co_await std::move(waiting);
        if (!current()) {
            co_return;
        }
        ++_epoch;
        _detached = false;
        _hasMoreNewer = false;
        clearFrozen();
        _older.clear();
        _olderReactions.clear();
        _hasMoreOlder = true;
        if (_liveCursor && !_live.isEmpty()) {
            std::optional<MessageCursor> smallest;
            for (const Message &m : std::as_const(_live)) {
                const MessageCursor c = cursorOf(m);
                if (!smallest || c.isBefore(*smallest)) {
                    smallest = c;
                }
            }
            // The window's edge is raised to its oldest row. With the edge at 100 and the oldest
            // live row at 180 it becomes 180, so an older page, which is frozen up to the edge,
            // adjoins the rows shown.
            if (_liveCursor->isBefore(*smallest)) {
                _liveCursor = smallest;
                subscribeLive();
            }
        }
    }
    if (!current()) {
        co_return;
    }
    update([this](ConversationViewState s) {
        s.loadingOlder = false;
        s.olderError = nullptr;
        s.olderNeedsConnection = false;
        s.hasMoreNewer = false;
        s.loadingNewer = false;
        s.newerError = nullptr;
        s.newerNeedsConnection = false;
        s.centerId.reset();
        s.reactions = reactionIndex();
        return compose(std::move(s));
    });
    auto quoting = refreshQuoted(QList<Message>(_live.cbegin(), _live.cend()));
    co_await std::move(quoting);
    // The older rows have just been dropped, so a short live window has to be filled again as at
    // the start.
    afterFirstWindow();
}

QCoro::Task<void> RoomTimelineController::releaseRows() {
    // At the live end with nothing held beyond the window there is nothing to release, and
    // reloading would only cost work.
    if (!current() || (!_detached && _older.isEmpty() && _frozenIds.isEmpty())) co_return;
    auto back = backToLive();
    co_await std::move(back);
}

// A detached view goes back to the live rows; one that already joined them only has its centre
// cleared.
QCoro::Task<void> RoomTimelineController::returnToLive() {
    if (_detached) {
        auto back = backToLive();
        co_await std::move(back);
        co_return;
    }
    settle();
}

void RoomTimelineController::settle() {
    if (!_detached && state().value && state().value->centerId) {
        update([](ConversationViewState s) {
            s.centerId.reset();
            return s;
        });
    }
}

// ---- writes ----------------------------------------------------------------------------

QCoro::Task<void> RoomTimelineController::send(QString text, std::optional<OutgoingFile> file,
                                               std::optional<MessageGif> gif, std::optional<ImageMeta> image,
                                               std::shared_ptr<const QJsonArray> linkPreviews, QStringList mentions,
                                               std::optional<QList<OutgoingPhoto>> photos,
                                               std::optional<QString> replyToId, bool alsoToChannel) {
    // Checks and prepares a message, then hands it to addSending(). The draft is what the store
    // gets, while sending.message is the row shown until then; both share the parent, reply and
    // body.
    auto keep = shared_from_this();
    const QString body = text.trimmed();
    // Refused loudly so the composer keeps the text: the length counted is the body sent.
    if (body.size() > kMaxLength) {
        std::rethrow_exception(appError(QStringLiteral("too_long"),
                                        [](const AppLocalizations &l) { return l.messagesErrorTooLong(); }));
    }
    const bool hasPhotos = photos && !photos->isEmpty();
    // A message carries either files or a GIF, and files win.
    if (file || hasPhotos) {
        gif.reset();
    }
    MessageDraft draft;
    draft.body = body;
    draft.parentId = _rootId;
    draft.replyToId = replyToId;
    draft.mentions = mentions;
    // The extra id belongs to the copy shown in the conversation, which only a thread reply can
    // have.
    if (alsoToChannel && _rootId) {
        draft.broadcastId = newUuid();
    }
    draft.linkPreviews = linkPreviews;
    draft.gif = gif;
    // A single file wins over photos, so store() never gets both from here.
    QList<OutgoingPhoto> kept = (file || !photos) ? QList<OutgoingPhoto>{} : *photos;
    // A send with nothing in it ends quietly, without a row or an error.
    if (!draft.hasContent() && !file && kept.isEmpty()) {
        co_return;
    }
    Sending sending;
    // The id made here is also passed to the store, so the stored row takes the place of this one
    // instead of showing beside it.
    sending.message.id = newUuid();
    sending.message.conversationId = _conversationId;
    sending.message.senderId = currentUserId();
    const QDateTime now = (_container ? _container->read(clockProvider)() : systemNow()).toUTC();
    sending.message.createdAt = now;
    // The clock's milliseconds times 1000, the unit cursors are compared in, so the row sorts to
    // its place at once.
    sending.message.createdAtMicros = now.toMSecsSinceEpoch() * 1000;
    sending.message.body = body;
    sending.message.parentId = _rootId;
    sending.message.replyToId = replyToId;
    if (!mentions.isEmpty()) {
        sending.message.mentionedUserIds = mentions;
    }
    sending.message.gif = gif;
    sending.draft = draft;
    sending.file = file;
    sending.image = image;
    sending.photos = kept;
    auto adding = addSending(std::move(sending));
    co_await std::move(adding);
}

QCoro::Task<void> RoomTimelineController::sendPoll(QJsonObject payload, QString fallbackBody) {
    auto keep = shared_from_this();
    // Polls belong to the conversation; in a thread the call ends without effect.
    if (_rootId) {
        co_return;
    }
    Sending sending;
    sending.draft.body = fallbackBody;
    sending.draft.poll = std::make_shared<const QJsonObject>(payload);
    sending.message.id = newUuid();
    sending.message.conversationId = _conversationId;
    sending.message.senderId = currentUserId();
    const QDateTime now = (_container ? _container->read(clockProvider)() : systemNow()).toUTC();
    sending.message.createdAt = now;
    sending.message.createdAtMicros = now.toMSecsSinceEpoch() * 1000;
    sending.message.body = fallbackBody;
    auto adding = addSending(std::move(sending));
    co_await std::move(adding);
}

// await-safe: run only by the public calls, each holding shared_from_this() while it awaits this
QCoro::Task<void> RoomTimelineController::addSending(Sending sending) {
    // Returns to the live end first, because timeline() leaves unsent sends out while detached and
    // the user would not see the message.
    if (_detached) {
        auto back = backToLive();
        co_await std::move(back);
    }
    if (!current()) {
        co_return;
    }
    // Copied before `sending` is moved from below.
    const QString id = sending.message.id;
    // The row shows the send's files from the start, as it shows its text.
    if (_container) _container->read(unsentFilesProvider)->put(id, unsentFilesOf(sending));
    _sending.insert(id, std::move(sending));
    update([this](ConversationViewState s) { return compose(std::move(s)); });
    auto delivering = deliver(id);
    co_await std::move(delivering);
}

// Stores one send and records the outcome on its entry. An error is kept there with its code,
// which compose() turns into a failed row, and is not thrown to the caller.
QCoro::Task<void> RoomTimelineController::deliver(QString id) {
    auto keep = shared_from_this();
    if (!_sending.contains(id)) {
        co_return;
    }
    // A copy, since the entry may be discarded or replaced by its stored row during the wait.
    const Sending s = _sending.value(id);
    try {
        auto storing = store(_repo, _conversationId, s, id);
        const Message stored = co_await std::move(storing);
        if (!current()) {
            co_return;
        }
        // A send that once waited for space may still be queued there; both records go now, or it
        // would be stored a second time.
        if (_container) _container->read(local_db::diskFullWritesProvider)->drop(id);
        keptSends().remove(id);
        // The live row may have come before this answer. If it has not, the send stays so that no
        // gap shows, and acceptWindow() removes it later.
        if (_live.contains(stored.id)) {
            _sending.remove(stored.id);
            if (_container) _container->read(unsentFilesProvider)->drop(stored.id);
        }
        update([this](ConversationViewState st) { return compose(std::move(st)); });
    } catch (...) {
        if (!current()) {
            co_return;
        }
        auto it = _sending.find(id);
        // The user may have discarded the send meanwhile, and then there is no entry to mark.
        if (it != _sending.end()) {
            it->error = errorCodeOf(std::current_exception());
            if (*it->error == QLatin1String("disk_full")) waitForSpace(id);
        }
        update([this](ConversationViewState st) { return compose(std::move(st)); });
    }
}

// One map for all controllers, so that a view opened later can show sends made in another. start()
// reads and prunes it; storing or discarding a send removes its entry.
QHash<QString, RoomTimelineController::Sending> &RoomTimelineController::keptSends() {
    static QHash<QString, Sending> sends;
    return sends;
}

// Hands a send that found the disk full to the writes tried again later. The organisation is
// recorded first, because start() compares it before showing the send. The retry holds a copy of
// the send and the view only weakly, so it neither depends on the view nor prolongs its life.
void RoomTimelineController::waitForSpace(const QString &id) {
    const auto it = _sending.find(id);
    if (it == _sending.end() || !_container || !_repo) return;
    it->orgId = _repo->orgId();
    keptSends().insert(id, *it);
    // Tried again whether or not this view lives on, and after its session ends: each try finds
    // the store of its organisation anew. Once stored it comes back as a row.
    _container->read(local_db::diskFullWritesProvider)
        ->keep(id, _owner, it->draft.body,
               [repo = currentRepositoryOf(_container, _repo->orgId()), conversationId = _conversationId, sending = *it,
                id, files = _container->read(unsentFilesProvider),
                view = std::weak_ptr<RoomTimelineController>(shared_from_this())] {
                   return storeAgain(repo, conversationId, sending, id, files, view);
               });
}

// Makes a function that looks up the local store at each call rather than holding one. It answers
// null while no store or another organisation's is current, so a write cannot land in the wrong
// one. The container is a bare pointer and must outlive the function.
LocalRepositoryReader currentRepositoryOf(ProviderContainer *container, QString orgId) {
    return [container, orgId]() -> std::shared_ptr<LocalMessageRepository> {
        std::shared_ptr<LocalMessageRepository> repo = container->read(localMessageRepositoryProvider);
        return repo && repo->orgId() == orgId ? repo : nullptr;
    };
}

QList<FileInfo> RoomTimelineController::unsentFilesOf(const Sending &s) {
    QList<FileInfo> out;
    auto add = [&out](const OutgoingFile &f) {
        FileInfo info;
        info.fileName = MemberText(f.name);
        info.contentType = f.contentType;
        // A file given by path has its size stated; one held in memory is measured by its bytes.
        info.sizeBytes = f.path ? f.size : f.bytes.size();
        out.push_back(std::move(info));
    };
    if (s.file) add(*s.file);
    for (const OutgoingPhoto &photo : s.photos) add(photo.file);
    return out;
}

// Chooses the store call: photos first, then plain text, then a single attachment. It is static
// and takes its arguments by value, so it works for retries after the view has gone.
QCoro::Task<Message> RoomTimelineController::store(std::shared_ptr<LocalMessageRepository> repo, QString conversationId,
                                                   Sending s, QString id) {
    if (!s.photos.isEmpty()) {
        auto sending = repo->sendWithPhotos(conversationId, s.draft, id, s.photos);
        co_return co_await std::move(sending);
    }
    if (!s.file) {
        auto sending = repo->send(conversationId, s.draft, id);
        co_return co_await std::move(sending);
    }
    auto sending = repo->sendWithAttachment(conversationId, s.draft, *s.file, id, s.image);
    co_return co_await std::move(sending);
}

QCoro::Task<void> RoomTimelineController::storeAgain(LocalRepositoryReader repo, QString conversationId, Sending s,
                                                     QString id, std::shared_ptr<UnsentFiles> files,
                                                     std::weak_ptr<RoomTimelineController> view) {
    std::shared_ptr<LocalMessageRepository> now = repo();
    // No matching store right now. The exception tells the caller so, and the kept send is not
    // touched.
    if (!now) throw local_db::KeptWriteWaits();
    auto storing = store(std::move(now), std::move(conversationId), std::move(s), id);
    co_await std::move(storing);
    // Removed only after the store succeeded, so until then a newly opened view still shows the
    // send.
    keptSends().remove(id);
    // A view still showing the send lets go of its files once the stored row is there.
    if (files && view.expired()) files->drop(id);
}

QCoro::Task<void> RoomTimelineController::edit(QString messageId, QString text, QStringList mentions,
                                               std::optional<QStringList> linkPreviews) {
    // Checks the new text, stores the edit or has it kept for a full disk, and updates the state
    // before it passes a failure on. An unknown message ends the call without an error.
    auto keep = shared_from_this();
    const QString body = text.trimmed();
    if (!state().value) {
        co_return;
    }
    const std::optional<Message> message = state().value->find(messageId);
    if (!message) {
        co_return;
    }
    if (body.size() > kMaxLength) {
        std::rethrow_exception(appError(QStringLiteral("too_long"),
                                        [](const AppLocalizations &l) { return l.messagesErrorTooLong(); }));
    }
    // Text may be empty only where the message still has code or a file to show.
    if (body.isEmpty() && !message->code && !message->fileId) {
        std::rethrow_exception(appError(QStringLiteral("empty_edit"),
                                        [](const AppLocalizations &l) { return l.messagesErrorEmptyEdit(); }));
    }
    const auto writes = _container ? _container->read(local_db::diskFullWritesProvider) : nullptr;
    std::exception_ptr failure;
    std::optional<Message> edited;
    try {
        LocalRepositoryReader later = _container ? currentRepositoryOf(_container, _repo->orgId()) : nullptr;
        auto storing =
            storeEditOrKeep(writes, _owner, _repo,
                            MessageEdit{messageId, body, message->code, message->codeLanguage, linkPreviews, mentions},
                            std::move(later));
        edited = co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (current()) {
        if (edited) {
            replaceMessage(edited->withKnownExtras(message));
        } else if (failure && writes && writes->keeps(keptEditId(messageId))) {
            update([this](ConversationViewState st) { return compose(std::move(st)); });
        }
    }
    if (failure) std::rethrow_exception(failure);
}

namespace {
QCoro::Task<void> storeEdit(std::shared_ptr<LocalMessageRepository> repo, MessageEdit edit,
                            std::shared_ptr<std::optional<Message>> edited) {
    // Without a store the write is reported as still waiting. `edited` may be null; a later retry
    // has nobody left to hand the row to.
    if (!repo) throw local_db::KeptWriteWaits();
    auto editing =
        repo->edit(edit.body, edit.code, edit.codeLanguage, edit.linkPreviews, edit.mentions, edit.messageId);
    Message stored = co_await std::move(editing);
    if (edited) *edited = std::move(stored);
}
}  // namespace

// The prefix keeps an edit of a message apart from a kept send, which uses the bare id: for m1 the
// edit is "edit:m1".
QString keptEditId(const QString &messageId) { return QStringLiteral("edit:") + messageId; }

// Prepares two ways to store the same edit: the first uses the given store and hands back the row,
// the second looks the store up again for a later try. The answer is empty if the first did not
// fill it in.
QCoro::Task<std::optional<Message>> storeEditOrKeep(std::shared_ptr<local_db::DiskFullWrites> writes,
                                                    std::optional<local_db::KeptOwner> owner,
                                                    std::shared_ptr<LocalMessageRepository> repo, MessageEdit edit,
                                                    LocalRepositoryReader later) {
    auto edited = std::make_shared<std::optional<Message>>();
    const QString id = keptEditId(edit.messageId);
    const QString body = edit.body;
    // Without a lookup the retry goes to the same store as the first try.
    if (!later) later = [repo] { return repo; };
    auto storing = local_db::storeOrKeep(
        std::move(writes), std::move(owner), id, local_db::UnstoredKind::messageEdit, body,
        [repo, edit, edited] { return storeEdit(repo, edit, edited); },
        [later, edit] { return storeEdit(later(), edit, nullptr); });
    co_await std::move(storing);
    co_return *edited;
}

void RoomTimelineController::showKeptEdits(QList<Message> &messages) const {
    const auto writes = _container ? _container->read(local_db::diskFullWritesProvider) : nullptr;
    // Usually no write is kept, and then the rows need not be walked.
    if (!writes || writes->count() == 0) return;
    for (Message &m : messages) {
        // A deleted message keeps its empty body even when an edit for it is still held.
        if (const std::optional<QString> kept = writes->keptText(keptEditId(m.id)); kept && !m.deletedAt) {
            m.body = *kept;
        }
    }
}

// Puts a changed message where no watch may bring it soon: memory rows, the root and the quoted
// copies. Live and frozen rows are not touched, since their watches deliver the change.
void RoomTimelineController::replaceMessage(const Message &message) {
    auto it = _older.find(message.id);
    if (it != _older.end()) {
        *it = message;
    }
    update([this, &message](ConversationViewState s) {
        s = compose(std::move(s));
        if (s.root && s.root->id == message.id) {
            s.root = message;
        }
        if (s.quoted.contains(message.id)) {
            s.quoted.insert(message.id, message);
        }
        return s;
    });
}

QCoro::Task<void> RoomTimelineController::deleteMessage(QString messageId) {
    // Deletes in the store first, so a failure reaches the caller with the row unchanged.
    // Afterwards copies held in memory become an empty row that keeps its place.
    auto keep = shared_from_this();
    auto deleting = _repo->deleteMessage(messageId);
    co_await std::move(deleting);
    // An edit still waiting for room would bring the row back as edited.
    if (_container) _container->read(local_db::diskFullWritesProvider)->drop(keptEditId(messageId));
    if (!current() || !state().value) {
        co_return;
    }
    if (const std::optional<Message> old = state().value->find(messageId)) {
        // Copies only what places the row and its thread: ids, sender, kind, times and reply
        // count. Body, files and the rest are left out, so the deleted content is gone from the
        // state too.
        Message tomb;
        tomb.id = old->id;
        tomb.conversationId = old->conversationId;
        tomb.senderId = old->senderId;
        tomb.kind = old->kind;
        tomb.parentId = old->parentId;
        tomb.createdAt = old->createdAt;
        tomb.createdAtMicros = old->createdAtMicros;
        tomb.replyCount = old->replyCount;
        tomb.deletedAt = (_container ? _container->read(clockProvider)() : systemNow()).toUTC();
        replaceMessage(tomb);
    }
    update([&messageId](ConversationViewState s) {
        s.reactions = s.reactions.clearMessage(messageId);
        return s;
    });
}

QCoro::Task<void> RoomTimelineController::retry(QString messageId) {
    auto keep = shared_from_this();
    auto it = _sending.find(messageId);
    // An entry with an error is a send that did not get stored, so it is delivered again from
    // here. Other ids are left to the store, whose outbox holds what failed after storing.
    if (it != _sending.end() && it->error) {
        // Cleared before composing, so the row reads as pending while the new try runs.
        it->error.reset();
        update([this](ConversationViewState s) { return compose(std::move(s)); });
        auto delivering = deliver(messageId);
        co_await std::move(delivering);
        co_return;
    }
    auto retrying = _repo->retryFailed(messageId);
    co_await std::move(retrying);
}

QCoro::Task<void> RoomTimelineController::discard(QString messageId) {
    auto keep = shared_from_this();
    // A send still held here is removed with its kept copy, its retry and its files; leaving the
    // retry would store it after all. Other ids are discarded in the store.
    if (_sending.remove(messageId) > 0) {
        keptSends().remove(messageId);
        if (_container) _container->read(local_db::diskFullWritesProvider)->drop(messageId);
        if (_container) _container->read(unsentFilesProvider)->drop(messageId);
        update([this](ConversationViewState s) { return compose(std::move(s)); });
        co_return;
    }
    auto discarding = _repo->discardFailed(messageId);
    co_await std::move(discarding);
}

// Removes the user's reaction if this pick is already there and adds it otherwise. The store is
// changed first, so a failure leaves the shown reactions alone.
QCoro::Task<void> RoomTimelineController::toggleReaction(QString messageId, QString pick) {
    auto keep = shared_from_this();
    const std::optional<QString> me = currentUserId();
    if (!me || !state().value) {
        co_return;
    }
    const std::optional<Reaction> existing = state().value->reactions.find(messageId, *me, pick);
    // Rows held only in memory have no watch to bring the change back, so the index is patched by
    // hand below. For live and frozen rows the watch does it.
    const bool memoryOnly = _older.contains(messageId) && !_live.contains(messageId) && !_frozenIds.contains(messageId);
    if (!existing) {
        const ReactionPick parsed = parseReactionPick(pick);
        auto adding = _repo->addReaction(parsed.customEmojiId, parsed.emoji, messageId);
        Reaction added = co_await std::move(adding);
        if (current() && memoryOnly) {
            _olderReactions.insert(added.id, added);
            update([&added](ConversationViewState s) {
                s.reactions = s.reactions.upsertAll({added});
                return s;
            });
        }
    } else {
        const QString id = existing->id;
        auto removing = _repo->removeReaction(id);
        co_await std::move(removing);
        if (current() && memoryOnly) {
            _olderReactions.remove(id);
            update([&id](ConversationViewState s) {
                s.reactions = s.reactions.remove(id);
                return s;
            });
        }
    }
}

// ---- read marks ------------------------------------------------------------------------

QList<Message> RoomTimelineController::readable(const ConversationViewState &st) const {
    // Gives the rows a read mark may reach, oldest first, as readTargetOf() walks them from the
    // end. While detached these are the live rows rather than those on screen, so reading old
    // history does not move the mark back.
    if (!_detached) {
        return st.timeline.messages();
    }
    QList<Message> live(_live.cbegin(), _live.cend());
    std::sort(live.begin(), live.end(), byCursorLess);
    return live;
}

// ---- room events -----------------------------------------------------------------------

RoomEvents::~RoomEvents() = default;

// The first listener opens the room's stream, and ending the last subscription closes it. The
// guards allow a subscription to outlive this object.
ProviderSubscription RoomEvents::listen(Listener listener) {
    // Numbers are not reused, so ending an old subscription cannot remove a later listener.
    const int id = _next++;
    _listeners.emplace(id, std::move(listener));
    if (!_stream) {
        _stream = _open();
        QPointer<RoomEvents> guard(this);
        _stream->listen([guard](const FeedEvent &event) {
            if (guard) {
                guard->deliver(event);
            }
        });
    }
    QPointer<RoomEvents> guard(this);
    return ProviderSubscription([guard, id] {
        if (!guard) {
            return;
        }
        guard->_listeners.erase(id);
        if (guard->_listeners.empty() && guard->_stream) {
            // Destroying the stream leaves the room.
            guard->_stream.reset();
        }
    });
}

void RoomEvents::deliver(const FeedEvent &event) {
    // Works on a copy, because a listener may add or end subscriptions while it is called, which
    // would upset a walk over the map.
    std::vector<Listener> copy;
    for (const auto &[id, l] : _listeners) {
        copy.push_back(l);
    }
    for (const Listener &l : copy) {
        l(event);
    }
}

const ProviderFamily<std::shared_ptr<RoomEvents>, QString> roomEventsProvider(
    QStringLiteral("roomEventsProvider"), [](Ref &ref, const QString &conversationId) {
        // Watched, so a change of repository builds a new RoomEvents instead of leaving listeners
        // on the old store's feed.
        std::shared_ptr<MessageRepository> repo = ref.watch(messageRepositoryProvider);
        return std::make_shared<RoomEvents>([repo, conversationId] { return repo->watch(conversationId); });
    });

}  // namespace vantery::messages
