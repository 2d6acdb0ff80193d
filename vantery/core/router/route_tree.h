#pragma once

#include "vantery/core/router/location.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace vantery {

struct RouteMatch;

// A redirect of one route: where to go instead, or none.
using RouteRedirect = std::function<std::optional<QString>(const RouteMatch &)>;

// One route: a pattern relative to its parent ("/" segments, ":name" parameters), the
// screen it builds, and its children, matched in declaration order.
struct RouteNode {
    QString pattern;
    QString screen;  // name of the screen factory; empty for a pure container
    enum class PageKind { standard, instant, still } page = PageKind::standard;
    RouteRedirect redirect;
    std::vector<RouteNode> children;
    std::optional<int> branch;  // a home-shell branch root carries its index
    // When set, the route matches only parameters it accepts (a ":key" segment that is a key).
    std::function<bool(const QHash<QString, QString> &params)> accepts;
};

// The result of matching a location.
struct RouteMatch {
    QString location;
    Location parsed;
    QString screen;
    QString pageKey;  // the full pattern of the route, ids not replaced
    RouteNode::PageKind page = RouteNode::PageKind::standard;
    QHash<QString, QString> params;
    std::optional<int> branch;
    bool notFound = false;
    // What the navigation carried besides its location ("item-full-screen"), none for most.
    std::optional<QString> extra;
    // Redirects of the matched route and its parents, outermost first.
    std::vector<RouteRedirect> redirects;

    QString param(const QString &name) const { return params.value(name); }
    std::optional<QString> query(const QString &name) const { return parsed.queryValue(name); }
};

// Matches `location` against `routes`: the first route whose full pattern matches all
// path segments wins; a location that matches nothing gives a not-found match.
RouteMatch matchRoute(const std::vector<RouteNode> &routes, const QString &location);

}  // namespace vantery
