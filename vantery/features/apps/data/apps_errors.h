#pragma once

// The apps service's refusals: the code is the message's text before the first ":", trimmed,
// compared exactly (case included) with each wire name.

#include <QtCore/QString>
#include <exception>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::apps {

enum class AppsErrorCode {
    aal2Required, agentCannotManage, notAllowed, appNotFound, appDeleted, appLimitReached, invalidName,
    nameReserved, nameLikeMember, nameTaken, invalidDescription, invalidScope, invalidEvent, eventNeedsScope,
    appTokenExists, appTokenLimit, tokenNotFound, secretExists, secretMissing, invalidUrl, rateLimited,
    appNotPaused, eventNotFound, eventNotDead, verificationClosed, channelDm, guestNotAllowed, channelNotAllowed,
    appAdminsOnly, orgWideAdminsOnly, channelArchived, appDisabled, appsOff, appPlatformDisabled,
    appPlatformManaged, feedbackNotInstalled, feedbackChannelManaged,
};
inline constexpr int kAppsErrorCodeCount = int(AppsErrorCode::feedbackChannelManaged) + 1;

QString appsErrorWire(AppsErrorCode code);
std::optional<AppsErrorCode> parseAppsErrorCode(const QString &text);
QString appsErrorText(const AppLocalizations &l, AppsErrorCode code);
// A name refusal, shown under the name field rather than in a banner or toast.
bool isAppsNameError(AppsErrorCode code);

class AppsException : public AppException {
public:
    AppsException(AppsErrorCode code, std::exception_ptr cause);
    AppsErrorCode appsCode() const { return _code; }

private:
    AppsErrorCode _code;
};

// The apps error of a failure (a procedure's message or an edge function's error code), or the
// failure as an AppException.
std::exception_ptr mapAppsError(const std::exception_ptr &error);
bool isAal2Required(const std::exception_ptr &error);
// The apps code of an error, when it is an AppsException.
std::optional<AppsErrorCode> appsCodeOf(const std::exception_ptr &error);

}  // namespace vantery::apps
