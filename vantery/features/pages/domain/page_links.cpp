/*
 * Turns a link's text into a URL that may be opened, or into nothing unless its scheme is on a
 * short list.
 */
#include "vantery/features/pages/domain/page_links.h"

namespace vantery::pages {

std::optional<QUrl> safeLinkUri(const QString &link) {
    QString text = link.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.contains(QLatin1Char(':'))) {
        text.prepend(QStringLiteral("https://"));
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty()) {
            return std::nullopt;
        }
        return url;
    }
    if (scheme == QLatin1String("mailto")) {
        return url;
    }
    return std::nullopt;
}

}  // namespace vantery::pages
