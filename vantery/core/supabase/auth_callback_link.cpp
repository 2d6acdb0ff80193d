/*
 * Rules out connection links first, then accepts a link that has one of the sign-in keys in its
 * query or fragment.
 */
#include "vantery/core/supabase/auth_callback_link.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace vantery {

bool isAuthCallbackLink(const QUrl &link) {
    const QString path = link.path();
    if (path == QLatin1String("/connect") || path == QLatin1String("/connect/")) {
        return false;
    }
    // Here "connect" is the host and the path may be empty, which the path test above misses.
    if (link.scheme().compare(QLatin1String("vantery"), Qt::CaseInsensitive) == 0 &&
        link.host().toLower() == QLatin1String("connect")) {
        return false;
    }
    // Presence alone counts: a key with an empty value matches too.
    static const char *const keys[] = {"access_token", "code", "error", "error_code", "error_description"};
    const QUrlQuery query(link.query());
    const QUrlQuery fragment(link.fragment());
    for (const char *key : keys) {
        if (query.hasQueryItem(QLatin1String(key)) || fragment.hasQueryItem(QLatin1String(key))) {
            return true;
        }
    }
    return false;
}

}  // namespace vantery
