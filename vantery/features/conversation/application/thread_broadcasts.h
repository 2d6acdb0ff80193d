#pragma once

// Replies of a thread that were also sent to the channel.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"

namespace vantery {

using BroadcastRepliesStream = sync::QueryStream<QSet<QString>>;
// Ids of the thread's replies that have a channel copy; null without an organisation.
extern const ProviderFamily<std::shared_ptr<BroadcastRepliesStream>, QString> threadBroadcastRepliesProvider;

}  // namespace vantery
