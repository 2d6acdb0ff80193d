/*
 * Turns rows of the local `pages` and `page_drafts` tables into pages as a member sees them, and
 * carries writes either into the outbox or to the server and back into those tables. The watches
 * never receive results directly from the repository's writes: they watch both tables and rebuild
 * their value when the query result changes. The column lists and the functions that read rows by
 * index form one contract, so they have to change together. Saving an edit runs in a single
 * transaction that merges, queues or parks the text as a draft. The other page changes call the
 * server first, report success or failure to the connectivity signals, and touch the database only
 * after an answer.
 */
#include "vantery/features/pages/data/local_page_repository.h"

#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/pages/data/page_save_handler.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

using local_db::SqlArgs;
using local_db::SqlValue;

namespace {

// The pages as shown: a draft that needs no attention in place of the row's title and body. The
// body is the sixth column, between these two parts.
const QString kShownBefore = QStringLiteral(
    "p.id, p.org_id, p.conversation_id, p.parent_id, "
    "CASE WHEN d.page_id IS NOT NULL AND d.needs_attention = 0 THEN d.title ELSE p.title END, ");
// These columns land at indexes 6 to 13, because the body, or a NULL in its place, always fills
// index 5. That keeps one set of indexes valid for both the full and the summary select.
const QString kShownAfter = QStringLiteral(
    ", p.position, p.version, p.is_home, p.created_by, p.updated_by, p.updated_via_agent, p.created_at, "
    "p.updated_at");
// Built from the two parts above, so it must stay below them: constants in one source file are
// initialised in order of definition.
const QString kShownColumns =
    kShownBefore +
    QStringLiteral("CASE WHEN d.page_id IS NOT NULL AND d.needs_attention = 0 THEN d.body ELSE p.body END") +
    kShownAfter;
// The same for a list of pages, whose rows hold no body: the list is read again on every change to
// a page or a draft, and read every page's body each time only to leave it.
const QString kSummaryColumns = kShownBefore + QStringLiteral("NULL") + kShownAfter;
// The left join keeps pages that have no draft. `page_id` is the conflict key of `page_drafts`, so
// a page matches at most one draft and is never listed twice. A draft whose page row is gone
// doesn't appear here, only in the draft select.
const QString kShownFrom = QStringLiteral(" FROM pages p LEFT JOIN page_drafts d ON d.page_id = p.id");

// NULL or a value of another type becomes an empty string, where a plain `std::get` would throw.
// Use the optional variants below when NULL has a meaning of its own, as with a page without a
// parent.
QString textAt(const std::vector<SqlValue> &r, size_t i) {
    return std::holds_alternative<QString>(r[i]) ? std::get<QString>(r[i]) : QString();
}
std::optional<QString> optionalTextAt(const std::vector<SqlValue> &r, size_t i) {
    return std::holds_alternative<QString>(r[i]) ? std::optional<QString>(std::get<QString>(r[i])) : std::nullopt;
}
std::optional<qint64> optionalIntAt(const std::vector<SqlValue> &r, size_t i) {
    return std::holds_alternative<qint64>(r[i]) ? std::optional<qint64>(std::get<qint64>(r[i])) : std::nullopt;
}

// Reads by position, in the order of the shown columns, and skips index 5, the body. `queueSave`
// selects the bare `pages` row in the same order so that it can use this too. A NULL position
// reads as 0 and a NULL version as 1.
PageSummary shownSummary(const std::vector<SqlValue> &r) {
    PageSummary s;
    s.id = textAt(r, 0);
    s.orgId = textAt(r, 1);
    s.conversationId = textAt(r, 2);
    s.parentId = optionalTextAt(r, 3);
    s.title = MemberText(textAt(r, 4));
    s.position = optionalIntAt(r, 6).value_or(0);
    s.version = optionalIntAt(r, 7).value_or(1);
    s.isHome = optionalIntAt(r, 8).value_or(0) != 0;
    s.createdBy = optionalTextAt(r, 9);
    s.updatedBy = optionalTextAt(r, 10);
    s.updatedViaAgent = optionalTextAt(r, 11);
    s.createdAt = optionalIntAt(r, 12);
    s.updatedAt = optionalIntAt(r, 13);
    return s;
}

// None when the shown body is not stored.
std::optional<WikiPage> shownPage(const std::vector<SqlValue> &r) {
    // A NULL body means that only the summary is known, which differs from an empty body: an empty
    // string is a stored page with no text.
    const std::optional<QString> body = optionalTextAt(r, 5);
    if (!body) {
        return std::nullopt;
    }
    return WikiPage{shownSummary(r), PageContent{*body}};
}

// Starts from the drafts, so a draft outlives its page in the result, with NULL from index 9 on.
// Indexes 0 to 8 come from the draft and 9 to 21 from the page; `draftFromRow` relies on that
// split.
const QString kDraftSelect = QStringLiteral(
    "SELECT d.page_id, d.conversation_id, d.base_version, d.base_title, d.base_body, d.title, d.body, "
    "d.needs_attention, d.attention_reason, p.id, p.org_id, p.conversation_id, p.parent_id, p.title, p.position, "
    "p.version, p.is_home, p.created_by, p.updated_by, p.updated_via_agent, p.created_at, p.updated_at "
    "FROM page_drafts d LEFT JOIN pages p ON p.id = d.page_id");

// Rebuilds the version the edit started from, as well as the edit itself. The page row supplies
// only the surroundings, such as parent and position; its title and version (indexes 13 and 15)
// are left unread on purpose of the base staying what the draft recorded.
StoredPageDraft draftFromRow(const std::vector<SqlValue> &r) {
    StoredPageDraft d;
    d.pageId = textAt(r, 0);
    PageSummary s;
    if (std::holds_alternative<QString>(r[9])) {
        s.id = textAt(r, 9);
        s.orgId = textAt(r, 10);
        s.conversationId = textAt(r, 11);
        s.parentId = optionalTextAt(r, 12);
        s.position = optionalIntAt(r, 14).value_or(0);
        s.isHome = optionalIntAt(r, 16).value_or(0) != 0;
        s.createdBy = optionalTextAt(r, 17);
        s.updatedBy = optionalTextAt(r, 18);
        s.updatedViaAgent = optionalTextAt(r, 19);
        s.createdAt = optionalIntAt(r, 20);
        s.updatedAt = optionalIntAt(r, 21);
    } else {
        // The page is no longer stored: a stand-in summary from the draft.
        s.id = d.pageId;
        s.conversationId = textAt(r, 1);
    }
    // For a draft begun at version 3 whose page row is now at version 5, the base says 3, with the
    // title and body of that time. `queueSave` needs exactly this as the common ancestor of its
    // merge.
    s.title = MemberText(textAt(r, 3));
    s.version = optionalIntAt(r, 2).value_or(1);
    d.base = WikiPage{s, PageContent{textAt(r, 4)}};
    d.edit = PageEdit{textAt(r, 5), textAt(r, 6)};
    // The reason column counts only while the flag is set. Otherwise `attention` stays none, which
    // marks a draft that is shown in place of its page.
    if (optionalIntAt(r, 7).value_or(0) != 0) {
        d.attention = parseAttention(textAt(r, 8));
    }
    return d;
}

// The session is taken by reference, so the caller must keep it alive until the task has finished.
// Passing a transaction makes the read part of it, as `queueSave` needs.
QCoro::Task<std::optional<StoredPageDraft>> draftIn(local_db::DatabaseSession &session, QString id) {
    SqlArgs args{id};
    const auto found = co_await session.customSelect(kDraftSelect + QStringLiteral(" WHERE d.page_id = ?"), std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    co_return draftFromRow(found.rows.front());
}

// Changes the text and its time only. The base and the attention state stay, so a draft waiting
// for a choice goes on waiting with the newest text. Without a draft for `id` nothing is written.
QCoro::Task<void> setDraftText(local_db::DatabaseSession &session, QString id, QString title, QString body, qint64 now) {
    SqlArgs args{title, body, now, id};
    co_await session.customUpdate(
        QStringLiteral("UPDATE page_drafts SET title = ?, body = ?, updated_at = ? WHERE page_id = ?"), std::move(args));
}

// An error that already carries a code is passed on as it is, since it says more than a general
// message. Anything else becomes `needs_connection`, with the original error handed along.
AppException needsConnection(const std::exception_ptr &error) {
    const auto app = AppException::from(error);
    if (app && app->code()) {
        return *app;
    }
    return AppException(
        std::nullopt, [](const AppLocalizations &l) { return l.localDataNeedsConnection(); }, false,
        QStringLiteral("needs_connection"), error);
}

}  // namespace

// --- watches --------------------------------------------------------------------------------

PageListWatch::PageListWatch(local_db::OrgDatabase &db)
    : watch_(db.watch(QStringLiteral("SELECT ") + kSummaryColumns + kShownFrom, {},
                      {QStringLiteral("pages"), QStringLiteral("page_drafts")})) {
    // The list is rebuilt in full and put in place before `announce`, so a slot on `changed`
    // already reads the new value. A failed read takes the other path and leaves the last good
    // list where it is.
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        QList<PageSummary> list;
        list.reserve(qsizetype(watch_->result().rows.size()));
        for (const auto &r : watch_->result().rows) {
            list.push_back(shownSummary(r));
        }
        value_ = std::move(list);
        announce();
    });
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { fail(watch_->lastError()); });
}

// Defaulted here and not in the header, where `QueryWatch` is only declared: destroying the
// `unique_ptr` needs the complete type.
PageListWatch::~PageListWatch() = default;

PageDraftsWatch::PageDraftsWatch(local_db::OrgDatabase &db)
    : watch_(db.watch(kDraftSelect, {}, {QStringLiteral("pages"), QStringLiteral("page_drafts")})) {
    // Follows every draft, including those that need attention and those whose page is gone. The
    // `pages` table is watched as well because each base takes its parent, position and other
    // details from the page row.
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, [this] {
        QList<StoredPageDraft> list;
        for (const auto &r : watch_->result().rows) {
            list.push_back(draftFromRow(r));
        }
        value_ = std::move(list);
        announce();
    });
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { fail(watch_->lastError()); });
}

PageDraftsWatch::~PageDraftsWatch() = default;

// `id` is copied into the query arguments first and moved into `id_` last. Members are initialised
// in the order the header declares them, with `watch_` ahead of `id_`, so swapping those
// declarations would hand the query a moved-from string.
PageWatch::PageWatch(local_db::OrgDatabase &db, std::shared_ptr<LocalPageRepository> store, QString id)
    : watch_(db.watch(QStringLiteral("SELECT ") + kShownColumns + kShownFrom + QStringLiteral(" WHERE p.id = ?"),
                      SqlArgs{id}, {QStringLiteral("pages"), QStringLiteral("page_drafts")})),
      store_(store),
      id_(std::move(id)) {
    connect(watch_.get(), &local_db::QueryWatch::resultChanged, this, &PageWatch::onResult);
    connect(watch_.get(), &local_db::QueryWatch::failed, this, [this] { fail(watch_->lastError()); });
}

// Tells a `fetch` that is still waiting that its watch is gone; the coroutine holds its own
// reference to the flag.
PageWatch::~PageWatch() { *alive_ = false; }

// Decides between showing, fetching and reporting the page as gone. A row with a body is shown at
// once. The first result without one, be it no row or a row with a NULL body, starts the only
// fetch of this watch. Later a missing row means gone, while a row that still lacks its body
// changes nothing.
void PageWatch::onResult() {
    const auto &rows = watch_->result().rows;
    const std::optional<WikiPage> page = rows.empty() ? std::nullopt : shownPage(rows.front());
    if (page) {
        emitted_ = true;
        value_ = page;
        announce();
        return;
    }
    if (rows.empty() && (emitted_ || fetchStarted_)) {
        // During a fetch a missing row is no answer yet, so it is held back; `fetch` itself
        // announces when the server has no such page.
        if (!fetching_) {
            value_.reset();
            announce();  // deleted, or the server has no such page
        }
        return;
    }
    if (!emitted_ && !fetchStarted_) {
        // Set before the call because a QCoro task starts running at once, and a result arriving
        // meanwhile must not start a second fetch. The task isn't awaited: it runs on after the
        // local handle is destroyed.
        fetchStarted_ = true;
        auto fetching = fetch();
        Q_UNUSED(fetching);
    }
}

QCoro::Task<void> PageWatch::fetch() {
    // Copied before the first suspension, because `this` may be destroyed during the wait and
    // `alive_` with it. After the await no member may be touched until this flag has been checked.
    const std::shared_ptr<bool> alive = alive_;
    // The watch holds the repository weakly, and this strong reference lasts only for the fetch,
    // so an open watch doesn't keep the repository alive.
    const std::shared_ptr<LocalPageRepository> store = store_.lock();
    if (!store) {
        co_return;
    }
    fetching_ = true;
    std::optional<WikiPage> page;
    std::exception_ptr failure;
    try {
        auto reading = store->fetchFromServer(id_);
        page = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    // Cleared before either signal goes out, so that from here on `onResult` treats a missing row
    // as a deleted page. A failure leaves `value_` alone and doesn't reset `fetchStarted_`, so
    // this watch won't try again by itself.
    fetching_ = false;
    if (failure) {
        fail(failure);
    } else if (!page) {
        value_.reset();
        announce();
    }
    // A stored page comes back through the watched query.
}

// --- repository -----------------------------------------------------------------------------

LocalPageRepository::LocalPageRepository(LocalPageDeps deps) : deps_(std::move(deps)) {}

// Microseconds, the unit used for the local time columns written here. The injected clock wins
// when there is one.
qint64 LocalPageRepository::nowMicros() const { return local_db::toMicros(deps_.clock ? deps_.clock() : systemNow()); }

// Null stands for success. The callers catch into an `exception_ptr` and come here once for both
// results, before they rethrow or write anything.
void LocalPageRepository::reported(std::exception_ptr error) const {
    if (!deps_.signals) {
        return;
    }
    if (error) {
        deps_.signals->requestFailed(error);
    } else {
        deps_.signals->requestSucceeded();
    }
}

std::unique_ptr<PageListWatch> LocalPageRepository::watchSummaries() { return std::make_unique<PageListWatch>(*deps_.db); }

// `shared_from_this` throws `std::bad_weak_ptr` unless a `shared_ptr` owns the repository, so
// create it through one.
std::unique_ptr<PageWatch> LocalPageRepository::watchPage(const QString &id) {
    return std::make_unique<PageWatch>(*deps_.db, shared_from_this(), id);
}

std::unique_ptr<PageDraftsWatch> LocalPageRepository::watchDrafts() { return std::make_unique<PageDraftsWatch>(*deps_.db); }

QCoro::Task<std::optional<StoredPageDraft>> LocalPageRepository::draft(QString id) {
    auto tx = deps_.db->transaction();
    auto reading = draftIn(*tx, id);
    std::optional<StoredPageDraft> found = co_await std::move(reading);
    co_await tx->commit();
    co_return found;
}

// Inserts or updates in one statement. On an existing draft `base`, the conversation and the
// attention flag are ignored: a draft begun at version 3 keeps base version 3 even if the caller
// now passes 5, so a later merge still has the right ancestor.
QCoro::Task<void> LocalPageRepository::putDraft(QString id, WikiPage base, PageEdit edit, PageAttention attention) {
    auto tx = deps_.db->transaction();
    SqlArgs args{id,
                 base.summary.conversationId,
                 base.summary.version,
                 base.summary.title.written(),
                 base.body.markdown,
                 edit.title.trimmed(),
                 edit.body,
                 attentionText(attention),
                 nowMicros()};
    // A new draft needs attention, for its cause; an existing one keeps its attention state,
    // unless it only said the edit was kept before a save.
    co_await tx->customUpdate(
        QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, "
                       "body, needs_attention, attention_reason, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?) "
                       "ON CONFLICT (page_id) DO UPDATE SET title = excluded.title, body = excluded.body, "
                       "attention_reason = CASE WHEN page_drafts.attention_reason = 'unsaved' "
                       "THEN excluded.attention_reason ELSE page_drafts.attention_reason END, "
                       "updated_at = excluded.updated_at"),
        std::move(args));
    co_await tx->commit();
}

QCoro::Task<void> LocalPageRepository::deleteDraft(QString id) {
    SqlArgs args{id};
    co_await deps_.db->customUpdate(QStringLiteral("DELETE FROM page_drafts WHERE page_id = ?"), std::move(args));
}

QCoro::Task<void> LocalPageRepository::markOpened(QString id) {
    SqlArgs args{nowMicros(), id};
    co_await deps_.db->customUpdate(QStringLiteral("UPDATE pages SET last_opened_at = ? WHERE id = ?"), std::move(args));
}

// The row and the draft are read in the same transaction that writes the result, so the decision
// and the write see one state. The ways out are: gone, with the text kept as a draft; a choice
// needed, with the text kept as well; or done. An edit is queued only on the path that reaches
// `enqueuePageSave`.
QCoro::Task<QueuedSave> LocalPageRepository::queueSave(QString id, WikiPage page, PageEdit edit, bool overwrite) {
    // Held while it waits (the app's provider lets it go at an org switch; its callers read it for the call only).
    const std::shared_ptr<LocalPageRepository> hold = weak_from_this().lock();
    const QString title = edit.title.trimmed();
    const QString body = edit.body;
    const qint64 now = nowMicros();
    auto tx = deps_.db->transaction();
    SqlArgs rowArgs{id};
    const auto rowFound = co_await tx->customSelect(
        QStringLiteral("SELECT p.id, p.org_id, p.conversation_id, p.parent_id, p.title, p.body, p.position, p.version, "
                       "p.is_home, p.created_by, p.updated_by, p.updated_via_agent, p.created_at, p.updated_at "
                       "FROM pages p WHERE p.id = ?"),
        std::move(rowArgs));
    auto draftReading = draftIn(*tx, id);
    const std::optional<StoredPageDraft> stored = co_await std::move(draftReading);

    // There is no row left to save onto, so the text is parked with the reason `deleted`. The
    // editor's page becomes the base only for a new draft; an existing draft keeps its own.
    if (rowFound.rows.empty()) {
        SqlArgs args{id, page.summary.conversationId, page.summary.version, page.summary.title.written(), page.body.markdown,
                     title, body, now};
        co_await tx->customUpdate(
            QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, "
                           "title, body, needs_attention, attention_reason, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, 1, 'deleted', ?) ON CONFLICT (page_id) DO UPDATE SET "
                           "title = excluded.title, body = excluded.body, updated_at = excluded.updated_at, "
                           "needs_attention = 1, attention_reason = 'deleted'"),
            std::move(args));
        co_await tx->commit();
        co_return QueuedSaveGone{};
    }
    const auto &row = rowFound.rows.front();                // await-safe: into `rowFound`, this frame's own
    const std::optional<WikiPage> theirs = shownPage(row);  // the row itself, no draft applied

    std::optional<PageEdit> toQueue = PageEdit{title, body};
    WikiPage base = page;
    bool merged = false;
    // Sent with the request. It is set for an overwrite and for a clean merge, and stays false for
    // a plain save, whose base is the page the editor started from.
    bool takeBase = overwrite;
    // A draft that needs attention must be settled before anything is queued, unless the member
    // chose to overwrite. Reasons other than the two handled here fall through to a plain save,
    // and so does an overlap when the row has no stored body to merge with.
    if (stored && stored->attention && !overwrite) {
        const PageAttention attention = *stored->attention;
        if (attention == PageAttention::overlap && theirs) {
            // A three-way merge: the draft's recorded base is the ancestor, the incoming edit one
            // side and the stored row the other. The editor's `page` isn't used here, as it may be
            // newer than the text the edit grew from.
            const MergeResult result = mergePageEdit(stored->base.edit(), PageEdit{title, body}, theirs->edit());
            // await-safe: into `result`, this frame's own
            if (const auto *conflict = std::get_if<MergeConflict>(&result)) {
                // The new text is stored before returning, so nothing typed is lost while the
                // member decides. The draft stays marked as an overlap, and the next save comes
                // through this merge again.
                auto updating = setDraftText(*tx, id, title, body, now);
                co_await std::move(updating);
                co_await tx->commit();
                co_return QueuedSaveNeedsChoice{*theirs, *conflict};
            }
            const PageEdit clean = std::get<MergeClean>(result).edit;
            // The merge adds nothing to the stored row, so there is nothing to send: the draft
            // goes and the row is returned as the result, marked as merged.
            if (clean == theirs->edit()) {
                SqlArgs dropArgs{id};
                co_await tx->customUpdate(QStringLiteral("DELETE FROM page_drafts WHERE page_id = ?"), std::move(dropArgs));
                co_await tx->commit();
                co_return QueuedSaveDone{*theirs, true};
            }
            // The merged text already contains the row's changes, so it is queued on top of the
            // row. With a draft from version 3 and a row at version 5, the request's base is
            // version 5.
            toQueue = clean;
            base = *theirs;
            takeBase = true;
            merged = true;
        } else if (attention == PageAttention::deleted) {
            // The draft was already marked as deleted, so the save doesn't go to the queue even
            // though a row is present. Only an overwrite gets past this.
            auto updating = setDraftText(*tx, id, title, body, now);
            co_await std::move(updating);
            co_await tx->commit();
            co_return QueuedSaveGone{};
        }
    }
    // An overwrite replaces whatever the row holds now, so it builds on the row. The editor's page
    // stands in when the row has no stored body.
    if (overwrite) {
        base = theirs ? *theirs : page;
    }
    PageSaveRequest request{id,           shownSummary(row).conversationId, PageSaveBase::of(base), toQueue->title,
                            toQueue->body, now,                             takeBase};
    // The outbox is asked for at each save, and the local `shared_ptr` keeps it alive across the
    // await.
    std::shared_ptr<outbox::Outbox> box = deps_.outbox();
    // Handing over `tx` puts the enqueueing in this transaction, so the queued save and the draft
    // it belongs to are committed together or not at all.
    auto enqueueing = enqueuePageSave(*deps_.db, *box, request, tx.get());
    co_await std::move(enqueueing);
    SqlArgs shownArgs{id};
    // Read through `tx` before the commit, so it sees the writes just made and no later ones. The
    // result is the page as shown, with the fresh draft applied if it needs no attention.
    const auto shown = co_await tx->customSelect(
        QStringLiteral("SELECT ") + kShownColumns + kShownFrom + QStringLiteral(" WHERE p.id = ?"), std::move(shownArgs));
    co_await tx->commit();
    std::optional<WikiPage> shownNow;
    if (!shown.rows.empty()) {
        shownNow = shownPage(shown.rows.front());
    }
    co_return QueuedSaveDone{shownNow.value_or(WikiPage{page.summary, PageContent{toQueue->body}}), merged};
}

QCoro::Task<void> LocalPageRepository::storePage(WikiPage page) {
    QList<local_db::ServerRow> rows{wikiPageServerRow(page)};
    co_await local_db::upsertRowsAt(*deps_.db, QStringLiteral("pages"), std::move(rows), nowMicros());
}

// Stores the answer before returning it, which is how a `PageWatch` gets its page. The returned
// page is the server's own, without a draft applied, unlike what `fetchPage` returns from the
// database.
QCoro::Task<std::optional<WikiPage>> LocalPageRepository::fetchFromServer(QString id) {
    // Held while it waits (the app's provider lets it go at an org switch; its callers read it for the call only).
    const std::shared_ptr<LocalPageRepository> hold = weak_from_this().lock();
    std::optional<WikiPage> page;
    std::exception_ptr failure;
    try {
        auto fetching = deps_.remote->fetchPage(id);
        page = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        throw needsConnection(failure);
    }
    // No page without a failure is a definite answer, so the local row goes. A failed request
    // never gets this far and leaves the row alone.
    if (!page) {
        auto deleting = local_db::deleteRows(*deps_.db, QStringLiteral("pages"), QStringList{id});
        co_await std::move(deleting);
        co_return std::nullopt;
    }
    auto storing = storePage(*page);
    co_await std::move(storing);
    co_return page;
}

// Answers from the database alone, with draft titles applied, and doesn't contact the server. The
// query sets no order, so callers can't rely on one.
QCoro::Task<QList<PageSummary>> LocalPageRepository::fetchSummaries(QString orgId) {
    Q_UNUSED(orgId);  // the database holds one organisation
    const auto found = co_await deps_.db->customSelect(QStringLiteral("SELECT ") + kSummaryColumns + kShownFrom);
    QList<PageSummary> out;
    for (const auto &r : found.rows) {
        out.push_back(shownSummary(r));
    }
    co_return out;
}

QCoro::Task<std::optional<WikiPage>> LocalPageRepository::fetchPage(QString id) {
    SqlArgs args{id};
    const auto found = co_await deps_.db->customSelect(
        QStringLiteral("SELECT ") + kShownColumns + kShownFrom + QStringLiteral(" WHERE p.id = ?"), std::move(args));
    // A row whose body isn't stored counts as a miss and goes on to the server, just like a
    // missing row.
    if (!found.rows.empty()) {
        if (const auto page = shownPage(found.rows.front())) {
            co_return page;
        }
    }
    auto fetching = fetchFromServer(id);
    std::optional<WikiPage> page = co_await std::move(fetching);
    co_return page;
}

// The page is stored only once the server has returned it, so a failure leaves no local trace.
// Past the rethrow `page` always holds a value, which is why it can be dereferenced.
QCoro::Task<WikiPage> LocalPageRepository::createPage(std::optional<PageContent> body, QString conversationId,
                                                      std::optional<QString> parentId, qint64 position, QString title) {
    std::optional<WikiPage> page;
    std::exception_ptr failure;
    try {
        auto creating = deps_.remote->createPage(body, conversationId, parentId, position, title);
        page = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
    auto storing = storePage(*page);
    co_await std::move(storing);
    co_return *page;
}

QCoro::Task<SaveOutcome> LocalPageRepository::movePage(QString id, qint64 version, std::optional<QString> parentId,
                                                       qint64 position) {
    // Held while it waits (the app's provider lets it go at an org switch; its callers read it for the call only).
    const std::shared_ptr<LocalPageRepository> hold = weak_from_this().lock();
    std::optional<SaveOutcome> outcome;
    std::exception_ptr failure;
    try {
        auto moving = deps_.remote->movePage(id, version, parentId, position);
        outcome = co_await std::move(moving);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A conflict carries a page too, and storing it brings the local row up to date even though
    // the move was refused. Any remaining outcome removes the row. The outcome is returned in
    // every case, so the caller can tell them apart.
    if (const auto *saved = std::get_if<PageSaved>(&*outcome)) {
        auto storing = storePage(saved->page);
        co_await std::move(storing);
    } else if (const auto *conflict = std::get_if<PageConflict>(&*outcome)) {
        auto storing = storePage(conflict->page);
        co_await std::move(storing);
    } else {
        auto deleting = local_db::deleteRows(*deps_.db, QStringLiteral("pages"), QStringList{id});
        co_await std::move(deleting);
    }
    co_return *outcome;
}

QCoro::Task<QHash<QString, qint64>> LocalPageRepository::reorderPage(QString id, int index) {
    // Held while it waits (the app's provider lets it go at an org switch; its callers read it for the call only).
    const std::shared_ptr<LocalPageRepository> hold = weak_from_this().lock();
    QHash<QString, qint64> positions;
    std::exception_ptr failure;
    try {
        auto reordering = deps_.remote->reorderPage(id, index);
        positions = co_await std::move(reordering);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // One transaction for the whole map, so no reader sees some pages in the new order and others
    // in the old. An id without a local row updates nothing.
    auto tx = deps_.db->transaction();
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        SqlArgs args{it.value(), it.key()};
        co_await tx->customUpdate(QStringLiteral("UPDATE pages SET position = ? WHERE id = ?"), std::move(args));
    }
    co_await tx->commit();
    co_return positions;
}

QCoro::Task<void> LocalPageRepository::deletePage(QString id) {
    // Held while it waits (the app's provider lets it go at an org switch; its callers read it for the call only).
    const std::shared_ptr<LocalPageRepository> hold = weak_from_this().lock();
    std::exception_ptr failure;
    try {
        auto deleting = deps_.remote->deletePage(id);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The children are moved up, the row deleted and the draft dropped in one transaction, so no
    // reader finds a child whose parent has just vanished.
    auto tx = deps_.db->transaction();
    SqlArgs args{id};
    const auto found = co_await tx->customSelect(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), std::move(args));
    if (!found.rows.empty()) {
        // The value is passed on as read, NULL included. If B lies under A and C under B, deleting
        // B puts C under A; if B was at the top level, C becomes a top-level page.
        SqlArgs up{found.rows.front()[0], id};
        co_await tx->customUpdate(QStringLiteral("UPDATE pages SET parent_id = ? WHERE parent_id = ?"), std::move(up));
    }
    auto deleting = local_db::deleteRows(*deps_.db, QStringLiteral("pages"), QStringList{id}, true, tx.get());
    co_await std::move(deleting);
    SqlArgs draftArgs{id};
    co_await tx->customUpdate(QStringLiteral("DELETE FROM page_drafts WHERE page_id = ?"), std::move(draftArgs));
    co_await tx->commit();
}

// Asks the server only. Without a connection it fails instead of falling back to the pages stored
// here.
QCoro::Task<QList<PageSearchHit>> LocalPageRepository::search(QString orgId, QString query) {
    QList<PageSearchHit> hits;
    std::exception_ptr failure;
    try {
        auto searching = deps_.remote->search(orgId, query);
        hits = co_await std::move(searching);
    } catch (...) {
        failure = std::current_exception();
    }
    reported(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return hits;
}

}  // namespace vantery::pages
