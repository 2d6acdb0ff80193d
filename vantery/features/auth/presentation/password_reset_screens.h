#pragma once

#include <exception>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"

class QStackedWidget;
class QLabel;
class QLineEdit;

namespace vantery {

class BannerSlot;
class Timer;
class BusyButton;
class OutlinedTextField;

// The fields that take an e-mailed six-digit code keep its normalised form: an edit that
// normalisation changes becomes the six digits with the caret at the end.
FieldValue formatRecoveryCodeInput(const FieldEdit &before, const FieldEdit &after);
// Applies formatRecoveryCodeInput to every edit the user makes in `edit`.
void installRecoveryCodeFormatter(QLineEdit *edit);
// The large spaced digits of a code field.
void styleCodeField(QLineEdit *edit);

// "/forgot-password": asks for the address and sends the code.
class ForgotPasswordScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit ForgotPasswordScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    void submit();

private:
    void refresh();
    static QCoro::Task<void> send(QPointer<ForgotPasswordScreen> self, QString email);
    bool _submitted = false;
    BannerSlot *_banner;
    OutlinedTextField *_email;
    BusyButton *_submit;
    QPushButton *_haveCode;
    std::vector<ProviderSubscription> _subs;
};

// "/forgot-password/code": the address and the code; verifies, and offers a new code after
// the server's wait.
class ResetCodeScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit ResetCodeScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    ~ResetCodeScreen() override;
    void verify();
    void resend();
    bool tickerRunning() const;

private:
    void refresh();
    void syncTicker();
    void codeChanged();
    static QCoro::Task<void> runVerify(QPointer<ResetCodeScreen> self, QString email, QString code);
    static QCoro::Task<void> runResend(QPointer<ResetCodeScreen> self, QString email);

    bool _resent = false;
    std::optional<QString> _lastSubmitted;
    BannerSlot *_banner;
    OutlinedTextField *_email;
    OutlinedTextField *_code;
    BusyButton *_submit;
    QPushButton *_resend;
    std::unique_ptr<Timer> _ticker;
    std::vector<ProviderSubscription> _subs;
};

// "/reset-password": the new password of a reset session (or of a normal session).
class ResetPasswordScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit ResetPasswordScreen(AccountEnvPtr env, QWidget *parent = nullptr);
    void save();

private:
    void refresh();
    bool validate();
    static QCoro::Task<void> runSave(QPointer<ResetPasswordScreen> self, QString password);

    bool _saving = false;
    std::exception_ptr _error;
    QStackedWidget *_pages;
    BrandHeader *_header;
    BannerSlot *_banner;
    OutlinedTextField *_password;
    OutlinedTextField *_confirm;
    BusyButton *_submit;
    QPushButton *_cancel;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery
