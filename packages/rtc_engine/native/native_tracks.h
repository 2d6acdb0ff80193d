#pragma once

// Tracks of the native engine: wrappers of the library's tracks, the synthetic test pattern,
// the forwarding source that carries another track's frames, and capture sources.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "api/media_stream_interface.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "media/base/adapted_video_track_source.h"
#include "packages/rtc_engine/rtc_engine.h"

namespace vantery::rtc::native {

// Anything that feeds a source: a generator, a capturer, a forwarding link.
class TrackOwned {
public:
    virtual ~TrackOwned() = default;
    virtual void stop() = 0;
};

// A video source fed by pushing frames (test pattern, forwarding, capture). It owns its
// producer: the producer runs for as long as anything (a sender, a track) holds the source.
//
// The library's encoder takes each frame as a task of its own queue and drops the stale ones
// only when that queue runs: a producer that keeps its pace while the encoder's thread starves
// (a loaded machine) would fill the queue with frames without bound. So a frame is pushed only
// while fewer than kMaxFramesInFlight of the earlier ones are still held downstream; the rest
// are dropped here, before anyone copies or queues them. Each frame is first fitted to what the
// sinks want (size and rate), as the encoder's adaptation to a busy machine asks.
class PushedVideoSource : public ::rtc::AdaptedVideoTrackSource {
public:
    // Above what the encoder holds in its normal run: the frame it encodes, the next one queued,
    // the one a paused encoder keeps and the last one a share repeats.
    static constexpr int kMaxFramesInFlight = 4;

    explicit PushedVideoSource(bool screencast = false) : _screencast(screencast) {}
    ~PushedVideoSource() override { stopProducer(); }
    // Whether it was delivered (or dropped for frames still in flight).
    bool push(const webrtc::VideoFrame &frame);
    // Whether a push now would be dropped: a producer may skip making the frame.
    bool saturated() const { return *_inFlight >= kMaxFramesInFlight; }
    int framesInFlight() const { return *_inFlight; }
    uint64_t framesDropped() const { return _dropped; }
    // Frames left out at the rate the sinks asked for.
    uint64_t framesAdaptedAway() const { return _adaptedAway; }
    bool is_screencast() const override { return _screencast; }
    absl::optional<bool> needs_denoising() const override { return false; }
    SourceState state() const override { return _ended ? kEnded : kLive; }
    bool remote() const override { return false; }
    void end() { _ended = true; }
    void setProducer(std::unique_ptr<TrackOwned> producer) {
        std::lock_guard lock(_mutex);
        _producer = std::move(producer);
    }
    void stopProducer() {
        std::unique_ptr<TrackOwned> producer;
        {
            std::lock_guard lock(_mutex);
            producer = std::move(_producer);
        }
        if (producer) producer->stop();
        _ended = true;
    }

private:
    bool _screencast;
    // Shared with the frames, which may outlive the source.
    std::shared_ptr<std::atomic<int>> _inFlight = std::make_shared<std::atomic<int>>(0);
    std::atomic<uint64_t> _dropped{0};
    std::atomic<uint64_t> _adaptedAway{0};
    std::atomic<bool> _ended{false};
    std::mutex _mutex;
    std::unique_ptr<TrackOwned> _producer;
};

// Draws moving colour bars with the frame number in a corner block.
class TestPatternGenerator {
public:
    TestPatternGenerator(PushedVideoSource *source, int width, int height, int frameRate);
    ~TestPatternGenerator();
    void stop();

private:
    void run();
    PushedVideoSource *_source;
    int _width, _height, _frameRate;
    std::atomic<bool> _running{true};
    std::thread _thread;
};

// Forwards a track's frames into a source of another engine.
class ForwardingSink : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit ForwardingSink(PushedVideoSource *target) : _target(target) {}
    void OnFrame(const webrtc::VideoFrame &frame) override { _target->push(frame); }

private:
    PushedVideoSource *_target;
};

class FrameSink;
class AudioTapSink;
struct EngineCore;

class NativeTrack : public MediaTrack {
public:
    NativeTrack(std::shared_ptr<EngineCore> core, ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                ::rtc::scoped_refptr<PushedVideoSource> source = nullptr);
    ~NativeTrack() override;

    MediaKind kind() const override;
    QString id() const override;
    bool enabled() const override;
    void setEnabled(bool on) override;
    bool ended() const override;
    int addVideoSink(VideoSink sink) override;
    int addAudioSink(AudioSink sink) override;
    void removeSink(int token) override;
    void stop() override;
    void requestKeyFrame() override;

    const ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> &native() const { return _track; }
    webrtc::VideoTrackInterface *video() const;
    webrtc::AudioTrackInterface *audio() const;

private:
    std::shared_ptr<EngineCore> _core;
    ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> _track;
    ::rtc::scoped_refptr<PushedVideoSource> _source;
    std::mutex _mutex;
    int _nextToken = 1;
    std::map<int, std::unique_ptr<FrameSink>> _videoSinks;
    std::map<int, std::unique_ptr<AudioTapSink>> _audioSinks;
    std::atomic<bool> _stopped{false};
};

}  // namespace vantery::rtc::native
