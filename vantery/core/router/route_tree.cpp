/*
 * Matches the path of a location against a tree of routes, depth first. matchNode uses up the
 * segments of its own pattern and lets its children try the rest; it takes the match itself only
 * when no child does and no segment is left. Parameters, branch and redirects go down by value, so
 * a failed attempt leaves nothing behind for the next sibling, and the result is written only on
 * success.
 */
#include "vantery/core/router/route_tree.h"

namespace vantery {

namespace {

// Empty parts are skipped, so /pages/ and /pages give the same segments and the pattern / gives
// none.
QStringList segmentsOf(const QString &path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

bool matchNode(const RouteNode &node, const QStringList &segments, qsizetype offset, const QString &parentKey,
               std::optional<int> branch, std::vector<RouteRedirect> redirects, QHash<QString, QString> params,
               RouteMatch &out) {
    const QStringList own = segmentsOf(node.pattern);
    if (offset + own.size() > segments.size()) {
        return false;
    }
    for (qsizetype i = 0; i < own.size(); ++i) {
        const QString &p = own.at(i);
        const QString &s = segments.at(offset + i);
        if (p.startsWith(QLatin1Char(':'))) {
            if (s.isEmpty()) {
                return false;
            }
            params.insert(p.mid(1), s);
        } else if (p != s) {
            return false;
        }
    }
    // The parameters include those of the parents, so a child can judge them together.
    if (node.accepts && !node.accepts(params)) {
        return false;
    }
    QString key = parentKey;
    if (!own.isEmpty()) {
        key += QLatin1Char('/') + own.join(QLatin1Char('/'));
    }
    // The root's own key is /, but its children receive an empty one, so a child "pages" gets
    // /pages and not //pages.
    if (key.isEmpty()) {
        key = QStringLiteral("/");
    }
    if (node.branch) {
        branch = node.branch;
    }
    if (node.redirect) {
        redirects.push_back(node.redirect);
    }
    const qsizetype next = offset + own.size();
    // Children come first, so one with an empty pattern wins over its parent.
    for (const RouteNode &child : node.children) {
        if (matchNode(child, segments, next, key == QLatin1String("/") ? QString() : key, branch, redirects, params,
                      out)) {
            return true;
        }
    }
    if (next == segments.size() && !node.screen.isEmpty()) {
        out.screen = node.screen;
        out.pageKey = key;
        out.page = node.page;
        out.params = params;
        out.branch = branch;
        out.redirects = std::move(redirects);
        return true;
    }
    return false;
}

}  // namespace

RouteMatch matchRoute(const std::vector<RouteNode> &routes, const QString &location) {
    RouteMatch out;
    out.location = location;
    out.parsed = Location::parse(location);
    const QStringList segments = segmentsOf(out.parsed.path);
    for (const RouteNode &node : routes) {
        if (matchNode(node, segments, 0, QString(), std::nullopt, {}, {}, out)) {
            return out;
        }
    }
    out.notFound = true;
    return out;
}

}  // namespace vantery
