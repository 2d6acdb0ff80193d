#pragma once

// Local steps on work item rows shared by the repository and the outbox handlers: reading rows
// into records, writing server-shaped fields, laying still-queued changes over a server copy,
// and the merges of custom values and labels.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::local_db {
class DatabaseSession;
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::work {

// The summary columns of work_items w, in record order.
const QString &workSummaryColumns();
// One result row as a row map (JSON text columns stay text; the readers decode them).
WorkRow rowMapOf(const QStringList &columns, const std::vector<local_db::SqlValue> &values);
// Result rows as summaries; a row that cannot be read is skipped with a log line.
QList<WorkItemSummary> summariesOf(const local_db::SqlResultSet &result);

// The same read where the statement runs (the database thread), without a result set between.
class WorkSummaryReader final : public local_db::SqlRowReader {
public:
    void columns(const QStringList &names) override;
    void row(const local_db::SqlCursorRow &row) override;
    const QList<WorkItemSummary> &items() const { return items_; }
    QList<WorkItemSummary> takeItems() { return std::exchange(items_, {}); }
    // Logs the rows that could not be read; on the caller's thread, once the read is done.
    void logSkipped() const;

private:
    struct Skipped {
        QString id;
        std::exception_ptr error;
    };
    // Reads a row of plainly stored cells straight into a record; false (adding nothing) for any
    // other row, which then takes the general path with its exact errors.
    bool readPlain(const local_db::SqlCursorRow &row);
    std::vector<Skipped> skipped_;
    std::optional<WorkColumns> columns_;
    // The position of every summary column in the result, in record order; empty when one is
    // missing.
    std::vector<int> at_;
    // One row's cells, reused for every row.
    std::vector<local_db::SqlValue> cells_;
    QList<WorkItemSummary> items_;
};
// The summaries of a SELECT of workSummaryColumns, read through a WorkSummaryReader.
QCoro::Task<QList<WorkItemSummary>> selectSummaries(local_db::DatabaseSession &session, QString sql,
                                                    local_db::SqlArgs args);

// The oldest queued create of the item, in any state.
QCoro::Task<std::optional<qint64>> pendingWorkItemCreate(local_db::DatabaseSession &session, QString itemId);
// The item's entries queued after `seq`, oldest first; unreadable rows are skipped.
QCoro::Task<std::vector<outbox::OutboxEntry>> laterWorkEntries(
    local_db::DatabaseSession &session, QString itemId, qint64 seq,
    std::optional<QSet<outbox::OutboxOp>> ops = std::nullopt);
// The local row (every column) or none.
QCoro::Task<std::optional<WorkRow>> storedItem(local_db::DatabaseSession &session, QString id);

// Server-shaped fields onto the local row; mirror columns and local_state stay as they are. A
// "custom" object is laid over the stored values key by key (null removes a key).
QCoro::Task<void> writeItemFields(local_db::DatabaseSession &session, QString id, QJsonObject fields);
QCoro::Task<void> writeItemDescription(local_db::DatabaseSession &session, QString id, QString description,
                                       qint64 version);
// The server copy replaces the row, then the changes queued after `seq` are laid over it.
QCoro::Task<void> writeServerItem(local_db::OrgDatabase &db, qint64 nowMicros, QString id, QJsonObject serverRow,
                                  qint64 seq);
QCoro::Task<void> reapplyQueued(local_db::OrgDatabase &db, local_db::Transaction &tx, QString id, qint64 seq);

// The server's values with the user's changed keys applied (a key whose value equals the
// base's was not touched and keeps the server's value; a null or missing mine removes it).
Json mergeCustomChanges(const Json &base, const Json &server, const Json &mine);
// The server's labels without those the user removed and with those the user added.
QStringList mergeLabelChanges(const QStringList &base, const QStringList &server, const QStringList &mine);
// An object with text keys, anything else an empty object.
Json jsonObject(const Json &value);

}  // namespace vantery::work
