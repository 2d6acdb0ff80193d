/*
 * Turns a backend refusal into a typed code, a localised sentence and an exception that carries
 * both. mapAppsError is the entry point: it rethrows a stored error to learn its type, takes a
 * candidate text from it and looks that up in one wire-name table. Screens then branch on the
 * result with appsCodeOf, isAal2Required or isAppsNameError. The table is tied by position to the
 * enum in apps_errors.h, so the two have to change together.
 */
#include "vantery/features/apps/data/apps_errors.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {
// The index is the enum's integer value: nameReserved is 7, and entry 7 is "name_reserved". The
// count comes from the last enumerator, so a code added at the end needs kAppsErrorCodeCount moved
// to it. Too few entries would still compile and leave null pointers at the end.
const char *const kWires[kAppsErrorCodeCount] = {
    "aal2_required", "agent_cannot_manage", "not_allowed", "app_not_found", "app_deleted", "app_limit_reached",
    "invalid_name", "name_reserved", "name_like_member", "name_taken", "invalid_description", "invalid_scope",
    "invalid_event", "event_needs_scope", "app_token_exists", "app_token_limit", "token_not_found", "secret_exists",
    "secret_missing", "invalid_url", "rate_limited", "app_not_paused", "event_not_found", "event_not_dead",
    "verification_closed", "channel_dm", "guest_not_allowed", "channel_not_allowed", "app_admins_only",
    "org_wide_admins_only", "channel_archived", "app_disabled", "apps_off", "app_platform_disabled",
    "app_platform_managed", "feedback_not_installed", "feedback_channel_managed",
};

// An edge function's refusal code: its error map's "code", or rate_limited for a bare 429.
std::optional<QString> functionCode(const FunctionException &e) {
    // toObject() on anything but an object gives an empty object, so a missing level ends as an
    // undefined value instead of an error. {"error": {"code": "invalid_url"}} gives "invalid_url".
    const QJsonValue code = e.details.toObject().value(QLatin1String("error")).toObject().value(QLatin1String("code"));
    if (code.isString()) return code.toString();
    // Checked after the code, so a 429 that names its own code keeps it.
    if (e.status == 429) return QStringLiteral("rate_limited");
    return std::nullopt;
}
}  // namespace

QString appsErrorWire(AppsErrorCode code) { return QString::fromLatin1(kWires[int(code)]); }

std::optional<AppsErrorCode> parseAppsErrorCode(const QString &text) {
    // "name_taken: Scout" gives "name_taken"; a text without a colon is compared whole.
    const QString head = text.section(QLatin1Char(':'), 0, 0).trimmed();
    for (int i = 0; i < kAppsErrorCodeCount; ++i)
        if (head == QLatin1String(kWires[i])) return AppsErrorCode(i);
    return std::nullopt;
}

bool isAppsNameError(AppsErrorCode code) {
    using C = AppsErrorCode;
    // Only refusals of the name itself; invalidDescription belongs to another field and stays out.
    return code == C::invalidName || code == C::nameReserved || code == C::nameLikeMember || code == C::nameTaken;
}

QString appsErrorText(const AppLocalizations &l, AppsErrorCode code) {
    using C = AppsErrorCode;
    // There is no default case, so compilers can warn when a new code has no sentence. The generic
    // text at the end serves values outside the enum.
    switch (code) {
    case C::aal2Required: return l.appsErrorAal2Required();
    case C::agentCannotManage: return l.appsErrorAgentCannotManage();
    case C::notAllowed: return l.appsErrorNotAllowed();
    case C::appNotFound: return l.appsErrorAppNotFound();
    case C::appDeleted: return l.appsErrorAppDeleted();
    // The number is a literal here, as are those for the name (2, 40) and the description (300); a
    // changed limit has to be edited here too.
    case C::appLimitReached: return l.appsErrorLimitReached(10);
    case C::invalidName: return l.appsErrorInvalidName(2, 40);
    case C::nameReserved: return l.appsErrorNameReserved();
    case C::nameLikeMember: return l.appsErrorNameLikeMember();
    case C::nameTaken: return l.appsErrorNameTaken();
    case C::invalidDescription: return l.appsErrorInvalidDescription(300);
    // Three codes share one sentence; they stay distinguishable through appsCode().
    case C::invalidScope:
    case C::invalidEvent:
    case C::eventNeedsScope: return l.appsErrorEventNeedsScope();
    case C::appTokenExists: return l.appsErrorTokenExists();
    case C::appTokenLimit: return l.appsErrorTokenLimit();
    case C::tokenNotFound: return l.appsErrorTokenNotFound();
    case C::secretExists: return l.appsErrorSecretExists();
    case C::secretMissing: return l.appsErrorSecretMissing();
    case C::invalidUrl: return l.appsErrorInvalidUrl();
    case C::rateLimited: return l.appsErrorRateLimited();
    case C::appNotPaused: return l.appsErrorNotPaused();
    case C::eventNotFound: return l.appsErrorEventNotFound();
    case C::eventNotDead: return l.appsErrorEventNotDead();
    case C::verificationClosed: return l.appsErrorVerificationClosed();
    case C::channelDm: return l.appsErrorChannelDm();
    case C::guestNotAllowed: return l.appsErrorGuest();
    case C::channelNotAllowed: return l.appsErrorChannelNotAllowed();
    case C::appAdminsOnly: return l.appsErrorAdminsOnly();
    case C::orgWideAdminsOnly: return l.appsErrorOrgWideAdminsOnly();
    case C::channelArchived: return l.appsErrorChannelArchived();
    case C::appDisabled: return l.appsErrorAppDisabled();
    case C::appsOff: return l.appsErrorAppsOff();
    case C::appPlatformDisabled: return l.appsErrorPlatformDisabled();
    case C::appPlatformManaged: return l.feedbackErrorManaged();
    case C::feedbackNotInstalled: return l.feedbackErrorNotInstalled();
    case C::feedbackChannelManaged: return l.feedbackErrorChannelManaged();
    }
    return l.errorGeneric();
}

// The lambda copies the code and builds the text only when given a language's strings. The base
// class is constructed before _code, so its arguments use the parameter, not the field.
AppsException::AppsException(AppsErrorCode code, std::exception_ptr cause)
    : AppException(std::nullopt, [code](const AppLocalizations &l) { return appsErrorText(l, code); }, false,
                   appsErrorWire(code), std::move(cause)),
      _code(code) {}

// Mapping twice does no harm: an AppException, and so an AppsException too, comes back as the same
// pointer without another wrapping.
std::exception_ptr mapAppsError(const std::exception_ptr &error) {
    std::optional<QString> candidate;
    try {
        // Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be
        // null, as rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return error;
    } catch (const PostgrestException &e) {
        candidate = e.message;
    } catch (const FunctionException &e) {
        candidate = functionCode(e);
    } catch (...) {
    }
    // Text that matches no wire name, such as an ordinary database message, falls through to the
    // general AppException. A match keeps the original error as its cause.
    if (candidate)
        if (const auto code = parseAppsErrorCode(*candidate)) return std::make_exception_ptr(AppsException(*code, error));
    return std::make_exception_ptr(*AppException::from(error));
}

bool isAal2Required(const std::exception_ptr &error) {
    try {
        // The derived type has to be caught first, since an AppsException would also match the
        // AppException handler. The second handler covers a general error that carries the same
        // code as text.
        std::rethrow_exception(error);
    } catch (const AppsException &e) {
        return e.appsCode() == AppsErrorCode::aal2Required;
    } catch (const AppException &e) {
        return e.code() == QStringLiteral("aal2_required");
    } catch (...) {
    }
    return false;
}

// Sees mapped errors only: a raw PostgrestException gives none, so mapAppsError has to run first.
std::optional<AppsErrorCode> appsCodeOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppsException &e) {
        return e.appsCode();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace vantery::apps
