/*
 * Runs the sign-up screen: a stack of five pages whose visible one is worked out from the
 * controller's state, the server's sign-up answer and a few flags kept here. Input handlers check
 * the fields, then start coroutines that call the controller and come back to refresh(), which is
 * the one place that chooses the page. A bot-check token arrives from outside through
 * setBotCheckToken() and is used up by each start or resend. A verified sign-up leaves the screen
 * by switching to the new organisation.
 */
#include "vantery/features/signup/presentation/start_screen.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/auth/presentation/auth_models.h"
#include "vantery/features/auth/presentation/password_reset_screens.h"
#include "vantery/features/signup/application/signup_controller.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {
// Inclusive limit for both the person's and the organisation's name, also quoted in their error
// messages.
constexpr int kMaxName = 100;
// Used in texts only; whether a code is complete is decided by isCompleteRecoveryCode(), so the
// two have to agree.
constexpr int kCodeLength = 6;

// Null when there is no error or when the error is another kind of AppException. The pointer is
// borrowed: the shared pointer in a state must keep the error alive while it is used.
const SignupException *signupError(const SignupState &state) {
    return dynamic_cast<const SignupException *>(state.error.get());
}
}  // namespace

// The order matters: the language box is filled from this list, and a box index is later turned
// back into a language by looking it up here.
QList<AppLanguage> signupLanguages() { return appLanguage::available(false); }

SignupClosedView::SignupClosedView(std::function<void()> toSignIn, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signup-closed"));
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *column = formColumn(this, 0);
    column->addWidget(new BrandHeader(std::nullopt, this));
    auto *banner = new BannerSlot(this);
    banner->showInfo(t.signupErrorClosed());
    column->addWidget(banner);
    column->addWidget(bodyText(t.signupClosedBody(), this, true));
    addGap(column, 20);
    auto *back = filledButton(t.authBackToSignIn(), this, QStringLiteral("signup-closed-sign-in"));
    makeBack(back);
    column->addWidget(back);
    // An empty callback is allowed; the button then does nothing.
    connect(back, &QPushButton::clicked, this, [toSignIn] {
        if (toSignIn) toSignIn();
    });
}

StartScreen::StartScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("start-screen"), parent) {
    _controller = container().read(signupControllerProvider);
    const AppLocalizations t = l10n();
    const AppLanguage resolved = appLanguage::serverLanguage(container().read(appLocaleProvider).language);
    // A language that sign-up does not offer falls back to English, so that the box has an entry
    // to select.
    _language = signupLanguages().contains(resolved) ? resolved : AppLanguage::english;

    // refresh() selects pages by number and fetches the failed page with widget(2), so the order
    // of the addWidget() calls below must stay in step with it.
    _pages = new QStackedWidget(this);
    // 0: loading the sign-up answer; 1: closed; 2: the answer failed; 3: form; 4: code.
    auto *loading = new QWidget(_pages);
    auto *l = new QVBoxLayout(loading);
    l->addWidget(new ProgressRing(36, 4, loading), 0, Qt::AlignHCenter);
    _pages->addWidget(loading);
    _pages->addWidget(new SignupClosedView([this] { go(QStringLiteral("/login")); }, _pages));
    auto *failed = new QWidget(_pages);
    failed->setObjectName(QStringLiteral("signup-info-failed"));
    // Left empty here: refresh() adds the error view through failed->layout(), which would be null
    // without this line.
    new QVBoxLayout(failed);
    _pages->addWidget(failed);

    // The form.
    auto *form = new QWidget(_pages);
    auto *f = formColumn(form, 12);
    f->addWidget(new BrandHeader(t.signupTitle(), form));
    _unavailable = new BannerSlot(form);
    _unavailable->showInfo(t.signupUnavailable());
    f->addWidget(_unavailable);
    _unavailableBack = textButton(t.authBackToSignIn(), form, QStringLiteral("signup-unavailable-back"));
    makeBack(_unavailableBack);
    f->addWidget(_unavailableBack, 0, Qt::AlignHCenter);
    // The inputs sit in a widget of their own so that refresh() can hide them all at once and show
    // the unavailable banner and its back button instead.
    _formFields = new QWidget(form);
    auto *ff = formColumn(_formFields, 12);
    _formBanner = new BannerSlot(_formFields);
    ff->addWidget(_formBanner);
    _name = textField(t.signupNameLabel(), QStringLiteral("signup-name"), _formFields);
    fieldNeedNotKeep(_name, "a value: a name signed up with, typed while no account is signed in");
    _email = textField(t.signupEmailLabel(), QStringLiteral("signup-email"), _formFields);
    fieldNeedNotKeep(_email, "a value: the address to sign up with, typed while no account is signed in");
    _org = textField(t.signupOrgNameLabel(), QStringLiteral("signup-org"), _formFields);
    fieldNeedNotKeep(_org, "a value: an organisation's name, typed while no account is signed in");
    _password = textField(t.signupPasswordLabel(), QStringLiteral("signup-password"), _formFields, true);
    fieldNeedNotKeep(_password, "a value: a password, never stored on the device");
    const AuthSnapshot auth = container().read(authControllerProvider)->state();
    // Someone already signed in gets their address filled in; it stays editable. The same snapshot
    // hides the "have an account" button below, and is taken once, at construction.
    if (auth.user) _email->edit()->setText(auth.user->email);
    for (OutlinedTextField *field : {_name, _email, _org, _password}) ff->addWidget(field);
    _languageBox = new QComboBox(_formFields);
    _languageBox->setObjectName(QStringLiteral("signup-language"));
    _languageBox->setAccessibleName(t.signupLanguageLabel());
    _languageBox->setToolTip(t.signupLanguageLabel());
    for (AppLanguage language : signupLanguages()) {
        _languageBox->addItem(appLanguage::label(language), appLanguage::tag(language));
    }
    // Done before currentIndexChanged is connected, so the initial choice does not overwrite the
    // app's language setting.
    _languageBox->setCurrentIndex(static_cast<int>(signupLanguages().indexOf(_language)));
    auto *languageLabel = bodyText(t.signupLanguageLabel(), _formFields, false, true);
    ff->addWidget(languageLabel);
    ff->addWidget(_languageBox);
    _botCheckMessage = bodyText(QString(), _formFields, true, false);
    _botCheckMessage->setObjectName(QStringLiteral("signup-turnstile-error"));
    setColorRole(_botCheckMessage, RolePart::text, ColorRole::error);
    ff->addWidget(_botCheckMessage);
    _submit = new BusyButton(t.signupSubmit(), QStringLiteral("filled"), _formFields);
    _submit->setObjectName(QStringLiteral("signup-submit"));
    ff->addWidget(_submit);
    _haveAccount = textButton(t.signupHaveAccount(), _formFields, QStringLiteral("signup-sign-in"));
    _haveAccount->setVisible(!auth.user);
    ff->addWidget(_haveAccount, 0, Qt::AlignHCenter);
    f->addWidget(_formFields);
    _pages->addWidget(new HandoffAutofillGroup(form, _pages));

    // The code step.
    auto *code = new QWidget(_pages);
    auto *c = formColumn(code, 12);
    c->addWidget(new BrandHeader(t.signupCodeTitle(), code));
    _codeBanner = new BannerSlot(code);
    c->addWidget(_codeBanner);
    _code = textField(t.authResetCodeLabel(kCodeLength), QStringLiteral("signup-code"), code);
    fieldNeedNotKeep(_code, "a value: a one-time code from an e-mail");
    styleCodeField(_code->edit());
    installRecoveryCodeFormatter(_code->edit());
    c->addWidget(_code);
    _codePassword = textField(t.signupPasswordLabel(), QStringLiteral("signup-code-password"), code, true);
    fieldNeedNotKeep(_codePassword, "a value: a password, never stored on the device");
    c->addWidget(_codePassword);
    _forgot = textButton(t.authLoginForgotPassword(), code, QStringLiteral("signup-forgot-password"));
    c->addWidget(_forgot, 0, Qt::AlignLeft);
    _verify = new BusyButton(t.signupVerifySubmit(), QStringLiteral("filled"), code);
    _verify->setObjectName(QStringLiteral("signup-verify"));
    c->addWidget(_verify);
    _resend = textButton(t.authResetCodeResend(), code, QStringLiteral("signup-resend"));
    c->addWidget(_resend, 0, Qt::AlignHCenter);
    _changeEmail = textButton(t.signupChangeEmail(), code, QStringLiteral("signup-change-email"));
    c->addWidget(_changeEmail, 0, Qt::AlignHCenter);
    _pages->addWidget(new HandoffAutofillGroup(code, _pages));
    setCardContent(_pages);

    // Typing in a field clears the error that belongs to it.
    const std::vector<std::pair<OutlinedTextField *, SignupField>> owned{{_name, SignupField::name},
                                                                         {_email, SignupField::email},
                                                                         {_org, SignupField::orgName},
                                                                         {_password, SignupField::password}};
    // The lambda copies the field and its enum value because the list is gone once the constructor
    // ends. textEdited fires for the user's typing but not for setText(). The controller's error
    // is cleared as well as the text, or the next refresh() would put the message back; an error
    // that belongs to another field stays.
    for (const auto &[field, which] : owned) {
        const SignupField w = which;
        OutlinedTextField *target = field;
        connect(field->edit(), &QLineEdit::textEdited, this, [this, w, target] {
            target->setErrorText(QString());
            const SignupException *e = signupError(_controller->state());
            if (e && e->field() == w) _controller->clearError();
        });
    }
    connect(_name->edit(), &QLineEdit::returnPressed, this, [this] { _email->edit()->setFocus(); });
    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { _org->edit()->setFocus(); });
    connect(_org->edit(), &QLineEdit::returnPressed, this, [this] { _password->edit()->setFocus(); });
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_haveAccount, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });
    connect(_unavailableBack, &QPushButton::clicked, this, [this] { go(QStringLiteral("/login")); });
    connect(_languageBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The box reports -1 when nothing is selected.
        if (index < 0) return;
        _language = signupLanguages().value(index);
        // For someone signed in, the choice just changes the language sent with the sign-up;
        // otherwise it also becomes the app's language at once.
        if (!container().read(authControllerProvider)->state().signedIn()) {
            auto setting = container().read(localeOverrideProvider)->set(_language);
            // Nobody awaits this task, so a failure is caught and logged here. The lambda captures
            // nothing and takes the task as a parameter, which places it in the coroutine frame; a
            // capture would die with the temporary lambda at the first suspension.
            [](QCoro::Task<void> task) -> QCoro::Task<void> {
                try {
                    co_await std::move(task);
                } catch (...) {
                    logSafe(QStringLiteral("signup: language"), std::current_exception());
                }
            }(std::move(setting));
        }
    });
    // textChanged, unlike textEdited, also fires when the text is set or cleared from code, so
    // those changes pass through codeChanged() too.
    connect(_code->edit(), &QLineEdit::textChanged, this, [this] { codeChanged(); });
    connect(_code->edit(), &QLineEdit::returnPressed, this, [this] {
        // isHidden() tells whether the field itself was hidden, whatever its parents' state. When
        // a password is asked for, Enter moves on to it instead of sending.
        if (!_codePassword->isHidden()) {
            _codePassword->edit()->setFocus();
        } else {
            verify();
        }
    });
    connect(_codePassword->edit(), &QLineEdit::returnPressed, this, [this] { verify(); });
    connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
    connect(_resend, &QPushButton::clicked, this, [this] { resend(); });
    connect(_forgot, &QPushButton::clicked, this, [this] { go(QStringLiteral("/forgot-password")); });
    connect(_changeEmail, &QPushButton::clicked, this, [this] {
        _controller->changeEmail();
        // The password demand belonged to the earlier address, so it must not carry over to the
        // next one.
        _needsPassword = false;
        refresh();
    });

    _subs.push_back(container().listen<std::shared_ptr<SignupController>>(signupControllerProvider,
                                                                          [this](const auto &) { refresh(); }));
    _subs.push_back(container().listen<std::shared_ptr<SignupInfoController>>(signupInfoProvider,
                                                                              [this](const auto &) { refresh(); }));
    // Draws the first page; the listeners above take care of later changes.
    refresh();
}

StartScreen::~StartScreen() = default;

// Passing nullopt withdraws the token. The refresh matters because the resend button is enabled
// only while a token is held.
void StartScreen::setBotCheckToken(std::optional<QString> token) {
    _token = std::move(token);
    refresh();
}

// While set, this outranks the other bot-check messages in refresh().
void StartScreen::setBotCheckFailed(bool failed) {
    _checkFailed = failed;
    refresh();
}

// Checks all four fields before combining the results, so that each wrong one shows its message in
// the same pass, and a corrected one loses it. Names are measured after trimming: three spaces
// count as empty, 100 characters pass and 101 fail. The password is taken as typed.
bool StartScreen::validateForm() {
    const AppLocalizations t = l10n();
    const QString name = _name->edit()->text().trimmed();
    const QString org = _org->edit()->text().trimmed();
    const bool nameOk = !name.isEmpty() && name.size() <= kMaxName;
    const bool emailOk = looksLikeEmail(_email->edit()->text());
    const bool orgOk = !org.isEmpty() && org.size() <= kMaxName;
    const auto passwordError = validateNewPassword(t, _password->edit()->text());
    _name->setErrorText(nameOk ? QString() : t.signupErrorName(kMaxName));
    _email->setErrorText(emailOk ? QString() : t.authEmailInvalid());
    _org->setErrorText(orgOk ? QString() : t.signupErrorOrgName(kMaxName));
    _password->setErrorText(passwordError.value_or(QString()));
    return nameOk && emailOk && orgOk && !passwordError;
}

void StartScreen::submit() {
    const bool valid = validateForm();
    // Set before refresh() so that a missing bot check is reported together with the field errors,
    // not on a second attempt.
    _tokenMissing = !_token.has_value();
    refresh();
    // The busy test keeps a second Enter or click from starting another request while one is
    // running.
    if (!valid || !_token || _controller->state().busy) {
        return;
    }
    const QString token = *_token;
    // Names and address are sent trimmed; the password is not, since spaces may be part of it.
    runStart(QPointer<StartScreen>(this), _controller, _name->edit()->text().trimmed(),
             _email->edit()->text().trimmed(), _org->edit()->text().trimmed(), _password->edit()->text(),
             appLanguage::tag(_language), token);
}

// Works through self, not this, because the screen can be destroyed while the request is pending.
// The shared pointer keeps the controller alive, and the by-value parameters live in the coroutine
// frame.
QCoro::Task<void> StartScreen::runStart(QPointer<StartScreen> self, std::shared_ptr<SignupController> c, QString name,
                                        QString email, QString org, QString password, QString locale, QString token) {
    SignupFormData data{name, email, org, password, locale};
    auto starting = c->start(data, token);
    const bool started = co_await std::move(starting);
    // From here on self is used, so it has to be tested after the await, not before.
    if (!self) co_return;
    // Dropped on failure as well, so another attempt needs a fresh token.
    self->_token.reset();  // a bot-check token serves one request
    if (started) {
        self->_code->edit()->clear();
        self->_codePassword->edit()->clear();
        // Forgetting the last automatic code lets a newly mailed code be sent by itself even if it
        // happens to be the same.
        self->_lastAutoCode.reset();
        self->_needsPassword = false;
        self->syncTicker();
        // Delayed to the next event loop pass so that refresh() below has switched to the code
        // page first. With the edit as context object, the call is dropped if the edit is
        // destroyed.
        QTimer::singleShot(0, self->_code->edit(), [edit = self->_code->edit()] { edit->setFocus(); });
    }
    self->refresh();
}

// Sends a complete code without a click, once per distinct text. If a full code is refused,
// deleting its last digit and typing it again does not resend it; Enter and the verify button
// still do. With the password field showing, nothing is sent automatically until that field has
// text.
void StartScreen::codeChanged() {
    const QString text = _code->edit()->text();
    _code->setErrorText(QString());
    if (isCompleteRecoveryCode(text) && text != _lastAutoCode &&
        (_codePassword->isHidden() || !_codePassword->edit()->text().isEmpty())) {
        _lastAutoCode = text;
        QPointer<StartScreen> self(this);
        // Lets the edit finish its change notification before verify() runs; verify() then reads
        // the fields afresh.
        QTimer::singleShot(0, this, [self] {
            if (self) self->verify();
        });
    }
}

// Every way of sending a code ends here: the button, Enter and codeChanged(). Both inputs are
// checked locally first, and the busy test drops a second call, for example Enter pressed just
// after an automatic send.
void StartScreen::verify() {
    const AppLocalizations t = l10n();
    const bool codeOk = isCompleteRecoveryCode(_code->edit()->text());
    _code->setErrorText(codeOk ? QString() : t.authResetCodeInvalid(kCodeLength));
    const bool passwordShown = _needsPassword;
    const bool passwordOk = !passwordShown || !_codePassword->edit()->text().isEmpty();
    _codePassword->setErrorText(passwordOk ? QString() : t.authPasswordRequired());
    if (!codeOk || !passwordOk || _controller->state().busy) {
        return;
    }
    // nullopt means that no password was asked for; an empty one never gets this far.
    runVerify(QPointer<StartScreen>(this), _controller, _code->edit()->text(),
              passwordShown ? std::optional<QString>(_codePassword->edit()->text()) : std::nullopt);
}

// On failure it either leaves for the login page, asks for a password or offers the code for
// retyping; on success it moves into the new organisation. As in runStart(), self is tested after
// the await.
QCoro::Task<void> StartScreen::runVerify(QPointer<StartScreen> self, std::shared_ptr<SignupController> c, QString code,
                                         std::optional<QString> password) {
    auto verifying = c->verify(code, password);
    const std::optional<SignupVerified> verified = co_await std::move(verifying);
    if (!self) co_return;
    if (!verified) {
        const SignupState state = c->state();
        if (state.error && state.error->code() == QStringLiteral("signin_failed")) {
            // Read before go(), since self is not touched once the navigation has begun. The toast
            // belongs to the app, not to this screen, and is skipped when there is no toaster.
            const QString text = state.error->messageIn(self->l10n());
            self->go(QStringLiteral("/login"));
            if (auto toaster = Toaster::app()) {
                ToastOptions options;
                options.key = QStringLiteral("signup-signin-failed");
                toaster->show(text, options);
            }
            co_return;
        }
        const SignupException *e = signupError(state);
        if (e && e->field() == SignupField::password) {
            // Makes the password field appear in the code step. It stays until the address is
            // changed or a new start succeeds, so a wrong password can be corrected in place.
            self->_needsPassword = true;
        } else {
            self->_code->edit()->setFocus();
            // With the old code selected, typing replaces it.
            self->_code->edit()->selectAll();
        }
        self->refresh();
        co_return;
    }
    // Signed in and owner of the new organisation: its invitations come next.
    AccountEnvPtr env = self->_env;
    if (env->refreshOrgs) {
        auto refreshing = env->refreshOrgs();
        co_await std::move(refreshing);
    }
    if (env->switchOrg) {
        auto switching = env->switchOrg(verified->orgId, QStringLiteral("/settings/org/members?tab=invites"));
        co_await std::move(switching);
    }
}

// A resend needs a bot-check token of its own, as the one from the form was used up by the start.
void StartScreen::resend() {
    if (!_token) {
        _tokenMissing = true;
        refresh();
        return;
    }
    const QString token = *_token;
    runResend(QPointer<StartScreen>(this), _controller, token);
}

// A failed resend still spends the token but leaves the typed code alone. A successful one clears
// it, allows automatic sending again and restarts the countdown. The password field is left as it
// is.
QCoro::Task<void> StartScreen::runResend(QPointer<StartScreen> self, std::shared_ptr<SignupController> c,
                                         QString token) {
    auto sending = c->resend(token);
    const bool sent = co_await std::move(sending);
    if (!self) co_return;
    self->_token.reset();
    if (sent) {
        self->_code->edit()->clear();
        self->_lastAutoCode.reset();
        self->_code->edit()->setFocus();
        self->syncTicker();
    }
    self->refresh();
}

// Redraws the resend countdown once a second. A ticker that is still active is kept, so repeated
// calls do not stack timers; a cancelled one is replaced.
void StartScreen::syncTicker() {
    if (_controller->resendWait().count() > 0 && !(_ticker && _ticker->isActive())) {
        QPointer<StartScreen> self(this);
        _ticker = container().read(timerFactoryProvider)->periodic(std::chrono::seconds(1), [self] {
            if (!self) return;
            // Refreshing before the test makes the last tick show the plain resend label, after
            // which the ticker stops itself.
            self->refresh();
            if (self->_controller->resendWait().count() <= 0 && self->_ticker) {
                self->_ticker->cancel();
            }
        });
    }
}

// Safe to call repeatedly, as it redraws from current state. The order of the early returns sets
// the priority: closed, then failed or loading, then the form, then the code step.
void StartScreen::refresh() {
    const AppLocalizations t = l10n();
    // This copy must outlive fieldError, which points into its error.
    const SignupState state = _controller->state();
    const AsyncValue<SignupInfo> info = container().read(signupInfoProvider)->state();
    const SignupException *fieldError = signupError(state);
    // A refusal because sign-up closed meanwhile: ask the server's answer again.
    const bool closedNow = state.error && state.error->code() == QStringLiteral("signup_closed");
    // Compares the error object, not its text, so each refusal asks the server once. It is
    // remembered before invalidating because that can lead back into refresh() through the
    // listener; without it the same error would invalidate again and again.
    if (closedNow && _lastError != std::static_pointer_cast<const void>(state.error)) {
        _lastError = state.error;
        container().invalidate(signupInfoProvider);
    }
    if (closedNow || (info.value && info.value->closed())) {
        _pages->setCurrentIndex(1);
        return;
    }
    // An error matters only when there is no answer at all; with a value at hand the screen
    // carries on.
    if (!info.value) {
        if (info.hasError()) {
            QWidget *failed = _pages->widget(2);
            // refresh() can run many times while the answer is failing; without this test each run
            // would add another header and error view.
            if (!failed->findChild<ErrorView *>()) {
                failed->layout()->addWidget(new BrandHeader(t.signupTitle(), failed));
                ProviderContainer *c = &container();
                failed->layout()->addWidget(new ErrorView(
                    info.error, [c] { c->invalidate(signupInfoProvider); }, failed));
            }
            _pages->setCurrentIndex(2);
        } else {
            _pages->setCurrentIndex(0);
        }
        return;
    }
    // When sign-up is unavailable there is no key, even if the build has one. Without a key the
    // form cannot pass the bot check, so its fields are hidden.
    const std::optional<QString> siteKey =
        info.value->available
            ? resolveTurnstileSiteKey(container().read(turnstileBuildKeyProvider), info.value->turnstileSiteKey)
            : std::nullopt;
    if (state.step == SignupStep::form) {
        _pages->setCurrentIndex(3);
        _unavailable->setVisible(!siteKey);
        _unavailableBack->setVisible(!siteKey);
        _formFields->setVisible(siteKey.has_value());
        // An error without a field goes to the banner; one with a field goes under its input, or
        // to the bot-check line for turnstile, so it is not shown twice.
        if (state.error && (!fieldError || !fieldError->field())) {
            _formBanner->showError(errorText(std::make_exception_ptr(*state.error)));
        } else {
            _formBanner->clear();
        }
        if (fieldError && fieldError->field()) {
            const QString text = fieldError->messageIn(t);
            switch (*fieldError->field()) {
                case SignupField::name:
                    _name->setErrorText(text);
                    break;
                case SignupField::email:
                    _email->setErrorText(text);
                    break;
                case SignupField::orgName:
                    _org->setErrorText(text);
                    break;
                case SignupField::password:
                    _password->setErrorText(text);
                    break;
                default:
                    break;
            }
        }
        QString message;
        // The first match wins: a failed check hides the "required" message, even with no token.
        // An arriving token removes that message although _tokenMissing is still set.
        if (_checkFailed) {
            message = t.signupTurnstileUnavailable();
        } else if (fieldError && fieldError->field() == SignupField::turnstile) {
            message = fieldError->messageIn(t);
        } else if (_tokenMissing && !_token) {
            message = t.signupTurnstileRequired();
        }
        _botCheckMessage->setText(message);
        _botCheckMessage->setVisible(!message.isEmpty());
        _submit->setBusy(state.busy);
        return;
    }
    _pages->setCurrentIndex(4);
    // An error outranks the "sent again" notice, and that outranks the first "code sent" text.
    if (state.error) {
        _codeBanner->showError(state.error->messageIn(t));
    } else if (state.resent) {
        _codeBanner->showInfo(t.authResetCodeResent());
    } else {
        _codeBanner->showInfo(
            t.signupCodeSent(state.data ? state.data->email : _email->edit()->text().trimmed(), kCodeLength));
    }
    _codePassword->setVisible(_needsPassword);
    const bool exists = state.error && state.error->code() == QStringLiteral("account_exists");
    // Offered only while the current error says that the account exists, where the password asked
    // for is that account's.
    _forgot->setVisible(_needsPassword && exists);
    _verify->setBusy(state.busy);
    const auto wait = _controller->resendWait();
    _resend->setText(wait.count() <= 0 ? t.authResetCodeResend()
                                       : t.authResetCodeResendIn(AppFormats::of(this).countdown(wait)));
    // Three conditions must hold: with 30 seconds left the label counts down and the button is
    // off; at 0 without a token the label is plain but the button is still off.
    _resend->setEnabled(!state.busy && wait.count() <= 0 && _token.has_value());
    _changeEmail->setEnabled(!state.busy);
}

}  // namespace vantery
