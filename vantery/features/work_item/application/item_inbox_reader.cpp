/*
 * Streams a user's work_inbox rows as lists of entries and sends read marks to the backend before
 * writing them to the local table. Data runs in a circle: a table change reruns a query,
 * InboxEntryReader builds the list from new rows and reused ones, ItemInboxReader picks the
 * entries that are due, and the local update after markRead triggers the next read. Markings can
 * outlive the objects that began them, so they carry copies of the dependencies and a shared
 * disposed flag. ItemInboxReader marks nothing until both the item is present and a first list has
 * arrived; start() connects it to the repository's lists.
 */
#include "vantery/features/work_item/application/item_inbox_reader.h"

#include <QtCore/QHash>
#include <algorithm>
#include <utility>
#include <QtCore/QPointer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

namespace {
// Looks the engine up at call time. Without one it finishes normally, so the caller cannot tell
// that nothing was pulled.
QCoro::Task<void> pullInbox(ProviderContainer *container) {
    if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
        auto pulling = engine->pullNow(QStringLiteral("work_inbox"));
        co_await std::move(pulling);
    }
}
}  // namespace

// Lower-cases the id because it is compared with ids from other sources: "AB1" in the detail
// becomes "ab1", so the ids in ItemThreadShown must be lower-case too. A detail that is no object,
// or a missing, non-text or empty id, gives none.
std::optional<QString> inboxEntryMessageId(const InboxEntry &entry) {
    if (!entry.detail.is_object()) return std::nullopt;
    const auto it = entry.detail.find("message_id");
    if (it == entry.detail.end() || !it->is_string()) return std::nullopt;
    const QString id = QString::fromStdString(it->get<std::string>());
    if (id.isEmpty()) return std::nullopt;
    return id.toLower();
}

ItemInboxReadRule itemInboxReadRule(const InboxEntry &entry) {
    switch (entry.event) {
    case InboxEvent::agentWaiting: return ItemInboxReadRule::untilAnswered;
    // A mention without a message id has no comment to wait for, so seeing the item is enough.
    case InboxEvent::mentioned: return inboxEntryMessageId(entry) ? ItemInboxReadRule::thread : ItemInboxReadRule::item;
    // Stays a thread entry even without a message id; ItemThreadShown::shows can still match it by
    // time.
    case InboxEvent::threadReply: return ItemInboxReadRule::thread;
    case InboxEvent::assigned:
    case InboxEvent::statusChanged:
    case InboxEvent::assigneeChanged:
    case InboxEvent::dueChanged:
    case InboxEvent::dueSoon:
    case InboxEvent::overdue:
    case InboxEvent::feedbackNew:
    case InboxEvent::agentNeedsWaiting:
    case InboxEvent::agentHandoff:
    case InboxEvent::unknown: return ItemInboxReadRule::item;
    // An event not listed above stays unread here, including one added to the enum later, until a
    // case is written for it.
    default: return ItemInboxReadRule::never;
    }
}

// Either test is enough. With newest = 500, an entry created at 480 counts as shown whatever its
// id, while one created at 510 needs its message id among `ids`.
bool ItemThreadShown::shows(const InboxEntry &entry) const {
    if (const std::optional<QString> id = inboxEntryMessageId(entry); id && ids.contains(*id)) return true;
    return entry.createdAt <= newest;
}

// ---- the device's inbox ----

namespace {

// The user's rows of an organisation, or of none.
const QString kMine = QStringLiteral("user_id = ? AND (org_id = ? OR org_id IS NULL)");
// Ends in a space so that callers can append their WHERE directly.
const QString kColumns = QStringLiteral(
    "SELECT id, org_id, user_id, project_id, work_item_id, event, actor_id, detail, created_at, read_at, via_agent "
    "FROM work_inbox ");

class CountWatch final : public QObject {
public:
    std::unique_ptr<WorkQueryWatch> query;
    // Empty until the first result, so a first count of 0 is still reported.
    std::optional<int> last;
};

// Rows become entries on the database thread: a list of thousands read again after each read
// mark would otherwise be mapped on the UI thread. A row that cannot become an entry fails the
// whole list instead of vanishing. A row whose stored bytes equal those of a row of the read
// before takes that entry as it was: a read mark changes one row of thousands.
class InboxEntryReader final : public local_db::SqlRowReader {
public:
    // With `newestFirst` the rows come newest first by the index alone, and rows of one instant
    // are put in descending id order here: asking the statement for that tie-break sorts every
    // row through a temporary tree.
    explicit InboxEntryReader(bool newestFirst = false, std::shared_ptr<const InboxEntryReader> previous = nullptr)
        : newestFirst_(newestFirst), previous_(std::move(previous)) {
        // A failed read holds only the rows before the bad one, so nothing is reused from it.
        if (previous_ && previous_->failed_) previous_.reset();
    }
    void finish() override {
        if (failed_) return;
        // row() cannot notice rows missing at the end: after [A, B, C], a read of [A, B] matches
        // at both places and only the sizes differ.
        if (previous_ && entries_.size() != previous_->entries_.size()) same_ = false;
        if (!newestFirst_) return;
        qsizetype from = 0;
        const qsizetype n = entries_.size();
        // Walks the runs of equal createdAt. For times 9, 7, 7, 3 only the run from 1 up to 3
        // (exclusive) is sorted.
        while (from < n) {
            qsizetype to = from + 1;
            while (to < n && entries_[to].createdAt == entries_[from].createdAt) ++to;
            if (to - from > 1) sortTies(from, to);
            from = to;
        }
    }
    // Has to come before the rows: row() drops what arrives while the column names are unknown.
    void columns(const QStringList &names) override { columns_.emplace(names); }
    void row(const local_db::SqlCursorRow &row) override {
        if (failed_ || !columns_) return;
        key_.truncate(0);  // keeps its buffer
        // The bytes of all cells form one key, so a single comparison tells whether anything in
        // the row changed.
        for (int i = 0; i < row.size(); ++i) row.appendKey(i, key_);
        if (const qsizetype at = earlier(); at >= 0) {
            // The entry can be reused, but at another index the list as a whole has changed.
            if (at != entries_.size()) same_ = false;
            entries_.push_back(previous_->entries_[at]);
            keys_.push_back(previous_->keys_[size_t(at)]);
            return;
        }
        same_ = false;
        cells_.clear();
        for (int i = 0; i < row.size(); ++i) cells_.push_back(row.value(i));
        try {
            // May throw on a row that cannot be mapped; the catch then makes the whole read fail
            // and later rows are skipped.
            entries_.push_back(InboxEntry::fromRow(WorkRowRef(*columns_, cells_)));
        } catch (...) {
            failed_ = true;
            return;
        }
        // Makes a deep copy. Storing key_ itself would share its buffer, and the next row would
        // have to allocate a new one.
        keys_.push_back(QByteArray(key_.constData(), key_.size()));
        // Must follow the push, since it looks for the new entry's id in the read before.
        resync(entries_.back().id);
    }
    bool failed() const { return failed_; }
    // Every row as the read before gave it, in the same places: the list did not change.
    bool sameAsPrevious() const { return previous_ && same_ && !failed_; }
    const QList<InboxEntry> &entries() const { return entries_; }

private:
    // The place of this row in the read before when its bytes are the same there, else -1.
    qsizetype earlier() {
        // Compares only with the one expected row, which keeps the pass linear. With [A, B] before
        // and [X, A, B] now, X fails against A and leaves next_ at 0, so A and B are still reused.
        if (!previous_ || next_ >= previous_->entries_.size()) return -1;
        if (previous_->keys_[size_t(next_)] != key_) return -1;
        return next_++;
    }
    // A row read anew: the next one of the read before is the one after it there.
    void resync(const QString &id) {
        if (!previous_ || next_ >= previous_->entries_.size()) return;
        // The usual case after a read mark: same id in the same place with other bytes, so both
        // lists step on together.
        if (previous_->entries_[next_].id == id) {
            ++next_;
            return;
        }
        // Built at most once per read, and only when a row is not where it was expected.
        if (placeOfId_.isEmpty()) {
            for (qsizetype i = 0; i < previous_->entries_.size(); ++i) placeOfId_.insert(previous_->entries_[i].id, i);
        }
        // Moves forward only, so no earlier row is taken twice. With [A, B, C, D] before and B
        // gone, C is read anew, next_ goes from 1 to 3, and D is reused again.
        if (const auto it = placeOfId_.constFind(id); it != placeOfId_.cend() && *it >= next_) next_ = *it + 1;
    }
    // Sorts indexes, then moves entries and keys alike, because the next read relies on both
    // having the same order. Ids a, c, b at 4 to 6 give the order 5, 6, 4.
    void sortTies(qsizetype from, qsizetype to) {
        // Ids are ASCII, so their UTF-16 order is the database's byte order.
        std::vector<qsizetype> order;
        for (qsizetype i = from; i < to; ++i) order.push_back(i);
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return entries_[a].id > entries_[b].id; });
        // Copies are taken first, as writing back in place would overwrite rows that are still to
        // be moved.
        QList<InboxEntry> entries;
        std::vector<QByteArray> keys;
        for (qsizetype i : order) {
            entries.push_back(entries_[i]);
            keys.push_back(keys_[size_t(i)]);
        }
        for (qsizetype i = from; i < to; ++i) {
            // row() compared places before this move, so its finding no longer holds for a row
            // that changes place.
            if (order[size_t(i - from)] != i) same_ = false;
            entries_[i] = entries[i - from];
            keys_[size_t(i)] = keys[size_t(i - from)];
        }
    }

    std::optional<WorkColumns> columns_;
    std::vector<WorkCell> cells_;
    QByteArray key_;
    QList<InboxEntry> entries_;
    // Parallel to entries_: keys_[i] holds the bytes that entries_[i] was made from.
    std::vector<QByteArray> keys_;
    bool failed_ = false;
    bool newestFirst_ = false;
    std::shared_ptr<const InboxEntryReader> previous_;
    // The place in the read before that the next row is expected to match.
    qsizetype next_ = 0;
    QHash<QString, qsizetype> placeOfId_;
    // Starts true and is only ever cleared, by the first difference found.
    bool same_ = true;
};

// The returned object owns the query, and the connections use it as their context, so destroying
// it ends the callbacks. Errors are logged even when no onError is given.
std::unique_ptr<QObject> entriesWatch(local_db::OrgDatabase &db, QString sql, local_db::SqlArgs args,
                                      WorkInboxRepository::ListSink onList, std::function<void()> onError,
                                      bool newestFirst = false) {
    // The last list read, for the next read to take its unchanged rows from.
    auto latest = std::make_shared<std::shared_ptr<const InboxEntryReader>>();
    auto watch = std::make_unique<local_db::QueryWatch>(
        db, std::move(sql), std::move(args), QSet<QString>{QStringLiteral("work_inbox")},
        [newestFirst, latest] { return std::make_shared<InboxEntryReader>(newestFirst, *latest); });
    local_db::QueryWatch *w = watch.get();
    QObject::connect(w, &local_db::QueryWatch::resultChanged, w, [w, onList, onError, latest] {
        const std::shared_ptr<const InboxEntryReader> reader = w->readerAs<InboxEntryReader>();
        if (!reader || reader->failed()) {
            logSafe(QStringLiteral("work inbox: an entry not readable"));
            if (onError) onError();
            return;
        }
        const std::shared_ptr<const InboxEntryReader> previous = std::exchange(*latest, reader);
        // The flag is the cheap test. It can be false for an equal list, for example when tied
        // rows arrive in another order than the sorted one kept from before, so the entries are
        // then compared too. The first read has no predecessor and is delivered even when empty.
        if (previous && (reader->sameAsPrevious() || previous->entries() == reader->entries())) return;
        onList(reader->entries());
    });
    QObject::connect(w, &local_db::QueryWatch::failed, w, [w, onError] {
        logSafe(QStringLiteral("work inbox: entries not read"), w->lastError());
        if (onError) onError();
    });
    return watch;
}

}  // namespace

// Calls the sink before returning, so callers must be ready for a list before they hold the watch.
// The object returned only stands in for a watch.
std::unique_ptr<QObject> WorkInboxRepository::watchRecentInbox(WorkTime, ListSink onList, std::function<void()>) {
    onList({});
    return std::make_unique<QObject>();
}

std::unique_ptr<QObject> WorkInboxRepository::watchInbox(const QString &, bool, ListSink onList, std::function<void()>) {
    onList({});
    return std::make_unique<QObject>();
}

std::unique_ptr<QObject> WorkInboxRepository::watchEntry(const QString &,
                                                         std::function<void(const std::optional<InboxEntry> &)> onEntry) {
    onEntry(std::nullopt);
    return std::make_unique<QObject>();
}

std::unique_ptr<QObject> WorkInboxRepository::watchUnreadCount(const QString &, std::function<void(int)> onCount) {
    onCount(0);
    return std::make_unique<QObject>();
}

QCoro::Task<void> WorkInboxRepository::markAllRead(QString) {
    throw WorkNeedsConnection();
    // Never reached, but it makes the function a coroutine, so the exception reaches whoever
    // awaits the task instead of being thrown by the call itself.
    co_return;
}

LocalWorkInboxRepository::LocalWorkInboxRepository(Deps deps) : _deps(std::move(deps)) {}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchItemUnread(const QString &itemId, ListSink onList) {
    if (!_deps.db) {
        onList({});
        return std::make_unique<QObject>();
    }
    // No onError is passed: a failed read is logged and the receiver keeps its last list.
    return entriesWatch(*_deps.db,
                        kColumns + QStringLiteral("WHERE work_item_id = ? AND user_id = ? AND read_at IS NULL "
                                                  "ORDER BY created_at, id"),
                        local_db::SqlArgs{itemId, _deps.userId}, std::move(onList), nullptr);
}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchInbox(const QString &orgId, bool unreadOnly, ListSink onList,
                                                              std::function<void()> onError) {
    if (!_deps.db) return WorkInboxRepository::watchInbox(orgId, unreadOnly, std::move(onList), std::move(onError));
    // kMine takes the user id first and the organisation id second, and the arguments below follow
    // that order.
    const QString sql = kColumns + QStringLiteral("WHERE ") + kMine +
                        (unreadOnly ? QStringLiteral(" AND read_at IS NULL") : QString()) +
                        QStringLiteral(" ORDER BY created_at DESC");
    // The final `true` has the reader order ties by id, which the statement leaves open.
    return entriesWatch(*_deps.db, sql, local_db::SqlArgs{_deps.userId, orgId}, std::move(onList), std::move(onError),
                        true);
}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchRecentInbox(WorkTime since, ListSink onList,
                                                                    std::function<void()> onError) {
    if (!_deps.db) return WorkInboxRepository::watchRecentInbox(since, std::move(onList), std::move(onError));
    return entriesWatch(*_deps.db, kColumns + QStringLiteral("WHERE user_id = ? AND created_at >= ? ORDER BY created_at"),
                        local_db::SqlArgs{_deps.userId, since}, std::move(onList), std::move(onError));
}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchEntry(
    const QString &id, std::function<void(const std::optional<InboxEntry> &)> onEntry) {
    if (!_deps.db) return WorkInboxRepository::watchEntry(id, std::move(onEntry));
    auto sink = [onEntry](const QList<InboxEntry> &list) {
        // An empty list means that the row is gone or belongs to another user; both are reported
        // as no entry.
        onEntry(list.isEmpty() ? std::nullopt : std::optional<InboxEntry>(list.front()));
    };
    return entriesWatch(*_deps.db, kColumns + QStringLiteral("WHERE id = ? AND user_id = ?"),
                        local_db::SqlArgs{id, _deps.userId}, sink, nullptr);
}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchUnreadCount(const QString &orgId,
                                                                    std::function<void(int)> onCount) {
    if (!_deps.db) return WorkInboxRepository::watchUnreadCount(orgId, std::move(onCount));
    auto holder = std::make_unique<CountWatch>();
    holder->query = std::make_unique<WorkQueryWatch>(
        *_deps.db, QStringLiteral("SELECT COUNT(id) AS n FROM work_inbox WHERE ") + kMine + QStringLiteral(" AND read_at IS NULL"),
        local_db::SqlArgs{_deps.userId, orgId}, QSet<QString>{QStringLiteral("work_inbox")});
    CountWatch *h = holder.get();
    // The holder is the context object, so the callback cannot run after the holder is destroyed.
    QObject::connect(h->query.get(), &WorkWatchBase::changed, h, [h, onCount] {
        const QList<WorkRow> &rows = h->query->rows();
        int n = 0;
        if (!rows.isEmpty() && rows.front().contains("n") && rows.front()["n"].is_number())
            n = rows.front()["n"].get<int>();
        // The rows can change while the count does not: one entry read and another arriving leaves
        // 3 at 3, and onCount stays silent.
        if (h->last == n) return;
        h->last = n;
        onCount(n);
    });
    return holder;
}

QCoro::Task<QStringList> LocalWorkInboxRepository::unread(QString condition, local_db::SqlArgs args) {
    QStringList ids;
    if (!_deps.db) co_return ids;
    // The condition becomes part of the statement, so values belong in `args` behind placeholders.
    // An OR in it needs its own parentheses, as in kMine, or the added AND would bind to the last
    // branch only.
    const QString sql = QStringLiteral("SELECT id FROM work_inbox WHERE ") + condition + QStringLiteral(" AND read_at IS NULL");
    auto selecting = _deps.db->customSelect(sql, std::move(args));
    const local_db::SqlResultSet set = co_await std::move(selecting);
    for (const auto &row : set.rows) {
        if (!row.empty()) {
            if (const auto *t = std::get_if<QString>(&row.front())) ids.push_back(*t);
        }
    }
    co_return ids;
}

// Called once the backend has accepted the marking; an empty list neither writes nor pulls.
QCoro::Task<void> LocalWorkInboxRepository::stored(Deps deps, QStringList ids) {
    if (ids.isEmpty() || !deps.db) co_return;
    // Read times are in microseconds, so the millisecond clock is multiplied by 1000.
    const WorkTime now = deps.now ? deps.now() : QDateTime::currentMSecsSinceEpoch() * 1000;
    QStringList marks;
    // The time comes first because SET precedes the id list: two ids give IN (?,?) with the
    // arguments now, id1, id2. Rows that already have a read time keep it.
    local_db::SqlArgs args{now};
    for (const QString &id : ids) {
        marks.push_back(QStringLiteral("?"));
        args.push_back(id);
    }
    // Only the read mark: the row's local state and fetch times stay as they were.
    const QString sql = QStringLiteral("UPDATE work_inbox SET read_at = ? WHERE id IN (") + marks.join(QLatin1Char(',')) +
                        QStringLiteral(") AND read_at IS NULL");
    // Names the changed table, so that the watches on work_inbox read again.
    const local_db::TableUpdateSet updates{local_db::TableUpdate{QStringLiteral("work_inbox"), local_db::TableUpdateKind::update}};
    auto updating = deps.db->customUpdate(sql, std::move(args), updates);
    co_await std::move(updating);
    if (!deps.pull) co_return;
    // By now the backend and the local rows are both marked, so a failed pull is only logged.
    // Letting it through would make callers treat a finished marking as failed.
    try {
        auto pulling = deps.pull();
        co_await std::move(pulling);
    } catch (...) {
        logSafe(QStringLiteral("work inbox: pull after marking read failed"), std::current_exception());
    }
}

QCoro::Task<void> LocalWorkInboxRepository::markRead(QStringList ids) {
    // The repository may go while the marking waits (an organisation switch): after a wait only
    // this copy of what it was made with is read.
    const Deps deps = _deps;
    ids.removeDuplicates();
    if (ids.isEmpty()) co_return;
    QStringList marks;
    local_db::SqlArgs args;
    for (const QString &id : ids) {
        marks.push_back(QStringLiteral("?"));
        args.push_back(id);
    }
    // Pushed last to match the final placeholder of the condition below.
    args.push_back(deps.userId);
    const QString condition = QStringLiteral("id IN (") + marks.join(QLatin1Char(',')) + QStringLiteral(") AND user_id = ?");
    // unread() uses the member _deps only before its own wait, which keeps to the rule above.
    auto reading = unread(condition, std::move(args));
    const QStringList pending = co_await std::move(reading);
    // Comes before the offline check, so a call with nothing left to mark succeeds without a
    // connection.
    if (pending.isEmpty()) co_return;
    if (deps.offline && deps.offline()) throw WorkNeedsConnection();
    const std::shared_ptr<WorkRemote> remote = deps.remote ? deps.remote() : nullptr;
    if (!remote) throw WorkNeedsConnection();
    // If this throws, the local rows stay unread and the same ids can be sent again.
    auto marking = remote->markInboxRead(pending);
    co_await std::move(marking);
    auto storing = stored(deps, pending);
    co_await std::move(storing);
}

QCoro::Task<void> LocalWorkInboxRepository::markAllRead(QString orgId) {
    const Deps deps = _deps;
    const std::shared_ptr<WorkRemote> remote = deps.remote ? deps.remote() : nullptr;
    // Unlike markRead, refuses before looking at the rows, so being offline throws even when
    // nothing is unread.
    if ((deps.offline && deps.offline()) || !remote) throw WorkNeedsConnection();
    auto reading = unread(kMine, local_db::SqlArgs{deps.userId, orgId});
    // Collected before the backend call: a row that arrives during the wait is not stamped by
    // stored().
    const QStringList pending = co_await std::move(reading);
    // Sent even when no local row is unread; stored() then returns at once and no pull follows.
    auto marking = remote->markAllInboxRead(orgId);
    co_await std::move(marking);
    auto storing = stored(deps, pending);
    co_await std::move(storing);
}

// A change of organisation, user or database builds a new repository. The remote, connectivity and
// clock are read at each call instead, so their changes take effect without a rebuild.
const Provider<std::shared_ptr<WorkInboxRepository>> workInboxRepositoryProvider(
    QStringLiteral("workInboxRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<WorkInboxRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) return nullptr;
        ProviderContainer *container = &ref.container();
        LocalWorkInboxRepository::Deps deps;
        deps.db = ref.watch(local_db::orgDbProvider(*orgId));
        deps.remote = [container] { return container->read(workRemoteProvider); };
        deps.userId = *userId;
        deps.offline = [container] { return container->read(connectivityProvider) == ConnectivityState::offline; };
        deps.now = [container] { return container->read(clockProvider)().toMSecsSinceEpoch() * 1000; };
        deps.pull = [container]() -> QCoro::Task<void> { return pullInbox(container); };
        return std::make_shared<LocalWorkInboxRepository>(std::move(deps));
    });

// ---- the reader ----

ItemInboxReader::ItemInboxReader(QString itemId, Deps deps, QObject *parent)
    : QObject(parent), _itemId(std::move(itemId)), _deps(std::move(deps)) {}

ItemInboxReader::~ItemInboxReader() { dispose(); }

void ItemInboxReader::start() {
    // A second start() while a watch exists does nothing, and neither does one after dispose().
    if (*_disposed || _watch || !_deps.repository) return;
    QPointer<ItemInboxReader> self(this);
    // Without a database the callback runs inside this call, before _watch is set.
    _watch = _deps.repository->watchItemUnread(_itemId, [self](const QList<InboxEntry> &list) {
        if (self) self->setEntries(list);
    });
}

// Sets the flag that a running mark() shares. That marking still completes, but it no longer calls
// cleanUp or schedules a check.
void ItemInboxReader::dispose() {
    if (*_disposed) return;
    *_disposed = true;
    _timer.reset();
    _watch.reset();
}

void ItemInboxReader::setItemPresent(bool present) {
    if (present == _present) return;
    _present = present;
    // Leaving needs no check: due() returns nothing while the item is not present, even if a timer
    // still fires.
    if (present) scheduleCheck(true);
}

void ItemInboxReader::threadShowing(const ItemThreadShown &shown) {
    if (_shown == shown) return;
    const bool first = !_shown.has_value();
    _shown = shown;
    // The first showing is checked at once, later changes within a second. threadAway() makes the
    // next showing a first one again.
    scheduleCheck(first);
}

void ItemInboxReader::threadAway() { _shown.reset(); }

void ItemInboxReader::setEntries(const QList<InboxEntry> &entries) {
    const bool first = !_entries.has_value();
    QSet<QString> listed;
    for (const InboxEntry &e : entries) listed.insert(e.id);
    // Forgets ids that have left the unread list: {a, b} with a list of b and c leaves {b}. An
    // entry that becomes unread again can then be marked again.
    _marked.intersect(listed);
    _entries = entries;
    scheduleCheck(first);
}

void ItemInboxReader::scheduleCheck(bool now) {
    if (*_disposed) return;
    if (now) {
        // Drops a waiting timer, whose check this one replaces.
        _timer.reset();
        check();
        return;
    }
    // A running timer is not restarted, so steady triggers cannot keep putting the check off.
    if (_timer && _timer->isActive()) return;
    std::shared_ptr<TimerFactory> timers = _deps.timers ? _deps.timers : systemTimerFactory();
    QPointer<ItemInboxReader> self(this);
    _timer = timers->oneShot(std::chrono::seconds(1), [self] {
        if (self) self->check();
    });
}

QStringList ItemInboxReader::due() const {
    QStringList out;
    if (!_entries || !_present) return out;
    QSet<QString> waiting;
    bool waitingRead = false;
    for (const InboxEntry &e : *_entries) {
        // Already sent, but the list has not caught up with the read mark yet.
        if (_marked.contains(e.id)) continue;
        switch (itemInboxReadRule(e)) {
        case ItemInboxReadRule::item: out << e.id; break;
        case ItemInboxReadRule::thread:
            if (_shown && _shown->shows(e)) out << e.id;
            break;
        case ItemInboxReadRule::untilAnswered: {
            const std::optional<QString> id = inboxEntryMessageId(e);
            // Being older than the newest comment is not enough for a waiting card; its own
            // message has to be among the shown ids.
            if (!_shown || !id || !_shown->ids.contains(*id)) break;
            // The waiting cards are fetched at most once per call, and only when a shown card
            // needs them.
            if (!waitingRead) {
                for (const QString &w : _deps.waitingCards ? _deps.waitingCards() : QSet<QString>{}) waiting.insert(w.toLower());
                waitingRead = true;
            }
            if (!waiting.contains(*id)) out << e.id;
            break;
        }
        case ItemInboxReadRule::never: break;
        }
    }
    return out;
}

// Counts each call on a live reader, including those that end early. Offline nothing is queued, so
// a later trigger has to start a new check.
void ItemInboxReader::check() {
    if (*_disposed) return;
    ++_checks;
    if (_inFlight) {
        _askedDuringMarking = true;
        return;
    }
    if (_deps.offline && _deps.offline()) return;
    const QStringList ids = due();
    if (ids.isEmpty()) return;
    _inFlight = true;
    // Noted before the call, so that a check running before the list updates does not send the
    // same ids again.
    for (const QString &id : ids) _marked.insert(id);
    // Dropping the task does not stop the coroutine, which works on its own copies and reaches the
    // reader only through the QPointer.
    auto marking = mark(QPointer<ItemInboxReader>(this), _deps.repository, ids, _disposed, _deps.cleanUp);
    Q_UNUSED(marking);
}

QCoro::Task<void> ItemInboxReader::mark(QPointer<ItemInboxReader> self, std::shared_ptr<WorkInboxRepository> repository,
                                        QStringList ids, std::shared_ptr<bool> disposed, std::function<void()> cleanUp) {
    bool ok = false;
    try {
        auto marking = repository->markRead(ids);
        co_await std::move(marking);
        ok = true;
    } catch (...) {
        logSafe(QStringLiteral("work: an open item's inbox entries not marked read"));
    }
    // Comes before the test of `self`, so the reader may already be gone by the time that test is
    // made.
    if (ok && !*disposed && cleanUp) cleanUp();
    if (!self) co_return;
    // The ids become due again at the next check; a failure alone does not schedule one.
    if (!ok)
        for (const QString &id : ids) self->_marked.remove(id);
    self->_inFlight = false;
    // Makes up for a check that was turned away during the marking, with the usual delay of up to
    // a second.
    if (self->_askedDuringMarking && !*disposed) {
        self->_askedDuringMarking = false;
        self->scheduleCheck(false);
    }
}

}  // namespace vantery::work
