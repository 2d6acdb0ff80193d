#pragma once

// An encrypted organisation database in a temporary folder, opened and seeded, with an outbox
// queue without handlers: for benchmarks and for tests that need the device's real store.

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"

namespace vantery::test {

// The organisation database of the user "me", seeded by `seed`, and its queue. Members of a
// benchmark declared after it go first, so they may use the queue to the end.
struct BenchOrgDb {
    using Seed = std::function<QCoro::Task<void>(local_db::OrgDatabase &)>;

    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<outbox::OutboxQueue> queue;

    explicit BenchOrgDb(const Seed &seed) {
        db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x3c')),
            QStringLiteral("me"));
        test::await(db->ensureOpen());
        test::await(seed(*db));
        queue = std::make_shared<outbox::OutboxQueue>(db, outbox::OutboxHandlerList{}, QStringLiteral("bench"));
    }
    ~BenchOrgDb() { test::await(queue->dispose()); }
    BenchOrgDb(const BenchOrgDb &) = delete;
    BenchOrgDb &operator=(const BenchOrgDb &) = delete;
};

}  // namespace vantery::test
