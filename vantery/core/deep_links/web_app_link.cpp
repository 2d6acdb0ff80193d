/*
 * Turns a link into an in-app location by checking scheme, host and path in turn, giving none at
 * the first mismatch. The app's own scheme leads only to /connect, while https links must name one
 * of the two build-time hosts and have an accepted path. A query is carried over; a fragment is
 * dropped.
 */
#include "vantery/core/deep_links/web_app_link.h"

#include <QtCore/QRegularExpression>

#ifndef VANTERY_WEB_APP_HOST
#define VANTERY_WEB_APP_HOST "app.vantery.app"
#endif
#ifndef VANTERY_WEB_APP_DEV_HOST
#define VANTERY_WEB_APP_DEV_HOST "dev.vantery.app"
#endif

namespace vantery {

QString WebAppLink::webHost() { return QStringLiteral(VANTERY_WEB_APP_HOST).toLower(); }
QString WebAppLink::devHost() { return QStringLiteral(VANTERY_WEB_APP_DEV_HOST).toLower(); }

std::optional<QString> WebAppLink::routeFrom(const QUrl &uri) {
    // The query is passed on as it arrived, still encoded.
    const QString query = uri.query(QUrl::FullyEncoded);
    const QString path = uri.path(QUrl::FullyEncoded);
    if (uri.scheme() == QLatin1String("vantery")) {
        if (uri.host().compare(QLatin1String("connect"), Qt::CaseInsensitive) == 0 &&
            (path.isEmpty() || path == QLatin1String("/"))) {
            return uri.hasQuery() ? QStringLiteral("/connect?") + query : QStringLiteral("/connect");
        }
        return std::nullopt;
    }
    if (uri.scheme() != QLatin1String("https")) {
        return std::nullopt;
    }
    const QString host = uri.host().toLower();
    if (host != webHost() && host != devHost()) {
        return std::nullopt;
    }
    QString trimmed = path;
    // The size check keeps a bare "/" from being emptied; it then matches no prefix and is
    // refused.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (trimmed != QLatin1String("/connect")) {
        bool allowed = false;
        for (const char *prefix : {"/conversations/", "/dms/", "/pages/", "/work/"}) {
            allowed = allowed || trimmed.startsWith(QLatin1String(prefix));
        }
        if (!allowed) {
            return std::nullopt;
        }
        static const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9_-]+$"));
        // "/work/ABC-12" gives "work" and "ABC-12", which both match. "/work//x" gives an empty
        // middle part, which the pattern's "+" refuses.
        const QStringList parts = trimmed.mid(1).split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (!segment.match(part).hasMatch()) {
                return std::nullopt;
            }
        }
    }
    return uri.hasQuery() ? trimmed + QLatin1Char('?') + query : trimmed;
}

}  // namespace vantery
