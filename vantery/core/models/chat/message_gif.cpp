/*
 * Converts a message's GIF to and from JSON. Reading is all or nothing for the id, both addresses
 * and the two sizes, while title and provider are optional; writing puts out every field under the
 * same keys that reading looks up.
 */
#include "vantery/core/models/chat/message_gif.h"

#include <algorithm>
#include <cmath>

namespace vantery {

namespace {
// A side from the wire: none unless finite, above 0 and within int range; then whole, 1..4096.
std::optional<int> side(const QJsonValue &v) {
    if (!v.isDouble()) {
        return std::nullopt;
    }
    const double d = v.toDouble();
    if (!std::isfinite(d) || d <= 0 || d > 2147483647.0) {
        return std::nullopt;
    }
    // The upper bound is applied before the cast, so the int conversion never sees more than 4096.
    // 0.5 truncates to 0 and is raised to 1; 5000.7 becomes 4096.
    return std::clamp(int(std::trunc(std::min(d, 4096.0))), 1, 4096);
}
}  // namespace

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
    const std::optional<int> width = side(w);
    const std::optional<int> height = side(h);
    if (!id.isString() || !url.isString() || !still.isString() || !width || !height) {
        return std::nullopt;
    }
    MessageGif g;
    g.id = id.toString();
    g.url = url.toString();
    g.still = still.toString();
    g.w = *width;
    g.h = *height;
    const QJsonValue title = o.value(QLatin1String("title"));
    if (title.isString()) {
        g.title = title.toString();
    }
    // A missing or non-text provider leaves the member's default in place, so the GIF is still
    // accepted.
    const QJsonValue provider = o.value(QLatin1String("provider"));
    if (provider.isString()) {
        g.provider = provider.toString();
    }
    return g;
}

// A GIF whose sizes lie in 1..4096 reads back equal. One with the default sizes of 0 is written,
// but fromJson refuses it.
QJsonObject MessageGif::toJson() const {
    return QJsonObject{{QStringLiteral("provider"), provider}, {QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},       {QStringLiteral("w"), w},
                       {QStringLiteral("h"), h},               {QStringLiteral("url"), url},
                       {QStringLiteral("still"), still}};
}

}  // namespace vantery
