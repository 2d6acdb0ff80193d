#pragma once

// How screens reach the user's thread state and the thread store, the badge counts over the
// thread totals, and the follow and mark-read actions every thread surface shares.

#include <QCoroTask>
#include <QtCore/QSet>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/features/threads/data/thread_repository.h"

class QWidget;

namespace vantery::threads {

// Root id to state for every thread of a conversation (null without an organisation).
using sync::threadStatesProvider;
// One root's state stream; null without an organisation.
extern const ProviderFamily<std::shared_ptr<sync::ThreadStateStream>, QString> threadStateProvider;
// Conversation id to thread totals; empty without an organisation or before the first value.
extern const Provider<sync::ThreadTotalsMap> currentThreadTotalsProvider;
// Conversations whose notify level is "none", by organisation.
using SilencedStream = sync::QueryStream<QSet<QString>>;
extern const ProviderFamily<std::shared_ptr<SilencedStream>, QString> silencedConversationsProvider;
// Threads that count towards the channel badge, silenced conversations left out.
extern const Provider<int> threadBadgeUnitsProvider;

extern const Provider<std::shared_ptr<ThreadInboxRemote>> threadInboxRemoteProvider;
// The organisation's thread store, or NoThreads without an organisation or a user.
extern const Provider<std::shared_ptr<ThreadRepository>> threadRepositoryProvider;

// The state of `rootId` in the conversation's shared map; none while unknown.
std::optional<ThreadState> myThreadState(ProviderContainer &container, const QString &conversationId,
                                         const QString &rootId);

// Follows or unfollows and says so in a toast of `context`'s window; a failure shows an error
// toast while `context` lives. Never throws.
QCoro::Task<void> setThreadFollow(ProviderContainer &container, QWidget *context, QString conversationId,
                                  bool follow, QString rootId);
// Marks the whole thread read; only failures are shown.
QCoro::Task<void> markThreadReadFromMenu(ProviderContainer &container, QWidget *context, QString conversationId,
                                         QString rootId);

// The binding of the timeline's thread read marks to the thread store, for the composition.
std::vector<ProviderOverride> threadsBindingOverrides();

}  // namespace vantery::threads
