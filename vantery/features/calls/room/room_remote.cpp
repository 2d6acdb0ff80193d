// The remote side of a room: participants and their tracks, pulled while wanted (audio always,
// video while a view holds a lease), retried with a backoff, and the layer each video is
// received in.

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

namespace {
QString optText(const std::optional<QString> &s) { return s.value_or(QStringLiteral("null")); }

// A hint that yields no ladder by itself is tried again as if the video were 1280 by 720, with the
// rest of the hint kept. nullopt means there was no hint or that this failed too.
std::optional<SimulcastLadder> ladderForHint(const std::optional<SimulcastInfo> &hint) {
    if (!hint) return std::nullopt;
    if (std::optional<SimulcastLadder> l = simulcastLadderFor(*hint)) return l;
    SimulcastInfo sized = *hint;
    sized.width = 1280;
    sized.height = 720;
    return simulcastLadderFor(sized);
}
}  // namespace

QString RemoteTrackLayerState::text() const {
    return QStringLiteral("RemoteTrackLayerState(current: %1, target: %2, automatic: %3, preferred: null%4%5)")
        .arg(optText(current), optText(target), optText(automatic), hidden ? QStringLiteral(", hidden") : QString(),
             released ? QStringLiteral(", released") : QString());
}

QString RenderableTrack::text() const {
    return QStringLiteral("RenderableTrack(%1, id: %2)")
        .arg(track && track->kind() == rtc::MediaKind::Audio ? QStringLiteral("audio") : QStringLiteral("video"),
             track ? track->id() : QString());
}

QString RemoteParticipant::text() const {
    return QStringLiteral("RemoteParticipant(%1, session: %2, tracks: [%3])")
        .arg(id(), optText(_state.sessionId), _order.join(QStringLiteral(", ")));
}

// _order keeps the keys in the order they were added. addTracks and applyChange change it together
// with _publications, so each key here has its publication.
QList<RemoteTrackPublicationPtr> RemoteParticipant::trackPublications() const {
    QList<RemoteTrackPublicationPtr> out;
    for (const QString &k : _order) out << _publications.value(k);
    return out;
}

RemoteTrackPublicationPtr RemoteParticipant::first(TrackSource source) const {
    for (const QString &k : _order) {
        if (_publications.value(k)->source() == source) return _publications.value(k);
    }
    return nullptr;
}

// _room is a plain pointer and _roomAlive tells whether it may still be used: a publication can be
// held longer than its room, so the methods below test it before they touch _room.
RemoteTrackPublication::RemoteTrackPublication(const RemoteParticipantPtr &participant, QString key, TrackInfo info)
    : _impl(std::make_unique<Impl>()), _participant(participant), _participantId(participant->id()), _room(&participant->room()), _roomAlive(participant->room()._alive), _key(std::move(key)), _info(std::move(info)), _muted(_info.muted, true) {}

RemoteTrackPublication::~RemoteTrackPublication() = default;

// The participant's id and the track's key together, such as p1/cam. layerTracks, remoteAudio and
// the layer controller are all keyed by it.
QString RemoteTrackPublication::id() const { return _participantId + u'/' + _key; }

// A release affects only what leases ask for: with two leases and released set this is false, but
// with wanted set it stays true. demand tests the same condition, so the two must change together.
bool RemoteTrackPublication::isSubscribed() const {
    return !_closed && (_impl->wanted || (_impl->leases > 0 && !_impl->released));
}

QString RemoteTrackPublication::text() const {
    return QStringLiteral("RemoteTrackPublication(%1, %2, %3%4%5)")
        .arg(id(), trackKindName(kind()), trackSourceName(source()), _info.muted ? QStringLiteral(", muted") : QString(),
             isSubscribed() ? QStringLiteral(", subscribed") : QString());
}

void RemoteTrackPublication::reportDemand(const void *view, const TileDemand &demand) {
    if (_roomAlive.expired()) return;
    RoomInternals &in = *_room->_in;
    // Audio and closed tracks are not in layerTracks, so their reports are dropped.
    if (in.layersDisposed || !in.layerTracks.contains(id())) return;
    in.layerController().reportDemand(id(), view, demand);
}

void RemoteTrackPublication::removeView(const void *view) {
    if (_roomAlive.expired()) return;
    RoomInternals &in = *_room->_in;
    if (in.layersDisposed) return;
    in.layerController().removeView(id(), view);
}

// Only the first lease starts the pull. Later ones just raise the count, which also rises for a
// closed track or a room that is gone, so that each lease can be released in the same way.
RemoteTrackLeasePtr RemoteTrackPublication::retain() {
    auto lease = std::shared_ptr<RemoteTrackLease>(new RemoteTrackLease());
    // Held weakly, so a lease does not keep its publication alive.
    lease->_publication = weak_from_this();
    ++_impl->leases;
    if (_impl->leases == 1 && !_closed && !_roomAlive.expired()) {
        RoomInternals &in = *_room->_in;
        RemoteTrackPublicationPtr self = shared_from_this();
        // isSubscribed is false while the track is released, so the release has to go before kick
        // runs reconcile.
        in.unrelease(self);
        in.notify(self);
        in.kick(self);
    }
    return lease;
}

RemoteTrackLease::~RemoteTrackLease() { release(); }

void RemoteTrackLease::release() {
    // Makes a second call harmless, such as the destructor's after an explicit release.
    if (std::exchange(_released, true)) return;
    RemoteTrackPublicationPtr p = _publication.lock();
    if (p && !p->_roomAlive.expired()) p->_room->_in->releaseLease(p);
}

// The count falls only after leaseReleaseDelay. If a view lets go and another takes a lease in the
// meantime, the count goes from 1 to 2 and back to 1, and the pull is not interrupted.
void RoomInternals::releaseLease(const RemoteTrackPublicationPtr &pub) {
    if (pub->_closed) {
        dropLease(pub);
        return;
    }
    std::weak_ptr<RemoteTrackPublication> weak = pub;
    // An empty slot goes in first so that the callback can hold the iterator of its own timer and
    // remove just that one.
    auto it = pub->_impl->pendingReleases.insert(pub->_impl->pendingReleases.end(), nullptr);
    *it = timers->oneShot(room._env.options.leaseReleaseDelay, [this, weak, it] {
        RemoteTrackPublicationPtr p = weak.lock();
        if (!p) return;
        std::unique_ptr<Timer> self = std::move(*it);  // this timer: kept alive until the call ends
        p->_impl->pendingReleases.erase(it);
        dropLease(p);
    });
}

void RoomInternals::dropLease(const RemoteTrackPublicationPtr &pub) {
    // Kept from going below zero, so that a surplus release cannot cancel out a later lease.
    pub->_impl->leases = std::max(0, pub->_impl->leases - 1);
    if (pub->_impl->leases == 0 && !pub->_closed) {
        notify(pub);
        pub->_impl->runner->run();
    }
}

void RoomInternals::addTracks(const RemoteParticipantPtr &p, const QMap<QString, TrackInfo> &tracks) {
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        RemoteTrackPublicationPtr pub(new RemoteTrackPublication(p, it.key(), it.value()));
        const RoomOptions &o = room._env.options;
        pub->_impl->wanted = it.value().kind == TrackKind::audio ? o.autoSubscribeAudio : o.autoSubscribeVideo;
        pub->_impl->backoff = std::make_unique<Backoff>(o.retryBackoff, elapsed, room._env.random);
        pub->_impl->ladder = it.value().kind == TrackKind::video ? ladderForHint(it.value().simulcast) : std::nullopt;
        std::weak_ptr<RemoteTrackPublication> weak = pub;
        // The publication owns this runner, so a strong pointer in the callback would keep the
        // publication alive for good.
        pub->_impl->runner = std::make_unique<CoalescingRunner>([this, weak] { return reconcile(weak); });
        // Entered in the participant before the event goes out, so that a handler finds the track
        // there. A lease taken by such a handler already counts in the isSubscribed test below.
        p->_publications.insert(it.key(), pub);
        p->_order << it.key();
        emit(std::make_shared<TrackPublishedEvent>(pub));
        layersAdd(pub);
        if (pub->isSubscribed()) pub->_impl->runner->run();
    }
}

void RoomInternals::applyChange(const RemoteParticipantPtr &p, const ParticipantChange &change) {
    // The new state goes in first, so that the handlers and pulls started below work with it.
    p->_state = change.current;
    for (auto it = change.removed.begin(); it != change.removed.end(); ++it) {
        // Taken out before it is closed and reported, so handlers no longer find it on the
        // participant.
        RemoteTrackPublicationPtr pub = p->_publications.take(it.key());
        p->_order.removeAll(it.key());
        if (pub) {
            closePublication(pub);
            emit(std::make_shared<TrackUnpublishedEvent>(pub));
        }
    }
    for (auto it = change.changed.begin(); it != change.changed.end(); ++it) {
        if (RemoteTrackPublicationPtr pub = p->_publications.value(it.key())) updateInfo(pub, it.value());
    }
    addTracks(p, change.added);
    // A new session of the owner makes the present pulls stale, as they point to the old one. This
    // comes after the additions, so that new tracks are included.
    if (change.sessionChanged) {
        for (const RemoteTrackPublicationPtr &pub : p->trackPublications()) sentAgain(pub);
    }
    auto e = std::make_shared<ParticipantUpdatedEvent>();
    e->participant = p;
    e->sessionChanged = change.sessionChanged;
    e->metadataChanged = change.metadataChanged;
    e->tracksChanged = !change.added.isEmpty() || !change.removed.isEmpty() || !change.changed.isEmpty();
    emit(e);
    if (!p->_changes.isClosed()) p->_changes.emit(p.get());
}

void RoomInternals::updateInfo(const RemoteTrackPublicationPtr &pub, const TrackInfo &info) {
    // Read before the info is replaced, since the mute event depends on the difference.
    const bool wasMuted = pub->_info.muted;
    pub->_info = info;
    if (info.kind == TrackKind::video) {
        const std::optional<SimulcastLadder> ladder = ladderForHint(info.simulcast);
        if (ladder != pub->_impl->ladder) {
            pub->_impl->ladder = ladder;
            if (ladder && !layersDisposed && layerTracks.contains(pub->id())) layerController().setLadder(pub->id(), *ladder);
            publishLayers(pub);
            applyLayers(pub);
        }
    }
    if (!pub->_muted.isClosed()) pub->_muted.set(info.muted);
    if (wasMuted != info.muted) {
        auto e = std::make_shared<TrackMutedEvent>();
        e->publication = pub;
        e->muted = info.muted;
        emit(e);
        // Unmuting counts as being sent again and lifts a release. Muting changes nothing for a
        // working pull, but one whose last try failed is tried again at once.
        if (!info.muted) sentAgain(pub);
        else if (pub->_impl->lastFailed) kick(pub);
    }
    notify(pub);
}

// A release holds only for the track as it was sent when it lingered: sent again (unmuted, or
// published on a new session of its owner), it is pulled again whatever the views report, and
// lingers again only from a new hidden choice.
void RoomInternals::sentAgain(const RemoteTrackPublicationPtr &pub) {
    if (pub->_closed) return;
    unrelease(pub);
    notify(pub);
    kick(pub);
}

void RoomInternals::unrelease(const RemoteTrackPublicationPtr &pub) {
    Impl &im = *pub->_impl;
    if (!std::exchange(im.released, false)) return;
    // The views still hide the track, so it gets a new linger period and is released again if that
    // does not change. The flag must already be off here, because startLinger does nothing for a
    // released track.
    if (im.automatic && !im.automatic->rid) startLinger(pub);
    publishLayers(pub);
}

void RoomInternals::kick(const RemoteTrackPublicationPtr &pub) {
    // reconcile returns early while this timer is set, so it has to go before the run.
    pub->_impl->retryTimer.reset();
    pub->_impl->backoff->reset();
    pub->_impl->runner->run();
}

void RoomInternals::notify(const RemoteTrackPublicationPtr &pub) {
    // Published before the change signal, so that a listener reads the new layer state.
    publishLayers(pub);
    updateScreenAwake();
    if (!pub->_closed && !pub->_changes.isClosed()) pub->_changes.emit(pub.get());
}

void RoomInternals::closePublication(const RemoteTrackPublicationPtr &pub) {
    if (std::exchange(pub->_closed, true)) return;
    pub->_impl->retryTimer.reset();
    pub->_impl->linger.reset();
    // These timers would only lower a count that no longer matters for a closed track.
    pub->_impl->pendingReleases.clear();
    layersRemove(*pub);
    // With _closed set isSubscribed is false, so this run gives the subscription up. The streams
    // are closed after it, so that their listeners still see the track taken away.
    QFuture<void> last = pub->_impl->runner->run();
    // await-safe: `in` is read after the wait only once `alive` (the room's) says it lives
    auto finish = [](QFuture<void> last, RoomInternals *in, RemoteTrackPublicationPtr pub, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        co_await last;
        if (!alive.lock()) co_return;
        in->detachTrack(pub);
        pub->_impl->endedFollow.cancel();
        pub->_layerState.close();
        pub->_track.close();
        pub->_muted.close();
        pub->_changes.close();
    };
    // The task is dropped and goes on by itself; its frame holds the publication until the end.
    finish(last, this, pub, room._alive);
}

// Takes the track away from its listeners and from remoteAudio. It does not unsubscribe, which
// callers do separately since that has to be awaited.
void RoomInternals::detachTrack(const RemoteTrackPublicationPtr &pub) {
    pub->_impl->trackFollow.cancel();
    ++pub->_impl->wrapCounter;
    if (!pub->_track.isClosed()) pub->_track.set(std::nullopt);
    if (remoteAudio.remove(pub->id()) == 0) {
        // nothing held
    }
}

// nullopt leaves the layer out of the subscription, for audio and for video without a ladder.
std::optional<QString> RoomInternals::initialRid(const RemoteTrackPublication &pub) const {
    if (pub.kind() != TrackKind::video || !pub._impl->ladder) return std::nullopt;
    return targetRid(pub);
}

// Brings the pull in line with what is wanted now. It reads everything afresh, so callers change
// the state first and then run it. An unwanted pull is given up, a fitting one is kept, an
// interrupted one is resumed, and any other is replaced by a new one.
QCoro::Task<void> RoomInternals::reconcile(std::weak_ptr<RemoteTrackPublication> weak) {
    RemoteTrackPublicationPtr pub = weak.lock();
    if (!pub) co_return;
    const RoomPtr keep = room.shared_from_this();  // the room outlives the pull in flight
    Impl &im = *pub->_impl;                        // await-safe: `pub`'s own, which this frame holds
    const bool wanted = pub->isSubscribed() && !room._left;
    if (!wanted) {
        im.retryTimer.reset();
        // Taken out before the wait, so that other code sees no subscription while it is being
        // ended, and the closing does not count as the track having ended.
        if (RemoteTrackSubscriptionPtr sub = std::exchange(pub->_subscription, nullptr)) {
            detachTrack(pub);
            notify(pub);
            if (!room._left && sub->session) {
                try {
                    QCoro::Task<void> unsubscribing = sub->session->unsubscribe(sub);
                    co_await std::move(unsubscribing);
                } catch (...) {
                }
            }
        }
        co_return;
    }
    const std::shared_ptr<SfuSession> session = room._session;
    // Nothing is lost by returning: a reconnection attempt runs all the runners again once its
    // session is in place.
    if (!session->usable()) co_return;
    const RemoteParticipantPtr owner = pub->participant();
    if (!owner) co_return;
    const std::optional<QString> remote = owner->sessionId();
    // The owner has no session to pull from yet; applyChange kicks the track when its session
    // changes.
    if (!remote) co_return;
    if (RemoteTrackSubscriptionPtr sub = pub->_subscription) {
        const SfuTrackState s = sub->state.value();
        // A pull is kept only if it is live, on our present session and from the owner's present
        // one. If the owner moves from session s1 to s2, remoteSessionId is still s1 and the pull
        // is replaced below.
        if ((s == SfuTrackState::pending || s == SfuTrackState::active) && sub->session == session.get() && sub->remoteSessionId == *remote) {
            co_return;
        }
        // The subscription lost its session but not its use, so the same object is pulled again
        // and the track it feeds is not detached meanwhile.
        if ((s == SfuTrackState::failed || s == SfuTrackState::interrupted) && !sub->session && !sub->state.isClosed()) {
            if (im.retryTimer) co_return;
            try {
                // The target may have changed since the first pull, so the present one is asked
                // for.
                if (std::optional<QString> rid = initialRid(*pub)) sub->simulcast = sub->withRid(*rid);
                QCoro::Task<void> again = session->resubscribe(sub, *remote);
                co_await std::move(again);
                // A room being left may have dropped the subscription during the wait.
                if (pub->_subscription == sub) onPulled(pub, sub);
            } catch (...) {
                onPullFailed(pub, std::current_exception());
            }
            co_return;
        }
        pub->_subscription.reset();
        detachTrack(pub);
        if (!sub->state.isClosed() && sub->session) {
            try {
                QCoro::Task<void> unsubscribing = sub->session->unsubscribe(sub);
                co_await std::move(unsubscribing);
            } catch (...) {
            }
        }
    }
    // Tested again because the unsubscribe above may have taken a while and the track may no
    // longer be wanted.
    if (im.retryTimer || !pub->isSubscribed() || room._left) co_return;
    try {
        QCoro::Task<RemoteTrackSubscriptionPtr> pulling = session->subscribe(*remote, pub->_key, initialRid(*pub));
        RemoteTrackSubscriptionPtr sub = co_await std::move(pulling);
        // The track was closed or the room left while the pull was under way. Nobody would hold
        // the new subscription, so it is given back here.
        if (pub->_closed || room._left) {
            if (sub->session) {
                QCoro::Task<void> unsubscribing = sub->session->unsubscribe(sub);
                try {
                    co_await std::move(unsubscribing);
                } catch (...) {
                }
            }
            co_return;
        }
        pub->_subscription = sub;
        onPulled(pub, sub);
    } catch (...) {
        onPullFailed(pub, std::current_exception());
    }
}

void RoomInternals::onPulled(const RemoteTrackPublicationPtr &pub, const RemoteTrackSubscriptionPtr &sub) {
    pub->_lastError = nullptr;
    pub->_impl->lastFailed = false;
    pub->_impl->backoff->reset();
    notify(pub);
    pub->_impl->trackFollow.cancel();
    if (sub->track.value()) wrap(pub, sub, sub->track.value());
    // Handlers called by notify and wrap may have changed the subscription, and following a
    // replaced one would bring back its track.
    if (pub->_subscription == sub && !pub->_track.isClosed()) {
        std::weak_ptr<RemoteTrackPublication> weak = pub;
        pub->_impl->trackFollow = sub->track.onChange([this, weak, sub](const rtc::MediaTrackPtr &t) {
            RemoteTrackPublicationPtr p = weak.lock();
            if (!p || !t) return;
            if (p->_track.value() && p->_track.value()->track == t) return;
            wrap(p, sub, t);
        });
        // The publisher stopping its track ends the pull: the SFU closes it on our side.
        pub->_impl->endedFollow = sub->state.onChange([this, weak, sub](const SfuTrackState &s) {
            RemoteTrackPublicationPtr p = weak.lock();
            // Our own unsubscribing does not count as an end: reconcile clears _subscription
            // first, so this comparison fails for it.
            if (!p || p->_subscription != sub || s != SfuTrackState::closed || room._left) return;
            emit(std::make_shared<TrackEndedEvent>(p));
        });
        applyLayers(pub);
    }
}

void RoomInternals::onPullFailed(const RemoteTrackPublicationPtr &pub, std::exception_ptr e) {
    pub->_lastError = e;
    pub->_impl->lastFailed = true;
    bool retry = pub->isSubscribed() && !room._left && room._session->usable();
    try {
        std::rethrow_exception(e);
    } catch (const SfuSessionClosedException &) {
        // Another try on this session cannot succeed. The reconnection runs the runner again on
        // the next one.
        retry = false;
    } catch (const SfuSessionFailedException &) {
        retry = false;
    } catch (...) {
    }
    // The backoff is asked only when a retry makes sense. It may also have no delay left, and then
    // willRetry is false and the track waits for a kick.
    std::optional<Micros> delay = retry ? pub->_impl->backoff->nextDelay() : std::nullopt;
    auto event = std::make_shared<TrackSubscriptionFailedEvent>();
    event->publication = pub;
    event->error = e;
    event->willRetry = delay.has_value();
    emit(event);
    if (delay) {
        std::weak_ptr<RemoteTrackPublication> weak = pub;
        pub->_impl->retryTimer = timers->oneShot(std::chrono::ceil<std::chrono::milliseconds>(*delay), [weak] {
            RemoteTrackPublicationPtr p = weak.lock();
            if (!p) return;
            // Moving the timer out empties retryTimer, without which reconcile would return early,
            // and keeps the timer alive while its own callback runs.
            std::unique_ptr<Timer> self = std::move(p->_impl->retryTimer);
            p->_impl->runner->run();
        });
    }
    notify(pub);
}

void RoomInternals::wrap(const RemoteTrackPublicationPtr &pub, const RemoteTrackSubscriptionPtr &sub, rtc::MediaTrackPtr track) {
    // The same track by id keeps its present wrapper, so that listeners do not get a new value and
    // a second event after a resumed pull.
    if (pub->_track.value() && pub->_track.value()->track && pub->_track.value()->track->id() == track->id()) {
        ++pub->_impl->wrapCounter;
        return;
    }
    ++pub->_impl->wrapCounter;
    // The track may come from a subscription that has been replaced since.
    if (pub->_subscription != sub || pub->_track.isClosed()) return;
    auto stream = std::make_shared<MediaStream>();
    stream->tracks << track;
    pub->_track.set(RenderableTrack{track, stream});
    if (pub->kind() == TrackKind::audio) {
        remoteAudio.insert(pub->id(), track);
        // A track that arrives while the room is silenced has to start silent, like those already
        // there.
        if (silenced) track->setEnabled(false);
    }
    emit(std::make_shared<TrackSubscribedEvent>(pub));
    notify(pub);
}

// Unlike closePublication this finishes without waiting: the subscriptions are dropped with no
// unsubscribe, and the streams are closed at once. The closed flag goes first, so that handlers
// and late pulls find the track closed.
void RoomInternals::disposeParticipantForLeave(const RemoteParticipantPtr &p) {
    p->_present = false;
    for (const RemoteTrackPublicationPtr &pub : p->trackPublications()) {
        if (pub->_closed) continue;
        pub->_closed = true;
        pub->_impl->retryTimer.reset();
        pub->_impl->pendingReleases.clear();
        pub->_impl->linger.reset();
        pub->_subscription.reset();
        detachTrack(pub);
        pub->_impl->endedFollow.cancel();
        pub->_layerState.close();
        pub->_track.close();
        pub->_muted.close();
        pub->_changes.close();
    }
    p->_changes.close();
    p->_quality.close();
}

// ---- layers ----

LayerSelectionController &RoomInternals::layerController() {
    // Made on first use, so a room that never needs layers has none. Its callback holds this
    // object, which owns it.
    if (!controller) {
        controller = std::make_unique<LayerSelectionController>(
            [this](const QString &id, const LayerPreference &p) { onLayerChoice(id, p); }, timers, room._env.options.layerSelection);
    }
    return *controller;
}

void RoomInternals::layersAdd(const RemoteTrackPublicationPtr &pub) {
    if (layersDisposed || pub->kind() != TrackKind::video) return;
    layerTracks.insert(pub->id(), pub);
    // A video without a ladder is entered all the same; updateInfo sets the ladder when a hint
    // arrives.
    if (pub->_impl->ladder) layerController().setLadder(pub->id(), *pub->_impl->ladder);
}

void RoomInternals::layersRemove(const RemoteTrackPublication &pub) {
    if (layersDisposed) return;
    auto it = layerTracks.find(pub.id());
    // A track published again under the same key has the same id, and its entry must not go with
    // the old publication.
    if (it == layerTracks.end() || it->lock().get() != &pub) return;
    layerTracks.erase(it);
    if (controller) controller->removeSubscription(pub.id());
    demandMayHaveChanged();
}

void RoomInternals::onLayerChoice(const QString &id, const LayerPreference &preference) {
    RemoteTrackPublicationPtr pub = layerTracks.value(id).lock();
    if (!pub) return;
    Impl &im = *pub->_impl;
    im.automatic = preference;
    // No rid means that the views hide the track. It is not released at once but after
    // lingerDelay, so a short absence does not cost a new pull.
    if (!preference.rid) {
        startLinger(pub);
    } else {
        im.linger.reset();
        // A visible choice brings a released track back. The layer needs no applying here, since
        // onPulled does that once the new pull is in.
        if (im.released) {
            unrelease(pub);
            notify(pub);
            kick(pub);
            return;
        }
    }
    publishLayers(pub);
    applyLayers(pub);
}

std::optional<QString> RoomInternals::targetRid(const RemoteTrackPublication &pub) const {
    const Impl &im = *pub._impl;
    if (pub.kind() != TrackKind::video || !im.ladder || im.ladder->specs.isEmpty()) return std::nullopt;
    // Before the first choice the middle layer is taken: of the three rids a, b, c index 3 / 2 = 1
    // gives b, and of a single one index 0. Without listed rids it is b.
    if (!im.automatic) {
        const QStringList rids = pub._info.simulcast ? pub._info.simulcast->rids : QStringList{};
        return rids.isEmpty() ? QStringLiteral("b") : rids[rids.size() / 2];
    }
    // A hidden track that is still pulled costs least on its lowest layer.
    if (!im.automatic->rid) return im.ladder->lowest().rid;
    return im.automatic->rid;
}

void RoomInternals::startLinger(const RemoteTrackPublicationPtr &pub) {
    Impl &im = *pub->_impl;
    // A linger under way keeps its time; repeated hidden choices do not put the release off.
    if (im.released || im.linger) return;
    std::weak_ptr<RemoteTrackPublication> weak = pub;
    im.linger = timers->oneShot(room._env.options.lingerDelay, [this, weak] {
        RemoteTrackPublicationPtr p = weak.lock();
        if (!p) return;
        std::unique_ptr<Timer> self = std::move(p->_impl->linger);
        // The choice may have changed while the timer ran, so the release is made only if the
        // track is still hidden and open.
        if (p->_impl->automatic && !p->_impl->automatic->rid && !p->_closed) {
            p->_impl->released = true;
            publishLayers(p);
            notify(p);
            p->_impl->runner->run();
        }
    });
}

void RoomInternals::publishLayers(const RemoteTrackPublicationPtr &pub) {
    if (pub->_layerState.isClosed()) return;
    RemoteTrackLayerState s;
    // Stays empty without a live subscription, so that the layer of an earlier pull is not shown
    // as current.
    if (pub->_subscription && !pub->_subscription->state.isClosed() && pub->_subscription->simulcast) {
        s.current = pub->_subscription->simulcast->preferredRid;
    }
    s.target = targetRid(*pub);
    s.automatic = pub->_impl->automatic ? pub->_impl->automatic->rid : std::nullopt;
    // Without any choice so far the track is not hidden, although automatic is empty in both
    // cases.
    s.hidden = pub->_impl->automatic && !pub->_impl->automatic->rid;
    s.released = pub->_impl->released;
    pub->_layerState.set(s);
    demandMayHaveChanged();
}

QCoro::Task<void> RoomInternals::applyLayers(std::weak_ptr<RemoteTrackPublication> weak) {
    RemoteTrackPublicationPtr pub = weak.lock();
    if (!pub) co_return;
    const RoomPtr keep = room.shared_from_this();
    RemoteTrackSubscriptionPtr sub = pub->_subscription;
    const std::optional<QString> rid = targetRid(*pub);
    if (!sub || !rid || room._left || sub->state.isClosed()) co_return;
    // Nothing to do if the layer is already set, or if a request for it is under way and would be
    // sent twice.
    if ((sub->simulcast && sub->simulcast->preferredRid == *rid) || pub->_impl->requested == rid) co_return;
    // A pending pull is skipped because onPulled applies the layer when it is in.
    if (sub->session && (sub->session->closed() || sub->session->failure() || sub->state.value() == SfuTrackState::pending)) co_return;
    if (!sub->session) co_return;
    pub->_impl->requested = rid;
    bool report = true;
    try {
        QCoro::Task<void> setting = sub->session->setPreferredRid(sub, *rid);
        co_await std::move(setting);
    } catch (...) {
        if (!room._left) {
            error(QStringLiteral("tracks/update"), std::current_exception());
        } else {
            report = false;
        }
    }
    // A newer request may have taken the field during the wait. If a was asked for and then c, the
    // end of a must leave c standing.
    if (pub->_impl->requested == rid) pub->_impl->requested.reset();
    // Published after a failure too, so that the state shows the layer the subscription really
    // has.
    if (report) publishLayers(pub);
}

QMap<QString, QString> RoomInternals::demand() const {
    QMap<QString, QString> out;
    for (auto it = layerTracks.begin(); it != layerTracks.end(); ++it) {
        RemoteTrackPublicationPtr pub = it->lock();
        if (!pub || pub->_closed) continue;
        if (!(pub->_impl->wanted || (pub->_impl->leases > 0 && !pub->_impl->released))) continue;
        // Tracks without a target, such as video with no ladder, are left out.
        if (std::optional<QString> rid = targetRid(*pub)) out.insert(pub->_key, *rid);
    }
    return out;
}

void RoomInternals::demandMayHaveChanged() {
    if (layersDisposed) return;
    const QMap<QString, QString> now = demand();
    // publishLayers gets here on many changes that leave the demand as it was; this keeps them
    // from running the announcer.
    if (now == announcedDemand) return;
    // Stored before the announcer runs, so that a call made from within it finds the demand
    // unchanged and stops.
    announcedDemand = now;
    runAnnouncer();
}

}  // namespace vantery::calls
