#pragma once

#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {

namespace video_tools {
class VideoTools;
}
class VideoInspector;
class VideoCompressor;
class VideoCompressions;

// The video tools of the platform, with the private folder their temporary files go to. The
// composition binds it; unbound, reading it fails.
extern const Provider<std::shared_ptr<const video_tools::VideoTools>> videoToolsProvider;
// Facts of a picked video (length, size, poster, blurhash), 30 s at most per native step.
// The composition binds it; unbound, reading it fails.
extern const Provider<std::shared_ptr<VideoInspector>> videoInspectorProvider;
// Compression over the video tools.
extern const Provider<std::shared_ptr<VideoCompressor>> videoCompressorProvider;
// The app's one registry of running compressions. Kept alive.
extern const Provider<std::shared_ptr<VideoCompressions>> videoCompressionsProvider;

}  // namespace vantery
