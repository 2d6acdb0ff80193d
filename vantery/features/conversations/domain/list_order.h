#pragma once

// The order of the conversation list and the rank arithmetic of pinned conversations. Pure.

#include <QtCore/QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/search/collation.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery::conversations {

using NameOf = std::function<QString(const ConversationSummary &)>;

// Pinned (by rank, then id), then the others, then the muted; the last two by `sort`.
std::vector<ConversationSummary> orderSection(std::vector<ConversationSummary> summaries,
                                              const QString &languageCode, ConversationSort sort,
                                              const NameOf &nameOf = {});
std::vector<Conversation> orderChannelsByName(std::vector<Conversation> conversations,
                                              const QString &languageCode);
ConversationListData orderConversationList(ConversationListData data, const ConversationListOrder &order = {},
                                           const QString &languageCode = {}, const NameOf &dmName = {});

using search::compareCollatedTies;

// A rank after every pin rank among `summaries`; throws work::RankException for a malformed one.
QString pinRankAtEnd(const std::vector<ConversationSummary> &summaries);

// The rank writes that move `conversationId` to `target` among `pins` (display order); in
// write order, empty when nothing moves.
using PinWrites = std::vector<std::pair<QString, QString>>;
PinWrites pinMoveWrites(const std::vector<ConversationSummary> &pins, const QString &conversationId, int target);

}  // namespace vantery::conversations
