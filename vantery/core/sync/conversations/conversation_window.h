#pragma once

// A conversation window: the newest 50 top-level chat messages (or the 50 before a cursor)
// with their reactions, files and card answers, and for the first window the conversation's
// members, pages, projects, the user's thread states and the pins. Applying a window stores
// it, removes what vanished from the server inside it, and writes the coverage row.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/sync/snapshot/snapshot.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

// Top-level messages per window; a window with fewer reaches the start of the conversation.
inline constexpr int kWindowSize = 50;

// The window of `conversationId`: the first one without `before`, else an older one. The API is
// held for the whole read: the caller's may go while it waits.
QCoro::Task<Snapshot> conversationWindow(std::shared_ptr<SupabaseSyncApi> api, QString conversationId,
                                         std::optional<MessagePageCursor> before = std::nullopt);

// Stores the window in one transaction (a savepoint of `outer`); rows fetched at or after
// `requestStart` are never removed.
QCoro::Task<void> applyConversationWindow(local_db::OrgDatabase &db, QString conversationId, Snapshot window,
                                          qint64 fetchedAtMicros, QDateTime requestStart,
                                          local_db::Transaction *outer = nullptr);

}  // namespace vantery::sync
