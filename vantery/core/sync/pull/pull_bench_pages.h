#pragma once

// What the sync page benchmarks write: bodies from a word to a few paragraphs, pages of 500
// message upserts with one reaction each, and the ids of either kind (growing in order, or
// random v4 ids as real messages have). Benchmark code only.

#include <QtCore/QJsonArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <random>

#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/pull/pull_round.h"
#include "tests/support/task_helpers.h"

namespace vantery::sync::bench {

constexpr int kStored = 100000;
constexpr int kPage = 500;
inline const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

// Ids of message or reaction `i`: in order ("m-0000-4000-8000-000000000042"), or random v4 ids
// drawn from a fixed seed, so every run and every store gets the same ones.
class Ids {
public:
    explicit Ids(bool random) : _random(random) {}
    QString message(int i) const { return of("m", 1, i); }
    QString reaction(int i) const { return of("r", 2, i); }

private:
    QString of(const char *prefix, std::uint64_t stream, int i) const {
        if (!_random) {
            return QStringLiteral("%1-0000-4000-8000-%2").arg(QLatin1String(prefix)).arg(i, 12, 10, QLatin1Char('0'));
        }
        std::mt19937_64 g((stream << 40) ^ std::uint64_t(i) * 0x9E3779B97F4A7C15ull);
        const std::uint64_t hi = (g() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
        const std::uint64_t lo = (g() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
        const QString h = QStringLiteral("%1").arg(hi, 16, 16, QLatin1Char('0'));
        const QString l = QStringLiteral("%1").arg(lo, 16, 16, QLatin1Char('0'));
        return h.left(8) + QLatin1Char('-') + h.mid(8, 4) + QLatin1Char('-') + h.mid(12, 4) + QLatin1Char('-') +
               l.left(4) + QLatin1Char('-') + l.mid(4);
    }
    bool _random;
};

// Bodies of varied lengths, from a word to a few paragraphs, as a channel's messages are.
inline QString body(int i) {
    static const char *const kWords[] = {"harbour", "schedule", "release", "board", "review", "deploy",
                                         "customer", "invoice", "sprint", "meeting", "draft", "budget"};
    const unsigned mixed = unsigned(i) * 2654435761u;
    const int words = (mixed >> 8) % 10 == 0 ? 60 + int((mixed >> 12) % 120) : 1 + int((mixed >> 12) % 24);
    QString text = QStringLiteral("message %1").arg(i);
    for (int w = 0; w < words; ++w) {
        text += QLatin1Char(' ');
        text += QLatin1String(kWords[(mixed >> (w % 20)) % 12]);
    }
    return text;
}

// The encrypted store's settings without its key or its file layer.
inline void plainSetup(sqlite3 *db) {
    for (const char *pragma :
         {"PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
          "PRAGMA wal_autocheckpoint = 4000", "PRAGMA journal_size_limit = 67108864", "PRAGMA temp_store = MEMORY",
          "PRAGMA foreign_keys = ON"}) {
        local_db::execStep(db, pragma);
    }
    local_db::configureConnection(db);
}

// The first kStored messages, written 500 to a batch; `afterBatch` runs after each.
template <typename AfterBatch>
void fill(local_db::OrgDatabase &db, const Ids &ids, AfterBatch afterBatch) {
    for (int start = 0; start < kStored; start += kPage) {
        local_db::Batch batch;
        for (int i = start; i < start + kPage; ++i) {
            local_db::MessagesCompanion c;
            c.id = ids.message(i);
            c.conversationId = QStringLiteral("conv-%1").arg(i % 40);
            c.body = body(i);
            c.createdAt = qint64(1700000000000000) + qint64(i) * 1000;
            batch.insert(db.messages(), c);
        }
        test::await(db.runBatch(std::move(batch)));
        afterBatch();
    }
}

// Page `n` after the stored messages, as sync_pull answers it: 500 message upserts, one
// reaction each, with their rows.
inline SyncPullPage page(int n, const Ids &ids) {
    SyncPullPage p;
    p.cursor = QStringLiteral("1");
    QList<ServerRow> messages;
    QList<ServerRow> reactions;
    for (int k = 0; k < kPage; ++k) {
        const int i = kStored + n * kPage + k;
        const QString messageId = ids.message(i);
        p.changes.append({QStringLiteral("messages"), messageId, SyncOp::upsert});
        p.changes.append({QStringLiteral("reactions"), ids.reaction(i), SyncOp::upsert});
        messages << ServerRow{{"id", messageId},
                              {"org_id", kOrg},
                              {"conversation_id", QStringLiteral("conv-%1").arg(i % 40)},
                              {"sender_id", QStringLiteral("user-%1").arg(i % 25)},
                              {"kind", "text"},
                              {"body", body(i)},
                              {"created_at", QStringLiteral("2026-12-01T10:00:00.123456+00:00")},
                              {"updated_at", QStringLiteral("2026-12-01T10:00:01.123456+00:00")},
                              {"mention_ids", QJsonArray{}},
                              {"reply_count", 0},
                              {"message_files", QJsonArray{}}};
        static const char *const kEmoji[] = {"thumbsup", "tada", "eyes", "heart", "white_check_mark", "rocket"};
        reactions << ServerRow{{"id", ids.reaction(i)},
                               {"message_id", messageId},
                               {"user_id", QStringLiteral("user-%1").arg((i * 7) % 25)},
                               {"emoji", kEmoji[i % 6]},
                               {"conversation_id", QStringLiteral("conv-%1").arg(i % 40)},
                               {"created_at", QStringLiteral("2026-12-01T10:00:02Z")}};
    }
    p.rows.emplace_back(QStringLiteral("messages"), messages);
    p.rows.emplace_back(QStringLiteral("reactions"), reactions);
    return p;
}

}  // namespace vantery::sync::bench
