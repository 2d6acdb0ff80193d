#include "vantery/features/schedule/data/schedule_handlers.h"

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::schedule {

using local_db::SqlArgs;

namespace {

QDateTime nowOf(const ScheduleHandlerContext &c) { return c.clock ? c.clock() : systemNow(); }

// The local row as the server holds it: deleted, then the server's copy when there is one.
QCoro::Task<void> restoreRow(const ScheduleHandlerContext &c, QString id, std::optional<QJsonObject> current) {
    if (!c.database) {
        co_return;
    }
    auto tx = c.database->transaction();
    QStringList ids{id};
    co_await local_db::deleteRows(*c.database, tableName(c.table), std::move(ids), true, tx.get());
    if (current) {
        QList<local_db::ServerRow> rows{*current};
        co_await local_db::upsertRows(*c.database, tableName(c.table), std::move(rows), nowOf(c), tx.get());
    }
    co_await tx->commit();
}

QCoro::Task<OutboxResult> drop(const ScheduleHandlerContext &c, QString id, QString reason,
                               std::optional<QJsonObject> current) {
    co_await restoreRow(c, id, current);
    co_return OutboxResult::dropped(reason);
}

// The server confirmed the row. Later entries of the row now update rather than insert, and
// the row stays pending for them; with none left, the server's copy is stored.
QCoro::Task<void> confirm(const ScheduleHandlerContext &c, OutboxEntry entry, QJsonObject row) {
    if (!c.database) {
        co_return;
    }
    const QString table = tableName(c.table);
    auto tx = c.database->transaction();
    const std::vector<local_db::OutboxRow> later =
        co_await outbox::laterOutboxEntries(*tx, entry.entityId, table, entry.seq);
    if (!later.empty()) {
        for (const local_db::OutboxRow &next : later) {
            local_db::JsonMap payload = next.payload;
            if (payload.is_object() && payload.contains("new") && payload["new"] == true) {
                payload["new"] = false;
                SqlArgs args{local_db::JsonMapConverter::toSql(payload), next.seq};
                co_await tx->customUpdate(QStringLiteral("UPDATE outbox SET payload = ? WHERE seq = ?"),
                                          std::move(args));
            }
        }
        SqlArgs args{local_db::toMicros(nowOf(c)), entry.entityId};
        co_await tx->customUpdate(
            QStringLiteral("UPDATE ") + table + QStringLiteral(" SET fetched_at = ? WHERE id = ?"), std::move(args));
    } else {
        co_await local_db::setLocalState(*c.database, table, entry.entityId, local_db::LocalState::synced, tx.get());
        QList<local_db::ServerRow> rows{row};
        co_await local_db::upsertRows(*c.database, table, std::move(rows), nowOf(c), tx.get());
    }
    co_await tx->commit();
}

QJsonObject columnsOf(const QJsonObject &values, const QStringList &columns) {
    QJsonObject out;
    for (const QString &column : columns) {
        if (values.contains(column)) {
            out.insert(column, values.value(column));
        }
    }
    return out;
}

// A fetch whose failure gives no copy.
QCoro::Task<std::optional<QJsonObject>> fetchQuietly(const ScheduleHandlerContext &c, QString id) {
    try {
        const std::optional<QJsonObject> row = co_await c.remote->fetch(c.table, id);
        co_return row;
    } catch (...) {
        co_return std::nullopt;
    }
}

// What the replay of an upsert reached: the stored row, or the reason to drop with the copy.
struct UpsertOutcome {
    std::optional<QJsonObject> row;
    QString dropReason;
    std::optional<QJsonObject> current;
};

// The context is copied: the handler may go while the server answers.
QCoro::Task<UpsertOutcome> send(ScheduleHandlerContext c, QString id, bool isNew, QJsonObject values) {
    const QJsonObject patch = columnsOf(values, writableColumns(c.table));
    if (isNew) {
        QJsonObject insertRow = columnsOf(values, insertOnlyColumns(c.table));
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            insertRow.insert(it.key(), it.value());
        }
        try {
            QJsonObject row = co_await c.remote->insert(c.table, insertRow);
            co_return UpsertOutcome{row, {}, std::nullopt};
        } catch (const PostgrestException &e) {
            if (e.code.value_or(QString()) != QLatin1String("23505")) {
                throw;
            }
            // An earlier insert reached the server and its answer was lost: update the row.
        }
        const std::optional<QJsonObject> updated = co_await c.remote->update(c.table, id, patch);
        if (!updated) {
            co_return UpsertOutcome{std::nullopt, QStringLiteral("refused"), std::nullopt};
        }
        co_return UpsertOutcome{updated, {}, std::nullopt};
    }
    const std::optional<QJsonObject> updated = co_await c.remote->update(c.table, id, patch);
    if (updated) {
        co_return UpsertOutcome{updated, {}, std::nullopt};
    }
    const std::optional<QJsonObject> current = co_await c.remote->fetch(c.table, id);
    co_return UpsertOutcome{std::nullopt, current ? QStringLiteral("refused") : QStringLiteral("gone"), current};
}

}  // namespace

// await-safe: the outbox queue awaits this at once while it holds the handler (a shared pointer)
QCoro::Task<OutboxResult> ScheduleUpsertHandler::replay(OutboxEntry entry) {
    const bool isNew = entry.payload.is_object() && entry.payload.contains("new") && entry.payload["new"] == true;
    if (!entry.payload.is_object() || !entry.payload.contains("values") || !entry.payload["values"].is_object()) {
        throw std::invalid_argument("schedule payload without values");
    }
    const QJsonObject values = local_db::toQtJson(entry.payload["values"]).toObject();
    UpsertOutcome outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await send(context_, entry.entityId, isNew, values);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        OutboxResult result = co_await refused(entry, isNew, failure);
        co_return result;
    }
    if (!outcome.row) {
        OutboxResult result = co_await drop(context_, entry.entityId, outcome.dropReason, outcome.current);
        co_return result;
    }
    co_await confirm(context_, entry, *outcome.row);
    co_return OutboxResult::done();
}

// await-safe: run only inside replay, which the outbox queue awaits while it holds this handler (a shared pointer)
QCoro::Task<OutboxResult> ScheduleUpsertHandler::refused(OutboxEntry entry, bool isNew, std::exception_ptr failure) {
    if (outbox::isTransientError(failure)) {
        co_return OutboxResult::transient(failure);
    }
    const QString code = outbox::serverErrorCode(failure);
    QString reason;
    if (code == QLatin1String("42501")) {
        reason = QStringLiteral("refused");
    } else if (code == QLatin1String("23514") || code == QLatin1String("22023") || code == QLatin1String("22007") ||
               code == QLatin1String("22008")) {
        reason = QStringLiteral("invalid");
    } else {
        co_return OutboxResult::permanent(outbox::genericErrorCode(failure));
    }
    // A new row has no server copy and disappears; an updated one shows the server's again.
    std::optional<QJsonObject> current;
    if (!isNew) {
        current = co_await fetchQuietly(context_, entry.entityId);
    }
    OutboxResult result = co_await drop(context_, entry.entityId, reason, current);
    co_return result;
}

// await-safe: the queue's discard awaits this at once under its own hold of the queue, which holds this handler
QCoro::Task<void> ScheduleUpsertHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    if (!context_.database) {
        co_return;
    }
    const QString table = tableName(context_.table);
    const std::vector<local_db::OutboxRow> queued =
        co_await outbox::laterOutboxEntries(transaction, entry.entityId, table, -1);
    for (const local_db::OutboxRow &row : queued) {
        if (row.seq != entry.seq) {
            co_return;  // a later write of the row settles it
        }
    }
    const std::optional<StoredScheduleRow> stored =
        co_await storedScheduleRow(transaction, context_.table, entry.entityId);
    if (stored && !stored->fetchedAt) {
        QStringList ids{entry.entityId};
        co_await local_db::deleteRows(*context_.database, table, std::move(ids), true, &transaction);
    }
}

// await-safe: the outbox queue awaits this at once while it holds the handler (a shared pointer)
QCoro::Task<OutboxResult> ScheduleDeleteHandler::replay(OutboxEntry entry) {
    std::exception_ptr failure;
    try {
        if (co_await context_.remote->remove(context_.table, entry.entityId)) {
            co_return OutboxResult::done();
        }
        const std::optional<QJsonObject> current = co_await context_.remote->fetch(context_.table, entry.entityId);
        if (!current) {
            co_return OutboxResult::done();  // already gone
        }
        co_await restoreRow(context_, entry.entityId, current);
        co_return OutboxResult::dropped(QStringLiteral("refused"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (outbox::isTransientError(failure)) {
        co_return OutboxResult::transient(failure);
    }
    if (outbox::serverErrorCode(failure) != QLatin1String("42501")) {
        co_return OutboxResult::permanent(outbox::genericErrorCode(failure));
    }
    const std::optional<QJsonObject> current = co_await fetchQuietly(context_, entry.entityId);
    if (current) {
        try {
            co_await restoreRow(context_, entry.entityId, current);
        } catch (...) {
        }
    }
    co_return OutboxResult::dropped(QStringLiteral("refused"));
}

outbox::OutboxHandlerList scheduleHandlers(Ref &ref, const QString &orgId) {
    ScheduleHandlerContext base;
    base.database = ref.watch(local_db::orgDbProvider(orgId));
    base.remote = ref.watch(scheduleRowsRemoteProvider);
    base.clock = ref.watch(clockProvider);
    outbox::OutboxHandlerList list;
    for (ScheduleTable table : {ScheduleTable::schedules, ScheduleTable::holidays}) {
        ScheduleHandlerContext c = base;
        c.table = table;
        list.push_back(std::make_shared<ScheduleUpsertHandler>(c));
        list.push_back(std::make_shared<ScheduleDeleteHandler>(c));
    }
    return list;
}

void registerScheduleOutboxHandlers() {
    outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::document, &scheduleHandlers);
}

}  // namespace vantery::schedule
