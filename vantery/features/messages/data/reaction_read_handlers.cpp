/*
 * Sends queued reaction, read-mark and draft entries to the backend and turns each outcome into an
 * OutboxResult. A run decodes the entry's payload, makes its remote call and sorts a failure by
 * its SQLSTATE code: known final cases are dropped or permanent, and the rest go to
 * classifyOutboxError. Where the answer carries data for the local store, it is written back
 * before the entry counts as done.
 */
#include "vantery/features/messages/data/reaction_read_handlers.h"

#include <algorithm>

#include "vantery/core/errors/error_checks.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/outbox/outbox_errors.h"

namespace vantery::messages {

using namespace std::chrono_literals;

QCoro::Task<OutboxResult> AddReactionHandler::run(OutboxEntry entry) {
    const ReactionPayload payload = ReactionPayload::fromJson(entry.payload);
    auto call = context().remote->insertReaction(payload.messageId, payload.emoji, payload.customEmojiId);
    // The failure comes back as a value, not a throw, so the branches below can still co_await;
    // C++ forbids that inside a catch block.
    const auto answer = co_await backendAnswer(std::move(call));
    const std::exception_ptr failure = answer.failure;
    if (!failure) {
        co_await context().writeBack(entry, QStringLiteral("reactions"), answer.value);
        co_return OutboxResult::done();
    }
    const QString code = pgCode(*postgrestError(failure));
    if (code == QLatin1String("23505")) {
        // The server has the reaction already: take its row when it answers; done either way.
        try {
            const std::optional<QJsonObject> own =
                co_await context().remote->fetchOwnReaction(payload.messageId, payload.emoji, payload.customEmojiId);
            co_await context().writeBack(entry, QStringLiteral("reactions"), own);
        } catch (...) {
        }
        co_return OutboxResult::done();
    }
    // Must stay ahead of the next test, which also takes 42501: a read-only organisation would
    // otherwise be reported as a vanished message and the entry forgotten.
    if (code == QLatin1String("42501") && isOrgReadOnlyError(failure)) {
        co_return OutboxResult::permanent(QStringLiteral("org_read_only"));
    }
    // 23502 and 23503 are not-null and foreign-key violations. P0002 counts only with a custom
    // emoji; for a plain emoji it goes to classifyOutboxError.
    const bool gone = code == QLatin1String("42501") || code == QLatin1String("23502") ||
                      code == QLatin1String("23503") || (code == QLatin1String("P0002") && payload.customEmojiId);
    if (!gone) {
        co_return outbox::classifyOutboxError(failure);
    }
    co_await context().forget(entry);
    co_return OutboxResult::dropped(QStringLiteral("reaction_message_gone"));
}

// Removes the local reaction inside the caller's transaction, so both commit or roll back
// together. A row with fetched_at set is kept.
QCoro::Task<void> AddReactionHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    if (!context().database) {
        co_return;
    }
    local_db::SqlArgs args{entry.entityId};
    co_await transaction.customUpdate(QStringLiteral("DELETE FROM reactions WHERE id = ? AND fetched_at IS NULL"),
                                      std::move(args));
}

QCoro::Task<OutboxResult> RemoveReactionHandler::run(OutboxEntry entry) {
    const ReactionPayload payload = ReactionPayload::fromJson(entry.payload);
    // No backendAnswer here: a failed delete leaves run as an exception.
    co_await context().remote->deleteOwnReaction(payload.messageId, payload.emoji, payload.customEmojiId);
    co_return OutboxResult::done();
}

QCoro::Task<OutboxResult> MarkReadHandler::run(OutboxEntry entry) {
    const QString conversationId = conversationOf(entry);
    const MarkReadPayload payload = MarkReadPayload::fromJson(entry.payload);
    auto call = context().remote->markRead(conversationId, payload.messageId);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        const PostgrestException e = *postgrestError(failure);
        const QString code = pgCode(e);
        // P0002 covers two cases, told apart only by the error's message text.
        if (code == QLatin1String("P0002")) {
            co_return OutboxResult::dropped(errorMentions(e, QStringLiteral("not a member"))
                                                ? QStringLiteral("not_member")
                                                : QStringLiteral("read_message_missing"));
        }
        if (code == QLatin1String("23514")) {
            co_return OutboxResult::dropped(QStringLiteral("read_message_missing"));
        }
        co_return outbox::classifyOutboxError(failure);
    }
    co_await context().readPositionApplied(entry, conversationId, *answer.value);
    co_return OutboxResult::done();
}

QCoro::Task<OutboxResult> SaveDraftHandler::run(OutboxEntry entry) {
    const QString conversationId = conversationOf(entry);
    const DraftPayload payload = DraftPayload::fromJson(entry.payload);
    if (!payload.rootId.isEmpty()) {
        co_return OutboxResult::done();  // thread drafts stay on the device
    }
    // Times are in microseconds. A draft changed 0.5 s ago gives 1,500,000, so a wait of 1500 ms.
    // If updatedAt is 10 s ahead of the clock, 12,000,000 is capped to 2000 ms. A draft older than
    // 2 s goes out at once.
    const qint64 waitMicros = payload.updatedAt + 2'000'000 - context().nowMicros();
    if (waitMicros > 0 && context().sleep) {
        const auto wait = std::chrono::milliseconds(std::min<qint64>(waitMicros, 2'000'000) / 1000);
        auto settling = context().settle(entry, wait);
        co_await std::move(settling);
    }
    auto call = context().remote->saveDraft(conversationId, payload.toServerDraft());
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        if (pgCode(*postgrestError(failure)) == QLatin1String("23514")) {
            co_return OutboxResult::dropped(QStringLiteral("too_long"));
        }
        co_return outbox::classifyOutboxError(failure);
    }
    // A call that succeeds can still answer false, which drops the entry.
    co_return *answer.value ? OutboxResult::done() : OutboxResult::dropped(QStringLiteral("not_member"));
}

}  // namespace vantery::messages
