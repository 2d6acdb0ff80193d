/*
 * Declares a capture source in three layers. The base publishes what is wanted and what is
 * captured through state streams, and leaves the capture itself to a reconcile coroutine that
 * subclasses supply. The device layer fills it in for inputs chosen from a device list, keeping a
 * preferred device, an active one and a list of failed ones. The final camera and microphone
 * classes add their options and the constraints built from them. Instances come from the static
 * create functions, since the constructors are not public and attach needs an object that a shared
 * pointer already owns.
 */
#pragma once

// Local capture for a room: the camera, the microphone (and, in screen_share_source.h, a
// shared screen). Two switches, enabled (capture wanted) and broadcasting (the track is sent),
// reconciled with the real capture one run at a time.

#include <QtCore/QFuture>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/media_capture_backend.h"
#include "vantery/features/calls/media/media_device_list.h"
#include "vantery/features/calls/media/media_errors.h"

namespace vantery::calls {

using MediaExceptionPtr = std::shared_ptr<const MediaException>;

// Has to be owned by a shared_ptr: shared_from_this throws std::bad_weak_ptr on an object that no
// shared_ptr owns, which includes one still running its constructor.
class LocalMediaSource : public std::enable_shared_from_this<LocalMediaSource> {
public:
    virtual ~LocalMediaSource();

    TrackKind kind() const { return _kind; }
    TrackSource source() const { return _source; }
    MutePolicy mutePolicy() const { return _mutePolicy; }
    const QString &typeName() const { return _typeName; }

    // This and enable can be overridden; stopBroadcasting and disable are not virtual, so turning
    // off has one implementation. A QCoro task starts running at the call, up to its first
    // suspension, even if nobody awaits it.
    virtual QCoro::Task<bool> startBroadcasting();
    QCoro::Task<bool> setBroadcasting();
    QCoro::Task<void> stopBroadcasting();
    virtual QCoro::Task<bool> enable();
    QCoro::Task<void> disable();
    QFuture<void> requestReconcile();
    QCoro::Task<void> dispose();
    bool isDisposed() const { return _disposed; }

    StateStream<bool> enabled{false, true};
    StateStream<bool> broadcasting{false, true};
    // Separate from broadcastTrack, so a capture can exist without being sent. Two values are
    // equal only when track, stream and device all match, so the same track with another device
    // counts as different.
    StateStream<std::optional<CapturedTrack>> track{std::nullopt, true};
    StateStream<std::optional<CapturedTrack>> broadcastTrack{std::nullopt, true};
    // Carries shared pointers to const, so listeners see the concrete exception type without
    // slicing. A MediaTimeoutError is no MediaException and cannot be put here as it is.
    Broadcast<MediaExceptionPtr> errors;

protected:
    LocalMediaSource(TrackKind kind, TrackSource source, MutePolicy policy, QString typeName);

    virtual QCoro::Task<void> reconcile() = 0;
    virtual QCoro::Task<void> onDispose();
    virtual void didChangeState() {}

    void setTrack(std::optional<CapturedTrack> next);
    void fail(MediaExceptionPtr error);
    void turnOff();
    void checkNotDisposed() const;
    QCoro::Task<bool> enableBase();

private:
    void syncBroadcastTrack();
    QCoro::Task<void> reconcileSafely();
    // Private, so a subclass asks for a run through requestReconcile and cannot reach the runner
    // itself.
    CoalescingRunner &runner();

    TrackKind _kind;
    TrackSource _source;
    MutePolicy _mutePolicy;
    QString _typeName;
    std::unique_ptr<CoalescingRunner> _runner;
    bool _disposed = false;
    bool _disposing = false;
};

class DeviceMediaSource : public LocalMediaSource {
public:
    std::optional<MediaDevice> activeDevice() const { return _activeDevice.value(); }
    const StateStream<std::optional<MediaDevice>> &activeDeviceStream() const { return _activeDevice; }
    std::optional<MediaDevice> preferredDevice() const { return _preferred.value(); }
    // The device is taken by value because the coroutine frame then owns it across a suspension,
    // where a reference could dangle. capture and getUserMediaLimited take their arguments the
    // same way.
    QCoro::Task<void> setPreferredDevice(MediaDevice device);
    // Refers to the live member; copy it before a co_await or a call that may change the list.
    const QList<MediaDevice> &failedDevices() const { return _failed; }

    static constexpr std::chrono::milliseconds captureTimeout{30000};

protected:
    DeviceMediaSource(MediaDeviceKind deviceKind, TrackKind kind, TrackSource source, MutePolicy policy, QString typeName,
                      MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                      std::shared_ptr<TimerFactory> timers, std::optional<MediaDevice> preferred);
    // Called once the object is owned by a shared pointer.
    void attach();

    // The candidate may be empty, so an override must also build constraints when no device is
    // given.
    virtual QJsonObject constraintsFor(const std::optional<MediaDevice> &candidate) const = 0;
    // A camera answers with the facing from its options, which defaults to user; a microphone
    // keeps this empty answer.
    virtual std::optional<CameraFacing> askedFacing() const { return std::nullopt; }

    QCoro::Task<void> reconcile() override;
    QCoro::Task<void> onDispose() override;
    void didChangeState() override { updateActiveDevice(); }

private:
    std::optional<MediaDevice> unlistedDevice() const;
    QList<MediaDevice> usable() const;
    QList<MediaDevice> priority() const;
    bool canKeep(const CapturedTrack &t) const;
    QCoro::Task<void> capture(std::optional<CapturedTrack> current, std::optional<MediaDevice> unlisted);
    QCoro::Task<MediaStreamPtr> getUserMediaLimited(QJsonObject constraints);
    std::optional<MediaDevice> resolveDevice(const CapturedTrack &t, const std::optional<MediaDevice> &requested) const;
    std::optional<MediaDevice> computeActiveDevice() const;
    void updateActiveDevice();
    void releaseTrack();
    void onDevicesChanged(const QList<MediaDevice> &devices);
    void addFailed(const MediaDevice &d);

    MediaDeviceKind _deviceKind;
    // Held by reference, so the backend has to outlive the source; the device list and the timers
    // are shared pointers.
    MediaCaptureBackend &_backend;
    std::shared_ptr<MediaDeviceList> _devices;
    std::shared_ptr<TimerFactory> _timers;
    StateStream<std::optional<MediaDevice>> _preferred{std::nullopt, true};
    StateStream<std::optional<MediaDevice>> _activeDevice{std::nullopt, true};
    Subscription _deviceSubscription;
    QList<MediaDevice> _failed;
};

class CameraSource final : public DeviceMediaSource {
public:
    static std::shared_ptr<CameraSource> create(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                                std::shared_ptr<TimerFactory> timers,
                                                std::optional<MediaDevice> preferred = std::nullopt, CameraOptions options = {});
    const CameraOptions &options() const { return _options; }

private:
    CameraSource(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices, std::shared_ptr<TimerFactory> timers,
                 std::optional<MediaDevice> preferred, CameraOptions options);
    QJsonObject constraintsFor(const std::optional<MediaDevice> &candidate) const override;
    std::optional<CameraFacing> askedFacing() const override { return _options.facing; }
    CameraOptions _options;
};

class MicrophoneSource final : public DeviceMediaSource {
public:
    static std::shared_ptr<MicrophoneSource> create(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                                    std::shared_ptr<TimerFactory> timers,
                                                    std::optional<MediaDevice> preferred = std::nullopt,
                                                    MicrophoneOptions options = {});
    const MicrophoneOptions &options() const { return _options; }

private:
    MicrophoneSource(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices, std::shared_ptr<TimerFactory> timers,
                     std::optional<MediaDevice> preferred, MicrophoneOptions options);
    QJsonObject constraintsFor(const std::optional<MediaDevice> &candidate) const override;
    MicrophoneOptions _options;
};

}  // namespace vantery::calls
