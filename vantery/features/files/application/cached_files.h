#pragma once

// How screens get the bytes of one organisation's files: full pictures, thumbnails, previews,
// avatars and temporary copies to open. The file cache is asked first; a miss fetches a signed
// link, downloads it and keeps the bytes when the cache would. Requests for the same bytes share
// one download, thumbnail links go out in batches of 100, files known to have no thumbnail are
// not asked again and a failed avatar is not fetched again for 30 s.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/async/batch_loader.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/models/profiles/avatar_ref.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class DownloadedBody;
class FileDownloads;
class FileRepository;
class TempCopies;

// The file has no thumbnail.
class NoThumbnail : public std::runtime_error {
public:
    NoThumbnail() : std::runtime_error("the file has no thumbnail") {}
};

// This avatar failed less than 30 s ago.
class AvatarRecentlyFailed : public std::runtime_error {
public:
    AvatarRecentlyFailed() : std::runtime_error("the avatar failed a moment ago") {}
};

// What an image view asks for.
enum class CachedImageKind { preview, full, thumbnail };

class CachedFiles : public std::enable_shared_from_this<CachedFiles> {
public:
    // Full pictures served as bytes: image types only, at most 100 MiB.
    static constexpr qint64 kMaxImageBytes = 104'857'600;
    static constexpr qint64 kAvatarRetryMs = 30'000;
    static constexpr int kParallel = 4;
    static constexpr int kLinkBatch = 100;

    // The signed link of an avatar, or none.
    using AvatarResolve = std::function<QCoro::Task<std::optional<QString>>(AvatarRef)>;
    // Milliseconds since the epoch.
    using NowFn = std::function<qint64()>;

    CachedFiles(QString orgId, std::shared_ptr<DbFileCache> cache, std::shared_ptr<FileRepository> repository,
                std::shared_ptr<FileDownloads> downloads, AvatarResolve avatarLink = {},
                std::shared_ptr<TempCopies> copies = nullptr, NowFn now = {});
    ~CachedFiles();
    CachedFiles(const CachedFiles &) = delete;
    CachedFiles &operator=(const CachedFiles &) = delete;

    const QString &orgId() const { return _orgId; }
    // The organisation's file cache, for the services that read it directly.
    std::shared_ptr<DbFileCache> cache() const { return _cache; }

    // The whole file; fails when it is not a picture or is larger than 100 MiB.
    QCoro::Task<QByteArray> image(QString fileId);
    // The thumbnail; fails with NoThumbnail when the file has none.
    QCoro::Task<QByteArray> thumbnail(QString fileId);
    // The thumbnail when there is one, else the whole picture.
    QCoro::Task<QByteArray> preview(QString fileId);
    // The first bytes of a file of any type (a text preview), at most `maxBytes`; fails when the
    // file is larger. From the cache when it holds the file; kept there after a download.
    QCoro::Task<QByteArray> fileBytes(QString fileId, qint64 maxBytes);
    // One of the three above by kind.
    QCoro::Task<QByteArray> imageOf(QString fileId, CachedImageKind kind);
    // The avatar's bytes, or none when the reference has no key or no link; fails with
    // AvatarRecentlyFailed within 30 s of a failure of the same key.
    QCoro::Task<std::optional<QByteArray>> avatar(AvatarRef ref);
    // A temporary copy of the file to hand to another program; its path. Streamed to disk, then
    // into the cache when the cache keeps a full file of its size.
    QCoro::Task<QString> openCopy(QString fileId, QString fileName, std::optional<QString> contentType = {},
                                  std::optional<QString> userId = {});
    void holdCopy(const QString &file);
    // The desktop's opener has had the copy: it goes after a while.
    void handedOverCopy(const QString &file);
    QCoro::Task<bool> releaseCopy(QString path);
    QCoro::Task<bool> discardCopy(QString file);
    // How many thumbnails / avatars were fetched; at most 4 downloads at a time.
    QCoro::Task<int> prefetchThumbnails(QStringList fileIds);
    QCoro::Task<int> prefetchAvatars(QList<AvatarRef> refs);
    // Forgets every avatar failure.
    void retryAvatars() { _avatarFailures.clear(); }

    // For tests and diagnostics.
    bool knownWithoutThumbnail(const QString &fileId) const { return _noThumbnail.contains(fileId); }

private:
    struct ThumbLink {
        std::optional<QUrl> url;
        bool cached = false;
    };
    using Bytes = std::optional<QByteArray>;
    using Fetch = std::function<QCoro::Task<Bytes>()>;

    SharedTask<Bytes> share(const QString &key, FileVariant variant, const Fetch &fetch);
    QCoro::Task<Bytes> download(QString key, FileVariant variant, QUrl url);
    QCoro::Task<Bytes> fetchFull(QString fileId);
    QCoro::Task<Bytes> fetchThumbnail(QString fileId);
    QCoro::Task<Bytes> fetchAvatar(AvatarRef ref);
    QCoro::Task<Bytes> avatarOrFail(AvatarRef ref);
    QCoro::Task<QByteArray> cachedImage(QString fileId);
    QCoro::Task<QHash<QString, ThumbLink>> fetchThumbnailLinks(QList<QString> ids);
    qint64 now() const;
    // The repository and downloads, failing plainly when this object was made without them.
    FileRepository &repository() const;
    FileDownloads &downloads() const;

    static QCoro::Task<int> parallel(std::shared_ptr<bool> alive, QList<std::function<QCoro::Task<void>()>> runs);

    QString _orgId;
    std::shared_ptr<DbFileCache> _cache;
    std::shared_ptr<FileRepository> _repository;
    std::shared_ptr<FileDownloads> _downloads;
    AvatarResolve _avatarLink;
    std::shared_ptr<TempCopies> _copies;
    NowFn _now;
    QSet<QString> _noThumbnail;
    QHash<QString, SharedTask<Bytes>> _inFlight;  // by "variant/key"
    QHash<QString, qint64> _avatarFailures;
    std::unique_ptr<BatchLoader<QString, ThumbLink>> _thumbLinks;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The body of a signed GET as a stream of its chunks; cancelling it aborts the request.
ByteStreamPtr downloadedBodyStream(DownloadedBody body);

// Whether the bytes start like one of the pictures the app shows (JPEG, PNG, GIF, WebP, HEIC/AVIF).
bool looksLikeImage(const QByteArray &head);

// One organisation's cached files, rebuilt with its cache, repository, downloads or copies.
extern const ProviderFamily<std::shared_ptr<CachedFiles>, QString> cachedFilesForOrgProvider;
// The current organisation's cached files (keeping its background prefetch running), or none
// while no organisation is open or screens do without the cache.
extern const Provider<std::shared_ptr<CachedFiles>> cachedFilesProvider;

}  // namespace vantery
