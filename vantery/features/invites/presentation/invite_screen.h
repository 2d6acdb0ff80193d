/*
 * Declares a screen with two entry points, accept() for the signed-out form and join() for a
 * signed-in user, whose long-running steps are static coroutines so that they can go on after the
 * screen is destroyed.
 */
#pragma once

#include <QtCore/QPointer>
#include <exception>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"

class QLabel;
class QStackedWidget;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;

// "/invite": a signed-out person creates the account and joins; a signed-in user joins
// with the own account.
class InviteScreen : public AuthScreen {
    Q_OBJECT
public:
    InviteScreen(AccountEnvPtr env, std::optional<QString> token, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    void accept();
    // The signed-in user agreed to join with the own account.
    void join();

private:
    // The provider's pending token if there is one, else the constructor's.
    std::optional<QString> tokenInUse() const;
    void refresh();
    bool validate();
    void redeemOnce();
    static QCoro::Task<void> runAccept(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env,
                                       QString name, QString password, QString token);
    static QCoro::Task<void> runRedeem(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env,
                                       QString token);
    static QCoro::Task<void> open(QPointer<InviteScreen> self, ProviderContainer *c, AccountEnvPtr env, QString orgId);

    std::optional<QString> _token;
    bool _busy = false;
    // Set once and never reset: a screen redeems at most one time.
    bool _redeemStarted = false;
    // Set when the user cancels; join() then refuses.
    bool _declined = false;
    // Shown in a banner, on the form or on the failed page.
    std::exception_ptr _error;
    // The server's refusal of the password, shown under its field and dropped on the next edit or
    // submit.
    std::exception_ptr _passwordError;
    QStackedWidget *_pages;
    // Signed out.
    BannerSlot *_formBanner;
    QWidget *_fields;
    OutlinedTextField *_name;
    OutlinedTextField *_password;
    OutlinedTextField *_confirm;
    BusyButton *_submit;
    QPushButton *_haveAccount;
    // Signed in.
    QWidget *_confirmJoin;
    QLabel *_confirmText;
    QWidget *_joining;
    QWidget *_failed;
    BannerSlot *_failedBanner;
    QLabel *_signedInAs;
    // Keeps refresh() called on auth and pending-invite changes.
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
