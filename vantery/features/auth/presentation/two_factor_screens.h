/*
 * Declares the screens for the second sign-in step and the widget that leads through enrolment.
 * Each class keeps its state in its own fields, while the longer steps are static coroutines that
 * get the widget as a QPointer, because a widget can be deleted while a coroutine is suspended.
 * The enrolment flow takes its two ways out, done and cancel, as callbacks, so it needs no
 * knowledge of the widget that hosts it.
 */
#pragma once

#include <QtCore/QPointer>
#include <exception>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/domain/two_factor_status.h"
#include "vantery/core/widgets/form_kit.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vantery {

class BannerSlot;
class BusyButton;
class OutlinedTextField;
class TotpCodeField;

// "/sign-in/code": the authenticator code after a password sign-in, or a recovery code.
class TwoFactorCodeScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit TwoFactorCodeScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    void verify();
    void recover();
    void setRecoveryMode(bool on);
    bool busy() const { return _busy; }

private:
    void refresh();
    // The code is taken by value, so the coroutine keeps its own copy after the caller has
    // returned. Members are reached through self, which has to be tested again after each
    // co_await.
    static QCoro::Task<void> runVerify(QPointer<TwoFactorCodeScreen> self, QString code);
    static QCoro::Task<void> runRecover(QPointer<TwoFactorCodeScreen> self, QString code);

    bool _recovery = false;
    bool _busy = false;
    // Null means no error; a null exception_ptr must not be rethrown.
    std::exception_ptr _error;
    std::optional<RecoveryResult> _result;
    // The widget pointers from here on have no initial value, so the constructor has to set them
    // before anything reads them.
    BannerSlot *_errorBanner;
    BannerSlot *_resultBanner;
    QWidget *_codeMode;
    QWidget *_recoveryMode;
    TotpCodeField *_code;
    BusyButton *_verify;
    QPushButton *_useRecovery;
    OutlinedTextField *_recoveryCode;
    BusyButton *_recover;
    QPushButton *_useAuthenticator;
    QPushButton *_signOut;
};

// The enrolment steps: QR code and key, the code check, then the new recovery codes.
class TwoFactorSetupFlow : public QWidget {
    Q_OBJECT
public:
    TwoFactorSetupFlow(AccountEnvPtr env, std::function<void()> done, std::function<void()> cancel,
                       QWidget *parent = nullptr);
    void verify();
    void restart();
    bool busy() const { return _busy; }

private:
    void showPending();
    void showFailed(const std::exception_ptr &error);
    void showEnrollment(const TotpEnrollment &enrollment);
    void showCodes(const QStringList &codes);
    void setPage(QWidget *page);
    void refreshBusy();
    // The generation is a copy, so a run keeps the number it began with even when _generation
    // moves on.
    static QCoro::Task<void> runStart(QPointer<TwoFactorSetupFlow> self, int generation);
    static QCoro::Task<void> runVerify(QPointer<TwoFactorSetupFlow> self, QString code, QString factorId);
    static QCoro::Task<void> runDone(QPointer<TwoFactorSetupFlow> self);

    AccountEnvPtr _env;
    std::function<void()> _done;
    std::function<void()> _cancel;
    int _generation = 0;
    bool _busy = false;
    bool _codesShown = false;
    std::optional<TotpEnrollment> _enrollment;
    QVBoxLayout *_layout;
    // This and the pointers below read as null once their widget is deleted, so test them before
    // use.
    QPointer<QWidget> _page;
    QPointer<BannerSlot> _errorBanner;
    QPointer<TotpCodeField> _code;
    QPointer<BusyButton> _verify;
    QPointer<QPushButton> _cancelButton;
};

// "/two-factor": enrolment when the organisations require it or after a recovery code.
class TwoFactorSetupScreen : public AuthScreen {
    Q_OBJECT
public:
    TwoFactorSetupScreen(AccountEnvPtr env, std::optional<QString> org, bool recovered, QWidget *parent = nullptr);

private:
    void refresh();
    // No value and an empty string are two different states.
    std::optional<QString> _org;
    bool _recovered;
    bool _done = false;
    QStackedWidget *_pages;
    BannerSlot *_banner;
    QPushButton *_signOut;
    QPushButton *_notNow;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
