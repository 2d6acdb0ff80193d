/*
 * Builds the card that asks for a second factor and the flow that sets up an authenticator.
 * TwoFactorCodeScreen switches between an authenticator code and a recovery code; its handlers
 * change the fields and refresh() carries them to the widgets. TwoFactorSetupFlow shows one page
 * at a time, from waiting through enrollment to the recovery codes, and reports back through a
 * callback. TwoFactorSetupScreen wraps it with the reason for the demand and the ways out.
 * Requests run in static coroutines that hold their widget by QPointer and test it after a wait
 * before touching it.
 */
#include "vantery/features/auth/presentation/two_factor_screens.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/auth/presentation/sign_out_action.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// No text means no banner. That covers RecoveryAccepted, which runRecover answers by navigating
// and does not store in _result.
std::optional<QString> recoveryResultText(const AppLocalizations &t, const AppFormats &formats,
                                          const RecoveryResult &result) {
    if (std::holds_alternative<RecoveryNoFactor>(result)) {
        return t.mfaRecoveryNoFactor();
    }
    if (const auto *limited = std::get_if<RecoveryRateLimited>(&result)) {
        return t.mfaRecoveryRateLimited(QVariant(formats.duration(limited->retryAfter)));
    }
    if (const auto *wrong = std::get_if<RecoveryWrong>(&result)) {
        return t.mfaRecoveryWrong(wrong->attemptsLeft);
    }
    return std::nullopt;
}

// Reads the repository at the moment of use: none while the app has no backend client.
std::shared_ptr<TwoFactorRepository> twoFactorRepository(ProviderContainer &c) {
    auto repository = c.read(twoFactorRepositoryProvider);
    if (!repository) {
        // The callers read the repository inside their try blocks, so this ends as an ordinary
        // message on the page.
        throw AppException(ErrorTextKey::Generic, std::nullopt);
    }
    return repository;
}
}  // namespace

// ---- TwoFactorCodeScreen --------------------------------------------------------------

TwoFactorCodeScreen::TwoFactorCodeScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("mfa-code-screen"), parent) {
    const AppLocalizations t = l10n();
    auto *form = new QWidget(this);
    auto *column = formColumn(form, 0);
    column->addWidget(new BrandHeader(t.mfaCodeTitle(), form));
    // Two slots because the sources differ: _errorBanner shows a request that threw, _resultBanner
    // an answer that arrived but turned the recovery code down. Both sit outside the two modes, so
    // hiding a mode does not hide them.
    _errorBanner = new BannerSlot(form);
    _resultBanner = new BannerSlot(form);
    column->addWidget(_errorBanner);
    column->addWidget(_resultBanner);

    // Both modes are built once and stay in the card; refresh() shows one and hides the other, so
    // typed text outlives a switch unless setRecoveryMode() clears it.
    _codeMode = new QWidget(form);
    auto *code = formColumn(_codeMode, 0);
    code->addWidget(bodyText(t.mfaCodeBody(), _codeMode, true));
    addGap(code, 16);
    _code = new TotpCodeField([this] { verify(); }, false, _codeMode);
    code->addWidget(_code);
    addGap(code, 20);
    _verify = new BusyButton(t.mfaVerify(), QStringLiteral("filled"), _codeMode);
    _verify->setObjectName(QStringLiteral("mfa-verify"));
    code->addWidget(_verify);
    addGap(code, 8);
    _useRecovery = textButton(t.mfaUseRecoveryCode(), _codeMode, QStringLiteral("mfa-use-recovery"));
    code->addWidget(_useRecovery, 0, Qt::AlignHCenter);
    column->addWidget(_codeMode);

    _recoveryMode = new QWidget(form);
    auto *rec = formColumn(_recoveryMode, 0);
    rec->addWidget(bodyText(t.mfaRecoveryBody(), _recoveryMode, true));
    addGap(rec, 16);
    _recoveryCode = textField(t.mfaRecoveryLabel(), QStringLiteral("mfa-recovery-code"), _recoveryMode);
    fieldNeedNotKeep(_recoveryCode, "a value: a one-time recovery code");
    _recoveryCode->edit()->setMaxLength(20);
    // A code is not a word: suggestions or an automatic capital would alter what is typed.
    _recoveryCode->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    rec->addWidget(_recoveryCode);
    addGap(rec, 20);
    _recover = new BusyButton(t.mfaRecoverySubmit(), QStringLiteral("filled"), _recoveryMode);
    _recover->setObjectName(QStringLiteral("mfa-recover"));
    rec->addWidget(_recover);
    addGap(rec, 8);
    _useAuthenticator = textButton(t.mfaUseAuthenticator(), _recoveryMode, QStringLiteral("mfa-use-authenticator"));
    rec->addWidget(_useAuthenticator, 0, Qt::AlignHCenter);
    addGap(rec, 8);
    rec->addWidget(bodyText(t.mfaLostDevice(), _recoveryMode, true, true));
    column->addWidget(_recoveryMode);

    addGap(column, 8);
    _signOut = textButton(t.authSignOut(), form, QStringLiteral("mfa-sign-out"));
    column->addWidget(_signOut, 0, Qt::AlignHCenter);
    // The code is typed once and never autofilled: the form is no autofill group of its own,
    // so waiting for the sign-in form's group to go is not held up by this one.
    setCardContent(form);

    connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
    connect(_useRecovery, &QPushButton::clicked, this, [this] { setRecoveryMode(true); });
    connect(_recover, &QPushButton::clicked, this, [this] { recover(); });
    connect(_recoveryCode->edit(), &QLineEdit::returnPressed, this, [this] { recover(); });
    connect(_recoveryCode->edit(), &QLineEdit::textChanged, this, [this] { _recoveryCode->setErrorText(QString()); });
    connect(_useAuthenticator, &QPushButton::clicked, this, [this] { setRecoveryMode(false); });
    connect(_signOut, &QPushButton::clicked, this, [this] { signOutFrom(container(), this); });
    // Nothing above hides either mode, so this first call is what leaves one of them showing.
    refresh();

    // The code field takes the focus once the sign-in form has handed over its autofill
    // context, or after 3 s.
    QPointer<TwoFactorCodeScreen> self(this);
    // The zero timer moves the focus to a later turn of the event loop, and the mode is tested at
    // that moment: someone who has gone over to the recovery code meanwhile keeps the focus there.
    HandoffAutofillGroup::whenSettled(this, std::chrono::seconds(3), [self] {
        QTimer::singleShot(0, self, [self] {
            if (self && !self->_recovery) self->_code->edit()->setFocus();
        });
    });
}

void TwoFactorCodeScreen::setRecoveryMode(bool on) {
    _recovery = on;
    _error = nullptr;
    if (!on) {
        // _result is filled in recovery mode alone and the switch is disabled while a request
        // runs, so clearing it on the way back is enough; on the way to recovery it is already
        // empty.
        _result.reset();
        // Digits typed before the switch belong to an older code.
        _code->edit()->clear();
        // Deferred because refresh() below is what makes the field visible; when the timer fires
        // the field is showing. The edit is also the timer's context, so nothing runs once it is
        // destroyed.
        QTimer::singleShot(0, _code->edit(), [edit = _code->edit()] { edit->setFocus(); });
    } else {
        QTimer::singleShot(0, _recoveryCode->edit(), [edit = _recoveryCode->edit()] { edit->setFocus(); });
    }
    refresh();
}

void TwoFactorCodeScreen::verify() {
    // _busy blocks a second request, and _recovery drops a call that comes from the hidden code
    // field. validate() stands last, so it is not run for a call that would be dropped anyway.
    if (_busy || _recovery || !_code->validate()) {
        return;
    }
    _busy = true;
    _error = nullptr;
    // Runs before the request so that the old error goes and the button turns busy at once.
    refresh();
    runVerify(QPointer<TwoFactorCodeScreen>(this), digitsOf(_code->edit()->text()));
}

// The coroutine runs inside verify() up to its first wait, so `self` needs no test before that. A
// success only ends the busy state; unlike runRecover, this method does not navigate.
QCoro::Task<void> TwoFactorCodeScreen::runVerify(QPointer<TwoFactorCodeScreen> self, QString code) {
    auto auth = self->container().read(authControllerProvider);
    std::exception_ptr failure;
    try {
        auto task = auth->verifySecondFactor(code);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    self->_busy = false;
    if (failure) {
        self->_error = failure;
        selectCodeForRetry(self->_code->edit());
    }
    self->refresh();
}

void TwoFactorCodeScreen::recover() {
    if (_busy || !_recovery) {
        return;
    }
    const QString typed = _recoveryCode->edit()->text();
    // The shape is checked before anything is sent, so a mistyped code costs no request. The
    // message goes under the field, and the next edit removes it through textChanged.
    if (!looksLikeRecoveryCode(typed)) {
        _recoveryCode->setErrorText(l10n().mfaRecoveryInvalid());
        return;
    }
    _busy = true;
    _error = nullptr;
    // Otherwise the former answer, such as the attempts left, would stay up while the next code is
    // checked.
    _result.reset();
    refresh();
    runRecover(QPointer<TwoFactorCodeScreen>(this), typed);
}

QCoro::Task<void> TwoFactorCodeScreen::runRecover(QPointer<TwoFactorCodeScreen> self, QString code) {
    auto auth = self->container().read(authControllerProvider);
    // Taken before the wait: the screen may be gone when the answer comes.
    const std::function<void(QString)> go = self->_env->go;
    // Stays empty when the request throws, so after the try block exactly one of `result` and
    // `failure` is set.
    std::optional<RecoveryResult> result;
    std::exception_ptr failure;
    try {
        auto task = auth->recoverSecondFactor(code);
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the test of `self`: an accepted code leads on even when this screen has gone
    // during the wait, which is why `go` is a copy.
    if (result && std::holds_alternative<RecoveryAccepted>(*result)) {
        if (go) go(QStringLiteral("/two-factor?recovered=1"));
    }
    if (!self) {
        co_return;
    }
    self->_busy = false;
    if (failure) {
        self->_error = failure;
    } else if (result && !std::holds_alternative<RecoveryAccepted>(*result)) {
        self->_result = result;
    }
    self->refresh();
}

// Writes the whole state to the widgets, so handlers change the fields first and call this
// afterwards. With _busy and _recovery both true, for example, the recover button shows busy,
// Verify does not, and the mode switches and Sign out are disabled.
void TwoFactorCodeScreen::refresh() {
    if (_error) {
        _errorBanner->showError(errorText(_error));
    } else {
        _errorBanner->clear();
    }
    const std::optional<QString> resultText =
        _result ? recoveryResultText(l10n(), AppFormats::of(this), *_result) : std::nullopt;
    if (resultText) {
        _resultBanner->showError(*resultText);
    } else {
        _resultBanner->clear();
    }
    _codeMode->setVisible(!_recovery);
    _recoveryMode->setVisible(_recovery);
    _verify->setBusy(_busy && !_recovery);
    _useRecovery->setEnabled(!_busy);
    _recoveryCode->edit()->setEnabled(!_busy);
    _recover->setBusy(_busy && _recovery);
    _useAuthenticator->setEnabled(!_busy);
    _signOut->setEnabled(!_busy);
}

// ---- TwoFactorSetupFlow ---------------------------------------------------------------

TwoFactorSetupFlow::TwoFactorSetupFlow(AccountEnvPtr env, std::function<void()> done, std::function<void()> cancel,
                                       QWidget *parent)
    : QWidget(parent), _env(std::move(env)), _done(std::move(done)), _cancel(std::move(cancel)) {
    setObjectName(QStringLiteral("mfa-setup-flow"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // The enrollment starts with the widget itself, so merely creating a flow already asks for
    // one.
    restart();
}

void TwoFactorSetupFlow::setPage(QWidget *page) {
    QPointer<QWidget> old = _page;
    // Read before the pages are exchanged, while the focus is still where the user left it.
    const bool heldFocus = old && old->isAncestorOf(QApplication::focusWidget());
    _page = page;
    _layout->addWidget(page);
    if (!old) return;
    // The next step takes the focus the last one held before that one goes: handed on meanwhile,
    // it rests on the page's Back, and a Return typed after the code left the page with the new
    // recovery codes unseen.
    if (heldFocus && isVisible()) {
        page->show();
        if (QWidget *next = typingControlIn(page)) next->setFocus(Qt::OtherFocusReason);
    }
    // The page going away may own the button whose click is being handled: Try again calls
    // restart(), which replaces the very page it sits on. Hence it is not deleted directly here.
    _layout->removeWidget(old);
    discardLater(old);
}

void TwoFactorSetupFlow::restart() {
    showPending();
    // Each start carries its own number. If a second start moves _generation from 4 to 5, a late
    // answer carrying 4 no longer matches in runStart and is dropped instead of replacing the
    // newer page.
    runStart(QPointer<TwoFactorSetupFlow>(this), ++_generation);
}

QCoro::Task<void> TwoFactorSetupFlow::runStart(QPointer<TwoFactorSetupFlow> self, int generation) {
    std::optional<TotpEnrollment> enrollment;
    std::exception_ptr failure;
    try {
        auto repository = twoFactorRepository(*self->_env->container);
        auto task = repository->startEnrollment();
        enrollment = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A late answer must not push the recovery codes off the page either: once _codesShown is set,
    // neither an enrollment nor a failure from here replaces them.
    if (!self || self->_generation != generation || self->_codesShown) {
        co_return;
    }
    if (failure) {
        self->showFailed(failure);
    } else {
        self->showEnrollment(*enrollment);
    }
}

void TwoFactorSetupFlow::showPending() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("mfa-setup-pending"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 24, 0, 24);
    column->addWidget(new ProgressRing(36, 4, page), 0, Qt::AlignHCenter);
    setPage(page);
}

void TwoFactorSetupFlow::showFailed(const std::exception_ptr &error) {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("mfa-setup-failed"));
    auto *column = formColumn(page);
    auto *banner = new BannerSlot(page);
    banner->showError(AppException::from(error)->messageIn(t));
    column->addWidget(banner);
    auto *retry = new QPushButton(t.commonTryAgain(), page);
    retry->setObjectName(QStringLiteral("mfa-setup-retry"));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    connect(retry, &QPushButton::clicked, this, [this] { restart(); });
    // Without a callback there is no button, so an empty _cancel is never called; the enrollment
    // page does the same.
    if (_cancel) {
        auto *cancel = textButton(t.commonCancel(), page, QStringLiteral("mfa-setup-cancel"));
        column->addWidget(cancel, 0, Qt::AlignHCenter);
        connect(cancel, &QPushButton::clicked, this, [this] { _cancel(); });
    }
    setPage(page);
}

void TwoFactorSetupFlow::showEnrollment(const TotpEnrollment &enrollment) {
    // verify() needs the factorId after the caller's object has gone, so a copy is kept.
    // _errorBanner, _code and _verify are pointed at this page's widgets below and have to be set
    // anew for each enrollment page.
    _enrollment = enrollment;
    const AppLocalizations t = AppLocalizations::of(this);
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("mfa-setup"));
    auto *column = formColumn(page, 0);
    column->addWidget(bodyText(t.mfaSetupScanStep(), page));
    addGap(column, 12);
    column->addWidget(new TotpQrView(enrollment.uri, page), 0, Qt::AlignHCenter);
    addGap(column, 12);
    column->addWidget(bodyText(t.mfaSetupKeyLabel(), page, false, true));
    auto *row = new QHBoxLayout;
    // The grouped form is for the eye; the copy button below hands out the secret as it was
    // received.
    auto *secret = new QLabel(groupTotpSecret(enrollment.secret), page);
    secret->setObjectName(QStringLiteral("mfa-secret"));
    // The key reads left to right even when the interface runs right to left.
    secret->setLayoutDirection(Qt::LeftToRight);
    // Shown, not selectable: a selection would sit in the X selection and the clipboard without
    // the password managers' hint and without expiry. The copy button is the way to take it.
    secret->setTextInteractionFlags(Qt::NoTextInteraction);
    secret->setWordWrap(true);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(14);
    secret->setFont(mono);
    row->addWidget(secret, 1);
    auto *copy = new QToolButton(page);
    copy->setObjectName(QStringLiteral("mfa-copy-key"));
    copy->setProperty("variant", QStringLiteral("text"));
    copy->setToolTip(t.mfaCopyKey());
    copy->setAccessibleName(t.mfaCopyKey());
    copy->setIconSize(QSize(20, 20));
    // The icon is painted in a theme colour, so it is made in a callback that resolves the
    // button's theme instead of being fixed once here.
    followTheme(copy, [](QWidget *w) {
        static_cast<QToolButton *>(w)->setIcon(copyIcon(AppTheme::resolve(w)->color(ColorRole::primary)));
    });
    row->addWidget(copy);
    column->addLayout(row);
    // Captured by value: `enrollment` refers to a local of the coroutine that called this, which
    // may be gone long before the button is pressed.
    const QString plainSecret = enrollment.secret;
    connect(copy, &QToolButton::clicked, this, [this, plainSecret] {
        copySecretToClipboard(this, plainSecret, AppLocalizations::of(this).mfaKeyCopied());
    });
    addGap(column, 16);
    column->addWidget(bodyText(t.mfaSetupCodeStep(), page));
    addGap(column, 8);
    _errorBanner = new BannerSlot(page);
    column->addWidget(_errorBanner);
    _code = new TotpCodeField([this] { verify(); }, false, page);
    column->addWidget(_code);
    addGap(column, 8);
    column->addWidget(bodyText(t.mfaSetupOtherDevices(), page, false, true));
    addGap(column, 16);
    _verify = new BusyButton(t.mfaVerify(), QStringLiteral("filled"), page);
    _verify->setObjectName(QStringLiteral("mfa-setup-verify"));
    column->addWidget(_verify);
    connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
    if (_cancel) {
        _cancelButton = textButton(t.commonCancel(), page, QStringLiteral("mfa-setup-cancel"));
        column->addWidget(_cancelButton, 0, Qt::AlignHCenter);
        connect(_cancelButton, &QPushButton::clicked, this, [this] { _cancel(); });
    }
    setPage(page);
}

// Both widgets belong to the enrollment page, and Cancel exists only when a cancel callback was
// given, hence the tests.
void TwoFactorSetupFlow::refreshBusy() {
    if (_verify) _verify->setBusy(_busy);
    if (_cancelButton) _cancelButton->setEnabled(!_busy);
}

void TwoFactorSetupFlow::verify() {
    // Nothing can be verified before runStart has delivered an enrollment, so its presence is
    // tested before factorId is read below.
    if (_busy || !_enrollment || !_code || !_code->validate()) {
        return;
    }
    _busy = true;
    if (_errorBanner) _errorBanner->clear();
    refreshBusy();
    runVerify(QPointer<TwoFactorSetupFlow>(this), digitsOf(_code->edit()->text()), _enrollment->factorId);
}

QCoro::Task<void> TwoFactorSetupFlow::runVerify(QPointer<TwoFactorSetupFlow> self, QString code, QString factorId) {
    // The enrollment goes on when the flow went meanwhile; the container may go too (a quit).
    QPointer<ProviderContainer> container(self->_env->container);
    QStringList codes;
    std::exception_ptr failure;
    try {
        auto repository = twoFactorRepository(*container);
        auto verifying = repository->verifyEnrollment(code, factorId);
        co_await std::move(verifying);
        // After a quit during the wait there is no container left to read the controller from, so
        // no recovery codes are requested either.
        if (!container) co_return;
        // The factor is verified at this point, so the controller is told before the recovery
        // codes are requested; a failure of that second request does not keep the change from it.
        container->read(authControllerProvider)->twoFactorChanged();
        auto creating = repository->createRecoveryCodes();
        codes = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    self->_busy = false;
    // The busy look is undone on failure alone: on success showCodes() replaces the whole page,
    // button included.
    if (failure) {
        self->refreshBusy();
        if (self->_errorBanner) {
            self->_errorBanner->showError(AppException::from(failure)->messageIn(AppLocalizations::of(self)));
        }
        if (self->_code) selectCodeForRetry(self->_code->edit());
        co_return;
    }
    self->showCodes(codes);
}

void TwoFactorSetupFlow::showCodes(const QStringList &codes) {
    // Set before the page changes, so that runStart drops an answer that is still under way.
    _codesShown = true;
    QPointer<TwoFactorSetupFlow> self(this);
    setPage(new RecoveryCodesView(
        codes, [self] { runDone(self); }, this));
}

QCoro::Task<void> TwoFactorSetupFlow::runDone(QPointer<TwoFactorSetupFlow> self) {
    if (!self) co_return;
    // The status is refreshed first because the callback may read it, as
    // TwoFactorSetupScreen::refresh() does to choose its page and banner. The flow can be
    // destroyed during the refresh, so it is tested again before _done runs.
    auto status = self->_env->container->read(twoFactorStatusProvider);
    auto refreshing = status->refresh();
    co_await std::move(refreshing);
    if (self && self->_done) {
        self->_done();
    }
}

// ---- TwoFactorSetupScreen -------------------------------------------------------------

TwoFactorSetupScreen::TwoFactorSetupScreen(AccountEnvPtr env, std::optional<QString> org, bool recovered,
                                           QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("mfa-setup-screen-page"), parent),
      _org(std::move(org)),
      _recovered(recovered) {
    const AppLocalizations t = l10n();
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mfa-setup-screen"));
    auto *column = formColumn(content);
    column->addWidget(new BrandHeader(t.mfaSetupTitle(), content));
    // Page 0 is the set-up and page 1 the closing text. refresh() selects them by index, so the
    // order of the two addWidget calls on _pages must stay.
    _pages = new QStackedWidget(content);
    column->addWidget(_pages);

    auto *setup = new QWidget(_pages);
    auto *s = formColumn(setup, 0);
    _banner = new BannerSlot(setup);
    s->addWidget(_banner);
    s->addWidget(bodyText(t.mfaSetupIntro(), setup));
    addGap(s, 16);
    QPointer<TwoFactorSetupScreen> self(this);
    // Uses the member _env, because the `env` parameter was moved from in the initialiser list and
    // is empty by now. The empty cancel callback leaves the flow without a Cancel button; Sign out
    // and Not now below are the ways out.
    s->addWidget(new TwoFactorSetupFlow(
        _env,
        [self] {
            if (!self) return;
            // Stays set, so the closing page remains whatever a later status says.
            self->_done = true;
            self->refresh();
        },
        {}, setup));
    addGap(s, 8);
    _signOut = textButton(t.authSignOut(), setup, QStringLiteral("mfa-setup-sign-out"));
    _notNow = textButton(t.mfaSetupNotNow(), setup, QStringLiteral("mfa-setup-not-now"));
    s->addWidget(_signOut, 0, Qt::AlignHCenter);
    s->addWidget(_notNow, 0, Qt::AlignHCenter);
    _pages->addWidget(setup);

    auto *done = new QWidget(_pages);
    auto *d = formColumn(done, 0);
    d->addWidget(bodyText(t.mfaSetupDone(), done, true));
    addGap(d, 20);
    auto *next = filledButton(t.mfaSetupContinue(), done, QStringLiteral("mfa-setup-continue"));
    d->addWidget(next);
    d->addStretch();
    _pages->addWidget(done);

    connect(_signOut, &QPushButton::clicked, this, [this] { signOutFrom(container(), this); });
    connect(_notNow, &QPushButton::clicked, this, [this] { go(QStringLiteral("/conversations")); });
    connect(next, &QPushButton::clicked, this, [this] { go(QStringLiteral("/conversations")); });
    setCardContent(content);
    // A generic lambda, as the two providers deliver different types; the value is ignored because
    // refresh() reads both providers itself.
    auto again = [this](const auto &) { refresh(); };
    _subs.push_back(container().listen<std::shared_ptr<TwoFactorStatusController>>(twoFactorStatusProvider, again));
    _subs.push_back(container().listen<AsyncValue<QList<OrgMembership>>>(accountOrgsProvider, again));
    // Fills the page from what the providers already hold; the subscriptions cover later changes.
    refresh();
}

void TwoFactorSetupScreen::refresh() {
    const AppLocalizations t = l10n();
    const TwoFactorStatus status = container().read(twoFactorStatusProvider)->valueOrEmpty();
    const QList<OrgMembership> orgs = container().read(accountOrgsProvider).value.value_or(QList<OrgMembership>());
    const QSet<QString> blocked = status.blockedIds();
    // An empty list, as when no memberships are available yet, counts as not locked. With
    // organisations A and B, blocking A alone gives false and Not now is offered; blocking both
    // gives true and Sign out takes its place.
    bool allLocked = !orgs.isEmpty();
    for (const OrgMembership &m : orgs) {
        allLocked = allLocked && blocked.contains(m.orgId);
    }
    QStringList names;
    for (const TwoFactorOrg &o : status.blocked) {
        // With _org set, just that organisation is named even when others block too; without it,
        // each blocked one is listed.
        if (!_org || o.id == *_org) names << isolatedName(o.name);
    }
    // Either the flow has reported its end, or the status already shows a factor and an accepted
    // session, in which case the closing page appears without a set-up.
    const bool done = _done || (status.hasFactor && status.sessionOk);
    _pages->setCurrentIndex(done ? 1 : 0);
    // The first reason that holds wins: a recovery comes before an account-wide demand, and that
    // before the organisations' names. If none applies, the banner goes.
    if (_recovered) {
        _banner->showInfo(t.mfaSetupRecovered());
    } else if (status.accountRequired) {
        _banner->showInfo(t.mfaSetupAccountRequired());
    } else if (!names.isEmpty()) {
        _banner->showInfo(t.mfaSetupRequiredBy(QVariant(AppFormats::of(this).list(names))));
    } else {
        _banner->clear();
    }
    // Exactly one of the two buttons shows, so there is a way off the page in both cases.
    _signOut->setVisible(allLocked);
    _notNow->setVisible(!allLocked);
}

}  // namespace vantery
