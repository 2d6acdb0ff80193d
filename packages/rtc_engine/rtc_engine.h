#pragma once

// The call engine's interface: WebRTC peer connections, tracks, data channels, devices and
// capture, with no WebRTC type in sight. The implementation lives in a library of its own that
// is loaded on first use (rtc_engine_loader.h), so an app that never calls keeps it unloaded.
//
// Threads: every native step runs on the engine's signaling thread and comes back as a QFuture
// completed from there; awaiting it (QCoro) resumes on the awaiting thread's event loop. Every
// event callback (states, tracks, data channel messages) is delivered on the thread that owns
// the engine's context object, the Qt thread. Only frame and audio sinks run on the engine's
// media threads: they must copy what they need and return.

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QObject;

namespace vantery::rtc {

enum class SignalingState { Stable, HaveLocalOffer, HaveLocalPrAnswer, HaveRemoteOffer, HaveRemotePrAnswer, Closed };
enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class DataChannelState { Connecting, Open, Closing, Closed };
enum class MediaKind { Audio, Video };
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive, Stopped };

// A failure of a native step. what() is the kind only ("INVALID_PARAMETER", ...): the native
// text can quote SDP lines with ICE passwords or TURN credentials, so it is kept apart in
// nativeText() and must never be logged.
class RtcError : public std::runtime_error {
public:
    RtcError(const std::string &kind, std::string nativeText)
        : std::runtime_error(kind), _kind(kind), _text(std::move(nativeText)) {}
    const std::string &kind() const { return _kind; }
    const std::string &nativeText() const { return _text; }

private:
    std::string _kind;
    std::string _text;
};

struct SessionDescription {
    QString type;  // "offer", "answer", "pranswer" or "rollback"
    QString sdp;
};

struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

struct Configuration {
    QList<IceServer> iceServers;
    bool maxBundle = false;  // bundlePolicy "max-bundle"; otherwise the platform's default
    // The send estimate a new connection starts from; the library's own (300 kbit/s) without it.
    std::optional<int> startBitrateBps;
    // How long the connection's checks may go unanswered before it counts as disconnected; the
    // checks of a settled connection then go at a quarter of it. The library's own (some 5 s of
    // checks sent every 2.5 s) without it.
    std::optional<int> unansweredLimitMs;
};

struct Encoding {
    QString rid;
    bool active = true;
    std::optional<int> maxBitrateBps;
    std::optional<double> scaleResolutionDownBy;
    std::optional<double> maxFramerate;
};

struct CodecCapability {
    QString mimeType;  // "video/VP8", "audio/opus", "video/rtx", ...
    int clockRate = 0;
    std::optional<int> channels;
    QString sdpFmtpLine;
};

struct DataChannelInit {
    bool negotiated = false;
    int id = -1;
    bool ordered = true;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTime;
    QString protocol;
};

// One I420 frame, valid only during the sink call.
struct VideoFrameView {
    int width = 0;
    int height = 0;
    int rotation = 0;  // degrees
    int64_t timestampUs = 0;
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    // Scales the frame to `width` x `height` and converts it into 32-bit 0xffRRGGBB words, rows
    // `dstStride` bytes apart. Given by an engine that has a fast converter; null otherwise.
    void (*toRgb32)(const VideoFrameView &frame, uint8_t *dst, int dstStride, int width, int height) = nullptr;
};
using VideoSink = std::function<void(const VideoFrameView &)>;
// Interleaved 16-bit samples of 10 ms.
using AudioSink = std::function<void(const int16_t *samples, int sampleRate, int channels, int frames)>;

class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual MediaKind kind() const = 0;
    virtual QString id() const = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool ended() const = 0;
    // Sinks run on a media thread. A token removes the sink; removal waits for a call in flight.
    virtual int addVideoSink(VideoSink sink) = 0;
    virtual int addAudioSink(AudioSink sink) = 0;
    virtual void removeSink(int token) = 0;
    // Ends a local capture (camera, screen); remote and synthetic tracks just stop.
    virtual void stop() = 0;
    // A received video track: asks its sender for a key frame (a picture loss notice), so that
    // what is drawn from it next needs nothing sent before. Nothing for other tracks.
    virtual void requestKeyFrame() {}
};
using MediaTrackPtr = std::shared_ptr<MediaTrack>;

class Transceiver {
public:
    virtual ~Transceiver() = default;
    virtual QString id() const = 0;        // the transceiver's own id; empty where the library has none
    virtual QString senderId() const = 0;  // the sender's id; may be empty
    virtual MediaKind kind() const = 0;
    virtual QFuture<std::optional<QString>> mid() = 0;
    virtual QFuture<Direction> currentDirection() = 0;
    virtual QFuture<void> stop() = 0;
    virtual QFuture<void> setCodecPreferences(QList<CodecCapability> codecs) = 0;
    virtual QFuture<void> replaceTrack(MediaTrackPtr track) = 0;
    virtual QFuture<void> setEncodings(QList<Encoding> encodings) = 0;
    virtual MediaTrackPtr receiverTrack() = 0;
};
using TransceiverPtr = std::shared_ptr<Transceiver>;

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual int id() const = 0;
    virtual QString label() const = 0;
    virtual DataChannelState state() const = 0;
    virtual uint64_t bufferedAmount() const = 0;
    virtual bool send(const QByteArray &data, bool binary) = 0;
    virtual void close() = 0;
    virtual void setBufferedAmountLowThreshold(uint64_t bytes) = 0;
    // On the Qt thread.
    std::function<void(DataChannelState)> onState;
    std::function<void(const QByteArray &data, bool binary)> onMessage;
    std::function<void(uint64_t amount)> onBufferedAmount;
};
using DataChannelPtr = std::shared_ptr<DataChannel>;

struct TrackEvent {
    TransceiverPtr transceiver;
    MediaTrackPtr track;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual QFuture<SessionDescription> createOffer() = 0;
    virtual QFuture<SessionDescription> createAnswer() = 0;
    virtual QFuture<void> setLocalDescription(SessionDescription description) = 0;
    virtual QFuture<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QFuture<std::optional<SessionDescription>> localDescription() = 0;
    virtual QFuture<std::optional<SessionDescription>> remoteDescription() = 0;
    virtual QFuture<SignalingState> signalingState() = 0;
    virtual QFuture<TransceiverPtr> addTransceiver(MediaKind kind, Direction direction, QList<Encoding> encodings,
                                                   MediaTrackPtr track) = 0;
    // The live list: mids are current.
    virtual QFuture<QList<TransceiverPtr>> transceivers() = 0;
    virtual QFuture<DataChannelPtr> createDataChannel(QString label, DataChannelInit init) = 0;
    // The W3C statistics objects, each with "id", "type" and "timestamp".
    virtual QFuture<QJsonArray> getStats() = 0;
    // Completes once candidate gathering has finished (at once when it has): for a peer
    // that does not trickle, the local description then holds every candidate.
    virtual QFuture<void> iceGatheringComplete() = 0;
    virtual QFuture<void> close() = 0;

    // On the Qt thread.
    std::function<void(PeerConnectionState)> onConnectionState;
    std::function<void(IceConnectionState)> onIceConnectionState;
    std::function<void(TrackEvent)> onTrack;
    std::function<void(DataChannelPtr)> onDataChannel;
};
using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

struct AudioDevice {
    QString id;  // the sound server's name of the source or sink
    QString label;
    bool isDefault = false;
};

struct DeviceInfo {
    QString deviceId;
    QString kind;  // "audioinput", "audiooutput" or "videoinput"
    QString label;
    QString groupId;
    QString facing;  // "front", "back" or empty
};

struct CaptureConstraints {
    bool audio = false;
    QString audioDeviceId;  // empty: the default input
    bool video = false;
    QString videoDeviceId;  // empty: the first camera
    int width = 1280;
    int height = 720;
    int frameRate = 30;
};

struct DisplaySource {
    QString id;  // a screen id, or a window's XID in decimal; empty: the desktop's picker chooses
    QString name;
    bool isWindow = false;
};

struct EngineOptions {
    // Where the engine's audio comes from and goes to: the sound server (PulseAudio), or no
    // device at all, with captured audio taken from synthCapture (silence when empty) and
    // played audio dropped. Both run in real time.
    enum class Audio { Pulse, Synthetic } audio = Audio::Pulse;
    // Called every 10 ms from an engine thread for 480 mono samples at 48 kHz.
    std::function<void(int16_t *samples, int frames)> synthCapture;
    // A synthetic input sent without any processing (no noise suppression or filter), as a
    // relay passes sound on.
    bool rawInput = false;
    // Gather candidates on the loopback interface only (the platform leaves loopback out).
    bool loopbackOnly = false;
    // At most this many cores for each video encoder and decoder (0: as many as the process may
    // use). An engine running many codecs at once, as a relay does one encoder per pull, gets its
    // parallelism from their number: threads of one codec busy-wait for each other whenever the
    // machine is short of processor.
    int codecCores = 0;
    // The object whose thread receives every event callback. Events stop once it, or the
    // application, is destroyed: the engine may outlive both.
    QObject *context = nullptr;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual QFuture<PeerConnectionPtr> createPeerConnection(Configuration configuration) = 0;
    virtual QFuture<QList<CodecCapability>> senderCapabilities(MediaKind kind) = 0;

    // A moving test pattern (colour bars and a frame counter) at the given size.
    virtual MediaTrackPtr createTestPatternTrack(int width, int height, int frameRate) = 0;
    // The engine's audio input as a track (the microphone, or synthCapture).
    virtual MediaTrackPtr createAudioTrack() = 0;
    // A video track of this engine that carries the frames of another engine's track.
    virtual MediaTrackPtr createForwardedVideoTrack(const MediaTrackPtr &source) = 0;
    // Adds a track's audio into this engine's synthetic input (mixed with any other).
    virtual void forwardAudioToInput(const MediaTrackPtr &source) = 0;
    // While held (counted), the speaker's stream stays open, playing silence until there is
    // sound: opening it when the first sound comes delays what is heard by the time the sound
    // server takes to set a stream up.
    virtual void holdPlayoutOpen(bool hold) { (void)hold; }

    // Devices and capture.
    virtual QFuture<QList<DeviceInfo>> enumerateDevices() = 0;
    virtual QFuture<QList<AudioDevice>> audioInputs() = 0;
    virtual QFuture<QList<AudioDevice>> audioOutputs() = 0;
    // Empty id: the sound server's default. Fails with kind "NOT_FOUND" for an unknown id.
    virtual QFuture<void> selectAudioInput(QString deviceId) = 0;
    virtual QFuture<void> selectAudioOutput(QString deviceId) = 0;
    virtual QFuture<QList<MediaTrackPtr>> getUserMedia(CaptureConstraints constraints) = 0;
    virtual QFuture<QList<DisplaySource>> displaySources(bool windows) = 0;
    virtual QFuture<MediaTrackPtr> getDisplayMedia(DisplaySource source, int frameRate) = 0;
    // True where the desktop's own picker chooses what is shared (a Wayland session, through
    // the desktop portal): nothing can be listed, and getDisplayMedia takes a source with an
    // empty id. Its track then ends without a frame when the picker is dismissed, and ends
    // later when the desktop stops the share.
    virtual bool systemPicksDisplays() const { return false; }
};

// Loaded implementation's entry.
using CreateEngineFunction = Engine *(*)(const EngineOptions *);

}  // namespace vantery::rtc
