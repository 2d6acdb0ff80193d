#pragma once

// The facts of a picked video read through the video tools: its length, size, a poster
// thumbnail and a blurhash. Never fails: what cannot be read is left out.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/media/video_facts.h"

namespace vantery::video_tools {
class VideoTools;
}

namespace vantery::files {

struct VideoPoster {
    ThumbnailUpload thumbnail;
    std::optional<QString> blurhash;
};

// The poster frame as an upload thumbnail (the JPEG itself when it fits, else re-encoded to
// fit 320 px and 64 KiB) with the blurhash of its pixels; none when the bytes are no picture.
std::optional<VideoPoster> posterOf(const QByteArray &jpeg);
QCoro::Task<std::optional<VideoPoster>> makePoster(QByteArray jpeg);

class PlatformVideoInspector final : public VideoInspector {
public:
    explicit PlatformVideoInspector(std::shared_ptr<const video_tools::VideoTools> tools,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30))
        : _tools(std::move(tools)), _limit(limit) {}

    QCoro::Task<VideoFacts> inspect(PickedFile file) override;

private:
    std::shared_ptr<const video_tools::VideoTools> _tools;
    std::chrono::milliseconds _limit;
};

}  // namespace vantery::files
