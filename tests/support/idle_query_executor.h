/*
 * Implements the query executor interface with fixed answers and keeps no state, so calls may come
 * in any order, even after close(), and their arguments are ignored.
 */
#pragma once

// An executor with no database behind it: every statement answers at once with nothing. Tests
// override what they watch.

#include "vantery/core/local_db/query_executor.h"

namespace vantery::test {

class IdleQueryExecutor : public local_db::QueryExecutor {
public:
    // Reports success without calling the user it is given, so nothing that user would do on
    // opening runs.
    QCoro::Task<bool> ensureOpen(local_db::QueryExecutorUser &) override { co_return true; }
    QCoro::Task<local_db::SqlResultSet> runSelect(const QString &, const local_db::SqlArgs &) override {
        co_return local_db::SqlResultSet{};
    }
    // Two inserts both give 0; a test that needs distinct results overrides this.
    QCoro::Task<qint64> runInsert(const QString &, const local_db::SqlArgs &) override { co_return 0; }
    QCoro::Task<int> runUpdate(const QString &, const local_db::SqlArgs &) override { co_return 0; }
    QCoro::Task<int> runDelete(const QString &, const local_db::SqlArgs &) override { co_return 0; }
    QCoro::Task<void> runCustom(const QString &, const local_db::SqlArgs &) override { co_return; }
    QCoro::Task<void> runBatched(const local_db::BatchedStatements &) override { co_return; }
    // Null, not an empty transaction: a test whose code uses the result must override this.
    std::shared_ptr<local_db::TransactionExecutor> beginTransaction() override { return nullptr; }
    std::shared_ptr<local_db::TransactionExecutor> beginExclusive() override { return nullptr; }
    QCoro::Task<void> close() override { co_return; }
};

}  // namespace vantery::test
