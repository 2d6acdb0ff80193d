// The entry of the video library: the only code that links FFmpeg.

#include "packages/video_tools/ffmpeg_native.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" __attribute__((visibility("default"))) const vantery::video_tools::VideoWork *vantery_video_work() {
    using namespace vantery::video_tools;
    static const VideoWork work = [] {
        // The libraries' own chatter stays off the app's error output; failures come back as codes.
        av_log_set_level(AV_LOG_QUIET);
        return VideoWork{&probeVideoFile, &posterOfVideoFile, &compressVideoFile};
    }();
    return &work;
}
