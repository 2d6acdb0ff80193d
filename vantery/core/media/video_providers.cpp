/*
 * Defines the providers through which the app reaches its video services, all kept alive. The
 * tools and the inspector have no default and throw until bound, while the compressor is built
 * from the tools and the registry stands alone.
 */
#include "vantery/core/media/video_providers.h"

#include "packages/video_tools/video_compression.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/media/platform_video_compressor.h"
#include "vantery/core/media/video_compressions.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::shared_ptr<const video_tools::VideoTools>> videoToolsProvider(
    QStringLiteral("videoToolsProvider"), [](Ref &) -> std::shared_ptr<const video_tools::VideoTools> {
        // Thrown when the provider is read, not when it is defined, so start-up order matters only
        // for the first reader.
        throw StateError(QStringLiteral("media: the video tools are not bound"));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<VideoInspector>> videoInspectorProvider(
    QStringLiteral("videoInspectorProvider"), [](Ref &) -> std::shared_ptr<VideoInspector> {
        throw StateError(QStringLiteral("media: the video inspector is not bound"));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<VideoCompressor>> videoCompressorProvider(
    QStringLiteral("videoCompressorProvider"),
    [](Ref &ref) -> std::shared_ptr<VideoCompressor> {
        // Needs the tools to be bound before the compressor is first read.
        return std::make_shared<PlatformVideoCompressor>(ref.watch(videoToolsProvider));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<VideoCompressions>> videoCompressionsProvider(
    QStringLiteral("videoCompressionsProvider"),
    [](Ref &ref) {
        auto compressions = std::make_shared<VideoCompressions>();
        // The callback shares ownership, so the registry still exists when it is disposed; others
        // holding it then get no more notices.
        ref.onDispose([compressions] { compressions->dispose(); });
        return compressions;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
