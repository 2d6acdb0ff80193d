/*
 * Leads a member from a device code to approving or refusing the session behind it. rebuild picks
 * the view: a spinner, a notice for guests, the code entry, or a look-up that ends in the form, a
 * refusal or an error with a retry. The views swap through takeBody, which also drops the form
 * state. showForm builds the widgets from the looked-up request, and refreshForm recomputes
 * messages, ticks and buttons after a change. The coroutines hold a QPointer and test it after
 * waiting, because the screen may be closed meanwhile.
 */
#include "vantery/features/agents/presentation/agent_connect_screen.h"

#include <QtCore/QLocale>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/agents/presentation/agent_session_views.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/agents/presentation/agents_page.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {
// Compared with the trimmed label in refreshForm and named in its error text.
constexpr int kLabelMax = 40;
// Caps both the tags ticked at the start and the boxes shown. The two must agree, or a tag could
// be approved without the member having seen it.
constexpr int kCapabilitiesMax = 20;

// The pointer must hold an exception, as rethrowing a null one is undefined. An AppException gives
// its own message, and anything else is first converted to one.
QString errorTextOf(const QWidget *context, const std::exception_ptr &error) {
    const AppLocalizations l = AppLocalizations::of(context);
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.messageIn(l);
    } catch (...) {
    }
    return AppException::from(error)->messageIn(l);
}

// The cap is applied before the quotes are added, so the closing quote is not what gets cut. The
// quote marks follow the app's language, not the system's.
QString requesterText(const AppFormats &formats, const QString &text) {
    constexpr int kRequesterCap = 40;
    const QString lang = formats.locale().languageCode();
    const QLocale locale(lang);
    return locale.quoteString(agentText(text, kRequesterCap));
}

QLabel *heading(const QString &text, QWidget *parent) {
    auto *label = titleText(text, parent, 15);
    label->setContentsMargins(0, 12, 0, 4);
    return label;
}
}  // namespace

// The state of one showing of the approval form. A set _form means the form is on screen, and
// callbacks test that before they touch it. The widget pointers do not own anything: the widgets
// belong to their Qt parents and go when takeBody replaces the view.
struct AgentConnectScreen::Form {
    QWidget *root = nullptr;
    OutlinedTextField *label = nullptr;
    // Stays null when the member typed the code in the app, and refreshForm then treats the code
    // as confirmed.
    QLineEdit *confirm = nullptr;
    QButtonGroup *agents = nullptr;
    QString agentId;
    // Holds what was ticked, not what that implies. The implied scopes are worked out anew in
    // refreshForm, so they vanish again when the wider one is unticked.
    QSet<AgentScope> scopes;
    QSet<QString> capabilities;
    QMap<AgentScope, QCheckBox *> scopeBoxes;
    QLabel *blocked = nullptr;
    QLabel *error = nullptr;
    QPushButton *approve = nullptr;
    QPushButton *deny = nullptr;
    NeedsConnection *approveWrap = nullptr;
    NeedsConnection *denyWrap = nullptr;
    // A blocking error hides Approve and survives a rebuild of the form. lastError leaves Approve
    // in place and is cleared by the next attempt or by a rebuild.
    QString blockingError;
    QString lastError;
    bool busy = false;
};

AgentConnectScreen::AgentConnectScreen(AccountEnvPtr env, std::optional<QString> rawCode, QWidget *parent)
    : QWidget(parent), _env(std::move(env)), _container(*_env->container) {
    setObjectName(QStringLiteral("AgentConnectScreen"));
    installLocaleScope(this, _container);
    const AppLocalizations l = AppLocalizations::of(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("connect-close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(l.commonCancel());
    connect(close, &QToolButton::clicked, this, &AgentConnectScreen::leave);
    bar->addWidget(close);
    bar->addWidget(titleText(l.agentsConnectScreenTitle(), this, 18), 1);
    outer->addLayout(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    auto *holder = new QWidget(page);
    holder->setMaximumWidth(640);
    _column = new QVBoxLayout(holder);
    _column->setContentsMargins(16, 16, 16, 16);
    centre->addStretch(1);
    // The column gets about four sixths of the width until it reaches 640, and the rest is split
    // evenly between the sides.
    centre->addWidget(holder, 4);
    centre->addStretch(1);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
    // Sits outside the scroll area, so Deny and Approve stay in view however long the form is. It
    // outlives the body, which is why takeBody empties it separately.
    _actions = new QWidget(this);
    outer->addWidget(_actions);

    // A code that cannot be normalised leaves _code empty, and rebuild then shows the code entry.
    if (rawCode) _code = normalizeAgentUserCode(*rawCode);
    // Typed in the app's own code dialog or entry: taken once; anything else came by a link.
    if (_code) _typed = _container.read(agentTypedCodesProvider)->take(*_code);
    QPointer<AgentConnectScreen> self(this);
    // A new agent list needs a full showForm because the radio buttons and the headline are made
    // from it. A connectivity change alters only what is enabled, so refreshForm is enough there.
    _subs.push_back(_container.listen<QList<OrgApp>>(myAgentsProvider, [self](const QList<OrgApp> &) {
        if (self && self->_form) self->showForm();
    }));
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [self](const ConnectivityState &) {
        if (self && self->_form) self->refreshForm();
    }));
    // Another organisation starts over with a new look-up. takeBody drops the form on the way, so
    // the ticks and the chosen agent are not carried across organisations.
    _subs.push_back(_container.listen<std::optional<QString>>(currentOrgIdProvider, [self](const std::optional<QString> &) {
        if (self) self->rebuild();
    }));
    rebuild();
}

// Defined here because destroying the unique_ptr to Form needs the full type, which the header
// does not have.
AgentConnectScreen::~AgentConnectScreen() = default;

// Clears the screen for the next view and returns an empty body for it. The old widgets are hidden
// at once but deleted later, since the call often comes from a signal of one of them, such as a
// radio button, and deleting the sender there would crash.
QWidget *AgentConnectScreen::takeBody() {
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _form.reset();
    // Direct children are enough, as the nested ones go with their parents.
    for (QWidget *w : _actions->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->deleteLater();
    }
    // A widget takes one layout at a time. If the old one stayed until later, the row that
    // showForm creates could not be installed.
    delete _actions->layout();
    _body = new QWidget(this);
    _column->addWidget(_body);
    return _body;
}

void AgentConnectScreen::leave() { _env->go(QStringLiteral("/settings/agents")); }

void AgentConnectScreen::rebuild() {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const AppLocalizations l = AppLocalizations::of(this);
    // The organisation is not known yet. The listener on its id calls rebuild again when it
    // arrives, so the spinner needs no timer.
    if (!org) {
        auto *body = takeBody();
        auto *box = new QVBoxLayout(body);
        box->addWidget(new ProgressRing(24, 3, body), 0, Qt::AlignHCenter);
        return;
    }
    // Tested before the code, so a guest's visit does not start a look-up.
    if (org->role == OrgRole::guest) {
        showNotice(QStringLiteral("connect-guest"), l.agentsGuestBody(), false);
        return;
    }
    if (!_code) {
        showCodeEntry();
        return;
    }
    auto *body = takeBody();
    auto *box = new QVBoxLayout(body);
    box->addWidget(new ProgressRing(24, 3, body), 0, Qt::AlignHCenter);
    // The coroutine goes on after its task handle is dropped. It catches the failures of its own
    // wait, so nobody has to await it here.
    auto task = look(QPointer<AgentConnectScreen>(this), *_code);
    Q_UNUSED(task);
}

void AgentConnectScreen::showCodeEntry() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *body = takeBody();
    body->setObjectName(QStringLiteral("connect-code-entry"));
    auto *box = new QVBoxLayout(body);
    box->addWidget(bodyText(l.agentsConnectBody(), body));
    auto *field = textField(l.agentsConnectCodeLabel(), QStringLiteral("connect-code"), body);
    fieldNeedNotKeep(field, "a value: a one-time code a terminal shows, typed again from it");
    field->edit()->setPlaceholderText(QStringLiteral("XXXX-XXXX"));
    box->addWidget(field);
    auto *submit = filledButton(l.agentsConnectContinue(), body, QStringLiteral("connect-code-submit"));
    box->addWidget(submit, 0, Qt::AlignRight);
    box->addStretch();
    // Shared by the button and the Return key. Input such as "bcdf ghjk" becomes "BCDF-GHJK";
    // anything that is not a code marks the field and stays here.
    auto go = [this, field] {
        const std::optional<QString> code = normalizeAgentUserCode(field->edit()->text());
        if (!code) {
            field->setErrorText(AppLocalizations::of(this).agentsConnectCodeInvalid());
            return;
        }
        // Noted before the navigation, because the screen for that code takes the note in its
        // constructor. The other way round it would treat the code as one from a link and ask for
        // confirmation.
        _container.read(agentTypedCodesProvider)->add(*code);
        _env->go(Routes::agentConnectCode(*code));
    };
    connect(submit, &QPushButton::clicked, this, go);
    connect(field->edit(), &QLineEdit::returnPressed, this, go);
    field->edit()->setFocus();
    traceAgentKeys(this, QStringLiteral("connect"));
}

// The key becomes the body's object name, which tells the notices apart.
void AgentConnectScreen::showNotice(const QString &key, const QString &text, bool typeAnother) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *body = takeBody();
    body->setObjectName(key);
    auto *box = new QVBoxLayout(body);
    box->addWidget(bodyText(text, body, true));
    if (typeAnother) {
        auto *again = new QPushButton(l.agentsConnectTypeAnother(), body);
        again->setObjectName(QStringLiteral("connect-try-another"));
        again->setProperty("variant", QStringLiteral("tonal"));
        // Goes to the route without a code. A mere rebuild would look up the same code again,
        // since _code is still set.
        connect(again, &QPushButton::clicked, this, [this] { _env->go(QStringLiteral("/connect")); });
        box->addWidget(again, 0, Qt::AlignHCenter);
    }
    box->addStretch();
    traceAgentKeys(this, QStringLiteral("connect"));
}

// The pointer and the code are taken by value, so they live in the coroutine's frame through the
// wait. Both outcomes are stored first and handled after a single test that the screen still
// exists.
QCoro::Task<void> AgentConnectScreen::look(QPointer<AgentConnectScreen> self, QString code) {
    ProviderContainer *container = &self->_container;
    std::optional<AgentConnectRequest> request;
    std::exception_ptr failure;
    try {
        auto looking = container->read(agentsRepositoryProvider)->lookup(code);
        request = co_await std::move(looking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (request) {
        self->_request = std::move(request);
        self->showForm();
        co_return;
    }
    const AppLocalizations l = AppLocalizations::of(self);
    try {
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        const bool notFound = e.agentsCode() == AgentsErrorCode::codeNotFound;
        // The wire code makes the object name differ per refusal. After too many attempts the
        // button for typing another code is left out, as more attempts are what was refused.
        self->showNotice(QStringLiteral("connect-refused-") + e.wire(),
                         notFound ? l.agentsConnectCodeNotFound() : e.messageIn(l),
                         e.agentsCode() != AgentsErrorCode::tooManyAttempts);
        co_return;
    } catch (...) {
    }
    auto *body = self->takeBody();
    auto *box = new QVBoxLayout(body);
    QPointer<AgentConnectScreen> again(self);
    // Any other failure can be retried: rebuild keeps _code, so it runs the same look-up again.
    box->addWidget(new ErrorView(failure, [again] { if (again) again->rebuild(); }, body));
}

// Builds the whole form from _request: after a look-up, when the agent list changes and when
// another agent is picked. Without a request or an organisation the present view stays.
void AgentConnectScreen::showForm() {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!_request || !orgId) return;
    // Keep what the member chose across a rebuild (a new agent, for one).
    std::unique_ptr<Form> kept = std::move(_form);
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l = formats.l10n();
    const AgentConnectRequest &r = *_request;
    // The old form was moved out first because takeBody resets _form. Its widgets are queued for
    // deletion but not yet gone, so the typed label and letters can still be read from them
    // further down.
    QWidget *body = takeBody();
    body->setObjectName(QStringLiteral("approval-") + r.userCode + QLatin1Char('-') + *orgId);
    _form = std::make_unique<Form>();
    Form &f = *_form;
    f.root = body;
    if (kept) {
        f.agentId = kept->agentId;
        f.scopes = kept->scopes;
        f.capabilities = kept->capabilities;
        f.blockingError = kept->blockingError;
    } else {
        // A first showing ticks the read scopes alone, so anything that writes, deletes or
        // administers needs the member's own tick.
        const QList<AgentScope> start = readOnlyAgentScopes();
        f.scopes = QSet<AgentScope>(start.begin(), start.end());
        const QStringList caps = r.capabilities.mid(0, kCapabilitiesMax);
        f.capabilities = QSet<QString>(caps.begin(), caps.end());
    }
    auto *box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(body);
    column->setObjectName(QStringLiteral("connect-approval"));
    auto *c = new QVBoxLayout(column);
    c->setContentsMargins(0, 0, 0, 0);
    box->addWidget(column);

    const QList<OrgApp> agents = _container.read(myAgentsProvider);
    const OrgApp *agent = nullptr;
    for (const OrgApp &a : agents)
        if (a.id == f.agentId) agent = &a;
    // The chosen agent may be gone, or none may be chosen yet; then the first one stands in. The
    // id is written back so that the headline, refreshForm and approve all mean the same agent.
    // The pointer aims into the local list and is good only while that lives.
    if (!agent && !agents.isEmpty()) agent = &agents.first();
    if (agent) f.agentId = agent->id;

    // The client and machine names are whatever the requester sent: quoted as theirs, cut short
    // and isolated, so they never read as the app's own words.
    const QString client = requesterText(formats, r.client), machine = requesterText(formats, r.machine);
    auto *headline = titleText(agent ? l.agentsConnectHeadlineAs(client, machine, agentText(agent->name))
                                     : l.agentsConnectHeadline(client, machine),
                               column, 16);
    headline->setObjectName(QStringLiteral("connect-headline"));
    headline->setWordWrap(true);
    c->addWidget(headline);
    QStringList sub{l.agentsConnectCode(r.userCode)};
    if (r.createdAt) sub << l.agentsConnectAsked(formats.time(r.createdAt->toLocalTime()));
    if (r.expiresAt) sub << l.agentsConnectExpires(formats.time(r.expiresAt->toLocalTime()));
    auto *times = bodyText(sub.join(QStringLiteral(" · ")), column, false, true);
    times->setObjectName(QStringLiteral("connect-times"));
    c->addWidget(times);
    auto *warning = new InfoBanner(l.agentsConnectWarning(), column);
    warning->setObjectName(QStringLiteral("connect-warning"));
    c->addWidget(warning);
    if (!_typed) {
        // A link can carry someone else's code: only the member's own terminal shows it.
        c->addWidget(bodyText(l.agentsConnectConfirmBody(), column));
        auto *confirm = textField(l.agentsConnectConfirmLabel(), QStringLiteral("connect-confirm-code"), column);
        fieldNeedNotKeep(confirm, "a value: the four letters the member's own terminal shows");
        f.confirm = confirm->edit();
        f.confirm->setMaxLength(4);
        if (kept && kept->confirm) f.confirm->setText(kept->confirm->text());
        c->addWidget(confirm);
        // Connected after the old text is restored. Earlier, setText would call refreshForm while
        // the labels and buttons it uses are still null. The session label below follows the same
        // order.
        connect(f.confirm, &QLineEdit::textChanged, this, [this] { refreshForm(); });
    }
    // Both message lines start empty; refreshForm fills them and hides the one that has nothing to
    // say.
    f.blocked = bodyText(QString(), column);
    f.blocked->setObjectName(QStringLiteral("connect-blocked"));
    setColorRole(f.blocked, RolePart::text, ColorRole::error);
    c->addWidget(f.blocked);
    f.error = bodyText(QString(), column);
    f.error->setObjectName(QStringLiteral("connect-error"));
    setColorRole(f.error, RolePart::text, ColorRole::error);
    c->addWidget(f.error);

    c->addWidget(heading(l.agentsConnectAgentTitle(), column));
    if (agents.isEmpty()) {
        auto *none = bodyText(l.agentsConnectNoAgent(), column);
        none->setObjectName(QStringLiteral("connect-no-agent"));
        c->addWidget(none);
        auto *create = new QPushButton(l.agentsCreate(), column);
        create->setObjectName(QStringLiteral("connect-create-agent"));
        create->setProperty("variant", QStringLiteral("tonal"));
        create->setEnabled(_container.read(connectivityProvider) != ConnectivityState::offline);
        const QString org = *orgId;
        // The new agent arrives through the app directory and is chosen as the first one.
        connect(create, &QPushButton::clicked, this, [this, org] { showCreateAgentDialog(this, &_container, org); });
        c->addWidget(create, 0, Qt::AlignLeft);
    } else {
        f.agents = new QButtonGroup(column);
        for (const OrgApp &a : agents) {
            auto *radio = new QRadioButton(agentText(a.name), column);
            radio->setObjectName(QStringLiteral("connect-agent-") + a.id);
            radio->setChecked(a.id == f.agentId);
            f.agents->addButton(radio);
            c->addWidget(radio);
            // Connected after setChecked, so building the form does not count as a choice.
            connect(radio, &QRadioButton::toggled, this, [this, id = a.id](bool on) {
                // A switch emits two signals, off for the old button and on for the new one. Only
                // the second may act, and an unchanged id ends it too.
                if (!on || !_form || _form->agentId == id) return;
                _form->agentId = id;
                // The headline names the agent, so the form is rebuilt and not just refreshed.
                // This replaces the very button that is emitting.
                showForm();
            });
        }
    }

    f.label = textField(l.agentsConnectLabel(), QStringLiteral("connect-label"), column);
    fieldNeedNotKeep(f.label, "a value: the session's short label, proposed by its terminal");
    f.label->setHelperText(l.agentsConnectLabelHelper());
    // The proposed name is the requester's: shown without controls, and checked like any typed one.
    f.label->edit()->setText(kept && kept->label ? kept->label->edit()->text() : plainAgentText(r.label, 200));
    c->addWidget(f.label);
    connect(f.label->edit(), &QLineEdit::textChanged, this, [this] { refreshForm(); });

    c->addWidget(heading(l.agentsConnectProjectsTitle(), column));
    const QStringList covering = r.coveringOrgIds();
    // The member cannot pick projects: either the current organisation holds all the requested
    // ones and they are listed, or the form says where they are and what is missing.
    if (covering.contains(*orgId)) {
        for (const AgentConnectProject &p : r.projectsIn(*orgId)) {
            auto *tile = bodyText(QStringLiteral("✓ ") + agentText(p.key) +
                                      (p.name && !p.name->isEmpty() ? QStringLiteral(" · ") + agentText(*p.name) : QString()),
                                  column);
            tile->setObjectName(QStringLiteral("connect-project-") + p.key);
            c->addWidget(tile);
        }
        c->addWidget(bodyText(l.agentsConnectProjectsFixed(), column, false, true));
    } else {
        const std::shared_ptr<MyOrgsController> orgs = _container.read(myOrgsProvider);
        for (const QString &other : covering) {
            // Until the member's organisations are loaded there are no names to show, so no switch
            // is offered.
            if (other == *orgId || !orgs->state().value) continue;
            for (const OrgMembership &m : *orgs->state().value)
                if (m.orgId == other) {
                    auto *row = new QHBoxLayout;
                    auto *tile = bodyText(l.agentsConnectInOtherOrg(agentText(m.name)), column);
                    tile->setObjectName(QStringLiteral("connect-other-org-") + other);
                    row->addWidget(tile, 1);
                    auto *sw = textButton(l.agentsConnectSwitchOrg(), column, QStringLiteral("connect-switch-org-") + other);
                    // Once the current organisation changes, the listener from the constructor
                    // rebuilds the screen, so nothing else is done here.
                    connect(sw, &QPushButton::clicked, this, [this, other] {
                        auto t = _container.read(selectedOrgIdProvider)->select(other);
                        Q_UNUSED(t);
                    });
                    row->addWidget(sw);
                    c->addLayout(row);
                }
        }
        QStringList missing;
        for (const QString &k : r.unreachableIn(*orgId)) missing << agentText(k);
        if (!missing.isEmpty()) {
            auto *unavailable = bodyText(l.agentsConnectProjectsUnavailable(formats.list(missing)), column);
            unavailable->setObjectName(QStringLiteral("connect-projects-unavailable"));
            c->addWidget(unavailable);
        }
    }

    c->addWidget(heading(l.agentsConnectScopesTitle(), column));
    for (AgentScope s : allAgentScopes()) {
        auto *box = new QCheckBox(agentScopeLabel(l, s), column);
        box->setObjectName(QStringLiteral("connect-scope-") + agentScopeWire(s));
        f.scopeBoxes.insert(s, box);
        c->addWidget(box);
        // Must be clicked and not toggled, because refreshForm ticks implied boxes with
        // setChecked. With toggled, ticking projectsAdmin would also store write and read as
        // choices, and they would stay after admin is unticked.
        connect(box, &QCheckBox::clicked, this, [this, s](bool on) {
            if (!_form) return;
            if (on) _form->scopes.insert(s);
            else _form->scopes.remove(s);
            refreshForm();
        });
    }
    if (!r.capabilities.isEmpty()) {
        c->addWidget(heading(l.agentsCapabilitiesTitle(), column));
        c->addWidget(bodyText(l.agentsConnectCapabilitiesBody(), column, false, true));
        c->addWidget(bodyText(l.agentsCapabilitiesDetected(), column, false, true));
        for (const QString &tag : r.capabilities.mid(0, kCapabilitiesMax)) {
            auto *chip = new QCheckBox(tag, column);
            chip->setObjectName(QStringLiteral("connect-capability-") + tag);
            chip->setChecked(f.capabilities.contains(tag));
            c->addWidget(chip);
            // No refresh is needed, as no condition for approving depends on the tags. Nothing
            // sets these boxes from code after this point, so toggled is fine here.
            connect(chip, &QCheckBox::toggled, this, [this, tag](bool on) {
                if (!_form) return;
                if (on) _form->capabilities.insert(tag);
                else _form->capabilities.remove(tag);
            });
        }
    }

    // Relies on takeBody having removed the former row from _actions.
    auto *actionsRow = new QHBoxLayout(_actions);
    actionsRow->setContentsMargins(16, 8, 16, 12);
    actionsRow->addStretch(1);
    f.deny = new QPushButton(l.agentsConnectDeny(), _actions);
    f.deny->setObjectName(QStringLiteral("connect-deny"));
    f.deny->setProperty("variant", QStringLiteral("outlined"));
    f.denyWrap = new NeedsConnection(f.deny, NeedsConnectionHint::tooltip, _actions);
    actionsRow->addWidget(f.denyWrap);
    f.approve = filledButton(l.agentsConnectApprove(), _actions, QStringLiteral("connect-approve"));
    f.approveWrap = new NeedsConnection(f.approve, NeedsConnectionHint::tooltip, _actions);
    actionsRow->addWidget(f.approveWrap);
    c->addStretch();
    QPointer<AgentConnectScreen> self(this);
    connect(f.approve, &QPushButton::clicked, this, [self] { auto t = approve(self); Q_UNUSED(t); });
    connect(f.deny, &QPushButton::clicked, this, [self] { auto t = deny(self); Q_UNUSED(t); });
    // Comes last because refreshForm uses the label, both message lines and both buttons without
    // testing them for null.
    refreshForm();
}

// Derives everything shown from the form's state and creates no widgets, so it can run on each
// keystroke.
void AgentConnectScreen::refreshForm() {
    if (!_form || !_request) return;
    Form &f = *_form;
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l = formats.l10n();
    const QString orgId = _container.read(currentOrgIdProvider).value_or(QString());
    const AgentConnectRequest &r = *_request;
    const QStringList covering = r.coveringOrgIds();
    // The first reason that applies wins: an error the service gave, then projects outside this
    // organisation, then a disabled agent.
    QString blocking = f.blockingError;
    if (blocking.isEmpty() && !covering.contains(orgId)) {
        // If another organisation covers the request, the text points there; otherwise it names
        // the missing keys. When no key is listed as unreachable, all requested ones are named, so
        // the sentence does not end up without a list.
        if (covering.size() > 0) blocking = l.agentsConnectProjectsElsewhere();
        else {
            QStringList keys;
            for (const QString &k : r.unreachableIn(orgId).isEmpty() ? r.requestedProjects : r.unreachableIn(orgId))
                keys << agentText(k);
            blocking = l.agentsConnectBlockedProjects(formats.list(keys));
        }
    }
    const QList<OrgApp> agents = _container.read(myAgentsProvider);
    const OrgApp *agent = nullptr;
    for (const OrgApp &a : agents)
        if (a.id == f.agentId) agent = &a;
    if (blocking.isEmpty() && agent && agent->disabledAt) blocking = l.agentsErrorAppDisabled();
    f.blocked->setText(blocking);
    f.blocked->setVisible(!blocking.isEmpty());
    f.error->setText(f.lastError);
    f.error->setVisible(!f.lastError.isEmpty());
    const QList<AgentScope> chosen(f.scopes.begin(), f.scopes.end());
    const QSet<AgentScope> locked = lockedScopes(chosen);
    for (auto it = f.scopeBoxes.begin(); it != f.scopeBoxes.end(); ++it) {
        // An implied scope shows ticked but greyed out, so it can't be taken away while the wider
        // one stands.
        it.value()->setChecked(f.scopes.contains(it.key()) || locked.contains(it.key()));
        it.value()->setEnabled(!locked.contains(it.key()));
    }
    const QString label = f.label->edit()->text().trimmed();
    // The size counts UTF-16 units, so most emoji use up two of the 40.
    const bool labelOk = !label.isEmpty() && label.size() <= kLabelMax;
    f.label->setErrorText(labelOk ? QString() : l.agentsConnectLabelInvalid(kLabelMax));
    // For "BCDF-GHJK" the member has to type GHJK, in any case. Without a confirmation field this
    // holds at once.
    const bool confirmed = !f.confirm || f.confirm->text().trimmed().toUpper() == r.userCode.right(4);
    const bool possible = blocking.isEmpty() && agent && !r.projectsIn(orgId).isEmpty() && !withImpliedScopes(chosen).isEmpty() &&
                          labelOk && confirmed;
    const ConnectivityState link = _container.read(connectivityProvider);
    f.approveWrap->setConnectivity(link);
    f.denyWrap->setConnectivity(link);
    // Only Approve disappears when something blocks; a request that cannot be approved here can
    // still be denied.
    f.approveWrap->setVisible(blocking.isEmpty());
    f.approve->setEnabled(!f.busy && possible && link != ConnectivityState::offline);
    f.deny->setEnabled(!f.busy && link != ConnectivityState::offline);
    traceAgentKeys(this, QStringLiteral("connect"));
}

QCoro::Task<void> AgentConnectScreen::approve(QPointer<AgentConnectScreen> self) {
    // The enabled state carries all the conditions from refreshForm, so testing it here covers
    // them without repeating them. The busy test stops a second run while one is waiting.
    if (!self || !self->_form || self->_form->busy || !self->_form->approve->isEnabled()) co_return;
    // Use this reference only before the wait. Meanwhile the form may be rebuilt into another
    // object, which is why the code after it goes through self->_form again.
    Form &f = *self->_form;
    AgentApproval a;
    a.userCode = self->_request->userCode;
    a.orgId = self->_container.read(currentOrgIdProvider).value_or(QString());
    a.appId = f.agentId;
    a.label = f.label->edit()->text();
    a.scopes = QList<AgentScope>(f.scopes.begin(), f.scopes.end());
    // The approval is a copy made before the wait, so later changes on the form do not alter what
    // is sent. The service gets project ids, not the keys shown.
    for (const AgentConnectProject &p : self->_request->projectsIn(a.orgId)) a.projectIds << p.projectId;
    a.capabilities = QStringList(f.capabilities.begin(), f.capabilities.end());
    f.busy = true;
    f.lastError.clear();
    self->refreshForm();
    ProviderContainer *container = &self->_container;
    // The result is shared between this frame and the callable handed to the step-up, which stores
    // it from a coroutine of its own.
    auto approved = std::make_shared<std::optional<ApprovedAgentSession>>();
    std::exception_ptr failure;
    bool ran = false;
    try {
        std::function<QCoro::Task<void>()> call = [container, a, approved]() -> QCoro::Task<void> {
            auto approving = actions::approve(container, a);
            *approved = co_await std::move(approving);
        };
        auto stepped = withAgentsStepUp(QPointer<QWidget>(self.data()), container, call);
        ran = co_await std::move(stepped);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the organisation changed during the wait, the form is gone and the outcome is not shown.
    if (!self || !self->_form) co_return;
    self->_form->busy = false;
    // Neither failed nor ran: nothing was approved, and the form simply becomes usable again
    // without an error.
    if (!failure && !ran) {
        self->refreshForm();
        co_return;
    }
    if (*approved) {
        self->_approved = *approved;
        self->showResult(true);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AgentsException &e) {
        // Another try with the same form would not help for these two, so they block it. Other
        // errors are shown and Approve stays available.
        if (e.agentsCode() == AgentsErrorCode::outsideRequest || e.agentsCode() == AgentsErrorCode::appDisabled)
            self->_form->blockingError = e.messageIn(AppLocalizations::of(self));
        else
            self->_form->lastError = e.messageIn(AppLocalizations::of(self));
    } catch (...) {
        self->_form->lastError = errorTextOf(self, failure);
    }
    self->refreshForm();
}

// Needs no agent, label, confirmation or step-up, just the code and the organisation, so it also
// works while approving is blocked.
QCoro::Task<void> AgentConnectScreen::deny(QPointer<AgentConnectScreen> self) {
    if (!self || !self->_form || self->_form->busy) co_return;
    self->_form->busy = true;
    self->_form->lastError.clear();
    self->refreshForm();
    ProviderContainer *container = &self->_container;
    // Copied before the wait, so the call does not depend on the screen staying open.
    const QString code = self->_request->userCode;
    const QString orgId = self->_container.read(currentOrgIdProvider).value_or(QString());
    std::exception_ptr failure;
    try {
        auto denying = actions::deny(container, code, orgId);
        co_await std::move(denying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_form) co_return;
    self->_form->busy = false;
    if (!failure) {
        // Replaces the view and drops the form, so the form must not be used after this.
        self->showResult(false);
        co_return;
    }
    self->_form->lastError = errorTextOf(self, failure);
    self->refreshForm();
}

void AgentConnectScreen::showResult(bool approved) {
    const AppLocalizations l = AppLocalizations::of(this);
    QWidget *body = takeBody();
    body->setObjectName(approved ? QStringLiteral("connect-approved") : QStringLiteral("connect-denied"));
    auto *box = new QVBoxLayout(body);
    auto *text = bodyText(approved ? l.agentsConnectApproved(agentText(_approved ? _approved->label : QString()))
                                   : l.agentsConnectDenied(),
                          body, true);
    text->setObjectName(QStringLiteral("connect-result-text"));
    box->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The direct message can be offered only after an approval, since the agent's id comes from
    // that answer.
    if (approved && _approved) {
        auto *dm = new QPushButton(l.agentsOpenDm(), body);
        dm->setObjectName(QStringLiteral("connect-open-dm"));
        dm->setProperty("variant", QStringLiteral("outlined"));
        QPointer<AgentConnectScreen> self(this);
        const QString appId = _approved->appId;
        connect(dm, &QPushButton::clicked, this, [self, appId] {
            if (!self) return;
            // The pointer and the id are passed as parameters, which are copied into the
            // coroutine's frame. Captures would belong to the temporary lambda, which is gone once
            // the coroutine first waits.
            auto t = [](QPointer<AgentConnectScreen> s, QString app) -> QCoro::Task<void> {
                ProviderContainer *c = &s->_container;
                try {
                    auto opening = actions::openDm(c, app);
                    const QString id = co_await std::move(opening);
                    // The screen may have closed while the message was opening, and then no
                    // navigation happens. If opening fails, the result page stays as it is.
                    if (s) s->_env->go(Routes::dm(id));
                } catch (...) {
                }
            }(self, appId);
            Q_UNUSED(t);
        });
        row->addWidget(dm);
    }
    auto *done = filledButton(l.agentsConnectDone(), body, QStringLiteral("connect-done"));
    connect(done, &QPushButton::clicked, this, &AgentConnectScreen::leave);
    row->addWidget(done);
    row->addStretch(1);
    box->addLayout(row);
    box->addStretch();
    traceAgentKeys(this, QStringLiteral("connect"));
}

}  // namespace vantery::agents
