/*
 * Runs one compression through the video tools and ties the caller's progress function and cancel
 * signal to it while the coroutine lives.
 */
#include "vantery/core/media/platform_video_compressor.h"

namespace vantery {

namespace {
QCoro::Task<void> cancelCompression(std::shared_ptr<video_tools::VideoCompression> handle) {
    auto canceling = handle->cancel();
    co_await std::move(canceling);
}
}  // namespace

QCoro::Task<video_tools::CompressedVideo> PlatformVideoCompressor::compress(QString path,
                                                                            std::shared_ptr<CancelSignal> cancel,
                                                                            ProgressFn progress) {
    const std::shared_ptr<video_tools::VideoCompression> handle = _tools->compress(video_tools::VideoFile{path});
    // Receiver of both connections; it lives in the coroutine frame and so stays alive across the
    // co_await below.
    QObject context;
    if (progress) {
        QObject::connect(&handle->progress(), &video_tools::ProgressRelay::progress, &context,
                         [progress](double fraction) { progress(fraction); });
    }
    if (cancel) {
        // A signal that completed earlier will not reach a new connection, so its state is checked
        // first. Cancelling does not end the wait: the coroutine still finishes through done().
        if (cancel->isCompleted()) {
            cancelCompression(handle);
        } else {
            QObject::connect(cancel.get(), &CancelSignal::completed, &context, [handle] { cancelCompression(handle); });
        }
    }
    // Leaving the scope ends both subscriptions, on success and on failure alike.
    video_tools::CompressedVideo video = co_await std::move(handle->done());
    co_return video;
}

}  // namespace vantery
