/*
 * Builds the settings page where a member sees their own agents with their sessions, and the
 * dialogs that create an agent or take a connect code. The page is thrown away and rebuilt whole
 * when the agents, organisation, connectivity or project keys change, while a change in one
 * agent's sessions repaints only that row. Server calls run as coroutines wrapped in
 * withAgentsStepUp, which tells whether the call ran. Since a rebuild or a closed dialog can
 * delete widgets during a wait, coroutines hold them through QPointer and look again afterwards.
 */
#include "vantery/features/agents/presentation/agents_page.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/access/application/agent_access_providers.h"
#include "vantery/features/agents/application/agent_session_actions.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// The key becomes the object name, by which a control can be found, so keys used once per agent
// carry the agent's id. The variant is a dynamic property.
QPushButton *button(const QString &text, const char *variant, const QString &key, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The fields are the dialog's children: they are used after the wait once `dialog` says it lives.
QCoro::Task<void> create(QPointer<QDialog> dialog, ProviderContainer *container,
                         QString orgId,  // await-safe: see above
                         OutlinedTextField *name, QLineEdit *description, QLabel *banner, QPushButton *submit) {
    const AppLocalizations l = AppLocalizations::of(dialog);
    // The length is taken after trimming, so " A " counts as 1 and is refused, while " Al " counts
    // as 2 and passes. QString counts UTF-16 units, so one emoji can already count as 2.
    const QString typed = name->edit()->text().trimmed();
    if (typed.size() < 2 || typed.size() > 40) {
        name->setErrorText(l.appsErrorInvalidName(2, 40));
        co_return;
    }
    name->setErrorText(QString());
    banner->hide();
    // Off until the call ends. The dialog's submit handler looks at this state, so the Enter key
    // cannot start a second creation either.
    submit->setEnabled(false);
    // Shared with the call below, which returns nothing itself: the new agent comes back through
    // this pointer. It stays empty when the call fails or is not run.
    auto created = std::make_shared<std::optional<CreatedPersonalAgent>>();
    std::exception_ptr failure;
    bool ran = false;
    try {
        const QString about = description->text();
        // A lambda coroutine reads its captures through the lambda object, not from its own frame,
        // so that object must outlive the wait. Everything is captured by value for the same
        // reason.
        std::function<QCoro::Task<void>()> call = [container, orgId, typed, about, created]() -> QCoro::Task<void> {
            auto creating = actions::createAgent(container, orgId, typed, about);
            *created = co_await std::move(creating);
        };
        auto stepped = withAgentsStepUp(QPointer<QWidget>(dialog.data()), container, call);
        ran = co_await std::move(stepped);
    } catch (...) {
        // Only stored here: whether the dialog still lives has to be known before an error can be
        // written into its fields.
        failure = std::current_exception();
    }
    // A deleted dialog took the name field, banner and button with it, so the raw pointers must
    // not be touched past this point. The outcome, good or bad, is then not shown.
    if (!dialog) co_return;
    submit->setEnabled(true);
    // Neither an error nor a run: the dialog stays open with what was typed, and the member can
    // submit again.
    if (!failure && !ran) co_return;
    if (*created) {
        // The toast is looked up from the dialog's parent because the dialog itself closes on the
        // next line and is deleted on close.
        if (const auto toaster = Toaster::maybeOf(dialog->parentWidget())) toaster->show(l.agentsCreated(agentText((*created)->name)));
        dialog->accept();
        co_return;
    }
    try {
        // Thrown again to sort the stored error by type. Success has returned above, so only
        // failures get here.
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        using C = AgentsErrorCode;
        const C code = e.agentsCode();
        // These four are about the name, so they go under the name field and the banner stays
        // hidden. Other codes fall through to the banner.
        if (code == C::invalidName || code == C::nameReserved || code == C::nameLikeMember || code == C::nameTaken) {
            name->setErrorText(e.messageIn(l));
            co_return;
        }
        banner->setText(e.messageIn(l));
    } catch (const AppException &e) {
        banner->setText(e.messageIn(l));
    } catch (...) {
        banner->setText(AppException::from(failure)->messageIn(l));
    }
    banner->show();
}

// await-safe: `container` is read after a wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> removeAgent(QPointer<QWidget> context, ProviderContainer *container, OrgApp agent) {
    const AppLocalizations l = AppLocalizations::of(context);
    ConfirmRequest ask{QStringLiteral("delete-agent-dialog"), l.agentsDeleteTitle(agentText(agent.name)), l.agentsDeleteBody(),
                       l.agentsDelete(), QStringLiteral("confirm-delete-agent"), {}, true};
    auto asking = askConfirm(context, ask);
    const bool yes = co_await std::move(asking);
    // The row that asked is `context`. If the page is rebuilt while the question is open, that row
    // is deleted, the pointer turns null, and even a yes ends here without a delete call.
    if (!yes || !context) co_return;
    // Toaster and text are taken before the second wait, since the row may be gone by the time the
    // call ends and the message should not depend on it.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const QString done = l.agentsDeleted(agentText(agent.name));
    try {
        const QString appId = agent.id;
        std::function<QCoro::Task<void>()> call = [container, appId]() { return actions::deleteAgent(container, appId); };
        auto stepped = withAgentsStepUp(context, container, call);
        const bool ran = co_await std::move(stepped);
        // No toast when the call was not run, as nothing was deleted.
        if (ran && toaster) toaster->show(done);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-delete-error"));
    }
}

// One agent: its name and description, how many sessions run, its actions, and its sessions
// (the live ones, then the ended ones behind a toggle).
QWidget *agentRow(ProviderContainer &container, const AccountEnvPtr &env, const OrgApp &agent, QWidget *parent,
                  std::vector<QMetaObject::Connection> &links, std::vector<ProviderSubscription> &subs) {
    // What has to end with the row is handed to the caller: the repaint connection goes into
    // `links`, the provider subscription into `subs`. The caller drops both before it builds new
    // rows.
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("agent-") + agent.id);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 8, 0, 8);
    auto *head = new QHBoxLayout;
    auto *name = titleText(agentText(agent.name, 40), row, 15);
    name->setObjectName(QStringLiteral("agent-name-") + agent.id);
    head->addWidget(name, 1);
    auto *openDm = button(l.agentsOpenDm(), "text", QStringLiteral("agent-open-dm-") + agent.id, row);
    auto *remove = button(l.agentsDelete(), "text", QStringLiteral("agent-delete-") + agent.id, row);
    auto *openWrap = new NeedsConnection(openDm, NeedsConnectionHint::tooltip, row);
    auto *removeWrap = new NeedsConnection(remove, NeedsConnectionHint::tooltip, row);
    head->addWidget(openWrap);
    head->addWidget(removeWrap);
    column->addLayout(head);
    if (agent.description && !agent.description->isEmpty()) column->addWidget(bodyText(isolateAppText(*agent.description), row, false, true));
    auto *running = bodyText(QString(), row, false, true);
    running->setObjectName(QStringLiteral("agent-running-") + agent.id);
    column->addWidget(running);
    auto *sessions = new QWidget(row);
    auto *sessionColumn = new QVBoxLayout(sessions);
    sessionColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sessions);

    // A pointer the lambdas can copy; they run long after this function and its reference
    // parameters are gone.
    ProviderContainer *c = &container;
    QPointer<QWidget> self(row);
    const QString appId = agent.id;
    QObject::connect(openDm, &QPushButton::clicked, row, [self, c, env, appId] {
        // The task is dropped at once, which does not stop it: a QCoro task starts when called and
        // runs on by itself. Errors therefore have to be handled inside the coroutine, as nobody
        // awaits it here.
        auto t = openAgentDm(self, c, env->go, appId, false);
        Q_UNUSED(t);
    });
    QObject::connect(remove, &QPushButton::clicked, row, [self, c, agent] {
        auto t = removeAgent(self, c, agent);
        Q_UNUSED(t);
    });
    // Read once and not followed by the row: a change of connectivity rebuilds the page, and the
    // new rows read the new state.
    const ConnectivityState link = container.read(connectivityProvider);
    openWrap->setConnectivity(link);
    removeWrap->setConnectivity(link);

    // The empty callback is on purpose: the subscription only holds the provider for as long as
    // the row is shown. Repaints come from the controller's own signal, connected below.
    subs.push_back(container.listen<std::shared_ptr<AgentSessionsController>>(agentSessionsProvider(agent.id),
                                                                              [](const auto &) {}));
    const std::shared_ptr<AgentSessionsController> controller = container.read(agentSessionsProvider(agent.id));
    // A copy as of now. Repaints of this row go on using it, and newer keys arrive with the next
    // rebuild.
    const QHash<QString, QString> keys = container.read(agentProjectKeysProvider)->state();
    // Redraws the whole session list from the controller's state. The lambda owns a reference to
    // the controller and is stored in that controller's own connection, so the two hold each other
    // until the link is cut or `sessions` is destroyed.
    auto paint = [c, sessions, sessionColumn, running, appId, keys, controller] {
        const AppLocalizations t = AppLocalizations::of(sessions);
        while (QLayoutItem *item = sessionColumn->takeAt(0)) {
            // Taking an item from the layout leaves its widget with the parent, so both are
            // removed by hand. The widget goes later, not at once, because the repaint may have
            // been set off by a click on the retry button being removed.
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        const AgentSessionsState &state = controller->state();
        // No list yet: a retry button after an error, otherwise nothing. Once a list is there the
        // error is not looked at, so a failed reload leaves the known sessions on screen.
        if (!state.sessions) {
            if (state.error) {
                auto *retry = button(t.commonTryAgain(), "text", QStringLiteral("agent-sessions-retry-") + appId, sessions);
                QObject::connect(retry, &QPushButton::clicked, sessions, [controller] { controller->reload(); });
                sessionColumn->addWidget(retry, 0, Qt::AlignLeft);
            }
            running->hide();
            return;
        }
        int live = 0;
        QList<AgentSession> current, ended;
        for (const AgentSession &s : *state.sessions) {
            // The comparison adds 1 or 0. With one session active and online, one active but
            // offline and one revoked, the row says 1 running, shows two tiles and puts 1 behind
            // the toggle.
            live += s.status == AgentSessionStatus::active && s.online;
            (s.status == AgentSessionStatus::revoked || s.status == AgentSessionStatus::expired ? ended : current) << s;
        }
        running->setText(t.agentsRowSessionsRunning(live));
        running->show();
        // Looks at the current sessions only, so this text can stand above a toggle for ended
        // ones.
        if (current.isEmpty()) {
            auto *empty = bodyText(t.agentsSessionsEmpty(), sessions, false, true);
            empty->setObjectName(QStringLiteral("agent-sessions-empty-") + appId);
            sessionColumn->addWidget(empty);
        }
        for (const AgentSession &s : current) sessionColumn->addWidget(new AgentSessionTile(*c, s, keys, sessions));
        if (!ended.isEmpty()) {
            auto *toggle = button(t.agentsSessionsEnded(int(ended.size())), "text", QStringLiteral("agent-sessions-ended-") + appId, sessions);
            // The toggle starts unchecked and its box hidden, so the two agree. Both are made anew
            // on each repaint, which closes an opened list again.
            toggle->setCheckable(true);
            auto *box = new QWidget(sessions);
            auto *endedColumn = new QVBoxLayout(box);
            endedColumn->setContentsMargins(0, 0, 0, 0);
            for (const AgentSession &s : ended) endedColumn->addWidget(new AgentSessionTile(*c, s, keys, box));
            box->hide();
            QObject::connect(toggle, &QPushButton::toggled, box, &QWidget::setVisible);
            sessionColumn->addWidget(toggle, 0, Qt::AlignLeft);
            sessionColumn->addWidget(box);
        }
        traceAgentKeys(sessions->window(), QStringLiteral("agents"));
    };
    // The signal only covers later changes, so the row is also painted once by hand. With
    // `sessions` as the context the link ends with the widget; the stored handle lets a rebuild
    // cut it earlier, before the deferred deletion.
    links.push_back(QObject::connect(controller.get(), &AgentSessionsController::changed, sessions, paint));
    paint();
    return row;
}

}  // namespace

// The container comes from `_env` and not from `env`, which has been moved from by then. Members
// are initialised in the order they are declared, so `_env` must be declared before `_container`.
AgentsBody::AgentsBody(AccountEnvPtr env, QWidget *parent)
    : QWidget(parent), _env(std::move(env)), _container(*_env->container) {
    setObjectName(QStringLiteral("settings-agents-body"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 0, 16, 16);
    QPointer<AgentsBody> self(this);
    auto again = [self](const auto &) {
        // Queued, so the page is torn down from the event loop and not in the middle of a
        // provider's notification. The page is checked again there, as it may have gone meanwhile.
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
    };
    _subs.push_back(_container.listen<QList<OrgApp>>(myAgentsProvider, again));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, again));
    _subs.push_back(_container.listen<std::shared_ptr<AgentProjectKeysController>>(agentProjectKeysProvider, again));
    rebuild();
}

void AgentsBody::rebuild() {
    // Links and subscriptions of the old rows go first: the old widgets live until the event loop
    // deletes them, and should not repaint in that time.
    for (const QMetaObject::Connection &c : _sessionLinks) disconnect(c);
    _sessionLinks.clear();
    _rowSubs.clear();
    _shownAgents.clear();
    if (_content) {
        // Deletion is deferred, so without hiding it the old content would share the layout with
        // the new one for a moment.
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    _column->addWidget(_content);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Without an organisation the page stays blank; the subscription to the current organisation
    // rebuilds it when one appears.
    if (!org) return;
    if (org->role == OrgRole::guest) {
        auto *guest = bodyText(l.agentsGuestBody(), _content, true);
        guest->setObjectName(QStringLiteral("agents-guest"));
        column->addWidget(guest);
        return;
    }
    // Not a plain question: the call also moves the status watch to this organisation. Guests have
    // returned above, so it is not made for them.
    if (sessionsOff(*org)) {
        const std::optional<AgentAccessStatus> status = _container.read(agentAccessStatusProvider(org->orgId))->state().value;
        // A status that is not known counts as no right to manage, which gives the member's text
        // and no settings button.
        const bool manage = status && status->canManage;
        const QString name = agentText(org->name);
        auto *off = new InfoBanner(manage ? l.agentsOffAdmin(name) : l.agentsOff(name), _content);
        off->setObjectName(QStringLiteral("agents-off"));
        column->addWidget(off);
        if (manage) {
            auto *open = button(l.agentAccessOpenSettings(), "tonal", QStringLiteral("agents-open-access"), _content);
            const std::function<void(QString)> go = _env->go;
            connect(open, &QPushButton::clicked, this, [go] { go(QStringLiteral("/settings/org/integrations/agent-access")); });
            column->addWidget(open, 0, Qt::AlignLeft);
        }
        column->addStretch(1);
        traceAgentKeys(window(), QStringLiteral("agents"));
        return;
    }
    const QList<OrgApp> agents = _container.read(myAgentsProvider);
    const bool atLimit = agents.size() >= kAgentsPerMember;
    const ConnectivityState link = _container.read(connectivityProvider);
    column->addWidget(bodyText(l.agentsIntro(), _content));
    auto *buttons = new QHBoxLayout;
    auto *createButton = button(l.agentsCreate(), "filled", QStringLiteral("agents-create"), _content);
    auto *connectButton = button(l.agentsConnectSession(), "outlined", QStringLiteral("agents-connect"), _content);
    auto *createWrap = new NeedsConnection(createButton, NeedsConnectionHint::tooltip, _content);
    auto *connectWrap = new NeedsConnection(connectButton, NeedsConnectionHint::tooltip, _content);
    createWrap->setConnectivity(link);
    connectWrap->setConnectivity(link);
    // Both conditions are put together after the wrapper got the connection state, so a member at
    // the limit finds the button off even when online. Connecting a session is not bound to the
    // limit.
    createButton->setEnabled(!atLimit && link != ConnectivityState::offline);
    buttons->addWidget(createWrap);
    buttons->addWidget(connectWrap);
    buttons->addStretch(1);
    column->addLayout(buttons);
    if (atLimit) {
        auto *note = new InfoBanner(l.agentsLimitNote(kAgentsPerMember), _content);
        note->setObjectName(QStringLiteral("agents-limit"));
        column->addWidget(note);
    }
    ProviderContainer *c = &_container;
    const QString orgId = org->orgId;
    connect(createButton, &QPushButton::clicked, this, [this, c, orgId] { showCreateAgentDialog(this, c, orgId); });
    connect(connectButton, &QPushButton::clicked, this, [this, c] { showConnectCodeDialog(this, c, _env->go); });

    auto *mine = new QWidget(_content);
    mine->setObjectName(QStringLiteral("agents-mine"));
    auto *mineColumn = new QVBoxLayout(mine);
    mineColumn->setContentsMargins(0, 0, 0, 0);
    mineColumn->addWidget(titleText(l.agentsMineTitle(), mine, 16));
    if (agents.isEmpty()) {
        auto *empty = bodyText(l.agentsEmpty(), mine);
        empty->setObjectName(QStringLiteral("agents-empty"));
        mineColumn->addWidget(empty);
    }
    for (const OrgApp &agent : agents) {
        mineColumn->addWidget(agentRow(_container, _env, agent, mine, _sessionLinks, _rowSubs));
        // Remembered so that showEvent knows which session lists to reload.
        _shownAgents << agent.id;
    }
    column->addWidget(mine);
    column->addWidget(titleText(l.agentsHowTitle(), _content, 16));
    column->addWidget(bodyText(l.agentsHowBody(), _content));
    traceAgentKeys(window(), QStringLiteral("agents"));
}

// True only when a loaded status says that sessions are disabled. While it is still loading the
// answer is false, so the page shows the normal view first and is rebuilt if the status then turns
// out to be off.
bool AgentsBody::sessionsOff(const OrgMembership &org) {
    // The organisation's switch: watched while the page shows it, rebuilt only when it flips.
    if (_statusOrg != org.orgId) {
        disconnect(_statusLink);
        _statusOrg = org.orgId;
        // Held while the page shows it, so the controller watched is the one the switch reloads.
        _statusHold = _container.listen<std::shared_ptr<AgentAccessStatusController>>(
            agentAccessStatusProvider(org.orgId), [](const auto &) {});
        const std::shared_ptr<AgentAccessStatusController> status =
            _container.read(agentAccessStatusProvider(org.orgId));
        // Switched on or off elsewhere (another admin, another device): the page follows.
        std::weak_ptr<AgentAccessStatusController> weakStatus = status;
        // The weak pointer keeps this callback from holding the controller alive. Assigning here
        // also replaces the follower of the organisation shown before.
        _statusFollow = followAgentSessionChanges(_container, org.orgId, [weakStatus] {
            if (auto s = weakStatus.lock()) s->reload();
        });
        QPointer<AgentsBody> self(this);
        _statusLink = connect(status.get(), &ControllerBase::changed, this, [self, status] {
            if (!self) return;
            const std::optional<AgentAccessStatus> &value = status->state().value;
            const bool off = value && !value->sessionsEnabled;
            // Compared with what the page was last built for. showEvent reloads the status each
            // time, and without this test each reload that signals a change would rebuild all
            // rows, even with the switch untouched.
            if (off != self->_sessionsOff)
                QMetaObject::invokeMethod(self, [self] { if (self) self->rebuild(); }, Qt::QueuedConnection);
        });
    }
    const std::optional<AgentAccessStatus> &value = _container.read(agentAccessStatusProvider(org.orgId))->state().value;
    // Stored as well as returned: the handler above needs it to tell a flip from a plain reload.
    _sessionsOff = value && !value->sessionsEnabled;
    return _sessionsOff;
}

void AgentsBody::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Empty as long as no status has been watched, for example for a guest on a fresh page.
    // Rebuilds are queued, so the list of shown agents does not change under the loop below.
    if (!_statusOrg.isEmpty()) _container.read(agentAccessStatusProvider(_statusOrg))->reload();
    // Back on the page (after a connect, say): a session may have connected meanwhile.
    for (const QString &id : _shownAgents) _container.read(agentSessionsProvider(id))->reload();
}

void showCreateAgentDialog(QWidget *context, ProviderContainer *container, const QString &orgId) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("create-agent-dialog"));
    // The dialog deletes itself on close, which is why the submit handler and the coroutine hold
    // it through a guarded pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.agentsCreateTitle());
    dialog->setMaximumWidth(440);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(titleText(l.agentsCreateTitle(), dialog, 18));
    column->addWidget(bodyText(l.agentsCreateBody(), dialog));
    auto *banner = bodyText(QString(), dialog);
    banner->setObjectName(QStringLiteral("create-agent-error"));
    setColorRole(banner, RolePart::text, ColorRole::error);
    banner->hide();
    column->addWidget(banner);
    auto *name = textField(l.agentsNameLabel(), QStringLiteral("agent-name"), dialog);
    // The same 40 that create() checks. The field stops longer input, but the lower bound of 2 is
    // only tested on submit.
    name->edit()->setMaxLength(40);
    name->edit()->setText(QStringLiteral("Claude"));
    name->setHelperText(l.agentsNameHelper());
    column->addWidget(name);
    auto *description = textField(l.agentsDescriptionLabel(), QStringLiteral("agent-description"), dialog);
    description->edit()->setMaxLength(300);
    column->addWidget(description);
    // Called once both fields exist and have their starting text. The key carries the
    // organisation's id, so each organisation has its own entry.
    keepTypedFields(dialog, *container, QStringLiteral("create-agent.") + orgId);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("create-agent-cancel"));
    auto *submit = filledButton(l.agentsCreateSubmit(), dialog, QStringLiteral("agent-create-submit"));
    row->addWidget(cancel);
    row->addWidget(submit);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<QDialog> guard(dialog);
    auto go = [guard, container, orgId, name, description, banner, submit] {
        // Enter in the name field also lands here, and a disabled button does not stop that
        // signal. Testing the button keeps a running creation from being started twice.
        if (!guard || !submit->isEnabled()) return;
        auto t = create(guard, container, orgId, name, description->edit(), banner, submit);
        Q_UNUSED(t);
    };
    QObject::connect(submit, &QPushButton::clicked, dialog, go);
    QObject::connect(name->edit(), &QLineEdit::returnPressed, dialog, go);
    // Unlike exec(), open() returns at once, so the focus and selection below are set while the
    // dialog is up. The name is selected so that typing replaces it.
    dialog->open();
    name->edit()->setFocus();
    name->edit()->selectAll();
    traceAgentKeys(dialog, QStringLiteral("create"));
}

void showConnectCodeDialog(QWidget *context, ProviderContainer *container, std::function<void(QString)> go) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("connect-code-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.agentsConnectTitle());
    dialog->setMaximumWidth(400);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(titleText(l.agentsConnectTitle(), dialog, 18));
    column->addWidget(bodyText(l.agentsConnectBody(), dialog));
    auto *field = textField(l.agentsConnectCodeLabel(), QStringLiteral("connect-code"), dialog);
    fieldNeedNotKeep(field, "a value: a one-time code a terminal shows, typed again from it");
    field->edit()->setPlaceholderText(QStringLiteral("XXXX-XXXX"));
    column->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("connect-code-cancel"));
    auto *submit = filledButton(l.agentsConnectContinue(), dialog, QStringLiteral("connect-code-submit"));
    row->addWidget(cancel);
    row->addWidget(submit);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<QDialog> guard(dialog);
    // Shared by the button and the Enter key. A text that cannot be normalised leaves the dialog
    // open with an error under the field; nothing is recorded and no screen is opened.
    auto submitCode = [guard, container, field, go] {
        if (!guard) return;
        const std::optional<QString> code = normalizeAgentUserCode(field->edit()->text());
        if (!code) {
            field->setErrorText(AppLocalizations::of(guard).agentsConnectCodeInvalid());
            return;
        }
        // Typed here by the member: the connect screen needs no confirmation from the terminal.
        container->read(agentTypedCodesProvider)->add(*code);
        // The code is recorded before the route opens, so the connect screen can already find it,
        // and in the same normalised form that the route carries. The dialog closes first and does
        // not stay over the new screen.
        guard->accept();
        go(Routes::agentConnectCode(*code));
    };
    QObject::connect(submit, &QPushButton::clicked, dialog, submitCode);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submitCode);
    dialog->open();
    field->edit()->setFocus();
    traceAgentKeys(dialog, QStringLiteral("code"));
}

// The parameters are taken by value because the coroutine outlives the click that started it, and
// references to the caller's variables would dangle after the first wait.
QCoro::Task<void> openAgentDm(QPointer<QWidget> context, ProviderContainer *container, std::function<void(QString)> go,
                              QString appId, bool details) {
    // Looked up while the widget is known to be there, before the wait.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    try {
        auto id = std::make_shared<QString>();
        std::function<QCoro::Task<void>()> call = [container, appId, id]() -> QCoro::Task<void> {
            auto opening = actions::openDm(container, appId);
            *id = co_await std::move(opening);
        };
        auto stepped = withAgentsStepUp(context, container, call);
        const bool ran = co_await std::move(stepped);
        // Nothing to open when the call was not run or gave no conversation id; this ends quietly,
        // without a toast.
        if (!ran || id->isEmpty()) co_return;
        Routes::ChatOptions options;
        if (details) options.details = QStringLiteral("about");
        go(Routes::dm(*id, options));
    } catch (...) {
        // The toaster may still exist after the widget that asked is gone; the error is then
        // dropped, not shown over another screen.
        if (context && toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-open-dm-error"));
    }
}

}  // namespace vantery::agents
