#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/search/highlighted_text.h"
#include "vantery/core/search/local_search.h"

namespace vantery {

// One message found, by the server or on the device.
struct MessageSearchHit {
    QString id;
    QString conversationId;
    std::optional<QString> parentId;
    std::optional<QString> senderId;
    std::optional<QString> appId;
    search::HighlightedText snippet;
    std::optional<QDateTime> createdAt;
    // The root of a work item's comment thread, when the hit is a comment in it.
    std::optional<QString> itemRootId;

    // A server row; throws when "id" or "conversation_id" is not text.
    static MessageSearchHit fromRow(const QJsonObject &row);
    static MessageSearchHit fromLocal(const search::LocalHit &hit);
    friend bool operator==(const MessageSearchHit &, const MessageSearchHit &) = default;
};

}  // namespace vantery
