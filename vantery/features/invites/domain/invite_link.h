#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

namespace vantery {

// Invitation links: the app's own scheme ("vantery://invite?token=...") and web links of
// the app's own web host whose path ends in "/invite".
class InviteLink {
public:
    static bool isInviteUri(const QUrl &uri);
    // The token of an invitation link, else none.
    static std::optional<QString> tokenFrom(const QUrl &uri);
    // The fragment's "token" (read as a query string), else the query's; none unless it
    // matches the token pattern.
    static std::optional<QString> tokenFromParts(const QString &fragment, const QString &query);
    static bool isToken(const QString &text);
};

}  // namespace vantery
