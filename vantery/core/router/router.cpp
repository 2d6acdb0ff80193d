/*
 * Holds the current match and moves it by following redirects until a pass asks for nothing new.
 * The constructor, go and refresh all use resolve, which changes no state itself; they store its
 * result, and go and refresh announce it after storing.
 */
#include "vantery/core/router/router.h"

namespace vantery {

Router::Router(std::vector<RouteNode> routes, TopLevelRedirect redirect, QString initialLocation, QObject *parent)
    : QObject(parent), _routes(std::move(routes)), _redirect(std::move(redirect)) {
    // Nothing is emitted here, so the first match has to be read from currentMatch.
    _current = resolve(initialLocation, std::nullopt);
}

RouteMatch Router::resolve(const QString &location, const std::optional<QString> &extra) const {
    QString target = location;
    for (int hops = 0;; ++hops) {
        std::optional<QString> next;
        if (_redirect) {
            next = _redirect(target);
        }
        // A top-level answer is matched at once, but its route's redirects wait for the next pass,
        // when it is the target.
        RouteMatch match = matchRoute(_routes, next ? *next : target);
        match.extra = extra;
        if (!next) {
            for (const auto &routeRedirect : match.redirects) {
                next = routeRedirect(match);
                if (next) {
                    break;
                }
            }
        }
        if (!next || *next == target) {
            return match;
        }
        // hops starts at 0, so five redirects are followed and a sixth ends here.
        if (hops + 1 > kMaxRedirects) {
            // A redirect loop ends on the error page.
            RouteMatch notFound;
            notFound.location = *next;
            notFound.parsed = Location::parse(*next);
            notFound.notFound = true;
            return notFound;
        }
        target = *next;
    }
}

void Router::go(const QString &location, const std::optional<QString> &extra) {
    RouteMatch next = resolve(location, extra);
    // Has to come before the move below, which overwrites the old location.
    if (next.location != _current.location) _previous = _current.location;
    _current = std::move(next);
    // Emitted even when the location is unchanged, unlike in refresh.
    Q_EMIT navigated(_current);
}

void Router::refresh() {
    RouteMatch next = resolve(_current.location, _current.extra);
    if (next.location == _current.location && next.notFound == _current.notFound) {
        _current = std::move(next);
        return;
    }
    _current = std::move(next);
    Q_EMIT navigated(_current);
}

}  // namespace vantery
