// The device's message search as the dropdown and the search screen run it (its first page of
// at most 30 hits, ranked, snippets made) over an encrypted organisation database of 1,000,000
// messages of 6 to 20 words from a 5,000-word vocabulary in 40 conversations. Seeding runs the
// search triggers for every message and takes a few minutes.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <random>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/search/local_search.h"
#include "vantery/features/work/data/local_work_search.h"

namespace vantery {
namespace {

constexpr int kMessages = 1000000;

// Made-up words, none of them a stop word: letters only, 4 to 9 of them.
QStringList vocabulary() {
    QStringList words;
    std::mt19937 rng(23);
    while (words.size() < 5000) {
        QString w;
        for (int n = 4 + int(rng() % 6); n > 0; --n) w += QChar(u'a' + char16_t(rng() % 26));
        if (!words.contains(w)) words << w;
    }
    return words;
}

// Word k of message i is picked by a fixed formula, so runs repeat; "harbour" is added to one
// message in a hundred and "quokka" to one in ten thousand.
QCoro::Task<void> seedMessages(local_db::OrgDatabase &db) {
    auto table = db.customStatement(QStringLiteral("CREATE TABLE bench_words (i INTEGER PRIMARY KEY, w TEXT NOT NULL)"));
    co_await std::move(table);
    const QStringList words = vocabulary();
    for (int start = 0; start < words.size(); start += 500) {
        QStringList values;
        local_db::SqlArgs args;
        for (int i = start; i < std::min<int>(start + 500, int(words.size())); ++i) {
            values << QStringLiteral("(?, ?)");
            args.emplace_back(qint64(i));
            args.emplace_back(words.at(i));
        }
        auto insert = db.customStatement(QStringLiteral("INSERT INTO bench_words (i, w) VALUES ") + values.join(u','), args);
        co_await std::move(insert);
    }
    auto seed = db.customStatement(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
            "k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 19) "
            "INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at, local_state, fetched_at) "
            "SELECT printf('m-%07d', i), printf('conv-%02d', i % 40), printf('user-%02d', i % 25), 'text', "
            "(SELECT group_concat(w, ' ') FROM k JOIN bench_words ON bench_words.i = "
            "(n.i * 7919 + k.j * 104729 + (n.i / 7) * (k.j + 1)) % 5000 WHERE k.j < 6 + n.i % 15) "
            "|| CASE WHEN n.i % 100 = 37 THEN ' harbour' ELSE '' END "
            "|| CASE WHEN n.i % 10000 = 4242 THEN ' quokka' ELSE '' END, "
            "? + n.i * 1000, 'synced', 1 FROM n"),
        {qint64(kMessages - 1), test::kBenchBase});
    co_await std::move(seed);
    auto drop = db.customStatement(QStringLiteral("DROP TABLE bench_words"));
    co_await std::move(drop);
}

// Made once, removed before the application object goes.
std::unique_ptr<test::BenchOrgDb> g_store;

test::BenchOrgDb &store() {
    if (!g_store) g_store = std::make_unique<test::BenchOrgDb>(seedMessages);
    return *g_store;
}

// The word at the given place of the vocabulary (in about one message in 400).
QString vocabularyWord(int i) { return vocabulary().at(i); }

// The first word of a message that also holds "harbour", so both terms match together.
QString wordBesideHarbour() {
    const local_db::SqlResultSet rows = test::await(
        store().db->customSelect(QStringLiteral("SELECT body FROM messages WHERE id = 'm-0000137'")));
    return std::get<QString>(rows.rows.front().front()).section(u' ', 0, 0);
}

void run(benchmark::State &state, const QString &query, std::optional<QString> conversation) {
    test::BenchOrgDb &org = store();
    const search::SqlLocalSearch local(work::searchSelectOf(org.db), [](const QString &body) { return messagePlainText(body); });
    std::vector<double> micros;
    qsizetype hits = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<search::LocalHit> page = test::await(local.messages(query, conversation));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        hits = page.size();
    }
    test::reportPercentiles(state, micros);
    state.counters["hits"] = double(hits);
}

void BM_WordInOnePercent(benchmark::State &state) { run(state, QStringLiteral("harbour"), std::nullopt); }
void BM_RareWord(benchmark::State &state) { run(state, QStringLiteral("quokka"), std::nullopt); }
void BM_VocabularyWord(benchmark::State &state) { run(state, vocabularyWord(1234), std::nullopt); }
void BM_TwoTerms(benchmark::State &state) { run(state, QStringLiteral("harbour ") + wordBesideHarbour(), std::nullopt); }
void BM_OneConversation(benchmark::State &state) {
    run(state, QStringLiteral("harbour"), QStringLiteral("conv-17"));
}

BENCHMARK(BM_WordInOnePercent)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RareWord)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VocabularyWord)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoTerms)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneConversation)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantery::g_store.reset();
    return 0;
}
