#pragma once

#include <QtCore/QString>

#include <optional>

namespace vantery {

// Helpers for the "org" query parameter of locations and for shareable web links.
class OrgLink {
public:
    static bool hasParam(const QString &location);
    static bool appliesTo(const QString &path);
    // A UUID in lower case, or none.
    static std::optional<QString> idOf(const std::optional<QString> &text);
    static std::optional<QString> orgOf(const QString &location);
    static QString withoutOrg(const QString &location);
    // The web app's origin followed by the location, "org" set to `orgId` when given.
    static QString share(const QString &location, const std::optional<QString> &orgId = std::nullopt);
    // "https://" and the web app's host (a build setting).
    static QString webOrigin();
};

}  // namespace vantery
