// The conversation list's watch query plus building the ordered summaries, over an encrypted
// organisation database of 2,000 conversations (1,200 channels the user is in, 60 of them
// archived, 300 joinable, 500 DMs, every tenth a group) with pins, mutes, counts and drafts, and
// 100,000 messages from 300 senders of 5 to 200 characters. p50 and p99 per list with the load
// average. Run: conversations_benchmark
#include <benchmark/benchmark.h>

#include <ctime>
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

Store &store() {
    static Store *s = [] {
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
        run(2000, QStringLiteral(
                      "INSERT INTO conversations (id, org_id, kind, name, last_message_at, created_at, fetched_at) "
                      "SELECT printf('c-%04d', i), 'org', CASE WHEN i >= 1500 THEN 'dm' ELSE 'channel' END, "
                      "CASE WHEN i < 1500 THEN printf('channel %04d', (i * 7919) % 2000) END, "
                      "1700000000000000 + i * 1000, 1700000000000000, 1 FROM n"));
        // Member of the first 1,200 channels and of every DM; some pinned, some muted, with counts.
        run(2000, QStringLiteral(
                      "INSERT INTO conversation_state (conversation_id, org_id, user_id, unread_count, mention_count, "
                      "notify_level, pin_rank) SELECT printf('c-%04d', i), 'org', 'me', i % 7, i % 3, "
                      "CASE WHEN i % 13 = 0 THEN 'none' ELSE 'all' END, CASE WHEN i % 200 = 0 THEN printf('r%04d', i) "
                      "END FROM n WHERE i < 1200 OR i >= 1500"));
        run(500, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                                "SELECT printf('m-%04d-a', i), printf('c-%04d', 1500 + i), 'me', 1 FROM n"));
        run(500, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                                "SELECT printf('m-%04d-b', i), printf('c-%04d', 1500 + i), printf('u-%03d', i % 300), 2 "
                                "FROM n"));
        // A third member in every tenth DM (a group), and the archived channels the list keeps
        // apart: 60 of the user's channels.
        run(50, QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) "
                               "SELECT printf('m-%04d-c', i), printf('c-%04d', 1500 + i * 10), printf('u-%03d', "
                               "(i * 37 + 11) % 300), 3 FROM n"));
        run(60, QStringLiteral("UPDATE conversations SET is_archived = 1 WHERE id IN (SELECT printf('c-%04d', 1140 + i) "
                               "FROM n)"));
        // Drafts in every eleventh conversation the user is in.
        run(2000, QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) SELECT printf('c-%04d', "
                                 "i), '', substr('a draft about the next release and what it still needs', 1, 8 + "
                                 "i % 40), 1700000000000000 + i "
                                 "FROM n WHERE i % 11 = 0 AND (i < 1200 OR i >= 1500)"));
        run(2000, QStringLiteral("UPDATE conversation_state SET has_draft = 1 WHERE conversation_id IN (SELECT "
                                 "printf('c-%04d', i) FROM n WHERE i % 11 = 0)"));
        // Messages from 300 senders, 5 to 200 characters long.
        run(100000, QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, "
                                   "created_at, fetched_at) SELECT printf('m-%06d', i), 'org', printf('c-%04d', i % "
                                   "2000), printf('u-%03d', (i * 7) % 300), 'text', substr(printf('message %d ', i) || "
                                   "replace(hex(zeroblob(100)), '00', 'word '), 1, 5 + (i * 31) % 196), "
                                   "1700000000000000 + i * 1000, 1 FROM n"));
        return out;
    }();
    return *s;
}

// As the list's watch runs it: rows read into the ordered list on the database thread, thread
// totals added on this one.
void BM_ListQueryAndSummaries(benchmark::State &state) {
    Store &s = store();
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
        if (list.channels.size() + list.archived.size() != 1200 || list.dms.size() != 500 ||
            list.joinable.size() != 300) {
            state.SkipWithError("unexpected list");
            break;
        }
        benchmark::DoNotOptimize(list);
        micros.push_back(double(clock.nsecsElapsed()) / 1e3);
    }
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
    vantery::test::reportPercentiles(state, micros);
}
BENCHMARK(BM_ListQueryAndSummaries)->Unit(benchmark::kMillisecond);

// The two halves apart, through a result set of values: the query alone, and the summaries
// built from its rows.
void BM_ListQueryOnly(benchmark::State &state) {
    Store &s = store();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")})));
    }
}
BENCHMARK(BM_ListQueryOnly)->Unit(benchmark::kMillisecond);

void BM_SummariesOnly(benchmark::State &state) {
    Store &s = store();
    const local_db::SqlResultSet rows =
        vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")}));
    for (auto _ : state) benchmark::DoNotOptimize(buildLocalList(rows, {}));
}
BENCHMARK(BM_SummariesOnly)->Unit(benchmark::kMillisecond);


// The rows a pane paints, built from the list after a change (titles, badges, times, previews).
void BM_PaneRows(benchmark::State &state) {
    Store &s = store();
    const local_db::SqlResultSet rows =
        vantery::test::await(s.db->customSelect(conversationListSql(), {QStringLiteral("me"), QStringLiteral("org")}));
    PaneInputs in;
    in.section = state.range(0) == 0 ? ConversationSection::channels : ConversationSection::dms;
    in.list = std::make_shared<const ConversationListData>(buildLocalList(rows, {}));
    in.userId = QStringLiteral("me");
    const AppFormats formats = conversations::test::english();
    for (auto _ : state) benchmark::DoNotOptimize(paneRows(formats, in));
}
BENCHMARK(BM_PaneRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same after one conversation changed, with the pane's row cache warm.
void BM_PaneRowsAfterOneChange(benchmark::State &state) {
    Store &s = store();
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
    for (auto _ : state) {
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
