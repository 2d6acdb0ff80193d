#pragma once

// Which stored messages a chat shows. Five kinds are shown; a thread whose root is stored with
// any other kind (a work item's discussion, for one) is hidden with all its replies. Every
// chat query that pages, counts or shows messages tests with these, so that they agree.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "vantery/core/local_db/schema/chat_kinds.h"

namespace vantery::local_db {
class DatabaseSession;
struct MessageRow;
}  // namespace vantery::local_db

namespace vantery::messages {

// "('text', 'system', 'call', 'meeting', 'thread_broadcast')".
using local_db::chatKindsSql;
// True when the message bound as ?1 is stored with a hidden kind.
QString hiddenRootSql();
// True when the parent of the message aliased "msg" is stored with a hidden kind.
QString inHiddenThreadSql();
// True when "msg" has a shown kind and is not in a hidden thread.
QString shownInChatSql();
// "<alias>.kind IN (...)": the shown kinds on a messages table or an alias of it.
QString shownKind(const QString &alias = QStringLiteral("messages"));
// The row's kind parses to a shown kind (a null kind reads as text, an unknown one is hidden).
bool rowShownInChat(const local_db::MessageRow &row);
bool kindTextShownInChat(const std::optional<QString> &kind);
// Those of `ids` that are stored with a hidden kind; one statement per 500 ids.
QCoro::Task<QSet<QString>> hiddenRootsAmong(local_db::DatabaseSession &db, QStringList ids);

// Splits `ids` into runs of at most `size`, order kept.
QList<QStringList> chunksOf(const QStringList &ids, int size = 500);
// "?<first>, ?<first+1>, ..." one per id, or "?, ?, ..." when `first` is 0.
QString placeholders(int count, int first = 0);

}  // namespace vantery::messages
