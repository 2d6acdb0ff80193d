#include "vantery/core/local_db/lifecycle/database_opener.h"

#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/database_quarantine.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/paths/local_data_paths.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <openssl/rand.h>

namespace vantery::local_db {

namespace {
constexpr int kKeyLength = 32;
}

// ---- LocalDbOpener ----

LocalDbOpener::LocalDbOpener(std::shared_ptr<KeyStore> keys, ResetCallback onReset, RandomBytes random)
    : LocalDbOpener(std::move(keys), std::move(onReset), std::move(random), &openEncryptedExecutor,
                    &openMemoryExecutor) {}

LocalDbOpener::LocalDbOpener(std::shared_ptr<KeyStore> keys, ResetCallback onReset, RandomBytes random,
                             EncryptedFactory encrypted, MemoryFactory memory)
    : _keys(std::move(keys)),
      _onReset(std::move(onReset)),
      _random(std::move(random)),
      _encrypted(std::move(encrypted)),
      _memory(std::move(memory)) {}

QByteArray LocalDbOpener::secureRandomBytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), n) != 1) {
        throw std::runtime_error("no secure random bytes");
    }
    return bytes;
}

void LocalDbOpener::report(LocalDbResetReason reason) const {
    if (_onReset) {
        _onReset(reason);
    }
}

void LocalDbOpener::stopIfClosed() const {
    if (_closed && _closed()) {
        throw LocalDbClosed();
    }
}

// await-safe: the opener and `user` are held by the one caller (openDatabase), which awaits it at once
QCoro::Task<std::shared_ptr<QueryExecutor>> LocalDbOpener::openFile(QueryExecutorUser &user, QString file,
                                                                     QString keyName) {
    stopIfClosed();
    const QString directory = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("could not create the local data directory"));
    }

    // A locked or missing keychain ends the open here, before anything is deleted.
    const ReadKey read = co_await _readKey(keyName);
    stopIfClosed();
    std::optional<QByteArray> key = read.key;
    if (!key) {
        // Files without a key: set aside, not deleted (the key may only be lost for now).
        const bool hadData = co_await databaseHasData(file);
        QString setAside;
        if (hadData) {
            setAside = co_await quarantineDatabaseFiles(file, QString(), QDateTime::currentDateTimeUtc());
        } else {
            co_await deleteDatabaseFiles(file);
        }
        key = co_await _newKey(keyName);
        if (!key) {
            if (!setAside.isEmpty()) {
                co_await restoreQuarantinedFiles(setAside, file);
            }
            co_return co_await _memoryInstead(user);
        }
        if (hadData) {
            report(read.unreadable ? LocalDbResetReason::keyUnreadable : LocalDbResetReason::keyMissing);
        }
    }

    stopIfClosed();
    std::shared_ptr<QueryExecutor> executor = _encrypted(file, *key);
    try {
        co_return co_await _ensureOpen(executor, user);
    } catch (const LocalDbKeyMismatch &) {
        // Recovered below: no co_await is allowed inside a handler.
    }

    // The key does not open the file, or the file's first page is damaged: the two fail
    // alike. Start afresh under a new key, and set the old files aside with their key rather
    // than delete them, since they may hold writes not yet sent. The old key is kept under
    // a name of its own before the new one replaces it.
    // The order keeps every step recoverable: the old key is copied under a name of its own,
    // the files move with a note naming that copy, and only then does the new key replace the
    // item. A crash in between leaves either the old files with their key, or a noted set.
    co_await _closeQuietly(executor);
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString oldKeyName = quarantinedKeyName(keyName, at);
    const QByteArray oldKey = *key;
    bool oldKeyKept = false;
    try {
        auto keeping = _keys->write(oldKeyName, oldKey);
        co_await std::move(keeping);
        oldKeyKept = true;
    } catch (...) {
    }
    const QString keyNote = oldKeyKept ? oldKeyName : QString();
    auto settingAside = quarantineDatabaseFiles(file, keyNote, at);
    const QString setAside = co_await std::move(settingAside);
    const std::optional<QByteArray> newKey = co_await _newKey(keyName);
    if (!newKey) {
        // No key can be kept: the files go back where they were, under their own key.
        if (!setAside.isEmpty()) {
            co_await restoreQuarantinedFiles(setAside, file);
        }
        if (oldKeyKept) {
            auto dropping = _deleteKeyQuietly(oldKeyName);
            co_await std::move(dropping);
        }
        co_return co_await _memoryInstead(user);
    }
    report(LocalDbResetReason::keyMismatch);
    std::shared_ptr<QueryExecutor> fresh = _encrypted(file, *newKey);
    co_return co_await _ensureOpen(fresh, user);
}

// await-safe: the opener is a local of its callers, each of which awaits it at once
QCoro::Task<std::shared_ptr<QueryExecutor>> LocalDbOpener::openMemory(QueryExecutorUser &user) {
    std::shared_ptr<QueryExecutor> executor = co_await _memory();
    co_return co_await _ensureOpen(executor, user);
}

// await-safe: only openFile calls it, awaiting it at once while its own caller holds the opener
QCoro::Task<LocalDbOpener::ReadKey> LocalDbOpener::_readKey(QString name) {
    try {
        const std::optional<QByteArray> key = co_await _keys->read(name);
        if (!key || key->size() == kKeyLength) {
            co_return ReadKey{key, false};
        }
    } catch (const LocalDbKeyUnreadable &) {
    }
    // An unusable item: drop it; the caller makes a new key.
    co_await _deleteKeyQuietly(name);
    co_return ReadKey{std::nullopt, true};
}

QCoro::Task<void> LocalDbOpener::_deleteKeyQuietly(QString name) {
    try {
        co_await _keys->deleteKey(name);
    } catch (...) {
    }
}

QCoro::Task<std::optional<QByteArray>> LocalDbOpener::_newKey(QString name) {
    const QByteArray bytes = _random(kKeyLength);
    bool stored = false;
    try {
        co_await _keys->write(name, bytes);
        stored = true;
    } catch (...) {
    }
    if (!stored) {
        co_return std::nullopt;
    }
    co_return bytes;
}

QCoro::Task<std::shared_ptr<QueryExecutor>> LocalDbOpener::_memoryInstead(QueryExecutorUser &user) {
    report(LocalDbResetReason::keyStoreUnavailable);
    co_return co_await openMemory(user);
}

// await-safe: a static function; it names no member, only the static _closeQuietly
QCoro::Task<std::shared_ptr<QueryExecutor>> LocalDbOpener::_ensureOpen(std::shared_ptr<QueryExecutor> executor,
                                                                       QueryExecutorUser &user) {
    std::exception_ptr error;
    try {
        co_await executor->ensureOpen(user);
        co_return executor;
    } catch (...) {
        error = std::current_exception();
    }
    co_await _closeQuietly(executor);
    std::rethrow_exception(error);
}

QCoro::Task<void> LocalDbOpener::_closeQuietly(std::shared_ptr<QueryExecutor> executor) {
    try {
        auto closing = executor->close();
        co_await std::move(closing);
    } catch (...) {
    }
}

// ---- DeferredExecutor ----

struct DeferredExecutor::State {
    OpenFn open;
    std::shared_ptr<QueryExecutor> delegate;
    SharedTask<std::shared_ptr<QueryExecutor>> pendingOpen;
    SharedTask<bool> pendingClose;
    bool closed = false;
    OneShotEvent closedEvent;
    TableUpdateListener listener;
    // Transactions handed out and not yet committed, rolled back or dropped; set once the
    // count is 0 after the close began.
    int openTransactions = 0;
    OneShotEvent transactionsEnded;

    void transactionEnded() {
        if (--openTransactions == 0 && closed) {
            transactionsEnded.set();
        }
    }
};

// A transaction as the deferred executor hands it out: counted from its start to its commit,
// rollback or drop, so a close can wait for it. Savepoints inside it end with it.
class DeferredExecutor::TrackedTransaction final : public TransactionExecutor {
public:
    TrackedTransaction(std::shared_ptr<TransactionExecutor> inner, std::shared_ptr<State> state)
        : _inner(std::move(inner)), _state(std::move(state)) {
        ++_state->openTransactions;
    }
    ~TrackedTransaction() override {
        // The inner transaction undoes itself as it goes; only then is it over.
        _inner.reset();
        end(*_state, *_ended);
    }

    QCoro::Task<bool> ensureOpen(QueryExecutorUser &user) override { return _inner->ensureOpen(user); }
    QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) override {
        return _inner->runSelect(sql, args);
    }
    QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) override {
        return _inner->runInsert(sql, args);
    }
    QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) override {
        return _inner->runUpdate(sql, args);
    }
    QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) override {
        return _inner->runDelete(sql, args);
    }
    QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) override {
        return _inner->runCustom(sql, args);
    }
    QCoro::Task<void> runBatched(const BatchedStatements &batch) override { return _inner->runBatched(batch); }
    QCoro::Task<void> runBatchedShared(std::shared_ptr<const BatchedStatements> batch) override {
        return _inner->runBatchedShared(std::move(batch));
    }
    std::shared_ptr<TransactionExecutor> beginTransaction() override { return _inner->beginTransaction(); }
    std::shared_ptr<TransactionExecutor> beginExclusive() override { return _inner->beginExclusive(); }
    QCoro::Task<void> close() override { return rollback(); }
    void setTableUpdateListener(TableUpdateListener listener) override {
        _inner->setTableUpdateListener(std::move(listener));
    }
    QCoro::Task<void> send() override {
        auto sending = _inner->send();
        return endAfter(std::move(sending), _state, _ended);
    }
    QCoro::Task<void> rollback() override {
        auto undoing = _inner->rollback();
        return endAfter(std::move(undoing), _state, _ended);
    }

private:
    // Either way the transaction is over once its commit or rollback has run.
    static QCoro::Task<void> endAfter(QCoro::Task<void> ending, std::shared_ptr<State> state,
                                      std::shared_ptr<bool> ended) {
        std::exception_ptr failure;
        try {
            co_await std::move(ending);
        } catch (...) {
            failure = std::current_exception();
        }
        end(*state, *ended);
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    static void end(State &state, bool &ended) {
        if (!ended) {
            ended = true;
            state.transactionEnded();
        }
    }

    std::shared_ptr<TransactionExecutor> _inner;
    std::shared_ptr<State> _state;
    std::shared_ptr<bool> _ended = std::make_shared<bool>(false);
};

DeferredExecutor::DeferredExecutor(OpenFn open) : _state(std::make_shared<State>()) { _state->open = std::move(open); }

DeferredExecutor::~DeferredExecutor() = default;

bool DeferredExecutor::isClosed() const { return _state->closed; }
bool DeferredExecutor::isOpen() const { return bool(_state->delegate); }
OneShotEvent::Awaiter DeferredExecutor::whenClosed() const { return _state->closedEvent.wait(); }

// await-safe: on each path `user` is used before this frame's first wait (the open it starts holds the database)
QCoro::Task<bool> DeferredExecutor::ensureOpen(QueryExecutorUser &user) {
    const std::shared_ptr<State> state = _state;
    if (state->delegate) {
        std::shared_ptr<QueryExecutor> delegate = state->delegate;
        co_return co_await delegate->ensureOpen(user);
    }
    if (state->closed) {
        throw LocalDbClosed();
    }
    if (!state->pendingOpen) {
        const std::weak_ptr<State> weak = state;
        std::function<bool()> isClosed = [weak] {
            const auto s = weak.lock();
            return !s || s->closed;
        };
        auto opening = state->open(user, std::move(isClosed));
        state->pendingOpen = SharedTask<std::shared_ptr<QueryExecutor>>::start(std::move(opening));
    }
    const auto pending = state->pendingOpen;
    std::shared_ptr<QueryExecutor> opened;
    try {
        opened = co_await pending.wait();
    } catch (...) {
        // Forget the failure so the next call opens again; pass the same error on.
        if (state->pendingOpen == pending) {
            state->pendingOpen = {};
        }
        throw;
    }
    if (state->closed) {
        // close() waits for this open and closes what it produced.
        throw LocalDbClosed();
    }
    if (!state->delegate) {
        state->delegate = opened;
        if (state->listener) {
            opened->setTableUpdateListener(state->listener);
        }
    }
    co_return true;
}

std::shared_ptr<QueryExecutor> DeferredExecutor::delegateOrThrow() const {
    if (_state->delegate) {
        return _state->delegate;
    }
    if (_state->closed) {
        throw LocalDbClosed();
    }
    throw LocalDbStateError(QStringLiteral("The local database is not open."));
}

QCoro::Task<SqlResultSet> DeferredExecutor::runSelect(const QString &sql, const SqlArgs &args) {
    const auto delegate = delegateOrThrow();
    co_return co_await delegate->runSelect(sql, args);
}

QCoro::Task<void> DeferredExecutor::runSelectInto(const QString &sql, const SqlArgs &args,
                                                 std::shared_ptr<SqlRowReader> reader) {
    const auto delegate = delegateOrThrow();
    auto selecting = delegate->runSelectInto(sql, args, std::move(reader));
    co_await std::move(selecting);
}

QCoro::Task<qint64> DeferredExecutor::runInsert(const QString &sql, const SqlArgs &args) {
    const auto delegate = delegateOrThrow();
    co_return co_await delegate->runInsert(sql, args);
}

QCoro::Task<int> DeferredExecutor::runUpdate(const QString &sql, const SqlArgs &args) {
    const auto delegate = delegateOrThrow();
    co_return co_await delegate->runUpdate(sql, args);
}

QCoro::Task<int> DeferredExecutor::runDelete(const QString &sql, const SqlArgs &args) {
    const auto delegate = delegateOrThrow();
    co_return co_await delegate->runDelete(sql, args);
}

QCoro::Task<void> DeferredExecutor::runCustom(const QString &sql, const SqlArgs &args) {
    const auto delegate = delegateOrThrow();
    co_await delegate->runCustom(sql, args);
}

QCoro::Task<void> DeferredExecutor::runBatched(const BatchedStatements &batch) {
    const auto delegate = delegateOrThrow();
    co_await delegate->runBatched(batch);
}

std::shared_ptr<TransactionExecutor> DeferredExecutor::tracked(std::shared_ptr<TransactionExecutor> transaction) {
    if (!transaction) {
        return transaction;
    }
    return std::make_shared<TrackedTransaction>(std::move(transaction), _state);
}

std::shared_ptr<TransactionExecutor> DeferredExecutor::beginTransaction() {
    return tracked(delegateOrThrow()->beginTransaction());
}

std::shared_ptr<TransactionExecutor> DeferredExecutor::beginExclusive() {
    return tracked(delegateOrThrow()->beginExclusive());
}

void DeferredExecutor::setTableUpdateListener(TableUpdateListener listener) {
    _state->listener = listener;
    if (_state->delegate) {
        _state->delegate->setTableUpdateListener(std::move(listener));
    }
}

// The connection (open, or made by the pending open) gets its last look once every
// transaction handed out has ended, then closes.
QCoro::Task<bool> DeferredExecutor::closeExecutors(std::shared_ptr<State> state, std::shared_ptr<QueryExecutor> former,
                                                   SharedTask<std::shared_ptr<QueryExecutor>> pendingOpen,
                                                   LastLook lastLook) {
    std::shared_ptr<QueryExecutor> open = former;
    if (!open && pendingOpen) {
        try {
            open = co_await pendingOpen.wait();
        } catch (...) {
        }
    }
    if (!open) {
        co_return true;
    }
    if (state->openTransactions > 0) {
        co_await state->transactionsEnded.wait();
    }
    if (lastLook) {
        try {
            auto looking = lastLook(*open);
            co_await std::move(looking);
        } catch (...) {
        }
    }
    co_await open->close();
    co_return true;
}

QCoro::Task<void> DeferredExecutor::close() { return close(LastLook()); }

QCoro::Task<void> DeferredExecutor::close(LastLook lastLook) {
    const std::shared_ptr<State> state = _state;
    if (!state->pendingClose) {
        state->closed = true;
        std::shared_ptr<QueryExecutor> former = std::exchange(state->delegate, nullptr);
        auto closing = closeExecutors(state, std::move(former), state->pendingOpen, std::move(lastLook));
        state->pendingClose = SharedTask<bool>::start(std::move(closing));
        // Waiters on whenClosed run only after the close is in place, so a close() they
        // call answers this same close.
        state->closedEvent.set();
    }
    const auto pending = state->pendingClose;
    co_await pending.wait();
}

}  // namespace vantery::local_db
