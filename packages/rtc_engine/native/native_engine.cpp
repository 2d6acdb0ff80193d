// The engine over the library: its three threads, the factory with our audio device, tracks,
// devices and capture, and the entry the loader looks up.

#include <QtCore/QThread>

#include <atomic>
#include <chrono>
#include <cmath>

#include <malloc.h>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/g711/audio_decoder_g711.h"
#include "api/audio_codecs/g711/audio_encoder_g711.h"
#include "api/audio_codecs/g722/audio_decoder_g722.h"
#include "api/audio_codecs/g722/audio_encoder_g722.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/call/call_factory_interface.h"
#include "api/create_peerconnection_factory.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/transport/field_trial_based_config.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "libyuv/convert.h"
#include "media/engine/webrtc_media_engine.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_factory.h"
#include "packages/rtc_engine/native/capped_video_codecs.h"
#include "packages/rtc_engine/native/engine_core.h"
#include "packages/rtc_engine/native/microphone_processing.h"
#include "packages/rtc_engine/native/native_peer_connection.h"
#include "packages/rtc_engine/native/native_support.h"
#include "packages/rtc_engine/native/native_tracks.h"
#include "packages/rtc_engine/native/normal_priority_task_queues.h"
#include "packages/rtc_engine/native/pulse_audio_device_module.h"
#include "packages/rtc_engine/native/x_error_handler.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/time_utils.h"

namespace vantery::rtc::native {

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;

// Ties the pattern generator's life to the track's source, which holds this object as its
// producer.
class GeneratorOwned : public TrackOwned {
public:
    explicit GeneratorOwned(std::unique_ptr<TestPatternGenerator> g) : _g(std::move(g)) {}
    void stop() override { _g->stop(); }

private:
    std::unique_ptr<TestPatternGenerator> _g;
};

// Keeps the forwarding sink on the source track for as long as the forwarded track lives.
class ForwardOwned : public TrackOwned {
public:
    ForwardOwned(MediaTrackPtr source, std::unique_ptr<ForwardingSink> sink)
        : _source(std::move(source)), _sink(std::move(sink)) {
        // Done in the body because video() reads _source, which must be set first. From here on
        // the source track holds a raw pointer to the sink.
        video()->AddOrUpdateSink(_sink.get(), ::rtc::VideoSinkWants());
    }
    ~ForwardOwned() override { stop(); }
    // The sink is taken off the track before it is destroyed, so the track is not left with a
    // dangling pointer. Resetting it makes a second call, such as the one from the destructor, do
    // nothing.
    void stop() override {
        if (_sink) {
            video()->RemoveSink(_sink.get());
            _sink.reset();
        }
    }

private:
    // The cast is unchecked: the source must be a video track made by this engine, not some other
    // MediaTrack.
    webrtc::VideoTrackInterface *video() { return std::static_pointer_cast<NativeTrack>(_source)->video(); }
    MediaTrackPtr _source;
    std::unique_ptr<ForwardingSink> _sink;
};

// Stands between the capture module and the track's source: the module calls OnFrame() with each
// frame, and the frame is pushed on as it is.
class CameraOwned : public TrackOwned, public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    CameraOwned(::rtc::scoped_refptr<webrtc::VideoCaptureModule> module, PushedVideoSource *source)
        : _module(std::move(module)), _source(source) {
        _module->RegisterCaptureDataCallback(this);
    }
    ~CameraOwned() override { stop(); }
    void OnFrame(const webrtc::VideoFrame &frame) override { _source->push(frame); }
    void stop() override {
        if (_module) {
            // Capture stops before the callback is taken away, and the source is told of the end
            // last, once no more frames are to come. The cleared module pointer makes later calls
            // do nothing.
            _module->StopCapture();
            _module->DeRegisterCaptureDataCallback();
            _module = nullptr;
            _source->end();
        }
    }

private:
    ::rtc::scoped_refptr<webrtc::VideoCaptureModule> _module;
    // Not counted, because the source owns this object through setProducer() and a counted pointer
    // back would keep both alive for ever.
    PushedVideoSource *_source;
};

// Captures a screen or a window on a thread of its own at a fixed rate.
class DisplayOwned : public TrackOwned, public webrtc::DesktopCapturer::Callback {
public:
    // `portal`: the desktop's portal stream, whose end the capturer reports only as frames that
    // stop coming (it answers "no frame yet" for ever once the desktop closed the share).
    DisplayOwned(std::unique_ptr<webrtc::DesktopCapturer> capturer, PushedVideoSource *source, int frameRate, bool portal)
        : _capturer(std::move(capturer)), _source(source), _frameRate(frameRate > 0 ? frameRate : 15), _portal(portal) {
        // Started in the constructor's body, after all members have their values, since run() uses
        // them at once.
        _thread = std::thread([this] { run(); });
    }
    ~DisplayOwned() override { stop(); }
    void stop() override {
        // The flag ends the loop in run(), and the join waits for a capture in progress and the
        // rest of its frame period. Both run() and this function call end(), so the source may be
        // told twice.
        _running = false;
        if (_thread.joinable()) _thread.join();
        _source->end();
    }
    // The capturer's answer to CaptureFrame(). Clearing _running here only asks the loop to
    // finish; the thread cannot join itself, so the clean-up is left to run() and stop().
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
        if (result == webrtc::DesktopCapturer::Result::ERROR_PERMANENT) {
            _running = false;  // the window closed
            return;
        }
        if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame) {
            // A live portal stream repeats its last frame; none for half a second after frames
            // came means the desktop ended the share.
            if (_portal && _framesSeen && ++_framesMissing >= std::max(2, _frameRate / 2)) _running = false;
            return;
        }
        _framesSeen = true;
        _framesMissing = 0;
        // I420 keeps one chroma sample for each 2 by 2 pixels, so odd sizes are rounded down to
        // even: 1367 by 769 becomes 1366 by 768.
        const int w = frame->size().width() & ~1;
        const int h = frame->size().height() & ~1;
        // A window one pixel wide or high rounds down to 0 and has no picture to send. It still
        // counted as a frame above, so a portal share is not ended by it.
        if (w <= 0 || h <= 0) return;
        ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(w, h);
        // libyuv's ARGB names the 32-bit word, which on a little-endian machine lies in memory as
        // B, G, R, A, the layout of a DesktopFrame.
        libyuv::ARGBToI420(frame->data(), frame->stride(), buffer->MutableDataY(), buffer->StrideY(),
                           buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), w, h);
        _source->push(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(::rtc::TimeMicros()).build());
    }

private:
    // The capturer is started, used and destroyed on this one thread, although it was made on
    // another.
    void run() {
        _capturer->Start(this);
        // In whole microseconds: 15 frames a second give 66666. The constructor has replaced rates
        // of 0 or below, so this does not divide by zero.
        const auto period = std::chrono::microseconds(1'000'000 / _frameRate);
        auto next = std::chrono::steady_clock::now();
        while (_running) {
            _capturer->CaptureFrame();
            // Deadlines follow a fixed schedule instead of counting from the end of each capture,
            // so the capture time does not slow the rate. After a slow capture the deadline may
            // have passed, and the next one follows at once.
            next += period;
            std::this_thread::sleep_until(next);
        }
        // Released as soon as the share ends, without waiting for the track's owner to call
        // stop().
        _capturer.reset();
        _source->end();
    }
    std::unique_ptr<webrtc::DesktopCapturer> _capturer;
    PushedVideoSource *_source;
    int _frameRate;
    bool _portal;
    bool _framesSeen = false;
    // Empty results in a row since the last good frame, counted for portal streams only. At 30
    // frames a second the 15th ends the share; the lower bound of 2 keeps a single gap from ending
    // a very slow one.
    int _framesMissing = 0;
    // Atomic because stop() writes it from another thread while run() reads it.
    std::atomic<bool> _running{true};
    std::thread _thread;
};

// The codecs we offer, in order: the library's built-in set leaves Opus out in this build.
// Opus takes stereo, in-band FEC and DTX from what the far end's fmtp asks for.
::rtc::scoped_refptr<webrtc::AudioEncoderFactory> audioEncoders() {
    return webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus, webrtc::AudioEncoderG722,
                                             webrtc::AudioEncoderG711>();
}

::rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoders() {
    return webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus, webrtc::AudioDecoderG722,
                                             webrtc::AudioDecoderG711>();
}

// Guesses from words in the camera's name, whatever their case. "front" is tested first and so
// wins when both appear; a name with none of the words gives an empty string.
QString facingFromLabel(const QString &label) {
    const QString l = label.toLower();
    if (l.contains(QLatin1String("front"))) return QStringLiteral("front");
    if (l.contains(QLatin1String("back")) || l.contains(QLatin1String("rear"))) return QStringLiteral("back");
    return {};
}

struct Camera {
    std::string uniqueId;
    std::string name;
};

std::vector<Camera> cameras() {
    std::vector<Camera> out;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (!info) return out;
    const uint32_t n = info->NumberOfDevices();
    for (uint32_t i = 0; i < n; ++i) {
        // The buffers are zeroed for each device, so nothing from the previous one can remain in
        // them.
        char name[256] = {};
        char id[256] = {};
        // A device whose name cannot be read is left out, so positions in the result may differ
        // from the library's indexes; cameras are therefore picked by uniqueId.
        if (info->GetDeviceName(i, name, sizeof name, id, sizeof id) == 0) {
            out.push_back({id, name});
        }
    }
    return out;
}

MediaTrackPtr videoTrack(const std::shared_ptr<EngineCore> &core, ::rtc::scoped_refptr<PushedVideoSource> source,
                         std::unique_ptr<TrackOwned> owned, const char *prefix) {
    // From here the source owns the producer, so whatever feeds it lives as long as the source
    // does.
    source->setProducer(std::move(owned));
    EngineCore &c = *core;
    // The factory is used on the signaling thread. The call waits for its result, which is why
    // capturing the locals by reference is fine.
    auto track = c.signaling->BlockingCall([&] { return c.factory->CreateVideoTrack(c.newTrackId(prefix), source.get()); });
    return std::make_shared<NativeTrack>(core, track, source);
}

MediaTrackPtr audioTrack(const std::shared_ptr<EngineCore> &core) {
    EngineCore &c = *core;
    return c.signaling->BlockingCall([&c, &core]() -> MediaTrackPtr {
        // All audio tracks of an engine share one source, so the first track fixes the processing
        // options. The check needs no lock because it runs on the signaling thread.
        if (!c.audioSource) {
            cricket::AudioOptions options;
            const bool device = c.options.audio == EngineOptions::Audio::Pulse;
            // A microphone gets the whole processing chain. A raw input (the stand-in's relay)
            // is sent as it is: noise suppression takes a steady tone for noise and leaves a
            // tenth of it with its pitch smeared. Other synthetic inputs keep suppression on:
            // without it, a synthetic sender played by a sound-server engine fell silent
            // after its first packets (observed, not understood).
            const bool raw = c.options.rawInput && !device;
            // With the sound server all four are on. A raw synthetic input has all four off, and
            // any other synthetic input has only noise suppression and the high-pass filter.
            options.echo_cancellation = device;
            options.auto_gain_control = device;
            options.noise_suppression = !raw;
            options.highpass_filter = !raw;
            c.audioSource = c.factory->CreateAudioSource(options);
        }
        return std::make_shared<NativeTrack>(core, c.factory->CreateAudioTrack(c.newTrackId("audio"), c.audioSource.get()));
    });
}

// The library's own assembly of a factory (CreatePeerConnectionFactory), with task queues that
// run at normal priority.
::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peerConnectionFactory(EngineCore &c) {
    webrtc::PeerConnectionFactoryDependencies deps;
    // The three threads are passed as plain pointers and stay owned by the core, so the factory
    // has to go before they do.
    deps.network_thread = c.network.get();
    deps.worker_thread = c.worker.get();
    deps.signaling_thread = c.signaling.get();
    deps.socket_factory = c.network->socketserver();
    // Order matters from here: the trials are made first because the task queue factory takes a
    // pointer to them, and the event log and media engine then take pointers to that factory.
    deps.trials = std::make_unique<webrtc::FieldTrialBasedConfig>();
    deps.task_queue_factory = normalPriorityTaskQueues(webrtc::CreateDefaultTaskQueueFactory(deps.trials.get()));
    deps.call_factory = webrtc::CreateCallFactory();
    deps.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
    cricket::MediaEngineDependencies media;
    media.task_queue_factory = deps.task_queue_factory.get();
    media.adm = c.adm;
    media.audio_encoder_factory = audioEncoders();
    media.audio_decoder_factory = audioDecoders();
    media.audio_processing = microphoneProcessing();
    // A codecCores of 0 or below adds no limit of its own, and the codecs then get what the
    // process may use.
    media.video_encoder_factory =
        capEncoderCores(webrtc::CreateBuiltinVideoEncoderFactory(), processCoreCap(c.options.codecCores));
    media.video_decoder_factory =
        capDecoderCores(webrtc::CreateBuiltinVideoDecoderFactory(), processCoreCap(c.options.codecCores));
    media.trials = deps.trials.get();
    // Must come before `deps` is moved away below, since `media` was filled with pointers taken
    // from it.
    deps.media_engine = cricket::CreateMediaEngine(std::move(media));
    return webrtc::CreateModularPeerConnectionFactory(std::move(deps));
}

class NativeEngine : public Engine {
public:
    explicit NativeEngine(const EngineOptions &options) : _core(std::make_shared<EngineCore>()) {
        // Static, so SSL and the log level are set up once for the process however many engines it
        // makes.
        static std::once_flag ssl;
        std::call_once(ssl, [] {
            ::rtc::InitializeSSL();
            // The library logs every step at info level to stderr; its warnings are enough.
            ::rtc::LogMessage::LogToDebug(::rtc::LS_WARNING);
        });
        EngineCore &c = *_core;
        c.options = options;
        c.delivery = std::make_shared<Delivery>(options.context);
        // Only the network thread needs a real socket server, the one the factory is given for its
        // sockets.
        c.network = ::rtc::Thread::CreateWithSocketServer();
        c.worker = ::rtc::Thread::Create();
        c.signaling = ::rtc::Thread::Create();
        // Names are set before Start(), because the library expects them on a thread that is not
        // yet running.
        c.network->SetName("rtc-network", nullptr);
        c.worker->SetName("rtc-worker", nullptr);
        c.signaling->SetName("rtc-signaling", nullptr);
        c.network->Start();
        c.worker->Start();
        c.signaling->Start();
        c.devices = ::rtc::Thread::Create();
        c.devices->SetName("rtc-devices", nullptr);
        c.devices->Start();
        c.taskQueues = normalPriorityTaskQueues(webrtc::CreateDefaultTaskQueueFactory());
        // The audio device is made and used on the worker thread.
        c.worker->BlockingCall([&c] {
            if (c.options.audio == EngineOptions::Audio::Pulse) {
                auto pulse = ::rtc::make_ref_counted<PulseAudioDeviceModule>();
                // A plain pointer beside the counted `adm`, set only when a real sound server is
                // used. Elsewhere a null `pulse` is the test for synthetic audio.
                c.pulse = pulse.get();
                c.adm = pulse;
            } else {
                auto mix = c.mix;
                auto input = c.options.synthCapture;
                // The callback holds its own references to the mix and the input instead of the
                // core, so the audio module and the core do not keep each other alive.
                c.adm = ::rtc::make_ref_counted<PulseAudioDeviceModule>([mix, input](int16_t *samples, int frames) {
                    if (input) input(samples, frames);
                    // Adds to what `samples` already holds, so it comes after the input has
                    // written its sound.
                    mix->mixInto(samples, frames);
                });
            }
        });
        // Built after the worker call above, because it hands the finished audio module to the
        // media engine.
        c.factory = peerConnectionFactory(c);
        if (!c.factory) {
            throw RtcError("INTERNAL_ERROR", "the peer connection factory could not be made");
        }
        if (options.loopbackOnly) {
            webrtc::PeerConnectionFactoryInterface::Options o;
            // The mask names the adapter types to ignore, so the complement of loopback leaves
            // loopback alone in use.
            o.network_ignore_mask = ~::rtc::ADAPTER_TYPE_LOOPBACK;
            c.factory->SetOptions(o);
        }
    }

    ~NativeEngine() override {
        EngineCore &c = *_core;
        // Goes first because its tasks use the factory, the signaling thread and the audio module,
        // all of which are taken down below.
        c.devices->Stop();
        // Everything of the library goes before its threads stop, each on its own thread.
        c.signaling->BlockingCall([&c] {
            c.audioSource = nullptr;
            c.factory = nullptr;
        });
        c.worker->BlockingCall([&c] {
            // The plain pointer is cleared along with the reference that keeps its object alive,
            // on the thread where the module was made.
            c.pulse = nullptr;
            c.adm = nullptr;
        });
        // Stopped here, on the owner's thread: the core itself may go last on any thread.
        c.signaling->Stop();
        c.worker->Stop();
        c.network->Stop();
        releaseFreedMemory();
    }

    QFuture<PeerConnectionPtr> createPeerConnection(Configuration configuration) override {
        // The task holds the core by shared pointer, so the core's data stays valid until it has
        // run. The other calls that hand work to a thread do the same where they need the core.
        return onThread<PeerConnectionPtr>(_core->signaling.get(), [core = _core, configuration](auto p) {
            resolve(p, createNativePeerConnection(core, configuration));
        });
    }

    QFuture<QList<CodecCapability>> senderCapabilities(MediaKind kind) override {
        return onThread<QList<CodecCapability>>(_core->signaling.get(), [core = _core, kind](auto p) {
            const webrtc::RtpCapabilities caps = core->factory->GetRtpSenderCapabilities(
                kind == MediaKind::Audio ? cricket::MEDIA_TYPE_AUDIO : cricket::MEDIA_TYPE_VIDEO);
            QList<CodecCapability> out;
            for (const webrtc::RtpCodecCapability &c : caps.codecs) {
                CodecCapability cap;
                cap.mimeType = QString::fromStdString(c.mime_type());
                // A codec without a stated clock rate is reported with 0, while a missing channel
                // count leaves the field at its default.
                cap.clockRate = c.clock_rate.value_or(0);
                if (c.num_channels) cap.channels = *c.num_channels;
                std::string fmtp;
                for (const auto &[k, v] : c.parameters) {
                    // The separator goes in before each parameter but the first: minptime 10 and
                    // useinbandfec 1 become "minptime=10;useinbandfec=1".
                    if (!fmtp.empty()) fmtp += ";";
                    fmtp += k + "=" + v;
                }
                cap.sdpFmtpLine = QString::fromStdString(fmtp);
                out.append(cap);
            }
            resolve(p, out);
        });
    }

    MediaTrackPtr createTestPatternTrack(int width, int height, int frameRate) override {
        auto source = ::rtc::make_ref_counted<PushedVideoSource>();
        // The generator gets a plain pointer to the source, which will own it through the wrapper
        // made on the next line.
        auto generator = std::make_unique<TestPatternGenerator>(source.get(), width, height, frameRate);
        return videoTrack(_core, source, std::make_unique<GeneratorOwned>(std::move(generator)), "pattern");
    }

    MediaTrackPtr createAudioTrack() override { return audioTrack(_core); }

    MediaTrackPtr createForwardedVideoTrack(const MediaTrackPtr &source) override {
        auto target = ::rtc::make_ref_counted<PushedVideoSource>();
        // The wrapper keeps the original track alive for as long as the forwarded one needs its
        // frames.
        auto owned = std::make_unique<ForwardOwned>(source, std::make_unique<ForwardingSink>(target.get()));
        return videoTrack(_core, target, std::move(owned), "forward");
    }

    void forwardAudioToInput(const MediaTrackPtr &source) override {
        auto mix = _core->mix;
        const int id = mix->addSource();
        // The sink shares ownership of the mix, so a block that arrives after the engine has gone
        // still finds it. The id ties the samples to this track's own buffer.
        source->addAudioSink([mix, id](const int16_t *samples, int rate, int channels, int frames) {
            mix->push(id, samples, rate, channels, frames);
        });
    }

    QFuture<QList<DeviceInfo>> enumerateDevices() override {
        return onThread<QList<DeviceInfo>>(_core->devices.get(), [core = _core](auto p) {
            QList<DeviceInfo> out;
            // With synthetic audio no sound devices are listed, but cameras still are.
            if (core->pulse) {
                for (bool sinks : {false, true}) {
                    for (const PulseDevice &d : pulseDevices(sinks)) {
                        out.append({QString::fromStdString(d.name), sinks ? QStringLiteral("audiooutput") : QStringLiteral("audioinput"),
                                    QString::fromStdString(d.description), {}, {}});
                    }
                }
            }
            for (const Camera &cam : cameras()) {
                const QString label = QString::fromStdString(cam.name);
                out.append({QString::fromStdString(cam.uniqueId), QStringLiteral("videoinput"), label, {}, facingFromLabel(label)});
            }
            resolve(p, out);
        });
    }

    QFuture<QList<AudioDevice>> audioInputs() override { return audioDevices(false); }
    QFuture<QList<AudioDevice>> audioOutputs() override { return audioDevices(true); }

    QFuture<void> selectAudioInput(QString deviceId) override { return selectAudio(false, deviceId); }
    QFuture<void> selectAudioOutput(QString deviceId) override { return selectAudio(true, deviceId); }

    QFuture<QList<MediaTrackPtr>> getUserMedia(CaptureConstraints constraints) override {
        return onThread<QList<MediaTrackPtr>>(_core->devices.get(), [core = _core, constraints](auto p) {
            QList<MediaTrackPtr> out;
            if (constraints.video) {
                const std::vector<Camera> list = cameras();
                std::string id = constraints.videoDeviceId.toStdString();
                // Without a requested id the first camera is taken. With no camera at all the id
                // stays empty, matches nothing, and the request ends as NOT_FOUND.
                if (id.empty() && !list.empty()) id = list.front().uniqueId;
                const bool known = std::any_of(list.begin(), list.end(), [&](const Camera &c) { return c.uniqueId == id; });
                if (!known) throw RtcError("NOT_FOUND", "no such camera");
                ::rtc::scoped_refptr<webrtc::VideoCaptureModule> module = webrtc::VideoCaptureFactory::Create(id.c_str());
                if (!module) throw RtcError("NOT_READABLE", "the camera could not be opened");
                webrtc::VideoCaptureCapability cap;
                cap.width = constraints.width;
                cap.height = constraints.height;
                cap.maxFPS = constraints.frameRate;
                cap.videoType = webrtc::VideoType::kI420;
                auto source = ::rtc::make_ref_counted<PushedVideoSource>();
                // Registers for frames before capture starts, so the first one has somewhere to
                // go. If the start fails, the exception destroys this wrapper, which stops the
                // module and ends the source.
                auto owned = std::make_unique<CameraOwned>(module, source.get());
                if (module->StartCapture(cap) != 0) throw RtcError("NOT_READABLE", "the camera did not start");
                out.append(videoTrack(core, source, std::move(owned), "camera"));
            }
            if (constraints.audio) {
                if (core->pulse) {
                    std::string name = constraints.audioDeviceId.toStdString();
                    // "default" and an empty id mean the same and skip the look-up. A name that is
                    // not listed fails the whole request, and a camera track made above is dropped
                    // with the list.
                    if (name == "default") name.clear();
                    if (!name.empty()) {
                        const std::vector<PulseDevice> inputs = pulseDevices(false);
                        if (std::none_of(inputs.begin(), inputs.end(), [&](const PulseDevice &d) { return d.name == name; })) {
                            throw RtcError("NOT_FOUND", "no such microphone");
                        }
                    }
                    // Set on the engine's one audio module, so the choice holds for all its audio
                    // tracks, not just the new one.
                    core->pulse->setRecordingDeviceName(name);
                }
                out.append(audioTrack(core));
            }
            resolve(p, out);
        });
    }

    bool systemPicksDisplays() const override { return webrtc::DesktopCapturer::IsRunningUnderWayland(); }

    QFuture<QList<DisplaySource>> displaySources(bool windows) override {
        return onThread<QList<DisplaySource>>(_core->devices.get(), [windows](auto p) {
            // Xlib's default handler ends the process on an error, for instance when a window
            // closes while it is being asked about, so ours is installed before any X work.
            installXErrorHandler();
            webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
            std::unique_ptr<webrtc::DesktopCapturer> capturer = windows ? webrtc::DesktopCapturer::CreateWindowCapturer(options)
                                                                        : webrtc::DesktopCapturer::CreateScreenCapturer(options);
            QList<DisplaySource> out;
            webrtc::DesktopCapturer::SourceList list;
            if (capturer && capturer->GetSourceList(&list)) {
                for (const auto &s : list) {
                    out.append({QString::number(s.id), QString::fromStdString(s.title), windows});
                }
            }
            // Without a window manager nothing marks application windows: the X tree's
            // top-level windows are the windows.
            if (windows && out.isEmpty() && !webrtc::DesktopCapturer::IsRunningUnderWayland()) {
                for (const XTopLevel &w : xTopLevelWindows()) {
                    // Ids travel as decimal text, which listedCapturer() turns back into a number.
                    out.append({QString::number(w.id), QString::fromStdString(w.name), true});
                }
            }
            resolve(p, out);
        });
    }

    QFuture<MediaTrackPtr> getDisplayMedia(DisplaySource source, int frameRate) override {
        return onThread<MediaTrackPtr>(_core->devices.get(), [core = _core, source, frameRate](auto p) {
            installXErrorHandler();
            std::unique_ptr<webrtc::DesktopCapturer> capturer =
                source.id.isEmpty() ? systemPickedCapturer() : listedCapturer(source);
            auto pushed = ::rtc::make_ref_counted<PushedVideoSource>(true);
            // Only a share picked by the system is marked as a portal stream, which turns on the
            // check for frames that stop coming.
            auto owned = std::make_unique<DisplayOwned>(std::move(capturer), pushed.get(), frameRate, source.id.isEmpty());
            resolve(p, videoTrack(core, pushed, std::move(owned), "display"));
        });
    }

private:
    static std::unique_ptr<webrtc::DesktopCapturer> listedCapturer(const DisplaySource &source) {
        webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
        std::unique_ptr<webrtc::DesktopCapturer> capturer = source.isWindow
                                                                ? webrtc::DesktopCapturer::CreateWindowCapturer(options)
                                                                : webrtc::DesktopCapturer::CreateScreenCapturer(options);
        bool ok = false;
        const long long id = source.id.toLongLong(&ok);
        // The tests run left to right, so a failed capturer or an id that is not a number is
        // refused before SelectSource() is called.
        if (!capturer || !ok || !capturer->SelectSource(static_cast<webrtc::DesktopCapturer::SourceId>(id))) {
            throw RtcError("NOT_FOUND", "no such screen or window");
        }
        return capturer;
    }

    // The portal's capturer: starting it opens the desktop's picker. Its replies arrive on
    // the default GLib context, which the Qt thread runs.
    static std::unique_ptr<webrtc::DesktopCapturer> systemPickedCapturer() {
        if (!webrtc::DesktopCapturer::IsRunningUnderWayland()) throw RtcError("NOT_FOUND", "no screen or window chosen");
        webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
        // Has to be set before the capturer is made, because the options decide whether PipeWire
        // may be used.
        options.set_allow_pipewire(true);
        std::unique_ptr<webrtc::DesktopCapturer> capturer = webrtc::DesktopCapturer::CreateScreenCapturer(options);
        webrtc::DesktopCapturer::SourceList list;
        // The first entry is taken because the user's real choice is made later, in the picker.
        if (!capturer || !capturer->GetSourceList(&list) || list.empty() || !capturer->SelectSource(list.front().id)) {
            throw RtcError("UNSUPPORTED_OPERATION", "this desktop offers no screen capture");
        }
        return capturer;
    }

    QFuture<QList<AudioDevice>> audioDevices(bool sinks) {
        return onThread<QList<AudioDevice>>(_core->devices.get(), [core = _core, sinks](auto p) {
            QList<AudioDevice> out;
            if (core->pulse) {
                std::string def;
                // The call also fills `def`, and it runs once before the first pass of the loop,
                // so each device is compared with the server's default.
                for (const PulseDevice &d : pulseDevices(sinks, &def)) {
                    out.append({QString::fromStdString(d.name), QString::fromStdString(d.description), d.name == def});
                }
            }
            resolve(p, out);
        });
    }

    void holdPlayoutOpen(bool hold) override {
        // Off the caller's thread: ending the stream waits for the sound server.
        if (!_core->pulse) return;
        // The task can rely on `pulse`, since the destructor stops this thread before it clears
        // the pointer.
        _core->devices->PostTask([core = _core, hold] { core->pulse->holdPlayout(hold); });
    }

    QFuture<void> selectAudio(bool sinks, QString deviceId) {
        return onThread<void>(_core->devices.get(), [core = _core, sinks, deviceId](auto p) {
            if (!core->pulse) throw RtcError("UNSUPPORTED_OPERATION", "no sound server in use");
            // "default" becomes an empty name, which skips the check against the list and is
            // passed on to the module as it is.
            const std::string name = deviceId == QLatin1String("default") ? std::string() : deviceId.toStdString();
            if (!name.empty()) {
                const std::vector<PulseDevice> list = pulseDevices(sinks);
                if (std::none_of(list.begin(), list.end(), [&](const PulseDevice &d) { return d.name == name; })) {
                    throw RtcError("NOT_FOUND", "no such device");
                }
            }
            if (sinks) core->pulse->setPlayoutDeviceName(name);
            else core->pulse->setRecordingDeviceName(name);
            resolve(p);
        });
    }

    std::shared_ptr<EngineCore> _core;
};

}  // namespace

int ForwardedAudioMix::addSource() {
    std::lock_guard lock(_mutex);
    // Ids count up and are not reused, so a late push() for a removed source cannot land in a
    // newer one.
    const int id = _next++;
    _sources[id];
    return id;
}

void ForwardedAudioMix::removeSource(int source) {
    std::lock_guard lock(_mutex);
    _sources.erase(source);
}

void ForwardedAudioMix::push(int source, const int16_t *samples, int sampleRate, int channels, int frames) {
    // Keeps the division by `channels` valid and makes sure that mono.back() below has a sample.
    if (channels <= 0 || frames <= 0 || sampleRate <= 0) return;
    // One buffer per thread, reused between calls, so the downmix needs neither the lock nor a new
    // allocation each time.
    thread_local std::vector<float> mono;
    mono.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        int sum = 0;
        for (int ch = 0; ch < channels; ++ch) sum += samples[i * channels + ch];
        mono[static_cast<size_t>(i)] = static_cast<float>(sum) / static_cast<float>(channels);
    }
    std::lock_guard lock(_mutex);
    auto it = _sources.find(source);
    // The source was removed while its track was still delivering, and the block is dropped.
    if (it == _sources.end()) return;
    Source &s = it->second;
    const size_t before = s.queue.size();
    if (sampleRate == kRate) {
        // An average of 16-bit samples fits 16 bits, so no clamp is needed; the fraction is cut
        // off.
        for (float v : mono) s.queue.push_back(static_cast<int16_t>(v));
        s.position = 0;
    } else {
        // Linear interpolation over `last` followed by this block, keeping the fraction.
        const double step = static_cast<double>(sampleRate) / kRate;
        // Index 0 is the previous block's last sample and index k is mono[k - 1], so the curve
        // runs on across the border between blocks.
        auto at = [&](int k) { return k == 0 ? s.last : mono[static_cast<size_t>(k - 1)]; };
        double pos = s.position;
        // While pos is below `frames`, k + 1 is at most `frames`, which is the last sample of this
        // block.
        while (pos < frames) {
            const int k = static_cast<int>(pos);
            const double f = pos - k;
            const double v = at(k) * (1.0 - f) + at(k + 1) * f;
            s.queue.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
            pos += step;
        }
        // Carries the overshoot into the next block. At 96 kHz the step is 2: a block of 3 frames
        // is read at 0 and 2, pos ends at 4, and the next block starts at 1.
        s.position = pos - frames;
    }
    s.last = mono.back();
    // Counted before any skip below, so samples that are then thrown away are included.
    _counters.pushed += static_cast<int64_t>(s.queue.size() - before);
    // 48 samples a millisecond make the limit 9600 samples and the target 2880.
    constexpr size_t kMax = kRate / 1000 * kMaxMs;
    constexpr size_t kTarget = kRate / 1000 * kTargetMs;
    if (s.queue.size() > kMax) {
        // Drops the oldest samples and keeps the newest 2880, so a queue of 9601 loses 6721 and
        // the delay falls back to 60 ms.
        s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.queue.size() - kTarget));
        ++_counters.skips;
    }
}

void ForwardedAudioMix::mixInto(int16_t *out, int frames) {
    constexpr size_t kTarget = kRate / 1000 * kTargetMs;
    std::lock_guard lock(_mutex);
    for (auto &[id, s] : _sources) {
        if (!s.playing) {
            // Still filling: the source adds nothing and keeps what it has until 2880 samples are
            // there.
            if (s.queue.size() < kTarget) continue;
            s.playing = true;
        }
        const int n = std::min<int>(frames, static_cast<int>(s.queue.size()));
        for (int i = 0; i < n; ++i) {
            const int v = out[i] + s.queue.front();
            s.queue.pop_front();
            // The sum is made in int and clamped, so loud sources flatten instead of wrapping
            // round: 30000 + 10000 gives 32767.
            out[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
        _counters.mixed += n;
        // What was left has been mixed in, and the source now waits for a full 60 ms again. A
        // queue emptied exactly by this read counts as an underrun only at the next one.
        if (n < frames) {
            s.playing = false;
            ++_counters.underruns;
        }
    }
}

ForwardedAudioMix::Counters ForwardedAudioMix::counters() const {
    std::lock_guard lock(_mutex);
    // Returns a copy made under the lock, so the four numbers belong together.
    return _counters;
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // A glibc call; with other C libraries this function does nothing.
    malloc_trim(0);
#endif
}

void EngineCore::releaseFreedMemorySoon() {
    const unsigned request = ++trimRequests;
    // The worker frees some of a closed connection's parts a moment after it closed.
    devices->PostDelayedTask(
        [this, request] {
            // Only the newest request trims. With requests at 0 s and 1 s, the task at 2 s finds
            // the counter at 2 instead of its own 1 and does nothing; the one at 3 s does the
            // work.
            if (trimRequests.load() == request) releaseFreedMemory();
        },
        webrtc::TimeDelta::Seconds(2));
}

std::string EngineCore::newTrackId(const char *prefix) {
    std::lock_guard lock(mutex);
    // The counter keeps ids apart within an engine, and the time makes a clash between engines
    // unlikely. The lock guards the counter, since tracks may be made from different threads.
    return std::string(prefix) + "-" + std::to_string(nextTrack++) + "-" + std::to_string(::rtc::TimeMicros());
}

}  // namespace vantery::rtc::native

// C linkage and default visibility keep the symbol's name plain and exported, so that it can be
// looked up at run time.
extern "C" __attribute__((visibility("default"))) vantery::rtc::Engine *
vantery_rtc_create_engine(const vantery::rtc::EngineOptions *options) {
    try {
        // The caller owns the engine. `options` must not be null, as it is read without a check.
        return new vantery::rtc::native::NativeEngine(*options);
    } catch (...) {
        // No exception may cross the C boundary, so any failure in the constructor becomes null
        // and its reason is lost.
        return nullptr;
    }
}
