// The conversation list's watch query plus building the ordered summaries, over an encrypted
// organisation database of 1,000 or 2,000 conversations (at 2,000: 1,200 channels the user is in,
// 60 of them archived, 300 joinable, 500 DMs, every tenth a group) with pins, mutes, counts and drafts, and
// 50 messages per conversation from 300 senders of 5 to 200 characters. p50 and p99 per list with the load
// average. Run: conversations_benchmark
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <vector>

#include <QtWidgets/QApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include "tests/support/bench_dirs.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/conversations/data/conversation_list_query.h"
#include "vantery/features/conversations/presentation/conversations_screen.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"

namespace vantery::conversations {
namespace {

// CPU time of every thread of the process (the database worker's included), in milliseconds.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db;
};

// `n` conversations: three quarters channels (the user in the first 60 % of all, 3 % of all
// archived), a quarter DMs, 50 messages per conversation.
Store &store(int n) {
    static std::map<int, Store *> stores;
    Store *&slot = stores[n];
    if (slot) return *slot;
    slot = [n] {
        auto *out = new Store;
        vantery::test::keptBenchDirs() << out->dir.path();
        out->db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(out->dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')),
            QStringLiteral("me"));
        vantery::test::await(out->db->ensureOpen());
        const auto run = [&](int count, const QString &sql) {
            vantery::test::await(out->db->customStatement(
                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ")
                    .arg(count - 1) +
                sql));
        };
        const int dmsFrom = n * 3 / 4;
        const int memberTo = n * 3 / 5;
        const int dms = n - dmsFrom;
        run(n, QStringLiteral(
                   "INSERT INTO conversations (id, org_id, kind, name, last_message_at, created_at, fetched_at) "
                   "SELECT printf('c-%04d', i), 'org', CASE WHEN i >= %1 THEN 'dm' ELSE 'channel' END, "
                   "CASE WHEN i < %1 THEN printf('channel %04d', (i * 7919) % %2) END, "
                   "1700000000000000 + i * 1000, 1700000000000000, 1 FROM n")
                   .arg(dmsFrom)
                   .arg(n));
        // Member of the first channels and of every DM; some pinned, some muted, with counts.
        run(n, QStringLiteral(
                   "INSERT INTO conversation_state (conversation_id, org_id, user_id, unread_count, mention_count, "
                   "notify_level, pin_rank) SELECT printf('c-%04d', i), 'org', 'me', i % 7, i % 3, "
                   "CASE WHEN i % 13 = 0 THEN 'none' ELSE 'all' END, CASE WHEN i % 200 = 0 THEN printf('r%04d', i) "
                   "END FROM n WHERE i < %1 OR i >= %2")
                   .arg(memberTo)
                   .arg(dmsFrom));
        run(dms, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                                "SELECT printf('m-%04d-a', i), printf('c-%04d', %1 + i), 'me', 1 FROM n")
                     .arg(dmsFrom));
        run(dms, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                                "SELECT printf('m-%04d-b', i), printf('c-%04d', %1 + i), printf('u-%03d', i % 300), 2 "
                                "FROM n")
                     .arg(dmsFrom));
        // A third member in every tenth DM (a group), and the archived channels the list keeps
        // apart.
        run(dms / 10, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                                     "SELECT printf('m-%04d-c', i), printf('c-%04d', %1 + i * 10), printf('u-%03d', "
                                     "(i * 37 + 11) % 300), 3 FROM n")
                          .arg(dmsFrom));
        run(n * 3 / 100, QStringLiteral("UPDATE conversations SET is_archived = 1 WHERE id IN (SELECT "
                                        "printf('c-%04d', %1 + i) FROM n)")
                             .arg(memberTo - n * 3 / 100));
        // Drafts in every eleventh conversation the user is in.
        run(n, QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) SELECT printf('c-%04d', "
                              "i), '', substr('a draft about the next release and what it still needs', 1, 8 + "
                              "i % 40), 1700000000000000 + i "
                              "FROM n WHERE i % 11 = 0 AND (i < %1 OR i >= %2)")
                   .arg(memberTo)
                   .arg(dmsFrom));
        run(n, QStringLiteral("UPDATE conversation_state SET has_draft = 1 WHERE conversation_id IN (SELECT "
                              "printf('c-%04d', i) FROM n WHERE i % 11 = 0)"));
        // Messages from 300 senders, 5 to 200 characters long.
        run(n * 50, QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, "
                                   "created_at, fetched_at) SELECT printf('m-%06d', i), 'org', printf('c-%04d', i % "
                                   "%1), printf('u-%03d', (i * 7) % 300), 'text', substr(printf('message %d ', i) || "
                                   "replace(hex(zeroblob(100)), '00', 'word '), 1, 5 + (i * 31) % 196), "
                                   "1700000000000000 + i * 1000, 1 FROM n")
                        .arg(n));
        return out;
    }();
    return *slot;
}

// As the list's watch runs it: rows read into the ordered list on the database thread, thread
// totals added on this one.
void BM_ListQueryAndSummaries(benchmark::State &state) {
    const int n = int(state.range(0));
    Store &s = store(n);
    const local_db::SqlArgs args{QStringLiteral("me"), QStringLiteral("org")};
    const double cpuBefore = processCpuMs();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto reader = std::make_shared<ConversationListReader>();
        vantery::test::await(s.db->customSelectInto(conversationListSql(), args, reader));
        const ConversationListPtr listed = withThreadTotals(reader, {});
        const ConversationListData &list = *listed;
        if (int(list.channels.size() + list.archived.size()) != n * 3 / 5 || int(list.dms.size()) != n - n * 3 / 4 ||
            int(list.joinable.size()) != n * 3 / 4 - n * 3 / 5) {
            state.SkipWithError("unexpected list");
            break;
        }
        benchmark::DoNotOptimize(list);
        micros.push_back(double(clock.nsecsElapsed()) / 1e3);
    }
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
    vantery::test::reportPercentiles(state, micros);
}
BENCHMARK(BM_ListQueryAndSummaries)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The two halves apart, through a result set of values: the query alone, and the summaries
// built from its rows.
void BM_ListQueryOnly(benchmark::State &state) {
    Store &s = store(2000);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(
            vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")})));
    }
}
BENCHMARK(BM_ListQueryOnly)->Unit(benchmark::kMillisecond);

void BM_SummariesOnly(benchmark::State &state) {
    Store &s = store(2000);
    const local_db::SqlResultSet rows =
        vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")}));
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(buildLocalList(rows, {}));
    }
}
BENCHMARK(BM_SummariesOnly)->Unit(benchmark::kMillisecond);


// The rows a pane paints, built from the list after a change (titles, badges, times, previews).
void BM_PaneRows(benchmark::State &state) {
    Store &s = store(2000);
    const local_db::SqlResultSet rows =
        vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")}));
    PaneInputs in;
    in.section = state.range(0) == 0 ? ConversationSection::channels : ConversationSection::dms;
    in.list = std::make_shared<const ConversationListData>(buildLocalList(rows, {}));
    in.userId = QStringLiteral("me");
    const AppFormats formats = conversations::test::english();
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(paneRows(formats, in));
    }
}
BENCHMARK(BM_PaneRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same after one conversation changed, with the pane's row cache warm.
void BM_PaneRowsAfterOneChange(benchmark::State &state) {
    Store &s = store(2000);
    const local_db::SqlResultSet rows =
        vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")}));
    PaneInputs in;
    in.section = state.range(0) == 0 ? ConversationSection::channels : ConversationSection::dms;
    ConversationListData data = buildLocalList(rows, {});
    in.userId = QStringLiteral("me");
    const AppFormats formats = conversations::test::english();
    RowCache cache;
    in.list = std::make_shared<const ConversationListData>(data);
    paneRows(formats, in, &cache);
    auto &section = in.section == ConversationSection::channels ? data.channels : data.dms;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        ++section[section.size() / 2].unreadCount;
        in.list = std::make_shared<const ConversationListData>(data);
        benchmark::DoNotOptimize(paneRows(formats, in, &cache));
    }
}
BENCHMARK(BM_PaneRowsAfterOneChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}  // namespace
}  // namespace vantery::conversations

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantery::test::removeKeptBenchDirs();
    return 0;
}
