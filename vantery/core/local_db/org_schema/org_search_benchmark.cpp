// Writing messages into an encrypted organisation database with every search trigger active,
// then searching them. Run: local_db_org_search_benchmark [--benchmark_filter=...]
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace vantery::local_db {
namespace {

constexpr int kMessages = 100000;
constexpr int kPerTransaction = 500;

// A vocabulary of made-up words; "lighthouse" is in about one message in a hundred.
QStringList vocabulary() {
    QStringList words;
    std::mt19937 rng(7);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzéü");
    for (int i = 0; i < 5000; ++i) {
        QString w;
        for (int n = 3 + int(rng() % 7); n > 0; --n) w += letters[int(rng() % unsigned(letters.size()))];
        words << w;
    }
    return words;
}

struct Populated {
    QTemporaryDir dir;
    std::unique_ptr<OrgDatabase> db;
    double messagesPerSecond = 0;
};

MessagesCompanion message(int i, std::mt19937 &rng, const QStringList &words) {
    QStringList body;
    for (int n = 6 + int(rng() % 14); n > 0; --n) body << words[int(rng() % unsigned(words.size()))];
    if (i % 100 == 0) body << QStringLiteral("Lighthouse");
    MessagesCompanion c;
    c.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    c.orgId = std::optional<QString>(QStringLiteral("org"));
    c.conversationId = QStringLiteral("conv-%1").arg(i % 40);
    c.senderId = std::optional<QString>(QStringLiteral("user-%1").arg(i % 25));
    c.body = body.join(QLatin1Char(' '));
    c.createdAt = qint64(1700000000000000) + qint64(i) * 1000;
    return c;
}

QCoro::Task<void> insertAll(OrgDatabase &db, const std::vector<MessagesCompanion> &messages) {
    for (size_t start = 0; start < messages.size(); start += kPerTransaction) {
        Batch batch;
        for (size_t i = start; i < std::min(messages.size(), start + kPerTransaction); ++i) {
            batch.insert(db.messages(), messages[i]);
        }
        // One batch is one transaction of its own: no savepoint inside an outer transaction.
        auto run = db.runBatch(std::move(batch));
        co_await std::move(run);
    }
}

Populated &populated() {
    static Populated *p = [] {
        auto *out = new Populated;
        const QByteArray key(32, '\x5a');
        out->db = std::make_unique<OrgDatabase>(
            openEncryptedExecutor(out->dir.filePath(QStringLiteral("org.db")), key));
        vantery::test::await(out->db->ensureOpen());
        // The messages as they would arrive from the server, made before the clock starts.
        const QStringList words = vocabulary();
        std::mt19937 rng(11);
        std::vector<MessagesCompanion> messages;
        messages.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            messages.push_back(message(i, rng, words));
        }
        QElapsedTimer timer;
        timer.start();
        vantery::test::await(insertAll(*out->db, messages));
        out->messagesPerSecond = kMessages / (double(timer.nsecsElapsed()) / 1e9);
        return out;
    }();
    return *p;
}

// 100,000 messages, 500 per transaction, through the typed batch path; one run.
void BM_InsertMessages(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(populated().db.get());
    }
    state.counters["messages_per_second"] = populated().messagesPerSecond;
    state.counters["indexed"] = double(std::get<qint64>(
        vantery::test::await(populated().db->customSelect(QStringLiteral("SELECT count(*) FROM messages_search"))).rows[0][0]));
}
BENCHMARK(BM_InsertMessages)->Iterations(1)->Unit(benchmark::kSecond);

// Runs a search for "lighthouse" (the message search's join, then `tail`) and counts its hits.
void searchWord(benchmark::State &state, const char *tail) {
    OrgDatabase &db = *populated().db;
    const QString sql = QStringLiteral(
                            "SELECT s.message_id FROM messages_fts JOIN messages_search AS s ON s.id = "
                            "messages_fts.rowid WHERE messages_fts MATCH ?") +
                        QString::fromLatin1(tail);
    qint64 hits = 0;
    for (auto _ : state) {
        const SqlArgs args{QStringLiteral("lighthouse")};
        const SqlResultSet result = vantery::test::await(db.customSelect(sql, args));
        hits = qint64(result.rows.size());
    }
    state.counters["hits"] = double(hits);
}

// One word, best matches first, as the message search asks for them.
void BM_SearchWord(benchmark::State &state) { searchWord(state, " ORDER BY messages_fts.rank LIMIT 50"); }
BENCHMARK(BM_SearchWord)->Unit(benchmark::kMillisecond);

// Every match of a word, unranked.
void BM_SearchWordAllHits(benchmark::State &state) { searchWord(state, ""); }
BENCHMARK(BM_SearchWordAllHits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::local_db

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const vantery::local_db::SqliteException &e) {
        qCritical("org search benchmark: %s", qPrintable(e.message));
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
