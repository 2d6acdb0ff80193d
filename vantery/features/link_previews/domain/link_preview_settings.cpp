/*
 * Builds the per-user preferences key for showing link previews and checks whether typed text
 * could name a domain.
 */
#include "vantery/features/link_previews/domain/link_preview_settings.h"

#include "vantery/core/prefs/account_prefs.h"

#include <QtCore/QRegularExpression>

namespace vantery::link_previews {

namespace {
const AccountPref kShowLinkPreviews("link_previews.show");
}  // namespace

QString showLinkPreviewsPrefsKey(const QString &userId) { return kShowLinkPreviews.key(userId); }

bool looksLikeDomain(const QString &text) {
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*://"));
    static const QRegularExpression rest(QStringLiteral("[/?#]"));
    static const QRegularExpression user(QStringLiteral("^.*@"));
    static const QRegularExpression port(QStringLiteral(":\\d*$"));
    static const QRegularExpression wildcard(QStringLiteral("^\\*\\."));
    static const QRegularExpression label(QStringLiteral("^[^\\s._\\-][^\\s._]{0,62}$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    QString host = text.trimmed().toLower();
    host.remove(scheme);
    if (const auto m = rest.match(host); m.hasMatch()) {
        host = host.left(m.capturedStart());
    }
    host.remove(user);
    host.remove(port);
    host.remove(wildcard);
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2 || host.size() > 253) {
        return false;
    }
    for (const QString &l : labels) {
        // A label has 1 to 63 characters, so "a..b" fails on its empty one.
        if (!label.match(l).hasMatch() || l.endsWith(QLatin1Char('-'))) {
            return false;
        }
    }
    // Turns away IPv4 addresses such as 10.0.0.1.
    return !digits.match(labels.last()).hasMatch();
}

}  // namespace vantery::link_previews
