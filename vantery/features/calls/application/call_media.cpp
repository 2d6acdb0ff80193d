#include "vantery/features/calls/application/call_media.h"

namespace vantery::calls {

namespace {

const VideoParticipant *find(const QList<VideoParticipant> &list, const QString &id) {
    for (const auto &p : list)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

CallMedia CallMedia::of(VideoCall &call) {
    CallMedia m;
    m.local = call.local().value();
    m.participants = call.participants().value();
    const auto speakers = call.activeSpeakers().value();
    m.activeSpeakers = QSet<QString>(speakers.begin(), speakers.end());
    m.dominantSpeaker = call.dominantSpeaker().value();
    m.connection = call.connectionState().value();
    m.audioBlocked = call.audioPlaybackBlocked().value();
    m.devices = call.devices().value();
    m.screenShareStarting = call.screenShareStarting().value();
    return m;
}

std::optional<VideoParticipant> CallMedia::presenter() const {
    for (const auto &p : participants)
        if (p.sharing()) return p;
    return std::nullopt;
}

bool CallMedia::isSpeaking(const VideoParticipant &participant) const {
    return participant.micOn() && activeSpeakers.contains(participant.id);
}

CallMediaBuilder::CallMediaBuilder(Callbacks callbacks, std::shared_ptr<TimerFactory> timers, QObject *parent)
    : QObject(parent), _callbacks(std::move(callbacks)), _timers(std::move(timers)) {}

CallMediaBuilder::~CallMediaBuilder() { cancel(); }

void CallMediaBuilder::setCall(VideoCallPtr call) {
    if (call == _call) return;
    cancel();
    _call = std::move(call);
    if (_call) listen();
    Q_EMIT changed();
}

void CallMediaBuilder::update(const std::function<void(CallMedia &)> &change) {
    CallMedia next = _media;
    change(next);
    if (next == _media) return;
    _media = std::move(next);
    Q_EMIT changed();
}

void CallMediaBuilder::listen() {
    VideoCall &c = *_call;
    _media = CallMedia::of(c);
    _subs.push_back(c.local().listen([this](const VideoParticipant &v) { update([&](CallMedia &m) { m.local = v; }); }));
    _subs.push_back(c.participants().listen([this](const QList<VideoParticipant> &v) {
        watchShareEnds(_media.participants, v);
        update([&](CallMedia &m) { m.participants = v; });
    }));
    _subs.push_back(c.activeSpeakers().listen([this](const QList<QString> &v) {
        update([&](CallMedia &m) { m.activeSpeakers = QSet<QString>(v.begin(), v.end()); });
    }));
    _subs.push_back(c.dominantSpeaker().listen(
        [this](const std::optional<QString> &v) { update([&](CallMedia &m) { m.dominantSpeaker = v; }); }));
    _subs.push_back(c.connectionState().listen(
        [this](const VideoConnectionState &v) { update([&](CallMedia &m) { m.connection = v; }); }));
    _subs.push_back(
        c.audioPlaybackBlocked().listen([this](const bool &v) { update([&](CallMedia &m) { m.audioBlocked = v; }); }));
    _subs.push_back(
        c.devices().listen([this](const QList<VideoDevice> &v) { update([&](CallMedia &m) { m.devices = v; }); }));
    _subs.push_back(c.screenShareStarting().listen(
        [this](const bool &v) { update([&](CallMedia &m) { m.screenShareStarting = v; }); }));
    _subs.push_back(c.errors().listen([this](const VideoException &e) {
        if (_callbacks.onError) _callbacks.onError(e);
    }));
    _subs.push_back(c.screenShareEnded().listen([this](const VideoScreenShareEnded &e) {
        if (_callbacks.onScreenShareEnded) _callbacks.onScreenShareEnded(e);
    }));
}

void CallMediaBuilder::cancel() {
    _subs.clear();
    _shareEndTimers.clear();
}

void CallMediaBuilder::watchShareEnds(const QList<VideoParticipant> &previous, const QList<VideoParticipant> &next) {
    for (const auto &before : previous) {
        if (!before.screen) continue;
        const VideoParticipant *now = find(next, before.id);
        // Gone from the call, or still sharing: nothing to tell.
        if (!now || now->screen) continue;
        const QString id = before.id;
        _shareEndTimers[id] = _timers->oneShot(kRemoteShareEndDelay, [this, id] {
            // The spent timer stays in the map until replaced or cancelled: it is running this.
            const VideoParticipant *current = find(_media.participants, id);
            if (current && !current->screen && _callbacks.onRemoteShareEnded) _callbacks.onRemoteShareEnded(*current);
        });
    }
}

}  // namespace vantery::calls
