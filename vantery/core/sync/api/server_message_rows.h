#pragma once

// Backend message, reaction, app reaction and file rows as the chat's records, for pages a
// caller holds in memory. Rows stored in the local database never pass through here.

#include <QtCore/QJsonObject>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::sync {

// A required value missing or of the wrong type, or a time that does not parse.
class ServerRowError : public std::runtime_error {
public:
    explicit ServerRowError(QString message_) : std::runtime_error("server row error"), message(std::move(message_)) {}
    QString message;
};

Message messageFromServerRow(const QJsonObject &row);
Reaction reactionFromServerRow(const QJsonObject &row);
Reaction appReactionFromServerRow(const QJsonObject &row);
FileInfo fileInfoFromServerRow(const QJsonObject &row);

}  // namespace vantery::sync
