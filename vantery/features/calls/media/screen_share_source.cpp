/*
 * Captures a screen, a window or the system picker's choice and publishes it as a video track with
 * optional audio. reconcile() is the centre: it compares what is wanted with what is captured,
 * releases the old capture, makes the new one and starts the watches on it. Those watches follow
 * the geometry and look for the source going away. When it does, endFromOutside() notes the
 * reason, turns the source off and requests another reconcile, whose release() emits the end. Weak
 * references, generation counters and track comparisons let late callbacks notice that they no
 * longer apply.
 */
#include "vantery/features/calls/media/screen_share_source.h"

#include <QtCore/QPromise>
#include <QCoroFuture>

#include <atomic>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/constraints.h"

namespace vantery::calls {

using namespace std::chrono_literals;

std::shared_ptr<ScreenShareSource> ScreenShareSource::create(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers,
                                                             ScreenShareOptions options) {
    // The object must be owned by a shared_ptr from the start: the capture and the watches call
    // shared_from_this() and weak_from_this().
    return std::shared_ptr<ScreenShareSource>(new ScreenShareSource(backend, std::move(timers), options));
}

ScreenShareSource::ScreenShareSource(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers, ScreenShareOptions options)
    : LocalMediaSource(TrackKind::video, TrackSource::screen, MutePolicy::releaseCapture, QStringLiteral("ScreenShareSource")),
      _backend(backend),
      _timers(std::move(timers)),
      _options(options) {}

void ScreenShareSource::requireSource() const {
    // With a system picker the choice is made during capture, so a missing source is no error. A
    // disposed object isn't refused here either and goes on to the base class.
    if (!isDisposed() && !_source && !_backend.usesSystemPicker()) {
        throw ArgumentError(QStringLiteral("Choose a ScreenSource first: start(source: ...) or select(...)."));
    }
}

QCoro::Task<void> ScreenShareSource::select(ScreenSource source) {
    // Stored even while the source is off, for the next time it is enabled. While on, a different
    // id makes reconcile() swap the capture without emitting an end.
    _source = std::move(source);
    QFuture<void> run = requestReconcile();
    co_await run;
}

QCoro::Task<bool> ScreenShareSource::startBroadcasting() {
    // Thrown inside a coroutine, the error is kept in the returned task and reaches the caller at
    // co_await.
    requireSource();
    QCoro::Task<bool> base = LocalMediaSource::startBroadcasting();
    const bool ok = co_await std::move(base);
    co_return ok;
}

QCoro::Task<bool> ScreenShareSource::enable() {
    requireSource();
    QCoro::Task<bool> base = enableBase();
    const bool ok = co_await std::move(base);
    co_return ok;
}

void ScreenShareSource::didChangeState() {
    // Setting the audio below must not happen after onDispose() has closed the stream.
    if (broadcastAudioTrack.isClosed()) return;
    broadcastAudioTrack.set(enabled.value() && broadcasting.value() ? audioTrack.value() : std::nullopt);
}

// await-safe: called only by reconcile, which holds shared_from_this() while it awaits this
QCoro::Task<MediaStreamPtr> ScreenShareSource::captureChosen(QString id) {
    const QJsonObject constraints = desktopScreenConstraints(_options, id);
    std::exception_ptr first;
    try {
        QCoro::Task<MediaStreamPtr> asking = _backend.getDisplayMedia(constraints);
        MediaStreamPtr stream = co_await std::move(asking);
        co_return stream;
    } catch (...) {
        // Kept for later because C++ doesn't allow co_await inside a catch handler, and the retry
        // has to await.
        first = std::current_exception();
    }
    // A second try is made just for a source that wasn't found; other errors, such as a denied
    // permission, go straight to reconcile().
    if (!isSourceNotFoundError(first)) std::rethrow_exception(first);
    try {
        // Listed for its effect on the capturer; the result is dropped. If listing fails, the
        // second attempt is still made with the same constraints.
        QCoro::Task<QList<ScreenSource>> listing =
            _backend.desktopCapturer().getSources({ScreenSourceType::screen, ScreenSourceType::window}, std::nullopt);
        co_await std::move(listing);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("re-listing screen sources failed"), std::current_exception());
    }
    try {
        QCoro::Task<MediaStreamPtr> again = _backend.getDisplayMedia(constraints);
        MediaStreamPtr stream = co_await std::move(again);
        co_return stream;
    } catch (...) {
        const std::exception_ptr second = std::current_exception();
        // Missing twice gets its own exception type, which reconcile() reports unchanged instead
        // of wrapping it as a general capture failure.
        if (isSourceNotFoundError(second)) {
            throw ScreenSourceNotFoundException(QStringLiteral("The screen or window to share is no longer available."), second);
        }
        throw;
    }
}

QCoro::Task<void> ScreenShareSource::reconcile() {
    // Holds the object through the awaits below, even if its last outside owner lets go meanwhile.
    auto keep = shared_from_this();
    if (!enabled.value()) {
        // A reason noted by endFromOutside() wins; without one, the source was simply turned off.
        release(_pendingReason ? _pendingReason : std::optional(ScreenShareEndReason::stopped));
        co_return;
    }
    const bool picked = systemPicks();
    if (!_source && !picked) co_return;
    // The desktop's picker has no id to compare: its capture is kept while it lives.
    const QString target = picked ? QString() : _source->id;
    // Makes repeated requests harmless: the same id and options with a track present change
    // nothing, while a new id or changed options release and capture again.
    if (track.value() && _capturedId == target && _capturedOptions == _options) co_return;
    // No reason is given, since replacing a capture isn't the end of the share: `ended` stays
    // silent.
    release(std::nullopt);
    if (!enabled.value()) co_return;
    MediaStreamPtr stream;
    try {
        if (picked) {
            QCoro::Task<MediaStreamPtr> asking = _backend.getDisplayMedia(webScreenConstraints(_options));
            stream = co_await std::move(asking);
        } else {
            QCoro::Task<MediaStreamPtr> capturing = captureChosen(target);
            stream = co_await std::move(capturing);
        }
    } catch (const ScreenSourceNotFoundException &e) {
        fail(std::make_shared<ScreenSourceNotFoundException>(e));
        co_return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isPermissionError(error)) {
            fail(std::make_shared<MediaPermissionDeniedException>(QStringLiteral("Screen capture permission was denied."), error));
        } else {
            fail(std::make_shared<MediaCaptureException>(QStringLiteral("Screen capture failed."), error));
        }
        co_return;
    }
    const QList<rtc::MediaTrackPtr> video = stream ? stream->tracksOf(TrackKind::video) : QList<rtc::MediaTrackPtr>{};
    if (video.isEmpty()) {
        releaseStream(stream);
        fail(std::make_shared<MediaCaptureException>(QStringLiteral("getDisplayMedia returned no video.")));
        co_return;
    }
    if (picked && enabled.value() && !isDisposed()) {
        // The picker is open until the desktop's first frame: a track that ends before one
        // was dismissed (or refused).
        QCoro::Task<bool> waiting = firstFrameOrEnd(video.first());
        const bool live = co_await std::move(waiting);
        // A source turned off during the wait also yields false, but that is no dismissed picker:
        // it skips this branch and is released quietly below.
        if (!live && enabled.value() && !isDisposed()) {
            releaseStream(stream);
            fail(std::make_shared<MediaCaptureException>(QStringLiteral("The desktop's screen picker was closed without a choice.")));
            co_return;
        }
    }
    // The source may have been turned off or disposed while the capture was awaited. The stream
    // isn't published yet, so release() wouldn't find it and it has to be let go here.
    if (!enabled.value() || isDisposed()) {
        releaseStream(stream);
        co_return;
    }
    _capturedId = target;
    _capturedOptions = _options;
    // A reason left from before must not be given for the end of this new capture.
    _pendingReason.reset();
    const QList<rtc::MediaTrackPtr> audio = stream->tracksOf(TrackKind::audio);
    // Audio goes first, so whoever reacts to the new video track finds the audio that belongs to
    // it. Both refer to the same stream, which release() lets go once.
    audioTrack.set(audio.isEmpty() ? std::nullopt : std::optional(CapturedTrack{audio.first(), stream, std::nullopt}));
    setTrack(CapturedTrack{video.first(), stream, std::nullopt});
    // A picked capture has no source to look up, so neither the geometry nor the capturer's list
    // can be followed.
    if (picked) {
        startPickedEndWatch(video.first());
        co_return;
    }
    startGeometryWatch();
    startEndWatch(target);
}

// Waits for whichever comes first, a frame or a sign that none will come, by letting a video sink
// and a timer race to fulfil one promise.
QCoro::Task<bool> ScreenShareSource::firstFrameOrEnd(rtc::MediaTrackPtr video) {
    auto keep = shared_from_this();
    struct First {
        QPromise<bool> promise;
        std::atomic<bool> done{false};
        void finish(bool live) {
            // The sink and the timer can both get here, possibly from different threads; the
            // exchange lets the first one through, so the promise is fulfilled once and a frame
            // followed by an ended track still counts as live.
            if (done.exchange(true)) return;
            promise.addResult(live);
            promise.finish();
        }
    };
    auto first = std::make_shared<First>();
    first->promise.start();
    QFuture<bool> answered = first->promise.future();
    const int token = video->addVideoSink([first](const rtc::VideoFrameView &) { first->finish(true); });
    // Nothing tells of an ended track or a turned-off source: look.
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    // A track that ends 230 ms into the wait is noticed at the 300 ms look, and the result is
    // false.
    std::unique_ptr<Timer> look = _timers->periodic(100ms, [first, video, weak] {
        auto self = weak.lock();
        if (video->ended() || !self || self->isDisposed() || !self->enabled.value()) first->finish(false);
    });
    const bool live = co_await answered;
    // Both helpers are taken down once the answer is known; otherwise the sink would go on
    // receiving frames for a finished promise.
    look.reset();
    video->removeSink(token);
    co_return live;
}

void ScreenShareSource::startPickedEndWatch(rtc::MediaTrackPtr video) {
    // No list or window to follow: the desktop ends the share by ending its stream.
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    _endPoll = _timers->periodic(500ms, [weak, video] {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        // The track is handed along so endFromOutside() can ignore it if another capture has taken
        // its place.
        if (self && video->ended()) self->endFromOutside(video, ScreenShareEndReason::sourceClosed, std::nullopt);
    });
}

// Stops the watches first, then withdraws the tracks, then lets the stream go and last reports the
// end. Without a reason it does all but the report.
void ScreenShareSource::release(std::optional<ScreenShareEndReason> reason) {
    _endPoll.reset();
    _geometryPoll.reset();
    // A geometry reading that began under the old number drops its result, even if it finishes
    // after this.
    ++_geometryGeneration;
    if (!sourceGeometry.isClosed()) sourceGeometry.set(std::nullopt);
    _confirmation.reset();
    _removed.cancel();
    _added.cancel();
    _destroyed.cancel();
    _pendingReason.reset();
    // Taken out before the early return, so a cause can't linger and be attached to a later end.
    const std::optional<ScreenSourceEndCause> cause = std::exchange(_pendingCause, std::nullopt);
    // A copy, because setTrack() below clears the published track while its stream still has to be
    // released.
    const std::optional<CapturedTrack> current = track.value();
    // Without a track there is nothing to end: turning off twice emits `ended` once.
    if (!current) return;
    _capturedId.reset();
    _capturedOptions.reset();
    if (!audioTrack.isClosed()) audioTrack.set(std::nullopt);
    setTrack(std::nullopt);
    releaseStream(current->stream);
    if (reason && !ended.isClosed()) {
        // Set before the emit so a listener can already read it. A cause is kept just for a closed
        // source; any other reason clears it.
        _endCause = *reason == ScreenShareEndReason::sourceClosed ? cause : std::nullopt;
        ended.emit(*reason);
    }
}

void ScreenShareSource::startGeometryWatch() {
    const int generation = ++_geometryGeneration;
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would vanish with the temporary lambda at its first suspension.
    [](std::weak_ptr<LocalMediaSource> weak, int generation) -> QCoro::Task<void> {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        if (!self) co_return;
        QCoro::Task<bool> reading = self->readGeometry(generation);
        const bool found = co_await std::move(reading);
        // The share was released or a newer watch began during the reading; a timer set now would
        // belong to the wrong capture.
        if (self->_geometryGeneration != generation) co_return;
        // Polling starts if the geometry could be read now or the source came with one, so a
        // single failed first reading doesn't rule it out.
        if (found || (self->_source && self->_source->geometry)) {
            self->_geometryPoll = self->_timers->periodic(500ms, [weak, generation] {
                if (auto s = std::static_pointer_cast<ScreenShareSource>(weak.lock())) s->readGeometry(generation);
            });
        }
    }(weak, generation);
}

QCoro::Task<bool> ScreenShareSource::readGeometry(int generation) {
    // Returns true without reading, so overlapping polls don't start a second reading.
    if (_geometryInFlight || !_source) co_return true;
    auto keep = shared_from_this();
    _geometryInFlight = true;
    bool found = false;
    try {
        const std::optional<ScreenGeometry> g = _backend.desktopCapturer().geometryOf(*_source);
        if (_geometryGeneration == generation && !sourceGeometry.isClosed()) sourceGeometry.set(g);
        found = g.has_value();
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("reading the screen geometry failed"), std::current_exception());
    }
    _geometryInFlight = false;
    co_return found;
}

void ScreenShareSource::startEndWatch(const QString &id) {
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    // Ties this watch to the capture it was started for; events arriving after a swap carry the
    // old track and are ignored.
    const rtc::MediaTrackPtr forTrack = track.value() ? track.value()->track : nullptr;
    DesktopCapturer &capturer = _backend.desktopCapturer();
    _removed = capturer.onRemoved.listen([weak, id, forTrack](const ScreenSource &removed) {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        if (!self || removed.id != id) return;
        self->_confirmation.reset();
        // Dropping the timer cancels a check still waiting; the new number also voids one that has
        // already begun.
        const int generation = ++self->_removalGeneration;
        // Leaving the list isn't proof of an end. If the id is added again 300 ms later, the
        // handler below drops the 500 ms timer and the share goes on.
        self->scheduleConfirmation(500ms, forTrack, removed, generation);
    });
    _added = capturer.onAdded.listen([weak, id](const ScreenSource &added) {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        if (!self || added.id != id) return;
        ++self->_removalGeneration;
        self->_confirmation.reset();
    });
    // X gives a closed window's id to the next window it makes, possibly another program's: a
    // destroyed window ends the share at once, before a newcomer with its id could be taken
    // for it coming back.
    _destroyed = capturer.onDestroyed.listen([weak, id, forTrack](const ScreenSource &gone) {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        if (!self || gone.id != id) return;
        ++self->_removalGeneration;
        self->_confirmation.reset();
        self->endFromOutside(forTrack, ScreenShareEndReason::sourceClosed, ScreenSourceEndCause::closed);
    });
    // While no geometry is known, the capturer is asked every 3 s to update its list. This timer
    // doesn't end the share itself; that is left to the listeners above.
    _endPoll = _timers->periodic(3s, [weak] {
        auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock());
        if (!self || self->sourceGeometry.value()) return;
        // Passing the source as a parameter keeps it alive until the update finishes.
        [](std::shared_ptr<ScreenShareSource> self) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> updating =
                    self->_backend.desktopCapturer().updateSources({ScreenSourceType::screen, ScreenSourceType::window});
                co_await std::move(updating);
            } catch (...) {
                RealtimeLog::warning(QStringLiteral("updateSources failed"), std::current_exception());
            }
        }(self);
    });
}

void ScreenShareSource::scheduleConfirmation(std::chrono::milliseconds delay, rtc::MediaTrackPtr forTrack, ScreenSource removed,
                                             int generation) {
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    // Assigning replaces a timer still waiting, so at most one confirmation is pending.
    _confirmation = _timers->oneShot(delay, [weak, forTrack, removed, generation] {
        if (auto self = std::static_pointer_cast<ScreenShareSource>(weak.lock())) self->confirmRemoval(forTrack, removed, generation);
    });
}

QCoro::Task<void> ScreenShareSource::confirmRemoval(rtc::MediaTrackPtr forTrack, ScreenSource removed, int generation) {
    // Asked again after each query, because the source may have come back, been swapped or been
    // disposed in the meantime.
    auto current = [&] {
        return _removalGeneration == generation && track.value() && track.value()->track == forTrack && !isDisposed();
    };
    if (!current()) co_return;
    std::optional<ScreenGeometry> g;
    try {
        g = _backend.desktopCapturer().geometryOf(removed);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("reading the screen geometry failed"), std::current_exception());
    }
    if (!current()) co_return;
    // Off the list but still with a geometry: keep sharing and look again. Removed at 0 s, it is
    // checked at 0.5 s, then at 3.5 s and 6.5 s, until the geometry is gone or another event
    // settles it.
    if (g) {
        scheduleConfirmation(3s, forTrack, removed, generation);
        co_return;
    }
    // The cause is extra information: if it can't be read it stays empty and the share ends all
    // the same.
    std::optional<ScreenSourceEndCause> cause;
    try {
        cause = _backend.desktopCapturer().endCauseOf(removed);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("reading why the source ended failed"), std::current_exception());
    }
    if (!current()) co_return;
    endFromOutside(forTrack, ScreenShareEndReason::sourceClosed, cause);
}

void ScreenShareSource::endFromOutside(rtc::MediaTrackPtr forTrack, ScreenShareEndReason reason,
                                       std::optional<ScreenSourceEndCause> cause) {
    if (!track.value() || track.value()->track != forTrack || isDisposed()) return;
    // Both are stored before turning off because release() reads them during the reconcile that
    // follows. A destroyed window thus arrives there as sourceClosed with cause closed, and is not
    // reported as stopped.
    _pendingReason = reason;
    _pendingCause = cause;
    turnOff();
    requestReconcile();
}

QCoro::Task<void> ScreenShareSource::onDispose() {
    // Callbacks may still arrive after this, which is why the other methods check isClosed()
    // before they set or emit.
    audioTrack.close();
    broadcastAudioTrack.close();
    sourceGeometry.close();
    ended.close();
    co_return;
}

}  // namespace vantery::calls
