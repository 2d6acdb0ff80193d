#pragma once

// Which links found in a page may be opened: web links with a host, and e-mail links.

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

namespace vantery::pages {

// A link without ":" is taken as a web address ("https://" in front).
std::optional<QUrl> safeLinkUri(const QString &link);

}  // namespace vantery::pages
