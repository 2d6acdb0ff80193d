/*
 * Builds the small widgets that tie a direct message to its agent sessions: a strip of sessions, a
 * chip to pick the target, and a note in a thread whose session has ended, plus the question put
 * before a reply in such a thread. The three widgets share one base, which finds the
 * conversation's controller, polls it while running its timer, and calls paintState whenever the
 * controller or the connection changes. Each paintState rebuilds its rows or menu from the
 * controller's current state, so no widget keeps a session list of its own. Handing a thread to
 * another session goes through one coroutine, used by both the note and the reply question.
 */
#include "vantery/features/agents/presentation/agent_dm_views.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// In milliseconds, so a running view asks for fresh state every 30 seconds.
constexpr int kDmRefreshMs = 30000;

// Every state other than offline counts as online, so controls are disabled and refreshes skipped
// only when the connection is known to be gone.
bool dmOnline(ProviderContainer &c) { return c.read(connectivityProvider) != ConnectivityState::offline; }

// The dot needs both facts: a session flagged online whose status is revoked still gets the away
// look and the offline text.
PresenceDot *sessionDot(const AgentSession &s, const AppLocalizations &l, QWidget *parent) {
    const bool on = s.online && s.status == AgentSessionStatus::active;
    auto *dot = new PresenceDot(DotState{on ? DotLook::active : DotLook::away, false},
                                on ? l.agentsSessionOnline() : l.agentsSessionOffline(), 10, std::nullopt, true, parent);
    dot->setObjectName(QStringLiteral("agent-session-dot-") + s.id);
    return dot;
}

// Joins two or three parts. An ended or otherwise inactive session gets its status as the third
// part; an active one gets its last-seen time in local time, or no third part if it has none.
QString sessionDetails(const AppFormats &f, const AgentSession &s) {
    const AppLocalizations &l = f.l10n();
    QStringList parts{s.online ? l.agentsSessionOnline() : l.agentsSessionOffline(),
                      l.agentsSessionWhere(agentText(s.client), agentText(s.machine))};
    if (s.status != AgentSessionStatus::active) parts << agentSessionStatusText(l, s.status, s.endReason);
    else if (s.lastSeenAt) parts << l.agentsSessionLastSeen(f.dateTimeShort(s.lastSeenAt->toLocalTime()));
    return parts.join(QStringLiteral(" · "));
}

// Takes items from the front until none are left, so the same layout can be filled again by the
// next paintState.
void emptyLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once: a look-up by name must not find the old row.
            w->hide();
            w->setParent(nullptr);
            // Deletion waits for the event loop, because a repaint can be set off by a click on
            // one of the very widgets being removed.
            w->deleteLater();
        }
        // Widgets in a nested layout are not reached through item->widget(), so they are cleared
        // here before the nested layout itself goes.
        if (item->layout()) emptyLayout(item->layout());
        // takeAt hands ownership of the item to the caller. Deleting a widget's item does not
        // delete the widget, which is why that is done separately above.
        delete item;
    }
}

// Returns true once the thread is handed over. A failure ends here as an error toast and false, so
// callers need no catch of their own. Arguments are taken by value since the coroutine can outlive
// the chip or dialog that started it.
QCoro::Task<bool> handStep(QPointer<QWidget> context, std::shared_ptr<AgentDmController> dm, QString rootId, AgentSession to) {
    // Texts and toaster are fetched before the wait, while the context is still there to look them
    // up from; it may be destroyed before the call returns.
    const AppLocalizations l = AppLocalizations::of(context);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    try {
        auto handing = dm->handThread(rootId, to.id);
        co_await std::move(handing);
        if (toaster) toaster->show(l.agentsThreadHanded(agentText(to.label)));
        co_return true;
    } catch (...) {
        if (context && toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-hand-error"));
    }
    co_return false;
}

}  // namespace

AgentDmView::AgentDmView(ProviderContainer &container, QString conversationId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)) {
    _refresher = new QTimer(this);
    _refresher->setInterval(kDmRefreshMs);
    connect(_refresher, &QTimer::timeout, this, [this] {
        // An offline tick is skipped but the timer keeps running, so refreshing resumes by itself
        // within one interval of the connection coming back.
        if (_dm && dmOnline(_container)) _dm->refresh();
    });
    // An explicit hide keeps Qt from showing the view along with its parent. It stays out of sight
    // until a paintState has something to show.
    hide();
}

// Subclass constructors call this last: find() may paint at once, which needs their widgets built,
// and a call from the base constructor would not reach their paintState.
void AgentDmView::start() {
    QPointer<AgentDmView> self(this);
    // The conversation may not be known yet when the view is built, so each change of the list
    // tries again until a controller has been found.
    _subs.push_back(_container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, [self](const auto &) {
            if (self && !self->_dm) self->find();
        },
        false));
    // Going on or offline does not change the controller's state, yet the enabled look of the
    // buttons depends on it, hence a repaint of its own.
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &) {
        if (self && self->_dm) self->paintState();
    }, false));
    find();
}

// Does nothing while the conversation has no agent key. Once it has one, it runs to the end and
// sets _dm, which stops the retries from the list listener.
void AgentDmView::find() {
    const std::optional<QString> key = agentDmKeyFor(_container, _conversationId);
    if (!key) return;
    // The callback is empty because repaints come from the controller's changed signal; the
    // subscription itself is held in _subs.
    _subs.push_back(_container.listen<std::shared_ptr<AgentDmController>>(agentDmProvider(*key), [](const auto &) {}));
    _dm = _container.read(agentDmProvider(*key));
    connect(_dm.get(), &ControllerBase::changed, this, [this] { paintState(); });
    // A view shown before the controller was found has already had its showEvent, which did not
    // start the timer, so it is started here.
    if (isVisible()) _refresher->start();
    paintState();
}

void AgentDmView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Without a controller there is nothing to refresh; find() starts the timer later if the view
    // is visible by then.
    if (_dm) _refresher->start();
}

void AgentDmView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Hidden by its owner (another conversation): no refreshes; hidden for want of content: keep going.
    if (!isVisibleTo(parentWidget())) _refresher->stop();
}

// --- the strip -------------------------------------------------------------------------------

AgentDmStrip::AgentDmStrip(ProviderContainer &container, QString conversationId, std::function<void(QString)> go,
                           QWidget *parent)
    : AgentDmView(container, std::move(conversationId), parent), _go(std::move(go)) {
    setObjectName(QStringLiteral("agent-dm-strip"));
    setAccessibleName(AppLocalizations::of(parent ? parent : this).agentsDmStripSemantics());
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 6, 16, 6);
    _row->setSpacing(8);
    start();
}

// Rebuilds the whole row on each change. The strip shows itself and takes its minimum height even
// before the state has loaded, so the content below moves less when the sessions arrive.
void AgentDmStrip::paintState() {
    emptyLayout(_row);
    show();
    const AppFormats f = AppFormats::of(this);
    const AppLocalizations &l = f.l10n();
    const AgentLoaded<AgentDmState> &state = dm()->state();
    setMinimumHeight(32);
    if (!state.value) return;
    const QList<AgentSession> current = state.value->current();
    if (current.isEmpty()) {
        auto *none = bodyText(l.agentsDmNoSessions(), this, false, true);
        none->setObjectName(QStringLiteral("agent-dm-no-sessions"));
        _row->addWidget(none, 1);
        auto *settings = textButton(l.agentsDmOpenSettings(), this, QStringLiteral("agent-dm-settings"));
        // The click handler holds its own copy of the callback; an empty one makes the button do
        // nothing.
        const auto go = _go;
        connect(settings, &QPushButton::clicked, this, [go] {
            if (go) go(QStringLiteral("/settings/agents"));
        });
        _row->addWidget(settings);
    } else {
        // Sessions that do not fit the width scroll sideways inside a fixed height, so their
        // number never makes the strip taller.
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedHeight(34);
        auto *chips = new QWidget(scroll);
        auto *line = new QHBoxLayout(chips);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        for (const AgentSession &s : current) {
            auto *chip = new QFrame(chips);
            chip->setObjectName(QStringLiteral("agent-dm-session-") + s.id);
            setKitLook(chip, "outlined-card");
            auto *inner = new QHBoxLayout(chip);
            inner->setContentsMargins(10, 4, 10, 4);
            inner->setSpacing(6);
            inner->addWidget(sessionDot(s, l, chip));
            auto *label = new QLabel(agentText(s.label), chip);
            // Without this, QLabel would guess the format and could render a session label
            // containing tags as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setMaximumWidth(200);
            if (s.status != AgentSessionStatus::active) setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
            inner->addWidget(label);
            const QString details = sessionDetails(f, s);
            chip->setToolTip(details);
            chip->setAccessibleName(l.agentsDmSessionSemantics(agentText(s.label), details));
            line->addWidget(chip);
        }
        // The stretch takes up the spare width, keeping a few chips at the left instead of spread
        // out.
        line->addStretch(1);
        scroll->setWidget(chips);
        _row->addWidget(scroll, 1);
    }
    traceAgentKeys(window(), QStringLiteral("dm"));
}

// --- the target chip -------------------------------------------------------------------------

AgentDmTargetChip::AgentDmTargetChip(ProviderContainer &container, QString conversationId, QWidget *parent)
    : AgentDmView(container, std::move(conversationId), parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 0);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("agent-dm-target"));
    _button->setPopupMode(QToolButton::InstantPopup);
    _button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _button->setToolTip(AppLocalizations::of(parent ? parent : this).agentsDmTargetTooltip());
    auto *wrap = new NeedsConnection(_button, NeedsConnectionHint::tooltip, this);
    // Kept under a base type and cast back in paintState, so _wrap must never point to anything
    // but a NeedsConnection.
    _wrap = wrap;
    row->addWidget(wrap);
    row->addStretch(1);
    start();
}

// Choosing makes sense only between at least two live sessions. With none or one, or before
// loading, the chip hides; with two, the menu has three entries, the automatic choice and one per
// session.
void AgentDmTargetChip::paintState() {
    const AgentLoaded<AgentDmState> &state = dm()->state();
    const QList<AgentSession> live = state.value ? state.value->live() : QList<AgentSession>{};
    if (live.size() < 2) {
        hide();
        return;
    }
    show();
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<AgentSession> target = state.value->target();
    _button->setText(l.agentsDmTarget(target ? agentText(target->label) : l.agentsDmTargetAuto()) + QStringLiteral(" ▾"));
    static_cast<NeedsConnection *>(_wrap)->setConnectivity(container().read(connectivityProvider));
    _button->setEnabled(dmOnline(container()));
    // The old menu may still be delivering the click that led to this repaint, so it is deleted
    // later and not on the spot.
    if (QMenu *old = _button->menu()) old->deleteLater();
    auto *menu = new QMenu(_button);
    menu->setObjectName(QStringLiteral("agent-dm-target-menu"));
    QPointer<AgentDmTargetChip> self(this);
    auto choose = [self](std::optional<QString> id) {
        if (!self) return;
        // Everything the coroutine needs is passed as a parameter, not captured: the closure is
        // gone once choose returns, while parameters are copied into the coroutine's own frame.
        auto run = [](QPointer<AgentDmTargetChip> self, std::shared_ptr<AgentDmController> dm,
                      std::optional<QString> id) -> QCoro::Task<void> {
            const std::optional<Toaster> toaster = Toaster::maybeOf(self);
            try {
                auto setting = dm->setTarget(id);
                co_await std::move(setting);
            } catch (...) {
                if (self && toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-dm-target-error"));
            }
        };
        // Dropping the task does not cancel it; it runs on by itself and reports its own errors.
        // The button's text and check marks are not touched here but follow from the next repaint.
        auto t = run(self, self->dm(), std::move(id));
        Q_UNUSED(t);
    };
    QAction *automatic = menu->addAction(l.agentsDmTargetAuto());
    automatic->setObjectName(QStringLiteral("agent-dm-target-auto"));
    automatic->setCheckable(true);
    // No target means the automatic choice, so exactly this entry is checked when no session is
    // set.
    automatic->setChecked(!target);
    connect(automatic, &QAction::triggered, this, [choose] { choose(std::nullopt); });
    for (const AgentSession &s : live) {
        QAction *entry = menu->addAction(agentText(s.label));
        entry->setObjectName(QStringLiteral("agent-dm-target-") + s.id);
        entry->setCheckable(true);
        entry->setChecked(target && target->id == s.id);
        const QString id = s.id;
        connect(entry, &QAction::triggered, this, [choose, id] { choose(id); });
    }
    _button->setMenu(menu);
    traceAgentKeys(window(), QStringLiteral("dm"));
}

// --- the thread note -------------------------------------------------------------------------

AgentThreadNote::AgentThreadNote(ProviderContainer &container, QString conversationId, QString rootId, QWidget *parent)
    : AgentDmView(container, std::move(conversationId), parent), _rootId(std::move(rootId)) {
    setObjectName(QStringLiteral("agent-thread-ended"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 6, 16, 6);
    _body = new QWidget(this);
    new QVBoxLayout(_body);
    _body->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_body);
    start();
}

// Shows only if the thread is bound to a session that is revoked or expired; an unbound thread,
// any other status or a state not yet loaded hides it. Old content is cleared first, so a hidden
// note holds no stale chips.
void AgentThreadNote::paintState() {
    emptyLayout(_body->layout());
    const AgentLoaded<AgentDmState> &state = dm()->state();
    const std::optional<AgentSession> bound = state.value ? state.value->threadSession(_rootId) : std::nullopt;
    if (!bound || (bound->status != AgentSessionStatus::revoked && bound->status != AgentSessionStatus::expired)) {
        hide();
        return;
    }
    show();
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<AgentSession> live = state.value->live();
    const QString label = agentText(bound->label);
    auto *column = static_cast<QVBoxLayout *>(_body->layout());
    // With no live session to take over, the note is text alone and offers no chips.
    if (live.isEmpty()) {
        column->addWidget(bodyText(l.agentsThreadEndedNone(label), _body, false, true));
        return;
    }
    column->addWidget(bodyText(l.agentsThreadEnded(label), _body, false, true));
    auto *chips = new QWidget(_body);
    auto *flow = new FlowLayout(chips, 8, 4);
    for (const AgentSession &s : live) {
        auto *chip = new QPushButton(agentText(s.label), chips);
        chip->setObjectName(QStringLiteral("agent-thread-hand-") + s.id);
        setKitLook(chip, "chip");
        chip->setEnabled(dmOnline(container()));
        // A successful hand-over can repaint the note and remove this chip while the coroutine
        // still runs, so the handler carries a guarded pointer, a shared controller and copies of
        // the ids and session.
        QPointer<QWidget> self(this);
        std::shared_ptr<AgentDmController> controller = dm();
        const QString rootId = _rootId;
        connect(chip, &QPushButton::clicked, this, [self, controller, rootId, s] {
            auto t = handStep(self, controller, rootId, s);
            Q_UNUSED(t);
        });
        flow->addWidget(chip);
    }
    auto *wrap = new NeedsConnection(chips, NeedsConnectionHint::tooltip, _body);
    wrap->setConnectivity(container().read(connectivityProvider));
    column->addWidget(wrap);
    traceAgentKeys(window(), QStringLiteral("thread-note"));
}

// --- before a reply --------------------------------------------------------------------------

bool agentReplyNeedsHandOn(ProviderContainer &container, const QString &conversationId, const QString &rootId) {
    const std::optional<QString> key = agentDmKeyFor(container, conversationId);
    // The exists check keeps this a pure look-up: a controller nobody has opened is not created
    // just to answer it.
    if (!key || !container.exists(agentDmProvider(*key))) return false;
    const AgentLoaded<AgentDmState> &state = container.read(agentDmProvider(*key))->state();
    if (!state.value) return false;
    const std::optional<AgentSession> bound = state.value->threadSession(rootId);
    return bound && (bound->status == AgentSessionStatus::revoked || bound->status == AgentSessionStatus::expired) &&
           !state.value->live().isEmpty();
}

// Asks who should take over an ended thread, then sends. Where no hand-over is needed, send runs
// straight away with no dialog. The container pointer is used only before the first wait; after
// that the shared controller is enough.
QCoro::Task<void> agentReplyWithHandOn(QPointer<QWidget> context, ProviderContainer *container, QString conversationId,
                                       QString rootId, std::function<void()> send) {
    if (context && agentReplyNeedsHandOn(*container, conversationId, rootId)) {
        const std::shared_ptr<AgentDmController> dm = container->read(agentDmProvider(*agentDmKeyFor(*container, conversationId)));
        // The unchecked dereferences here hold because the test above has just proved key, state
        // and bound session, with no wait in between. The state is copied so the answer is matched
        // against the same sessions the dialog listed, even if the controller changes meanwhile.
        const AgentDmState state = *dm->state().value;
        const AgentSession bound = *state.threadSession(rootId);
        const AppLocalizations l = AppLocalizations::of(context);
        std::vector<RadioOption> options;
        for (const AgentSession &s : state.live())
            options.push_back({s.id, agentText(s.label), QString(), QStringLiteral("agent-hand-on-") + s.id});
        // The skip option carries an empty id, which tells it apart from a session. With two live
        // sessions the dialog thus lists three options.
        options.push_back({QString(), l.agentsHandOnSkip(), l.agentsHandOnBody(), QStringLiteral("agent-hand-on-skip")});
        auto asking = askRadioChoice(context, QStringLiteral("agent-hand-on-dialog"), l.agentsHandOnTitle(agentText(bound.label)),
                                     QStringLiteral("-"), options, QStringLiteral("agent-hand-on-cancel"));
        const std::optional<QString> chosen = co_await std::move(asking);
        // The widget may be gone by the time the dialog is answered, so the context is checked
        // again before it is used for the hand-over.
        if (chosen && !chosen->isEmpty() && context) {
            for (const AgentSession &s : state.live())
                if (s.id == *chosen) {
                    auto handing = handStep(context, dm, rootId, s);
                    // Waiting here puts the hand-over before the send, so a reply goes out after
                    // the thread has been passed to the chosen session.
                    co_await std::move(handing);
                }
        }
    }
    if (send) send();
}

}  // namespace vantery::agents
