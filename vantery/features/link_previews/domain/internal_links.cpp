/*
 * Recognises http and https links whose host is in the given set and works out which item, page or
 * message they point to. internalLinkPreview checks the URL and host, normalises the path, lets
 * namesAnotherOrg stop links for another organisation, then tries the path patterns in turn. No
 * result means the link is not internal; a preview without a target means it is internal but was
 * not matched to a record.
 */
#include "vantery/features/link_previews/domain/internal_links.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace vantery::link_previews {

namespace {

// Lower case only: the path and the message id are lowered before they are matched.
#define VTY_UUID "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"

struct Patterns {
    QRegularExpression itemById{QStringLiteral("^/(?:work/items|conversations/" VTY_UUID "/items)/(" VTY_UUID ")$")};
    // The key is two to six characters and the number runs from 1 to 999999999 without leading
    // zeros, so toLongLong cannot overflow.
    QRegularExpression itemByKey{QStringLiteral("^/work/([a-z][a-z0-9]{1,5})-([1-9][0-9]{0,8})$")};
    QRegularExpression page{QStringLiteral("^/(?:pages|conversations/" VTY_UUID "/docs)/(" VTY_UUID ")$")};
    QRegularExpression message{QStringLiteral("^/(?:conversations|dms)/(" VTY_UUID ")$")};
    QRegularExpression uuid{QStringLiteral("^" VTY_UUID "$")};
};

const Patterns &patterns() {
    static const Patterns p;
    return p;
}

// Each org parameter must equal the caller's: with org A1, "?org=a1&org=b2" gives true at the
// second part. A bare "org" also gives true, as does an org parameter when orgId is none.
bool namesAnotherOrg(const QString &url, const std::optional<QString> &orgId) {
    const qsizetype q = url.indexOf(QLatin1Char('?'));
    if (q < 0) {
        return false;
    }
    const qsizetype hash = url.indexOf(QLatin1Char('#'), q + 1);
    const QString query = url.mid(q + 1, hash < 0 ? -1 : hash - q - 1).toLower();
    const QString mine = orgId ? QStringLiteral("org=") + orgId->toLower() : QString();
    for (const QString &part : query.split(QLatin1Char('&'))) {
        if (part == QLatin1String("org") || part.startsWith(QLatin1String("org="))) {
            if (!orgId || part != mine) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<LinkPreview> internalLinkPreview(const QString &url, const QSet<QString> &hosts,
                                               const std::optional<QString> &orgId) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    if (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    const QString host = parsed.host().toLower();
    if (host.isEmpty() || !hosts.contains(host)) {
        return std::nullopt;
    }
    QString path = parsed.path().toLower();
    // The patterns allow no trailing slash, so "/work/abc-42/" must lose its own; the size check
    // keeps a root path as "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    LinkPreview preview;
    preview.url = url;
    preview.domain = host;
    preview.kind = LinkPreviewKind::internal;
    // Returns before the target is read, so the link stays internal but points at no record.
    if (namesAnotherOrg(url, orgId)) {
        return preview;
    }
    const Patterns &p = patterns();
    if (const auto m = p.itemById.match(path); m.hasMatch()) {
        preview.target = InternalTarget::item;
        preview.targetId = m.captured(1);
    } else if (const auto k = p.itemByKey.match(path); k.hasMatch()) {
        preview.target = InternalTarget::item;
        preview.k = k.captured(1).toUpper();
        preview.n = k.captured(2).toLongLong();
    } else if (const auto g = p.page.match(path); g.hasMatch()) {
        preview.target = InternalTarget::page;
        preview.targetId = g.captured(1);
    } else if (const auto c = p.message.match(path); c.hasMatch()) {
        const QUrlQuery query(parsed);
        const QString message = query.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded).toLower();
        // Without a well-formed message id, a plain conversation link keeps no target.
        if (query.hasQueryItem(QStringLiteral("message")) && p.uuid.match(message).hasMatch()) {
            preview.target = InternalTarget::message;
            preview.targetId = message;
            preview.conversationId = c.captured(1);
        }
    }
    return preview;
}

QString internalTargetTable(InternalTarget target) {
    switch (target) {
        case InternalTarget::item:
            return QStringLiteral("work_items");
        case InternalTarget::page:
            return QStringLiteral("pages");
        case InternalTarget::message:
            break;
    }
    return QStringLiteral("messages");
}

}  // namespace vantery::link_previews
