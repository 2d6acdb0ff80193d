/*
 * Exercises the cached file access, the download service and the download action over in-memory
 * databases and a fake store, with copies and saved files going to a temporary folder. A request
 * asks LinkRepository for a link, LinkDownloads fetches it from ServedLinks through getPresigned,
 * and the result can land in the database cache. Both fakes count what they are asked, so a count
 * that does not move proves sharing or a cache hit. Tests change the cap, the time and the served
 * links between calls, as the fixture's lambdas read them afresh.
 */
#include "vantery/features/files/application/cached_files.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/files/application/cache_prefetcher.h"
#include "vantery/features/files/application/file_download.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/l10n/l10n_scope.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

namespace vantery {
namespace {

using test::await;

template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(local_db::openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

// A real signature followed by filler: enough to be taken for a picture, though not decodable. The
// lengths differ, 208 and 304 bytes.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(200, 'p');
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(300, 'j');

// A signed-link server in memory: each GET answers in a later turn with the link's bytes, or 404.
class ServedLinks final : public SignedLinkClient {
public:
    class Reply final : public SignedLinkReply {
    public:
        // Counts itself as open at once but answers from a queued call, which gives the caller
        // time to connect to the signals. The call is tied to this object, so Qt drops it when the
        // reply is destroyed first. Status is set before head is emitted, and the buffer before
        // readable, because a listener may read them from inside the signal.
        Reply(ServedLinks *links, std::optional<QByteArray> bytes) : _links(links), _bytes(std::move(bytes)) {
            ++_links->open;
            _links->mostOpen = std::max(_links->mostOpen, _links->open);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    _status = _bytes ? 200 : 404;
                    Q_EMIT head();
                    if (_bytes) {
                        _buffer = *_bytes;
                        Q_EMIT readable();
                    }
                    done();
                },
                Qt::QueuedConnection);
        }
        // Covers a reply dropped midway, which would otherwise stay counted as open. It reaches
        // into the server, so the ServedLinks must outlive its replies.
        ~Reply() override { done(); }
        int status() const override { return _status; }
        std::optional<qint64> length() const override {
            return _bytes ? std::optional<qint64>(_bytes->size()) : std::nullopt;
        }
        qint64 bytesAvailable() const override { return _buffer.size(); }
        // Takes at most max bytes off the front: two reads of 5 from an 8-byte buffer give 5 and
        // then 3.
        QByteArray read(qint64 max) override {
            const QByteArray out = _buffer.left(max);
            _buffer.remove(0, out.size());
            return out;
        }
        std::exception_ptr failure() const override { return nullptr; }
        bool isFinished() const override { return _finished; }
        void abort() override { done(); }

    private:
        // Reached from the queued answer, abort and the destructor. The flag lets only the first
        // one count, so open goes down once per reply and finished is emitted once.
        void done() {
            if (_finished) return;
            _finished = true;
            --_links->open;
            Q_EMIT finished();
        }
        ServedLinks *_links;
        std::optional<QByteArray> _bytes;
        QByteArray _buffer;
        int _status = 0;
        bool _finished = false;
    };

    std::unique_ptr<SignedLinkReply> put(const QUrl &, const HttpHeaders &, QIODevice *, qint64) override {
        return std::make_unique<Reply>(this, std::nullopt);
    }
    // Bytes are looked up when the GET is made, so serving a link afterwards helps only the next
    // request.
    std::unique_ptr<SignedLinkReply> get(const QUrl &url) override {
        ++gets;
        const auto found = served.constFind(url.toString());
        return std::make_unique<Reply>(this, found == served.constEnd() ? std::nullopt
                                                                        : std::optional<QByteArray>(*found));
    }

    QHash<QString, QByteArray> served;
    int gets = 0;
    int open = 0;
    int mostOpen = 0;
};

class LinkDownloads final : public FileDownloads {
public:
    explicit LinkDownloads(std::shared_ptr<ServedLinks> links) : _links(std::move(links)) {}
    QCoro::Task<DownloadedBody> get(QUrl url) override {
        auto getting = getPresigned(*_links, url);
        DownloadedBody body = co_await std::move(getting);
        co_return body;
    }

private:
    std::shared_ptr<ServedLinks> _links;
};

// Links for files named in `full` and `thumbs`; records what was asked.
class LinkRepository final : public FileRepository {
public:
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool) override {
        throw std::logic_error("not here");
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn) override { co_return; }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString fileId, bool) override {
        ++linkCalls;
        if (!full.contains(fileId)) throw std::runtime_error("no such file");
        DownloadLink link;
        link.url = QUrl(QStringLiteral("https://store.test/full/") + fileId);
        co_return link;
    }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList fileIds) override {
        thumbCalls.append(fileIds.size());
        QHash<QString, std::optional<QUrl>> out;
        for (const QString &id : fileIds) {
            // Each id asked for gets an entry, with an empty value when there is no thumbnail; the
            // id is not simply left out.
            out.insert(id, thumbs.contains(id) ? std::optional<QUrl>(QUrl(QStringLiteral("https://store.test/thumb/") + id))
                                               : std::nullopt);
        }
        co_return out;
    }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { co_return {}; }

    QSet<QString> full;
    QSet<QString> thumbs;
    int linkCalls = 0;
    QList<int> thumbCalls;
};

class CachedFilesTest : public ::testing::Test {
protected:
    std::shared_ptr<local_db::FilesDatabase> filesDb = memoryDb<local_db::FilesDatabase>();
    std::shared_ptr<local_db::OrgDatabase> orgDb = memoryDb<local_db::OrgDatabase>();
    qint64 cap = 500LL * 1024 * 1024;
    std::shared_ptr<DbFileCache> cache = std::make_shared<DbFileCache>(filesDb, orgDb, [this] { return cap; });
    std::shared_ptr<ServedLinks> links = std::make_shared<ServedLinks>();
    std::shared_ptr<LinkRepository> repository = std::make_shared<LinkRepository>();
    qint64 now = 1'000'000;
    QHash<QString, QString> avatarLinks;
    int avatarResolves = 0;
    QTemporaryDir tmp;
    std::shared_ptr<TempCopies> copies = std::make_shared<TempCopies>(
        [] { return TempCopies::Owner{QStringLiteral("org-1"), QStringLiteral("user-1")}; }, [] { return qint64(0); },
        tmp.path() + QStringLiteral("/copies"));
    // Comes after what make reads: repository, links and copies must be built already.
    std::shared_ptr<CachedFiles> files = make(cache);

    // A second object over the same cache has none of the first one's memory of running or failed
    // requests, so what it serves without a GET must come from the database. A null cache is
    // accepted and leaves only the sharing in memory.
    std::shared_ptr<CachedFiles> make(std::shared_ptr<DbFileCache> withCache) {
        CachedFiles::AvatarResolve resolve = [this](AvatarRef ref) { return resolveAvatar(this, std::move(ref)); };
        return std::make_shared<CachedFiles>(QStringLiteral("org-1"), withCache, repository,
                                             std::make_shared<LinkDownloads>(links), resolve, copies,
                                             [this] { return now; });
    }
    // Static, with the fixture passed as a parameter, because a coroutine keeps its parameters in
    // its frame while a lambda's captures end with the lambda. ref.key is read without a check, so
    // a reference without a key must be stopped before it gets here.
    static QCoro::Task<std::optional<QString>> resolveAvatar(CachedFilesTest *self, AvatarRef ref) {
        ++self->avatarResolves;
        std::optional<QString> link;
        if (self->avatarLinks.contains(*ref.key)) link = self->avatarLinks.value(*ref.key);
        co_return link;
    }
    // Both halves are needed: the set makes the repository give out the link, the map makes the
    // store answer it. An id added to the set alone gets a link that ends in 404, which the
    // failure tests use.
    void serveFull(const QString &id, const QByteArray &bytes) {
        repository->full.insert(id);
        links->served.insert(QStringLiteral("https://store.test/full/") + id, bytes);
    }
    void serveThumb(const QString &id, const QByteArray &bytes) {
        repository->thumbs.insert(id);
        links->served.insert(QStringLiteral("https://store.test/thumb/") + id, bytes);
    }
};

TEST_F(CachedFilesTest, TwoThumbnailCallsShareOneLookupAndOneDownloadThenTheCacheServes) {
    serveThumb(QStringLiteral("f1"), kPng);
    // Both are started before either is awaited. QCoro tasks run at once up to their first
    // suspension, so the second call meets the first one still in flight.
    auto first = files->thumbnail(QStringLiteral("f1"));
    auto second = files->thumbnail(QStringLiteral("f1"));
    EXPECT_EQ(await(std::move(first)), kPng);
    EXPECT_EQ(await(std::move(second)), kPng);
    EXPECT_EQ(repository->thumbCalls, QList<int>{1});
    EXPECT_EQ(links->gets, 1);
    // Kept: a fresh object over the same cache asks nothing.
    auto fresh = make(cache);
    EXPECT_EQ(await(fresh->thumbnail(QStringLiteral("f1"))), kPng);
    EXPECT_EQ(links->gets, 1);
    EXPECT_EQ(repository->thumbCalls, QList<int>{1});
}

TEST_F(CachedFilesTest, NoThumbnailLinkFailsThenFailsWithoutALookupAndPreviewServesTheImage) {
    serveFull(QStringLiteral("f2"), kJpeg);
    // The first failure costs a lookup and is remembered; the second is answered from memory.
    // Preview uses the same knowledge and goes straight to the full file, so the lookup count
    // stays at one.
    EXPECT_THROW(await(files->thumbnail(QStringLiteral("f2"))), NoThumbnail);
    EXPECT_TRUE(files->knownWithoutThumbnail(QStringLiteral("f2")));
    EXPECT_THROW(await(files->thumbnail(QStringLiteral("f2"))), NoThumbnail);
    EXPECT_EQ(repository->thumbCalls, QList<int>{1});
    EXPECT_EQ(await(files->preview(QStringLiteral("f2"))), kJpeg);
    EXPECT_EQ(repository->thumbCalls, QList<int>{1});
    EXPECT_EQ(repository->linkCalls, 1);
}

TEST_F(CachedFilesTest, PreviewWithOnlyTheFullFileCachedAsksNothing) {
    await(cache->write(QStringLiteral("f3"), FileVariant::full, kPng));
    // Nothing is registered with the fakes, so the only source for these bytes is the cache.
    EXPECT_EQ(await(files->preview(QStringLiteral("f3"))), kPng);
    EXPECT_TRUE(repository->thumbCalls.isEmpty());
    EXPECT_EQ(repository->linkCalls, 0);
    EXPECT_EQ(links->gets, 0);
}

TEST_F(CachedFilesTest, ImageServesPicturesOnlyAndFailuresReachEveryCaller) {
    serveFull(QStringLiteral("doc"), QByteArray("%PDF-1.7 not a picture"));
    EXPECT_ANY_THROW(await(files->image(QStringLiteral("doc"))));
    // The store refuses the link: both sharing callers see the one failure.
    // (Without a cache both reach the fetch in the same turn.)
    repository->full.insert(QStringLiteral("missing"));
    auto uncached = make(nullptr);
    auto a = uncached->image(QStringLiteral("missing"));
    auto b = uncached->image(QStringLiteral("missing"));
    EXPECT_ANY_THROW(await(std::move(a)));
    EXPECT_ANY_THROW(await(std::move(b)));
    // One lookup for doc and one shared by the two callers for missing; without sharing this would
    // be 3.
    EXPECT_EQ(repository->linkCalls, 2);
    EXPECT_EQ(links->gets, 2);
    // Any type's bytes for a text preview, within its limit; then from the cache.
    const QByteArray text("line one\nline two\n");
    serveFull(QStringLiteral("notes"), text);
    // The text is 18 bytes, over the limit of 5 and within 1,000. The last call shows that the
    // limit also holds for bytes already in the cache.
    EXPECT_ANY_THROW(await(files->fileBytes(QStringLiteral("notes"), 5)));
    EXPECT_EQ(await(files->fileBytes(QStringLiteral("notes"), 1000)), text);
    const int gets = links->gets;
    EXPECT_EQ(await(files->fileBytes(QStringLiteral("notes"), 1000)), text);
    EXPECT_ANY_THROW(await(files->fileBytes(QStringLiteral("notes"), 5)));
    EXPECT_EQ(links->gets, gets);
}

TEST_F(CachedFilesTest, AFailedAvatarFailsAtOnceFor30SecondsUntilRetryAvatars) {
    const AvatarRef ref{QStringLiteral("orgMember"), QStringLiteral("org-1"), QStringLiteral("u1"),
                        QStringLiteral("avatars/u1.png")};
    avatarLinks.insert(*ref.key, QStringLiteral("https://store.test/avatar/gone"));
    EXPECT_ANY_THROW(await(files->avatar(ref)));
    EXPECT_EQ(links->gets, 1);
    // now is in milliseconds, so this is 29 s after the failure, just inside the 30 s during which
    // the avatar is not fetched again.
    now += 29'000;
    EXPECT_THROW(await(files->avatar(ref)), AvatarRecentlyFailed);
    EXPECT_EQ(links->gets, 1);
    // Ends the waiting time without moving the clock. The resolver gives the same link, which then
    // has bytes behind it.
    files->retryAvatars();
    links->served.insert(QStringLiteral("https://store.test/avatar/gone"), kPng);
    EXPECT_EQ(await(files->avatar(ref)), std::optional<QByteArray>(kPng));
    EXPECT_EQ(links->gets, 2);
    // No key: null without asking anyone.
    const int resolves = avatarResolves;
    EXPECT_EQ(await(files->avatar(AvatarRef{QStringLiteral("org"), QStringLiteral("o"), {}, std::nullopt})),
              std::nullopt);
    EXPECT_EQ(avatarResolves, resolves);
}

TEST_F(CachedFilesTest, PrefetchOf250ThumbnailsAsksLinksInSlicesAndDownloadsFourAtATime) {
    QStringList ids;
    for (int i = 0; i < 250; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        ids << id;
        if (i != 7) serveThumb(id, kPng);
    }
    // One link that the store refuses: skipped, not counted.
    repository->thumbs.insert(QStringLiteral("t7"));
    // 251 ids go in, with t1 twice. Repeats are removed before the slicing, or the last slice
    // would be 51, and t7 is lost to its 404: 250 - 1 = 249.
    EXPECT_EQ(await(files->prefetchThumbnails(ids + QStringList{QStringLiteral("t1")})), 249);
    EXPECT_EQ(repository->thumbCalls, (QList<int>{100, 100, 50}));
    // This is the highest number of replies open at one time, so exactly four also proves that
    // downloads overlap.
    EXPECT_EQ(links->mostOpen, 4);
    EXPECT_EQ(await(cache->cachedIds(ids, FileVariant::thumbnail)).size(), 249);
}

TEST_F(CachedFilesTest, PrefetchAvatarsFetchesEachKeyOnce) {
    avatarLinks.insert(QStringLiteral("k1"), QStringLiteral("https://store.test/avatar/k1"));
    links->served.insert(QStringLiteral("https://store.test/avatar/k1"), kPng);
    QList<AvatarRef> refs{{QStringLiteral("orgMember"), QStringLiteral("org-1"), QStringLiteral("a"), QStringLiteral("k1")},
                          {QStringLiteral("orgMember"), QStringLiteral("org-1"), QStringLiteral("b"), QStringLiteral("k1")},
                          {QStringLiteral("orgMember"), QStringLiteral("org-1"), QStringLiteral("c"), std::nullopt}};
    // Two members share k1 and the third has no key, so one picture is fetched. The second run
    // finds it cached and reports 0, as the result counts new fetches only.
    EXPECT_EQ(await(files->prefetchAvatars(refs)), 1);
    EXPECT_EQ(links->gets, 1);
    EXPECT_EQ(await(files->prefetchAvatars(refs)), 0);
    EXPECT_EQ(links->gets, 1);
}

TEST_F(CachedFilesTest, ACopyIsStreamedToDiskAndCachedOnlyWithinAQuarterOfTheCap) {
    const QByteArray body(4000, 'x');
    serveFull(QStringLiteral("big"), body);
    cap = 10'000;  // a quarter is 2,500 bytes
    const QString path = await(files->openCopy(QStringLiteral("big"), QStringLiteral("report.pdf")));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), body);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("report.pdf"));
    EXPECT_FALSE(await(cache->open(QStringLiteral("big"))).has_value());

    // A quarter is now 25,000 bytes, so the same 4,000-byte body is kept.
    cap = 100'000;
    const QString again = await(files->openCopy(QStringLiteral("big"), QStringLiteral("report.pdf")));
    // Each copy has its own place though the file name is the same, so discarding one leaves the
    // other alone.
    EXPECT_NE(again, path);
    const std::optional<CachedFile> cached = await(cache->open(QStringLiteral("big")));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->size, 4000);
    // The third copy comes from the cache.
    const int gets = links->gets;
    await(files->openCopy(QStringLiteral("big"), QStringLiteral("report.pdf")));
    EXPECT_EQ(links->gets, gets);
    EXPECT_TRUE(await(files->discardCopy(again)));
    EXPECT_FALSE(QFile::exists(again));
}

// ---- Download and save ----------------------------------------------------------------------

class FolderSaverTest : public CachedFilesTest {
protected:
    // Base members are built first, so tmp already exists here.
    QString downloads = tmp.path() + QStringLiteral("/Downloads");
    std::shared_ptr<FileSaver> saver = std::make_shared<DesktopFileSaver>([this] { return downloads; });
    FileDownloadService service{repository, std::make_shared<LinkDownloads>(links), saver, cache};

    FileInfo info(const QString &id, const QString &name, qint64 size) {
        FileInfo i;
        i.id = id;
        i.fileName = MemberText(name);
        i.contentType = QStringLiteral("application/pdf");
        i.sizeBytes = size;
        return i;
    }
};

TEST_F(FolderSaverTest, ANetworkDownloadIsSavedUnderFreeNamesAndCachedOnce) {
    const QByteArray body(3000, 'r');
    serveFull(QStringLiteral("r1"), body);
    QList<std::pair<qint64, qint64>> progress;
    auto onProgress = [&progress](qint64 got, qint64 total) { progress.append({got, total}); };
    const auto first = await(service.download(info(QStringLiteral("r1"), QStringLiteral("report.pdf"), 3000), onProgress));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(QFileInfo(first->path).fileName(), QStringLiteral("report.pdf"));
    // Even the first report carries the full size, so a progress display has a total from the
    // start.
    EXPECT_EQ(progress.first(), (std::pair<qint64, qint64>{0, 3000}));
    EXPECT_EQ(progress.last(), (std::pair<qint64, qint64>{3000, 3000}));
    EXPECT_EQ(links->gets, 1);
    ASSERT_TRUE(await(cache->open(QStringLiteral("r1"))).has_value());

    // The second comes from the cache: (0, size) first, no network, nothing written again.
    progress.clear();
    const auto second = await(service.download(info(QStringLiteral("r1"), QStringLiteral("report.pdf"), 3000), onProgress));
    ASSERT_TRUE(second.has_value());
    // A taken name gets a number before its ending, counting up from 1, so the earlier file is not
    // overwritten.
    EXPECT_EQ(QFileInfo(second->path).fileName(), QStringLiteral("report (1).pdf"));
    EXPECT_EQ(progress.first(), (std::pair<qint64, qint64>{0, 3000}));
    EXPECT_EQ(progress.last(), (std::pair<qint64, qint64>{3000, 3000}));
    EXPECT_EQ(links->gets, 1);
    QFile saved(second->path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);

    const auto third = await(service.download(info(QStringLiteral("r1"), QStringLiteral("report.pdf"), 3000)));
    EXPECT_EQ(QFileInfo(third->path).fileName(), QStringLiteral("report (2).pdf"));
}

TEST_F(FolderSaverTest, ADownloadTooLargeForTheCacheIsSavedButNotCachedAndAMissingLinkFails) {
    // A quarter of this is 1,000 bytes, too little for the 3,000-byte file.
    cap = 4000;
    serveFull(QStringLiteral("r2"), QByteArray(3000, 'z'));
    const auto saved = await(service.download(info(QStringLiteral("r2"), QStringLiteral("a/b:c.txt"), 3000)));
    ASSERT_TRUE(saved.has_value());
    // The part before the slash is dropped and the colon becomes an underscore, which leaves one
    // plain file name.
    EXPECT_EQ(QFileInfo(saved->path).fileName(), QStringLiteral("b_c.txt"));
    EXPECT_FALSE(await(cache->open(QStringLiteral("r2"))).has_value());
    EXPECT_ANY_THROW(await(service.download(info(QStringLiteral("gone"), QStringLiteral("x.pdf"), 1))));
    // Still the one file from above: the failed download leaves nothing in the folder.
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files).size(), 1);
}

QStringList toastTexts(QWidget *toast) {
    QStringList texts;
    for (QLabel *l : toast->findChildren<QLabel *>()) texts << l->text();
    return texts;
}

// The download action as a screen calls it: saved twice under free names with the saved toast; a
// file that is gone shows the failure toast, and its retry downloads again once it is there.
TEST_F(FolderSaverTest, DownloadFileShowsTheSavedToastOrTheFailureWithARetry) {
    serveFull(QStringLiteral("r1"), QByteArray(2000, 'r'));
    auto known = std::make_shared<QHash<QString, FileInfo>>();
    known->insert(QStringLiteral("r1"), info(QStringLiteral("r1"), QStringLiteral("report.pdf"), 2000));
    // The inner lambda captures nothing and takes its data as parameters, which the coroutine
    // frame copies; captures would be gone once the temporary lambda is. The map is shared, so
    // entries added later are seen by later loads, and an unknown id is left out of the answer.
    auto loader = std::make_shared<files::FileInfoLoader>([known](QList<QString> ids) {
        return [](std::shared_ptr<QHash<QString, FileInfo>> known, QList<QString> ids)
                   -> QCoro::Task<QHash<QString, FileInfo>> {
            QHash<QString, FileInfo> out;
            for (const QString &id : ids) {
                if (known->contains(id)) out.insert(id, known->value(id));
            }
            co_return out;
        }(known, ids);
    });
    auto shared = std::make_shared<FileDownloadService>(repository, std::make_shared<LinkDownloads>(links), saver, cache);
    ProviderContainer container({files::fileInfoLoaderProvider.overrideWithValue(loader),
                                 fileDownloadServiceProvider.overrideWithValue(shared)});
    QWidget window;
    window.resize(500, 400);
    L10nScope::install(&window, ResolvedLocale{});
    ToastHost toasts(&window, true);
    window.show();

    for (int i = 0; i < 2; ++i) test::await(downloadFile(&window, &container, QStringLiteral("r1")));
    // Sorted by name, the numbered file comes first because a space sorts before a dot.
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files, QDir::Name), (QStringList{"report (1).pdf", "report.pdf"}));
    ASSERT_NE(toasts.current(), nullptr);
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("download-saved"));
    EXPECT_TRUE(toastTexts(toasts.current()).contains(QStringLiteral("Saved to Downloads")));
    const QString gallery = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(gallery);
    // Pictures go to a gallery folder beside the test program and stay there after the run. The
    // ASSERT leaves only the lambda, not the test.
    const auto shoot = [&gallery](QWidget &w, ToastHost &host, const char *theme) {
        ASSERT_NE(host.current(), nullptr);
        EXPECT_NE(host.current()->findChild<QAbstractButton *>(), nullptr) << "the toast's Show in folder";
        EXPECT_TRUE(w.grab().toImage().save(QStringLiteral("%1/download_saved_%2.png").arg(gallery, theme)));
    };
    shoot(window, toasts, "light");

    // r9 is in neither the loader's map nor the store, so the lookup finds no file and the failure
    // toast appears.
    test::await(downloadFile(&window, &container, QStringLiteral("r9")));
    ASSERT_NE(toasts.current(), nullptr);
    EXPECT_EQ(toasts.current()->objectName(), QStringLiteral("download-failed"));
    EXPECT_TRUE(toastTexts(toasts.current()).contains(QStringLiteral("That file no longer exists.")))
        << toastTexts(toasts.current()).join(u'|').toStdString();
    auto *retry = toasts.current()->findChild<QAbstractButton *>(QStringLiteral("download-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    // Both must be in place before the click: retry looks the file up again and then downloads it.
    serveFull(QStringLiteral("r9"), QByteArray(10, 'n'));
    known->insert(QStringLiteral("r9"), info(QStringLiteral("r9"), QStringLiteral("report.pdf"), 10));
    retry->click();
    // The click does not wait for the download, so the test runs the event loop until the next
    // free name exists. It then waits again for the toast, which may come later than the file.
    ASSERT_TRUE(test::processUntil([&] { return QFile::exists(downloads + QStringLiteral("/report (2).pdf")); }));
    ASSERT_TRUE(test::processUntil([&] {
        return toasts.current() && toasts.current()->objectName() == QStringLiteral("download-saved");
    }));

    // The theme is set before the toast is built. The toast shows on the window passed to
    // downloadFile, while the container and its services are the same as before.
    QWidget darkWindow;
    AppTheme::applyTo(&darkWindow, AppTheme::dark());
    darkWindow.resize(500, 400);
    L10nScope::install(&darkWindow, ResolvedLocale{});
    ToastHost darkToasts(&darkWindow, true);
    darkWindow.show();
    test::await(downloadFile(&darkWindow, &container, QStringLiteral("r1")));
    ASSERT_NE(darkToasts.current(), nullptr);
    EXPECT_EQ(darkToasts.current()->objectName(), QStringLiteral("download-saved"));
    shoot(darkWindow, darkToasts, "dark");
}

}  // namespace
}  // namespace vantery
