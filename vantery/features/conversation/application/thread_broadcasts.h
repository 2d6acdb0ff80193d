#pragma once

// Replies that were also sent to the channel, and the words shown above a channel copy of one.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"

namespace vantery {

class AppLocalizations;

using BroadcastRepliesStream = sync::QueryStream<QSet<QString>>;
// Ids of the thread's replies that have a channel copy; null without an organisation.
extern const ProviderFamily<std::shared_ptr<BroadcastRepliesStream>, QString> threadBroadcastRepliesProvider;

// The first line of the root, white space folded, at most 120 characters; none for a missing or
// deleted root. A root without text gives `standIn` (its media in words), when given.
std::optional<QString> broadcastExcerpt(const std::optional<Message> &root, const QString &standIn = {});
QString broadcastLabel(const AppLocalizations &l10n, const std::optional<Message> &root, const QString &standIn = {});
// "Also sent to #name", or "Also sent to the conversation" without a channel name.
QString broadcastSentLabel(const AppLocalizations &l10n, const std::optional<QString> &channelName);

}  // namespace vantery
