#pragma once

// The agents service's refusals: the code is the message's text before the first ":", trimmed,
// compared exactly with each wire name in declaration order. A whole-number hint becomes the
// wait of the text; a few codes keep the hint itself (a project key, a version).

#include <QtCore/QString>
#include <chrono>
#include <exception>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::agents {

enum class AgentsErrorCode {
    twoFactorRequired, codeNotFound, tooManyAttempts, outsideReach, outsideRequest, appDisabled, invalidScope,
    invalidScopes, invalidName, nameReserved, nameLikeMember, nameTaken, invalidDescription, agentLimitReached,
    sessionLimitReached, sessionsOff, appNotFound, notFound, sessionNotFound, sessionNotLive, conversationNotFound,
    threadInvalid, guestNotAllowed, notAllowed, messageNotFound, notAQuestion, threadOtherAgent, detailsGone,
    rateLimited, invalidCapabilities, cannotManage, needsUnmet, sessionsOffShort, scopeMissing, contextNotFound,
    requestNotFound, requestClosed, subscriptionNotFound, kindNotAvailable, tooManyQueued, clientTooOld,
    subscriptionExists, tooManySubscriptions, noProject, invalidKind, invalidContext, contextMixedProjects,
    invalidRange, invalidParams, idempotencyConflict, noEstimateScale, requestPostLimit, kindOff,
};
inline constexpr int kAgentsErrorCodeCount = int(AgentsErrorCode::kindOff) + 1;

QString agentsErrorWire(AgentsErrorCode code);
std::optional<AgentsErrorCode> parseAgentsErrorCode(const QString &message);
QString agentsErrorText(const AppLocalizations &l, AgentsErrorCode code, const std::optional<QString> &hint = std::nullopt,
                        std::optional<std::chrono::seconds> retryAfter = std::nullopt);

class AgentsException : public AppException {
public:
    AgentsException(AgentsErrorCode code, std::exception_ptr cause, std::optional<QString> hint = std::nullopt,
                    std::optional<std::chrono::seconds> retryAfter = std::nullopt);
    AgentsErrorCode agentsCode() const { return _code; }
    // The code's wire name ("not_allowed", "session_not_live", ...).
    QString wire() const { return agentsErrorWire(_code); }
    const std::optional<QString> &hint() const { return _hint; }

private:
    AgentsErrorCode _code;
    std::optional<QString> _hint;
};

// The agents error of a failure, or the failure as an AppException.
std::exception_ptr agentsErrorOf(const std::exception_ptr &error);
bool isAgentsTwoFactorRequired(const std::exception_ptr &error);

}  // namespace vantery::agents
