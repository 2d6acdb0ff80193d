/*
 * Translates refusals from the agents service into typed exceptions with localised text. A raw
 * failure enters through agentsErrorOf, which parses the message into a code, reads the hint as a
 * wait or a detail, and wraps both with the original error as the cause. The text is produced
 * later, when a caller supplies the localisations, by a function stored in the exception. Parsing
 * and wire names share one table indexed by the enum, so the table and the enum must change
 * together.
 */
#include "vantery/features/agents/data/agents_errors.h"

#include <QtCore/QJsonValue>
#include <cmath>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/agents/domain/agent_records.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {
// Entry i is the wire name of the enum value i: index 3 is "outside_reach" and AgentsErrorCode(3)
// is outsideReach. Inserting or moving a name on one side only shifts every code after it. One
// name too many does not compile, but one too few does and leaves a null pointer at the end. The
// count is derived from kindOff, so a new code has to go before it, or the count has to be
// changed.
const char *const kWires[kAgentsErrorCodeCount] = {
    "two_factor_required", "code_not_found", "too_many_attempts", "outside_reach", "outside_request", "app_disabled",
    "invalid_scope", "invalid_scopes", "invalid_name", "name_reserved", "name_like_member", "name_taken",
    "invalid_description", "agent_limit_reached", "session_limit_reached", "agent_sessions_off", "app_not_found",
    "not_found", "session_not_found", "session_not_live", "conversation_not_found", "thread_invalid",
    "guest_not_allowed", "not_allowed", "message_not_found", "not_a_question", "thread_other_agent", "details_gone",
    "rate_limited", "invalid_capabilities", "agent_cannot_manage", "needs_unmet", "sessions_off", "scope_missing",
    "context_not_found", "request_not_found", "request_closed", "subscription_not_found", "kind_not_available",
    "too_many_queued", "client_too_old", "subscription_exists", "too_many_subscriptions", "no_project",
    "invalid_kind", "invalid_context", "context_mixed_projects", "invalid_range", "invalid_params",
    "idempotency_conflict", "no_estimate_scale", "request_post_limit", "kind_off",
};

// Decides which codes expose the hint through AgentsException::hint(). The message text is not
// affected, as it gets the hint for every code.
bool keepsHint(AgentsErrorCode code) {
    using C = AgentsErrorCode;
    return code == C::outsideRequest || code == C::outsideReach || code == C::scopeMissing ||
           code == C::invalidContext || code == C::clientTooOld;
}
}  // namespace

QString agentsErrorWire(AgentsErrorCode code) { return QString::fromLatin1(kWires[int(code)]); }

std::optional<AgentsErrorCode> parseAgentsErrorCode(const QString &message) {
    // "not_allowed: details" gives "not_allowed", and a message without a colon is used whole. The
    // comparison is case-sensitive, and an empty message matches no name.
    const QString head = message.section(QLatin1Char(':'), 0, 0).trimmed();
    for (int i = 0; i < kAgentsErrorCodeCount; ++i)
        if (head == QLatin1String(kWires[i])) return AgentsErrorCode(i);
    return std::nullopt;
}

QString agentsErrorText(const AppLocalizations &l, AgentsErrorCode code, const std::optional<QString> &hint,
                        std::optional<std::chrono::seconds> retryAfter) {
    using C = AgentsErrorCode;
    // There is no default case, so compilers that check switches over enums can point out a code
    // without a text. Several codes share one text where the user is told the same thing.
    switch (code) {
    case C::twoFactorRequired: return l.agentsErrorTwoFactor();
    case C::codeNotFound: return l.agentsErrorCodeNotFound();
    case C::tooManyAttempts: {
        const qint64 seconds = retryAfter ? retryAfter->count() : 0;
        // Rounds up to whole minutes and keeps the result between 1 and 15: 61 seconds gives 2, an
        // hour gives 15, and a missing or zero wait gives 1.
        const int minutes = std::clamp(int(std::ceil(double(seconds) / 60.0)), 1, 15);
        return l.agentsErrorTooManyAttempts(minutes);
    }
    case C::outsideReach: return l.agentsErrorOutsideReach();
    case C::outsideRequest:
        // The specific text needs a hint to name; without one, or with an empty one, the general
        // text is used.
        return hint && !hint->isEmpty() ? l.agentsErrorOutsideRequestKey(appLabel(*hint)) : l.agentsErrorOutsideRequest();
    case C::appDisabled: return l.agentsErrorAppDisabled();
    case C::invalidScope:
    case C::invalidScopes: return l.agentsErrorInvalidScope();
    case C::invalidName: return l.appsErrorInvalidName(2, 40);
    case C::nameReserved: return l.appsErrorNameReserved();
    case C::nameLikeMember: return l.appsErrorNameLikeMember();
    case C::nameTaken: return l.agentsErrorNameTaken();
    case C::invalidDescription: return l.appsErrorInvalidDescription(300);
    case C::agentLimitReached: return l.agentsErrorAgentLimit(5);
    case C::sessionLimitReached: return l.agentsErrorSessionLimit();
    case C::sessionsOff:
    case C::sessionsOffShort: return l.agentsErrorSessionsOff();
    case C::appNotFound: return l.agentsErrorAgentNotFound();
    case C::notFound:
    case C::sessionNotFound: return l.agentsErrorSessionNotFound();
    case C::sessionNotLive: return l.agentsErrorSessionNotLive();
    case C::conversationNotFound: return l.agentsErrorConversationNotFound();
    case C::threadInvalid: return l.agentsErrorThreadInvalid();
    case C::guestNotAllowed: return l.agentsGuestBody();
    case C::notAllowed: return l.agentsErrorNotAllowed();
    case C::messageNotFound: return l.agentsCardDismissGone();
    case C::notAQuestion: return l.agentsCardNotAQuestion();
    case C::threadOtherAgent: return l.workAgentThreadOtherAgent();
    case C::detailsGone: return l.agentsApprovalDetailsGone();
    case C::rateLimited: return l.agentsApprovalTooMany();
    case C::invalidCapabilities: return l.agentsCapabilitiesErrorInvalid();
    case C::cannotManage: return l.agentsCapabilitiesErrorNotOwner();
    case C::needsUnmet: return l.workAgentErrorNeedsUnmet();
    case C::scopeMissing: return l.agentsRequestErrorScopeMissing();
    case C::contextNotFound: return l.agentsRequestErrorContextGone();
    case C::requestNotFound: return l.agentsRequestErrorRequestGone();
    case C::requestClosed: return l.agentsRequestErrorClosed();
    case C::subscriptionNotFound: return l.agentsSubscriptionErrorGone();
    case C::kindNotAvailable:
    case C::kindOff: return l.agentsRequestErrorKindOff();
    case C::tooManyQueued: return l.agentsRequestErrorTooManyQueued();
    case C::clientTooOld:
        // A missing hint is passed on as JSON null, and whenever no version can be read from the
        // value the text names 0.11.0.
        return l.agentsRequestErrorClientTooOld(
            agentClientVersionFrom(hint ? QJsonValue(*hint) : QJsonValue()).value_or(QStringLiteral("0.11.0")));
    case C::subscriptionExists: return l.agentsSubscriptionErrorExists();
    case C::tooManySubscriptions: return l.agentsSubscriptionErrorTooMany(10);
    case C::noProject: return l.agentsRequestErrorNoProject();
    case C::noEstimateScale: return l.agentsRequestNoEstimateScale();
    case C::requestPostLimit: return l.agentsRequestPostLimit();
    case C::invalidKind:
    case C::invalidContext:
    case C::contextMixedProjects:
    case C::invalidRange:
    case C::invalidParams:
    case C::idempotencyConflict: return l.agentsRequestErrorInvalid();
    }
    // Reached only by a value outside the enum, for instance one cast from an integer.
    return l.agentsRequestErrorInvalid();
}

// The base class is initialised before the members, so the text function has already copied `hint`
// by the time it is moved into `_hint`. The text can therefore use a hint that hint() does not
// return, such as the wait for tooManyAttempts.
AgentsException::AgentsException(AgentsErrorCode code, std::exception_ptr cause, std::optional<QString> hint,
                                 std::optional<std::chrono::seconds> retryAfter)
    : AppException(std::nullopt,
                   [code, hint, retryAfter](const AppLocalizations &l) { return agentsErrorText(l, code, hint, retryAfter); },
                   false, agentsErrorWire(code), std::move(cause)),
      _code(code),
      _hint(keepsHint(code) ? std::move(hint) : std::nullopt) {}

// Converting twice is harmless: an error that is already an AppException, including an
// AgentsException, comes back as the same pointer. A backend error with an unknown code, or any
// other exception, falls through to AppException::from. The pointer must not be null, as
// rethrowing requires an exception.
std::exception_ptr agentsErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        return error;
    } catch (const PostgrestException &e) {
        if (const auto code = parseAgentsErrorCode(e.message)) {
            const QString hint = e.hint.isString() ? e.hint.toString().trimmed() : QString();
            bool whole = false;
            // A hint of "120" is kept as text and also becomes a wait of 120 seconds, which
            // agentsErrorText shows as 2 minutes. A hint with any other characters, or an empty
            // one, gives no wait.
            const qlonglong seconds = hint.toLongLong(&whole);
            std::optional<std::chrono::seconds> retry;
            if (whole) retry = std::chrono::seconds(seconds);
            std::optional<QString> kept;
            if (!hint.isEmpty()) kept = hint;
            return std::make_exception_ptr(AgentsException(*code, error, kept, retry));
        }
    } catch (...) {
    }
    return std::make_exception_ptr(*AppException::from(error));
}

bool isAgentsTwoFactorRequired(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgentsException &e) {
        return e.agentsCode() == AgentsErrorCode::twoFactorRequired;
    } catch (const AppException &e) {
        // Also recognises the refusal when it arrives as a plain AppException carrying the same
        // code text.
        return e.code() == QStringLiteral("two_factor_required");
    } catch (...) {
    }
    return false;
}

}  // namespace vantery::agents
