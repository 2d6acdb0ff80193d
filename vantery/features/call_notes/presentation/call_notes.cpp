/*
 * Shows a banner for each running capture in a call, chimes when new ones appear, and starts or
 * stops note taking. installCallNotesInCalls hooks the banners into the pre-join and in-call
 * views; from then on changes in the providers drive both the banners and the call's extra menu
 * actions. User actions run as detached coroutines that report only failures, since success shows
 * through the providers. Widgets can vanish during any wait, so the coroutines hold them as
 * QPointers and fetch texts and the toaster before the first co_await.
 */
#include "vantery/features/call_notes/presentation/call_notes.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/features/calls/presentation/call_screen.h"
#include "vantery/features/calls/presentation/call_stage.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

using agents::AgentRequestContext;
using agents::AgentRequestKind;

// Used both for looking up targets and for the key that forgets them, so the two always describe
// the same call.
AgentRequestContext callContext(const QString &callId) {
    AgentRequestContext c;
    c.type = AgentRequestContext::Type::call;
    c.callId = callId;
    return c;
}

// Refusals that say the chosen session or the targets were stale.
bool forgetsTargets(CallCaptureErrorCode code) {
    using C = CallCaptureErrorCode;
    return code == C::sessionNotFound || code == C::sessionNotLive || code == C::outsideReach || code == C::scopeMissing ||
           code == C::clientTooOld || code == C::kindNotAvailable;
}

// Rethrows the failure only to learn its type and pick the toast's key; the toast gets the
// original exception. The failure must not be null, as rethrowing a null exception_ptr is
// undefined. Without a toaster nothing is shown.
void showFailure(const std::optional<Toaster> &toaster, const std::exception_ptr &failure) {
    if (!toaster) return;
    QString key = QStringLiteral("call-notes-error");
    try {
        std::rethrow_exception(failure);
    } catch (const CallCaptureException &e) {
        key = QStringLiteral("call-notes-refused-") + e.wire();
    } catch (const agents::AgentsException &e) {
        // The two exception types share one key prefix, so a refusal is named by its wire code
        // whichever of them carried it.
        key = QStringLiteral("call-notes-refused-") + e.wire();
    } catch (...) {
    }
    toaster->showError(failure, key);
}

}  // namespace

QPixmap recordingDot(qreal ratio) {
    QPixmap dot(QSize(18, 18) * ratio);
    // Set before the painter opens, so drawing uses logical units: at ratio 2 the pixmap has 36
    // pixels a side, yet the centre is still (9, 9) and the dot 10 units wide.
    dot.setDevicePixelRatio(ratio);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFE53935));
    p.drawEllipse(QPointF(9, 9), 5, 5);
    return dot;
}

// The container is kept by reference and has to outlive this widget. With announcing false the
// banners still appear and follow the rules, but nothing chimes.
CallCaptureBanners::CallCaptureBanners(ProviderContainer &container, QString callId, bool announcing, QWidget *parent,
                                       std::function<void()> beforeChime)
    : QWidget(parent), _container(container), _callId(std::move(callId)), _announce(announcing),
      _beforeChime(std::move(beforeChime)) {
    setObjectName(QStringLiteral("call-notes-banners"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(8, 0, 8, 0);
    _column->setSpacing(8);
    QPointer<CallCaptureBanners> self(this);
    // A view that comes later than the list (the call joined after its pre-join view) reads it
    // again: what that view could read before joining may be older.
    if (container.exists(callCapturesProvider(_callId))) container.read(callCapturesProvider(_callId))->refetch();
    // The banners are rebuilt before the signal goes out, so a receiver finds them already up to
    // date.
    _rules = container.listen<CallNotesRules>(callNotesRulesProvider(_callId), [self](const CallNotesRules &) {
        if (!self) return;
        self->rebuild();
        Q_EMIT self->rulesChanged();
    });
    if (_announce) {
        _captures = container.listen<std::shared_ptr<CallCapturesController>>(
            callCapturesProvider(_callId), [self](const std::shared_ptr<CallCapturesController> &) {
                if (self) self->announce();
            });
        // Covers captures already loaded when the listener was added; a list that is still loading
        // makes this call return without effect.
        announce();
    }
    rebuild();
}

// Replaces all banners instead of comparing old and new, so each one matches the current rules,
// including whether it has a stop button.
void CallCaptureBanners::rebuild() {
    const AppLocalizations t = AppLocalizations::of(this);
    const CallNotesRules rules = _container.read(callNotesRulesProvider(_callId));
    for (QWidget *w : _shown) {
        // Later: a banner's stop may be running the click that brought this change.
        w->hide();
        w->deleteLater();
    }
    _shown.clear();
    QPointer<CallCaptureBanners> self(this);
    for (const CallCapture &c : rules.captures) {
        if (!captureIsOn(c.status)) continue;
        const QString agent = c.agentName.isEmpty() ? t.appsSomeApp() : appLabel(c.agentName);
        auto *banner = new CallBanner(QStringLiteral("call-notes-banner-") + c.captureId, CallGlyph::notes,
                                      t.callsNotesBanner(agent), this);
        banner->icon()->setPixmap(recordingDot(devicePixelRatioF()));
        banner->icon()->setObjectName(QStringLiteral("call-notes-dot"));
        banner->icon()->setAccessibleName(QString());
        if (rules.canStop(c)) {
            ProviderContainer *container = &_container;
            // A copy, because c refers into the local rules, which are gone by the time of a
            // click.
            const CallCapture capture = c;
            banner->setAction(QStringLiteral("call-notes-stop"), t.workImportStop(), [self, container, capture] {
                // The banner itself can be replaced while its click runs, so the coroutine is tied
                // to this longer-lived widget.
                if (!self) return;
                runDetached(stopCallCapture(QPointer<QWidget>(self.data()), container, capture));
            });
        }
        _column->addWidget(banner);
        _shown.append(banner);
    }
    // The gap below exists only while there are banners; together with hiding the widget, an empty
    // list takes no room in the call view.
    _column->setContentsMargins(8, 0, 8, _shown.isEmpty() ? 0 : 8);
    setVisible(!_shown.isEmpty());
    traceCallKeys(this);
}

// Plays one chime for the whole batch, so three captures arriving together sound once. What counts
// as new is decided by an object in the container, not by this widget, which may be replaced
// during a call.
void CallCaptureBanners::announce() {
    const std::optional<QList<CallCapture>> &captures = _container.read(callCapturesProvider(_callId))->state();
    // No value means the list has not loaded, which differs from a loaded list without captures.
    if (!captures) return;
    const QList<CallCapture> fresh = _container.read(captureAnnouncementsProvider)->announce(*captures);
    if (fresh.isEmpty()) return;
    // Has to run before play(), so the owner can prepare for the sound.
    if (_beforeChime) _beforeChime();
    _container.read(captureChimeProvider)->play();
    if (qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) {
        QJsonObject keys;
        for (const CallCapture &c : fresh) keys.insert(QStringLiteral("call-notes-chime-") + c.captureId, true);
        traceLine("VANTERY_CALL_TRACE", QStringLiteral("chime"), keys);
    }
}

// Builds the actions from the rules as they stand now. The list does not update itself;
// installCallNotesInCalls asks for a new one on each rulesChanged.
QList<CallExtraAction> callNotesMoreActions(const QWidget *context, ProviderContainer &container, const QString &callId) {
    const AppLocalizations t = AppLocalizations::of(context);
    const CallNotesRules rules = container.read(callNotesRulesProvider(callId));
    QList<CallExtraAction> out;
    ProviderContainer *c = &container;
    if (rules.canAdd()) {
        // The lambda's own context parameter hides the outer one, so the action uses the widget
        // passed at the click, not the one that was there when the list was built.
        out.append({CallGlyph::notes, QStringLiteral("call-notes-add"), t.callsNotesAdd(), [c, callId](QWidget *context) {
                        runDetached(addCallNotes(QPointer<QWidget>(context), c, callId));
                    }});
    }
    if (const std::optional<CallCapture> on = notesOn(rules.captures); on && rules.canStop(*on)) {
        const CallCapture capture = *on;
        out.append({CallGlyph::stopCircle, QStringLiteral("call-notes-stop-menu"), t.callsNotesStop(),
                    [c, capture](QWidget *context) { runDetached(stopCallCapture(QPointer<QWidget>(context), c, capture)); }});
    }
    return out;
}

// Looks up the possible targets, then either opens the connect page or shows the session picker.
// The coroutine ends once the picker is up; the choice arrives later through the callback, which
// goes on to startCallNotes.
QCoro::Task<void> addCallNotes(QPointer<QWidget> context, QPointer<ProviderContainer> container, QString callId) {
    if (!context || !container) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    // Fetched before the wait, so a failed lookup can still be reported after the context widget
    // has gone.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const AgentRequestContext about = callContext(callId);
    std::optional<agents::AgentRequestTargets> targets;
    std::exception_ptr failure;
    try {
        auto looking = agents::refreshAgentRequestTargets(container, AgentRequestKind::meetingNotes, about);
        targets = co_await std::move(looking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (toaster) toaster->showError(failure, QStringLiteral("call-notes-error"));
        co_return;
    }
    // Either object may have been deleted during the lookup. Past this point targets holds a
    // value, because a lookup that threw has already returned.
    if (!context || !container) co_return;
    if (targets->needsConnect()) {
        openExternalLink(context, agents::agentRequestConnectUri());
        // Nothing resumes after connecting; the user has to choose the action again.
        co_return;
    }
    QDialog *picker = agents::showAgentSessionPicker(
        context, container, *targets, l.callsNotesAdd(),
        [context, container, callId](std::optional<agents::AgentRequestSession> chosen) {
            // No value means the picker closed without a choice. The pointers are tested again
            // because the picker can stay open for a long time.
            if (!chosen || !context || !container) return;
            // One request id per confirmation: a start repeated after the step-up sends it again.
            const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            runDetached(startCallNotes(context, container, callId, chosen->sessionId, requestId));
        },
        agents::agentRequestKindMinClient(AgentRequestKind::meetingNotes), l.callsNotesStart());
    agents::traceAgentKeys(picker, QStringLiteral("notes-picker"));
}

// Starts the notes, with a step-up confirmation where one is asked for. The request id comes from
// the caller and stays the same over repeats within this call, so a new id always means a new
// confirmation by the user.
QCoro::Task<void> startCallNotes(QPointer<QWidget> context, QPointer<ProviderContainer> container, QString callId,
                                 QString sessionId, QString requestId) {
    if (!context || !container) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    std::shared_ptr<CallCapturesRepository> repository = container->read(callCapturesRepositoryProvider);
    std::exception_ptr failure;
    try {
        // Wrapped in a function so that the start can be run more than once. The lambda is a
        // coroutine whose captures live in the function object, not in the coroutine frame, so
        // that object has to stay alive until the run ends.
        std::function<QCoro::Task<void>()> start = [repository, callId, requestId, sessionId]() -> QCoro::Task<void> {
            auto starting = repository->startNotes(callId, requestId, sessionId);
            co_await std::move(starting);
        };
        auto stepped = agents::withAgentsStepUp(context, container, start, l.callsNotesStepUpBody());
        co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is shown on success: the banner comes with the capture.
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const CallCaptureException &e) {
        // Without this the next attempt could offer the same stale session again. Only capture
        // refusals are looked at; other exceptions leave the remembered targets alone.
        if (context && container && forgetsTargets(e.captureCode()))
            agents::forgetAgentRequestTargets(container, agents::agentRequestKey(AgentRequestKind::meetingNotes, callContext(callId)));
    } catch (...) {
    }
    showFailure(toaster, failure);
}

// Serves both the banner's button and the menu action. The capture is taken by value, because the
// banner or menu entry that held it may be replaced while the stop is running. Unlike a start, it
// carries no request id.
QCoro::Task<void> stopCallCapture(QPointer<QWidget> context, ProviderContainer *container, CallCapture capture) {
    if (!context || !container) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    std::shared_ptr<CallCapturesRepository> repository = container->read(callCapturesRepositoryProvider);
    std::exception_ptr failure;
    try {
        const QString id = capture.captureId;
        std::function<QCoro::Task<void>()> stop = [repository, id]() -> QCoro::Task<void> {
            auto stopping = repository->stop(id);
            co_await std::move(stopping);
        };
        auto stepped = agents::withAgentsStepUp(context, container, stop, l.callsNotesStepUpBody());
        co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    // On success the banner goes away through the changed rules, not from here.
    if (failure) showFailure(toaster, failure);
}

void installCallNotesInCalls(ProviderContainer &container) {
    CallScreen::setPreJoinBanners([](ProviderContainer &on, const QString &callId) -> QWidget * {
        // Before joining, captures are shown without a chime; the in-call banners created below
        // announce them.
        return new CallCaptureBanners(on, callId, false);
    });
    QPointer<ProviderContainer> c(&container);
    // Can run repeatedly for the same view, so each step first looks at what an earlier run left
    // behind.
    InCallView::addExtension([c](InCallView &view, const VideoCallPtr &call) {
        if (!c) return;
        auto *existing = view.findChild<CallCaptureBanners *>(QString(), Qt::FindChildrenRecursively);
        if (existing && existing->callId() != view.callId()) {
            // Deleted at once, not later, so the old call's row is gone before a new one is added.
            // This comes before the test for a call, so a row for another call is removed even
            // when there is none now.
            delete existing;
            existing = nullptr;
        }
        if (!call) return;
        if (!existing) {
            existing = new CallCaptureBanners(*c, view.callId(), true);
            view.addBannerRow(existing);
        }
        QPointer<InCallView> where(&view);
        const QString callId = view.callId();
        auto refresh = [where, c, callId] {
            // The controls may not exist yet or any more; then there is nothing to update.
            if (where && c && where->controls()) where->controls()->setExtraActions(callNotesMoreActions(where.data(), *c, callId));
        };
        // Drops the connection of an earlier run. Otherwise every run would add one more, and a
        // single rule change would rebuild the menu several times.
        QObject::disconnect(existing, &CallCaptureBanners::rulesChanged, nullptr, nullptr);
        QObject::connect(existing, &CallCaptureBanners::rulesChanged, existing, refresh);
        // The signal reports only later changes, so the first list of actions is set here.
        refresh();
    });
}

}  // namespace vantery::calls
