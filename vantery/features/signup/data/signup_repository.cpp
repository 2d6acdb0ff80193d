/*
 * Talks to the "signup" backend function, where the `action` field of the JSON body selects info,
 * start or verify. The three requests share `call`, which turns a failure into an exception that
 * carries a localized text and, where one fits, the form field to mark. `verify` only returns the
 * tokens; `adoptSession` is a separate step, so the caller can end another user's session in
 * between.
 */
#include "vantery/features/signup/data/signup_repository.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/domain/app_errors.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/invites/domain/invite_exception.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Builds the exception without throwing it. The text is a function that gets its AppLocalizations
// later, so the language is chosen when the message is shown.
std::exception_ptr signupError(const QString &code, std::optional<SignupField> field, LocalizedText text,
                               const std::exception_ptr &cause) {
    return std::make_exception_ptr(SignupException(code, field, std::move(text), cause));
}

// The 10 and 72 only fill in the messages; no length is checked here. An absent or unknown reason
// falls through to the invite text, which gets the backend's own message.
LocalizedText weakPasswordTextFor(const QString &reason, const std::optional<QString> &message) {
    if (reason == QLatin1String("too_short")) {
        return [](const AppLocalizations &l) { return l.authNewPasswordTooShort(10); };
    }
    if (reason == QLatin1String("too_long")) {
        return [](const AppLocalizations &l) { return l.authNewPasswordTooLong(72); };
    }
    if (reason == QLatin1String("too_common")) {
        return [](const AppLocalizations &l) { return l.invitesErrorPasswordCommon(); };
    }
    if (reason == QLatin1String("too_repetitive")) {
        return [](const AppLocalizations &l) { return l.invitesErrorPasswordRepetitive(); };
    }
    if (reason == QLatin1String("contains_email")) {
        return [](const AppLocalizations &l) { return l.invitesErrorPasswordHasEmail(); };
    }
    return InviteException::weakPasswordText(message);
}

// Maps the backend's field name to the form field: "org_name" marks `SignupField::orgName` with
// the text for a limit of 100. An unknown or empty name gives the generic text and marks no field,
// but the code stays "invalid_request".
std::exception_ptr invalidRequest(const QString &field, const std::exception_ptr &cause) {
    struct Rule {
        const char *field;
        SignupField target;
        LocalizedText text;
    };
    static const Rule rules[] = {
        {"email", SignupField::email, [](const AppLocalizations &l) { return l.authEmailInvalid(); }},
        {"name", SignupField::name, [](const AppLocalizations &l) { return l.signupErrorName(100); }},
        {"org_name", SignupField::orgName, [](const AppLocalizations &l) { return l.signupErrorOrgName(100); }},
        {"turnstile_token", SignupField::turnstile, [](const AppLocalizations &l) { return l.signupErrorTurnstile(); }},
        {"code", SignupField::code, [](const AppLocalizations &l) { return l.authResetCodeInvalid(6); }},
        {"password", SignupField::password, localizedError(ErrorTextKey::WeakPassword)},
    };
    const QString code = QStringLiteral("invalid_request");
    for (const Rule &r : rules) {
        if (field == QLatin1String(r.field)) {
            return signupError(code, r.target, r.text, cause);
        }
    }
    return signupError(code, std::nullopt, localizedError(ErrorTextKey::Generic), cause);
}

// A text of the verify answer: missing reads as empty, another type fails.
QString answerText(const QJsonObject &answer, const char *key) {
    const QJsonValue v = answer.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return {};
    }
    if (!v.isString()) {
        throw std::invalid_argument(std::string("signup: ") + key + " is not a text");
    }
    return v.toString();
}

// Lenient, unlike `answerText`: null, a number or an empty text all read as none and never throw.
std::optional<QString> nonEmptyText(const QJsonValue &v) {
    return v.isString() && !v.toString().isEmpty() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The std::string from `dump()` is UTF-8, as are the texts made with `toStdString()`, so names
// with accents pass through unchanged.
QByteArray bodyText(const nlohmann::ordered_json &body) { return QByteArray::fromStdString(body.dump()); }

}  // namespace

// Picks the exception by the backend's error code. A code without a rule returns null from the
// callback, which leaves the choice to `mapFunctionFailure`.
std::exception_ptr mapSignupError(const std::exception_ptr &error) {
    return mapFunctionFailure(error, [&error](const FunctionError &parsed) -> std::exception_ptr {
        const QString code = parsed.code.value_or(QString());
        using Text = LocalizedText;
        struct Rule {
            const char *code;
            std::optional<SignupField> field;
            Text text;
        };
        // Rules without a field concern the whole form. A code that needs only a fixed text takes
        // one more row: "invalid_code", for instance, marks the code field and says it is wrong.
        static const Rule rules[] = {
            {"turnstile_failed", SignupField::turnstile,
             [](const AppLocalizations &l) { return l.signupErrorTurnstile(); }},
            {"turnstile_unavailable", SignupField::turnstile,
             [](const AppLocalizations &l) { return l.signupErrorTurnstileUnavailable(); }},
            {"signin_failed", std::nullopt, [](const AppLocalizations &l) { return l.signupErrorSigninFailed(); }},
            {"disposable_email", SignupField::email,
             [](const AppLocalizations &l) { return l.signupErrorDisposableEmail(); }},
            {"not_configured", std::nullopt, [](const AppLocalizations &l) { return l.signupUnavailable(); }},
            {"signup_closed", std::nullopt, [](const AppLocalizations &l) { return l.signupErrorClosed(); }},
            {"invalid_code", SignupField::code, [](const AppLocalizations &l) { return l.authResetCodeWrong(); }},
            {"code_voided", SignupField::code, [](const AppLocalizations &l) { return l.authResetCodeVoided(); }},
            {"account_exists", SignupField::password,
             [](const AppLocalizations &l) { return l.signupErrorAccountExists(); }},
        };
        // This code and "weak_password" are handled before the table because their text depends on
        // `details`. A missing detail reads as an empty string and ends in the fallback of the
        // helper called.
        if (code == QLatin1String("invalid_request")) {
            return invalidRequest(parsed.details.value(QLatin1String("field")).toString(), error);
        }
        if (code == QLatin1String("weak_password")) {
            return signupError(
                code, SignupField::password,
                weakPasswordTextFor(parsed.details.value(QLatin1String("reason")).toString(), parsed.message), error);
        }
        for (const Rule &r : rules) {
            if (code == QLatin1String(r.code)) {
                return signupError(code, r.field, r.text, error);
            }
        }
        return nullptr;
    });
}

QCoro::Task<QJsonObject> SupabaseSignupRepository::call(QByteArray body) {
    QJsonValue answer;
    try {
        answer = co_await _client->invokeFunctionJson(QStringLiteral("signup"), std::move(body));
    } catch (...) {
        // `rethrow_exception` needs a non-null pointer, so `mapSignupError` must always hand back
        // an exception, also for codes it has no rule for.
        std::rethrow_exception(mapSignupError(std::current_exception()));
    }
    // An answer that isn't an object becomes an empty one, so its fields read as missing: `info`
    // then reports sign-up as available, while `verify` fails on the empty refresh token.
    co_return answer.toObject();
}

QCoro::Task<SignupInfo> SupabaseSignupRepository::info() {
    nlohmann::ordered_json body;
    body["action"] = "info";
    const QJsonObject answer = co_await call(bodyText(body));
    SignupInfo info;
    // Only a literal `false` closes sign-up; a missing field compares unequal and counts as
    // available.
    info.available = answer.value(QLatin1String("available")) != QJsonValue(false);
    info.reason = nonEmptyText(answer.value(QLatin1String("reason")));
    info.turnstileSiteKey = nonEmptyText(answer.value(QLatin1String("turnstile_site_key")));
    co_return info;
}

QCoro::Task<std::chrono::seconds> SupabaseSignupRepository::start(QString email, QString locale, QString name,
                                                                  QString orgName, QString turnstileToken) {
    nlohmann::ordered_json body;
    body["action"] = "start";
    // Trimmed here and in `verify` alike, so both requests name the same address whatever spaces
    // the form held.
    body["email"] = email.trimmed().toStdString();
    body["name"] = name.trimmed().toStdString();
    body["org_name"] = orgName.trimmed().toStdString();
    body["locale"] = locale.toStdString();
    body["turnstile_token"] = turnstileToken.toStdString();
    const QJsonObject answer = co_await call(bodyText(body));
    co_return resendWaitOf(answer);
}

QCoro::Task<SignupVerified> SupabaseSignupRepository::verify(QString code, QString email, QString locale, QString name,
                                                             QString orgName, QString password) {
    nlohmann::ordered_json body;
    body["action"] = "verify";
    body["email"] = email.trimmed().toStdString();
    // Code and password are sent as given: spaces in a password are part of it, and the controller
    // passes the code already normalized.
    body["code"] = code.toStdString();
    body["password"] = password.toStdString();
    body["name"] = name.trimmed().toStdString();
    body["org_name"] = orgName.trimmed().toStdString();
    body["locale"] = locale.toStdString();
    const QJsonObject answer = co_await call(bodyText(body));
    SignupVerified verified;
    // Covers only the reading of the answer, where `answerText` throws a plain
    // std::invalid_argument. Errors from `call` were mapped before and must not be converted
    // again.
    try {
        verified = SignupVerified{answerText(answer, "access_token"), answerText(answer, "refresh_token"),
                                  answerText(answer, "user_id"), answerText(answer, "org_id")};
    } catch (...) {
        std::rethrow_exception(toAppError(std::current_exception()));
    }
    // The refresh token is the one value `adoptSession` uses, so an answer without it fails here,
    // before the caller signs anybody out. The other three may be empty.
    if (verified.refreshToken.isEmpty()) {
        throw AppException(ErrorTextKey::Generic, std::nullopt);
    }
    co_return verified;
}

// Failures go through `toAppError` and not `mapSignupError`, since this calls the auth client and
// not the signup function.
QCoro::Task<void> SupabaseSignupRepository::adoptSession(SignupVerified verified) {
    try {
        co_await _client->auth().setSession(verified.refreshToken);
    } catch (...) {
        std::rethrow_exception(toAppError(std::current_exception()));
    }
}

}  // namespace vantery
