#pragma once

// The call settings' devices and tests, apart from any call: device lists, a camera preview at
// 640×360, the microphone level measured through two loopback peer connections (the sound
// never leaves the machine), the speaker test sound, and the settings' anchors and level bar.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/engine/state_stream.h"

namespace vantery {
class AppLocalizations;
class Timer;
class TimerFactory;
namespace rtc {
class Engine;
class MediaTrack;
class PeerConnection;
}  // namespace rtc
}  // namespace vantery

namespace vantery::calls {

class MediaCaptureBackend;

// The settings keys of the calls page and the anchor ids the settings search scrolls to.
const QHash<QString, QString> &callsAnchorsByKey();
// (dB + 60) / 60 of the linear level (raised to 0.0001 first), clamped to 0..1; none: empty.
double levelBarFraction(std::optional<double> level);
// "Microphone 1", "Camera 2", "Speaker 1".
QString deviceFallbackLabel(const AppLocalizations &l10n, VideoDeviceKind kind, int position);
// A device access failure: permissionDenied when its text says so, else deviceUnavailable.
VideoException captureException(const std::exception_ptr &error, VideoTrackSource source);

struct EnergySample {
    double duration = 0;
    double energy = 0;
};
// The audio level of a sender's statistics: "audioLevel" of its audio media source, else the
// root of the energy per second since the previous sample.
std::optional<double> levelFromStats(const QJsonArray &reports, const std::optional<EnergySample> &previous,
                                     const std::function<void(EnergySample)> &onSample);

class CameraTest {
public:
    virtual ~CameraTest() = default;
    virtual std::shared_ptr<rtc::MediaTrack> track() const = 0;
    // Once; later calls do nothing.
    virtual void stop() = 0;
};

// The level of a microphone, once its first listener asks (start()).
class MicrophoneTest : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kNoLevelTimeout{8};
    static constexpr std::chrono::milliseconds kReadInterval{100};
    static constexpr std::chrono::seconds kGatheringLimit{3};

    MicrophoneTest(rtc::Engine &engine, std::shared_ptr<rtc::MediaTrack> microphone,
                   std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds noLevel = kNoLevelTimeout);
    ~MicrophoneTest() override;
    void start();
    QCoro::Task<void> stop();
    bool stopped() const { return _stopped; }
    bool hasPeers() const { return _sender || _receiver; }
    const std::shared_ptr<rtc::MediaTrack> &microphone() const { return _microphone; }

Q_SIGNALS:
    void level(double level);
    // "no microphone level"; the levels end with it.
    void failed(const QString &error);

private:
    QCoro::Task<void> run();
    QCoro::Task<void> read();
    void fail();
    QCoro::Task<void> closePeers();

    rtc::Engine &_engine;
    std::shared_ptr<rtc::MediaTrack> _microphone;
    std::shared_ptr<TimerFactory> _timers;
    std::chrono::milliseconds _noLevel;
    std::shared_ptr<rtc::PeerConnection> _sender, _receiver;
    std::unique_ptr<Timer> _readTimer, _noLevelTimer;
    bool _stopped = false, _started = false, _reading = false, _gotLevel = false, _ended = false;
    std::optional<EnergySample> _last;
};

class MediaDevices {
public:
    MediaDevices(rtc::Engine &engine, MediaCaptureBackend &capture, std::shared_ptr<TimerFactory> timers,
                 std::unique_ptr<PlatformTestSound> sound);
    ~MediaDevices();
    QCoro::Task<QList<VideoDevice>> list();
    // Calls `onChange` on each change of the set of devices until the subscription ends.
    Subscription watchChanges(std::function<void()> onChange);
    QCoro::Task<std::unique_ptr<CameraTest>> openCamera(QString deviceId);
    QCoro::Task<std::unique_ptr<MicrophoneTest>> openMicrophone(QString deviceId);
    // On the given speaker, else the default one; VideoException(other) when it cannot play
    // (also when that speaker is not there).
    QCoro::Task<void> playTestSound(std::optional<QString> deviceId);
    QCoro::Task<void> stopTestSound();

private:
    rtc::Engine &_engine;
    MediaCaptureBackend &_capture;
    std::shared_ptr<TimerFactory> _timers;
    std::unique_ptr<PlatformTestSound> _sound;
};

// The settings' devices over the app's call engine (made at the first use).
extern const Provider<std::shared_ptr<MediaDevices>> mediaDevicesProvider;

}  // namespace vantery::calls
