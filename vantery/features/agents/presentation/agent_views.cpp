/*
 * Turns agent records into short display text and builds two widgets from it: a hint about an
 * agent that belongs to someone else, and a tile for one session. Session labels, client and
 * machine names, project keys and agent names pass through agentText before any wording is built
 * around them. The tile decides in its constructor, from the session's status, what it shows and
 * which buttons it has, so a changed session needs a new tile. Its buttons open the editors from
 * agent_session_views.h or start the revoke flow, which holds the tile only weakly because the
 * tile may go while the flow waits.
 */
#include "vantery/features/agents/presentation/agent_views.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

// Drops control and invisible format characters, such as a right-to-left override, and brings the
// rest onto one line of at most `cap` UTF-16 units. Line breaks and tabs are control characters
// too, but become spaces so that words do not run together: "a\r\nb" gives "a b".
QString plainAgentText(const QString &text, int cap) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) kept += c;
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) kept += QLatin1Char(' ');
    // Done after the filter, so spaces put in for line breaks collapse with their neighbours, and
    // before the length check, so spaces that vanish do not use up the cap.
    kept = kept.simplified();
    // The ellipsis counts towards the cap: with cap 5, "abcdefg" becomes "abcd…", while "abcde"
    // stays whole.
    return kept.size() > cap ? kept.left(cap - 1) + QChar(0x2026) : kept;
}

// The cap applies to the text before appLabel sees it, so the result is not cut again afterwards.
QString agentText(const QString &text, int cap) { return appLabel(plainAgentText(text, cap)); }

QString agentSessionStatusText(const AppLocalizations &l, AgentSessionStatus status,
                               std::optional<AgentSessionEndReason> reason) {
    // The reason replaces the status only for a revoked session that has one. A revoked session
    // without a reason falls through to the plain status, and a reason on a session in another
    // state is ignored.
    if (status == AgentSessionStatus::revoked && reason) return l.agentsSessionEndReason(agentSessionEndReasonWire(*reason));
    return l.agentsSessionStatus(agentSessionStatusWire(status));
}

// Projects whose key is not in `keys` are counted instead of listed: for p1, p2 and p3 with only
// p1 known as ENG, the list is "ENG" followed by one entry for 2 other projects. Ids never reach
// the text.
QString agentProjectsText(const AppFormats &f, const QStringList &projectIds, const QHash<QString, QString> &keys) {
    const AppLocalizations &l = f.l10n();
    QStringList items;
    int unknown = 0;
    for (const QString &id : projectIds) {
        const auto key = keys.constFind(id);
        if (key == keys.constEnd()) ++unknown;
        else items << agentText(*key);
    }
    if (unknown) items << l.agentsSessionOtherProjects(unknown);
    return l.agentsSessionProjects(f.list(items));
}

// Every scope needs its own case. The switch has no default, so compilers that warn about
// unhandled enumerators can point at a new one; until it gets a case, its label is the empty
// string from the end of the function.
QString agentScopeLabel(const AppLocalizations &l, AgentScope scope) {
    switch (scope) {
    case AgentScope::projectsRead: return l.agentAccessScopeProjectsRead();
    case AgentScope::projectsWrite: return l.agentAccessScopeProjectsWrite();
    case AgentScope::projectsDelete: return l.agentAccessScopeProjectsDelete();
    case AgentScope::projectsAdmin: return l.agentAccessScopeProjectsAdmin();
    case AgentScope::pagesRead: return l.agentAccessScopePagesRead();
    case AgentScope::pagesWrite: return l.agentAccessScopePagesWrite();
    case AgentScope::chatRead: return l.agentAccessScopeChatRead();
    case AgentScope::filesRead: return l.agentsScopeFilesRead();
    case AgentScope::filesWrite: return l.agentsScopeFilesWrite();
    }
    return {};
}

QString agentScopesText(const AppFormats &f, const QList<AgentScope> &scopes) {
    // The top scopes only: one that another given scope implies is left out.
    QStringList labels;
    // Given projects:read and projects:write, only the label of projects:write appears, since it
    // implies the other.
    for (AgentScope s : topScopes(scopes)) labels << agentScopeLabel(f.l10n(), s);
    return f.list(labels);
}

void traceAgentKeys(QWidget *root, const QString &what) {
    traceKeys(root, what, "VANTERY_AGENTS_TRACE", [](const QString &name) {
        // A name that starts with none of these is not traced, so a widget with a new kind of key
        // needs its prefix here. "agent" covers the tile and its parts, "edit-" its two editor
        // buttons and "apps-" the step-up dialog; "mfa-code" has to match in full.
        return name.startsWith(QLatin1String("agent")) || name.startsWith(QLatin1String("connect")) ||
               name.startsWith(QLatin1String("create-agent")) || name.startsWith(QLatin1String("revoke-session")) ||
               name.startsWith(QLatin1String("menu-agent")) || name.startsWith(QLatin1String("settings-agents")) ||
               name.startsWith(QLatin1String("edit-")) || name.startsWith(QLatin1String("apps-")) ||
               name.startsWith(QLatin1String("rename-agent")) || name == QLatin1String("mfa-code") ||
               name.startsWith(QLatin1String("delete-agent")) || name.startsWith(QLatin1String("confirm-"));
    });
}

namespace {
QLabel *line(const QString &text, QWidget *parent, bool secondary = true) {
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render a name such as "<b>x</b>" as markup;
    // plain text shows it letter by letter.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary) setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

// await-safe: `container` is read after a wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> revoke(QPointer<QWidget> context, ProviderContainer *container, AgentSession session) {
    // The wording and the label are copied before the first wait, so the messages at the end can
    // be made even when the tile they came from is gone.
    const AppLocalizations l = AppLocalizations::of(context);
    const QString label = agentText(session.label);
    ConfirmRequest ask{QStringLiteral("revoke-session-dialog"), l.agentsRevokeTitle(label), l.agentsRevokeBody(),
                       l.agentsRevoke(), QStringLiteral("confirm-revoke-session"), {}, true};
    // A QCoro task starts running at the call, so the trace on the next line is taken while the
    // question is open. Awaiting it in place would trace only after the answer.
    auto asking = askConfirm(context, ask);
    traceAgentKeys(context->window(), QStringLiteral("revoke"));
    const bool yes = co_await std::move(asking);
    // A yes is not enough: when the tile went away while the question was open, nothing is
    // revoked.
    if (!yes || !context) co_return;
    // Fetched while `context` is known to live, since it may be gone once the revoke has finished.
    // Without a toaster the revoke still happens, just with no message.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    try {
        auto revoking = actions::revokeSession(container, session);
        co_await std::move(revoking);
        if (toaster) toaster->show(l.agentsRevoked(label));
    } catch (...) {
        // The caller drops the task, so a failure that left this coroutine would be seen by
        // nobody; it ends here as a message.
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-revoke-error"));
    }
}
}  // namespace

AgentNotYoursHint::AgentNotYoursHint(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("agent-not-yours-hint"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 2, 12, 2);
    row->setSpacing(6);
    auto *icon = new QLabel(this);
    setThemedKitIcon(icon, KitGlyph::info, ColorRole::onSurfaceVariant, 16);
    row->addWidget(icon, 0, Qt::AlignTop);
    _text = line(QString(), this);
    QFont small = _text->font();
    small.setPixelSize(12);
    _text->setFont(small);
    row->addWidget(_text, 1);
    // Starts hidden, as there is nothing to say until setAgent gets an agent.
    hide();
}

// Does not compare the owner with the signed-in member: the caller decides whether the hint
// applies and passes no agent to hide it. It may be called again and again; each call rewrites the
// text.
void AgentNotYoursHint::setAgent(const std::optional<OrgApp> &agent, const QHash<QString, MemberProfile> &members) {
    if (!agent) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    // An agent without an owner and an owner missing from `members` both end at constEnd, and the
    // hint then names an unknown person.
    const auto owner = agent->ownerUserId ? members.constFind(*agent->ownerUserId) : members.constEnd();
    const QString ownerName = owner != members.constEnd() ? owner->displayName : l.agentAccessUnknownPerson();
    _text->setText(l.workAgentNotYours(agentText(agent->name), ownerName));
    setAccessibleName(_text->text());
    show();
    traceAgentKeys(window(), QStringLiteral("hint"));
}

QString AgentNotYoursHint::text() const { return _text->text(); }

// `session` is moved into the member first, so the body reads `_session` throughout; the parameter
// is empty by then.
AgentSessionTile::AgentSessionTile(ProviderContainer &container, AgentSession session, QHash<QString, QString> projectKeys,
                                   QWidget *parent)
    : QWidget(parent), _container(container), _session(std::move(session)) {
    setObjectName(QStringLiteral("agent-session-") + _session.id);
    const AppFormats formats = AppFormats::of(parent ? parent : this);
    const AppLocalizations &l = formats.l10n();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    // All three must hold. A session reported online that is pending, revoked or still needs
    // two-factor sign-in gets the away dot and the offline label.
    const bool online = _session.online && _session.status == AgentSessionStatus::active && !_session.needsTwoFactor;
    auto *dot = new PresenceDot(DotState{online ? DotLook::active : DotLook::away, false},
                                online ? l.agentsSessionOnline() : l.agentsSessionOffline(), 12);
    dot->setObjectName(QStringLiteral("agent-session-dot-") + _session.id);
    auto *dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(6, 4, 6, 0);
    dotBox->addWidget(dot);
    dotBox->addStretch();
    row->addLayout(dotBox);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = line(agentText(_session.label), this, false);
    title->setObjectName(QStringLiteral("agent-session-label-") + _session.id);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(line(l.agentsSessionWhere(agentText(_session.client), agentText(_session.machine)), this));
    if (!_session.projectIds.isEmpty()) {
        auto *projects = line(agentProjectsText(formats, _session.projectIds, projectKeys), this);
        projects->setObjectName(QStringLiteral("agent-session-projects-") + _session.id);
        column->addWidget(projects);
    }
    if (!_session.scopes.isEmpty()) column->addWidget(line(agentScopesText(formats, _session.scopes), this));
    if (_session.clientVersion) column->addWidget(line(l.agentsSessionVersion(*_session.clientVersion), this));
    column->addWidget(line(_session.lastSeenAt ? l.agentsSessionLastSeen(formats.dateTimeShort(_session.lastSeenAt->toLocalTime()))
                                               : l.agentsSessionNeverSeen(),
                           this));
    // An active session gets this row even without tags, to show detected ones or say that none
    // are confirmed. In other states it appears only when there are confirmed tags.
    if (_session.status == AgentSessionStatus::active || !_session.capabilities.isEmpty())
        column->addWidget(new AgentSessionCapabilities(container, _session, this));
    auto *badge = line(agentSessionStatusText(l, _session.status, _session.endReason), this);
    // Unlike its siblings, the badge is named after the end reason or status and not the session
    // id, so tiles in the same state share the name; look it up inside one tile.
    badge->setObjectName(_session.status == AgentSessionStatus::revoked && _session.endReason
                             ? QStringLiteral("agent-session-reason-") + agentSessionEndReasonWire(*_session.endReason)
                             : QStringLiteral("agent-session-status-") + agentSessionStatusWire(_session.status));
    setColorRole(badge, RolePart::text, _session.status == AgentSessionStatus::active ? ColorRole::primary
                                                                                    : ColorRole::onSurfaceVariant);
    column->addWidget(badge);
    if (_session.needsTwoFactor) {
        auto *needs = line(l.agentsSessionNeedsTwoFactor(), this);
        needs->setObjectName(QStringLiteral("agent-session-needs-two-factor-") + _session.id);
        setColorRole(needs, RolePart::text, ColorRole::error);
        column->addWidget(needs);
    }
    if (_session.status == AgentSessionStatus::active) column->addWidget(new AgentSubscriptionsButton(container, _session, this));
    row->addLayout(column, 1);
    // For a session that can no longer be revoked there are no buttons, and the connection is not
    // listened to either.
    if (isRevocable(_session.status)) {
        auto *actions = new QWidget(this);
        auto *buttons = new QHBoxLayout(actions);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(2);
        // The handlers hold a weak pointer and their own copy of the session, because the revoke
        // flow and the editors they start can last longer than the tile.
        QPointer<QWidget> self(this);
        ProviderContainer *c = &_container;
        const AgentSession s = _session;
        // A revocable session that is not active gets the revoke button alone.
        if (_session.status == AgentSessionStatus::active) {
            auto *caps = new QToolButton(actions);
            caps->setObjectName(QStringLiteral("edit-session-caps-") + _session.id);
            setThemedKitIcon(caps, KitGlyph::tag, ColorRole::onSurfaceVariant, 18);
            caps->setToolTip(l.agentsCapabilitiesEdit());
            caps->setAccessibleName(l.agentsCapabilitiesEdit());
            buttons->addWidget(caps);
            connect(caps, &QToolButton::clicked, this, [self, c, s] {
                if (self) showEditAgentSessionCapabilities(self, c, s);
            });
            auto *scopes = new QToolButton(actions);
            scopes->setObjectName(QStringLiteral("edit-session-scopes-") + _session.id);
            setThemedKitIcon(scopes, KitGlyph::tune, ColorRole::onSurfaceVariant, 18);
            scopes->setToolTip(l.agentsEditScopes());
            scopes->setAccessibleName(l.agentsEditScopes());
            buttons->addWidget(scopes);
            connect(scopes, &QToolButton::clicked, this, [self, c, s] {
                if (self) showEditAgentSessionScopes(self, c, s);
            });
        }
        auto *button = new QPushButton(l.agentsRevoke(), actions);
        button->setObjectName(QStringLiteral("revoke-session-") + _session.id);
        button->setProperty("variant", QStringLiteral("text"));
        buttons->addWidget(button);
        // One wrapper around all the buttons, so they follow the connection state together.
        auto *wrapper = new NeedsConnection(actions, NeedsConnectionHint::tooltip, this);
        row->addWidget(wrapper, 0, Qt::AlignTop);
        connect(button, &QPushButton::clicked, this, [self, c, s] {
            // Letting go of the task does not stop the flow: a QCoro coroutine runs on to its end
            // by itself.
            auto flow = revoke(self, c, s);
            Q_UNUSED(flow);
        });
        // The raw `wrapper` pointer holds because `_link` is a member: members are destroyed
        // before the QWidget base deletes its children, so the wrapper outlives the subscription.
        _link = container.listen<ConnectivityState>(
            connectivityProvider, [wrapper](const ConnectivityState &state) { wrapper->setConnectivity(state); }, true);
    }
}

}  // namespace vantery::agents
