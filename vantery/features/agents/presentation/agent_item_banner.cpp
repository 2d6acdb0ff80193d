/*
 * Decides what the banner above a work item says about an agent and draws it, with a button that
 * hands the item to another session. setItem stores the item's facts and calls follow, which picks
 * the controller for the member's own agent and swaps it when the key changes. follow ends in
 * refresh, which asks agentItemBannerFor for the verdict and sets text and button. Provider
 * changes come in through follow, controller changes through refresh. The timer runs as long as
 * there is a controller, so a key that turns empty also stops the polling.
 */
#include "vantery/features/agents/presentation/agent_item_banner.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {
constexpr int kItemRefreshMs = 30000;

// Gives the last part of the banner's object name, as in "agent-item-banner-ended"; changing a
// string here changes the name the widget is found by.
QString bannerKindName(AgentItemBannerKind kind) {
    switch (kind) {
    case AgentItemBannerKind::waiting: return QStringLiteral("waiting");
    case AgentItemBannerKind::working: return QStringLiteral("working");
    case AgentItemBannerKind::ended: return QStringLiteral("ended");
    case AgentItemBannerKind::others: return QStringLiteral("others");
    }
    return {};
}
}  // namespace

// Reads no provider and no widget: `mine` brings the directory lookup along. `loaded` separates
// "binding not known yet" from "known to have none", which decides whether the line may speak for
// the agent.
std::optional<AgentItemBanner> agentItemBannerFor(const std::optional<QString> &assignedAgent,
                                                  const std::optional<QString> &assignee,
                                                  const std::optional<AgentItemThread> &binding, bool loaded,
                                                  const std::function<bool(const QString &)> &mine,
                                                  const std::optional<AgentItemLine> &line) {
    if (binding && mine(binding->appId)) {
        const bool ended = binding->status == AgentSessionStatus::revoked || binding->status == AgentSessionStatus::expired;
        // Ended is tested first, because a revoked session can be offline too and would otherwise
        // read as waiting. For a live status: offline gives waiting, online with a waiting line
        // gives waiting, online without one gives working.
        const AgentItemBannerKind kind = ended                                  ? AgentItemBannerKind::ended
                                         : !binding->online || (line && line->waiting) ? AgentItemBannerKind::waiting
                                                                                : AgentItemBannerKind::working;
        return AgentItemBanner{binding->appId, kind, std::nullopt, binding->label};
    }
    // Bridges the time until the first load: a line with waiting false and to "Desk" shows working
    // with the label "Desk". Once loaded without a binding, the same line is ignored and an
    // assigned own agent reads as waiting.
    if (!loaded && line && !line->appId.isEmpty() && mine(line->appId) && !line->waiting)
        return AgentItemBanner{line->appId, AgentItemBannerKind::working, std::nullopt, line->to};
    if (assignedAgent && mine(*assignedAgent)) return AgentItemBanner{*assignedAgent, AgentItemBannerKind::waiting, std::nullopt, {}};
    // Must come before the test for no assigned agent: the member's agent waiting by the line is
    // shown even when nobody's agent, or another person's, is assigned.
    if (line && line->waiting && !line->appId.isEmpty() && mine(line->appId))
        return AgentItemBanner{line->appId, AgentItemBannerKind::waiting, std::nullopt, {}};
    if (!assignedAgent) return std::nullopt;
    // The assigned agent is not the member's here. The assignee goes along as the owner and may be
    // empty; refresh then names an unknown person.
    return AgentItemBanner{*assignedAgent, AgentItemBannerKind::others, assignee, {}};
}

AgentItemThreadBanner::AgentItemThreadBanner(ProviderContainer &container, QString itemId, QWidget *parent)
    : QFrame(parent), _container(container), _itemId(std::move(itemId)) {
    setKitLook(this, "outlined-card");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    setThemedKitIcon(icon, KitGlyph::robot, ColorRole::onSurfaceVariant, 18);
    row->addWidget(icon, 0, Qt::AlignTop);
    _text = bodyText(QString(), this, false, true);
    row->addWidget(_text, 1);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _hand = textButton(l.workAgentHandTo(), this, QStringLiteral("agent-item-hand"));
    _handWrap = new NeedsConnection(_hand, NeedsConnectionHint::tooltip, this);
    row->addWidget(_handWrap, 0, Qt::AlignVCenter);
    _timer = new QTimer(this);
    _timer->setInterval(kItemRefreshMs);
    // An offline tick is skipped but the timer keeps running, so polling resumes within 30 s of
    // the connection's return.
    connect(_timer, &QTimer::timeout, this, [this] {
        if (_controller && _container.read(connectivityProvider) != ConnectivityState::offline) _controller->refresh();
    });
    QPointer<AgentItemThreadBanner> self(this);
    // Queued, so follow, which may close and open subscriptions, runs after the provider has
    // finished notifying. The banner can be destroyed before the queued call arrives, hence the
    // second check.
    auto again = [self](const auto &) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->follow(); }, Qt::QueuedConnection);
    };
    _subs.push_back(container.listen<AppDirectory>(appsProvider, again));
    _subs.push_back(container.listen<QList<OrgApp>>(myAgentsProvider, again));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, again));
    connect(_hand, &QPushButton::clicked, this, [self] {
        if (!self || !self->_controller || !self->_controller->state().value) return;
        const QList<AgentSession> targets = self->_controller->state().value->handTargets(self->_projectId, self->_needs);
        // Captures nothing on purpose: arguments are copied into the coroutine's frame, while
        // captures would die with the closure when the click handler returns, before the dialog is
        // answered.
        auto flow = [](QPointer<AgentItemThreadBanner> self, QList<AgentSession> targets) -> QCoro::Task<void> {
            const AppLocalizations l = AppLocalizations::of(self);
            std::vector<RadioOption> options;
            for (const AgentSession &s : targets)
                options.push_back({s.id, agentText(s.label), QString(), QStringLiteral("agent-item-hand-") + s.id});
            auto asking = askRadioChoice(QPointer<QWidget>(self.data()), QStringLiteral("agent-item-hand-dialog"), l.workAgentHandTo(), QStringLiteral("-"),
                                         options, QStringLiteral("agent-item-hand-cancel"));
            const std::optional<QString> chosen = co_await std::move(asking);
            // While the dialog was open the banner may have been destroyed, or follow may have
            // dropped the controller.
            if (!chosen || !self || !self->_controller) co_return;
            QString label;
            for (const AgentSession &s : targets)
                if (s.id == *chosen) label = agentText(s.label);
            // Toaster and controller are taken before the next wait, so the handover and its
            // success message don't depend on the banner still being there.
            const std::optional<Toaster> toaster = Toaster::maybeOf(self);
            const std::shared_ptr<AgentItemController> controller = self->_controller;
            const QString sessionId = *chosen;
            try {
                std::function<QCoro::Task<void>()> call = [controller, sessionId]() { return controller->hand(sessionId); };
                auto stepped = withAgentsStepUp(QPointer<QWidget>(self.data()), &self->_container, call);
                const bool ran = co_await std::move(stepped);
                if (ran && toaster) toaster->show(l.agentsThreadHanded(label));
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
        };
        // A QCoro task starts at once and runs on after its Task object is destroyed, so nothing
        // has to keep `t`.
        auto t = flow(self, targets);
        Q_UNUSED(t);
    });
    hide();
}

void AgentItemThreadBanner::setItem(QString projectId, std::optional<QString> assignee, std::optional<QString> assignedAgent,
                                    QStringList needs, QHash<QString, MemberProfile> members, std::optional<AgentItemLine> line) {
    _projectId = std::move(projectId);
    _assignee = std::move(assignee);
    _assignedAgent = std::move(assignedAgent);
    _needs = std::move(needs);
    _members = std::move(members);
    _line = std::move(line);
    follow();
}

void AgentItemThreadBanner::follow() {
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const AppDirectory directory = _container.read(appsProvider);
    auto mine = [&](const QString &appId) {
        const auto app = directory.apps.constFind(appId);
        return app != directory.apps.constEnd() && app->isPersonalAgentOf(me);
    };
    QString agentId;
    // The member's own assigned agent wins over the agent of the line. If neither is the member's,
    // the id stays empty and is passed on to the key as such.
    if (_assignedAgent && mine(*_assignedAgent)) agentId = *_assignedAgent;
    else if (_line && !_line->appId.isEmpty() && mine(_line->appId)) agentId = _line->appId;
    // A member without personal agents never asks where their agent works.
    const bool hasAgents = !_container.read(myAgentsProvider).isEmpty();
    const QString key = hasAgents ? agentItemKey(agentId, _itemId) : QString();
    // With an unchanged key the controller, its loaded state and the timer's phase are kept; just
    // the drawing below is repeated.
    if (key != _key) {
        _key = key;
        _keep.close();
        // The controller is shared and may outlive this reference, so it is disconnected first;
        // otherwise the old agent's changes would still redraw the banner.
        if (_controller) disconnect(_controller.get(), nullptr, this, nullptr);
        _controller.reset();
        _timer->stop();
        if (!key.isEmpty()) {
            // The callback is empty because this subscription is there to be held in _keep;
            // updates arrive through the controller's changed signal.
            _keep = _container.listen<std::shared_ptr<AgentItemController>>(agentItemProvider(key), [](const auto &) {});
            _controller = _container.read(agentItemProvider(key));
            connect(_controller.get(), &ControllerBase::changed, this, &AgentItemThreadBanner::refresh);
            _timer->start();
        }
    }
    refresh();
}

void AgentItemThreadBanner::refresh() {
    const AppFormats f = AppFormats::of(this);
    const AppLocalizations &l = f.l10n();
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const AppDirectory directory = _container.read(appsProvider);
    auto mine = [&](const QString &appId) {
        const auto app = directory.apps.constFind(appId);
        return app != directory.apps.constEnd() && app->isPersonalAgentOf(me);
    };
    // Without a controller there is nothing to wait for, so that counts as loaded and the line's
    // working state is not used as a stopgap.
    const bool loaded = !_controller || _controller->state().value.has_value();
    const std::optional<AgentItemState> state = _controller ? _controller->state().value : std::nullopt;
    const std::optional<AgentItemThread> binding = state ? state->binding : std::nullopt;
    const std::optional<AgentItemBanner> banner = agentItemBannerFor(_assignedAgent, _assignee, binding, loaded, mine, _line);
    if (!banner) {
        hide();
        return;
    }
    setObjectName(QStringLiteral("agent-item-banner-") + bannerKindName(banner->kind));
    const auto app = directory.apps.constFind(banner->agentId);
    const QString name = app != directory.apps.constEnd() && !app->name.isEmpty() ? appLabel(app->name) : l.agentsDmUnknownAgent();
    const QString label = agentText(banner->sessionLabel);
    QString text;
    switch (banner->kind) {
    case AgentItemBannerKind::others: {
        // Both a missing assignee and one who is not among the members end in the unknown-person
        // text.
        const auto owner = banner->ownerId ? _members.constFind(*banner->ownerId) : _members.constEnd();
        const QString who = owner != _members.constEnd() ? owner->displayName : l.agentAccessUnknownPerson();
        text = l.workAgentOthersBanner(name, who);
        break;
    }
    case AgentItemBannerKind::ended: text = l.workAgentEnded(label); break;
    case AgentItemBannerKind::working: text = l.workAgentWorking(name, label); break;
    case AgentItemBannerKind::waiting: {
        if (_needs.isEmpty()) {
            text = l.workAgentWaiting(name);
        } else {
            QStringList needs;
            // simplified() trims and folds white space, so " build\n server " is listed as "build
            // server" and cannot break the sentence's line.
            for (const QString &n : _needs) needs << isolateAppText(n.simplified());
            text = l.workAgentWaitingNeeds(name, f.list(needs));
        }
        break;
    }
    }
    _text->setText(text);
    // Targets need a binding: an item that merely waits for a session gets no hand button. An
    // empty list hides the button together with its connection hint.
    const QList<AgentSession> targets = binding && state ? state->handTargets(_projectId, _needs) : QList<AgentSession>{};
    _handWrap->setVisible(!targets.isEmpty());
    _handWrap->setConnectivity(_container.read(connectivityProvider));
    _hand->setEnabled(_container.read(connectivityProvider) != ConnectivityState::offline);
    show();
}

}  // namespace vantery::agents
