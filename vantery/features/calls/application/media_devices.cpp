#include "vantery/features/calls/application/media_devices.h"

#include <QCoroFuture>
#include <QtCore/QPointer>

#include <cmath>

#include "packages/rtc_engine/rtc_engine.h"
#include "packages/rtc_engine/rtc_engine_loader.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/media/media_capture_backend.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

const QHash<QString, QString> &callsAnchorsByKey() {
    static const QHash<QString, QString> anchors{
        {QStringLiteral("call-defaults-microphone"), QStringLiteral("call-microphone")},
        {QStringLiteral("call-defaults-camera"), QStringLiteral("call-camera")},
        {QStringLiteral("call-defaults-speaker"), QStringLiteral("call-speaker")},
        {QStringLiteral("call-defaults-test"), QStringLiteral("call-test")},
        {QStringLiteral("call-defaults-join-mic-off"), QStringLiteral("call-join-mic-off")},
        {QStringLiteral("call-defaults-join-camera-off"), QStringLiteral("call-join-camera-off")},
        {QStringLiteral("rc-settings-hotkey-setting"), QStringLiteral("remote-control-hotkey")},
        {QStringLiteral("rc-settings-accessibility"), QStringLiteral("remote-control-accessibility")},
    };
    return anchors;
}

double levelBarFraction(std::optional<double> level) {
    if (!level) return 0;
    const double decibels = 20 * std::log10(std::max(*level, 0.0001));
    return std::clamp((decibels + 60) / 60, 0.0, 1.0);
}

QString deviceFallbackLabel(const AppLocalizations &t, VideoDeviceKind kind, int position) {
    return t.callsViewDeviceFallback(videoDeviceKindName(kind), position);
}

VideoException captureException(const std::exception_ptr &error, VideoTrackSource source) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
    }
    text = text.toLower();
    const bool denied = text.contains(QLatin1String("notallowed")) || text.contains(QLatin1String("permission")) ||
                        text.contains(QLatin1String("denied")) || text.contains(QLatin1String("securityerror"));
    return VideoException(denied ? VideoErrorKind::PermissionDenied : VideoErrorKind::DeviceUnavailable, source, error);
}

std::optional<double> levelFromStats(const QJsonArray &reports, const std::optional<EnergySample> &previous,
                                     const std::function<void(EnergySample)> &onSample) {
    QJsonObject source;
    for (const QJsonValue &v : reports) {
        const QJsonObject r = v.toObject();
        if (r.value(QLatin1String("type")).toString() != QLatin1String("media-source")) continue;
        const QJsonValue kind = r.contains(QLatin1String("kind")) ? r.value(QLatin1String("kind")) : r.value(QLatin1String("mediaType"));
        if (kind.toString() == QLatin1String("audio")) {
            source = r;
            break;
        }
    }
    if (source.isEmpty()) return std::nullopt;
    const auto finite = [&](const char *key) -> std::optional<double> {
        const QJsonValue v = source.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
        return v.toDouble();
    };
    const auto energy = finite("totalAudioEnergy");
    const auto duration = finite("totalSamplesDuration");
    const std::optional<EnergySample> before = previous;  // onSample may replace what `previous` refers to
    if (energy && duration && onSample) onSample(EnergySample{*duration, *energy});
    if (const auto level = finite("audioLevel")) return std::clamp(*level, 0.0, 1.0);
    if (!energy || !duration || !before) return std::nullopt;
    const double dD = *duration - before->duration;
    const double dE = *energy - before->energy;
    if (dD <= 0 || dE < 0) return 0.0;
    return std::clamp(std::sqrt(dE / dD), 0.0, 1.0);
}

MicrophoneTest::MicrophoneTest(rtc::Engine &engine, std::shared_ptr<rtc::MediaTrack> microphone,
                               std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds noLevel)
    : _engine(engine), _microphone(std::move(microphone)), _timers(std::move(timers)), _noLevel(noLevel) {}

MicrophoneTest::~MicrophoneTest() {
    _stopped = true;
    if (_readTimer) _readTimer->cancel();
    if (_noLevelTimer) _noLevelTimer->cancel();
    for (auto *pc : {&_sender, &_receiver}) {
        if (auto p = std::exchange(*pc, nullptr)) {
            auto closing = p->close();
            Q_UNUSED(closing);
        }
    }
}

void MicrophoneTest::start() {
    if (_started || _stopped) return;
    _started = true;
    auto t = run();
    Q_UNUSED(t);
}

QCoro::Task<void> MicrophoneTest::run() {
    QPointer<MicrophoneTest> self(this);
    // The gathering waits below are timed by these timers even if the test goes meanwhile.
    const std::shared_ptr<TimerFactory> timers = _timers;
    std::exception_ptr failure;
    try {
        rtc::Configuration config;  // no ICE servers: host candidates only
        auto senderMade = _engine.createPeerConnection(config);
        auto sender = co_await senderMade;
        // Stopped (or gone) while the first connection was made: nothing more is opened.
        if (!self || _stopped) {
            auto a = sender->close();
            Q_UNUSED(a);
            co_return;
        }
        auto receiverMade = _engine.createPeerConnection(config);
        auto receiver = co_await receiverMade;
        if (!self || _stopped) {
            auto a = sender->close();
            auto b = receiver->close();
            Q_UNUSED(a);
            Q_UNUSED(b);
            co_return;
        }
        _sender = sender;
        _receiver = receiver;
        // The loopback is never heard.
        receiver->onTrack = [](rtc::TrackEvent event) {
            if (event.track) event.track->setEnabled(false);
        };
        auto adding = sender->addTransceiver(rtc::MediaKind::Audio, rtc::Direction::SendOnly, {}, _microphone);
        co_await adding;
        auto offerMade = sender->createOffer();
        const rtc::SessionDescription offer = co_await offerMade;
        auto setOffer = sender->setLocalDescription(offer);
        co_await setOffer;
        auto gathered = runToCompletion([](std::shared_ptr<rtc::PeerConnection> pc) -> QCoro::Task<void> {
            auto f = pc->iceGatheringComplete();
            co_await f;
        }(sender));
        auto waitSender = waitFor(gathered, *timers, kGatheringLimit);
        co_await std::move(waitSender);
        if (!self || _stopped) co_return;
        auto localOffer = sender->localDescription();
        const auto fullOffer = co_await localOffer;
        auto setRemote = receiver->setRemoteDescription(fullOffer.value_or(offer));
        co_await setRemote;
        auto answerMade = receiver->createAnswer();
        const rtc::SessionDescription answer = co_await answerMade;
        auto setAnswer = receiver->setLocalDescription(answer);
        co_await setAnswer;
        auto gatheredAnswer = runToCompletion([](std::shared_ptr<rtc::PeerConnection> pc) -> QCoro::Task<void> {
            auto f = pc->iceGatheringComplete();
            co_await f;
        }(receiver));
        auto waitReceiver = waitFor(gatheredAnswer, *timers, kGatheringLimit);
        co_await std::move(waitReceiver);
        if (!self || _stopped) co_return;
        auto localAnswer = receiver->localDescription();
        const auto fullAnswer = co_await localAnswer;
        auto setRemoteAnswer = sender->setRemoteDescription(fullAnswer.value_or(answer));
        co_await setRemoteAnswer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _stopped) co_return;
    if (failure) {
        logSafe(QStringLiteral("calls: devices: the microphone level loopback failed"), failure);
        fail();
        co_return;
    }
    _noLevelTimer = _timers->oneShot(_noLevel, [self] {
        if (self && !self->_gotLevel) self->fail();
    });
    _readTimer = _timers->periodic(kReadInterval, [self] {
        if (self) {
            auto t = self->read();
            Q_UNUSED(t);
        }
    });
}

QCoro::Task<void> MicrophoneTest::read() {
    if (_stopped || _reading || !_sender) co_return;
    _reading = true;
    QPointer<MicrophoneTest> self(this);
    try {
        auto stats = _sender->getStats();
        const QJsonArray reports = co_await stats;
        if (!self) co_return;
        const auto level = levelFromStats(reports, _last, [this](EnergySample s) { _last = s; });
        if (level && !_stopped && !_ended) {
            _gotLevel = true;
            if (_noLevelTimer) _noLevelTimer->cancel();
            Q_EMIT this->level(*level);
        }
    } catch (...) {
    }
    if (self) _reading = false;
}

void MicrophoneTest::fail() {
    if (_stopped || _ended) return;
    _ended = true;
    if (_readTimer) _readTimer->cancel();
    Q_EMIT failed(QStringLiteral("no microphone level"));
}

QCoro::Task<void> MicrophoneTest::closePeers() {
    if (_readTimer) _readTimer->cancel();
    if (_noLevelTimer) _noLevelTimer->cancel();
    // Both are taken before the first wait: the test may be let go while a close runs.
    const std::shared_ptr<rtc::PeerConnection> peers[] = {std::exchange(_sender, nullptr),
                                                          std::exchange(_receiver, nullptr)};
    for (const std::shared_ptr<rtc::PeerConnection> &p : peers) {
        if (!p) continue;
        try {
            auto c = p->close();
            co_await c;
        } catch (...) {
        }
    }
}

QCoro::Task<void> MicrophoneTest::stop() {
    if (_stopped) co_return;
    _stopped = true;
    QPointer<MicrophoneTest> self(this);
    auto t = closePeers();
    co_await std::move(t);
    if (self && _microphone) _microphone->stop();
}

namespace {
class TrackCameraTest final : public CameraTest {
public:
    explicit TrackCameraTest(std::shared_ptr<rtc::MediaTrack> track) : _track(std::move(track)) {}
    ~TrackCameraTest() override { stop(); }
    std::shared_ptr<rtc::MediaTrack> track() const override { return _track; }
    void stop() override {
        if (std::exchange(_stopped, true)) return;
        if (_track) _track->stop();
    }

private:
    std::shared_ptr<rtc::MediaTrack> _track;
    bool _stopped = false;
};
}  // namespace

MediaDevices::MediaDevices(rtc::Engine &engine, MediaCaptureBackend &capture, std::shared_ptr<TimerFactory> timers,
                           std::unique_ptr<PlatformTestSound> sound)
    : _engine(engine), _capture(capture), _timers(std::move(timers)), _sound(std::move(sound)) {}

MediaDevices::~MediaDevices() = default;

QCoro::Task<QList<VideoDevice>> MediaDevices::list() {
    auto t = _capture.enumerateDevices();
    const QList<MediaDevice> devices = co_await std::move(t);
    QList<VideoDevice> out;
    for (const MediaDevice &d : devices) {
        const VideoDeviceKind kind = d.kind == MediaDeviceKind::audioInput   ? VideoDeviceKind::Microphone
                                     : d.kind == MediaDeviceKind::videoInput ? VideoDeviceKind::Camera
                                                                            : VideoDeviceKind::Speaker;
        out.append(VideoDevice{d.deviceId, kind, d.label, d.isDefault, false});
    }
    co_return out;
}

Subscription MediaDevices::watchChanges(std::function<void()> onChange) {
    return _capture.watchDeviceChanges(std::move(onChange));
}

QCoro::Task<std::unique_ptr<CameraTest>> MediaDevices::openCamera(QString deviceId) {
    rtc::CaptureConstraints c;
    c.video = true;
    c.videoDeviceId = deviceId;
    c.width = 640;
    c.height = 360;
    // The test pattern stands in for a camera this machine lacks, here as in a call.
    if (EngineMediaBackend::testCameraEnabled() &&
        (deviceId.isEmpty() || deviceId == EngineMediaBackend::testCameraId())) {
        co_return std::unique_ptr<CameraTest>(
            std::make_unique<TrackCameraTest>(_engine.createTestPatternTrack(c.width, c.height, 30)));
    }
    std::exception_ptr failure;
    QList<rtc::MediaTrackPtr> tracks;
    try {
        auto t = _engine.getUserMedia(c);
        tracks = co_await t;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || tracks.isEmpty()) {
        throw captureException(failure ? failure : std::make_exception_ptr(std::runtime_error("no camera")),
                               VideoTrackSource::Camera);
    }
    co_return std::unique_ptr<CameraTest>(std::make_unique<TrackCameraTest>(tracks.first()));
}

QCoro::Task<std::unique_ptr<MicrophoneTest>> MediaDevices::openMicrophone(QString deviceId) {
    // The devices may be let go while this waits: what it reads of them is taken first.
    rtc::Engine &engine = _engine;  // await-safe: the app's one engine (rtc::appEngine), never deleted
    const std::shared_ptr<TimerFactory> timers = _timers;
    std::exception_ptr failure;
    QList<rtc::MediaTrackPtr> tracks;
    try {
        if (!deviceId.isEmpty()) {
            auto s = engine.selectAudioInput(deviceId);
            co_await s;
        } else {
            // Back to the system's default after a test of another microphone; an engine
            // without a sound server has only its one input.
            try {
                auto s = engine.selectAudioInput(QStringLiteral("default"));
                co_await s;
            } catch (...) {
            }
        }
        rtc::CaptureConstraints c;
        c.audio = true;
        c.audioDeviceId = deviceId;
        auto t = engine.getUserMedia(c);
        tracks = co_await t;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || tracks.isEmpty()) {
        throw captureException(failure ? failure : std::make_exception_ptr(std::runtime_error("no microphone")),
                               VideoTrackSource::Microphone);
    }
    co_return std::make_unique<MicrophoneTest>(engine, tracks.first(), timers);
}

QCoro::Task<void> MediaDevices::playTestSound(std::optional<QString> deviceId) {
    std::exception_ptr failure;
    try {
        auto t = _sound->play(std::move(deviceId));
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw VideoException(VideoErrorKind::Other, std::nullopt, failure);
}

QCoro::Task<void> MediaDevices::stopTestSound() {
    try {
        auto t = _sound->stop();
        co_await std::move(t);
    } catch (...) {
        logSafe(QStringLiteral("calls: devices: the test sound did not stop"), std::current_exception());
    }
}

namespace {
// The devices' own capture backend, living as long as the service.
struct OwnedMediaDevices {
    std::unique_ptr<EngineMediaBackend> capture;
    std::shared_ptr<MediaDevices> devices;
};
}  // namespace

const Provider<std::shared_ptr<MediaDevices>> mediaDevicesProvider(
    QStringLiteral("mediaDevicesProvider"),
    [](Ref &ref) -> std::shared_ptr<MediaDevices> {
        auto owned = std::make_shared<OwnedMediaDevices>();
        rtc::Engine &engine = rtc::appEngine();
        owned->capture = std::make_unique<EngineMediaBackend>(engine);
        owned->devices = std::make_shared<MediaDevices>(engine, *owned->capture, ref.watch(timerFactoryProvider),
                                                        std::make_unique<PlatformTestSound>(ref.watch(soundPlayersProvider)));
        // The service keeps its capture backend alive with it.
        return std::shared_ptr<MediaDevices>(owned, owned->devices.get());
    });

}  // namespace vantery::calls
