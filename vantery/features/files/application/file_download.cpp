/*
 * Saves a file by running one byte stream, from the cache or the network, into the saver, and
 * afterwards copies network bytes into the cache. `downloadFile` hands over to `runDownload`,
 * which reads the loader and the service from the container, loads the file's facts, awaits the
 * download and reports the result in a toast. The stream is wrapped on its way to the saver, so
 * one shared counter feeds both the progress callback and the size given to the cache. The widget
 * can vanish during a wait, so it is held as a QPointer and tested before use.
 */
#include "vantery/features/files/application/file_download.h"

#include <QtCore/QtDebug>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/files/signed_download.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/file_info_loader.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/saved_toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

class CountingStream final : public ByteStream {
public:
    CountingStream(ByteStreamPtr source, std::function<void(qint64)> onList)
        : _source(std::move(source)), _onList(std::move(onList)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        auto reading = _source->next();
        std::optional<QByteArray> list = co_await std::move(reading);
        // Runs before the reader gets the chunk, so the count already includes it when the reader
        // handles it. The end of the stream (no value) is not reported, and an empty callback is
        // allowed.
        if (list && _onList) _onList(list->size());
        co_return list;
    }
    void cancel() override { _source->cancel(); }

private:
    ByteStreamPtr _source;
    std::function<void(qint64)> _onList;
};

// The message is a function of the localizations, so its language is chosen when the toast asks
// for the text, not when the error is thrown.
AppException notFoundException() {
    return AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.filesErrorNotFound(); }, false,
        QStringLiteral("not_found"));
}

}  // namespace

ByteStreamPtr countingStream(ByteStreamPtr source, std::function<void(qint64)> onList) {
    return std::make_shared<CountingStream>(std::move(source), std::move(onList));
}

FileDownloadService::FileDownloadService(std::shared_ptr<FileRepository> repository,
                                         std::shared_ptr<FileDownloads> downloads, std::shared_ptr<FileSaver> saver,
                                         std::shared_ptr<DbFileCache> cache)
    : _repository(std::move(repository)),
      _downloads(std::move(downloads)),
      _saver(std::move(saver)),
      _cache(std::move(cache)) {}

QCoro::Task<std::optional<SavedDownload>> FileDownloadService::download(FileInfo info, DownloadProgressFn onProgress) {
    // Held for the whole download: the provider may rebuild meanwhile.
    const std::shared_ptr<FileRepository> repository = _repository;
    const std::shared_ptr<FileDownloads> downloads = _downloads;
    const std::shared_ptr<FileSaver> saver = _saver;
    const std::shared_ptr<DbFileCache> cache = _cache;

    // Tested again after the save: bytes that came from the cache are not written back to it.
    std::optional<CachedFile> cached;
    if (cache) {
        auto opening = cache->open(info.id);
        cached = co_await std::move(opening);
    }
    ByteStreamPtr chunks;
    qint64 total = 0;
    if (cached) {
        chunks = cached->openStream();
        total = cached->size;
    } else {
        auto linking = repository->downloadLink(info.id, false);
        const DownloadLink link = co_await std::move(linking);
        auto getting = downloads->get(link.url);
        DownloadedBody body = co_await std::move(getting);
        // Read before the body is moved into the stream on the next line. A response without a
        // length falls back to the size in the file's facts, so `total` is an expectation, while
        // `received` is what really arrived.
        total = body.length().value_or(info.sizeBytes);
        chunks = downloadedBodyStream(std::move(body));
    }
    // Shared between the callback inside the stream and this coroutine, which reads the final
    // count after the save. With a total of 1000 and chunks of 600 and 400, progress goes (0,
    // 1000), (600, 1000), (1000, 1000).
    auto received = std::make_shared<qint64>(0);
    if (onProgress) onProgress(0, total);
    ByteStreamPtr counted = countingStream(chunks, [received, total, onProgress](qint64 length) {
        *received += length;
        if (onProgress) onProgress(*received, total);
    });
    auto saving = saver->save(counted, shownFileLine(info.fileName, info.id).line());
    std::optional<SavedDownload> saved = co_await std::move(saving);
    // The cache is asked with the counted bytes, not with `total`, which may be only an estimate.
    // A save that gave no result, or one that cannot be reopened, is not cached.
    if (!cached && cache && saved && saved->open && cache->wouldKeep(FileVariant::full, *received)) {
        try {
            const std::optional<QString> kind = info.contentType;
            // The saver has already consumed the network stream, so the cache reads the saved copy
            // through a fresh one.
            auto writing = cache->write(info.id, FileVariant::full, saved->open(), *received, kind);
            co_await std::move(writing);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("files: download not cached (") +
                                      errorTypeName(std::current_exception()) + u')';
        }
    }
    co_return saved;
}

namespace {
QCoro::Task<void> runDownload(QPointer<QWidget> context, ProviderContainer *container, QString fileId,
                              DownloadProgressFn onProgress, std::function<void()> onRetry) {
    // Looked up while the widget is known to exist; the waits below may outlive it.
    const std::optional<Toaster> toaster = context ? Toaster::maybeOf(context) : std::nullopt;
    if (!onRetry) {
        onRetry = [context, container, fileId] {
            // The callback holds the container as a plain pointer, so the container must outlive a
            // toast that offers this retry.
            if (context) downloadFile(context, container, fileId);
        };
    }
    try {
        std::shared_ptr<files::FileInfoLoader> loader = container->read(files::fileInfoLoaderProvider);
        std::shared_ptr<FileDownloadService> service = container->read(fileDownloadServiceProvider);
        // A missing loader or service ends in the same "not found" toast as a file without facts.
        if (!loader || !service) throw notFoundException();
        auto loading = loader->load(fileId);
        const std::optional<FileInfo> info = co_await std::move(loading);
        if (!info) throw notFoundException();
        auto downloading = service->download(*info, onProgress);
        const std::optional<SavedDownload> saved = co_await std::move(downloading);
        // When the saver saved nothing, this ends quietly with neither toast.
        if (saved && context) showSavedToast(toaster, AppLocalizations::of(context), service->saver(), *saved);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logSafe(QStringLiteral("files: download failed"), error);
        if (toaster && context) {
            ToastOptions options;
            options.key = QStringLiteral("download-failed");
            options.action =
                ToastAction{AppLocalizations::of(context).filesDownloadRetry(), onRetry, QStringLiteral("download-retry")};
            toaster->show(AppException::from(error)->messageIn(AppLocalizations::of(context)), options);
        }
    }
}
}  // namespace

// Needs no handler of its own, since `runDownload` turns a failed load or download into a log line
// and a toast. An empty `onRetry` is passed on as it is and gets its default there.
QCoro::Task<void> downloadFile(QPointer<QWidget> context, ProviderContainer *container, QString fileId,
                               DownloadProgressFn onProgress, std::function<void()> onRetry) {
    auto running = runDownload(std::move(context), container, std::move(fileId), std::move(onProgress),
                               std::move(onRetry));
    co_await std::move(running);
}

const Provider<std::shared_ptr<FileDownloadService>> fileDownloadServiceProvider(
    QStringLiteral("fileDownloadServiceProvider"), [](Ref &ref) -> std::shared_ptr<FileDownloadService> {
        std::shared_ptr<FileRepository> repository = ref.watch(fileRepositoryProvider);
        std::shared_ptr<FileDownloads> downloads = ref.watch(fileDownloadsProvider);
        std::shared_ptr<FileSaver> saver = ref.watch(fileSaverProvider);
        std::shared_ptr<CachedFiles> files = ref.watch(cachedFilesProvider);
        // The first three are required, and without one there is no service. Missing cached files
        // only mean a service without a cache, which then downloads from the link each time.
        if (!repository || !downloads || !saver) return nullptr;
        return std::make_shared<FileDownloadService>(repository, downloads, saver, files ? files->cache() : nullptr);
    });

}  // namespace vantery
