// The local side of a room: capture started, published as SFU tracks named "<source>-<uuid>",
// the simulcast hint kept true to what is really sent, a screen share watched for frames, and
// the participant state the room announces.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cmath>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/media/media_errors.h"
#include "vantery/features/calls/media/screen_share_source.h"
#include "vantery/features/calls/room/publish_watchers.h"
#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

namespace {

// Both screen paths publish with this one encoding and without a hint, so a share is announced
// without simulcast info and gets no sent-size watcher.
const SendEncoding kScreenLayer{QString(), true, 2'500'000, 15.0, std::nullopt};

// Only the microphone and the camera have a gated medium. Other sources give an empty result,
// which checkPass takes as nothing to compare.
std::optional<GatedMedia> gatedMediaOf(TrackSource source) {
    switch (source) {
        case TrackSource::microphone:
            return GatedMedia::microphone;
        case TrackSource::camera:
            return GatedMedia::camera;
        default:
            return std::nullopt;
    }
}

// A pass is for one source: the camera's never sends the microphone.
void checkPass(const PublishGate::Pass &pass, TrackSource source) {
    // A camera pass with TrackSource::camera goes through, while the same pass with
    // TrackSource::microphone throws. Callers check before they open the device, so a wrong pass
    // never starts a capture.
    const std::optional<GatedMedia> media = gatedMediaOf(source);
    if (media && *media != pass.media())
        throw StateError(QStringLiteral("A %1 pass does not publish the %2.")
                             .arg(gatedMediaName(pass.media()), trackSourceName(source)));
}

}  // namespace

// Builds the hint that lists the layers of a video track, largest picture first. Encodings q, h
// and f with factors 4, 2 and 1 give rids f, h, q and factors 1, 2, 4. The two lists run in
// parallel, so index i in one belongs to index i in the other.
std::optional<SimulcastInfo> simulcastInfoFor(const QList<SendEncoding> &encodings, std::optional<int> width, std::optional<int> height) {
    QList<std::pair<QString, double>> pairs;
    for (const SendEncoding &e : encodings) {
        // A layer without a rid cannot be named and an inactive one is not sent, so neither is
        // listed. A missing factor counts as 1.0, which is full size.
        if (e.rid.isEmpty() || !e.active) continue;
        pairs.append({e.rid, e.scaleResolutionDownBy.value_or(1.0)});
    }
    // The sort is stable, so layers with equal factors keep the order in which they were
    // configured.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // One layer leaves nothing to choose between. The empty result also keeps publish from
    // starting the sent-size watcher.
    if (pairs.size() < 2) return std::nullopt;
    SimulcastInfo info;
    QList<double> factors;
    for (const auto &[rid, f] : pairs) {
        info.rids << rid;
        factors << f;
    }
    info.scaleDownBy = factors;
    info.width = width;
    info.height = height;
    return info;
}

// What keeps a published capture honest: the broadcasting follower, the share's end, the
// sent-size watcher and the screen watchdog.
struct LocalMediaPublication::Watchers {
    Subscription broadcasting;
    Subscription tracks;
    Subscription ended;
    Subscription sizeTracks;
    // sizeTimer repeats, while sizeDebounce fires once after a track change; both start
    // checkSentSize.
    std::unique_ptr<Timer> sizeTimer, sizeDebounce;
    // True while a check waits for statistics. A second check that starts meanwhile returns at
    // once, and the periodic timer brings the next chance.
    bool sizeBusy = false;
    // Resetting the timers does not end a check that is already waiting, so that check reads this
    // flag when it resumes and gives up.
    bool sizeStopped = false;
    Subscription watchdogTracks;
    std::unique_ptr<ScreenShareWatchdog> watchdog;
    // Can run twice for one publication, because stopWatchers leaves the list as it is and
    // unpublishAllForLeave stops the same entries again.
    void stop() {
        broadcasting.cancel();
        tracks.cancel();
        ended.cancel();
        sizeStopped = true;
        sizeTracks.cancel();
        sizeTimer.reset();
        sizeDebounce.reset();
        watchdogTracks.cancel();
        // Only the video publication of a screen share has a watchdog. The listener on its track
        // holds a plain pointer to it, so that listener is cancelled first.
        if (watchdog) watchdog->dispose();
    }
};

// Mute has no flag of its own; it is read from the source. A screen share's video and audio
// publications share one source, so they are muted together.
bool LocalMediaPublication::isMuted() const { return !_media->broadcasting.value(); }

QString LocalMediaPublication::text() const {
    return QStringLiteral("LocalMediaPublication(%1, %2, %3%4%5)")
        .arg(trackName(), trackKindName(_kind), trackSourceName(_source), isMuted() ? QStringLiteral(", muted") : QString(),
             _unpublished ? QStringLiteral(", unpublished") : QString());
}

QCoro::Task<void> LocalMediaPublication::mute() {
    if (_unpublished) throw StateError(QStringLiteral("The track %1 is unpublished.").arg(trackName()));
    QCoro::Task<void> stopping = _media->stopBroadcasting();
    co_await std::move(stopping);
}

QCoro::Task<bool> LocalMediaPublication::unmute(const PublishGate::Pass &pass) {
    // Keeps the publication, and with it `_media`, alive while the source starts, even if the
    // caller drops its pointer.
    const auto self = shared_from_this();
    if (_unpublished) throw StateError(QStringLiteral("The track %1 is unpublished.").arg(trackName()));
    checkPass(pass, _source);
    QCoro::Task<bool> starting = _media->setBroadcasting();
    const bool ok = co_await std::move(starting);
    co_return !(ok && _media->broadcasting.value());
}

QCoro::Task<void> LocalMediaPublication::unpublish() {
    auto self = shared_from_this();
    // `_participant` is a plain pointer into the room, so the room's life is tested before it is
    // used. A second call, or one after the room has gone, does nothing.
    if (_roomAlive.expired() || _unpublished) co_return;
    QCoro::Task<void> unpublishing = _participant->unpublish(self);
    co_await std::move(unpublishing);
}

QString LocalParticipant::text() const {
    QStringList names;
    for (const LocalMediaPublicationPtr &p : _publications) names << p->trackName();
    return QStringLiteral("LocalParticipant(%1, tracks: [%2])").arg(_id, names.join(QStringLiteral(", ")));
}

// Returns the earliest published match, since new publications are appended, or null when there is
// none.
LocalMediaPublicationPtr LocalParticipant::first(TrackSource s) const {
    for (const LocalMediaPublicationPtr &p : _publications)
        if (p->source() == s) return p;
    return nullptr;
}

ConnectionQuality LocalParticipant::connectionQuality() const { return _room._in->localQuality.value(); }

// Builds the state afresh from the live publications at each call, so nothing here has to be kept
// in step. Muted tracks stay listed with their flag set.
ParticipantState LocalParticipant::state() const {
    ParticipantState s;
    s.participantId = _id;
    if (_room._session) s.sessionId = _room._session->sessionId();
    for (const LocalMediaPublicationPtr &p : _publications) {
        // A track whose SFU side has failed carries no media, so it is left out of the announced
        // state although the publication stays in the list.
        if (p->_sfu->state.value() == SfuTrackState::failed) continue;
        TrackInfo info;
        info.kind = p->kind();
        info.source = p->source();
        info.muted = p->isMuted();
        info.simulcast = p->_hint;
        s.tracks.insert(p->trackName(), info);
    }
    const QMap<QString, QString> demand = _room._in->demand();
    if (!demand.isEmpty()) s.layerDemand = demand;
    return s;
}

// The common path for local changes: publish, unpublish, a broadcasting switch and a new sent size
// all end here. Callers update `_publications` or the hint first, because the announced state is
// built from them.
void LocalParticipant::changed() {
    if (_room._left) return;
    _room._in->noteVideo();
    _room._in->updateScreenAwake();
    // Listeners run before the announcer is started, and a closed stream is skipped.
    if (!_changes.isClosed()) _changes.emit(this);
    _room._in->runAnnouncer();
}

// Runs `start` and returns only if the source is really broadcasting; on any other outcome it
// disposes the source and throws. `start` is taken by value on purpose: publishScreen passes a
// coroutine lambda whose captures live in the function object, and this frame keeps that object
// alive until the lambda finishes.
QCoro::Task<void> LocalParticipant::startCapture(std::shared_ptr<LocalMediaSource> source, std::function<QCoro::Task<bool>()> start) {
    MediaExceptionPtr last;
    // The listener writes to a local of this frame, so it is cancelled before the function goes on
    // to any exit.
    Subscription errors = source->errors.listen([&last](const MediaExceptionPtr &e) { last = e; });
    bool ok = false;
    std::exception_ptr failed;
    try {
        QCoro::Task<bool> starting = start();
        ok = co_await std::move(starting);
        QCoro::Task<void> yield = []() -> QCoro::Task<void> { co_return; }();
        co_await std::move(yield);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is stored and the source
        // is disposed after the block.
        failed = std::current_exception();
    }
    errors.cancel();
    if (failed) {
        QCoro::Task<void> disposing = source->dispose();
        co_await std::move(disposing);
        std::rethrow_exception(failed);
    }
    // Both are needed: a start can report success and the source can have stopped again by the
    // time this runs.
    if (ok && source->broadcasting.value()) co_return;
    QCoro::Task<void> disposing = source->dispose();
    co_await std::move(disposing);
    if (last) {
        // Rethrown as itself: the error family's own type reaches the caller.
        throw MediaCaptureException(last->message());
    }
    throw MediaCaptureException(
        QStringLiteral("The %1 capture did not start (or the picker was cancelled).").arg(trackSourceName(source->source())));
}

QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publishCamera(const PublishGate::Pass &pass,
                                                                      std::optional<MediaDevice> device) {
    // The caller may let the room go while this waits: the room (and so this participant) is held.
    const RoomPtr keep = _room.weak_from_this().lock();
    _room._in->checkNotLeft();
    checkPass(pass, TrackSource::camera);
    auto source = CameraSource::create(*_room._env.capture, _room._in->devices(), _room._env.timers, device);
    std::shared_ptr<LocalMediaSource> base = source;
    QCoro::Task<void> starting = startCapture(base, [source] { return source->startBroadcasting(); });
    co_await std::move(starting);
    std::optional<int> width, height;
    if (const std::optional<CapturedTrack> &t = source->track.value()) {
        (void)t;  // the engine's capture settings are not exposed: the hint keeps 1280x720 until the watcher reads the sent size
    }
    if (!width || !height) {
        width = 1280;
        height = 720;
    }
    // The hint comes from the room's camera encodings, while publish gets no encodings of its own.
    // With fewer than two usable layers the hint is empty and the 1280x720 guess is never
    // announced.
    const std::optional<SimulcastInfo> hint = simulcastInfoFor(_room._env.options.cameraEncodings, width, height);
    QCoro::Task<LocalMediaPublicationPtr> publishing = publish(base, TrackKind::video, true, TrackSource::camera, std::nullopt, hint);
    LocalMediaPublicationPtr p = co_await std::move(publishing);
    co_return p;
}

QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publishMicrophone(const PublishGate::Pass &pass,
                                                                          std::optional<MediaDevice> device) {
    _room._in->checkNotLeft();
    checkPass(pass, TrackSource::microphone);
    auto source = MicrophoneSource::create(*_room._env.capture, _room._in->devices(), _room._env.timers, device);
    std::shared_ptr<LocalMediaSource> base = source;
    QCoro::Task<void> starting = startCapture(base, [source] { return source->startBroadcasting(); });
    co_await std::move(starting);
    QCoro::Task<LocalMediaPublicationPtr> publishing = publish(base, TrackKind::audio, true, TrackSource::microphone, std::nullopt, std::nullopt);
    LocalMediaPublicationPtr p = co_await std::move(publishing);
    co_return p;
}

// Publishes a source the caller has already prepared. It is passed on as not owned, so neither a
// failed publish nor a later unpublish disposes it; that stays with the caller.
QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publishSource(const PublishGate::Pass &pass,
                                                                      std::shared_ptr<LocalMediaSource> source,
                                                                      std::optional<QList<SendEncoding>> encodings) {
    _room._in->checkNotLeft();
    checkPass(pass, source->source());
    std::optional<SimulcastInfo> hint;
    if (source->kind() == TrackKind::video) {
        // The size is a starting value for video, which the sent-size watcher corrects once it can
        // read the real one. Audio gets no hint.
        hint = simulcastInfoFor(encodings.value_or(_room._env.options.cameraEncodings), 1280, 720);
    }
    QCoro::Task<LocalMediaPublicationPtr> publishing = publish(source, source->kind(), false, source->source(), encodings, hint);
    LocalMediaPublicationPtr p = co_await std::move(publishing);
    co_return p;
}

QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publishMediaSource(std::shared_ptr<ScreenShareSource> source) {
    _room._in->checkNotLeft();
    QCoro::Task<LocalMediaPublicationPtr> publishing =
        publish(source, source->kind(), false, TrackSource::screen, QList<SendEncoding>{kScreenLayer}, std::nullopt);
    LocalMediaPublicationPtr p = co_await std::move(publishing);
    co_return p;
}

QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publishScreen(ScreenShareOptions options, std::optional<ScreenSource> chosen) {
    // The caller may let the room go while this waits: the room (and so this participant) is held.
    const RoomPtr keep = _room.weak_from_this().lock();
    _room._in->checkNotLeft();
    auto source = ScreenShareSource::create(*_room._env.capture, _room._env.timers, options);
    std::shared_ptr<LocalMediaSource> base = source;
    // Selecting and starting both happen inside startCapture, so a failure in either one disposes
    // the source. Without a chosen source, the start runs with no prior selection.
    QCoro::Task<void> starting = startCapture(base, [source, chosen]() -> QCoro::Task<bool> {
        if (chosen) {
            QCoro::Task<void> selecting = source->select(*chosen);
            co_await std::move(selecting);
        }
        QCoro::Task<bool> broadcasting = source->startBroadcasting();
        const bool ok = co_await std::move(broadcasting);
        co_return ok;
    });
    co_await std::move(starting);
    // The share can end while the video publish below waits, when no publication exists yet to
    // take down. The reason is noted here and acted on once the publication is there.
    std::optional<ScreenShareEndReason> endedMeanwhile;
    Subscription early = source->ended.listen([&endedMeanwhile](const ScreenShareEndReason &r) { endedMeanwhile = r; });
    LocalMediaPublicationPtr p;
    {
        QCoro::Task<LocalMediaPublicationPtr> publishing =
            publish(base, TrackKind::video, true, TrackSource::screen, QList<SendEncoding>{kScreenLayer}, std::nullopt);
        p = co_await std::move(publishing);
    }
    early.cancel();
    // The audio is a second publication on the same source, marked as not owned so that the source
    // is disposed once, through the video. A failure here is reported and the share goes on
    // without sound.
    if (source->audioTrack.value()) {
        try {
            QCoro::Task<LocalMediaPublicationPtr> audio =
                publish(base, TrackKind::audio, false, TrackSource::screenAudio, std::nullopt, std::nullopt, &source->broadcastAudioTrack);
            p->_companion = co_await std::move(audio);
        } catch (...) {
            _room._in->error(QStringLiteral("publish screen audio"), std::current_exception());
        }
    }
    // The publication holds the source, and the source's stream holds this listener. Strong
    // pointers in the listener would close that ring and keep both alive.
    std::weak_ptr<LocalMediaPublication> weak = p;
    std::weak_ptr<ScreenShareSource> weakSource = source;
    p->_watchers->ended = source->ended.listen([this, weak, weakSource](const ScreenShareEndReason &r) {
        LocalMediaPublicationPtr pub = weak.lock();
        // A plain `stopped` is left alone. Other reasons take the publication down, and the reason
        // and cause travel with the unpublished event.
        if (!pub || r == ScreenShareEndReason::stopped) return;
        std::optional<ScreenSourceEndCause> cause;
        if (auto s = weakSource.lock()) cause = s->endCause();
        unpublish(pub, r, cause);
    });
    // Replays an end noted during the video publish, since the listener just attached hears only
    // later ones. The unpublish is awaited, so the flag tested next is up to date.
    if (endedMeanwhile && *endedMeanwhile != ScreenShareEndReason::stopped) {
        QCoro::Task<void> ending = unpublish(p, endedMeanwhile, source->endCause());
        co_await std::move(ending);
    }
    if (!p->_unpublished) {
        // The watchdog: a share that sends no frame for the stall limit is reported once.
        LocalMediaPublication::Watchers &w = *p->_watchers;
        RoomInternals *in = _room._in.get();
        ScreenShareWatchdog::Hooks hooks;
        // The captured pointer is read only before the first wait; from then on the coroutine uses
        // its own session pointer.
        hooks.stats = [in]() -> QCoro::Task<QJsonArray> {
            std::shared_ptr<SfuSession> session = in->room.session();
            QCoro::Task<QJsonArray> reading = session->getStats();
            QJsonArray out = co_await std::move(reading);
            co_return out;
        };
        hooks.mid = [weak]() -> std::optional<QString> {
            LocalMediaPublicationPtr pub = weak.lock();
            return pub ? pub->_sfu->mid : std::nullopt;
        };
        // Gaps in the frames are expected while the room is not connected or a reconnection runs,
        // so the share is not judged then.
        hooks.mayCheck = [in] { return in->room.connectionState() == RoomConnectionState::connected && !in->running; };
        hooks.stillOn = [in, weak] {
            LocalMediaPublicationPtr pub = weak.lock();
            return pub && !pub->_unpublished && !in->room.left();
        };
        hooks.onStalled = [in, weak] {
            LocalMediaPublicationPtr pub = weak.lock();
            if (!pub) return;
            auto e = std::make_shared<LocalTrackStalledEvent>();
            e->publication = pub;
            e->error = ScreenCapturePermissionException(QStringLiteral(
                           "The screen share sent no frames for 8 s. The shared window may be minimised, or the desktop may not "
                           "allow capture."))
                           .text();
            in->emit(e);
        };
        w.watchdog = std::make_unique<ScreenShareWatchdog>(in->timers, in->room.options().screenShareStallLimit,
                                                           in->room.options().screenWatchdogInterval, std::move(hooks));
        ScreenShareWatchdog *dog = w.watchdog.get();
        // The current track is handed over once by hand, then each change through the listener. An
        // empty value is passed on as a null track.
        dog->follow(source->track.value() ? source->track.value()->track : nullptr);
        w.watchdogTracks = source->track.onChange([dog](const std::optional<CapturedTrack> &t) { dog->follow(t ? t->track : nullptr); });
    }
    co_return p;
}

// Common end of all the publish methods: sends the track, records the publication, starts its
// watchers, announces it and then emits the event. `owns` decides whether the source is disposed
// with the publication, or when publishing fails. `given` replaces the source's main track stream,
// as the screen audio does.
QCoro::Task<LocalMediaPublicationPtr> LocalParticipant::publish(std::shared_ptr<LocalMediaSource> source, TrackKind kind, bool owns,
                                                                 TrackSource trackSource, std::optional<QList<SendEncoding>> encodings,
                                                                 std::optional<SimulcastInfo> hint,
                                                                 StateStream<std::optional<CapturedTrack>> *given) {
    // The caller may let the room go while this waits: the room (and so this participant) is held.
    const RoomPtr keep = _room.weak_from_this().lock();
    StateStream<std::optional<CapturedTrack>> &from = given ? *given : source->broadcastTrack;
    // The session works on a stream of bare tracks, while the source gives captured ones, so this
    // stream mirrors the source's. It starts with the current track or null and follows later
    // changes, such as a mute. The publication holds it, because the session gets it by reference.
    auto tracks = std::make_shared<StateStream<rtc::MediaTrackPtr>>(from.value() ? from.value()->track : nullptr);
    std::weak_ptr<StateStream<rtc::MediaTrackPtr>> weakTracks = tracks;
    Subscription following = from.onChange([weakTracks](const std::optional<CapturedTrack> &t) {
        if (auto s = weakTracks.lock(); s && !s->isClosed()) s->set(t ? t->track : nullptr);
    });
    PublishOptions options;
    // state() keys its map by track name, so a name generated for each publish keeps two tracks
    // from the same source apart.
    options.trackName = trackSourceName(trackSource) + u'-' + generateTrackName();
    options.encodings = encodings;
    const QString kindName = trackKindName(kind);
    LocalTrackPublicationPtr sfu;
    std::exception_ptr failed;
    try {
        // The lambda holds the stream by shared pointer and takes the session as its argument, so
        // it can run again on another session with the same stream, name and options.
        QCoro::Task<LocalTrackPublicationPtr> pushing = _room._in->onSessionWithRetry<LocalTrackPublicationPtr>(
            [tracks, kindName, options](std::shared_ptr<SfuSession> session) { return session->publishTrackStream(*tracks, kindName, options); });
        sfu = co_await std::move(pushing);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (owns) {
            QCoro::Task<void> disposing = source->dispose();
            co_await std::move(disposing);
        }
        std::rethrow_exception(failed);
    }
    // The room can be left while the track is being pushed. unpublishAllForLeave has then already
    // emptied the list and cannot find this track, so it is closed here and an owned source is
    // disposed before the throw.
    if (_room._left) {
        if (sfu->session) {
            try {
                QCoro::Task<void> closing = sfu->session->unpublish(sfu);
                co_await std::move(closing);
            } catch (...) {
            }
        }
        if (owns) {
            QCoro::Task<void> disposing = source->dispose();
            co_await std::move(disposing);
        }
        throw StateError(QStringLiteral("The room \"%1\" was left while publishing.").arg(_room._id));
    }
    LocalMediaPublicationPtr p(new LocalMediaPublication());
    p->_participant = this;
    p->_roomAlive = _room._alive;
    p->_media = source;
    p->_kind = kind;
    p->_source = trackSource;
    p->_sfu = sfu;
    p->_owns = owns;
    if (kind == TrackKind::video) p->_hint = hint;
    p->_tracks = tracks;
    p->_watchers = std::make_shared<LocalMediaPublication::Watchers>();
    // The mirror's subscription lives as long as the watchers do. On the failure paths above it
    // ends with this frame instead.
    p->_watchers->tracks = std::move(following);
    // Must come before changed(), which announces what is in this list.
    _publications << p;
    p->_watchers->broadcasting = source->broadcasting.onChange([this](const bool &) { changed(); });
    if (p->_hint) {
        // The sent-size watcher: the hint follows what the encoder really sends.
        RoomInternals *in = _room._in.get();
        std::weak_ptr<LocalMediaPublication> weak = p;
        // A check outlives what started it (this publish returns, a debounce is replaced while it
        // reads the statistics): what it reads afterwards lives in its own frame, not in a lambda's.
        auto check = [in, weak] { return checkSentSize(in, weak); };
        LocalMediaPublication::Watchers &w = *p->_watchers;
        // The first check runs at once and replaces the guessed size early if statistics are
        // ready; if not, the timer tries again.
        check();
        w.sizeTimer = in->timers->periodic(_room._env.options.sentSizeInterval, [check] { check(); });
        w.sizeTracks = tracks->onChange([in, weak, check](const rtc::MediaTrackPtr &t) {
            LocalMediaPublicationPtr pub = weak.lock();
            if (!pub || !t) return;
            // Assigning a new timer drops the pending one, so a burst of track changes leads to
            // one check after the last of them.
            pub->_watchers->sizeDebounce = in->timers->oneShot(in->room.options().sentSizeDebounce, [check] { check(); });
        });
    }
    changed();
    // changed() has already started the announcer but returns nothing to wait on. This call gives
    // a future, so the published event comes after the announcement.
    QFuture<void> announced = _room._in->runAnnouncer();
    co_await announced;
    _room._in->emit(std::make_shared<LocalTrackPublishedEvent>(p));
    co_return p;
}

// await-safe: a room that goes stops its watchers first: after the wait `in` is read only once `w` says they run
QCoro::Task<void> LocalParticipant::checkSentSize(RoomInternals *in, std::weak_ptr<LocalMediaPublication> weak) {
    LocalMediaPublicationPtr pub = weak.lock();
    if (!pub) co_return;
    LocalMediaPublication::Watchers &w = *pub->_watchers;  // await-safe: `pub`'s own, which this frame holds
    // Without a track nothing is sent, and without a hint there is nothing to correct. The
    // statistics are not read in either case.
    if (w.sizeBusy || w.sizeStopped || in->room.left() || !pub->_sfu->track || !pub->_hint) co_return;
    w.sizeBusy = true;
    std::optional<std::pair<int, int>> size;
    try {
        std::shared_ptr<SfuSession> session = in->room.session();
        QCoro::Task<QJsonArray> reading = session->getStats();
        const QJsonArray reports = co_await std::move(reading);
        // Muted or let go while the statistics were read: no track sends any more.
        if (pub->_sfu->track) size = sentSizeOf(reports, pub->_sfu->track->id(), *pub->_hint);
    } catch (...) {
        // Failed statistics count as no size: the hint keeps its last value and a later check
        // tries again.
        size.reset();
    }
    w.sizeBusy = false;
    // A room that goes stops its watchers first: `in` is read only while the room lives.
    if (!size || w.sizeStopped || in->room.left()) co_return;
    // Only a real difference is announced. A hint of 1280x720 with a measured 640x360 is rewritten
    // and announced once; the next check finds them equal and stays silent.
    if (pub->_hint->width != size->first || pub->_hint->height != size->second) {
        pub->_hint->width = size->first;
        pub->_hint->height = size->second;
        pub->_participant->changed();
    }
}

// Takes a publication down in a fixed order: mark and stop, announce, close the SFU tracks,
// dispose owned sources, emit. Tracks therefore leave the announced state before their media is
// closed.
QCoro::Task<void> LocalParticipant::unpublish(LocalMediaPublicationPtr p, std::optional<ScreenShareEndReason> endReason,
                                              std::optional<ScreenSourceEndCause> cause) {
    // The caller may let the room go while this waits: the room (and so this participant) is held.
    const RoomPtr keep = _room.weak_from_this().lock();
    // The flag is set below before the first wait, so a second call made while this one runs
    // returns here and no event is sent twice.
    if (p->_unpublished || !_publications.contains(p)) co_return;
    QList<LocalMediaPublicationPtr> group{p};
    // The screen audio goes down with its video. Unpublishing the audio alone leaves the video up,
    // since only the video holds a companion.
    if (p->_companion && !p->_companion->_unpublished) group << p->_companion;
    for (const LocalMediaPublicationPtr &g : group) {
        g->_unpublished = true;
        _publications.removeAll(g);
        g->_watchers->stop();
    }
    changed();
    {
        QFuture<void> announced = _room._in->runAnnouncer();
        co_await announced;
    }
    for (const LocalMediaPublicationPtr &g : group) {
        // With no session behind the track there is nothing to ask the SFU, so only the state
        // stream is closed.
        if (!g->_sfu->session) {
            g->_sfu->state.close();
            continue;
        }
        try {
            QCoro::Task<void> closing = g->_sfu->session->unpublish(g->_sfu);
            co_await std::move(closing);
        } catch (...) {
        }
    }
    // Runs after the whole group is closed, because the screen's video and audio share one source
    // and disposing it earlier would cut the audio off before its turn. A failed dispose still
    // lets the event go out.
    for (const LocalMediaPublicationPtr &g : group) {
        if (g->_owns) {
            try {
                QCoro::Task<void> disposing = g->_media->dispose();
                co_await std::move(disposing);
            } catch (...) {
            }
        }
        auto e = std::make_shared<LocalTrackUnpublishedEvent>();
        e->publication = g;
        e->endReason = endReason;
        e->sourceEndCause = cause;
        _room._in->emit(e);
    }
}

// Ends the timers and listeners but leaves the publications listed, so unpublishAllForLeave can
// still close them.
void LocalParticipant::stopWatchers() {
    for (const LocalMediaPublicationPtr &p : _publications) p->_watchers->stop();
}

// The leave variant: it announces nothing and emits no unpublished events. The list is emptied
// before the first wait, so an unpublish call made meanwhile finds nothing to do.
QCoro::Task<void> LocalParticipant::unpublishAllForLeave() {
    const QList<LocalMediaPublicationPtr> all = std::exchange(_publications, {});
    for (const LocalMediaPublicationPtr &p : all) {
        p->_unpublished = true;
        p->_watchers->stop();
    }
    // The SFU tracks are closed first and the sources disposed in a second pass, as one source can
    // feed two tracks. Failures are swallowed one by one, so a bad track does not keep the rest
    // from being released.
    for (const LocalMediaPublicationPtr &p : all) {
        if (!p->_sfu->session) continue;
        try {
            QCoro::Task<void> closing = p->_sfu->session->unpublish(p->_sfu);
            co_await std::move(closing);
        } catch (...) {
        }
    }
    for (const LocalMediaPublicationPtr &p : all) {
        if (!p->_owns) continue;
        try {
            QCoro::Task<void> disposing = p->_media->dispose();
            co_await std::move(disposing);
        } catch (...) {
        }
    }
}

}  // namespace vantery::calls
