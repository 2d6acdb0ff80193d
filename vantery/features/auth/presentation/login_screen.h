#pragma once

#include <exception>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"

class QLabel;
class QStackedWidget;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;

// "/login": e-mail and password sign-in.
class LoginScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit LoginScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    // Signs in unless busy or the form is invalid.
    void submit();

private:
    void refresh();
    bool validate();
    static QCoro::Task<void> signIn(QPointer<LoginScreen> self, QString email, QString password);

    bool _busy = false;
    bool _sessionEnded = false;  // the service ended the session; the banner says so
    bool _endedInThisRun = false;  // and in this run: what it could not keep is said too
    std::exception_ptr _error;
    BannerSlot *_invite;
    BannerSlot *_banner;
    OutlinedTextField *_email;
    OutlinedTextField *_password;
    BusyButton *_submit;
    QPushButton *_forgot;
    QWidget *_signupChecking;
    QPushButton *_signupLink;
    QLabel *_inviteOnly;
    std::vector<ProviderSubscription> _subs;
};

// "/" and "/splash": shown while the user's organisations load; a way out when they fail.
class SplashScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit SplashScreen(AccountEnvPtr env, QWidget *parent = nullptr);

private:
    void refresh();
    QStackedWidget *_stack;
    QWidget *_failed = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
