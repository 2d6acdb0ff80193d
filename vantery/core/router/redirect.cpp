/*
 * Decides where a navigation goes instead of the location asked for, from a snapshot of sign-in,
 * membership and invite state. resolveRedirect is a ladder of guards in which the first that
 * applies answers, so their order settles which state wins. The wanted target travels through
 * login and splash in a "from" parameter: targetOf picks what is worth keeping, withFrom attaches
 * it, and fromParam checks it when it is read back. A place that already suits the state gives
 * none, which lets a chain of redirects come to rest.
 */
#include "vantery/core/router/redirect.h"

#include "vantery/core/router/location.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"

#include <QtCore/QUrl>

namespace vantery {

QString toString(OrgsStatus status) {
    switch (status) {
    case OrgsStatus::loading:
        return QStringLiteral("OrgsStatus.loading");
    case OrgsStatus::error:
        return QStringLiteral("OrgsStatus.error");
    case OrgsStatus::none:
        return QStringLiteral("OrgsStatus.none");
    case OrgsStatus::locked:
        return QStringLiteral("OrgsStatus.locked");
    case OrgsStatus::some:
        return QStringLiteral("OrgsStatus.some");
    }
    return {};
}

// The comparison is exact, so a path with a trailing slash has to go through normalizePath first.
bool isSignedOutPlace(const QString &p) {
    return p == Routes::login || p == Routes::forgotPassword || p == Routes::forgotPasswordCode ||
           p == Routes::resetPassword || p == Routes::invite;
}

// Once organisations are loaded, resolveRedirect moves the user off these places. resetPassword
// and invite are not among them, as both have guards of their own higher up.
bool isEntryPlace(const QString &p) {
    return p == Routes::root || p == Routes::login || p == Routes::forgotPassword || p == Routes::forgotPasswordCode ||
           p == Routes::splash || p == Routes::noOrg || p == Routes::signInCode;
}

bool isSafeInternalPath(const QString &text) {
    // //host/x begins with a slash but names a host in URL syntax, and some URL readers take a
    // backslash for a slash, so both are refused before parsing.
    if (!text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1String("//")) ||
        text.contains(QLatin1Char('\\'))) {
        return false;
    }
    // StrictMode reports malformed text as invalid instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().isEmpty() && url.authority().isEmpty();
}

namespace {

std::optional<QString> targetOf(const QString &location) {
    const QString path = normalizePath(Location::parse(location).path);
    // The conversations list is where a sign-in ends up without a target, so it is not worth
    // carrying.
    if (path == Routes::conversations || isEntryPlace(path) || isSignedOutPlace(path)) {
        return std::nullopt;
    }
    return location;
}

std::optional<QString> fromParam(const Location &location) {
    const auto from = location.queryValue(QStringLiteral("from"));
    if (!from || !isSafeInternalPath(*from)) {
        return std::nullopt;
    }
    const QString path = normalizePath(Location::parse(*from).path);
    // An entry place as target would send a user leaving login straight back to one, so the
    // caller's fallback is used instead.
    if (isEntryPlace(path) || isSignedOutPlace(path)) {
        return std::nullopt;
    }
    return from;
}

QString withFrom(const QString &path, const std::optional<QString> &from) {
    return buildLocation(path, {{QStringLiteral("from"), from}});
}

std::optional<QString> orgLinkRedirect(const QString &location, const QString &path, const RedirectInput &input) {
    if (!OrgLink::hasParam(location) || !OrgLink::appliesTo(path)) {
        return std::nullopt;
    }
    const auto org = OrgLink::orgOf(location);
    const QString clean = OrgLink::withoutOrg(location);
    if (!org) {
        return clean;
    }
    // A matching id only drops the parameter; any other goes through openInOrg with the cleaned
    // location as its target.
    if (!input.currentOrgId || input.currentOrgId->toLower() != *org) {
        return Routes::openInOrg(*org, clean);
    }
    return clean;
}

}  // namespace

std::optional<QString> resolveRedirect(const QString &location, const RedirectInput &input) {
    const Location parsed = Location::parse(location);
    const QString path = normalizePath(parsed.path);
    // Holds the user at one place without redirecting that place to itself.
    auto stayAt = [&](const QString &place) -> std::optional<QString> {
        if (path == place) {
            return std::nullopt;
        }
        return place;
    };

    // Comes before the other guards, so an invite can be opened in every state.
    if (path == Routes::invite) {
        return std::nullopt;
    }
    if (!input.signedIn) {
        if (isSignedOutPlace(path)) {
            return std::nullopt;
        }
        if (path == Routes::start) {
            return input.signupEnabled ? std::nullopt : std::optional<QString>(Routes::login);
        }
        const auto target = targetOf(location);
        // After a sign-out here the target is dropped, so login does not lead back to the page
        // that was left.
        if (input.signedOutHere || !target) {
            return Routes::login;
        }
        return withFrom(Routes::login, target);
    }
    if (input.secondFactor) {
        return stayAt(Routes::signInCode);
    }
    if (input.recovery) {
        return stayAt(Routes::resetPassword);
    }
    // Sits above the invite and organisation guards, which would otherwise move the user away.
    if (path == Routes::resetPassword) {
        return std::nullopt;
    }
    if (input.signupEnabled && path == Routes::start) {
        return std::nullopt;
    }
    if (input.pendingInvite) {
        return Routes::invite;
    }
    if (input.orgs == OrgsStatus::loading || input.orgs == OrgsStatus::error) {
        if (path == Routes::splash) {
            return std::nullopt;
        }
        // /pages/p1 is its own target. At login targetOf gives none, and the "from" already
        // carried is handed on, so it survives the step from login to splash.
        auto t = targetOf(location);
        if (!t) {
            t = fromParam(parsed);
        }
        return t ? withFrom(Routes::splash, t) : Routes::splash;
    }
    if (input.orgs == OrgsStatus::none) {
        if (path == Routes::noOrg || path == Routes::deleteAccount) {
            return std::nullopt;
        }
        // The one target that is followed for a user without organisations.
        if (fromParam(parsed) == Routes::deleteAccount) {
            return Routes::deleteAccount;
        }
        return Routes::noOrg;
    }
    if (input.orgs == OrgsStatus::locked) {
        if (path == Routes::twoFactor || path == Routes::deleteAccount) {
            return std::nullopt;
        }
        return Routes::twoFactor;
    }
    // Some organisations.
    if (path == Routes::deleteAccount) {
        return Routes::settingsAccountDelete;
    }
    if (auto orgLink = orgLinkRedirect(location, path, input)) {
        return orgLink;
    }
    if (isEntryPlace(path)) {
        return fromParam(parsed).value_or(Routes::conversations);
    }
    return std::nullopt;
}

}  // namespace vantery
