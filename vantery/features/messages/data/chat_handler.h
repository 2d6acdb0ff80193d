#pragma once

// The frame and shared context of the chat's outbox handlers. The frame turns whatever a
// handler's step does or throws into a replay result; the context writes the server's answers
// into the local mirror, but only while no other queued entry touches the same entity (that
// entry's own replay brings the row up to date).

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/messages/data/chat_remote.h"

namespace vantery::local_db {
class DatabaseSession;
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::messages {

using outbox::OutboxEntry;
using outbox::OutboxResult;

using SleepFn = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

struct ChatHandlerContext {
    std::shared_ptr<ChatRemote> remote;
    // None while the organisation's database is not open: every local step is skipped.
    std::shared_ptr<local_db::OrgDatabase> database;
    NowFn clock;
    SleepFn sleep;

    qint64 nowMicros() const;

    // Waits `span` through `sleep`, but ends as soon as a write other than a draft is queued
    // behind `entry`: the queue replays one entry at a time, so a draft still settling would
    // otherwise hold a message sent meanwhile.
    QCoro::Task<void> settle(const OutboxEntry &entry, std::chrono::milliseconds span) const;

    // Another entry of the same entity (table and id) than `entry` is queued.
    static QCoro::Task<bool> othersQueued(local_db::DatabaseSession &session, const OutboxEntry &entry);
    // The server row into the mirror of `table`, unless another entry of the entity is queued.
    QCoro::Task<void> writeBack(const OutboxEntry &entry, QString table, std::optional<QJsonObject> row) const;
    // The message back to the server's version (synced first, so an equally new row wins).
    QCoro::Task<void> restore(const OutboxEntry &entry, std::optional<QJsonObject> row) const;
    // Drops the local reaction row, confirmed or not.
    QCoro::Task<void> forget(const OutboxEntry &entry) const;
    // Applies the server's read position of a confirmed read mark.
    QCoro::Task<void> readPositionApplied(const OutboxEntry &entry, QString conversationId,
                                          std::optional<qint64> readAt) const;
};

// The base of the chat handlers: `replay` runs `run` and maps what it throws.
class ChatHandler : public outbox::OutboxHandler {
public:
    explicit ChatHandler(std::shared_ptr<const ChatHandlerContext> context) : context_(std::move(context)) {}
    QCoro::Task<OutboxResult> replay(OutboxEntry entry) final;

protected:
    virtual QCoro::Task<OutboxResult> run(OutboxEntry entry) = 0;
    const ChatHandlerContext &context() const { return *context_; }
    const std::shared_ptr<const ChatHandlerContext> &sharedContext() const { return context_; }

private:
    std::shared_ptr<const ChatHandlerContext> context_;
};

// What a backend call gave: its value, or the PostgREST error it failed with. Any other error
// goes on to the frame.
template <class T>
struct BackendAnswer {
    std::optional<T> value;
    std::exception_ptr failure;
};
template <class T>
QCoro::Task<BackendAnswer<T>> backendAnswer(QCoro::Task<T> call) {
    BackendAnswer<T> answer;
    try {
        answer.value.emplace(co_await std::move(call));
    } catch (const PostgrestException &) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}
// The same for a call without a value (the value is true when it succeeded).
QCoro::Task<BackendAnswer<bool>> backendAnswer(QCoro::Task<void> call);

// The PostgREST error inside `error`, if that is what it is.
std::optional<PostgrestException> postgrestError(const std::exception_ptr &error);
// Its SQLSTATE code, empty when there is none.
QString pgCode(const PostgrestException &error);
// The entry's conversation id; ChatPayloadError("conversation_id") when it has none.
QString conversationOf(const OutboxEntry &entry);

}  // namespace vantery::messages
