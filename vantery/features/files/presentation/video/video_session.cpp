/*
 * Runs one video's playback: gets a source, opens a player on it, watches that it keeps moving and
 * swaps in a new player when the link goes bad. The first play goes through start and firstStart,
 * later repairs through requestSwap and swapPlayer, and both end in openSource, which hands a
 * working player to attach. _playing holds what the user wants, not what the player does, so a
 * pause during a wait still counts once the wait ends. _lastPosition is the place a new player
 * resumes from. The long coroutines are static and hold the session by QPointer, because it may be
 * destroyed while they wait.
 */
#include "vantery/features/files/presentation/video/video_session.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::files {

namespace {

// The player refused this media; `whileOpening` when it failed to open at all.
struct CannotPlay : std::runtime_error {
    explicit CannotPlay(bool whileOpening) : std::runtime_error("video: cannot play"), whileOpening(whileOpening) {}
    bool whileOpening;
};

// The player never answered within the open limit.
struct NoAnswer : std::runtime_error {
    NoAnswer() : std::runtime_error("video: no answer") {}
};

// The signing time counts too, so the same address signed again is a different source and is
// released on its own.
bool sameSource(const PlaybackSource &a, const PlaybackSource &b) {
    return a.kind == b.kind && a.url == b.url && a.path == b.path && a.signedAt == b.signedAt;
}

// Players go on a later turn: a swap may run inside one of the old player's own signals.
std::shared_ptr<PlaybackController> shared(std::unique_ptr<PlaybackController> player) {
    return std::shared_ptr<PlaybackController>(player.release(), [](PlaybackController *p) {
        if (p) p->deleteLater();
    });
}

// refused means the initialisation ended with an exception; noAnswer means it was still running
// when the limit passed.
enum class Opening { opened, refused, noAnswer };

// Shared by the waiting coroutine and the timer; each holds a reference, so whichever comes second
// still finds it after initializeWithin has returned.
struct OpenRace {
    OneShotEvent settled;
    bool timedOut = false;
};

QCoro::Task<void> settleWhenInitialized(std::shared_ptr<OpenRace> race, SharedTask<bool> initializing) {
    // The exception is swallowed here because initializeWithin reads the outcome from the shared
    // task itself; this coroutine just reports that it ended.
    try {
        co_await initializing.wait();
    } catch (...) {
    }
    race->settled.set();
}

// Taking the player by value keeps it alive for as long as its initialisation runs, even after the
// caller has given up on it.
QCoro::Task<bool> initializeOf(std::shared_ptr<PlaybackController> player) {
    auto initializing = player->initialize();
    co_await std::move(initializing);
    co_return true;
}

// The player's own initialisation, given up on after `limitMs`.
QCoro::Task<Opening> initializeWithin(std::shared_ptr<PlaybackController> player, int limitMs) {
    auto race = std::make_shared<OpenRace>();
    SharedTask<bool> initializing = SharedTask<bool>::start(initializeOf(player));
    settleWhenInitialized(race, initializing);
    QTimer::singleShot(limitMs, [race] {
        race->timedOut = true;
        race->settled.set();
    });
    co_await race->settled.wait();
    // The task is asked, not the timer: an initialisation that has finished by the time this
    // resumes counts as answered, even when the limit has passed too.
    if (!initializing.isDone()) co_return Opening::noAnswer;
    co_return initializing.failed() ? Opening::refused : Opening::opened;
}

}  // namespace

// No value means the source is never swapped for a stall. tick() asks again on each stalled turn,
// so a link that goes stale during a stall moves to the shorter delay at once.
std::optional<int> stallSwapDelayMs(const PlaybackSource &source, const QDateTime &now) {
    if (source.kind != PlaybackSource::Kind::url) return std::nullopt;
    return source.isStale(now) ? VideoSession::kStaleStallMs : VideoSession::kFreshStallMs;
}

// With a window of 10 s and a swap at 12:00:00, an error at 12:00:09 ends playback and one at
// 12:00:10 earns another link. Without an earlier swap the answer is false. This keeps a video
// that fails on each new link from being signed again without end.
bool errorEndsPlayback(const std::optional<QDateTime> &lastSwap, const QDateTime &now) {
    return lastSwap && lastSwap->msecsTo(now) < VideoSession::kSwapErrorWindowMs;
}

VideoSession::VideoSession(FileInfo file, std::shared_ptr<VideoSources> sources, PlaybackFactory factory,
                           VideoAudioPolicy policy, Now clock, std::shared_ptr<PlayerSlot> slot)
    : _file(std::move(file)),
      _sources(std::move(sources)),
      _factory(std::move(factory)),
      _policy(std::move(policy)),
      _clock(std::move(clock)),
      _slot(std::move(slot)) {
    if (!_factory) _factory = PlaybackFactory(&VideoPlayerPlayback::create);
    _watch.setInterval(kStallWatchMs);
    connect(&_watch, &QTimer::timeout, this, [this] { tick(); });
    if (_slot) {
        // This is how one video stops another: when the slot's holder becomes some other object, a
        // playing session pauses itself. An empty slot pauses nobody.
        connect(_slot.get(), &PlayerSlot::currentChanged, this, [this] {
            const void *current = _slot->current();
            if (current && current != this && _playing) pause();
        });
    }
}

VideoSession::~VideoSession() { dispose(); }

// Before there is a player, the length known from the file stands in, so the clock can show a
// total on the poster.
PlaybackValue VideoSession::value() const {
    if (_player) return _player->value();
    PlaybackValue v;
    v.duration = _file.durationMs.value_or(0);
    return v;
}

// A player that reports 0 does not know its length yet, so the file's own length is used; 0 in the
// end means unknown.
qint64 VideoSession::duration() const {
    if (_player) {
        const qint64 d = _player->value().duration;
        if (d > 0) return d;
    }
    return std::max<qint64>(0, _file.durationMs.value_or(0));
}

// During a swap the old player may stand anywhere, so the place the new one will resume from is
// reported and the progress bar does not jump.
qint64 VideoSession::position() const {
    if (_recreating || !_player) return _lastPosition;
    return _player->value().position;
}

bool VideoSession::buffering() const {
    if (_phase == VideoPhase::loading || _recreating) return true;
    return _player && _player->value().isBuffering;
}

bool VideoSession::stale() const { return _source && _source->kind == PlaybackSource::Kind::url && _source->isStale(now()); }

// Silent once disposed, so listeners hear nothing from a session that has let go of its player.
void VideoSession::notify() {
    if (!_disposed) Q_EMIT changed();
}

// await-safe: each branch that waits ends at that wait: members are read only before it
QCoro::Task<void> VideoSession::start() {
    if (_phase == VideoPhase::ready) {
        auto playing = play();
        co_await std::move(playing);
        co_return;
    }
    // Callers that arrive while the first start runs join it instead of opening a second player. A
    // finished attempt is replaced by a new one, which lets a failed start be tried again.
    if (!_starting || _starting.isDone()) _starting = SharedTask<Done>::start(firstStart(QPointer<VideoSession>(this)));
    SharedTask<Done> running = _starting;
    co_await running.wait();
}

QCoro::Task<VideoSession::Done> VideoSession::firstStart(QPointer<VideoSession> self) {
    if (!self || self->_disposed) co_return Done{};
    self->_phase = VideoPhase::loading;
    // Set before any wait: a pause() while the source opens clears it, and openSource then
    // attaches the player without playing.
    self->_playing = true;
    if (self->_policy.startMuted()) self->_muted = true;
    if (self->_slot) self->_slot->claim(self.data());
    self->notify();
    // Local copies, since the waits below may outlive the session and its members.
    std::shared_ptr<VideoSources> sources = self->_sources;
    const FileInfo file = self->_file;
    std::exception_ptr failure;
    bool refusedWhileOpening = false;
    std::optional<PlaybackSource> source;
    try {
        if (!sources) throw std::runtime_error("video: no sources");
        auto opening = sources->open(file);
        source = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // The source arrived after the session had gone; nobody else holds it, so it is released here.
    if (source && (!self || self->_disposed)) {
        auto releasing = dropQuietly(sources, nullptr, source);
        co_await std::move(releasing);
        co_return Done{};
    }
    if (!failure) {
        try {
            auto opening = openSource(self, *source, 0, true);
            co_await std::move(opening);
        } catch (const CannotPlay &e) {
            // Just a flag is set for a refused link, because C++ does not allow co_await inside a
            // catch block; the second attempt runs below. A file, or media that opened without a
            // picture, gets no second attempt.
            refusedWhileOpening = e.whileOpening && source->kind == PlaybackSource::Kind::url;
            if (!refusedWhileOpening) failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (refusedWhileOpening) {
        // A link refused while opening may have turned bad on the way: one fresh link, once.
        if (!self || self->_disposed) co_return Done{};
        std::optional<PlaybackSource> fresh;
        try {
            if (!sources) throw std::runtime_error("video: no sources");
            auto refreshing = sources->refresh(file);
            fresh = co_await std::move(refreshing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (fresh && (!self || self->_disposed)) {
            auto releasing = dropQuietly(sources, nullptr, fresh);
            co_await std::move(releasing);
            co_return Done{};
        }
        if (fresh) {
            try {
                auto opening = openSource(self, *fresh, 0, true);
                co_await std::move(opening);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    // No failure means the source opened, perhaps at the second attempt, and attach has already
    // set the phase.
    if (!failure || !self || self->_disposed) co_return Done{};
    self->_playing = false;
    // Thrown again just to sort it by type. Whichever attempt failed last decides: a refused link
    // followed by a refresh without a connection ends in needsConnection, not cannotPlay.
    try {
        std::rethrow_exception(failure);
    } catch (const VideoNeedsConnection &) {
        self->_phase = VideoPhase::needsConnection;
    } catch (const CannotPlay &) {
        self->_phase = VideoPhase::cannotPlay;
    } catch (const NoAnswer &) {
        self->_phase = VideoPhase::failed;
    } catch (...) {
        logSafe(QStringLiteral("video: no source"), std::current_exception());
        self->_phase = VideoPhase::failed;
    }
    self->notify();
    co_return Done{};
}

// Opens a player on the source and makes it the session's own at the given position. Until attach
// the old player stays in place, so a failure leaves it untouched. On failure this releases the
// new source itself and then throws CannotPlay or NoAnswer, so callers must not release it again.
QCoro::Task<void> VideoSession::openSource(QPointer<VideoSession> self, PlaybackSource source, qint64 position, bool play) {
    if (!self) co_return;
    std::shared_ptr<VideoSources> sources = self->_sources;
    std::shared_ptr<PlaybackController> player;
    try {
        player = shared(self->_factory(source, VideoAudioPolicy::mixWithOthers));
    } catch (...) {
        logSafe(QStringLiteral("video: the player refused it"), std::current_exception());
    }
    if (!player) {
        auto dropping = dropQuietly(sources, nullptr, source);
        co_await std::move(dropping);
        throw CannotPlay(true);
    }
    auto initializing = initializeWithin(player, kOpenLimitMs);
    const Opening opened = co_await std::move(initializing);
    // Gives the source to release after a failure, or none when the session still holds the same
    // one, as when a swap opens the current source again: releasing it would take it from under
    // the old player.
    const auto keepSource = [&self, &source]() -> std::optional<PlaybackSource> {
        if (self && self->_source && sameSource(*self->_source, source)) return std::nullopt;
        return source;
    };
    if (opened == Opening::noAnswer) {
        logSafe(QStringLiteral("video: the player never opened"));
        // Not awaited, unlike the refusal below: a player that never answered may be slow to close
        // as well, and the caller should hear of the failure now.
        dropQuietly(sources, player, keepSource());
        throw NoAnswer();
    }
    if (opened == Opening::refused) {
        logSafe(QStringLiteral("video: the player refused it"));
        auto dropping = dropQuietly(sources, player, keepSource());
        co_await std::move(dropping);
        throw CannotPlay(true);
    }
    // The session went away while the player opened; nothing failed, so this cleans up and returns
    // without throwing.
    if (!self || self->_disposed) {
        dropQuietly(sources, player, keepSource());
        co_return;
    }
    const PlaybackValue v = player->value();
    // Opening can succeed and still give nothing to show, such as a file with sound alone. false
    // marks this as no fault of the link, so firstStart does not ask for a fresh one.
    if (v.errorDescription || !v.hasPicture()) {
        auto dropping = dropQuietly(sources, player, keepSource());
        co_await std::move(dropping);
        throw CannotPlay(false);
    }
    // A new player knows nothing of the session's settings, so volume, speed and place are carried
    // over. This comes before attach connects the signals, so these changes do not reach
    // onValue().
    player->setVolume(self->_muted ? 0.0 : 1.0);
    if (self->_speed != 1.0) player->setSpeed(self->_speed);
    if (position > 0) player->seekTo(position);
    // attach notifies, and a listener may pause the session or dispose of it, so the wish to play
    // is checked again afterwards.
    self->attach(player, source, position);
    // Nothing to ask of an audio session here before playing: the desktop mixes nothing away.
    if (play && self->_playing && !self->_disposed && self->_player == player) {
        player->play();
        self->ensureWatch();
    }
}

void VideoSession::attach(std::shared_ptr<PlaybackController> player, const PlaybackSource &source, qint64 position) {
    // The new player and source take their places before anyone is notified, so a listener never
    // sees a new player with the old source.
    std::shared_ptr<PlaybackController> old = std::exchange(_player, player);
    const std::optional<PlaybackSource> oldSource = std::exchange(_source, source);
    // Late signals of the old player would otherwise reach onValue(), which reads the new one.
    if (old) disconnect(old.get(), nullptr, this, nullptr);
    connect(player.get(), &PlaybackController::changed, this, [this] { onValue(); });
    connect(player.get(), &PlaybackController::frameChanged, this, &VideoSession::frameChanged);
    resetStallClock();
    // Must follow resetStallClock(), which copies the player's current position: a seek still on
    // its way could make that 0 and lose the place.
    _lastPosition = position;
    _phase = VideoPhase::ready;
    notify();
    std::optional<PlaybackSource> release;
    // When the same source was opened again it is still in use, so just the old player goes.
    if (oldSource && !sameSource(*oldSource, source)) release = oldSource;
    if (old || release) dropQuietly(_sources, old, release);
}

// Parameters are taken by value so this can outlive the session. Some callers do not await it: a
// QCoro task starts at once and runs on when its handle is dropped. Errors are logged and never
// reach the caller.
QCoro::Task<void> VideoSession::dropQuietly(std::shared_ptr<VideoSources> sources,
                                            std::shared_ptr<PlaybackController> player,
                                            std::optional<PlaybackSource> source) {
    // The player closes before its source is released, so it is not still reading something
    // already given back.
    if (player) {
        try {
            auto disposing = player->dispose();
            co_await std::move(disposing);
        } catch (...) {
            logSafe(QStringLiteral("video: cleanup failed"), std::current_exception());
        }
        player.reset();
    }
    if (source && sources) {
        try {
            auto releasing = sources->release(*source);
            co_await std::move(releasing);
        } catch (...) {
            logSafe(QStringLiteral("video: cleanup failed"), std::current_exception());
        }
    }
}

// await-safe: each branch that waits ends at that wait: members are read only before it
QCoro::Task<void> VideoSession::play() {
    if (!_player) {
        auto starting = start();
        co_await std::move(starting);
        co_return;
    }
    // The wish, the slot and the watch come before the stale check, so that they hold for both
    // paths below.
    _playing = true;
    if (_slot) _slot->claim(this);
    resetStallClock();
    ensureWatch();
    if (stale()) {
        // The link would expire while it plays: a fresh one first, where it was.
        notify();
        SharedTask<Done> running = requestSwap(position(), true, false);
        co_await running.wait();
        co_return;
    }
    notify();
    const PlaybackValue v = _player->value();
    // A video at its end starts over: at 63000 of 63000 ms it goes back to 0 first, as there is
    // nothing left to play.
    if (v.isCompleted || (v.duration > 0 && v.position >= v.duration)) _player->seekTo(0);
    // Listeners of the notification above may have paused or disposed of the session, hence the
    // second look.
    if (!_disposed && _playing) _player->play();
}

QCoro::Task<void> VideoSession::pause() {
    // Cleared first, and enough without a player: an opening still under way reads it before
    // playing. The next tick() sees it and stops the watch.
    _playing = false;
    _stallStart.reset();
    notify();
    if (_player) _player->pause();
    co_return;
}

QCoro::Task<void> VideoSession::togglePlay() {
    if (_playing) {
        auto pausing = pause();
        co_await std::move(pausing);
    } else {
        auto starting = start();
        co_await std::move(starting);
    }
}

// await-safe: each branch that waits ends at that wait: members are read only before it
QCoro::Task<void> VideoSession::retry() {
    if (_disposed) co_return;
    // Without a player no source has ever opened, so there is nothing to swap and the first start
    // runs again.
    if (!_player) {
        _phase = VideoPhase::poster;
        notify();
        auto starting = start();
        co_await std::move(starting);
        co_return;
    }
    _playing = true;
    if (_slot) _slot->claim(this);
    // Uses the last good place, not the failed player's own, and asks for a fresh source even when
    // the current link has not expired.
    SharedTask<Done> running = requestSwap(_lastPosition, true, true);
    co_await running.wait();
}

// await-safe: each branch that waits ends at that wait: members are read only before it
QCoro::Task<void> VideoSession::seekTo(qint64 to) {
    if (!_player) co_return;
    // Kept within the video: with 60000 ms in all, 10 s on from 55000 stops at 60000, and 5 s back
    // from 3000 gives 0. An unknown length sets no upper bound.
    to = std::max<qint64>(0, to);
    if (const qint64 d = duration(); d > 0) to = std::min(to, d);
    resetStallClock();
    if (stale()) {
        // The new player opens at the target itself, playing or paused as before, so the old one
        // is not sent there on a stale link.
        SharedTask<Done> running = requestSwap(to, _playing, false);
        co_await running.wait();
        co_return;
    }
    notify();
    _player->seekTo(to);
}

QCoro::Task<void> VideoSession::seekBy(qint64 offset) {
    auto seeking = seekTo(position() + offset);
    co_await std::move(seeking);
}

QCoro::Task<void> VideoSession::setSpeed(double rate) {
    // Remembered even without a player; openSource gives it to each one it opens. setMuted() works
    // the same way.
    _speed = rate;
    notify();
    if (_player) _player->setSpeed(rate);
    co_return;
}

QCoro::Task<void> VideoSession::setMuted(bool muted) {
    _muted = muted;
    notify();
    if (_player) _player->setVolume(muted ? 0.0 : 1.0);
    co_return;
}

QCoro::Task<void> VideoSession::toggleMute() {
    auto muting = setMuted(!_muted);
    co_await std::move(muting);
}

// await-safe: pause() and setMuted() end without waiting, so this runs through at once
QCoro::Task<void> VideoSession::callStarted() {
    if (_playing) {
        auto pausing = pause();
        co_await std::move(pausing);
    }
    if (!_muted) {
        auto muting = setMuted(true);
        co_await std::move(muting);
    }
}

void VideoSession::setFullscreen(bool on) {
    if (_fullscreen == on) return;
    _fullscreen = on;
    notify();
}

// Replaces the player while keeping the place. fresh forces a new source; otherwise a file or a
// link that is not stale is opened again, and that is not counted in _swaps.
QCoro::Task<VideoSession::Done> VideoSession::swapPlayer(QPointer<VideoSession> self, qint64 position, bool play,
                                                        bool fresh) {
    if (!self || self->_disposed) co_return Done{};
    self->_recreating = true;
    self->_lastPosition = position;
    // Taken at the start of the swap, so the time spent on signing and opening counts towards the
    // window of errorEndsPlayback().
    self->_lastSwap = self->now();
    self->notify();
    std::shared_ptr<VideoSources> sources = self->_sources;
    const FileInfo file = self->_file;
    const std::optional<PlaybackSource> current = self->_source;
    const bool reuse = current && !fresh &&
                       (current->kind == PlaybackSource::Kind::file || !current->isStale(self->now()));
    std::optional<PlaybackSource> source = reuse ? current : std::nullopt;
    std::exception_ptr failure;
    if (!source) {
        try {
            if (!sources) throw std::runtime_error("video: no sources");
            auto refreshing = sources->refresh(file);
            source = co_await std::move(refreshing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self || self->_disposed) {
        // dispose() has already released the source the session held, so just a different one is
        // released here.
        if (source && !(current && sameSource(*current, *source))) {
            auto releasing = dropQuietly(sources, nullptr, source);
            co_await std::move(releasing);
        }
        if (self) self->_recreating = false;
        co_return Done{};
    }
    if (!failure) {
        if (!reuse) ++self->_swaps;
        try {
            auto opening = openSource(self, *source, position, play);
            co_await std::move(opening);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) co_return Done{};
    if (failure && !self->_disposed) {
        try {
            std::rethrow_exception(failure);
        } catch (const VideoNeedsConnection &) {
            self->stopWith(VideoPhase::needsConnection);
        } catch (const CannotPlay &) {
            // Ends in failed, where the first start would say cannotPlay: an earlier source of
            // this video did open with a picture, so the media itself can be played.
            self->stopWith(VideoPhase::failed);
        } catch (const NoAnswer &) {
            self->stopWith(VideoPhase::failed);
        } catch (...) {
            logSafe(QStringLiteral("video: the refresh failed"), std::current_exception());
            self->stopWith(VideoPhase::failed);
        }
    }
    // stopWith() has notified while this was still set, when buffering() was true; clearing it
    // needs a notification of its own.
    self->_recreating = false;
    self->notify();
    co_return Done{};
}

SharedTask<VideoSession::Done> VideoSession::requestSwap(qint64 position, bool play, bool fresh) {
    // A request while a swap runs waits for that one; its own arguments are not used.
    if (!_swapping || _swapping.isDone())
        _swapping = SharedTask<Done>::start(swapPlayer(QPointer<VideoSession>(this), position, play, fresh));
    return _swapping;
}

// The player is paused but kept, so its last picture and length remain and retry() takes the swap
// path from _lastPosition.
void VideoSession::stopWith(VideoPhase phase) {
    _phase = phase;
    _playing = false;
    _watch.stop();
    _stallStart.reset();
    if (_player) _player->pause();
    notify();
}

void VideoSession::onValue() {
    if (_disposed || !_player) return;
    if (!_recreating) {
        const PlaybackValue v = _player->value();
        // The phase check lets an error through once: after stopWith() the phase is no longer
        // ready, so further signals from the failed player do not start this again.
        if (v.errorDescription && _phase == VideoPhase::ready) {
            onPlayerError();
            return;
        }
        // Ended, and not already sent back to the start (the player may still say ended as a seek
        // to the start is on its way).
        if (v.isCompleted && _playing && (v.duration <= 0 || v.position >= v.duration)) {
            _playing = false;
            _stallStart.reset();
        }
    }
    notify();
}

void VideoSession::onPlayerError() {
    // A running swap is about to replace this player, so its error no longer matters.
    if (_swapping && !_swapping.isDone()) return;
    const bool link = _source && _source->kind == PlaybackSource::Kind::url;
    // The player's text is already its safe form (no link in it).
    const QString said = _player ? _player->value().errorDescription.value_or(QString()) : QString();
    if (!link || errorEndsPlayback(_lastSwap, now())) {
        logSafe(QStringLiteral("video: the player failed, playback ends: ") + said);
        stopWith(VideoPhase::failed);
        return;
    }
    logSafe(QStringLiteral("video: the player failed, the link is signed anew: ") + said);
    // fresh is true because the link may still look valid by its age although the player has
    // failed on it.
    requestSwap(_lastPosition, _playing, true);
}

void VideoSession::ensureWatch() {
    if (!_disposed && !_watch.isActive()) _watch.start();
}

void VideoSession::resetStallClock() {
    _stallStart.reset();
    // Progress is measured from here, so the time before a play or a seek does not count as a
    // stall.
    if (_player) _lastPosition = _player->value().position;
}

void VideoSession::tick() {
    if (!_player || _disposed) return;
    if (!_playing) {
        _watch.stop();
        return;
    }
    if (_recreating) return;
    const PlaybackValue v = _player->value();
    // Compared for difference, not for growth, so a jump backwards counts as movement too.
    // Recording it on each tick also keeps the resume point close to the picture.
    const bool progress = v.position != _lastPosition;
    if (progress) _lastPosition = v.position;
    // Buffering counts as a stall even when the position moved. The clock starts at the first such
    // tick: with a limit of 2000 ms and a stall first seen at 12:00:05, the swap comes at the
    // first tick from 12:00:07 on. A tick with movement and no buffering clears it.
    if (!progress || v.isBuffering) {
        const QDateTime at = now();
        if (!_stallStart) _stallStart = at;
        // Files never swap: only a link can be signed anew.
        const std::optional<int> limit = _source ? stallSwapDelayMs(*_source, at) : std::nullopt;
        if (limit && _stallStart->msecsTo(at) >= *limit) {
            _stallStart.reset();
            requestSwap(_lastPosition, true, true);
        }
        return;
    }
    _stallStart.reset();
}

void VideoSession::dispose() {
    if (_disposed) return;
    // Sent while signals still go out, so whoever shows the full-screen page learns that it must
    // close; after the next step notify() is silent.
    if (_fullscreen) {
        _fullscreen = false;
        Q_EMIT changed();
    }
    _disposed = true;
    _watch.stop();
    if (_slot) {
        // Disconnected before the release, so the slot's change does not come back into a session
        // that is closing.
        disconnect(_slot.get(), nullptr, this, nullptr);
        _slot->release(this);
    }
    // The members are emptied before the cleanup starts, so nothing that looks at the session
    // meanwhile finds a player being closed.
    std::shared_ptr<PlaybackController> player = std::exchange(_player, nullptr);
    std::optional<PlaybackSource> source = std::exchange(_source, std::nullopt);
    if (player) {
        disconnect(player.get(), nullptr, this, nullptr);
        player->pause();
    }
    if (player || source) dropQuietly(_sources, std::move(player), std::move(source));
}

std::shared_ptr<VideoSession> newVideoSession(ProviderContainer &container, const FileInfo &file,
                                              std::shared_ptr<VideoSources> sources) {
    // Sources passed by the caller win; the container's are used just when none are given.
    if (!sources) sources = container.read(videoSourcesProvider);
    PlaybackFactory factory = container.read(playbackFactoryProvider);
    std::shared_ptr<PlayerSlot> slot;
    try {
        slot = container.read(playerSlotProvider);
    } catch (...) {
        // No shared slot here: the session plays alone.
    }
    VideoSession::Now clock = container.read(clockProvider);
    return std::make_shared<VideoSession>(file, std::move(sources), std::move(factory), VideoAudioPolicy{},
                                          std::move(clock), std::move(slot));
}

}  // namespace vantery::files
