#pragma once

// Replay of schedule and holiday writes against the backend's tables. An insert whose answer
// was lost meets the duplicate key on its retry and becomes an update; a settled row takes the
// server's copy unless later entries of the same row are still queued.

#include <QtCore/QJsonObject>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/schedule/data/schedule_rows_remote.h"
#include "vantery/features/schedule/data/schedule_writes.h"

namespace vantery {
class Ref;
}

namespace vantery::schedule {

using outbox::OutboxEntry;
using outbox::OutboxResult;

struct ScheduleHandlerContext {
    ScheduleTable table = ScheduleTable::schedules;
    std::shared_ptr<local_db::OrgDatabase> database;
    std::shared_ptr<ScheduleRowsRemote> remote;
    NowFn clock;
};

class ScheduleUpsertHandler final : public outbox::OutboxHandler, public outbox::OutboxDiscardHook {
public:
    explicit ScheduleUpsertHandler(ScheduleHandlerContext context) : context_(std::move(context)) {}
    outbox::OutboxOp op() const override { return upsertOp(context_.table); }
    QCoro::Task<OutboxResult> replay(OutboxEntry entry) override;
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &transaction) override;

private:
    QCoro::Task<OutboxResult> refused(OutboxEntry entry, bool isNew, std::exception_ptr failure);
    ScheduleHandlerContext context_;
};

class ScheduleDeleteHandler final : public outbox::OutboxHandler {
public:
    explicit ScheduleDeleteHandler(ScheduleHandlerContext context) : context_(std::move(context)) {}
    outbox::OutboxOp op() const override { return deleteOp(context_.table); }
    QCoro::Task<OutboxResult> replay(OutboxEntry entry) override;

private:
    ScheduleHandlerContext context_;
};

// The four handlers (upsert and delete of each table) for `orgId`.
outbox::OutboxHandlerList scheduleHandlers(Ref &ref, const QString &orgId);
// Puts them into the documents part of the outbox's handler table; once, at start-up.
void registerScheduleOutboxHandlers();

}  // namespace vantery::schedule
