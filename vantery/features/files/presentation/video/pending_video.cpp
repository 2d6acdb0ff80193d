/*
 * Finds a preview for a video still in the outbox: the cached thumbnail if there is one, else
 * facts inspected from the queued file or from a temporary copy of its blob.
 * readPendingVideoPreviewOnce gathers the services from the container and passes the shared
 * previews a deferred read, which runs readPendingVideoPreview and, without a thumbnail,
 * readQueuedVideoPreview. Failures in the cache read, the copy or the inspection end as an absent
 * preview, not as an exception. Apart from that, compression notices are turned into toasts.
 */
#include "vantery/features/files/presentation/video/pending_video.h"

#include <QtCore/QFile>

#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_facts.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/outbox/blobs/outbox_blobs.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

// Works on the lower-cased part after the slash: "video/QuickTime" becomes "quicktime" and gives
// "mov". A type without a slash, or with a subtype not listed, gives "mp4".
QString pendingVideoExtension(const QString &contentType) {
    const int slash = contentType.indexOf(u'/');
    const QString sub = slash >= 0 ? contentType.mid(slash + 1).toLower() : QString();
    if (sub == QLatin1String("quicktime")) return QStringLiteral("mov");
    if (sub == QLatin1String("webm")) return QStringLiteral("webm");
    if (sub == QLatin1String("x-matroska")) return QStringLiteral("mkv");
    return QStringLiteral("mp4");
}

}  // namespace

QCoro::Task<std::optional<LocalVideoPreview>> readQueuedVideoPreview(QueuedVideo video,
                                                                     std::shared_ptr<local_db::OrgDatabase> db,
                                                                     std::shared_ptr<VideoInspector> inspector) {
    if (!inspector) co_return std::nullopt;
    // Set only when a blob is copied. It decides the removal at the end, so a video that has its
    // own path keeps its file.
    std::optional<QString> staging;
    std::optional<LocalVideoPreview> out;
    try {
        QString path;
        if (video.path) {
            path = *video.path;
        } else {
            // Caught below like any other failure, so a blob without a database simply has no
            // preview.
            if (!db) throw std::runtime_error("no org database");
            // The name is stored before the copying starts, so a copy that breaks off halfway is
            // still removed.
            staging = outbox::outboxTempVideoPath(pendingVideoExtension(video.contentType));
            auto copying = outbox::copyOutboxBlobToFile(*db, video.seq, *staging, video.sizeBytes, video.part);
            co_await std::move(copying);
            path = *staging;
        }
        const PickedFile picked{video.name, {}, path, video.sizeBytes, false, video.contentType, false};
        auto inspecting = inspector->inspect(picked);
        const VideoFacts facts = co_await std::move(inspecting);
        const LocalVideoPreview preview = LocalVideoPreview::fromFacts(facts);
        // An empty preview is turned into none, so callers have to test only the optional.
        if (!preview.isEmpty()) out = preview;
    } catch (...) {
        // Shown without a local poster.
    }
    // Reached after success and failure alike, because the catch above lets nothing through.
    if (staging) QFile::remove(*staging);
    co_return out;
}

QCoro::Task<std::optional<LocalVideoPreview>> readPendingVideoPreview(QString fileId, QueuedVideo video,
                                                                      std::shared_ptr<DbFileCache> cache,
                                                                      std::shared_ptr<local_db::OrgDatabase> db,
                                                                      std::shared_ptr<VideoInspector> inspector) {
    if (cache) {
        std::optional<QByteArray> thumbnail;
        try {
            auto reading = cache->read(fileId, FileVariant::thumbnail);
            thumbnail = co_await std::move(reading);
        } catch (...) {
        }
        // An empty thumbnail counts as a miss and falls through to the queued video, as a failed
        // cache read does.
        if (thumbnail && !thumbnail->isEmpty()) {
            // Only the poster is filled in here; the video itself is not opened, so its size and
            // length are not read.
            LocalVideoPreview poster;
            poster.poster = *thumbnail;
            co_return poster;
        }
    }
    auto reading = readQueuedVideoPreview(std::move(video), std::move(db), std::move(inspector));
    std::optional<LocalVideoPreview> preview = co_await std::move(reading);
    co_return preview;
}

namespace {
// Holds its own reference to the previews, which keeps them alive until the read has ended.
QCoro::Task<void> readPendingVideoPreviewInto(std::shared_ptr<LocalVideoPreviews> previews, QString fileId,
                                              LocalVideoPreviews::Read read) {
    try {
        // Remembered by the previews, which tell the views.
        auto reading = previews->readOnce(fileId, std::move(read));
        co_await std::move(reading);
    } catch (...) {
        logSafe(QStringLiteral("video: no local preview"), std::current_exception());
    }
}
}  // namespace

void readPendingVideoPreviewOnce(ProviderContainer *container, const QString &fileId, const QueuedVideo &video) {
    if (!container) return;
    std::shared_ptr<LocalVideoPreviews> previews;
    std::shared_ptr<DbFileCache> cache;
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<VideoInspector> inspector;
    // One try covers every lookup, so the first that throws skips those after it. If the database
    // lookup throws, the previews are already there but inspector and cache stay null, and the
    // read then ends with no preview.
    try {
        previews = container->read(localVideoPreviewsProvider);
        if (const std::optional<QString> orgId = container->read(currentOrgIdProvider)) {
            db = container->read(local_db::orgDbProvider(*orgId));
        }
        inspector = container->read(videoInspectorProvider);
        if (std::shared_ptr<CachedFiles> cached = container->read(cachedFilesProvider)) cache = cached->cache();
    } catch (...) {
    }
    if (!previews || previews->of(fileId) || previews->reading(fileId)) return;
    // Captures copies, since the read may run after the caller's references are gone.
    LocalVideoPreviews::Read read = [fileId, video, cache, db, inspector] {
        return readPendingVideoPreview(fileId, video, cache, db, inspector);
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and this one catches its own errors.
    readPendingVideoPreviewInto(std::move(previews), fileId, std::move(read));
}

QMetaObject::Connection showVideoCompressionNotices(const std::shared_ptr<VideoCompressions> &compressions) {
    if (!compressions) return {};
    // The compressions object is sender and context both, so the handler goes away with it even if
    // nobody disconnects.
    return QObject::connect(compressions.get(), &VideoCompressions::noticed, compressions.get(),
                            [](VideoCompressionNotice) {
                                // Looked up at each notice, so a toaster that appears after
                                // connecting is used. The host is needed for the translated text,
                                // hence a notice without one is dropped.
                                std::optional<Toaster> toaster = Toaster::app();
                                if (!toaster || !toaster->host()) return;
                                ToastOptions options;
                                options.key = QStringLiteral("video-compression-notice");
                                toaster->show(AppLocalizations::of(toaster->host()).filesVideoCompressFallback(),
                                              options);
                            });
}

}  // namespace vantery::files
