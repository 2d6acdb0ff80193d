/*
 * Runs the thumbnail prefetcher against in-memory databases, a fake clock and a repository that
 * has no links to give, so what is measured is when a pass starts and which ids it asks for.
 * Inserted rows announce a change to the files table, the clock is moved by hand past the
 * two-second quiet time, and settle waits for the loop before the pass count is read. The
 * repository can hold a call open to keep a pass running while more changes arrive.
 */
#include "vantery/features/files/application/cache_prefetcher.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/data/file_repository.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;
using test::await;

template <class Db>
std::shared_ptr<Db> prefetchDb() {
    auto db = std::make_shared<Db>(await(local_db::openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

// Answers every thumbnail with no link, recording what it was asked; a call can be held open.
class CountingRepository final : public FileRepository {
public:
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool) override {
        throw std::logic_error("not here");
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn) override { co_return; }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { throw std::runtime_error("no link"); }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList fileIds) override {
        // Recorded before the wait, so a test can see that a held call has arrived.
        asked.append(fileIds);
        if (hold) co_await hold->wait();
        QHash<QString, std::optional<QUrl>> none;
        co_return none;
    }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { co_return {}; }

    QList<QStringList> asked;
    std::optional<OneShotEvent> hold;
};

class NoDownloads final : public FileDownloads {
public:
    QCoro::Task<DownloadedBody> get(QUrl) override { throw std::runtime_error("offline"); }
};

class CachePrefetcherTest : public ::testing::Test {
protected:
    std::shared_ptr<local_db::OrgDatabase> org = prefetchDb<local_db::OrgDatabase>();
    std::shared_ptr<local_db::FilesDatabase> filesDb = prefetchDb<local_db::FilesDatabase>();
    std::shared_ptr<CountingRepository> repository = std::make_shared<CountingRepository>();
    std::shared_ptr<test::FakeTime> clock = std::make_shared<test::FakeTime>();
    // Members are built in the order written, so the databases, repository and clock must stay
    // above the objects that receive them.
    std::shared_ptr<CachedFiles> files = std::make_shared<CachedFiles>(
        QStringLiteral("org-1"), std::make_shared<DbFileCache>(filesDb, org, [] { return qint64(1) << 30; }),
        repository, std::make_shared<NoDownloads>(), CachedFiles::AvatarResolve{});
    std::shared_ptr<CachePrefetcher> prefetcher =
        std::make_shared<CachePrefetcher>(QStringLiteral("org-1"), org, files, clock, 2000ms, 2000);

    // Disposing comes first so that releasing a held call does not lead to another pass. The
    // release then lets the waiting coroutine finish before the members go.
    void TearDown() override {
        prefetcher->dispose();
        if (repository->hold) repository->hold->set();
        test::drainEvents();
    }
    void insertFile(int n, qint64 createdAt) {
        // Passed with the SQL to say which table changed and how. Ids are padded to five digits so
        // that 7 becomes f00007.
        const local_db::TableUpdateSet changed{{QStringLiteral("files"), local_db::TableUpdateKind::insert}};
        await(org->customUpdate(
            QStringLiteral("INSERT INTO files (id, file_name, content_type, status, has_thumbnail, created_at) "
                           "VALUES (?1, 'p.png', 'image/png', 'ready', 1, ?2)"),
            {QStringLiteral("f%1").arg(n, 5, 10, QChar(u'0')), createdAt}, changed));
    }
    // Waits for the running loop, if any, to end (its reads run on the database's worker).
    void settle() {
        test::drainEvents();
        ASSERT_TRUE(test::processUntil([this] { return !prefetcher->running(); }));
    }
};

TEST_F(CachePrefetcherTest, ABurstOfInsertsGivesOnePassTwoSecondsAfterTheLast) {
    prefetcher->start();
    settle();
    ASSERT_EQ(prefetcher->passes(), 1);
    for (int i = 0; i < 10; ++i) {
        insertFile(i, 1000 + i);
        clock->advance(100ms);
    }
    settle();
    // 100 ms passed after the last insert, so this makes 1,900 ms of quiet and the pass is not yet
    // due; the next 200 ms bring it to 2,100.
    clock->advance(1800ms);
    settle();
    EXPECT_EQ(prefetcher->passes(), 1);
    clock->advance(200ms);
    settle();
    EXPECT_EQ(prefetcher->passes(), 2);
    clock->advance(10s);
    settle();
    EXPECT_EQ(prefetcher->passes(), 2);
}

TEST_F(CachePrefetcherTest, ChangesDuringAPassGiveExactlyOneMore) {
    insertFile(1, 1);
    repository->hold.emplace();
    prefetcher->start();
    ASSERT_TRUE(test::processUntil([this] { return repository->asked.size() == 1; }));
    ASSERT_TRUE(prefetcher->running());
    // Each change gets its full two seconds, so each would be due a pass of its own if the first
    // were not still held.
    for (int i = 0; i < 3; ++i) {
        insertFile(10 + i, 10 + i);
        clock->advance(2000ms);
        test::drainEvents();
    }
    EXPECT_EQ(prefetcher->passes(), 1);
    // The copy shares its state with the held event. The optional is emptied before the release so
    // that the follow-up pass finds nothing to wait on.
    OneShotEvent release = *repository->hold;
    repository->hold.reset();
    release.set();
    settle();
    EXPECT_EQ(prefetcher->passes(), 2);
    EXPECT_FALSE(prefetcher->running());
}

TEST_F(CachePrefetcherTest, OnlyTheNewestReadyFilesWithAThumbnailAreTaken) {
    for (int i = 0; i < 30; ++i) insertFile(i, i);
    await(org->customStatement(QStringLiteral("UPDATE files SET status = 'pending' WHERE id = 'f00029'")));
    await(org->customStatement(QStringLiteral("UPDATE files SET has_thumbnail = 0 WHERE id = 'f00028'")));
    // Of 30 files the newest two drop out, f00029 as pending and f00028 for lack of a thumbnail. A
    // limit of 20 then takes f00027 down to f00008, newest first.
    auto few = std::make_shared<CachePrefetcher>(QStringLiteral("org-1"), org, files, clock, 2000ms, 20);
    await(few->runNow());
    ASSERT_EQ(repository->asked.size(), 1);
    const QStringList asked = repository->asked.first();
    ASSERT_EQ(asked.size(), 20);
    EXPECT_EQ(asked.first(), QStringLiteral("f00027"));
    EXPECT_EQ(asked.last(), QStringLiteral("f00008"));
    few->dispose();
}

TEST_F(CachePrefetcherTest, AfterDisposeNothingRuns) {
    prefetcher->start();
    settle();
    prefetcher->dispose();
    insertFile(1, 1);
    clock->advance(5s);
    // An explicit run does nothing after dispose, just like the timed one. TearDown disposes the
    // same object again, so a second dispose has to be harmless.
    await(prefetcher->runNow());
    EXPECT_EQ(prefetcher->passes(), 1);
    EXPECT_EQ(clock->pendingTimers(), 0);
}

}  // namespace
}  // namespace vantery
