#pragma once

#include <QtCore/QString>

#include <optional>

namespace vantery {

// State of the user's memberships.
enum class OrgsStatus { loading, error, none, locked, some };
QString toString(OrgsStatus status);

// A snapshot of the app's state for one redirect decision.
struct RedirectInput {
    bool signedIn = false;
    bool recovery = false;
    bool secondFactor = false;
    OrgsStatus orgs = OrgsStatus::loading;
    bool pendingInvite = false;
    bool signedOutHere = false;
    bool signupEnabled = false;
    std::optional<QString> currentOrgId;
};

// Where to go instead of `location`, or none to stay.
std::optional<QString> resolveRedirect(const QString &location, const RedirectInput &input);

// Whether `text` may be used as an in-app location.
bool isSafeInternalPath(const QString &text);

bool isEntryPlace(const QString &normalizedPath);
bool isSignedOutPlace(const QString &normalizedPath);

}  // namespace vantery
