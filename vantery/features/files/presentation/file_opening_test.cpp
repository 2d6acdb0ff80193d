/*
 * Drives openFile from request to opened copy with the network, the signed-in user and the
 * desktop's opener replaced. SlowRepository gives out the link, and BytesDownloads fetches it
 * through a fake signed-link client that replies with the repository's bytes. CachedFiles and
 * TempCopies then do their own work inside a temporary folder. The fake opener records paths in a
 * shared list, so a test can compare what was opened with what is left on disk. Set `bytes` and
 * `during` before awaiting openFile, because they are read while it runs.
 */
#include <gtest/gtest.h>

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/files/signed_link_client.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/tests/picture_repository.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::files {
namespace {

// Hands out one file's bytes and runs `during` while they are on their way.
class SlowRepository final : public FileRepository {
public:
    QByteArray bytes;
    // May be empty. Otherwise it is called inside downloadLink, which puts a test's change after
    // the request and before the bytes.
    std::function<void()> during;
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool) override {
        throw std::runtime_error("not here");
    }
    QCoro::Task<void> put(UploadTicket, QByteArray, ProgressFn) override { co_return; }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString fileId, bool) override {
        // The hook finishes before the link is returned, so whatever it changed is already in
        // force when the caller resumes.
        if (during) during();
        DownloadLink link;
        link.url = QUrl(QStringLiteral("https://store.test/full/") + fileId);
        co_return link;
    }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { throw std::runtime_error("not here"); }
};

// Answers every signed GET in a later turn with the repository's bytes.
class BytesLinks final : public SignedLinkClient {
public:
    // Plays a whole successful response in one turn of the event loop: status, then the body as a
    // single chunk, then the end.
    class Reply final : public SignedLinkReply {
    public:
        explicit Reply(QByteArray bytes) : _bytes(std::move(bytes)) {
            // Queued because signals emitted during construction would be lost: the caller can
            // connect only once it holds the reply. With `this` as the context, the call is
            // dropped if the reply is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // State is set before the signal that announces it, so a slot reading
                    // status(), bytesAvailable() or isFinished() sees the new value.
                    _status = 200;
                    Q_EMIT head();
                    _buffer = _bytes;
                    Q_EMIT readable();
                    _finished = true;
                    Q_EMIT finished();
                },
                Qt::QueuedConnection);
        }
        int status() const override { return _status; }
        // The full body size, known from the start and unchanged by reads, unlike
        // bytesAvailable().
        std::optional<qint64> length() const override { return _bytes.size(); }
        qint64 bytesAvailable() const override { return _buffer.size(); }
        // Removes what it returns, so repeated reads walk through the body: 19 bytes read with a
        // `max` of 10 come as 10, then 9, then an empty array.
        QByteArray read(qint64 max) override {
            const QByteArray out = _buffer.left(max);
            _buffer.remove(0, out.size());
            return out;
        }
        std::exception_ptr failure() const override { return nullptr; }
        bool isFinished() const override { return _finished; }
        void abort() override {}

    private:
        QByteArray _bytes;
        QByteArray _buffer;
        int _status = 0;
        bool _finished = false;
    };

    explicit BytesLinks(std::shared_ptr<SlowRepository> repository) : _repository(std::move(repository)) {}
    std::unique_ptr<SignedLinkReply> put(const QUrl &, const HttpHeaders &, QIODevice *, qint64) override {
        throw std::runtime_error("not here");
    }
    // The URL is ignored: any link is answered with the bytes the repository holds at the time of
    // the call.
    std::unique_ptr<SignedLinkReply> get(const QUrl &) override { return std::make_unique<Reply>(_repository->bytes); }

private:
    std::shared_ptr<SlowRepository> _repository;
};

// Collects the body with getPresigned rather than returning the bytes directly, so the reply's
// signals and reads are part of what the tests run.
class BytesDownloads final : public FileDownloads {
public:
    explicit BytesDownloads(std::shared_ptr<SlowRepository> repository)
        : _links(std::make_shared<BytesLinks>(std::move(repository))) {}
    QCoro::Task<DownloadedBody> get(QUrl url) override {
        auto getting = getPresigned(*_links, url);
        DownloadedBody body = co_await std::move(getting);
        co_return body;
    }

private:
    std::shared_ptr<BytesLinks> _links;
};

// Parameters are taken by value so that they live in the coroutine's own frame. An unknown id is
// left out of the result instead of getting an empty row.
QCoro::Task<QHash<QString, FileInfo>> rowsOf(FileInfo row, QList<QString> ids) {
    QHash<QString, FileInfo> out;
    for (const QString &id : ids) {
        if (id == row.id) out.insert(id, row);
    }
    co_return out;
}

// One user, one organisation and one file, "f1", wired into a container. `root` is declared first
// and therefore destroyed last, so the folder still exists while the container and its objects are
// torn down.
struct OpenWorld {
    QTemporaryDir root;
    // Shared with the provider override: a test writes a new user through the pointer and then
    // invalidates the provider.
    std::shared_ptr<std::optional<QString>> user = std::make_shared<std::optional<QString>>(QStringLiteral("ben"));
    std::shared_ptr<SlowRepository> repository = std::make_shared<SlowRepository>();
    std::shared_ptr<QStringList> opened = std::make_shared<QStringList>();
    std::unique_ptr<ProviderContainer> container;

    explicit OpenWorld(const QString &fileName) {
        // The declared type is the same for any name, so a test's outcome turns on the file's name
        // and bytes.
        const FileInfo row = file(QStringLiteral("f1"), fileName, QStringLiteral("application/octet-stream"));
        auto repo = repository;
        auto who = user;
        auto seen = opened;
        const QString folder = root.path();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentUserIdProvider.overrideWith([who](Ref &) { return *who; }),
            currentOrgIdProvider.overrideWith([](Ref &) { return std::optional<QString>(QStringLiteral("org")); }),
            cachedFilesProvider.overrideWith([repo](Ref &ref) {
                // The same repository supplies the link and the bytes behind it, and the temporary
                // copies come from the override that places them under `root`.
                return std::make_shared<CachedFiles>(QStringLiteral("org"), nullptr, repo,
                                                     std::make_shared<BytesDownloads>(repo), CachedFiles::AvatarResolve(),
                                                     ref.watch(tempCopiesProvider));
            }),
            fileInfoLoaderProvider.overrideWith([row](Ref &) {
                return std::make_shared<FileInfoLoader>([row](QList<QString> ids) { return rowsOf(row, ids); });
            }),
            tempCopiesProvider.overrideWith([folder](Ref &ref) {
                ProviderContainer *c = &ref.container();
                // The owner is looked up through the container at the time of the call, not fixed
                // at creation, so a switch of user during a download is noticed.
                return std::make_shared<TempCopies>(
                    [c]() -> TempCopies::Owner { return {c->read(currentOrgIdProvider), c->read(currentUserIdProvider)}; },
                    TempCopies::NowFn(), folder);
            }),
            opensFileCopiesProvider.overrideWith([](Ref &) { return true; }),
            localFileOpenerProvider.overrideWith([seen](Ref &) {
                // Reports success without starting an application; the recorded path is the
                // evidence that opening was reached.
                return LocalFileOpener([seen](QString path) -> QCoro::Task<bool> {
                    seen->append(path);
                    co_return true;
                });
            }),
        });
    }

    // Searches subfolders too but lists files alone, so an empty directory left behind does not
    // count.
    QStringList filesLeft() const {
        QStringList out;
        QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }
};

TEST(OpeningFiles, ACopyIsOpenedForTheUserWhoAskedAndNoneStaysWhenTheUserSwitches) {
    {
        OpenWorld world(QStringLiteral("report.pdf"));
        world.repository->bytes = "%PDF-1.7 the report";
        test::await(openFile(nullptr, world.container.get(), QStringLiteral("f1")));
        // Fatal on mismatch, because first() below needs a non-empty list.
        ASSERT_EQ(world.opened->size(), 1);
        QFile copy(world.opened->first());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.7 the report"));
        EXPECT_TRUE(world.opened->first().startsWith(world.root.path()));
    }
    {
        OpenWorld world(QStringLiteral("report.pdf"));
        world.repository->bytes = "%PDF-1.7 the report";
        auto container = world.container.get();
        auto who = world.user;
        // Ben signs out and Ann signs in while the file is on its way.
        world.repository->during = [container, who] {
            *who = QStringLiteral("ann");
            // Writing the new name is not enough: the container has to be told that the value it
            // computed earlier no longer holds.
            container->invalidate(currentUserIdProvider);
        };
        test::await(openFile(nullptr, world.container.get(), QStringLiteral("f1")));
        EXPECT_TRUE(world.opened->isEmpty());
        // Not opening is half of the rule; a copy made for Ben must not stay on disk once Ann is
        // signed in.
        EXPECT_EQ(world.filesLeft(), QStringList());
    }
}

TEST(OpeningFiles, AReceivedProgramIsNeitherCopiedNorOpened) {
    struct Case {
        const char *name;
        // The ELF mark below is split into two literals because E is a hex digit and would
        // otherwise be read as part of the \x7f escape. The JPEG and text names are refused for
        // their contents, while "Tool.AppImage" is refused for its name, as its bytes say nothing.
        QByteArray bytes;
    } cases[] = {
        {"tools.desktop", "[Desktop Entry]\nExec=sh"},
        {"photo.jpg", "\x7f" "ELF\x02\x01\x01"},
        {"notes.txt", "#!/bin/sh\necho hi"},
        {"Tool.AppImage", "anything"},
    };
    // A new world for each case starts with an empty list and folder, so one case cannot hide or
    // cause another's result.
    for (const Case &c : cases) {
        OpenWorld world(QString::fromUtf8(c.name));
        world.repository->bytes = c.bytes;
        test::await(openFile(nullptr, world.container.get(), QStringLiteral("f1")));
        EXPECT_TRUE(world.opened->isEmpty()) << c.name;
        EXPECT_EQ(world.filesLeft(), QStringList()) << c.name;
    }
}

}  // namespace
}  // namespace vantery::files
