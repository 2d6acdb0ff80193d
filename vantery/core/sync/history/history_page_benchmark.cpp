// One page of 50 top-level messages read from the device, with the reactions and files of
// its messages, from an encrypted organisation database of 1,000,000 messages: at the newest
// end of a conversation and at its oldest end. Run: sync_history_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/history/history_loader.h"

namespace vantery::sync {
namespace {

constexpr int kMessages = 1'000'000;
constexpr int kConversations = 20;
constexpr qint64 kStart = 1'700'000'000'000'000LL;

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<HistoryLoader> loader;
};

// Message i belongs to conversation i % 20 and was sent i ms after kStart; every fifth has a
// reaction, every tenth a photo.
Store &store() {
    static Store *s = [] {
        auto *out = new Store;
        out->db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(out->dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')),
            QStringLiteral("me"));
        test::await(out->db->ensureOpen());
        const QString numbers = QStringLiteral(
                                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE "
                                    "i < %1) ")
                                    .arg(kMessages - 1);
        const auto run = [&](const QString &sql) { test::await(out->db->customStatement(numbers + sql)); };
        run(QStringLiteral(
            "INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, files, fetched_at) "
            "SELECT printf('m-%08d', i), 'org', printf('c-%02d', i % 20), printf('u-%02d', i % 25), 'text', "
            "'message number ' || i, 1700000000000000 + i * 1000, "
            "CASE WHEN i % 10 = 0 THEN json_array(json_object('file_id', printf('f-%08d', i), 'position', 0)) END, 1 "
            "FROM n"));
        run(
            QStringLiteral("INSERT INTO reactions (id, message_id, user_id, emoji, created_at, fetched_at) "
                           "SELECT printf('r-%08d', i), printf('m-%08d', i), 'u-01', 'thumbsup', 1, 1 FROM n "
                           "WHERE i % 5 = 0"));
        run(
            QStringLiteral("INSERT INTO files (id, org_id, conversation_id, file_name, content_type, size_bytes, "
                           "status, created_at, fetched_at) SELECT printf('f-%08d', i), 'org', printf('c-%02d', i % "
                           "20), 'photo.jpg', 'image/jpeg', 120000, 'ready', 1, 1 FROM n WHERE i % 10 = 0"));
        // The whole history of every conversation is on the device.
        for (int c = 0; c < kConversations; ++c) {
            test::await(out->db->customStatement(
                QStringLiteral("INSERT INTO scope_state (conversation_id, loaded, oldest_cached_at, complete_to, "
                               "has_older_on_server) VALUES (?, 1, ?, ?, 0)"),
                {QStringLiteral("c-%1").arg(c, 2, 10, QLatin1Char('0')), kStart + c * 1000, kStart + c * 1000}));
        }
        HistoryLoaderConfig config;
        config.db = out->db;
        config.policy = [] { return local_db::StoragePolicy{}; };
        config.connectivity = [] { return ConnectivityState::online; };
        out->loader = std::make_shared<HistoryLoader>(std::move(config));
        return out;
    }();
    return *s;
}

QCoro::Task<int> readPage(std::shared_ptr<HistoryLoader> loader, local_db::OrgDatabase &db, QString conversationId,
                          MessageCursor before) {
    auto paging = loader->older(conversationId, before, std::nullopt);
    const HistoryPage page = co_await std::move(paging);
    QStringList ids;
    QStringList fileIds;
    for (const Message &m : page.messages) {
        ids << m.id;
        for (const MessagePhoto &p : m.photos) {
            fileIds << p.fileId;
        }
    }
    auto reactions =
        db.customSelect(QStringLiteral("SELECT * FROM reactions WHERE message_id IN (SELECT value FROM json_each(?))"),
                        {local_db::jsonListArg(ids)});
    const local_db::SqlResultSet r = co_await std::move(reactions);
    auto files = db.customSelect(QStringLiteral("SELECT * FROM files WHERE id IN (SELECT value FROM json_each(?))"),
                                 {local_db::jsonListArg(fileIds)});
    const local_db::SqlResultSet f = co_await std::move(files);
    co_return int(page.messages.size() + r.rows.size() + f.rows.size());
}

void readAt(benchmark::State &state, MessageCursor before) {
    Store &s = store();
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const int rows = test::await(readPage(s.loader, *s.db, QStringLiteral("c-00"), before));
        if (rows != 150) {  // in conversation 0 every message has a reaction and a photo
            state.SkipWithError("unexpected page");
            break;
        }
    }
}

// The newest page: before a cursor just after the last message of conversation 0.
void BM_NewestPage(benchmark::State &state) {
    readAt(state, {kStart + qint64(kMessages) * 1000, QStringLiteral("m-~")});
}
// The oldest page: the 50 messages just above conversation 0's first one.
void BM_OldestPage(benchmark::State &state) { readAt(state, {kStart + 51LL * 20 * 1000, QStringLiteral("m-")}); }

// Cache misses: every page on a new connection, so its pages come through the encryption
// layer (from the operating system's file cache), each time from another conversation.
void BM_OldestPageNewConnection(benchmark::State &state) {
    Store &s = store();
    int conversation = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        auto db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(s.dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')),
            QStringLiteral("me"));
        test::await(db->ensureOpen());
        HistoryLoaderConfig config;
        config.db = db;
        config.policy = [] { return local_db::StoragePolicy{}; };
        config.connectivity = [] { return ConnectivityState::online; };
        auto loader = std::make_shared<HistoryLoader>(std::move(config));
        const int c = conversation++ % kConversations;
        const QString id = QStringLiteral("c-%1").arg(c, 2, 10, QLatin1Char('0'));
        const MessageCursor before{kStart + (51LL * kConversations + c) * 1000, QStringLiteral("m-")};
        laps.resume();
        const int rows = test::await(readPage(loader, *db, id, before));
        laps.pause();
        test::await(db->executor().close());
        laps.resume();
        if (rows < 50) {
            state.SkipWithError("unexpected page");
            break;
        }
    }
}

BENCHMARK(BM_NewestPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OldestPageNewConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OldestPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::sync

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
