/*
 * Feeds video frames into WebRTC through a source that limits how many are held downstream, and
 * passes a track's video and audio out to callbacks. The test generator draws on its own thread
 * and hands frames to push(), skipping its turn while the source reports saturation. On the way
 * out, NativeTrack registers small adapter objects with the track by raw pointer and owns them in
 * maps keyed by token, so an adapter has to leave the track before it is freed. _mutex guards
 * those maps, and teardown takes a different path once the signaling thread is quitting.
 */
#include "packages/rtc_engine/native/native_tracks.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/include/video_frame_buffer.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "packages/rtc_engine/native/engine_core.h"
#include "packages/rtc_engine/native/native_support.h"
#include "rtc_base/time_utils.h"

namespace vantery::rtc::native {

// Returns true only if the frame reached OnFrame. Once a slot in _inFlight is taken, each way out
// has to give it back exactly once: the early returns do it by hand, the wrapped buffer does it on
// release.
bool PushedVideoSource::push(const webrtc::VideoFrame &frame) {
    ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (!buffer) return false;
    // What the sinks asked for: the encoder asks for smaller frames, then fewer, when the machine
    // cannot keep up with it (its processor adaptation), and for more again when it can.
    int width = 0, height = 0, cropWidth = 0, cropHeight = 0, cropX = 0, cropY = 0;
    // Runs before a slot is taken, so a frame refused here has nothing to give back.
    if (!AdaptFrame(buffer->width(), buffer->height(), frame.timestamp_us(), &width, &height, &cropWidth, &cropHeight,
                    &cropX, &cropY)) {
        ++_adaptedAway;
        return false;
    }
    // Adding first and checking the old value keeps concurrent callers within the limit: the one
    // that finds it already reached undoes its own increment.
    if (_inFlight->fetch_add(1) >= kMaxFramesInFlight) {
        --*_inFlight;
        ++_dropped;
        return false;
    }
    // A 1280x720 frame wanted at 640x360 is scaled here; one already at the wanted size with no
    // crop offset keeps its buffer.
    if (width != buffer->width() || height != buffer->height() || cropX != 0 || cropY != 0) {
        buffer = buffer->CropAndScale(cropX, cropY, cropWidth, cropHeight, width, height);
    }
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer ? buffer->ToI420() : nullptr;
    // No wrapper exists yet to count this frame out, so the slot is returned here.
    if (!i420) {
        --*_inFlight;
        return false;
    }
    // The same planes, under a buffer that counts itself out when its last holder lets it go.
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> counted = webrtc::WrapI420Buffer(
        i420->width(), i420->height(), i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
        i420->StrideV(), [held = i420, inFlight = _inFlight]() mutable {
            // The planes are let go before the count drops, so a freed slot no longer has this
            // wrapper holding its pixels.
            held = nullptr;
            --*inFlight;
        });
    // Copying the frame keeps its timestamp, rotation and other metadata; only the buffer is
    // swapped for the counted one.
    webrtc::VideoFrame counting = frame;
    counting.set_video_frame_buffer(counted);
    OnFrame(counting);
    return true;
}

// The thread starts inside the initializer list, so every member that run() reads must be declared
// ahead of _thread. A frame rate of zero or less becomes 30, which also keeps the period's
// division valid.
TestPatternGenerator::TestPatternGenerator(PushedVideoSource *source, int width, int height, int frameRate)
    : _source(source), _width(width), _height(height), _frameRate(frameRate > 0 ? frameRate : 30), _thread([this] {
          run();
      }) {}

TestPatternGenerator::~TestPatternGenerator() { stop(); }

// May wait for about one frame period, since the sleep in run() is not interrupted. The joinable()
// check lets the destructor call this again after an explicit stop. It must not be called from the
// generator's own thread, which cannot join itself.
void TestPatternGenerator::stop() {
    _running = false;
    if (_thread.joinable()) {
        _thread.join();
    }
}

void TestPatternGenerator::run() {
    using clock = std::chrono::steady_clock;
    // Whole microseconds: 30 frames a second gives 33333. Deadlines advance from the previous
    // deadline, not from the current time, so drawing time does not add up as drift; after a delay
    // the loop runs without sleeping until it has caught up.
    const auto period = std::chrono::microseconds(1'000'000 / _frameRate);
    auto next = clock::now();
    // Advances for skipped and refused frames too, so the number drawn in the picture jumps where
    // frames were lost.
    uint32_t frame = 0;
    // The three tables share one bar index, so their order and length must match each other and
    // the factor 8 in the index calculations below.
    static constexpr uint8_t kBarsY[8] = {235, 210, 170, 145, 106, 81, 41, 16};
    static constexpr uint8_t kBarsU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
    static constexpr uint8_t kBarsV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
    std::vector<uint8_t> rowY(static_cast<size_t>(_width)), rowU(static_cast<size_t>((_width + 1) / 2)),
        rowV(rowU.size());
    while (_running) {
        if (_source->saturated()) {
            // The encoder is behind: a frame drawn now would be dropped.
            ++frame;
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(_width, _height);
        // The bars are vertical: one row of each plane is drawn and copied down, so the
        // generator costs a copy per frame, not a division per pixel.
        // Counted unsigned: a pattern left running for months never gets a negative shift.
        const int shift = static_cast<int>((uint64_t{frame} * 4) % static_cast<uint64_t>(_width));
        const int cw = (_width + 1) / 2;
        // With width 640 and frame 200, shift is 800 % 640 = 160, so x = 0 gets bar 160 * 8 / 640
        // = 2. The pattern moves four pixels left per frame. The width must be positive, as it is
        // the divisor.
        for (int x = 0; x < _width; ++x) rowY[static_cast<size_t>(x)] = kBarsY[(((x + shift) % _width) * 8) / _width];
        for (int x = 0; x < cw; ++x) {
            // A chroma sample covers two luma columns and takes the bar of the left one: at width
            // 640 and shift 160, sample 40 gives 240 * 8 / 640 = 3, the same as luma pixel 80.
            const int bar = (((x * 2 + shift) % _width) * 8) / _width;
            rowU[static_cast<size_t>(x)] = kBarsU[bar];
            rowV[static_cast<size_t>(x)] = kBarsV[bar];
        }
        // Copied row by row because a plane's stride may be larger than its width.
        for (int y = 0; y < _height; ++y)
            std::memcpy(buffer->MutableDataY() + y * buffer->StrideY(), rowY.data(), rowY.size());
        for (int y = 0; y < (_height + 1) / 2; ++y) {
            std::memcpy(buffer->MutableDataU() + y * buffer->StrideU(), rowU.data(), rowU.size());
            std::memcpy(buffer->MutableDataV() + y * buffer->StrideV(), rowV.data(), rowV.size());
        }
        // The frame number as 16 black or white blocks along the top-left corner.
        const int block = std::max(4, _width / 64);
        // Lowest bit leftmost: frame 5 sets blocks 0 and 2 to 235 and the rest to 16. Only 16 bits
        // are drawn, so the number repeats after 65536 frames. Chroma is left as the bars set it,
        // so read the blocks by luma.
        for (int bit = 0; bit < 16; ++bit) {
            const uint8_t value = (frame >> bit) & 1 ? 235 : 16;
            for (int y = 0; y < block && y < _height; ++y) {
                uint8_t *row = buffer->MutableDataY() + y * buffer->StrideY();
                for (int x = bit * block; x < (bit + 1) * block && x < _width; ++x) row[x] = value;
            }
        }
        _source->push(webrtc::VideoFrame::Builder()
                          .set_video_frame_buffer(buffer)
                          .set_timestamp_us(::rtc::TimeMicros())
                          .set_rotation(webrtc::kVideoRotation_0)
                          .build());
        ++frame;
        next += period;
        std::this_thread::sleep_until(next);
    }
}

namespace {

// Scaled in I420 first (a quarter of the bytes of RGB), then converted with the library's
// vector code: the work follows the size drawn.
void toRgb32(const VideoFrameView &f, uint8_t *dst, int dstStride, int width, int height) {
    // The caller's dst must hold height rows of dstStride bytes, at least four bytes per pixel.
    // Rotation is not applied here.
    if (width == f.width && height == f.height) {
        libyuv::I420ToARGB(f.y, f.strideY, f.u, f.strideU, f.v, f.strideV, dst, dstStride, width, height);
        return;
    }
    // One scratch buffer per calling thread, reused while the requested size stays the same.
    thread_local ::rtc::scoped_refptr<webrtc::I420Buffer> scaled;
    if (!scaled || scaled->width() != width || scaled->height() != height)
        scaled = webrtc::I420Buffer::Create(width, height);
    libyuv::I420Scale(f.y, f.strideY, f.u, f.strideU, f.v, f.strideV, f.width, f.height, scaled->MutableDataY(),
                      scaled->StrideY(), scaled->MutableDataU(), scaled->StrideU(), scaled->MutableDataV(),
                      scaled->StrideV(), width, height, libyuv::kFilterBilinear);
    libyuv::I420ToARGB(scaled->DataY(), scaled->StrideY(), scaled->DataU(), scaled->StrideU(), scaled->DataV(),
                       scaled->StrideV(), dst, dstStride, width, height);
}

}  // namespace

// Adapts a VideoSink callback to WebRTC's sink interface. The view points into planes owned by a
// local reference in OnFrame, so the callback must draw or copy them before it returns.
class FrameSink : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit FrameSink(VideoSink sink) : _sink(std::move(sink)) {}
    void OnFrame(const webrtc::VideoFrame &frame) override {
        ::rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
        if (!i420) return;
        VideoFrameView view;
        view.width = i420->width();
        view.height = i420->height();
        view.rotation = static_cast<int>(frame.rotation());
        view.timestampUs = frame.timestamp_us();
        view.y = i420->DataY();
        view.u = i420->DataU();
        view.v = i420->DataV();
        view.strideY = i420->StrideY();
        view.strideU = i420->StrideU();
        view.strideV = i420->StrideV();
        // Handed over as a function, so RGB conversion costs nothing unless the callback asks for
        // it.
        view.toRgb32 = &toRgb32;
        _sink(view);
    }

private:
    VideoSink _sink;
};

class AudioTapSink : public webrtc::AudioTrackSinkInterface {
public:
    explicit AudioTapSink(AudioSink sink) : _sink(std::move(sink)) {}
    void OnData(const void *audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                size_t number_of_frames) override {
        // Other sample widths are dropped, since the cast below would misread them. Frames are
        // counted per channel: 480 frames of stereo are 960 samples.
        if (bits_per_sample != 16) return;
        _sink(static_cast<const int16_t *>(audio_data), sample_rate, static_cast<int>(number_of_channels),
              static_cast<int>(number_of_frames));
    }

private:
    AudioSink _sink;
};

NativeTrack::NativeTrack(std::shared_ptr<EngineCore> core, ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                         ::rtc::scoped_refptr<PushedVideoSource> source)
    : _core(std::move(core)), _track(std::move(track)), _source(std::move(source)) {}

NativeTrack::~NativeTrack() {
    std::lock_guard lock(_mutex);
    if (_core->signaling->IsQuitting()) {
        // The engine is gone, and its threads with it: the proxy's calls would wait for them
        // for good. Nothing calls a sink any more; sinks and track are kept, not waited on.
        for (auto &[token, sink] : _videoSinks) sink.release();
        for (auto &[token, sink] : _audioSinks) sink.release();
        [[maybe_unused]] auto *kept = _track.release();
        return;
    }
    // Sinks leave the track before the maps free them, and _track goes last because video() and
    // audio() read it.
    for (auto &[token, sink] : _videoSinks) {
        if (auto *v = video()) v->RemoveSink(sink.get());
    }
    for (auto &[token, sink] : _audioSinks) {
        if (auto *a = audio()) a->RemoveSink(sink.get());
    }
    releaseOn(_core->signaling.get(), std::move(_track));
}

MediaKind NativeTrack::kind() const {
    return _track->kind() == webrtc::MediaStreamTrackInterface::kAudioKind ? MediaKind::Audio : MediaKind::Video;
}

QString NativeTrack::id() const { return QString::fromStdString(_track->id()); }
bool NativeTrack::enabled() const { return _track->enabled(); }
void NativeTrack::setEnabled(bool on) { _track->set_enabled(on); }
bool NativeTrack::ended() const {
    // Checked first, because asking the track for its state would wait on the stopped thread.
    if (_core->signaling->IsQuitting()) return true;
    // A capture that ended by itself (a closed window, a share the desktop stopped) ends its
    // source without telling the track.
    return _stopped || _track->state() == webrtc::MediaStreamTrackInterface::kEnded ||
           (_source && _source->state() == webrtc::MediaSourceInterface::kEnded);
}

// The kind check is what makes the downcast valid. The pointer is borrowed from _track.
webrtc::VideoTrackInterface *NativeTrack::video() const {
    return kind() == MediaKind::Video ? static_cast<webrtc::VideoTrackInterface *>(_track.get()) : nullptr;
}

webrtc::AudioTrackInterface *NativeTrack::audio() const {
    return kind() == MediaKind::Audio ? static_cast<webrtc::AudioTrackInterface *>(_track.get()) : nullptr;
}

// Returns 0 when the track is not video. Video and audio tokens come from one counter, so
// removeSink can look in both maps without confusing them.
int NativeTrack::addVideoSink(VideoSink sink) {
    webrtc::VideoTrackInterface *v = video();
    if (!v) return 0;
    std::lock_guard lock(_mutex);
    const int token = _nextToken++;
    auto holder = std::make_unique<FrameSink>(std::move(sink));
    // The track keeps this raw pointer; moving the unique_ptr into the map leaves the object's
    // address unchanged.
    v->AddOrUpdateSink(holder.get(), ::rtc::VideoSinkWants());
    _videoSinks.emplace(token, std::move(holder));
    return token;
}

int NativeTrack::addAudioSink(AudioSink sink) {
    webrtc::AudioTrackInterface *a = audio();
    if (!a) return 0;
    std::lock_guard lock(_mutex);
    const int token = _nextToken++;
    auto holder = std::make_unique<AudioTapSink>(std::move(sink));
    a->AddSink(holder.get());
    _audioSinks.emplace(token, std::move(holder));
    return token;
}

void NativeTrack::removeSink(int token) {
    std::lock_guard lock(_mutex);
    if (auto it = _videoSinks.find(token); it != _videoSinks.end()) {
        // Detach before erase, or the track would be left with a pointer to a freed sink. video()
        // is not null here, since only a video track ever fills this map.
        video()->RemoveSink(it->second.get());
        _videoSinks.erase(it);
    }
    if (auto it = _audioSinks.find(token); it != _audioSinks.end()) {
        audio()->RemoveSink(it->second.get());
        _audioSinks.erase(it);
    }
}

// Marks the track ended even when it has no source. Sinks stay registered until removed or until
// the track is destroyed.
void NativeTrack::stop() {
    _stopped = true;
    if (_source) _source->stopProducer();
}

void NativeTrack::requestKeyFrame() {
    webrtc::VideoTrackInterface *v = video();
    if (!v || _source || _core->signaling->IsQuitting()) return;
    // The receiver's source sends the notice from the worker thread; not waited on here.
    ::rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source(v->GetSource());
    // The task holds its own reference, so the source outlives this track if the track is
    // destroyed first.
    if (source) _core->worker->PostTask([source] { source->GenerateKeyFrame(); });
}

}  // namespace vantery::rtc::native
