// A pushed video source under a consumer that falls behind: the frames it holds stay bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "packages/rtc_engine/native/native_tracks.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"

using namespace vantery::rtc::native;

namespace {

webrtc::VideoFrame frameOf(uint8_t luma, int64_t timestampUs) {
    auto buffer = webrtc::I420Buffer::Create(64, 48);
    webrtc::I420Buffer::SetBlack(buffer.get());
    buffer->MutableDataY()[0] = luma;
    return webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(timestampUs).build();
}

// The way a track's sinks reach its source.
::rtc::VideoSourceInterface<webrtc::VideoFrame> *asSource(const ::rtc::scoped_refptr<PushedVideoSource> &source) {
    return source.get();
}

// Takes each frame as a task of its own queue, as the library's encoder does; the queue can be
// held up, as a starved encoder thread is.
class QueuedConsumer : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    QueuedConsumer() : _thread(::rtc::Thread::Create()) { _thread->Start(); }
    ~QueuedConsumer() override {
        resume();
        _thread->Stop();
    }
    void OnFrame(const webrtc::VideoFrame &frame) override {
        ++_received;
        _thread->PostTask([this, frame] {
            ++_handled;
            std::lock_guard lock(_mutex);
            _lastLuma = frame.video_frame_buffer()->GetI420()->DataY()[0];
        });
    }
    void stall() {
        _stalled = std::make_shared<::rtc::Event>();
        _thread->PostTask([held = _stalled] { held->Wait(::rtc::Event::kForever); });
    }
    void resume() {
        if (_stalled) _stalled->Set();
        _stalled.reset();
    }
    // Waits for every task queued so far.
    void drain() {
        ::rtc::Event done;
        _thread->PostTask([&done] { done.Set(); });
        ASSERT_TRUE(done.Wait(webrtc::TimeDelta::Seconds(30)));
    }
    int received() const { return _received; }
    int handled() const { return _handled; }
    int lastLuma() {
        std::lock_guard lock(_mutex);
        return _lastLuma;
    }

private:
    std::unique_ptr<::rtc::Thread> _thread;
    std::shared_ptr<::rtc::Event> _stalled;
    std::atomic<int> _received{0}, _handled{0};
    std::mutex _mutex;
    int _lastLuma = -1;
};

// Looks at each frame and lets it go at once, as the drawing of a preview does.
class ImmediateConsumer : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame &frame) override {
        lumas.push_back(frame.video_frame_buffer()->ToI420()->DataY()[0]);
        timestamps.push_back(frame.timestamp_us());
        sizes.push_back({frame.width(), frame.height()});
    }
    std::vector<int> lumas;
    std::vector<int64_t> timestamps;
    std::vector<std::pair<int, int>> sizes;
};

TEST(PushedVideoSource, AStalledConsumerHoldsABoundedNumberOfFrames) {
    auto source = ::rtc::make_ref_counted<PushedVideoSource>();
    QueuedConsumer consumer;
    asSource(source)->AddOrUpdateSink(&consumer, ::rtc::VideoSinkWants());
    consumer.stall();
    constexpr int kPushed = 300;  // ten seconds of a camera while the consumer gets no processor
    int delivered = 0;
    for (int i = 0; i < kPushed; ++i) delivered += source->push(frameOf(uint8_t(i % 200), i * 33'000)) ? 1 : 0;
    EXPECT_EQ(delivered, PushedVideoSource::kMaxFramesInFlight);
    EXPECT_EQ(consumer.received(), PushedVideoSource::kMaxFramesInFlight);
    EXPECT_EQ(source->framesInFlight(), PushedVideoSource::kMaxFramesInFlight);
    EXPECT_EQ(source->framesDropped(), uint64_t(kPushed - PushedVideoSource::kMaxFramesInFlight));
    EXPECT_TRUE(source->saturated());

    // Once it catches up the frames flow again, the newest one first.
    consumer.resume();
    consumer.drain();
    EXPECT_EQ(source->framesInFlight(), 0);
    EXPECT_FALSE(source->saturated());
    EXPECT_TRUE(source->push(frameOf(199, kPushed * 33'000)));
    consumer.drain();
    EXPECT_EQ(consumer.handled(), PushedVideoSource::kMaxFramesInFlight + 1);
    EXPECT_EQ(consumer.lastLuma(), 199);
    asSource(source)->RemoveSink(&consumer);
}

TEST(PushedVideoSource, AConsumerThatKeepsUpGetsEveryFrameAsPushed) {
    auto source = ::rtc::make_ref_counted<PushedVideoSource>();
    ImmediateConsumer consumer;
    asSource(source)->AddOrUpdateSink(&consumer, ::rtc::VideoSinkWants());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(source->push(frameOf(uint8_t(i), 1'000 + i)));
    ASSERT_EQ(consumer.lumas.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(consumer.lumas[size_t(i)], i);
        EXPECT_EQ(consumer.timestamps[size_t(i)], 1'000 + i);
        EXPECT_EQ(consumer.sizes[size_t(i)], std::make_pair(64, 48));
    }
    EXPECT_EQ(source->framesDropped(), 0u);
    EXPECT_EQ(source->framesInFlight(), 0);
    asSource(source)->RemoveSink(&consumer);
}

// What the encoder asks of the source when the machine cannot keep up: frames no larger than
// its pixel bound, then no more than its rate; asked for nothing, the frames come as pushed again.
TEST(PushedVideoSource, FramesFollowWhatTheSinksAskFor) {
    auto source = ::rtc::make_ref_counted<PushedVideoSource>();
    ImmediateConsumer consumer;
    const auto frame = [](int64_t timestampUs) {
        auto buffer = webrtc::I420Buffer::Create(640, 480);
        webrtc::I420Buffer::SetBlack(buffer.get());
        return webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(timestampUs).build();
    };
    struct Case {
        const char *what;
        std::optional<int> maxPixels;
        std::optional<int> maxFps;
        int largestPixels;
        int fewest, most;  // of 90 frames pushed at 30 a second
    };
    int64_t at = 1'000'000;
    for (const Case &c : {Case{"smaller", 640 * 480 / 2, std::nullopt, 640 * 480 / 2, 90, 90},
                          Case{"fewer", std::nullopt, 10, 640 * 480, 25, 35},
                          Case{"as pushed", std::nullopt, std::nullopt, 640 * 480, 90, 90}}) {
        SCOPED_TRACE(c.what);
        ::rtc::VideoSinkWants wants;
        if (c.maxPixels) wants.max_pixel_count = *c.maxPixels;
        if (c.maxFps) wants.max_framerate_fps = *c.maxFps;
        asSource(source)->AddOrUpdateSink(&consumer, wants);
        consumer.sizes.clear();
        for (int i = 0; i < 90; ++i) source->push(frame(at += 33'333));
        EXPECT_GE(int(consumer.sizes.size()), c.fewest);
        EXPECT_LE(int(consumer.sizes.size()), c.most);
        int largest = 0;
        for (const auto &[w, h] : consumer.sizes) largest = std::max(largest, w * h);
        EXPECT_LE(largest, c.largestPixels);
        EXPECT_GT(largest, 0);
    }
    EXPECT_EQ(source->framesInFlight(), 0);
    asSource(source)->RemoveSink(&consumer);
}

TEST(PushedVideoSource, FramesMayOutliveTheirSource) {
    std::vector<webrtc::VideoFrame> kept;
    struct Keeper : ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
        std::vector<webrtc::VideoFrame> *kept;
        void OnFrame(const webrtc::VideoFrame &frame) override { kept->push_back(frame); }
    } keeper;
    keeper.kept = &kept;
    {
        auto source = ::rtc::make_ref_counted<PushedVideoSource>();
        asSource(source)->AddOrUpdateSink(&keeper, ::rtc::VideoSinkWants());
        for (int i = 0; i < 10; ++i) source->push(frameOf(uint8_t(i + 1), i));
        asSource(source)->RemoveSink(&keeper);
    }
    ASSERT_EQ(kept.size(), size_t(PushedVideoSource::kMaxFramesInFlight));
    EXPECT_EQ(kept.back().video_frame_buffer()->GetI420()->DataY()[0], PushedVideoSource::kMaxFramesInFlight);
    kept.clear();  // released after the source: the count they lower is held by them too
}

}  // namespace
