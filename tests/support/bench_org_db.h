#pragma once

// What the store benchmarks share: the seeded organisation database (org_db_fixture.h), the
// usual seed of messages, and the median and 99th percentile as counters. Benchmark code only.
#include <benchmark/benchmark.h>

#include "tests/support/bench_percentiles.h"

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/org_db_fixture.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"

namespace vantery::test {

// Microseconds since the Unix epoch of the first seeded message.
constexpr qint64 kBenchBase = 1700000000000000;

// `count` messages one millisecond apart from kBenchBase, "m-00000000" onwards, round-robin over
// 40 conversations "conv-00".."conv-39", with a reaction on every fifth (every other one the
// user "me"'s).
// await-safe: every seed runs to its end (test::await) while its caller's database lives
inline QCoro::Task<void> seedBenchMessages(local_db::OrgDatabase &db, int count) {
    auto messages = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state, "
                       "fetched_at) SELECT printf('m-%08d', i), printf('conv-%02d', i % 40), 'other', "
                       "printf('word%d alpha%d beta%d gamma delta', i % 977, i % 131, i % 53), ? + i * 1000, "
                       "'synced', 1 FROM n"),
        {qint64(count - 1), kBenchBase});
    co_await std::move(messages);
    auto reactions = db.customStatement(
        QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id, created_at) "
                       "SELECT 'r-' || id, id, CASE WHEN rowid % 2 = 0 THEN 'me' ELSE 'other' END, '👍', "
                       "conversation_id, created_at + 1 FROM messages WHERE rowid % 5 = 0"));
    co_await std::move(reactions);
}

}  // namespace vantery::test
