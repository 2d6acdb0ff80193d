/*
 * Builds the same hit type from a server row or a device row, so that both can be merged and shown
 * alike. Neither path sets itemRootId, which stays empty here.
 */
#include "vantery/features/search/domain/message_search_hit.h"

#include <stdexcept>

namespace vantery {

namespace {

QString requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) throw std::runtime_error(std::string("search: the row's ") + key + " is not text");
    return v.toString();
}

// An absent key, a JSON null and a value of another type all give nullopt, so none of them rejects
// the row.
std::optional<QString> optionalText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

}  // namespace

MessageSearchHit MessageSearchHit::fromRow(const QJsonObject &row) {
    MessageSearchHit hit;
    hit.id = requiredText(row, "id");
    hit.conversationId = requiredText(row, "conversation_id");
    hit.parentId = optionalText(row, "parent_id");
    hit.senderId = optionalText(row, "sender_id");
    hit.appId = optionalText(row, "app_id");
    // A snippet that is not text is parsed as an empty string.
    hit.snippet = search::HighlightedText::parse(row.value(QLatin1String("snippet")).toString());
    if (const std::optional<QString> at = optionalText(row, "created_at")) {
        // A time that cannot be parsed leaves createdAt empty; 10:00+02:00 is kept as 08:00 UTC.
        const QDateTime parsed = QDateTime::fromString(*at, Qt::ISODateWithMs);
        if (parsed.isValid()) hit.createdAt = parsed.toUTC();
    }
    return hit;
}

MessageSearchHit MessageSearchHit::fromLocal(const search::LocalHit &local) {
    MessageSearchHit hit;
    hit.id = local.id;
    hit.conversationId = local.conversationId;
    hit.parentId = local.parentId;
    hit.senderId = local.senderId;
    hit.appId = local.appId;
    hit.snippet = search::HighlightedText::parse(local.snippet);
    if (local.createdAt.isValid()) hit.createdAt = local.createdAt;
    return hit;
}

}  // namespace vantery
