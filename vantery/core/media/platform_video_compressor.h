#pragma once

#include <memory>

#include "packages/video_tools/video_compression.h"
#include "vantery/core/media/video_facts.h"

namespace vantery {

// Compresses through the video tools with the default options, relaying progress and cancel.
class PlatformVideoCompressor final : public VideoCompressor {
public:
    explicit PlatformVideoCompressor(std::shared_ptr<const video_tools::VideoTools> tools) : _tools(std::move(tools)) {}

    QCoro::Task<video_tools::CompressedVideo> compress(QString path, std::shared_ptr<CancelSignal> cancel,
                                                       ProgressFn progress) override;

private:
    std::shared_ptr<const video_tools::VideoTools> _tools;
};

}  // namespace vantery
