#pragma once

// The organisation's link preview settings and the client's check of a typed domain.

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::link_previews {

constexpr int kMaxBlockedDomains = 200;

struct OrgLinkPreviewSettings {
    bool enabled = true;
    QStringList blockedDomains;
    bool embedsEnabled = true;
    friend bool operator==(const OrgLinkPreviewSettings &, const OrgLinkPreviewSettings &) = default;
};

// The preferences key of the user's remembered "show link previews".
QString showLinkPreviewsPrefsKey(const QString &userId);

// Whether a typed text names a host that could be a domain: scheme, user, port, path and a
// leading "*." are ignored; at least two labels, no all-digit last label, at most 253 characters.
bool looksLikeDomain(const QString &text);

}  // namespace vantery::link_previews
