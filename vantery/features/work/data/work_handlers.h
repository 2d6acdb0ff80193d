#pragma once

// The replay handlers of the four offline work item writes (create, patch, description save,
// watch) with their discard hooks, and the rules that turn work errors into replay results.

#include <QCoroTask>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery {
class Ref;
}
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::work {

using outbox::OutboxEntry;
using outbox::OutboxResult;

struct WorkHandlerContext {
    // None while the organisation's database is not open: local steps are skipped.
    std::shared_ptr<local_db::OrgDatabase> database;
    std::shared_ptr<WorkRemote> remote;
    NowFn clock;
    qint64 nowMicros() const;
};

bool isTransientWorkError(const std::exception_ptr &error);
// The work wire text the error carries, else the generic code ("forbidden", "not_found", ...).
QString workRefusalCode(const std::exception_ptr &error);
OutboxResult workErrorResult(const std::exception_ptr &error);
bool isWorkItemGone(const std::exception_ptr &error, bool missingParent);

class WorkHandler : public outbox::OutboxHandler, public outbox::OutboxDiscardHook {
public:
    explicit WorkHandler(std::shared_ptr<const WorkHandlerContext> context) : context_(std::move(context)) {}
    QCoro::Task<OutboxResult> replay(OutboxEntry entry) final;

protected:
    virtual QCoro::Task<OutboxResult> run(OutboxEntry entry) = 0;
    const WorkHandlerContext &context() const { return *context_; }

private:
    std::shared_ptr<const WorkHandlerContext> context_;
};

class CreateWorkItemHandler final : public WorkHandler {
public:
    using WorkHandler::WorkHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::createWorkItem; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &tx) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

class PatchWorkItemHandler final : public WorkHandler {
public:
    using WorkHandler::WorkHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::patchWorkItem; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &tx) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<void> showServerCopy(OutboxEntry entry);
};

class SaveWorkItemDescriptionHandler final : public WorkHandler {
public:
    SaveWorkItemDescriptionHandler(std::shared_ptr<const WorkHandlerContext> context, int attempts = 3)
        : WorkHandler(std::move(context)), attempts_(attempts) {}
    outbox::OutboxOp op() const override { return outbox::OutboxOp::saveWorkItemDescription; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &tx) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;

private:
    QCoro::Task<void> settle(OutboxEntry entry, QString text, qint64 version);
    QCoro::Task<void> keepDraft(OutboxEntry entry, QString reason, std::optional<DescriptionConflict> server);
    int attempts_;
};

class SetWorkItemWatchHandler final : public WorkHandler {
public:
    using WorkHandler::WorkHandler;
    outbox::OutboxOp op() const override { return outbox::OutboxOp::setWorkItemWatch; }
    QCoro::Task<void> discarded(OutboxEntry entry, local_db::Transaction &tx) override;

protected:
    QCoro::Task<OutboxResult> run(OutboxEntry entry) override;
};

outbox::OutboxHandlerList buildWorkHandlers(std::shared_ptr<const WorkHandlerContext> context);
outbox::OutboxHandlerList workHandlers(Ref &ref, const QString &orgId);
// Puts the work list into the outbox's handler table; once, at start-up.
void registerWorkOutboxHandlers();

}  // namespace vantery::work
