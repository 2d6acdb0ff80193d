#pragma once

#include "vantery/core/router/route_tree.h"

#include <QtCore/QObject>

#include <functional>
#include <optional>
#include <vector>

namespace vantery {

// The main window's router: matches locations, runs the redirect chain (the router's
// own redirect, then the matched route's) again on every navigation and refresh, at
// most 5 in a row, and announces the current match. Screens are built by the view.
class Router : public QObject {
    Q_OBJECT
public:
    using TopLevelRedirect = std::function<std::optional<QString>(const QString &location)>;

    Router(std::vector<RouteNode> routes, TopLevelRedirect redirect, QString initialLocation,
           QObject *parent = nullptr);

    // Goes to `location` after redirects. `extra` travels with this navigation only (the
    // route redirects read it from the match), as "item-full-screen" does.
    void go(const QString &location, const std::optional<QString> &extra = std::nullopt);
    // Runs the redirects again for the current location (the refresh signal).
    void refresh();

    const QString &currentLocation() const { return _current.location; }
    // The location before the current one (empty before the first navigation): where a
    // screen opened on top of it goes back to.
    const QString &previousLocation() const { return _previous; }
    const RouteMatch &currentMatch() const { return _current; }
    static constexpr int kMaxRedirects = 5;

Q_SIGNALS:
    // The current location changed (after redirects).
    void navigated(const RouteMatch &match);

private:
    RouteMatch resolve(const QString &location, const std::optional<QString> &extra) const;

    std::vector<RouteNode> _routes;
    TopLevelRedirect _redirect;
    RouteMatch _current;
    QString _previous;
};

}  // namespace vantery
