/*
 * Turns one JSON entry of the preview answer into a ComposerLinkPreview, refusing it only when it
 * has no text "url" and otherwise mending or emptying the fields that do not fit.
 */
#include "vantery/features/link_previews/domain/composer_link_preview.h"

namespace vantery {

std::optional<ComposerLinkPreview> ComposerLinkPreview::fromJson(const QJsonObject &entry) {
    const QJsonValue url = entry.value(QStringLiteral("url"));
    if (!url.isString()) return std::nullopt;
    ComposerLinkPreview p;
    p.url = url.toString();
    // A missing or unknown status falls through to none.
    const QString status = entry.value(QStringLiteral("status")).toString();
    p.status = status == QStringLiteral("ok")        ? ComposerPreviewStatus::ok
               : status == QStringLiteral("pending") ? ComposerPreviewStatus::pending
                                                     : ComposerPreviewStatus::none;
    const QJsonValue card = entry.value(QStringLiteral("card"));
    if (card.isObject()) {
        QJsonObject object = card.toObject();
        // The entry's url replaces any url in the card, so the two cannot differ.
        object.insert(QStringLiteral("url"), p.url);
        p.card = LinkPreview::fromJson(object);
    } else if (p.status == ComposerPreviewStatus::ok) {
        p.status = ComposerPreviewStatus::none;
    }
    auto address = [&](const QString &key) -> std::optional<QUrl> {
        const QJsonValue v = entry.value(key);
        // Two kinds of absence: no text gives an empty QUrl inside the optional, while text that
        // fails strict parsing gives nullopt. Callers must test both.
        if (!v.isString()) return QUrl();
        QUrl parsed(v.toString(), QUrl::StrictMode);
        if (!parsed.isValid()) return std::nullopt;
        return parsed;
    };
    p.imageUrl = address(QStringLiteral("image_url"));
    p.iconUrl = address(QStringLiteral("icon_url"));
    return p;
}

}  // namespace vantery
