/*
 * Builds a signed-in device around one database, one clock and one outbox queue, so that a thread
 * test can store rows, drive the repository and then read what it queued. ThreadDevice takes the
 * remote from its caller or makes one over the signed-in client, and hands the same remote, queue
 * and database to LocalThreadRepository. PagedRemote is the scripted remote: it answers from JSON
 * that a test puts together with thread() and page(), and records what was asked. Rows written by
 * the device's helpers share one organisation and the conversation kGeneralId.
 */
#pragma once

// Bob's device for the threads tests: his encrypted organisation database, an outbox that
// stays offline, and the thread store over his signed-in client against the stand-in
// backend's world. Test code only.

#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include "tests/support/signed_in_org.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/features/threads/data/thread_repository.h"

// Lets a failed check print the string as text. GoogleTest finds it by argument-dependent lookup,
// so it has to stay in the global namespace, where QString lives.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::threads::test_support {

using local_db::SqlArgs;
using vantery::test::await;
using vantery::test::kAliceId;
using vantery::test::kBobId;
using vantery::test::kGeneralId;
using vantery::test::kOrgId;

inline QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

struct ThreadDevice {
    // Declared first, so it is built before the constructor body uses it and destroyed after the
    // queue, repository and remote pointers.
    vantery::test::SignedInOrg org{QStringLiteral("bob@example.test"), QStringLiteral("bob-pass-1"), kBobId};
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<LocalThreadRepository> repo;
    std::shared_ptr<ThreadInboxRemote> remote;

    // Without a remote of its own, a test gets the one that really calls the client.
    explicit ThreadDevice(std::shared_ptr<ThreadInboxRemote> customRemote = nullptr) {
        // The handler list is empty, so no operation has a handler here; tests look at the queued
        // entries instead.
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{}, kOrgId, org.time->nowFn(),
                                                      nullptr, org.time);
        // The callback keeps a raw pointer, so the remote must not be used after `org` has let go
        // of its client.
        SupabaseClient *client = org.client.get();
        remote = customRemote ? customRemote
                              : std::make_shared<SupabaseThreadInboxRemote>([client] { return client; });
        LocalThreadRepositoryConfig c;
        c.db = org.db;
        c.outbox = queue;
        c.orgId = kOrgId;
        c.userId = kBobId;
        c.remote = remote;
        // Captures the device itself: it must stay at one address, and the repository must not
        // read the time after it is gone.
        c.now = [this] { return org.time->now(); };
        repo = std::make_shared<LocalThreadRepository>(std::move(c));
    }
    ~ThreadDevice() {
        // The device drops its repository before the queue is disposed, and await() finishes the
        // disposal before the database goes with `org`.
        repo.reset();
        await(queue->dispose());
    }

    // A stored message row.
    void message(const QString &id, qint64 createdAt, const std::optional<QString> &parent = std::nullopt,
                 const QString &sender = kAliceId, const QString &kind = QStringLiteral("text")) {
        // Without a parent the column is NULL, which makes the message a root; the body is derived
        // from the id, so "m1" reads "body m1".
        org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, parent_id, "
                                "created_at, local_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'synced')"),
                 {id, kOrgId, kGeneralId, sender, kind, QStringLiteral("body ") + id,
                  parent ? local_db::SqlValue(*parent) : local_db::SqlValue(nullptr), createdAt});
    }
    // A stored thread state row; `lastReadAt` none leaves it NULL.
    void state(const QString &rootId, bool following, qint64 unread = 0, qint64 mentions = 0,
               std::optional<qint64> lastReadAt = std::nullopt, bool optedOut = false,
               const std::optional<QString> &source = std::nullopt) {
        // The flags are bound as integers, 0 or 1, and a missing source or read time as NULL.
        org.exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, follow_source, "
                                "opted_out, last_read_at, unread_count, mention_count, local_state) VALUES (?, ?, ?, ?, "
                                "?, ?, ?, ?, ?, 'synced')"),
                 {rootId, kGeneralId, kOrgId, qint64(following), source ? local_db::SqlValue(*source) : nullptr,
                  qint64(optedOut), lastReadAt ? local_db::SqlValue(*lastReadAt) : nullptr, unread, mentions});
    }
    qint64 outboxCount(const QString &op) {
        return org.count(QStringLiteral("SELECT count(*) FROM outbox WHERE op = ?"), {op});
    }
    // The JSON text of a column of the newest outbox entry of `op`.
    QString outboxColumn(const QString &op, const QString &column) {
        // A column name cannot be a bound parameter, so it is joined into the statement, while
        // `op` is bound. The newest entry is the one with the highest seq.
        return org.text(QStringLiteral("SELECT ") + column +
                            QStringLiteral(" FROM outbox WHERE op = ? ORDER BY seq DESC LIMIT 1"),
                        {op});
    }
};

// Pages by cursor: "" is the first page.
class PagedRemote final : public ThreadInboxRemote {
public:
    // A cursor with no entry answers with an empty object, which has no "threads" at all.
    QHash<QString, QJsonObject> pages;
    QSet<QString> failing;
    QList<std::optional<QString>> asked;
    QCoro::Task<QJsonObject> threadInbox(QString, std::optional<QString> after) override {
        // Recorded before the failure check, so failed requests count too.
        asked.append(after);
        // Inside a coroutine the exception reaches whoever awaits the task, not the plain call.
        if (failing.contains(after.value_or(QString()))) throw std::runtime_error("offline");
        co_return pages.value(after.value_or(QString()));
    }
};

// A backend thread with one reply, no "mention_count" and no latest replies; richThread() in the
// screen test fills those in.
inline QJsonObject thread(const QString &id, qint64 unread = 0, bool following = true) {
    return QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("id"), id},
                                                            {QStringLiteral("conversation_id"), kGeneralId},
                                                            {QStringLiteral("kind"), QStringLiteral("text")},
                                                            {QStringLiteral("body"), QStringLiteral("root ") + id},
                                                            {QStringLiteral("reply_count"), 1},
                                                            {QStringLiteral("created_at"),
                                                             QStringLiteral("2026-01-02T03:04:05Z")}}},
                       {QStringLiteral("state"), QJsonObject{{QStringLiteral("id"), QStringLiteral("s-") + id},
                                                             {QStringLiteral("root_id"), id},
                                                             {QStringLiteral("user_id"), kBobId},
                                                             {QStringLiteral("conversation_id"), kGeneralId},
                                                             {QStringLiteral("following"), following},
                                                             {QStringLiteral("unread_count"), unread}}},
                       {QStringLiteral("latest"), QJsonArray{}}};
}

// Each thread gets 2 unread, so two ids make 4 in all. `next` goes in unchanged: a cursor string,
// or null or an empty string for the last page.
inline QJsonObject page(const QStringList &ids, const QJsonValue &next) {
    QJsonArray threads;
    for (const QString &id : ids) threads.append(thread(id, 2));
    return QJsonObject{{QStringLiteral("threads"), threads}, {QStringLiteral("next"), next}};
}

}  // namespace vantery::threads::test_support
