/*
 * Keeps the thread inbox as an ordered list of root ids, loads it page by page, and turns it into
 * rows and one-line excerpts. Loads go through fetch, which holds off onFollowed while it runs and
 * then sets a new baseline; outside a load, onFollowed compares each update with that baseline to
 * list threads or flag new activity. ThreadInboxItems listens to the controller and opens a new
 * stream of rows when the order changes. The controller must be owned by a shared_ptr before
 * start, since its coroutines keep it alive through shared_from_this.
 */
#include "vantery/features/threads/application/thread_inbox_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <chrono>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::threads {

ThreadInboxController::ThreadInboxController(std::shared_ptr<ThreadRepository> repo) : _repo(std::move(repo)) {}

// The flag is shared with running fetches, whose copies outlive this object.
ThreadInboxController::~ThreadInboxController() { *_disposed = true; }

void ThreadInboxController::start() {
    if (_started) return;
    _started = true;
    _snapshot.reset();
    _followed = _repo->watchFollowed();
    connect(_followed.get(), &ThreadStreamBase::updated, this, &ThreadInboxController::onFollowed);
    // A value the stream already holds brings no signal, so it is taken by hand. It must come
    // before first(), whose fetch raises _fetching and would make onFollowed return.
    if (_followed->hasValue()) onFollowed();
    // The task runs on without its handle. Nothing awaits it, so first() turns its errors into
    // state.
    auto loading = first();
    Q_UNUSED(loading);
}

// Loops because a change may leave the state still loading. It only waits; the caller must read
// state() for the outcome.
QCoro::Task<void> ThreadInboxController::ready() {
    auto keep = shared_from_this();
    while (state().isLoading()) {
        co_await nextSignal(static_cast<ControllerBase *>(this), &ControllerBase::changed);
    }
}

// await-safe: members are read after the waits only once `*disposed`, set by the destructor, says it lives
QCoro::Task<ThreadInboxPage> ThreadInboxController::fetch(std::optional<QString> after) {
    std::shared_ptr<bool> disposed = _disposed;
    std::shared_ptr<ThreadRepository> repo = _repo;
    // A count and not a flag, because loads can overlap: with a refresh during loadMore it goes 1,
    // 2, 1, 0, and onFollowed stays quiet until the last one ends.
    ++_fetching;
    // The error is held back so that the baseline is read and the count lowered after a failed
    // load too. A catch block cannot co_await, so it only stores the error.
    std::exception_ptr failure;
    ThreadInboxPage page;
    try {
        auto run = repo->fetchInbox(after);
        page = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The stored page sets the new baseline: storing is never activity.
    std::optional<FollowedStates> snapshot;
    try {
        auto reading = repo->readFollowed();
        snapshot = co_await std::move(reading);
    } catch (...) {
    }
    if (!*disposed) {
        // If the read failed this is empty, and the next update from onFollowed becomes the
        // baseline without being reported.
        _snapshot = std::move(snapshot);
        --_fetching;
    }
    if (failure) std::rethrow_exception(failure);
    co_return page;
}

QCoro::Task<void> ThreadInboxController::first() {
    auto keep = shared_from_this();
    try {
        auto run = fetch(std::nullopt);
        const ThreadInboxPage page = co_await std::move(run);
        if (!alive()) co_return;
        setState(AsyncValue<ThreadInboxState>::data(ThreadInboxState{page.rootIds(), page.next, false, nullptr, false}));
    } catch (...) {
        if (alive()) setState(AsyncValue<ThreadInboxState>::failure(std::current_exception()));
    }
}

QCoro::Task<void> ThreadInboxController::loadMore() {
    auto keep = shared_from_this();
    // Nothing to do without a first page, without a cursor, or while another loadMore runs.
    if (!state().value || !state().value->next || state().value->loadingMore) co_return;
    const ThreadInboxState taken = *state().value;
    ThreadInboxState loading = taken;
    loading.loadingMore = true;
    loading.loadMoreError = nullptr;
    setState(AsyncValue<ThreadInboxState>::data(loading));
    try {
        auto run = fetch(taken.next);
        const ThreadInboxPage page = co_await std::move(run);
        if (!alive()) co_return;
        // Read again after the wait, since a refresh may have replaced the state meanwhile.
        ThreadInboxState next = state().value ? *state().value : taken;
        const QSet<QString> known(next.order.cbegin(), next.order.cend());
        bool added = false;
        for (const QString &id : page.rootIds()) {
            // The set holds the ids from before this page; the second test catches an id repeated
            // within it. With a, b listed, a page of b, c, c adds c once.
            if (!known.contains(id) && !next.order.contains(id)) {
                next.order.append(id);
                added = true;
            }
        }
        // A cursor that repeats, or a page that adds no new root, would page forever: the end.
        next.next = page.next && page.next != taken.next && added ? page.next : std::nullopt;
        next.loadingMore = false;
        setState(AsyncValue<ThreadInboxState>::data(next));
    } catch (...) {
        if (!alive()) co_return;
        // The listed threads and the cursor stay, so the next call can ask again; the error sits
        // beside the data.
        ThreadInboxState failed = state().value ? *state().value : taken;
        failed.loadingMore = false;
        failed.loadMoreError = std::current_exception();
        setState(AsyncValue<ThreadInboxState>::data(failed));
    }
}

// Unlike first(), a failure goes to the caller and the old list stays. Success replaces
// everything, including pages added by loadMore and the mark for new activity.
QCoro::Task<void> ThreadInboxController::refresh() {
    auto keep = shared_from_this();
    auto run = fetch(std::nullopt);
    const ThreadInboxPage page = co_await std::move(run);
    if (!alive()) co_return;
    setState(AsyncValue<ThreadInboxState>::data(ThreadInboxState{page.rootIds(), page.next, false, nullptr, false}));
}

// Uses its own copy of the repository and no member after the wait, so it needs no hold on the
// controller.
QCoro::Task<void> ThreadInboxController::markAllRead() {
    std::shared_ptr<ThreadRepository> repo = _repo;
    auto run = repo->markAllRead();
    co_await std::move(run);
}

void ThreadInboxController::onFollowed() {
    if (_fetching > 0 || !_followed->hasValue()) return;
    // The baseline moves with every update taken, even when there is nothing to compare it with or
    // no list yet.
    std::optional<FollowedStates> previous = std::move(_snapshot);
    _snapshot = _followed->value();
    if (!previous || !state().value) return;
    ThreadInboxState next = *state().value;
    bool moved = false;
    for (auto it = _snapshot->cbegin(); it != _snapshot->cend(); ++it) {
        const auto before = previous->constFind(it.key());
        // A thread the user came to follow by their own hand (a reply, Follow) is listed at
        // once, as the newest: the next page from the service puts it in its place. Activity
        // from others shows as new activity, as before.
        const bool ownHand = it->followSource == sync::ThreadFollowSource::replied ||
                             it->followSource == sync::ThreadFollowSource::manual;
        if (before == previous->constEnd() && ownHand && !next.order.contains(it.key())) {
            next.order.prepend(it.key());
            moved = true;
        }
        // Stands below the prepend, which has to run for each thread even when the mark is already
        // set.
        if (next.hasNewActivity) continue;
        // The user following a thread again is no activity, whatever it holds unread.
        if (before == previous->constEnd() && it->followSource == sync::ThreadFollowSource::manual) continue;
        // A thread not seen before counts from zero. Only a rise is activity: unread going from 2
        // to 3 sets the mark, from 3 to 0 does not.
        const qint64 unread = before == previous->constEnd() ? 0 : before->unread;
        const qint64 mentions = before == previous->constEnd() ? 0 : before->mentions;
        if (it->unread > unread || it->mentions > mentions) {
            next.hasNewActivity = true;
            moved = true;
        }
    }
    if (moved) setState(AsyncValue<ThreadInboxState>::data(next));
}

ThreadInboxItems::ThreadInboxItems(std::shared_ptr<ThreadInboxController> inbox) : _inbox(std::move(inbox)) {
    connect(_inbox.get(), &ControllerBase::changed, this, &ThreadInboxItems::follow);
    follow();
}

void ThreadInboxItems::follow() {
    // Only the order matters; the last order is kept while the inbox reloads or failed.
    const auto &value = _inbox->state().value;
    if (!value) {
        // Before any order is known the rows are an empty list, also while the inbox loads or
        // after it failed.
        if (!_order) setState(AsyncValue<QList<ThreadInboxItem>>::data({}));
        return;
    }
    // The inbox also changes for loadingMore or hasNewActivity; reopening the stream for those
    // would be wasted.
    if (_order && *_order == value->order) return;
    _order = value->order;
    // Cut off first, so a late update of the old stream cannot put back rows of the old order.
    // Until the new stream has a value, the previous rows stay.
    if (_stream) disconnect(_stream.get(), nullptr, this, nullptr);
    _stream = _inbox->repository()->watchInboxItems(*_order);
    InboxItemsStream *stream = _stream.get();
    auto take = [this, stream] {
        // An error wins over a value the stream still holds.
        if (stream->error()) {
            setState(AsyncValue<QList<ThreadInboxItem>>::failure(stream->error()));
        } else if (stream->hasValue()) {
            setState(AsyncValue<QList<ThreadInboxItem>>::data(stream->value()));
        }
    };
    connect(stream, &ThreadStreamBase::updated, this, take);
    if (stream->hasValue()) take();
}

const Provider<std::shared_ptr<ThreadInboxController>> threadInboxProvider(
    QStringLiteral("threadInboxProvider"), [](Ref &ref) {
        // start() cannot move into the constructor: shared_from_this works only once make_shared
        // has returned.
        auto controller = std::make_shared<ThreadInboxController>(ref.watch(threadRepositoryProvider));
        controller->start();
        return controller;
    });

const Provider<std::shared_ptr<ThreadInboxItems>> threadInboxItemsProvider(
    QStringLiteral("threadInboxItemsProvider"),
    [](Ref &ref) { return std::make_shared<ThreadInboxItems>(ref.watch(threadInboxProvider)); });

namespace {

// When valid is false the body was not understood and the other fields keep their defaults.
struct Meeting {
    bool valid = false;
    bool live = false;
    int people = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
};

Meeting parseMeeting(const QString &body) {
    Meeting m;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (!doc.isObject()) return m;
    const QJsonObject o = doc.object();
    // The version must be the number 1; the text "1" or a missing key is refused.
    if (!o.value(QLatin1String("v")).isDouble() || o.value(QLatin1String("v")).toDouble() != 1) return m;
    const QString state = o.value(QLatin1String("state")).toString();
    if (state != QLatin1String("live") && state != QLatin1String("ended")) return m;
    m.valid = true;
    m.live = state == QLatin1String("live");
    int joined = 0;
    for (const QJsonValue &id : o.value(QLatin1String("joined")).toArray()) {
        if (id.isString()) ++joined;
    }
    // Takes the larger number: people 2 with three joined ids gives 3, and a missing people counts
    // as 0.
    m.people = std::max(o.value(QLatin1String("people")).toInt(0), joined);
    auto time = [&o](const char *key) -> std::optional<QDateTime> {
        const QDateTime t = QDateTime::fromString(o.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
        return t.isValid() ? std::optional<QDateTime>(t.toUTC()) : std::nullopt;
    };
    m.startedAt = time("started_at");
    m.endedAt = time("ended_at");
    return m;
}

}  // namespace

// The first match wins: deleted, meeting, text, then the media label, or an empty string without
// one.
QString inboxExcerpt(const AppFormats &formats, const Message &message, const QHash<QString, QString> &memberNames,
                     const std::optional<QString> &mediaLabel) {
    const AppLocalizations &l10n = formats.l10n();
    if (message.deletedAt) return l10n.messagesDeleted();
    if (message.kind == MessageKind::meeting) {
        const Meeting meeting = parseMeeting(message.body);
        const QString name = message.senderId && memberNames.contains(*message.senderId)
                                 ? memberNames.value(*message.senderId)
                                 : l10n.workListUnknownPerson();
        if (meeting.live && message.callSessionId) return l10n.desktopMeetingStartedBody(name);
        const bool ended = meeting.valid && !meeting.live;
        // A live meeting without a call session lands here too, as does an end before its start.
        // Equal times pass and give a duration of zero.
        if (!ended || !meeting.startedAt || !meeting.endedAt || *meeting.endedAt < *meeting.startedAt) {
            return l10n.callsMeetingPillUnnamed();
        }
        // Milliseconds to microseconds: 90,000 becomes 90,000,000.
        const auto micros = std::chrono::microseconds(meeting.startedAt->msecsTo(*meeting.endedAt) * 1000);
        const QString duration = formats.duration(micros);
        return meeting.people > 1 ? l10n.callsMeetingCardEnded(duration, meeting.people)
                                  : l10n.callsMeetingCardEndedAlone(duration);
    }
    const QString text = messagePlainText(message.body).trimmed();
    if (!text.isEmpty()) {
        // Built once and kept. The Unicode option lets it match spaces beyond ASCII, and each run,
        // line breaks included, becomes one space.
        static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        return QString(text).replace(space, QStringLiteral(" "));
    }
    return mediaLabel.value_or(QString());
}

}  // namespace vantery::threads
