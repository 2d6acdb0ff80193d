/*
 * Checks the paths, the remembered root and the early id checks against a fake resolver that
 * counts its calls and can fail a set number of times. The resolver answers only after a turn of
 * the event loop, which leaves time for a second caller to join a pending lookup. The call count
 * is the main evidence: 1 for a shared or remembered root, 2 after a failure and 0 when an id is
 * refused.
 */
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_reset_reason.h"
#include "vantery/core/local_db/paths/local_data_errors.h"

#include "tests/support/task_helpers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QCoroTimer>

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString B = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

struct Resolver {
    int calls = 0;
    int failuresLeft = 0;
    QString root;
};

QCoro::Task<QString> resolveLater(std::shared_ptr<Resolver> r) {
    ++r->calls;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer).waitForTimeout();
    // Decided after the wait, so the failure reaches callers that are already sharing this
    // attempt.
    if (r->failuresLeft > 0) {
        --r->failuresLeft;
        throw FileSystemError(QStringLiteral("no directory"));
    }
    QString root = r->root;  // g++ 12 moves from an lvalue named in co_return
    co_return root;
}

// Each call makes a separate memory around the resolver. The lambda is not a coroutine itself; it
// passes the shared pointer by value into the frame of resolveLater.
LocalDbLocation::RootFn rootOf(const std::shared_ptr<Resolver> &r) {
    return LocalDbLocation::remembered([r] { return resolveLater(r); });
}

TEST(LocalDbLocationTest, OrgIdsNeedTheOrganisationDatabaseFile) {
    QTemporaryDir tmp;
    auto r = std::make_shared<Resolver>();
    r->root = tmp.filePath(QStringLiteral("localdata"));
    LocalDbLocation location(rootOf(r));
    const QString dir = r->root + "/" + U;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Only A.db makes an organisation: the -wal file is no database of its own, B has just a file
    // cache, and neither "user" nor "W" is an organisation id. Empty files are enough, since only
    // their existence is checked.
    for (const QString &name : {QStringLiteral("user.db"), A + ".db", A + ".db-wal", B + ".files.db", QStringLiteral("W.db")}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(test::await(location.orgIds(U)), QStringList{A});
    EXPECT_EQ(test::await(location.userIds()), QStringList{U});
    EXPECT_EQ(test::await(location.filesDb(U, B)), dir + "/" + B + ".files.db");
    EXPECT_EQ(r->calls, 1);  // resolved once, remembered
}

TEST(LocalDbLocationTest, SharesThePendingRootAndForgetsFailures) {
    auto r = std::make_shared<Resolver>();
    r->root = QStringLiteral("/r");
    r->failuresLeft = 1;
    LocalDbLocation location(rootOf(r));

    // Two first callers share the one failing resolution.
    int failed = 0;
    // The coroutine reaches failed and location through this lambda's captures, so the lambda must
    // live until both tasks have ended; the wait for failed == 2 sees to that.
    auto first = [&]() -> QCoro::Task<void> {
        try {
            auto pending = location.userDb(U);
            co_await std::move(pending);
        } catch (const FileSystemError &) {
            ++failed;
        }
    };
    auto t1 = first();
    // The first task is suspended in the resolver's timer by now, so this one finds the pending
    // attempt and joins it.
    auto t2 = first();
    ASSERT_TRUE(test::processUntil([&] { return failed == 2; }));
    EXPECT_EQ(r->calls, 1);

    // The next call resolves again.
    EXPECT_EQ(test::await(location.userDb(U)), "/r/" + U + "/user.db");
    // The one planned failure is used up, so the second attempt succeeds.
    EXPECT_EQ(r->calls, 2);
}

TEST(LocalDbLocationTest, BadIdsFailBeforeTheRootIsResolved) {
    auto r = std::make_shared<Resolver>();
    LocalDbLocation location(rootOf(r));
    EXPECT_THROW(test::await(location.userDb(QStringLiteral("x"))), LocalDbArgumentError);
    try {
        // The user id is valid, so the check gets as far as the organisation id, and the error has
        // to name that argument.
        test::await(location.orgDb(U, QStringLiteral("../x")));
        ADD_FAILURE();
    } catch (const LocalDbArgumentError &e) {
        EXPECT_EQ(e.name, QStringLiteral("orgId"));
    }
    EXPECT_THROW(test::await(location.outboxFilesDir(QStringLiteral("x"), A)), LocalDbArgumentError);
    EXPECT_THROW(test::await(location.orgIds(QStringLiteral("x"))), LocalDbArgumentError);
    EXPECT_EQ(r->calls, 0);
}

// On its own a reason is written with its type name in front, unlike the short form inside the
// text of a LocalDbReset.
TEST(LocalDbResetReasonTest, TextForm) {
    EXPECT_EQ(toString(LocalDbResetReason::keyMissing), QStringLiteral("LocalDbResetReason.keyMissing"));
    EXPECT_EQ(toString(LocalDbResetReason::keyStoreUnavailable), QStringLiteral("LocalDbResetReason.keyStoreUnavailable"));
    EXPECT_EQ(toString(LocalDbResetReason::downgrade), QStringLiteral("LocalDbResetReason.downgrade"));
}

}  // namespace
}  // namespace vantery::local_db
