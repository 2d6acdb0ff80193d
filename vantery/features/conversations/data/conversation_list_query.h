#pragma once

// The conversation list and the last message of each direct conversation, read from the
// organisation database; the backend form of the same list.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/features/conversations/domain/row_rules.h"

namespace vantery::conversations {

// A stored conversations row as the conversation record.
Conversation conversationFromRow(const local_db::ConversationRow &row);

// Bound: ?1 the user id, ?2 the organisation id.
const QString &conversationListSql();
const QSet<QString> &conversationListTables();

// Reads the rows of conversationListSql into the ordered list (default order) without thread
// totals, where the statement runs: the watch of the list reads through one of these.
class ConversationListReader final : public local_db::SqlRowReader {
public:
    ConversationListReader();
    ~ConversationListReader() override;
    void columns(const QStringList &names) override;
    void row(const local_db::SqlCursorRow &row) override;
    void finish() override;
    // Valid once the read finished.
    const ConversationListData &list() const { return list_; }

private:
    struct Columns;
    std::unique_ptr<Columns> columns_;
    ConversationListData list_;
};

// The read list with the thread totals; the reader's own list (no copy) when there are none.
ConversationListPtr withThreadTotals(std::shared_ptr<const ConversationListReader> rows,
                                     const sync::ThreadTotalsMap &totals);
// The rows of conversationListSql with the thread totals, as an ordered list (default order).
ConversationListData buildLocalList(const local_db::SqlResultSet &rows, const sync::ThreadTotalsMap &totals);
// The list with each member conversation's queued sends; the same object when none is queued.
ConversationListPtr withOutboxCounts(const ConversationListPtr &list, const outbox::OutboxSummary &summary);

// The backend form: conversation, DM member, pin and state rows to an ordered list.
ConversationListData buildConversationList(const QJsonArray &conversationRows, const QJsonArray &memberRows,
                                           const QJsonArray &pinRows, const QJsonArray &stateRows);
// A count read leniently: integers, truncated numbers, texts of digits; anything else is 0.
qint64 lenientCount(const QJsonValue &value);

// Bound: ?1 the organisation id.
const QString &dmLastMessagesSql();
const QSet<QString> &dmLastMessagesTables();
DmLastMessages dmLastMessagesFrom(const local_db::SqlResultSet &rows);

// Bound: ?1 the organisation id. Every conversations row, member or not.
const QString &conversationKindsSql();
const QSet<QString> &conversationKindsTables();
QHash<QString, ConversationKind> conversationKindsFrom(const local_db::SqlResultSet &rows);

}  // namespace vantery::conversations
