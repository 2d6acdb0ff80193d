// How long the live meetings take to be read again after a change to the messages table of a
// store of 1,000,000 messages, a few of them meetings: the query the stream re-runs and the
// summaries read from its rows.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimeZone>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/calls/domain/meeting_summary.h"

namespace vantery::calls {
namespace {

constexpr int kMessages = 1'000'000;
// The recursive insert runs i from 0 to 999,959, so with the 40 meetings added the table holds
// exactly 1,000,000 rows.
constexpr int kMeetings = 40;

std::shared_ptr<local_db::OrgDatabase> store(const QDateTime &now) {
    auto db = std::make_shared<local_db::OrgDatabase>(test::await(local_db::openMemoryExecutor()), QStringLiteral("org"));
    test::await(db->ensureOpen());
    // created_at counts microseconds while Qt gives milliseconds, hence the factor 1000. Thirty
    // days spread over 1,000,000 messages make a step of 2,592,000, one message about every 2.6
    // seconds.
    const qint64 start = now.addDays(-30).toMSecsSinceEpoch() * 1000;
    const qint64 step = (now.toMSecsSinceEpoch() * 1000 - start) / kMessages;
    // One transaction spans the bulk insert and the meetings; without it SQLite would commit after
    // each statement.
    test::await(db->customStatement(QStringLiteral("BEGIN")));
    // Plain messages in 50 channels, then the meetings, the newest of them live.
    test::await(db->customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                       "INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, fetched_at) "
                       "SELECT 'm' || i, 'org', 'c' || (i % 50), 'u' || (i % 7), 'text', 'message ' || i, ?2 + i * ?3, 1 "
                       "FROM n"),
        {qint64(kMessages - kMeetings - 1), start, step}));
    for (int i = 0; i < kMeetings; ++i) {
        // Meeting 0 started 40 hours ago and meeting 39 one hour ago, so the live ones, 37 to 39,
        // are 3, 2 and 1 hours old. As there are fewer meetings than the 50 channels, no two share
        // a channel; the check for three entries in byConversation relies on that.
        const QDateTime started = now.addSecs(-3600 * (kMeetings - i));
        const bool live = i >= kMeetings - 3;
        const QString body = QStringLiteral(R"({"v":1,"state":"%1","joined":["u1","u2"],"people":2,"started_at":"%2"})")
                                 .arg(live ? QStringLiteral("live") : QStringLiteral("ended"), started.toString(Qt::ISODate));
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, call_session_id, "
                           "created_at, fetched_at) VALUES (?1, 'org', ?2, 'u1', 'meeting', ?3, ?4, ?5, 1)"),
            {QStringLiteral("meeting-%1").arg(i), QStringLiteral("c%1").arg(i % 50), body, QStringLiteral("call-%1").arg(i),
             started.toMSecsSinceEpoch() * 1000}));
    }
    test::await(db->customStatement(QStringLiteral("COMMIT")));
    return db;
}

void BM_LiveMeetingsAfterAChange(benchmark::State &state) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto db = store(now);
    const qint64 cutOff = now.addSecs(-kLiveMeetingHorizonSeconds).toMSecsSinceEpoch() * 1000;
    // Setting the variable prints SQLite's query plan once, before the timed loop. The readable
    // text of a plan step is in the last column of its row.
    if (qEnvironmentVariableIsSet("VANTERY_BENCH_PLAN")) {
        const local_db::SqlResultSet plan =
            test::await(db->customSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + liveMeetingsSql(), {cutOff}));
        for (const auto &row : plan.rows) {
            if (const QString *detail = std::get_if<QString>(&row.back())) qInfo("%s", qPrintable(*detail));
        }
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // Timed by hand because percentiles need one sample per pass. The span covers the query
        // and the reading of its rows; the sample is taken before the size check.
        QElapsedTimer timer;
        timer.start();
        const local_db::SqlResultSet rows = test::await(db->customSelect(liveMeetingsSql(), {cutOff}));
        const LiveMeetings meetings = liveMeetingsFrom(rows, now);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(meetings);
        if (meetings.byConversation.size() != 3) state.SkipWithError("expected three live meetings");
    }
    test::reportPercentiles(state, micros);
}
// The fixed number of iterations gives the percentiles 200 samples in a run, however fast the
// query is.
BENCHMARK(BM_LiveMeetingsAfterAChange)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::calls

// A main of its own keeps a QCoreApplication alive for as long as the benchmarks run.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
