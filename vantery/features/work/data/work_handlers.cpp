/*
 * Sends queued work item changes (create, patch, description, watch) to the remote and then brings
 * the local tables into line with the answer. The outbox enters through replay, which wraps the
 * run of each handler and turns escaping exceptions into a result. Run contacts the remote first
 * and touches local rows afterwards; without a database in the shared context that local part is
 * skipped. The discarded methods undo what a queued change had shown locally, inside a transaction
 * that the caller owns and commits. Later queued entries for the same item take precedence, so
 * local state is settled or rolled back only as far as they allow.
 */
#include "vantery/features/work/data/work_handlers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <stdexcept>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/pages/page_merge.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

using local_db::SqlArgs;
using outbox::OutboxOp;

namespace {

// Crosses from the outbox's JSON type to Qt's by way of text. Anything that isn't an object, null
// included, becomes an empty object.
QJsonObject qjson(const Json &object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.is_object() ? object.dump() : "{}")).object();
}

// A value of another type, such as null or a number, reads as a null QString instead of throwing.
QString textAt(const Json &map, const char *key) {
    const Json &v = rowValue(map, key);
    return v.is_string() ? toQString(v) : QString();
}

// The base keys of a patch are restored, except those a later queued patch sets again.
QCoro::Task<void> restoreBase(local_db::DatabaseSession &session, OutboxEntry entry) {
    // Without recorded base values there is nothing to go back to, so the row stays as it is.
    if (!entry.base || entry.base->empty()) {
        co_return;
    }
    // Only patches queued after this one count, because their values are what the user should
    // still see.
    auto listing = laterWorkEntries(session, entry.entityId, entry.seq, QSet<OutboxOp>{OutboxOp::patchWorkItem});
    const std::vector<OutboxEntry> later = co_await std::move(listing);
    QSet<std::string> laterKeys;
    for (const OutboxEntry &e : later) {
        for (auto it = e.payload.begin(); it != e.payload.end(); ++it) {
            laterKeys.insert(it.key());
        }
    }
    Json restore = Json::object();
    for (auto it = entry.payload.begin(); it != entry.payload.end(); ++it) {
        // With payload keys title and state, and a later patch that sets state, only title goes
        // back to its base value. A key missing from the base is left alone, since its earlier
        // value is unknown.
        if (!laterKeys.contains(it.key()) && entry.base->contains(it.key())) {
            restore[it.key()] = (*entry.base)[it.key()];
        }
    }
    co_await writeItemFields(session, entry.entityId, qjson(restore));
}

// Turns a refusal into the reason stored with a kept draft and reported for the dropped entry.
// Codes with the work_ prefix pass unchanged, a few generic ones are renamed for this use, and the
// remaining ones fall through as they are.
QString reasonFor(const std::exception_ptr &error) {
    const QString code = workRefusalCode(error);
    if (code.startsWith(QLatin1String("work_"))) {
        return code;
    }
    if (code == QLatin1String("forbidden")) {
        return QStringLiteral("not_editable");
    }
    if (code == QLatin1String("not_found")) {
        return QStringLiteral("deleted");
    }
    if (code == QLatin1String("invalid") || code == QLatin1String("too_large")) {
        return QStringLiteral("invalid");
    }
    return code;
}

// One work_drafts row: the user's unsaved description, plus the server version and text it was
// started from or last rebased onto by settle.
struct DraftRow {
    qint64 baseVersion = 1;
    QString baseDescription;
    QString description;
};

// Gives nullopt when the item has no draft. The column order in the SELECT must match the indexes
// read below.
QCoro::Task<std::optional<DraftRow>> draftOf(local_db::DatabaseSession &session, QString itemId) {
    SqlArgs args{itemId};
    const auto found = co_await session.customSelect(
        QStringLiteral("SELECT base_version, base_description, description FROM work_drafts WHERE item_id = ?"),
        std::move(args));
    if (found.rows.empty()) {
        co_return std::nullopt;
    }
    const auto &r = found.rows.front();
    DraftRow d;
    // A column holding an unexpected type, such as NULL, falls back to version 1 or to empty text,
    // so a damaged row still yields a draft.
    d.baseVersion = std::holds_alternative<qint64>(r[0]) ? std::get<qint64>(r[0]) : 1;
    d.baseDescription = std::holds_alternative<QString>(r[1]) ? std::get<QString>(r[1]) : QString();
    d.description = std::holds_alternative<QString>(r[2]) ? std::get<QString>(r[2]) : QString();
    co_return d;
}

QCoro::Task<void> deleteDraft(local_db::DatabaseSession &session, QString itemId) {
    SqlArgs args{itemId};
    co_await session.customUpdate(QStringLiteral("DELETE FROM work_drafts WHERE item_id = ?"), std::move(args));
}

}  // namespace

// An unset clock falls back to the system time.
qint64 WorkHandlerContext::nowMicros() const { return local_db::toMicros(clock ? clock() : systemNow()); }

// Transient means the entry is worth sending again unchanged. Handlers test this before they look
// at refusal codes, so that a lost connection never ends an entry or alters the local row.
bool isTransientWorkError(const std::exception_ptr &error) {
    return isNeedsConnection(error) || outbox::isTransientError(error);
}

// Looks for a work error in the exception itself, then inside an outbox wrapper, and only then
// settles for a generic code. The generic lookup has to come last, or it would hide the more
// precise work code.
QString workRefusalCode(const std::exception_ptr &error) {
    if (const auto found = WorkError::from(error)) {
        return found->wire();
    }
    if (const auto inner = outbox::unwrapOutboxError(error)) {
        if (const auto found = WorkError::from(inner)) {
            return found->wire();
        }
    }
    return outbox::genericErrorCode(error);
}

OutboxResult workErrorResult(const std::exception_ptr &error) {
    if (isTransientWorkError(error)) {
        return OutboxResult::transient(error);
    }
    return OutboxResult::permanent(workRefusalCode(error));
}

// Tells whether the target item no longer exists. PostgreSQL reports 23503 when a foreign key
// points at a missing row; that means a vanished item only where the request writes a row
// referring to the item, so the caller opts in through missingParent.
bool isWorkItemGone(const std::exception_ptr &error, bool missingParent) {
    if (outbox::genericErrorCode(error) == QLatin1String("not_found")) {
        return true;
    }
    return missingParent && outbox::postgresCodeOf(error) == QStringLiteral("23503");
}

// Last safety net for the handlers: whatever run doesn't catch is classified here, for example a
// local database failure in settle after the server has already accepted a description.
QCoro::Task<OutboxResult> WorkHandler::replay(OutboxEntry entry) {
    try {
        OutboxResult result = co_await run(std::move(entry));
        co_return result;
    } catch (...) {
        co_return outbox::classifyOutboxError(std::current_exception());
    }
}

// --- create ---------------------------------------------------------------------------------

QCoro::Task<OutboxResult> CreateWorkItemHandler::run(OutboxEntry entry) {
    // The entry's id replaces any id in the payload, so the server row gets the same key as the
    // local row and the entries queued behind it.
    QJsonObject row = qjson(entry.payload);
    row.insert(QStringLiteral("id"), entry.entityId);
    QJsonObject stored;
    try {
        auto inserting = context().remote->insertItem(row);
        stored = co_await std::move(inserting);
    } catch (...) {
        // Creation has no dropped outcome: a failure is either retried or reported as a permanent
        // refusal with its code.
        co_return workErrorResult(std::current_exception());
    }
    if (context().database) {
        try {
            auto writing = writeServerItem(*context().database, context().nowMicros(), entry.entityId, stored,
                                           entry.seq);
            co_await std::move(writing);
        } catch (...) {
            // The server holds the item; the next pull brings the row.
        }
    }
    co_return OutboxResult::done();
}

QCoro::Task<void> CreateWorkItemHandler::discarded(OutboxEntry entry, local_db::Transaction &tx) {
    // A filled fetched_at shows that the item has come from the server, so discarding the creation
    // must not remove it. Otherwise the item exists only here, and everything hanging on it goes
    // too.
    auto reading = storedItem(tx, entry.entityId);
    const std::optional<WorkRow> stored = co_await std::move(reading);
    if (stored && !rowValue(*stored, "fetched_at").is_null()) {
        co_return;
    }
    SqlArgs args{entry.entityId};
    // Other queued changes to this item would have no target once the row is gone. Entries in
    // flight are excluded, because their request is already under way.
    const auto others = co_await tx.customSelect(
        QStringLiteral("SELECT seq FROM outbox WHERE entity_table = 'work_items' AND entity_id = ? "
                       "AND state <> 'inflight' ORDER BY seq"),
        std::move(args));
    QList<qint64> seqs;
    for (const auto &r : others.rows) {
        seqs.push_back(std::get<qint64>(r.front()));
    }
    if (!seqs.isEmpty()) {
        co_await outbox::deleteOutboxEntries(tx, seqs);
    }
    // The item, its draft and its watcher rows go in the caller's transaction, so they disappear
    // together with the queue entries. Watcher rows that were fetched from the server are kept.
    for (const char *sql : {"DELETE FROM work_items WHERE id = ?", "DELETE FROM work_drafts WHERE item_id = ?",
                            "DELETE FROM work_item_watchers WHERE work_item_id = ? AND fetched_at IS NULL"}) {
        SqlArgs one{entry.entityId};
        co_await tx.customUpdate(QString::fromLatin1(sql), std::move(one));
    }
}

// --- patch ----------------------------------------------------------------------------------

QCoro::Task<OutboxResult> PatchWorkItemHandler::run(OutboxEntry entry) {
    QJsonObject patch = qjson(entry.payload);
    const Json base = entry.base ? *entry.base : Json::object();
    // A merge needs the base to tell the user's changes from values that were merely carried
    // along. If either side lacks the key, the payload's value is sent as it stands.
    const bool mergesCustom = entry.payload.contains("custom") && base.contains("custom");
    const bool mergesLabels = entry.payload.contains("label_ids") && base.contains("label_ids");
    std::optional<QJsonObject> result;
    std::exception_ptr failure;
    try {
        if (mergesCustom || mergesLabels) {
            // Only the user's own changes travel; every other value is the server's current one,
            // so two members editing different fields of one item both keep their change.
            auto fetching = context().remote->fetchItem(entry.entityId);
            const std::optional<QJsonObject> server = co_await std::move(fetching);
            // No row on the server means the item is gone, so there is nothing left to patch.
            if (!server) {
                co_return OutboxResult::dropped(QStringLiteral("deleted"));
            }
            const WorkRow serverRow = local_db::toOrderedJson(*server);
            // The merge arguments run base, server, mine; swapping the last two would treat the
            // server's edits as the user's. With base {a:1, b:1}, server {a:1, b:5} and mine {a:2,
            // b:1}, the patch carries {a:2, b:5}.
            if (mergesCustom) {
                const Json merged = mergeCustomChanges(jsonObject(base["custom"]), rowJsonMap(serverRow, "custom"),
                                                       jsonObject(entry.payload["custom"]));
                patch.insert(QStringLiteral("custom"), qjson(merged));
            }
            if (mergesLabels) {
                // Wraps the two label lists in a row so that rowStrings decodes them the same way
                // as the server's list.
                WorkRow sides = Json::object();
                sides["base"] = base["label_ids"];
                sides["mine"] = entry.payload["label_ids"];
                const QStringList merged = mergeLabelChanges(rowStrings(sides, "base"), rowStrings(serverRow, "label_ids"),
                                                             rowStrings(sides, "mine"));
                patch.insert(QStringLiteral("label_ids"), QJsonArray::fromStringList(merged));
            }
        }
        auto patching = context().remote->patchItem(entry.entityId, patch);
        result = co_await std::move(patching);
    } catch (...) {
        // C++ doesn't allow co_await inside a catch block, so the exception is carried out and
        // handled below, where the server copy can be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        if (isTransientWorkError(failure)) {
            co_return OutboxResult::transient(failure);
        }
        // Must come before the refusal branch: a vanished item is dropped as deleted, with no
        // attempt to fetch a copy of it.
        if (isWorkItemGone(failure, false)) {
            co_return OutboxResult::dropped(QStringLiteral("deleted"));
        }
        // The local row still shows the refused values, so they are replaced before the refusal is
        // reported.
        auto showing = showServerCopy(entry);
        co_await std::move(showing);
        co_return OutboxResult::permanent(workRefusalCode(failure));
    }
    // The patch call raised no error but found no row, which counts as a deleted item.
    if (!result) {
        co_return OutboxResult::dropped(QStringLiteral("deleted"));
    }
    if (context().database) {
        // The server has accepted the patch by now. A local write failure is swallowed, because
        // reporting it would send the same patch again.
        try {
            auto writing = writeServerItem(*context().database, context().nowMicros(), entry.entityId, *result,
                                           entry.seq);
            co_await std::move(writing);
        } catch (...) {
        }
    }
    co_return OutboxResult::done();
}

// Takes a refused patch off the screen. The server's current row is preferred; if it can't be
// fetched, doesn't exist or can't be written, the recorded base values are restored instead.
// Errors stay inside, so the caller can still report its refusal.
QCoro::Task<void> PatchWorkItemHandler::showServerCopy(OutboxEntry entry) {
    if (!context().database) {
        co_return;
    }
    bool shown = false;
    try {
        auto fetching = context().remote->fetchItem(entry.entityId);
        const std::optional<QJsonObject> server = co_await std::move(fetching);
        if (server) {
            auto writing = writeServerItem(*context().database, context().nowMicros(), entry.entityId, *server,
                                           entry.seq);
            co_await std::move(writing);
            shown = true;
        }
    } catch (...) {
    }
    if (shown) {
        co_return;
    }
    // The fallback runs in its own transaction, so reading the later patches and restoring the
    // fields see the same queue.
    try {
        auto tx = context().database->transaction();
        auto restoring = restoreBase(*tx, entry);
        co_await std::move(restoring);
        co_await tx->commit();
    } catch (...) {
    }
}

QCoro::Task<void> PatchWorkItemHandler::discarded(OutboxEntry entry, local_db::Transaction &tx) {
    // Before run reports a permanent refusal it has already tried to show the server's copy or the
    // base. Restoring the base again for a failed entry could put old values over newer ones.
    if (entry.state == outbox::OutboxState::failed) {
        co_return;
    }
    auto restoring = restoreBase(tx, entry);
    co_await std::move(restoring);
}

// --- description ----------------------------------------------------------------------------

QCoro::Task<OutboxResult> SaveWorkItemDescriptionHandler::run(OutboxEntry entry) {
    // Saves optimistically: the text goes out with the version it was based on, and a conflict
    // triggers a three-way merge and another attempt. The variable mine stays fixed, while current
    // and version change from round to round.
    const WorkDescriptionBase base = WorkDescriptionBase::fromJson(entry.base ? *entry.base : Json());
    const QString mine = textAt(entry.payload, "description");
    QString current = mine;
    qint64 version = base.descriptionVersion;
    // With base version 4 and a server at 6, the first attempt conflicts and the second sends the
    // merged text against 6. If someone saves 7 in between, the third attempt merges with that
    // text and sends against 7.
    for (int attempt = 0; attempt < attempts_; ++attempt) {
        DescriptionOutcome outcome;
        std::exception_ptr failure;
        try {
            auto saving = context().remote->saveDescription(entry.entityId, current, version);
            outcome = co_await std::move(saving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (isTransientWorkError(failure)) {
                co_return OutboxResult::transient(failure);
            }
            // A refused description is dropped rather than marked permanent, because the user's
            // text moves into the draft with the reason beside it.
            const QString reason = reasonFor(failure);
            auto keeping = keepDraft(entry, reason, std::nullopt);
            co_await std::move(keeping);
            co_return OutboxResult::dropped(reason);
        }
        if (const auto *saved = std::get_if<DescriptionSaved>(&outcome)) {
            auto settling = settle(entry, current, saved->version);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        if (std::holds_alternative<DescriptionGone>(outcome)) {
            auto keeping = keepDraft(entry, QStringLiteral("deleted"), std::nullopt);
            co_await std::move(keeping);
            co_return OutboxResult::dropped(QStringLiteral("deleted"));
        }
        const auto conflict = std::get<DescriptionConflict>(outcome);
        // The server already holds exactly this text, as when an earlier attempt arrived but its
        // answer was lost. Only the version has to be adopted.
        if (conflict.description == current) {
            auto settling = settle(entry, conflict.description, conflict.version);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        // Each round merges from the original base and the user's own text, not from the previous
        // merge result, so edits taken from an earlier server version aren't counted as the
        // user's. The first field is empty on all three sides, leaving only the body to differ.
        const pages::MergeResult merged = pages::mergePageEdit(pages::PageEdit{QString(), base.description},
                                                               pages::PageEdit{QString(), mine},
                                                               pages::PageEdit{QString(), conflict.description});
        // Both sides changed the same passage. Passing the conflict along lets keepDraft show the
        // server's text on the item while the user's version waits in the draft.
        if (std::holds_alternative<pages::MergeConflict>(merged)) {
            auto keeping = keepDraft(entry, QStringLiteral("overlap"), conflict);
            co_await std::move(keeping);
            co_return OutboxResult::dropped(QStringLiteral("overlap"));
        }
        const QString text = std::get<pages::MergeClean>(merged).edit.body;
        // The merge added nothing to the server's text, for instance because the user's text
        // equals the base. Sending it would only create a needless version.
        if (text == conflict.description) {
            auto settling = settle(entry, conflict.description, conflict.version);
            co_await std::move(settling);
            co_return OutboxResult::done();
        }
        current = text;
        version = conflict.version;
    }
    // Every attempt met a newer version. The entry stays queued, and its next replay starts over
    // from the stored base and payload.
    co_return OutboxResult::transient(
        std::make_exception_ptr(std::logic_error("description: newer versions kept coming")));
}

// Records that the server holds text as the given version. Queue, item and draft change in one
// transaction, so none of them can be left pointing at a different base.
QCoro::Task<void> SaveWorkItemDescriptionHandler::settle(OutboxEntry entry, QString text, qint64 version) {
    if (!context().database) {
        co_return;
    }
    auto tx = context().database->transaction();
    auto listing = laterWorkEntries(*tx, entry.entityId, entry.seq, QSet<OutboxOp>{OutboxOp::saveWorkItemDescription});
    const std::vector<OutboxEntry> later = co_await std::move(listing);
    auto reading = draftOf(*tx, entry.entityId);
    const std::optional<DraftRow> draft = co_await std::move(reading);
    // Later queued saves get this version as their base. If this entry was saved as version 5, the
    // next one is sent against 5 instead of the older number it was queued with.
    Json newBase = Json::object();
    newBase["description_version"] = version;
    newBase["description"] = text.toStdString();
    for (const OutboxEntry &e : later) {
        SqlArgs args{QString::fromStdString(newBase.dump()), e.seq};
        co_await tx->customUpdate(QStringLiteral("UPDATE outbox SET base = ? WHERE seq = ?"), std::move(args));
    }
    // The item shows the newest queued text, so the user's latest edit doesn't flicker back, but
    // the version stored beside it is the server's.
    QString shown = text;
    if (!later.empty() && rowValue(later.back().payload, "description").is_string()) {
        shown = textAt(later.back().payload, "description");
    }
    co_await writeItemDescription(*tx, entry.entityId, shown, version);
    if (draft) {
        // The draft is finished only if no save is waiting and it still equals what this entry
        // sent. If the user has typed on, it is kept and its base moves to the saved version.
        if (later.empty() && draft->description == textAt(entry.payload, "description")) {
            co_await deleteDraft(*tx, entry.entityId);
        } else {
            SqlArgs args{version, text, entry.entityId};
            co_await tx->customUpdate(
                QStringLiteral("UPDATE work_drafts SET base_version = ?, base_description = ? WHERE item_id = ?"),
                std::move(args));
        }
    }
    co_await tx->commit();
}

// Keeps the user's text after its save has ended without success and flags it for attention with
// the reason. The server argument is set only for an overlap, where the item should show the other
// text.
QCoro::Task<void> SaveWorkItemDescriptionHandler::keepDraft(OutboxEntry entry, QString reason,
                                                            std::optional<DescriptionConflict> server) {
    if (!context().database) {
        co_return;
    }
    try {
        auto tx = context().database->transaction();
        auto reading = storedItem(*tx, entry.entityId);
        const std::optional<WorkRow> stored = co_await std::move(reading);
        // An item that is no longer stored locally has nowhere to show a draft, so the draft goes
        // as well.
        if (!stored) {
            co_await deleteDraft(*tx, entry.entityId);
            co_await tx->commit();
            co_return;
        }
        const WorkDescriptionBase base = WorkDescriptionBase::fromJson(entry.base ? *entry.base : Json());
        auto listing =
            laterWorkEntries(*tx, entry.entityId, entry.seq, QSet<OutboxOp>{OutboxOp::saveWorkItemDescription});
        const std::vector<OutboxEntry> laterEntries = co_await std::move(listing);
        // The base text is needed while another save is queued, because discarding that save puts
        // the item back to it. With none queued, it is blanked.
        const bool laterQueued = !laterEntries.empty();
        auto draftReading = draftOf(*tx, entry.entityId);
        const std::optional<DraftRow> draft = co_await std::move(draftReading);
        if (!draft) {
            SqlArgs args{entry.entityId, base.descriptionVersion, laterQueued ? base.description : QString(),
                         textAt(entry.payload, "description"), reason, context().nowMicros()};
            co_await tx->customUpdate(
                QStringLiteral("INSERT INTO work_drafts (item_id, base_version, base_description, description, "
                               "needs_attention, attention_reason, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?)"),
                std::move(args));
        } else {
            // The draft's own text isn't overwritten with the payload, since it may hold newer
            // typing than this entry.
            SqlArgs args{reason, entry.entityId};
            co_await tx->customUpdate(
                QStringLiteral("UPDATE work_drafts SET needs_attention = 1, attention_reason = ?") +
                    (laterQueued ? QString() : QStringLiteral(", base_description = ''")) +
                    QStringLiteral(" WHERE item_id = ?"),
                std::move(args));
        }
        if (server) {
            co_await writeItemDescription(*tx, entry.entityId, server->description, server->version);
        }
        co_await tx->commit();
    } catch (...) {
        // The entry ends either way; the draft is the user's copy and stays if it was there.
    }
}

QCoro::Task<void> SaveWorkItemDescriptionHandler::discarded(OutboxEntry entry, local_db::Transaction &tx) {
    // The bound of -1 asks for saves from the start of the queue, not just those after this entry.
    // While one remains, the local text and draft still belong to it.
    auto listing = laterWorkEntries(tx, entry.entityId, -1, QSet<OutboxOp>{OutboxOp::saveWorkItemDescription});
    const std::vector<OutboxEntry> others = co_await std::move(listing);
    if (!others.empty()) {
        co_return;
    }
    auto reading = draftOf(tx, entry.entityId);
    const std::optional<DraftRow> draft = co_await std::move(reading);
    if (!draft) {
        co_return;
    }
    // Rolls the item back only if it is still on the version the draft was based on. With a draft
    // based on 4 and an item already at 5, no row matches and the newer text stays; the draft is
    // deleted in both cases.
    SqlArgs args{draft->baseDescription, entry.entityId, draft->baseVersion};
    co_await tx.customUpdate(
        QStringLiteral("UPDATE work_items SET description = ? WHERE id = ? AND description_version = ?"),
        std::move(args));
    co_await deleteDraft(tx, entry.entityId);
}

// --- watch ----------------------------------------------------------------------------------

QCoro::Task<OutboxResult> SetWorkItemWatchHandler::run(OutboxEntry entry) {
    const Json &flag = rowValue(entry.payload, "watching");
    // Only an explicit false stops watching; a missing value or one of another type counts as
    // true.
    const bool watching = !(flag.is_boolean() && !flag.get<bool>());
    std::exception_ptr failure;
    try {
        auto setting = context().remote->setWatching(entry.entityId, watching);
        co_await std::move(setting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isTransientWorkError(failure)) {
            co_return OutboxResult::transient(failure);
        }
        // A foreign key failure counts here too: a watch refers to its item, so a missing parent
        // means the item was deleted.
        if (isWorkItemGone(failure, true)) {
            co_return OutboxResult::dropped(QStringLiteral("deleted"));
        }
        co_return OutboxResult::permanent(workRefusalCode(failure));
    }
    if (context().database) {
        try {
            auto tx = context().database->transaction();
            auto listing =
                laterWorkEntries(*tx, entry.entityId, entry.seq, QSet<OutboxOp>{OutboxOp::setWorkItemWatch});
            const std::vector<OutboxEntry> later = co_await std::move(listing);
            // A later queued toggle means the local flag is still ahead of the server, so the rows
            // are marked synced only by the last one.
            if (later.empty()) {
                SqlArgs args{entry.entityId};
                co_await tx->customUpdate(QStringLiteral("UPDATE work_item_watchers SET local_state = 'synced' "
                                                         "WHERE work_item_id = ? AND local_state <> 'synced'"),
                                          std::move(args));
            }
            co_await tx->commit();
        } catch (...) {
        }
    }
    co_return OutboxResult::done();
}

QCoro::Task<void> SetWorkItemWatchHandler::discarded(OutboxEntry entry, local_db::Transaction &tx) {
    auto listing = laterWorkEntries(tx, entry.entityId, -1, QSet<OutboxOp>{OutboxOp::setWorkItemWatch});
    const std::vector<OutboxEntry> others = co_await std::move(listing);
    if (!others.empty()) {
        co_return;
    }
    const Json &before = entry.base ? rowValue(*entry.base, "watching") : rowValue(Json(), "watching");
    // The entry recorded the flag from before the toggle, so that value comes back and the row no
    // longer counts as pending.
    if (before.is_boolean()) {
        SqlArgs args{before.get<bool>() ? qint64(1) : qint64(0), entry.entityId};
        co_await tx.customUpdate(QStringLiteral("UPDATE work_item_watchers SET watching = ?, local_state = 'synced' "
                                                "WHERE work_item_id = ?"),
                                 std::move(args));
        co_return;
    }
    // No earlier flag is known. Rows that never came from the server existed only because of the
    // toggle and are deleted; the others keep their flag and just lose the pending mark.
    SqlArgs gone{entry.entityId};
    co_await tx.customUpdate(
        QStringLiteral("DELETE FROM work_item_watchers WHERE work_item_id = ? AND fetched_at IS NULL"), std::move(gone));
    SqlArgs rest{entry.entityId};
    co_await tx.customUpdate(
        QStringLiteral("UPDATE work_item_watchers SET local_state = 'synced' WHERE work_item_id = ?"), std::move(rest));
}

// --- list -----------------------------------------------------------------------------------

outbox::OutboxHandlerList buildWorkHandlers(std::shared_ptr<const WorkHandlerContext> context) {
    // The handlers share one context, so they work on the same database, remote and clock. The 3
    // limits how often a description is sent within one replay.
    return {std::make_shared<CreateWorkItemHandler>(context), std::make_shared<PatchWorkItemHandler>(context),
            std::make_shared<SaveWorkItemDescriptionHandler>(context, 3),
            std::make_shared<SetWorkItemWatchHandler>(context)};
}

// Builds the handlers for one organisation: the database depends on orgId, while the remote and
// the clock don't.
outbox::OutboxHandlerList workHandlers(Ref &ref, const QString &orgId) {
    auto context = std::make_shared<WorkHandlerContext>();
    context->database = ref.watch(local_db::orgDbProvider(orgId));
    context->remote = ref.watch(workRemoteProvider);
    context->clock = ref.watch(clockProvider);
    return buildWorkHandlers(std::move(context));
}

// Registers the factory rather than finished handlers, because the context can be filled only once
// a ref and an organisation are given.
void registerWorkOutboxHandlers() { outbox::registerOutboxHandlers(outbox::OutboxHandlerSlot::work, &workHandlers); }

}  // namespace vantery::work
