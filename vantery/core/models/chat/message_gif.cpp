#include "vantery/core/models/chat/message_gif.h"

namespace vantery {

std::optional<MessageGif> MessageGif::fromJson(const QJsonValue &value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue url = o.value(QLatin1String("url"));
    const QJsonValue still = o.value(QLatin1String("still"));
    const QJsonValue w = o.value(QLatin1String("w"));
    const QJsonValue h = o.value(QLatin1String("h"));
    if (!id.isString() || !url.isString() || !still.isString() || !w.isDouble() || !h.isDouble() ||
        w.toDouble() <= 0 || h.toDouble() <= 0) {
        return std::nullopt;
    }
    MessageGif g;
    g.id = id.toString();
    g.url = url.toString();
    g.still = still.toString();
    g.w = w.toDouble();
    g.h = h.toDouble();
    const QJsonValue title = o.value(QLatin1String("title"));
    if (title.isString()) {
        g.title = title.toString();
    }
    const QJsonValue provider = o.value(QLatin1String("provider"));
    if (provider.isString()) {
        g.provider = provider.toString();
    }
    return g;
}

QJsonObject MessageGif::toJson() const {
    return QJsonObject{{QStringLiteral("provider"), provider}, {QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},       {QStringLiteral("w"), w},
                       {QStringLiteral("h"), h},               {QStringLiteral("url"), url},
                       {QStringLiteral("still"), still}};
}

}  // namespace vantery
