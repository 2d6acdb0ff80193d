#pragma once

#include "vantery/core/local_db/lifecycle/local_db_reset_reason.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/open/local_db_state_error.h"
#include "vantery/core/local_db/query_executor.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantery::local_db {

class KeyStore;

// A query reached a database that was closed or removed; it will not open through this
// executor again.
class LocalDbClosed : public LocalDbStateError {
public:
    explicit LocalDbClosed(QString message_ = QStringLiteral("The local database was closed."))
        : LocalDbStateError(std::move(message_)) {}
};

// Opens one local database: finds or makes its key, starts the database afresh when the
// key is missing, unusable or does not open the file, and falls back to an in-memory
// database when no key can be kept. A keychain that cannot be read (locked, no keyring)
// fails the open and deletes nothing. Files the key does not open are set aside in the
// quarantine beside them (database_quarantine.h), not deleted.
class LocalDbOpener {
public:
    using ResetCallback = std::function<void(LocalDbResetReason)>;
    // Fills n bytes from a cryptographically secure source.
    using RandomBytes = std::function<QByteArray(int n)>;
    using EncryptedFactory = std::function<std::shared_ptr<QueryExecutor>(const QString &file, const QByteArray &key)>;
    using MemoryFactory = std::function<QCoro::Task<std::shared_ptr<QueryExecutor>>()>;

    LocalDbOpener(std::shared_ptr<KeyStore> keys, ResetCallback onReset, RandomBytes random = secureRandomBytes);
    // Tests swap the executors (e.g. to count opens).
    LocalDbOpener(std::shared_ptr<KeyStore> keys, ResetCallback onReset, RandomBytes random,
                  EncryptedFactory encrypted, MemoryFactory memory);

    // An open executor for the encrypted database `file` keyed by the item `keyName`;
    // `user`'s migration has run. `user` must outlive the call.
    QCoro::Task<std::shared_ptr<QueryExecutor>> openFile(QueryExecutorUser &user, QString file, QString keyName);
    // An open executor on a fresh in-memory database.
    QCoro::Task<std::shared_ptr<QueryExecutor>> openMemory(QueryExecutorUser &user);
    // Whether the owner of the database let it go while the open waited (on the keychain): the
    // open then ends with LocalDbClosed before it makes a folder or a file, since its owner may
    // have removed them already.
    void setClosedCheck(std::function<bool()> closed) { _closed = std::move(closed); }

    static QByteArray secureRandomBytes(int n);

private:
    struct ReadKey {
        std::optional<QByteArray> key;
        bool unreadable = false;
    };
    QCoro::Task<ReadKey> _readKey(QString name);
    QCoro::Task<std::optional<QByteArray>> _newKey(QString name);
    QCoro::Task<void> _deleteKeyQuietly(QString name);
    QCoro::Task<std::shared_ptr<QueryExecutor>> _memoryInstead(QueryExecutorUser &user);
    static QCoro::Task<std::shared_ptr<QueryExecutor>> _ensureOpen(std::shared_ptr<QueryExecutor> executor,
                                                                   QueryExecutorUser &user);
    static QCoro::Task<void> _closeQuietly(std::shared_ptr<QueryExecutor> executor);
    void report(LocalDbResetReason reason) const;
    void stopIfClosed() const;

    std::shared_ptr<KeyStore> _keys;
    ResetCallback _onReset;
    RandomBytes _random;
    EncryptedFactory _encrypted;
    MemoryFactory _memory;
    std::function<bool()> _closed;
};

// The executor of every database object: opens the real executor at first use, shares one
// pending open among all callers, forgets a failed open so the next call tries again, and
// refuses work with LocalDbClosed once closed. A close waits for the transactions already
// begun to end, so no write reaches the connection after its last look or its close.
class DeferredExecutor final : public QueryExecutor {
public:
    // Gives the real executor for `user`; `isClosed` tells whether this executor was
    // closed meanwhile.
    using OpenFn = std::function<QCoro::Task<std::shared_ptr<QueryExecutor>>(QueryExecutorUser &user,
                                                                             std::function<bool()> isClosed)>;
    // Reads the connection once nothing else can reach it any more, just before it closes.
    using LastLook = std::function<QCoro::Task<void>(QueryExecutor &open)>;

    explicit DeferredExecutor(OpenFn open);
    ~DeferredExecutor() override;

    QCoro::Task<bool> ensureOpen(QueryExecutorUser &user) override;
    QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) override;
    QCoro::Task<void> runSelectInto(const QString &sql, const SqlArgs &args,
                                    std::shared_ptr<SqlRowReader> reader) override;
    QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) override;
    QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) override;
    QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) override;
    QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) override;
    QCoro::Task<void> runBatched(const BatchedStatements &batch) override;
    std::shared_ptr<TransactionExecutor> beginTransaction() override;
    std::shared_ptr<TransactionExecutor> beginExclusive() override;
    // The first call closes; every call answers that same close.
    QCoro::Task<void> close() override;
    // A close that first runs `lastLook` on the connection (the one open, or the one a pending
    // open produces), after the transactions begun before the close have ended. Its failure is
    // the look's own business: the close goes on.
    QCoro::Task<void> close(LastLook lastLook);
    void setTableUpdateListener(TableUpdateListener listener) override;

    bool isClosed() const;
    bool isOpen() const;
    // Completes when close() is called.
    OneShotEvent::Awaiter whenClosed() const;

private:
    struct State;
    class TrackedTransaction;
    std::shared_ptr<QueryExecutor> delegateOrThrow() const;
    std::shared_ptr<TransactionExecutor> tracked(std::shared_ptr<TransactionExecutor> transaction);
    static QCoro::Task<bool> closeExecutors(std::shared_ptr<State> state, std::shared_ptr<QueryExecutor> former,
                                            SharedTask<std::shared_ptr<QueryExecutor>> pendingOpen,
                                            LastLook lastLook);
    std::shared_ptr<State> _state;
};

}  // namespace vantery::local_db
