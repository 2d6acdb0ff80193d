#include "vantery/features/files/application/cached_files.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <algorithm>

#include "vantery/core/errors/error_checks.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/files/file_errors.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cache_prefetcher.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"

namespace vantery {

namespace {

void logNotCached(const std::exception_ptr &error) {
    qDebug().noquote() << QStringLiteral("files: not cached (") + errorTypeName(error) + u')';
}

QCoro::Task<std::optional<QString>> noAvatarLink(AvatarRef) { co_return std::nullopt; }

}  // namespace

bool looksLikeImage(const QByteArray &head) {
    auto at = [&head](qsizetype offset, const char *magic) {
        const QByteArray m(magic);
        return head.size() >= offset + m.size() && head.mid(offset, m.size()) == m;
    };
    if (at(0, "\xFF\xD8\xFF") || at(0, "\x89PNG\r\n\x1A\n") || at(0, "GIF87a") || at(0, "GIF89a")) return true;
    if (at(0, "RIFF") && at(8, "WEBP")) return true;
    if (at(4, "ftyp")) {
        const QByteArray brand = head.mid(8, 4);
        static const QList<QByteArray> brands{"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif"};
        return brands.contains(brand);
    }
    return false;
}

class BodyStream final : public ByteStream {
public:
    explicit BodyStream(DownloadedBody body) : _body(std::move(body)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (_cancelled) co_return std::nullopt;
        auto reading = _body.next();
        std::optional<QByteArray> chunk = co_await std::move(reading);
        co_return chunk;
    }
    void cancel() override {
        if (_cancelled) return;
        _cancelled = true;
        _body.cancel();
    }

private:
    DownloadedBody _body;
    bool _cancelled = false;
};

ByteStreamPtr downloadedBodyStream(DownloadedBody body) { return std::make_shared<BodyStream>(std::move(body)); }

CachedFiles::CachedFiles(QString orgId, std::shared_ptr<DbFileCache> cache, std::shared_ptr<FileRepository> repository,
                         std::shared_ptr<FileDownloads> downloads, AvatarResolve avatarLink,
                         std::shared_ptr<TempCopies> copies, NowFn now)
    : _orgId(std::move(orgId)),
      _cache(std::move(cache)),
      _repository(std::move(repository)),
      _downloads(std::move(downloads)),
      _avatarLink(avatarLink ? std::move(avatarLink) : AvatarResolve(noAvatarLink)),
      _copies(std::move(copies)),
      _now(std::move(now)) {}

CachedFiles::~CachedFiles() { *_alive = false; }

FileRepository &CachedFiles::repository() const {
    if (!_repository) throw std::logic_error("files: no file repository here");
    return *_repository;
}

FileDownloads &CachedFiles::downloads() const {
    if (!_downloads) throw std::logic_error("files: no file downloads here");
    return *_downloads;
}

qint64 CachedFiles::now() const { return _now ? _now() : QDateTime::currentMSecsSinceEpoch(); }

SharedTask<CachedFiles::Bytes> CachedFiles::share(const QString &key, FileVariant variant, const Fetch &fetch) {
    const QString id = fileVariantName(variant) + u'/' + key;
    if (const auto found = _inFlight.constFind(id); found != _inFlight.constEnd()) return *found;
    SharedTask<Bytes> task = SharedTask<Bytes>::start(fetch());
    if (task.isDone()) return task;
    _inFlight.insert(id, task);
    auto forget = [](std::weak_ptr<CachedFiles> weak, QString id, SharedTask<Bytes> task) -> QCoro::Task<void> {
        try {
            co_await task.wait();
        } catch (...) {
        }
        if (const auto self = weak.lock(); self && self->_inFlight.value(id) == task) self->_inFlight.remove(id);
    };
    forget(weak_from_this(), id, task);
    return task;
}

QCoro::Task<CachedFiles::Bytes> CachedFiles::download(QString key, FileVariant variant, QUrl url) {
    const auto self = shared_from_this();
    auto getting = downloads().get(url);
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(kMaxImageBytes);
    QByteArray bytes = co_await std::move(reading);
    if (_cache && _cache->wouldKeep(variant, bytes.size())) {
        try {
            auto writing = _cache->write(key, variant, bytes);
            co_await std::move(writing);
        } catch (...) {
            logNotCached(std::current_exception());
        }
    }
    Bytes answer = std::move(bytes);
    co_return answer;
}

QCoro::Task<QByteArray> CachedFiles::cachedImage(QString fileId) {
    const auto self = shared_from_this();
    // A full file is opened first so that a large one is never read into memory.
    auto opening = _cache->open(fileId);
    const std::optional<CachedFile> file = co_await std::move(opening);
    if (!file) co_return QByteArray();
    if (file->size > kMaxImageBytes) throw fileTooLargeException(kMaxImageBytes);
    auto reading = _cache->read(fileId, FileVariant::full);
    std::optional<QByteArray> bytes = co_await std::move(reading);
    QByteArray answer = bytes.value_or(QByteArray());
    co_return answer;
}

QCoro::Task<CachedFiles::Bytes> CachedFiles::fetchFull(QString fileId) {
    const auto self = shared_from_this();
    auto linking = repository().downloadLink(fileId, true);
    const DownloadLink link = co_await std::move(linking);
    auto downloading = download(fileId, FileVariant::full, link.url);
    Bytes bytes = co_await std::move(downloading);
    co_return bytes;
}

QCoro::Task<QByteArray> CachedFiles::image(QString fileId) {
    const auto self = shared_from_this();
    QByteArray bytes;
    if (_cache) {
        auto reading = cachedImage(fileId);
        bytes = co_await std::move(reading);
    }
    if (bytes.isEmpty()) {
        Fetch fetch = [self, fileId] { return self->fetchFull(fileId); };
        SharedTask<Bytes> shared = share(fileId, FileVariant::full, fetch);
        const Bytes fetched = co_await shared.wait();
        bytes = fetched.value_or(QByteArray());
    }
    if (!looksLikeImage(bytes.left(16))) throw unsupportedTypeException();
    co_return bytes;
}

QCoro::Task<QHash<QString, CachedFiles::ThumbLink>> CachedFiles::fetchThumbnailLinks(QList<QString> ids) {
    const auto self = shared_from_this();
    QSet<QString> cached;
    if (_cache) {
        auto asking = _cache->cachedIds(ids, FileVariant::thumbnail);
        cached = co_await std::move(asking);
    }
    QStringList rest;
    for (const QString &id : ids) {
        if (!cached.contains(id)) rest.append(id);
    }
    QHash<QString, std::optional<QUrl>> links;
    for (qsizetype start = 0; start < rest.size(); start += kLinkBatch) {
        auto asking = repository().thumbnailLinks(rest.mid(start, kLinkBatch));
        const QHash<QString, std::optional<QUrl>> slice = co_await std::move(asking);
        links.insert(slice);
    }
    QHash<QString, ThumbLink> answer;
    for (const QString &id : ids) {
        if (cached.contains(id)) {
            answer.insert(id, ThumbLink{std::nullopt, true});
        } else {
            answer.insert(id, ThumbLink{links.value(id), false});
        }
    }
    co_return answer;
}

QCoro::Task<CachedFiles::Bytes> CachedFiles::fetchThumbnail(QString fileId) {
    const auto self = shared_from_this();
    if (!_thumbLinks) {
        std::weak_ptr<CachedFiles> weak = weak_from_this();
        _thumbLinks = std::make_unique<BatchLoader<QString, ThumbLink>>(
            [weak](QList<QString> ids) {
                const auto files = weak.lock();
                if (!files) throw std::runtime_error("files: cache gone");
                return files->fetchThumbnailLinks(std::move(ids));
            },
            kLinkBatch);
    }
    auto loading = _thumbLinks->load(fileId);
    const std::optional<ThumbLink> link = co_await std::move(loading);
    if (!link || link->cached) {
        Bytes bytes;
        if (_cache) {
            auto reading = _cache->read(fileId, FileVariant::thumbnail);
            bytes = co_await std::move(reading);
        }
        co_return bytes;
    }
    if (link->url) {
        auto downloading = download(fileId, FileVariant::thumbnail, *link->url);
        Bytes bytes = co_await std::move(downloading);
        co_return bytes;
    }
    _noThumbnail.insert(fileId);
    co_return std::nullopt;
}

QCoro::Task<QByteArray> CachedFiles::thumbnail(QString fileId) {
    const auto self = shared_from_this();
    if (_cache) {
        auto reading = _cache->read(fileId, FileVariant::thumbnail);
        std::optional<QByteArray> hit = co_await std::move(reading);
        if (hit) {
            QByteArray bytes = std::move(*hit);
            co_return bytes;
        }
    }
    if (!_noThumbnail.contains(fileId)) {
        Fetch fetch = [self, fileId] { return self->fetchThumbnail(fileId); };
        SharedTask<Bytes> shared = share(fileId, FileVariant::thumbnail, fetch);
        Bytes fetched = co_await shared.wait();
        if (fetched) {
            QByteArray bytes = std::move(*fetched);
            co_return bytes;
        }
    }
    throw NoThumbnail();
}

QCoro::Task<QByteArray> CachedFiles::preview(QString fileId) {
    const auto self = shared_from_this();
    if (_cache) {
        auto reading = _cache->read(fileId, FileVariant::thumbnail);
        std::optional<QByteArray> hit = co_await std::move(reading);
        if (hit) {
            QByteArray bytes = std::move(*hit);
            co_return bytes;
        }
        auto opening = cachedImage(fileId);
        QByteArray full = co_await std::move(opening);
        if (!full.isEmpty()) {
            if (!looksLikeImage(full.left(16))) throw unsupportedTypeException();
            co_return full;
        }
    }
    if (!_noThumbnail.contains(fileId)) {
        Fetch fetch = [self, fileId] { return self->fetchThumbnail(fileId); };
        SharedTask<Bytes> shared = share(fileId, FileVariant::thumbnail, fetch);
        Bytes fetched = co_await shared.wait();
        if (fetched) {
            QByteArray bytes = std::move(*fetched);
            co_return bytes;
        }
    }
    auto full = image(fileId);
    QByteArray bytes = co_await std::move(full);
    co_return bytes;
}

QCoro::Task<QByteArray> CachedFiles::fileBytes(QString fileId, qint64 maxBytes) {
    const auto self = shared_from_this();
    if (_cache) {
        auto opening = _cache->open(fileId);
        const std::optional<CachedFile> file = co_await std::move(opening);
        if (file && file->size > maxBytes) throw fileTooLargeException(maxBytes);
        if (file) {
            auto reading = _cache->read(fileId, FileVariant::full);
            const std::optional<QByteArray> hit = co_await std::move(reading);
            if (hit) {
                QByteArray bytes = *hit;
                co_return bytes;
            }
        }
    }
    auto linking = repository().downloadLink(fileId, true);
    const DownloadLink link = co_await std::move(linking);
    auto getting = downloads().get(link.url);
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(maxBytes);
    QByteArray bytes = co_await std::move(reading);
    if (_cache && _cache->wouldKeep(FileVariant::full, bytes.size())) {
        try {
            auto writing = _cache->write(fileId, FileVariant::full, bytes);
            co_await std::move(writing);
        } catch (...) {
            logNotCached(std::current_exception());
        }
    }
    co_return bytes;
}

QCoro::Task<QByteArray> CachedFiles::imageOf(QString fileId, CachedImageKind kind) {
    const auto self = shared_from_this();
    QByteArray bytes;
    switch (kind) {
    case CachedImageKind::preview: {
        auto task = preview(fileId);
        bytes = co_await std::move(task);
        break;
    }
    case CachedImageKind::full: {
        auto task = image(fileId);
        bytes = co_await std::move(task);
        break;
    }
    case CachedImageKind::thumbnail: {
        auto task = thumbnail(fileId);
        bytes = co_await std::move(task);
        break;
    }
    }
    co_return bytes;
}

QCoro::Task<CachedFiles::Bytes> CachedFiles::fetchAvatar(AvatarRef ref) {
    const auto self = shared_from_this();
    auto resolving = _avatarLink(ref);
    const std::optional<QString> link = co_await std::move(resolving);
    if (!link) co_return std::nullopt;
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid()) throw std::invalid_argument("files: avatar link is not a link");
    auto downloading = download(*ref.key, FileVariant::avatar, url);
    Bytes bytes = co_await std::move(downloading);
    co_return bytes;
}

QCoro::Task<CachedFiles::Bytes> CachedFiles::avatarOrFail(AvatarRef ref) {
    const auto self = shared_from_this();
    const QString key = *ref.key;
    if (_cache) {
        auto reading = _cache->read(key, FileVariant::avatar);
        Bytes hit = co_await std::move(reading);
        if (hit) co_return hit;
    }
    if (const auto failed = _avatarFailures.constFind(key);
        failed != _avatarFailures.constEnd() && now() - *failed < kAvatarRetryMs) {
        throw AvatarRecentlyFailed();
    }
    Fetch fetch = [self, ref] { return self->fetchAvatar(ref); };
    SharedTask<Bytes> shared = share(key, FileVariant::avatar, fetch);
    std::exception_ptr failure;
    Bytes bytes;
    try {
        bytes = co_await shared.wait();
    } catch (...) {
        failure = std::current_exception();
        _avatarFailures.insert(key, now());
    }
    if (_avatarFailures.size() > 1000) _avatarFailures.clear();
    if (failure) std::rethrow_exception(failure);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> CachedFiles::avatar(AvatarRef ref) {
    const auto self = shared_from_this();
    if (!ref.key || ref.key->isEmpty()) co_return std::nullopt;
    auto fetching = avatarOrFail(std::move(ref));
    Bytes bytes = co_await std::move(fetching);
    co_return bytes;
}

QCoro::Task<QString> CachedFiles::openCopy(QString fileId, QString fileName, std::optional<QString> contentType,
                                           std::optional<QString> userId) {
    const auto self = shared_from_this();
    if (!_copies) throw std::logic_error("no temporary copies here");
    std::optional<CachedFile> cached;
    if (_cache) {
        auto opening = _cache->open(fileId);
        cached = co_await std::move(opening);
    }
    ByteStreamPtr chunks;
    const bool fromNetwork = !cached;
    if (cached) {
        chunks = cached->openStream();
    } else {
        auto linking = repository().downloadLink(fileId, false);
        const DownloadLink link = co_await std::move(linking);
        auto getting = downloads().get(link.url);
        DownloadedBody body = co_await std::move(getting);
        chunks = downloadedBodyStream(std::move(body));
    }
    auto creating = _copies->create(fileName, chunks, _orgId, userId);
    QString path = co_await std::move(creating);
    const qint64 size = QFileInfo(path).size();
    if (fromNetwork && _cache && _cache->wouldKeep(FileVariant::full, size)) {
        try {
            auto writing = _cache->write(fileId, FileVariant::full, fileStream(path), size, contentType);
            co_await std::move(writing);
        } catch (...) {
            logNotCached(std::current_exception());
        }
    }
    co_return path;
}

void CachedFiles::holdCopy(const QString &file) {
    if (_copies) _copies->hold(file);
}

void CachedFiles::handedOverCopy(const QString &file) {
    if (_copies) _copies->handedOver(file);
}

QCoro::Task<bool> CachedFiles::discardCopy(QString file) {
    const auto self = shared_from_this();
    if (!_copies) co_return false;
    auto discarding = _copies->discard(file);
    const bool gone = co_await std::move(discarding);
    co_return gone;
}

QCoro::Task<bool> CachedFiles::releaseCopy(QString path) {
    const auto self = shared_from_this();
    auto discarding = discardCopy(std::move(path));
    const bool gone = co_await std::move(discarding);
    co_return gone;
}

namespace {

struct ParallelRun {
    QList<std::function<QCoro::Task<void>()>> runs;
    qsizetype next = 0;
    int count = 0;
    int active = 0;
    OneShotEvent done;
};

QCoro::Task<void> parallelWorker(std::shared_ptr<ParallelRun> state) {
    while (state->next < state->runs.size()) {
        const auto run = state->runs.at(state->next++);
        try {
            auto running = run();
            co_await std::move(running);
            ++state->count;
        } catch (...) {
            qDebug().noquote() << QStringLiteral("files: prefetch skipped one (") +
                                      errorTypeName(std::current_exception()) + u')';
        }
    }
    if (--state->active == 0) state->done.set();
}

}  // namespace

QCoro::Task<int> CachedFiles::parallel(std::shared_ptr<bool>, QList<std::function<QCoro::Task<void>()>> runs) {
    if (runs.isEmpty()) co_return 0;
    auto state = std::make_shared<ParallelRun>();
    state->runs = std::move(runs);
    const int workers = static_cast<int>(std::min<qsizetype>(kParallel, state->runs.size()));
    state->active = workers;
    for (int i = 0; i < workers; ++i) parallelWorker(state);
    co_await state->done.wait();
    const int count = state->count;
    co_return count;
}

namespace {
QCoro::Task<void> awaitShared(SharedTask<std::optional<QByteArray>> shared) {
    const std::optional<QByteArray> bytes = co_await shared.wait();
    if (!bytes) throw std::runtime_error("files: nothing fetched");
}
}  // namespace

QCoro::Task<int> CachedFiles::prefetchThumbnails(QStringList fileIds) {
    const auto self = shared_from_this();
    QSet<QString> cached;
    if (_cache) {
        auto asking = _cache->cachedIds(fileIds, FileVariant::thumbnail);
        cached = co_await std::move(asking);
    }
    QStringList wanted;
    QSet<QString> seen;
    for (const QString &id : fileIds) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        if (!cached.contains(id) && !_noThumbnail.contains(id)) wanted.append(id);
    }
    int total = 0;
    for (qsizetype start = 0; start < wanted.size(); start += kLinkBatch) {
        const QStringList slice = wanted.mid(start, kLinkBatch);
        auto asking = repository().thumbnailLinks(slice);
        const QHash<QString, std::optional<QUrl>> links = co_await std::move(asking);
        QList<std::function<QCoro::Task<void>()>> runs;
        for (const QString &id : slice) {
            const std::optional<QUrl> url = links.value(id);
            if (!url) {
                _noThumbnail.insert(id);
                continue;
            }
            runs.append([self, id, url = *url] {
                Fetch fetch = [self, id, url] { return self->download(id, FileVariant::thumbnail, url); };
                return awaitShared(self->share(id, FileVariant::thumbnail, fetch));
            });
        }
        auto running = parallel(_alive, std::move(runs));
        total += co_await std::move(running);
    }
    co_return total;
}

QCoro::Task<int> CachedFiles::prefetchAvatars(QList<AvatarRef> refs) {
    const auto self = shared_from_this();
    QStringList keys;
    QHash<QString, AvatarRef> byKey;
    for (const AvatarRef &ref : refs) {
        if (!ref.key || ref.key->isEmpty()) continue;
        if (!byKey.contains(*ref.key)) keys.append(*ref.key);
        byKey.insert(*ref.key, ref);
    }
    QSet<QString> cached;
    if (_cache && !keys.isEmpty()) {
        auto asking = _cache->cachedIds(keys, FileVariant::avatar);
        cached = co_await std::move(asking);
    }
    QList<std::function<QCoro::Task<void>()>> runs;
    for (const QString &key : keys) {
        if (cached.contains(key)) continue;
        const AvatarRef ref = byKey.value(key);
        runs.append([self, ref] {
            auto fetching = [](std::shared_ptr<CachedFiles> files, AvatarRef ref) -> QCoro::Task<void> {
                auto task = files->avatarOrFail(std::move(ref));
                const Bytes bytes = co_await std::move(task);
                if (!bytes) throw std::runtime_error("files: no avatar link");
            };
            return fetching(self, ref);
        });
    }
    auto running = parallel(_alive, std::move(runs));
    const int count = co_await std::move(running);
    co_return count;
}

// ---- Providers ------------------------------------------------------------------------------

const ProviderFamily<std::shared_ptr<CachedFiles>, QString> cachedFilesForOrgProvider(
    QStringLiteral("cachedFilesForOrgProvider"), [](Ref &ref, const QString &orgId) -> std::shared_ptr<CachedFiles> {
        std::shared_ptr<AvatarUrlCache> avatars = ref.watch(avatarUrlCacheProvider);
        std::shared_ptr<DbFileCache> cache = ref.watch(fileCacheProvider(orgId));
        std::shared_ptr<FileRepository> repository = ref.watch(fileRepositoryProvider);
        std::shared_ptr<FileDownloads> downloads = ref.watch(fileDownloadsProvider);
        std::shared_ptr<TempCopies> copies;
        try {
            copies = ref.watch(tempCopiesProvider);
        } catch (...) {
            // Without copies a file cannot be opened in another program; everything else works.
        }
        if (!repository || !downloads) return nullptr;
        std::weak_ptr<AvatarUrlCache> weakAvatars = avatars;
        CachedFiles::AvatarResolve resolve = [weakAvatars](AvatarRef avatar) -> QCoro::Task<std::optional<QString>> {
            const auto links = weakAvatars.lock();
            if (!links) return noAvatarLink(std::move(avatar));
            return links->resolve(std::move(avatar));
        };
        return std::make_shared<CachedFiles>(orgId, cache, repository, downloads, resolve, copies);
    });

const Provider<std::shared_ptr<CachedFiles>> cachedFilesProvider(
    QStringLiteral("cachedFilesProvider"), [](Ref &ref) -> std::shared_ptr<CachedFiles> {
        if (!ref.watch(filesCacheInScreensProvider)) return nullptr;
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        ref.watch(fileCachePrefetchProvider(*orgId));
        return ref.watch(cachedFilesForOrgProvider(*orgId));
    });

}  // namespace vantery
