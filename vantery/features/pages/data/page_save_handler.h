#pragma once

// Page saves made offline: the queued write (a draft, the pending local row and a savePage
// entry in one transaction) and its replay as a version-guarded update, merged three ways
// with a newer server version; an overlap, a gone page or a refusal keeps the edit as a draft
// that needs the user's attention.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/pages/domain/page_models.h"

namespace vantery {
class Ref;
}
namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::pages {

class SupabasePageRepository;

struct PageSaveBase {
    qint64 version = 1;
    QString title;
    QString body;

    // {"version", "title", "body"} in this order.
    outbox::JsonMap toJson() const;
    // All three keys required (std::invalid_argument otherwise); any number as the version.
    static PageSaveBase fromJson(const outbox::JsonMap &json);
    static PageSaveBase of(const WikiPage &page);
    friend bool operator==(const PageSaveBase &, const PageSaveBase &) = default;
};

// The page as a server row for the mirror write path.
local_db::ServerRow wikiPageServerRow(const WikiPage &page);

struct PageSaveRequest {
    QString pageId;
    QString conversationId;
    PageSaveBase base;  // the page as the editor holds it
    QString title;      // already trimmed by the caller
    QString body;
    qint64 nowMicros = 0;
    bool overwrite = false;  // take the given base even when a draft keeps an older one
};

// In one transaction (inside `outer` when given): the draft, the pending row and the entry.
// The new entry's sequence number.
QCoro::Task<qint64> enqueuePageSave(local_db::OrgDatabase &db, outbox::Outbox &outbox, PageSaveRequest request,
                                    local_db::Transaction *outer = nullptr);

class PageSaveHandler final : public outbox::OutboxHandler, public outbox::OutboxDiscardHook {
public:
    using RepositoryFactory = std::function<std::shared_ptr<SupabasePageRepository>()>;
    PageSaveHandler(std::shared_ptr<local_db::OrgDatabase> db, NowFn clock, RepositoryFactory repository,
                    int attempts = 3);

    outbox::OutboxOp op() const override { return outbox::OutboxOp::savePage; }
    QCoro::Task<outbox::OutboxResult> replay(outbox::OutboxEntry entry) override;
    QCoro::Task<void> discarded(outbox::OutboxEntry entry, local_db::Transaction &transaction) override;

private:
    std::shared_ptr<SupabasePageRepository> repository();
    qint64 nowMicros() const;
    QCoro::Task<outbox::OutboxResult> attempt(outbox::OutboxEntry entry);
    QCoro::Task<outbox::OutboxResult> refused(outbox::OutboxEntry entry, QString reason);
    QCoro::Task<void> settle(outbox::OutboxEntry entry, WikiPage page);
    QCoro::Task<void> keepDraft(outbox::OutboxEntry entry, QString reason, std::optional<WikiPage> current);
    QCoro::Task<void> writeServerPage(WikiPage page, local_db::Transaction *tx);

    std::shared_ptr<local_db::OrgDatabase> db_;
    NowFn clock_;
    RepositoryFactory makeRepository_;
    std::shared_ptr<SupabasePageRepository> repository_;
    int attempts_;
};

// The page handlers of one organisation, as the outbox queue is built with them.
outbox::OutboxHandlerList pageHandlers(Ref &ref, const QString &orgId);
// Puts the page save handler into the outbox's handler table (the documents slot); once.
void registerPageOutboxHandlers();

}  // namespace vantery::pages
