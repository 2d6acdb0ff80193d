/*
 * Copies a call's values into one comparable snapshot and republishes it when something differs.
 * The value signals of the followed call lead to refresh(), which rebuilds the whole snapshot, so
 * a burst of signals for one change emits `changed` once. Before the old snapshot is replaced, its
 * participants are compared with the new ones to find remote shares that ended, and a timer later
 * confirms each against the then current snapshot.
 */
#include "vantery/features/calls/application/call_media.h"

namespace vantery::calls {

namespace {

// The pointer leads into `list`, so it holds only while that list lives unmodified.
const VideoParticipant *find(const QList<VideoParticipant> &list, const QString &id) {
    for (const auto &p : list)
        if (p.participantId == id) return &p;
    return nullptr;
}

}  // namespace

CallMedia CallMedia::of(const VideoCall &call) {
    CallMedia m;
    m.local = call.local();
    m.participants = call.participants();
    const auto speakers = call.activeSpeakers();
    // As a set, so speakers reported in another order leave the snapshots equal and emit nothing.
    m.activeSpeakers = QSet<QString>(speakers.begin(), speakers.end());
    m.dominantSpeaker = call.dominantSpeaker();
    m.connection = call.connectionState();
    m.audioBlocked = call.isAudioPlaybackBlocked();
    m.devices = call.devices();
    m.screenShareStarting = call.isScreenShareStarting();
    return m;
}

std::optional<VideoParticipant> CallMedia::presenter() const {
    for (const auto &p : participants)
        if (sharingScreen(p)) return p;
    return std::nullopt;
}

bool CallMedia::isSpeaking(const VideoParticipant &participant) const {
    return micOn(participant) && activeSpeakers.contains(participant.participantId);
}

CallMediaBuilder::CallMediaBuilder(Callbacks callbacks, std::shared_ptr<TimerFactory> timers, QObject *parent)
    : QObject(parent), _callbacks(std::move(callbacks)), _timers(std::move(timers)) {}

CallMediaBuilder::~CallMediaBuilder() { cancel(); }

void CallMediaBuilder::setCall(std::shared_ptr<VideoCall> call) {
    if (call == _call) return;
    // Runs while `_call` is still the old one: its signals and pending share checks must not act
    // on the new call's snapshot.
    cancel();
    _call = std::move(call);
    if (_call) {
        _media = CallMedia::of(*_call);
        VideoCall *c = _call.get();
        for (auto signal : {&VideoCall::localChanged, &VideoCall::participantsChanged,
                            &VideoCall::connectionStateChanged, &VideoCall::devicesChanged, &VideoCall::speakersChanged,
                            &VideoCall::audioPlaybackBlockedChanged, &VideoCall::screenShareStartingChanged}) {
            _connections << connect(c, signal, this, &CallMediaBuilder::refresh);
        }
        _connections << connect(c, &VideoCall::errorOccurred, this, [this](std::exception_ptr error) {
            if (_callbacks.onError) _callbacks.onError(error);
        });
        _connections << connect(c, &VideoCall::screenShareEnded, this, [this](VideoScreenShareEnded ended) {
            if (_callbacks.onScreenShareEnded) _callbacks.onScreenShareEnded(ended);
        });
    }
    // Emitted without comparing, unlike in refresh(): another call counts as a change even if its
    // values are equal.
    Q_EMIT changed();
}

void CallMediaBuilder::refresh() {
    if (!_call) return;
    CallMedia next = CallMedia::of(*_call);
    if (next == _media) return;
    // Needs the old list, so it must come before the move below.
    watchShareEnds(_media.participants, next.participants);
    _media = std::move(next);
    Q_EMIT changed();
}

void CallMediaBuilder::cancel() {
    for (const auto &c : _connections) disconnect(c);
    _connections.clear();
    _shareEndTimers.clear();
}

void CallMediaBuilder::watchShareEnds(const QList<VideoParticipant> &previous, const QList<VideoParticipant> &next) {
    for (const auto &before : previous) {
        // Looks at whether the track exists, not at its mute flag: a share that is merely muted
        // has not ended.
        if (!before.screen) continue;
        const VideoParticipant *now = find(next, before.participantId);
        // Gone from the call, or still sharing: nothing to tell.
        if (!now || now->screen) continue;
        const QString id = before.participantId;
        // The check reads the snapshot as it is when the timer fires. A share gone at 0 s and back
        // at 1 s is found again at 2 s, and nothing is reported.
        _shareEndTimers[id] = _timers->oneShot(kRemoteShareEndDelay, [this, id] {
            // The spent timer stays in the map until replaced or cancelled: it is running this.
            const VideoParticipant *current = find(_media.participants, id);
            if (current && !current->screen && _callbacks.onRemoteShareEnded) _callbacks.onRemoteShareEnded(*current);
        });
    }
}

}  // namespace vantery::calls
