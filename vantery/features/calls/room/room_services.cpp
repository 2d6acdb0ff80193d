// The room's companions: statistics and connection quality every 2 s, active speakers from the
// session's audio levels, pausing and silencing in the background, and the system call's mute.

#include "vantery/features/calls/media/call_audio.h"
#include "vantery/features/calls/media/call_background.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/media/system_calls.h"
#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

// ---- statistics ----

void RoomInternals::statsStart() {
    if (room._left) return;
    statsRunning = true;
    std::weak_ptr<bool> alive = room._alive;
    roomStates = room._state.onChange([this, alive](const RoomConnectionState &) {
        if (alive.lock()) {
        }
    });
    statsUpdate();
}

// Starts or stops sampling according to the flags. Calling it again while the timer exists does
// nothing, so there are never two timers. A fresh start takes one reading at once instead of
// waiting a full interval, and the else branch drops the timer.
void RoomInternals::statsUpdate() {
    if (statsRunning && !room._left && !statsDisposed) {
        if (statsTimer) return;
        statsTimer = timers->periodic(room._env.options.statsInterval, [this] {
            // A tick that finds the previous reading unfinished is skipped, so slow readings do
            // not pile up behind the timer.
            if (!statsInFlight || statsInFlight->isDone()) {
                // The coroutine lambda captures nothing and takes its object as a parameter.
                // Captures would live in the closure, which is destroyed when this callback
                // returns, while parameters are kept in the coroutine frame across the wait. A
                // reading that throws is swallowed, and the next tick tries again.
                auto tick = [](RoomInternals *in) -> QCoro::Task<void> {
                    try {
                        QCoro::Task<RoomStats> taking = in->statsTake();
                        co_await std::move(taking);
                    } catch (...) {
                    }
                };
                tick(this);
            }
        });
        auto first = [](RoomInternals *in) -> QCoro::Task<void> {
            try {
                QCoro::Task<RoomStats> taking = in->statsTake();
                co_await std::move(taking);
            } catch (...) {
            }
        };
        first(this);
    } else {
        statsTimer.reset();
    }
}

// Callers that arrive while a reading is running all wait for that same reading; only a finished
// or absent one leads to a new start. The timer and any direct caller therefore share one pass
// through the reader and one rating.
QCoro::Task<RoomStats> RoomInternals::statsTake() {
    if (!statsInFlight || statsInFlight->isDone()) {
        auto read = [](RoomInternals *in, std::shared_ptr<Room> keep) -> QCoro::Task<RoomStats> {
            (void)keep;
            QCoro::Task<RoomStats> reading = in->statsRead();
            RoomStats s = co_await std::move(reading);
            co_return s;
        };
        // The shared pointer is passed into the coroutine only to hold the room until the reading
        // ends.
        statsInFlight = SharedTask<RoomStats>::start(read(this, room.shared_from_this()));
    }
    // A copy is waited on, because the member may be replaced by a newer reading before this
    // caller resumes.
    SharedTask<RoomStats> current = *statsInFlight;
    RoomStats stats = co_await current.wait();
    co_return stats;
}

void RoomInternals::statsRebind() {
    // Raising the epoch marks readings that are already waiting as outdated. The reader, the
    // previous remote stats and the flow times go together, since they only make sense within one
    // session.
    ++statsEpoch;
    statsSession = nullptr;
    if (reader) reader->reset();
    previousRemote.clear();
    lastFlow.clear();
}

QCoro::Task<RoomStats> RoomInternals::statsRead() {
    const std::shared_ptr<SfuSession> session = room._session;
    if (session.get() != statsSession) {
        statsRebind();
        statsSession = session.get();
    }
    if (!reader) reader = std::make_unique<CallStatsReader>(elapsed);
    // Taken before the wait and compared after it. If the session changes meanwhile, another
    // reading raises the epoch and this one can tell that its reports belong to the old session.
    const int epoch = statsEpoch;
    QList<LocalTrackRef> local;
    for (const LocalMediaPublicationPtr &p : room._local->_publications) {
        // Tracks still bound to another session are left out: a mid is only meaningful within its
        // own session, so an old one could match the wrong report.
        if (p->sfuPublication()->session != session.get()) continue;
        LocalTrackRef r;
        r.kind = p->kind();
        r.mid = p->sfuPublication()->mid;
        r.source = p->source();
        if (p->sfuPublication()->track) r.trackId = p->sfuPublication()->track->id();
        r.trackName = p->trackName();
        local << r;
    }
    QList<RemoteTrackRef> remote;
    for (const RemoteParticipantPtr &rp : room._participants) {
        for (const RemoteTrackPublicationPtr &pub : rp->_publications) {
            const RemoteTrackSubscriptionPtr &sub = pub->_subscription;
            if (!sub || sub->session != session.get()) continue;
            RemoteTrackRef r;
            r.id = pub->id();
            r.kind = pub->kind();
            r.mid = sub->mid;
            r.participantId = rp->id();
            r.rid = pub->_layerState.value().current;
            r.source = pub->source();
            if (sub->track.value()) r.trackId = sub->track.value()->id();
            // The publication's key is used as the name because statsRate looks the publication up
            // again by it.
            r.trackName = pub->_key;
            remote << r;
        }
    }
    QCoro::Task<QJsonArray> reading = session->getStats();
    const QJsonArray reports = co_await std::move(reading);
    // An outdated reading still answers its caller, but through a throwaway reader with no
    // history. The member reader, the published snapshot and the quality ratings stay untouched.
    if (epoch != statsEpoch || room._left || statsDisposed) {
        CallStatsReader fresh(elapsed);
        RoomStats out = fresh.read(reports, local, remote);
        co_return out;
    }
    RoomStats stats = reader->read(reports, local, remote);
    if (!snapshots.isClosed()) snapshots.set(std::make_shared<const RoomStats>(stats));
    statsRate(stats);
    co_return stats;
}

void RoomInternals::setLocalQuality(ConnectionQuality q) {
    // An unchanged rating ends here, so an event is sent only for a real change. The value is set
    // before the event goes out, and listeners that read it see the new one.
    if (localQuality.isClosed() || localQuality.value() == q) return;
    localQuality.set(q);
    auto e = std::make_shared<ParticipantConnectionQualityChangedEvent>();
    e->participantId = room._local->id();
    e->local = true;
    e->quality = q;
    emit(e);
}

void RoomInternals::setRemoteQuality(const RemoteParticipantPtr &p, ConnectionQuality q) {
    if (p->_quality.isClosed() || p->_quality.value() == q) return;
    p->_quality.set(q);
    auto e = std::make_shared<ParticipantConnectionQualityChangedEvent>();
    e->participantId = p->id();
    e->quality = q;
    emit(e);
}

// Turns one reading into ratings. The local side is rated from the local sample. Each remote
// participant takes one of four ways: skipped when nothing unmuted is left, rated by the transport
// before any media has come, lost after a long silence, or rated by its own tracks.
void RoomInternals::statsRate(const RoomStats &stats) {
    const RoomConnectionState s = room._state.value();
    if (s == RoomConnectionState::reconnecting || s == RoomConnectionState::disconnected) return;
    const ConnectionQualityOptions &options = room._env.options.quality;
    if (stats.interval) {
        if (!localTracker) localTracker.emplace(options);
        setLocalQuality(localTracker->add(rateQuality(localQualitySample(stats, options), options), *stats.interval));
    }
    const Micros now = elapsed();
    for (const QString &id : room._participantOrder) {
        RemoteParticipantPtr p = room._participants.value(id);
        QList<RemoteTrackStats> tracks;
        for (const RemoteTrackStats &t : stats.remote) {
            if (t.participantId != id) continue;
            RemoteTrackPublicationPtr pub = p->_publications.value(t.trackName);
            // Muted tracks are expected to be silent, so they must not count as missing media.
            if (!pub || pub->info().muted) continue;
            tracks << t;
        }
        if (tracks.isEmpty()) {
            // Forgetting the time here restarts the wait on unmute. Otherwise the muted stretch
            // would count as silence and the participant could be called lost at once. The last
            // rating stays as it was.
            lastFlow.remove(id);
            continue;
        }
        auto tracker = remoteTrackers.find(id);
        if (tracker == remoteTrackers.end()) tracker = remoteTrackers.insert(id, QualityTracker(options));
        bool flowing = false;
        for (const RemoteTrackStats &t : tracks) flowing = flowing || (t.bitrate && *t.bitrate > 0);
        if (flowing) {
            lastFlow.insert(id, now);
            // Remembered until the participant leaves or the connection state is reset: from now
            // on silence counts against the participant, not as media that has yet to begin.
            mediaCame.insert(id);
        } else if (!mediaCame.contains(id)) {
            // A quiet participant with the camera off may send nothing yet: the connection the
            // call runs on is what there is to rate.
            if (stats.interval)
                setRemoteQuality(p, tracker->add(rateQuality(transportQualitySample(stats), options), *stats.interval));
            continue;
        } else {
            if (!lastFlow.contains(id)) lastFlow.insert(id, now);
            // With lostAfter at 5 s and readings every 2 s, media last seen at 10 s gives gaps of
            // 2 s and 4 s at 12 s and 14 s, which are still rated by the tracks below; at 16 s the
            // gap is 6 s and the rating becomes lost.
            if (now - lastFlow.value(id) >= options.lostAfter) {
                setRemoteQuality(p, tracker->add(ConnectionQuality::lost, stats.interval.value_or(Micros(0))));
                continue;
            }
        }
        if (!stats.interval) continue;
        const QualitySample sample = remoteQualitySample(tracks, previousRemote, stats.interval);
        setRemoteQuality(p, tracker->add(rateQuality(sample, options), *stats.interval));
    }
    // Replaced only after the loop, because each participant's sample is compared with the reading
    // before this one.
    previousRemote = stats.remote;
    // Participants who left are dropped from all three containers, so someone returning under the
    // same id starts with no old history.
    for (auto it = remoteTrackers.begin(); it != remoteTrackers.end();) {
        it = room._participants.contains(it.key()) ? std::next(it) : remoteTrackers.erase(it);
    }
    for (auto it = lastFlow.begin(); it != lastFlow.end();) it = room._participants.contains(it.key()) ? std::next(it) : lastFlow.erase(it);
    for (auto it = mediaCame.begin(); it != mediaCame.end();)
        it = room._participants.contains(*it) ? std::next(it) : mediaCame.erase(it);
}

// Marks the local side as lost and the remote sides as unknown, whatever state is passed in. With
// the media memory cleared, a silent participant is rated by the transport again until media
// flows.
void RoomInternals::statsOnRoomState(RoomConnectionState) {
    if (room._left) return;
    if (!localTracker) localTracker.emplace(room._env.options.quality);
    localTracker->set(ConnectionQuality::lost);
    setLocalQuality(ConnectionQuality::lost);
    for (const RemoteParticipantPtr &p : room._participants) {
        if (auto it = remoteTrackers.find(p->id()); it != remoteTrackers.end()) it.value() = QualityTracker(room._env.options.quality);
        setRemoteQuality(p, ConnectionQuality::unknown);
    }
    lastFlow.clear();
    mediaCame.clear();
}

// ---- speakers ----

namespace {
// Levels of the room's current session, resolved to participants by mid, then by track id.
class RoomAudioLevelSource final : public AudioLevelSource {
public:
    explicit RoomAudioLevelSource(Room &room) : _room(room) {}
    QCoro::Task<QHash<QString, double>> getAudioLevels() override {
        const std::shared_ptr<SfuSession> session = _room.session();
        if (!session || !session->usable()) co_return {};
        // The stats source is built for one session and rebuilt when the room has moved to
        // another.
        if (!_source || _bound != session.get()) {
            _bound = session.get();
            // The source holds the session weakly, so it does not prolong its life; once the
            // session is gone, it reads an empty report.
            std::weak_ptr<SfuSession> weak = session;
            _source = std::make_unique<StatsAudioLevelSource>(
                [weak]() -> QCoro::Task<QJsonArray> {
                    std::shared_ptr<SfuSession> s = weak.lock();
                    if (!s) co_return QJsonArray{};
                    QCoro::Task<QJsonArray> reading = s->getStats();
                    QJsonArray out = co_await std::move(reading);
                    co_return out;
                },
                _room.localParticipant().id(), [this] { return micTrackId(); },
                [this](const InboundAudioStream &s) -> std::optional<QString> {
                    if (s.mid && _byMid.contains(*s.mid)) return _byMid.value(*s.mid);
                    if (s.track && _byTrack.contains(*s.track)) return _byTrack.value(*s.track);
                    return std::nullopt;
                });
        }
        // Rebuilt on every call, since the resolver above reads these maps and publications may
        // have come or gone since.
        _byMid.clear();
        _byTrack.clear();
        for (const RemoteParticipantPtr &p : _room.participants()) {
            for (const RemoteTrackPublicationPtr &pub : p->trackPublications()) {
                const RemoteTrackSubscriptionPtr &sub = pub->subscription();
                if (pub->source() != TrackSource::microphone || !sub || sub->session != session.get()) continue;
                if (sub->mid) _byMid.insert(*sub->mid, p->id());
                if (sub->track.value()) _byTrack.insert(sub->track.value()->id(), p->id());
            }
        }
        const std::optional<QString> mic = micTrackId();
        if (_byMid.isEmpty() && _byTrack.isEmpty() && !mic) co_return {};
        // The room may be left while the levels are read: its local id is taken first.
        const QString localId = _room.localParticipant().id();
        QCoro::Task<QHash<QString, double>> reading = _source->getAudioLevels();
        QHash<QString, double> levels = co_await std::move(reading);
        // Without a microphone track at the start of the reading, no level is reported for the
        // local participant.
        if (!mic) levels.remove(localId);
        co_return levels;
    }

private:
    std::optional<QString> micTrackId() const {
        LocalMediaPublicationPtr mic = _room.localParticipant().microphone();
        if (!mic || !mic->sfuPublication()->track) return std::nullopt;
        return mic->sfuPublication()->track->id();
    }
    Room &_room;
    SfuSession *_bound = nullptr;
    std::unique_ptr<StatsAudioLevelSource> _source;
    QHash<QString, QString> _byMid, _byTrack;
};
}  // namespace

void RoomInternals::speakersStart() {
    if (room._left) return;
    levelSource = std::make_shared<RoomAudioLevelSource>(room);
    monitor = std::make_shared<ActiveSpeakerMonitor>(elapsed, room._local->id(), levelSource, timers);
    auto sync = [this] {
        LocalMediaPublicationPtr mic = room._local->microphone();
        // Having no microphone counts as muted. The first sync runs before the monitor starts, so
        // it begins with the right state.
        monitor->setLocalMuted(!mic || mic->isMuted());
    };
    sync();
    localChanges = room._local->changes().listen([sync](LocalParticipant *) { sync(); });
    monitor->start();
}

// ---- background ----

void RoomInternals::backgroundStart() {
    CallBackground::instance().join(&room);
    backgroundJoined = true;
    std::weak_ptr<bool> alive = room._alive;
    backgroundSubscriptions.push_back(room._local->changes().listen([this, alive](LocalParticipant *) {
        if (alive.lock()) publishingChanged();
    }));
    backgroundSubscriptions.push_back(CallAudio::instance().interruption.onChange([this, alive](const std::optional<CallInterruptionReason> &r) {
        // The alive check must come first, because the room is reached through an object that may
        // be gone.
        if (!alive.lock() || room._left || r == interruption) return;
        const std::optional<CallInterruptionReason> before = std::exchange(interruption, r);
        // Tracks are switched before the event, so listeners find the room already silenced or
        // restored.
        setSilenced(r.has_value());
        if (r) {
            emit(std::make_shared<RoomAudioInterruptedEvent>(QStringLiteral("system")));
        } else if (before) {
            emit(std::make_shared<RoomAudioResumedEvent>(QStringLiteral("system")));
        }
    }));
    backgroundSubscriptions.push_back(CallBackground::instance().cameraPause.onChange([this, alive](const std::optional<CameraPauseReason> &r) {
        if (!alive.lock() || room._left) return;
        if (r && room._local->camera()) {
            cameraPaused = true;
            emit(std::make_shared<RoomCameraPausedEvent>());
        } else if (!r && cameraPaused) {
            // Resuming is announced only if a pause was, so a room without a camera at the time of
            // the pause sends neither event.
            cameraPaused = false;
            emit(std::make_shared<RoomCameraResumedEvent>());
        }
    }));
    publishingChanged();
}

void RoomInternals::publishingChanged() {
    if (room._left) return;
    LocalMediaPublicationPtr camera = room._local->camera();
    // A muted camera does not count as publishing, while a microphone counts even when muted.
    CallBackground::instance().publishing(&room, camera && !camera->isMuted(), room._local->microphone() != nullptr);
}

void RoomInternals::setSilenced(bool on) {
    if (silenced != on) {
        silenced = on;
        for (const rtc::MediaTrackPtr &t : remoteAudio) {
            if (t) t->setEnabled(!on);
        }
    }
    if (LocalMediaPublicationPtr mic = room._local->microphone()) {
        if (const LocalTrackPublicationPtr &sfu = mic->sfuPublication(); sfu && sfu->track) sfu->track->setEnabled(!on);
    }
}

// ---- system call ----

void RoomInternals::systemCallDetach() {
    systemCallSubscriptions.clear();
    pendingMutes.clear();
    systemCall.reset();
}

void RoomInternals::systemCallLocalChanged() {
    LocalMediaPublicationPtr mic = room._local->microphone();
    const int now = mic ? int(mic->isMuted()) : -1;  // -1: no microphone
    const bool firstLook = !micSeen;
    const int previous = std::exchange(lastMic, now);
    micSeen = true;
    std::shared_ptr<SystemCall> call = systemCall;
    if (!call || call->state() == SystemCallState::ended || !mic) return;
    auto request = [this](std::shared_ptr<SystemCall> call, bool muted) {
        // Noted before the request starts, so a change arriving during the wait is compared with
        // it. A failed request takes its entry back.
        pendingMutes << muted;
        // await-safe: `in` is read after the wait only once `alive` (the room's) says it lives
        auto run = [](RoomInternals *in, std::shared_ptr<SystemCall> call, bool muted, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> setting = call->setMuted(muted);
                co_await std::move(setting);
            } catch (...) {
                if (!alive.lock()) co_return;
                in->pendingMutes.removeOne(muted);
                if (!in->room.left()) in->error(QStringLiteral("systemCall"), std::current_exception());
            }
        };
        run(this, call, muted, room._alive);
    };
    // On the first look neither side has changed yet, so the muted side wins: whichever is unmuted
    // gets muted.
    if (firstLook) {
        if (call->isMuted() && !mic->isMuted()) {
            // await-safe: `in` is read after the wait only once `alive` (the room's) says it lives
            auto mute = [](RoomInternals *in, LocalMediaPublicationPtr mic, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> setting = mic->mute();
                    co_await std::move(setting);
                } catch (...) {
                    if (alive.lock() && !in->room.left()) in->error(QStringLiteral("systemCall"), std::current_exception());
                }
            };
            mute(this, mic, room._alive);
        } else if (mic->isMuted() && !call->isMuted()) {
            request(call, true);
        }
        return;
    }
    // Against what the call will be once the requests still on their way are answered: the
    // call's own flag still shows the state before them.
    const bool callWillBe = pendingMutes.isEmpty() ? call->isMuted() : pendingMutes.last();
    // Example: the call is unmuted and the user mutes, then quickly unmutes. The first change
    // leaves true pending while the call's flag still says false. The second compares false with
    // the pending true and sends the unmute, which the flag alone would have suppressed.
    if (previous != now && mic->isMuted() != callWillBe) request(call, mic->isMuted());
}

}  // namespace vantery::calls
