/*
 * Shows agent access in the settings, as an admin page for the whole organisation or a page of the
 * member's own tokens, both drawn by one widget, and supplies the subtitle of the entry for it.
 * Provider changes lead to a queued rebuild(), which reads the current state afresh, sums it up as
 * a shape string and replaces the content only when that string differs. The switch goes through a
 * coroutine that marks the page busy while the backend is asked. Widgets may vanish during any
 * wait, so callbacks and the coroutine hold guarded pointers and test them first.
 */
#include "vantery/features/agents/access/presentation/agent_access_pages.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/access/presentation/agent_access_views.h"
#include "vantery/features/agents/access/presentation/create_agent_token_dialog.h"
#include "vantery/features/agents/presentation/agent_home_section.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/core/widgets/switch_button.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// A function-local static, so it exists before its first use whatever the order of static
// initialisation. It stays empty until setAgentAccessAnchor() fills it.
AgentAccessAnchor &anchorFactory() {
    static AgentAccessAnchor anchor;
    return anchor;
}

// With no factory set the row itself is returned, so callers can put the result in their layout
// either way.
QWidget *anchored(const QString &id, QWidget *row, QWidget *parent) {
    return anchorFactory() ? anchorFactory()(id, row, parent) : row;
}

QWidget *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    setKitLook(line, "divider");
    return line;
}

bool isManagerRole(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }

}  // namespace

// Takes effect for content built afterwards; rows already on a page keep the form they were given.
void setAgentAccessAnchor(AgentAccessAnchor anchor) { anchorFactory() = std::move(anchor); }

// Gives no line while the answer is still open, and the caller then chooses a fallback. Access
// that is off needs no tokens, so that case is settled before they are looked at.
std::optional<QString> agentAccessStatusLine(const AppLocalizations &l, const std::optional<AgentAccessStatus> &status,
                                             const std::optional<QList<AgentToken>> &tokens) {
    if (!status) return std::nullopt;
    if (!status->enabled) return l.settingsOrgAgentAccessOff();
    if (!tokens) return std::nullopt;
    int active = 0;
    // Adds the comparison as 0 or 1: tokens that are active, expired and active give 2. Suspended
    // and revoked ones do not count either.
    for (const AgentToken &t : *tokens) active += t.status == AgentTokenStatus::active;
    return l.settingsOrgAgentAccessOn(active);
}

// The organisation is read once, here. For anyone but an owner or admin _orgId stays empty,
// nothing is listened to and subtitle() keeps to its general text.
AgentAccessOrgEntry::AgentAccessOrgEntry(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container) {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    if (!org || !isManagerRole(org->role)) return;
    // Must be set before listening, because refresh() dereferences it without a test.
    _orgId = org->orgId;
    QPointer<AgentAccessOrgEntry> self(this);
    _status = _container.listen<std::shared_ptr<AgentAccessStatusController>>(
        agentAccessStatusProvider(*_orgId),
        [self](const auto &) {
            if (self) self->refresh();
        },
        true);
}

// Computed from the providers on each call, so a receiver of changed() has only to ask again. An
// unknown status, or tokens not yet loaded, falls back to the general text.
QString AgentAccessOrgEntry::subtitle(const AppLocalizations &l) const {
    if (!_orgId) return l.agentAccessOrgEntrySubtitle();
    const std::optional<AgentAccessStatus> status = _container.read(agentAccessStatusProvider(*_orgId))->state().value;
    std::optional<QList<AgentToken>> tokens;
    // The token list is consulted only after refresh() has subscribed to it, so a later change of
    // the count is announced through changed().
    if (status && status->enabled && _watchingTokens)
        tokens = _container.read(agentTokensProvider(AgentTokensKey{true, *_orgId}))->state().value;
    return agentAccessStatusLine(l, status, tokens).value_or(l.agentAccessOrgEntrySubtitle());
}

// Runs for status and token changes alike. The organisation's tokens are first listened to when
// access is found enabled, so an organisation with access off does not ask for them here.
void AgentAccessOrgEntry::refresh() {
    const std::optional<AgentAccessStatus> status = _container.read(agentAccessStatusProvider(*_orgId))->state().value;
    if (status && status->enabled && !_watchingTokens) {
        // Set before listening, so that a callback arriving during the call finds it set and does
        // not subscribe a second time.
        _watchingTokens = true;
        QPointer<AgentAccessOrgEntry> self(this);
        _tokens = _container.listen<std::shared_ptr<AgentTokensController>>(agentTokensProvider(AgentTokensKey{true, *_orgId}),
                                                                            [self](const auto &) {
                                                                                if (self) self->refresh();
                                                                            });
    }
    Q_EMIT changed();
}

AgentAccessBody::AgentAccessBody(AccountEnvPtr env, bool admin, QWidget *parent)
    : QWidget(parent), _env(std::move(env)), _container(*_env->container), _admin(admin) {
    setObjectName(admin ? QStringLiteral("agent-access-body") : QStringLiteral("agent-tokens-body"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 0, 16, 16);
    QPointer<AgentAccessBody> self(this);
    // Queued, so the content is not replaced in the middle of a provider's notification. The
    // pointer is tested twice because the page may be gone when the provider calls or when the
    // queued call runs.
    auto again = [self](const auto &) {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
    };
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    // Read before listening, so that the first change has a true earlier state to be compared
    // with.
    _offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &now) {
        if (!self) return;
        const bool offline = now == ConnectivityState::offline;
        // Only the step from offline to another state reloads: offline to online does, while a
        // repeated online report merely queues a rebuild, which finds the same shape.
        const bool back = self->_offline && !offline;
        self->_offline = offline;
        if (back) reloadEverything(self->_container);
        QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
    }));
    // The first build is direct, so the page has content as soon as it is constructed.
    rebuild();
}

// Works in three steps: subscribe to what the current organisation needs, reduce the state to a
// kind and a shape, then build the matching content. It may be called at any time and as often as
// wished, since an unchanged shape ends it early.
void AgentAccessBody::rebuild() {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const AppLocalizations l = AppLocalizations::of(this);
    std::optional<AgentAccessStatus> status;
    bool failed = false;
    if (org && (_admin || org->role != OrgRole::guest)) {
        // A change of organisation moves the status subscription to the new one; later rebuilds
        // for the same organisation keep the one they have.
        if (_orgId != org->orgId) {
            _orgId = org->orgId;
            QPointer<AgentAccessBody> self(this);
            _status = _container.listen<std::shared_ptr<AgentAccessStatusController>>(
                agentAccessStatusProvider(*_orgId), [self](const auto &) {
                    if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
                });
        }
        const AgentAccessLoad<AgentAccessStatus> load = _container.read(agentAccessStatusProvider(*_orgId))->state();
        status = load.value;
        failed = load.failed();
    }
    QString changedBy;
    // The member list is needed only to put a name to the last change, so it is asked for on the
    // admin page alone, and only when the status names someone.
    if (status && status->updatedBy && _admin) {
        if (!_members) {
            QPointer<AgentAccessBody> self(this);
            _members.emplace(_container.listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(*_orgId), [self](const auto &) {
                if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
            }));
        }
        const auto &members = _container.read(orgMembersProvider(*_orgId))->state().value;
        if (members) {
            const auto it = members->constFind(*status->updatedBy);
            // Someone who has left or is unknown gives no name, and the line then shows the time
            // alone.
            if (it != members->cend() && it->active) changedBy = it->displayName;
        }
    }
    _changedBy = changedBy;
    // What the page looks like; it is built again only when that changes.
    int kind = !org ? 0 : (!_admin && org->role == OrgRole::guest) ? 1 : !status ? (failed ? (_offline ? 2 : 3) : (_offline ? 2 : 4)) : 5;
    // Everything listed here triggers a new build when it changes, so a value that the content is
    // built from has to be in it to show up. An enabled status with manage and projects but no
    // create right, never updated, online and idle in organisation o1 gives 5|1101|0||0|0|o1|. The
    // last two texts go in with one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    const QString shape = QString::number(kind) + (status ? QStringLiteral("|%1%2%3%4|%5|%6")
                                                                .arg(status->enabled)
                                                                .arg(status->canManage)
                                                                .arg(status->canCreate)
                                                                .arg(status->projectsEnabled)
                                                                .arg(status->updatedAt.value_or(0))
                                                                .arg(status->updatedBy.value_or(QString()))
                                                          : QString()) +
                          QStringLiteral("|%1|%2|%3|%4").arg(_offline).arg(_busy).arg(org ? org->orgId : QString(), changedBy);
    // Leaves the present widgets alone, and with them whatever state they hold, when a
    // notification changes nothing in the shape.
    if (_content && property("agent-access-shape").toString() == shape) return;
    setProperty("agent-access-shape", shape);
    // The old content must outlive this call: turning access on reaches rebuild() from inside the
    // click of the very switch that is being replaced.
    if (_content) discardLater(_content);
    _content = nullptr;
    // The kinds are 0 no organisation, 1 a guest on the member page, 2 offline with no status, 3
    // failed, 4 loading and 5 status known. A known status wins over a failed reload or a lost
    // connection, so the page stays up; without one, a failure while offline shows the offline
    // view and not the error.
    switch (kind) {
    case 0: _content = new QWidget(this); break;
    case 1: {
        _content = agentAccessNotice(KitGlyph::lock, l.agentAccessGuestBody(), nullptr, QStringLiteral("agent-tokens-guest"), this);
        break;
    }
    case 2: _content = agentAccessOfflineView(this); break;
    case 3: {
        // The retry holds the container and the id, not the page, so it does not depend on this
        // widget.
        ProviderContainer *c = &_container;
        const QString orgId = *_orgId;
        const std::exception_ptr error = _container.read(agentAccessStatusProvider(orgId))->state().error;
        _content = new ErrorView(error, [c, orgId] { c->read(agentAccessStatusProvider(orgId))->reload(); }, this);
        _content->setObjectName(QStringLiteral("agent-access-error-view"));
        break;
    }
    case 4: {
        _content = new QWidget(this);
        auto *box = new QVBoxLayout(_content);
        auto *ring = new ProgressRing(32, 3, _content);
        ring->setObjectName(QStringLiteral("agent-access-loading"));
        box->addWidget(ring, 0, Qt::AlignCenter);
        break;
    }
    // Kind 5 alone comes here, which is why the status and the organisation can be dereferenced
    // without a test.
    default:
        if (_admin) {
            if (!status->canManage) {
                _content = agentAccessNotice(KitGlyph::lock, l.agentAccessAdminsOnly(), nullptr,
                                             QStringLiteral("agent-access-admins-only"), this);
            } else {
                _content = adminBody(*_orgId, *status);
            }
        } else if (!status->enabled) {
            // Stays null for members who cannot manage access: they get the notice without a
            // button, as the admin page would turn them away.
            QPushButton *open = nullptr;
            if (status->canManage) {
                open = filledButton(l.agentAccessOpenSettings(), this, QStringLiteral("agent-tokens-open-access"));
                open->setProperty("variant", QStringLiteral("tonal"));
                const auto go = _env->go;
                connect(open, &QPushButton::clicked, this, [go] { go(QStringLiteral("/settings/org/integrations/agent-access")); });
            }
            _content = agentAccessNotice(KitGlyph::robot, status->canManage ? l.agentAccessMineOffAdmin() : l.agentAccessMineOff(),
                                         open, QStringLiteral("agent-tokens-off"), this);
        } else {
            _content = mineBody(*_orgId, org->name, *status);
        }
    }
    _column->addWidget(_content);
    traceAgentAccessKeys(window(), QStringLiteral("access"));
}

// Marks that the page has been away, so that the next showEvent() can tell a return from the first
// showing.
void AgentAccessBody::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    _leftOnce = true;
}

// The mark is cleared even when offline, where no reload is tried; the connectivity listener
// reloads once the connection is back.
void AgentAccessBody::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Coming back to a page kept open loads it again, as a page opened afresh does.
    if (std::exchange(_leftOnce, false) && !_offline) reloadEverything(_container);
    traceAgentAccessKeys(window(), QStringLiteral("access"));
}

// Builds the switch with its texts, the line about the last change and the notice about projects.
// It relies on _changedBy, which rebuild() sets before calling adminBody().
QWidget *AgentAccessBody::switchSection(const QString &orgId, const AgentAccessStatus &status) {
    const AppFormats f = AppFormats::of(this);
    const AppLocalizations &l = f.l10n();
    auto *section = new QWidget(this);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 8);
    auto *row = new QWidget(section);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->addWidget(titleText(l.agentAccessSwitchLabel(), row, 15));
    texts->addWidget(bodyText(l.agentAccessSwitchBody(), row, false, true));
    rowLayout->addLayout(texts, 1);
    auto *toggle = new SwitchButton(row);
    toggle->setObjectName(QStringLiteral("agent-access-switch"));
    toggle->setCheckable(true);
    toggle->setChecked(status.enabled);
    toggle->setAccessibleName(l.agentAccessSwitchLabel());
    // Busy is part of the shape, so the rebuild in setAccess() disables the switch during the
    // request and the one at its end enables it again.
    toggle->setEnabled(!_offline && !_busy);
    rowLayout->addWidget(toggle, 0, Qt::AlignVCenter);
    auto *guard = new NeedsConnection(row, NeedsConnectionHint::caption, section);
    guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
    column->addWidget(guard);
    if (status.updatedAt) {
        const QString when = agentShortDateTime(f, *status.updatedAt);
        const QString who = plainAgentText(_changedBy);
        QLabel *changed = bodyText(who.isEmpty() ? l.agentAccessChangedAt(when) : l.agentAccessChangedBy(when, who), section, false, true);
        changed->setObjectName(QStringLiteral("agent-access-changed"));
        setColorRole(changed, RolePart::text, ColorRole::onSurfaceVariant);
        column->addWidget(changed);
    }
    if (!status.projectsEnabled) column->addWidget(new InfoBanner(l.agentAccessProjectsOff(), section));
    QPointer<AgentAccessBody> self(this);
    // The click has already flipped the button, so on is the wanted value and was the one known
    // when the section was built. With access off, a click gives on = true, the button goes back
    // to off, and it turns on only when a rebuild brings the new status. Setting it by code emits
    // no clicked signal, so this does not run again.
    connect(toggle, &QAbstractButton::clicked, this, [self, orgId, toggle, was = status.enabled](bool on) {
        toggle->setChecked(was);  // the switch shows the backend's value
        if (!self) return;
        // The coroutine starts at once and goes on after the task object is dropped; it reports
        // its own errors.
        auto t = setAccess(self, orgId, on);
        Q_UNUSED(t);
    });
    return section;
}

// Static and with its arguments by value, because it may outlive both the page and the caller's
// variables. After each wait the page is tested before it is touched.
QCoro::Task<void> AgentAccessBody::setAccess(QPointer<AgentAccessBody> self, QString orgId, bool on) {
    if (!self || self->_busy) co_return;
    const AppLocalizations l = AppLocalizations::of(self);
    // Only turning access off asks first; turning it on goes straight to the request.
    if (!on) {
        ConfirmRequest ask{QStringLiteral("agent-access-off-dialog"), l.agentAccessTurnOffTitle(), l.agentAccessTurnOffBody(),
                           l.agentAccessTurnOffConfirm(), QStringLiteral("confirm-agent-access-off"), {}, true};
        auto asking = askConfirm(self, ask);
        const bool yes = co_await std::move(asking);
        if (!yes) co_return;
    }
    // The page may have been closed while the question was open, and nothing is sent then.
    if (!self) co_return;
    // Fetched while the page still exists, so the outcome can be shown even if the page is gone
    // when the answer comes. The container pointer is taken beforehand for the same reason and
    // must stay valid throughout the request.
    const std::optional<Toaster> toaster = Toaster::maybeOf(self->window());
    ProviderContainer *container = &self->_container;
    self->_busy = true;
    self->rebuild();
    try {
        auto setting = access::setEnabled(container, orgId, on);
        co_await std::move(setting);
        if (toaster) toaster->show(on ? l.agentAccessTurnedOn() : l.agentAccessTurnedOff());
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-access-switch-error"));
    }
    if (!self) co_return;
    self->_busy = false;
    self->rebuild();
}

// Reached only with a status that allows managing, as rebuild() shows others a notice instead.
QWidget *AgentAccessBody::adminBody(const QString &orgId, const AgentAccessStatus &status) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("agent-access-admin"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 24);
    column->addWidget(anchored(QStringLiteral("switch"), switchSection(orgId, status), inner));
    // Turning sessions on or off changes what the status, the sessions and the tokens say.
    ProviderContainer *container = &_container;
    // The callback holds the container and not the page, so it still works after a rebuild has
    // replaced this content.
    auto *sessions = new AgentSessionsSwitch(_container, orgId, status.sessionsEnabled, [container] { reloadEverything(*container); },
                                             inner);
    column->addWidget(anchored(QStringLiteral("sessions-switch"), sessions, inner));
    column->addWidget(divider(inner));
    column->addWidget(anchored(QStringLiteral("org-tokens"), agentAccessHeading(l.agentAccessOrgTokensTitle(), inner), inner));
    // The true asks for the whole organisation's tokens, where mineBody() passes false. The list
    // and the activity section share this key, which is also the one the settings entry counts by.
    const AgentTokensKey all{true, orgId};
    column->addWidget(new AgentTokenList(_container, all, l.agentAccessOrgTokensEmpty(), inner));
    column->addWidget(divider(inner));
    auto *activity = new AgentCallsSection(_container, orgId, true, l.agentAccessActivityTitle(), all, inner);
    activity->setObjectName(QStringLiteral("agent-access-activity"));
    column->addWidget(anchored(QStringLiteral("activity"), activity, inner));
    return agentAccessWidth(inner, this);
}

// The member's counterpart of adminBody(), built only when access is enabled. Its list and
// activity both pass false, for the member's own.
QWidget *AgentAccessBody::mineBody(const QString &orgId, const QString &orgName, const AgentAccessStatus &status) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("agent-tokens-mine"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 24);
    column->addWidget(anchored(QStringLiteral("tokens"), bodyText(l.agentAccessMineIntro(agentText(orgName)), inner), inner));
    if (!status.projectsEnabled) column->addWidget(new InfoBanner(l.agentAccessProjectsOff(), inner));
    auto *createRow = new QWidget(inner);
    auto *createLayout = new QHBoxLayout(createRow);
    createLayout->setContentsMargins(0, 8, 0, 8);
    QPushButton *create = filledButton(l.agentAccessCreate(), createRow, QStringLiteral("agent-token-create"));
    create->setIcon(themedKitIcon(create, KitGlyph::add, ColorRole::onPrimary, 18));
    // Needs both a connection and the right to create. The guard beside it is told of the
    // connection alone, so a missing right does not appear as a connection problem.
    create->setEnabled(!_offline && status.canCreate);
    auto *guard = new NeedsConnection(create, NeedsConnectionHint::tooltip, createRow);
    guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
    createLayout->addWidget(guard);
    createLayout->addStretch(1);
    column->addWidget(anchored(QStringLiteral("create"), createRow, inner));
    ProviderContainer *c = &_container;
    // Copied for the click handler. It cannot go stale, since a change of this flag alters the
    // shape and builds the page again.
    const bool projects = status.projectsEnabled;
    connect(create, &QPushButton::clicked, this, [this, c, orgId, projects] { showCreateAgentTokenDialog(this, *c, orgId, projects); });
    column->addWidget(anchored(QStringLiteral("mine"), agentAccessHeading(l.agentAccessMineTitle(), inner), inner));
    column->addWidget(new AgentTokenList(_container, AgentTokensKey{false, orgId}, l.agentAccessMineEmpty(), inner));
    column->addWidget(divider(inner));
    // Passes no token key, unlike the admin page, which hands its activity section the
    // organisation's tokens.
    auto *activity = new AgentCallsSection(_container, orgId, false, l.agentAccessMyActivityTitle(), std::nullopt, inner);
    activity->setObjectName(QStringLiteral("agent-tokens-activity"));
    column->addWidget(anchored(QStringLiteral("my-activity"), activity, inner));
    return agentAccessWidth(inner, this);
}

}  // namespace vantery::agents
