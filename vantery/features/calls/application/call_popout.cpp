/*
 * Keeps at most one extra call window in step with one call, and decides whether a call appears
 * there or on the main window's route. The controller's state names the call on display, and code
 * that resumes after a wait compares it with a saved copy to notice that the window has moved on.
 * Opening follows the call's controller, whose change to Ended leads through handleEnd and
 * closeEnded to closeWindow and perhaps a toast. A close asked for by the window goes through
 * requestClose, which may ask first and then ends the call. callWindowRedirect turns a route into
 * a deferred show on the presenter.
 */
#include "vantery/features/calls/application/call_popout.h"

#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

CallPopoutController::CallPopoutController(std::shared_ptr<CallWindows> windows, ControllerOf controllerOf, Toast toast,
                                           std::function<QString()> fallbackTitle)
    : Controller(std::nullopt),
      _windows(std::move(windows)),
      _controllerOf(std::move(controllerOf)),
      _toast(std::move(toast)),
      _fallbackTitle(std::move(fallbackTitle)) {}

// Destroys the window directly rather than through closeWindow, so no state change is published
// from a controller that is going away.
CallPopoutController::~CallPopoutController() {
    disconnect(_follow);
    if (_window) _window->destroy();
}

// With nothing shown a window is opened; the same call is only brought forward; another call takes
// over the window. With A shown, open(B, true) keeps the view id and replaces the call id and the
// answer flag.
bool CallPopoutController::open(const QString &callId, bool answer) {
    if (!state()) {
        if (!wantsWindow(callId)) return false;
        const QString title = _fallbackTitle ? _fallbackTitle() : QStringLiteral("Call");
        QPointer<CallPopoutController> self(this);
        CallWindowRequest request{title, kPopoutSize, kPopoutMinimumSize, callId, answer, [self] {
                                      if (self) {
                                          // A QCoro task starts at once and runs on after its
                                          // handle is dropped, so nobody has to wait for it here.
                                          auto t = self->requestClose();
                                          Q_UNUSED(t);
                                      }
                                  }};
        _window = _windows->open(request);
        if (!_window) {
            // Makes wantsWindow false for this call until userChanged, while other calls may still
            // try for a window.
            _noWindow.insert(callId);
            return false;
        }
        _title = title;
        setState(CallPopout{callId, _window->viewId(), answer});
        follow(callId);
        return true;
    }
    if (state()->callId == callId) {
        // The window is not asked to show the call again, so a wish to answer has to go straight
        // to the controller.
        if (answer && _controllerOf) {
            if (auto c = _controllerOf(callId)) c->answerWhenRinging();
        }
        if (_window) _window->activate();
        return true;
    }
    // Forgetting the title lets the next setTitle through even when its text is the same, and an
    // open prompt for the earlier call must not block closing this one.
    _title.reset();
    _prompting = false;
    setState(CallPopout{callId, state()->viewId, answer});
    if (_window) _window->showCall(callId, answer);
    follow(callId);
    if (_window) _window->activate();
    return true;
}

void CallPopoutController::follow(const QString &callId) {
    disconnect(_follow);
    _followed = _controllerOf ? _controllerOf(callId) : nullptr;
    if (!_followed) return;
    // The phase at the start is the baseline: a call that has already ended when followed does not
    // count as ending now.
    _followedPhase = _followed->state().phase;
    QPointer<CallPopoutController> self(this);
    CallController *followed = _followed.get();
    _follow = connect(followed, &ControllerBase::changed, this, [self, followed] {
        if (!self || self->_followed.get() != followed) return;
        const CallPhase before = self->_followedPhase.value_or(CallPhase::Loading);
        const CallPhase now = followed->state().phase;
        self->_followedPhase = now;
        // Acts on the step into Ended only. InCall to Ended schedules one close; a further change
        // while the phase stays Ended schedules none.
        if (before != CallPhase::Ended && now == CallPhase::Ended && self->state()) {
            const CallPopout shown = *self->state();
            // Waits until the signal has returned, because closing drops _followed, which may be
            // the last owner of the controller that is emitting it.
            QTimer::singleShot(0, self, [self, shown] {
                if (!self) return;
                auto t = self->handleEnd(shown);
                Q_UNUSED(t);
            });
        }
    });
}

QCoro::Task<void> CallPopoutController::handleEnd(CallPopout shown) {
    // The window may have closed or turned to another call since the timer was set.
    if (!state() || *state() != shown) co_return;
    QPointer<CallPopoutController> self(this);
    // An own reference keeps the controller alive through the wait and through closeWindow, which
    // resets _followed.
    std::shared_ptr<CallController> controller = _followed;
    if (controller && controller->pendingHangUp() && !controller->pendingHangUp()->isDone()) {
        auto wait = waitFor(controller->pendingHangUp(), *systemTimerFactory(), kHangUpWait);
        co_await std::move(wait);
        if (!self || !state() || *state() != shown) co_return;
    }
    closeEnded(controller);
}

void CallPopoutController::closeEnded(const std::shared_ptr<CallController> &controller) {
    // Without a controller or a notice the window closes silently. The call id is copied because
    // the toast's action can run long after this method.
    const std::optional<CallEndNotice> notice = controller ? callEndNotice(controller->state()) : std::nullopt;
    const QString callId = controller ? controller->callId() : QString();
    closeWindow();
    if (!notice || !_toast) return;
    const AppLocalizations t = _texts ? _texts() : englishL10n();
    CallNotice shown{QStringLiteral("call-window-ended"), outcomeLabel(t, notice->outcome), {}, {}};
    if (notice->offersRejoin && _rejoin) {
        shown.actionLabel = t.workAccessJoin();
        QPointer<CallPopoutController> self(this);
        // Looks up _rejoin when the action runs, so a handler replaced in the meantime is the one
        // used.
        shown.action = [self, callId] {
            if (self && self->_rejoin) self->_rejoin(callId);
        };
    }
    _toast(shown);
}

// Ends only the display and does not hang up. A repeated call finds neither state nor window and
// changes nothing further.
void CallPopoutController::closeWindow() {
    disconnect(_follow);
    _followed.reset();
    _followedPhase.reset();
    _title.reset();
    _prompting = false;
    if (state()) setState(std::nullopt);
    // The member is empty before destroy runs, so a call back into this controller from there
    // finds no window to destroy twice.
    if (auto w = std::move(_window)) w->destroy();
}

// Tells whether leaving deserves a question. A meeting in phase InCall whose media is still Idle
// does not count as joined; a call without a snapshot does.
bool CallPopoutController::joinedForPrompt(const CallState &s) const {
    if (s.phase == CallPhase::Connecting) return true;
    if (s.phase != CallPhase::InCall) return false;
    return !s.snapshot || !s.snapshot->session.isMeeting || s.mediaState != CallMediaState::Idle;
}

QCoro::Task<void> CallPopoutController::requestClose() {
    if (!state()) co_return;
    // A second close request while the question is open only brings the window forward, so prompts
    // do not stack.
    if (_prompting) {
        if (_window) _window->activate();
        co_return;
    }
    QPointer<CallPopoutController> self(this);
    const CallPopout shown = *state();
    std::shared_ptr<CallController> controller = _controllerOf ? _controllerOf(shown.callId) : nullptr;
    if (!controller || controller->state().phase == CallPhase::Ended) {
        closeWindow();
        co_return;
    }
    if (joinedForPrompt(controller->state())) {
        if (_window) _window->activate();
        if (_prompt) {
            _prompting = true;
            // The local copy keeps the function and its captures alive while its task runs, even
            // if the prompt is detached meanwhile.
            auto prompt = _prompt;
            bool leave = false;
            // The exception is held back until _prompting is cleared; otherwise a failed prompt
            // would leave later close requests doing nothing but activating the window.
            std::exception_ptr failure;
            try {
                auto t = (*prompt)();
                leave = co_await std::move(t);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
            _prompting = false;
            if (failure) std::rethrow_exception(failure);
            if (!leave || !state() || *state() != shown) co_return;
        }
    }
    std::exception_ptr failure;
    try {
        if (controller->state().phase == CallPhase::IncomingRinging) {
            auto t = controller->decline();
            co_await std::move(t);
        } else {
            auto t = controller->hangUp();
            co_await std::move(t);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure to end the call is logged and does not keep the window open.
    if (failure) logSafe(QStringLiteral("calls: ending the call from its window failed"), failure);
    // Ending the call may already have closed the window by way of handleEnd, or another call may
    // be on display by now.
    if (self && state() && *state() == shown) closeWindow();
}

bool CallPopoutController::raise(const QString &callId) {
    if (!state() || state()->callId != callId || !_window) return false;
    _window->activate();
    return true;
}

void CallPopoutController::raiseAny() {
    if (_window) _window->activate();
}

void CallPopoutController::setTitle(const QString &title) {
    // An unset _title equals no text, so the first title after a change of call gets through.
    if (!_window || _title == title) return;
    _title = title;
    _window->setTitle(title);
}

std::function<void()> CallPopoutController::attachLeavePrompt(LeavePrompt prompt) {
    auto stored = std::make_shared<LeavePrompt>(std::move(prompt));
    _prompt = stored;
    QPointer<CallPopoutController> self(this);
    return [self, stored] {
        // Compares identity: if prompt B was attached after A, detaching A leaves B in place.
        if (self && self->_prompt == stored) self->_prompt.reset();
    };
}

void CallPopoutController::userChanged() {
    _noWindow.clear();
    closeWindow();
}

RouterCallPresenter::RouterCallPresenter(std::shared_ptr<CallPopoutController> popout,
                                         std::function<void(const QString &)> navigate,
                                         std::function<void(const QString &, const QString &)> toast)
    : _popout(std::move(popout)), _navigate(std::move(navigate)), _toast(std::move(toast)) {}

// A failed open shows the toast and still falls through to the route. The next show of that call
// skips both the attempt and the toast, since wantsWindow is then false.
void RouterCallPresenter::show(const QString &callId, bool answer) {
    if (_popout && _popout->wantsWindow(callId)) {
        if (_popout->open(callId, answer)) return;
        if (_toast) _toast(QStringLiteral("call-popout-failed"), (_texts ? _texts() : englishL10n()).callsPopoutFailed());
    }
    if (_navigate) _navigate(callLocation(callId, answer));
}

// Encoding keeps the id in one path segment: "a/b" with answer set gives "/call/a%2Fb?answer=1".
QString callLocation(const QString &callId, bool answer) {
    return QStringLiteral("/call/") + QString::fromUtf8(QUrl::toPercentEncoding(callId)) +
           (answer ? QStringLiteral("?answer=1") : QString());
}

namespace {
// Keys of the shows that are scheduled and not yet over, shared by all redirects of the process.
QSet<QString> &callWindowShows() {
    static QSet<QString> shows;
    return shows;
}
QString pathOf(const QString &location) { return QUrl(location).path(); }
}  // namespace

std::optional<QString> callWindowRedirect(const QString &requested, const std::optional<QString> &current,
                                          bool signedIn, CallPopoutController &popout,
                                          const std::shared_ptr<CallPresenter> &presenter,
                                          std::function<void(const QString &)> restoreCurrent) {
    const QUrl url(requested);
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() != 2 || segments[0] != QLatin1String("call")) return std::nullopt;
    const QString callId = segments[1];
    // A call id names backend rows and a realtime topic: only a UUID is one.
    if (!isUuid(callId)) return std::nullopt;
    // A call already in the pop-out is redirected whatever the sign-in state or earlier window
    // failures say.
    const bool shownThere = popout.state() && popout.state()->callId == callId;
    if (!shownThere && (!signedIn || !popout.wantsWindow(callId))) return std::nullopt;
    const bool answer = QUrlQuery(url).queryItemValue(QStringLiteral("answer")) == QLatin1String("1");
    // The main window cannot stay on the call's own route. With "/call/<id>?answer=1" as the
    // current location, a request for "/call/<id>" has the same path and yields "/conversations".
    const QString keep = !current || current->isEmpty() || pathOf(*current) == url.path() ? QStringLiteral("/conversations")
                                                                                         : *current;
    // Answering has its own key, so a plain show still pending does not swallow it.
    const QString key = answer ? callId + QStringLiteral("?answer") : callId;
    if (!callWindowShows().contains(key)) {
        callWindowShows().insert(key);
        const std::weak_ptr<CallPresenter> shows = presenter;
        const std::optional<QString> stay = current;
        const QString requestedPath = url.path();
        // The turn belongs to the pop-out: gone by then, the call is shown nowhere and the main
        // window is left where it is, and a later redirect may show it again; a presenter gone
        // shows nothing.
        const std::shared_ptr<void> pending(nullptr, [key](void *) { callWindowShows().remove(key); });
        QTimer::singleShot(0, &popout, [pending, shows, callId, answer, stay, requestedPath, restoreCurrent] {
            static_cast<void>(pending);  // the key is free again once this turn is over or dropped
            const std::shared_ptr<CallPresenter> p = shows.lock();
            if (!p) return;
            p->show(callId, answer);
            if (stay && !stay->isEmpty() && pathOf(*stay) != requestedPath && restoreCurrent) restoreCurrent(*stay);
        });
    }
    // Returned for repeated requests too: they are redirected alike, but add no second show.
    return keep;
}

}  // namespace vantery::calls
