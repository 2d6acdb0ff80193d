/*
 * Runs the member's requests to their own agent sessions: it looks up which sessions can take a
 * request, lets the member choose when there is a choice, sends, and reports the outcome as a
 * toast. The two buttons start runAgentRequest, which goes straight to send or through
 * showAgentSessionPicker; handWaitingAgentRequest uses the same picker but ends in hand. A request
 * key is held in flight from the first lookup until the flow ends, and the buttons watch that
 * shared set to disable themselves. The flows are coroutines whose widgets may vanish during a
 * wait, so they check their QPointer before touching the interface again.
 */
#include "vantery/features/agents/presentation/agent_request_flow.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_repository.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const QUrl &agentRequestConnectUri() {
    static const QUrl uri(QStringLiteral("https://vantery.app/docs/vantery-mcp#connect-a-folder"));
    return uri;
}

namespace {

// True for refusals that contradict the cached session list. Others, such as rate_limited, say
// nothing about the sessions and leave the cache as it is.
bool forgetsTargets(const QString &wire) {
    static const QStringList codes{QStringLiteral("outside_reach"),      QStringLiteral("session_not_live"),
                                   QStringLiteral("session_not_found"),  QStringLiteral("client_too_old"),
                                   QStringLiteral("kind_not_available"), QStringLiteral("kind_off"),
                                   QStringLiteral("scope_missing")};
    return codes.contains(wire);
}

// Without a toaster nothing happens, not even the key trace. The trace runs just for callers that
// pass a context; send does not.
void toast(const std::optional<Toaster> &toaster, const QString &text, const QString &key,
           QPointer<QWidget> context = nullptr) {
    if (!toaster) return;
    ToastOptions o;
    o.key = key;
    toaster->show(text, o);
    if (context) traceAgentKeys(context->window(), QStringLiteral("toast"));
}

// Gives a request that already exists to the chosen session. Unlike send it makes no request id,
// holds no key in flight and leaves the targets cache alone, since its targets never came from
// there.
QCoro::Task<void> hand(QPointer<QWidget> context, std::optional<Toaster> toaster, AppLocalizations l,
                       ProviderContainer *container, QString requestId, AgentRequestTargets targets,
                       AgentRequestSession chosen) {
    // Taken before the wait: the widget that started the handover may be gone afterwards while its
    // window still stands.
    QPointer<QWidget> window = context ? context->window() : nullptr;
    std::exception_ptr failure;
    bool ran = false;
    try {
        const QString sessionId = chosen.sessionId;
        std::function<QCoro::Task<void>()> call = [container, requestId, sessionId]() -> QCoro::Task<void> {
            auto handing = container->read(agentsRepositoryProvider)->handRequest(requestId, sessionId);
            co_await std::move(handing);
        };
        auto stepped = withAgentsStepUp(context, container, call, l.agentsRequestStepUpBody());
        ran = co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // No exception and yet not run means the step-up did not let the call through; the flow
        // then ends without a message.
        if (!ran) co_return;
        // Online is what the picker saw, since this call returns no newer state.
        const QString text = chosen.online ? l.agentsRequestSent(appLabel(chosen.agentName), appLabel(chosen.label))
                                           : l.agentsRequestSentOffline();
        toast(toaster, text, QStringLiteral("agent-request-handed"), window);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        // No kind is known for a waiting request, so a client_too_old refusal without a version of
        // its own falls back to the fixed one in agentRequestErrorText.
        toast(toaster, agentRequestErrorText(l, e, chosen, targets, std::nullopt),
              QStringLiteral("agent-request-refused-") + e.wire(), window);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-request-error"));
    }
}

// Holds a request key in flight until the flow ends, however it ends.
struct InFlight {
    // Shared, so the set still exists when the last holder lets go, even if the provider has moved
    // on by then.
    std::shared_ptr<AgentRequestsInFlight> set;
    QString key;
    // The struct must not be copied: each copy's destructor would end the key. Flows therefore
    // pass it around in a shared_ptr, and the key is freed when the last one goes.
    ~InFlight() {
        if (set) set->end(key);
    }
};

// await-safe: `container` is read after a wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> send(QPointer<QWidget> context, std::optional<Toaster> toaster, AppLocalizations l, ProviderContainer *container,
                       AgentRequestKind kind, AgentRequestContext requestContext, QString orgId,
                       AgentRequestTargets targets, AgentRequestSession chosen, std::shared_ptr<InFlight> held) {
    // Never read, but as a parameter it lives in the coroutine's frame and so keeps the key in
    // flight until send returns, whichever way it does.
    Q_UNUSED(held);
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::exception_ptr failure;
    std::optional<AgentRequestSent> sent;
    // Carries the result out of `call`, which itself returns nothing. It is shared because the
    // callable may be copied, and a copy must write to the same place.
    auto answer = std::make_shared<std::optional<AgentRequestSent>>();
    bool ran = false;
    try {
        // The same request id when the send runs again after the second factor.
        const QJsonObject about = requestContext.toJson();
        const QString sessionId = chosen.sessionId;
        // Captures values, not references. They live in `call`, which stays in this frame until
        // the wait below is over, so the inner coroutine can read them after it has been
        // suspended.
        std::function<QCoro::Task<void>()> call = [container, about, kind, orgId, requestId, sessionId,
                                                   answer]() -> QCoro::Task<void> {
            auto sending = container->read(agentsRepositoryProvider)->sendRequest(about, kind, orgId, requestId, sessionId);
            *answer = co_await std::move(sending);
        };
        auto stepped = withAgentsStepUp(context, container, call, l.agentsRequestStepUpBody());
        ran = co_await std::move(stepped);
        sent = *answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Step-up not completed: nothing was sent, so there is no message, and the key is released
    // with the frame.
    if (!failure && !ran) co_return;
    if (sent) {
        // Goes by the answer, not by the picker: a session shown as online may have gone offline
        // before the request arrived, and the member is then told the offline wording.
        if (sent->online) {
            // Names from the answer come first; an empty one is replaced by what the member saw
            // when choosing.
            const QString agent = appLabel(sent->agentName.isEmpty() ? chosen.agentName : sent->agentName);
            const QString label = appLabel(sent->label.isEmpty() ? chosen.label : sent->label);
            toast(toaster, l.agentsRequestSent(agent, label), QStringLiteral("agent-request-sent"));
        } else {
            toast(toaster, l.agentsRequestSentOffline(), QStringLiteral("agent-request-sent-offline"));
        }
        co_return;
    }
    try {
        // Rethrown to sort it by type: an AgentsException gets a sentence about this session and
        // kind, anything else the toaster's general error.
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        // A refusal that says the answer was stale drops it, so the next look asks again.
        if (context && forgetsTargets(e.wire())) forgetAgentRequestTargets(container, agentRequestKey(kind, requestContext));
        toast(toaster, agentRequestErrorText(l, e, chosen, targets, kind), QStringLiteral("agent-request-refused-") + e.wire());
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-request-error"));
    }
}
}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a new kind
// without a label. The return after the switch covers values outside the enum.
QString agentRequestKindLabel(const AppLocalizations &l, AgentRequestKind kind) {
    switch (kind) {
    case AgentRequestKind::catchUp: return l.agentsRequestKindCatchUp();
    case AgentRequestKind::threadToItems: return l.agentsRequestKindThreadToItems();
    case AgentRequestKind::triage: return l.agentsRequestKindTriage();
    case AgentRequestKind::itemHelperSpec: return l.agentsRequestKindSpec();
    case AgentRequestKind::itemHelperSubtasks: return l.agentsRequestKindSubtasks();
    case AgentRequestKind::itemHelperEstimate: return l.agentsRequestKindEstimate();
    case AgentRequestKind::itemHelperRelated: return l.agentsRequestKindRelated();
    case AgentRequestKind::itemHelperStalled: return l.agentsRequestKindStalled();
    case AgentRequestKind::meetingNotes: return l.callsNotesAdd();
    }
    return {};
}

QString agentRequestSessionName(const AppLocalizations &l, const AgentRequestSession &session) {
    return l.agentsRequestSessionName(appLabel(session.agentName), appLabel(session.label));
}

// Gives the refusals that can name the session, project or version a sentence of their own and
// leaves the rest to the exception. Without a session the name is empty.
QString agentRequestErrorText(const AppLocalizations &l, const AgentsException &error,
                              const std::optional<AgentRequestSession> &session, const AgentRequestTargets &targets,
                              std::optional<AgentRequestKind> kind) {
    const QString name = session ? agentRequestSessionName(l, *session) : QString();
    const QString &wire = error.wire();
    if (wire == QLatin1String("outside_reach")) {
        if (targets.project) return l.agentsRequestErrorOutsideReach(name, appLabel(targets.project->key));
        return l.agentsRequestErrorOutsideReachNoProject(name);
    }
    if (wire == QLatin1String("rate_limited")) return l.agentsRequestErrorRateLimited();
    if (wire == QLatin1String("client_too_old")) {
        // Takes the first version found: the refusal's hint, then what the session is known to
        // need, then the kind's minimum, then the constant. hand passes no kind, so with no hint
        // and no needsVersion its text says 0.11.0.
        const std::optional<QString> hinted = error.hint() ? agentClientVersionFrom(*error.hint()) : std::nullopt;
        const QString version = hinted                                  ? *hinted
                                : session && session->needsVersion ? *session->needsVersion
                                : kind                              ? agentRequestKindMinClient(*kind)
                                                                    : QStringLiteral("0.11.0");
        return l.agentsRequestErrorClientTooOld(version);
    }
    return error.messageIn(l);
}

// Opens the dialog and returns at once; the answer comes later through `done`, at most once, with
// no session when the member backs out. `context` must not be null, while `container` may be.
// `minClient` is shown for a session that needs an update but doesn't say to which version, and an
// empty `confirmLabel` means the usual send wording.
QDialog *showAgentSessionPicker(QWidget *context, ProviderContainer *container, const AgentRequestTargets &targets,
                                const QString &title, std::function<void(std::optional<AgentRequestSession>)> done,
                                const QString &minClient, const QString &confirmLabel) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("agent-request-picker-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    // Titles and names may contain characters that look like markup; plain text shows them as
    // typed.
    heading->setTextFormat(Qt::PlainText);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    column->addWidget(heading);
    auto *body = new QLabel(targets.project ? l.agentsRequestPickerBodyProject(appLabel(targets.project->key))
                                            : l.agentsRequestPickerBody(),
                            dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(8);
    const AppFormats formats = AppFormats::of(context);
    auto *group = new QButtonGroup(dialog);
    const std::optional<AgentRequestSession> preselected = targets.preselected();
    for (qsizetype i = 0; i < targets.sessions.size(); ++i) {
        const AgentRequestSession &s = targets.sessions[i];
        auto *row = new QRadioButton(agentRequestSessionName(l, s), dialog);
        row->setObjectName(QStringLiteral("agent-request-session-") + s.sessionId);
        row->setToolTip(s.online ? l.agentsSessionOnline() : l.agentsSessionOffline());
        // The session's presence dot: active when online, else away.
        const qreal ratio = dialog->devicePixelRatioF();
        // The dot is 12 by 12 in logical units. At a ratio of 2 the pixmap has 24 by 24 pixels,
        // and setting the ratio on it lets the painter go on in logical units, so (6, 6) is the
        // centre either way.
        QPixmap dot(QSize(12, 12) * ratio);
        dot.setDevicePixelRatio(ratio);
        dot.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it has finished before the pixmap is
            // copied into the icon.
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            paintPresenceDot(p, QPointF(6, 6), 10, DotState{s.online ? DotLook::active : DotLook::away, false},
                             dialog->palette().color(QPalette::Window));
        }
        row->setIcon(QIcon(dot));
        row->setIconSize(QSize(12, 12));
        // Sessions that need an update stay visible but can't be chosen, so the member sees why
        // one is missing from the choice.
        row->setEnabled(!s.needsUpdate);
        row->setChecked(preselected && preselected->sessionId == s.sessionId);
        // The id is the index in targets.sessions, disabled rows included; `chosen` relies on this
        // to find the session again.
        group->addButton(row, int(i));
        column->addWidget(row);
        QString detail;
        // A needed update outranks being offline, as it is what blocks the choice. A session that
        // is online and up to date gets no second line.
        if (s.needsUpdate) detail = l.agentsRequestNeedsUpdate(s.needsVersion.value_or(minClient));
        else if (!s.online)
            detail = s.lastSeenAt ? l.agentsSessionLastSeen(formats.dateTimeShort(s.lastSeenAt->toLocalTime()))
                                  : l.agentsSessionNeverSeen();
        if (!detail.isEmpty()) {
            auto *sub = new QLabel(detail, dialog);
            sub->setTextFormat(Qt::PlainText);
            QFont small = sub->font();
            small.setPixelSize(12);
            sub->setFont(small);
            setColorRole(sub, RolePart::text, ColorRole::onSurfaceVariant);
            sub->setObjectName(s.needsUpdate ? QStringLiteral("agent-request-needs-update-") + s.sessionId : QString());
            sub->setContentsMargins(24, 0, 0, 0);
            column->addWidget(sub);
        }
    }
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("agent-request-picker-cancel"));
    auto *sendButton = new QPushButton(confirmLabel.isEmpty() ? l.agentsRequestPickerSend() : confirmLabel);
    sendButton->setObjectName(QStringLiteral("agent-request-picker-send"));
    auto *wrapper = new NeedsConnection(sendButton, NeedsConnectionHint::tooltip, dialog);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(buttons);
    actions->addWidget(wrapper);
    column->addLayout(actions);

    // Shared by the button's and the dialog's handlers, so that the first to answer empties it for
    // both.
    auto answer = std::make_shared<std::function<void(std::optional<AgentRequestSession>)>>(std::move(done));
    auto give = [answer](std::optional<AgentRequestSession> s) {
        if (!*answer) return;
        // Moved out and cleared before the call, so a callback that leads back here finds nothing
        // left to run. When `d` goes out of scope, everything the callback captured is released,
        // including a held request key.
        auto d = std::move(*answer);
        *answer = nullptr;
        d(std::move(s));
    };
    // Copies the targets, because the dialog outlives the caller's reference. No checked row gives
    // the id -1 and therefore no session.
    auto chosen = [group, targets]() -> std::optional<AgentRequestSession> {
        const int i = group->checkedId();
        if (i < 0 || i >= targets.sessions.size() || targets.sessions[i].needsUpdate) return std::nullopt;
        return targets.sessions[i];
    };
    // Sending needs both a connection and a usable row. Without a container the state counts as
    // online, which leaves just the row to decide.
    auto update = [wrapper, sendButton, chosen, container] {
        const ConnectivityState state = container ? container->read(connectivityProvider) : ConnectivityState::online;
        wrapper->setConnectivity(state);
        sendButton->setEnabled(state != ConnectivityState::offline && chosen().has_value());
    };
    update();
    QObject::connect(group, &QButtonGroup::idToggled, dialog, [update](int, bool) { update(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(sendButton, &QPushButton::clicked, dialog, [dialog, give, chosen] {
        // Answer first, then accept: accept emits finished, whose handler reports "no session" and
        // would win if the order were reversed.
        give(chosen());
        dialog->accept();
    });
    // Covers Cancel, Escape and closing the window alike. After a send it finds the answer already
    // given and does nothing.
    QObject::connect(dialog, &QDialog::finished, dialog, [give] { give(std::nullopt); });
    dialog->open();
    traceAgentKeys(dialog, QStringLiteral("picker"));
    return dialog;
}

// await-safe: `container` is read after a wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> runAgentRequest(QPointer<QWidget> context, ProviderContainer *container, AgentRequestKind kind,
                                  AgentRequestContext requestContext) {
    // Meeting notes have a label here but are not sent through this flow.
    if (kind == AgentRequestKind::meetingNotes || !context || !container) co_return;
    const std::optional<QString> orgId = container->read(currentOrgIdProvider);
    if (!orgId) co_return;
    const std::shared_ptr<AgentRequestsInFlight> inFlight = container->read(agentRequestsInFlightProvider);
    const QString key = agentRequestKey(kind, requestContext);
    // Refused while the same request is already under way, so a second click neither looks up nor
    // sends again. From here on each way out must release the key, which `held` does.
    if (!inFlight->begin(key)) co_return;
    // Constructed in place: a temporary copied into the pointer would end the key in its own
    // destructor right away.
    std::shared_ptr<InFlight> held(new InFlight{inFlight, key});
    // Texts and toaster are fetched while the widget is known to exist, so that a failure can be
    // reported even after it has gone.
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    std::optional<AgentRequestTargets> targets;
    std::exception_ptr failure;
    try {
        // Asks anew instead of taking the buttons' cached answer, because the choice made next
        // should rest on the current sessions.
        auto looking = refreshAgentRequestTargets(container, kind, requestContext);
        targets = co_await std::move(looking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (toaster) toaster->showError(failure, QStringLiteral("agent-request-error"));
        co_return;
    }
    if (!context) co_return;
    // No session can be reached before a folder is connected, so the instructions open in place of
    // a picker.
    if (targets->needsConnect()) {
        openExternalLink(context, agentRequestConnectUri());
        co_return;
    }
    const QList<AgentRequestSession> pickable = targets->pickable();
    // Sends without asking when there is exactly one session and it can be picked. With two
    // sessions of which one needs an update, the sizes are 2 and 1, and the picker opens to show
    // both.
    if (targets->sessions.size() == 1 && pickable.size() == 1) {
        auto sending = send(context, toaster, l, container, kind, requestContext, *orgId, *targets, pickable.first(), held);
        co_await std::move(sending);
        co_return;
    }
    const QString org = *orgId;
    const AgentRequestTargets seen = *targets;
    // The callback holds `held`, so the request stays in flight while the picker is open, after
    // this coroutine has returned. Cancelling drops the callback and with it the key; choosing
    // copies `held` into send's frame first.
    showAgentSessionPicker(context, container, seen, agentRequestKindLabel(l, kind),
                           [toaster, l, container, kind, requestContext, org, seen, context,
                            held](std::optional<AgentRequestSession> chosen) {
                               if (!chosen || !context) return;
                               auto sending = send(context, toaster, l, container, kind, requestContext, org, seen, *chosen, held);
                               Q_UNUSED(sending);
                           },
                           agentRequestKindMinClient(kind));
}

// await-safe: `container` is read after a wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> handWaitingAgentRequest(QPointer<QWidget> context, ProviderContainer *container, QString requestId,
                                          QString title) {
    // Ends silently, as there is no widget to report in.
    if (!context || !container) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    QPointer<QWidget> window = context->window();
    std::optional<AgentRequestTargets> targets;
    try {
        // Asked anew every time and never cached: the request's own answer, not a key's.
        auto looking = container->read(agentsRepositoryProvider)->requestSessionsForRequest(requestId);
        targets = co_await std::move(looking);
    } catch (const AgentsException &e) {
        // No session has been chosen yet, so the general agents text is used rather than the one
        // that names a session.
        toast(toaster, agentsErrorText(l, e.agentsCode(), e.hint()), QStringLiteral("agent-request-refused-") + e.wire(), window);
        co_return;
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-request-error"));
        co_return;
    }
    if (!context) co_return;
    // Also true when there are sessions but none of them can be picked, where a picker would offer
    // nothing but disabled rows.
    if (targets->pickable().isEmpty()) {
        toast(toaster, l.agentsRequestHandNone(), QStringLiteral("agent-request-hand-none"), window);
        co_return;
    }
    const AgentRequestTargets seen = *targets;
    // Opens even for a single pickable session, unlike runAgentRequest: a handover is always
    // confirmed by the member.
    showAgentSessionPicker(context, container, seen, title,
                           [context, toaster, l, container, requestId, seen](std::optional<AgentRequestSession> chosen) {
                               if (!chosen || !context) return;
                               auto handing = hand(context, toaster, l, container, requestId, seen, *chosen);
                               Q_UNUSED(handing);
                           },
                           QStringLiteral("0.11.0"), l.agentsRequestHandConfirm());
}

AgentItemsRequestButton::AgentItemsRequestButton(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("agent-request-items"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _button = new QPushButton(QStringLiteral("📥 ") + agentRequestKindLabel(l, AgentRequestKind::triage));
    _button->setObjectName(QStringLiteral("agent-request-items-triage"));
    setKitLook(_button, "flat-row");
    _wrapper = new NeedsConnection(_button, NeedsConnectionHint::tooltip, this);
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_wrapper);
    QPointer<AgentItemsRequestButton> self(this);
    // Kind, connectivity and the in-flight set each lead to refresh, which reads all of them
    // afresh; the delivered value is therefore ignored.
    _kindOn = container.listen<bool>(agentRequestKindOn(AgentRequestKind::triage), [self](const bool &) {
        if (self) self->refresh();
    });
    _connectivity = container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &) {
        if (self) self->refresh();
    });
    std::shared_ptr<AgentRequestsInFlight> inFlight = container.read(agentRequestsInFlightProvider);
    connect(inFlight.get(), &AgentRequestsInFlight::changed, this, [this] { refresh(); });
    connect(_button, &QPushButton::clicked, this, [this] {
        // The ids are read at the click, so the request covers the items set last, not those
        // present when the button was built.
        const AgentRequestContext requestContext = AgentRequestContext::items(_ids);
        auto flow = runAgentRequest(QPointer<QWidget>(this), &_container, AgentRequestKind::triage, requestContext);
        Q_UNUSED(flow);
    });
    refresh();
}

void AgentItemsRequestButton::setItemIds(QStringList ids) {
    _ids = std::move(ids);
    refresh();
}

// Hidden when the kind is off or there are no items. Too many items leave it visible but disabled,
// with a tooltip that gives the limit; exactly kAgentItemsRequestMax items are still accepted.
void AgentItemsRequestButton::refresh() {
    const bool on = _container.read(agentRequestKindOn(AgentRequestKind::triage));
    setVisible(on && !_ids.isEmpty());
    const ConnectivityState state = _container.read(connectivityProvider);
    _wrapper->setConnectivity(state);
    const bool tooMany = _ids.size() > kAgentItemsRequestMax;
    // Built from the same kind and context as in runAgentRequest; with a different key the button
    // would stay enabled during its own request.
    const bool sending =
        _container.read(agentRequestsInFlightProvider)->contains(agentRequestKey(AgentRequestKind::triage, AgentRequestContext::items(_ids)));
    _button->setEnabled(state != ConnectivityState::offline && !tooMany && !sending);
    const AppLocalizations l = AppLocalizations::of(this);
    setToolTip(tooMany ? l.agentsRequestTooManyItems(kAgentItemsRequestMax) : QString());
}

AgentRequestButton::AgentRequestButton(ProviderContainer &container, QString conversationId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("agent-request-catch_up"));
    setThemedKitIcon(_button, KitGlyph::robot, ColorRole::onSurfaceVariant, 20);
    _button->setAutoRaise(true);
    _button->setToolTip(agentRequestKindLabel(l, AgentRequestKind::catchUp));
    _button->setAccessibleName(agentRequestKindLabel(l, AgentRequestKind::catchUp));
    _wrapper = new NeedsConnection(_button, NeedsConnectionHint::tooltip, this);
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_wrapper);
    QPointer<AgentRequestButton> self(this);
    auto again = [self](const auto &) {
        if (self) self->refresh();
    };
    _subs.push_back(container.listen<bool>(agentRequestKindOn(AgentRequestKind::catchUp), again));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    // The set is shared by all requests, so a change may concern another one; refresh looks up
    // this conversation's key itself.
    connect(container.read(agentRequestsInFlightProvider).get(), &AgentRequestsInFlight::changed, this, [this] { refresh(); });
    connect(_button, &QToolButton::clicked, this, [this] {
        auto flow = runAgentRequest(QPointer<QWidget>(this), &_container, AgentRequestKind::catchUp,
                                    AgentRequestContext::channel(_conversationId));
        Q_UNUSED(flow);
    });
    refresh();
}

// Returns early when nothing changed, as a refresh may also start a lookup of targets.
void AgentRequestButton::setEligible(bool eligible) {
    if (eligible == _eligible) return;
    _eligible = eligible;
    refresh();
}

void AgentRequestButton::refresh() {
    setVisible(_eligible && _container.read(agentRequestKindOn(AgentRequestKind::catchUp)));
    const ConnectivityState state = _container.read(connectivityProvider);
    _wrapper->setConnectivity(state);
    const bool sending = _container.read(agentRequestsInFlightProvider)
                             ->contains(agentRequestKey(AgentRequestKind::catchUp, AgentRequestContext::channel(_conversationId)));
    _button->setEnabled(state != ConnectivityState::offline && !sending);
    // isVisibleTo asks whether the button would show once its parent does, so the lookup can start
    // before the window is on screen. A button hidden by setVisible above asks for no targets.
    if (isVisibleTo(parentWidget())) lookAtTargets();
    if (isVisible()) traceAgentKeys(window(), QStringLiteral("header"));
}

// Switches the button between its normal look and the "connect a folder" one, according to the
// cached targets. It runs from refresh and again on each change of the cache, which is how the
// answer to its own lookup reaches the label.
void AgentRequestButton::lookAtTargets() {
    const std::shared_ptr<AgentRequestTargetsCache> cache = _container.read(agentRequestTargetsCacheProvider);
    // The provider may hand out a different cache than before; the old link is cut first, so that
    // just the current one triggers this method.
    if (cache != _cache) {
        disconnect(_cacheLink);
        _cache = cache;
        _cacheLink = connect(cache.get(), &ControllerBase::changed, this, [this] { lookAtTargets(); });
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const AgentRequestContext about = AgentRequestContext::channel(_conversationId);
    const QString key = agentRequestKey(AgentRequestKind::catchUp, about);
    const QDateTime now = _container.read(clockProvider)();
    const std::optional<AgentRequestTargets> targets = cache->fresh(key, now);
    // The flag is set before the lookup starts, since a cache change during the lookup calls this
    // method again and would otherwise start another.
    if (!targets && !_looking) {
        // Unknown or stale: looked up once more; meanwhile the label is the kind's own.
        _looking = true;
        QPointer<AgentRequestButton> self(this);
        // Takes what it needs as arguments, which are copied into the coroutine's frame; captures
        // would be gone with the closure once this method returns.
        auto look = [](QPointer<AgentRequestButton> self, ProviderContainer *c, AgentRequestContext about) -> QCoro::Task<void> {
            try {
                auto looking = agentRequestTargets(c, AgentRequestKind::catchUp, about);
                co_await std::move(looking);
            } catch (...) {
                // Unknown targets: the plain label stays.
            }
            // Clears the flag after success and failure alike. After a failure nothing retries by
            // itself; the next refresh or cache change does.
            if (self) self->_looking = false;
        };
        auto t = look(self, &_container, about);
        Q_UNUSED(t);
    }
    // Unknown targets count as not needing a connection, so the button keeps its catch-up label
    // until an answer says otherwise.
    const bool needsConnect = targets && targets->needsConnect();
    // Stops here in the usual case, so tooltip, accessible name and icon are set again just when
    // the state flips.
    if (_needsConnect == needsConnect) return;
    _needsConnect = needsConnect;
    // Reading *targets is allowed here because needsConnect can be true only when targets holds a
    // value.
    const QString label = needsConnect ? agentRequestConnectLabel(l, *targets) : agentRequestKindLabel(l, AgentRequestKind::catchUp);
    _button->setToolTip(label);
    _button->setAccessibleName(accessibleText(label));
    setThemedKitIcon(_button, needsConnect ? KitGlyph::openInNew : KitGlyph::robot, ColorRole::onSurfaceVariant, 20);
}

// Names the project when the targets have one, so the member knows which folder is meant;
// otherwise the wording is general.
QString agentRequestConnectLabel(const AppLocalizations &l, const AgentRequestTargets &targets) {
    return targets.project ? l.agentsRequestConnectProject(appLabel(targets.project->key)) : l.agentsRequestConnect();
}

}  // namespace vantery::agents
