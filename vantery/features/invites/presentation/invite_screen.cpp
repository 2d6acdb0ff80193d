/*
 * Shows one page of a stack for the current state and runs the two ways into an organisation.
 * refresh() picks the page from the sign-in state, the token and the progress flags, and the auth
 * and pending-invite providers call it on change. accept() checks the form, then runAccept creates
 * the account, signs in and opens the organisation. join() goes through redeemOnce to runRedeem,
 * which uses the signed-in account. Both runs are coroutines that may outlive the screen, so they
 * hold it by QPointer and look again after each wait.
 */
#include "vantery/features/invites/presentation/invite_screen.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/presentation/auth_models.h"
#include "vantery/features/auth/presentation/sign_out_action.h"
#include "vantery/features/invites/data/invite_repository.h"
#include "vantery/features/invites/domain/invite_exception.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Counted by QString::size(), in UTF-16 units and after trimming: 100 pass, 101 do not.
constexpr int kMaxName = 100;

// Throws instead of returning null. Both callers call it inside their try block, so an absent
// repository ends up as an ordinary failure shown on the screen.
std::shared_ptr<InviteRepository> repositoryOf(ProviderContainer *c) {
    auto repository = c->read(inviteRepositoryProvider);
    if (!repository) throw AppException(ErrorTextKey::Generic, std::nullopt);
    return repository;
}

// Null when there is no error and also when the error is of another kind, so callers test the
// pointer before asking for the failure.
const InviteException *inviteError(const std::exception_ptr &error) {
    return error ? dynamic_cast<const InviteException *>(AppException::from(error).get()) : nullptr;
}
}  // namespace

InviteScreen::InviteScreen(AccountEnvPtr env, std::optional<QString> token, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("invite-screen"), parent), _token(std::move(token)) {
    const AppLocalizations t = l10n();
    auto *content = new QWidget(this);
    auto *column = formColumn(content);
    column->addWidget(new BrandHeader(t.invitesAcceptSubtitle(), content));
    // The order of the first two pages matters: refresh() selects them by index 0 and 1 and the
    // later ones by pointer. A page inserted before them would shift what it shows.
    _pages = new QStackedWidget(content);
    column->addWidget(_pages);

    // 0: the missing-link view.
    auto *missing = new QWidget(_pages);
    missing->setObjectName(QStringLiteral("invite-missing-link"));
    auto *m = formColumn(missing);
    auto *incomplete = new BannerSlot(missing);
    incomplete->showError(t.invitesAcceptLinkIncomplete());
    m->addWidget(incomplete);
    auto *toLogin = textButton(t.invitesAcceptGoToSignIn(), missing, QStringLiteral("invite-go-to-sign-in"));
    m->addWidget(toLogin, 0, Qt::AlignHCenter);
    m->addStretch();
    _pages->addWidget(missing);
    connect(toLogin, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });

    // 1: the form of a signed-out person.
    auto *form = new QWidget(_pages);
    auto *f = formColumn(form, 12);
    // The banner and the have-account button sit outside _fields, so they stay visible when
    // refresh() hides the inputs.
    _formBanner = new BannerSlot(form);
    f->addWidget(_formBanner);
    _fields = new QWidget(form);
    auto *ff = formColumn(_fields, 12);
    ff->addWidget(bodyText(t.invitesAcceptIntro(), _fields));
    _name = textField(t.invitesAcceptNameLabel(), QStringLiteral("invite-name"), _fields);
    fieldNeedNotKeep(_name, "a value: the name an invitation is accepted under, typed while no account is signed in");
    _password = textField(t.invitesAcceptPasswordLabel(), QStringLiteral("invite-password"), _fields, true);
    fieldNeedNotKeep(_password, "a value: a password, never stored on the device");
    _confirm = textField(t.invitesAcceptConfirmLabel(), QStringLiteral("invite-confirm"), _fields, true);
    fieldNeedNotKeep(_confirm, "a value: a password, never stored on the device");
    ff->addWidget(_name);
    ff->addWidget(_password);
    ff->addWidget(_confirm);
    _submit = new BusyButton(t.invitesAcceptSubmit(), QStringLiteral("filled"), _fields);
    _submit->setObjectName(QStringLiteral("invite-submit"));
    ff->addWidget(_submit);
    f->addWidget(_fields);
    _haveAccount = textButton(t.invitesAcceptHaveAccount(), form, QStringLiteral("invite-have-account"));
    f->addWidget(_haveAccount, 0, Qt::AlignHCenter);
    _pages->addWidget(new HandoffAutofillGroup(form, _pages));
    // Return walks through the fields, and in the last one it submits just like the button.
    connect(_name->edit(), &QLineEdit::returnPressed, this, [this] { _password->edit()->setFocus(); });
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { _confirm->edit()->setFocus(); });
    // A refusal from the server belongs to the password it was given for. Once the person types,
    // it is dropped together with its text, so that validate() judges the new password on its own.
    connect(_password->edit(), &QLineEdit::textEdited, this, [this] {
        _passwordError = nullptr;
        _password->setErrorText(QString());
    });
    connect(_confirm->edit(), &QLineEdit::returnPressed, this, [this] { accept(); });
    connect(_submit, &QPushButton::clicked, this, [this] { accept(); });
    connect(_haveAccount, &QPushButton::clicked, this, [this] {
        // The token goes to the provider before leaving, because this screen's own copy does not
        // outlive it. After signing in, the invitation can then still be found.
        if (const auto token = tokenInUse()) container().read(pendingInviteProvider)->set(*token);
        go(QStringLiteral("/login"));
    });

    // The signed-in user joins only after saying so: a link alone never adds an account to
    // an organisation.
    _confirmJoin = new QWidget(_pages);
    _confirmJoin->setObjectName(QStringLiteral("invite-confirm-join"));
    auto *cj = formColumn(_confirmJoin, 12);
    _confirmText = bodyText(QString(), _confirmJoin, true);
    cj->addWidget(_confirmText);
    auto *joinButton = filledButton(t.invitesAcceptJoinSubmit(), _confirmJoin, QStringLiteral("invite-join"));
    cj->addWidget(joinButton);
    auto *notNow = textButton(t.commonCancel(), _confirmJoin, QStringLiteral("invite-join-cancel"));
    cj->addWidget(notNow, 0, Qt::AlignHCenter);
    cj->addStretch();
    _pages->addWidget(_confirmJoin);
    // This button is the one place in the screen's code that calls join().
    connect(joinButton, &QPushButton::clicked, this, [this] { join(); });
    connect(notNow, &QPushButton::clicked, this, [this] {
        // Set before the token is cleared and the screen is left: from here on join() returns
        // without redeeming.
        _declined = true;
        container().read(pendingInviteProvider)->clear();
        go(QStringLiteral("/conversations"));
    });

    // Joining, and joining failed.
    _joining = new QWidget(_pages);
    _joining->setObjectName(QStringLiteral("invite-joining"));
    auto *j = new QVBoxLayout(_joining);
    j->addWidget(new ProgressRing(36, 4, _joining), 0, Qt::AlignHCenter);
    j->addWidget(bodyText(t.invitesAcceptJoining(), _joining, true));
    j->addStretch();
    _pages->addWidget(_joining);
    _failed = new QWidget(_pages);
    _failed->setObjectName(QStringLiteral("invite-failed"));
    auto *x = formColumn(_failed, 12);
    _failedBanner = new BannerSlot(_failed);
    x->addWidget(_failedBanner);
    // Filled by refresh() with the account's address, so that the person can see which account was
    // used before choosing to switch.
    _signedInAs = bodyText(QString(), _failed, true);
    x->addWidget(_signedInAs);
    auto *switchAccount = new QPushButton(t.invitesAcceptSwitchAccount(), _failed);
    switchAccount->setProperty("variant", QStringLiteral("tonal"));
    switchAccount->setObjectName(QStringLiteral("invite-switch-account"));
    x->addWidget(switchAccount);
    auto *next = textButton(t.invitesAcceptContinue(), _failed, QStringLiteral("invite-continue"));
    x->addWidget(next, 0, Qt::AlignHCenter);
    x->addStretch();
    _pages->addWidget(_failed);
    connect(switchAccount, &QPushButton::clicked, this, [this] { signOutFrom(container(), this); });
    connect(next, &QPushButton::clicked, this, [this] { go(QStringLiteral("/conversations")); });

    setCardContent(content);
    // The changed value is ignored because refresh() reads all its state anew. The subscriptions
    // are made after the pages exist, since a call to refresh() touches their widgets.
    auto again = [this](const auto &) { refresh(); };
    _subs.push_back(container().listen<std::shared_ptr<AuthController>>(authControllerProvider, again));
    _subs.push_back(container().listen<std::shared_ptr<PendingInviteController>>(pendingInviteProvider, again));

    // The token leaves the visible location at once; the pending invitation holds it.
    if (_token) {
        QPointer<InviteScreen> self(this);
        // Deferred to the event loop, so that navigation does not start while the screen is still
        // being built. The provider is set before go(), because the new location carries no token
        // and depends on the provider for it.
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->_token) return;
            self->container().read(pendingInviteProvider)->set(*self->_token);
            self->go(QStringLiteral("/invite"));
        });
    }
    // Picks the first page at once; until the timer above has run, tokenInUse() falls back to
    // _token.
    refresh();
}

// The pending invitation wins over the constructor's token: a screen built with token A uses B
// once a newer link has stored B.
std::optional<QString> InviteScreen::tokenInUse() const {
    if (auto pending = container().read(pendingInviteProvider)->state()) return pending;
    return _token;
}

// Derives the whole view from the current state and changes none of it, so it can be called after
// any step and as often as needed.
void InviteScreen::refresh() {
    const AppLocalizations t = l10n();
    const AuthSnapshot auth = container().read(authControllerProvider)->state();
    const std::optional<QString> token = tokenInUse();
    if (auth.user) {
        // The error comes first because runRedeem clears the pending token before it stores the
        // error. Tested later, a failed join could show the missing-link page instead of its
        // reason.
        if (_error) {
            _failedBanner->showError(errorText(_error));
            _signedInAs->setText(t.invitesAcceptSignedInAs(auth.user->email));
            _pages->setCurrentWidget(_failed);
        } else if (!token && !_busy) {
            // Only when idle: runRedeem clears the pending token while it is still busy, and that
            // change must leave the progress page up.
            _pages->setCurrentIndex(0);
        } else if (!_redeemStarted) {
            // No redemption has begun, so the person is asked first, with the address of the
            // account that would join.
            _confirmText->setText(t.invitesAcceptJoinBody(auth.user->email));
            _pages->setCurrentWidget(_confirmJoin);
        } else {
            // _redeemStarted is never reset, so the progress page stays until an error is set or
            // the screen is left.
            _pages->setCurrentWidget(_joining);
        }
        return;
    }
    if (!token) {
        _pages->setCurrentIndex(0);
        return;
    }
    _pages->setCurrentIndex(1);
    if (_error) {
        _formBanner->showError(errorText(_error));
    } else {
        _formBanner->clear();
    }
    const InviteException *e = inviteError(_error);
    // For an invalid invitation no other name or password can help, so the inputs go and the
    // banner stays with the have-account button. Other failures, such as a rate limit, keep the
    // form for another try.
    _fields->setVisible(!(e && e->failure() == InviteFailure::invalidInvite));
    _submit->setBusy(_busy);
    // Disabled during a run, so that the person cannot leave for the sign-in page while the
    // account is being created.
    _haveAccount->setEnabled(!_busy);
}

void InviteScreen::join() {
    // The state is read again at the click, because the session may have ended since the page was
    // shown.
    if (!container().read(authControllerProvider)->state().signedIn() || _declined) return;
    redeemOnce();
    // redeemOnce() has set the flag although the request has not begun, so this already shows the
    // progress page.
    refresh();
}

// Allows one redemption per screen. The flag is set before the timer is queued, so a second click
// in the same moment returns early instead of sending the token twice.
void InviteScreen::redeemOnce() {
    const auto token = tokenInUse();
    if (_redeemStarted || !token) return;
    _redeemStarted = true;
    QPointer<InviteScreen> self(this);
    // Copied now, because the pending token may change before the timer fires.
    const QString t = *token;
    QTimer::singleShot(0, this, [self, t] {
        if (self) runRedeem(self, &self->container(), self->_env, t);
    });
}

// Sets or clears the message of all three fields before it answers, so the person sees every
// problem at once and old messages vanish.
bool InviteScreen::validate() {
    const AppLocalizations t = l10n();
    // Trimmed for the check, so a name of blanks counts as empty.
    const QString name = _name->edit()->text().trimmed();
    QString nameError;
    if (name.isEmpty()) {
        nameError = t.invitesAcceptNameEmpty();
    } else if (name.size() > kMaxName) {
        nameError = t.invitesAcceptNameTooLong(kMaxName);
    }
    _name->setErrorText(nameError);
    QString passwordError;
    // A stored refusal from the server goes before the local rules, which that password has
    // already passed. runAccept uses this to put the refusal under the field.
    if (const InviteException *stored = inviteError(_passwordError)) {
        passwordError = stored->messageIn(t);
    } else {
        passwordError = validateNewPassword(t, _password->edit()->text()).value_or(QString());
    }
    _password->setErrorText(passwordError);
    // Compared untrimmed: a trailing blank in one of the two is a mismatch.
    const bool same = _confirm->edit()->text() == _password->edit()->text();
    _confirm->setErrorText(same ? QString() : t.invitesAcceptPasswordMismatch());
    return nameError.isEmpty() && passwordError.isEmpty() && same;
}

// Starts creating the account from the form. It does nothing during a run or without a token,
// which matters because Return in the last field calls it as well as the button.
void InviteScreen::accept() {
    const auto token = tokenInUse();
    if (_busy || !token) return;
    _error = nullptr;
    // Must be cleared before validate(), which would otherwise report the previous refusal again
    // and block the new try.
    _passwordError = nullptr;
    if (!validate()) {
        refresh();
        return;
    }
    // Set before the run starts, so a second call returns at the guard above.
    _busy = true;
    refresh();
    // The task is not awaited: QCoro starts it at once and it runs on without the handle. The
    // texts are passed by value, so later edits of the fields do not reach it.
    runAccept(QPointer<InviteScreen>(this), &container(), _env, _name->edit()->text(), _password->edit()->text(),
              *token);
}

// await-safe: `c` is read after a wait only once `held` says it lives (a quit may let it go meanwhile)
QCoro::Task<void> InviteScreen::runAccept(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env,
                                          QString name, QString password, QString token) {
    QPointer<ProviderContainer> held(c);
    std::optional<AcceptedInvite> accepted;
    std::exception_ptr failure;
    try {
        auto repository = repositoryOf(c);
        auto accepting = repository->accept(name, password, token);
        accepted = co_await std::move(accepting);
    } catch (...) {
        // Kept past the handler, so that the cases are told apart below, after the check that the
        // container still lives.
        failure = std::current_exception();
    }
    if (!held) co_return;
    if (accepted) {
        // The invitation is used up once the account exists, whatever becomes of the sign-in that
        // follows.
        c->read(pendingInviteProvider)->clear();
        bool signedIn = true;
        try {
            // The address comes from the answer, since the form has no field for it; the password
            // is the one just typed.
            auto signing = c->read(authControllerProvider)->signIn(accepted->email, password);
            co_await std::move(signing);
        } catch (...) {
            signedIn = false;
        }
        // The screen may have gone during the sign-in. The run goes on without it, using the
        // container and the environment it holds itself.
        if (self) self->_busy = false;
        if (!signedIn) {
            // The account exists: the person signs in there.
            if (env->go) env->go(QStringLiteral("/login"));
            co_return;
        }
        // The sign-in was a second wait, so the earlier check no longer counts.
        if (!held) co_return;
        auto opening = open(self, c, env, accepted->orgId);
        co_await std::move(opening);
        co_return;
    }
    if (!self) co_return;
    self->_busy = false;
    const InviteException *e = inviteError(failure);
    if (e && e->failure() == InviteFailure::accountExists) {
        // The address already has an account, so the invitation is kept for use after signing in.
        // Storing the token again covers a pending value that changed during the wait.
        c->read(pendingInviteProvider)->set(token);
        self->go(QStringLiteral("/login"));
    } else if (e && e->failure() == InviteFailure::weakPassword) {
        // Kept apart from _error, so the refusal appears under the password field and the banner
        // stays empty.
        self->_passwordError = failure;
        self->validate();
    } else {
        // Other kinds of errors are converted, so refresh() has an invite error to word and to
        // test.
        self->_error = e ? failure : InviteException::from(failure);
    }
    self->refresh();
}

// await-safe: `c` is read after a wait only once `held` says it lives (a quit may let it go meanwhile)
QCoro::Task<void> InviteScreen::runRedeem(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env,
                                          QString token) {
    QPointer<ProviderContainer> held(c);
    // Used without a check: redeemOnce() has just tested the pointer, and the coroutine runs
    // without a break up to its first wait.
    self->_busy = true;
    self->_error = nullptr;
    self->refresh();
    std::optional<QString> orgId;
    std::exception_ptr failure;
    try {
        auto repository = repositoryOf(c);
        auto redeeming = repository->redeem(token);
        orgId = co_await std::move(redeeming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!held) co_return;
    // Cleared on success and on failure alike, so the same token is not offered again. The change
    // may call refresh() right here, and _busy, still true, keeps it off the missing-link page.
    c->read(pendingInviteProvider)->clear();
    if (orgId) {
        // Optional in the environment. It is awaited before opening, so that the list of
        // organisations is fetched anew before the switch to the joined one.
        if (env->refreshOrgs) {
            auto refreshing = env->refreshOrgs();
            co_await std::move(refreshing);
        }
        if (!held) co_return;
        auto opening = open(self, c, env, *orgId);
        co_await std::move(opening);
    } else if (self) {
        // Without an id the try block must have thrown, so `failure` is set here.
        self->_error = InviteException::from(failure);
    }
    // Opening navigates and may have destroyed the screen, hence the new check.
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

// await-safe: each branch reads `c` only before its wait
QCoro::Task<void> InviteScreen::open(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env,
                                     QString orgId) {
    // With the screen alive and a switch function given, switching also leads to the
    // conversations. Otherwise the organisation is just recorded as selected, without navigation.
    if (self && env->switchOrg) {
        auto switching = env->switchOrg(orgId, QStringLiteral("/conversations"));
        co_await std::move(switching);
        co_return;
    }
    auto selecting = c->read(selectedOrgIdProvider)->select(orgId);
    co_await std::move(selecting);
}

}  // namespace vantery
