// What screens know of a file: stored rows first, the backend for the rest in batches, and the
// memory of recent answers.

#include "vantery/features/files/application/file_info_loader.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::files {
namespace {

// The status defaults to ready because that is the one status loadFileInfo accepts from a stored
// row without asking the backend.
FileInfo fileNamed(const QString &id, FileStatus status = FileStatus::ready) {
    FileInfo f;
    f.id = id;
    f.fileName = MemberText(id + QStringLiteral(".pdf"));
    f.contentType = QStringLiteral("application/pdf");
    f.sizeBytes = 10;
    f.status = status;
    return f;
}

// Answers fetchInfo from a table, counting calls; everything else is unused here.
class InfoBackend final : public FileRepository {
public:
    QHash<QString, FileInfo> rows;
    // One entry per call, so the outer size counts requests and each inner list shows which ids
    // travelled together.
    QList<QStringList> asked;
    bool fail = false;

    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList ids) override {
        // Recorded before the failure check, so a call that fails is counted too.
        asked.append(ids);
        if (fail) {
            // Thrown inside a coroutine, so the exception is kept in the task and reaches the
            // caller where it awaits the result.
            throw std::runtime_error("offline");
        }
        QHash<QString, FileInfo> out;
        for (const QString &id : ids) {
            // Unknown ids are left out of the answer instead of failing the call, just as
            // storedFileInfo leaves out ids without a row.
            if (rows.contains(id)) out.insert(id, rows.value(id));
        }
        co_return out;
    }
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<ImageMeta>, qint64,
                                            std::optional<ThumbnailUpload>, bool) override {
        co_return UploadTicket{};
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn) override { co_return; }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { co_return DownloadLink{}; }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { co_return QByteArray(); }
};

// Fifty separate loads, all started before the event loop gets a turn, must reach the backend as a
// single call carrying all fifty ids.
TEST(FileInfoLoaderTest, FiftyAttachmentsMakeOneBackendQuery) {
    auto backend = std::make_shared<InfoBackend>();
    for (int i = 0; i < 50; ++i) {
        backend->rows.insert(QString::number(i), fileNamed(QString::number(i)));
    }
    // The null database takes the branch of loadFileInfo that hands every id to the repository, so
    // the recorded calls show the loader's batching alone.
    FileInfoLoader loader([backend](QStringList ids) { return loadFileInfo(nullptr, backend, std::move(ids)); });
    int done = 0;
    std::vector<QCoro::Task<void>> waits;
    // The lambda captures nothing: the coroutine frame keeps its own copy of id and refers to the
    // loader and counter, which must outlive the waits.
    auto one = [](FileInfoLoader &l, QString id, int &count) -> QCoro::Task<void> {
        auto loading = l.load(id);
        co_await std::move(loading);
        ++count;
    };
    for (int i = 0; i < 50; ++i) {
        waits.push_back(one(loader, QString::number(i), done));
    }
    // The loads finish only as events are processed, so the counts below are checked once all
    // fifty have resumed.
    ASSERT_TRUE(test::processUntil([&] { return done == 50; }));
    EXPECT_EQ(backend->asked.size(), 1);
    EXPECT_EQ(backend->asked.first().size(), 50);
}

// Covers both bounds of the memory: eviction by last use, and the set of asked ids that starts
// over when it grows too large.
TEST(FileInfoLoaderTest, TheMemoryKeepsTheMostRecentlyUsed) {
    FileInfoMemory memory;
    // The loop runs to 2,000 inclusive, which makes 2,001 insertions and forces exactly one
    // eviction. Recalling 0 just before the last one moves it to the newest end, so 1 is the
    // oldest and is dropped.
    for (int i = 0; i <= FileInfoMemory::kCapacity; ++i) {
        if (i == FileInfoMemory::kCapacity) {
            ASSERT_TRUE(memory.recall(QStringLiteral("0")));  // the oldest becomes the newest
        }
        memory.remember(fileNamed(QString::number(i)));
    }
    EXPECT_EQ(memory.size(), FileInfoMemory::kCapacity);
    EXPECT_TRUE(memory.holds(QStringLiteral("0")));
    EXPECT_FALSE(memory.holds(QStringLiteral("1")));

    // Ids are asked of the database once; past 8,000 the asked set starts over.
    FileInfoMemory fresh;
    // The second a is skipped because the first was marked while the same list was being walked,
    // leaving a and b.
    EXPECT_EQ(fresh.takeUnasked({QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")}).size(), 2);
    EXPECT_TRUE(fresh.takeUnasked({QStringLiteral("a")}).isEmpty());
    QStringList many;
    for (int i = 0; i < FileInfoMemory::kAskedLimit; ++i) many.append(QStringLiteral("m") + QString::number(i));
    // With a and b already marked, 8,000 more ids make 8,002, which is over the limit, so the set
    // is emptied at the end of this call and a can be collected again below.
    fresh.takeUnasked(many);
    EXPECT_EQ(fresh.takeUnasked({QStringLiteral("a")}).size(), 1);
}

}  // namespace
}  // namespace vantery::files

namespace vantery::files {
namespace {

// A real database in a temporary directory, wired into a container with a fixed organisation and
// the counting backend. Members are destroyed in reverse order, so the container and the database
// handle are released before the directory is removed.
struct StoredFiles {
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<InfoBackend> backend = std::make_shared<InfoBackend>();
    std::unique_ptr<ProviderContainer> container;

    StoredFiles() {
        db = std::make_shared<local_db::OrgDatabase>(
            local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x3c')),
            QStringLiteral("me"));
        // The database must be open before store writes its first row.
        test::await(db->ensureOpen());
        // The overrides capture these shared pointers instead of this, so they hold the database
        // and backend on their own.
        auto d = db;
        auto b = backend;
        std::vector<ProviderOverride> overrides;
        overrides.push_back(
            currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(QStringLiteral("org")); }));
        // Every organisation id gets the same database, so rows written by store are the ones the
        // providers read.
        overrides.push_back(local_db::orgDbProvider.overrideWith(
            [d](Ref &, const QString &) -> std::shared_ptr<local_db::OrgDatabase> { return d; }));
        overrides.push_back(
            fileRepositoryProvider.overrideWith([b](Ref &) -> std::shared_ptr<FileRepository> { return b; }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // Width, height, blurhash and duration are not set, so those columns read back as absent
    // facts.
    void store(const QString &id, const QString &status, const QString &localState) {
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO files (id, file_name, content_type, size_bytes, status, local_state) "
                           "VALUES (?1, 'a.pdf', 'application/pdf', 10, ?2, ?3)"),
            {id, status, localState}));
    }
    // Returns the first settled state. Both setInfo and setError clear loading, so the wait ends
    // on success and on failure alike.
    FileInfoValue watched(const QString &id) {
        // The subscription is held until the function returns, so the provider has a listener for
        // the whole wait.
        const ProviderSubscription keep = container->listen<std::shared_ptr<FileInfoController>>(
            fileInfoProvider(id), [](const std::shared_ptr<FileInfoController> &) {});
        auto controller = container->read(fileInfoProvider(id));
        EXPECT_TRUE(test::processUntil([&] { return !controller->state().loading; }));
        return controller->state();
    }
};

// What a screen shows of a file, as an attachment view watches it.
const ProviderFamily<FileInfoValue, QString> shownFile(QStringLiteral("shownFile"),
                                                       [](Ref &ref, const QString &id) { return watchFileInfo(ref, id); });

TEST(FileInfoLoaderTest, AFileSeenBeforeShowsAtOnceWhileItsProviderLoads) {
    StoredFiles files;
    // The facts must be in the memory before the read below, because no event is processed between
    // that read and the checks.
    files.container->read(fileInfoMemoryProvider)->remember(fileNamed(QStringLiteral("seen")));
    const FileInfoValue now = files.container->read(shownFile(QStringLiteral("seen")));
    EXPECT_FALSE(now.loading);
    ASSERT_TRUE(now.info);
    EXPECT_EQ(now.info->fileName.written(), QStringLiteral("seen.pdf"));
    // Gives the work started by the read a chance to run while the fixture still exists.
    test::drainEvents();
}

// Follows one file through each branch of the provider: a synced row that is not ready, a row
// still local to the device, and no row at all. The call count shows which of the first two asked
// the backend.
TEST(FileInfoLoaderTest, AStoredRowIsShownWhenReadyOrStillOurOwnUpload) {
    StoredFiles files;
    files.store(QStringLiteral("synced-pending"), QStringLiteral("pending"), QStringLiteral("synced"));
    files.store(QStringLiteral("uploading"), QStringLiteral("pending"), QStringLiteral("pending"));
    // The backend's copy is ready while the stored one is pending, so the status checked below
    // shows whose answer was used.
    files.backend->rows.insert(QStringLiteral("synced-pending"), fileNamed(QStringLiteral("synced-pending")));

    // A synced row that is not ready asks the backend, which says ready.
    const FileInfoValue asked = files.watched(QStringLiteral("synced-pending"));
    ASSERT_TRUE(asked.info);
    EXPECT_EQ(asked.info->status, FileStatus::ready);
    EXPECT_EQ(files.backend->asked.size(), 1);

    // A row this device is still uploading shows its own facts without asking.
    const FileInfoValue own = files.watched(QStringLiteral("uploading"));
    ASSERT_TRUE(own.info);
    EXPECT_EQ(own.info->status, FileStatus::pending);
    EXPECT_EQ(files.backend->asked.size(), 1);

    // Neither a row nor a backend answer: a failure for the screen.
    files.backend->fail = true;
    EXPECT_TRUE(files.watched(QStringLiteral("nowhere")).error);
}

}  // namespace
}  // namespace vantery::files
