#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/auth/domain/signup_availability.h"

namespace vantery {

// What the person typed on the sign-up form.
struct SignupFormData {
    QString name;
    QString email;
    QString orgName;
    QString password;  // for an existing account: its current password
    QString locale;

    SignupFormData withPassword(QString next) const {
        SignupFormData copy = *this;
        copy.password = std::move(next);
        return copy;
    }
    // Shows the locale only: never a name, an address or a password.
    QString toString() const { return QStringLiteral("SignupFormData(") + locale + QLatin1Char(')'); }
    bool operator==(const SignupFormData &) const = default;
};

enum class SignupStep { form, code };
enum class SignupField { email, name, orgName, password, turnstile, code };
QString toString(SignupField field);

// The answer of the "info" action.
struct SignupInfo {
    bool available = true;
    std::optional<QString> reason;
    std::optional<QString> turnstileSiteKey;
    bool closed() const { return !available && reason == QStringLiteral("closed"); }
    bool operator==(const SignupInfo &) const = default;
};

// The answer of a successful "verify".
struct SignupVerified {
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString orgId;
    QString toString() const { return QStringLiteral("SignupVerified(") + orgId + QLatin1Char(')'); }
    bool operator==(const SignupVerified &) const = default;
};

// A sign-up error that belongs to one input, or to none.
class SignupException : public AppException {
public:
    SignupException(std::optional<QString> code, std::optional<SignupField> field, LocalizedText text,
                    std::exception_ptr cause);
    const std::optional<SignupField> &field() const { return _field; }
    // "SignupException(<code>, <field>)", "null" for no field.
    QString toString() const;

private:
    std::optional<SignupField> _field;
};

struct SignupState {
    SignupStep step = SignupStep::form;
    std::optional<SignupFormData> data;
    std::optional<QDateTime> resendAt;
    bool busy = false;
    std::shared_ptr<const AppException> error;
    bool resent = false;
    std::optional<SignupVerified> verified;
    bool operator==(const SignupState &) const = default;
};

// The build's bot-check key when set, else the server's, else none.
std::optional<QString> resolveTurnstileSiteKey(const QString &buildKey, const std::optional<QString> &serverKey);

}  // namespace vantery
