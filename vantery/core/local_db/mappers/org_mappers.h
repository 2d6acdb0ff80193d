#pragma once

// Server rows of the organisation, chat, pages, files and schedules onto their local tables.

#include "vantery/core/local_db/mappers/server_row_mapping.h"

namespace vantery::local_db {

extern const ServerRowMapping orgFromServer;
extern const ServerRowMapping memberFromServer;
extern const ServerRowMapping conversationFromServer;
extern const ServerRowMapping conversationMemberFromServer;
extern const ServerRowMapping conversationStateFromServer;
extern const ServerRowMapping threadStateFromServer;
extern const ServerRowMapping messageFromServer;
extern const ServerRowMapping reactionFromServer;
extern const ServerRowMapping messagePinFromServer;
extern const ServerRowMapping fileFromServer;
extern const ServerRowMapping pageFromServer;
extern const ServerRowMapping scheduleFromServer;
extern const ServerRowMapping holidayFromServer;

// The conversation-level mention count: total minus thread mentions, never negative; null when
// the total does not read as an integer.
std::optional<qint64> topLevelMentionCount(const QJsonValue &mentionCount, const QJsonValue &threadMentionCount);

}  // namespace vantery::local_db
