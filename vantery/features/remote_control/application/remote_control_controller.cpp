/*
 * Runs both sides of remote control for one call: asking to control another's shared screen, and
 * letting another control this one. Grant rows, participant and share changes and re-read media
 * sessions lead to refresh(), which moves two state machines, _viewer and _presenter; user actions
 * move them directly. Once granted, a side opens a CallInputLink and runs a RemoteInputViewer or a
 * host session on it through CallInputAdapter. start() wires up the sources, and dispose() undoes
 * that and expires the _alive token that waiting coroutines test.
 */
#include "vantery/features/remote_control/application/remote_control_controller.h"

#include <QtCore/QTimer>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/input_link.h"
#include "vantery/features/calls/application/room_video_provider.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/transport/sfu_session.h"
#include "vantery/features/remote_control/application/call_input_adapter.h"
#include "vantery/features/remote_control/host/remote_input_host.h"
#include "vantery/features/remote_control/remote_control_safety.h"

namespace vantery::remote_control {

using remote_input::SessionState;

namespace {

// `keep`: what the step works on, alive until it is done even when the controller is gone.
void detached(QCoro::Task<void> task, std::shared_ptr<void> keep = nullptr) {
    // Both values are parameters, not captures: parameters live in the coroutine's own frame,
    // while captures would go with the lambda object at the end of this statement. The second one
    // has no name because holding it is its whole use. No one awaits the outer task, so a failure
    // has to be caught and logged in here.
    [](QCoro::Task<void> t, std::shared_ptr<void>) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            logSafe(QStringLiteral("remote control: a best-effort step failed"), std::current_exception());
        }
    }(std::move(task), std::move(keep));
}

// The close runs on after the caller lets the link go: the task holds it until it is done.
void closeLink(std::shared_ptr<calls::CallInputLink> link) {
    detached([](std::shared_ptr<calls::CallInputLink> l) -> QCoro::Task<void> {
        auto t = l->close();
        co_await std::move(t);
    }(std::move(link)));
}

// granting is not counted: no host session exists yet in that phase. Callers that must also end a
// grant still being given test for it beside this.
bool isGoing(PresenterPhase p) { return p == PresenterPhase::starting || p == PresenterPhase::active; }

// The backend's end reason for a host session that stopped by itself.
std::optional<EndReason> revokeReasonOf(remote_input::StopReason r) {
    using remote_input::StopReason;
    // The backend has its own set of reasons, so some change their name on the way: byHost becomes
    // presenterStopped and stopAll becomes appExit. An empty result means there is no reason to
    // send; onHostState then falls back to presenterStopped.
    switch (r) {
        case StopReason::expired: return EndReason::expired;
        case StopReason::surfaceGone: return EndReason::surfaceGone;
        case StopReason::protocolViolation: return EndReason::protocolViolation;
        case StopReason::flooding: return EndReason::flooding;
        case StopReason::permissionDenied: return EndReason::permissionDenied;
        case StopReason::localDeviceLost: return EndReason::localDeviceLost;
        case StopReason::byHost: return EndReason::presenterStopped;
        case StopReason::stopAll: return EndReason::appExit;
        case StopReason::timedOut: return EndReason::linkClosed;  // the viewer's channel went silent
        default: return std::nullopt;  // the viewer went away: the row ends by itself
    }
}

}  // namespace

// The automatic mode has no case of its own and comes out of the default as "auto".
QString keyboardModeName(KeyboardMode m) {
    switch (m) {
        case KeyboardMode::physical: return QStringLiteral("physical");
        case KeyboardMode::text: return QStringLiteral("text");
        default: return QStringLiteral("auto");
    }
}

// There is no default case, so a compiler that checks enum switches can point out a shortcut added
// without a name. A value outside the enum gives a null string.
QString remoteShortcutName(RemoteShortcut s) {
    switch (s) {
        case RemoteShortcut::altTab: return QStringLiteral("altTab");
        case RemoteShortcut::cmdTab: return QStringLiteral("cmdTab");
        case RemoteShortcut::windowsKey: return QStringLiteral("windowsKey");
        case RemoteShortcut::cmdSpace: return QStringLiteral("cmdSpace");
        case RemoteShortcut::ctrlEsc: return QStringLiteral("ctrlEsc");
        case RemoteShortcut::altF4: return QStringLiteral("altF4");
    }
    return {};
}

QList<RemoteShortcut> remoteShortcutsFor(std::optional<remote_input::PeerPlatform> platform, bool window) {
    using P = remote_input::PeerPlatform;
    using S = RemoteShortcut;
    // An empty platform equals none of the values compared here, so it falls through to the last
    // line like any other system. A shared window on Windows offers altF4 alone, and on other
    // systems nothing, because the remaining chords act on the desktop and not on one window.
    if (platform == P::windows) return window ? QList<S>{S::altF4} : QList<S>{S::altTab, S::windowsKey, S::ctrlEsc, S::altF4};
    if (window) return {};
    if (platform == P::macos) return {S::cmdTab, S::cmdSpace};
    // With the platform not known to be Windows or macOS, chords of both families are offered.
    // altF4 is left out.
    return {S::altTab, S::cmdTab, S::windowsKey, S::cmdSpace, S::ctrlEsc};
}

remote_input::HostOptions presenterHostOptions(bool allowKeyboard, std::chrono::system_clock::time_point expiresAt,
                                               bool windowSurface) {
    remote_input::HostOptions options;
    options.allowKeyboard = allowKeyboard;
    options.expiresAt = expiresAt;
    // A window share gets a different key filter from a display share, and it also refuses taken
    // chords. Both follow from the same flag, so callers cannot set one without the other.
    options.keyFilter = windowSurface ? remote_input::KeyFilters::windowShare() : remote_input::KeyFilters::noPaste();
    options.refuseTakenChords = windowSurface;
    return options;
}

// Gives the keys of a shortcut in the order they are listed, modifier first. The table holds the
// plain chord; for some hosts ctrl and meta are then exchanged.
QList<std::int64_t> remoteShortcutUsages(RemoteShortcut s, std::optional<remote_input::PeerPlatform> platform) {
    constexpr std::int64_t ctrl = 0x700E0, alt = 0x700E2, meta = 0x700E3, rctrl = 0x700E4, rmeta = 0x700E7;
    QList<std::int64_t> keys;
    switch (s) {
        case RemoteShortcut::altTab: keys = {alt, 0x7002B}; break;
        case RemoteShortcut::cmdTab: keys = {meta, 0x7002B}; break;
        case RemoteShortcut::windowsKey: keys = {meta}; break;
        case RemoteShortcut::cmdSpace: keys = {meta, 0x7002C}; break;
        case RemoteShortcut::ctrlEsc: keys = {ctrl, 0x70029}; break;
        case RemoteShortcut::altF4: keys = {alt, 0x7003D}; break;
    }
    using P = remote_input::PeerPlatform;
    // The plain chord is kept for macOS, iOS and a platform that is empty or unknown. For the
    // others, ctrl and meta change places below: ctrlEsc starts as 0x700E0, 0x70029 and leaves as
    // 0x700E3, 0x70029, while altTab has neither key and leaves as it was.
    if (!platform || *platform == P::unknown || *platform == P::macos || *platform == P::ios) return keys;
    // The else-if chain changes a key at most once. With separate ifs, a ctrl just turned into
    // meta would be turned straight back.
    for (std::int64_t &k : keys) {
        if (k == ctrl) k = meta;
        else if (k == meta) k = ctrl;
        else if (k == rctrl) k = rmeta;
        else if (k == rmeta) k = rctrl;
    }
    return keys;
}

RemoteControlController::RemoteControlController(RemoteControlDeps deps) : _d(std::move(deps)) {
    // Tests can hand in their own timers; without any, the system's are used. The later code calls
    // _d.timers without a check, so it must be set here.
    if (!_d.timers) _d.timers = systemTimerFactory();
    _feed = std::make_shared<RemoteControlGrantFeed>(_d.callId, _d.events, _d.repository);
}

RemoteControlController::~RemoteControlController() { dispose(); }

void RemoteControlController::start() {
    // A second start() would connect every signal twice, so it does nothing while the controller
    // is live.
    if (_live) return;
    _live = true;
    // Work begun under an earlier start() compares its saved number with this one and so knows
    // that it is out of date.
    ++_generation;
    connect(_feed.get(), &RemoteControlGrantFeed::grantsChanged, this, [this] {
        refresh();
        Q_EMIT changed();  // others' grants are shown too
    });
    if (_d.call) {
        // These connections are kept apart from those of the hotkey and the overlay, but dispose()
        // cuts both lists.
        _connections.push_back(connect(_d.call.get(), &calls::VideoCall::participantsChanged, this, [this] { refresh(); }));
        _connections.push_back(connect(_d.call.get(), &calls::VideoCall::sharedScreenChanged, this, [this] { refresh(); }));
    }
    if (_d.events) {
        auto sub = std::make_shared<calls::CallEventHub::Subscription>(
            _d.events->listen(_d.callId, [this, alive = std::weak_ptr<bool>(_alive)](const FeedEvent &event) {
                // The hub may outlive the controller, so the token is tested before a member is
                // read.
                if (alive.expired() || !_live) return;
                const auto *c = std::get_if<FeedChange>(&event);
                // On ready the rows are read whole, so the session list does not rest on having
                // seen each change before it.
                if (std::holds_alternative<FeedReady>(event) ||
                    (c && c->change.table == QLatin1String("call_media_sessions"))) {
                    detached(refreshMediaSessions());
                }
            }));
        _eventSub = sub;
    }
    if (_d.hotkey) {
        _chrome.push_back(connect(_d.hotkey.get(), &RevokeHotkey::pressed, this, [this] {
            // Input is stopped first and for the whole process, before any state is looked at.
            // stop() does nothing when no grant is held here, so the key must not depend on it.
            remote_input::RemoteInputHost::stopAll();
            stop(EndReason::hotkey);
        }));
        // A keymap change may leave no key for the chord: the presenter is told at once.
        _chrome.push_back(connect(_d.hotkey.get(), &RevokeHotkey::availabilityChanged, this, [this](bool available) {
            // The keymap may change at any time, but the answer matters only while this controller
            // has armed the hotkey for a running session.
            if (!_hotkeyArmed || !isGoing(_presenter.phase)) return;
            PresenterState h = _presenter;
            h.hotkeyRegistered = available;
            h.hotkeyUnavailable = !available;
            if (!available) qInfo("remote control: no key carries the revoke hotkey after a keymap change");
            setPresenter(h);
            sendBannerTexts();
        }));
    }
    if (_d.overlay) {
        _chrome.push_back(connect(_d.overlay.get(), &RemoteControlOverlay::stopPressed, this,
                                  [this] { stop(EndReason::presenterStopped); }));
    }
    if (_d.safety) {
        // Quitting ends this device's control in the backend too, within the exit limit.
        std::weak_ptr<bool> alive = _alive;
        // Local control ends before the matching backend call is awaited, so a slow server does
        // not prolong it. The ids are copied first because endPresenter and takeUnanswered change
        // the state they are read from.
        _exitHook = _d.safety->addExitHook([this, alive]() -> QCoro::Task<void> {
            if (alive.expired()) co_return;
            std::optional<QString> presenterGrant, viewerGrant;
            bool viewerPending = false;
            // granting is included: the backend may already have made the grant active while its
            // answer is still on the way.
            if (_presenter.grant && (isGoing(_presenter.phase) || _presenter.phase == PresenterPhase::granting)) {
                presenterGrant = _presenter.grant->id;
            }
            const std::optional<QString> unanswered = takeUnanswered();
            if (!_viewer.grantId.isEmpty()) {
                viewerGrant = _viewer.grantId;
                viewerPending = _viewer.phase == ViewerPhase::requesting;
            }
            // An own reference keeps the repository there across the waits below.
            auto repo = _d.repository;
            if (presenterGrant) {
                endPresenter(EndReason::appExit, false);
                auto t = repo->revoke(*presenterGrant, EndReason::appExit);
                co_await std::move(t);
            }
            if (unanswered) {
                auto t = repo->deny(*unanswered);
                co_await std::move(t);
            }
            if (viewerGrant) {
                closeViewerSession();
                // A request never answered is cancelled; only control that was allowed ends with
                // appExit.
                auto t = repo->stop(*viewerGrant, viewerPending ? EndReason::cancelled : EndReason::appExit);
                co_await std::move(t);
            }
        });
    }
    if (_d.leaveSteps) {
        std::weak_ptr<bool> alive = _alive;
        // This lambda is not itself a coroutine. endBeforeLeaving() therefore ends local control
        // during the call, and the returned task covers only the server's part. When there is
        // nothing to end, a task that is already finished is returned, so the caller can await
        // either alike.
        _leaveStep = _d.leaveSteps->add(_d.callId, [this, alive]() -> QCoro::Task<void> {
            if (alive.expired() || !_live) return []() -> QCoro::Task<void> { co_return; }();
            return endBeforeLeaving();
        });
    }
    // The feed starts only after its signal and the other listeners are connected, so its first
    // rows are not missed. The refresh() at the end covers what the call already holds, such as a
    // share begun before start().
    _feed->start();
    detached(refreshMediaSessions());
    refresh();
}

namespace {
// Only what was handed over is used: the controller may be gone by the time the server answers.
QCoro::Task<void> endGrantsBeforeLeaving(std::shared_ptr<RemoteControlRepository> repo,
                                         std::optional<QString> presenterGrant, std::optional<QString> viewerGrant,
                                         bool viewerPending, std::optional<QString> unanswered) {
    // The presenter has one phase at a time, so at most one of presenterGrant and unanswered is
    // set, and the two can share a try block. The viewer's grant can exist beside either of them
    // and has its own block: a failed revoke must not keep it from being stopped.
    try {
        if (presenterGrant) {
            auto t = repo->revoke(*presenterGrant, EndReason::presenterStopped);
            co_await std::move(t);
        }
        if (unanswered) {
            auto t = repo->deny(*unanswered);
            co_await std::move(t);
        }
    } catch (...) {
        logSafe(QStringLiteral("remote control: a best-effort step failed"), std::current_exception());
    }
    try {
        if (viewerGrant) {
            auto t = repo->stop(*viewerGrant, viewerPending ? EndReason::cancelled : EndReason::viewerStopped);
            co_await std::move(t);
        }
    } catch (...) {
        logSafe(QStringLiteral("remote control: a best-effort step failed"), std::current_exception());
    }
}
}  // namespace

// Not a coroutine: everything that touches the controller runs before it returns, and the task it
// hands back owns copies of the ids and the repository. The controller may therefore be disposed
// of while that task is still waiting.
QCoro::Task<void> RemoteControlController::endBeforeLeaving() {
    // The user hung up: control ends here at once, and the grant is ended by this device before
    // it leaves, not left for the server to end with the media session.
    std::optional<QString> presenterGrant, viewerGrant;
    bool viewerPending = false;
    if (_presenter.grant && (isGoing(_presenter.phase) || _presenter.phase == PresenterPhase::granting)) {
        presenterGrant = _presenter.grant->id;
        // No revoke from endPresenter here: it would run detached, while the returned task sends
        // one that the caller can wait for.
        endPresenter(EndReason::presenterStopped, false);
    }
    // A question left open is answered no: the one who asked is not kept waiting for her.
    const std::optional<QString> unanswered = takeUnanswered();
    if (unanswered) Q_EMIT changed();
    if (!_viewer.grantId.isEmpty()) {
        // Taken before endViewer(), which clears grantId.
        viewerGrant = _viewer.grantId;
        // Also read before the end changes the phase. It tells an unanswered request, reported as
        // cancelled, from control that was allowed, reported as viewerStopped.
        viewerPending = _viewer.phase == ViewerPhase::requesting;
        closeViewerSession();
        endViewer(!viewerPending, viewerPending ? EndReason::cancelled : EndReason::viewerStopped, std::nullopt);
    }
    return endGrantsBeforeLeaving(_d.repository, presenterGrant, viewerGrant, viewerPending, unanswered);
}

// Takes the question off the screen and hands its id to the caller, who must deny it in the
// backend. It emits nothing, so a caller whose view lives on must emit changed() itself, as
// endBeforeLeaving() does.
std::optional<QString> RemoteControlController::takeUnanswered() {
    if (_presenter.phase != PresenterPhase::consent || !_presenter.grant) return std::nullopt;
    const QString id = _presenter.grant->id;
    // The feed may show the row as pending for a while yet; this mark keeps consentQueue() from
    // asking again.
    _answered.insert(id);
    _presenter.phase = PresenterPhase::sharing;
    _presenter.grant.reset();
    return id;
}

// Ends what this device still holds, then lets go of the hooks, connections and feed. The backend
// calls run detached with the repository as their keep, since this is also called from the
// destructor and nothing can wait for them there.
void RemoteControlController::dispose() {
    if (!_live && !_feed) return;
    const bool wasLive = _live;
    // Cleared first: refresh() and refreshPresenter() return at once when not live, so signals
    // raised by the endings below start nothing new. wasLive remembers that there may be something
    // to end.
    _live = false;
    ++_generation;
    if (wasLive) {
        if (_presenter.grant && isGoing(_presenter.phase)) {
            const QString id = _presenter.grant->id;
            endPresenter(EndReason::presenterStopped, false);
            detached(_d.repository->revoke(id, EndReason::presenterStopped), _d.repository);
        }
        if (const std::optional<QString> id = takeUnanswered()) detached(_d.repository->deny(*id), _d.repository);
        if (!_viewer.grantId.isEmpty()) {
            const QString id = _viewer.grantId;
            // Read before the session is closed, to choose between cancelled and viewerStopped.
            const bool pending = _viewer.phase == ViewerPhase::requesting;
            closeViewerSession();
            detached(_d.repository->stop(id, pending ? EndReason::cancelled : EndReason::viewerStopped), _d.repository);
        }
        // The backend must stop listing this media session as a host once the controller no longer
        // answers requests.
        if (_hostRegisteredFor) detached(_d.repository->setHost(*_hostRegisteredFor, std::nullopt), _d.repository);
    }
    if (_d.safety && _exitHook) _d.safety->removeExitHook(_exitHook);
    _exitHook = 0;
    if (_d.leaveSteps && _leaveStep) _d.leaveSteps->remove(_leaveStep);
    _leaveStep = 0;
    for (auto &c : _connections) disconnect(c);
    for (auto &c : _chrome) disconnect(c);
    _connections.clear();
    _chrome.clear();
    _eventSub.reset();
    if (_feed) _feed->dispose();
    *_alive = false;
    // Replacing the token drops the one that earlier coroutines and callbacks hold weakly, so they
    // see it as expired even if the controller object lives on. A later start() hands out the new
    // one.
    _alive = std::make_shared<bool>(true);
}

QList<RemoteControlGrant> RemoteControlController::grants() const { return _feed->current(); }

bool RemoteControlController::sharesWindow() const {
    const auto shared = _d.call ? _d.call->sharedScreen() : std::nullopt;
    // With no share the optional is empty and the answer is false.
    return shared && shared->sourceType == calls::VideoSharedScreen::SourceType::Window;
}

// Replaces _sessions with the call's current rows and refreshes. Only one read runs at a time.
// Calls arriving meanwhile set a flag and return, so three changes during one read lead to a
// single further read, not three.
QCoro::Task<void> RemoteControlController::refreshMediaSessions() {
    if (_mediaFetching) {
        _mediaFollowUp = true;
        co_return;
    }
    _mediaFetching = true;
    std::weak_ptr<bool> alive = _alive;
    do {
        // Cleared before the read starts, so a change that arrives while it runs asks for another
        // round.
        _mediaFollowUp = false;
        QList<calls::CallMediaSession> sessions;
        try {
            auto t = _d.calls->fetchMediaSessions(_d.callId);
            sessions = co_await std::move(t);
        } catch (...) {
            if (alive.expired()) co_return;
            logSafe(QStringLiteral("remote control: reading the media sessions failed"), std::current_exception());
            // After a failed read the known sessions stay as they were; the list is emptied only
            // once new rows are in hand.
            break;
        }
        if (alive.expired()) co_return;
        _sessions.clear();
        for (const calls::CallMediaSession &s : sessions) {
            // A row without an id is left out. Sessions found through _sessions therefore have an
            // id, which runRequest relies on when it dereferences them.
            if (s.id) _sessions.insert(*s.id, s);
        }
        refresh();
    } while (_mediaFollowUp);
    _mediaFetching = false;
}

// Finds the media session of one user on one device. A known SFU session id has to match exactly.
// With an empty one, the live session that expires last wins: of two ending at 10:05 and 10:10,
// the second is returned.
std::optional<calls::CallMediaSession> RemoteControlController::liveSessionOf(const QString &userId,
                                                                            const QString &installationId,
                                                                            const QString &sfuSessionId) const {
    const QDateTime now = _d.now();
    std::optional<calls::CallMediaSession> best;
    for (const calls::CallMediaSession &s : _sessions) {
        if (s.userId != userId || s.deviceId != installationId || !s.isLiveAt(now)) continue;
        if (!sfuSessionId.isEmpty() && s.sfuSessionId == sfuSessionId) return s;
        if (!best || s.expiresAt > best->expiresAt) best = s;
    }
    // Known to be in the call on another session: the live ones are left over from before.
    if (!sfuSessionId.isEmpty()) return std::nullopt;
    return best;
}

// Empty means that the session is not known: there is no room, no such participant, or no session
// id yet. liveSessionOf then chooses by expiry instead of by match.
QString RemoteControlController::currentSfuSessionOf(const QString &participantId) const {
    if (!_d.call || !_d.call->room()) return {};
    const calls::RemoteParticipantPtr p = _d.call->room()->participant(participantId);
    return p && p->sessionId() ? *p->sessionId() : QString();
}

std::optional<calls::CallMediaSession> RemoteControlController::ownSession() const {
    if (!_d.call) return std::nullopt;
    const calls::VideoParticipant me = _d.call->local();
    const auto &session = _d.call->room() ? _d.call->room()->session() : nullptr;
    // While the room has no session, the id is empty and the newest live row of this device is
    // taken.
    return liveSessionOf(me.userId, me.installationId, session ? session->sessionId() : QString());
}

// The order matters. Grant rows come first, because an ended row carries the server's own reason;
// then whoever left the call is dealt with; only then do both sides work out what can be offered
// next. It returns at once when not live, so signals may call it freely.
void RemoteControlController::refresh() {
    if (!_live) return;
    // A copy of its own, because the handlers below emit signals and the feed's list could change
    // during the loop.
    const QList<RemoteControlGrant> grants = _feed->current();
    for (const RemoteControlGrant &g : grants) {
        if (!_viewer.grantId.isEmpty() && g.id == _viewer.grantId) onViewerRow(g);
        if (_presenter.grant && g.id == _presenter.grant->id && g.presenterId == _d.userId) onPresenterRow(g);
    }
    endWhereTheOtherLeft();
    refreshViewer();
    refreshPresenter();
}

// Tells whether the participant is still in the room on the given session. Doubt counts as
// present, since a false answer ends control: an empty wanted session or a participant with no
// session yet both give true. The same person back on another session gives false.
bool RemoteControlController::inCallOn(const QString &participantId, const QString &sfuSessionId) const {
    if (!_d.call || !_d.call->room()) return true;  // nothing to tell by
    for (const calls::RemoteParticipantPtr &p : _d.call->room()->participants()) {
        if (!p || p->id() != participantId) continue;
        return sfuSessionId.isEmpty() || !p->sessionId() || *p->sessionId() == sfuSessionId;
    }
    return false;
}

void RemoteControlController::endWhereTheOtherLeft() {
    // The other side's app may be gone (killed, its computer asleep) long before the server ends
    // its media session: once the call no longer has it, nor its session, the grant is over.
    if (isGoing(_presenter.phase) && _presenter.grant && !_controllerParticipant.isEmpty() &&
        !inCallOn(_controllerParticipant, _controllerSfuSession)) {
        // The id is copied because the grant and the viewer's grantId are no longer there to rely
        // on after the end calls.
        const QString id = _presenter.grant->id;
        // The presenter is told that the viewer left, while the backend gets linkClosed.
        // endPresenter would send the same reason it shows, so its own revoke is turned off and a
        // separate one follows.
        endPresenter(EndReason::viewerLeft, false);
        detached(_d.repository->revoke(id, EndReason::linkClosed), _d.repository);
    }
    if ((_viewer.phase == ViewerPhase::connecting || _viewer.phase == ViewerPhase::controlling) &&
        !_viewer.grantId.isEmpty() && !inCallOn(_viewer.participantId, _presenterSfuSession)) {
        const QString id = _viewer.grantId;
        closeViewerSession();
        endViewer(true, EndReason::presenterLeft, std::nullopt);
        detached(_d.repository->stop(id, EndReason::linkClosed), _d.repository);
    }
    // A request waits on no one who has left.
    if (_viewer.phase == ViewerPhase::requesting && !_viewer.grantId.isEmpty() &&
        !inCallOn(_viewer.participantId, _presenterSfuSession)) {
        const QString id = _viewer.grantId;
        closeViewerSession();
        endViewer(false, EndReason::presenterLeft, std::nullopt);
        // Nothing was granted yet, so the request is cancelled and not closed as a lost link.
        detached(_d.repository->stop(id, EndReason::cancelled), _d.repository);
    }
}

// ---- viewer ----

bool RemoteControlController::canRequest(const QString &participantId) const {
    // _requesting covers the time between the click and the backend's answer, when the phase is
    // still idle and a second click would otherwise send a second request.
    if (_viewer.phase != ViewerPhase::idle || _requesting || !_viewer.controllable.contains(participantId)) return false;
    const auto until = _viewer.cooldowns.constFind(participantId);
    // The end of a cooldown is inclusive: at exactly that moment a request is allowed again.
    return until == _viewer.cooldowns.cend() || *until <= _d.now();
}

// Works out whose screen could be asked for. It acts only in idle and unavailable, so a running
// request or session is never overwritten by a participant change.
void RemoteControlController::refreshViewer() {
    if (_viewer.phase != ViewerPhase::idle && _viewer.phase != ViewerPhase::unavailable) return;
    ViewerState next = _viewer;
    const QDateTime now = _d.now();
    for (auto it = next.cooldowns.begin(); it != next.cooldowns.end();) {
        it = *it <= now ? next.cooldowns.erase(it) : std::next(it);
    }
    next.controllable.clear();
    if (_d.call) {
        for (const calls::VideoParticipant &p : _d.call->participants()) {
            // A participant counts only with a screen that is shared and not muted. Own devices
            // are skipped by user id too, so one cannot ask oneself from a second device.
            if (p.isLocal || p.userId == _d.userId || !p.screen || p.screen->muted) continue;
            const auto session = liveSessionOf(p.userId, p.installationId, currentSfuSessionOf(p.participantId));
            if (session && session->remoteControlHost) next.controllable.insert(p.participantId);
        }
    }
    next.phase = next.controllable.isEmpty() ? ViewerPhase::unavailable : ViewerPhase::idle;
    // refresh() runs on many signals; comparing first keeps changed() from being emitted when
    // nothing is different.
    if (next.phase != _viewer.phase || next.controllable != _viewer.controllable || next.cooldowns != _viewer.cooldowns) {
        setViewer(next);
    }
}

void RemoteControlController::requestControl(const QString &participantId) {
    if (!canRequest(participantId) || !_d.call) return;
    detached(runRequest(participantId));
}

// Asks the backend for a grant, then publishes the viewer's channels while the presenter still
// decides. After each wait the controller may be gone or the request cancelled, so both are tested
// before the state is touched.
QCoro::Task<void> RemoteControlController::runRequest(QString participantId) {
    const int generation = _generation;
    std::weak_ptr<bool> alive = _alive;
    const auto ids = calls::VideoParticipantId::parse(participantId);
    const auto theirs = ids ? liveSessionOf(ids->userId, ids->installationId, currentSfuSessionOf(participantId))
                            : std::nullopt;
    const auto mine = ownSession();
    if (!theirs || !mine) {
        // endViewer() copies _viewer, so the participant is written first for the ended state to
        // say whom the failed request was for.
        _viewer.participantId = participantId;
        endViewer(false, std::nullopt, ErrorKind::wrongState);
        co_return;
    }
    _requesting = true;
    ChannelGrant channel;
    std::optional<RemoteControlException> refused;
    try {
        auto t = _d.repository->request(*mine->id, *theirs->id);
        channel = co_await std::move(t);
    } catch (const RemoteControlException &e) {
        refused = e;
    }
    if (alive.expired()) co_return;
    if (generation == _generation) _requesting = false;
    if (refused) {
        if (generation == _generation && _live) {
            _viewer.participantId = participantId;
            endViewer(false, std::nullopt, refused->kind);
        }
        co_return;
    }
    const QDateTime now = _d.now();
    if (generation != _generation || !_live) {
        detached(_d.repository->stop(channel.grantId, EndReason::cancelled), _d.repository);
        co_return;
    }
    // How far the server's clock is ahead of this one, used by onViewerRow for expiry times. If it
    // is 12:00:00 here and 12:00:03 there, the offset is 3000.
    _clockOffsetMs = now.msecsTo(channel.serverNow);
    // The session the request was made to. If the presenter returns to the call on another one,
    // inCallOn() says no and the request or control ends.
    _presenterSfuSession = theirs->sfuSessionId;
    ViewerState s = _viewer;
    s.phase = ViewerPhase::requesting;
    s.participantId = participantId;
    s.grantId = channel.grantId;
    s.expiresAt = channel.localExpiresAt(now);
    s.reason.reset();
    s.error.reset();
    s.granted = false;
    setViewer(s);
    // The input channels are published now, so that the host finds them once it is allowed.
    std::shared_ptr<calls::CallInputLink> link;
    bool failed = false;
    try {
        auto t = calls::CallInputLink::open(_d.call->room(), channel.channelKey, calls::CallInputLinkRole::Viewer);
        link = co_await std::move(t);
    } catch (...) {
        failed = true;
        logSafe(QStringLiteral("remote control: publishing the input channels failed"), std::current_exception());
    }
    if (alive.expired()) co_return;
    // Cancelling or ending clears grantId, so a difference here means the request ended while the
    // channels were being opened. _viewerLink was not set yet, so closeViewerSession() could not
    // have closed this link.
    if (generation != _generation || !_live || _viewer.grantId != channel.grantId) {
        if (link) closeLink(link);
        co_return;
    }
    if (failed) {
        endViewer(false, std::nullopt, ErrorKind::other);
        detached(_d.repository->stop(channel.grantId, EndReason::cancelled), _d.repository);
        co_return;
    }
    _viewerLink = link;
    qInfo("remote control: %s", qUtf8Printable(link->text()));
    // The presenter may have allowed control while the channels were being published. onViewerRow
    // passes over an active row as long as _viewerLink is empty, so the rows are gone through
    // again now that it is set.
    for (const RemoteControlGrant &g : _feed->current()) {
        if (g.id == channel.grantId) onViewerRow(g);
    }
}

// Moves the viewer's side along with its grant row. The same row may come many times: phase checks
// make a repeat harmless, as an active row starts the connection only from requesting.
void RemoteControlController::onViewerRow(const RemoteControlGrant &row) {
    _viewerRow = row;
    // From the server's clock to this one: with an offset of 3000, a row that expires at 12:10:03
    // there gives 12:10:00 here.
    const QDateTime localExpiry = row.expiresAt.addMSecs(-_clockOffsetMs);
    switch (_viewer.phase) {
        case ViewerPhase::requesting:
            if (row.status == GrantStatus::ended) {
                const QString participant = _viewer.participantId;
                closeViewerSession();
                // A refusal or an unanswered request starts the cooldown. It is entered before
                // endViewer(), whose copy of the state then already holds it when the signal goes
                // out.
                if (row.endReason == EndReason::denied || row.endReason == EndReason::requestExpired) {
                    startCooldown(participant);
                }
                endViewer(false, row.endReason, std::nullopt);
            } else if (row.status == GrantStatus::active && _viewerLink) {
                ViewerState s = _viewer;
                s.phase = ViewerPhase::connecting;
                s.expiresAt = localExpiry;
                // A row that says nothing about the keyboard counts as not allowing it.
                s.keyboardAllowed = row.allowKeyboard.value_or(false);
                s.surfaceKind = row.surfaceKind;
                setViewer(s);
                // Covers the whole way from the grant to the first running state, attach retries
                // included. It is set before connectViewer() so that the limit exists from the
                // first try.
                _connectTimer = _d.timers->oneShot(_d.timings.startLimit, [this] {
                    if (_viewer.phase != ViewerPhase::connecting) return;
                    const QString id = _viewer.grantId;
                    closeViewerSession();
                    endViewer(true, EndReason::startTimeout, std::nullopt);
                    detached(_d.repository->stop(id, EndReason::startTimeout), _d.repository);
                });
                detached(connectViewer());
            }
            break;
        case ViewerPhase::connecting:
        case ViewerPhase::controlling:
            if (row.status == GrantStatus::ended) {
                closeViewerSession();
                endViewer(true, row.endReason, std::nullopt);
            } else if (localExpiry != _viewer.expiresAt) {
                ViewerState s = _viewer;
                s.expiresAt = localExpiry;
                setViewer(s);
            }
            break;
        default: break;
    }
}

QCoro::Task<void> RemoteControlController::connectViewer() {
    std::weak_ptr<bool> alive = _alive;
    const QString grantId = _viewer.grantId;
    std::shared_ptr<calls::CallInputLink> link = _viewerLink;
    const std::shared_ptr<TimerFactory> timers = _d.timers;
    if (!link) co_return;
    // The token comes first, so the members are read only while the controller lives. Comparing
    // the link as well as the id ensures that this coroutine still works for the session that
    // started it.
    const auto current = [this, alive, grantId, link] {
        return !alive.expired() && _viewer.grantId == grantId && _viewerLink == link && !link->closed();
    };
    // The presenter publishes its channel only after granting, so the first tries may find
    // none: try again each second until attached; the connect timer ends a hopeless wait.
    for (;;) {
        bool attached = false;
        try {
            auto t = link->attach(_viewer.participantId);
            co_await std::move(t);
            attached = true;
        } catch (...) {
        }
        // Tested after a successful attach too: control may have ended during the wait, and a
        // viewer built now would belong to no session.
        if (!current()) co_return;
        if (attached) break;
        auto wait = delayFor(*timers, _d.timings.attachRetry);
        co_await std::move(wait);
        if (!current()) co_return;
    }
    // Created only once attached. The adapter shares ownership of the link, so the channels exist
    // for as long as the input viewer does.
    _inputViewer = std::make_unique<remote_input::RemoteInputViewer>(
        std::make_shared<CallInputAdapter>(link, false),
        remote_input::SessionClock{remote_input::steadyMicros(), [] { return std::chrono::system_clock::now(); }, _d.timers});
    _viewerSubs.push_back(_inputViewer->listenState([this, grantId](const SessionState &s) {
        if (_viewer.grantId != grantId) return;
        if (s.isStopped()) {
            // The row normally ends first and tells why; else the link is taken as lost.
            _connectTimer.reset();
            _graceTimer = _d.timers->oneShot(_d.timings.linkGrace, [this, grantId] {
                if (_viewer.grantId != grantId) return;
                if (_viewer.phase != ViewerPhase::connecting && _viewer.phase != ViewerPhase::controlling) return;
                closeViewerSession();
                endViewer(true, EndReason::linkClosed, std::nullopt);
                detached(_d.repository->stop(grantId, EndReason::linkClosed), _d.repository);
            });
            return;
        }
        // waiting is not yet control: the phase stays at connecting and the connect timer keeps
        // running.
        if (s.kind == SessionState::Kind::waiting) return;
        ViewerState next = _viewer;
        // The first running state ends the connecting phase. Later ones only update the activity,
        // so the keyboard mode is reset once per session and a choice made by the user is kept.
        if (next.phase == ViewerPhase::connecting) {
            _connectTimer.reset();
            next.phase = ViewerPhase::controlling;
            next.keyboardMode = KeyboardMode::automatic;
        }
        next.activity = s;
        setViewer(next);
    }));
}

// Takes down the viewer's timers, listeners, input and link, but leaves the state to endViewer().
// Calling it again does nothing, since each part is emptied as it is handled.
void RemoteControlController::closeViewerSession() {
    _connectTimer.reset();
    _graceTimer.reset();
    // Listeners go before close(), so the stop caused here does not come back as a lost link and
    // start the grace timer.
    for (auto &s : _viewerSubs) s.cancel();
    _viewerSubs.clear();
    if (_inputViewer) {
        _inputViewer->releaseAll();
        _inputViewer->close();
    }
    // Deleted in a later turn: the viewer may be inside one of its own callbacks now.
    if (auto *v = _inputViewer.release()) QTimer::singleShot(0, [v] { delete v; });
    // The link goes last, so that whatever releaseAll() and close() still send has a channel to go
    // by.
    if (auto link = std::exchange(_viewerLink, nullptr)) closeLink(link);
}

// Shows the ended state for one turn of the event loop, then returns to idle or unavailable.
// Callers must take the grant id beforehand, since it is cleared here, and have to tell the
// backend themselves.
void RemoteControlController::endViewer(bool granted, std::optional<EndReason> reason, std::optional<ErrorKind> error) {
    ViewerState s = _viewer;
    s.phase = ViewerPhase::ended;
    s.granted = granted;
    s.reason = reason;
    s.error = error;
    s.grantId.clear();
    _viewerRow.reset();
    setViewer(s);
    Q_EMIT viewerEnded(s);
    const int generation = _generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != _generation || _viewer.phase != ViewerPhase::ended) return;
        // refreshViewer() does nothing while the phase is ended, so it is set to unavailable
        // first. That is written without a signal, and refreshViewer() may find nothing else
        // different, which is why changed() is emitted here.
        _viewer.phase = ViewerPhase::unavailable;
        refreshViewer();
        Q_EMIT changed();
    });
}

void RemoteControlController::startCooldown(const QString &participantId) {
    _viewer.cooldowns.insert(participantId, _d.now().addMSecs(_d.timings.requestCooldown.count()));
    // The 50 ms more make the timer fire after the entry has run out: a 10 s cooldown is looked at
    // again after 10.05 s. A second cooldown replaces the timer, but canRequest() compares the
    // times itself, so the first one still ends on time.
    _cooldownTimer = _d.timers->oneShot(_d.timings.requestCooldown + std::chrono::milliseconds(50), [this] {
        refreshViewer();
        Q_EMIT changed();
    });
}

void RemoteControlController::cancelRequest() {
    if (_viewer.phase != ViewerPhase::requesting) return;
    const QString id = _viewer.grantId;
    // Cancelling also costs a cooldown, so asking and cancelling cannot be repeated at once.
    startCooldown(_viewer.participantId);
    closeViewerSession();
    endViewer(false, EndReason::cancelled, std::nullopt);
    detached(_d.repository->stop(id, EndReason::cancelled), _d.repository);
}

// Serves as one stop for every phase. An unanswered request goes the way of cancelRequest(), with
// its cooldown; allowed control ends as viewerStopped without one.
void RemoteControlController::stopControl() {
    if (_viewer.phase == ViewerPhase::requesting) {
        cancelRequest();
        return;
    }
    if (_viewer.phase != ViewerPhase::connecting && _viewer.phase != ViewerPhase::controlling) return;
    const QString id = _viewer.grantId;
    closeViewerSession();
    endViewer(true, EndReason::viewerStopped, std::nullopt);
    detached(_d.repository->stop(id, EndReason::viewerStopped), _d.repository);
}

void RemoteControlController::setKeyboardMode(KeyboardMode mode) {
    if (_viewer.phase != ViewerPhase::controlling || _viewer.keyboardMode == mode) return;
    ViewerState s = _viewer;
    s.keyboardMode = mode;
    setViewer(s);
}

// Replaces the state and then emits, so a handler reads the new one. Places that write to _viewer
// directly hold the signal back and leave it to a later step.
void RemoteControlController::setViewer(ViewerState s) {
    _viewer = std::move(s);
    Q_EMIT changed();
}

// ---- presenter ----

void RemoteControlController::registerHost() {
    // Registration belongs to a media session, not to the device: when the own session gets
    // another id, the comparison below fails and the new one is announced.
    const auto mine = ownSession();
    const bool sharing = _d.call && _d.call->sharedScreen().has_value();
    if (!sharing || !mine || !mine->id) {
        // Withdrawn only when sharing has stopped. If just the own session is missing for the
        // moment, the registration is left alone.
        if (_hostRegisteredFor && !sharing) {
            detached(_d.repository->setHost(*std::exchange(_hostRegisteredFor, std::nullopt), std::nullopt),
                     _d.repository);
        }
        return;
    }
    // One announcement at a time, and none for a session already announced; refreshPresenter()
    // comes through here on each refresh.
    if (_registering || _hostRegisteredFor == mine->id) return;
    if (!remote_input::RemoteInputHost::isSupported()) return;  // e.g. Wayland: never controllable
    _registering = true;
    const QString id = *mine->id;
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is used after the wait only once `alive`, its token, says it lives
    detached([](RemoteControlController *self, QString id, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        bool refused = false;
        try {
            auto t = self->_d.repository->setHost(id, QStringLiteral("linux"));
            co_await std::move(t);
        } catch (...) {
            refused = true;
            logSafe(QStringLiteral("remote control: announcing this device as a host failed"), std::current_exception());
        }
        if (alive.expired()) co_return;
        self->_registering = false;
        if (!refused) self->_hostRegisteredFor = id;
        PresenterState s = self->_presenter;
        s.controllable = !refused;
        s.hostRefused = refused;
        self->setPresenter(s);
        self->refreshPresenter();
    }(this, id, alive));
}

// The requests that this device has to answer. Matching the media session keeps out those made to
// the same user on another device, and _answered those already dealt with here whose rows still
// say pending.
QList<RemoteControlGrant> RemoteControlController::consentQueue() const {
    QList<RemoteControlGrant> out;
    const auto mine = ownSession();
    if (!mine || !mine->id) return out;
    for (const RemoteControlGrant &g : _feed->current()) {
        if (g.status == GrantStatus::pending && g.presenterId == _d.userId && g.presenterMediaSessionId == mine->id &&
            !_answered.contains(g.id)) {
            out.append(g);
        }
    }
    return out;
}

// Brings the presenter's state in line with the share and the waiting requests. Endings are
// handled first, then the registration, and only then is a question put on screen.
void RemoteControlController::refreshPresenter() {
    if (!_live || !_d.call) return;
    const auto shared = _d.call->sharedScreen();
    if (!shared && _presenter.phase != PresenterPhase::notSharing) {
        if (isGoing(_presenter.phase)) {
            endPresenter(EndReason::shareEnded, false);
        } else {
            // Without a share, a default state drops an open question and the controllable flag as
            // well, so the next share begins from nothing.
            PresenterState s;
            setPresenter(s);
        }
    }
    // Consent was for one surface. When the user switches the share to another, control ends and
    // is not carried over.
    if (shared && isGoing(_presenter.phase) && _sharedSourceId && shared->sourceId != *_sharedSourceId) {
        endPresenter(EndReason::surfaceGone, true);
    }
    registerHost();
    // Copied only now, because the steps above may have replaced _presenter, and an earlier copy
    // would write old values back.
    PresenterState s = _presenter;
    if (shared && s.phase == PresenterPhase::notSharing) s.phase = PresenterPhase::sharing;
    const QList<RemoteControlGrant> queue = consentQueue();
    // A question is shown only from sharing, so a second request never replaces the one on screen,
    // and only after the backend accepted this device as a host. The first in the feed's order is
    // taken.
    if (s.phase == PresenterPhase::sharing && s.controllable && !queue.isEmpty()) {
        s.phase = PresenterPhase::consent;
        s.grant = queue.first();
        s.requestEnded = false;
        s.error.reset();
    }
    if (s.phase == PresenterPhase::consent && s.grant) {
        // Counts the others behind the question on screen. With A shown and A, B, C in the queue,
        // it is 3 - 1 = 2. Once A has ended and left the queue, B and C remain, nothing is taken
        // off, and it is still 2.
        s.moreRequests = std::max<int>(0, int(queue.size()) - (queue.isEmpty() || queue.first().id != s.grant->id ? 0 : 1));
        // allow() refuses while this is set: a remote viewer is not given control of one of the
        // app's own windows.
        s.ownWindow = shared && shared->sourceType == calls::VideoSharedScreen::SourceType::Window && _d.overlay &&
                      _d.overlay->isOwnWindow(shared->sourceId);
        // The request ended while on screen (answered elsewhere, expired, cancelled).
        for (const RemoteControlGrant &g : _feed->current()) {
            if (g.id == s.grant->id && g.status != GrantStatus::pending && !s.requestEnded) {
                // Set once, so that later refreshes do not start the hold again. The question
                // stays on screen as ended for endedHold, and then the next one gets its turn.
                s.requestEnded = true;
                s.grant = g;
                const int generation = _generation;
                const QString id = g.id;
                _endedTimer = _d.timers->oneShot(_d.timings.endedHold, [this, generation, id] {
                    // The presenter may have answered or stopped sharing during the hold; then
                    // another state is on screen and must be left alone.
                    if (generation != _generation || _presenter.phase != PresenterPhase::consent || !_presenter.grant ||
                        _presenter.grant->id != id) {
                        return;
                    }
                    _answered.insert(id);
                    PresenterState rest = _presenter;
                    rest.phase = PresenterPhase::sharing;
                    rest.grant.reset();
                    rest.requestEnded = false;
                    setPresenter(rest);
                    // Looks at the queue again at once: a request that waited behind the ended one
                    // is shown without waiting for the next signal.
                    refreshPresenter();
                });
            }
        }
    }
    // Only the fields that this method can change are compared. An unchanged state emits nothing.
    if (s.phase != _presenter.phase || s.grant != _presenter.grant || s.moreRequests != _presenter.moreRequests ||
        s.ownWindow != _presenter.ownWindow || s.requestEnded != _presenter.requestEnded) {
        setPresenter(s);
    }
}

void RemoteControlController::deny(const QString &grantId) {
    // Marked before anything else: the row stays pending until the backend answers, and
    // refreshPresenter() at the end would bring the same question back.
    _answered.insert(grantId);
    if (_presenter.phase == PresenterPhase::consent && _presenter.grant && _presenter.grant->id == grantId) {
        PresenterState s = _presenter;
        s.phase = PresenterPhase::sharing;
        s.grant.reset();
        setPresenter(s);
    }
    // Repository and id are handed over as parameters, so the answer goes out even if the
    // controller is gone. A RemoteControlException is logged with its own text here; other
    // failures are caught by detached().
    detached([](std::shared_ptr<RemoteControlRepository> repo, QString id) -> QCoro::Task<void> {
        try {
            auto t = repo->deny(id);
            co_await std::move(t);
        } catch (const RemoteControlException &e) {
            logSafe(QStringLiteral("remote control: deny failed ") + e.safeLogText());
        }
    }(_d.repository, grantId));
    refreshPresenter();
}

void RemoteControlController::allow(const QString &grantId, bool allowKeyboard, int minutes) {
    // The id must be that of the question on screen, so a late click cannot allow a request that
    // has meanwhile taken its place. A request that has ended, or one for an own window, is not
    // allowed either.
    if (_presenter.phase != PresenterPhase::consent || !_presenter.grant || _presenter.grant->id != grantId ||
        _presenter.requestEnded || _presenter.ownWindow) {
        return;
    }
    // No system permission to ask for on Linux: XTEST present is the permission, and a host
    // that cannot post input fails at start with hostUnavailable.
    detached(runGrant(*_presenter.grant, allowKeyboard, minutes));
}

QCoro::Task<void> RemoteControlController::runGrant(RemoteControlGrant grant, bool allowKeyboard, int minutes) {
    const int generation = _generation;
    std::weak_ptr<bool> alive = _alive;
    // Otherwise a hold still running could act on the question while it is being granted.
    _endedTimer.reset();
    const auto shared = _d.call ? _d.call->sharedScreen() : std::nullopt;
    if (!shared) {
        setPresenter(PresenterState{});
        co_return;
    }
    // Leaving consent disables a second allow() for as long as the backend has not answered.
    PresenterState granting = _presenter;
    granting.phase = PresenterPhase::granting;
    setPresenter(granting);
    const SurfaceKind kind =
        shared->sourceType == calls::VideoSharedScreen::SourceType::Window ? SurfaceKind::window : SurfaceKind::display;
    ChannelGrant channel;
    std::optional<RemoteControlException> refused;
    try {
        auto t = _d.repository->grant(grant.id, allowKeyboard, minutes, kind);
        channel = co_await std::move(t);
    } catch (const RemoteControlException &e) {
        refused = e;
    }
    if (alive.expired()) co_return;
    if (refused) {
        if (generation == _generation && _live && _presenter.phase == PresenterPhase::granting) {
            PresenterState s = _presenter;
            // The question comes back with the error, so the presenter can try again. The refresh
            // after it notices if the request ended in the meantime.
            s.phase = PresenterPhase::consent;
            s.error = refused->kind;
            setPresenter(s);
            refreshPresenter();
        }
        co_return;
    }
    const QDateTime now = _d.now();
    _answered.insert(grant.id);
    if (generation != _generation || !_live) {
        detached(_d.repository->revoke(grant.id, EndReason::presenterStopped), _d.repository);
        co_return;
    }
    const auto sharedNow = _d.call->sharedScreen();
    // The share may have been changed while the backend was answering. Consent was given for the
    // earlier surface, so both its id and its kind must still be the same.
    if (!sharedNow || sharedNow->sourceId != shared->sourceId || sharedNow->sourceType != shared->sourceType) {
        // If sharing stopped during the wait, refreshPresenter() has already reset the state and
        // its grant. endPresenter() needs one to show the ending and to revoke it.
        _presenter.grant = grant;
        endPresenter(EndReason::surfaceGone, true);
        co_return;
    }
    auto t = startPresenter(grant, channel, allowKeyboard, channel.localExpiresAt(now));
    co_await std::move(t);
}

// Starts hosting in a fixed order: state and timers, the banner, the hotkey, the link, and the
// input session last. Input is thus accepted only after the means to see and stop it have been set
// up. A step that fails ends the grant through endPresenter().
QCoro::Task<void> RemoteControlController::startPresenter(RemoteControlGrant grant, ChannelGrant channel,
                                                          bool allowKeyboard, QDateTime expiresAt) {
    const int generation = _generation;
    std::weak_ptr<bool> alive = _alive;
    const auto shared = _d.call->sharedScreen();
    if (!shared) co_return;
    // refreshPresenter() compares later shares with this id to notice that the surface was
    // changed.
    _sharedSourceId = shared->sourceId;
    PresenterState s = _presenter;
    s.phase = PresenterPhase::starting;
    s.grant = grant;
    s.expiresAt = expiresAt;
    s.hotkeyRegistered = s.hotkeyUnavailable = false;
    s.error.reset();
    setPresenter(s);
    _startedReported = false;
    // True while this very grant is still starting or active. The token is read first, since the
    // other parts are members of a controller that may be gone after a wait.
    const auto current = [this, generation, alive, id = grant.id] {
        return !alive.expired() && generation == _generation && _live && _presenter.grant && _presenter.grant->id == id &&
               isGoing(_presenter.phase);
    };
    _startTimer = _d.timers->oneShot(_d.timings.startLimit, [this, current] {
        if (current() && _presenter.phase == PresenterPhase::starting) endPresenter(EndReason::startTimeout, true);
    });
    // The feed may miss an ending (a dropped realtime change): the row is read again now and then.
    _recheckTimer = _d.timers->periodic(_d.timings.grantRecheck, [this, current, id = grant.id] {
        if (current()) detached(recheckGrant(id));
    });

    // The banner: around the shared window, else on the shared display.
    if (!_host) _host = std::make_unique<remote_input::RemoteInputHost>(remote_input::RemoteInputHost::processPlatform());
    QRectF frame;
    bool isWindow = shared->sourceType == calls::VideoSharedScreen::SourceType::Window;
    double scale = 1.0;
    std::optional<remote_input::DisplayInfo> display;
    const QList<remote_input::DisplayInfo> displays = _host->displays();
    // A failed conversion also gives the number 0. Without the flag, an id that is no number could
    // be matched to a display whose id is 0.
    bool idOk = false;
    const qint64 sourceNumber = shared->sourceId.toLongLong(&idOk);
    // A display share names its display by the picker's id all the way to the input path:
    // another display is never taken for it.
    for (const auto &d : displays) {
        // For a window share, the source number is a window's id and must not be compared with the
        // displays' ids.
        if (!isWindow && idOk && d.id == sourceNumber) display = d;
    }
    if (!isWindow && !display) {
        qInfo("remote control: the shared display is not among this desktop's displays");
        endPresenter(EndReason::hostUnavailable, true);
        co_return;
    }
    // A window without a frame has its banner on the primary display.
    for (const auto &d : displays) {
        if (isWindow && !display && d.primary) display = d;
    }
    if (isWindow && !shared->frame.isEmpty()) {
        // Where the window is now: it may have moved since sharing began.
        const auto now = idOk ? _host->resolve(remote_input::SharedSurface::window(sourceNumber)) : std::nullopt;
        // The ring goes round the whole window, its title bar too.
        frame = now && !now->rect.isEmpty() ? now->rect.marginsAdded(now->decorations) : shared->frame;
    } else if (display) {
        frame = display->bounds;
        scale = display->scale;
        isWindow = false;
    }
    if (!frame.isEmpty() && _d.overlay) {
        try {
            const OverlayTexts texts = _d.bannerTexts ? _d.bannerTexts(_presenter, QString()) : OverlayTexts{};
            // The hotkey is not registered yet, so no chord is passed. sendBannerTexts() puts the
            // final texts in place below.
            _d.overlay->show(0xFFE5484D, frame, isWindow, scale, texts);
            _overlayShown = true;
        } catch (...) {
            logSafe(QStringLiteral("remote control: showing the banner failed"), std::current_exception());
        }
    } else if (frame.isEmpty()) {
        qInfo("remote control: no display to show the banner on");
    }
    // A handler of the state change above may have ended the session before the banner was shown.
    // endPresenter() then had nothing to hide, so it is hidden here.
    if (!current()) {
        if (_overlayShown && _d.overlay) _d.overlay->hide();
        _overlayShown = false;
        co_return;
    }
    // Where a banner is possible but did not come up, hosting does not go on without it. Where the
    // overlay is not supported at all, it does.
    if (!_overlayShown && _d.overlay && _d.overlay->supported()) {
        endPresenter(EndReason::hostUnavailable, true);
        co_return;
    }
    bool registered = false;
    if (_d.hotkey) {
        // Set before the attempt, so that endPresenter() unregisters whatever came of it and a
        // change of availability is heeded from here on.
        _hotkeyArmed = true;
        try {
            registered = _d.hotkey->registerHotkey();
        } catch (...) {
            logSafe(QStringLiteral("remote control: registering the hotkey failed"), std::current_exception());
        }
    }
    {
        PresenterState h = _presenter;
        h.hotkeyRegistered = registered;
        // Reported as unavailable only where the system supports a hotkey; elsewhere both flags
        // stay false.
        h.hotkeyUnavailable = !registered && _d.hotkey && _d.hotkey->supported();
        if (h.hotkeyUnavailable) qInfo("remote control: the revoke hotkey is not registered");
        setPresenter(h);
    }
    sendBannerTexts();
    _bannerTimer = _d.timers->periodic(_d.timings.bannerRefresh, [this] { sendBannerTexts(); });

    // The link: only the controller's own SFU session may drive this host.
    std::shared_ptr<calls::CallInputLink> link;
    std::optional<EndReason> failure;
    try {
        const auto controllerSession = grant.controllerMediaSessionId ? _sessions.value(*grant.controllerMediaSessionId)
                                                                      : calls::CallMediaSession{};
        // The exceptions in this block only serve to reach the catch below, which turns every
        // failure of the link into hostUnavailable.
        if (controllerSession.sfuSessionId.isEmpty()) throw std::runtime_error("no controller media session");
        const auto participant = _d.call->room()->participantForSession(controllerSession.sfuSessionId);
        const auto claimed = calls::VideoParticipantId::parse(participant.value_or(QString()));
        // The session must be in the room now, and its participant must be the user the grant
        // names. A session of anyone else is not attached to.
        if (!participant || !claimed || claimed->userId != grant.controllerId) {
            throw std::runtime_error("the controller's session is not in the room");
        }
        auto t = calls::CallInputLink::open(_d.call->room(), channel.channelKey, calls::CallInputLinkRole::Host);
        link = co_await std::move(t);
        if (!current()) {
            // Not yet in _hostLink, so the endPresenter() that ran during the wait could not close
            // it.
            closeLink(link);
            co_return;
        }
        // Stored before attach() is awaited: if the session ends during that wait, endPresenter()
        // finds the link and closes it. The two fields below let endWhereTheOtherLeft() notice
        // from now on when the controller leaves.
        _hostLink = link;
        _controllerParticipant = *participant;
        _controllerSfuSession = controllerSession.sfuSessionId;
        auto a = link->attach(*participant);
        co_await std::move(a);
        qInfo("remote control: %s", qUtf8Printable(link->text()));
    } catch (...) {
        logSafe(QStringLiteral("remote control: the host session did not start"), std::current_exception());
        failure = EndReason::hostUnavailable;
    }
    // An attach may also fail because the session was ended and its link closed. That ending has
    // been handled already and must not be reported a second time as a failure.
    if (!current()) co_return;
    if (failure) {
        endPresenter(*failure, true);
        co_return;
    }
    // The expiry is carried over as time left, because _d.now() need not agree with the system
    // clock. With 90000 ms left it becomes the system time plus 90 s; a time already past counts
    // as 0 and so expires now.
    remote_input::HostOptions options = presenterHostOptions(
        allowKeyboard,
        std::chrono::system_clock::now() + std::chrono::milliseconds(std::max<qint64>(0, _d.now().msecsTo(expiresAt))),
        isWindow);
    if (_overlayShown && _d.overlay) {
        // What the presenter cannot see, nor stop, does not go on.
        options.controlsShown = [overlay = std::weak_ptr<RemoteControlOverlay>(_d.overlay)] {
            // Held weakly, so the options do not keep the overlay alive. Once it is gone, the
            // answer is that the controls are not shown.
            const auto o = overlay.lock();
            return o && o->onTop();
        };
    }
    // The share's own type decides here, not isWindow, which the banner step clears for a window
    // without a frame. A display share only gets this far with display set.
    const remote_input::SharedSurface surface =
        shared->sourceType == calls::VideoSharedScreen::SourceType::Window
            ? remote_input::SharedSurface::window(sourceNumber)
            : remote_input::SharedSurface::display(display ? display->id : 0);
    try {
        _hostSession = _host->enable(std::make_shared<CallInputAdapter>(link, true), options, surface);
    } catch (...) {
        logSafe(QStringLiteral("remote control: the host session did not start"), std::current_exception());
        endPresenter(EndReason::hostUnavailable, true);
        co_return;
    }
    // States can still arrive while the session is being taken down, so each one is checked
    // against the grant it was meant for.
    _hostSubs.push_back(_hostSession->listenState([this, current](const SessionState &st) {
        if (current()) onHostState(st);
    }));
    if (_hostSession) {
        // The ring and banner go where the window goes, and take a display's new size.
        _hostSubs.push_back(_hostSession->listenSurface([this, current](const remote_input::SurfaceGeometry &g) {
            if (current() && _overlayShown && _d.overlay)
                _d.overlay->update(g.rect.marginsAdded(g.decorations), std::nullopt, std::nullopt, std::nullopt);
        }));
    }
}

// Follows the host's input session: a stop leads to the end of the grant, the first running state
// to active, and each later one updates the activity.
void RemoteControlController::onHostState(const SessionState &st) {
    if (st.isStopped()) {
        const auto reason = remote_input::stopReasonFromCode(st.reason);
        // In these three cases the other side went away. Its grant row usually ends as well and
        // gives a better reason, so the session ends as linkClosed only if no row has come within
        // linkGrace.
        if (reason == remote_input::StopReason::viewerLeft || reason == remote_input::StopReason::linkClosed ||
            reason == remote_input::StopReason::viewerClosed) {
            // The grant row normally ends first and says why.
            const QString id = _presenter.grant ? _presenter.grant->id : QString();
            _viewerEndTimer = _d.timers->oneShot(_d.timings.linkGrace, [this, id] {
                if (_presenter.grant && _presenter.grant->id == id && isGoing(_presenter.phase)) {
                    endPresenter(EndReason::linkClosed, true);
                }
            });
        } else {
            // Put off to the next turn, because endPresenter() lets go of the very session whose
            // callback is running now. By then something else may have ended it, hence the phase
            // check.
            QTimer::singleShot(0, this, [this, r = revokeReasonOf(reason).value_or(EndReason::presenterStopped)] {
                if (isGoing(_presenter.phase)) endPresenter(r, true);
            });
        }
        return;
    }
    if (st.kind == SessionState::Kind::waiting) return;
    PresenterState s = _presenter;
    // The first state past waiting shows that input can flow. The start limit is lifted and the
    // backend is told once; _startedReported keeps it to one report per session.
    if (s.phase == PresenterPhase::starting) {
        _startTimer.reset();
        s.phase = PresenterPhase::active;
        if (!_startedReported && s.grant) {
            _startedReported = true;
            detached(_d.repository->started(s.grant->id), _d.repository);
        }
    }
    s.activity = st;
    setPresenter(s);
    sendBannerTexts();
}

void RemoteControlController::onPresenterRow(const RemoteControlGrant &row) {
    if (!isGoing(_presenter.phase)) return;
    if (row.status == GrantStatus::ended) {
        // The row has already ended in the backend, so there is nothing to revoke.
        endPresenter(row.endReason, false);
        return;
    }
    // Kept up to date without a signal.
    _presenter.grant = row;
}

// Reads the row directly and passes it on as if the feed had brought it, so an ending takes the
// same way through onPresenterRow().
QCoro::Task<void> RemoteControlController::recheckGrant(QString grantId) {
    const int generation = _generation;
    std::weak_ptr<bool> alive = _alive;
    QList<RemoteControlGrant> rows;
    try {
        auto t = _d.repository->fetchGrants({grantId});
        rows = co_await std::move(t);
    } catch (...) {
        if (!alive.expired()) logSafe(QStringLiteral("remote control: re-reading the grant failed"), std::current_exception());
        // A failed read says nothing about the grant, so control goes on and the next recheck
        // tries again. Only a read that succeeds without finding the row counts as gone.
        co_return;
    }
    if (alive.expired() || generation != _generation || !_live || !_presenter.grant || _presenter.grant->id != grantId ||
        !isGoing(_presenter.phase)) {
        co_return;
    }
    std::optional<RemoteControlGrant> row;
    for (const RemoteControlGrant &g : rows) {
        if (g.id == grantId) row = g;
    }
    // No row any more: the grant is gone as far as this device can tell.
    onPresenterRow(row ? *row : _presenter.grant->asGone());
}

// Takes only reasons that a presenter may give and ignores the rest. An open question is not
// touched: this ends control that is being granted, starting or active.
void RemoteControlController::stop(EndReason reason) {
    if (!isPresenterReason(reason)) return;
    // Done even when no grant is held here, because it stops input for the whole process.
    if (reason == EndReason::hotkey) remote_input::RemoteInputHost::stopAll();
    if (_presenter.grant && (isGoing(_presenter.phase) || _presenter.phase == PresenterPhase::granting)) {
        endPresenter(reason, true);
    }
}

// The one way a host session ends. Local control is taken down first, then the ended state is
// shown for one turn, and the backend is told last. Pass revoke as false when the row has already
// ended or the caller sends its own call.
void RemoteControlController::endPresenter(std::optional<EndReason> reason, bool revoke) {
    // Moved out of the member first, so a nested call finds no session and does not stop it twice.
    auto session = std::exchange(_hostSession, nullptr);
    const auto grant = _presenter.grant;
    // Cancelled before stop(), so the stop made here does not come back through onHostState() as a
    // new ending.
    for (auto &sub : _hostSubs) sub.cancel();
    _hostSubs.clear();
    if (session && !session->state().isStopped()) session->stop();
    _startTimer.reset();
    _viewerEndTimer.reset();
    _bannerTimer.reset();
    _recheckTimer.reset();
    if (_hotkeyArmed && _d.hotkey) {
        _hotkeyArmed = false;
        _d.hotkey->unregisterHotkey();
    }
    if (_overlayShown && _d.overlay) {
        _overlayShown = false;
        _d.overlay->hide();
    }
    if (auto link = std::exchange(_hostLink, nullptr)) closeLink(link);
    _controllerParticipant.clear();
    _controllerSfuSession.clear();
    _sharedSourceId.reset();
    // The teardown above runs in any case; without a grant there is no ending to show or revoke.
    if (!grant) return;
    PresenterState ended = _presenter;
    ended.phase = PresenterPhase::ended;
    ended.reason = reason;
    setPresenter(ended);
    Q_EMIT presenterEnded(ended);
    const int generation = _generation;
    QTimer::singleShot(0, this, [this, generation] {
        // Skipped if something else has moved the phase on in the meantime, so a newer state is
        // not reset.
        if (generation != _generation || _presenter.phase != PresenterPhase::ended) return;
        PresenterState rest;
        rest.phase = _d.call && _d.call->sharedScreen() ? PresenterPhase::sharing : PresenterPhase::notSharing;
        // The registration as a host outlives a single grant. If the flag were lost here,
        // registerHost() would see the session as announced and not set it again, and no further
        // question would be shown.
        rest.controllable = _presenter.controllable;
        setPresenter(rest);
        refreshPresenter();
    });
    // The id comes from the copy taken at the top, since handlers of the signals above may have
    // changed the state. Without a reason nothing is sent.
    if (revoke && reason) detached(_d.repository->revoke(grant->id, *reason), _d.repository);
}

void RemoteControlController::sendBannerTexts() {
    // Called by the timer, by state changes and by keymap changes, so it checks for itself that a
    // banner is up and a session is going.
    if (!_overlayShown || !_d.overlay || !isGoing(_presenter.phase) || !_d.bannerTexts) return;
    // Only the texts are passed; the place and size of the banner are left to the surface
    // listener. The chord is named only while it is registered, so the banner does not promise a
    // key that would do nothing.
    _d.overlay->update(std::nullopt, std::nullopt, std::nullopt,
                       _d.bannerTexts(_presenter, _presenter.hotkeyRegistered && _d.hotkey ? _d.hotkey->chordLabel()
                                                                                            : QString()));
}

// As on the viewer's side, the new state is in place before the signal, so a handler never reads
// the old one.
void RemoteControlController::setPresenter(PresenterState s) {
    _presenter = std::move(s);
    Q_EMIT changed();
}

}  // namespace vantery::remote_control
