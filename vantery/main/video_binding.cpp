/*
 * Connects the sending of video attachments to the platform's video tools through provider
 * overrides. A queued video is inspected for its facts, then compressed within a run that is
 * entered in the shared registry, which carries its progress and its cancel signal. The tools' own
 * exceptions for a missing implementation and for cancellation become the messages feature's
 * exceptions on the way out. Separately, the facts from an inspection are remembered as a local
 * preview, and the poster is written to the file cache if there is one.
 */
#include "vantery/main/video_binding.h"

#include "packages/video_tools/video_compression.h"
#include "packages/video_tools/video_tools_platform.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/media/video_facts.h"
#include "vantery/core/media/video_providers.h"
#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/core/file_cache/db_file_cache.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/data/video_inspector.h"
#include "vantery/features/messages/data/attachment_send_handler.h"
#include "vantery/features/messages/data/attachment_video_tools.h"

namespace vantery {

namespace {

// A compression registered in the app's registry from begin until the run is dropped.
class RegisteredCompressionRun final : public messages::VideoCompressionRun {
public:
    RegisteredCompressionRun(std::shared_ptr<VideoCompressions> registry, QString id, QString userId, QString orgId)
        : _registry(std::move(registry)), _id(std::move(id)) {
        // The registry takes the organisation before the user, the reverse of this constructor,
        // and both have the same type, so the compiler would not notice a swap. Empty ids become
        // nullopt: user "u1" with organisation "" begins as (id, nullopt, "u1"). The members are
        // used here because the parameters have been moved from.
        cancel = _registry->begin(_id, orgId.isEmpty() ? std::nullopt : std::optional<QString>(orgId),
                                  userId.isEmpty() ? std::nullopt : std::optional<QString>(userId));
    }
    // Runs are shared, so the entry ends when the last holder lets go, on success, failure or
    // cancellation alike.
    ~RegisteredCompressionRun() override { _registry->end(_id); }
    bool canceled() const override { return cancel->isCompleted(); }
    void progress(double fraction) override { _registry->update(_id, fraction); }

    // Public so that compress() can hand this same signal to the compressor; canceled() then
    // reports what the compressor is told.
    std::shared_ptr<CancelSignal> cancel;

private:
    std::shared_ptr<VideoCompressions> _registry;
    QString _id;
};

class PlatformAttachmentVideoTools final : public messages::AttachmentVideoTools {
public:
    PlatformAttachmentVideoTools(std::shared_ptr<VideoInspector> inspector, std::shared_ptr<VideoCompressor> compressor,
                                 std::shared_ptr<VideoCompressions> registry)
        : _inspector(std::move(inspector)), _compressor(std::move(compressor)), _registry(std::move(registry)) {}

    bool inspects() const override { return true; }

    QCoro::Task<messages::AttachmentVideoFacts> inspect(QString path, QString name, QString contentType,
                                                        qint64 sizeBytes) override {
        // The coroutine keeps its own reference, so the inspector outlives the wait even if this
        // object is destroyed meanwhile.
        const std::shared_ptr<VideoInspector> inspector = _inspector;
        const files::PickedFile file{name, {}, path, sizeBytes, false, contentType, false};
        auto inspecting = inspector->inspect(file);
        const VideoFacts facts = co_await std::move(inspecting);
        messages::AttachmentVideoFacts out{facts.durationMs, facts.image, facts.thumbnail};
        co_return out;
    }

    std::shared_ptr<messages::VideoCompressionRun> begin(QString compressionId, QString userId, QString orgId) override {
        return std::make_shared<RegisteredCompressionRun>(_registry, std::move(compressionId), std::move(userId),
                                                          std::move(orgId));
    }

    QCoro::Task<messages::CompressedAttachmentVideo> compress(QString input,
                                                              std::shared_ptr<messages::VideoCompressionRun> run) override {
        const std::shared_ptr<VideoCompressor> compressor = _compressor;
        const auto registered = std::dynamic_pointer_cast<RegisteredCompressionRun>(run);
        // The cast gives null for a null run or one of another type; a fresh signal then stands
        // in, so the compressor gets a valid one either way.
        std::shared_ptr<CancelSignal> cancel = registered ? registered->cancel : std::make_shared<CancelSignal>();
        // Holding the run keeps its registry entry alive for as long as the callback exists.
        VideoCompressor::ProgressFn progress = [run](double fraction) {
            if (run) run->progress(fraction);
        };
        std::optional<video_tools::CompressedVideo> video;
        // The handlers only set flags, so the feature's exceptions are thrown once the tools'
        // exception is no longer being handled.
        bool unavailable = false;
        bool canceled = false;
        try {
            auto compressing = compressor->compress(input, cancel, progress);
            video = co_await std::move(compressing);
        } catch (const video_tools::VideoToolsUnimplemented &) {
            unavailable = true;
        } catch (const video_tools::VideoToolsException &e) {
            // Only the code "canceled" is translated; a failure with another code reaches the
            // caller unchanged.
            if (e.code != QLatin1String("canceled")) throw;
            canceled = true;
        }
        if (unavailable) throw messages::VideoToolsUnavailable();
        if (canceled) throw messages::VideoCompressionCanceled();
        // The video has a value here, since each path that leaves it empty has already thrown.
        messages::CompressedAttachmentVideo out{video->path, video->sizeBytes, video->contentType, video->passedThrough};
        co_return out;
    }

    void sentOriginal(QString) override { _registry->notice(); }

private:
    std::shared_ptr<VideoInspector> _inspector;
    std::shared_ptr<VideoCompressor> _compressor;
    std::shared_ptr<VideoCompressions> _registry;
};

// The sender's inspection of a queued video: its preview for the views at once, its poster as
// the file's cached thumbnail.
QCoro::Task<void> keepSentVideoPreview(ProviderContainer *container, QString fileId,
                                       messages::AttachmentVideoFacts facts, QString previousId) {
    files::LocalVideoPreview preview;
    // An empty image counts as no poster, so the check further down also keeps empty bytes out of
    // the cache.
    if (facts.poster && !facts.poster->bytes.isEmpty()) preview.poster = facts.poster->bytes;
    if (facts.image) {
        preview.width = facts.image->width;
        preview.height = facts.image->height;
    }
    preview.durationMs = facts.durationMs;
    // The previous id is passed only when it names another entry: file "b" with previous "a"
    // passes "a", while previous "b" or "" passes nullopt. This comes before the caching, so a
    // failure there does not cost the views their preview.
    container->read(files::localVideoPreviewsProvider)
        ->remember(fileId, preview,
                   previousId.isEmpty() || previousId == fileId ? std::nullopt : std::optional<QString>(previousId));
    if (!preview.poster) co_return;
    // A provider that throws leaves this null, which the next check treats like having no cache.
    std::shared_ptr<CachedFiles> cached;
    try {
        cached = container->read(cachedFilesProvider);
    } catch (...) {
    }
    if (!cached || !cached->cache()) co_return;
    // A failed write is logged and goes no further, so the caller's task still completes normally.
    try {
        auto writing = cached->cache()->write(fileId, FileVariant::thumbnail, *preview.poster,
                                              std::optional<QString>(QStringLiteral("image/jpeg")));
        co_await std::move(writing);
    } catch (...) {
        logSafe(QStringLiteral("video: the poster was not cached"), std::current_exception());
    }
}

}  // namespace

std::vector<ProviderOverride> videoBindingOverrides() {
    return {
        videoToolsProvider.overrideWith([](Ref &) -> std::shared_ptr<const video_tools::VideoTools> {
            // Temporary videos hold the user's plaintext: only the outbox's private folder
            // (0700, owned by the user) takes them.
            return std::make_shared<const video_tools::VideoTools>(video_tools::VideoToolsPlatform::instance(),
                                                                   [] { return outbox::outboxPrivateTempDir(); });
        }),
        videoInspectorProvider.overrideWith([](Ref &ref) -> std::shared_ptr<VideoInspector> {
            return std::make_shared<files::PlatformVideoInspector>(ref.watch(videoToolsProvider));
        }),
        messages::keepVideoPreviewProvider.overrideWith([](Ref &ref) -> messages::KeepVideoPreview {
            // The container must be alive when the callback is called; the coroutine does not
            // touch it after its first wait.
            ProviderContainer *container = &ref.container();
            return [container](QString fileId, messages::AttachmentVideoFacts facts, QString previousId) {
                return keepSentVideoPreview(container, std::move(fileId), std::move(facts), std::move(previousId));
            };
        }),
        // The attachment sender inspects and compresses a queued video through the platform's
        // tools, with its progress in the app's registry of running compressions.
        messages::attachmentVideoToolsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<messages::AttachmentVideoTools> {
            return std::make_shared<PlatformAttachmentVideoTools>(ref.watch(videoInspectorProvider),
                                                                  ref.watch(videoCompressorProvider),
                                                                  ref.watch(videoCompressionsProvider));
        }),
    };
}

}  // namespace vantery
