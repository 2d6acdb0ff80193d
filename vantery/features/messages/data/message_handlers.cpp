/*
 * Replays queued sends, edits and deletes of messages against the backend and turns each answer
 * into an outbox result. Each run method makes its call through backendAnswer, then reads the
 * Postgres code of a failure: known refusals end the entry as permanent or dropped, and codes
 * without a rule go to the shared classifier. After a successful send or edit the server's row is
 * written back to the local database. When an edit or delete can't stand, the local message is put
 * back from a fresh server copy or from the base saved with the entry.
 */
#include "vantery/features/messages/data/message_handlers.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/error_checks.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/features/messages/data/thread_state_handlers.h"

namespace vantery::messages {

using local_db::SqlArgs;
using local_db::SqlValue;

namespace {

const QString kMessages = QStringLiteral("messages");

// The code of a failed check constraint of a send.
QString checkCode(const PostgrestException &e) {
    // Pairs of a text to look for in the error and the code to report. They are tried from the top
    // and the first match wins; both length checks end as "too_long", and an error that matches
    // none becomes "send_refused".
    static const std::pair<const char *, const char *> rules[] = {
        {"messages_has_content", "empty"},     {"messages_body_check", "too_long"},
        {"messages_code_check", "too_long"},   {"broadcast_not_allowed", "broadcast_not_allowed"},
        {"thread parent", "thread_root_gone"},
    };
    for (const auto &[text, code] : rules) {
        if (errorMentions(e, QString::fromLatin1(text))) {
            return QString::fromLatin1(code);
        }
    }
    return QStringLiteral("send_refused");
}

// The code of a failed foreign key of a send.
QString referenceCode(const PostgrestException &e) {
    // The mention test comes first, so an error that passes it is never read as a missing thread
    // parent.
    if (errorNamesTable(e)) {
        return QStringLiteral("mention_refused");
    }
    if (errorMentions(e, QStringLiteral("parent_id"))) {
        return QStringLiteral("thread_root_gone");
    }
    return QStringLiteral("send_refused");
}

// How a refused send ends; none for the duplicate key, which adopts the stored row.
std::optional<OutboxResult> sendRefusal(const std::exception_ptr &failure) {
    // The result is used without a check, so callers may pass only a failure that holds a
    // PostgrestException.
    const PostgrestException e = *postgrestError(failure);
    const QString code = pgCode(e);
    const auto permanent = [](const char *c) { return OutboxResult::permanent(QString::fromLatin1(c)); };
    // 23505 is the unique violation. The empty result sends the caller on to look at the stored
    // row instead of ending the entry.
    if (code == QLatin1String("23505")) {
        return std::nullopt;
    }
    // 42501 means insufficient privilege and covers several causes. They are told apart from the
    // most specific to the least, with "send_not_allowed" left for the rest.
    if (code == QLatin1String("42501")) {
        if (isOrgReadOnlyError(failure)) {
            return permanent("org_read_only");
        }
        if (e.message == QLatin1String("guests_cannot_create_polls")) {
            return permanent("poll_not_allowed");
        }
        return permanent(errorNamesTable(e) ? "mention_refused" : "send_not_allowed");
    }
    // 23514 is a failed check constraint and 23503, below, a failed foreign key. Both need the
    // error's text to find which rule was broken.
    if (code == QLatin1String("23514")) {
        return OutboxResult::permanent(checkCode(e));
    }
    if (code == QLatin1String("23503")) {
        return OutboxResult::permanent(referenceCode(e));
    }
    // 22023 is an invalid parameter value. Only a poll whose details name "closes_at" is reported
    // as a closing time that has passed; another "poll_invalid" ends as "bad_payload".
    if (code == QLatin1String("22023")) {
        if (e.message == QLatin1String("poll_invalid") && e.details.toString() == QLatin1String("closes_at")) {
            return permanent("poll_closing_passed");
        }
        return permanent(e.message == QLatin1String("poll_anonymous_small") ? "poll_anonymous_small" : "bad_payload");
    }
    if (code == QLatin1String("22P02")) {
        return permanent("bad_payload");
    }
    return outbox::classifyOutboxError(failure);
}

// The reply's local changes and their commit share one transaction, so a failure part way leaves
// none of them. The payload is a copy, owned by this coroutine while it waits.
QCoro::Task<void> markReplySent(local_db::OrgDatabase &db, SendMessagePayload payload, qint64 seq) {
    auto tx = db.transaction();
    co_await replySent(db, *tx, payload.broadcastId, payload.parentId, seq);
    co_await tx->commit();
}

// A discarded edit without a base: the server's copy, read after the discard went through.
QCoro::Task<void> refetch(std::shared_ptr<const ChatHandlerContext> context, OutboxEntry entry) {
    // Nobody awaits this coroutine, so a failure has no one to go to and the local message just
    // stays as it is.
    try {
        const std::optional<QJsonObject> row = co_await context->remote->fetchMessage(entry.entityId);
        if (!row || !context->database) {
            co_return;
        }
        // The entry still being in the outbox means the discard did not take effect. The edit is
        // then still due to be sent, and restoring now would wipe its text from the local message.
        SqlArgs args{entry.seq};
        const auto held = co_await context->database->customSelect(QStringLiteral("SELECT 1 FROM outbox WHERE seq = ?"),
                                                                   std::move(args));
        if (!held.rows.empty()) {
            co_return;
        }
        co_await context->restore(entry, row);
    } catch (...) {
    }
}

}  // namespace

QCoro::Task<OutboxResult> SendMessageHandler::run(OutboxEntry entry) {
    const QString conversationId = conversationOf(entry);
    const SendMessagePayload payload = SendMessagePayload::fromJson(entry.payload);
    // A poll and a plain message use different backend calls but the same entity id, so the
    // duplicate handling below serves both. The poll's closing time is worked out from the clock
    // at this run, so a retry works it out anew.
    auto call = payload.poll ? context().remote->createPoll(payload.poll->closesAtFrom(context().nowMicros()),
                                                            conversationId, entry.entityId, *payload.poll)
                             : context().remote->sendMessage(conversationId, entry.entityId, payload);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        // An empty refusal means the id exists already, perhaps from an earlier attempt whose
        // answer was lost.
        if (const std::optional<OutboxResult> refused = sendRefusal(failure)) {
            co_return *refused;
        }
        OutboxResult adopted = co_await existing(entry, conversationId, payload);
        co_return adopted;
    }
    co_await context().writeBack(entry, kMessages, answer.value);
    co_await sent(entry, payload);
    co_return OutboxResult::done();
}

QCoro::Task<OutboxResult> SendMessageHandler::existing(OutboxEntry entry, QString conversationId,
                                                       SendMessagePayload payload) {
    const std::optional<QJsonObject> stored = co_await context().remote->fetchMessage(entry.entityId);
    const std::optional<QString> me = context().remote->currentUserId();
    // Sender and conversation must both match before the row is adopted. A row that can't be
    // fetched, or no signed-in user, also ends as "id_taken", since ownership can't be shown.
    if (stored && me && stored->value(QLatin1String("sender_id")).toString() == *me &&
        stored->value(QLatin1String("conversation_id")).toString() == conversationId) {
        co_await context().writeBack(entry, kMessages, stored);
        co_await sent(entry, payload);
        co_return OutboxResult::done();
    }
    co_return OutboxResult::permanent(QStringLiteral("id_taken"));
}

QCoro::Task<void> SendMessageHandler::sent(const OutboxEntry &entry, const SendMessagePayload &payload) {
    const auto db = context().database;
    // Only a reply has thread state to update; other messages end here.
    if (!db || !payload.parentId) {
        co_return;
    }
    // The server has the message by now. Letting a local failure out of here would make a finished
    // send look failed, so it is swallowed.
    try {
        co_await markReplySent(*db, payload, entry.seq);
    } catch (...) {
    }
}

QCoro::Task<OutboxResult> EditMessageHandler::run(OutboxEntry entry) {
    const EditMessagePayload payload = EditMessagePayload::fromJson(entry.payload);
    auto call = context().remote->updateMessage(entry.entityId, payload.body, payload.code, payload.codeLanguage,
                                                payload.linkPreviews);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        const PostgrestException e = *postgrestError(failure);
        const QString code = pgCode(e);
        // The same code can stand for a message deleted meanwhile or an edit that isn't allowed.
        // notUpdated fetches the row to tell which.
        if (code == QLatin1String("42501")) {
            if (isOrgReadOnlyError(failure)) {
                co_return OutboxResult::permanent(QStringLiteral("org_read_only"));
            }
            OutboxResult result = co_await notUpdated(entry);
            co_return result;
        }
        if (code == QLatin1String("23514")) {
            co_return OutboxResult::permanent(errorMentions(e, QStringLiteral("messages_has_content"))
                                                  ? QStringLiteral("empty")
                                                  : QStringLiteral("too_long"));
        }
        co_return outbox::classifyOutboxError(failure);
    }
    // The call can succeed and still bring no row, which means nothing was updated; it is handled
    // like the refusal above.
    std::optional<QJsonObject> row = *answer.value;
    if (!row) {
        OutboxResult result = co_await notUpdated(entry);
        co_return result;
    }
    // Absent mentions leave the server's mention rows alone, while an empty list is still sent and
    // clears them. The ids that come back go into the row, so the local copy holds the server's
    // answer and not the request.
    if (payload.mentions) {
        const QStringList mentioned = co_await context().remote->setMentions(entry.entityId, *payload.mentions);
        QJsonArray ids;
        for (const QString &id : mentioned) {
            ids.append(id);
        }
        row->insert(QStringLiteral("mention_ids"), ids);
    }
    co_await context().writeBack(entry, kMessages, row);
    co_return OutboxResult::done();
}

QCoro::Task<OutboxResult> EditMessageHandler::notUpdated(OutboxEntry entry) {
    const std::optional<QJsonObject> stored = co_await context().remote->fetchMessage(entry.entityId);
    // A message that still exists undeleted means the edit itself was refused, and the entry ends
    // as permanent with the local text untouched. A deleted or absent one is restored to the
    // server's state and the edit is dropped.
    if (stored && stored->value(QLatin1String("deleted_at")).isNull()) {
        co_return OutboxResult::permanent(QStringLiteral("edit_refused"));
    }
    co_await context().restore(entry, stored);
    co_return OutboxResult::dropped(QStringLiteral("edit_not_saved_deleted"));
}

QCoro::Task<void> EditMessageHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    const auto db = context().database;
    // With other entries queued for this message, its local text may already include their
    // changes, so going back to this entry's base would undo them too.
    if (!db || co_await ChatHandlerContext::othersQueued(transaction, entry)) {
        co_return;
    }
    SqlArgs key{entry.entityId};
    const auto found = co_await transaction.customSelect(QStringLiteral("SELECT fetched_at FROM messages WHERE id = ?"),
                                                         std::move(key));
    if (found.rows.empty() || std::holds_alternative<std::nullptr_t>(found.rows.front().front())) {
        co_return;  // the message never came from the server
    }
    const std::optional<EditMessageBase> base = EditMessageBase::fromJson(entry.base);
    if (!base) {
        // The fetch can't use the transaction, which belongs to the caller. It gets the shared
        // context and its own copy of the entry, so it doesn't depend on this handler staying
        // alive.
        refetch(sharedContext(), entry);  // runs on after the hook returns
        co_return;
    }
    const auto text = [](const std::optional<QString> &v) { return v ? SqlValue(*v) : SqlValue(nullptr); };
    QString sql = QStringLiteral(
        "UPDATE messages SET body = ?, code = ?, code_language = ?, edited_at = ?, "
        "local_state = 'synced'");
    // The values must follow the order of the placeholders: body, code, code language and edit
    // time, then the mention ids if the base has them, and the message id last. That makes five
    // values without mentions and six with them.
    SqlArgs args{base->body, text(base->code), text(base->codeLanguage),
                 base->editedAt ? SqlValue(*base->editedAt) : SqlValue(nullptr)};
    if (base->mentionIds) {
        sql += QStringLiteral(", mention_ids = ?");
        args.push_back(local_db::jsonListArg(*base->mentionIds));
    }
    sql += QStringLiteral(" WHERE id = ?");
    args.push_back(entry.entityId);
    co_await transaction.customUpdate(sql, std::move(args));
}

QCoro::Task<OutboxResult> DeleteMessageHandler::run(OutboxEntry entry) {
    auto call = context().remote->deleteMessage(entry.entityId);
    const auto answer = co_await backendAnswer(std::move(call));
    const std::exception_ptr failure = answer.failure;
    if (!failure) {
        co_return OutboxResult::done();
    }
    const QString code = pgCode(*postgrestError(failure));
    // P0002 means no data was found, so the message is already gone and the delete has what it
    // wanted.
    if (code == QLatin1String("P0002")) {
        co_return OutboxResult::done();  // gone either way
    }
    if (code != QLatin1String("42501")) {
        co_return outbox::classifyOutboxError(failure);
    }
    // Putting the message back is done on a best-effort basis: the entry is dropped with the same
    // code whether or not the fetch works.
    try {
        const std::optional<QJsonObject> stored = co_await context().remote->fetchMessage(entry.entityId);
        co_await context().restore(entry, stored);
    } catch (...) {
    }
    co_return OutboxResult::dropped(QStringLiteral("delete_not_allowed"));
}

}  // namespace vantery::messages
