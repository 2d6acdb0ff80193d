/*
 * Keeps what a call view needs to know about its captures: the current list, whether this user may
 * add or stop notes, which captures are newly on, and a chime. Feed events for a call trigger
 * re-reads of the list, and each read publishes only when the result differs. The rules provider
 * joins that list with the user, the call's org, the user's role there and the org's notes
 * setting, and the rule methods answer from this snapshot. Async reads hold their controller
 * through a QPointer, so one that finishes late finds it gone instead of touching freed memory.
 */
#include "vantery/features/calls/application/call_captures.h"

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::calls {

// FeedReady counts as a change because rows may have changed before the feed was listening.
bool refetchesCaptures(const FeedEvent &event) {
    if (std::holds_alternative<FeedReady>(event)) return true;
    if (const auto *c = std::get_if<FeedChange>(&event)) return c->change.table == QLatin1String("call_captures");
    return false;
}

// Listening starts before the first read, so a change arriving during that read queues another
// one. With a null hub the list is read once and then only on explicit refetch() calls.
CallCapturesController::CallCapturesController(std::shared_ptr<CallCapturesRepository> repository,
                                               std::shared_ptr<CallEventHub> events, QString callId)
    : Controller(std::nullopt), _repository(std::move(repository)), _callId(std::move(callId)) {
    if (events) {
        QPointer<CallCapturesController> self(this);
        _events = events->listen(_callId, [self](const FeedEvent &event) {
            if (self && refetchesCaptures(event)) self->refetch();
        });
    }
    refetch();
}

CallCapturesController::~CallCapturesController() { dispose(); }

// A read already under way still finishes, but run() sees _disposed and neither publishes nor
// starts another.
void CallCapturesController::dispose() {
    _disposed = true;
    _events.cancel();
}

// At most one read runs at a time. Calls made meanwhile collapse into one follow-up: three events
// during a read set _again three times but cause a single extra read, which starts after them and
// so sees their changes.
void CallCapturesController::refetch() {
    if (_disposed) return;
    if (_running) {
        _again = true;
        return;
    }
    _running = true;
    // Dropping the task does not cancel the coroutine; it owns copies of its arguments and runs on
    // to its end.
    auto t = run(QPointer<CallCapturesController>(this), _repository, _callId);
    Q_UNUSED(t);
}

QCoro::Task<void> CallCapturesController::run(QPointer<CallCapturesController> self,
                                              std::shared_ptr<CallCapturesRepository> repository, QString callId) {
    std::optional<QList<CallCapture>> got;
    std::exception_ptr failure;
    try {
        auto reading = repository->fetchState(callId);
        got = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->_running = false;
    if (!self->_disposed) {
        if (failure) {
            logSafe(QStringLiteral("calls: reading the call captures failed"), failure);
            // A failed read keeps the last good list. Only when nothing was ever loaded does it
            // publish an empty one, so that state() stops being unset.
            if (!self->state()) self->setState(QList<CallCapture>{});
        } else if (!self->state() || *self->state() != *got) {
            self->setState(std::move(got));
        }
    }
    // self is tested again because setState can run listeners that release the controller.
    if (self && self->_again && !self->_disposed) {
        self->_again = false;
        self->refetch();
    }
}

const ProviderFamily<std::shared_ptr<CallCapturesController>, QString> callCapturesProvider(
    QStringLiteral("callCapturesProvider"), [](Ref &ref, const QString &callId) {
        auto controller = std::make_shared<CallCapturesController>(ref.watch(callCapturesRepositoryProvider),
                                                                   ref.watch(callEventHubProvider), callId);
        CallCapturesController *raw = controller.get();
        // Stops the feed listener even if someone still holds the shared pointer.
        ref.onDispose([raw] { raw->dispose(); });
        return controller;
    });

OrgNotesEnabledController::OrgNotesEnabledController(std::shared_ptr<CallCapturesRepository> repository, QString orgId)
    : _repository(std::move(repository)), _orgId(std::move(orgId)) {
    reload();
}

void OrgNotesEnabledController::reload() {
    // Reloads may overlap, and the newest wins: if a second call raises _epoch while the first is
    // waiting, the first result no longer matches and is dropped, whichever lands last.
    auto t = run(QPointer<OrgNotesEnabledController>(this), _repository, _orgId, ++_epoch);
    Q_UNUSED(t);
}

QCoro::Task<void> OrgNotesEnabledController::run(QPointer<OrgNotesEnabledController> self,
                                                 std::shared_ptr<CallCapturesRepository> repository, QString orgId, int epoch) {
    std::optional<bool> enabled;
    std::exception_ptr failure;
    try {
        auto reading = repository->notesEnabled(orgId);
        enabled = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->_epoch != epoch) co_return;
    if (failure) {
        self->setState(AsyncValue<bool>::failure(failure));
    } else {
        self->setState(AsyncValue<bool>::data(*enabled));
    }
}

const ProviderFamily<std::shared_ptr<OrgNotesEnabledController>, QString> orgNotesEnabledProvider(
    QStringLiteral("orgNotesEnabledProvider"), [](Ref &ref, const QString &orgId) {
        return std::make_shared<OrgNotesEnabledController>(ref.watch(callCapturesRepositoryProvider), orgId);
    });

// Unknown values count as no: a missing call org, role or notes setting refuses. The user must
// also currently be in the call's own org.
bool CallNotesRules::canAdd() const {
    if (notesOn(captures)) return false;
    if (!callOrgId) return false;
    if (currentOrgId != callOrgId) return false;
    if (!role || *role == OrgRole::guest) return false;
    if (!agentsOffer) return false;
    return notesEnabled.value_or(false);
}

// The inviter may stop a capture without any role; others need owner or admin in the call's org.
bool CallNotesRules::canStop(const CallCapture &capture) const {
    if (!captureCanStop(capture.status)) return false;
    if (userId && capture.inviterUserId == userId) return true;
    return role && (*role == OrgRole::owner || *role == OrgRole::admin);
}

// While this yields false, canAdd() refuses for every call; canStop() does not depend on it.
const Provider<bool> callNotesOfferedProvider(QStringLiteral("callNotesOfferedProvider"), [](Ref &) { return false; });

const ProviderFamily<CallNotesRules, QString> callNotesRulesProvider(
    QStringLiteral("callNotesRulesProvider"), [](Ref &ref, const QString &callId) {
        CallNotesRules r;
        r.captures = ref.watch(callCapturesProvider(callId))->state().value_or(QList<CallCapture>{});
        r.userId = ref.watch(currentUserIdProvider);
        const CallState &call = ref.watch(callControllerProvider(callId))->state();
        if (call.snapshot) r.callOrgId = call.snapshot->session.orgId;
        r.currentOrgId = ref.watch(currentOrgIdProvider);
        const AsyncValue<QList<OrgMembership>> &orgs = ref.watch(myOrgsProvider)->state();
        // The role stays unset until memberships load, or if the user is not in the call's org.
        // The inviter can still stop a capture then.
        if (r.callOrgId && orgs.value) {
            for (const OrgMembership &m : *orgs.value) {
                if (m.orgId == *r.callOrgId) {
                    r.role = m.role;
                    break;
                }
            }
        }
        r.agentsOffer = ref.watch(callNotesOfferedProvider);
        if (r.callOrgId) {
            const AsyncValue<bool> &enabled = ref.watch(orgNotesEnabledProvider(*r.callOrgId))->state();
            r.notesEnabled = enabled.value;
        }
        return r;
    });

// Returns each capture once, the first time it is seen on. With A on and B off it returns A; when
// B turns on it returns only B. A going off and on again stays silent, since ids are never removed
// here.
QList<CallCapture> CaptureAnnouncements::announce(const QList<CallCapture> &captures) {
    QList<CallCapture> fresh;
    for (const CallCapture &c : captures) {
        if (!captureIsOn(c.status) || _ids.contains(c.captureId)) continue;
        _ids.insert(c.captureId);
        fresh.append(c);
    }
    return fresh;
}

const Provider<std::shared_ptr<CaptureAnnouncements>> captureAnnouncementsProvider(
    QStringLiteral("captureAnnouncementsProvider"), [](Ref &) { return std::make_shared<CaptureAnnouncements>(); },
    ProviderLifetime::KeepAlive);

QUrl notesChimeSound() { return QUrl(QStringLiteral("qrc:/sounds/notes_chime.wav")); }

SoundCaptureChime::SoundCaptureChime(SoundPlayerFactory players) : _players(std::move(players)) {}

// The first call creates the player and plays once loading succeeds; later calls rewind by
// stopping first. Exceptions are logged, so a failed chime never disturbs the caller.
void SoundCaptureChime::play() {
    try {
        if (!_player) {
            _player = _players ? _players() : nullptr;
            if (!_player) return;
            SoundPlayer *player = _player.get();
            std::weak_ptr<bool> alive = _alive;
            _player->load(notesChimeSound(), false, [player, alive](bool ok) {
                // The token expires on dispose() or destruction, which keeps this callback from
                // using a dead player.
                if (!alive.lock()) return;
                if (!ok) {
                    logSafe(QStringLiteral("calls: the notes chime did not play"));
                    return;
                }
                player->play();
            });
            return;
        }
        _player->stop();
        _player->play();
    } catch (...) {
        logSafe(QStringLiteral("calls: the notes chime did not play"), std::current_exception());
    }
}

void SoundCaptureChime::dispose() {
    try {
        *_alive = false;
        // Replacing the token drops its last lasting owner before the player goes, expiring
        // pending load callbacks. The new token lets a later play() start over with a new player.
        _alive = std::make_shared<bool>(true);
        std::unique_ptr<SoundPlayer> player = std::move(_player);
        if (player) player->stop();
    } catch (...) {
    }
}

const Provider<std::shared_ptr<CaptureChime>> captureChimeProvider(
    QStringLiteral("captureChimeProvider"),
    [](Ref &ref) -> std::shared_ptr<CaptureChime> {
        auto chime = std::make_shared<SoundCaptureChime>(effectPlayers());
        std::weak_ptr<CaptureChime> weak = chime;
        // The weak pointer keeps the hook from prolonging the chime's life.
        ref.onDispose([weak] {
            if (auto c = weak.lock()) c->dispose();
        });
        return chime;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
