#include "vantery/features/link_previews/domain/composer_link_preview.h"

namespace vantery {

ComposerLinkPreview ComposerLinkPreview::fromJson(const QJsonObject &entry) {
    ComposerLinkPreview p;
    p.url = entry.value(QLatin1String("url")).toString();
    const QString status = entry.value(QLatin1String("status")).toString();
    const QJsonValue card = entry.value(QLatin1String("card"));
    if (status == QLatin1String("pending")) {
        p.status = ComposerPreviewStatus::pending;
    } else if (status == QLatin1String("ok") && card.isObject()) {
        p.status = ComposerPreviewStatus::ok;
    }
    if (card.isObject()) {
        QJsonObject o = card.toObject();
        o.insert(QStringLiteral("url"), p.url);
        p.card = LinkPreview::fromJson(o);
    }
    p.imageUrl = QUrl(entry.value(QLatin1String("image_url")).toString());
    p.iconUrl = QUrl(entry.value(QLatin1String("icon_url")).toString());
    return p;
}

}  // namespace vantery
