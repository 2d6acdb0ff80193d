/*
 * Turns sign-up enum values and exceptions into short text, and picks the bot-check key. The
 * exception hands its text, code and cause to AppException and keeps just the field itself.
 */
#include "vantery/features/signup/domain/signup_models.h"

namespace vantery {

QString toString(SignupField field) {
    // With no default label, a compiler can warn when a new enumerator is left out; code shares
    // the final return.
    switch (field) {
        case SignupField::email:
            return QStringLiteral("email");
        case SignupField::name:
            return QStringLiteral("name");
        case SignupField::orgName:
            return QStringLiteral("orgName");
        case SignupField::password:
            return QStringLiteral("password");
        case SignupField::turnstile:
            return QStringLiteral("turnstile");
        case SignupField::code:
            break;
    }
    return QStringLiteral("code");
}

SignupException::SignupException(std::optional<QString> code, std::optional<SignupField> field, LocalizedText text,
                                 std::exception_ptr cause)
    : AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause)), _field(field) {}

QString SignupException::toString() const {
    return QStringLiteral("SignupException(") + code().value_or(QStringLiteral("null")) + QStringLiteral(", ") +
           (_field ? vantery::toString(*_field) : QStringLiteral("null")) + QLatin1Char(')');
}

// Empty counts as not set: "" with "k1" gives "k1", and "" with "" gives nullopt, so a result that
// has a value is never empty.
std::optional<QString> resolveTurnstileSiteKey(const QString &buildKey, const std::optional<QString> &serverKey) {
    if (!buildKey.isEmpty()) {
        return buildKey;
    }
    if (serverKey && !serverKey->isEmpty()) {
        return serverKey;
    }
    return std::nullopt;
}

}  // namespace vantery
