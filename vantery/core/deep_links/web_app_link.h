#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace vantery {

// Maps links of the app's own scheme and web-app links to in-app locations.
class WebAppLink {
public:
    // The in-app location for `uri`, or none when the app does not route it.
    static std::optional<QString> routeFrom(const QUrl &uri);
    // The web app's host and its development host (build settings), lower case.
    static QString webHost();
    static QString devHost();
};

}  // namespace vantery
