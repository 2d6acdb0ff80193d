/*
 * Keeps track of which local databases are open, closes those of organisations not on screen after
 * a delay, and holds back openings while something else needs the files. Uses are counted per key:
 * the organisation id, or an empty string for the user's database. The registry closes nothing
 * itself: it calls the invalidation callbacks, and the closes come back through closing(), where
 * later openings and wipes wait for them. openable() waits for these closes and for suspensions;
 * closedWhile() adds a suspension, closes, runs its action and releases.
 */
#include "vantery/core/local_db/lifecycle/local_databases.h"

#include <QtCore/QTimer>
#include <algorithm>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery::local_db {

QString toString(LocalDbKind kind) {
    const char *name = "user";
    switch (kind) {
        case LocalDbKind::user:
            name = "user";
            break;
        case LocalDbKind::org:
            name = "org";
            break;
        case LocalDbKind::files:
            name = "files";
            break;
    }
    return QStringLiteral("LocalDbKind.") + QLatin1String(name);
}

QString toString(const LocalDbReset &reset) {
    // Drops the type name in front of the dot: "LocalDbKind.org" becomes "org", so the text reads
    // LocalDbReset(org, ...).
    const QString kind = toString(reset.kind).section(QLatin1Char('.'), 1);
    const QString reason = toString(reset.reason).section(QLatin1Char('.'), 1);
    return QStringLiteral("LocalDbReset(") + kind + QStringLiteral(", ") + reason + QLatin1Char(')');
}

namespace {
// Used for the removed marks and for the carried rows. The slash lets all entries of one user be
// found by prefix without "u1" also matching "u10".
QString removedKey(const QString &userId, const QString &orgId) { return userId + QLatin1Char('/') + orgId; }
}  // namespace

LocalDatabases::LocalDatabases(Invalidation invalidation, std::shared_ptr<TimerFactory> timers,
                               std::chrono::milliseconds closeDelay)
    : _invalidation(std::move(invalidation)), _timers(std::move(timers)), _closeDelay(closeDelay) {}

LocalDatabases::~LocalDatabases() { dispose(); }

// ---- use counts and close timers ----

void LocalDatabases::built(const QString &key) {
    _useCounts[key] += 1;
    if (key.isEmpty() || key == _currentOrg) {
        return;
    }
    // A timer already running is left as it is, so further uses do not push the close back.
    if (!_closeTimers.contains(key)) {
        scheduleClose(key);
    }
}

void LocalDatabases::closing(const QString &key, QCoro::Task<void> close) {
    // A key that was never counted is taken as 1, so the count ends at 0 and not below. The count
    // drops before the close has finished; until then the database is found only among the pending
    // closes.
    const int count = _useCounts.value(key, 1) - 1;
    if (count <= 0) {
        _useCounts.remove(key);
    } else {
        _useCounts[key] = count;
    }
    // The id lets forgetWhenDone() remove this very close when several are pending for one key.
    PendingClose pending{_nextCloseId++, SharedTask<bool>::start(closeQuietly(std::move(close)))};
    _pendingCloses[key].push_back(pending);
    forgetWhenDone(weak_from_this(), key, pending);
}

QCoro::Task<bool> LocalDatabases::closeQuietly(QCoro::Task<void> close) {
    try {
        co_await std::move(close);
    } catch (...) {
        // A close that fails still ends; the next open starts from a new connection.
    }
    // Says only that the close has ended, not that it worked, so whoever waits for it gets no
    // exception.
    co_return true;
}

QCoro::Task<void> LocalDatabases::forgetWhenDone(std::weak_ptr<LocalDatabases> weak, QString key,
                                                 PendingClose pending) {
    co_await pending.task.wait();
    // Only a weak pointer is held during the wait, so a slow close does not keep the registry
    // alive.
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const auto it = self->_pendingCloses.find(key);
    if (it == self->_pendingCloses.end()) {
        co_return;
    }
    std::erase_if(it->second, [&pending](const PendingClose &p) { return p.id == pending.id; });
    if (it->second.empty()) {
        self->_pendingCloses.erase(it);
    }
}

void LocalDatabases::scheduleClose(const QString &orgId) {
    // Any earlier timer goes first: calling this again starts the full delay anew.
    cancelTimer(orgId);
    _closeTimers[orgId] = _timers->oneShot(_closeDelay, [this, orgId] {
        // Forgotten now, destroyed only after this callback has returned: the invalidation
        // below may start a new timer for the same organisation.
        const auto it = _closeTimers.find(orgId);
        if (it != _closeTimers.end()) {
            std::shared_ptr<Timer> fired = std::move(it->second);
            _closeTimers.erase(it);
            // The empty lambda only holds the last reference to the timer until the event loop
            // runs it.
            QTimer::singleShot(0, this, [fired] {});
        }
        closeTimerFired(orgId);
    });
}

void LocalDatabases::closeTimerFired(const QString &orgId) {
    // Checked when the timer fires, because the organisation may have come on screen or been kept
    // open since. No new timer is needed here: currentOrgChanged() and releaseKeepOpen() start one
    // when that ends.
    if (orgId == _currentOrg || !alive() || _keptOpen.value(orgId) > 0) {
        return;
    }
    if (_inMemory.contains(orgId) && _invalidation.holdsDeviceOnlyRows) {
        closeUnlessDeviceOnly(weak_from_this(), orgId);
        return;
    }
    invalidateOrg(orgId);
}

// An in-memory database is all there is of its queued writes and drafts: while it holds any,
// it stays open and is asked again a close delay later.
QCoro::Task<void> LocalDatabases::closeUnlessDeviceOnly(std::weak_ptr<LocalDatabases> weak, QString orgId) {
    std::function<QCoro::Task<bool>(QString)> asking;
    if (const auto self = weak.lock()) {
        // The callback is copied out so that no strong reference to the registry is held while it
        // is asked.
        asking = self->_invalidation.holdsDeviceOnlyRows;
    }
    if (!asking) {
        co_return;
    }
    bool holds = true;
    try {
        holds = co_await asking(orgId);
    } catch (...) {
        // Unknown counts as holding: the next timer asks again.
    }
    const auto self = weak.lock();
    // Everything is checked again, since the organisation may have been shown, kept open or closed
    // while the question was pending.
    if (!self || !self->alive() || orgId == self->_currentOrg || self->_keptOpen.value(orgId) > 0 ||
        !self->openOrgIds().contains(orgId)) {
        co_return;
    }
    if (holds) {
        self->scheduleClose(orgId);
    } else {
        self->invalidateOrg(orgId);
    }
}

std::shared_ptr<void> LocalDatabases::keepOpen(const QString &orgId) {
    _keptOpen[orgId] += 1;
    const std::weak_ptr<LocalDatabases> weak = weak_from_this();
    // The pointer itself is null, but its deleter still runs when the last copy is dropped, and
    // that ends the hold. The caller has to store the result: a discarded one ends the hold at
    // once, and testing it as a bool gives false.
    return std::shared_ptr<void>(nullptr, [weak, orgId](void *) {
        if (const auto self = weak.lock()) {
            self->releaseKeepOpen(orgId);
        }
    });
}

void LocalDatabases::releaseKeepOpen(const QString &orgId) {
    // With two holds, the first release leaves 1 and changes nothing; the second removes the entry
    // and gives the organisation a full close delay, unless a timer is already running.
    const int left = _keptOpen.value(orgId) - 1;
    if (left > 0) {
        _keptOpen[orgId] = left;
        return;
    }
    _keptOpen.remove(orgId);
    if (alive() && orgId != _currentOrg && openOrgIds().contains(orgId) && !_closeTimers.contains(orgId)) {
        scheduleClose(orgId);
    }
}

void LocalDatabases::carryOver(const QString &userId, const QString &orgId, std::shared_ptr<const CarriedRows> rows) {
    // Replaces rows carried earlier for the same user and organisation.
    _carried.insert(removedKey(userId, orgId), std::move(rows));
}

std::shared_ptr<const CarriedRows> LocalDatabases::takeCarried(const QString &userId, const QString &orgId) {
    // Hands the rows out once: they leave the map, and a second call gets null.
    return _carried.take(removedKey(userId, orgId));
}

void LocalDatabases::dropCarried(const QString &userId) {
    const QString prefix = userId + QLatin1Char('/');
    for (auto it = _carried.begin(); it != _carried.end();) {
        it = it.key().startsWith(prefix) ? _carried.erase(it) : std::next(it);
    }
}

void LocalDatabases::cancelTimer(const QString &orgId) {
    const auto it = _closeTimers.find(orgId);
    if (it != _closeTimers.end()) {
        it->second->cancel();
        _closeTimers.erase(it);
    }
}

void LocalDatabases::invalidateOrg(const QString &orgId) {
    if (alive() && _invalidation.org) {
        _invalidation.org(orgId);
    }
}

QSet<QString> LocalDatabases::openOrgIds() const {
    // A set of its own, so callers can invalidate while going through it although closing()
    // changes the counts meanwhile.
    QSet<QString> out;
    for (auto it = _useCounts.constBegin(); it != _useCounts.constEnd(); ++it) {
        if (!it.key().isEmpty() && it.value() > 0) {
            out.insert(it.key());
        }
    }
    return out;
}

// Wider than openOrgIds(): it adds organisations whose close has not finished and those with rows
// waiting to be taken over. Only the carried rows are filtered by user, as the other keys name no
// user.
QSet<QString> LocalDatabases::heldOrgIds(const QString &userId) const {
    QSet<QString> out = openOrgIds();
    for (const auto &[key, closes] : _pendingCloses) {
        if (!key.isEmpty() && !closes.empty()) out.insert(key);
    }
    const QString prefix = userId + QLatin1Char('/');
    for (auto it = _carried.constBegin(); it != _carried.constEnd(); ++it) {
        // The part after the prefix is the organisation: "u/a" with the prefix "u/" gives "a".
        if (it.key().startsWith(prefix)) out.insert(it.key().mid(prefix.size()));
    }
    return out;
}

void LocalDatabases::currentOrgChanged(std::optional<QString> orgId) {
    if (orgId == _currentOrg) {
        return;
    }
    const std::optional<QString> previous = std::exchange(_currentOrg, std::move(orgId));
    if (_currentOrg) {
        // An organisation coming on screen loses its close timer, or it would be asked to close
        // later for nothing; the one that leaves gets a full delay if it is still open.
        cancelTimer(*_currentOrg);
    }
    if (previous && openOrgIds().contains(*previous)) {
        scheduleClose(*previous);
    }
}

// ---- opening, closing and suspensions ----

QCoro::Task<void> LocalDatabases::waitForCloses(QString key) {
    const auto it = _pendingCloses.find(key);
    if (it == _pendingCloses.end()) {
        co_return;
    }
    // Copied, because forgetWhenDone() changes the list while this waits. Closes that are added
    // later are not waited for here.
    const std::vector<PendingClose> pending = it->second;
    for (const PendingClose &p : pending) {
        co_await p.task.wait();
    }
}

QCoro::Task<void> LocalDatabases::openable(QString userId, std::optional<QString> orgId) {
    const auto self = shared_from_this();
    const QString key = orgId.value_or(QString());
    co_await waitForCloses(key);
    // Checked again after each wait, since a new suspension or close may have begun in the
    // meantime. It returns only when a pass finds no suspension that matches.
    for (;;) {
        std::vector<std::shared_ptr<Suspension>> matching;
        for (const auto &s : _suspensions) {
            // A suspension without an organisation blocks everything of its user. One for
            // organisation "a" blocks only "a", not "b" and not the user's own database, whose
            // orgId is empty.
            if (!s->released.isSet() && s->userId == userId && (!s->orgId || s->orgId == orgId)) {
                matching.push_back(s);
            }
        }
        if (matching.empty()) {
            co_return;
        }
        for (const auto &s : matching) {
            co_await s->released.wait();
        }
        co_await waitForCloses(key);
    }
}

std::shared_ptr<LocalDatabases::Suspension> LocalDatabases::addSuspension(const QString &userId,
                                                                          std::optional<QString> orgId) {
    auto s = std::make_shared<Suspension>();
    s->userId = userId;
    s->orgId = std::move(orgId);
    _suspensions.push_back(s);
    return s;
}

void LocalDatabases::release(const std::shared_ptr<Suspension> &suspension) {
    // Taken off the list before the signal, so an opening that wakes up no longer finds it.
    std::erase(_suspensions, suspension);
    suspension->released.set();
}

QCoro::Task<void> LocalDatabases::closedWhile(QString userId, std::optional<QString> orgId,
                                              std::function<QCoro::Task<void>()> action) {
    const auto self = shared_from_this();
    // Added before the closing starts, or a database could be opened again between the close and
    // the action. The action must not wait for openable() on what is suspended here: the release
    // comes only after it ends, so both would wait for ever.
    const auto suspension = addSuspension(userId, orgId);
    std::exception_ptr error;
    try {
        if (orgId) {
            co_await closeOrg(*orgId);
        } else {
            co_await closeAll();
        }
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        // Kept until the suspension is released, so a failing action does not leave the databases
        // blocked; the caller still gets the error.
        error = std::current_exception();
    }
    release(suspension);
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> LocalDatabases::closeOrg(QString orgId) {
    const auto self = shared_from_this();
    cancelTimer(orgId);
    // The callback has to reach closing() before it returns. The wait below sees only closes
    // already registered and ends at once if there are none.
    invalidateOrg(orgId);
    co_await waitForCloses(orgId);
}

QCoro::Task<void> LocalDatabases::closeAll() {
    const auto self = shared_from_this();
    _closeTimers.clear();
    if (alive()) {
        for (const QString &orgId : openOrgIds()) {
            invalidateOrg(orgId);
        }
        if (_invalidation.user) {
            _invalidation.user();
        }
    }
    // The keys are copied first because finished closes erase their entries from the map during
    // the waits. They include closes that began before this call.
    QStringList keys;
    for (const auto &[key, pending] : _pendingCloses) {
        keys << key;
    }
    for (const QString &key : keys) {
        co_await waitForCloses(key);
    }
}

void LocalDatabases::holdClosed(const QString &userId, QCoro::Task<void> until) {
    // Closes nothing by itself: it only holds back new openings of this user until the task ends.
    releaseWhenDone(weak_from_this(), addSuspension(userId, std::nullopt), std::move(until));
}

bool LocalDatabases::isUserSuspended(const QString &userId) const {
    return std::any_of(_suspensions.begin(), _suspensions.end(), [&userId](const std::shared_ptr<Suspension> &s) {
        // A suspension for a single organisation does not count.
        return s->userId == userId && !s->orgId;
    });
}

QCoro::Task<void> LocalDatabases::releaseWhenDone(std::weak_ptr<LocalDatabases> weak,
                                                  std::shared_ptr<Suspension> suspension, QCoro::Task<void> until) {
    try {
        co_await std::move(until);
    } catch (...) {
        // Ends the hold just as a completion does.
    }
    if (const auto self = weak.lock()) {
        self->release(suspension);
    } else {
        // The registry is gone, but an opening may still wait on this suspension and has to be let
        // go.
        suspension->released.set();
    }
}

// ---- removed organisations and memory mode ----

void LocalDatabases::orgRemoved(const QString &userId, const QString &orgId) {
    _removed.insert(removedKey(userId, orgId));
    // Rows waiting for a reopening go with the organisation. rejoined() clears only the mark and
    // does not bring them back.
    _carried.remove(removedKey(userId, orgId));
}

void LocalDatabases::rejoined(const QString &userId, const QString &orgId) {
    _removed.remove(removedKey(userId, orgId));
}

bool LocalDatabases::isRemoved(const QString &userId, const QString &orgId) const {
    return _removed.contains(removedKey(userId, orgId));
}

void LocalDatabases::setInMemory(const QString &orgId, bool inMemory, std::optional<QString> userId) {
    const bool had = _inMemory.contains(orgId);
    if (had == inMemory) {
        return;
    }
    if (inMemory) {
        _inMemory.insert(orgId);
    } else {
        _inMemory.remove(orgId);
    }
    // Leaving memory, or entering it without a user, only needs the open database to be reopened.
    // Entering it with a user leads to the deletion of the files further down instead.
    if (!inMemory || !userId) {
        if (openOrgIds().contains(orgId)) {
            // After the current task: the databases reopen in the new mode.
            QTimer::singleShot(0, this, [this, orgId] { invalidateOrg(orgId); });
        }
        return;
    }
    const std::weak_ptr<LocalDatabases> weak = weak_from_this();
    const QString user = *userId;
    QTimer::singleShot(0, this, [weak, user, orgId] { deleteFilesQuietly(weak, user, orgId); });
}

QCoro::Task<void> LocalDatabases::deleteFilesQuietly(std::weak_ptr<LocalDatabases> weak, QString userId,
                                                     QString orgId) {
    const auto self = weak.lock();
    if (!self || !self->alive() || !self->_deleteOrgFiles) {
        co_return;
    }
    // The organisation may have been taken back out of memory since this was scheduled: then
    // its files are what it lives on.
    if (!self->_inMemory.contains(orgId)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto deleting = self->_deleteOrgFiles(userId, orgId);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is only logged: the organisation stays marked as in memory and the deletion is not
    // tried again from here.
    if (failure) {
        logSafe(QStringLiteral("local data: the files of ") + orgId + QStringLiteral(" were not deleted"), failure);
    }
}

// ---- resets and disposal ----

void LocalDatabases::reportReset(const LocalDbReset &reset) {
    if (!_disposed) {
        Q_EMIT resets(reset);
    }
}

void LocalDatabases::dispose() {
    if (_disposed) {
        return;
    }
    // Set before anything is released, so that a second call, such as the one from the destructor,
    // returns at once and no reset is reported any more.
    _disposed = true;
    _closeTimers.clear();
    // The list is emptied before the signals, so an opening that wakes up finds no suspension left
    // and goes on instead of waiting for ever.
    const auto suspensions = std::exchange(_suspensions, {});
    for (const auto &s : suspensions) {
        s->released.set();
    }
}

}  // namespace vantery::local_db
