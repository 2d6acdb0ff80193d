/*
 * Shares one display or window, either chosen through select() or left to the platform's picker.
 * The current choice and options are held apart from the captured id and options, so the two sets
 * can differ. Timers and subscriptions serve the geometry reading and the watch for the end of the
 * source. Listeners follow the result through the state streams and the ended broadcast.
 */
#pragma once

// Captures one display or window for a room, follows its rectangle and ends the share when
// the source goes away.

#include "vantery/features/calls/media/local_media_source.h"

namespace vantery::calls {

class ScreenShareSource final : public LocalMediaSource {
public:
    // The backend is kept by reference and must outlive the returned object.
    static std::shared_ptr<ScreenShareSource> create(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers,
                                                     ScreenShareOptions options = {});

    QCoro::Task<void> select(ScreenSource source);
    QCoro::Task<bool> startBroadcasting() override;
    QCoro::Task<bool> enable() override;

    const std::optional<ScreenSource> &chosenSource() const { return _source; }
    const ScreenShareOptions &options() const { return _options; }
    // Only stores the value: this setter itself does not touch a running capture.
    void setOptions(ScreenShareOptions options) { _options = options; }
    std::optional<ScreenSourceEndCause> endCause() const { return _endCause; }

    StateStream<std::optional<ScreenGeometry>> sourceGeometry{std::nullopt, true};
    StateStream<std::optional<CapturedTrack>> audioTrack{std::nullopt, true};
    StateStream<std::optional<CapturedTrack>> broadcastAudioTrack{std::nullopt, true};
    // Carries the reason alone; the cause is read separately from endCause().
    Broadcast<ScreenShareEndReason> ended;

private:
    ScreenShareSource(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers, ScreenShareOptions options);
    void requireSource() const;
    QCoro::Task<void> reconcile() override;
    QCoro::Task<void> onDispose() override;
    void didChangeState() override;

    // Takes the id by value because a coroutine keeps its own copy across suspension, while a
    // reference could dangle.
    QCoro::Task<MediaStreamPtr> captureChosen(QString id);
    // Whether the desktop's picker chooses (no source chosen here, and the platform picks).
    bool systemPicks() const { return !_source && _backend.usesSystemPicker(); }
    QCoro::Task<bool> firstFrameOrEnd(rtc::MediaTrackPtr video);
    void startPickedEndWatch(rtc::MediaTrackPtr video);
    void release(std::optional<ScreenShareEndReason> reason);
    void startGeometryWatch();
    QCoro::Task<bool> readGeometry(int generation);
    void startEndWatch(const QString &id);
    void scheduleConfirmation(std::chrono::milliseconds delay, rtc::MediaTrackPtr forTrack, ScreenSource removed, int generation);
    QCoro::Task<void> confirmRemoval(rtc::MediaTrackPtr forTrack, ScreenSource removed, int generation);
    void endFromOutside(rtc::MediaTrackPtr forTrack, ScreenShareEndReason reason, std::optional<ScreenSourceEndCause> cause);

    MediaCaptureBackend &_backend;
    std::shared_ptr<TimerFactory> _timers;
    ScreenShareOptions _options;
    std::optional<ScreenSource> _source;
    std::optional<QString> _capturedId;
    std::optional<ScreenShareOptions> _capturedOptions;
    std::optional<ScreenShareEndReason> _pendingReason;
    std::optional<ScreenSourceEndCause> _pendingCause;
    std::optional<ScreenSourceEndCause> _endCause;
    // Generations are passed by value to the asynchronous steps, so each step keeps the number it
    // started with while this one can move on.
    int _removalGeneration = 0;
    int _geometryGeneration = 0;
    bool _geometryInFlight = false;
    // Members are destroyed in reverse order, so the subscriptions and timers go before the timer
    // factory above.
    std::unique_ptr<Timer> _endPoll;
    std::unique_ptr<Timer> _geometryPoll;
    std::unique_ptr<Timer> _confirmation;
    Subscription _removed;
    Subscription _added;
    Subscription _destroyed;
};

}  // namespace vantery::calls
