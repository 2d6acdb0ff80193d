/*
 * Implements the password reset path as three screens: asking for a code by e-mail, entering that
 * code, and choosing a new password. The first two share the password reset controller, which
 * carries the address, the busy flag, the last error and the resend wait from one screen to the
 * next. The third follows the auth controller instead and shows its form only while there is a
 * user. Each screen starts its request in a static coroutine that holds the screen by QPointer,
 * and redraws through refresh() when its controller changes. The code screen also runs a
 * one-second ticker while a resend wait is counting down.
 */
#include "vantery/features/auth/presentation/password_reset_screens.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/auth/presentation/auth_models.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Used only for the figures in the texts. Whether a code is complete is decided by
// isCompleteRecoveryCode(), so the two have to agree.
constexpr int kCodeLength = 6;
}

// Text that is already normal keeps the cursor where the edit left it, so corrections in the
// middle of the code work as usual. When normalising changes the text, the old position may no
// longer fit, and the cursor goes to the end: a result of 4 characters puts it at 4.
FieldValue formatRecoveryCodeInput(const FieldEdit &, const FieldEdit &after) {
    const QString normal = normalizeRecoveryCode(after.text);
    if (normal == after.text) {
        return {after.text, after.end};
    }
    return {normal, static_cast<int>(normal.size())};
}

void installRecoveryCodeFormatter(QLineEdit *edit) { installInputFormatter(edit, formatRecoveryCodeInput); }

void styleCodeField(QLineEdit *edit) {
    QFont f = edit->font();
    f.setPixelSize(20);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    edit->setFont(f);
    // These are hints to the input method, such as an on-screen keyboard, and do not filter what
    // is typed or pasted. That is the job of the formatter installed on the field.
    edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
}

// ---- ForgotPasswordScreen -------------------------------------------------------------

ForgotPasswordScreen::ForgotPasswordScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("forgot-password-screen"), parent) {
    const AppLocalizations t = l10n();
    auto *form = new QWidget(this);
    auto *column = formColumn(form, 12);
    column->addWidget(new BrandHeader(t.authForgotTitle(), form));
    _banner = new BannerSlot(form);
    column->addWidget(_banner);
    column->addWidget(bodyText(t.authForgotIntro(kCodeLength), form));
    _email = textField(t.authEmailLabel(), QStringLiteral("forgot-email"), form);
    fieldNeedNotKeep(_email, "a value: the address a reset code is sent to, typed while no account is signed in");
    // Starts from the address the controller already holds, so coming back to this screen does not
    // mean typing it again.
    _email->edit()->setText(container().read(passwordResetControllerProvider)->state().email);
    column->addWidget(_email);
    _submit = new BusyButton(t.authForgotSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("forgot-submit"));
    column->addWidget(_submit);
    _haveCode = textButton(t.authForgotHaveCode(), form, QStringLiteral("forgot-have-code"));
    column->addWidget(_haveCode, 0, Qt::AlignHCenter);
    auto *back = textButton(t.authBackToSignIn(), form, QStringLiteral("forgot-back"));
    makeBack(back);
    column->addWidget(back, 0, Qt::AlignHCenter);
    setCardContent(new HandoffAutofillGroup(form));

    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_haveCode, &QPushButton::clicked, this, [this] {
        const QString typed = _email->edit()->text().trimmed();
        // An empty field must not replace the address the controller holds. The address is handed
        // over before go(), because the code screen reads it from the controller in its
        // constructor.
        if (!typed.isEmpty()) {
            container().read(passwordResetControllerProvider)->useEmail(typed);
        }
        go(QStringLiteral("/forgot-password/code"));
    });
    connect(back, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });
    _subs.push_back(container().listen<std::shared_ptr<PasswordResetController>>(passwordResetControllerProvider,
                                                                                 [this](const auto &) { refresh(); }));
    refresh();
    _email->edit()->setFocus();
}

void ForgotPasswordScreen::submit() {
    const bool valid = looksLikeEmail(_email->edit()->text());
    _email->setErrorText(valid ? QString() : l10n().authEmailInvalid());
    if (!valid) {
        return;
    }
    // From here on refresh() may show the controller's error. Until the first valid submit, an
    // error left in the shared controller by an earlier attempt stays hidden on this screen.
    _submitted = true;
    send(QPointer<ForgotPasswordScreen>(this), _email->edit()->text());
}

// The local controller pointer and the copied address live in the coroutine's frame, so the
// request can finish even when the screen has closed.
QCoro::Task<void> ForgotPasswordScreen::send(QPointer<ForgotPasswordScreen> self, QString email) {
    auto controller = self->container().read(passwordResetControllerProvider);
    // If the address still has a resend wait running, no second code is requested and the user
    // goes straight on to enter the first one. With 40 seconds left, sendCode() is skipped and the
    // code screen opens; with 0 the code is sent first, and the screen changes only if that
    // worked.
    if (controller->resendWait(email).count() == 0) {
        auto task = controller->sendCode(email);
        const bool sent = co_await std::move(task);
        if (!sent) {
            co_return;  // the banner shows why
        }
    }
    // The user may have left during the request; a closed screen must not navigate.
    if (self) {
        self->go(QStringLiteral("/forgot-password/code"));
    }
}

void ForgotPasswordScreen::refresh() {
    const PasswordResetState state = container().read(passwordResetControllerProvider)->state();
    if (_submitted && state.error) {
        _banner->showError(state.error->messageIn(l10n()));
    } else {
        _banner->clear();
    }
    _submit->setBusy(state.busy);
    _haveCode->setEnabled(!state.busy);
}

// ---- ResetCodeScreen ------------------------------------------------------------------

ResetCodeScreen::ResetCodeScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("reset-code-screen"), parent) {
    const AppLocalizations t = l10n();
    auto *form = new QWidget(this);
    auto *column = formColumn(form, 12);
    column->addWidget(new BrandHeader(t.authResetCodeTitle(), form));
    _banner = new BannerSlot(form);
    column->addWidget(_banner);
    _email = textField(t.authEmailLabel(), QStringLiteral("reset-code-email"), form);
    fieldNeedNotKeep(_email, "a value: the address the reset code was sent to, typed while no account is signed in");
    // Filled in before textChanged is connected below. Otherwise this call would run refresh()
    // while _submit and _resend have not been created yet.
    _email->edit()->setText(container().read(passwordResetControllerProvider)->state().email);
    column->addWidget(_email);
    _code = textField(t.authResetCodeLabel(kCodeLength), QStringLiteral("reset-code"), form);
    fieldNeedNotKeep(_code, "a value: a one-time code from an e-mail");
    styleCodeField(_code->edit());
    installRecoveryCodeFormatter(_code->edit());
    column->addWidget(_code);
    _submit = new BusyButton(t.authResetCodeSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("reset-code-submit"));
    column->addWidget(_submit);
    _resend = textButton(t.authResetCodeResend(), form, QStringLiteral("reset-code-resend"));
    column->addWidget(_resend, 0, Qt::AlignHCenter);
    auto *back = textButton(t.authBackToSignIn(), form, QStringLiteral("reset-code-back"));
    makeBack(back);
    column->addWidget(back, 0, Qt::AlignHCenter);
    setCardContent(new HandoffAutofillGroup(form));

    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { _code->edit()->setFocus(); });
    // The resend wait is looked up by the typed address, so each edit can start or stop the
    // countdown as well as change the banner and the resend button.
    connect(_email->edit(), &QLineEdit::textChanged, this, [this] {
        syncTicker();
        refresh();
    });
    connect(_code->edit(), &QLineEdit::textChanged, this, [this] { codeChanged(); });
    connect(_code->edit(), &QLineEdit::returnPressed, this, [this] { verify(); });
    connect(_submit, &QPushButton::clicked, this, [this] { verify(); });
    connect(_resend, &QPushButton::clicked, this, [this] { resend(); });
    connect(back, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });
    _subs.push_back(container().listen<std::shared_ptr<PasswordResetController>>(passwordResetControllerProvider,
                                                                                 [this](const auto &) {
                                                                                     syncTicker();
                                                                                     refresh();
                                                                                 }));
    syncTicker();
    refresh();
    // With a known address the next thing to type is the code. The code field takes the focus
    // through the event loop and is the timer's context, so nothing runs if it is destroyed first.
    if (!_email->edit()->text().isEmpty()) {
        QTimer::singleShot(0, _code->edit(), [edit = _code->edit()] { edit->setFocus(); });
    } else {
        _email->edit()->setFocus();
    }
}

ResetCodeScreen::~ResetCodeScreen() = default;

bool ResetCodeScreen::tickerRunning() const { return _ticker && _ticker->isActive(); }

// Brings the ticker in line with the wait for the typed address: it starts one when a wait is
// running without a ticker, and drops it when the wait is over. A ticker that is already active is
// left alone, so calling this on each keystroke does not restart its one-second rhythm.
void ResetCodeScreen::syncTicker() {
    const auto wait = container().read(passwordResetControllerProvider)->resendWait(_email->edit()->text());
    if (wait.count() > 0 && !tickerRunning()) {
        QPointer<ResetCodeScreen> self(this);
        _ticker = container().read(timerFactoryProvider)->periodic(std::chrono::seconds(1), [self] {
            if (!self) return;
            // The redraw comes before the check that may stop the ticker. On the tick where the
            // wait reaches zero, the button is enabled and loses its countdown, and then the
            // ticker is cancelled.
            self->refresh();
            self->syncTicker();
        });
    } else if (wait.count() <= 0 && _ticker) {
        _ticker->cancel();
        _ticker.reset();
    }
}

void ResetCodeScreen::codeChanged() {
    const QString code = _code->edit()->text();
    // The message belonged to the previous text, so any edit removes it.
    _code->setErrorText(QString());
    // Submits by itself once the code is complete and the address looks valid, but only once in a
    // row for the same code. After a rejected code, deleting the last digit and typing it again
    // does not send it again; Return or the button still does. A code completed before the address
    // is valid also waits for one of those, because editing the address does not lead here.
    if (isCompleteRecoveryCode(code) && code != _lastSubmitted && looksLikeEmail(_email->edit()->text())) {
        _lastSubmitted = code;
        // Deferred until control is back in the event loop, so that verify() runs after the field
        // has finished reporting this change. With the screen as context, the call is dropped if
        // the screen goes away.
        QTimer::singleShot(0, this, [this] { verify(); });
    }
}

// Reached from the button, the Return key and the automatic submit. It reads both fields afresh,
// since their content may have changed between the scheduling in codeChanged() and this call.
void ResetCodeScreen::verify() {
    const AppLocalizations t = l10n();
    const bool emailOk = looksLikeEmail(_email->edit()->text());
    const bool codeOk = isCompleteRecoveryCode(_code->edit()->text());
    _email->setErrorText(emailOk ? QString() : t.authEmailInvalid());
    _code->setErrorText(codeOk ? QString() : t.authResetCodeInvalid(kCodeLength));
    if (!emailOk || !codeOk) {
        return;
    }
    // Ends the "sent again" notice, so the banner goes back to the ordinary text for a sent code.
    _resent = false;
    runVerify(QPointer<ResetCodeScreen>(this), _email->edit()->text(), _code->edit()->text());
}

QCoro::Task<void> ResetCodeScreen::runVerify(QPointer<ResetCodeScreen> self, QString email, QString code) {
    auto controller = self->container().read(passwordResetControllerProvider);
    auto task = controller->verifyCode(email, code);
    const bool ok = co_await std::move(task);
    if (!ok && self) {
        // After a rejected code the whole text is selected, so the next digit typed replaces it.
        // The reason for the failure reaches the banner through the controller's error in
        // refresh().
        self->_code->edit()->setFocus();
        self->_code->edit()->selectAll();
    }
}

// Needs only a plausible address; the code field may be empty or incomplete.
void ResetCodeScreen::resend() {
    if (!looksLikeEmail(_email->edit()->text())) {
        _email->setErrorText(l10n().authEmailInvalid());
        return;
    }
    runResend(QPointer<ResetCodeScreen>(this), _email->edit()->text());
}

QCoro::Task<void> ResetCodeScreen::runResend(QPointer<ResetCodeScreen> self, QString email) {
    auto controller = self->container().read(passwordResetControllerProvider);
    auto task = controller->sendCode(email);
    const bool sent = co_await std::move(task);
    if (!self) {
        co_return;
    }
    // A failed resend sets this to false, so an earlier "sent again" notice does not outlive it.
    self->_resent = sent;
    if (sent) {
        // The old code is cleared away, and forgetting _lastSubmitted lets the next complete code
        // submit itself even if it has the same digits as the last one. clear() runs codeChanged()
        // at once, before the reset on the next line.
        self->_code->edit()->clear();
        self->_lastSubmitted.reset();
        self->_code->edit()->setFocus();
    }
    // A send can start a new wait for this address, so the ticker is matched to it before the
    // button is redrawn.
    self->syncTicker();
    self->refresh();
}

// Picks one banner text in order of precedence: the controller's error, then the notice that a
// code was sent, then the general introduction. The notice needs the typed address to match the
// one in the controller, ignoring case and surrounding spaces, so typing a different address
// brings the introduction back.
void ResetCodeScreen::refresh() {
    const AppLocalizations t = l10n();
    auto controller = container().read(passwordResetControllerProvider);
    const PasswordResetState state = controller->state();
    const QString typed = _email->edit()->text().trimmed();
    if (state.error) {
        _banner->showError(state.error->messageIn(t));
    } else if (state.codeSent && !typed.isEmpty() && typed.compare(state.email, Qt::CaseInsensitive) == 0) {
        if (_resent) {
            _banner->showInfo(t.authResetCodeResent());
        } else {
            // The duration quoted in the message is a fixed hour written here; it is not read from
            // the controller, so the two have to be kept in step by hand.
            const QString valid = AppFormats::of(this).duration(std::chrono::seconds(3600));
            _banner->showInfo(t.authResetCodeSent(typed, QVariant(valid), kCodeLength));
        }
    } else {
        _banner->showInfo(t.authResetCodeIntro(kCodeLength));
    }
    _submit->setBusy(state.busy);
    const auto wait = controller->resendWait(_email->edit()->text());
    // Resending needs both an idle controller and a finished wait, while the label depends on the
    // wait alone. With 42 seconds left the button is disabled and shows the countdown; during a
    // request without a wait it is disabled under its normal label.
    _resend->setEnabled(!state.busy && wait.count() <= 0);
    _resend->setText(wait.count() <= 0 ? t.authResetCodeResend()
                                       : t.authResetCodeResendIn(AppFormats::of(this).countdown(wait)));
}

// ---- ResetPasswordScreen --------------------------------------------------------------

ResetPasswordScreen::ResetPasswordScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("reset-password-screen"), parent) {
    const AppLocalizations t = l10n();
    _pages = new QStackedWidget(this);

    // Without a session: the way to a code.
    auto *noSession = new QWidget(_pages);
    noSession->setObjectName(QStringLiteral("reset-password-no-session"));
    auto *column = formColumn(noSession, 12);
    column->addWidget(new BrandHeader(t.authNewPasswordTitleNoSession(), noSession));
    auto *need = new BannerSlot(noSession);
    need->showInfo(t.authNewPasswordNeedCode(kCodeLength));
    column->addWidget(need);
    auto *enterCode = filledButton(t.authNewPasswordEnterCode(), noSession, QStringLiteral("reset-enter-code"));
    column->addWidget(enterCode);
    auto *sendNew = textButton(t.authResetCodeResend(), noSession, QStringLiteral("reset-send-new"));
    column->addWidget(sendNew, 0, Qt::AlignHCenter);
    auto *back = textButton(t.authBackToSignIn(), noSession, QStringLiteral("reset-back"));
    makeBack(back);
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch();
    // Must be the first page added: refresh() selects pages by number, with 0 for this one and 1
    // for the form.
    _pages->addWidget(noSession);
    connect(enterCode, &QPushButton::clicked, this, [this] { go(QStringLiteral("/forgot-password/code")); });
    connect(sendNew, &QPushButton::clicked, this, [this] { go(QStringLiteral("/forgot-password")); });
    connect(back, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });

    // With a session: the new password.
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("reset-password-form"));
    // The column has no spacing of its own because the distances differ: addGap() puts 12 between
    // the password fields, 20 before the submit button and 8 before cancel.
    auto *fields = formColumn(form, 0);
    // Created without a title, since the text names the user's address; refresh() fills it in once
    // there is a user.
    _header = new BrandHeader(QString(), form);
    fields->addWidget(_header);
    _banner = new BannerSlot(form);
    fields->addWidget(_banner);
    _password = textField(t.authNewPasswordLabel(), QStringLiteral("new-password"), form, true);
    fieldNeedNotKeep(_password, "a value: a password, never stored on the device");
    fields->addWidget(_password);
    addGap(fields, 12);
    _confirm = textField(t.authNewPasswordConfirmLabel(), QStringLiteral("new-password-confirm"), form, true);
    fieldNeedNotKeep(_confirm, "a value: a password, never stored on the device");
    fields->addWidget(_confirm);
    addGap(fields, 20);
    _submit = new BusyButton(t.authNewPasswordSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("new-password-submit"));
    fields->addWidget(_submit);
    addGap(fields, 8);
    _cancel = textButton(t.commonCancel(), form, QStringLiteral("new-password-cancel"));
    fields->addWidget(_cancel, 0, Qt::AlignHCenter);
    fields->addStretch();
    _pages->addWidget(new HandoffAutofillGroup(form, _pages));
    connect(_confirm->edit(), &QLineEdit::returnPressed, this, [this] { save(); });
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { _confirm->edit()->setFocus(); });
    connect(_submit, &QPushButton::clicked, this, [this] { save(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { go(QStringLiteral("/settings/account")); });

    setCardContent(_pages);
    // A session that begins or ends while this screen is open switches the page, because refresh()
    // chooses it from the auth state each time.
    _subs.push_back(container().listen<std::shared_ptr<AuthController>>(authControllerProvider,
                                                                        [this](const auto &) { refresh(); }));
    refresh();
}

// validateNewPassword() gives a message when the password breaks a rule and nothing when it
// passes. Both checks run each time: a rejected password typed twice marks only the first field,
// and an acceptable one with a different repeat marks only the second.
bool ResetPasswordScreen::validate() {
    const AppLocalizations t = l10n();
    const auto rule = validateNewPassword(t, _password->edit()->text());
    const bool same = _confirm->edit()->text() == _password->edit()->text();
    _password->setErrorText(rule.value_or(QString()));
    _confirm->setErrorText(same ? QString() : t.authNewPasswordMismatch());
    return !rule && same;
}

void ResetPasswordScreen::save() {
    // The guard covers Return in the confirm field as well as the button, so a second request
    // cannot start while one is running.
    if (_saving || !validate()) {
        return;
    }
    _saving = true;
    _error = nullptr;
    refresh();
    runSave(QPointer<ResetPasswordScreen>(this), _password->edit()->text());
}

// Takes the password by value, so later edits in the field do not affect the request. An exception
// is kept until after the QPointer check, because writing it to a closed screen would touch freed
// memory.
QCoro::Task<void> ResetPasswordScreen::runSave(QPointer<ResetPasswordScreen> self, QString password) {
    auto auth = self->container().read(authControllerProvider);
    std::exception_ptr failure;
    try {
        auto task = auth->updatePassword(password);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    self->_saving = false;
    if (!failure) {
        // The toast and the navigation both go through this screen, so the toast is raised before
        // the route changes.
        showToast(self, self->l10n().authNewPasswordUpdated());
        self->go(QStringLiteral("/conversations"));
        co_return;
    }
    self->_error = failure;
    self->refresh();
}

void ResetPasswordScreen::refresh() {
    const AuthSnapshot snapshot = container().read(authControllerProvider)->state();
    // Without a user there is no address for the header, so the method returns before
    // snapshot.user is read.
    if (!snapshot.user) {
        _pages->setCurrentIndex(0);
        return;
    }
    _pages->setCurrentIndex(1);
    _header->setSubtitle(l10n().authNewPasswordTitle(snapshot.user->email));
    if (_error) {
        _banner->showError(errorText(_error));
    } else {
        _banner->clear();
    }
    _submit->setBusy(_saving);
    // A reset session has no way back: the new password is the only way on.
    _cancel->setVisible(!snapshot.recovery);
}

}  // namespace vantery
