// The evictor on an encrypted organisation database of 1,000,000 messages in 2,000
// conversations (search triggers active), and the incremental vacuum after such a trim.
// Run: local_db_retention_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/retention/db_evictor.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::local_db {
namespace {

constexpr qint64 kMessages = 1'000'000;
constexpr qint64 kConversations = 2'000;
// Microseconds, the unit of created_at here, which is why the clock's milliseconds are multiplied
// by 1000 wherever the two meet.
constexpr qint64 kDay = 86'400LL * 1'000'000;
// The template is written and its copies are reopened with this one key, because a copy is the
// encrypted file byte for byte.
const QByteArray kKey(32, '\x6b');
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);

// Created on first use and kept until the process exits, so the template stays available to
// whichever benchmark asks for it next.
QTemporaryDir &dir() {
    static QTemporaryDir d;
    return d;
}

// Built once: messages spread evenly over the last 200 days, each conversation with 500.
QString templateFile() {
    static const QString file = [] {
        const QString path = dir().filePath(QStringLiteral("template.db"));
        {
            OrgDatabase db(openEncryptedExecutor(path, kKey), QStringLiteral("me"));
            test::await(db.ensureOpen());
            const qint64 now = kNow.toMSecsSinceEpoch() * 1000;
            // 200 days over 1,000,000 messages puts 17.28 s between neighbours. i % 2000 deals
            // them out in turn, so a conversation gets one every 9.6 hours and 90 days hold 225 of
            // its 500, well above the floor of 50.
            const qint64 step = 200 * kDay / kMessages;
            // Ten statements of 100,000 rows each. The upper bound ?2 is inclusive, hence start +
            // 99'999. Row 0 lies exactly 200 days back, the last row one step before now.
            for (qint64 start = 0; start < kMessages; start += 100'000) {
                const QString sql = QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                    "INSERT INTO messages (id, conversation_id, kind, body, created_at) "
                    "SELECT printf('m%07d', i), printf('c%04d', i % ?3), 'text', "
                    "       'message body number ' || i || ' about things', ?4 - (?5 - i) * ?6 FROM n");
                test::await(db.customStatement(sql, {start, start + 99'999, kConversations, now, kMessages, step}));
            }
            // freshCopy copies only the main file, so rows still in a write-ahead log would be
            // absent from the copies.
            test::await(db.customStatement(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        }
        test::drainEvents();
        return path;
    }();
    return file;
}

struct Copy {
    std::shared_ptr<OrgDatabase> org;
    std::shared_ptr<FilesDatabase> files;
};

Copy freshCopy(const QString &name) {
    const QString path = dir().filePath(name);
    // QFile::copy refuses to overwrite an existing file, so a leftover of the same name has to go
    // first.
    QFile::remove(path);
    QFile::copy(templateFile(), path);
    Copy c;
    c.org = std::make_shared<OrgDatabase>(openEncryptedExecutor(path, kKey), QStringLiteral("me"));
    test::await(c.org->ensureOpen());
    // An empty in-memory files database: the timing is about the organisation database alone.
    c.files = std::make_shared<FilesDatabase>(test::await(openMemoryExecutor()));
    test::await(c.files->ensureOpen());
    return c;
}

QCoro::Task<StoragePolicy> defaultPolicy() { co_return StoragePolicy::resolve({}, std::nullopt); }

// One full run: 90 days of history and a floor of 50 roots per conversation.
void BM_EvictorRun(benchmark::State &state) {
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        Copy copy = freshCopy(QStringLiteral("run.db"));
        DbEvictor::Config config;
        config.orgDb = copy.org;
        // userDb stays null and counts as 0 bytes; pruneOrphans and onEvicted are left unset as
        // well.
        config.filesDb = copy.files;
        config.clock = [] { return kNow; };
        config.loadPolicy = [] { return defaultPolicy(); };
        auto evictor = std::make_shared<DbEvictor>(std::move(config));
        // How long the event loop ever waits while the run goes on.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        // restart() returns the milliseconds since the previous tick and begins the next interval.
        // The figure includes the timer's own 5 ms, so an idle loop shows about 5 and not 0.
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        laps.resume();
        // Must start before the ticker, since restart() needs a running timer to measure from.
        sinceTick.start();
        ticker.start();
        const EvictionReport report = test::await(evictor->run());
        ticker.stop();
        laps.pause();
        state.counters["messages_deleted"] = double(report.messagesDeleted);
        state.counters["mib_before"] = double(report.bytesBefore) / (1024 * 1024);
        state.counters["mib_after"] = double(report.bytesAfter) / (1024 * 1024);
        state.counters["longest_ui_gap_ms"] = double(longestGap);
        copy = {};
        test::drainEvents();
        laps.resume();
    }
}
BENCHMARK(BM_EvictorRun)->Iterations(1)->Unit(benchmark::kMillisecond);

// The vacuum alone, after deleting what the run above deletes (older than 90 days).
void BM_IncrementalVacuumAfterTrim(benchmark::State &state) {
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        Copy copy = freshCopy(QStringLiteral("vacuum.db"));
        // With the spacing of the template this deletes rows 0 to 549,999, which is 275 of the 500
        // messages in each conversation.
        const qint64 cutoff = kNow.addDays(-90).toMSecsSinceEpoch() * 1000;
        test::await(copy.org->customStatement(QStringLiteral("DELETE FROM messages WHERE created_at < ?1"), {cutoff}));
        // Read before the vacuum, because incremental_vacuum without a page count works through
        // the whole freelist and the number would be gone afterwards.
        const qint64 freeBefore =
            std::get<qint64>(test::await(copy.org->customSelect(QStringLiteral("PRAGMA freelist_count"))).rows[0][0]);
        laps.resume();
        test::await(copy.org->customStatement(QStringLiteral("PRAGMA incremental_vacuum")));
        laps.pause();
        state.counters["pages_freed"] = double(freeBefore);
        // Dropped while the laps are paused, so that closing the database does not count as vacuum
        // time.
        copy = {};
        test::drainEvents();
        laps.resume();
    }
}
BENCHMARK(BM_IncrementalVacuumAfterTrim)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::local_db

int main(int argc, char **argv) {
    // Timers and the event loop need the application object, and the template is only built once a
    // benchmark runs, so this comes first.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
