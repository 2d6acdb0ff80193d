#include "vantery/features/files/application/cached_files.h"

#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::files {

namespace {

// A thumbnail is small; anything past this is not one.
constexpr qint64 kCachedThumbnailMaxBytes = 4 * 1024 * 1024;

QCoro::Task<void> keep(std::shared_ptr<DbFileCache> cache, QString key, FileVariant variant, QByteArray bytes) {
    if (!cache || !cache->wouldKeep(variant, bytes.size())) co_return;
    try {
        auto writing = cache->write(key, variant, bytes);
        co_await std::move(writing);
    } catch (...) {
        logSafe(QStringLiteral("files: the cache did not keep a picture"), std::current_exception());
    }
}

}  // namespace

CachedFiles::CachedFiles(QString orgId, std::shared_ptr<DbFileCache> cache, std::shared_ptr<FileRepository> repository,
                         std::shared_ptr<FileDownloads> downloads)
    : _orgId(std::move(orgId)),
      _cache(std::move(cache)),
      _repository(std::move(repository)),
      _downloads(std::move(downloads)) {}

QCoro::Task<QByteArray> CachedFiles::preview(QString fileId) {
    if (_cache) {
        auto readingThumb = _cache->read(fileId, FileVariant::thumbnail);
        if (std::optional<QByteArray> thumb = co_await std::move(readingThumb)) co_return *thumb;
        auto readingFull = _cache->read(fileId, FileVariant::full);
        if (std::optional<QByteArray> full = co_await std::move(readingFull)) co_return *full;
    }
    auto thumbing = thumbnail(fileId);
    std::optional<QByteArray> thumb = co_await std::move(thumbing);
    if (thumb) co_return *thumb;
    auto whole = image(fileId);
    QByteArray bytes = co_await std::move(whole);
    co_return bytes;
}

QCoro::Task<QByteArray> CachedFiles::image(QString fileId) {
    if (_cache) {
        auto reading = _cache->read(fileId, FileVariant::full);
        if (std::optional<QByteArray> full = co_await std::move(reading)) co_return *full;
    }
    auto fetching = _repository->fetchBytes(fileId);
    QByteArray bytes = co_await std::move(fetching);
    auto keeping = keep(_cache, fileId, FileVariant::full, bytes);
    co_await std::move(keeping);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> CachedFiles::thumbnail(QString fileId) {
    if (_cache) {
        auto reading = _cache->read(fileId, FileVariant::thumbnail);
        if (std::optional<QByteArray> thumb = co_await std::move(reading)) co_return thumb;
    }
    QStringList ids{fileId};
    auto linking = _repository->thumbnailLinks(ids);
    const QHash<QString, std::optional<QUrl>> links = co_await std::move(linking);
    const std::optional<QUrl> link = links.value(fileId);
    if (!link || !_downloads) co_return std::nullopt;
    auto getting = _downloads->get(*link);
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(kCachedThumbnailMaxBytes);
    QByteArray bytes = co_await std::move(reading);
    auto keeping = keep(_cache, fileId, FileVariant::thumbnail, bytes);
    co_await std::move(keeping);
    std::optional<QByteArray> out = bytes;
    co_return out;
}

const Provider<std::shared_ptr<CachedFiles>> cachedFilesProvider(
    QStringLiteral("cachedFilesProvider"), [](Ref &ref) -> std::shared_ptr<CachedFiles> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        std::shared_ptr<DbFileCache> cache;
        try {
            cache = ref.watch(fileCacheProvider(*orgId));
        } catch (...) {
            // Without the device's cache every picture comes from the store.
        }
        return std::make_shared<CachedFiles>(*orgId, cache, ref.watch(fileRepositoryProvider),
                                             ref.watch(fileDownloadsProvider));
    });

}  // namespace vantery::files
