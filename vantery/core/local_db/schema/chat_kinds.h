#pragma once

// The stored message kinds a conversation's timeline shows. Both the store (eviction, which
// keeps a floor of timeline messages) and sync (counters, history windows) count by this one
// list, so that what is kept and what is counted cannot drift apart.
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::local_db {

// "text", "system", "call", "meeting", "thread_broadcast".
const QStringList &chatKinds();
// "('text', 'system', 'call', 'meeting', 'thread_broadcast')", for "kind IN ...".
const QString &chatKindsSql();
// True when the stored kind text is one of the shown kinds.
bool kindShownInChat(const QString &kind);

}  // namespace vantery::local_db
