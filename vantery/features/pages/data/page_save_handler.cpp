/*
 * Stores page edits on the device first and later replays them to the server, merging them with
 * what others saved meanwhile. enqueuePageSave writes the draft, the local page row and the outbox
 * entry in one transaction; replay then sends the entry through attempt. An attempt ends in settle
 * when the server holds the text, or in keepDraft when the user has to look at it. The draft and
 * each queued entry carry a base, the version and text the edit started from, and settle moves
 * these bases forward so that later saves don't conflict with earlier ones.
 */
#include "vantery/features/pages/data/page_save_handler.h"

#include <QtCore/QJsonObject>
#include <stdexcept>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/pages/data/page_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::JsonMap;
using outbox::OutboxEntry;
using outbox::OutboxResult;

namespace {

// A NULL column or a value of another type reads as an empty string.
QString sqlText(const SqlValue &v) { return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString(); }
qint64 sqlInt(const SqlValue &v, qint64 fallback = 0) {
    return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : fallback;
}

// One row of page_drafts: the text as the user left it, and the server state it was started from.
struct PageDraftRecord {
    PageSaveBase base;
    QString title;
    QString body;
};

// Gives nullopt when the page has no draft. page_id is the table's conflict key, so one row at
// most is found. Columns are read by position, so the SELECT list and the indexes r[0] to r[4]
// have to change together.
QCoro::Task<std::optional<PageDraftRecord>> draftOf(local_db::DatabaseSession &session, QString pageId) {
    SqlArgs args{pageId};
    const auto found = co_await session.customSelect(
        QStringLiteral("SELECT base_version, base_title, base_body, title, body FROM page_drafts WHERE page_id = ?"),
        std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    const auto &r = found.rows.front();
    co_return PageDraftRecord{PageSaveBase{sqlInt(r[0], 1), sqlText(r[1]), sqlText(r[2])}, sqlText(r[3]),
                              sqlText(r[4])};
}

// Moves only the base. The user's title and body and the attention flag stay as they are.
QCoro::Task<void> rebaseDraft(local_db::DatabaseSession &session, QString pageId, PageSaveBase base) {
    SqlArgs args{base.version, base.title, base.body, pageId};
    co_await session.customUpdate(
        QStringLiteral("UPDATE page_drafts SET base_version = ?, base_title = ?, base_body = ? WHERE page_id = ?"),
        std::move(args));
}

QCoro::Task<void> deleteDraft(local_db::DatabaseSession &session, QString pageId) {
    SqlArgs args{pageId};
    co_await session.customUpdate(QStringLiteral("DELETE FROM page_drafts WHERE page_id = ?"), std::move(args));
}

QString payloadText(const JsonMap &payload, const char *key) { return outbox::jsonText(payload, key).value_or(QString()); }

PageEdit payloadEdit(const OutboxEntry &entry) {
    return PageEdit{payloadText(entry.payload, "title"), payloadText(entry.payload, "body")};
}

// Titles are compared trimmed because attempt sends them trimmed: " Plans " and "Plans" are the
// same edit. Bodies must match exactly, trailing blanks included.
bool sameEdit(const PageEdit &a, const PageEdit &b) { return a.title.trimmed() == b.title.trimmed() && a.body == b.body; }

std::vector<OutboxEntry> entriesOf(const std::vector<local_db::OutboxRow> &rows) { return outbox::outboxEntriesOf(rows); }

}  // namespace

// This is the form kept in the outbox entry's base; fromJson requires all three keys back.
JsonMap PageSaveBase::toJson() const {
    JsonMap out = JsonMap::object();
    out["version"] = version;
    out["title"] = title.toStdString();
    out["body"] = body.toStdString();
    return out;
}

PageSaveBase PageSaveBase::fromJson(const JsonMap &json) {
    // Each key is tested with contains before it is looked up, as json is const and a lookup can't
    // add a missing key. An entry without a base reaches this as an empty object and throws;
    // within attempt the exception goes to replay, which turns it into a result.
    if (!json.is_object() || !json.contains("version") || !json["version"].is_number() || !json.contains("title") ||
        !json["title"].is_string() || !json.contains("body") || !json["body"].is_string()) {
        throw std::invalid_argument("page save base: version, title and body are required");
    }
    // A version stored as a floating-point number is accepted and cut to a whole one, so 3.0 reads
    // as 3.
    const qint64 version = json["version"].is_number_integer() ? json["version"].get<qint64>()
                                                                : static_cast<qint64>(json["version"].get<double>());
    return PageSaveBase{version, QString::fromStdString(json["title"].get<std::string>()),
                        QString::fromStdString(json["body"].get<std::string>())};
}

PageSaveBase PageSaveBase::of(const WikiPage &page) {
    return PageSaveBase{page.summary.version, page.summary.title.written(), page.body.markdown};
}

// Shapes a page like a row from the server, so it can go through the same mirror upsert. An absent
// parent or author is written as null, whereas an absent timestamp leaves its column out
// altogether.
local_db::ServerRow wikiPageServerRow(const WikiPage &page) {
    const PageSummary &s = page.summary;
    const auto textOrNull = [](const std::optional<QString> &t) { return t ? QJsonValue(*t) : QJsonValue(QJsonValue::Null); };
    QJsonObject row{{QStringLiteral("id"), s.id},
                    {QStringLiteral("org_id"), s.orgId},
                    {QStringLiteral("conversation_id"), s.conversationId},
                    {QStringLiteral("parent_id"), textOrNull(s.parentId)},
                    {QStringLiteral("title"), s.title.written()},
                    {QStringLiteral("body"), page.body.markdown},
                    {QStringLiteral("position"), s.position},
                    {QStringLiteral("version"), s.version},
                    {QStringLiteral("is_home"), s.isHome},
                    {QStringLiteral("created_by"), textOrNull(s.createdBy)},
                    {QStringLiteral("updated_by"), textOrNull(s.updatedBy)},
                    {QStringLiteral("updated_via_agent"), textOrNull(s.updatedViaAgent)}};
    if (s.createdAt) {
        row.insert(QStringLiteral("created_at"), local_db::formatTimestampMicros(*s.createdAt));
    }
    if (s.updatedAt) {
        row.insert(QStringLiteral("updated_at"), local_db::formatTimestampMicros(*s.updatedAt));
    }
    return row;
}

// Returns the sequence number of the queued entry. With an outer transaction the work is nested in
// it, so the caller can tie the save to its own writes; without one it opens its own. Draft, page
// row and entry belong together: an entry without its draft would lose the text the user sees, and
// a draft without an entry would not be sent.
QCoro::Task<qint64> enqueuePageSave(local_db::OrgDatabase &db, outbox::Outbox &outbox, PageSaveRequest request,
                                    local_db::Transaction *outer) {
    auto tx = outer ? outer->nested() : db.transaction();
    auto reading = draftOf(*tx, request.pageId);
    const std::optional<PageDraftRecord> draft = co_await std::move(reading);
    // The save stays based on the text the user started from, unless told otherwise.
    const PageSaveBase base = draft && !request.overwrite ? draft->base : request.base;
    SqlArgs draftArgs{request.pageId, request.conversationId, base.version, base.title, base.body,
                      request.title,  request.body,           request.nowMicros};
    // Saving again replaces the page's one draft and clears any attention mark keepDraft has set,
    // since the new text is queued afresh.
    co_await tx->customUpdate(
        QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, "
                       "body, needs_attention, attention_reason, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, NULL, ?) "
                       "ON CONFLICT (page_id) DO UPDATE SET conversation_id = excluded.conversation_id, "
                       "base_version = excluded.base_version, base_title = excluded.base_title, "
                       "base_body = excluded.base_body, title = excluded.title, body = excluded.body, "
                       "needs_attention = 0, attention_reason = NULL, updated_at = excluded.updated_at"),
        std::move(draftArgs));
    // The local page shows the new text at once. Its version is left alone, which discarded relies
    // on when it puts the old text back.
    SqlArgs rowArgs{request.title, request.body, request.pageId};
    co_await tx->customUpdate(
        QStringLiteral("UPDATE pages SET title = ?, body = ?, local_state = 'pending' WHERE id = ?"), std::move(rowArgs));
    JsonMap payload = JsonMap::object();
    payload["title"] = request.title.toStdString();
    payload["body"] = request.body.toStdString();
    // The entry gets the base chosen above, not request.base, so draft and entry start from the
    // same version. Passing tx puts the entry into this transaction too.
    auto enqueueing = outbox.enqueue(outbox::OutboxOp::savePage, request.pageId, QStringLiteral("pages"), payload,
                                     base.toJson(), request.conversationId, std::nullopt, tx.get());
    const qint64 seq = co_await std::move(enqueueing);
    co_await tx->commit();
    co_return seq;
}

// attempts limits the update rounds within one replay. The repository is not built here but on
// first use.
PageSaveHandler::PageSaveHandler(std::shared_ptr<local_db::OrgDatabase> db, NowFn clock, RepositoryFactory repository,
                                 int attempts)
    : db_(std::move(db)), clock_(std::move(clock)), makeRepository_(std::move(repository)), attempts_(attempts) {}

std::shared_ptr<SupabasePageRepository> PageSaveHandler::repository() {
    if (!repository_) {
        repository_ = makeRepository_();
    }
    return repository_;
}

// An empty clock function falls back to the system time.
qint64 PageSaveHandler::nowMicros() const { return local_db::toMicros(clock_ ? clock_() : systemNow()); }

// Turns every failure of attempt into a result for the queue. The exception is stored and handled
// after the catch block because co_await isn't allowed inside a handler. Transient errors are
// sorted out first, so a lost connection doesn't mark the draft as needing attention.
QCoro::Task<OutboxResult> PageSaveHandler::replay(OutboxEntry entry) {
    std::exception_ptr failure;
    try {
        auto attempting = attempt(entry);
        OutboxResult result = co_await std::move(attempting);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    if (outbox::isTransientError(failure)) {
        co_return OutboxResult::transient(failure);
    }
    const QString code = outbox::serverErrorCode(failure);
    // Either the repository found the row unchanged after the update, or the server denied the
    // write itself. Trying again would meet the same answer, so the entry is dropped and the text
    // stays in the draft.
    if (code == QLatin1String("not_allowed") || code == QLatin1String("42501")) {
        auto refusing = refused(entry, attentionText(PageAttention::notEditable));
        OutboxResult result = co_await std::move(refusing);
        co_return result;
    }
    // 23514 is PostgreSQL's check violation: the text itself breaks a rule, so only a changed edit
    // can succeed.
    if (code == QLatin1String("23514")) {
        auto refusing = refused(entry, attentionText(PageAttention::invalid));
        OutboxResult result = co_await std::move(refusing);
        co_return result;
    }
    co_return OutboxResult::permanent(outbox::genericErrorCode(failure));
}

// Sends the edit under the condition that the page is still at the expected version, and on a
// conflict merges and tries again. Say the edit started at version 4 and the server is at 6: the
// update for 4 conflicts, the edit is merged with the text of 6, and the next round sends the
// result for version 6.
QCoro::Task<OutboxResult> PageSaveHandler::attempt(OutboxEntry entry) {
    const PageSaveBase base = PageSaveBase::fromJson(entry.base ? *entry.base : JsonMap::object());
    const PageEdit mine = payloadEdit(entry);
    PageEdit current = mine;
    qint64 version = base.version;
    for (int i = 0; i < attempts_; ++i) {
        const QJsonObject fields{{QStringLiteral("title"), current.title.trimmed()},
                                 {QStringLiteral("body"), current.body}};
        auto updating = repository()->updateIfVersion(entry.entityId, version, fields);
        const SaveOutcome outcome = co_await std::move(updating);
        if (const auto *saved = std::get_if<PageSaved>(&outcome)) {
            auto settling = settle(entry, saved->page);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        // There is no server copy to show, so only the draft is kept and marked.
        if (std::holds_alternative<PageGone>(outcome)) {
            auto keeping = keepDraft(entry, attentionText(PageAttention::deleted), std::nullopt);
            co_await std::move(keeping);
            co_return OutboxResult::dropped(attentionText(PageAttention::deleted));
        }
        const WikiPage theirs = std::get<PageConflict>(outcome).page;
        // The server already holds this text, for instance because an earlier send arrived but its
        // answer was lost. It counts as saved, without another write.
        if (sameEdit(theirs.edit(), current)) {
            auto settling = settle(entry, theirs);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        // "Mine" is always the edit as queued, also in later attempts.
        const MergeResult merged = mergePageEdit(PageEdit{base.title, base.body}, mine, theirs.edit());
        // The two edits can't be combined. The user's text stays in the draft, and the local page
        // takes the server's version for comparison.
        if (std::holds_alternative<MergeConflict>(merged)) {
            auto keeping = keepDraft(entry, attentionText(PageAttention::overlap), theirs);
            co_await std::move(keeping);
            co_return OutboxResult::dropped(attentionText(PageAttention::overlap));
        }
        const PageEdit clean = std::get<MergeClean>(merged).edit;
        // The merge added nothing to the server's text, so writing it would only raise the
        // version.
        if (sameEdit(clean, theirs.edit())) {
            auto settling = settle(entry, theirs);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        // The merged text is valid only against the version it was merged with, so both move
        // together. The merge base stays the entry's own: if version 7 appears meanwhile, the next
        // merge again starts from the text of version 4.
        current = clean;
        version = theirs.summary.version;
    }
    // Each round was overtaken by another save. Nothing is wrong with the edit, so the result is
    // transient and the draft is left untouched.
    co_return OutboxResult::transient(std::make_exception_ptr(AppException(
        std::nullopt, [](const AppLocalizations &l) { return l.pagesErrorBusySaving(); }, false, std::nullopt)));
}

// Keeps the text of an edit the server won't take and drops the entry. The page is fetched so the
// local row can go back to the server's text, but a failed fetch must not stop the draft from
// being kept.
QCoro::Task<OutboxResult> PageSaveHandler::refused(OutboxEntry entry, QString reason) {
    std::optional<WikiPage> current;
    try {
        auto fetching = repository()->fetchPage(entry.entityId);
        current = co_await std::move(fetching);
    } catch (...) {
        current.reset();  // shown without the server's copy
    }
    auto keeping = keepDraft(entry, reason, current);
    co_await std::move(keeping);
    co_return OutboxResult::dropped(reason);
}

// await-safe: run only inside replay (settle, keepDraft), which the outbox queue awaits while it holds this handler
QCoro::Task<void> PageSaveHandler::writeServerPage(WikiPage page, local_db::Transaction *tx) {
    // Synced first, so the mirror rule lets the server copy replace the pending row.
    co_await local_db::setLocalState(*db_, QStringLiteral("pages"), page.id(), local_db::LocalState::synced, tx);
    // Both writes use the caller's transaction, so the row isn't left marked synced with the
    // unsent text still in it.
    QList<local_db::ServerRow> rows{wikiPageServerRow(page)};
    co_await local_db::upsertRowsAt(*db_, QStringLiteral("pages"), std::move(rows), nowMicros(), tx);
}

// Brings the local state in line with a page the server now holds. What may be overwritten depends
// on whether more saves of this page are waiting. Without a database there is nothing to update,
// and the caller still reports its result.
QCoro::Task<void> PageSaveHandler::settle(OutboxEntry entry, WikiPage page) {
    if (!db_) {
        co_return;
    }
    auto tx = db_->transaction();
    auto listing = outbox::laterOutboxEntries(*tx, entry.entityId, QStringLiteral("pages"), entry.seq,
                                              QSet<outbox::OutboxOp>{outbox::OutboxOp::savePage});
    const std::vector<OutboxEntry> later = entriesOf(co_await std::move(listing));
    const PageSaveBase newBase = PageSaveBase::of(page);
    auto reading = draftOf(*tx, entry.entityId);
    const std::optional<PageDraftRecord> draft = co_await std::move(reading);
    // Nothing else is queued, so the local row can take the server's copy, including what a merge
    // brought in.
    if (later.empty()) {
        auto writing = writeServerPage(page, tx.get());
        co_await std::move(writing);
        // The draft is compared with the text as queued, not with the saved page, which may differ
        // after a merge. If they are equal, the draft has done its job and goes. Otherwise it
        // holds text this save didn't carry, so it stays and only its base moves on.
        if (draft && draft->title == payloadText(entry.payload, "title") &&
            draft->body == payloadText(entry.payload, "body")) {
            co_await deleteDraft(*tx, entry.entityId);
        } else if (draft) {
            co_await rebaseDraft(*tx, entry.entityId, newBase);
        }
    } else {
        const QString baseJson = QString::fromStdString(newBase.toJson().dump());
        // Say entries 7 and 8 both started from version 1, and 7 was saved as version 2. Left at
        // base 1, entry 8 would run into its own predecessor as a conflict, so it is moved to
        // version 2 and that text.
        for (const OutboxEntry &e : later) {
            SqlArgs args{baseJson, e.seq};
            co_await tx->customUpdate(QStringLiteral("UPDATE outbox SET base = ? WHERE seq = ?"), std::move(args));
        }
        if (draft) {
            co_await rebaseDraft(*tx, entry.entityId, newBase);
        }
        const PageSummary &s = page.summary;
        const auto textOrNull = [](const std::optional<QString> &t) { return t ? SqlValue(*t) : SqlValue(nullptr); };
        const SqlValue updated = s.updatedAt ? SqlValue(*s.updatedAt) : SqlValue(nullptr);
        // Title and body are left out on purpose: the row shows the text of a later save that is
        // still waiting. Version, author and times do move on. The server's time fills both
        // updated_at and server_updated_at, while fetched_at comes from the local clock.
        SqlArgs args{s.version, textOrNull(s.updatedBy), textOrNull(s.updatedViaAgent), updated, updated, nowMicros(),
                     entry.entityId};
        co_await tx->customUpdate(QStringLiteral("UPDATE pages SET version = ?, updated_by = ?, updated_via_agent = ?, "
                                                 "updated_at = ?, server_updated_at = ?, fetched_at = ? WHERE id = ?"),
                                  std::move(args));
    }
    co_await tx->commit();
}

// Makes sure the user's text survives an entry that is about to be dropped, and records the reason
// to show. If a server page is given, it replaces the local row in the same transaction.
QCoro::Task<void> PageSaveHandler::keepDraft(OutboxEntry entry, QString reason, std::optional<WikiPage> current) {
    if (!db_) {
        co_return;
    }
    auto tx = db_->transaction();
    auto reading = draftOf(*tx, entry.entityId);
    const std::optional<PageDraftRecord> draft = co_await std::move(reading);
    // Without a draft the entry holds the only copy of the edit, so a draft is rebuilt from its
    // payload and base and marked at once.
    if (!draft) {
        const PageSaveBase base = PageSaveBase::fromJson(entry.base ? *entry.base : JsonMap::object());
        const SqlValue conversation = entry.conversationId ? SqlValue(*entry.conversationId) : SqlValue(nullptr);
        SqlArgs args{entry.entityId, conversation, base.version, base.title, base.body,
                     payloadText(entry.payload, "title"), payloadText(entry.payload, "body"), reason, nowMicros()};
        co_await tx->customUpdate(
            QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, "
                           "title, body, needs_attention, attention_reason, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)"),
            std::move(args));
    } else {
        // Its base and text stay: they may hold newer edits than this entry.
        SqlArgs args{reason, entry.entityId};
        co_await tx->customUpdate(
            QStringLiteral("UPDATE page_drafts SET needs_attention = 1, attention_reason = ? WHERE page_id = ?"),
            std::move(args));
    }
    // From here on the user's text is found in the draft alone, and the page row shows what the
    // server has.
    if (current) {
        auto writing = writeServerPage(*current, tx.get());
        co_await std::move(writing);
    }
    co_await tx->commit();
}

// Takes back the local traces of a save that was given up. It works inside the caller's
// transaction and doesn't commit, so the caller decides whether it takes effect.
QCoro::Task<void> PageSaveHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    // Passing -1 in place of the entry's own number lists all queued saves of the page. The entry
    // may still be among them, so it is skipped by its seq.
    auto listing = outbox::laterOutboxEntries(transaction, entry.entityId, QStringLiteral("pages"), -1,
                                              QSet<outbox::OutboxOp>{outbox::OutboxOp::savePage});
    const std::vector<local_db::OutboxRow> all = co_await std::move(listing);
    for (const OutboxEntry &e : entriesOf(all)) {
        if (e.seq != entry.seq) {
            co_return;  // a later save still carries the edit
        }
    }
    auto reading = draftOf(transaction, entry.entityId);
    const std::optional<PageDraftRecord> draft = co_await std::move(reading);
    if (!draft) {
        co_return;
    }
    // The text the user started from is put back only while the row is still at that version. If
    // the draft began at version 4 and the row has since moved to 5, the condition matches nothing
    // and the newer text stays. The draft is deleted in both cases.
    SqlArgs args{draft->base.title, draft->base.body, entry.entityId, draft->base.version};
    co_await transaction.customUpdate(QStringLiteral("UPDATE pages SET title = ?, body = ? WHERE id = ? AND version = ?"),
                                      std::move(args));
    co_await deleteDraft(transaction, entry.entityId);
}

// Builds the handler for one org from the providers. The factory runs on the first replay that
// needs the repository, and the client is read through the container instead of being fetched
// here. The container is held as a raw pointer, so it has to outlive the handler. Each replay gets
// three update rounds.
outbox::OutboxHandlerList pageHandlers(Ref &ref, const QString &orgId) {
    auto db = ref.watch(local_db::orgDbProvider(orgId));
    NowFn clock = ref.watch(clockProvider);
    ProviderContainer *container = &ref.container();
    auto loss = ref.watch(connectionLossProvider);
    auto timers = ref.read(timerFactoryProvider);
    PageSaveHandler::RepositoryFactory factory = [container, loss, timers] {
        SupabasePageRepository::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        return std::make_shared<SupabasePageRepository>(std::move(client), RequestLimits(loss, timers));
    };
    return {std::make_shared<PageSaveHandler>(std::move(db), std::move(clock), std::move(factory), 3)};
}

// Registers the builder, not a handler: pageHandlers needs a Ref and an org id, which are supplied
// when it is called. Queued page saves find their handler only after this has run.
void registerPageOutboxHandlers() {
    outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::document, &pageHandlers);
}

}  // namespace vantery::pages
