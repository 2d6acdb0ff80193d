/*
 * Declares the sign-up page: a notice for closed sign-up, and a screen that stacks the form step
 * and the code step in one QStackedWidget. The screen's requests run in static coroutines that get
 * a QPointer to the screen and a share of the controller. The controller therefore outlives a
 * screen closed in mid-request, and the coroutine can tell after each await whether the screen
 * still exists.
 */
#pragma once

#include <QtCore/QPointer>
#include <optional>
#include <vector>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"

class QComboBox;
class QLabel;
class QStackedWidget;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;
class SignupController;
class Timer;

// The languages an account can be created in, in the pickers' order.
QList<AppLanguage> signupLanguages();

// Sign-up is closed: back to sign-in.
class SignupClosedView : public QWidget {
    Q_OBJECT
public:
    SignupClosedView(std::function<void()> toSignIn, QWidget *parent = nullptr);
};

// "/start": the sign-up form, then the e-mailed code.
class StartScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit StartScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    // Timer is only forward-declared here, so the destructor has to be defined where Timer is
    // complete; otherwise the unique_ptr member could not delete it.
    ~StartScreen() override;
    void submit();
    void verify();
    void resend();
    // What the bot-check view delivers; a token is spent after one request.
    void setBotCheckToken(std::optional<QString> token);
    void setBotCheckFailed(bool failed);

private:
    void refresh();
    void syncTicker();
    void codeChanged();
    bool validateForm();
    QString fieldError(int field) const;
    // Arguments are taken by value because the coroutine frame must own them across a suspension;
    // references to the caller's strings would dangle.
    static QCoro::Task<void> runStart(QPointer<StartScreen> self, std::shared_ptr<SignupController> c, QString name,
                                      QString email, QString org, QString password, QString locale, QString token);
    static QCoro::Task<void> runVerify(QPointer<StartScreen> self, std::shared_ptr<SignupController> c, QString code,
                                       std::optional<QString> password);
    static QCoro::Task<void> runResend(QPointer<StartScreen> self, std::shared_ptr<SignupController> c, QString token);

    std::shared_ptr<SignupController> _controller;
    std::optional<QString> _token;
    bool _checkFailed = false;
    bool _tokenMissing = false;
    bool _needsPassword = false;
    std::optional<QString> _lastAutoCode;
    AppLanguage _language = AppLanguage::english;
    // Type-erased, so it can only be held and compared by address. Holding it also stops a newer
    // error from being given the same address.
    std::shared_ptr<const void> _lastError;
    std::unique_ptr<Timer> _ticker;

    // From here on the raw pointers have no initialiser, so the constructor must set each one
    // before anything reads it.
    QStackedWidget *_pages;
    // Form step.
    BannerSlot *_formBanner;
    QWidget *_formFields;
    BannerSlot *_unavailable;
    QPushButton *_unavailableBack;
    OutlinedTextField *_name;
    OutlinedTextField *_email;
    OutlinedTextField *_org;
    OutlinedTextField *_password;
    QComboBox *_languageBox;
    QLabel *_botCheckMessage;
    BusyButton *_submit;
    QPushButton *_haveAccount;
    // Code step.
    BannerSlot *_codeBanner;
    OutlinedTextField *_code;
    OutlinedTextField *_codePassword;
    QPushButton *_forgot;
    BusyButton *_verify;
    QPushButton *_resend;
    QPushButton *_changeEmail;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
