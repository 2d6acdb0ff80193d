// The file cache on encrypted databases: a 100 MiB full file written from a stream (one chunk
// in memory at a time) and streamed back, and the orphan prune of 50,000 entries against
// 100,000 messages, some with link previews. Counters: how far the resident memory grew, and
// the p50 and p99 of the passes with the load average.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery {
namespace {

// A qint64, so that 2048 * kMiB, which is 2^31, is worked out in 64 bits and does not overflow
// int.
constexpr qint64 kMiB = 1'048'576;

// Takes the first word after the field name: a VmRSS: line reading 20480 kB gives 20480. The
// result is -1 when the file does not open or has no such line; two failed readings then subtract
// to a growth of 0.
long long residentKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs makes the kernel set the peak, VmHWM, back to the present resident size.
// When the file does not open, the peak stays that of the process so far.
void resetResidentPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// `lists` lists of 1 MiB, made as they are asked for.
class MadeStream final : public ByteStream {
public:
    explicit MadeStream(int lists) : _left(lists) {}
    // An empty optional ends the stream. The count drops before the fill byte is chosen, so with
    // 100 lists the first is full of 'v' (99 % 26 = 21) and the last of 'a'.
    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        if (_left <= 0) co_return out;
        --_left;
        out = QByteArray(kMiB, char('a' + _left % 26));
        co_return out;
    }
    // The following next() finds nothing left and returns the empty optional.
    void cancel() override { _left = 0; }

private:
    int _left;
};

// Members are built top to bottom and destroyed in reverse: the folder must exist before the
// database paths are made from it, and is removed last, after the cache and the handles on the
// databases.
struct EncryptedCache {
    QTemporaryDir dir;
    std::shared_ptr<local_db::FilesDatabase> files = std::make_shared<local_db::FilesDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("files.db")), QByteArray(32, '\x2a')));
    std::shared_ptr<local_db::OrgDatabase> org = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x3c')),
        QStringLiteral("me"));
    DbFileCache cache{files, org, [] { return 2048 * kMiB; }};
    // Opening happens here, before a round starts, so its cost stays out of the laps.
    EncryptedCache() {
        test::await(files->ensureOpen());
        test::await(org->ensureOpen());
    }
};

void BM_Write100MiBFullFileFromAStream(benchmark::State &state) {
    EncryptedCache c;
    // The first write also fills the database's page cache (64 MiB); later ones show what the
    // write itself holds.
    long long firstKb = 0;
    long long laterKb = 0;
    int round = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Reset before the starting size is read; otherwise a higher peak from an earlier round
        // would count as growth in this one.
        resetResidentPeak();
        const long long before = residentKb("VmRSS:");
        test::await(c.cache.write(QStringLiteral("big-%1").arg(round), FileVariant::full,
                                  std::make_shared<MadeStream>(100), 100 * kMiB));
        const long long grown = residentKb("VmHWM:") - before;
        if (round++ == 0) {
            firstKb = grown;
        } else {
            laterKb = std::max(laterKb, grown);
        }
    }
    state.counters["first_growth_MiB"] = double(firstKb) / 1024.0;
    state.counters["later_growth_MiB"] = double(laterKb) / 1024.0;
}
// Three rounds store 300 MiB of content, each under a new id. With a single round later_growth_MiB
// would stay 0.
BENCHMARK(BM_Write100MiBFullFileFromAStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Stream100MiBFullFile(benchmark::State &state) {
    EncryptedCache c;
    test::await(c.cache.write(QStringLiteral("big"), FileVariant::full, std::make_shared<MadeStream>(100), 100 * kMiB));
    long long grownKb = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        resetResidentPeak();
        const long long before = residentKb("VmRSS:");
        const std::optional<CachedFile> file = test::await(c.cache.open(QStringLiteral("big")));
        ByteStreamPtr stream = file->openStream();
        qint64 total = 0;
        while (const std::optional<QByteArray> list = test::await(stream->next())) total += list->size();
        // Only the total is checked: 100 lists of 1 MiB are 104,857,600 bytes.
        if (total != 100 * kMiB) state.SkipWithError("short read");
        grownKb = std::max(grownKb, residentKb("VmHWM:") - before);
    }
    state.counters["peak_growth_MiB"] = double(grownKb) / 1024.0;
}
BENCHMARK(BM_Stream100MiBFullFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 100,000 messages: every tenth with a file, every seventh with two link previews; 50,000 cache
// entries: 20,000 thumbnails and 10,000 full files (half referred to), 10,000 link-preview
// pictures (a third referred to) and 10,000 avatars (none referred to).
void BM_PruneOrphans50kEntriesAgainst100kMessages(benchmark::State &state) {
    EncryptedCache c;
    // Dividing every tenth i by 10 yields f-000000 to f-009999. The picture keys rise in steps of
    // 3 from lp-000000, so 3,334 of the 10,000 seeded lp entries match (0, 3, up to 9999) and the
    // higher keys match none.
    test::await(c.org->customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state, fetched_at, file_id, "
        "link_previews) SELECT printf('m-%08d', i), printf('conv-%02d', i % 40), 'other', 'words', i, 'synced', 1, "
        "CASE WHEN i % 10 = 0 THEN printf('f-%06d', i / 10) END, "
        "CASE WHEN i % 7 = 0 THEN json_array(json_object('url', 'https://e.test/' || i, 'image_key', "
        "printf('lp-%06d', i / 7 * 3), 'icon_key', printf('icon-%06d', i)), json_object('url', 'https://f.test/' || "
        "i, 'title', 'no picture')) END FROM n")));
    // Thumbnail and full entries share ids: f-000000 to f-009999 have one of each. OR REPLACE lets
    // the statement run again while rows kept by the previous prune are still there.
    const QString seedEntries = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
        "INSERT OR REPLACE INTO file_entries (file_id, variant, size, complete, last_used_at, created_at) "
        "SELECT CASE WHEN i < 20000 THEN printf('f-%06d', i) WHEN i < 30000 THEN printf('f-%06d', i - 20000) "
        "WHEN i < 40000 THEN printf('lp-%06d', i - 30000) ELSE printf('av-%06d', i - 40000) END, "
        "CASE WHEN i < 20000 THEN 'thumbnail' WHEN i < 30000 THEN 'full' WHEN i < 40000 THEN 'linkPreview' "
        "ELSE 'avatar' END, 10, 1, i, i FROM n");
    qint64 left = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        // Seeding, and the count below, run while the lap is paused, so the lap covers
        // pruneOrphans alone.
        laps.pause();
        test::await(c.files->customStatement(seedEntries));
        laps.resume();
        test::await(c.cache.pruneOrphans());
        laps.pause();
        left = std::get<qint64>(
            test::await(c.files->customSelect(QStringLiteral("SELECT count(*) FROM file_entries"))).rows.at(0).at(0));
        laps.resume();
    }
    state.counters["entries_kept"] = double(left);
}
BENCHMARK(BM_PruneOrphans50kEntriesAgainst100kMessages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace vantery

// The application object comes first because Qt event loops and timers rely on it.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
