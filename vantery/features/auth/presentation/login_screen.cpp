/*
 * Builds the sign-in screen and the splash screen, both of which redraw themselves from provider
 * state through a refresh() method. On the sign-in screen, submit() validates the fields, marks
 * the screen busy and starts the signIn() coroutine, which puts its outcome into _error and _busy
 * and calls refresh() again. Provider listeners call the same refresh(), so banners, buttons and
 * the sign-up area are decided in one place. The splash screen shows a progress ring and swaps in
 * an error page when loading the organisations fails. Coroutine code that resumes after a wait has
 * to check its QPointer before touching the screen, which may be gone by then.
 */
#include "vantery/features/auth/presentation/login_screen.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/presentation/sign_out_action.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

LoginScreen::LoginScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("login-screen"), parent) {
    const AppLocalizations t = l10n();
    auto *form = new QWidget(this);
    auto *column = formColumn(form, 12);
    column->addWidget(new BrandHeader(t.authLoginTitle(), form));
    _invite = new BannerSlot(form);
    _banner = new BannerSlot(form);
    column->addWidget(_invite);
    column->addWidget(_banner);
    _email = textField(t.authEmailLabel(), QStringLiteral("login-email"), form);
    _password = textField(t.authPasswordLabel(), QStringLiteral("login-password"), form, true);
    fieldNeedNotKeep(_email, "a value: the address to sign in with, typed while no account is signed in");
    fieldNeedNotKeep(_password, "a value: a password, never stored on the device");
    column->addWidget(_email);
    column->addWidget(_password);
    _submit = new BusyButton(t.authLoginSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("login-submit"));
    column->addWidget(_submit);
    _forgot = textButton(t.authLoginForgotPassword(), form, QStringLiteral("login-forgot"));
    column->addWidget(_forgot, 0, Qt::AlignHCenter);
    _signupChecking = new QWidget(form);
    _signupChecking->setObjectName(QStringLiteral("login-signup-checking"));
    // At height zero the widget draws nothing; its visibility and object name still mark that
    // sign-up availability is being checked.
    _signupChecking->setFixedHeight(0);
    column->addWidget(_signupChecking);
    _signupLink = textButton(t.signupLoginLink(), form, QStringLiteral("login-signup"));
    column->addWidget(_signupLink, 0, Qt::AlignHCenter);
    _inviteOnly = bodyText(t.authLoginInviteOnly(), form, true, true);
    _inviteOnly->setObjectName(QStringLiteral("login-invite-only"));
    column->addWidget(_inviteOnly);
    setCardContent(new HandoffAutofillGroup(form));

    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { _password->edit()->setFocus(); });
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_forgot, &QPushButton::clicked, this, [this] { go(QStringLiteral("/forgot-password")); });
    connect(_signupLink, &QPushButton::clicked, this, [this] { go(QStringLiteral("/start")); });

    // The parameter is generic because the two providers below deliver different types. The value
    // itself is ignored: refresh() reads the current state again.
    auto again = [this](const auto &) { refresh(); };
    _subs.push_back(container().listen<std::shared_ptr<PendingInviteController>>(pendingInviteProvider, again));
    _subs.push_back(container().listen<SignupAvailability>(accountSignupProvider, again));
    // The service ended the session (not the user): the address stays, and the screen says why
    // it is shown.
    if (const std::shared_ptr<AuthController> auth = container().read(authControllerProvider)) {
        // Two sources can fill in the address: the controller, for a session that ended in this
        // run, and otherwise a copy kept on the device. Only the first sets _endedInThisRun, which
        // refresh() requires before it adds the loss counts to the banner.
        if (const std::optional<QString> &email = auth->sessionEndedFor(); email && !email->isEmpty()) {
            _email->edit()->setText(*email);
            _sessionEnded = true;
            _endedInThisRun = true;
        } else if (const std::optional<KeptCopy> kept = container().read(accountKeptCopyProvider)(QString());
                   kept && !kept->email.isEmpty()) {
            // Ended in an earlier run: its copy still waits on this device.
            _email->edit()->setText(kept->email);
            _sessionEnded = true;
        }
    }
    // This must come after all widgets exist, since refresh() touches nearly all of them, and
    // after _sessionEnded is set, so that the first drawing already has the right banner.
    refresh();
    // The screen is shown after it is built: the field takes the focus once it can.
    QLineEdit *first = _sessionEnded ? _password->edit() : _email->edit();
    // The field is also the timer's context object, so the call is dropped if the field is
    // destroyed before the event loop gets to it.
    QTimer::singleShot(0, first, [first] { first->setFocus(); });
}

// Checks both fields before returning, so two mistakes are reported together. The address only has
// to contain an "@"; whether the account exists is left to the sign-in call. A field that passes
// gets an empty error text, which replaces any earlier message.
bool LoginScreen::validate() {
    const AppLocalizations t = l10n();
    const bool emailOk = _email->edit()->text().contains(QLatin1Char('@'));
    const bool passwordOk = !_password->edit()->text().isEmpty();
    _email->setErrorText(emailOk ? QString() : t.authEmailInvalid());
    _password->setErrorText(passwordOk ? QString() : t.authPasswordRequired());
    return emailOk && passwordOk;
}

void LoginScreen::submit() {
    // _busy is tested first, so pressing Return during a running sign-in neither starts a second
    // one nor changes the field errors.
    if (_busy || !validate()) {
        return;
    }
    // The flag is set before the coroutine starts, because signIn() itself has no guard against
    // running twice. Clearing _error removes the last failure from the banner while the new
    // attempt runs.
    _busy = true;
    _error = nullptr;
    refresh();
    signIn(QPointer<LoginScreen>(this), _email->edit()->text(), _password->edit()->text());
}

// Static, with the screen passed as a QPointer and the texts by value, so the coroutine's frame
// owns what it needs even if the screen is destroyed while it waits. Failures inside the try block
// do not leave the coroutine; they are handed to the screen through _error.
QCoro::Task<void> LoginScreen::signIn(QPointer<LoginScreen> self, QString email, QString password) {
    std::shared_ptr<AuthController> auth = self->container().read(authControllerProvider);
    std::exception_ptr failure;
    try {
        // Someone else signing in deletes the copy kept for the user whose session ended.
        if (const std::optional<KeptCopy> kept = self->container().read(accountKeptCopyProvider)(email);
            kept && kept->unsent != 0) {
            const AppLocalizations t = AppLocalizations::of(self);
            // An unsent count of 0 skips the question altogether. With 3 the title names three
            // unsent changes; a negative count means the number is unknown and selects the text
            // without a figure.
            ConfirmRequest request{QStringLiteral("login-other-user"),
                                   kept->unsent > 0 ? t.localDataUnsentChanges(kept->unsent)
                                                    : t.settingsSignOutUnsentUnknown(),
                                   t.authOtherUserBody(kept->email),
                                   t.authOtherUserConfirm(),
                                   QStringLiteral("login-other-user-confirm"),
                                   QStringLiteral("login-other-user-cancel"),
                                   true};
            auto asking = askConfirm(self, request);
            const bool yes = co_await std::move(asking);
            // The dialog can stay open for any length of time, so the screen is checked again
            // before its members are used.
            if (!self) co_return;
            if (!yes) {
                // Declining is not an error: _error stays null, the typed texts remain and the
                // form becomes usable again. Without this reset submit() would return early from
                // then on.
                self->_busy = false;
                self->refresh();
                co_return;
            }
        }
        auto task = auth->signIn(email, password);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // After a successful sign-in failure is null, so this assignment also leaves the screen
    // without an error.
    self->_error = failure;
    self->_busy = false;
    self->refresh();
}

void LoginScreen::refresh() {
    const AppLocalizations t = l10n();
    if (container().read(pendingInviteProvider)->state()) {
        _invite->showInfo(t.authLoginInviteBanner());
    } else {
        _invite->clear();
    }
    // A sign-in error takes precedence over the session-ended notice. Since submit() clears
    // _error, the notice comes back while a retry is running.
    if (_error) {
        _banner->showError(errorText(_error));
    } else if (_sessionEnded) {
        // What the end could not put down on the device is said with it, never only logged.
        QString text = t.authSessionEnded();
        if (const auto note = container().read(accountEndedSessionNoteProvider); note && _endedInThisRun) {
            // Each count adds its own sentence only when above zero: notKept 2 and inMemory 0 give
            // the session-ended text plus one sentence about two items.
            if (note->loss.notKept > 0) text += QStringLiteral(" ") + t.authSessionEndedNotKept(note->loss.notKept);
            if (note->loss.inMemory > 0) text += QStringLiteral(" ") + t.authSessionEndedInMemory(note->loss.inMemory);
        }
        _banner->showInfo(text);
    } else {
        _banner->clear();
    }
    _submit->setBusy(_busy);
    _forgot->setEnabled(!_busy);
    const SignupAvailability signup = container().read(accountSignupProvider);
    // The three widgets share one place in the form, and each is tied to a different availability
    // value, so at most one of them is visible.
    _signupChecking->setVisible(signup == SignupAvailability::checking);
    _signupLink->setVisible(signup == SignupAvailability::open);
    _signupLink->setEnabled(!_busy);
    _inviteOnly->setVisible(signup == SignupAvailability::closed);
}

// ---- SplashScreen ---------------------------------------------------------------------

SplashScreen::SplashScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("splash-screen"), parent) {
    auto *layout = new QVBoxLayout(this);
    _stack = new QStackedWidget(this);
    layout->addWidget(_stack);
    auto *loading = new QWidget(_stack);
    auto *centre = new QVBoxLayout(loading);
    centre->addStretch();
    centre->addWidget(new ProgressRing(36, 4, loading), 0, Qt::AlignHCenter);
    centre->addStretch();
    _stack->addWidget(loading);
    _subs.push_back(
        container().listen<AsyncValue<QList<OrgMembership>>>(accountOrgsProvider, [this](const auto &) { refresh(); }));
    refresh();
}

// Only an error leaves the ring page; loading and loaded both show index 0, which is the ring
// because the constructor adds it first. Each error builds a new page, so the text matches the
// latest failure.
void SplashScreen::refresh() {
    const AsyncValue<QList<OrgMembership>> orgs = container().read(accountOrgsProvider);
    if (!orgs.hasError()) {
        _stack->setCurrentIndex(0);
        return;
    }
    if (_failed) {
        // removeWidget() takes the page out of the stack without deleting it, so the old page has
        // to be disposed of separately.
        _stack->removeWidget(_failed);
        discardLater(_failed);
    }
    _failed = new QWidget(_stack);
    _failed->setObjectName(QStringLiteral("splash-failed"));
    auto *column = new QVBoxLayout(_failed);
    // The retry callback captures its own copy of the environment pointer and so does not depend
    // on this screen's members.
    AccountEnvPtr env = _env;
    column->addWidget(new ErrorView(
        orgs.error,
        [env] {
            if (env->refreshOrgs) env->refreshOrgs();
        },
        _failed));
    auto *signOut = textButton(l10n().authSignOut(), _failed, QStringLiteral("splash-sign-out"));
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch();
    ProviderContainer *c = &container();
    connect(signOut, &QPushButton::clicked, this, [this, c] { signOutFrom(*c, this); });
    _stack->addWidget(_failed);
    _stack->setCurrentWidget(_failed);
}

}  // namespace vantery
