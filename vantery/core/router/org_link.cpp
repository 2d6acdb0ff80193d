/*
 * Reads, removes and sets the "org" parameter of in-app locations and builds shareable web links
 * from them. The work on the query goes through Location, so a changed location is printed anew
 * from its parsed parts.
 */
#include "vantery/core/router/org_link.h"

#include "vantery/core/router/location.h"

#include <QtCore/QRegularExpression>

#ifndef VANTERY_WEB_APP_HOST
#define VANTERY_WEB_APP_HOST "app.vantery.app"
#endif

namespace vantery {

bool OrgLink::hasParam(const QString &location) { return Location::parse(location).hasQueryKey(QStringLiteral("org")); }

// The closing slash in each prefix matters: "/pages/7" matches, "/pages" does not.
bool OrgLink::appliesTo(const QString &path) {
    for (const char *prefix : {"/conversations/", "/dms/", "/pages/", "/work/"}) {
        if (path.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

std::optional<QString> OrgLink::idOf(const std::optional<QString> &text) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    if (!text || !uuid.match(*text).hasMatch()) {
        return std::nullopt;
    }
    return text->toLower();
}

// Looks at the first "org" only; if it is not a UUID the result is none, even when a later one is.
std::optional<QString> OrgLink::orgOf(const QString &location) {
    return idOf(Location::parse(location).queryValue(QStringLiteral("org")));
}

QString OrgLink::withoutOrg(const QString &location) {
    return Location::parse(location).without(QStringLiteral("org")).toString();
}

QString OrgLink::webOrigin() { return QStringLiteral("https://") + QStringLiteral(VANTERY_WEB_APP_HOST); }

QString OrgLink::share(const QString &location, const std::optional<QString> &orgId) {
    if (!orgId) {
        // Without an id the location is appended untouched, including any "org" it already has.
        return webOrigin() + location;
    }
    Location l = Location::parse(location);
    bool replaced = false;
    for (auto &[k, v] : l.query) {
        if (k == QLatin1String("org") && !replaced) {
            v = *orgId;
            replaced = true;
        }
    }
    if (replaced) {
        // Only the first "org" stays, in its place.
        bool seen = false;
        // With id "c", the query "org=a&x=1&org=b" has become "org=c&x=1&org=b" by now, and this
        // drops the last pair.
        std::erase_if(l.query, [&](const auto &p) {
            if (p.first != QLatin1String("org")) {
                return false;
            }
            if (!seen) {
                seen = true;
                return false;
            }
            return true;
        });
    } else {
        l.query.emplace_back(QStringLiteral("org"), *orgId);
    }
    return webOrigin() + l.toString();
}

}  // namespace vantery
